// The check process's end on Linux (check_child.h): the module runner program started by the
// validator's supervisor. Its fault handler names a stack overflow and a write past a guarded
// text buffer before the process dies of the fault; the validator decides from how it died.
#if !defined(_WIN32)

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/supervisor.h"
#include "validator/check_child.h"
#include "validator/driver.h"
#include "validator/isolation.h"
#include "validator/phases.h"

namespace gaugehost::validation {
namespace {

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
  _exit(FatalSignalStatus + signal);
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

void run_check_child(int lines_fd, char* call_note, const std::string& phase, const std::string& path,
                     const Settings& settings) {
  install_child_fault_handler(lines_fd);
  std::strncpy(child_phase, phase.c_str(), sizeof child_phase - 1);
  guard_text_buffers = true;
  current_call = call_note;
  LineSink sink(lines_fd);
  run_phase_on(sink, phase, path, settings);
  std::_Exit(0);
}

void run_phase_child(const std::string& phase, const std::string& path, const Settings& settings,
                     const std::string& call_note) {
  // A check process outlives no validator.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The lines go where standard output went; what the module prints there goes nowhere.
  std::fflush(stdout);
  const int lines = ::dup(1);
  if (lines < 0) std::_Exit(3);
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  run_check_child(lines, static_cast<char*>(map_shared_page(call_note, CurrentCallSize)), phase, path, settings);
}

}  // namespace gaugehost::validation

#endif
