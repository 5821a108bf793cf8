// The link to a simulator's property server.
#if !defined(_WIN32)

#include "live/sim_output.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/errors.h"
#include "common/format.h"
#include "live/sim_input.h"

namespace gaugehost {
namespace {

using Clock = SimOutput::Clock;

// Poll timeouts are cut to a tenth of a second, so stop() is seen that soon.
int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 100));
}

// What the simulator wrote, fit for the page: printable ASCII, cut short.
std::string shown(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 120)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return text.size() > 120 ? out + "..." : out;
}

// The clock the probe asks for: a property every running simulator of this kind keeps.
constexpr const char* ProbePath = "/sim/time/elapsed-sec";

}  // namespace

// The text is read by parse_endpoint with "tcp" as the scheme, "--output" as the option named in
// its errors and 1 as lowest_port, so the same forms and the same UsageError apply as for the
// input.
OutputAddress OutputAddress::parse(const std::string& given) {
  OutputAddress a;
  std::tie(a.address, a.port) = parse_endpoint(given, "tcp", "--output", 1);
  return a;
}

// Each output of the panel file becomes a rule keyed by its event. A property not starting with
// '/' is taken as a chunk name and its chunk's <node> becomes the path. An absolute path is looked
// up among the chunks only to find the value a toggle or step starts from.
OutputMap output_mapping(const GenericProtocol* protocol, const PanelFile& file) {
  OutputMap map;
  for (const PanelOutput& output : file.outputs) {
    const std::string where = file.name + ":" + std::to_string(output.line) + ": ";
    OutputRule rule{output, output.property, -1};
    // An empty property reads '\0' here, so it is taken as a chunk name and fails the lookup
    // below.
    if (output.property[0] != '/') {
      const int chunk = protocol != nullptr ? protocol->find(output.property) : -1;
      if (chunk < 0) {
        throw GaugeError(where + "output " + quoted(output.property) + " is no property path, and " +
                         (protocol != nullptr ? protocol->name + " sends no chunk of that name" : "no --protocol names chunks"));
      }
      rule.path = protocol->chunks[static_cast<std::size_t>(chunk)].node;
      // The node goes verbatim into a "set PATH VALUE" line, so it must be absolute and hold none
      // of the characters, such as a space or CR, that would split or end that line.
      if (rule.path.empty() || rule.path[0] != '/' ||
          rule.path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./[]") !=
              std::string::npos) {
        throw GaugeError(where + "chunk " + quoted(output.property) + " of " + protocol->name + " has no <node> to set");
      }
      rule.chunk = chunk;
    } else if (protocol != nullptr) {
      // The chunk that sends the property, for the value a toggle or a step starts from.
      for (std::size_t k = 0; k < protocol->chunks.size() && rule.chunk < 0; ++k) {
        const GenericChunk& chunk = protocol->chunks[k];
        if (chunk.node == rule.path && chunk.type != GenericChunk::Type::string) rule.chunk = static_cast<int>(k);
      }
    }
    // Only `set` carries its own value; toggle and step need the chunk's last value, so without
    // one the file is refused now rather than at the first click.
    if (output.action != PanelOutput::Action::set && rule.chunk < 0) {
      throw GaugeError(where + (output.action == PanelOutput::Action::toggle ? "a toggle" : "a step") + " of " + rule.path +
                       " starts from the value the simulator sends of it, and " +
                       (protocol != nullptr ? "no chunk of " + protocol->name + " sends it" : "no --protocol is given") +
                       "; add one, or `set` a value");
    }
    map.emplace(output.event, std::move(rule));
  }
  return map;
}

