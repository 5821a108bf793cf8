#include "commands/serve.h"

#include "common/errors.h"

#if defined(_WIN32)

namespace gaugehost {

int serve_command(const std::vector<std::string>&, std::ostream&, std::ostream&) {
  throw GaugeError("serve is not available in the Windows build; run the Linux build (dist/gaugehost-linux serve)");
}

}  // namespace gaugehost

#else

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <zlib.h>

#include "commands/embedded.h"
#include "common/files.h"
#include "common/format.h"
#include "scripts/flight_script.h"
#include "commands/panel.h"
#include "scripts/panel_file.h"
#include "common/parse.h"
#include "scripts/script_line.h"
#include "output/state.h"
#include "scripts/tokens.h"
#include "runtime/watch.h"

namespace gaugehost {
namespace {

using Clock = std::chrono::steady_clock;

// ---- pipes ---------------------------------------------------------------------------------

// The child's ends of the pipes.
constexpr int ChildIn = 3;
constexpr int ChildOut = 4;
// The most one line or payload of the protocol may hold (a picture is checked against the
// panel's size, which the panel file bounds).
constexpr std::size_t MaxLine = 256;
constexpr std::size_t MaxText = 16 << 20;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}



long long integer(const std::string& word, long long low, long long high) {
  const auto value = whole_number(word, 10);
  if (!value || *value < low || *value > high) throw GaugeError("bad number " + gaugehost::quoted(word));
  return *value;
}

// Reads lines and payloads from a pipe, each within a deadline (none: wait for ever).
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  enum class Result { ok, closed, late };

  Result line(std::string& out, std::optional<Clock::time_point> deadline) {
    while (true) {
      if (const auto end = buffer_.find('\n', start_); end != std::string::npos) {
        if (end - start_ > MaxLine) return Result::closed;
        out.assign(buffer_, start_, end - start_);
        start_ = end + 1;
        return Result::ok;
      }
      if (buffer_.size() - start_ > MaxLine) return Result::closed;
      if (const Result r = fill(deadline); r != Result::ok) return r;
    }
  }
  Result bytes(std::string& out, std::size_t count, std::optional<Clock::time_point> deadline) {
    while (buffer_.size() - start_ < count) {
      if (const Result r = fill(deadline); r != Result::ok) return r;
    }
    out.assign(buffer_, start_, count);
    start_ += count;
    return Result::ok;
  }

 private:
  Result fill(std::optional<Clock::time_point> deadline) {
    if (start_ > 0 && start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    } else if (start_ > (1 << 20)) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    while (true) {
      int wait = -1;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return Result::late;
        wait = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Result::closed;
      if (ready == 0) return Result::late;
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return Result::closed;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return Result::ok;
    }
  }

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

// ---- the panel process (the child) ---------------------------------------------------------

class PanelProcessMain {
 public:
  int run() {
    signal(SIGPIPE, SIG_IGN);
    std::string panel_text, panel_name = "panel", folder;
    PanelOptions options;
    options.keep_going = true;
    options.before_call = [this](std::size_t index) { announce(index); };
    // The start: what to load.
    std::string line;
    while (true) {
      if (in_.line(line, std::nullopt) != PipeReader::Result::ok) return 1;
      const auto w = script_words(line);
      if (w.size() == 1 && w[0] == "go") break;
      if (w.size() != 2) return fail("bad start line " + gaugehost::quoted(line));
      std::string payload;
      if (in_.bytes(payload, static_cast<std::size_t>(integer(w[1], 0, MaxText)), std::nullopt) != PipeReader::Result::ok) {
        return 1;
      }
      if (w[0] == "panel") panel_text = payload;
      else if (w[0] == "name") panel_name = payload;
      else if (w[0] == "dir") folder = payload;
      else if (w[0] == "leave") options.leave_out.insert(payload);
      else return fail("bad start line " + gaugehost::quoted(line));
    }
    try {
      phase_ = "load";
      const PanelFile file = PanelFile::parse(panel_text, panel_name);
      panel_ = Panel::load(file, folder, &std::cerr, options);
    } catch (const std::exception& e) {
      return fault(e.what());
    }
    std::set<uint32_t> reads;
    for (std::size_t k = 0; k < panel_->size(); ++k) {
      const PanelPlace& place = panel_->layout().places[k];
      const std::string& note = panel_->note(k);
      put("place " + std::to_string(k) + " " + (panel_->gauge_at(k) ? "1" : "0") + " " + std::to_string(place.width) +
          " " + std::to_string(place.height) + " " + std::to_string(note.size()) + "\n" + note);
      reads.merge(panel_->tokens_read(k));
    }
    for (uint32_t token : reads) put("reads " + std::to_string(token) + "\n");
    put("ready\n");
    if (!flush()) return 1;

    Image picture;
    std::string rgb;
    while (in_.line(line, std::nullopt) == PipeReader::Result::ok) {
      const auto w = script_words(line);
      if (w.empty()) continue;
      try {
        const std::string& command = w[0];
        if (command == "set" && w.size() == 3) {
          Simulator::instance().set_token(parse_token(w[1]), parse_value(w[2]));
          continue;  // no answer
        }
        if (command == "click" && w.size() == 3) {
          phase_ = "click";
          try {
            panel_->click_panel(static_cast<int>(integer(w[1], 0, MaxImageSide)), static_cast<int>(integer(w[2], 0, MaxImageSide)));
          } catch (const GaugeError& e) {
            if (calling_ >= 0) throw;
            put_text("error", e.what());
          }
        } else if (command == "clickg" && w.size() == 4) {
          phase_ = "click";
          const auto index = static_cast<std::size_t>(integer(w[1], 0, static_cast<long long>(panel_->size()) - 1));
          try {
            panel_->click(index, static_cast<int>(integer(w[2], 0, MaxImageSide)),
                          static_cast<int>(integer(w[3], 0, MaxImageSide)));
          } catch (const GaugeError& e) {
            if (calling_ >= 0) throw;
            put_text("error", e.what());
          }
        } else if (command == "update" && w.size() == 2) {
          phase_ = "update";
          panel_->update(static_cast<int>(integer(w[1], 0, 100000)));
        } else if (command == "frame" && w.size() == 1) {
          phase_ = "update";
          panel_->update(1);
          phase_ = "draw";
          panel_->render_into(picture);
          calling_ = -1;
          rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
          for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
            rgb[j] = static_cast<char>(picture.rgba[i]);
            rgb[j + 1] = static_cast<char>(picture.rgba[i + 1]);
            rgb[j + 2] = static_cast<char>(picture.rgba[i + 2]);
          }
          put("picture " + std::to_string(picture.width) + " " + std::to_string(picture.height) + " " +
              std::to_string(rgb.size()) + "\n");
          put(rgb);
        } else if (command == "state" && w.size() == 1) {
          std::string json = "[";
          for (std::size_t k = 0; k < panel_->size(); ++k) {
            if (panel_->gauge_at(k) == nullptr) continue;
            if (json.size() > 1) json += ',';
            json += to_json(panel_->state(k));
          }
          put_text("json", json + "]");
        } else {
          put_text("error", "unknown command " + gaugehost::quoted(line));
        }
        calling_ = -1;
        const auto& events = panel_->key_events();
        for (; reported_ < events.size(); ++reported_) {
          put("key " + std::to_string(events[reported_].event) + " " + std::to_string(events[reported_].value) + " " +
              std::to_string(panel_->key_event_senders()[reported_]) + "\n");
        }
        put("ok\n");
        if (!flush()) return 1;
      } catch (const std::exception& e) {
        return fault(e.what());
      }
    }
    return 0;
  }

