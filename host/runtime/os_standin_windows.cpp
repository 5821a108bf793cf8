// On Windows the system's own loader binds "GaugeSound" for the modules: there is no stand-in
// whose calls the host could log, so the log stays empty and the fake library cannot be switched
// on. Checks that read the log hold on the Linux builds.
#if defined(_WIN32)

#include "runtime/os_standin.h"

namespace gaugehost {

const std::vector<LibraryCall>& library_calls() {
  static const std::vector<LibraryCall> none;
  return none;
}
void clear_library_calls() {}
void set_fake_sound_library(bool) {}
const void* fake_sound_library_handle() { return nullptr; }

}  // namespace gaugehost

#endif
