// gaugehost serve: a local web page that shows a panel drawn live from the real modules, with a
// slider per named token, clicks on the picture, the key events and the simulator's answers,
// the JSON state, a flight script to play and pause, and the frame rate.
//
// Two processes. The server (cpp-httplib) holds the token store, the switches and the script,
// and serves the page and its requests; the panel itself runs in a child process (this program
// started again as `serve --panel-process`), which loads the modules and answers the server over
// two pipes: it updates, clicks and draws on demand and names each gauge before calling into it.
// A gauge that crashes the child, hangs past the time limit or trips one of the host's checks is
// named on the page, and the child is started again without it, the tokens as they were; the
// server goes on serving throughout.
//
// The pipe protocol, one message a line, a payload of LEN bytes following its line:
//   server -> child   panel LEN | name LEN | dir LEN | leave LEN   (start, then) go
//                     set TOKEN VALUE | click X Y | clickg INDEX X Y | update N | frame | state
//   child -> server   place INDEX LOADED WIDTH HEIGHT LEN (its note) | reads TOKEN | ready (start)
//                     call INDEX WHAT (before each call into a module) | key EVENT VALUE INDEX
//                     picture WIDTH HEIGHT LEN (RGB) | json LEN | error LEN | fault INDEX LEN
//                     ok (the end of each answer)
// Everything the child sends is checked against its bounds before it is used.
//
// HTTP: the page and its script and style are built into the program; nothing is read from disk
// by URL. Every request must name this server in its Host header (a literal address or
// localhost, with its port), so a page of another name cannot reach it through DNS. A request
// that changes something (POST) must carry the page's per-run token in X-Gaugehost-Token and,
// when the browser says where it comes from (Origin, Sec-Fetch-Site), come from the page itself.
// Bodies are at most 4 KiB; a bad request gets a 4xx with the reason.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

// "gaugehost serve ..." (arguments after the program name); errors are thrown as GaugeError.
// Runs until SIGINT or SIGTERM. Not available in the Windows build (GaugeError).
int serve_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