 private:
  void put(const std::string& text) { out_ += text; }
  void put_text(const char* word, const std::string& text) {
    put(std::string(word) + " " + std::to_string(text.size()) + "\n" + text);
  }
  bool flush() {
    const bool ok = write_all(ChildOut, out_.data(), out_.size());
    out_.clear();
    return ok;
  }
  // Before every call into a module: what comes next, written at once, so that the server
  // knows it even if the call never returns.
  void announce(std::size_t index) {
    calling_ = static_cast<long long>(index);
    put("call " + std::to_string(index) + " " + phase_ + "\n");
    flush();
  }
  // A fault the host found in a gauge's call (or in loading): the server takes the gauge off.
  int fault(const std::string& message) {
    put("fault " + std::to_string(calling_) + " " + std::to_string(message.size()) + "\n" + message);
    flush();
    return 3;
  }
  int fail(const std::string& message) {
    std::cerr << "gaugehost: panel process: " << message << "\n";
    return 1;
  }

  PipeReader in_{ChildIn};
  std::string out_;
  std::unique_ptr<Panel> panel_;
  std::string phase_ = "load";
  long long calling_ = -1;
  std::size_t reported_ = 0;
};

// ---- the panel process as the server sees it -----------------------------------------------

// The child stopped or broke the protocol: which gauge it was calling, and how it ended.
struct ProcessStopped {
  long long gauge;    // index, or -1
  std::string phase;  // load, start, update, click, draw
  std::string how;
};

struct KeyFrom {
  uint32_t event, value;
  std::size_t gauge;
};

struct Answer {
  std::vector<KeyFrom> keys;
  std::string picture;  // RGB
  int width = 0, height = 0;
  std::string json;
  std::string error;
};


class PanelProcess {
 public:
  struct Place {
    bool loaded;
    int width, height;
    std::string note;
  };

  PanelProcess(int panel_width, int panel_height) : width_(panel_width), height_(panel_height) {}
  ~PanelProcess() { stop(); }

