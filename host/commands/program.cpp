// What every gaugehost program does with its command line before the commands see it.
#include <iostream>

#include "commands/cli.h"
#if defined(_WIN32)
#include "commands/runner_command.h"
#include "protocol/runner_link.h"
#include "runtime/runner_service.h"
#include "validator/check_child.h"
#include "validator/validate.h"
#endif

namespace gaugehost {

int program_main(const std::vector<std::string>& args) {
#if defined(_WIN32)
  // The whole host for Windows: no runner processes, its modules run in this one behind the same
  // runner link and runner commands; it is also its validator's check process.
  set_runner_starter(in_process_runner);
  set_runner_command(runner_command);
  set_phase_child(validation::run_phase_child);
#endif
  // Elsewhere every module runs in a runner process: nothing here calls module code.
  return run_cli(args, std::cout, std::cerr);
}

}  // namespace gaugehost
