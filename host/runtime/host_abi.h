// Calling conventions at the border between the host and module code.
#pragma once

#include "framework/abi/gauge_abi.h"

// Host functions that module code calls (services, the dynamic-loading stand-ins). Module code
// built by the Windows toolchain keeps the stack only 4-byte aligned, so these realign it
// before any SSE spill of their own.
#define HOST_ENTRY __attribute__((stdcall, force_align_arg_pointer))
