// gaugehost-runner: without arguments, the process that loads one gauge module and calls it for
// the host (remote/runner_process.h starts it): requests come on standard input, answers go out
// on standard output, and whatever the module prints goes to standard error. With arguments, its
// own command words (runner_command.h): `inspect`, which the host hands over to it, and the
// validator's check processes (`validate --phase ...`) that the host starts.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands/runner_command.h"
#include "common/supervisor.h"
#include "protocol/call_watch.h"
#include "runtime/runner_service.h"
#include "validator/check_child.h"
#include "validator/validate.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
namespace {

// A crash ends the runner with the exception's status, which the host says with the call its
// page names, as it says a signal on Linux.
LONG WINAPI end_on_exception(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(),
                   static_cast<UINT>(gaugehost::exception_status(exception->ExceptionRecord->ExceptionCode)));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(end_on_exception);
#else
  // A module that crashes its runner is reported by the host, from the status the runner ends
  // with; a core file of it would only be left lying where the user ran the command.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  gaugehost::end_on_fatal_signals();
  gaugehost::limit_this_process();
#endif
  // The page the host watches, where every call into the module is marked: mapped (and its
  // descriptor closed) before anything else, so that module code inherits no descriptor of the
  // host's but the pipes. inspect marks its calls there too.
  if (const char* reach = std::getenv("GAUGEHOST_CALL_PAGE"); reach != nullptr) {
    if (void* shared = gaugehost::map_shared_page(reach, sizeof(gaugehost::CallWatch))) {
      gaugehost::set_call_watch(static_cast<gaugehost::CallWatch*>(shared));
    }
#if defined(_WIN32)
    _putenv("GAUGEHOST_CALL_PAGE=");
#else
    unsetenv("GAUGEHOST_CALL_PAGE");
#endif
  }
  if (argc > 1) {
    gaugehost::set_phase_child(gaugehost::validation::run_phase_child);
    return gaugehost::runner_command(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  }
#if defined(_WIN32)
  _setmode(0, _O_BINARY);
  const int answers = _dup(1);
  _dup2(2, 1);
#else
  // A runner outlives no host: when the process that started it goes, so does it.
  const pid_t host = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != host) return 1;
  const int answers = dup(1);
  dup2(2, 1);
#endif
  return gaugehost::serve_runner(0, answers);
}
