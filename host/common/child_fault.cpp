// The wording of a supervised process's faults, and the fault its end status shows, on both
// systems: the Windows program's check processes and a Windows runner under Wine use the same
// exception table, so a crash reads the same whichever host saw it.
#include "common/child_fault.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/child_side.h"
#include "common/supervisor.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#endif

namespace gaugehost {

// %g drops trailing zeros (10 gives "10", 0.5 gives "0.5") but switches to exponent form for large
// values (1000000 gives "1e+06").
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Each kind is worded twice, once naming the call under way and once for a fault outside any known
// call; detail goes in as given.
std::string fault_words(const ChildFault& fault) {
  const bool in_call = !fault.call.empty();
  switch (fault.kind) {
    case ChildFault::Kind::crashed:
      return in_call ? "the module crashed in " + fault.call + " (" + fault.detail + ")"
                     : "the module runner stopped on " + fault.detail + " outside module code";
    case ChildFault::Kind::hung:
      return in_call ? "the module did not return from " + fault.call + " within " + fault.detail + " s: stopped"
                     : "the module runner did not answer within " + fault.detail + " s: stopped";
    case ChildFault::Kind::ended:
      return in_call ? "the module ended its runner with status " + fault.detail + " in " + fault.call
                     : "the module runner ended with status " + fault.detail + " while a call was under way";
    case ChildFault::Kind::broke_format:
      return "the module runner broke the message format: " + fault.detail;
    case ChildFault::Kind::out_of_step:
      // An empty detail drops the colon as well.
      return "the module runner sent an answer out of step" + (fault.detail.empty() ? "" : ": " + fault.detail);
    case ChildFault::Kind::could_not_start:
      return "cannot start the module runner " + fault.detail;
    case ChildFault::Kind::out_of_memory:
      return in_call ? "the module ran out of its " + fault.detail + " in " + fault.call
                     : "the module runner ran out of its " + fault.detail;
  }
  // Reached only for a Kind value outside the enumerators, since every case above returns.
  return "the module runner failed";
}

namespace {

// The exceptions a module's code meets, each its own status.
struct NamedException {
  uint32_t code;
  const char* name;
};
// An entry's position is its status (ExceptionStatus plus its index), so the process that ends and
// the host that reads the status must share this order.
constexpr NamedException Exceptions[] = {
    {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},    {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
    {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},  {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},    {0xC0000409u, "EXCEPTION_STACK_BUFFER_OVERRUN"},
    {0x80000003u, "EXCEPTION_BREAKPOINT"},          {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
    {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},  {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},       {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
};
constexpr int ExceptionCount = static_cast<int>(std::size(Exceptions));
// 230 + 12 = 242 still fits the low byte that Wine keeps; 242 itself means an exception outside
// the table.
static_assert(ExceptionStatus + ExceptionCount < 256, "a status Wine keeps whole");

// The fault of a status from a Windows build's exception_status, if it is one.
std::optional<ChildFault> exception_fault(int exit_code, const std::string& call) {
  // Accepts 230 to 242 inclusive: 230 gives EXCEPTION_ACCESS_VIOLATION, 242 gives "an exception".
  if (exit_code < ExceptionStatus || exit_code > ExceptionStatus + ExceptionCount) return std::nullopt;
  const int at = exit_code - ExceptionStatus;
  return ChildFault{ChildFault::Kind::crashed, call, at < ExceptionCount ? Exceptions[at].name : "an exception"};
}

// Whole MiB, rounding down.
std::string mib_text(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// A code outside the table gets ExceptionStatus + ExceptionCount: 0xC0000135 gives 242.
int exception_status(uint32_t code) {
  for (int i = 0; i < ExceptionCount; ++i) {
    if (Exceptions[i].code == code) return ExceptionStatus + i;
  }
  return ExceptionStatus + ExceptionCount;
}

std::string exception_name(uint32_t code) {
  for (const NamedException& e : Exceptions) {
    if (e.code == code) return e.name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
  return text;
}

#if defined(_WIN32)

std::string signal_name(int signal) { return "signal " + std::to_string(signal); }

bool Supervised::ended_cleanly(int status) { return status == 0; }

// The memory status is checked first, then the table's statuses, then raw codes that are errors
// (0xC0000000 and up) or the breakpoint; any other status is an exit code, given as unsigned
// decimal.
ChildFault Supervised::end_fault(int status, const std::string& call) {
  const auto code = static_cast<uint32_t>(status);
  if (status == OutOfMemoryStatus) return {ChildFault::Kind::out_of_memory, call, mib_text(RunnerMemoryBytes)};
  if (auto fault = exception_fault(status, call)) return *fault;
  // Ended by an exception no filter of ours saw.
  if (code >= 0xC0000000u || code == 0x80000003u) return {ChildFault::Kind::crashed, call, exception_name(code)};
  return {ChildFault::Kind::ended, call, std::to_string(code)};
}

#else

// sigabbrev_np gives the name without its "SIG" prefix, or null for a number it does not know.
std::string signal_name(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

bool Supervised::ended_cleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The order matters: 120 means memory, 230 to 242 a Windows exception under Wine, then a real
// signal, then 161 to FatalSignalStatus + NSIG - 1 as a signal the process ended itself on, so
// exit 171 reads as signal 11, SIGSEGV.
ChildFault Supervised::end_fault(int status, const std::string& call) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == OutOfMemoryStatus) {
    return {ChildFault::Kind::out_of_memory, call, mib_text(RunnerMemoryBytes)};
  }
  if (WIFEXITED(status)) {
    if (auto fault = exception_fault(WEXITSTATUS(status), call)) return *fault;  // a Windows build under Wine
  }
  if (WIFSIGNALED(status)) return {ChildFault::Kind::crashed, call, signal_name(WTERMSIG(status))};
  if (WIFEXITED(status) && WEXITSTATUS(status) > FatalSignalStatus && WEXITSTATUS(status) < FatalSignalStatus + NSIG) {
    return {ChildFault::Kind::crashed, call, signal_name(WEXITSTATUS(status) - FatalSignalStatus)};
  }
  // A status that is neither an exit nor a signal gives -1.
  return {ChildFault::Kind::ended, call, std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
}

#endif

}  // namespace gaugehost
