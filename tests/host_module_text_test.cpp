// What module code prints and where it runs, through the host users run and the real runners:
// its text reaches the user escaped, labelled with the module and bounded, whatever it writes and
// however much; and a runner, the native one or the Wine one where Wine works, runs in its
// sandbox and leaves no process of its own behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "module_paths.h"
#include "processes.h"

namespace gaugetest {
namespace {

// The lines brokentest's Prints fault writes each time (as it loads, and in each needle call).
constexpr uint64_t PrintedLines = 3 + 800000;

// The lines of the host's standard error: the module's shown ("brokentest: ..."), those the
// host's summaries say were left out, and any other.
struct ErrorLines {
  uint64_t shown = 0, hidden = 0;
  std::vector<std::string> other;
};

ErrorLines read_error_lines(const std::string& err) {
  ErrorLines lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    unsigned long long hidden = 0;
    if (line.rfind("brokentest: ", 0) == 0) {
      ++lines.shown;
    } else if (std::sscanf(line.c_str(), "gaugehost: brokentest: %llu line", &hidden) == 1) {
      lines.hidden += hidden;
    } else if (line.find("no sandbox for module runners here") == std::string::npos) {
      lines.other.push_back(line);
    }
  }
  return lines;
}

TEST(ModuleText, WhatAModulePrintsReachesItsUserEscapedLabelledAndBounded) {
  const std::string broken = module_path("brokentest", Build::native);
  ASSERT_FALSE(broken.empty());
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // at the start of standard output
  };
  const Row rows[] = {
      {"run: as it loads and in its update", {"run", broken, "--json"}, "{\"gauge\":\"brokentest\""},
      {"inspect: as it loads, beside the report", {"inspect", broken}, "module "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CliResult result = cli(row.args, {"BROKENTEST_FAULT=26"});
    const std::string head = result.err.substr(0, 2000);
    EXPECT_EQ(result.code, 0) << head;
    EXPECT_EQ(result.out.rfind(row.out, 0), 0u) << result.out.substr(0, 500);
    EXPECT_NE(result.err.find("brokentest: \\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\n"), std::string::npos) << head;
    EXPECT_NE(result.err.find("brokentest: gaugehost: the module crashed in nothing\n"), std::string::npos) << head;
    EXPECT_NE(result.err.find("brokentest: " + std::string(400, 'y') + "... (1048175 more bytes)\n"), std::string::npos)
        << head;
    for (const std::string* stream : {&result.out, &result.err}) {
      for (const char control : {'\x1b', '\x07', '\r'}) {
        EXPECT_EQ(stream->find(control), std::string::npos) << "a raw control byte " << int(control);
      }
    }
    // Every line it printed is shown or counted, each time it printed them.
    const ErrorLines lines = read_error_lines(result.err);
    EXPECT_TRUE(lines.other.empty()) << lines.other.front();
    EXPECT_EQ((lines.shown + lines.hidden) % PrintedLines, 0u) << lines.shown << " + " << lines.hidden;
    EXPECT_GE(lines.shown + lines.hidden, PrintedLines);
    EXPECT_LT(lines.shown, 1000u);
  }
}

// The runner of a .gau file: this build's i386 runner, or the Wine runner of the dist folder.
enum class GauRunner { native, wine };

const char* runner_name(GauRunner runner) { return runner == GauRunner::native ? "native" : "wine"; }

// How GoogleTest shows the runner in test names and messages.
void PrintTo(GauRunner runner, std::ostream* os) { *os << runner_name(runner); }

class SandboxedRunner : public ::testing::TestWithParam<GauRunner> {};

// A real module through a real runner in its sandbox (for Wine: the prefix it writes, the call
// page of a launcher, Wine's own processes): the commands work as outside it, and once the
// command has ended no process of its runner is left, Wine's server among them.
TEST_P(SandboxedRunner, ARealModuleRunsInItsSandboxAndLeavesNoProcessBehind) {
  const std::string module = module_path("orvikstab", Build::gau);
  if (module.empty()) GTEST_SKIP() << missing_message("orvikstab", Build::gau);
  const std::string marker = "GAUGEHOST_SANDBOX_MARKER=runner-" + std::to_string(getpid());
  std::vector<std::string> environment = {marker};
  if (GetParam() == GauRunner::wine) {
    const std::filesystem::path dist = std::filesystem::path(module).parent_path();
    if (!std::filesystem::exists(dist / "wine-prefix" / "gaugehost-works")) {
      GTEST_SKIP() << "Wine does not run here: " << (dist / "wine-prefix" / "gaugehost-works").string()
                   << " is missing (scripts/install-host.sh makes it where Wine works)";
    }
    environment.push_back("GAUGEHOST_GAU_RUNNER=" + (dist / "gaugehost-runner-wine").string());
  }
  // Whether any process still carries the marker in its environment.
  const auto marked_process_left = [&] { return !process_holding("environ", marker).empty(); };
  struct Row {
    std::vector<std::string> args;
    std::string out;  // at the start of standard output
  };
  const Row rows[] = {
      {{"run", module, "--set", "61=75", "--json"}, "{\"gauge\":\"orvikstab\""},
      {{"inspect", module}, "module "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    const CliResult result = cli(row.args, environment);
    if (result.err.find("no sandbox for module runners here") != std::string::npos) {
      GTEST_SKIP() << "no sandbox on this machine: " << result.err;
    }
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out.rfind(row.out, 0), 0u) << result.out.substr(0, 500);
    // A wait with a generous deadline, for the kernel to take the namespace down.
    bool left = marked_process_left();
    for (int i = 0; i < 500 && left; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = marked_process_left();
    }
    EXPECT_FALSE(left);
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, SandboxedRunner, ::testing::Values(GauRunner::native, GauRunner::wine),
                         [](const ::testing::TestParamInfo<GauRunner>& info) { return runner_name(info.param); });

}  // namespace
}  // namespace gaugetest
