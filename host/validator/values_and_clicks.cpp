// The values phase (hostile and seeded random values on every bound token, replayed later) and
// the clicks phase (sweeps over the buttons or the whole gauge in four phases of the life cycle).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "runtime/gauge.h"
#include "runtime/simulator.h"
#include "runtime/gauge_report.h"
#include "validator/driver.h"
#include "validator/phases.h"

namespace gaugehost::validation {
namespace {

// Every token the gauge reads: its elements' sources and what it refreshes itself.
std::vector<uint32_t> bound_tokens(Gauge& gauge, Driver& driver) {
  // The set removes duplicates and sorts, so tokens are tried in rising order. Token 0 is erased
  // from it.
  const std::vector<uint32_t> sources = source_tokens(model_of(gauge));
  std::set<uint32_t> tokens(sources.begin(), sources.end());
  // One update runs here, before any value is set, so that the simulator's refreshed list holds
  // the tokens the gauge refreshes itself.
  driver.update();
  for (const uint32_t t : Simulator::instance().refreshed()) tokens.insert(t);
  tokens.erase(0);
  return {tokens.begin(), tokens.end()};
}

// Random doubles from the seed, the same on every platform.
class ValueSource {
 public:
  explicit ValueSource(uint64_t seed) : state_(seed ^ 0x9E3779B97F4A7C15ull) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits are scaled by 2^-53, giving a value in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double value(double scale) {
    // next() % 4 picks one of four kinds of value. With scale 100, case 0 lies in [-200, 200) and
    // case 1 is a whole number in [-100000, 100000]. The default case takes a random exponent from
    // -64 to 63.
    switch (next() % 4) {
      case 0: return (2 * unit() - 1) * 2 * scale;         // around the gauge's range
      case 1: return std::round((2 * unit() - 1) * 100000);  // whole numbers
      case 2: {                                          // any finite double
        uint64_t bits = next();
        double v;
        std::memcpy(&v, &bits, 8);
        // A random bit pattern that is NaN or infinite is replaced by a unit value, so this case
        // gives finite doubles only.
        return std::isfinite(v) ? v : unit();
      }
      default: return (2 * unit() - 1) * std::ldexp(1.0, static_cast<int>(next() % 128) - 64);
    }
  }

