// The pipes between the server of `serve` and its panel process: where the child finds its ends,
// how much one message may hold, and reading lines and payloads within a deadline.
//
// The protocol, one message a line, a payload of LEN bytes following its line:
//   server -> child   panel LEN | name LEN | dir LEN | leave LEN   (start, then) go
//                     set TOKEN VALUE | click X Y | clickg INDEX X Y | update N | frame | state
//   child -> server   place INDEX LOADED WIDTH HEIGHT LEN (its note) | reads TOKEN | ready (start)
//                     call INDEX WHAT (before each call into a module) | key EVENT VALUE INDEX
//                     picture WIDTH HEIGHT LEN (RGB) | json LEN | error LEN | fault INDEX LEN
//                     ok (the end of each answer)
// Everything the child sends is checked against its bounds before it is used.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace gaugehost::serve {

using Clock = std::chrono::steady_clock;

// The child's ends of the pipes.
constexpr int ChildIn = 3;
constexpr int ChildOut = 4;
// The most one line or payload of the protocol may hold (a picture is checked against the
// panel's size, which the panel file bounds).
constexpr std::size_t MaxLine = 256;
constexpr std::size_t MaxText = 16 << 20;

// A decimal number of a message, from low to high; GaugeError otherwise.
long long integer(const std::string& word, long long low, long long high);

// Reads lines and payloads from a pipe, each within a deadline (none: wait for ever).
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  enum class Result { ok, closed, late };

  // A line without its '\n'; a line longer than MaxLine counts as closed.
  Result line(std::string& out, std::optional<Clock::time_point> deadline);
  Result bytes(std::string& out, std::size_t count, std::optional<Clock::time_point> deadline);

 private:
  Result fill(std::optional<Clock::time_point> deadline);

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace gaugehost::serve
