// serve's listener, its table of connections and the stream each request is read through, with the
// deadlines and limits of serve_connections.h.
#if !defined(_WIN32)

#include "commands/serve_connections.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace gaugehost::serve {

using Clock = std::chrono::steady_clock;

// What the connection's thread is doing, as the table sees it.
enum class Phase {
  idle,       // no byte of a request yet: a new connection, or one kept alive after an answer
  receiving,  // a request is arriving (since: its first byte)
  answering,  // the request is whole; its answer is being made or written (since: first write)
};

// [the table's lock] Shared by the listener and the connection's own thread.
struct Connection {
  int socket = -1;
  std::string address;
  int port = 0;
  Phase phase = Phase::idle;
  Clock::time_point since = Clock::now();
  // Blocked on the client: for bytes of a request, or for room to write. A new connection waits
  // on its client from the start, before its thread first reads: a burst of new ones makes room too.
  bool waiting = true;
  bool closed = false;   // shut down for room, or by stop(): every read and write fails from now
};

struct ConnectionServer::Table {
  std::mutex lock;
  std::condition_variable ended;
  std::list<std::shared_ptr<Connection>> open;  // live or draining; each leaves when its thread ends

  // [lock held] A connection that may be closed to make room, among those for which pick says
  // yes: the one that has waited on its client the longest, idle (since its last answer, or since
  // it was opened) or sending its request (since the request's first byte). A browser's socket
  // opened a moment ago for its next request is the newest of all, so it is the last to go.
  // Connections being answered by the server itself are never taken.
  template <typename Pick>
  std::shared_ptr<Connection> victim(Pick pick) {
    std::shared_ptr<Connection> best;
    for (const auto& c : open) {
      if (c->closed || !c->waiting || !pick(*c)) continue;
      if (!best || c->since < best->since) best = c;
    }
    return best;
  }
};

namespace {

void close_for_good(Connection& c) {
  c.closed = true;
  // Wakes the connection's thread from its poll; the thread closes the descriptor itself, so it
  // is never reused under it.
  ::shutdown(c.socket, SHUT_RDWR);
}

// A client still sending when its connection ends (a body refused before it was read) would
// have the connection reset, and the answer already sent lost with it: our side is shut first
// and what the client still sends is read and dropped, for half a second and 1 MiB at most.
void linger(const Connection& c) {
  // (A connection closed for good was shut both ways: its reads end at once.)
  if (::shutdown(c.socket, SHUT_WR) != 0) return;
  char buffer[4096];
  std::size_t drained = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  while (drained < (std::size_t{1} << 20)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{c.socket, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) < 0) break;
    if (p.revents == 0) continue;
    const ssize_t n = ::recv(c.socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// One connection's bytes as cpp-httplib reads and writes them, held to the request's deadline,
// the idle time and the byte limit. [the connection's thread]
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, ConnectionServer::Table& table, const ConnectionLimits& limits)
      : c_(c), table_(table), limits_(limits) {}

  // Before each request: the connection is idle until its first byte (or has one buffered).
  void next_request() {
    const bool buffered = is_readable();
    std::lock_guard guard(table_.lock);
    c_.phase = buffered ? Phase::receiving : Phase::idle;
    c_.since = Clock::now();
    request_bytes_ = 0;
  }
  bool failed() const { return failed_; }

  // [TLS] The handshake on a socket without blocking, within request_time of the connection's
  // start; from then on every read and write goes through the session.
  bool start_tls(SSL* ssl) {
    ssl_ = ssl;
    Clock::time_point deadline;
    {
      std::lock_guard guard(table_.lock);
      deadline = c_.since + limits_.request_time;
    }
    for (;;) {
      ERR_clear_error();
      const int done = SSL_accept(ssl_);
      if (done == 1) return true;
      if (!wait_for_tls(SSL_get_error(ssl_, done), deadline)) return false;
    }
  }

  bool is_readable() const override { return used_ < filled_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0); }
  bool is_writable() const override { return !failed_; }

