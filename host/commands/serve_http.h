// The web server of `serve` (cpp-httplib): the page, its script and style, and the requests
// the page makes, on the running panel (live/live_panel.h), which checks each against the
// configuration in force when it comes.
//
// The page and its script and style are built into the program; nothing is read from disk by
// URL. Every request must name this server in its Host header (a literal address or localhost,
// with its port), so a page of another name cannot reach it through DNS. A request that changes
// something (POST) must carry the page's per-run token in X-Gaugehost-Token and, when the
// browser says where it comes from (Origin, Sec-Fetch-Site), come from the page itself. Bodies
// are at most 4 KiB (a saved layout's 48 KiB); a bad request gets a 4xx with the reason. The POSTs:
// /api/set, /api/click, /api/reload (a gauge taken off after a fault, by name), /api/script, and
// the layout editor's /api/modules (the folder's modules listed, loading those the panel does not
// run) and /api/layout (a save into the panel file, live/panel_save.h).
//
// Listening beyond loopback, the server answers only paired screens (serve_pairing.h): any other
// request gets 401 and a page that says how to pair; a view-only screen's POST gets 403. Two
// pages: / for the desk (sliders, events, state) and /screen, the panel alone for a second
// screen (web/screen.*), both on the same frame requests, whose pictures go gzipped to a client
// that takes gzip (serve_gzip.h). With --tls all of it is served over HTTPS (serve_tls.h).
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "commands/serve_pairing.h"
#include "commands/serve_tls.h"
#include "live/live_panel.h"

namespace gaugehost::serve {

// Where the server listens and whom it answers.
struct Listening {
  std::string address = "127.0.0.1";  // a numeric IPv4 or IPv6 address
  int port = 8080;                    // 0: any free port
  // Beyond loopback: only screens paired by one of these are answered (besides the machine's own
  // loopback clients), and the pairing addresses are printed.
  std::optional<PairingKeys> keys;
  bool qr_code = false;  // the first address that may click printed as a QR code too (for a terminal)
  // HTTPS with this certificate and key (the session cookie then Secure); null: plain HTTP.
  std::shared_ptr<const TlsFiles> tls;
};

// Listens, prints the page's address on out (and the pairing addresses, with keys), and serves
// until SIGINT or SIGTERM. Throws GaugeError when it cannot listen.
int run_server(live::LiveSettings settings, const Listening& listening, std::ostream& out);

}  // namespace gaugehost::serve
