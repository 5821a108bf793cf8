// Starting the panel process of `serve`, talking to it over its pipes, and telling how it ended.
#if !defined(_WIN32)

#include "commands/serve_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"
#include "output/draw.h"
#include "remote/call_watch.h"
#include "scripts/script_line.h"

namespace gaugehost::serve {

// Each record sent to the child is a word, a space, the text's length in bytes, a newline and then
// the raw bytes, so the texts may hold newlines: a name "abc" goes out as "name 3\nabc". The child
// answers with place, reads and call lines until "ready".
void PanelProcess::start(const std::string& panel_text, const std::string& panel_name, const std::string& folder,
                         const std::set<std::string>& leave_out, std::chrono::milliseconds limit) {
  int to_child[2], from_child[2];
  // Both pipes are close-on-exec; the child's dup2 onto ChildIn and ChildOut clears that flag on
  // the copies, so across exec only those two ends stay open.
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw ProcessStopped{-1, "start", std::string("no pipe: ") + std::strerror(errno)};
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    throw ProcessStopped{-1, "start", std::string("no pipe: ") + std::strerror(errno)};
  }
  // Out of the way of 3 and 4, where the child wants them.
  const int child_in = ::fcntl(to_child[0], F_DUPFD_CLOEXEC, 10);
  const int child_out = ::fcntl(from_child[1], F_DUPFD_CLOEXEC, 10);
  ::close(to_child[0]);
  ::close(from_child[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the server has threads.
    ::dup2(child_in, ChildIn);
    ::dup2(child_out, ChildOut);
    ::dup2(2, 1);  // what modules print goes to the server's stderr, never into the pipe
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    // This also closes the copies at 10 and above, so the child keeps no descriptor above ChildOut
    // below 1024.
    for (int fd = ChildOut + 1; fd < 1024; ++fd) ::close(fd);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The forked child inherits the forking thread's blocked signals, and execv keeps that mask,
    // so the mask is emptied first.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // The arrays are writable because execv takes non-const char pointers; if exec fails, the 127
    // exit shows up later as a closed pipe.
    char program[] = "gaugehost", command[] = "serve", option[] = "--panel-process";
    char* argv[] = {program, command, option, nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  ::close(child_in);
  ::close(child_out);
  if (pid < 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    throw ProcessStopped{-1, "start", std::string("cannot start the panel process: ") + std::strerror(errno)};
  }
  pid_ = pid;
  to_ = to_child[1];
  from_ = from_child[0];
  reader_ = std::make_unique<PipeReader>(from_);
  auto send_text = [&](const char* word, const std::string& text) { send(std::string(word) + " " + std::to_string(text.size()) + "\n" + text); };
  send_text("panel", panel_text);
  send_text("name", panel_name);
  send_text("dir", folder);
  for (const std::string& name : leave_out) send_text("leave", name);
  send("go\n");
  // Its places, the tokens it reads, then ready.
  const auto deadline = Clock::now() + limit;
  // Cleared so that what this child reports replaces anything already held.
  places_.clear();
  reads_.clear();
  std::string line;
  while (true) {
    read_line(line, deadline);
    const auto w = script_words(line);
    if (w.size() == 1 && w[0] == "ready") break;
    try {
      if (w.size() == 3 && w[0] == "call") {
        // No places are known yet, so the index is checked only against a fixed bound, not against
        // places_.
        calling_ = integer(w[1], 0, 1 << 20);
        phase_ = w[2];
      } else if (w.size() == 6 && w[0] == "place") {
        Place place;
        // Places must arrive numbered 0, 1, 2 and so on, each index equal to the count so far:
        // after two places, the next must say "place 2".
        if (integer(w[1], 0, 1 << 20) != static_cast<long long>(places_.size())) throw GaugeError("place out of order");
        place.loaded = w[2] == "1";
        place.width = static_cast<int>(integer(w[3], 1, MaxImageSide));
        place.height = static_cast<int>(integer(w[4], 1, MaxImageSide));
        read_bytes(place.note, static_cast<std::size_t>(integer(w[5], 0, 4096)), deadline);
        places_.push_back(std::move(place));
      } else if (w.size() == 2 && w[0] == "reads") {
        reads_.insert(static_cast<uint32_t>(integer(w[1], 0, 0xFFFFFFFFLL)));
      } else {
        fault_or_unexpected(w, line, deadline);
      }
    } catch (const GaugeError& e) {
      broken(e.what());
    }
  }
  // Reset after ready, so a fault outside any call is not blamed on the last gauge loaded.
  calling_ = -1;
}

void PanelProcess::fault_or_unexpected(const std::vector<std::string>& w, const std::string& line,
                                       Clock::time_point deadline) {
  // The message's length is the third word; its bytes follow the line.
  if (w.size() == 3 && w[0] == "fault") {
    std::string message;
    read_bytes(message, static_cast<std::size_t>(integer(w[2], 0, MaxText)), deadline);
    throw_stopped(message);
  }
  throw GaugeError("unexpected " + gaugehost::quoted(line));
}

// When no pipe is open or the write fails, wait_for_end always throws, so send returns only after
// a complete write.
void PanelProcess::send(const std::string& text) {
  if (to_ < 0 || !write_all(to_, text.data(), text.size())) {
    // The child is gone; reading its end tells how.
    wait_for_end(Clock::now() + std::chrono::seconds(2));
  }
}

void PanelProcess::set(uint32_t token, double value) {
  send("set " + std::to_string(token) + " " + plain_number(value) + "\n");
}

Answer PanelProcess::ask(const std::string& command, std::chrono::milliseconds limit) {
  send(command + "\n");
  const auto deadline = Clock::now() + limit;
  Answer answer;
  std::string line;
  while (true) {
    read_line(line, deadline);
    const auto w = script_words(line);
    try {
      if (w.size() == 1 && w[0] == "ok") break;
      if (w.size() == 3 && w[0] == "call") {
        // Here the index must name a known place, 0 to size - 1; with no places the upper bound is
        // -1, so any call line breaks the protocol.
        calling_ = integer(w[1], 0, static_cast<long long>(places_.size()) - 1);
        phase_ = w[2];
      } else if (w.size() == 4 && w[0] == "key") {
        answer.keys.push_back({static_cast<uint32_t>(integer(w[1], 0, 0xFFFFFFFFLL)),
                               static_cast<uint32_t>(integer(w[2], 0, 0xFFFFFFFFLL)),
                               static_cast<std::size_t>(integer(w[3], 0, static_cast<long long>(places_.size()) - 1))});
      } else if (w.size() == 4 && w[0] == "picture") {
        // Minimum and maximum are both the panel's size, so the picture must match it exactly, and
        // its byte count must be width × height × 3, computed in 64 bits: 800 × 480 gives
        // 1,152,000.
        answer.width = static_cast<int>(integer(w[1], width_, width_));
        answer.height = static_cast<int>(integer(w[2], height_, height_));
        const long long size = int64_t{width_} * height_ * 3;
        read_bytes(answer.picture, static_cast<std::size_t>(integer(w[3], size, size)), deadline);
      } else if (w.size() == 2 && (w[0] == "json" || w[0] == "error")) {
        read_bytes(w[0] == "json" ? answer.json : answer.error, static_cast<std::size_t>(integer(w[1], 0, MaxText)),
                   deadline);
      } else {
        fault_or_unexpected(w, line, deadline);
      }
    } catch (const GaugeError& e) {
      broken(e.what());
    }
  }
  calling_ = -1;
  return answer;
}

// SIGKILL, then reaping with waitpid (retried on EINTR), leaves no zombie. pid_ and the
// descriptors are then -1, so a second call, such as the destructor's, does nothing.
void PanelProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  close_pipes();
}

void PanelProcess::close_pipes() {
  if (to_ >= 0) ::close(to_);
  if (from_ >= 0) ::close(from_);
  to_ = from_ = -1;
}

// This returns only on a whole line: a late answer throws through late(), and end of file or an
// error throws through wait_for_end.
void PanelProcess::read_line(std::string& line, Clock::time_point deadline) {
  if (!reader_) throw ProcessStopped{calling_, phase_, "is not running"};
  const auto r = reader_->line(line, deadline);
  if (r == PipeReader::Result::late) late();
  if (r != PipeReader::Result::ok) wait_for_end(deadline);
}

void PanelProcess::read_bytes(std::string& out, std::size_t count, Clock::time_point deadline) {
  const auto r = reader_->bytes(out, count, deadline);
  if (r == PipeReader::Result::late) late();
  if (r != PipeReader::Result::ok) wait_for_end(deadline);
}

// late, broken and throw_stopped all kill the child before throwing, keeping the gauge and phase
// under way.
void PanelProcess::late() {
  const auto gauge = calling_;
  const std::string phase = phase_;
  stop();
  throw ProcessStopped{gauge, phase, "gave no answer within the time limit (stopped)"};
}

void PanelProcess::broken(const std::string& what) {
  const auto gauge = calling_;
  const std::string phase = phase_;
  stop();
  throw ProcessStopped{gauge, phase, "broke the pipe protocol: " + what};
}

void PanelProcess::throw_stopped(const std::string& message) {
  const auto gauge = calling_;
  const std::string phase = phase_;
  stop();
  throw ProcessStopped{gauge, phase, message};
}

void PanelProcess::wait_for_end(Clock::time_point deadline) {
  const auto gauge = calling_;
  const std::string phase = phase_;
  std::string how = "closed its pipe";
  if (pid_ > 0) {
    int status = 0;
    pid_t done = 0;
    // The wait lasts at least 500 ms even when the deadline has already passed, polling every 5
    // ms.
    const auto until = std::max(deadline, Clock::now() + std::chrono::milliseconds(500));
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // pid_ is cleared once the child is reaped, so stop() below neither signals nor waits on it
    // again. If it was not reaped in time, the reason stays "closed its pipe" and stop() kills it.
    if (done == pid_) {
      pid_ = -1;
      if (WIFSIGNALED(status)) how = "crashed (" + signal_name(WTERMSIG(status)) + ")";
      else if (WIFEXITED(status)) how = "stopped the panel process (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
  }
  stop();
  throw ProcessStopped{gauge, phase, how};
}

}  // namespace gaugehost::serve

#endif
