// serve's pairing beyond loopback: what a request may do with no cookie, a wrong key, a right
// key, a session cookie (as set, forged, renamed, altered), a view-only screen posting; the
// cookie's attributes; the bound on sessions (least recently used first out); the keys a user
// may give; which peers count as the machine itself.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/serve_pairing.h"
#include "common/errors.h"

namespace gaugehost::serve {
namespace {

using Verdict = Admission::Verdict;

// The two keys differ, so the access a pairing grants shows which key was used. The port 8123 is
// what names the cookie "gaugehost-8123".
const PairingKeys Keys{"control-key-0123456789abcdef", "view-key-fedcba9876543210"};
constexpr int Port = 8123;

// Turns verdicts into names so a failed expectation prints words and not enum numbers. "?" is
// returned only for a value outside the four.
const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::serve: return "serve";
    case Verdict::paired: return "paired";
    case Verdict::unpaired: return "unpaired";
    case Verdict::view_only: return "view_only";
  }
  return "?";
}

// The session id in a Set-Cookie value ("name=ID; ...").
std::string id_of(const std::string& set_cookie) {
  // Takes the text between the first '=' and the first ';'. For example, "gaugehost-8123=abc;
  // Path=/" gives "abc". With no ';' at all, find returns npos and substr runs to the end.
  const std::size_t eq = set_cookie.find('='), end = set_cookie.find(';');
  return set_cookie.substr(eq + 1, end - eq - 1);
}

TEST(ServePairing, RequestsWithoutASession) {
  struct Row {
    const char* name;
    PairingRequest request;
    Verdict verdict;
    Access access;
  };
  // A key one character short and one character longer check that the comparison covers the whole
  // key, not a prefix of either string.
  const std::string control_prefix = Keys.control.substr(0, Keys.control.size() - 1);
  const std::string control_longer = Keys.control + "0";
  // Sixty-four zeros have the shape of a real session id, so the row shows that shape alone admits
  // nothing.
  const std::string forged = "gaugehost-8123=" + std::string(64, '0');
  const std::string key_as_cookie = "gaugehost-8123=" + Keys.control;
  // The last field marks a peer that is the machine itself. Those rows are served with control
  // access even with no cookie or a wrong key.
  const Row rows[] = {
      {"no cookie, the page", {"GET", "/", "", "", false}, Verdict::unpaired, Access::none},
      {"no cookie, the frames", {"GET", "/api/frame", "", "", false}, Verdict::unpaired, Access::none},
      {"no cookie, a click", {"POST", "/api/click", "", "", false}, Verdict::unpaired, Access::none},
      {"wrong key", {"GET", "/pair", "0123456789abcdef0123", "", false}, Verdict::unpaired, Access::none},
      {"empty key", {"GET", "/pair", "", "", false}, Verdict::unpaired, Access::none},
      {"the key less its last character", {"GET", "/pair", control_prefix, "", false}, Verdict::unpaired, Access::none},
      {"the key and one more", {"GET", "/pair", control_longer, "", false}, Verdict::unpaired, Access::none},
      {"the right key on another path", {"GET", "/", Keys.control, "", false}, Verdict::unpaired, Access::none},
      {"a forged session cookie", {"GET", "/", "", forged, false}, Verdict::unpaired, Access::none},
      {"the key sent as the cookie", {"GET", "/", "", key_as_cookie, false}, Verdict::unpaired, Access::none},
      {"control key", {"GET", "/pair", Keys.control, "", false}, Verdict::paired, Access::control},
      {"view key", {"GET", "/pair", Keys.view, "", false}, Verdict::paired, Access::view},
      {"the machine itself, the page", {"GET", "/", "", "", true}, Verdict::serve, Access::control},
      {"the machine itself, a click", {"POST", "/api/click", "", "", true}, Verdict::serve, Access::control},
      {"the machine itself, a wrong key", {"GET", "/pair", "0123456789abcdef0123", "", true}, Verdict::serve, Access::control},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh Pairing, so no session from an earlier row can admit a later one.
    Pairing pairing(Keys, Port);
    const Admission a = pairing.admit(row.request);
    EXPECT_EQ(verdict_name(a.verdict), std::string(verdict_name(row.verdict))) << row.name;
    EXPECT_EQ(access_name(a.access), std::string(access_name(row.access))) << row.name;
    // Only a paired verdict carries a Set-Cookie, and only then does the session count become 1.
    EXPECT_EQ(a.set_cookie.empty(), row.verdict != Verdict::paired) << row.name;
    EXPECT_EQ(pairing.sessions(), row.verdict == Verdict::paired ? 1u : 0u) << row.name;
  }
}