  // Starts the child and waits for it to load the panel. Throws ProcessStopped.
  void start(const std::string& panel_text, const std::string& panel_name, const std::string& folder,
             const std::set<std::string>& leave_out, std::chrono::milliseconds limit) {
    int to_child[2], from_child[2];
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
      for (int fd = ChildOut + 1; fd < 1024; ++fd) ::close(fd);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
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
    places_.clear();
    reads_.clear();
    std::string line;
    while (true) {
      read_line(line, deadline);
      const auto w = script_words(line);
      if (w.size() == 1 && w[0] == "ready") break;
      try {
        if (w.size() == 3 && w[0] == "call") {
          calling_ = integer(w[1], 0, 1 << 20);
          phase_ = w[2];
        } else if (w.size() == 6 && w[0] == "place") {
          Place place;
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
    calling_ = -1;
  }

  // A line either reader does not expect: the child's report of a fault (thrown as
  // ProcessStopped), or a broken conversation.
  template <class Deadline>
  [[noreturn]] void fault_or_unexpected(const std::vector<std::string>& w, const std::string& line, Deadline deadline) {
    if (w.size() == 3 && w[0] == "fault") {
      std::string message;
      read_bytes(message, static_cast<std::size_t>(integer(w[2], 0, MaxText)), deadline);
      throw_stopped(message);
    }
    throw GaugeError("unexpected " + gaugehost::quoted(line));
  }

  void send(const std::string& text) {
    if (to_ < 0 || !write_all(to_, text.data(), text.size())) {
      // The child is gone; reading its end tells how.
      wait_for_end(Clock::now() + std::chrono::seconds(2));
    }
  }
  void set(uint32_t token, double value) { send("set " + std::to_string(token) + " " + plain_number(value) + "\n"); }

  // Sends a command and reads its answer. Throws ProcessStopped.
  Answer ask(const std::string& command, std::chrono::milliseconds limit) {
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
          calling_ = integer(w[1], 0, static_cast<long long>(places_.size()) - 1);
          phase_ = w[2];
        } else if (w.size() == 4 && w[0] == "key") {
          answer.keys.push_back({static_cast<uint32_t>(integer(w[1], 0, 0xFFFFFFFFLL)),
                                 static_cast<uint32_t>(integer(w[2], 0, 0xFFFFFFFFLL)),
                                 static_cast<std::size_t>(integer(w[3], 0, static_cast<long long>(places_.size()) - 1))});
        } else if (w.size() == 4 && w[0] == "picture") {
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

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    close_pipes();
  }

  const std::vector<Place>& places() const { return places_; }
  const std::set<uint32_t>& reads() const { return reads_; }

 private:
  void close_pipes() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
  }
  void read_line(std::string& line, Clock::time_point deadline) {
    if (!reader_) throw ProcessStopped{calling_, phase_, "is not running"};
    const auto r = reader_->line(line, deadline);
    if (r == PipeReader::Result::late) late();
    if (r != PipeReader::Result::ok) wait_for_end(deadline);
  }
  void read_bytes(std::string& out, std::size_t count, Clock::time_point deadline) {
    const auto r = reader_->bytes(out, count, deadline);
    if (r == PipeReader::Result::late) late();
    if (r != PipeReader::Result::ok) wait_for_end(deadline);
  }
  [[noreturn]] void late() {
    const auto gauge = calling_;
    const std::string phase = phase_;
    stop();
    throw ProcessStopped{gauge, phase, "gave no answer within the time limit (stopped)"};
  }
  [[noreturn]] void broken(const std::string& what) {
    const auto gauge = calling_;
    const std::string phase = phase_;
    stop();
    throw ProcessStopped{gauge, phase, "broke the pipe protocol: " + what};
  }
  [[noreturn]] void throw_stopped(const std::string& message) {
    const auto gauge = calling_;
    const std::string phase = phase_;
    stop();
    throw ProcessStopped{gauge, phase, message};
  }
  // The child closed its end: wait (briefly) for it to end and say how it did.
  [[noreturn]] void wait_for_end(Clock::time_point deadline) {
    const auto gauge = calling_;
    const std::string phase = phase_;
    std::string how = "closed its pipe";
    if (pid_ > 0) {
      int status = 0;
      pid_t done = 0;
      const auto until = std::max(deadline, Clock::now() + std::chrono::milliseconds(500));
      while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (done == pid_) {
        pid_ = -1;
        if (WIFSIGNALED(status)) how = "crashed (" + signal_name(WTERMSIG(status)) + ")";
        else if (WIFEXITED(status)) how = "stopped the panel process (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
      }
    }
    stop();
    throw ProcessStopped{gauge, phase, how};
  }

  int width_, height_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::unique_ptr<PipeReader> reader_;
  std::vector<Place> places_;
  std::set<uint32_t> reads_;
  long long calling_ = -1;
  std::string phase_ = "load";
};

// ---- pictures -------------------------------------------------------------------------------

// The panel's picture (RGB rows) as a PNG, made for speed rather than size: every row filtered
// against the one above (unchanged parts of the panel become runs of zeros), deflated at level 1
// with run-length matching. A frame costs about a tenth of what a general encoder takes.
bool encode_png(const std::string& rgb, int width, int height, std::string& png) {
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::string filtered(static_cast<std::size_t>(height) * (row + 1), '\0');
  for (int y = 0; y < height; ++y) {
    char* out = &filtered[static_cast<std::size_t>(y) * (row + 1)];
    const char* line = &rgb[static_cast<std::size_t>(y) * row];
    out[0] = 2;  // "up"
    if (y == 0) {
      std::memcpy(out + 1, line, row);
    } else {
      const char* above = line - row;
      for (std::size_t i = 0; i < row; ++i) out[1 + i] = static_cast<char>(line[i] - above[i]);
    }
  }
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
  std::string idat(deflateBound(&stream, filtered.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(filtered.data());
  stream.avail_in = static_cast<uInt>(filtered.size());
  stream.next_out = reinterpret_cast<Bytef*>(idat.data());
  stream.avail_out = static_cast<uInt>(idat.size());
  const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  idat.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) return false;
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    png += be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
  };
  png.assign("\x89PNG\r\n\x1a\n", 8);
  chunk("IHDR", be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) + std::string("\x08\x02\x00\x00\x00", 5));
  chunk("IDAT", idat);
  chunk("IEND", "");
  return true;
}

// ---- the model: token store, switches, script, the tick loop -------------------------------

struct EventRecord {
  uint64_t number;
  uint32_t event, value;
  std::string gauge;
  std::optional<uint32_t> token;  // the token a switch flipped
  double to = 0.0;
};

struct FaultRecord {
  std::string gauge;
  std::string message;
};

struct ServeSettings {
  std::string panel_text, panel_name, folder;
  PanelFile file;
  TokenNames names;
  std::optional<FlightScript> script;
  int fps = 30;
  std::chrono::milliseconds limit{2000};
};

class ServeModel {
 public:
  explicit ServeModel(ServeSettings settings)
      : s_(std::move(settings)), child_(s_.file.width, s_.file.height) {
    for (const auto& [event, token] : s_.file.switches) switches_[event] = token;
    if (s_.script) player_.emplace(*s_.script);
  }

