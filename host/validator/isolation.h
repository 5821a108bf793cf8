// Check processes: every phase after the binary checks runs in a process of its own, so that a
// crash, a hang or a stack fault in module code is a FAIL naming the step and the call, and the
// validator carries on. The process is the module's runner program (on Windows this program)
// started with the hidden phase options by the supervisor (common/supervisor.h); its end is
// check_child_posix.cpp, or check_child_windows.cpp in a Windows build (the Windows program, and
// the runner under Wine), whose fault handler or exception filter names a stack overflow and, on
// Linux, a write past a guarded text buffer. All speak the same lines (isolation.cpp):
//   B <check> <step>            the step about to run
//   R <level> <check> <message> a result
//   P <text>                    progress
//   C <text>                    what the crash was, from the fault handler
//   D <0|1>                     the end, and whether the gauge can run
// Module code can write these lines, so they only fill in the report. The verdict on the process
// is the validator's: it passes its run only when it exits 0 within the phase's time on the
// validator's clock with its end marker last; lines after the marker are out of step.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

#include "common/supervisor.h"
#include "validator/phase_settings.h"
#include "validator/report.h"
#include "validator/validate.h"

namespace gaugehost::validation {

// The page shared with a check process, where it keeps the call into module code under way
// (driver.h), so that a crash or a hang names it.
inline constexpr std::size_t CurrentCallSize = 1024;

// The check process's end: tab-separated lines to the validator.
class LineSink : public Sink {
 public:
#if defined(_WIN32)
  explicit LineSink(void* out) : out_(out) {}  // a HANDLE
#else
  explicit LineSink(int fd) : fd_(fd) {}
#endif
  void begin(const std::string& check, const std::string& step) override;
  void result(CheckLevel level, const std::string& check, const std::string& message) override;
  void progress(const std::string& text) override;
  void done(bool runnable);

 private:
  void send(std::string line);
#if defined(_WIN32)
  void* out_;
#else
  int fd_;
#endif
};

// The last line of the check process's stderr worth showing: a sanitizer's summary or error
// line first, else the last non-empty line.
std::string stderr_summary(const std::string& text);

// What the validator reads back from a check process, and the FAIL when it does not finish.
class ChildReader {
 public:
  ChildReader(ModuleReport& report, std::ostream& err, bool show_progress, const std::string& phase)
      : report_(report), err_(err), show_progress_(show_progress), step_check_(phase + ".start") {}

  void results(const char* data, std::size_t n);
  void errors(const char* data, std::size_t n);
  bool runnable() const { return runnable_; }

  // The process was stopped or ended otherwise than with status 0: a FAIL naming the step, the
  // call and what it said of its crash, whatever lines it sent.
  void failed(const ChildFault& fault);
  // The process exited 0: a FAIL unless its end marker came, and came last.
  void finished(const std::string& call);

 private:
  void line(std::string text);

  ModuleReport& report_;
  std::ostream& err_;
  bool show_progress_;
  std::string buffer_, error_text_;
  std::string step_ = "starting", step_check_, crash_note_;
  bool completed_ = false, runnable_ = true;
  std::string after_end_;  // the first line that came after the end marker
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now() - std::chrono::seconds(10);
};

struct ChildOutcome {
  bool runnable = true;  // records phase: the gauge can run
};

// Runs one phase in a check process; its results go into the report. A crash, an exit without
// the end marker or a step without an answer within the time limit is a FAIL naming the step
// and the call.
ChildOutcome run_in_child(const std::string& phase, const std::string& path, const Settings& settings,
                          double timeout_seconds, ModuleReport& report, std::ostream& err);

}  // namespace gaugehost::validation
