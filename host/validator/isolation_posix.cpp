// The check processes of the Linux build: a forked child per phase, its results through a pipe,
// the call under way through a shared page, and its fault handler, which names a stack overflow
// and a write past a guarded text buffer before the process dies of the fault.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "validator/driver.h"
#include "validator/isolation.h"

namespace gaugehost::validation {
namespace {

using Clock = std::chrono::steady_clock;

// A segmentation fault in the check process: say whether it hit the stack's guard, then die
// of it.
uintptr_t child_stack_low = 0, child_stack_high = 0;
int child_report_fd = -1;
char child_phase[32] = {};

// A line for the validator, built in the fault handler without allocating.
class HandlerLine {
 public:
  void add(const char* text) {
    for (; *text != '\0' && n_ < sizeof text_ - 2; ++text) text_[n_++] = (*text == '\t' || *text == '\n') ? ' ' : *text;
  }
  void add(uintptr_t value) {
    char digits[24];
    std::size_t k = 0;
    do {
      digits[k++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (k > 0 && n_ < sizeof text_ - 2) text_[n_++] = digits[--k];
  }
  void tab() { text_[n_++] = '\t'; }
  void send(int fd) {
    text_[n_++] = '\n';
    [[maybe_unused]] const ssize_t n = ::write(fd, text_, n_);
  }

 private:
  char text_[CurrentCallSize + GuardedOwnerSize + 256];
  std::size_t n_ = 0;
};

// A fault in a guarded text buffer's trailing pages: a FAIL naming the call and the buffer.
void report_text_overrun(const GuardedText& g, uintptr_t address) {
  const char* call = current_call != nullptr && current_call[0] != '\0' ? current_call : nullptr;
  const std::size_t owner_length = std::strlen(g.owner);
  const bool own = call != nullptr && std::strncmp(call, g.owner, owner_length) == 0 && call[owner_length] == ' ';
  HandlerLine fail;
  fail.add("R");
  fail.tab();
  fail.add("FAIL");
  fail.tab();
  fail.add(child_phase);
  fail.add(".text_buffers");
  fail.tab();
  fail.add(call != nullptr ? call : "module code");
  fail.add(own ? " wrote past the end of its " : " wrote past the end of the ");
  fail.add(uintptr_t{TextBufferCapacity});
  fail.add("-byte text buffer");
  if (!own) {
    fail.add(" of ");
    fail.add(g.owner);
  }
  fail.add(" (a write at byte ");
  fail.add(address - reinterpret_cast<uintptr_t>(g.text()));
  fail.add(")");
  fail.send(child_report_fd);
  HandlerLine note;
  note.add("C");
  note.tab();
  note.add("a write past the end of the text buffer of ");
  note.add(g.owner);
  note.send(child_report_fd);
}

void child_fault_handler(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  const bool stack = child_stack_low != 0 && address + 65536 >= child_stack_low && address < child_stack_high;
  const char* text = stack ? "C\ta stack overflow (the fault hit the stack's guard)\n" : nullptr;
  if (text != nullptr && child_report_fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(child_report_fd, text, std::strlen(text));
  }
  if (!stack && child_report_fd >= 0) {
    for (const GuardedText& g : guarded_texts) {
      if (g.page != nullptr && address >= g.trail_begin() && address < g.trail_end()) {
        report_text_overrun(g, address);
        break;
      }
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install_child_fault_handler(int fd) {
  child_report_fd = fd;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* stack = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &stack, &size) == 0) {
      child_stack_low = reinterpret_cast<uintptr_t>(stack);
      child_stack_high = child_stack_low + size;
    }
    pthread_attr_destroy(&attr);
  }
  static std::vector<char> alternate(1 << 16);
  stack_t ss{};
  ss.ss_sp = alternate.data();
  ss.ss_size = alternate.size();
  sigaltstack(&ss, nullptr);
  struct sigaction action {};
  action.sa_sigaction = child_fault_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

// Runs one phase in a forked check process; its results come back through a pipe, the call
// under way through a shared page. A crash, an exit without the end marker or a step without
// an answer within the time limit is a FAIL naming the step and the call.
ChildOutcome run_in_child(const std::string& phase, const std::string& path, const Settings& settings,
                          double timeout_seconds, ModuleReport& report, std::ostream& err) {
  int results[2], errors[2];
  if (::pipe(results) != 0 || ::pipe(errors) != 0) throw GaugeError("cannot create a pipe for the check process");
  void* shared = ::mmap(nullptr, CurrentCallSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw GaugeError("cannot share memory with the check process");
  auto* call_note = static_cast<char*>(shared);
  call_note[0] = '\0';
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
    install_child_fault_handler(results[1]);
    std::strncpy(child_phase, phase.c_str(), sizeof child_phase - 1);
    guard_text_buffers = true;
    current_call = call_note;
    LineSink sink(results[1]);
    run_phase_on(sink, phase, path, settings);
    std::_Exit(0);
  }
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

void run_phase_child(const std::string& phase, const std::string& path, const Settings& settings,
                     const std::string&) {
  LineSink sink(1);
  run_phase_on(sink, phase, path, settings);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace gaugehost::validation

#endif