  // Updates the panel --fps times a second, and at once (but not within MinSpacing of the last
  // update) when the page changes something, so a slider's move shows without waiting its turn.
  void run() {
    constexpr auto MinSpacing = std::chrono::milliseconds(8);
    const auto period = std::chrono::microseconds(1000000 / s_.fps);
    auto next = Clock::now();
    while (!stopping_) {
      {
        std::unique_lock lock(mutex_);
        input_.wait_until(lock, next, [&] { return stopping_ || has_input_; });
      }
      if (stopping_) break;
      const auto now = Clock::now();
      if (now < last_tick_ + MinSpacing) std::this_thread::sleep_until(last_tick_ + MinSpacing);
      last_tick_ = Clock::now();
      next = last_tick_ + period;
      tick();
    }
    child_.stop();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    frame_ready_.notify_all();
    input_.notify_all();
  }

  // -- requests from the page (any thread) --
  uint64_t set(uint32_t token, double value) {
    std::lock_guard lock(mutex_);
    pending_sets_[token] = value;
    tokens_[token] = value;
    has_input_ = true;
    input_.notify_all();
    return frame_ + 1;
  }
  uint64_t click(int x, int y) {
    std::lock_guard lock(mutex_);
    if (pending_clicks_.size() < 64) pending_clicks_.emplace_back(x, y);
    has_input_ = true;
    input_.notify_all();
    return frame_ + 1;
  }
  // play, pause, rewind; false without a script.
  bool control(const std::string& action) {
    std::lock_guard lock(mutex_);
    if (!s_.script) return false;
    pending_control_.push_back(action);
    return true;
  }
  // The PNG of the first frame after `after`, waiting up to the limit for it (else the latest).
  std::pair<uint64_t, std::shared_ptr<const std::string>> frame_after(uint64_t after, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    frame_ready_.wait_for(lock, limit, [&] { return stopping_ || (frame_ > after && png_); });
    return {frame_, png_};
  }
  std::optional<std::string> state(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const uint64_t asked = ++state_asked_;
    state_ready_.wait_for(lock, limit, [&] { return stopping_ || state_answered_ >= asked; });
    if (state_answered_ < asked) return std::nullopt;
    return state_json_;
  }

