// gaugehost-runner: without arguments, the process that loads one gauge module and calls it for
// the host (remote/runner_process.h starts it): requests come on standard input, answers go out
// on standard output, and whatever the module prints goes to standard error. With arguments, its
// own command words (runner_command.h): `inspect`, which the host hands over to it, and the
// validator's check processes (`validate --phase ...`) that the host starts.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "commands/runner_command.h"
#include "common/files.h"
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

namespace {

// The report of a runner's own command, written to its descriptor as it is made (unbuffered, as
// what it printed before a crash stays printed).
class ReportBuffer final : public std::streambuf {
 public:
  explicit ReportBuffer(int fd) : fd_(fd) {}

 private:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return gaugehost::write_all(fd_, &byte, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    return gaugehost::write_all(fd_, data, static_cast<std::size_t>(size)) ? size : 0;
  }

  int fd_;
};

}  // namespace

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
    const std::vector<std::string> words(argv + 1, argv + argc);
    // A check process keeps its own lines apart (check_child.h). Any other command (inspect)
    // runs module code as it loads the module: what that code prints goes to standard error,
    // which the host shows as the module's text, and the report, its own message last, to a
    // descriptor of its own.
    if (words.front() == "validate") return gaugehost::runner_command(words, std::cout, std::cerr);
    std::cout.flush();
#if defined(_WIN32)
    ReportBuffer report(_dup(1));
    _dup2(2, 1);
#else
    ReportBuffer report(dup(1));
    dup2(2, 1);
#endif
    std::ostream out(&report);
    return gaugehost::runner_command(words, out, out);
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
