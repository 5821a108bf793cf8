/*
 * Runs a command in a forked child that shares one CallWatch with this process through an
 * anonymous shared mapping. The child marks its module calls there while the parent polls about
 * every 5 ms, and the parent kills the child once one call has stayed in progress longer than the
 * limit. When the child ends, its exit code is passed on; after a signal, a line names the last
 * call and 1 is returned. If the mapping or the fork fails, the body runs in this process,
 * unwatched.
 */
#include "runtime/watch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "remote/call_watch.h"

namespace gaugehost {

#if defined(_WIN32)

int run_watched(const std::function<int()>& body, std::ostream&) { return body(); }

#else

int run_watched(const std::function<int()>& body, std::ostream& err) {
  void* memory = mmap(nullptr, sizeof(CallWatch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return body();  // no shared memory: run unwatched
  auto* shared = new (memory) CallWatch();
  // Flushes before forking, so output still buffered here is not written a second time by the
  // child's copy of the buffers.
  std::fflush(nullptr);
  err.flush();
  const pid_t child = fork();
  if (child < 0) {
    munmap(memory, sizeof(CallWatch));
    return body();
  }
  if (child == 0) {
    set_call_watch(shared);
    const int code = body();
    std::fflush(nullptr);
    // _exit skips exit handlers and static destructors of state copied from the parent, so the
    // child's output is flushed by hand just before.
    _exit(code);
  }
  const double limit = call_time_limit();
  uint32_t seen_sequence = 0;
  double seen_at = monotonic_seconds();
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    // A waitpid error leaves status 0, which WIFEXITED reads as a normal exit with code 0, so 0 is
    // returned.
    if (done < 0) {
      status = 0;
      break;
    }
    const double now = monotonic_seconds();
    const uint32_t sequence = shared->sequence;
    // A what of 0 means no call is in progress, and a new sequence means a new call. Either one
    // restarts the clock, so the limit times a single call, not the whole run.
    if (shared->what == 0 || sequence != seen_sequence) {
      seen_sequence = sequence;
      seen_at = now;
    } else if (now - seen_at > limit) {
      // Copies the call before the mapping is unmapped, because hang_message reads it after that.
      CallWatch stuck;
      stuck.what = shared->what;
      stuck.service = shared->service;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      munmap(memory, sizeof(CallWatch));
      err << "gaugehost: " << hang_message(stuck, limit) << "\n";
      return 1;
    }
    usleep(5000);
  }
  CallWatch last;
  last.what = shared->what;
  last.service = shared->service;
  munmap(memory, sizeof(CallWatch));
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
      raise(signal);  // stopped from outside: go the same way
    }
    if (last.what != 0) {
      err << "gaugehost: the module crashed in " << describe_call(last) << " (" << signal_name(signal) << ")\n";
    } else {
      err << "gaugehost: the host stopped on " << signal_name(signal) << " outside module code\n";
    }
  }
  return 1;
}

#endif

}  // namespace gaugehost
