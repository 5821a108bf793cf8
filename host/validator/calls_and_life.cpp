// The calls phase (one life cycle under watch, the cost of every callback) and the life phase
// (service ids, set-up twice, ending and starting again, load cycles, the sound library).
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "runtime/gauge.h"
#include "runtime/os_standin.h"
#include "runtime/simulator.h"
#include "validator/driver.h"
#include "validator/phases.h"

namespace gaugehost::validation {
namespace {

// The sound library: every LoadLibraryA("GaugeSound") released by exactly one FreeLibrary of
// its handle before the next load. Returns the fault, or an empty string.
std::string sound_library_pairs(const void* expected_handle) {
  // One pass over the logged calls in order: bound says a load still awaits its FreeLibrary,
  // handle is what that load returned, and loads counts them so that a run with none is caught at
  // the end.
  bool bound = false;
  const void* handle = nullptr;
  int loads = 0;
  for (const LibraryCall& call : library_calls()) {
    if (call.function == "LoadLibraryA") {
      // The first fault found ends the walk, so at most one fault is reported per call of this
      // function.
      if (call.name != "GaugeSound") return "LoadLibraryA(\"" + call.name + "\"): only \"GaugeSound\" is loaded";
      if (bound) return "LoadLibraryA(\"GaugeSound\") a second time before the first was released";
      // phase_life passes nullptr here for the run without the fake library, so there the logged
      // load is expected to have returned null.
      if (call.handle != expected_handle) return "LoadLibraryA's handle was not kept";
      bound = true;
      handle = call.handle;
      ++loads;
    } else if (call.function == "FreeLibrary") {
      // This also catches a second FreeLibrary of the same handle, because the first one cleared
      // bound.
      if (!bound) return "FreeLibrary without a bound sound library";
      if (call.handle != handle) return "FreeLibrary of a handle that LoadLibraryA did not return";
      bound = false;
    } else if (call.function == "GetProcAddress") {
      // GetProcAddress is accepted only between a load and its release, on that load's handle. Any
      // other function in the log is passed over.
      if (call.handle != handle || !bound) return "GetProcAddress(\"" + call.name + "\") on a handle not bound";
    }
  }
  // This is checked only after the whole log, so a load that is never released shows up here and
  // not as a fault at any single call.
  if (bound) return "the sound library stayed bound after ServiceEnd";
  // An empty log ends here. Callers therefore discard the result wherever watches_library_calls is
  // false.
  if (loads == 0) return "LoadLibraryA(\"GaugeSound\") was never called";
  return {};
}

// The Linux host stands in for LoadLibraryA and FreeLibrary and logs every call; on Windows
// the module calls the system's own.
#if defined(_WIN32)
constexpr bool watches_library_calls = false;
#else
constexpr bool watches_library_calls = true;
#endif

// Joins the names of every value the simulator still publishes, separated by commas. An empty
// result is what the callers accept after ServiceEnd.
std::string published_names() {
  std::string names;
  for (const auto& [name, value] : Simulator::instance().named_values()) names += (names.empty() ? "" : ", ") + name;
  return names;
}

}  // namespace

void phase_calls(const std::string& path, const Settings& settings, Sink& sink) {
  // Starts from a reset host, so that library calls, key events and published values from an
  // earlier phase do not count here.
  reset_host();
  Findings findings;
  sink.begin("calls.load", "loading the module");
  auto gauge = Gauge::load(path);
  // Only when guard_text_buffers is set does this give each string element a guarded buffer, and
  // it must be in place before the first callback writes text.
  const GuardedTexts texts(*gauge);
  Driver driver(*gauge, findings, "calls");
  sink.begin("calls.start", "start_routine, ServiceSetUp, ServiceStart");
  gauge->start();
  // Driver::call samples timings only from here on, so the cost figures cover the updates and not
  // the loading or set-up.
  driver.time_calls(true);
  const int updates = settings.calls_updates();
  Outputs first;
  for (int n = 0; n < updates; ++n) {
    sink.begin("calls.update", "update " + std::to_string(n + 1) + " with every token at 0");
    const Outputs out = driver.update();
    // The reference is the second update, not the first. For example, with 5 updates, updates 3, 4
    // and 5 are each compared with update 2. With fewer than 3 updates nothing is compared.
    if (n == 1) first = out;
    if (n > 1 && !(out == first)) {
      findings.fault("calls.steady", "update " + std::to_string(n + 1) + " with unchanged tokens: " +
                                         describe_difference(first, out, driver.names()));
    }
  }
  sink.begin("calls.end", "ServiceEnd");
  gauge->end();
  const std::string call_count = std::to_string(driver.calls()) + " calls";
  // These reports come after ServiceEnd, so they also settle what Driver::call filed under phase_
  // + ".convention", ".fpu", ".records_untouched" and ".services" for the end call.
  findings.report(sink, "calls.convention", call_count + " left the stack pointer and ebx, esi, edi, ebp as the "
                                            "standard-call convention requires");
  findings.report(sink, "calls.fpu", "control words and the x87 stack unchanged by every call");
  findings.report(sink, "calls.records_untouched", "no callback changed a record or ImportTable but for the hidden bit");
  findings.report(sink, "calls.text_buffers", "every text NUL-terminated within its buffer, nothing written past its end");
  findings.report(sink, "calls.services", "every service call named the module's own storage and texts");
  findings.report(sink, "calls.steady", "the same tokens give the same outputs at every update");
  // Hands on whatever was filed under ids that were not reported above.
  findings.report_rest(sink);
  // Cost: the median time of each callback against the budget.
  double worst = 0;
  std::string worst_name;
  // The structured binding by value copies each name and sample list, so nth_element reorders the
  // copy rather than the driver's timings. Every list holds at least one sample, because an entry
  // is created only where a sample is pushed.
  for (auto [name, samples] : driver.timings()) {
    // For an even count this picks the upper middle. With 4 samples it takes index 2, the third
    // smallest.
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    const double median = samples[samples.size() / 2];
    // worst starts at 0, so if nothing was timed worst_name stays empty and the line reports a
    // median of 0.0.
    if (median > worst) {
      worst = median;
      worst_name = name;
    }
  }
  char text[200];
  std::snprintf(text, sizeof text, "slowest callback %s: median %.1f us (budget %.0f us at strictness %d)",
                worst_name.c_str(), worst, settings.budget_us(), settings.strictness);
  // Going over the budget is a warning, never a fault.
  if (worst > settings.budget_us()) {
    sink.warn("calls.cost", text);
  } else {
    sink.pass("calls.cost", text);
  }
  sink.begin("calls.unload", "ServiceEnd, stop_routine, unloading");
  gauge.reset();
}

void phase_life(const std::string& path, const Settings& settings, Sink& sink) {
  reset_host();
  // The fake library is on, so every load is expected to return fake_sound_library_handle(), which
  // is taken next and checked by sound_library_pairs.
  set_fake_sound_library(true);
  Findings findings;
  const void* handle = fake_sound_library_handle();
  Simulator& sim = Simulator::instance();

  sink.begin("life.before_start", "loading, then callbacks and clicks before ServiceSetUp");
  auto gauge = Gauge::load(path);
  const GuardedTexts texts(*gauge);
  {
    Driver driver(*gauge, findings, "life");
    driver.set_context("before the gauge was set up");
    driver.update();
    for (const MouseRect* r : gauge->mouse_rects()) {
      // Each child rectangle is clicked only once, at its own top-left corner.
      if (r->rect_kind == MouseChild) driver.click(r->box.x, r->box.y);
    }
    // Key events sent before set-up are drained here, so they are not blamed on the service id
    // sweep below.
    sim.take_key_events();
  }
  findings.report(sink, "life.before_start", "element callbacks, ServiceRefresh, ServiceCycle and clicks before "
                                             "ServiceSetUp do no harm");

  sink.begin("life.ids", "ServiceSetUp, ServiceStart, then every service id");
  gauge->start();
  Driver driver(*gauge, findings, "life");
  driver.update();
  driver.update();
  // The third update after start gives the reference outputs for the sweep, the second
  // ServiceSetUp and every restart.
  const Outputs before = driver.update();
  sim.take_key_events();
  // The log size is noted before the sweep, so that any library call the sweep makes shows as
  // growth.
  const auto calls_before = library_calls().size();
  std::vector<int32_t> ids;
  for (int32_t id = -1; id <= 255; ++id) {
    // The ids that drive the life cycle are left out here; they are exercised on purpose further
    // down.
    if (id != ServiceSetUp && id != ServiceStart && id != ServiceEnd) ids.push_back(id);
  }
  for (const int32_t id : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1,
                           std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() - 1, -2, 256,
                           0x10000, 0x7FFF}) {
    // None of these extremes falls within -1..255, so no id is sent twice.
    ids.push_back(id);
  }
  for (const int32_t id : ids) {
    sink.begin("life.ids", "service id " + std::to_string(id));
    driver.set_context("at service id " + std::to_string(id));
    // The third argument gets all bits set, rather than the 0 that update() passes.
    driver.service(id, 0xFFFFFFFFu);
  }
  driver.set_context("after the service id sweep");
  if (library_calls().size() != calls_before) {
    findings.fault("life.ids", "a service id other than ServiceStart and ServiceEnd loaded or released a library");
  }
  if (!sim.take_key_events().empty()) findings.fault("life.ids", "a service id sent a key event");
  const Outputs after = driver.update();
  if (!(after == before)) {
    findings.fault("life.ids", "the outputs after the sweep differ from those before: " +
                                   describe_difference(before, after, driver.names()));
  }
  findings.report(sink, "life.ids", std::to_string(ids.size()) +
                                        " service ids from -1 to 255 and the 32-bit extremes change nothing");

