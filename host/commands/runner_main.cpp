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
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
namespace {

int answers_fd = -1;

// No process of the host can read our marks here, so a crash is reported by the runner itself:
// one last answer naming the call and the exception, then the process ends.
LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  const char* name = code == EXCEPTION_ACCESS_VIOLATION       ? "EXCEPTION_ACCESS_VIOLATION"
                     : code == EXCEPTION_STACK_OVERFLOW       ? "EXCEPTION_STACK_OVERFLOW"
                     : code == EXCEPTION_ILLEGAL_INSTRUCTION  ? "EXCEPTION_ILLEGAL_INSTRUCTION"
                     : code == EXCEPTION_INT_DIVIDE_BY_ZERO   ? "EXCEPTION_INT_DIVIDE_BY_ZERO"
                     : code == EXCEPTION_PRIV_INSTRUCTION     ? "EXCEPTION_PRIV_INSTRUCTION"
                                                              : nullptr;
  char text[64];
  if (name == nullptr) {
    std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    name = text;
  }
  const gaugehost::CallWatch& watch = gaugehost::call_watch();
  gaugehost::Answer answer;
  answer.error = watch.what != 0 ? "the module crashed in " + gaugehost::describe_call(watch) + " (" + name + ")"
                                 : std::string("the module runner stopped on ") + name + " outside module code";
  const gaugehost::Bytes bytes = gaugehost::frame(gaugehost::encode(answer));
  _write(answers_fd, bytes.data(), static_cast<unsigned>(bytes.size()));
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
#if !defined(_WIN32)
  // A module that crashes its runner is reported by the host, from the status the runner ends
  // with; a core file of it would only be left lying where the user ran the command.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  gaugehost::end_on_fatal_signals();
  gaugehost::limit_this_process();
  // The page the host watches, where every call into the module is marked: mapped and its
  // descriptor closed before anything else, so that module code inherits no descriptor of the
  // host's but the pipes. inspect marks its calls there too.
  if (const char* text = std::getenv("GAUGEHOST_WATCH_FD"); text != nullptr) {
    const int fd = std::atoi(text);
    void* shared = mmap(nullptr, sizeof(gaugehost::CallWatch), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared != MAP_FAILED) gaugehost::set_call_watch(static_cast<gaugehost::CallWatch*>(shared));
    close(fd);
    unsetenv("GAUGEHOST_WATCH_FD");
  }
#endif
  if (argc > 1) {
    gaugehost::set_phase_child(gaugehost::validation::run_phase_child);
    return gaugehost::runner_command(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  }
#if defined(_WIN32)
  _setmode(0, _O_BINARY);
  const int answers = _dup(1);
  _dup2(2, 1);
  answers_fd = answers;
  SetUnhandledExceptionFilter(report_crash);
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