// The chunk value is as sent, so the chunk's offset and factor are undone to get the property's
// own value before a toggle or step is applied to it. The result is what goes into the `set` line.
OutputValue output_value(const OutputRule& rule, const GenericProtocol* protocol, std::optional<double> chunk_value) {
  const PanelOutput& o = rule.output;
  if (o.action == PanelOutput::Action::set) return {o.value, ""};
  if (!chunk_value || protocol == nullptr || rule.chunk < 0) {
    return {std::nullopt, "the simulator has not sent " + rule.path + " yet"};
  }
  const GenericChunk& chunk = protocol->chunks[static_cast<std::size_t>(rule.chunk)];
  // For example, a sent value of 5 with offset 1 and factor 2 gives 2. A factor of 0 gives a
  // non-finite value, which a step reports below; a toggle sees it as nonzero and gives 0.
  const double now = (*chunk_value - chunk.offset) / chunk.factor;
  if (o.action == PanelOutput::Action::toggle) return {now != 0.0 ? 0.0 : 1.0, ""};
  double next = now + o.value;
  // For a step of 0.5 from 2 with high 2.25, next is 2.5 and is clamped to 2.25. A NaN passes
  // through both clamps and is caught by the isfinite check.
  if (o.low) next = std::max(next, *o.low);
  if (o.high) next = std::min(next, *o.high);
  if (!std::isfinite(next)) return {std::nullopt, rule.path + " + " + shortest_number(o.value) + " is no number"};
  return {next, ""};
}

std::string set_command(const std::string& path, double value) {
  // Whole numbers as integers (a bool property reads "1" as true), others in their shortest form,
  // -0 as 0.
  return "set " + path + " " + csv_number(value);
}

// The eventfd is made before the thread starts, because run() polls it from its first pass. When
// eventfd fails, the constructor throws and no thread has been started.
SimOutput::SimOutput(OutputAddress address, OutputOptions options) : address_(std::move(address)), options_(options) {
  status_.target = address_.text();
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw GaugeError(std::string("cannot make an eventfd: ") + std::strerror(errno));
  link_ = std::thread([this] { run(); });
}

// The eventfd is closed only after stop() has joined the thread that polls it.
SimOutput::~SimOutput() {
  stop();
  close(wake_fd_);
}

// Adding 1 to the eventfd counter makes it readable, which ends the link thread's poll. The
// write's result is ignored: a full counter is already readable.
void SimOutput::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
}

// fd_ is closed only after the join, since until then the link thread uses it. A second call finds
// nothing joinable and fd_ already at -1.
void SimOutput::stop() {
  stopping_ = true;
  wake();
  if (link_.joinable()) link_.join();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

// queued counts every call, including those dropped because max_queued commands are already
// waiting. The wake is sent after the lock is released.
bool SimOutput::send(const std::string& path, double value) {
  {
    std::lock_guard lock(mutex_);
    ++status_.queued;
    if (queue_.size() >= options_.max_queued) {
      ++status_.dropped;
      status_.last_error = "more than " + std::to_string(options_.max_queued) + " commands waited for the simulator; one dropped";
      return false;
    }
    queue_.push_back({path, set_command(path, value), Clock::now()});
  }
  wake();
  return true;
}

OutputStatus SimOutput::status() const {
  std::lock_guard lock(mutex_);
  OutputStatus s = status_;
  // For example, with probe_every 1000 ms and answer_within 500 ms, answers stays true for 2.5 s
  // after the last answer line.
  s.answers = s.connected && last_answer_at_ && Clock::now() - *last_answer_at_ < 2 * options_.probe_every + options_.answer_within;
  return s;
}

void SimOutput::fail_waiting(const std::string& why) {
  // [link thread, under the mutex] Commands older than their time to be delivered fail.
  const auto now = Clock::now();
  // The queue is in the order send() pushed, so the oldest is in front and the loop stops at the
  // first command still within deliver_within.
  while (!queue_.empty() && now - queue_.front().queued >= options_.deliver_within) {
    ++status_.failed;
    status_.last_error = queue_.front().line + ": " + why;
    queue_.pop_front();
  }
}

bool SimOutput::connect_once() {
  // The socket is non-blocking, so the connect below can be waited on in slices that notice
  // stop().
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::lock_guard lock(mutex_);
    status_.last_error = std::string("cannot make a TCP socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(address_.port));
  inet_pton(AF_INET, address_.address.c_str(), &at.sin_addr);
  int error = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      // ETIMEDOUT stands unless poll reports the socket writable before the 2 s deadline. It also
      // stands when stopping_ ends the wait.
      error = ETIMEDOUT;
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      while (!stopping_ && Clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, poll_ms(deadline)) > 0) {
          socklen_t size = sizeof error;
          // SO_ERROR gives the outcome of the pending connect, with 0 for success.
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
          break;
        }
      }
    }
  }
  if (error != 0) {
    close(fd);
    std::lock_guard lock(mutex_);
    status_.last_error = "cannot reach the simulator at " + address_.text() + " (" + std::strerror(error) + ")";
    return false;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // fd_ is set before write_all, which writes to fd_; buffered bytes and pending questions of an
  // earlier link are cleared. If the "data" line cannot be written, write_all has already
  // disconnected.
  fd_ = fd;
  received_.clear();
  asked_.clear();
  // No prompts from here on: an answer line is a value.
  if (!write_all("data\r\n", Clock::now() + options_.answer_within)) return false;
  std::lock_guard lock(mutex_);
  status_.connected = true;
  return true;
}

