// What every gaugehost program does with its command line before the commands see it.
#include <iostream>

#include "commands/cli.h"
#if !defined(GAUGEHOST_CORE_PROGRAM)
#include "remote/runner_link.h"
#include "runtime/runner_service.h"
#include "validator/check_child.h"
#include "validator/validate.h"
#endif

namespace gaugehost {

int program_main(const std::vector<std::string>& args) {
#if defined(GAUGEHOST_CORE_PROGRAM)
  // Every module runs in a runner process: nothing here calls module code.
  return run_cli(args, std::cout, std::cerr);
#else
#if defined(_WIN32)
  // No runner processes here: the modules run in this one.
  set_runner_starter(in_process_runner);
#endif
  // This program runs module code: it can be a validator's check process.
  set_phase_child(validation::run_phase_child);
  // run, play, panel and fly call modules only through their runners, one process each
  // (remote/runner_process.h), so a module that crashes or hangs is reported like any bad input.
  // inspect runs here: in the runner program, whose host watches it; the validator runs its
  // phases in runners, and a server watches the processes it starts.
  return run_cli(args, std::cout, std::cerr);
#endif
}

}  // namespace gaugehost
