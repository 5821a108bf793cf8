// The records phase and running a phase by name, in this process or at a check process's end
// (phases.h).
#include "validator/phases.h"

#include <iterator>
#include <memory>

#include "common/errors.h"
#include "runtime/gauge.h"
#include "runtime/module_image.h"
#include "runtime/os_standin.h"
#include "runtime/simulator.h"
#include "validator/isolation.h"
#include "validator/record_checks.h"

namespace gaugehost::validation {
namespace {

// The records phase: opens the module and checks every record before the host binds it, then
// lets the host bind it. Returns false when the gauge cannot run.
bool phase_records(const std::string& path, Sink& sink) {
  // Reset before loading, so tokens, logged library calls and the fake sound library left by an
  // earlier phase cannot affect this one.
  reset_host();
  sink.begin("records.load", "loading the module (its start-up code runs)");
  std::unique_ptr<ModuleImage> image;
  try {
    image = ModuleImage::open(path);
  } catch (const std::exception& e) {
    sink.fail("records.load", std::string("the module does not load: ") + e.what());
    return false;
  }
  sink.pass("records.load", is_native_build(path) ? "the shared object loads" : "the DLL loads, its start-up succeeds");
  sink.begin("records.walk", "reading the records");
  // RecordChecks reports its own lines; false means the loader would refuse the records, so
  // binding is never tried.
  if (!RecordChecks(*image, path, sink).run()) return false;
  sink.begin("records.bind", "the host binding the gauge");
  try {
    // The image moves into the gauge and is not used here afterwards.
    auto gauge = Gauge::load(std::move(image));
    sink.pass("records.bind", "the host binds gauge \"" + gauge->name() + "\": " +
                                  std::to_string(gauge->elements().size()) + " elements, " +
                                  std::to_string(gauge->width()) + " x " + std::to_string(gauge->height()) + " pixels");
    // This check begins before `gauge` leaves scope at the end of the try block, so whatever its
    // destruction does is reported under this check.
    sink.begin("records.unload", "stop_routine and unloading");
  } catch (const std::exception& e) {
    sink.fail("records.bind", std::string("the host refuses the gauge: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace

void reset_host() {
  Simulator::instance().reset();
  clear_library_calls();
  set_fake_sound_library(false);
}

bool run_phase(const std::string& name, const std::string& path, const Settings& settings, Sink& sink) {
  // The records phase alone can return false; each run phase below returns true once it finishes.
  if (name == "records") return phase_records(path, sink);
  using Run = void (*)(const std::string&, const Settings&, Sink&);
  static const struct {
    const char* name;
    Run run;
  } phases[] = {{"calls", phase_calls}, {"life", phase_life}, {"values", phase_values}, {"clicks", phase_clicks}};
  // This checks only that the table and RunPhaseNames have the same number of entries, not that
  // their names or order agree.
  static_assert(std::size(phases) == std::size(RunPhaseNames));
  for (const auto& phase : phases) {
    if (name == phase.name) {
      phase.run(path, settings, sink);
      return true;
    }
  }
  throw GaugeError("unknown validate phase \"" + name + "\"");
}

bool run_phase_on(LineSink& sink, const std::string& phase, const std::string& path, const Settings& settings) {
  bool runnable = false;
  try {
    // Any exception, including the unknown-name GaugeError, becomes a FAIL, and runnable stays
    // false.
    runnable = run_phase(phase, path, settings, sink);
  } catch (const std::exception& e) {
    sink.fail(phase + ".error", std::string("stopped: ") + e.what());
  }
  // The end marker is written on every path, after an exception too.
  sink.done(runnable);
  return runnable;
}

}  // namespace gaugehost::validation