  sink.begin("life.second_setup", "a second ServiceSetUp");
  // Sent through the driver, so the checks on the convention and the records apply to it as well.
  driver.service(ServiceSetUp);
  if (!(driver.update() == before)) findings.fault("life.second_setup", "a second ServiceSetUp changed the outputs");
  findings.report(sink, "life.second_setup", "a second ServiceSetUp changes nothing shown");

  sink.begin("life.restart", "ServiceEnd then ServiceSetUp, ServiceStart without unloading");
  // Every restart below is followed by end(), so the gauge is always left ended when the loop
  // finishes.
  gauge->end();
  if (const std::string names = published_names(); !names.empty()) {
    findings.fault("life.restart", "still published after ServiceEnd: " + names);
  }
  for (int n = 0; n < 3; ++n) {
    gauge->restart();
    driver.set_context("after restart " + std::to_string(n + 1));
    driver.update();
    // The first update after each restart is not compared; only the second must match the
    // reference.
    const Outputs again = driver.update();
    if (!(again == before)) {
      findings.fault("life.restart", "after ending and starting again the same tokens show otherwise: " +
                                         describe_difference(before, again, driver.names()));
    }
    gauge->end();
  }
  // At this point the log holds the loads and releases of start() and the three restarts. The
  // fault is worked out even where nothing is watched, and then dropped.
  if (const std::string fault = sound_library_pairs(handle); watches_library_calls && !fault.empty()) {
    findings.fault("life.sound_library", fault);
  }
  findings.report(sink, "life.restart", "ending and starting again without unloading carries on as before");
  sink.begin("life.unload", "unloading");
  gauge.reset();

