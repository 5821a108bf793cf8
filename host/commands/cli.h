// The gaugehost command line: every command, by name (see host/README.md).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The commands on one gauge, which callers may also run directly.
#include "commands/gauge_commands.h"

namespace gaugehost {

// Runs one command line (without the program name). Errors are printed on err as
// "gaugehost: ..." and give a non-zero result; nothing is thrown.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The program's command line as main() has it (without the program name): run_cli, with what
// this build does around it (where modules run, the watched inspect). Returns the exit status.
int program_main(const std::vector<std::string>& args);

}  // namespace gaugehost
