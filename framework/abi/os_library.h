// The operating system's dynamic loading, used to bind the optional sound library.
//
// The Windows build calls the real functions. The Linux test build declares the same three
// functions and leaves them to the process that loads the module, so a test host can stand in
// for them and observe every call.
#pragma once

#include "framework/abi/gauge_abi.h"

#if defined(_WIN32)
#include <windows.h>
using LibraryHandle = HMODULE;
using LibraryEntry = FARPROC;
#else
using LibraryHandle = void*;
using LibraryEntry = void*;
extern "C" {
LibraryHandle GAUGE_ABI LoadLibraryA(const char* name);
LibraryEntry GAUGE_ABI GetProcAddress(LibraryHandle library, const char* name);
int GAUGE_ABI FreeLibrary(LibraryHandle library);
}
#endif
