/*
 * Sends a runner's own command words to inspect or to the validator, and turns any exception
 * thrown on the way, the usage error included, into report_error's exit status.
 */
#include "commands/runner_command.h"

#include <exception>
#include <ostream>

#include "common/errors.h"
#include "runtime/inspect.h"
#include "validator/validate.h"

namespace gaugehost {

int runner_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    // Only two or three words are taken: a module path not starting with a dash and at most a
    // trailing --tokens, so `inspect -x` or `inspect M extra` reaches the usage error.
    if ((args.size() == 2 || (args.size() == 3 && args[2] == "--tokens")) && args[0] == "inspect" &&
        !args[1].starts_with("-")) {
      inspect(args[1], out, args.size() == 3);
      return 0;
    }
    // A check process of the host's validator; the validator itself is the host's.
    if (!args.empty() && args[0] == "validate" && !read_validate_command(args).phase.empty()) {
      return validate_command(args, out, err);
    }
    throw UsageError("a module runner takes no words but inspect MODULE [--tokens] or validate --phase ...");
  } catch (const std::exception& e) {
    return report_error(e, out, err);
  }
}

}  // namespace gaugehost
