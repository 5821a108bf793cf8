// make_test_bitmaps OUTDIR: writes the bitmaps of the hosttest gauge as OUTDIR/XXXX.bmp (file
// header + 40-byte information header + palette + bottom-up rows padded to 4 bytes). Small,
// flat colours, so a test can tell exactly which bitmap and which row landed on a pixel.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb Black{0, 0, 0};

struct Picture {
  int width, height;
  std::vector<Rgb> pixels;  // top row first
  Picture(int w, int h, Rgb fill) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// 24-bit, or 8-bit with a palette of palette_size entries (the picture's colours first).
std::vector<uint8_t> dib(const Picture& picture, int bits, int palette_size) {
  std::vector<Rgb> palette;
  if (bits == 8) {
    for (const Rgb& c : picture.pixels) {
      bool known = false;
      for (const Rgb& p : palette) known |= p == c;
      if (!known) palette.push_back(c);
    }
    while (static_cast<int>(palette.size()) < palette_size) palette.push_back({1, 1, 1});
  }
  const int stride = (picture.width * bits / 8 + 3) & ~3;
  std::vector<uint8_t> out;
  put32(out, 40);
  put32(out, static_cast<uint32_t>(picture.width));
  put32(out, static_cast<uint32_t>(picture.height));
  put16(out, 1);
  put16(out, static_cast<uint16_t>(bits));
  put32(out, 0);
  put32(out, static_cast<uint32_t>(stride * picture.height));
  put32(out, 2835);
  put32(out, 2835);
  put32(out, static_cast<uint32_t>(palette.size()));
  put32(out, 0);
  for (const Rgb& p : palette) {
    out.insert(out.end(), {p.b, p.g, p.r, 0});
  }
  for (int y = picture.height - 1; y >= 0; --y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
      if (bits == 8) {
        std::size_t k = 0;
        while (!(palette[k] == c)) ++k;
        row.push_back(static_cast<uint8_t>(k));
      } else {
        row.insert(row.end(), {c.b, c.g, c.r});
      }
    }
    row.resize(static_cast<std::size_t>(stride), 0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

void write(const std::filesystem::path& folder, uint32_t id, const std::vector<uint8_t>& info) {
  std::vector<uint8_t> file{'B', 'M'};
  put32(file, static_cast<uint32_t>(14 + info.size()));
  put32(file, 0);
  const uint32_t palette_bytes = info[14] == 8 ? (info[32] | info[33] << 8) * 4u : 0u;
  put32(file, 14 + 40 + palette_bytes);
  file.insert(file.end(), info.begin(), info.end());
  char name[16];
  std::snprintf(name, sizeof name, "%04X.bmp", static_cast<unsigned>(id));
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                       static_cast<std::streamsize>(file.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_bitmaps OUTDIR\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  // Background: flat blue-grey, a transparent 2 x 2 corner at the top left, one RGB (1, 1, 1)
  // pixel at the top right that must be drawn.
  Picture background(64, 48, {40, 60, 80});
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) background.at(x, y) = Black;
  background.at(63, 0) = {1, 1, 1};
  write(folder, 0x100, dib(background, 24, 0));

  // Moving image: 3 x 20, row r in red 10 r + 5; one transparent pixel at (0, 5).
  Picture tape(3, 20, Black);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 3; ++x) tape.at(x, y) = {static_cast<uint8_t>(10 * y + 5), 200, 0};
  tape.at(0, 5) = Black;
  write(folder, 0x1100, dib(tape, 24, 0));
  // Its window: 3 x 10 of RGB (1, 1, 1) with one pure black pixel at (2, 0).
  Picture window(3, 10, {1, 1, 1});
  window.at(2, 0) = Black;
  write(folder, 0x1101, dib(window, 8, 32));

  // Icon frames of different sizes and depths.
  write(folder, 0x1200, dib(Picture(6, 5, {255, 0, 0}), 8, 32));
  write(folder, 0x1201, dib(Picture(6, 4, {0, 0, 255}), 8, 32));
  write(folder, 0x1202, dib(Picture(5, 5, {255, 255, 0}), 24, 0));

  // Needle: 12 x 3 pointing right from its pivot (1, 1); the bar runs from column 3 to 11.
  Picture needle(12, 3, Black);
  for (int y = 0; y < 3; ++y)
    for (int x = 3; x < 12; ++x) needle.at(x, y) = {230, 230, 230};
  write(folder, 0x1300, dib(needle, 24, 0));

  // A damaged bitmap: its header promises 10 x 10 pixels, the data holds 20 bytes.
  std::vector<uint8_t> damaged = dib(Picture(10, 10, {9, 9, 9}), 24, 0);
  damaged.resize(40 + 20);
  write(folder, 0x1400, damaged);
  return 0;
}
