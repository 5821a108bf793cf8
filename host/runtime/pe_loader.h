// The Linux host's loader for 32-bit Windows DLLs (.gau modules).
//
// Maps the image (at its preferred base where that is free, else elsewhere with its base
// relocations applied: 32-bit addresses and padding only), binds its KERNEL32.dll and
// msvcrt.dll imports to the host's own stand-ins, gives the thread a minimal Windows thread
// block (the runtime's start-up code reads it through %fs), runs the TLS callbacks and the
// entry point, and then serves exports, bitmap resources and the image's extent. Every field read from the file is
// bounds-checked; a file that is not a loadable 32-bit DLL fails with a ModuleError naming the
// fault.
//
// Limits: module code must run on the thread that loaded it (the thread block and the module's
// TLS data exist for that thread only); imports are bound by name from KERNEL32.dll and
// msvcrt.dll only.
#pragma once

#if !defined(_WIN32)

#include <memory>
#include <string>

#include "runtime/module_image.h"

namespace gaugehost {

// Loads the DLL at `path`; throws ModuleError.
std::unique_ptr<ModuleImage> load_pe_module(const std::string& path);

}  // namespace gaugehost

#endif
