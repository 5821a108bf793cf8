// The host's stand-ins for the operating system's dynamic loading (Linux builds only).
//
// Modules bind the optional sound library "GaugeSound" through LoadLibraryA, GetProcAddress and
// FreeLibrary. On Linux the host process exports these three functions itself (the program is
// linked with exported symbols), so a dlopen'ed .so binds to them, and the PE loader routes the
// imports of a .gau file to them too. Every call is logged for the tests.
//
// "GaugeSound" is not a real library: by default it is missing (LoadLibraryA returns null);
// a test can switch on a fake one whose handle and two entries are non-null.
#pragma once

#include <string>
#include <vector>

namespace gaugehost {

struct LibraryCall {
  std::string function;  // "LoadLibraryA", "GetProcAddress" or "FreeLibrary"
  std::string name;      // library or entry name; empty for FreeLibrary
  const void* handle;    // returned by LoadLibraryA, passed to the other two
  const void* result;    // returned by GetProcAddress; null otherwise
};

const std::vector<LibraryCall>& library_calls();
void clear_library_calls();
void set_fake_sound_library(bool present);
// The handle LoadLibraryA("GaugeSound") returns while the fake library is on.
const void* fake_sound_library_handle();

}  // namespace gaugehost
