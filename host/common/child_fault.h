// How a supervised process's faults are said: the fault as the host saw it, a typed value; its one
// wording, where it is shown; and the end statuses by which a supervised process tells the host
// what ended it (a signal, an exception, its memory limit), read by Supervised::end_fault.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/errors.h"

namespace gaugehost {

// What went wrong with a supervised process, as the host saw it.
struct ChildFault {
  enum class Kind {
    crashed,          // it died of a signal it did not get from the host
    hung,             // the host killed it at its deadline
    ended,            // it exited while the host still waited for it
    broke_format,     // it sent bytes that are not a message
    out_of_step,      // it sent a message nobody asked for
    could_not_start,  // the program did not start, or did not greet as a runner
    out_of_memory,    // it ended with OutOfMemoryStatus: an allocation failed at its memory limit
  };
  Kind kind = Kind::crashed;
  // The module call under way, in words ("the value_callback of element 1 (needle)"); empty when
  // none is known. It names the call only; it never decides the kind.
  std::string call;
  // crashed: the signal's name; hung: the seconds waited; ended: the exit status; broke_format
  // and out_of_step: what was wrong; could_not_start: the program and why.
  std::string detail;
};

// The one wording of a fault, where it is shown:
//   "the module crashed in the value_callback of element 1 (needle) (SIGSEGV)"
//   "the module did not return from gauge_callback with service 2 within 10 s: stopped"
//   "the module runner ended with status 0 while a call was under way"
std::string fault_words(const ChildFault& fault);

// A GaugeError that keeps the fault it words.
class ChildFaultError : public GaugeError {
 public:
  explicit ChildFaultError(ChildFault fault) : GaugeError(fault_words(fault)), fault_(std::move(fault)) {}
  const ChildFault& fault() const { return fault_; }

 private:
  ChildFault fault_;
};

// "SIGSEGV" and the like, or "signal N".
std::string signal_name(int signal);

// Seconds as a message says them: "10", "0.5".
std::string seconds_text(double seconds);

// A supervised process ends itself on a signal that would end it (end_on_fatal_signals), with
// this status plus the signal's number, which the host says as a crash by that signal. So no
// emulator running it has a signal of its own to speak of (qemu's "uncaught target signal"
// line beside the host's message), and no core file is left where the user works.
inline constexpr int FatalSignalStatus = 160;

// A supervised process whose allocation fails at its limit (limit_this_process) ends with this
// status, which the host says as running out of memory.
inline constexpr int OutOfMemoryStatus = 120;  // below the 128 + signal a sandbox ends with

// A supervised process built for Windows (the Windows program's check processes, and the
// runner under Wine) ends itself on an exception with this status plus the exception's place in
// one table (exception_status), which the host says as a crash by that exception on either
// system: a Windows exit code is cut to its low byte where Wine runs it on Linux.
inline constexpr int ExceptionStatus = 230;
// The status for a Windows exception code, and its name: "EXCEPTION_ACCESS_VIOLATION", or
// "exception 0xC0000135" for one outside the table.
int exception_status(uint32_t code);
std::string exception_name(uint32_t code);

}  // namespace gaugehost
