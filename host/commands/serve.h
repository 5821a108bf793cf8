// gaugehost serve: a local web page that shows a panel drawn live from the real modules, with a
// slider per named token, clicks on the picture, the key events and the simulator's answers,
// the JSON state, a flight script to play and pause, and the frame rate.
//
// Two processes. The server holds the token store, the switches and the script (serve_model.h),
// and serves the page and its requests (serve_http.h); the panel itself runs in a child process
// (this program started again as `serve --panel-process`, serve_child.h), which loads the
// modules and answers the server over two pipes (serve_pipe.h, serve_process.h): it updates,
// clicks and draws on demand and names each gauge before calling into it. A gauge that crashes
// the child, hangs past the time limit or trips one of the host's checks is named on the page,
// and the child is started again without it, the tokens as they were; the server goes on
// serving throughout.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

// "gaugehost serve ..." (arguments after the program name); errors are thrown as GaugeError.
// Runs until SIGINT or SIGTERM. Not available in the Windows build (GaugeError).
int serve_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