 private:
  uint64_t state_;
};

// Most clicks one sweep makes: past it the sweep takes a coarser grid.
constexpr uint64_t MaxSweepClicks = 1u << 20;

}  // namespace

void phase_values(const std::string& path, const Settings& settings, Sink& sink) {
  reset_host();
  Findings findings;
  sink.begin("values.load", "loading and starting");
  auto gauge = Gauge::load(path);
  const GuardedTexts texts(*gauge);
  gauge->start();
  Driver driver(*gauge, findings, "values");
  const std::vector<uint32_t> tokens = bound_tokens(*gauge, driver);

  // The gauge's own boundaries: calibration values and moving-image ranges, each +- one ulp.
  std::vector<double> boundaries;
  // The scale starts at 100 and grows to the largest finite mark. Calibration points up to 250
  // give a scale of 250, so case-0 random values fall in [-500, 500).
  double scale = 100;
  for (const Element& e : gauge->elements()) {
    std::vector<double> marks;
    if (e.kind == NeedleKind) {
      for (const CalibrationPoint& p : e.calibration) marks.push_back(p.value);
    } else if (e.kind == MovingImageKind) {
      marks.push_back(e.as<MovingImageElement>().y_min);
      marks.push_back(e.as<MovingImageElement>().y_max);
    }
    for (const double m : marks) {
      if (!std::isfinite(m)) continue;
      scale = std::max(scale, std::fabs(m));
      // Each finite mark adds three values: itself and its neighbour double on either side.
      for (const double v : {m, std::nextafter(m, -INFINITY), std::nextafter(m, INFINITY)}) boundaries.push_back(v);
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The fixed list is tried on every token in every round, before the boundaries and random
  // values. The sign bit of -nan shows as "-nan" in messages.
  const std::vector<double> hostile = {nan,
                                       -nan,
                                       INFINITY,
                                       -INFINITY,
                                       0.0,
                                       -0.0,
                                       std::numeric_limits<double>::denorm_min(),
                                       -std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::min() / 2,
                                       std::numeric_limits<double>::min(),
                                       1e300,
                                       -1e300,
                                       std::numeric_limits<double>::max(),
                                       -std::numeric_limits<double>::max(),
                                       2147483647.0,
                                       2147483648.0,
                                       -2147483648.0,
                                       -2147483649.0,
                                       4294967295.0,
                                       4294967296.0,
                                       9.2233720368547758e18,
                                       1.0,
                                       -1.0,
                                       0.5,
                                       -0.5};
  // The random values start from seed + round, the same number the PASS line prints, so that
  // figure alone replays these values.
  ValueSource random(settings.seed + static_cast<uint64_t>(settings.round));
  Simulator& sim = Simulator::instance();
  struct Replay {
    std::vector<std::pair<uint32_t, double>> inputs;
    Outputs outputs;
  };
  std::vector<Replay> replays;
  long tried = 0;
  // Two updates with the same inputs must give equal outputs. The second one is kept as the
  // expected result for a later replay.
  auto check_value = [&](const std::vector<std::pair<uint32_t, double>>& inputs, const std::string& context) {
    for (const auto& [token, value] : inputs) sim.set_token(token, value);
    driver.set_context("with " + context);
    const Outputs a = driver.update();
    const Outputs b = driver.update();
    ++tried;
    if (!(a == b)) {
      findings.fault("values.deterministic", "with " + context + " a second update shows otherwise: " +
                                                 describe_difference(a, b, driver.names()));
    }
    // Every seventh input is kept (tried = 1, 8, 15, …), up to 64 of them.
    if (replays.size() < 64 && tried % 7 == 1) replays.push_back({inputs, b});
  };
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const uint32_t token = tokens[t];
    sink.progress("values: token " + std::to_string(token) + " (" + std::to_string(t + 1) + "/" +
                  std::to_string(tokens.size()) + ")");
    // Each token gets 25 hostile values, three per finite mark, then settings.random_values()
    // random ones.
    std::vector<double> values = hostile;
    values.insert(values.end(), boundaries.begin(), boundaries.end());
    for (int n = 0; n < settings.random_values(); ++n) values.push_back(random.value(scale));
    for (const double v : values) {
      const std::string context = "token " + std::to_string(token) + " = " + number(v);
      sink.begin("values.token", context);
      check_value({{token, v}}, context);
    }
    // The token goes back to 0 before the next one, so each token's values are tried with the
    // others at 0.
    sim.set_token(token, 0.0);
  }
  // Every token at once.
  for (int n = 0; n < settings.combined_rounds(); ++n) {
    std::vector<std::pair<uint32_t, double>> inputs;
    for (const uint32_t token : tokens) {
      const uint64_t pick = random.next() % 4;
      // About one pick in four is a hostile value; the rest are seeded random values.
      inputs.emplace_back(token, pick == 0 ? hostile[random.next() % hostile.size()] : random.value(scale));
    }
    const std::string context = "every token random, round " + std::to_string(n + 1);
    sink.begin("values.combined", context);
    check_value(inputs, context);
  }
  // The same inputs again, in the opposite order: the same outputs.
  std::reverse(replays.begin(), replays.end());
  for (const Replay& replay : replays) {
    // All tokens are zeroed first, so only the replayed inputs are set, as they were when the
    // single-token outputs were recorded.
    for (const uint32_t token : tokens) sim.set_token(token, 0.0);
    std::string context;
    for (const auto& [token, value] : replay.inputs) {
      context += (context.empty() ? "" : ", ") + std::to_string(token) + " = " + number(value);
    }
    sink.begin("values.replay", "replaying " + context);
    for (const auto& [token, value] : replay.inputs) sim.set_token(token, value);
    driver.update();
    const Outputs again = driver.update();
    if (!(again == replay.outputs)) {
      findings.fault("values.deterministic", "tokens " + context + " replayed later show otherwise: " +
                                                 describe_difference(replay.outputs, again, driver.names()));
    }
  }
  sink.begin("values.end", "ServiceEnd");
  // ServiceEnd runs before the results are reported, so a fault it raises is part of the findings.
  gauge->end();
  std::string token_list;
  for (const uint32_t t : tokens) token_list += (token_list.empty() ? "" : ", ") + std::to_string(t);
  findings.report(sink, "values.deterministic", std::to_string(tried) + " inputs on tokens " +
                                                    (token_list.empty() ? std::string("(none)") : token_list) +
                                                    " (seed " + std::to_string(settings.seed + settings.round) +
                                                    "): no crash, the same inputs give the same outputs");
  findings.report(sink, "values.records_untouched", "no record changed but the hidden bits");
  findings.report(sink, "values.text_buffers", "every text NUL-terminated within its buffer, nothing written past its end");
  findings.report(sink, "values.convention", "every call kept the standard-call convention and control words");
  // This reports findings raised under checks other than the four named above.
  findings.report_rest(sink);
}

void phase_clicks(const std::string& path, const Settings& settings, Sink& sink) {
  reset_host();
  Findings findings;
  sink.begin("clicks.load", "loading");
  auto gauge = Gauge::load(path);
  const GuardedTexts texts(*gauge);
  Driver driver(*gauge, findings, "clicks");
  // Where to click: every pixel of the gauge, of every box and its rim, or a grid over the boxes;
  // only on the gauge (the host is sent no click off it), whatever size a box claims.
  struct Area {
    int64_t left, top, right, bottom;  // [left, right) x [top, bottom), on the gauge
  };
  const int64_t width = gauge->width(), height = gauge->height();
  std::vector<Area> areas;
  int64_t step = 1;
  // At strictness 8 and above, the sweep covers the whole gauge pixel by pixel. Below that, it
  // covers each child box with a one-pixel rim, every pixel from 5 up and every fourth pixel below
  // 5.
  if (settings.strictness >= 8) {
    areas.push_back({0, 0, width, height});
  } else {
    step = settings.strictness >= 5 ? 1 : 4;
    for (const MouseRect* r : gauge->mouse_rects()) {
      // Only child rectangles with a positive size are swept.
      if (r->rect_kind != MouseChild || r->box.width <= 0 || r->box.height <= 0) continue;
      // The bounds are widened to int64 before adding the rim, so a box near the 32-bit limits
      // cannot overflow. They are then clamped to the gauge.
      const Area a{std::max<int64_t>(0, int64_t{r->box.x} - 1), std::max<int64_t>(0, int64_t{r->box.y} - 1),
                   std::min<int64_t>(width, int64_t{r->box.x} + r->box.width + 1),
                   std::min<int64_t>(height, int64_t{r->box.y} + r->box.height + 1)};
      // A box lying wholly off the gauge clamps to an empty area and is dropped.
      if (a.left < a.right && a.top < a.bottom) areas.push_back(a);
    }
  }
  const auto count = [&areas](int64_t s) {
    uint64_t n = 0;
    // Each axis is rounded up. A 10×10 area at step 4 gives 3 × 3 = 9 clicks.
    for (const Area& a : areas) n += uint64_t((a.right - a.left + s - 1) / s) * uint64_t((a.bottom - a.top + s - 1) / s);
    return n;
  };
  const int64_t asked = step;
  while (count(step) > MaxSweepClicks) ++step;
  std::vector<std::pair<int, int>> points;
  points.reserve(count(step));
  for (const Area& a : areas) {
    for (int64_t y = a.top; y < a.bottom; y += step) {
      for (int64_t x = a.left; x < a.right; x += step) points.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
  }
  long clicks = 0, calls = 0;
  auto sweep = [&](const std::string& phase) {
    driver.set_context(phase);
    long calls_since = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // The step is renamed every 4096 points or 4096 mouse calls, so a crash or hang is named
      // near its click. The key events the clicks sent are taken away at the same point.
      if (i % 4096 == 0 || calls_since >= 4096) {
        sink.begin("clicks.sweep", "clicks " + phase + " from (" + std::to_string(points[i].first) + ", " +
                                       std::to_string(points[i].second) + ")");
        Simulator::instance().take_key_events();
        calls_since = 0;
      }
      const int called = driver.click(points[i].first, points[i].second);
      calls += called;
      calls_since += called;
      ++clicks;
    }
  };
  // The same points are swept four times: before set-up, before the first cycle, while running,
  // and after ServiceEnd.
  sweep("before the gauge was set up");
  sink.begin("clicks.start", "ServiceSetUp, ServiceStart");
  gauge->start();
  sweep("before the first cycle");
  sink.begin("clicks.update", "an update after clicks");
  driver.set_context("after clicks");
  driver.update();
  sweep("while the gauge runs");
  sink.begin("clicks.update", "an update after clicks");
  driver.set_context("after clicks");
  driver.update();
  sink.begin("clicks.end", "ServiceEnd");
  gauge->end();
  sweep("after ServiceEnd");
  sink.begin("clicks.unload", "unloading");
  // The gauge is unloaded before reporting, so a fault during unloading still counts in the
  // findings.
  gauge.reset();
  const std::string over = settings.strictness >= 8 ? "the gauge" : "the boxes and their rims";
  // The bound is mentioned only when the step was raised above the one the strictness chose.
  const std::string grid = (step == 1 ? "every pixel of " + over : "a " + std::to_string(step) + "-pixel grid over " + over) +
                           (step != asked ? " within the sweep's bound of " + std::to_string(MaxSweepClicks) + " clicks"
                                          : std::string());
  findings.report(sink, "clicks.sweep",
                  std::to_string(clicks) + " clicks (" + grid + ", in four phases of the life cycle) ran " +
                      std::to_string(calls) + " mouse functions without fault");
  findings.report(sink, "clicks.convention", "every mouse function kept the standard-call convention");
  findings.report(sink, "clicks.records_untouched", "no mouse function changed a record");
  findings.report_rest(sink);
}

}  // namespace gaugehost::validation
