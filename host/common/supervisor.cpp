// Starting a supervised process, waiting for it and its pipes (supervisor.h). A plan's page word
// and the wait to a deadline serve both systems; the rest is Linux's, and Windows' is
// supervisor_windows.cpp.
#include "common/supervisor.h"

#include <cstdio>
#include <cstdlib>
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

#include "common/sandbox_policy.h"

extern char** environ;
#endif

namespace gaugehost {

std::string SpawnPlan::with_page(const std::string& word, const std::string& reach) {
  if (word == PageWord) return reach;
  const std::size_t equals = word.find('=');
  if (equals != std::string::npos && word.compare(equals + 1, std::string::npos, PageWord) == 0) {
    return word.substr(0, equals + 1) + reach;
  }
  return word;
}

int milliseconds_until(double deadline, int most) {
  const double left = (deadline - monotonic_seconds()) * 1000.0;
  if (left <= 0) return 0;
  return left < most ? static_cast<int>(left) + 1 : most;
}

int Supervised::wait(double deadline, bool* killed) {
  if (killed != nullptr) *killed = false;
  while (!ended()) {
    if (monotonic_seconds() >= deadline) {
      if (killed != nullptr && !ended()) *killed = true;
      return kill_now();
    }
    pause(deadline);
  }
  return *status_;
}

#if !defined(_WIN32)

double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

namespace {

// How a program starts: an ELF file the kernel loads; a launcher, a file that is no ELF file (a
// script: the Wine runner's); or none that can be read.
enum class Program { elf, launcher, unreadable };

Program program_kind(const std::string& program) {
  char magic[4] = {};
  FILE* file = std::fopen(program.c_str(), "rb");
  // A program looked up in PATH: the sandbox finds it there, or fails as it would. A path that
  // cannot be opened: no sandbox, so the spawn itself says why (no such file).
  if (file == nullptr) return program.find('/') == std::string::npos ? Program::elf : Program::unreadable;
  const bool elf = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  std::fclose(file);
  return elf ? Program::elf : Program::launcher;
}

}  // namespace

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
  // A program that is no ELF file is a launcher (Wine's, whose Windows program cannot map a
  // descriptor): its page is a file of the host's own, reached by its path.
  const Program kind = program_kind(plan.program);
  const bool elf = kind == Program::elf;
  if (why.empty() && plan.page_bytes > 0 && !elf) {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder == '/' ? folder : "/tmp") + "/gaugehost-page-XXXXXX";
    page_fd = mkostemp(path.data(), O_CLOEXEC);  // 0600, a name nobody can guess
    if (page_fd >= 0) page_path_ = path;
  } else if (why.empty() && plan.page_bytes > 0) {
    page_fd = memfd_create("gaugehost-call-page", MFD_CLOEXEC);
  }
  if (why.empty() && plan.page_bytes > 0) {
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
  errors_ = plan.errors;
  if (why.empty()) {
    std::vector<std::string> words;
    if (kind != Program::unreadable && sandbox_available()) {
      words = sandbox_words(plan.program, plan.readable, kind == Program::launcher, page_path_);
      sandboxed_ = true;
    }
    words.push_back(plan.program);
    const std::string reach = page_path_.empty() ? std::to_string(PageDescriptor) : page_path_;
    for (const std::string& argument : plan.arguments) {
      words.push_back(SpawnPlan::with_page(argument, reach));
    }
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (const std::string& e : plan.environment) environment.push_back(SpawnPlan::with_page(e, reach));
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
    // A session of its own: a signal module code sends to its group reaches only its own, and the
    // host ends the group as one.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, words[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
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
  drain_errors();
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
  if (!page_path_.empty()) unlink(page_path_.c_str());
  page_path_.clear();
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
    // Its standard error too, so that module code writing much within a call is not held up
    // by a full pipe until the deadline; what it writes there changes no deadline.
    pollfd p[2] = {{out_, POLLIN, 0}, {errors_ ? err_ : -1, POLLIN, 0}};
    const int ready = poll(p, 2, milliseconds_until(deadline, 20));
    if (ready < 0 && errno != EINTR) return Read::closed;
    if (ready > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_errors();
    if (ready > 0 && p[0].revents != 0) {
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

bool Supervised::read_errors() {
  char chunk[65536];
  const ssize_t n = read(err_, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    close(err_);
    err_ = -1;
    return false;
  }
  errors_(chunk, static_cast<std::size_t>(n));
  return true;
}

void Supervised::drain_errors() {
  // A pipe holds at most 1 MiB (the most an unprivileged writer may make it); more than a few
  // times that is a writer still going, a process the runner left, which is not waited for.
  std::size_t pieces = 0;
  while (errors_ && err_ >= 0 && pieces++ < 64) {
    pollfd p{err_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !read_errors()) break;
  }
}

std::optional<int> Supervised::ended() {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == pid_) status_ = sandboxed_ ? unwrapped_status(status) : status;
  if (done < 0) status_ = 0;  // not ours to wait for any more
  // Whatever it left in its group goes with it (a group outlives its leader, so the number is
  // still the group's and no one else's). In the sandbox its namespace went with it already.
  if (status_) kill(-pid_, SIGKILL);
  // What it wrote to its standard error before it went.
  if (status_) drain_errors();
  return status_;
}

void Supervised::pause(double) {
  if (!errors_ || err_ < 0) {
    usleep(1000);
    return;
  }
  // A process that writes its standard error as it ends is read meanwhile, or it would wait on
  // a full pipe until it is killed.
  pollfd p{err_, POLLIN, 0};
  if (poll(&p, 1, 1) > 0) read_errors();
}

int Supervised::kill_now() {
  if (pid_ > 0 && !ended()) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = sandboxed_ ? unwrapped_status(status) : status;
  }
  drain_errors();
  return status_.value_or(0);
}

#endif

}  // namespace gaugehost
