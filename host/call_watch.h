// Which module code the host is running at this moment, kept where a watching process can read
// it (watch.h): a crash or a hang can then be named by the call it happened in. Setting it is a
// few stores per call, no allocation, no formatting.
#pragma once

#include <cstdint>
#include <string>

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
  volatile uint32_t kind = none;
  volatile int32_t element = -1;
  volatile int32_t service = 0;
  volatile uint32_t sequence = 0;  // counts the calls begun, so a watcher sees one that lasts
};

// The record the host writes; a process that is watched points it into memory its watcher shares.
CallWatch& call_watch();
void set_call_watch(CallWatch* shared);

// The call as words: "the needle callback of element 1", "gauge_callback with service 2".
std::string describe_call(const CallWatch& watch);

// Marks module code running for the life of the object.
class WatchedCall {
 public:
  WatchedCall(CallWatch::Kind kind, int32_t element = -1, int32_t service = 0) : watch_(call_watch()) {
    watch_.element = element;
    watch_.service = service;
    watch_.sequence = watch_.sequence + 1;
    watch_.kind = kind;
  }
  ~WatchedCall() { watch_.kind = CallWatch::none; }
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;

 private:
  CallWatch& watch_;
};

}  // namespace gaugehost
