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
// modules ignore it. One update is ServiceRefresh, then every element's own variables refreshed
// and its callbacks called in chain order, then ServiceCycle; drawing uses the results of the
// last update and calls nothing in the module.
enum ServiceId : int32_t {
  ServiceSetUp = 2,    // once, first in the gauge's life, after the module's start routine
  ServiceStart = 4,    // once, after ServiceSetUp; the extra value is 0
  ServiceRefresh = 6,  // every update, before the element callbacks
  ServiceCycle = 10,   // every update, after the element callbacks
  ServiceEnd = 12,     // once, last; no callback of the gauge follows until it starts again
};

// Every service is called from inside a call the host made into the module (a callback, a
// mouse function, the gauge callback), so on the host's panel thread; each returns promptly and
// may be called from the module's first call on, since the host binds the table at load. The
// results are never read by module code; the host may return anything.

// Carries out a key event on the simulator, as a cockpit switch would; value is always 0 here.
// The effect shows in the tokens at a later update, not within the call.
using SendKeyEventService = uint32_t(GAUGE_ABI*)(uint32_t event, uint32_t value);
// Makes the module's storage readable by other gauges under name until it is withdrawn, so both
// must stay valid until then (module static data does). The host reads the storage
// (NamedVariableInt32: a signed 32-bit integer) whenever it likes and never writes it.
using PublishNamedVariableService = uint32_t(GAUGE_ABI*)(void* storage, uint32_t type_code,
                                                         const char* name);
// Writes the token's current value into variable->value before it returns (a token the
// simulator never set reads 0). For the module's own module-level records, at ServiceRefresh;
// element sources are refreshed by the host itself and are never passed here.
using RefreshTokenVariableService = uint32_t(GAUGE_ABI*)(ModuleVariable* variable);
// Ends the publication of name; the storage is the module's again.
using WithdrawNamedVariableService = uint32_t(GAUGE_ABI*)(const char* name);

// The host's table of services, entries counted from 0. Modules call four of them; the others
// belong to the host and are declared only to hold their places: a module never calls them.
// The table is the host's: modules read it through ImportTable at every call (panel_services())
// and never copy the pointer or write the table.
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
