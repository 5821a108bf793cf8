// The runner program's own command words, besides serving one module over its pipes: `inspect
// MODULE`, which the host hands to it because it reads a module's records in place, and `validate
// ...`, the validator's check processes (`validate --phase ...`) and, for a .gau whose runner runs
// under another loader (Wine), the whole validate command. The Windows program, which holds its
// modules itself, answers the host's runner commands with this in its own process.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

// Runs the words (after the program name); returns the exit status: 0, 1 with "gaugehost: ..."
// on `err` for a module that cannot be used, 2 for words it does not take.
int runner_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