void SimOutput::disconnect(const std::string& why) {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  std::lock_guard lock(mutex_);
  status_.connected = false;
  status_.last_error = why;
  // Only commands count as failed; probes carry an empty path. last_error ends up as the last
  // failed command's line followed by the reason.
  for (const Asked& asked : asked_) {
    if (asked.path.empty()) continue;
    ++status_.failed;
    status_.last_error = asked.line + ": " + why;
  }
  asked_.clear();
}

bool SimOutput::write_all(const std::string& bytes, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (stopping_) return false;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error handled below rather than a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      disconnect(std::string("the link to the simulator broke (") + std::strerror(errno) + ")");
      return false;
    }
    // The deadline covers the whole write, not each partial send.
    if (Clock::now() >= deadline) {
      disconnect("the simulator took no more of what was sent within " +
                 std::to_string(options_.answer_within.count()) + " ms");
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, poll_ms(deadline));
  }
  return true;
}

bool SimOutput::read_answers() {
  char buffer[1024];
  for (;;) {
    // Reading continues until the socket has nothing more (EAGAIN), because poll reported it
    // readable only once.
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) {
      disconnect("the simulator closed the link");
      return false;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      disconnect(std::string("the link to the simulator broke (") + std::strerror(errno) + ")");
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    // A newline found past MaxAnswerBytes is not taken, so an overlong line stays in received_ and
    // trips the size check below.
    for (auto end = received_.find('\n'); end != std::string::npos && end <= MaxAnswerBytes; end = received_.find('\n')) {
      std::string line = received_.substr(0, end);
      received_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line nobody asked for (the simulator should write none in data mode) is passed over.
      if (asked_.empty()) continue;
      // Answers are matched to questions in order: each line answers the oldest `get` still
      // waiting. asked_ is touched only by the link thread, so it needs no lock.
      const Asked asked = std::move(asked_.front());
      asked_.pop_front();
      std::lock_guard lock(mutex_);
      last_answer_at_ = Clock::now();
      // A probe's answer refreshes last_answer_at_ only, which keeps status().answers true without
      // counting as a command answered.
      if (!asked.path.empty()) {
        ++status_.answered;
        status_.last_answer = asked.path + " = " + shown(line);
        status_.last_round_trip_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked.at).count();
      }
    }
    if (received_.size() > MaxAnswerBytes) {
      disconnect("the simulator answered a line longer than " + std::to_string(MaxAnswerBytes) + " bytes: " + shown(received_));
      return false;
    }
  }
  return true;
}

