// The host's stand-ins for what .gau modules import from KERNEL32.dll and msvcrt.dll (Linux
// builds only): the loader binds each import by name to one of them, and refuses a module that
// imports anything else.
//
// Some stand-ins answer for the loaded images (VirtualQuery and VirtualProtect for their pages,
// atexit for the functions to run when an image unloads): the loader registers every image for
// as long as it is mapped.
#pragma once

#if !defined(_WIN32)

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// Functions that Windows code calls. That code keeps the stack only 4-byte aligned, so every
// stand-in realigns it before glibc or compiler-generated SSE code runs.
#define WINAPI_STANDIN __attribute__((stdcall, force_align_arg_pointer))
#define CRT_STANDIN __attribute__((cdecl, force_align_arg_pointer))

namespace gaugehost {

inline constexpr size_t PageSize = 4096;
inline uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// A loaded image as the stand-ins see it: its pages and their protections.
class MappedImage {
 public:
  virtual uint8_t* base() const = 0;
  virtual size_t mapped_size() const = 0;
  // Page protections (PROT_*) as the module sees them; the host keeps every page readable.
  virtual int page_protection(size_t page) const = 0;
  virtual bool protect(size_t first_page, size_t pages, int prot) = 0;

 protected:
  ~MappedImage() = default;
};

// For the loader: binding imports, and the images it has mapped.
void* find_stand_in(const std::string& dll, const std::string& name);  // nullptr when there is none
bool known_dll(const std::string& dll);
void register_image(MappedImage* image);
void unregister_image(MappedImage* image);
// The functions `image` registered to run at exit, last registered first; forgotten here.
std::vector<void (*)()> take_exit_functions(const MappedImage* image);

// For the stand-ins themselves.
struct StandIn {
  const char* dll;
  const char* name;
  void* address;
};
std::span<const StandIn> kernel32_stand_ins();
std::span<const StandIn> msvcrt_stand_ins();
// GetLastError's value, this thread's.
uint32_t last_error();
void set_last_error(uint32_t code);
// The registry's lock, and the image that holds p (or nullptr): call image_at with it held.
std::mutex& image_registry_mutex();
MappedImage* image_at(const void* p);
// atexit/_onexit: a function of a module image runs when that image unloads, any other at
// process exit.
void register_exit_function(void (*function)());

}  // namespace gaugehost

#endif
