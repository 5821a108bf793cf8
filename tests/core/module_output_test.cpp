// A runner's text as the host shows it: what a module prints is escaped and labelled, a long
// line is cut, a burst is followed by counting, and the count is said once lines may be shown
// again or when the runner ends. The clock is the test's own, so the bounds show exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/module_output.h"

namespace gaugehost {
namespace {

// Small bounds, so that each row shows where they fall: 16 bytes a line, a burst of 3 lines,
// then one line a second.
constexpr ModuleOutput::Limits Small{16, 3, 1};

struct Piece {
  double at;  // seconds
  std::string bytes;
};

// What the host shows for the pieces a runner wrote, taken at their times; with `settle_at`,
// settled then; finished at the end unless `finished` is false (the runner still running).
std::string shown(const std::vector<Piece>& pieces, double settle_at = -1, bool finished = true) {
  std::ostringstream out;
  ModuleOutput text("stab", out, Small);
  for (const Piece& piece : pieces) text.take(piece.bytes.data(), piece.bytes.size(), piece.at);
  if (settle_at >= 0) text.settle(settle_at);
  if (finished) text.finish();
  return out.str();
}

TEST(ModuleOutput, EveryLineIsEscapedLabelledAndCut) {
  struct Row {
    const char* name;
    std::vector<Piece> pieces;
    std::string expected;
  };
  const Row rows[] = {
      {"terminal title and clear screen", {{0, "\x1b]0;t\x07\x1b[2J\n"}}, "stab: \\x1b]0;t\\x07\\x1b[2J\n"},
      {"colour", {{0, "\x1b[31mred\n"}}, "stab: \\x1b[31mred\n"},
      {"a line of the host's, forged", {{0, "gaugehost: ok\n"}}, "stab: gaugehost: ok\n"},
      {"a carriage return inside a line", {{0, "a\rb\n"}}, "stab: a\\x0db\n"},
      {"a line ended the Windows way", {{0, "line\r\n"}}, "stab: line\n"},
      {"C1 controls and bytes that are no UTF-8", {{0, "\xc2\x9b" "1m\xff\n"}}, "stab: \\xc2\\x9b1m\\xff\n"},
      {"UTF-8 stays", {{0, "25\xc2\xb0 down\n"}}, "stab: 25\xc2\xb0 down\n"},
      {"an empty line", {{0, "\n"}}, "stab: \n"},
      {"a line at the bound", {{0, "0123456789abcdef\n"}}, "stab: 0123456789abcdef\n"},
      {"a line past the bound", {{0, "0123456789abcdefXYZ\n"}}, "stab: 0123456789abcdef... (3 more bytes)\n"},
      {"a cut through a character", {{0, "0123456789abcde\xc3\xa9z\n"}},
       "stab: 0123456789abcde... (3 more bytes)\n"},
      {"a line in pieces", {{0, "ab"}, {0, "c\nd"}, {0, "e\n"}}, "stab: abc\nstab: de\n"},
      {"a long line in pieces", {{0, "0123456789"}, {0, "abcdefghij"}, {0, "klm\n"}},
       "stab: 0123456789abcdef... (7 more bytes)\n"},
      {"the last line without its newline", {{0, "one\ntwo"}}, "stab: one\nstab: two\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(shown(row.pieces), row.expected) << row.name;
}

TEST(ModuleOutput, ABurstIsFollowedByACountThatIsSaid) {
  const std::string five = "1\n2\n3\n4\n5\n";
  const std::string burst = "stab: 1\nstab: 2\nstab: 3\n";
  struct Row {
    const char* name;
    std::vector<Piece> pieces;
    double settle_at;
    bool finished;
    std::string expected;
  };
  const Row rows[] = {
      {"said at the end", {{0, five}}, -1, true, burst + "gaugehost: stab: 2 lines (4 bytes) of its output not shown\n"},
      {"said before the next line shown", {{0, five}, {1, "6\n"}}, -1, false,
       burst + "gaugehost: stab: 2 lines (4 bytes) of its output not shown\nstab: 6\n"},
      {"not said before the rate allows a line", {{0, five}}, 0.5, false, burst},
      {"said once the rate allows a line", {{0, five}}, 1, false,
       burst + "gaugehost: stab: 2 lines (4 bytes) of its output not shown\n"},
      {"the rate, a line a second", {{0, five}, {1, "6\n7\n"}, {3, "8\n9\nA\n"}}, -1, true,
       burst + "gaugehost: stab: 2 lines (4 bytes) of its output not shown\nstab: 6\n"
               "gaugehost: stab: 1 line (2 bytes) of its output not shown\nstab: 8\nstab: 9\n"
               "gaugehost: stab: 1 line (2 bytes) of its output not shown\n"},
      {"no more than the burst after a long quiet", {{0, "1\n"}, {100, five}}, -1, true,
       "stab: 1\nstab: 1\nstab: 2\nstab: 3\ngaugehost: stab: 2 lines (4 bytes) of its output not shown\n"},
      {"a long line left out counts all its bytes", {{0, "1\n2\n3\n"}, {0, std::string(100000, 'x') + "\n"}}, -1, true,
       "stab: 1\nstab: 2\nstab: 3\ngaugehost: stab: 1 line (100001 bytes) of its output not shown\n"},
      {"the last line without its newline, left out", {{0, five + "tail"}}, -1, true,
       burst + "gaugehost: stab: 3 lines (8 bytes) of its output not shown\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(shown(row.pieces, row.settle_at, row.finished), row.expected) << row.name;
}

// A flood in pieces as a pipe gives them, lines cut across the pieces: every line is either
// shown or counted, and the bytes counted are those of the lines left out.
TEST(ModuleOutput, AFloodIsCountedLineForLine) {
  std::ostringstream out;
  std::string flood;
  for (int i = 0; i < 100000; ++i) flood += "line " + std::to_string(i) + "\n";
  {
    ModuleOutput text("stab", out, Small);
    for (std::size_t at = 0; at < flood.size(); at += 4093) {
      const std::size_t n = std::min<std::size_t>(4093, flood.size() - at);
      text.take(flood.data() + at, n, 0);
    }
  }
  EXPECT_EQ(out.str(), "stab: line 0\nstab: line 1\nstab: line 2\ngaugehost: stab: 99997 lines (" +
                           std::to_string(flood.size() - std::string("line 0\nline 1\nline 2\n").size()) +
                           " bytes) of its output not shown\n");
}

TEST(ModuleOutput, TheLabelIsTheModuleFileWithoutItsExtension) {
  struct Row {
    std::string path;
    std::string label;
  };
  const Row rows[] = {
      {"dist/orvikstab.gau", "orvikstab"},
      {"/x/y/orvikradalt.so", "orvikradalt"},
      {"orviktq", "orviktq"},
      {"a/b.c/name.tar.gau", "name.tar"},
      {"/x/.hidden", ".hidden"},
      {"/x/clear\x1b[2J.gau", "clear\\x1b[2J"},
      {"", "module"},
  };
  for (const Row& row : rows) EXPECT_EQ(module_label(row.path), row.label) << row.path;
}

}  // namespace
}  // namespace gaugehost
