// The commands on one gauge module: run (drive it and print its state) and play (a play script).
// inspect is the runner's (runtime/inspect.h).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "scripts/tokens.h"

namespace gaugehost {

// "gaugehost run MODULE ..." (arguments from the command word); errors are thrown as GaugeError.
// Returns the exit status: 1 when --expect finds the last frame differing from the stored one.
int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Runs a script file; messages name the script line. With names, its `set` lines may name
// tokens, and its states carry them.
void play(const std::string& script_path, std::ostream& out, const TokenNames* names = nullptr);

}  // namespace gaugehost
