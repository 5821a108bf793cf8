// The connections of `serve`'s web server: our own listener and connection table in front of
// cpp-httplib's request parser and routes, so that slow or idle clients cannot starve the page.
//
// cpp-httplib alone hands each connection to a fixed pool of threads and restarts its read timeout
// with every byte, so a handful of clients sending a byte now and then, or a few hundred that
// connect and say nothing, hold every thread and the page gets no answer. Here instead:
//   - a request (its headers and body) must arrive whole within request_time of its first byte,
//     and within request_bytes; else the connection is closed;
//   - a connection with no request under way (new, or kept alive after an answer) is closed after
//     idle_time;
//   - at most per_address connections from one client address and in_all in all. When a new
//     connection finds no room, the server closes the one that has waited on its client the
//     longest: idle (since its last answer, or since it was opened), sending its request slowly
//     (since the request's first byte) or not reading its answer. Connections whose request
//     is being answered (a long poll for the next frame among them) are never closed for room;
//     only when every connection of the address, or every one, is being answered is the new one
//     turned away (503). Every loopback client shares 127.0.0.1, so the page's own requests, which
//     arrive whole at once on sockets just opened, get in by pushing out the oldest idle and slow
//     ones, never the other way round.
// Each connection has a thread of its own while it lives, so the threads are bounded by in_all
// (and those just closed for room, which end at once).
//
// With TLS (serve --tls) every connection begins with its handshake, held to request_time from
// the connection's start and waiting on its client like a request; then requests and answers go
// through the TLS session under the same deadlines.
#pragma once

#if !defined(_WIN32)

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "commands/serve_tls.h"

namespace gaugehost::serve {

struct ConnectionLimits {
  std::chrono::milliseconds request_time{5000};  // from a request's first byte to its last
  std::chrono::milliseconds idle_time{5000};     // with no request under way
  std::chrono::milliseconds write_time{5000};    // to hand over one answer
  std::size_t request_bytes = 64 * 1024;         // headers and body of one request
  std::size_t per_address = 8;
  std::size_t in_all = 64;
};

struct Connection;

// cpp-httplib's server with its routes, served through our own listener (serve_connections.cpp).
// [main thread] bind, then serve; [any thread, once serving] stop.
class ConnectionServer : public httplib::Server {
 public:
  // tls: the certificate and key to answer HTTPS with; null for plain HTTP.
  explicit ConnectionServer(ConnectionLimits limits = {}, std::shared_ptr<const TlsFiles> tls = nullptr);
  ~ConnectionServer() override;

  // Listens on the address (a numeric IPv4 or IPv6 address) and port (0: a free one), never
  // sharing a port another program holds. Returns the port, or -1 when it cannot listen.
  int listen_on(const std::string& address, int port);
  // Accepts and serves connections until stop(); returns when every connection has ended.
  void serve();
  // Makes serve() return, once every connection is closed (those being answered after their answer).
  void stop();

  // [connection threads] The connection table: waiting states and room for new connections.
  struct Table;

 private:
  void serve_connection(const std::shared_ptr<Connection>& connection);

  ConnectionLimits limits_;
  std::shared_ptr<const TlsFiles> tls_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::unique_ptr<Table> table_;
};

}  // namespace gaugehost::serve

#endif
