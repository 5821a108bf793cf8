// Benchmarks of the four gauges through the host library, on the native modules:
//   update/GAUGE         one full update (ServiceRefresh, every callback in chain order,
//                        ServiceCycle), with the allocations it makes;
//   callback/GAUGE/...   the gauge's most expensive single callback, picked by timing them all;
//   draw/host/GAUGE      one frame at the gauge's size (and draw/host/all: the four of them);
//   draw/cairo/GAUGE     the same frame drawn with cairo, the peer;
//   draw/copy/GAUGE      a plain copy of the frame's pixels, the floor.
// After the table, the budgets with the figures of this run (CPU times; with repetitions, their
// medians).
//
//   gauge_bench [--benchmark_filter=REGEX] [any Google Benchmark flag]
// GAUGE_BENCH_FRAMES=DIR also writes each gauge's host and cairo frame to DIR as PNG files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "alloc_counter.h"
#include "cairo_frames.h"
#include "in_process_render.h"
#include "scenarios.h"

namespace gaugebench {
namespace {

struct Loaded {
  const Scenario* scenario;
  std::unique_ptr<gaugehost::Gauge> gauge;
  // Drawn as the host draws a gauge from its runner's results.
  std::unique_ptr<gaugehost::InProcessPicture> picture;
  gaugehost::Image frame;
  std::unique_ptr<CairoFrames> cairo;
  std::vector<uint8_t> copy_from, copy_to;
};

std::vector<Loaded>& loaded() {
  static std::vector<Loaded> gauges;
  return gauges;
}

// One callback of a gauge, callable on its own.
struct Callback {
  std::string name;
  std::function<void()> call;
};

std::vector<Callback> callbacks(gaugehost::Gauge& gauge) {
  std::vector<Callback> out;
  GaugeHeader* header = &gauge.header();
  out.push_back({"gauge_callback(ServiceRefresh)", [header] { header->gauge_callback(header, ServiceRefresh, 0); }});
  out.push_back({"gauge_callback(ServiceCycle)", [header] { header->gauge_callback(header, ServiceCycle, 0); }});
  const auto& elements = gauge.elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const gaugehost::Element& e = elements[i];
    ElementHeader* record = e.record;
    const std::string at = std::string(kind_name(e.kind)) + "[" + std::to_string(i) + "].";
    auto add = [&](const char* what, ElementCallback callback) {
      out.push_back({at + what, [callback, record] { benchmark::DoNotOptimize(callback(record)); }});
    };
    switch (e.kind) {
      case NeedleKind: add("value_callback", e.as<NeedleElement>().value_callback); break;
      case StringKind: add("update_callback", e.as<StringElement>().update_callback); break;
      case IconKind: add("value_callback", e.as<IconElement>().value_callback); break;
      case MovingImageKind:
        add("x_callback", e.as<MovingImageElement>().x_callback);
        add("y_callback", e.as<MovingImageElement>().y_callback);
        break;
      default: break;
    }
  }
  return out;
}

// The callback that takes longest: best of five rounds of 2000 calls each.
Callback most_expensive(gaugehost::Gauge& gauge) {
  Callback slowest;
  double slowest_time = -1;
  gaugehost::ModuleCall call(gauge.image());
  auto& simulator = gaugehost::Simulator::instance();
  for (Callback& candidate : callbacks(gauge)) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int n = 0; n < 2000; ++n) {
        simulator.begin_update();
        candidate.call();
      }
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (best > slowest_time) {
      slowest_time = best;
      slowest = candidate;
    }
  }
  return slowest;
}

void report_allocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations() - before), benchmark::Counter::kAvgIterations);
}

std::size_t frame_bytes(const Loaded& g) { return static_cast<std::size_t>(g.gauge->width()) * g.gauge->height() * 4; }

void register_benchmarks() {
  std::vector<Loaded*> all;
  for (Loaded& g : loaded()) all.push_back(&g);
  const char* title_all = "all";

  for (Loaded& g : loaded()) {
    benchmark::RegisterBenchmark(("update/" + std::string(g.scenario->gauge)).c_str(), [&g](benchmark::State& state) {
      gaugehost::Gauge& gauge = *g.gauge;
      const uint64_t before = allocations();
      for (auto _ : state) gauge.update();
      report_allocations(state, before);
    });
  }
  for (Loaded& g : loaded()) {
    const Callback slowest = most_expensive(*g.gauge);
    benchmark::RegisterBenchmark(("callback/" + std::string(g.scenario->gauge) + "/" + slowest.name).c_str(),
                                 [&g, slowest](benchmark::State& state) {
                                   gaugehost::ModuleCall call(g.gauge->image());
                                   auto& simulator = gaugehost::Simulator::instance();
                                   const uint64_t before = allocations();
                                   for (auto _ : state) {
                                     simulator.begin_update();  // as every update starts
                                     slowest.call();
                                   }
                                   report_allocations(state, before);
                                 });
  }

  using Draw = std::function<void(Loaded&)>;
  const std::pair<const char*, Draw> drawers[] = {
      {"host", [](Loaded& g) { g.picture->draw_into(g.frame); }},
      {"cairo", [](Loaded& g) { g.cairo->draw(); }},
      {"copy", [](Loaded& g) { std::memcpy(g.copy_to.data(), g.copy_from.data(), g.copy_to.size()); }},
  };
  for (const auto& [who, draw] : drawers) {
    auto add = [&, draw = draw](const std::string& what, std::vector<Loaded*> gauges) {
      std::size_t bytes = 0;
      for (Loaded* g : gauges) bytes += frame_bytes(*g);
      benchmark::RegisterBenchmark(("draw/" + std::string(who) + "/" + what).c_str(),
                                   [gauges, bytes, draw](benchmark::State& state) {
                                     const uint64_t before = allocations();
                                     for (auto _ : state) {
                                       for (Loaded* g : gauges) draw(*g);
                                       benchmark::ClobberMemory();
                                     }
                                     report_allocations(state, before);
                                     state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
                                   });
    };
    for (Loaded& g : loaded()) add(g.scenario->gauge, {&g});
    add(title_all, all);
  }
}