  ssize_t read(char* ptr, std::size_t size) override {
    if (used_ == filled_ && !fill()) return -1;
    const std::size_t n = std::min(size, filled_ - used_);
    std::memcpy(ptr, buffer_ + used_, n);
    used_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    Clock::time_point deadline;
    {
      std::lock_guard guard(table_.lock);
      if (c_.closed) failed_ = true;
      if (c_.phase != Phase::answering) {
        c_.phase = Phase::answering;
        c_.since = Clock::now();
      }
      deadline = c_.since + limits_.write_time;
    }
    for (std::size_t sent = 0; sent < size && !failed_;) {
      if (ssl_ != nullptr) {
        ERR_clear_error();
        const int n = SSL_write(ssl_, ptr + sent, static_cast<int>(std::min<std::size_t>(size - sent, INT_MAX)));
        if (n > 0) sent += static_cast<std::size_t>(n);
        else wait_for_tls(SSL_get_error(ssl_, n), deadline);
        continue;
      }
      const ssize_t n = ::send(c_.socket, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) wait_for(POLLOUT, deadline);
      else failed_ = true;
    }
    return failed_ ? -1 : static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.address;
    port = c_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "0";
    if (::getsockname(c_.socket, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      ::getnameinfo(reinterpret_cast<sockaddr*>(&local), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV);
    }
    ip = host;
    port = std::atoi(service);
  }
  socket_t socket() const override { return c_.socket; }

 private:
  // Reads what has arrived into the buffer, waiting for it until the deadline of the phase.
  bool fill() {
    Clock::time_point deadline;
    bool started;
    {
      std::lock_guard guard(table_.lock);
      started = c_.phase == Phase::receiving;
      deadline = c_.since + (started ? limits_.request_time : limits_.idle_time);
    }
    if (request_bytes_ >= limits_.request_bytes) failed_ = true;
    if (failed_) return false;
    ssize_t n;
    if (ssl_ != nullptr) {
      // The session may hold a record's bytes already, or need to write before it can read.
      for (;;) {
        ERR_clear_error();
        n = SSL_read(ssl_, buffer_, sizeof buffer_);
        if (n > 0 || !wait_for_tls(SSL_get_error(ssl_, static_cast<int>(n)), deadline)) break;
      }
    } else {
      if (!wait_for(POLLIN, deadline)) return false;
      do n = ::recv(c_.socket, buffer_, sizeof buffer_, MSG_DONTWAIT);
      while (n < 0 && errno == EINTR);
    }
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    used_ = 0;
    filled_ = static_cast<std::size_t>(n);
    request_bytes_ += filled_;
    if (!started) {
      std::lock_guard guard(table_.lock);
      if (c_.phase == Phase::idle) {
        c_.phase = Phase::receiving;
        c_.since = Clock::now();
      }
    }
    return true;
  }

  // Waits until the socket is ready for events, marked in the table as waiting on the client (so
  // that it may be closed for room). False, and the stream failed, at the deadline or when closed.
  bool wait_for(short events, Clock::time_point deadline) {
    {
      std::lock_guard guard(table_.lock);
      if (c_.closed) return failed_ = true, false;
      c_.waiting = true;
    }
    pollfd p{c_.socket, events, 0};
    int ready;
    do ready = ::poll(&p, 1, remaining_ms(deadline));
    while (ready < 0 && errno == EINTR);
    std::lock_guard guard(table_.lock);
    c_.waiting = false;
    if (ready <= 0 || c_.closed) failed_ = true;
    return !failed_;
  }

  // [TLS] Waits for what the session asked for (SSL_get_error's answer); false, and the stream
  // failed, for any other answer (the client closed, a broken record), at the deadline, or closed.
  bool wait_for_tls(int error, Clock::time_point deadline) {
    if (error == SSL_ERROR_WANT_READ) return wait_for(POLLIN, deadline);
    if (error == SSL_ERROR_WANT_WRITE) return wait_for(POLLOUT, deadline);
    ERR_clear_error();
    return failed_ = true, false;
  }

  Connection& c_;
  ConnectionServer::Table& table_;
  const ConnectionLimits& limits_;
  SSL* ssl_ = nullptr;
  char buffer_[4096];
  std::size_t used_ = 0, filled_ = 0, request_bytes_ = 0;
  bool failed_ = false;
};

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

ConnectionServer::ConnectionServer(ConnectionLimits limits, std::shared_ptr<const TlsFiles> tls)
    : limits_(limits), tls_(std::move(tls)), table_(std::make_unique<Table>()) {}

ConnectionServer::~ConnectionServer() {
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

int ConnectionServer::listen_on(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A backlog for a burst of hundreds: a connection left in the kernel's queue is one our limits
  // cannot judge or close. SO_REUSEADDR only: SO_REUSEPORT would let a second server bind a port in use and split its
  // traffic with the first, where a port in use must be refused.
  int yes = 1;
  const bool bound = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                     ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 1024) == 0;
  ::freeaddrinfo(found);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  char service[NI_MAXSERV] = "";
  if (!bound || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      ::getnameinfo(reinterpret_cast<sockaddr*>(&local), length, nullptr, 0, service, sizeof service, NI_NUMERICSERV) != 0 ||
      ::pipe(wake_) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  set_cloexec(wake_[0]);
  set_cloexec(wake_[1]);
  listener_ = fd;
  return std::atoi(service);
}

void ConnectionServer::serve() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: give the connections that hold them time to end.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    // Every answer goes out as it is written: with Nagle's rule, the body written after the
    // headers waited for the client's delayed acknowledgement, 40 ms an answer.
    const int no_delay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    auto connection = std::make_shared<Connection>();
    connection->socket = fd;
    char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "0";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    connection->address = host;
    connection->port = std::atoi(service);
    bool admitted = true;
    {
      std::lock_guard guard(table_->lock);
      std::size_t same = 0, all = 0;
      for (const auto& c : table_->open) {
        if (c->closed) continue;
        ++all;
        if (c->address == connection->address) ++same;
      }
      std::shared_ptr<Connection> make_room;
      if (same >= limits_.per_address) {
        make_room = table_->victim([&](const Connection& c) { return c.address == connection->address; });
        admitted = make_room != nullptr;
      } else if (all >= limits_.in_all) {
        make_room = table_->victim([](const Connection&) { return true; });
        admitted = make_room != nullptr;
      }
      if (make_room) close_for_good(*make_room);
      if (admitted) table_->open.push_back(connection);
    }
    if (!admitted) {
      static const std::string busy = [] {
        const std::string body = "gaugehost: too many requests at once from this address\n";
        return "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      }();
      [[maybe_unused]] const ssize_t sent = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    std::thread([this, connection] { serve_connection(connection); }).detach();
  }
  // Stopping: every connection is closed; those being answered finish their answer first.
  std::unique_lock guard(table_->lock);
  for (const auto& c : table_->open) {
    if (!c->closed) close_for_good(*c);
  }
  table_->ended.wait(guard, [&] { return table_->open.empty(); });
}

void ConnectionServer::serve_connection(const std::shared_ptr<Connection>& connection) {
  bool answered_last = false;  // the connection ends after an answer, not on a fault or a timeout
  {
    ConnectionStream stream(*connection, *table_, limits_);
    // With TLS the socket never blocks: the session's reads and writes wait in the stream's polls.
    const std::unique_ptr<SSL, void (*)(SSL*)> ssl(tls_ ? SSL_new(tls_->context()) : nullptr, SSL_free);
    bool open = true;
    if (tls_) {
      open = ssl && ::fcntl(connection->socket, F_SETFL, ::fcntl(connection->socket, F_GETFL) | O_NONBLOCK) == 0 &&
             SSL_set_fd(ssl.get(), connection->socket) == 1 && stream.start_tls(ssl.get());
    }
    for (; open;) {
      stream.next_request();
      bool close_requested = false;
      const bool answered = process_request(stream, false, close_requested, nullptr);
      answered_last = answered && !stream.failed();
      if (!answered || close_requested || stream.failed()) break;
    }
    // Said once, without waiting for the client's answer.
    if (ssl && open && !stream.failed()) {
      ERR_clear_error();
      SSL_shutdown(ssl.get());
    }
    ERR_clear_error();
  }
  if (answered_last) linger(*connection);
  std::lock_guard guard(table_->lock);
  ::close(connection->socket);
  table_->open.remove(connection);
  if (table_->open.empty()) table_->ended.notify_all();
}

void ConnectionServer::stop() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
}

}  // namespace gaugehost::serve

#endif
