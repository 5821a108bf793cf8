// What the host writes: output files that replace their target whole or not at all, never
// through a link planted beside it, and terminal text in which a module's or a file's control
// bytes are shown, not obeyed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in the folder other than those given: what a write left behind.
std::vector<std::string> left_over(const fs::path& folder, const std::vector<std::string>& known) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) names.push_back(name);
  }
  return names;
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("core-write-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// Whatever stands at the target or beside it, the write leaves a regular file of the new bytes
// at the target and nothing else changed: a link at the target is replaced by the file (as a
// rename does), never written through; a link planted at the name the temporary file used to
// have (".NAME.PID.part") is not followed.
TEST_F(OutputFileTest, ReplacesTheTargetWholeAndNeverWritesThroughALink) {
  const fs::path target = folder_ / "out.png";
  const fs::path victim = folder_ / "victim.txt";
  const std::string planted = "." + target.filename().string() + "." + std::to_string(getpid()) + ".part";
  struct Case {
    const char* name;
    std::function<void()> set_up;
    std::vector<std::string> known;  // the names the case itself made
  };
  const Case cases[] = {
      {"no file yet", [] {}, {}},
      {"an old file", [&] { std::ofstream(target) << "old"; }, {}},
      {"a link planted at the old predictable temporary name",
       [&] {
         std::ofstream(target) << "old";
         fs::create_symlink(victim, folder_ / planted);
       },
       {planted}},
      {"the target a link to another file", [&] { fs::create_symlink(victim, target); }, {}},
      {"the target a link to nothing", [&] { fs::create_symlink(folder_ / "nowhere", target); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ofstream(victim) << "victim";
    c.set_up();
    gaugehost::write_file(target.string(), "new", 3);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(contents(victim), "victim");
    EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
    std::vector<std::string> known = c.known;
    known.insert(known.end(), {"out.png", "victim.txt"});
    EXPECT_EQ(left_over(folder_, known), std::vector<std::string>{});
  }
}

// A write that fails, or is given up halfway (an exception before commit), leaves the old file
// and no temporary; the temporary's name cannot be guessed, so two writers never share one.
TEST_F(OutputFileTest, AFailedWriteLeavesTheOldFile) {
  const fs::path target = folder_ / "flight.ppm";
  std::ofstream(target) << "old frames";
  {
    gaugehost::OutputFile file(target.string());
    file.stream() << "P6\n1 1\n255\nabc";
    file.write("def", 3);
    const std::vector<std::string> beside = left_over(folder_, {"flight.ppm"});
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(beside[0].rfind(".flight.ppm.", 0), 0u) << beside[0];
    EXPECT_EQ(beside[0].find(std::to_string(getpid())), std::string::npos) << beside[0];
    gaugehost::OutputFile other(target.string());
    EXPECT_EQ(left_over(folder_, {"flight.ppm"}).size(), 2u);
    // Both dropped without commit.
  }
  EXPECT_EQ(contents(target), "old frames");
  EXPECT_EQ(left_over(folder_, {"flight.ppm"}), std::vector<std::string>{});

  struct Case {
    const char* name;
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"a folder", folder_.string(), "it is a folder"},
      {"a name ending in a slash", (folder_ / "x").string() + "/", "it is a folder"},
      {"a folder that is not there", (folder_ / "missing" / "out.png").string(), "No such file or directory"},
      {"no name", "", "an output file needs a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      gaugehost::write_file(c.path, "x", 1);
      ADD_FAILURE() << "no error";
    } catch (const gaugehost::GaugeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(left_over(folder_, {"flight.ppm"}), std::vector<std::string>{});
}

// A device or a pipe is the stream the user pointed at: written in place, and stays what it is.
TEST_F(OutputFileTest, DevicesAndPipesAreWrittenInPlace) {
  EXPECT_NO_THROW(gaugehost::write_file("/dev/null", "frames", 6));
  const fs::path fifo = folder_ / "frames.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] { read = contents(fifo); });
  gaugehost::OutputFile file(fifo.string());
  file.stream() << "P6 frames";
  file.commit();
  reader.join();
  EXPECT_EQ(read, "P6 frames");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(left_over(folder_, {"frames.fifo"}), std::vector<std::string>{});
}

// Text from modules and files on the terminal: control bytes, DEL, the C1 controls and bytes that
// are no UTF-8 are escaped; valid UTF-8 and backslashes stay, so escaping twice changes nothing.
TEST(TerminalText, ControlBytesAreShownNotObeyed) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "orvikstab", "orvikstab"},
      {"an escape sequence that clears the screen", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"a bell", "ding\a", "ding\\x07"},
      {"a carriage return that would overwrite the line", "ok\rFAIL", "ok\\x0dFAIL"},
      {"a line break and a tab", "a\nb\tc", "a\\x0ab\\x09c"},
      {"a NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"a lone byte 0x80", "a\x80" "b", "a\\x80b"},
      {"a cut-off sequence at the end", "a\xc3", "a\\xc3"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"CSI as a C1 control", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"valid UTF-8", "25 \xc2\xb0 \xe2\x80\x94 \xf0\x9f\x9a\x81", "25 \xc2\xb0 \xe2\x80\x94 \xf0\x9f\x9a\x81"},
      {"a backslash", "C:\\gauges", "C:\\gauges"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gaugehost::terminal_text(c.text), c.shown) << c.name;
    EXPECT_EQ(gaugehost::terminal_text(c.shown), c.shown) << c.name << ", escaped twice";
  }
  EXPECT_EQ(gaugehost::quoted("a\x1b" "b"), "\"a\\x1bb\"");
  std::string bells;
  for (int i = 0; i < 64; ++i) bells += "\\x07";
  EXPECT_EQ(gaugehost::quoted(std::string(70, '\a')), "\"" + bells + "...\" (70 bytes)");
}

// Every message goes through report_error, so a message quoting a module's text escapes it once
// there, whoever built the message.
TEST(TerminalText, ReportedErrorsAndWarningsAreEscaped) {
  std::ostringstream out, err;
  EXPECT_EQ(gaugehost::report_error(gaugehost::GaugeError("gauge \x1b]0;owned\a: bad"), out, err), 1);
  gaugehost::report_warning("p.cfg:2: no m\x1b[31m.gau in /tmp", err);
  EXPECT_EQ(err.str(), "gaugehost: gauge \\x1b]0;owned\\x07: bad\ngaugehost: p.cfg:2: no m\\x1b[31m.gau in /tmp\n");
}

}  // namespace
