// The check processes of the Linux builds, the validator's end: the phase's process started (a
// fork of this one in the i386 host, whose module is the one loaded here; the module runner
// program with the hidden phase options in the host built without module code), its results
// through a pipe, the call under way through a shared page, and the FAIL when it crashes, ends
// early or hangs. Nothing here calls module code.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "validator/isolation.h"

#if defined(GAUGEHOST_CORE_PROGRAM)
#include "remote/runner_process.h"
#else
#include "validator/check_child.h"
#endif

namespace gaugehost::validation {
namespace {

using Clock = std::chrono::steady_clock;

// The check process for the phase, its lines on results, its standard error on errors, the
// call under way in the page of note_fd. The validator's ends of the pipes are closed in it.
pid_t start_check_process(const std::string& phase, const std::string& path, const Settings& settings,
                          const int results[2], const int errors[2], int note_fd, char* call_note) {
#if defined(GAUGEHOST_CORE_PROGRAM)
  (void)call_note;
  // The module runner program, as `validate --phase`, with the page as its descriptor 3.
  const std::string program = runner_program(path);
  return spawn_runner(program,
                      {"validate", "--phase", phase, "--strictness", std::to_string(settings.strictness), "--seed",
                       std::to_string(settings.seed), "--round", std::to_string(settings.round), "--call-note", "3",
                       path},
                      {{results[1], 1}, {errors[1], 2}, {note_fd, 3}});
#else
  (void)note_fd;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) throw GaugeError("cannot start the check process");
  if (pid == 0) {
    ::close(results[0]);
    ::close(errors[0]);
    ::dup2(errors[1], 2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    run_check_child(results[1], call_note, phase, path, settings);
  }
  return pid;
#endif
}

}  // namespace

// Runs one phase in a check process; its results come back through a pipe, the call under way
// through a shared page. A crash, an exit without the end marker or a step without an answer
// within the time limit is a FAIL naming the step and the call.
ChildOutcome run_in_child(const std::string& phase, const std::string& path, const Settings& settings,
                          double timeout_seconds, ModuleReport& report, std::ostream& err) {
  int results[2], errors[2];
  if (::pipe2(results, O_CLOEXEC) != 0) throw GaugeError("cannot create a pipe for the check process");
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    ::close(results[0]);
    ::close(results[1]);
    throw GaugeError("cannot create a pipe for the check process");
  }
  auto close_pipes = [&] {
    for (const int fd : {results[0], results[1], errors[0], errors[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  // The shared page, a memory file that a started process maps from its descriptor.
  const int note_fd = ::memfd_create("gaugehost-validate-call", MFD_CLOEXEC);
  void* shared = MAP_FAILED;
  if (note_fd >= 0 && ::ftruncate(note_fd, CurrentCallSize) == 0) {
    shared = ::mmap(nullptr, CurrentCallSize, PROT_READ | PROT_WRITE, MAP_SHARED, note_fd, 0);
  }
  if (shared == MAP_FAILED) {
    if (note_fd >= 0) ::close(note_fd);
    close_pipes();
    throw GaugeError("cannot share memory with the check process");
  }
  auto* call_note = static_cast<char*>(shared);
  call_note[0] = '\0';
  pid_t pid = -1;
  try {
    pid = start_check_process(phase, path, settings, results, errors, note_fd, call_note);
  } catch (...) {
    ::close(note_fd);
    ::munmap(shared, CurrentCallSize);
    close_pipes();
    throw;
  }
  ::close(note_fd);
  ::close(results[1]);
  ::close(errors[1]);
  ChildReader reader(report, err, true, phase);
  bool open_results = true, open_errors = true, timed_out = false;
  auto last_answer = Clock::now();
  while (open_results || open_errors) {
    pollfd fds[2] = {{results[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, 200);
    if (ready < 0 && errno != EINTR) break;
    char chunk[4096];
    if (open_results && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(results[0], chunk, sizeof chunk);
      if (n <= 0) {
        open_results = false;
      } else {
        last_answer = Clock::now();
        reader.results(chunk, static_cast<std::size_t>(n));
      }
    }
    if (open_errors && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(errors[0], chunk, sizeof chunk);
      if (n <= 0) {
        open_errors = false;
      } else {
        reader.errors(chunk, static_cast<std::size_t>(n));
      }
    }
    if (!reader.completed() && std::chrono::duration<double>(Clock::now() - last_answer).count() > timeout_seconds) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(results[0]);
  ::close(errors[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  call_note[CurrentCallSize - 1] = '\0';
  const std::string call = call_note;
  ::munmap(shared, CurrentCallSize);
  if (timed_out) {
    reader.timed_out(timeout_seconds, call);
  } else if (!reader.completed()) {
    if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      reader.died(std::string("crashed with signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")", call);
    } else {
      reader.died("ended with status " + std::to_string(WEXITSTATUS(status)), call);
    }
  }
  return {reader.runnable()};
}

}  // namespace gaugehost::validation

#endif
