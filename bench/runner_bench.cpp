// The cost of running each module in a runner process of its own, on the host built for this
// machine's own target (host/native):
//   round_trip/GAUGE   one update of the gauge as the host asks for it: the request (with a token
//                      changed, as a live panel sends one) down the pipe, the update in the
//                      runner, the answer with every element's result back, decoded;
//   panel_update       the four-gauge panel's update: every gauge updated through its runner;
//   panel_frame        one frame of it: the update, then the panel drawn (only the places whose
//                      pictures changed: here the radar altimeter's, whose token moves);
//   shrink/WHO         the radar altimeter's 512 x 512 picture shrunk to its place on the panel
//                      (0.85: 435 x 435): the host's scaler (host), the exact mean in double it
//                      is held to (exact), cairo's scaled compositing (cairo), stb_image_resize's
//                      box filter (stb; the shrunk picture alone, no blend), and a plain copy of
//                      the 435 x 435 pixels, the floor (copy); and what a frame shrinks when the
//                      altimeter's height moves by a foot (frame: only the panel pixels its
//                      changed rectangle reaches), beside a plain copy of the whole panel's
//                      pixels (panel_copy).
// Each reports the heap allocations it makes an iteration (allocs).
// The modules are the real .gau files in GAUGE_BENCH_DIST (default: dist/ of the source tree),
// in the runner GAUGEHOST_RUNNER names (default: gaugehost-runner beside this program, else the
// one in dist/). To see the emulated figure, point GAUGEHOST_RUNNER at a script that starts the
// runner through qemu-i386-static.
//
//   runner_bench [any Google Benchmark flag]
#include <benchmark/benchmark.h>
#include <cairo/cairo.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "exact_scale.h"
#include "output/scale.h"
#include "remote/frame_loop.h"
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

void set_tokens(const Scenario& scenario, gaugehost::TokenStore& tokens) {
  for (const auto& [token, value] : scenario.tokens) tokens.set(token, value);
}

void round_trip(benchmark::State& state, const Scenario* scenario) {
  gaugehost::TokenStore tokens;
  auto gauge = gaugehost::RemoteGauge::load(dist_folder() + "/" + scenario->gauge + ".gau", tokens);
  gauge->start();
  set_tokens(*scenario, tokens);
  gauge->update(16);
  // A token that moves each update, as a live panel's would: each request carries one change.
  const uint32_t moving = scenario->tokens.front().first;
  const double base = scenario->tokens.front().second;
  int n = 0;
  for (auto _ : state) {
    tokens.set(moving, base + (n++ & 15));
    gauge->update(1);
  }
  benchmark::DoNotOptimize(gauge->results().data());
}

// The panel's updates alone (draw false), or updates and the picture.
void report_allocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations() - before), benchmark::Counter::kAvgIterations);
}

std::unique_ptr<gaugehost::Panel> example_panel(gaugehost::TokenStore& tokens) {
  for (const Scenario& scenario : scenarios()) set_tokens(scenario, tokens);
  const auto file = gaugehost::PanelFile::read(GAUGE_SOURCE_DIR "/examples/panel.cfg");
  return gaugehost::Panel::load(file, dist_folder(), tokens, nullptr);
}

// A frame of the panel as every command runs one (the frame loop): the altimeter's value in, the
// update, the picture when asked for.
void panel_frame(benchmark::State& state, bool draw) {
  gaugehost::TokenStore tokens;
  auto panel = example_panel(tokens);
  panel->update(16);
  gaugehost::FrameLoop loop(*panel);
  std::pair<uint32_t, double> altitude{614, 0.0};
  gaugehost::FrameInput input;
  input.values = std::span(&altitude, 1);
  input.draw = draw;
  const gaugehost::Image* picture = nullptr;
  int n = 0;
  const auto frame = [&] {
    altitude.second = 300.0 + (n++ & 15);  // the altimeter moves
    picture = loop.run(input).picture;
  };
  // The first two frames give the panel's pictures (each place keeps two) and scalers their sizes.
  frame();
  frame();
  const uint64_t before = allocations();
  for (auto _ : state) frame();
  report_allocations(state, before);
  benchmark::DoNotOptimize(picture);
}

// The radar altimeter's place on the built-in panel (examples/panel.cfg): 435.2 of its 512 pixels.
constexpr double RadarAltimeterScale = 435.2 / 512;

