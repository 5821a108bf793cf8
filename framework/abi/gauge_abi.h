// Calling convention and export markers shared by every gauge module and the host.
//
// Every function the host calls through a record uses the standard-call convention: the
// callee removes its arguments. Gauge code writes GAUGE_ABI and never spells the attribute.
#pragma once

#if !defined(__i386__)
#error "gauge modules and the host are 32-bit x86 code"
#endif

#define GAUGE_ABI __attribute__((stdcall))

#if defined(_WIN32)
#define GAUGE_EXPORT
#else
#define GAUGE_EXPORT __attribute__((visibility("default")))
#endif

// A reference to a symbol that a module may leave undefined: its address is then null. The
// reference never reaches outside the module.
#if defined(_WIN32)
#define GAUGE_OPTIONAL_SYMBOL __attribute__((weak))
#else
#define GAUGE_OPTIONAL_SYMBOL __attribute__((weak, visibility("hidden")))
#endif
