// The web server of `serve` (cpp-httplib): the page, its script and style, and the requests
// the page makes, on the running panel (live/live_panel.h), which checks each against the
// configuration in force when it comes.
//
// The page and its script and style are built into the program; nothing is read from disk by
// URL. Every request must name this server in its Host header (a literal address or localhost,
// with its port), so a page of another name cannot reach it through DNS. A request that changes
// something (POST) must carry the page's per-run token in X-Gaugehost-Token and, when the
// browser says where it comes from (Origin, Sec-Fetch-Site), come from the page itself. Bodies
// are at most 4 KiB; a bad request gets a 4xx with the reason. The POSTs: /api/set, /api/click,
// /api/reload (a gauge taken off after a fault, by name) and /api/script.
//
// Listening beyond loopback, the server answers only paired screens (serve_pairing.h): any other
// request gets 401 and a page that says how to pair; a view-only screen's POST gets 403. Two
// pages: / for the desk (sliders, events, state) and /screen, the panel alone for a second
// screen (web/screen.*), both on the same frame requests.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "commands/serve_pairing.h"
#include "live/live_panel.h"

namespace gaugehost::serve {

// Listens on the address and port (0: any free port), prints the page's address on out, and
// serves until SIGINT or SIGTERM. With keys, only screens paired by one of them are answered
// (besides the machine's own loopback clients), and the pairing addresses are printed too.
// Throws GaugeError when it cannot listen.
int run_server(live::LiveSettings settings, const std::string& address, int port,
               const std::optional<PairingKeys>& keys, std::ostream& out);

}  // namespace gaugehost::serve
