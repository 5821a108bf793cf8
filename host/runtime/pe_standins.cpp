// The stand-ins' common part: finding a stand-in by DLL and name, the last error, and the
// registry of loaded images with the exit functions each one registered.
#if !defined(_WIN32)

#include "runtime/pe_standins.h"

#include <strings.h>

#include <cstdlib>
#include <utility>

#include "runtime/pe_thread_block.h"

namespace gaugehost {
namespace {

// Each thread keeps its own code, so one thread's SetLastError never shows up in another thread's
// GetLastError.
thread_local uint32_t last_error_code = 0;

std::mutex registry_mutex;
std::vector<MappedImage*>& registry() {
  static std::vector<MappedImage*> images;
  return images;
}

// Functions a module registered with atexit/_onexit: run when that module unloads.
std::vector<std::pair<const MappedImage*, void (*)()>>& exit_functions() {
  static std::vector<std::pair<const MappedImage*, void (*)()>> functions;
  return functions;
}

}  // namespace

// Searches the KERNEL32 table, then the msvcrt one, and returns the first entry whose DLL matches
// ignoring case and whose name matches exactly. For example, "kernel32.DLL" finds the
// "KERNEL32.dll" entries, but "getlasterror" finds nothing.
void* find_stand_in(const std::string& dll, const std::string& name) {
  for (const auto table : {kernel32_stand_ins(), msvcrt_stand_ins()}) {
    for (const StandIn& s : table) {
      if (strcasecmp(s.dll, dll.c_str()) == 0 && name == s.name) {
        return s.address;
      }
    }
  }
  return nullptr;
}

bool known_dll(const std::string& dll) {
  return strcasecmp(dll.c_str(), "KERNEL32.dll") == 0 || strcasecmp(dll.c_str(), "msvcrt.dll") == 0;
}

uint32_t last_error() { return last_error_code; }

void set_last_error(uint32_t code) {
  last_error_code = code;
  // The code is mirrored into the thread block's last-error word, so readers of either place see
  // the same value. Before the block is installed, only the thread-local copy changes.
  if (thread_block_installed()) {
    teb_word(TebLastError) = code;
  }
}

std::mutex& image_registry_mutex() { return registry_mutex; }

MappedImage* image_at(const void* p) {
  for (MappedImage* image : registry()) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto b = reinterpret_cast<uintptr_t>(image->base());
    // This is a half-open test on [base, base + size). Comparing a - b with the size, rather than
    // a with b + size, keeps the sum from wrapping.
    if (a >= b && a - b < image->mapped_size()) return image;
  }
  return nullptr;
}

void register_image(MappedImage* image) {
  std::lock_guard lock(registry_mutex);
  registry().push_back(image);
}

void unregister_image(MappedImage* image) {
  std::lock_guard lock(registry_mutex);
  std::erase(registry(), image);
}

void register_exit_function(void (*function)()) {
  std::lock_guard lock(registry_mutex);
  if (MappedImage* image = image_at(reinterpret_cast<const void*>(function))) {
    exit_functions().emplace_back(image, function);
  } else {
    std::atexit(function);
  }
}

std::vector<void (*)()> take_exit_functions(const MappedImage* image) {
  std::vector<void (*)()> pending;
  std::lock_guard lock(registry_mutex);
  auto& functions = exit_functions();
  // Walks backwards so the result runs last-registered first: f, g, h registered in that order
  // come back as h, g, f. The erase then drops all of the image's entries, so a second call
  // returns an empty list.
  for (auto it = functions.rbegin(); it != functions.rend(); ++it) {
    if (it->first == image) pending.push_back(it->second);
  }
  std::erase_if(functions, [image](const auto& f) { return f.first == image; });
  return pending;
}

}  // namespace gaugehost

#endif