// Shrinking the radar altimeter's picture to its place, each way over an opaque plate of the
// panel's colour and of that size, everything else made once (cairo: an opaque image surface, the
// picture as a premultiplied surface painted through a scaling matrix with the GOOD filter, a box
// filter when shrinking).
void register_shrinking() {
  static gaugehost::Image radar, radar_after, panel_picture;
  {
    gaugehost::TokenStore tokens;
    auto panel = example_panel(tokens);
    panel->update(16);
    panel->gauge("orvikradalt").render_into(radar);
    panel->render_into(panel_picture);
    tokens.set(614, tokens.get(614) + 0.3048);  // a foot up
    panel->update(1);
    panel->gauge("orvikradalt").render_into(radar_after);
  }
  auto scaler = std::make_shared<gaugehost::Scaler>(radar.width, radar.height, RadarAltimeterScale);
  const int w = scaler->width(), h = scaler->height();
  auto plate = std::make_shared<gaugehost::Image>();
  gaugehost::resize_image(*plate, w, h);
  for (std::size_t i = 0; i < plate->rgba.size(); i += 4) {
    plate->rgba[i] = 0x2A, plate->rgba[i + 1] = 0x2D, plate->rgba[i + 2] = 0x30, plate->rgba[i + 3] = 255;
  }
  const std::size_t bytes = plate->rgba.size();
  // Bytes a second: of the place's pixels, or those given.
  auto run = [bytes](const char* name, std::function<void()> shrink, std::size_t moved = 0) {
    moved = moved != 0 ? moved : bytes;
    benchmark::RegisterBenchmark((std::string("shrink/") + name).c_str(), [shrink, moved](benchmark::State& state) {
      const uint64_t before = allocations();
      for (auto _ : state) {
        shrink();
        benchmark::ClobberMemory();
      }
      report_allocations(state, before);
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * moved));
    })->Unit(benchmark::kMicrosecond);
  };
  run("host", [scaler, plate] { scaler->draw(radar, *plate, 0, 0); });
  run("exact", [plate] { gaugetest::draw_scaled_exact(radar, RadarAltimeterScale, *plate, 0, 0); });

  cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, radar.width, radar.height);
  cairo_surface_flush(source);
  for (int y = 0; y < radar.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(source) +
                                            y * cairo_image_surface_get_stride(source));
    for (int x = 0; x < radar.width; ++x) {
      const uint8_t* p = &radar.rgba[(static_cast<std::size_t>(y) * radar.width + x) * 4];
      const uint32_t a = p[3];
      auto premultiplied = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 | premultiplied(p[2]);
    }
  }
  cairo_surface_mark_dirty(source);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(target);
  cairo_set_source_rgb(cr, 0x2A / 255.0, 0x2D / 255.0, 0x30 / 255.0);
  cairo_paint(cr);
  cairo_scale(cr, RadarAltimeterScale, RadarAltimeterScale);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  run("cairo", [cr, target] {
    cairo_paint(cr);
    cairo_surface_flush(target);
  });

  auto resized = std::make_shared<std::vector<uint8_t>>(bytes);
  run("stb", [resized, w, h] {
    stbir_resize_uint8_generic(radar.rgba.data(), radar.width, radar.height, 0, resized->data(), w, h, 0, 4, 3, 0,
                               STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
  });

  auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
  run("copy", [plate, copy, bytes] { std::memcpy(copy->data(), plate->rgba.data(), bytes); });

  // A frame's share: the rectangle the foot's change reaches, as the panel draws it.
  const gaugehost::Area changed = gaugehost::changed_area(radar, radar_after);
  const auto rows = scaler->panel_rows(changed.y, changed.y + changed.height);
  const auto columns = scaler->panel_columns(changed.x, changed.x + changed.width);
  const std::size_t frame_bytes = std::size_t{4} * (rows.second - rows.first) * (columns.second - columns.first);
  run("frame", [scaler, plate, rows, columns] {
    scaler->draw(radar_after, *plate, 0, 0, rows.first, rows.second, columns.first, columns.second);
  }, frame_bytes);
  auto panel_copy = std::make_shared<std::vector<uint8_t>>(panel_picture.rgba.size());
  run("panel_copy", [panel_copy] { std::memcpy(panel_copy->data(), panel_picture.rgba.data(), panel_copy->size()); },
      panel_copy->size());
  std::printf("shrink/frame: the altimeter's changed %d x %d gauge pixels, %d x %d on the panel\n", changed.width,
              changed.height, columns.second - columns.first, rows.second - rows.first);
}

void register_all() {
  for (const Scenario& scenario : scenarios()) {
    benchmark::RegisterBenchmark((std::string("round_trip/") + scenario.gauge).c_str(), round_trip, &scenario)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("panel_update", panel_frame, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("panel_frame", panel_frame, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
  register_shrinking();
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
