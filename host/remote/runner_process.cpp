#include "remote/runner_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errors.h"
#include "common/files.h"
#include "remote/call_watch.h"

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace gaugehost {

namespace {

RunnerStarter& chosen_starter() {
  static RunnerStarter starter;
  return starter;
}

}  // namespace

void set_runner_starter(RunnerStarter starter) { chosen_starter() = std::move(starter); }

RunnerStarter runner_starter() {
  if (chosen_starter()) return chosen_starter();
  return [](const std::string& path) { return start_runner_process(runner_program(path)); };
}

#if defined(_WIN32)

std::string runner_program(const std::string&) { return "gaugehost-runner.exe"; }

std::unique_ptr<RunnerLink> start_runner_process(const std::string&, const std::vector<std::string>&) {
  throw GaugeError("this build runs modules in its own process");
}

int run_runner_command(const std::vector<std::string>&) {
  throw GaugeError("this build runs modules in its own process");
}

#else

std::string runner_program(const std::string& module) {
  if (module.size() > 4 && module.compare(module.size() - 4, 4, ".gau") == 0) {
    if (const char* set = std::getenv("GAUGEHOST_GAU_RUNNER"); set != nullptr && *set != '\0') return set;
  }
  if (const char* set = std::getenv("GAUGEHOST_RUNNER"); set != nullptr && *set != '\0') return set;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "gaugehost-runner";
  std::string path(self, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return path.substr(0, slash + 1) + "gaugehost-runner";
}

int spawn_runner(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::pair<int, int>>& descriptors, char* const* environment) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the runner's copy.
  int first_unused = 3;
  for (const auto& [ours, its] : descriptors) {
    posix_spawn_file_actions_adddup2(&actions, ours, its);
    first_unused = std::max(first_unused, its + 1);
  }
  // Nothing else of ours: a module must not reach what this process holds open without
  // close-on-exec (a web server's sockets).
  posix_spawn_file_actions_addclosefrom_np(&actions, first_unused);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                  environment != nullptr ? environment : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw GaugeError("cannot start the module runner " + program + ": " + std::strerror(failed));
  return pid;
}

namespace {

class ProcessLink : public RunnerLink {
 public:
  explicit ProcessLink(const std::string& program) : program_(program) {}

  // Starts the runner and takes its hello. On a throw the destructor closes what was opened.
  void start(const std::vector<std::string>& arguments) {
    // A runner that is gone must not end the core with SIGPIPE when a request is written to it.
    signal(SIGPIPE, SIG_IGN);
    limit_ = call_time_limit();
    const int shared = memfd_create("gaugehost-call-watch", 0);
    if (shared >= 0 && ftruncate(shared, sizeof(CallWatch)) == 0) {
      void* memory = mmap(nullptr, sizeof(CallWatch), PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
      if (memory != MAP_FAILED) watch_ = new (memory) CallWatch();
    }
    int to_runner[2] = {-1, -1}, from_runner[2] = {-1, -1};
    const bool piped = pipe2(to_runner, O_CLOEXEC) == 0 && pipe2(from_runner, O_CLOEXEC) == 0;
    to_ = to_runner[1];
    from_ = from_runner[0];
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "GAUGEHOST_WATCH_FD=", 19) != 0) environment.emplace_back(*e);
    }
    std::vector<std::pair<int, int>> descriptors{{to_runner[0], 0}, {from_runner[1], 1}};
    if (watch_ != nullptr) {
      // The shared page as the runner's descriptor 3.
      descriptors.emplace_back(shared, 3);
      environment.push_back("GAUGEHOST_WATCH_FD=3");
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string failed;
    if (!piped) {
      failed = "cannot start the module runner: no pipe";
    } else {
      try {
        pid_ = spawn_runner(program_, arguments, descriptors, envp.data());
      } catch (const GaugeError& e) {
        failed = e.what();
      }
    }
    // The runner's ends are its own now.
    for (const int fd : {shared, to_runner[0], from_runner[1]}) {
      if (fd >= 0) close(fd);
    }
    if (!failed.empty()) throw GaugeError(failed);
    // The hello: the runner's first frame, within the time limit.
    Bytes hello;
    if (!receive(hello, true)) throw GaugeError(death("starting the module runner " + program_));
    try {
      check_hello(hello.data(), hello.size());
    } catch (const ProtocolError& e) {
      stop();
      throw GaugeError(std::string(e.what()) + " (" + program_ + ")");
    }
  }

  ~ProcessLink() override {
    if (to_ >= 0) close(to_);  // closing its input ends the runner: it ends and unloads its gauge
    reap();                    // one that does not go within the time limit is killed
    if (from_ >= 0) close(from_);
    if (watch_ != nullptr) munmap(watch_, sizeof(CallWatch));
  }

  Answer exchange(const Request& request) override {
    if (pid_ <= 0) throw GaugeError(gone_);
    const Bytes out = frame(encode(request));
    if (!write_all(to_, out.data(), out.size())) throw GaugeError(death(""));  // the runner is gone
    Bytes in;
    if (!receive(in, false)) throw GaugeError(death(""));
    try {
      return decode_answer(in.data(), in.size());
    } catch (const ProtocolError& e) {
      stop();
      throw GaugeError(gone_ = std::string("the module runner broke the message format: ") + e.what());
    }
  }

 private:
  // Reads one frame. False when the runner closed its end.
  bool receive(Bytes& message, bool hello) {
    uint8_t header[4];
    if (!read_exactly(header, 4, hello)) return false;
    uint32_t length = 0;
    try {
      length = frame_length(header);
    } catch (const ProtocolError& e) {
      stop();
      gone_ = std::string("the module runner broke the message format: ") + e.what();
      throw GaugeError(gone_);
    }
    message.resize(length);
    return read_exactly(message.data(), length, hello);
  }

  // The call the runner marked last (none without the shared page).
  CallWatch last_call() const {
    CallWatch last;
    if (watch_ != nullptr) {
      last.what = watch_->what;
      last.service = watch_->service;
    }
    return last;
  }

  // Reads `size` bytes as they come, watching the time: a module call that goes on past the
  // limit is a hang, and the runner is stopped with a GaugeError saying so.
  bool read_exactly(uint8_t* data, std::size_t size, bool hello) {
    std::size_t got = 0;
    uint32_t seen_sequence = watch_ != nullptr ? watch_->sequence : 0;
    double seen_at = monotonic_seconds();
    while (got < size) {
      pollfd p{from_, POLLIN, 0};
      const int ready = poll(&p, 1, 20);
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) {
        const ssize_t n = read(from_, data + got, size - got);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
        continue;
      }
      // Nothing yet. Without the shared marks (a runner that cannot map them) the whole request
      // has the limit.
      const double now = monotonic_seconds();
      if (watch_ != nullptr && !hello) {
        const uint32_t sequence = watch_->sequence;
        if (watch_->what == 0 || sequence != seen_sequence) {
          seen_sequence = sequence;
          seen_at = now;
          continue;
        }
      }
      if (now - seen_at > limit_) {
        const CallWatch stuck = last_call();
        stop();
        gone_ = hang_message(stuck, limit_);
        throw GaugeError(gone_);
      }
    }
    return true;
  }

  // What became of a runner whose pipe closed, as the message to raise; the link is closed.
  std::string death(const std::string& during) {
    const CallWatch last = last_call();
    // Its pipe closed; it may still be on its way out.
    const int status = reap();
    if (WIFSIGNALED(status)) {
      const std::string signal = signal_name(WTERMSIG(status));
      gone_ = last.what != 0 ? "the module crashed in " + describe_call(last) + " (" + signal + ")"
                             : "the module runner stopped on " + signal + " outside module code";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && !during.empty()) {
      gone_ = "cannot start the module runner " + program_;
    } else {
      const std::string code = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "?";
      gone_ = last.what != 0 ? "the module ended its runner with status " + code + " in " + describe_call(last)
                             : "the module runner ended with status " + code;
    }
    if (!during.empty() && gone_.rfind("cannot", 0) != 0) gone_ += " while " + during;
    return gone_;
  }

  // Waits for the runner to end, killing it when it has not within the time limit; its status.
  int reap() {
    int status = 0;
    if (pid_ <= 0) return status;
    const double deadline = monotonic_seconds() + limit_;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (monotonic_seconds() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(1000);
    }
    pid_ = -1;
    return status;
  }

  void stop() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    reap();
  }

  std::string program_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  CallWatch* watch_ = nullptr;
  double limit_ = 10.0;
  std::string gone_ = "the module runner is gone";
};

}  // namespace

std::unique_ptr<RunnerLink> start_runner_process(const std::string& program, const std::vector<std::string>& arguments) {
  auto link = std::make_unique<ProcessLink>(program);
  link->start(arguments);
  return link;
}

int run_runner_command(const std::vector<std::string>& arguments) {
  std::fflush(nullptr);
  // validate MODULE..., inspect MODULE: the runner for the first module.
  const std::string program = runner_program(arguments.size() > 1 ? arguments[1] : "");
  pid_t pid = -1;
  try {
    pid = spawn_runner(program, arguments);
  } catch (const GaugeError& e) {
    std::fprintf(stderr, "gaugehost: %s\n", e.what());
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "gaugehost: the module runner stopped on %s\n",
               signal_name(WIFSIGNALED(status) ? WTERMSIG(status) : 0).c_str());
  return 1;
}

#endif

}  // namespace gaugehost
