// The web server of `serve`: its guards on every request, the page and the API routes.
#if !defined(_WIN32)

#include "commands/serve_http.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include <httplib.h>

#include "commands/embedded.h"
#include "commands/serve_connections.h"
#include "commands/serve_gzip.h"
#include "commands/serve_pairing.h"
#include "commands/serve_qr.h"
#include "common/errors.h"
#include "common/format.h"
#include "common/parse.h"
#include "live/module_catalog.h"
#include "live/panel_save.h"

namespace gaugehost::serve {
namespace {


// The largest body, in bytes, that any route but the layout save may carry; the pre-routing
// handler answers 413 above it.
constexpr std::size_t MaxBody = 4096;

// Builds 32 hex digits from four 32-bit draws, each printed as exactly eight digits with leading
// zeros. The page gets it embedded and must send it back in X-Gaugehost-Token on every POST.
std::string random_token() {
  std::random_device device;  // the kernel's random numbers
  std::string token;
  // Eight digits plus the null that snprintf writes.
  char hex[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(device()));
    token += hex;
  }
  return token;
}

// A Host header this server answers to: a literal address or localhost, with our port.
bool host_allowed(const std::string& host, int port) {
  // The Host must end in ":" and the bound port, with something before it: for port 8080,
  // "localhost:8080" passes, but "localhost" and "localhost:80" are refused.
  std::string suffix = std::to_string(port);
  suffix.insert(suffix.begin(), ':');
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::string name = host.substr(0, host.size() - suffix.size());
  if (name == "localhost") return true;
  // A bracketed literal passes when every character between the brackets is a hex digit, colon or
  // dot. For "[::1]" the search from index 1 stops on the closing bracket, at size-1. "[]" fails
  // the size test.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    return name.find_first_not_of("0123456789abcdefABCDEF:.", 1) == name.size() - 1;
  }
  int dots = 0;
  for (char c : name) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

// A whole-number query parameter from 0; 0 when it is not given, nullopt when it is no such number.
std::optional<uint64_t> count_parameter(const httplib::Request& req, const char* name) {
  // A missing parameter gives 0, starting from the beginning. "-3" or "abc" give nullopt, which
  // the routes answer with 400.
  if (!req.has_param(name)) return 0;
  const auto n = whole_number(req.get_param_value(name), 10);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

void refuse(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content("gaugehost: " + reason + "\n", "text/plain; charset=utf-8");
}

// Fills a page template's marks, replacing every occurrence of each. The token is hex digits, and
// the title is escaped first.
std::string page_html(std::string_view page, const std::string& token, const std::string& title,
                      Access access = Access::control) {
  std::string html(page);
  auto put = [&](const std::string& mark, const std::string& value) {
    for (std::size_t at; (at = html.find(mark)) != std::string::npos;) html.replace(at, mark.size(), value);
  };
  // The panel name is escaped for <, >, & and " so that it shows as text: "A&B" becomes "A&amp;B".
  std::string escaped;
  for (char c : title) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  put("{{TOKEN}}", token);
  put("{{TITLE}}", escaped);
  put("{{ACCESS}}", access_name(access));
  return html;
}

// The pages of pairing: short, with nothing to load.
const char* const PairingCsp = "default-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// Sent with 401 to any screen not admitted. wrong_key is true when the refused request was to
// /pair, meaning a key was offered and failed.
std::string unpaired_page(bool wrong_key) {
  return std::string(
             "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>gaugehost serve: pair this screen</title></head>\n<body>\n"
             "<h1>Pair this screen first</h1>\n") +
         (wrong_key ? "<p id=\"wrong-key\">That pairing key is not this server's. A key made by serve holds only for "
                      "the run that printed it.</p>\n"
                    : "") +
         "<p>This panel is shown only to screens paired with it. When <code>gaugehost serve</code> started, it "
         "printed two pairing addresses, each ending in <code>/pair?key=...</code>: open one of them on this "
         "screen, once. The first lets this screen click the gauges, the second only shows them.</p>\n"
         "<p>Lost them? Start serve again (with <code>--secret</code> and <code>--view-secret</code> to keep "
         "the same keys from run to run).</p>\n</body></html>\n";
}

// After a pairing: on to the panel alone, by a refresh from this page of the server's own, so
// that the next request is same-site and carries the cookie just set, however the pairing
// address was opened.
std::string paired_page(Access access) {
  // The refresh meta tag moves the browser to /screen at once; the links serve when it does not.
  const std::string can = access == Access::control ? "see and click the panel" : "see the panel (view only)";
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=/screen\">\n"
         "<title>gaugehost serve: paired</title></head>\n<body>\n"
         "<h1>Paired</h1>\n<p id=\"access\" data-access=\"" + std::string(access_name(access)) +
         "\">This screen may " + can + ".</p>\n"
         "<p><a href=\"/screen\">The panel alone</a> (for a tablet or a second screen) or "
         "<a href=\"/\">the desk page</a> (sliders, key events, state).</p>\n</body></html>\n";
}

// The addresses a screen elsewhere can open: the one listened on, or for the wildcard each of this
// machine's own (a few at most, loopback left out).
std::vector<std::string> reachable_addresses(const std::string& address) {
  const bool any4 = address == "0.0.0.0", any6 = address == "::";
  if (!any4 && !any6) return {address};
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  // A failure gives an empty list, which the caller prints as the placeholder ADDRESS.
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i != nullptr && found.size() < 4; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET6_ADDRSTRLEN] = "";
    if (i->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (any6 && i->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&a)) continue;  // would need the interface's name in the URL
      ::inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    // An interface of another family leaves text empty and adds nothing.
    if (text[0] != '\0') found.emplace_back(text);
  }
  ::freeifaddrs(list);
  return found;
}

