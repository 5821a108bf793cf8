// A gauge module opened by the host: its exports, its bitmaps and the extent of its image.
//
// A .gau file is a 32-bit Windows DLL: the Windows host loads it with LoadLibraryA, the Linux
// host with its own PE loader (pe_loader.h). A .so file is the native Linux build of the same
// module; its bitmaps are the files beside it in <name>.bitmaps/XXXX.bmp.
//
// Users point the host at arbitrary files, so every open checks the file first and fails with a
// ModuleError that names the file and the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "common/errors.h"

namespace gaugehost {

class ModuleImage {
 public:
  // Loads the module and runs its start-up code; throws ModuleError.
  static std::unique_ptr<ModuleImage> open(const std::string& path);
  // Runs the module's shut-down code and unloads it.
  virtual ~ModuleImage();

  ModuleImage(const ModuleImage&) = delete;
  ModuleImage& operator=(const ModuleImage&) = delete;

  // An exported symbol ("Linkage", "ImportTable"); nullptr when missing.
  virtual void* symbol(const char* name) = 0;
  // An export by ordinal; nullptr when missing (a .so has no ordinals).
  virtual void* symbol_by_ordinal(uint16_t ordinal) = 0;
  // The bitmap resource `id` as DIB bytes starting at the 40-byte BITMAPINFOHEADER; nullopt
  // when the module has no such bitmap. Throws ModuleError when the resource data is damaged.
  virtual std::optional<std::vector<uint8_t>> bitmap(uint32_t id) = 0;
  // True when [p, p+size) lies inside the loaded image: check record pointers with it before
  // following them.
  virtual bool contains(const void* p, size_t size) const = 0;
  // True when p lies inside an executable part of the image.
  virtual bool in_code(const void* p) const = 0;
  // Where the image starts in memory: every offset the host shows of a record or a function
  // (messages, inspect, the validator) counts from here, so one place has one offset.
  virtual uintptr_t load_address() const = 0;
  virtual std::string path() const = 0;

 protected:
  ModuleImage() = default;
};

}  // namespace gaugehost
