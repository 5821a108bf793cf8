// The commands on a whole panel: "gaugehost panel" (load, set, click, print and draw it once)
// and "gaugehost fly" (fly a flight script on it).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

// The commands "gaugehost panel ..." and "gaugehost fly ..." (arguments after the command
// word); errors are thrown as GaugeError.
int panel_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int fly_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
