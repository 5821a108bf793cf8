// The cost of running each module in a runner process of its own, on the host built for this
// machine's own target (host/native):
//   round_trip/GAUGE   one update of the gauge as the host asks for it: the request (with a token
//                      changed, as a live panel sends one) down the pipe, the update in the
//                      runner, the answer with every element's result back, decoded;
//   panel_update       the four-gauge panel's update: every gauge updated through its runner;
//   panel_frame        one frame of it: the update, then the panel drawn (only the places whose
//                      pictures changed: here the radar altimeter's, whose token moves).
// The modules are the real .gau files in GAUGE_BENCH_DIST (default: dist/ of the source tree),
// in the runner GAUGEHOST_RUNNER names (default: gaugehost-runner beside this program, else the
// one in dist/). To see the emulated figure, point GAUGEHOST_RUNNER at a script that starts the
// runner through qemu-i386-static.
//
//   runner_bench [any Google Benchmark flag]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "remote/panel.h"
#include "remote/remote_gauge.h"
#include "remote/token_store.h"
#include "scenario_values.h"
#include "scripts/panel_file.h"

namespace gaugebench {
namespace {

std::string dist_folder() {
  const char* set = std::getenv("GAUGE_BENCH_DIST");
  return set != nullptr ? set : GAUGE_SOURCE_DIR "/dist";
}

void set_tokens(const Scenario& scenario) {
  for (const auto& [token, value] : scenario.tokens) gaugehost::TokenStore::instance().set(token, value);
}

void round_trip(benchmark::State& state, const Scenario* scenario) {
  auto gauge = gaugehost::RemoteGauge::load(dist_folder() + "/" + scenario->gauge + ".gau");
  gauge->start();
  set_tokens(*scenario);
  gauge->update(16);
  // A token that moves each update, as a live panel's would: each request carries one change.
  const uint32_t moving = scenario->tokens.front().first;
  const double base = scenario->tokens.front().second;
  int n = 0;
  for (auto _ : state) {
    gaugehost::TokenStore::instance().set(moving, base + (n++ & 15));
    gauge->update(1);
  }
  benchmark::DoNotOptimize(gauge->results().data());
}

// The panel's updates alone (draw false), or updates and the picture.
void panel_frame(benchmark::State& state, bool draw) {
  for (const Scenario& scenario : scenarios()) set_tokens(scenario);
  const auto file = gaugehost::PanelFile::read(GAUGE_SOURCE_DIR "/examples/panel.cfg");
  auto panel = gaugehost::Panel::load(file, dist_folder(), nullptr);
  gaugehost::Image picture;
  panel->update(16);
  int n = 0;
  for (auto _ : state) {
    gaugehost::TokenStore::instance().set(614, 300.0 + (n++ & 15));  // the altimeter moves
    panel->update(1);
    if (draw) panel->render_into(picture);
  }
  benchmark::DoNotOptimize(picture.rgba.data());
}

void register_all() {
  for (const Scenario& scenario : scenarios()) {
    benchmark::RegisterBenchmark((std::string("round_trip/") + scenario.gauge).c_str(), round_trip, &scenario)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("panel_update", panel_frame, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("panel_frame", panel_frame, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace
}  // namespace gaugebench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gaugebench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
