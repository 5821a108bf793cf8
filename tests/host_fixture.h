// Shared set-up of the host tests: a fresh simulator and library log for every test, the
// hosttest gauge loaded and started, a gauge's module in either build (the test skipped where
// that build is missing), record bytes put back after a patch, and the check of one run of the
// sound library binding.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/runner_process.h"
#include "remote/token_store.h"
#include "runtime/gauge.h"
#include "module_paths.h"
#include "runtime/os_standin.h"
#include "in_process_render.h"
#include "runtime/simulator.h"
#include "output/state.h"

namespace gaugetest {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_host(); }
  void TearDown() override { reset_host(); }

  void reset_host() {
    gaugehost::Simulator::instance().reset();
    tokens_.reset();
    // The runner built beside these tests, whatever folder they run from.
    gaugehost::set_runner_starter(
        [](const std::string& path) { return gaugehost::start_runner_process(GAUGEHOST_RUNNER_PROGRAM, {}, {path}); });
    gaugehost::clear_library_calls();
    gaugehost::set_fake_sound_library(false);
  }
  static std::string test_gauge_path() { return module_path("hosttest", Build::native); }
  static std::unique_ptr<gaugehost::Gauge> started_gauge(const std::string& path) {
    auto gauge = gaugehost::Gauge::load(path);
    gauge->start();
    return gauge;
  }
  static std::unique_ptr<gaugehost::Gauge> started_test_gauge() { return started_gauge(test_gauge_path()); }
  // For a gauge of this process and for those in runners alike.
  void set(uint32_t token, double value) {
    gaugehost::Simulator::instance().set_token(token, value);
    tokens_.set(token, value);
  }
  // The values of the gauges in runners (a panel's, handed to it at loading).
  gaugehost::TokenStore tokens_;

  // The module of that build of the gauge. Where it is missing the test is marked skipped and
  // the path is empty: a SetUp stops there.
  static std::string module_or_skip(std::string_view gauge, Build build) {
    std::string path = module_path(gauge, build);
    if (path.empty()) skip_test(missing_message(gauge, build));
    return path;
  }

 private:
  static void skip_test(const std::string& why) { GTEST_SKIP() << why; }
};

// The tests of one gauge, run over both builds of its module (see module_paths.h): each starts
// on a fresh host and is skipped where that build is missing. path_ is the module; with
// Load::started the fixture also loads and starts the gauge as gauge_.
class GaugeTest : public HostTest, public ::testing::WithParamInterface<Build> {
 protected:
  enum class Load { path_only, started };
  explicit GaugeTest(const char* gauge, Load load = Load::path_only) : gauge_name_(gauge), load_(load) {}
  void SetUp() override {
    HostTest::SetUp();
    path_ = module_or_skip(gauge_name_, GetParam());
    if (!path_.empty() && load_ == Load::started) gauge_ = started_gauge(path_);
  }
  void TearDown() override {
    gauge_.reset();
    HostTest::TearDown();
  }

  const char* const gauge_name_;
  const Load load_;
  std::string path_;
  std::unique_ptr<gaugehost::Gauge> gauge_;
};

// Bytes of module records that a test patches, put back when this goes out of scope.
class Restore {
 public:
  Restore() = default;
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
  ~Restore() {
    for (auto& [where, bytes] : saved_) std::memcpy(where, bytes.data(), bytes.size());
  }
  void keep(void* p, std::size_t n) {
    const auto* bytes = static_cast<unsigned char*>(p);
    saved_.emplace_back(p, std::vector<unsigned char>(bytes, bytes + n));
  }

 private:
  std::vector<std::pair<void*, std::vector<unsigned char>>> saved_;
};

// One run of a module binding the sound library, the four library calls from `at` on:
// LoadLibraryA("GaugeSound") giving `handle` (null where the library is missing), both entries
// asked for through that handle and found only where the library is there, and FreeLibrary of
// the same handle.
inline void expect_sound_library_run(const std::vector<gaugehost::LibraryCall>& calls, std::size_t at,
                                     const void* handle) {
  ASSERT_GE(calls.size(), at + 4) << "library calls from " << at;
  const struct {
    const char* function;
    const char* name;
  } expected[] = {{"LoadLibraryA", "GaugeSound"},
                  {"GetProcAddress", "GaugePlaySound"},
                  {"GetProcAddress", "GaugeStopSound"},
                  {"FreeLibrary", ""}};
  for (std::size_t i = 0; i < 4; ++i) {
    const gaugehost::LibraryCall& call = calls[at + i];
    EXPECT_EQ(call.function, expected[i].function) << "library call " << at + i;
    EXPECT_EQ(call.name, expected[i].name) << "library call " << at + i;
    EXPECT_EQ(call.handle, handle) << "library call " << at + i;
    if (call.function == "GetProcAddress") {
      EXPECT_EQ(call.result != nullptr, handle != nullptr) << "library call " << at + i;
    }
  }
}

// What the host prints and returns for these arguments: the host program users run (built for
// this machine's own target, every module in a runner process), started as they start it, with
// its standard input empty. Extra `environment` entries ("NAME=VALUE") are added to ours.
struct CliResult {
  int code;
  std::string out, err;
};
inline CliResult cli(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
  static int runs = 0;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("gaugehost-cli-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
  std::filesystem::create_directories(folder);
  const std::string out_path = (folder / "out").string(), err_path = (folder / "err").string();
  std::vector<std::string> words{GAUGEHOST_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The host is tested under LeakSanitizer; a module's crash is its runner's, not the host's.
  // Its runner is the one built beside these tests. Ours, less what is set here.
  std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=1:handle_segv=0",
                                  "GAUGEHOST_RUNNER=" GAUGEHOST_RUNNER_PROGRAM};
  env.insert(env.end(), environment.begin(), environment.end());
  const auto set_here = [&](const std::string& entry) {
    for (const std::string& mine : env) {
      const std::size_t eq = mine.find('=');
      if (entry.compare(0, eq + 1, mine, 0, eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!set_here(*e)) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (failed == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  CliResult result{failed != 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                   read(out_path), read(err_path)};
  std::filesystem::remove_all(folder);
  return result;
}

// Colour of a rendered pixel without its alpha, 0xRRGGBB.
inline uint32_t rgb_at(const gaugehost::Image& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
inline uint32_t alpha_at(const gaugehost::Image& image, int x, int y) { return image.pixel(x, y) >> 24; }

}  // namespace gaugetest
