// What `gaugehost inspect` prints: every record of a module, element by element, with its code
// as offsets into the module. It reads the records in place, so it runs where the module is
// loaded: in a runner process (the host hands the command to the runner program), or in the
// Windows program, which holds its modules itself.
#pragma once

#include <iosfwd>
#include <string>

namespace gaugehost {

// Loads the module (its start-up code runs; no gauge callback is called) and prints its records,
// then the tokens its elements read: each token with the elements that read it and what it moves
// there (a needle's value, a tape across or up, an icon's frame, a readout's text). With
// tokens_only, the tokens alone.
// Throws GaugeError or ModuleError for a module that cannot be loaded.
void inspect(const std::string& path, std::ostream& out, bool tokens_only = false);

}  // namespace gaugehost
