// The services the panel host offers a module, and the notifications it sends.
//
// The host writes the address of its table into the module's ImportTable when it loads the
// module; module code reads that address afresh at every call (panel_services()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/abi/gauge_abi.h"

struct ModuleVariable;

// Service notifications that the gauge callback acts on. The host may send any other value;
// modules ignore it.
enum ServiceId : int32_t {
  ServiceSetUp = 2,    // once, first in the gauge's life
  ServiceStart = 4,    // once, after ServiceSetUp
  ServiceRefresh = 6,  // every update, before the element callbacks
  ServiceCycle = 10,   // repeatedly while the gauge lives
  ServiceEnd = 12,     // once, last
};

// Results are never read by module code; the host may return anything.
using SendKeyEventService = uint32_t(GAUGE_ABI*)(uint32_t event, uint32_t value);
using PublishNamedVariableService = uint32_t(GAUGE_ABI*)(void* storage, uint32_t type_code,
                                                         const char* name);
using RefreshTokenVariableService = uint32_t(GAUGE_ABI*)(ModuleVariable* variable);
using WithdrawNamedVariableService = uint32_t(GAUGE_ABI*)(const char* name);

// The host's table of services, entries counted from 0. Modules call four of them; the others
// belong to the host and are declared only to hold their places.
struct PanelServices {
  void* reserved_e0[36];
  SendKeyEventService SendKeyEvent;                    // entry 36: event number, value (always 0)
  PublishNamedVariableService PublishNamedVariable;    // entry 37: storage, type code, name
  void* reserved_e38[2];
  RefreshTokenVariableService RefreshTokenVariable;    // entry 40: value holds the token on return
  WithdrawNamedVariableService WithdrawNamedVariable;  // entry 41: name no longer published
};
inline constexpr std::size_t PanelServicesEntries = 42;

static_assert(sizeof(void*) == 4);
static_assert(sizeof(PanelServices) == PanelServicesEntries * 4);
static_assert(offsetof(PanelServices, SendKeyEvent) == 36 * 4);
static_assert(offsetof(PanelServices, PublishNamedVariable) == 37 * 4);
static_assert(offsetof(PanelServices, RefreshTokenVariable) == 40 * 4);
static_assert(offsetof(PanelServices, WithdrawNamedVariable) == 41 * 4);

// Type code of a published signed 32-bit integer.
inline constexpr uint32_t NamedVariableInt32 = 0x13;

// Capacity in bytes of the text buffer the host attaches to every string element, the
// terminating NUL included. Readout callbacks never write past it.
inline constexpr std::size_t TextBufferCapacity = 32;
