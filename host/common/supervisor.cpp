#include "common/supervisor.h"

#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;
#endif

namespace gaugehost {

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string fault_words(const ChildFault& fault) {
  const bool in_call = !fault.call.empty();
  switch (fault.kind) {
    case ChildFault::Kind::crashed:
      return in_call ? "the module crashed in " + fault.call + " (" + fault.detail + ")"
                     : "the module runner stopped on " + fault.detail + " outside module code";
    case ChildFault::Kind::hung:
      return in_call ? "the module did not return from " + fault.call + " within " + fault.detail + " s: stopped"
                     : "the module runner did not answer within " + fault.detail + " s: stopped";
    case ChildFault::Kind::ended:
      return in_call ? "the module ended its runner with status " + fault.detail + " in " + fault.call
                     : "the module runner ended with status " + fault.detail + " while a call was under way";
    case ChildFault::Kind::broke_format:
      return "the module runner broke the message format: " + fault.detail;
    case ChildFault::Kind::out_of_step:
      return "the module runner sent an answer out of step" + (fault.detail.empty() ? "" : ": " + fault.detail);
    case ChildFault::Kind::could_not_start:
      return "cannot start the module runner " + fault.detail;
  }
  return "the module runner failed";
}

#if defined(_WIN32)

std::string signal_name(int signal) { return "signal " + std::to_string(signal); }

#else

std::string signal_name(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

namespace {

void end_on_signal(int signal) { _exit(FatalSignalStatus + signal); }

}  // namespace

void end_on_fatal_signals() {
  static char stack[64 * 1024];
  stack_t own{};
  own.ss_sp = stack;
  own.ss_size = sizeof stack;
  sigaltstack(&own, nullptr);
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                     SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS}) {
    // A signal the process was started ignoring stays ignored.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_DFL) sigaction(signal, &action, nullptr);
  }
}

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (char** e = environ; *e != nullptr; ++e) {
    bool dropped = false;
    for (const std::string& name : names) {
      dropped = dropped || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
    }
    if (!dropped) kept.emplace_back(*e);
  }
  return kept;
}

namespace {

// The lowest descriptor a supervised process may keep: 0, 1 and 2, and 3 for the page.
constexpr int PageDescriptor = 3;

int milliseconds_until(double deadline, int most) {
  const double left = (deadline - monotonic_seconds()) * 1000.0;
  if (left <= 0) return 0;
  return left < most ? static_cast<int>(left) + 1 : most;
}

}  // namespace

