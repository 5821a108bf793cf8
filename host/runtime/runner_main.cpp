// gaugehost-runner: the process that loads one gauge module and calls it for the core
// (remote/runner_process.h starts it). Requests come on standard input, answers go out on
// standard output; whatever the module prints goes to standard error.
#include <cstdlib>

#include "remote/call_watch.h"
#include "runtime/runner_service.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

int main() {
#if defined(_WIN32)
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  const int answers = _dup(1);
  _dup2(2, 1);
#else
  const int answers = dup(1);
  dup2(2, 1);
  // The page the core watches, where every call into the module is marked.
  if (const char* fd = std::getenv("GAUGEHOST_WATCH_FD"); fd != nullptr) {
    void* shared = mmap(nullptr, sizeof(gaugehost::CallWatch), PROT_READ | PROT_WRITE, MAP_SHARED, std::atoi(fd), 0);
    if (shared != MAP_FAILED) gaugehost::set_call_watch(static_cast<gaugehost::CallWatch*>(shared));
    close(std::atoi(fd));
  }
#endif
  return gaugehost::serve_runner(0, answers);
}