TEST(ServePairing, RequestsOfAPairedScreen) {
  struct Row {
    const char* name;
    const std::string* key;
    const char* method;
    const char* path;
    // The captureless lambdas in the rows convert to this plain function pointer.
    std::string (*cookie)(const std::string& id);  // the Cookie header the browser sends
    Verdict verdict;
  };
  // Echoes the cookie as a browser sends it back: name=id, without the attributes of Set-Cookie.
  auto as_set = [](const std::string& id) { return "gaugehost-8123=" + id; };
  const Row rows[] = {
      {"control screen clicks", &Keys.control, "POST", "/api/click", as_set, Verdict::serve},
      {"control screen sets", &Keys.control, "POST", "/api/set", as_set, Verdict::serve},
      {"control screen reads frames", &Keys.control, "GET", "/api/frame", as_set, Verdict::serve},
      {"view screen reads frames", &Keys.view, "GET", "/api/frame", as_set, Verdict::serve},
      {"view screen reads the status", &Keys.view, "HEAD", "/api/status", as_set, Verdict::serve},
      {"view screen clicks", &Keys.view, "POST", "/api/click", as_set, Verdict::view_only},
      {"view screen sets", &Keys.view, "POST", "/api/set", as_set, Verdict::view_only},
      {"view screen plays the script", &Keys.view, "POST", "/api/script", as_set, Verdict::view_only},
      {"among other cookies", &Keys.control, "POST", "/api/click",
       [](const std::string& id) { return "a=1; gaugehost-8123=" + id + ";b=2"; }, Verdict::serve},
      {"after a stale one of the same name", &Keys.control, "POST", "/api/click",
       [](const std::string& id) { return "gaugehost-8123=" + std::string(64, 'f') + "; gaugehost-8123=" + id; },
       Verdict::serve},
      {"named for another port", &Keys.control, "GET", "/",
       [](const std::string& id) { return "gaugehost-8124=" + id; }, Verdict::unpaired},
      {"its last digit changed", &Keys.control, "GET", "/",
       [](const std::string& id) { return "gaugehost-8123=" + id.substr(0, id.size() - 1) + (id.back() == '0' ? "1" : "0"); },
       Verdict::unpaired},
      {"cut short", &Keys.control, "GET", "/",
       [](const std::string& id) { return "gaugehost-8123=" + id.substr(0, 32); }, Verdict::unpaired},
      {"with the key in place of the id", &Keys.control, "GET", "/",
       [](const std::string&) { return "gaugehost-8123=" + Keys.control; }, Verdict::unpaired},
  };
  for (const Row& row : rows) {
    Pairing pairing(Keys, Port);
    // Each row first pairs with its key, then sends a second request that carries only the cookie
    // built from the new id, with no key.
    const Admission paired = pairing.admit({"GET", "/pair", *row.key, "", false});
    ASSERT_EQ(paired.verdict, Verdict::paired) << row.name;
    const std::string cookie = row.cookie(id_of(paired.set_cookie));
    const Admission a = pairing.admit({row.method, row.path, "", cookie, false});
    EXPECT_EQ(verdict_name(a.verdict), std::string(verdict_name(row.verdict))) << row.name << ": " << cookie;
    // A served request keeps the access granted at pairing: control for the control key, view for
    // the view key.
    if (row.verdict == Verdict::serve) EXPECT_EQ(a.access, paired.access) << row.name;
    // Asked with the cookie alone, access gives the paired access even where admit said view_only,
    // and none for every cookie that admit left unpaired.
    EXPECT_EQ(pairing.access(cookie, false), row.verdict == Verdict::unpaired ? Access::none : paired.access) << row.name;
  }
}