Supervised::Supervised(const SpawnPlan& plan) {
  // A process that is gone must not end the host with SIGPIPE when it is written to.
  signal(SIGPIPE, SIG_IGN);
  int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
  int page_fd = -1;
  std::string why;
  if ((plan.input_pipe && pipe2(input, O_CLOEXEC) != 0) || pipe2(output, O_CLOEXEC) != 0 ||
      (plan.error_pipe && pipe2(errors, O_CLOEXEC) != 0)) {
    why = std::string("no pipe: ") + std::strerror(errno);
  }
  if (why.empty() && plan.page_bytes > 0) {
    page_fd = memfd_create("gaugehost-call-page", MFD_CLOEXEC);
    void* memory = MAP_FAILED;
    if (page_fd >= 0 && ftruncate(page_fd, static_cast<off_t>(plan.page_bytes)) == 0) {
      memory = mmap(nullptr, plan.page_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, page_fd, 0);
    }
    if (memory == MAP_FAILED) {
      why = "no shared page";
    } else {
      page_ = memory;
      page_bytes_ = plan.page_bytes;
    }
  }
  in_ = input[1];
  out_ = output[0];
  err_ = errors[0];
  if (why.empty()) {
    std::vector<std::string> words{plan.program};
    words.insert(words.end(), plan.arguments.begin(), plan.arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = plan.environment;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the child's copies open across exec; closefrom then closes everything above
    // them, whether or not the host marked it close-on-exec.
    if (plan.input_pipe) {
      posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    if (plan.error_pipe) posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    if (page_fd >= 0) posix_spawn_file_actions_adddup2(&actions, page_fd, PageDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, page_fd >= 0 ? PageDescriptor + 1 : PageDescriptor);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, plan.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      why = std::strerror(failed);
    } else {
      pid_ = pid;
    }
  }
  // Its ends are its own now.
  for (const int fd : {input[0], output[1], errors[1], page_fd}) {
    if (fd >= 0) close(fd);
  }
  if (!why.empty()) {
    close_all();
    throw ChildFaultError({ChildFault::Kind::could_not_start, "", plan.program + ": " + why});
  }
}

Supervised::~Supervised() {
  close_input();
  if (pid_ > 0 && !status_) wait(monotonic_seconds() + grace_seconds);
  close_all();
}

void Supervised::close_all() {
  close_input();
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (page_ != nullptr) munmap(page_, page_bytes_);
  page_ = nullptr;
}

void Supervised::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Supervised::send(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0 && in_ >= 0) {
    const ssize_t n = write(in_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return size == 0;
}

Supervised::Read Supervised::read_exactly(uint8_t* data, std::size_t size, double deadline) {
  std::size_t got = 0;
  while (got < size) {
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, milliseconds_until(deadline, 20));
    if (ready < 0 && errno != EINTR) return Read::closed;
    if (ready > 0) {
      const ssize_t n = read(out_, data + got, size - got);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return Read::closed;
      got += static_cast<std::size_t>(n);
      continue;
    }
    // Nothing to read: a process that has ended sends nothing more, whoever holds its pipe.
    if (ended()) {
      if (output_waiting()) continue;  // what it wrote just before it went
      return Read::exited;
    }
    if (monotonic_seconds() >= deadline) return Read::deadline;
  }
  return Read::done;
}

bool Supervised::read_until_end(const std::function<void(const char*, std::size_t)>& output,
                                const std::function<void(const char*, std::size_t)>& errors, double deadline) {
  bool open_out = out_ >= 0, open_err = err_ >= 0;
  while (open_out || open_err) {
    pollfd fds[2] = {{open_out ? out_ : -1, POLLIN, 0}, {open_err ? err_ : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, milliseconds_until(deadline, 20));
    if (ready < 0 && errno != EINTR) break;
    char chunk[4096];
    bool read_any = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        (i == 0 ? open_out : open_err) = false;
        continue;
      }
      read_any = true;
      (i == 0 ? output : errors)(chunk, static_cast<std::size_t>(n));
    }
    if (read_any) {
      if (monotonic_seconds() >= deadline) return false;
      continue;
    }
    if (ready <= 0 && ended()) {
      pollfd again[2] = {{open_out ? out_ : -1, POLLIN, 0}, {open_err ? err_ : -1, POLLIN, 0}};
      if (poll(again, 2, 0) > 0) continue;  // what it wrote just before it went
      return true;
    }
    if (monotonic_seconds() >= deadline) return false;
  }
  return true;
}

bool Supervised::output_waiting() {
  pollfd p{out_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

std::optional<int> Supervised::ended() {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == pid_) status_ = status;
  if (done < 0) status_ = 0;  // not ours to wait for any more
  return status_;
}

int Supervised::wait(double deadline, bool* killed) {
  if (killed != nullptr) *killed = false;
  while (!ended()) {
    if (monotonic_seconds() >= deadline) {
      if (killed != nullptr && !ended()) *killed = true;
      return kill_now();
    }
    usleep(1000);
  }
  return *status_;
}

int Supervised::kill_now() {
  if (pid_ > 0 && !ended()) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  return status_.value_or(0);
}

ChildFault Supervised::end_fault(int status, const std::string& call) {
  if (WIFSIGNALED(status)) return {ChildFault::Kind::crashed, call, signal_name(WTERMSIG(status))};
  if (WIFEXITED(status) && WEXITSTATUS(status) > FatalSignalStatus && WEXITSTATUS(status) < FatalSignalStatus + NSIG) {
    return {ChildFault::Kind::crashed, call, signal_name(WEXITSTATUS(status) - FatalSignalStatus)};
  }
  return {ChildFault::Kind::ended, call, std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
}

#endif

}  // namespace gaugehost
