// Which module code a process is running at this moment, kept where a watching process can read
// it (the host watching a module runner, runner_process.h): a crash or a hang can then be named
// by the call it happened in. Module code can write it too, so it only ever names the call; the
// host's clock and the runner's exit status decide what happened. Setting it is a few stores per
// call, no allocation, no formatting.
#pragma once

#include <cstdint>
#include <string>

#include "common/supervisor.h"  // signal_name, monotonic_seconds

namespace gaugehost {

struct CallWatch {
  enum Kind : uint32_t {
    none,
    load,             // the module's start-up code, run as it is loaded
    unload,           // its shut-down code
    gauge_callback,   // service in `service`
    needle_value,     // element callbacks, element in `element`
    string_update,
    icon_value,
    moving_x,
    moving_y,
    mouse_function,   // mouse rectangle in `element`
  };
  // The call under way as one word, kind in the low byte and element or rectangle above it (so
  // that marking a call is a single store); 0 between calls.
  volatile uint32_t what = 0;
  // Counts the calls begun (an update's element callbacks count as one), so that a watcher sees
  // one that lasts.
  volatile uint32_t sequence = 0;
  volatile int32_t service = 0;

  static constexpr uint32_t pack(Kind kind, int32_t element) {
    return static_cast<uint32_t>(kind) | (static_cast<uint32_t>(element + 1) << 8);
  }
  Kind kind() const { return static_cast<Kind>(what & 0xFF); }
  int32_t element() const { return static_cast<int32_t>(what >> 8) - 1; }
};

// The record the host writes; a process that is watched points it into memory its watcher shares.
extern CallWatch* call_watch_in_use;
inline CallWatch& call_watch() { return *call_watch_in_use; }
void set_call_watch(CallWatch* shared);

// The record is shared between a process that calls modules and the one watching it, which may be
// built for another target: three 32-bit words, the same layout everywhere.
static_assert(sizeof(CallWatch) == 12);

// The call as words: "the needle callback of element 1", "gauge_callback with service 2".
std::string describe_call(const CallWatch& watch);
// The call a watched process has marked in its page, read once, in words; "" when none is under
// way.
std::string marked_call(const CallWatch& page);

// The time limit of one request to a runner in seconds: the one a command set (serve's
// --timeout), else GAUGEHOST_CALL_TIMEOUT (0.1 to 3600), else 10. A runner link takes the limit
// when it starts.
double call_time_limit();
void set_call_time_limit(double seconds);

// Marks module code running for the life of the object.
class WatchedCall {
 public:
  explicit WatchedCall(CallWatch::Kind kind, int32_t element = -1) : watch_(call_watch()) {
    watch_.sequence = watch_.sequence + 1;
    watch_.what = CallWatch::pack(kind, element);
  }
  WatchedCall(CallWatch::Kind kind, int32_t element, int32_t service) : watch_(call_watch()) {
    watch_.service = service;
    watch_.sequence = watch_.sequence + 1;
    watch_.what = CallWatch::pack(kind, element);
  }
  ~WatchedCall() { watch_.what = 0; }
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;

 private:
  CallWatch& watch_;
};

}  // namespace gaugehost