// Keeps every run's time next to the usual console table, for the budgets below it: the median
// of the repetitions where there are several (--benchmark_repetitions), else the one run.
class Reporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so a saved table stays plain text.
  Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.str();
      // CPU time: on a shared machine it is the steadier of the two for one thread.
      const double ns = run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                                    : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                    : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                               : 1e9);
      if (median || medians_.count(name) == 0) time_ns[name] = ns;
      if (median) medians_.insert(name);
      if (const auto c = run.counters.find("allocs"); c != run.counters.end()) {
        allocs[name] = std::max(allocs[name], static_cast<double>(c->second));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> time_ns;
  std::map<std::string, double> allocs;

 private:
  std::set<std::string> medians_;
};

void print_budgets(const Reporter& report) {
  std::printf("\nBudgets (this run)\n");
  auto verdict = [](bool holds) { return holds ? "holds" : "MISSED"; };
  for (const auto& [name, count] : report.allocs) {
    if (name.rfind("update/", 0) == 0 || name.rfind("draw/host/", 0) == 0) {
      std::printf("  %-34s %8.3f allocations per call    %s\n", name.c_str(), count, verdict(count == 0));
    }
  }
  std::vector<std::string> names;
  for (const Loaded& g : loaded()) names.push_back(g.scenario->gauge);
  names.push_back("all");
  std::printf("\n  %-12s %12s %12s %12s %12s %12s\n", "frame", "host us", "cairo us", "copy us", "host/cairo",
              "host/copy");  // CPU time per frame
  for (const std::string& name : names) {
    const auto find = [&](const char* who) {
      const auto it = report.time_ns.find("draw/" + std::string(who) + "/" + name);
      return it == report.time_ns.end() ? -1.0 : it->second;
    };
    const double host = find("host"), cairo = find("cairo"), copy = find("copy");
    if (host < 0 || cairo < 0 || copy < 0) continue;
    std::printf("  %-12s %12.1f %12.1f %12.1f %12.2f %12.2f\n", name.c_str(), host / 1e3, cairo / 1e3, copy / 1e3,
                host / cairo, host / copy);
    if (name == "all") {
      std::printf("\n  all four, host / cairo = %.2f (below 1.0)    %s\n", host / cairo, verdict(host < cairo));
      std::printf("  all four, host / copy  = %.2f (below 3.0)    %s\n", host / copy, verdict(host < 3 * copy));
    }
  }
}

}  // namespace
}  // namespace gaugebench

int main(int argc, char** argv) {
  using namespace gaugebench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    for (const Scenario& scenario : scenarios()) {
      if (module_path(scenario.gauge).empty()) {
        std::fprintf(stderr, "gauge_bench: the native module %s is not built\n", scenario.gauge);
        return 1;
      }
      Loaded g;
      g.scenario = &scenario;
      g.gauge = load_scenario(scenario);
      g.picture = std::make_unique<gaugehost::InProcessPicture>(*g.gauge);
      g.picture->draw_into(g.frame);
      g.cairo = std::make_unique<CairoFrames>(*g.gauge);
      g.cairo->draw();
      g.copy_from = g.frame.rgba;
      g.copy_to.assign(g.copy_from.size(), 0);
      loaded().push_back(std::move(g));
    }
    if (const char* dir = std::getenv("GAUGE_BENCH_FRAMES")) {
      for (Loaded& g : loaded()) {
        const std::string stem = std::string(dir) + "/" + g.scenario->gauge;
        gaugehost::write_png(g.frame, stem + "-host.png");
        g.cairo->write_png(stem + "-cairo.png");
      }
      std::fprintf(stderr, "gauge_bench: frames written to %s\n", dir);
    }
    register_benchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gauge_bench: %s\n", e.what());
    return 1;
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_budgets(reporter);
  benchmark::Shutdown();
  return 0;
}
