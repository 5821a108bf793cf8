// The calling-convention wrapper: calls one module function with its arguments and records
// what the call did to the stack pointer, the callee-saved registers and the floating-point
// control and status words, so that a callee breaking the standard-call convention is reported
// instead of taking the validator down.
#pragma once

#include <cstddef>
#include <cstdint>

// gaugehost_checked_call(CallCheck*) pushes the arguments, loads marker values into the
// callee-saved registers, calls the function and records the stack pointer, the registers, the
// x87 control and status words and MXCSR before and after. It returns with its own stack and
// control words restored, whatever the callee did to them.
extern "C" {
struct CallCheck {
  uint32_t function;        // 0
  uint32_t argc;            // 4
  uint32_t args[3];         // 8
  uint32_t returns_double;  // 20
  uint32_t esp_before, esp_after;  // 24, 28
  uint32_t ebx_before, ebx_after;  // 32, 36
  uint32_t esi_before, esi_after;  // 40, 44
  uint32_t edi_before, edi_after;  // 48, 52
  uint32_t ebp_before, ebp_after;  // 56, 60
  uint16_t cw_before, cw_after;    // 64, 66
  uint16_t sw_before, sw_after;    // 68, 70
  uint32_t mxcsr_before, mxcsr_after;  // 72, 76
  uint32_t eax;             // 80
  uint32_t pad;             // 84
  double st0;               // 88
};
void gaugehost_checked_call(CallCheck* check);
}
// The wrapper's assembly reads and writes these offsets.
static_assert(sizeof(CallCheck) == 96);
static_assert(offsetof(CallCheck, function) == 0);
static_assert(offsetof(CallCheck, argc) == 4);
static_assert(offsetof(CallCheck, args) == 8);
static_assert(offsetof(CallCheck, returns_double) == 20);
static_assert(offsetof(CallCheck, esp_before) == 24);
static_assert(offsetof(CallCheck, ebx_before) == 32);
static_assert(offsetof(CallCheck, esi_before) == 40);
static_assert(offsetof(CallCheck, edi_before) == 48);
static_assert(offsetof(CallCheck, ebp_after) == 60);
static_assert(offsetof(CallCheck, cw_before) == 64);
static_assert(offsetof(CallCheck, sw_after) == 70);
static_assert(offsetof(CallCheck, mxcsr_after) == 76);
static_assert(offsetof(CallCheck, eax) == 80);
static_assert(offsetof(CallCheck, st0) == 88);
