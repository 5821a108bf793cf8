// Module code that crashes or never returns, run by the host program as users run it: every
// command that calls module code ends with a `gaugehost:` line naming the call (and in a panel
// the gauge) and status 1, and what it printed before stays printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "module_paths.h"
#include "processes.h"

namespace gaugetest {
namespace {

// The host program with the broken test gauge's fault set through the environment and a call
// limit of `limit` seconds; the words of `arguments` are split at spaces.
CliResult run_host(int fault, const std::string& arguments, const char* limit = "0.5") {
  std::vector<std::string> words;
  std::istringstream split(arguments);
  for (std::string word; split >> word;) words.push_back(word);
  return cli(words, {"BROKENTEST_FAULT=" + std::to_string(fault), std::string("GAUGEHOST_CALL_TIMEOUT=") + limit});
}

TEST(WatchedCommands, AModuleThatCrashesOrHangsIsNamedAndTheHostEndsCleanly) {
  const std::string broken = module_path("brokentest", Build::native);
  ASSERT_FALSE(broken.empty());
  const auto script = std::filesystem::temp_directory_path() / ("watch-play-" + std::to_string(getpid()) + ".txt");
  std::ofstream(script) << "load " << broken << "\nstate\nset 6 50\nupdate\nstate\n";
  // A panel of the one gauge, and a flight over it.
  const std::string folder = std::filesystem::path(broken).parent_path().string();
  const auto panel = std::filesystem::temp_directory_path() / ("watch-panel-" + std::to_string(getpid()) + ".cfg");
  std::ofstream(panel) << "[Window00]\nsize_mm=100,100\ngauge00=brokentest!brokentest,0,0\n";
  const auto flight = std::filesystem::temp_directory_path() / ("watch-flight-" + std::to_string(getpid()) + ".txt");
  std::ofstream(flight) << "frames 3\n";
  struct Case {
    const char* name;
    int fault;
    std::string arguments;
    const char* message;
    // The floods take an emulated runner longer than half a second on a busy machine before
    // they pass their bound; they must be stopped by the bound, not by the clock.
    const char* limit = "0.5";
  };
  const Case cases[] = {
      {"run, a needle callback that crashes", 1, "run " + broken,
       "gaugehost: the module crashed in the value_callback of element 1 (needle) (SIGSEGV)\n"},
      {"run, a needle callback that never returns", 2, "run " + broken,
       "gaugehost: the module did not return from the value_callback of element 1 (needle) within 0.5 s: stopped\n"},
      {"run, a stack that overflows", 4, "run " + broken, "gaugehost: the module crashed in the value_callback"},
      {"run, a mouse function that crashes", 12, "run " + broken + " --click 12,12",
       "gaugehost: the module crashed in the mouse_function of mouse rectangle 1 (SIGSEGV)\n"},
      // Module code that writes into the runner's pipes or clears its call page: the host's own
      // clock and the runner's end decide, and the crash is the crash, not the bytes it left.
      {"run, a callback that writes a frame header into its pipes and crashes", 18, "run " + broken,
       "gaugehost: the module crashed in the value_callback of element 1 (needle) (SIGSEGV)\n"},
      {"run, a callback that writes a frame header into its pipes", 19, "run " + broken,
       "gaugehost: the module runner broke the message format: "},
      {"run, a callback that clears the call page and never returns", 20, "run " + broken,
       "gaugehost: the module runner did not answer within 0.5 s: stopped\n"},
      {"run, many updates, one that never returns", 2, "run " + broken + " --updates 100000",
       "gaugehost: the module did not return from the value_callback of element 1 (needle) within 0.5 s: stopped\n"},
      {"play, after a state line", 1, "play " + script.string(),
       ":4: the module crashed in the value_callback of element 1 (needle) (SIGSEGV)\n"},
      {"panel, one of its gauges", 1, "panel --panel " + panel.string() + " --dir " + folder,
       "gaugehost: brokentest: the module crashed in the value_callback of element 1 (needle) (SIGSEGV)\n"},
      {"run, a needle callback that sends 20,000 key events", 24, "run " + broken,
       "SendKeyEvent: more than 10000 key events sent at once\n", "10"},
      {"run, a needle callback that loads a library 20,000 times", 25, "run " + broken,
       "more than 10000 library calls (LoadLibraryA) at once", "10"},
      {"fly, one of its gauges never returns", 2, "fly " + flight.string() + " --panel " + panel.string() + " --dir " + folder + " --states /dev/null",
       ":1: brokentest: the module did not return from the value_callback of element 1 (needle) within 0.5 s: stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult run = run_host(c.fault, c.arguments, c.limit);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Ours is the only word on it: no emulator's line about the signal beside it.
    EXPECT_EQ(run.err.find("qemu"), std::string::npos) << run.err;
  }
  // What play printed before the crash is kept: the first state line, not the second.
  const CliResult play = run_host(1, "play " + script.string());
  EXPECT_EQ(play.out.rfind("{\"gauge\":\"brokentest\"", 0), 0u) << play.out;
  EXPECT_EQ(play.out.find('\n'), play.out.size() - 1) << play.out;
  // A well-behaved run is untouched by the watching.
  const CliResult fine = run_host(0, "run " + broken + " --json");
  EXPECT_EQ(fine.code, 0) << fine.err;
  EXPECT_EQ(fine.out.rfind("{\"gauge\":\"brokentest\"", 0), 0u) << fine.out;
  std::filesystem::remove(script);
  std::filesystem::remove(panel);
  std::filesystem::remove(flight);
}

}  // namespace
// fly --ppm streams its frames into a temporary file beside the target and renames it only when
// the flight is done: a flight whose gauge crashes after three frames leaves the old file as it
// was, and no temporary beside it.
TEST(WatchedCommands, AFlightThatFailsLeavesItsOldPpmFile) {
  const std::string broken = module_path("brokentest", Build::native);
  ASSERT_FALSE(broken.empty());
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("watch-ppm-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "panel.cfg") << "[Window00]\nsize_mm=20,20\ngauge00=brokentest!brokentest,0,0\n";
  std::ofstream(folder / "flight.txt") << "frames 3\nclick brokentest 12 12\nframes 2\n";
  std::ofstream(folder / "flight.ppm") << "the old flight";
  const std::string arguments = "fly " + (folder / "flight.txt").string() + " --panel " + (folder / "panel.cfg").string() +
                                " --dir " + fs::path(broken).parent_path().string() + " --ppm " +
                                (folder / "flight.ppm").string();
  auto contents = [&] {
    std::ifstream in(folder / "flight.ppm", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto files = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
  };
  const CliResult failed = run_host(12, arguments);  // the button's mouse function crashes
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("the module crashed in the mouse_function"), std::string::npos) << failed.err;
  EXPECT_EQ(contents(), "the old flight");
  EXPECT_EQ(files(), 3u);
  // The same flight with a well-behaved gauge replaces the file with its five frames.
  const CliResult flown = run_host(0, arguments);
  EXPECT_EQ(flown.code, 0) << flown.err;
  const std::string frames = contents();
  EXPECT_EQ(frames.rfind("P6\n20 20\n255\n", 0), 0u);
  EXPECT_EQ(frames.size(), 5 * (std::string("P6\n20 20\n255\n").size() + 20 * 20 * 3));
  EXPECT_EQ(files(), 3u);
  fs::remove_all(folder);
}

// Module code that attacks the user rather than itself: it signals the host, leaves a process
// behind or takes memory. The host outlives each, names the fault, and leaves no process of the
// module's behind. Its parent is out of reach only in the sandbox, which takes a runner that is
// an ELF file (not one started through a launcher script, as under forced emulation): elsewhere
// that row's verdict is not asserted. Memory is caught at the limit where the kernel runs the runner, or after the
// call where an emulator does, so the call is not always named.
TEST(WatchedCommands, AModuleThatAttacksItsUserHarmsNoOneOutsideItsRunner) {
  const std::string broken = module_path("brokentest", Build::native);
  ASSERT_FALSE(broken.empty());
  const std::string marker = "BROKENTEST_MARKER=watch-" + std::to_string(getpid());
  // Whether any process still carries the marker in its environment.
  const auto marked_process_left = [&] { return process_holding("environ", marker); };
  const std::string crashed = "gaugehost: the module crashed in the value_callback of element 1 (needle) (SIGSEGV)\n";
  struct Case {
    const char* name;
    int fault;
    std::string message;
    bool needs_sandbox;
  };
  const Case cases[] = {
      {"kills its parent", 21, crashed, true},
      {"forks a child that lingers", 22, crashed, false},
      {"allocates 1 GiB", 23, "ran out of its 512 MiB", false},
  };
  char magic[4] = {};
  std::ifstream(GAUGEHOST_RUNNER_PROGRAM, std::ios::binary).read(magic, 4);
  const bool runner_is_elf = std::string(magic, 4) == "\x7f" "ELF";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult run = cli({"run", broken}, {"BROKENTEST_FAULT=" + std::to_string(c.fault), marker});
    const bool sandboxed = run.err.find("no sandbox for module runners here") == std::string::npos && runner_is_elf;
    if (c.needs_sandbox && !sandboxed) {
      std::cout << "[ NOTE     ] " << c.name << ": not asserted on this machine\n";
    } else {
      EXPECT_EQ(run.code, 1);
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(marked_process_left(), "");
  }
}

}  // namespace gaugetest
