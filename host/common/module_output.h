// What a module runner writes on its standard output and standard error (the module's own
// printing, the runner's sanitizer or emulator lines), as the host shows it: never as bytes.
// Every line is escaped as terminal_text escapes (an escape sequence, a carriage return or a
// bell shows as \xNN) and labelled with the module, so nothing a module prints can pass for the
// host's own words, move the cursor or retitle the terminal:
//   orvikstab: value is \x1b[2J
//   orvikstab: AAAAAAAA... (1048176 more bytes)
//   gaugehost: orvikstab: 182330 lines (209715200 bytes) of its output not shown
// A line is cut at a bound; after a burst of lines the rest are counted, not shown, until the
// rate allows another, and a line of the host's says how many were left out, once lines can be
// shown again or when the runner ends.
//
// Counting is cheap (a flood is scanned for newlines, not escaped), so the host drains a runner
// that floods its pipe faster than the runner fills it, and the flood cannot hold the runner up
// until its deadline. The text goes to the stream the owner hands over, not to a global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

namespace gaugehost {

// The name a module's lines carry: its file name without the folder and the extension, escaped.
std::string module_label(const std::string& path);

// One runner's text, bounded per runner. `now` is monotonic_seconds() (supervisor.h), or any
// clock that does not go back. [one thread, the owner of the runner; from start to its end]
class ModuleOutput {
 public:
  struct Limits {
    std::size_t line_bytes = 400;  // of a line's own bytes shown; the rest is counted on the line
    double burst_lines = 40;       // shown one after the other before lines are counted instead
    double lines_per_second = 2;   // shown after a burst
  };

  ModuleOutput(std::string label, std::ostream& out) : ModuleOutput(std::move(label), out, Limits{}) {}
  ModuleOutput(std::string label, std::ostream& out, Limits limits);
  // Says what is left (finish()).
  ~ModuleOutput();
  ModuleOutput(const ModuleOutput&) = delete;
  ModuleOutput& operator=(const ModuleOutput&) = delete;

  // Bytes as the runner wrote them, read at `now`.
  void take(const char* data, std::size_t size, double now);
  // What was left out, said once a line could be shown again.
  void settle(double now);
  // The runner has ended: its last line, if it left one without a newline, and what was left out.
  void finish();

  // Left out so far and not yet said.
  uint64_t hidden_lines() const { return hidden_lines_; }

 private:
  void refill(double now);
  // The line under way has ended, with its newline or (the runner gone) without.
  void end_line(bool newline);
  void append(const char* data, std::size_t size);
  void say_hidden();

  std::string label_;
  std::ostream& out_;
  Limits limits_;
  std::string line_;          // the line under way, as much of it as is shown
  uint64_t line_size_ = 0;    // all its bytes so far
  bool line_open_ = false;    // a byte of it has come
  double tokens_ = 0;         // lines that may be shown now
  double refilled_at_ = 0;
  bool started_ = false;
  uint64_t hidden_lines_ = 0, hidden_bytes_ = 0;
};

}  // namespace gaugehost
