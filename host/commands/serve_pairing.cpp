// serve's pairing keys and sessions (serve_pairing.h).
#if !defined(_WIN32)

#include "commands/serve_pairing.h"

#include <cstdio>
#include <random>

#include "common/errors.h"
#include "common/format.h"

namespace gaugehost::serve {
namespace {

// Builds the text from `words` calls to std::random_device, each printed as exactly eight
// zero-padded hex digits: 4 words give 32 digits, 8 give 64.
std::string random_hex(int words) {
  std::random_device device;  // the kernel's random numbers
  std::string text;
  char hex[9];
  for (int i = 0; i < words; ++i) {
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(device()));
    text += hex;
  }
  return text;
}

// Strips only spaces and tabs from both ends; session_access uses it on each name=value pair it
// splits off the Cookie header.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const char* access_name(Access access) {
  switch (access) {
    case Access::view: return "view";
    case Access::control: return "control";
    case Access::none: break;
  }
  return "none";
}

bool same_secret(std::string_view a, std::string_view b) {
  // Every byte of the longer one is looked at, whatever differs first.
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // A length mismatch starts difference at 1, so "ab" and "ab" followed by a zero byte still
  // differ, even though the zero padding below makes their bytes compare equal.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

bool loopback_address(std::string_view address) {
  if (address.starts_with("::ffff:")) address.remove_prefix(7);
  return address == "::1" || address.starts_with("127.");
}

// A max_sessions of 0 is raised to 1, so start_session always has room after dropping one. The
// cookie name holds the port: port 8080 gives "gaugehost-8080".
Pairing::Pairing(PairingKeys keys, int port, std::size_t max_sessions, bool secure)
    : keys_(std::move(keys)),
      cookie_name_("gaugehost-" + std::to_string(port)),
      max_sessions_(max_sessions > 0 ? max_sessions : 1),
      secure_(secure) {}

std::string Pairing::new_key() { return random_hex(4); }

void Pairing::check_key(const std::string& key, const std::string& option) {
  if (key.size() < 16 || key.size() > 128) {
    throw GaugeError(option + " must be 16 to 128 characters long, not " + std::to_string(key.size()));
  }
  // The allowed set is the URL's unreserved characters, which a query value carries without
  // percent-encoding.
  for (const char c : key) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (!fits) {
      throw GaugeError(option + " may hold letters, digits, - . _ and ~ only (it stands in a URL), not " +
                       gaugehost::quoted(std::string(1, c)));
    }
  }
}

Access Pairing::key_access(std::string_view key) const {
  // Both keys are compared every time, so the answer's time does not say which one was near.
  const bool control = same_secret(key, keys_.control);
  const bool view = same_secret(key, keys_.view);
  // Tested only after both comparisons, so an empty key costs the same time and always yields
  // none. When a key matches both, control wins.
  if (key.empty()) return Access::none;
  return control ? Access::control : view ? Access::view : Access::none;
}

Access Pairing::session_access(std::string_view cookie) {
  // Cookie: a=1; b=2. Every cookie of our name is tried: a browser may hold a stale one too.
  Access found = Access::none;
  while (!cookie.empty()) {
    const std::size_t end = cookie.find(';');
    const std::string_view pair = trim(cookie.substr(0, end));
    cookie = end == std::string_view::npos ? std::string_view() : cookie.substr(end + 1);
    const std::size_t eq = pair.find('=');
    // Pairs without '=' or with another cookie's name are skipped; with several of our cookies,
    // the first whose id matches a session decides the access.
    if (eq == std::string_view::npos || pair.substr(0, eq) != cookie_name_) continue;
    const std::string_view id = pair.substr(eq + 1);
    for (Session& s : sessions_) {
      // Each id is still compared with every session after a match, so the time does not depend on
      // which session matched; only the first match refreshes its used tick.
      if (same_secret(id, s.id) && found == Access::none) {
        s.used = ++tick_;
        found = s.access;
      }
    }
  }
  return found;
}

std::string Pairing::start_session(Access access) {
  // At the bound, the session with the smallest used tick is dropped, the earliest in the vector
  // on a tie: with 32 sessions and a bound of 32, the next pairing ends one.
  if (sessions_.size() >= max_sessions_) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < sessions_.size(); ++i) {
      if (sessions_[i].used < sessions_[oldest].used) oldest = i;
    }
    sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
  // The id is 64 hex digits; the new session takes the newest tick, so it is the last in line to
  // be dropped.
  Session session{random_hex(8), access, ++tick_};
  // Host-only (no Domain), for every path of this server; gone when the browser closes.
  std::string set_cookie = cookie_name_ + "=" + session.id + "; Path=/; HttpOnly; SameSite=Strict";
  if (secure_) set_cookie += "; Secure";
  sessions_.push_back(std::move(session));
  return set_cookie;
}

Admission Pairing::admit(const PairingRequest& request) {
  std::lock_guard guard(lock_);
  // The key is tried first: a right key at /pair starts a session even for a loopback peer, which
  // then gets a cookie too.
  if (request.path == "/pair") {
    const Access access = key_access(request.key);
    if (access != Access::none) return {Admission::Verdict::paired, access, start_session(access)};
    // A wrong key from the machine itself still gets its page: it never needed one.
    if (!request.from_loopback) return {Admission::Verdict::unpaired, Access::none, {}};
  }
  // A loopback peer gets control without any cookie, and this includes a /pair request whose key
  // is wrong or missing.
  if (request.from_loopback) return {Admission::Verdict::serve, Access::control, {}};
  const Access access = session_access(request.cookie);
  if (access == Access::none) return {Admission::Verdict::unpaired, Access::none, {}};
  // A view session may read with GET and HEAD; any other method is answered view_only rather than
  // unpaired.
  if (access == Access::view && request.method != "GET" && request.method != "HEAD") {
    return {Admission::Verdict::view_only, access, {}};
  }
  return {Admission::Verdict::serve, access, {}};
}

Access Pairing::access(std::string_view cookie, bool from_loopback) {
  // Loopback returns before the lock is taken, as it needs no lookup; otherwise the lookup
  // refreshes the session's used tick just as admit does.
  if (from_loopback) return Access::control;
  std::lock_guard guard(lock_);
  return session_access(cookie);
}

std::size_t Pairing::sessions() const {
  std::lock_guard guard(lock_);
  return sessions_.size();
}

}  // namespace gaugehost::serve

#endif
