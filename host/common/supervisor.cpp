#include "common/supervisor.h"

#include "common/parse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    case ChildFault::Kind::out_of_memory:
      return in_call ? "the module ran out of its " + fault.detail + " in " + fault.call
                     : "the module runner ran out of its " + fault.detail;
  }
  return "the module runner failed";
}

namespace {

// The exceptions a module's code meets, each its own status.
struct NamedException {
  uint32_t code;
  const char* name;
};
constexpr NamedException Exceptions[] = {
    {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},    {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
    {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},  {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},    {0xC0000409u, "EXCEPTION_STACK_BUFFER_OVERRUN"},
    {0x80000003u, "EXCEPTION_BREAKPOINT"},          {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
    {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},  {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},       {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
};
constexpr int ExceptionCount = static_cast<int>(std::size(Exceptions));
static_assert(ExceptionStatus + ExceptionCount < 256, "a status Wine keeps whole");

// The fault of a status from a Windows build's exception_status, if it is one.
std::optional<ChildFault> exception_fault(int exit_code, const std::string& call) {
  if (exit_code < ExceptionStatus || exit_code > ExceptionStatus + ExceptionCount) return std::nullopt;
  const int at = exit_code - ExceptionStatus;
  return ChildFault{ChildFault::Kind::crashed, call, at < ExceptionCount ? Exceptions[at].name : "an exception"};
}

std::string mib_text(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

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

int exception_status(uint32_t code) {
  for (int i = 0; i < ExceptionCount; ++i) {
    if (Exceptions[i].code == code) return ExceptionStatus + i;
  }
  return ExceptionStatus + ExceptionCount;
}

std::string exception_name(uint32_t code) {
  for (const NamedException& e : Exceptions) {
    if (e.code == code) return e.name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
  return text;
}

#if defined(_WIN32)

std::string signal_name(int signal) { return "signal " + std::to_string(signal); }

void end_if_over_memory() {}

bool Supervised::ended_cleanly(int status) { return status == 0; }

ChildFault Supervised::end_fault(int status, const std::string& call) {
  const auto code = static_cast<uint32_t>(status);
  if (status == OutOfMemoryStatus) return {ChildFault::Kind::out_of_memory, call, mib_text(RunnerMemoryBytes)};
  if (auto fault = exception_fault(status, call)) return *fault;
  // Ended by an exception no filter of ours saw.
  if (code >= 0xC0000000u || code == 0x80000003u) return {ChildFault::Kind::crashed, call, exception_name(code)};
  return {ChildFault::Kind::ended, call, std::to_string(code)};
}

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

namespace {

[[noreturn]] void out_of_memory() { _exit(OutOfMemoryStatus); }

}  // namespace

void limit_this_process() {
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit memory{RunnerMemoryBytes, RunnerMemoryBytes};
  setrlimit(RLIMIT_AS, &memory);
#endif
  const rlimit files{RunnerOpenFiles, RunnerOpenFiles};
  setrlimit(RLIMIT_NOFILE, &files);
  std::set_new_handler(out_of_memory);
}

namespace {

bool is_elf_file(const std::string& program) {
  char magic[4] = {};
  FILE* file = std::fopen(program.c_str(), "rb");
  // A program looked up in PATH: the sandbox finds it there, or fails as it would. A path that
  // cannot be opened: no sandbox, so the spawn itself says why (no such file).
  if (file == nullptr) return program.find('/') == std::string::npos;
  const bool elf = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  std::fclose(file);
  return elf;
}

// The folder of `path`, absolute and without links; empty when it has none.
std::string real_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string kept = real;
  std::free(real);
  return kept;
}

std::string real_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string kept = real;
  std::free(real);
  return kept;
}

// The bwrap words that put a process into its sandbox, up to and including "--".
std::vector<std::string> sandbox_words(const std::string& program, const std::vector<std::string>& readable) {
  std::vector<std::string> words{"bwrap", "--unshare-user", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                                 "--unshare-uts", "--die-with-parent", "--new-session", "--proc", "/proc", "--dev",
                                 "/dev", "--tmpfs", "/tmp"};
  // The system's programs and libraries; merged-/usr links stay links.
  for (const char* top : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat info {};
    if (lstat(top, &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[256];
      const ssize_t n = readlink(top, target, sizeof target - 1);
      if (n <= 0) continue;
      words.insert(words.end(), {"--symlink", std::string(target, static_cast<std::size_t>(n)), top});
    } else {
      words.insert(words.end(), {"--ro-bind", top, top});
    }
  }
  words.insert(words.end(), {"--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache"});
  // A relative module path is read from the working folder, so it exists in the sandbox (empty
  // but for what is bound below).
  if (char* here = getcwd(nullptr, 0)) {
    words.insert(words.end(), {"--dir", here, "--chdir", here});
    std::free(here);
  }
  std::vector<std::string> folders;
  if (const std::string p = real_path(program); !p.empty()) words.insert(words.end(), {"--ro-bind", p, p});
  if (program.find('/') != std::string::npos && program != real_path(program)) {
    // Reached through a link: the link's own path must lead to the file inside too.
    words.insert(words.end(), {"--ro-bind-try", real_path(program), program});
  }
  for (const std::string& file : readable) {
    folders.push_back(real_folder(file));
    folders.push_back(real_folder(real_path(file)));
    // A path that climbs out of a folder ("a/../b") passes through that folder, which must then
    // be there too (empty).
    std::string absolute = file;
    if (absolute.empty() || absolute[0] != '/') {
      if (char* here = getcwd(nullptr, 0)) {
        absolute = std::string(here) + "/" + absolute;
        std::free(here);
      }
    }
    std::string prefix;
    for (std::size_t at = 1; at <= absolute.size();) {
      const std::size_t end = std::min(absolute.find('/', at), absolute.size());
      const std::string part = absolute.substr(at, end - at);
      if (part == ".." && !prefix.empty()) words.insert(words.end(), {"--dir", prefix});
      prefix += "/" + part;
      at = end + 1;
    }
  }
  for (const std::string& folder : folders) {
    if (!folder.empty() && folder != "/") words.insert(words.end(), {"--ro-bind-try", folder, folder});
  }
  words.push_back("--");
  return words;
}

// Whether bwrap makes its namespaces here: one small try, once.
std::string sandbox_missing() {
  if (const char* set = std::getenv("GAUGEHOST_SANDBOX"); set != nullptr && std::strcmp(set, "off") == 0) {
    return "GAUGEHOST_SANDBOX=off";
  }
  std::vector<std::string> words = sandbox_words("/bin/true", {});
  words.push_back("/bin/true");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "bwrap", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return "bwrap: " + std::string(std::strerror(failed));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "bwrap cannot make the namespaces it needs";
  return "";
}

}  // namespace

void* map_shared_page(const std::string& reach, std::size_t bytes) {
  int fd = -1;
  if (!reach.empty() && reach.front() == '/') {
    fd = open(reach.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);  // started through a launcher script
  } else if (const auto number = whole_number(reach, 10); number && *number >= 0 && *number <= 1000000) {
    fd = static_cast<int>(*number);
  }
  if (fd < 0) return nullptr;
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return shared == MAP_FAILED ? nullptr : shared;
}

void end_if_over_memory() {
  // What the process holds in memory (the emulator's own pages with the guest's, under one).
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  unsigned long long resident_kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %llu kB", &resident_kib) == 1) break;
  }
  std::fclose(status);
  if (resident_kib > RunnerMemoryBytes / 1024) _exit(OutOfMemoryStatus);
}

bool sandbox_available() {
  static const bool available = [] {
    const std::string missing = sandbox_missing();
    if (!missing.empty()) {
      std::fprintf(stderr, "gaugehost: no sandbox for module runners here: %s; modules run with the limits alone\n",
                   missing.c_str());
    }
    return missing.empty();
  }();
  return available;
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
  const bool elf = is_elf_file(plan.program);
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
  if (why.empty()) {
    std::vector<std::string> words;
    if (elf && sandbox_available()) {
      words = sandbox_words(plan.program, plan.readable);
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

namespace {

// bwrap ends with its process's status, and with 128 + the signal when a signal ended it: the
// wait status the process itself would have given. FatalSignalStatus and above are the
// process's own word for a signal, said as it is.
int unwrapped_status(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) > 128 && WEXITSTATUS(status) < FatalSignalStatus) {
    return WEXITSTATUS(status) - 128;  // a wait status of death by that signal
  }
  return status;
}

}  // namespace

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
  return status_;
}

void Supervised::pause(double) { usleep(1000); }

int Supervised::kill_now() {
  if (pid_ > 0 && !ended()) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = sandboxed_ ? unwrapped_status(status) : status;
  }
  return status_.value_or(0);
}

bool Supervised::ended_cleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

ChildFault Supervised::end_fault(int status, const std::string& call) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == OutOfMemoryStatus) {
    return {ChildFault::Kind::out_of_memory, call, mib_text(RunnerMemoryBytes)};
  }
  if (WIFEXITED(status)) {
    if (auto fault = exception_fault(WEXITSTATUS(status), call)) return *fault;  // a Windows build under Wine
  }
  if (WIFSIGNALED(status)) return {ChildFault::Kind::crashed, call, signal_name(WTERMSIG(status))};
  if (WIFEXITED(status) && WEXITSTATUS(status) > FatalSignalStatus && WEXITSTATUS(status) < FatalSignalStatus + NSIG) {
    return {ChildFault::Kind::crashed, call, signal_name(WEXITSTATUS(status) - FatalSignalStatus)};
  }
  return {ChildFault::Kind::ended, call, std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
}

#endif

}  // namespace gaugehost
