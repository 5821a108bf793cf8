// What the host reads from users and modules: files within bounds, the words of its command
// line, module files checked from their bytes, and the JSON state it writes back.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/errors.h"
#include "error_of.h"
#include "common/files.h"
#include "formats/module_file_checks.h"
#include "common/parse.h"
#include "output/state.h"

namespace {

using gaugehost::GaugeError;

using gaugehost::error_of;

TEST(ReadFile, OnlyRegularFilesWithinTheirBound) {
  const auto folder = std::filesystem::temp_directory_path() / ("core-read-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (folder / "big.txt").string();
  { std::ofstream(big) << std::string(2000, 'a'); }
  const std::string small = (folder / "0100.bmp").string();
  { std::ofstream(small) << "BM"; }
  const std::string link = (folder / "0200.bmp").string();
  std::filesystem::create_symlink("/etc/passwd", link);
  using gaugehost::Links;
  struct Case {
    std::string path;
    Links links;
    const char* message;
  };
  // Nothing here blocks or grows without end: a pipe with no writer and /dev/zero are refused
  // on the opened descriptor, before a byte is read.
  const Case cases[] = {
      {folder.string(), Links::follow, "is a folder, not a file"},
      {fifo, Links::follow, "is a pipe, not a regular file"},
      {"/dev/zero", Links::follow, "is a device, not a regular file"},
      {(folder / "missing").string(), Links::follow, "cannot open script"},
      {big, Links::follow, "is 2000 bytes, more than the 1000 this host reads"},
      {std::string("a\0b", 3), Links::follow, "path holds a NUL byte"},
      {link, Links::refuse, "0200.bmp is a link, which is not followed out of its folder"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(error_of([&] { gaugehost::read_file(c.path, 1000, "script", c.links); }).find(c.message), std::string::npos)
        << c.path << ": " << c.message;
  }
  EXPECT_EQ(gaugehost::read_text_file(big, 2000, "script").size(), 2000u);
  EXPECT_EQ(gaugehost::read_file(small, 1000, "bitmap", Links::refuse).size(), 2u);
  EXPECT_FALSE(gaugehost::read_file(link, 100000, "panel file").empty());  // a user's own link is theirs
  // The head of a file: at most the bytes asked for, and the same refusals.
  EXPECT_EQ(gaugehost::read_file_head(big, 4, "module"), std::vector<uint8_t>(4, 'a'));
  EXPECT_EQ(gaugehost::read_file_head(small, 4, "module").size(), 2u);
  EXPECT_NE(error_of([&] { gaugehost::read_file_head(fifo, 4, "module"); }).find("is a pipe"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(Parse, ValuesAndCounts) {
  EXPECT_EQ(gaugehost::parse_value("75"), 75.0);
  EXPECT_EQ(gaugehost::parse_value("4.9e-324"), 4.9e-324);  // subnormal: kept
  EXPECT_TRUE(std::isnan(gaugehost::parse_value("nan")));
  EXPECT_EQ(gaugehost::parse_value("-inf"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(gaugehost::parse_token("0xFFFFFFFF"), 0xFFFFFFFFu);
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[] { gaugehost::parse_value("1e999"); }, "value \"1e999\" is not a finite number"},
      {[] { gaugehost::parse_value("1e-400"); }, "value \"1e-400\" is too small for a double"},
      {[] { gaugehost::parse_value(" 1"); }, "is not a number"},
      {[] { gaugehost::parse_count("100000001", "--updates"); }, "is not a whole number from 0 to 100000000"},
      {[] { gaugehost::parse_token("4294967296"); }, "is not an unsigned 32-bit number"},
      {[] { gaugehost::parse_colour("12345"); }, "is not RRGGBB"},
      {[] { gaugehost::parse_value(std::string("1\x1b[2J", 5)); }, "value \"1\\x1b[2J\""},
  };
  for (const Case& c : cases) EXPECT_NE(error_of(c.call).find(c.message), std::string::npos) << c.message;
  // A huge bad word is cut short in the message.
  const std::string message = error_of([] { gaugehost::parse_value(std::string(20 << 20, '9') + "x"); });
  EXPECT_LT(message.size(), 200u);
  EXPECT_NE(message.find("(20971521 bytes)"), std::string::npos) << message;
}

TEST(StateJson, IsOneLineOfValidJsonWhateverTheModuleHolds) {
  gaugehost::GaugeState state;
  state.gauge = "g\"\\";
  gaugehost::ElementState needle;
  needle.kind = NeedleKind;
  needle.value = std::numeric_limits<double>::quiet_NaN();
  gaugehost::ElementState text;
  text.kind = StringKind;
  text.text = std::string("\x01\x7f\xc3\xa9", 4);
  gaugehost::ElementState icon;
  icon.kind = IconKind;
  icon.value = 1.5;
  icon.frame = 2;
  state.elements = {needle, text, icon};
  state.key_events = {{66241, 0}};
  state.named = {{"apupower", -std::numeric_limits<double>::infinity()}};
  state.refreshed = {61};
  EXPECT_EQ(gaugehost::to_json(state),
            "{\"gauge\":\"g\\\"\\\\\",\"elements\":["
            "{\"kind\":\"needle\",\"resource_id\":0,\"x\":0,\"y\":0,\"hidden\":false,\"value\":\"nan\"},"
            "{\"kind\":\"string\",\"resource_id\":0,\"x\":0,\"y\":0,\"hidden\":false,\"text\":\"\\u0001\\u007f\\u00c3\\u00a9\"},"
            "{\"kind\":\"icon\",\"resource_id\":0,\"x\":0,\"y\":0,\"hidden\":false,\"value\":1.5,\"frame\":2}],"
            "\"key_events\":[[66241,0]],\"named\":{\"apupower\":\"-inf\"},\"refreshed\":[61]}");
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ModuleFileChecks, OurModulesPassAndEveryCutCopyFailsWithoutACrash) {
  for (const char* name : {"orvikstab", "orvikradalt", "orvikpwrlts", "orviktq"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = file_bytes(std::string(GAUGE_DIST_DIR "/") + name + ".gau");
    ASSERT_FALSE(bytes.empty()) << "build the modules first (scripts/build.sh)";
    for (const auto& result : gaugehost::check_module_file(bytes, std::string(name) + ".gau")) {
      EXPECT_NE(result.level, gaugehost::CheckLevel::fail) << result.check << ": " << result.message;
    }
    // Cut anywhere: at least one check fails, and nothing is read past the end. The bytes behind
    // the cut are poisoned for AddressSanitizer, which this build runs under, rather than copied
    // into a buffer of their own for every cut: a read past the end stops the test all the same,
    // without thousands of allocations of up to a megabyte.
    for (std::size_t keep = 0; keep < bytes.size(); keep += 97) {
      ASAN_POISON_MEMORY_REGION(bytes.data() + keep, bytes.size() - keep);
      const auto results =
          gaugehost::check_module_file(std::span(bytes).first(keep), std::string(name) + ".gau");
      ASAN_UNPOISON_MEMORY_REGION(bytes.data() + keep, bytes.size() - keep);
      EXPECT_TRUE(std::any_of(results.begin(), results.end(),
                              [](const auto& r) { return r.level == gaugehost::CheckLevel::fail; }))
          << "cut at " << keep;
    }
  }
}

}  // namespace
