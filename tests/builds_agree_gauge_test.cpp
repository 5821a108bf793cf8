// The native build and the real module of every gauge, driven side by side through the same
// values and clicks, give the same JSON state and the same picture after every step: both
// builds compute in SSE2 doubles from one source, so they agree bit for bit.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace gaugetest {
namespace {

using gaugehost::Gauge;
using gaugehost::Simulator;

constexpr double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::nan("");

// One step: token values to set (all at once), then an optional click, then an update.
struct Step {
  std::vector<std::pair<uint32_t, double>> sets;
  int click_x = -1, click_y = -1;
};

struct GaugeRun {
  const char* gauge;
  std::vector<Step> steps;
};
void PrintTo(const GaugeRun& run, std::ostream* os) { *os << run.gauge; }

// Each value of `values` on `token` alone, one step each.
std::vector<Step> sweep(uint32_t token, std::vector<double> values) {
  std::vector<Step> steps;
  for (const double v : values) steps.push_back({.sets = {{token, v}}});
  return steps;
}

const GaugeRun Runs[] = {
    {"orvikstab", sweep(61, {150.0, 151.0, 112.5, 75.0, 37.5, 0.0, -10.0, NaN})},
    {"orvikradalt", sweep(614, {0.0, 1.7, 32.246266, 458.8, 458.86, 3050.0, -3.0, 1e38, -Inf})},
    {"orvikpwrlts",
     {
         {.sets = {{364, 1.0}, {619, 1.0}, {773, 1.0}}},
         {.sets = {}, .click_x = 314, .click_y = 324},  // FLARE
         {.sets = {{364, 0.5}, {10, NaN}, {11, -Inf}}},
         {.sets = {}, .click_x = 314, .click_y = 324},
     }},
    {"orviktq",
     {
         {.sets = {}},
         {.sets = {{156, 9560.0}, {155, 10445266.0}, {135, 14745.6}, {136, 16384.0}, {161, 16384.0},
                   {303, 15.0}, {304, 15.0}, {791, 1200.0}}},
         {.sets = {{156, 19115.0}, {155, 12855712.0}, {135, 16384.0}, {136, 15400.5}, {161, 16057.0},
                   {303, 1.99}, {304, 3.99}, {791, 333.0}}},
         {.sets = {{156, NaN}, {155, Inf}, {135, -1e300}, {136, -Inf}, {161, 1e300}, {303, NaN},
                   {304, -Inf}, {791, NaN}}},
     }},
};

struct Seen {
  std::vector<std::string> states;
  std::vector<gaugehost::Image> pictures;
};

class BuildsAgree : public HostTest, public ::testing::WithParamInterface<GaugeRun> {
 protected:
  // The whole run on one build, in a fresh simulator: the two builds never share its token
  // store, key-event log or named variables.
  Seen play(const std::string& path, const std::vector<Step>& steps) {
    reset_host();
    Seen seen;
    auto gauge = Gauge::load(path);
    gauge->start();
    for (const Step& step : steps) {
      for (const auto& [token, value] : step.sets) set(token, value);
      if (step.click_x >= 0) gauge->click(step.click_x, step.click_y);
      gauge->update();
      seen.states.push_back(gaugehost::to_json(gaugehost::capture_state(*gauge)));
      seen.pictures.push_back(gaugehost::render(*gauge));
    }
    gauge->end();
    return seen;
  }
};

TEST_P(BuildsAgree, SameStateAndPictureAtEveryStep) {
  const GaugeRun& run = GetParam();
  const std::string native = module_path(run.gauge, Build::native);
  const std::string gau = module_path(run.gauge, Build::gau);
  if (native.empty()) GTEST_SKIP() << missing_message(run.gauge, Build::native);
  if (gau.empty()) GTEST_SKIP() << missing_message(run.gauge, Build::gau);
  const Seen a = play(native, run.steps);
  const Seen b = play(gau, run.steps);
  for (std::size_t i = 0; i < run.steps.size(); ++i) {
    EXPECT_EQ(a.states[i], b.states[i]) << "step " << i;
    EXPECT_TRUE(a.pictures[i] == b.pictures[i]) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Gauges, BuildsAgree, ::testing::ValuesIn(Runs),
                         [](const ::testing::TestParamInfo<GaugeRun>& info) { return std::string(info.param.gauge); });

}  // namespace
}  // namespace gaugetest
