// Reading and writing the pipes between the server of `serve` and its panel process.
#if !defined(_WIN32)

#include "commands/serve_pipe.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/errors.h"
#include "common/parse.h"

namespace gaugehost::serve {

// Throws for a word that does not read as a base-10 number or falls outside low..high inclusive,
// quoting the word in the message.
long long integer(const std::string& word, long long low, long long high) {
  const auto value = whole_number(word, 10);
  if (!value || *value < low || *value > high) throw GaugeError("bad number " + gaugehost::quoted(word));
  return *value;
}

PipeReader::Result PipeReader::line(std::string& out, std::optional<Clock::time_point> deadline) {
  while (true) {
    if (const auto end = buffer_.find('\n', start_); end != std::string::npos) {
      // A finished line over MaxLine counts as closed, and so does more than MaxLine bytes
      // buffered with no newline yet, so a child cannot grow the buffer without bound between
      // lines.
      if (end - start_ > MaxLine) return Result::closed;
      out.assign(buffer_, start_, end - start_);
      start_ = end + 1;
      return Result::ok;
    }
    if (buffer_.size() - start_ > MaxLine) return Result::closed;
    if (const Result r = fill(deadline); r != Result::ok) return r;
  }
}

PipeReader::Result PipeReader::bytes(std::string& out, std::size_t count, std::optional<Clock::time_point> deadline) {
  // Calls fill until count bytes are buffered; count itself is not checked against any bound here.
  while (buffer_.size() - start_ < count) {
    if (const Result r = fill(deadline); r != Result::ok) return r;
  }
  out.assign(buffer_, start_, count);
  start_ += count;
  return Result::ok;
}

PipeReader::Result PipeReader::fill(std::optional<Clock::time_point> deadline) {
  // Consumed bytes are dropped only once all of them are consumed or more than 1 MiB has piled up,
  // so the buffer is not shifted on every read.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > (1 << 20)) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  while (true) {
    int wait = -1;
    if (deadline) {
      // Milliseconds are truncated: with 0.7 ms left, left is 0 and the call reports late without
      // polling. The wait is capped at 2^30 so it fits poll's int.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Result::late;
      wait = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Result::closed;
    if (ready == 0) return Result::late;
    char chunk[1 << 16];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // A signal or a spurious readiness retries, recomputing the time left; end of file (0) or any
    // other error counts as closed.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Result::closed;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return Result::ok;
  }
}

}  // namespace gaugehost::serve

#endif
