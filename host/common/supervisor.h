// One supervisor for the processes that run module code (the module runners and the validator's
// check processes): how they start, what they inherit, how long the host waits for them and how
// their faults are said.
//
// Trust follows reach. Whatever module code can write (the runner's memory, the call page it
// shares with the host, any descriptor it holds) is a hint that names the call in a message; the
// verdict comes from what module code cannot forge: the exit status, and deadlines kept on the
// host's own monotonic clock. No mark, line or byte the child sends extends or restarts a deadline.
//
// Here: starting a process, waiting for it and its pipes. Its faults and the end statuses that
// say them are child_fault.h's, and what a supervised process sets up for itself child_side.h's;
// both come with this header, one include for the whole supervisor. What a process may reach on
// Linux, its sandbox, is sandbox_policy.h's, which only the spawning needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/child_fault.h"
#include "common/child_side.h"

namespace gaugehost {

// The host's clock for every deadline, in seconds, unaffected by changes of the time of day.
double monotonic_seconds();

// A wait's milliseconds until `deadline` (monotonic_seconds()), rounded up, within [0, most].
int milliseconds_until(double deadline, int most);

// The environment of this process, less the variables named (NAME, without '=').
std::vector<std::string> environment_without(const std::vector<std::string>& names);

// How to start a supervised process. It inherits exactly: its input (a pipe from the host, or
// /dev/null), its output (a pipe to the host), its standard error (a pipe to the host, or the
// host's own) and, with a page, the page, which it maps at once: on Linux its descriptor 3
// (closed once mapped), or for a program that is no ELF file (a launcher script: Wine's, whose
// Windows program cannot map a descriptor, or an emulator's) a file of the host's temporary
// folder, removed when the process is gone; on Windows a mapping of its own name. Nothing else
// the host holds reaches it, whatever its inheritance flags say.
struct SpawnPlan {
  std::string program;  // looked up in PATH when it names no folder
  // A word of the arguments or the environment that is PageWord, or ends in =PageWord, is given
  // how the process reaches the page (map_shared_page): "3", the file's path, or on Windows the
  // mapping's name.
  std::vector<std::string> arguments;
  static constexpr const char* PageWord = "{page}";
  std::vector<std::string> environment;  // NAME=VALUE, the whole of it
  // A word with PageWord given as `reach`, or as it stands.
  static std::string with_page(const std::string& word, const std::string& reach);
  bool input_pipe = true;
  bool error_pipe = false;
  // With error_pipe: where its standard error goes while the host waits for it (read_exactly,
  // wait, the end): each piece as it is read, so a process that writes much is never held up by
  // a full pipe. Reading it extends no deadline. Without one, read_until_end alone reads it.
  std::function<void(const char*, std::size_t)> errors;
  std::size_t page_bytes = 0;  // 0: no shared page
  // Files it reads besides its program and the system's libraries (the module): in the sandbox
  // (sandbox_policy.h), the folder of each, and of the file a link names, is all it sees of the
  // user's files.
  std::vector<std::string> readable;
};

// One supervised process. A status is its wait status on Linux and its exit code on Windows;
// ended_cleanly and end_fault read either. [one thread, its owner; from start() until destroyed]
class Supervised {
 public:
  // Starts the process. Throws ChildFaultError could_not_start.
  explicit Supervised(const SpawnPlan& plan);
  // Closes its input (which ends a runner), gives it `grace_seconds` to end, then kills it;
  // it is always reaped.
  ~Supervised();
  Supervised(const Supervised&) = delete;
  Supervised& operator=(const Supervised&) = delete;

  int pid() const { return pid_; }
  // The shared page, or null without one. Module code can write it: read it as a hint.
  volatile void* page() const { return page_; }
  double grace_seconds = 1.0;

  // Writes all of `size` bytes to its input; false when it is gone.
  bool send(const void* data, std::size_t size);
  // Closes its input.
  void close_input();

#if !defined(_WIN32)
  // (The runner link's; Windows has none: its program holds its modules itself.)
  enum class Read { done, closed, exited, deadline };
  // Reads exactly `size` bytes of its output before `deadline` (monotonic_seconds()). closed: its
  // output ended; exited: it ended while something else (a process it left) holds the pipe open
  // and nothing is there to read.
  Read read_exactly(uint8_t* data, std::size_t size, double deadline);
  // Whether its output holds bytes, or its end, that nobody asked for yet.
  bool output_waiting();
  // Hands what its standard error holds now to the plan's `errors`, without waiting for more
  // (and at most a bound, against a writer that never stops).
  void drain_errors();
#endif
  // Whatever its output and standard error (with error_pipe) send, until both close or it
  // exits, or the deadline; each chunk to the callbacks. True when it ended before the deadline.
  bool read_until_end(const std::function<void(const char*, std::size_t)>& output,
                      const std::function<void(const char*, std::size_t)>& errors, double deadline);

  // Its wait status once it has ended: waits until the deadline, then kills it. `killed` says
  // whether the host killed it.
  int wait(double deadline, bool* killed = nullptr);
  // Kills it and every process it left in its group or namespace (unless it has ended) and
  // reaps it; its wait status.
  int kill_now();
  // Its wait status if it has ended by now.
  std::optional<int> ended();

  // Whether a status is an exit with 0.
  static bool ended_cleanly(int status);
  // The fault its end shows (crashed, out of memory or ended), naming `call`.
  static ChildFault end_fault(int status, const std::string& call);

 private:
  void close_all();
  // Waits a moment for it to end, no later than the deadline (reading its standard error
  // meanwhile where the plan says where it goes).
  void pause(double deadline);
  int pid_ = -1;
  void* page_ = nullptr;
  std::size_t page_bytes_ = 0;
  std::optional<int> status_;
#if defined(_WIN32)
  void* process_ = nullptr;  // HANDLEs
  void* in_ = nullptr;
  void* out_ = nullptr;
  void* err_ = nullptr;
  void* mapping_ = nullptr;
#else
  int in_ = -1, out_ = -1, err_ = -1;
  std::function<void(const char*, std::size_t)> errors_;
  // Reads one piece of its standard error into errors_; closes it at its end.
  bool read_errors();
  std::string page_path_;  // the page's file, for a program that cannot map a descriptor
  bool sandboxed_ = false;  // started through bwrap, whose status stands for its process's
#endif
};

}  // namespace gaugehost