  std::string info_json() const {
    std::unique_lock lock(mutex_);
    // What the modules read is known once the panel process has loaded them.
    frame_ready_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || tried_start_; });
    std::string out = "{\"panel\":" + json_string(s_.panel_name) + ",\"width\":" + std::to_string(s_.file.width) +
                      ",\"height\":" + std::to_string(s_.file.height) + ",\"gauges\":[";
    for (std::size_t k = 0; k < s_.file.gauges.size(); ++k) {
      const PanelGaugeEntry& entry = s_.file.gauges[k];
      if (k > 0) out += ',';
      out += "{\"name\":" + json_string(entry.gauge) + ",\"module\":" + json_string(entry.module) + "}";
    }
    out += "],\"tokens\":[";
    for (std::size_t i = 0; i < s_.names.all().size(); ++i) {
      const TokenName& n = s_.names.all()[i];
      if (i > 0) out += ',';
      out += "{\"name\":" + json_string(n.name) + ",\"token\":" + std::to_string(n.token) +
             ",\"unit\":" + json_string(n.unit) + ",\"low\":" + json_number(n.low) + ",\"high\":" + json_number(n.high) + "}";
    }
    out += "],\"unnamed\":[";
    bool first = true;
    for (uint32_t token : reads_) {
      if (named_token(token)) continue;
      out += (first ? "" : ",") + std::to_string(token);
      first = false;
    }
    out += "],\"switches\":[";
    first = true;
    for (const auto& [event, token] : switches_) {
      out += (first ? "[" : ",[") + std::to_string(event) + "," + std::to_string(token) + "]";
      first = false;
    }
    out += "],\"script\":" + (s_.script ? json_string(s_.script->name()) + ",\"script_frames\":" +
                                              std::to_string(s_.script->frame_count())
                                        : std::string("null")) +
           "}";
    return out;
  }

  std::string status_json(uint64_t events_after) const {
    std::lock_guard lock(mutex_);
    std::string out = "{\"frame\":" + std::to_string(frame_) + ",\"fps\":" + json_number(fps_) + ",\"gauges\":[";
    for (std::size_t k = 0; k < gauge_status_.size(); ++k) {
      if (k > 0) out += ',';
      out += "{\"status\":" + json_string(gauge_status_[k].first) + ",\"note\":" + json_string(gauge_status_[k].second) + "}";
    }
    out += "],\"faults\":[";
    for (std::size_t i = 0; i < faults_.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"gauge\":" + json_string(faults_[i].gauge) + ",\"message\":" + json_string(faults_[i].message) + "}";
    }
    out += "],\"events\":[";
    bool first = true;
    for (const EventRecord& e : events_) {
      if (e.number <= events_after) continue;
      out += std::string(first ? "" : ",") + "{\"n\":" + std::to_string(e.number) + ",\"event\":" +
             std::to_string(e.event) + ",\"value\":" + std::to_string(e.value) + ",\"gauge\":" + json_string(e.gauge);
      if (e.token) out += ",\"token\":" + std::to_string(*e.token) + ",\"to\":" + json_number(e.to);
      out += "}";
      first = false;
    }
    out += "],\"tokens\":{";
    first = true;
    for (const TokenName& n : s_.names.all()) {
      out += std::string(first ? "" : ",") + json_string(n.name) + ":" + json_number(n.units(token(n.token)));
      first = false;
    }
    out += "},\"raw\":{";
    first = true;
    for (uint32_t t : reads_) {
      if (named_token(t)) continue;
      out += std::string(first ? "" : ",") + "\"" + std::to_string(t) + "\":" + json_number(token(t));
      first = false;
    }
    out += "},\"script\":";
    if (player_) {
      out += "{\"playing\":" + std::string(playing_ ? "true" : "false") + ",\"frame\":" +
             std::to_string(player_->frames_played()) + ",\"frames\":" + std::to_string(s_.script->frame_count()) +
             ",\"finished\":" + (player_->finished() ? "true" : "false") + ",\"error\":" + json_string(script_error_) + "}";
    } else {
      out += "null";
    }
    out += ",\"down\":" + json_string(down_) + "}";
    return out;
  }

 private:
  // A flight played on the child, a frame a tick.
  class Target : public FlightTarget {
   public:
    explicit Target(ServeModel& model) : m_(model) {}
    double token(uint32_t token) const override {
      std::lock_guard lock(m_.mutex_);
      return m_.token(token);
    }
    void set_token(uint32_t token, double value) override { m_.store_and_send(token, value); }
    void add_switch(uint32_t event, uint32_t token) override {
      std::lock_guard lock(m_.mutex_);
      m_.switches_[event] = token;
    }
    void click(const std::string& gauge, int x, int y) override {
      for (std::size_t k = 0; k < m_.s_.file.gauges.size(); ++k) {
        if (m_.s_.file.gauges[k].gauge != gauge) continue;
        m_.answer(m_.child_.ask("clickg " + std::to_string(k) + " " + std::to_string(x) + " " + std::to_string(y),
                                m_.s_.limit));
        return;
      }
      throw GaugeError("\"" + gauge + "\" is not a gauge of the panel");
    }
    void update(int count) override {
      m_.answer(m_.child_.ask("update " + std::to_string(count), m_.s_.limit * std::max(1, count / 100 + 1)));
    }
    void frame() override {}  // the tick's own frame

   private:
    ServeModel& m_;
  };

  double token(uint32_t t) const {
    const auto it = tokens_.find(t);
    return it == tokens_.end() ? 0.0 : it->second;
  }
  bool named_token(uint32_t t) const {
    for (const TokenName& n : s_.names.all()) {
      if (n.token == t) return true;
    }
    return false;
  }
  void store_and_send(uint32_t t, double value) {
    {
      std::lock_guard lock(mutex_);
      tokens_[t] = value;
    }
    child_.set(t, value);
  }
  // Key events from the child: recorded, and answered by the switches at once.
  void answer(const Answer& a) {
    if (!a.error.empty()) throw GaugeError(a.error);
    for (const KeyFrom& key : a.keys) {
      EventRecord record{++event_count_, key.event, key.value, s_.file.gauges.at(key.gauge).gauge, std::nullopt, 0.0};
      std::optional<std::pair<uint32_t, double>> flip;
      {
        std::lock_guard lock(mutex_);
        if (const auto it = switches_.find(key.event); it != switches_.end()) {
          const double to = token(it->second) != 0.0 ? 0.0 : 1.0;
          tokens_[it->second] = to;
          record.token = it->second;
          record.to = to;
          flip.emplace(it->second, to);
        }
        events_.push_back(record);
        if (events_.size() > 500) events_.pop_front();
      }
      if (flip) child_.set(flip->first, flip->second);
    }
  }

  void start_child() {
    struct Tried {
      ServeModel& m;
      ~Tried() {
        std::lock_guard lock(m.mutex_);
        m.tried_start_ = true;
        m.frame_ready_.notify_all();
      }
    } tried{*this};
    try {
      child_.start(s_.panel_text, s_.panel_name, s_.folder, leave_out_, std::max(s_.limit * 5, std::chrono::milliseconds(30000)));
      std::map<uint32_t, double> tokens;
      {
        std::lock_guard lock(mutex_);
        reads_ = child_.reads();
        gauge_status_.clear();
        for (std::size_t k = 0; k < child_.places().size(); ++k) {
          const auto& place = child_.places()[k];
          const bool left_out = leave_out_.count(s_.file.gauges[k].gauge) != 0;
          gauge_status_.emplace_back(place.loaded ? "running" : left_out ? "unloaded" : "missing", place.note);
        }
        tokens = tokens_;
        pending_sets_.clear();
      }
      // The new process starts from the token store as it stands.
      for (const auto& [t, value] : tokens) child_.set(t, value);
    } catch (const ProcessStopped& stopped) {
      handle(stopped);
      return;
    }
    running_ = true;
    start_failures_ = 0;
  }

  void handle(const ProcessStopped& stopped) {
    running_ = false;
    std::string gauge;
    if (stopped.gauge >= 0 && static_cast<std::size_t>(stopped.gauge) < s_.file.gauges.size()) {
      gauge = s_.file.gauges[static_cast<std::size_t>(stopped.gauge)].gauge;
    }
    const std::string during = stopped.phase == "load" || stopped.phase == "start" ? "while loading"
                               : stopped.phase == "draw"                          ? "while it was drawn"
                               : stopped.phase == "click"                         ? "during a click"
                                                                                  : "during an update";
    std::string message;
    if (!gauge.empty()) {
      leave_out_.insert(gauge);
      message = gauge + " " + (stopped.how.starts_with("crashed") || stopped.how.starts_with("stopped") ||
                                       stopped.how.starts_with("gave")
                                   ? stopped.how
                                   : "failed: " + stopped.how) +
                " " + during + "; it is unloaded and the panel goes on without it";
    } else {
      ++start_failures_;
      message = "the panel process " + stopped.how + " " + during;
    }
    std::cerr << "gaugehost: serve: " << message << "\n";
    std::lock_guard lock(mutex_);
    if (faults_.size() < 100) faults_.push_back({gauge, message});
    if (gauge.empty() && start_failures_ >= 3) down_ = message;
  }

  void tick() {
    if (!running_) {
      if (!down_.empty()) return;
      start_child();
      if (!running_) return;
    }
    try {
      std::map<uint32_t, double> sets;
      std::vector<std::pair<int, int>> clicks;
      std::vector<std::string> control;
      bool want_state = false;
      {
        std::lock_guard lock(mutex_);
        has_input_ = false;
        sets.swap(pending_sets_);
        clicks.swap(pending_clicks_);
        control.swap(pending_control_);
        want_state = state_asked_ > state_answered_;
      }
      for (const auto& [t, value] : sets) child_.set(t, value);
      for (const auto& [x, y] : clicks) {
        const Answer a = child_.ask("click " + std::to_string(x) + " " + std::to_string(y), s_.limit);
        answer({a.keys, {}, 0, 0, {}, {}});  // a click beside every gauge is no fault
      }
      for (const std::string& action : control) {
        std::lock_guard lock(mutex_);
        if (action == "play") {
          if (player_->finished()) player_->rewind();
          playing_ = true;
          script_error_.clear();
        } else if (action == "pause") {
          playing_ = false;
        } else if (action == "rewind") {
          player_->rewind();
          script_error_.clear();
        }
      }
      if (playing_) {
        Target target(*this);
        try {
          if (!player_->next_frame(target)) playing_ = false;
        } catch (const GaugeError& e) {
          std::lock_guard lock(mutex_);
          playing_ = false;
          script_error_ = e.what();
        }
      }
      const Answer a = child_.ask("frame", s_.limit);
      answer({a.keys, {}, 0, 0, {}, {}});
      publish(a);
      if (want_state) {
        const Answer st = child_.ask("state", s_.limit);
        std::lock_guard lock(mutex_);
        state_json_ = compose_state(st.json);
        state_answered_ = state_asked_;
        state_ready_.notify_all();
      }
    } catch (const ProcessStopped& stopped) {
      handle(stopped);
    }
  }

  std::string compose_state(const std::string& gauges) const {
    std::string out = "{\"frame\":" + std::to_string(frame_) + ",\"gauges\":" + (gauges.empty() ? "[]" : gauges) +
                      ",\"tokens\":{";
    bool first = true;
    for (const TokenName& n : s_.names.all()) {
      out += std::string(first ? "" : ",") + json_string(n.name) + ":" + json_number(n.units(token(n.token)));
      first = false;
    }
    out += "},\"raw\":{";
    first = true;
    for (const auto& [t, value] : tokens_) {
      out += std::string(first ? "" : ",") + "\"" + std::to_string(t) + "\":" + json_number(value);
      first = false;
    }
    return out + "}}";
  }

  void publish(const Answer& a) {
    const auto now = Clock::now();
    std::shared_ptr<const std::string> png;
    if (a.picture == last_picture_ && png_) {
      png = png_;  // unchanged: the same bytes
    } else {
      auto encoded = std::make_shared<std::string>();
      if (!encode_png(a.picture, a.width, a.height, *encoded)) return;
      last_picture_ = a.picture;
      png = std::move(encoded);
    }
    std::lock_guard lock(mutex_);
    png_ = std::move(png);
    ++frame_;
    frame_times_.push_back(now);
    while (!frame_times_.empty() && now - frame_times_.front() > std::chrono::seconds(1)) frame_times_.pop_front();
    fps_ = static_cast<double>(frame_times_.size());
    frame_ready_.notify_all();
  }

  ServeSettings s_;
  PanelProcess child_;
  std::atomic<bool> stopping_{false};
  bool running_ = false;
  int start_failures_ = 0;
  std::set<std::string> leave_out_;
  std::optional<FlightPlayer> player_;
  std::string last_picture_;

  mutable std::mutex mutex_;  // guards what follows
  mutable std::condition_variable frame_ready_;  // a new frame, or the first start done
  std::condition_variable state_ready_;
  std::condition_variable input_;  // the page changed something
  bool has_input_ = false;
  Clock::time_point last_tick_{};
  bool tried_start_ = false;
  std::map<uint32_t, double> tokens_;  // the token store: every value set, by anyone
  std::map<uint32_t, uint32_t> switches_;
  std::map<uint32_t, double> pending_sets_;
  std::vector<std::pair<int, int>> pending_clicks_;
  std::vector<std::string> pending_control_;
  bool playing_ = false;
  std::string script_error_;
  std::set<uint32_t> reads_;
  std::vector<std::pair<std::string, std::string>> gauge_status_;  // by place: status, note
  std::deque<EventRecord> events_;
  uint64_t event_count_ = 0;
  std::vector<FaultRecord> faults_;
  std::string down_;
  uint64_t frame_ = 0;
  std::shared_ptr<const std::string> png_;
  std::deque<Clock::time_point> frame_times_;
  double fps_ = 0.0;
  uint64_t state_asked_ = 0, state_answered_ = 0;
  std::string state_json_;
};

