// The panel process as the server of `serve` sees it: starting it (this program again, with the
// pipes of serve_pipe.h), sending it token values and commands, reading its answers within a
// time limit, and telling how it ended when it stops: which gauge it was calling into, and
// whether it crashed, hung, failed one of the host's checks or broke the protocol.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/serve_pipe.h"

namespace gaugehost::serve {

// The child stopped or broke the protocol: which gauge it was calling, and how it ended.
struct ProcessStopped {
  long long gauge;    // index, or -1
  std::string phase;  // load, start, update, click, draw
  std::string how;
};

struct KeyFrom {
  uint32_t event, value;
  std::size_t gauge;
};

struct Answer {
  std::vector<KeyFrom> keys;
  std::string picture;  // RGB
  int width = 0, height = 0;
  std::string json;
  std::string error;
};

class PanelProcess {
 public:
  struct Place {
    bool loaded;
    int width, height;
    std::string note;
  };

  PanelProcess(int panel_width, int panel_height) : width_(panel_width), height_(panel_height) {}
  ~PanelProcess() { stop(); }
  PanelProcess(const PanelProcess&) = delete;
  PanelProcess& operator=(const PanelProcess&) = delete;

  // Starts the child and waits for it to load the panel. Throws ProcessStopped.
  void start(const std::string& panel_text, const std::string& panel_name, const std::string& folder,
             const std::set<std::string>& leave_out, std::chrono::milliseconds limit);
  // A token value for the child; it sends no answer.
  void set(uint32_t token, double value);
  // Sends a command and reads its answer. Throws ProcessStopped.
  Answer ask(const std::string& command, std::chrono::milliseconds limit);
  // Kills the child (if it runs) and closes the pipes.
  void stop();

  // As the child reported them when it started.
  const std::vector<Place>& places() const { return places_; }
  const std::set<uint32_t>& reads() const { return reads_; }

 private:
  // A line either reader does not expect: the child's report of a fault (thrown as
  // ProcessStopped), or a broken conversation.
  [[noreturn]] void fault_or_unexpected(const std::vector<std::string>& w, const std::string& line,
                                        Clock::time_point deadline);
  void send(const std::string& text);
  void close_pipes();
  void read_line(std::string& line, Clock::time_point deadline);
  void read_bytes(std::string& out, std::size_t count, Clock::time_point deadline);
  [[noreturn]] void late();
  [[noreturn]] void broken(const std::string& what);
  [[noreturn]] void throw_stopped(const std::string& message);
  // The child closed its end: wait (briefly) for it to end and say how it did.
  [[noreturn]] void wait_for_end(Clock::time_point deadline);

  int width_, height_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::unique_ptr<PipeReader> reader_;
  std::vector<Place> places_;
  std::set<uint32_t> reads_;
  long long calling_ = -1;
  std::string phase_ = "load";
};

}  // namespace gaugehost::serve