std::string url_host(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Lets the signal thread reach the server only while serve() runs; it is null before and after.
std::atomic<ConnectionServer*> running_server{nullptr};

}  // namespace

// Sets the guard and routes, listens, prints the addresses and pairing keys, then serves until
// SIGINT or SIGTERM. Returns 0, or throws GaugeError when it cannot listen.
int run_server(live::LiveSettings settings, const Listening& listening, std::ostream& out) {
  const std::string& address = listening.address;
  const std::optional<PairingKeys>& keys = listening.keys;
  // SIGINT and SIGTERM are taken by a thread of their own (every thread started below inherits
  // the blocked mask), which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Ignoring SIGPIPE makes a write to a closed connection fail with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  const std::string title = settings.sources.panel_name;
  // The page's layout editor: it saves into the panel file, and adds gauges from the folder's modules.
  live::LayoutSaver saver(settings.sources);
  live::ModuleCatalog catalog(settings.folder, settings.starter);
  live::LivePanel model(std::move(settings));
  // A new token for each run, so a page loaded in an earlier run can no longer POST.
  const std::string token = random_token();
  // The desk page is rendered once, with control access. /screen is rendered per request, because
  // its access depends on the cookie.
  const std::string page = page_html(embedded_web_index.text(), token, title);
  // Made once the port is known (it names the cookie), before the first request.
  std::unique_ptr<Pairing> pairing;
  GzipCache gzipped;

  ConnectionServer server(ConnectionLimits{}, listening.tls);
  const std::string scheme = listening.tls ? "https://" : "http://";
  // Set to the largest body any route reads, the layout save's; every other route is held to
  // MaxBody by the pre-routing handler.
  server.set_payload_max_length(live::MaxLayoutSave);
  // Captured by reference in guard. It starts as the requested port and is replaced by the real
  // one before serve(), so Host checks after asking for port 0 use the chosen port.
  int bound_port = listening.port;
  // Applied to every request in order: headers set on any answer, then Host, method, pairing and,
  // for POSTs, origin and token. It returns Handled as soon as it has written an answer.
  const auto guard = [&](const httplib::Request& req, httplib::Response& res) -> httplib::Server::HandlerResponse {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
    // A Host naming anything else, such as "example.com:8080" or the wrong port, gets 403.
    if (!host_allowed(req.get_header_value("Host"), bound_port)) {
      refuse(res, 403, "this server answers only to its own address (Host " + gaugehost::quoted(req.get_header_value("Host")) + ")");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      refuse(res, 405, "method " + gaugehost::quoted(req.method) + " is not served");
      return httplib::Server::HandlerResponse::Handled;
    }
    // pairing stays null without keys, so then no request goes through admission.
    if (pairing) {
      const std::string key = req.has_param("key") ? req.get_param_value("key") : std::string();
      const std::string cookie = req.get_header_value("Cookie");
      const Admission admission =
          pairing->admit({req.method, req.path, key, cookie, loopback_address(req.remote_addr)});
      switch (admission.verdict) {
        case Admission::Verdict::serve: break;
        case Admission::Verdict::paired:
          res.set_header("Set-Cookie", admission.set_cookie);
          res.set_header("Content-Security-Policy", PairingCsp);
          res.set_content(paired_page(admission.access), "text/html; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        case Admission::Verdict::unpaired:
          res.status = 401;
          res.set_header("Content-Security-Policy", PairingCsp);
          // The pairing help page, with the wrong-key note only for a failed /pair.
          res.set_content(unpaired_page(req.path == "/pair"), "text/html; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        case Admission::Verdict::view_only:
          refuse(res, 403, "this screen is paired to view the panel only");
          return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "POST") {
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      const std::string origin = req.get_header_value("Origin");
      if ((!site.empty() && site != "same-origin") ||
          (!origin.empty() && origin != scheme + req.get_header_value("Host"))) {
        refuse(res, 403, "a request from another site is refused");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!same_secret(req.get_header_value("X-Gaugehost-Token"), token)) {
        refuse(res, 403, "the request does not carry this page's token");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // Unhandled lets cpp-httplib route the request to the handlers below.
    return httplib::Server::HandlerResponse::Unhandled;
  };
  // A request answered here has not had its body read: its connection is closed after the
  // answer, or the body would be taken for the next request on it.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    auto handled = guard(req, res);
    // Every body is at most MaxBody long but a saved layout's, which is read up to MaxLayoutSave.
    if (handled == httplib::Server::HandlerResponse::Unhandled && req.path != "/api/layout") {
      if (req.has_header("Transfer-Encoding")) {
        refuse(res, 411, "a request body must give its length (Content-Length)");
        handled = httplib::Server::HandlerResponse::Handled;
      } else if (req.get_header_value<uint64_t>("Content-Length") > MaxBody) {
        refuse(res, 413, "the request body is larger than " + std::to_string(MaxBody) + " bytes");
        handled = httplib::Server::HandlerResponse::Handled;
      }
    }
    // A 5000-byte POST refused with 413 still has its body on the socket, so the connection is
    // marked to close.
    if (handled == httplib::Server::HandlerResponse::Handled &&
        (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))) {
      res.set_header("Connection", "close");
    }
    return handled;
  });
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // Answers already given a body by refuse are left alone; only the empty error answers that
    // cpp-httplib makes get a reason here. A 413 here comes from the payload limit, so it names
    // MaxLayoutSave.
    if (!res.body.empty()) return;
    if (res.status == 404) refuse(res, 404, "no such page: " + gaugehost::quoted(req.path));
    else if (res.status == 413) refuse(res, 413, "the request body is larger than " + std::to_string(live::MaxLayoutSave) + " bytes");
    else refuse(res, res.status, "bad request");
  });
  // An exception that escapes a route becomes a 500 whose message does not carry the exception's
  // text.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    refuse(res, 500, "the request failed");
  });

  // Scripts, styles and requests may come only from this server, and images also from blob: URLs.
  const std::string csp =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src 'self'; "
      "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", csp);
    res.set_content(page, "text/html; charset=utf-8");
  });
  // The panel alone, for a second screen; it knows whether this screen may click.
  server.Get("/screen", [&](const httplib::Request& req, httplib::Response& res) {
    // With pairing, the access comes from the screen's cookie; without it, every screen may click.
    const Access access = pairing ? pairing->access(req.get_header_value("Cookie"), loopback_address(req.remote_addr))
                                  : Access::control;
    res.set_header("Content-Security-Policy", csp);
    res.set_content(page_html(embedded_web_screen_page.text(), token, title, access), "text/html; charset=utf-8");
  });
  // Reached here from the machine itself, which needs no pairing.
  server.Get("/pair", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", PairingCsp);
    res.set_content(paired_page(Access::control), "text/html; charset=utf-8");
  });
  // The pages' scripts, styles and the tab's icon, as built into the program (the icon asked for by
  // the page's link and, as browsers do, by its old name).
  struct Served {
    const char* path;
    const EmbeddedFile* file;
    const char* type;
  };
  static constexpr const char* Script = "text/javascript; charset=utf-8";
  static constexpr const char* Style = "text/css; charset=utf-8";
  for (const Served& served : {Served{"/app.js", &embedded_web_script, Script},
                               Served{"/frames.js", &embedded_web_frames, Script},
                               Served{"/screen.js", &embedded_web_screen_script, Script},
                               Served{"/style.css", &embedded_web_style, Style},
                               Served{"/screen.css", &embedded_web_screen_style, Style},
                               Served{"/editor.js", &embedded_web_editor_script, Script},
                               Served{"/editor.css", &embedded_web_editor_style, Style},
                               Served{"/icon.svg", &embedded_web_icon, "image/svg+xml"},
                               Served{"/favicon.ico", &embedded_web_icon, "image/svg+xml"}}) {
    // Captures served by value, since the loop's element ends with the loop; each answer copies
    // the file's text.
    server.Get(served.path, [served](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(served.file->text()), served.type);
    });
  }
  server.Get("/api/info", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(model.info_json(), "application/json");
  });
  server.Get("/api/status", [&](const httplib::Request& req, httplib::Response& res) {
    const auto after = count_parameter(req, "events");
    if (!after) return refuse(res, 400, "events must be a whole number");
    res.set_content(model.status_json(*after), "application/json");
  });
  server.Get("/api/frame", [&](const httplib::Request& req, httplib::Response& res) {
    const auto after = count_parameter(req, "after");
    if (!after) return refuse(res, 400, "after must be a whole number");
    // Asks for the first frame after `after`, allowing 1000 ms. No result answers 503, and a
    // result without pixels answers 204.
    const auto patch = model.frame_after(*after, std::chrono::milliseconds(1000));
    if (!patch) return refuse(res, 503, "no picture yet");
    res.set_header("X-Frame", std::to_string(patch->frame));
    res.set_header("X-Panel", std::to_string(patch->panel_width) + "," + std::to_string(patch->panel_height));
    if (!patch->pixels) {
      res.status = 204;  // nothing changed: ask again
      return;
    }
    // Changed rectangles as x,y,width,height, separated by ';': two areas give
    // "0,0,10,5;20,8,4,4".
    std::string areas;
    for (std::size_t i = 0; i < patch->areas.size(); ++i) {
      const Area& a = patch->areas[i];
      if (i > 0) areas += ';';
      areas += std::to_string(a.x);
      for (const int n : {a.y, a.width, a.height}) {
        areas += ',';
        areas += std::to_string(n);
      }
    }
    res.set_header("X-Areas", areas);
    // Gzipped for every browser (15 % of the bytes, bench/README.md); the page never sees it.
    if (accepts_gzip(req.get_header_value("Accept-Encoding"))) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(*gzipped.gzipped(patch->pixels), "application/octet-stream");
    } else {
      res.set_content(*patch->pixels, "application/octet-stream");
    }
  });
  server.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
    // Allows the panel 3000 ms to give its state before answering 503.
    const auto json = model.state(std::chrono::milliseconds(3000));
    if (!json) return refuse(res, 503, "the panel gave no state in time");
    res.set_content(*json + "\n", "application/json");
  });
  server.Post("/api/set", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      // Each of these POSTs answers with the frame number the model returns, and a GaugeError
      // becomes 400 with its message.
      res.set_content("{\"frame\":" + std::to_string(model.set(req.body)) + "}", "application/json");
    } catch (const GaugeError& e) {
      refuse(res, 400, e.what());
    }
  });
  server.Post("/api/click", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      res.set_content("{\"frame\":" + std::to_string(model.click(req.body)) + "}", "application/json");
    } catch (const GaugeError& e) {
      refuse(res, 400, e.what());
    }
  });
  server.Post("/api/reload", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      res.set_content("{\"frame\":" + std::to_string(model.reload(req.body)) + "}", "application/json");
    } catch (const GaugeError& e) {
      refuse(res, 400, e.what());
    }
  });
  // A token the page held goes back to the simulator's values (a name or number; none: all).
  server.Post("/api/release", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      res.set_content("{\"frame\":" + std::to_string(model.release(req.body)) + "}", "application/json");
    } catch (const GaugeError& e) {
      refuse(res, 400, e.what());
    }
  });
  server.Post("/api/script", [&](const httplib::Request& req, httplib::Response& res) {
    // The word is checked before the model is asked, so an unknown one gets 400 rather than 409.
    if (req.body != "play" && req.body != "pause" && req.body != "rewind") {
      return refuse(res, 400, "the script takes play, pause or rewind, not " + gaugehost::quoted(req.body));
    }
    if (!model.control(req.body)) return refuse(res, 409, "no script was given (serve --script FILE)");
    res.set_content("{}", "application/json");
  });
  // The layout editor's: the layout in force with each gauge's own size, the folder's modules, and
  // a save into the panel file (refused with 409 when the file changed on disk since the page
  // loaded it, unless the save says to overwrite), which the panel then loads as --watch would.
  server.Get("/api/layout", [&](const httplib::Request&, httplib::Response& res) {
    const auto [config, places] = model.layout();
    res.set_content(live::layout_json(*config, places, saver.cannot_save()), "application/json");
  });
  // A POST, though it changes nothing: listing loads the modules it has not seen in runners, which
  // runs their code, so only the page itself may ask.
  server.Post("/api/modules", [&](const httplib::Request&, httplib::Response& res) {
    const auto [config, places] = model.layout();
    std::vector<live::CatalogModule> running;
    // Places and gauges are paired by index, up to the shorter list. Only gauges whose place reads
    // "running" go to the catalog, with their size.
    for (std::size_t k = 0; k < places.size() && k < config->file.gauges.size(); ++k) {
      const PanelGaugeEntry& entry = config->file.gauges[k];
      if (places[k].status == "running") running.push_back({entry.module, entry.gauge, places[k].width, places[k].height, ""});
    }
    res.set_content(live::module_list_json(catalog.list(running)), "application/json");
  });
  server.Post("/api/layout", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      const live::LayoutSaver::Result saved = saver.save(live::read_layout_save(req.body));
      // When saved is false nothing was written, so the panel is not reloaded.
      if (!saved.saved) {
        return refuse(res, 409, "the panel file " + title + " changed on disk since the page loaded it; nothing was "
                                "written (save again to overwrite it)");
      }
      // Reloaded only after a successful save, so the panel shows the layout just written.
      model.reload_file();
      res.set_content("{\"mark\":" + json_string(saved.mark) + "}", "application/json");
    } catch (const GaugeError& e) {
      refuse(res, 400, e.what());
    }
  });

  // Listening starts only once every route is set, and bound_port is updated before serve(), so
  // the guard never sees the requested 0.
  bound_port = server.listen_on(address, listening.port);
  // The hint about --port 0 is added only when a fixed port was asked for.
  if (bound_port <= 0) {
    throw GaugeError("cannot listen on " + address + " port " + std::to_string(listening.port) +
                     (listening.port != 0 ? " (in use by another program?); --port 0 picks a free one" : ""));
  }
  const std::string shown = url_host(address);
  out << "gaugehost serve: " << scheme << (address == "0.0.0.0" ? "127.0.0.1" : shown) << ":" << bound_port
      << "/  (Ctrl-C stops)" << std::endl;
  if (keys) {
    // Made after listen_on, because the port names the cookie, and before serve(), so every
    // request sees it set.
    pairing = std::make_unique<Pairing>(*keys, bound_port, Pairing::MaxSessions, listening.tls != nullptr);
    const std::vector<std::string> reachable = reachable_addresses(address);
    out << "gaugehost serve: listening beyond this machine; a screen elsewhere opens a pairing address once"
        << (reachable.empty() ? " (this machine's address in place of ADDRESS)" : "") << ":" << std::endl;
    // Both keys are printed for each reachable address, or with the placeholder ADDRESS when none
    // was found.
    for (const auto& [what, key] : {std::pair{"  may click:  ", keys->control}, std::pair{"  view only:  ", keys->view}}) {
      for (const std::string& a : reachable.empty() ? std::vector<std::string>{"ADDRESS"} : reachable) {
        out << what << scheme << url_host(a) << ":" << bound_port << "/pair?key=" << key << std::endl;
      }
    }
    // The QR code carries only the first reachable address with the control key.
    if (listening.qr_code && !reachable.empty()) {
      const std::string url = scheme + url_host(reachable.front()) + ":" + std::to_string(bound_port) +
                              "/pair?key=" + keys->control;
      out << "gaugehost serve: " << url << " for a tablet's camera (may click):\n"
          << qr_half_blocks(qr_modules(url)) << std::flush;
    }
  }

  // Runs the panel on a thread of its own until model.stop() after serve() returns; it is then
  // joined.
  std::thread ticks([&] { model.run(); });
  // Set before the signal thread starts, so a signal arriving at once still finds the server.
  running_server = &server;
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (ConnectionServer* s = running_server.load()) s->stop();
  });
  // Detached, since it may wait in sigwait forever. A signal after serve() returns finds null and
  // stops nothing.
  signals.detach();
  server.serve();
  // The server pointer is cleared first, then the panel is stopped and its thread joined before
  // returning.
  running_server = nullptr;
  model.stop();
  ticks.join();
  return 0;
}

}  // namespace gaugehost::serve

#endif