// ---- HTTP ----------------------------------------------------------------------------------

constexpr std::size_t MaxBody = 4096;

std::string random_token() {
  std::random_device device;  // the kernel's random numbers
  std::string token;
  char hex[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(device()));
    token += hex;
  }
  return token;
}

// A Host header this server answers to: a literal address or localhost, with our port.
bool host_allowed(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::string name = host.substr(0, host.size() - suffix.size());
  if (name == "localhost") return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    return name.find_first_not_of("0123456789abcdefABCDEF:.", 1) == name.size() - 1;
  }
  int dots = 0;
  for (char c : name) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

// A whole-number query parameter from 0; 0 when it is not given, nullopt when it is no such number.
std::optional<uint64_t> count_parameter(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return 0;
  const auto n = whole_number(req.get_param_value(name), 10);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

void refuse(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content("gaugehost: " + reason + "\n", "text/plain; charset=utf-8");
}

std::string page_html(const std::string& token, const std::string& title) {
  std::string html(embedded_web_index.text());
  auto put = [&](const std::string& mark, const std::string& value) {
    for (std::size_t at; (at = html.find(mark)) != std::string::npos;) html.replace(at, mark.size(), value);
  };
  std::string escaped;
  for (char c : title) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  put("{{TOKEN}}", token);
  put("{{TITLE}}", escaped);
  return html;
}

std::atomic<httplib::Server*> running_server{nullptr};

int run_server(ServeSettings settings, const std::string& address, int port, std::ostream& out) {
  // SIGINT and SIGTERM are taken by a thread of their own (every thread started below inherits
  // the blocked mask), which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string title = settings.panel_name;
  const TokenNames names = settings.names;
  const int panel_width = settings.file.width, panel_height = settings.file.height;
  ServeModel model(std::move(settings));
  const std::string token = random_token();
  const std::string page = page_html(token, title);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_payload_max_length(MaxBody);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(5);
  int bound_port = port;
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
    if (!host_allowed(req.get_header_value("Host"), bound_port)) {
      refuse(res, 403, "this server answers only to its own address (Host " + gaugehost::quoted(req.get_header_value("Host")) + ")");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      refuse(res, 405, "method " + gaugehost::quoted(req.method) + " is not served");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST") {
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      const std::string origin = req.get_header_value("Origin");
      if ((!site.empty() && site != "same-origin") ||
          (!origin.empty() && origin != "http://" + req.get_header_value("Host"))) {
        refuse(res, 403, "a request from another site is refused");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.get_header_value("X-Gaugehost-Token") != token) {
        refuse(res, 403, "the request does not carry this page's token");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) refuse(res, 404, "no such page: " + gaugehost::quoted(req.path));
    else if (res.status == 413) refuse(res, 413, "the request body is larger than " + std::to_string(MaxBody) + " bytes");
    else refuse(res, res.status, "bad request");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    refuse(res, 500, "the request failed");
  });

  const std::string csp =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src 'self'; "
      "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", csp);
    res.set_content(page, "text/html; charset=utf-8");
  });
  server.Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(embedded_web_script.text()), "text/javascript; charset=utf-8");
  });
  server.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(embedded_web_style.text()), "text/css; charset=utf-8");
  });
  server.Get("/api/info", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(model.info_json(), "application/json");
  });
  server.Get("/api/status", [&](const httplib::Request& req, httplib::Response& res) {
    const auto after = count_parameter(req, "events");
    if (!after) return refuse(res, 400, "events must be a whole number");
    res.set_content(model.status_json(*after), "application/json");
  });
  server.Get("/api/frame", [&](const httplib::Request& req, httplib::Response& res) {
    const auto after = count_parameter(req, "after");
    if (!after) return refuse(res, 400, "after must be a whole number");
    const auto [frame, png] = model.frame_after(*after, std::chrono::milliseconds(1000));
    if (!png) return refuse(res, 503, "no picture yet");
    res.set_header("X-Frame", std::to_string(frame));
    res.set_content(*png, "image/png");
  });
  server.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
    const auto json = model.state(std::chrono::milliseconds(3000));
    if (!json) return refuse(res, 503, "the panel gave no state in time");
    res.set_content(*json + "\n", "application/json");
  });
  server.Post("/api/set", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      const auto [t, value] = names.assignment(req.body);
      res.set_content("{\"frame\":" + std::to_string(model.set(t, value)) + "}", "application/json");
    } catch (const GaugeError& e) {
      refuse(res, 400, e.what());
    }
  });
  server.Post("/api/click", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      const auto comma = req.body.find(',');
      if (comma == std::string::npos) throw GaugeError(gaugehost::quoted(req.body) + " is not X,Y");
      const int x = parse_coordinate(req.body.substr(0, comma)), y = parse_coordinate(req.body.substr(comma + 1));
      if (x >= panel_width || y >= panel_height) {
        throw GaugeError("click (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the panel");
      }
      res.set_content("{\"frame\":" + std::to_string(model.click(x, y)) + "}", "application/json");
    } catch (const GaugeError& e) {
      refuse(res, 400, e.what());
    }
  });
  server.Post("/api/script", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.body != "play" && req.body != "pause" && req.body != "rewind") {
      return refuse(res, 400, "the script takes play, pause or rewind, not " + gaugehost::quoted(req.body));
    }
    if (!model.control(req.body)) return refuse(res, 409, "no script was given (serve --script FILE)");
    res.set_content("{}", "application/json");
  });

  bound_port = port == 0 ? server.bind_to_any_port(address) : (server.bind_to_port(address, port) ? port : -1);
  if (bound_port <= 0) throw GaugeError("cannot listen on " + address + " port " + std::to_string(port));
  const std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  out << "gaugehost serve: http://" << (address == "0.0.0.0" ? "127.0.0.1" : shown) << ":" << bound_port
      << "/  (Ctrl-C stops)" << std::endl;

  std::thread ticks([&] { model.run(); });
  running_server = &server;
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (httplib::Server* s = running_server.load()) s->stop();
  });
  signals.detach();
  server.listen_after_bind();
  running_server = nullptr;
  model.stop();
  ticks.join();
  return 0;
}

}  // namespace