TEST(ServePairing, TheCookieIsThisServersOnlyAndUnguessable) {
  Pairing pairing(Keys, Port);
  std::set<std::string> ids;
  // Eight pairings with one key must give eight different ids, each 64 lowercase hex characters.
  for (int i = 0; i < 8; ++i) {
    const std::string set_cookie = pairing.admit({"GET", "/pair", Keys.control, "", false}).set_cookie;
    // rfind with a start of 0 matches only at position 0, which makes it a starts-with test.
    EXPECT_EQ(set_cookie.rfind("gaugehost-8123=", 0), 0u) << set_cookie;
    for (const char* attribute : {"; Path=/", "; HttpOnly", "; SameSite=Strict"}) {
      EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute << " in " << set_cookie;
    }
    // Host-only: no Domain, which would hand it to other hosts; no Max-Age, gone with the browser.
    EXPECT_EQ(set_cookie.find("Domain"), std::string::npos) << set_cookie;
    const std::string id = id_of(set_cookie);
    EXPECT_EQ(id.size(), 64u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 8u);
  // Secure over HTTPS alone: a plain-HTTP server's browser would never send a Secure cookie back.
  EXPECT_EQ(pairing.admit({"GET", "/pair", Keys.control, "", false}).set_cookie.find("Secure"), std::string::npos);
  // The fourth argument, true, makes the Set-Cookie carry Secure. MaxSessions fills in the session
  // bound that the other constructions leave out.
  Pairing over_tls(Keys, Port, Pairing::MaxSessions, true);
  const std::string secure = over_tls.admit({"GET", "/pair", Keys.view, "", false}).set_cookie;
  EXPECT_NE(secure.find("; Secure"), std::string::npos) << secure;
}

TEST(ServePairing, SessionsAreBoundedTheLeastRecentlyUsedGoesFirst) {
  // The bound here is three sessions, so the fourth pairing must push one out.
  Pairing pairing(Keys, Port, 3);
  auto pair = [&] { return "gaugehost-8123=" + id_of(pairing.admit({"GET", "/pair", Keys.view, "", false}).set_cookie); };
  const std::string a = pair(), b = pair(), c = pair();
  EXPECT_EQ(pairing.access(a, false), Access::view);  // a is used: b is now the oldest
  const std::string d = pair();
  EXPECT_EQ(pairing.sessions(), 3u);
  // Pairing d while three sessions were held removed b, the least recently used once a had been
  // touched.
  EXPECT_EQ(pairing.access(b, false), Access::none);
  for (const std::string& kept : {a, c, d}) EXPECT_EQ(pairing.access(kept, false), Access::view) << kept;
  // Ten more pairings, each past the bound, push out the oldest every time; after three of them a,
  // c and d are all gone.
  for (int i = 0; i < 10; ++i) pair();
  EXPECT_EQ(pairing.sessions(), 3u);
  for (const std::string& gone : {a, c, d}) EXPECT_EQ(pairing.access(gone, false), Access::none) << gone;
}

// Per the rows, keys of 16 to 128 characters made of letters, digits and "-._~" are taken;
// anything else is refused with a message naming the option given as the second argument.
TEST(ServePairing, KeysGivenByTheUser) {
  struct Row {
    const char* name;
    std::string key;
    bool good;
  };
  const Row rows[] = {
      {"16 characters", "abcdefghijklmnop", true},
      {"every allowed character", "AZaz09-._~AZaz09", true},
      {"128 characters", std::string(128, 'k'), true},
      {"15 characters", "abcdefghijklmno", false},
      {"129 characters", std::string(129, 'k'), false},
      {"empty", "", false},
      {"a space", "abcdefgh ijklmnop", false},
      {"an ampersand, which ends the parameter", "abcdefgh&ijklmnop", false},
      {"a hash, which ends the URL", "abcdefgh#ijklmnop", false},
      {"a percent sign", "abcdefgh%20jklmnop", false},
      {"a plus, which a form reads as a space", "abcdefgh+ijklmnop", false},
      {"a byte above ASCII", "abcdefgh\xc3\xa9ijklmnop", false},
  };
  for (const Row& row : rows) {
    if (row.good) {
      EXPECT_NO_THROW(Pairing::check_key(row.key, "--secret")) << row.name;
    } else {
      try {
        Pairing::check_key(row.key, "--secret");
        ADD_FAILURE() << row.name << ": taken";
      } catch (const GaugeError& e) {
        EXPECT_NE(std::string(e.what()).find("--secret"), std::string::npos) << row.name << ": " << e.what();
      }
    }
  }
  // A made key is 32 characters long, passes the same check as a user's key, and two calls give
  // two different keys.
  const std::string made = Pairing::new_key(), again = Pairing::new_key();
  EXPECT_NO_THROW(Pairing::check_key(made, "--secret"));
  EXPECT_EQ(made.size(), 32u);
  EXPECT_NE(made, again);
}

TEST(ServePairing, SameSecretAndLoopbackPeers) {
  struct Secret {
    const char* a;
    const char* b;
    bool same;
  };
  const Secret secrets[] = {
      {"abcdef", "abcdef", true},     {"", "", true},
      {"abcdef", "abcdeg", false},    {"abcdef", "bbcdef", false},
      {"abcdef", "abcde", false},     {"abcde", "abcdef", false},
      {"abcdef", "", false},
  };
  // Per the rows, secrets are the same only when their lengths and every byte agree; empty against
  // empty counts as the same.
  for (const Secret& s : secrets) {
    EXPECT_EQ(same_secret(s.a, s.b), s.same) << '"' << s.a << "\" \"" << s.b << '"';
  }
  // The explicit length 5 carries the views past the NUL, so the comparison must reach the final
  // byte to tell them apart.
  EXPECT_FALSE(same_secret(std::string_view("ab\0cd", 5), std::string_view("ab\0ce", 5)));

  struct Peer {
    const char* address;
    bool loopback;
  };
  const Peer peers[] = {
      {"127.0.0.1", true},  {"127.1.2.3", true},      {"::1", true},        {"::ffff:127.0.0.1", true},
      {"192.0.2.2", false}, {"10.0.0.1", false},      {"::ffff:10.0.0.1", false},
      {"1127.0.0.1", false}, {"::", false},            {"0.0.0.0", false},   {"", false},
      {"fe80::1", false},
  };
  for (const Peer& p : peers) EXPECT_EQ(loopback_address(p.address), p.loopback) << p.address;
}

}  // namespace
}  // namespace gaugehost::serve
