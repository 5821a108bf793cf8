// The check processes of the Linux builds, the validator's end: each phase in the module runner
// program started by the supervisor (common/supervisor.h) as `validate --phase ...`, its lines
// on its output, its standard error kept for the report, the call under way in the shared page.
// Module code can write all three, so they only fill in the report: the phase passes its run
// only when the process exits 0 within the phase's time on the host's clock, having sent its
// end marker last. Nothing here calls module code.
#if !defined(_WIN32)

#include <sys/wait.h>

#include <cstring>

#include "common/errors.h"
#include "common/supervisor.h"
#include "remote/runner_process.h"
#include "validator/isolation.h"

namespace gaugehost::validation {

ChildOutcome run_in_child(const std::string& phase, const std::string& path, const Settings& settings,
                          double timeout_seconds, ModuleReport& report, std::ostream& err) {
  SpawnPlan plan;
  plan.program = runner_program(path);
  plan.arguments = {"validate", "--phase", phase, "--strictness", std::to_string(settings.strictness), "--seed",
                    std::to_string(settings.seed), "--round", std::to_string(settings.round), "--call-note", "3",
                    path};
  plan.environment = environment_without({"GAUGEHOST_WATCH_FD"});
  plan.readable = {path};
  plan.input_pipe = false;
  plan.error_pipe = true;
  plan.page_bytes = CurrentCallSize;
  ChildReader reader(report, err, true, phase);
  std::optional<Supervised> process;
  try {
    process.emplace(plan);
  } catch (const ChildFaultError& e) {
    reader.failed(e.fault());
    return {reader.runnable()};
  }
  auto* call_note = static_cast<volatile char*>(process->page());
  const auto last_call = [&] {
    std::string call;
    for (std::size_t i = 0; i + 1 < CurrentCallSize && call_note[i] != '\0'; ++i) call += call_note[i];
    return call;
  };
  const bool ended = process->read_until_end([&](const char* data, std::size_t n) { reader.results(data, n); },
                                             [&](const char* data, std::size_t n) { reader.errors(data, n); },
                                             monotonic_seconds() + timeout_seconds);
  bool killed = !ended;
  const int status = ended ? process->wait(monotonic_seconds() + timeout_seconds, &killed) : process->kill_now();
  const std::string call = last_call();
  if (killed) {
    reader.failed({ChildFault::Kind::hung, call, seconds_text(timeout_seconds)});
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    reader.failed(Supervised::end_fault(status, call));
  } else {
    reader.finished(call);
  }
  return {reader.runnable()};
}

}  // namespace gaugehost::validation

#endif