  const int cycles = settings.load_cycles();
  // The first update of load cycle 1 becomes the reference for every later cycle, and for the run
  // without the library.
  std::optional<Outputs> fresh;
  for (int n = 0; n < cycles; ++n) {
    sink.begin("life.cycles", "load, run and unload cycle " + std::to_string(n + 1));
    sink.progress("life: load cycle " + std::to_string(n + 1) + "/" + std::to_string(cycles));
    auto cycle = Gauge::load(path);
    // Each cycle gets its own guards for its own freshly loaded gauge.
    const GuardedTexts cycle_texts(*cycle);
    cycle->start();
    Driver d(*cycle, findings, "life");
    d.set_context("in load cycle " + std::to_string(n + 1));
    const Outputs out = d.update();
    if (!fresh) fresh = out;
    if (!(out == *fresh)) {
      findings.fault("life.cycles", "load cycle " + std::to_string(n + 1) + " starts otherwise than the first: " +
                                        describe_difference(*fresh, out, d.names()));
    }
    cycle->end();
    if (const std::string names = published_names(); !names.empty()) {
      findings.fault("life.cycles", "still published after ServiceEnd: " + names);
    }
  }
  findings.report(sink, "life.cycles", std::to_string(cycles) + " load, run and unload cycles start alike");
  if (!watches_library_calls) {
    sink.note("life.sound_library", "this build cannot watch the module's LoadLibraryA and FreeLibrary calls");
  } else {
    // This checks the whole log kept since reset_host: the restarts above and every load cycle.
    if (const std::string fault = sound_library_pairs(handle); !fault.empty()) findings.fault("life.sound_library", fault);
    findings.report(sink, "life.sound_library", "\"GaugeSound\" bound at each ServiceStart and released at each "
                                                "ServiceEnd, in pairs");
  }

  // Without the sound library the gauge runs the same.
  sink.begin("life.no_sound_library", "a run without \"GaugeSound\"");
  // The log is cleared, so the check below sees only this run.
  clear_library_calls();
  set_fake_sound_library(false);
  {
    auto plain = Gauge::load(path);
    const GuardedTexts plain_texts(*plain);
    plain->start();
    Driver d(*plain, findings, "life");
    d.update();
    if (!(d.update() == *fresh)) findings.fault("life.no_sound_library", "without \"GaugeSound\" the gauge shows otherwise");
    plain->end();
  }
  // Traced with the fake library off: LoadLibraryA is logged with a null handle, which equals the
  // expected nullptr, so bound becomes true and handle null. FreeLibrary(null) then matches that
  // handle and passes.
  if (const std::string fault = sound_library_pairs(nullptr); watches_library_calls && !fault.empty()) {
    findings.fault("life.no_sound_library", fault);
  }
  findings.report(sink, "life.no_sound_library", "without \"GaugeSound\" the gauge runs alike, FreeLibrary of the null "
                                                 "handle");
  // This covers the faults filed by every life driver, including the one used for the load cycles.
  findings.report(sink, "life.convention", "every call kept the standard-call convention");
  findings.report(sink, "life.records_untouched", "no record changed but the hidden bits");
  findings.report_rest(sink);
}

}  // namespace gaugehost::validation
