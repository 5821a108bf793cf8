// Key events out to a running flight simulator: each click that the panel file's [Outputs] maps
// becomes one `set PROPERTY VALUE` on the simulator's property server (its telnet-style text
// protocol over TCP), so a click changes exactly that one property and leaves every other as the
// simulator has it. (The generic protocol's input side would not do: every datagram sets every
// chunk it names, so a click would also write back whatever stale values the other chunks held.)
//
// Sending never holds up a frame: the panel queues a command and goes on; a thread of our own
// connects, sends, and reads the simulator's answers. A simulator that is not running, is slow,
// goes away and comes back, or answers garbage costs a counted failure and a reason on the page:
// the queue is bounded (a command beyond it is dropped and counted), a command that cannot be
// delivered within a second of its click fails (a click is not played minutes later), the link is
// tried again with a growing pause, and an answer line has a bound.
//
// After `data` (no prompts), each `set` is followed by `get` of the same property: the reply is
// the simulator's value as it now stands, which is how we know it answered. The replies come in
// the order asked and are read as they come, so a simulator slow to answer (one that draws in
// software polls its server a few times a second) holds up no click behind it; one that leaves a
// question unanswered for answer_within has the link closed and made again. While the link is up
// and idle a `get` of the simulator's clock every two seconds tells whether it still answers.
#pragma once

#if !defined(_WIN32)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "live/generic_protocol.h"
#include "scripts/panel_file.h"

namespace gaugehost {

// Where key events go (--output): "tcp:PORT" (the simulator on this machine) or
// "tcp:ADDRESS:PORT". Throws UsageError otherwise.
struct OutputAddress {
  std::string address = "127.0.0.1";
  int port = 0;
  static OutputAddress parse(const std::string& given);
  std::string text() const { return "tcp:" + address + ":" + std::to_string(port); }
};

// One line of [Outputs] made ready to send: the property path (a chunk's name given there stands
// for the chunk's node), and the chunk of the simulator's output that carries the property's value
// (what a toggle or a step starts from), if one does.
struct OutputRule {
  PanelOutput output;
  std::string path;
  int chunk = -1;
};
using OutputMap = std::map<uint32_t, OutputRule>;  // by key event

// The panel file's [Outputs] against the protocol the simulator sends (none: no --protocol).
// Throws GaugeError naming FILE:LINE for a chunk name the protocol does not send (or one without
// a node), and for a toggle or a step whose property no chunk sends: it would start from a value
// made up.
OutputMap output_mapping(const GenericProtocol* protocol, const PanelFile& file);

// The value a rule sends, from the property's value as the simulator last sent it (its chunk's
// value undone of the chunk's factor and offset); nullopt, with the reason, when it needs that
// value and none came yet.
struct OutputValue {
  std::optional<double> value;
  std::string why_not;
};
OutputValue output_value(const OutputRule& rule, const GenericProtocol* protocol, std::optional<double> chunk_value);

// The command line for a property and a value: "set /controls/switches/master-bat 1".
std::string set_command(const std::string& path, double value);

struct OutputStatus {
  std::string target;           // "tcp:127.0.0.1:5501"
  bool connected = false;
  bool answers = false;         // it answered within the last few seconds
  uint64_t queued = 0;          // commands given to send
  uint64_t sent = 0;            // written to the simulator
  uint64_t answered = 0;        // of them, answered
  uint64_t failed = 0;          // not delivered (no link within a second, the link broke) or not answered
  uint64_t dropped = 0;         // beyond the queue's bound
  std::string last_sent;        // "set /controls/switches/master-bat 1"
  std::string last_answer;      // "/controls/switches/master-bat = 1"
  double last_round_trip_ms = 0;  // from its `set` written to its `get` answered
  std::string last_error;       // why the last failure failed
};

struct OutputOptions {
  std::chrono::milliseconds deliver_within{1000};   // a command not written by then fails
  std::chrono::milliseconds answer_within{3000};    // an answer not read by then fails
  std::chrono::milliseconds probe_every{2000};      // an idle link's `get` of the clock
  std::chrono::milliseconds retry_most{5000};       // the longest pause between tries to connect
  std::size_t max_queued = 64;  // waiting to be sent, and sent waiting for their answers, each
};

// [any thread] Every method may be called from any thread; the link runs on a thread of its own.
class SimOutput {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t MaxAnswerBytes = 4096;

  SimOutput(OutputAddress address, OutputOptions options = {});
  ~SimOutput();
  SimOutput(const SimOutput&) = delete;
  SimOutput& operator=(const SimOutput&) = delete;

  // Queues `set PATH VALUE`; false (counted as dropped) when the queue is full.
  bool send(const std::string& path, double value);
  OutputStatus status() const;
  // Ends the link, within a tenth of a second. Once is enough.
  void stop();

 private:
  struct Command {
    std::string path, line;
    Clock::time_point queued;
  };
  // A question sent, its answer not yet read: a command's `get` (its path and its `set` line), or
  // the probe (no path).
  struct Asked {
    std::string path, line;
    Clock::time_point at;
  };
  void run();
  bool connect_once();
  // Closes the link; every question unanswered fails with the reason.
  void disconnect(const std::string& why);
  void fail_waiting(const std::string& why);
  bool write_all(const std::string& bytes, Clock::time_point deadline);
  // What the simulator wrote, read as it comes; each line the answer to the oldest question.
  bool read_answers();
  void wake();

  const OutputAddress address_;
  const OutputOptions options_;
  std::atomic<bool> stopping_{false};
  int fd_ = -1;     // [link thread]
  int wake_fd_ = -1;  // an eventfd: a command queued
  std::string received_;     // [link thread] bytes of a line not yet ended
  std::deque<Asked> asked_;  // [link thread]
  std::thread link_;

  mutable std::mutex mutex_;  // guards what follows
  std::deque<Command> queue_;
  OutputStatus status_;
  std::optional<Clock::time_point> last_answer_at_;
};

}  // namespace gaugehost

#endif
