// The gaugehost command line: each command's usage, the dispatch to the commands, and how an
// error ends the program (its message, the usage for a bad command line, the exit status).
#include "commands/cli.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/panel_commands.h"
#include "commands/serve.h"
#include "common/errors.h"
#include "common/parse.h"
#include "framework/module/version.h"
#include "scripts/tokens.h"
#include "validator/validate.h"
#include "protocol/call_watch.h"
#include "remote/runner_process.h"

namespace gaugehost {
namespace {

// Each command's usage, as `gaugehost COMMAND --help` prints it.
struct CommandUsage {
  const char* command;
  const char* text;
};
constexpr CommandUsage Usages[] = {
    {"run",
     "gaugehost run MODULE [--tokens FILE] [--set TOKEN=VALUE]... [--updates N] [--click X,Y]... [--json]\n"
     "              [--png FILE] [--zoom K] [--backdrop RRGGBB]\n"},
    {"play", "gaugehost play SCRIPT [--tokens FILE]\n"},
    {"inspect", "gaugehost inspect MODULE\n"},
    {"panel",
     "gaugehost panel [--panel FILE] [--dir DIR] [--tokens FILE] [--set TOKEN=VALUE]... [--switch EVENT=TOKEN]...\n"
     "                [--updates N] [--click GAUGE X,Y | --click X,Y]... [--png FILE] [--json]\n"},
    {"fly",
     "gaugehost fly SCRIPT [--panel FILE] [--dir DIR] [--tokens FILE] [--frames DIR] [--ppm FILE|-] [--png FILE]\n"
     "              [--states FILE|-] [--csv FILE|-]\n"},
    {"serve",
     "gaugehost serve [--panel FILE] [--dir DIR] [--tokens FILE] [--script FILE] [--port N] [--host ADDR]\n"
     "                [--fps N] [--timeout SECONDS]\n"},
    {"validate",
     "gaugehost validate MODULE... [--strictness 1..10] [--seed N] [--repeat N] [--json]\n"
     "                   [--warnings-as-errors] [--timeout SECONDS]\n"},
};

const CommandUsage* usage_of(const std::string& command) {
  for (const CommandUsage& usage : Usages) {
    if (command == usage.command) return &usage;
  }
  return nullptr;
}

std::string all_usage() {
  std::string text = "usage: gaugehost COMMAND ...   (gaugehost COMMAND --help for one command)\n";
  for (const CommandUsage& usage : Usages) text += std::string("  ") + usage.text;
  return text + "  gaugehost --version\n";
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string command = args.empty() ? "" : args[0];
  try {
    if (args.empty()) throw UsageError("no command");
    if (command == "--help" || command == "-h" || command == "help") {
      out << all_usage();
      return 0;
    }
    if (command == "--version") {
      out << "gaugehost " << GAUGE_VERSION_TEXT << "\n";
      return 0;
    }
    const CommandUsage* usage = usage_of(command);
    if (usage == nullptr) throw UsageError("unknown command " + quoted(command));
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        out << "usage: " << usage->text;
        return 0;
      }
    }
    if (command == "run") return run_command(args, out);
    if (command == "panel") return panel_command(args, out, err);
    if (command == "fly") return fly_command(args, out, err);
    if (command == "serve") return serve_command(args, out, err);
    // inspect reads a module's records in place: the runner program runs it, watched like any
    // runner. So does validate for a .gau whose runner is another program (GAUGEHOST_GAU_RUNNER:
    // under Wine, the Windows build's own check processes); else the validator runs here, its
    // phases in the runner.
    // inspect MODULE and play SCRIPT [--tokens FILE]: options wherever they stand, one operand.
    std::vector<std::string> operands;
    std::optional<std::string> tokens_path;
    const auto one_operand = [&] {
      read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
        if (is_operand(option)) {
          operands.push_back(option);
        } else if (command == "play" && option == "--tokens") {
          tokens_path = operand();
        } else {
          throw UsageError("unknown option " + quoted(option));
        }
      });
      if (operands.size() != 1) throw UsageError(command + (command == "play" ? " takes one script" : " takes one module"));
    };
    if (command == "inspect") {
      one_operand();
      out.flush();
      return run_runner_command({"inspect", operands.front()}, call_time_limit(), out, err);
    }
    if (command == "validate") {
      const ValidateCommand validate = read_validate_command(args);
      if (runner_program(validate.modules.front()) != runner_program()) {
        out.flush();
        return run_runner_command(args, validation_time_limit(validate.options, validate.modules.size()), out, err);
      }
      return validate_command(args, out, err);
    }
    one_operand();  // play
    if (tokens_path) {
      const TokenNames names = read_token_names(*tokens_path);
      play(operands.front(), out, &names);
    } else {
      play(operands.front(), out);
    }
    return 0;
  } catch (const UsageError& e) {
    const int status = report_error(e, out, err);
    if (const CommandUsage* usage = usage_of(command)) {
      err << "usage: " << usage->text;
    } else {
      err << all_usage();
    }
    return status;
  } catch (const std::exception& e) {
    return report_error(e, out, err);
  }
}

}  // namespace gaugehost
