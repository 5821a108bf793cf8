// One supervisor for the processes that run module code (the module runners and the validator's
// check processes): how they start, what they inherit, how long the host waits for them and how
// their faults are said.
//
// Trust follows reach. Whatever module code can write (the runner's memory, the call page it
// shares with the host, any descriptor it holds) is a hint that names the call in a message; the
// verdict comes from what module code cannot forge: the exit status, and deadlines kept on the
// host's own monotonic clock. No mark, line or byte the child sends extends or restarts a deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"

namespace gaugehost {

// What went wrong with a supervised process, as the host saw it.
struct ChildFault {
  enum class Kind {
    crashed,          // it died of a signal it did not get from the host
    hung,             // the host killed it at its deadline
    ended,            // it exited while the host still waited for it
    broke_format,     // it sent bytes that are not a message
    out_of_step,      // it sent a message nobody asked for
    could_not_start,  // the program did not start, or did not greet as a runner
    out_of_memory,    // it ended with OutOfMemoryStatus: an allocation failed at its memory limit
  };
  Kind kind = Kind::crashed;
  // The module call under way, in words ("the value_callback of element 1 (needle)"); empty when
  // none is known. It names the call only; it never decides the kind.
  std::string call;
  // crashed: the signal's name; hung: the seconds waited; ended: the exit status; broke_format
  // and out_of_step: what was wrong; could_not_start: the program and why.
  std::string detail;
};

// The one wording of a fault, where it is shown:
//   "the module crashed in the value_callback of element 1 (needle) (SIGSEGV)"
//   "the module did not return from gauge_callback with service 2 within 10 s: stopped"
//   "the module runner ended with status 0 while a call was under way"
std::string fault_words(const ChildFault& fault);

// A GaugeError that keeps the fault it words.
class ChildFaultError : public GaugeError {
 public:
  explicit ChildFaultError(ChildFault fault) : GaugeError(fault_words(fault)), fault_(std::move(fault)) {}
  const ChildFault& fault() const { return fault_; }

 private:
  ChildFault fault_;
};

// "SIGSEGV" and the like, or "signal N".
std::string signal_name(int signal);

// A supervised process ends itself on a signal that would end it (end_on_fatal_signals), with
// this status plus the signal's number, which the host says as a crash by that signal. So no
// emulator running it has a signal of its own to speak of (qemu's "uncaught target signal"
// line beside the host's message), and no core file is left where the user works.
inline constexpr int FatalSignalStatus = 160;

// A supervised process whose allocation fails at its limit (limit_this_process) ends with this
// status, which the host says as running out of memory.
inline constexpr int OutOfMemoryStatus = 120;  // below the 128 + signal a sandbox ends with

// The address space a module runner may use where the kernel runs it, and the descriptors it may
// hold: a gauge needs a few MiB and a handful of files, so these only stop one that runs away.
inline constexpr std::size_t RunnerMemoryBytes = std::size_t{512} << 20;
inline constexpr unsigned RunnerOpenFiles = 256;

// Seconds as a message says them: "10", "0.5".
std::string seconds_text(double seconds);

// [child side] Ends this process with OutOfMemoryStatus when it holds more than RunnerMemoryBytes
// of memory: where an emulator keeps the address-space limit from the guest (qemu user mode),
// the runner looks after each request. Does nothing on Windows.
void end_if_over_memory();

// A supervised process built for Windows (the Windows program's check processes, and the
// runner under Wine) ends itself on an exception with this status plus the exception's place in
// one table (exception_status), which the host says as a crash by that exception on either
// system: a Windows exit code is cut to its low byte where Wine runs it on Linux.
inline constexpr int ExceptionStatus = 230;
// The status for a Windows exception code, and its name: "EXCEPTION_ACCESS_VIOLATION", or
// "exception 0xC0000135" for one outside the table.
int exception_status(uint32_t code);
std::string exception_name(uint32_t code);

// [child side] Maps the page the host shares, `bytes` long, from how SpawnPlan::PageWord reached
// this process: a descriptor number (closed once mapped), a file's Linux path (a program started
// through a launcher script: a Windows build under Wine, or a runner under an emulator), or a
// mapping's name (Windows). Null when it cannot.
void* map_shared_page(const std::string& reach, std::size_t bytes);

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
  std::size_t page_bytes = 0;  // 0: no shared page
  // Files it reads besides its program and the system's libraries (the module): in the sandbox,
  // the folder of each, and of the file a link names, is all it sees of the user's files.
  std::vector<std::string> readable;
};

#if !defined(_WIN32)
// Every supervised process runs in a sandbox where the machine can make one (bwrap: user, PID
// and network namespaces of its own, a new session, the system's libraries, its program and the
// folders of SpawnPlan::readable read-only, nothing else of the user's files; it dies with its
// parent). Where it cannot, or GAUGEHOST_SANDBOX=off, the host says so once on standard error
// and runs them with the limits alone. A program that is no ELF file (the Wine runner's launcher)
// runs outside it: Wine needs its prefix writable. Decided once per host process.
bool sandbox_available();

// [child side] Limits this process before it runs module code: RunnerMemoryBytes of address
// space (not under AddressSanitizer, whose shadow alone reserves more), RunnerOpenFiles
// descriptors, soft and hard alike so module code cannot raise them; an allocation that fails
// ends the process with OutOfMemoryStatus. An emulator running it (qemu user mode) keeps the
// address-space limit from the guest: there end_if_over_memory looks after each request.
void limit_this_process();

// [child side] Ends this process with FatalSignalStatus + the signal on every signal whose
// default would end it, from a stack of its own (a stack overflow is one).
void end_on_fatal_signals();

#endif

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
  // Waits a moment for it to end, no later than the deadline.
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
  std::string page_path_;  // the page's file, for a program that cannot map a descriptor
  bool sandboxed_ = false;  // started through bwrap, whose status stands for its process's
#endif
};

}  // namespace gaugehost
