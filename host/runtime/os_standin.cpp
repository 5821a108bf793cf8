/*
 * Stands in for the Windows dynamic-loading calls that module code makes. LoadLibraryA,
 * GetProcAddress and FreeLibrary are exported with the host entry convention, and each call is
 * added to a shared log that the host reads and clears. When switched on, only the name
 * "GaugeSound" resolves, to a fake library with two do-nothing entries. Every other name gets a
 * null handle or entry.
 */
#include "runtime/os_standin.h"

#include <cstring>

#include "framework/abi/os_library.h"
#include "runtime/host_abi.h"
#include "runtime/simulator.h"

namespace gaugehost {
namespace {

std::vector<LibraryCall>& calls() {
  // The log is a function-local static, so it exists on first use from any entry.
  static std::vector<LibraryCall> log;
  return log;
}

// Logs a call for the host, unless the call into the module under way made too many already.
void log_call(LibraryCall call) {
  // Once the cap is reached, later calls are dropped. Only the first one over the cap reports an
  // error, because one may already be pending.
  if (calls().size() >= Simulator::MaxLibraryCallsPerCall) {
    if (!Simulator::instance().has_pending_error()) {
      std::string message = "more than ";
      message += std::to_string(Simulator::MaxLibraryCallsPerCall);
      message += " library calls (";
      message += call.function;
      message += ") at once";
      Simulator::instance().fail(std::move(message));
    }
    return;
  }
  calls().push_back(std::move(call));
}

// Set by set_fake_sound_library. While it is false, every LoadLibraryA returns null.
bool fake_sound = false;

// The fake library: a handle and two entries nobody calls.
const int sound_library_marker = 0;
void fake_play_sound() {}
void fake_stop_sound() {}

std::string bounded(const char* text) {
  // At most 256 characters are read, so a module string without a terminator cannot run on. A null
  // pointer gives an empty string.
  return text == nullptr ? std::string() : std::string(text, strnlen(text, 256));
}

}  // namespace

const std::vector<LibraryCall>& library_calls() { return calls(); }
void clear_library_calls() { calls().clear(); }
void set_fake_sound_library(bool present) { fake_sound = present; }
const void* fake_sound_library_handle() { return &sound_library_marker; }

}  // namespace gaugehost


extern "C" {

__attribute__((visibility("default"))) LibraryHandle HOST_ENTRY LoadLibraryA(const char* name) {
  const std::string text = gaugehost::bounded(name);
  void* handle = nullptr;
  // Only the exact, case-sensitive name "GaugeSound" resolves, and only while the fake library is
  // on.
  if (gaugehost::fake_sound && text == "GaugeSound") {
    handle = const_cast<int*>(&gaugehost::sound_library_marker);
  }
  gaugehost::log_call({"LoadLibraryA", text, handle, nullptr});
  return handle;
}

__attribute__((visibility("default"))) LibraryEntry HOST_ENTRY GetProcAddress(LibraryHandle library,
                                                                              const char* name) {
  const std::string text = gaugehost::bounded(name);
  void* entry = nullptr;
  // Entries resolve only against the fake handle. Any other handle, or an unknown name, gives
  // null.
  if (library != nullptr && library == &gaugehost::sound_library_marker) {
    if (text == "GaugePlaySound") {
      entry = reinterpret_cast<void*>(&gaugehost::fake_play_sound);
    } else if (text == "GaugeStopSound") {
      entry = reinterpret_cast<void*>(&gaugehost::fake_stop_sound);
    }
  }
  gaugehost::log_call({"GetProcAddress", text, library, entry});
  return entry;
}

__attribute__((visibility("default"))) int HOST_ENTRY FreeLibrary(LibraryHandle library) {
  gaugehost::log_call({"FreeLibrary", "", library, nullptr});
  // Returns 1 for any non-null handle and 0 for null. Nothing is freed.
  return library != nullptr ? 1 : 0;
}

}  // extern "C"