void SimOutput::run() {
  // The process's signals are the main thread's to take.
  sigset_t all;
  sigfillset(&all);
  // Blocking every signal here leaves them to be delivered to other threads.
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  auto pause = std::chrono::milliseconds(250);
  auto next_try = Clock::now();  // when to try to connect again
  auto next_probe = Clock::now();
  while (!stopping_) {
    const auto now = Clock::now();
    if (fd_ < 0) {
      bool waiting = false;
      {
        std::lock_guard lock(mutex_);
        fail_waiting(status_.last_error.empty() ? "no link to the simulator" : status_.last_error);
        waiting = !queue_.empty();
      }
      // A click while the link is down tries at once rather than waiting out the pause.
      if (now >= next_try || (waiting && now + std::chrono::milliseconds(100) < next_try)) {
        if (connect_once()) {
          pause = std::chrono::milliseconds(250);
          next_probe = Clock::now();
        } else {
          next_try = Clock::now() + pause;
          // The pause doubles on each failure, 250, 500, 1000 ms and so on, up to retry_most, and
          // returns to 250 ms after a success.
          pause = std::min(pause * 2, options_.retry_most);
          std::lock_guard lock(mutex_);
          fail_waiting(status_.last_error);
        }
      }
      if (fd_ < 0) {
        pollfd p{wake_fd_, POLLIN, 0};
        // The wait lasts until the next try or a wake, between 1 and 100 ms. The counter is then
        // drained so the next poll waits again.
        poll(&p, 1, static_cast<int>(std::clamp<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(next_try - Clock::now()).count(), 1, 100)));
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
        continue;
      }
    }
    // The commands queued go out at once, each a `set` and its `get`, as many as may wait for
    // their answers (the rest stay queued, within its bound); the answers are read as they come.
    std::deque<Command> commands;
    {
      std::lock_guard lock(mutex_);
      // The queue moves out only while the commands in flight and those taken stay below
      // max_queued; the rest stay queued.
      while (!queue_.empty() && asked_.size() + commands.size() < options_.max_queued) {
        commands.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    for (Command& command : commands) {
      if (fd_ < 0 || !write_all(command.line + "\r\nget " + command.path + "\r\n", Clock::now() + options_.answer_within)) {
        std::lock_guard lock(mutex_);
        ++status_.failed;
        // write_all has set last_error when it disconnected, so the failed command is named in
        // front of that reason.
        status_.last_error = command.line + ": " + status_.last_error;
        continue;
      }
      asked_.push_back({command.path, command.line, Clock::now()});
      std::lock_guard lock(mutex_);
      ++status_.sent;
      status_.last_sent = command.line;
    }
    if (fd_ < 0) continue;
    // A probe goes out only when nothing is awaiting an answer. Its empty path marks it for
    // read_answers and disconnect.
    if (asked_.empty() && Clock::now() >= next_probe) {
      next_probe = Clock::now() + options_.probe_every;
      if (!write_all(std::string("get ") + ProbePath + "\r\n", Clock::now() + options_.answer_within)) continue;
      asked_.push_back({"", "", Clock::now()});
    }
    if (!asked_.empty() && Clock::now() - asked_.front().at >= options_.answer_within) {
      disconnect("the simulator did not answer within " + std::to_string(options_.answer_within.count()) + " ms");
      // next_try is set to now, so the next pass tries to reconnect at once.
      next_try = Clock::now();
      continue;
    }
    // Until the simulator writes, a command is queued, or a tenth of a second passes.
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(p, 2, 100) > 0) {
      if (p[1].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
      }
      if (p[0].revents != 0) read_answers();
    }
    // While answers are awaited, the probe is pushed back, so probing starts again only after
    // probe_every has passed with the link idle.
    if (fd_ >= 0 && !asked_.empty()) next_probe = Clock::now() + options_.probe_every;
  }
}

}  // namespace gaugehost

#endif
