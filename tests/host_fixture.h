// Shared set-up of the host tests: a fresh simulator and library log for every test, and the
// hosttest gauge loaded and started.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/cli.h"
#include "runtime/gauge.h"
#include "module_paths.h"
#include "runtime/os_standin.h"
#include "runtime/render.h"
#include "runtime/simulator.h"
#include "output/state.h"

namespace gaugetest {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_host(); }
  void TearDown() override { reset_host(); }

  static void reset_host() {
    gaugehost::Simulator::instance().reset();
    gaugehost::clear_library_calls();
    gaugehost::set_fake_sound_library(false);
  }
  static std::string test_gauge_path() { return module_path("hosttest", Build::native); }
  static std::unique_ptr<gaugehost::Gauge> started_test_gauge() {
    auto gauge = gaugehost::Gauge::load(test_gauge_path());
    gauge->start();
    return gauge;
  }
  static void set(uint32_t token, double value) { gaugehost::Simulator::instance().set_token(token, value); }
};

// What the command line prints and returns for these arguments.
struct CliResult {
  int code;
  std::string out, err;
};
inline CliResult cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = gaugehost::run_cli(args, out, err);
  return {code, out.str(), err.str()};
}

// Colour of a rendered pixel without its alpha, 0xRRGGBB.
inline uint32_t rgb_at(const gaugehost::Image& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
inline uint32_t alpha_at(const gaugehost::Image& image, int x, int y) { return image.pixel(x, y) >> 24; }

}  // namespace gaugetest
