// The check processes of the Windows build: this program again, started with the hidden phase
// options (validate --phase ...), its results through a pipe, the call under way through a named
// shared page; its exception filter names a stack overflow before the process ends.
#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/errors.h"
#include "common/format.h"
#include "common/supervisor.h"
#include "validator/check_child.h"
#include "validator/driver.h"
#include "validator/isolation.h"
#include "validator/phases.h"

namespace gaugehost::validation {
namespace {

using Clock = std::chrono::steady_clock;

// The command line of the check process quotes its arguments as the C runtime splits them.
std::string quote_argument(const std::string& arg) {
  // Each run of backslashes is held back until the next character decides it: before a quote it
  // becomes 2n+1 backslashes and the quote, elsewhere it stays as it is. For example, a\"b becomes
  // "a\\\"b".
  std::string out = "\"";
  std::size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(2 * slashes + 1, '\\');
      slashes = 0;
    } else {
      out.append(slashes, '\\');
      slashes = 0;
    }
    if (c != '\\') out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

// How the check process ended, as the supervisor's fault: an exception is a crash named like
// the runner names it, any other status an exit.
ChildFault end_fault(DWORD code, const std::string& call) {
  // The exception filter below ends the process with the exception code as its exit code, so that
  // code comes back here and is matched against the named codes.
  const char* name = code == 0xC0000005   ? "EXCEPTION_ACCESS_VIOLATION"
                     : code == 0xC00000FD ? "EXCEPTION_STACK_OVERFLOW"
                     : code == 0xC0000094 ? "EXCEPTION_INT_DIVIDE_BY_ZERO"
                     : code == 0xC000001D ? "EXCEPTION_ILLEGAL_INSTRUCTION"
                     : code == 0xC0000096 ? "EXCEPTION_PRIV_INSTRUCTION"
                     : code == 0xC0000409 ? "EXCEPTION_STACK_BUFFER_OVERRUN"
                                          : nullptr;
  if (name != nullptr) return {ChildFault::Kind::crashed, call, name};
  // Any other status with both top bits set is in the error severity range of NTSTATUS, so it is
  // reported as a crash with the code in 8 hex digits.
  if (code >= 0xC0000000u) return {ChildFault::Kind::crashed, call, "exception " + hex(code, 8)};
  return {ChildFault::Kind::ended, call, std::to_string(code)};
}

// The check process's standard output. run_phase_child sets it before installing the filter. It
// stays null in the validator's own process.
HANDLE child_output = nullptr;

// Only a stack overflow gets a C line, which ChildReader keeps as the crash note. The text is a
// static array, so writing it needs nothing from the exhausted stack.
LONG WINAPI child_exception_filter(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code == 0xC00000FD && child_output != nullptr) {
    static const char text[] = "C\ta stack overflow\n";
    DWORD written = 0;
    WriteFile(child_output, text, sizeof text - 1, &written, nullptr);
  }
  // Ending the process with the exception code lets the validator's end_fault name the crash from
  // the exit code alone.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

ChildOutcome run_in_child(const std::string& phase, const std::string& path, const Settings& settings,
                          double timeout_seconds, ModuleReport& report, std::ostream& err) {
  // The counter is added to the process id in the mapping name, so each check process this
  // validator starts gets a name of its own.
  static int counter = 0;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE results_read, results_write, errors_read, errors_write;
  if (!CreatePipe(&results_read, &results_write, &inherit, 0) || !CreatePipe(&errors_read, &errors_write, &inherit, 0)) {
    throw GaugeError("cannot create a pipe for the check process");
  }
  // Only the write ends go to the child; the read ends stay in this process alone.
  SetHandleInformation(results_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errors_read, HANDLE_FLAG_INHERIT, 0);
  const std::string note_name =
      "gaugehost-validate-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, CurrentCallSize, note_name.c_str());
  char* call_note = mapping == nullptr ? nullptr
                                       : static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, CurrentCallSize));
  // The note starts empty, so a crash before the first call names no call rather than stale bytes.
  if (call_note != nullptr) call_note[0] = '\0';
  char self[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = quote_argument(self) + " validate --phase " + phase + " --strictness " +
                        std::to_string(settings.strictness) + " --seed " + std::to_string(settings.seed) +
                        " --round " + std::to_string(settings.round) + " --call-note " + note_name + " " +
                        quote_argument(path);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = results_write;
  startup.hStdError = errors_write;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  std::fflush(stderr);
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    throw GaugeError("cannot start the check process (error " + std::to_string(GetLastError()) + ")");
  }
  // After these closes the child holds the only write ends.
  CloseHandle(results_write);
  CloseHandle(errors_write);
  ChildReader reader(report, err, true, phase);
  // Reads only what PeekNamedPipe reports as waiting, so the loop never blocks on a silent pipe.
  // Returns whether anything came.
  auto drain = [&](HANDLE pipe, bool results) {
    bool any = false;
    DWORD available = 0;
    char chunk[4096];
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD n = 0;
      if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr) || n == 0) break;
      if (results) {
        reader.results(chunk, n);
      } else {
        reader.errors(chunk, n);
      }
      any = true;
    }
    return any;
  };
  // The phase's time on this process's clock, whatever the check process sends.
  bool timed_out = false;
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    const bool answered = drain(results_read, true);
    drain(errors_read, false);
    // When output has just arrived, the loop checks the process without waiting and reads again;
    // otherwise it sleeps up to 20 ms. After the process exits, the pipes are drained once more
    // for what it wrote last.
    if (WaitForSingleObject(process.hProcess, answered ? 0 : 20) == WAIT_OBJECT_0) {
      drain(results_read, true);
      drain(errors_read, false);
      break;
    }
    // The deadline is kept on this process's clock, whatever the child sends. A terminated process
    // is given at most 5 s to go.
    if (Clock::now() > deadline) {
      timed_out = true;
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 5000);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(results_read);
  CloseHandle(errors_read);
  std::string call;
  if (call_note != nullptr) {
    // The child can fill all 1024 bytes, so the terminator is forced before the bytes are read as
    // a string.
    call_note[CurrentCallSize - 1] = '\0';
    call = call_note;
    UnmapViewOfFile(call_note);
  }
  if (mapping != nullptr) CloseHandle(mapping);
  if (timed_out) {
    reader.failed({ChildFault::Kind::hung, call, seconds_text(timeout_seconds)});
  } else if (code != 0) {
    reader.failed(end_fault(code, call));
  } else {
    reader.finished(call);
  }
  return {reader.runnable()};
}

// The check process's side of the exchange. It installs the filter, maps the validator's named
// page into current_call, runs the phase through a LineSink, and ends with status 0. std::_Exit
// skips atexit handlers and static destructors.
void run_phase_child(const std::string& phase, const std::string& path, const Settings& settings,
                     const std::string& call_note_name) {
  // These flags stop the system from showing error dialogs, so a crash ends the process instead of
  // leaving it waiting until the deadline.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  child_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetUnhandledExceptionFilter(child_exception_filter);
  if (!call_note_name.empty()) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, call_note_name.c_str());
    if (mapping != nullptr) current_call = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, CurrentCallSize));
  }
  LineSink sink(child_output);
  run_phase_on(sink, phase, path, settings);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace gaugehost::validation

#endif