int serve_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 2 && args[1] == "--panel-process") {
    if (::fcntl(ChildIn, F_GETFD) < 0 || ::fcntl(ChildOut, F_GETFD) < 0) {
      throw GaugeError("the panel process of serve is started by serve itself");
    }
    return PanelProcessMain().run();
  }
  std::optional<std::string> panel_path, tokens_path, script_path;
  std::string folder, address = "127.0.0.1";
  int port = 8080, fps = 30;
  double timeout = 2.0;
  for (std::size_t i = 1; i < args.size(); ++i) try {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
      return args[++i];
    };
    if (option == "--panel") panel_path = operand();
    else if (option == "--tokens") tokens_path = operand();
    else if (option == "--dir") folder = operand();
    else if (option == "--script") script_path = operand();
    else if (option == "--port") port = whole(operand(), 0, 65535, "--port");
    else if (option == "--host") {
      address = operand();
      if (address.empty() || address.size() > 64 ||
          address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) {
        throw GaugeError("--host " + gaugehost::quoted(address) + " is not an IPv4 or IPv6 address");
      }
    } else if (option == "--fps") fps = whole(operand(), 1, 240, "--fps");
    else if (option == "--timeout") {
      timeout = parse_value(operand());
      if (!(timeout >= 0.1 && timeout <= 600)) throw GaugeError("--timeout must be from 0.1 to 600 seconds");
    } else throw UsageError("unknown option " + gaugehost::quoted(option));
  } catch (const UsageError&) {
    throw;
  } catch (const GaugeError& e) {
    throw UsageError(e.what());
  }
  ServeSettings settings;
  settings.panel_text = panel_path ? read_text_file(*panel_path, PanelFile::MaxBytes, "panel file") : default_panel_text();
  settings.panel_name = panel_path ? *panel_path : "(built-in panel)";
  settings.file = PanelFile::parse(settings.panel_text, settings.panel_name);
  settings.file.require_panel();
  for (const std::string& warning : settings.file.warnings) err << "gaugehost: " << warning << "\n";
  settings.names = token_names_for(settings.file, tokens_path);
  settings.folder = folder.empty() ? default_module_folder(settings.file) : folder;
  std::error_code ec;
  if (!std::filesystem::is_directory(settings.folder, ec)) {
    throw GaugeError("the module folder " + settings.folder + " is not a folder");
  }
  settings.folder = std::filesystem::absolute(settings.folder, ec).string();
  // Clicks in the script are checked against the gauges' places when they are played.
  if (script_path) settings.script = FlightScript::read(*script_path, {&settings.names, nullptr});
  settings.fps = fps;
  settings.limit = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
  return run_server(std::move(settings), address, port, out);
}

}  // namespace gaugehost

#endif
