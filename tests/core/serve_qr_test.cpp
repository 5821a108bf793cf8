// serve's pairing address as a QR code in the terminal: the half blocks read back to the modules
// they were drawn from, with their quiet zone, the three finder patterns at their corners, and the
// size of the smallest code that holds the address's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/serve_qr.h"

namespace gaugehost::serve {
namespace {

// The light and dark squares a terminal shows for the printed lines, row by row (true: light).
struct Shown {
  int width = 0;
  std::vector<std::vector<bool>> light;
  bool at(int x, int y) const { return light[y][x]; }
};

Shown read_back(const std::string& text) {
  const std::string start = "\x1b[97;40m", end = "\x1b[0m\n";
  Shown shown;
  for (std::size_t at = 0; at < text.size();) {
    EXPECT_EQ(text.compare(at, start.size(), start), 0) << "a line starts with its colours";
    at += start.size();
    std::vector<bool> top, bottom;
    while (at < text.size() && text.compare(at, end.size(), end) != 0) {
      if (text[at] == ' ') {
        top.push_back(false);
        bottom.push_back(false);
        at += 1;
        continue;
      }
      const std::string c = text.substr(at, 3);
      EXPECT_TRUE(c == "\u2580" || c == "\u2584" || c == "\u2588") << "not a half block at byte " << at;
      top.push_back(c != "\u2584");
      bottom.push_back(c != "\u2580");
      at += 3;
    }
    at += end.size();
    if (shown.width == 0) shown.width = static_cast<int>(top.size());
    EXPECT_EQ(static_cast<int>(top.size()), shown.width) << "every line as wide";
    shown.light.push_back(top);
    shown.light.push_back(bottom);
  }
  return shown;
}

// True when the 7 x 7 square from (x, y) is a finder pattern: a dark ring, a light ring, a dark 3 x 3.
bool finder_at(const Shown& shown, int x, int y) {
  for (int dy = 0; dy < 7; ++dy) {
    for (int dx = 0; dx < 7; ++dx) {
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      if (shown.at(x + dx, y + dy) != (ring == 2)) return false;
    }
  }
  return true;
}

TEST(ServeQrCode, HalfBlocksShowTheModulesInTheirQuietZone) {
  // An address as serve prints it, and one with the longest key a user may give.
  for (const std::string& url : {std::string("http://192.168.1.20:8080/pair?key=72dcc40ef06dbbab7fa5dfaf0fc58fb3"),
                                "http://[fd00::1234:5678]:65535/pair?key=" + std::string(128, 'k')}) {
    SCOPED_TRACE(url);
    const QrModules code = qr_modules(url);
    const Shown shown = read_back(qr_half_blocks(code));
    const int side = code.size + 8;
    ASSERT_EQ(shown.width, side);
    ASSERT_EQ(static_cast<int>(shown.light.size()), side + 1) << "an odd side ends in half a line";
    for (int x = 0; x < side; ++x) EXPECT_TRUE(shown.at(x, side)) << "beyond the zone, light";
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const bool in_code = x >= 4 && y >= 4 && x < side - 4 && y < side - 4;
        ASSERT_EQ(shown.at(x, y), !in_code || !code.at(x - 4, y - 4)) << "module " << x - 4 << "," << y - 4;
      }
    }
    const int far = 4 + code.size - 7;
    EXPECT_TRUE(finder_at(shown, 4, 4)) << "top left";
    EXPECT_TRUE(finder_at(shown, far, 4)) << "top right";
    EXPECT_TRUE(finder_at(shown, 4, far)) << "bottom left";
    EXPECT_FALSE(finder_at(shown, far, far)) << "no finder at the bottom right: the code would read turned";
  }
}

TEST(ServeQrCode, SmallestCodeForTheAddressBytes) {
  // The bytes each size holds at the lowest correction: 53 (29 modules), 78 (33), 106 (37), 192 (49).
  struct Row {
    std::size_t length;
    int size;
  };
  const std::string head = "http://192.168.1.20:8080/pair?key=";
  for (const Row row : {Row{53, 29}, Row{54, 33}, Row{78, 33}, Row{79, 37}, Row{head.size() + 128, 49}}) {
    const std::string url = head + std::string(row.length - head.size(), 'a');
    EXPECT_EQ(qr_modules(url).size, row.size) << row.length << " bytes";
  }
}

}  // namespace
}  // namespace gaugehost::serve
