// Who may see and click the panel of `serve` when it listens beyond loopback: screens paired by
// a secret key in the address they were given, each then known by a session cookie.
//
// There are two keys, made afresh each run unless given: one pairs a screen that may click and
// set values (control), the other one that only looks (view). A screen pairs by opening
// /pair?key=KEY once; it gets a cookie named for this server's port (a cookie is kept per host,
// not per port), HttpOnly (no script reads it), SameSite=Strict (no other site's page sends it)
// and holding 256 random bits, and over HTTPS Secure (never sent over plain HTTP). The table of sessions is bounded: a new pairing past the bound
// ends the session used least recently. Keys and session ids are compared in constant time, so
// the time of an answer tells nothing of how much of a guess was right.
//
// A request from the machine itself (a loopback peer) needs no pairing: it has what a loopback
// server gives every local page today, so a local user sees no change. Everything else about a
// request (Host, Origin, Sec-Fetch-Site, the page's token, sizes) is checked as on loopback.
// This file knows nothing of HTTP libraries: it decides, serve_http.cpp answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost::serve {

enum class Access { none, view, control };

// "view", "control" or "none", as the pages and messages name them.
const char* access_name(Access access);

struct PairingKeys {
  std::string control;  // pairs a screen that may click and set values
  std::string view;     // pairs a screen that only looks
};

// What a request may do, and for a pairing the cookie it sets.
struct Admission {
  enum class Verdict {
    serve,      // answer it as on loopback
    paired,     // a right key at /pair: a new session, its cookie in set_cookie
    unpaired,   // no session and no right key: 401 and how to pair
    view_only,  // a view-only screen's request that would change something: 403
  };
  Verdict verdict;
  Access access;
  std::string set_cookie;  // the Set-Cookie value, with paired
};

// What the decision needs of a request.
struct PairingRequest {
  std::string_view method;  // GET, HEAD, POST
  std::string_view path;    // without the query
  std::string_view key;     // the key= query parameter, empty when not given
  std::string_view cookie;  // the Cookie header as sent, empty when not given
  bool from_loopback;       // the peer's address is loopback (127.0.0.0/8, ::1)
};

// [any thread] The keys and the sessions of one server, from its start to its end.
class Pairing {
 public:
  static constexpr std::size_t MaxSessions = 32;

  // port: the port the server listens on, which names the cookie; secure: served over HTTPS.
  Pairing(PairingKeys keys, int port, std::size_t max_sessions = MaxSessions, bool secure = false);

  // A fresh key: 128 bits from the kernel's random numbers, as 32 hexadecimal digits.
  static std::string new_key();
  // A key given on the command line: 16 to 128 characters that stand in a URL as they are
  // (letters, digits, - . _ ~). Throws GaugeError naming the option otherwise.
  static void check_key(const std::string& key, const std::string& option);

  const PairingKeys& keys() const { return keys_; }
  const std::string& cookie_name() const { return cookie_name_; }

  Admission admit(const PairingRequest& request);
  // The access of a request, without pairing it (pages that show what the screen may do).
  Access access(std::string_view cookie, bool from_loopback);
  std::size_t sessions() const;

 private:
  struct Session {
    std::string id;
    Access access;
    std::uint64_t used;  // the tick of its last request: the least recently used goes first
  };
  Access key_access(std::string_view key) const;
  Access session_access(std::string_view cookie);  // [lock held]
  std::string start_session(Access access);          // [lock held]

  const PairingKeys keys_;
  const std::string cookie_name_;
  const std::size_t max_sessions_;
  const bool secure_;
  mutable std::mutex lock_;
  std::vector<Session> sessions_;
  std::uint64_t tick_ = 0;
};

// True when a and b are equal, in a time that depends on their lengths alone.
bool same_secret(std::string_view a, std::string_view b);

// True for a peer address of this machine's loopback (127.0.0.0/8, ::1, and 127.x mapped into IPv6).
bool loopback_address(std::string_view address);

}  // namespace gaugehost::serve
