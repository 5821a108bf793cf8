// The gaugehost command line: run, play and inspect (see host/README.md).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/parse.h"
#include "scripts/tokens.h"

namespace gaugehost {

// Runs one command line (without the program name). Errors are printed on err as
// "gaugehost: ..." and give a non-zero result; nothing is thrown.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Prints every record of the module, element by element.
void inspect(const std::string& path, std::ostream& out);
// Runs a script file; messages name the script line. With names, its `set` lines may name
// tokens, and its states carry them.
void play(const std::string& script_path, std::ostream& out, const TokenNames* names = nullptr);

}  // namespace gaugehost
