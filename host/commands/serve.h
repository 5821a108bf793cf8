// gaugehost serve: a local web page that shows a panel drawn live from the real modules, with a
// slider per named token, clicks on the picture, the key events and the simulator's answers,
// the JSON state, a flight script to play and pause, and the frame rate.
//
// The server holds the panel itself (serve_model.h): each gauge in a runner process of its own
// (remote/panel.h), driven from one tick loop with the token store, the switches and the script,
// and serves the page and its requests (serve_http.h). A gauge whose runner crashes, hangs past
// --timeout or breaks one of the host's checks is named on the page and taken off the panel,
// drawn as a box, while the other gauges go on with what they hold; the page can load it again.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

// "gaugehost serve ..." (arguments after the program name); errors are thrown as GaugeError.
// Runs until SIGINT or SIGTERM. Not available in the Windows build (GaugeError).
int serve_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
