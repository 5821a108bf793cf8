// The check process's end in a Windows build (check_child.h): the Windows program's own check
// processes, and the runner's under Wine. Its exception filter names a stack overflow, then ends
// the process with the exception's status (common/supervisor.h), which the validator says.
#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>

#include "common/supervisor.h"
#include "validator/check_child.h"
#include "validator/driver.h"
#include "validator/isolation.h"
#include "validator/phases.h"

namespace gaugehost::validation {
namespace {

HANDLE child_output = nullptr;

LONG WINAPI child_exception_filter(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code == 0xC00000FD && child_output != nullptr) {
    static const char text[] = "C\ta stack overflow\n";
    DWORD written = 0;
    WriteFile(child_output, text, sizeof text - 1, &written, nullptr);
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exception_status(code)));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void run_phase_child(const std::string& phase, const std::string& path, const Settings& settings,
                     const std::string& call_note) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  child_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetUnhandledExceptionFilter(child_exception_filter);
  current_call = static_cast<char*>(map_shared_page(call_note, CurrentCallSize));
  LineSink sink(child_output);
  run_phase_on(sink, phase, path, settings);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace gaugehost::validation

#endif
