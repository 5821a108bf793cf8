// The module life cycle shared by every gauge: the framework state and the gauge callback.
//
// GaugeCallback<Steps> runs the fixed steps of every module and calls the gauge's own steps at
// the points where a gauge adds them. Every member of Steps is optional:
//   static void set_up();               ServiceSetUp
//   static ModuleVariable (&module_variables)[N] (or any range of ModuleVariable)
//                                       refreshed in order at ServiceRefresh
//   static void first_cycle_resets();   first ServiceCycle since load, after first_cycle_done
//   static void end();                  ServiceEnd, after the sound library is released
#pragma once

#include <cstdint>

#include "framework/abi/gauge_records.h"
#include "framework/abi/module_linkage.h"
#include "framework/abi/os_library.h"

// Framework state of the module: zero at load; only the host's panel thread touches it.
extern LibraryHandle sound_library;     // "GaugeSound", or null where it could not be loaded
extern LibraryEntry play_sound_entry;   // kept from ServiceStart on, never called
extern LibraryEntry stop_sound_entry;   // kept from ServiceStart on, never called
extern ElementHeader* root_element;     // the gauge's root, kept from ServiceStart on
extern int32_t first_cycle_done;        // 1 from the first ServiceCycle until unload

// Every module's background, the root of its chain; each module defines it.
extern StaticImageElement GaugeBackground;
// The element_list cell, holding GaugeBackground, with ImportTable behind it.
extern "C" RootCellAndImportTable RootCellAndImports;
// What every gauge header's element_list points to.
inline constexpr ElementHeader* const* GaugeRootCell = &RootCellAndImports.root_cell;

// ServiceStart: bind the sound library and note the root. No result is tested.
void bind_sound_library(GaugeHeader* gauge);
// ServiceEnd: release the sound library (a null handle included).
void release_sound_library();

// A gauge that adds nothing to the template.
struct NoGaugeSteps {};

template <class Steps>
void GAUGE_ABI GaugeCallback(GaugeHeader* gauge, int32_t service, uint32_t /*extra*/) {
  // Compared unsigned: every negative id is above ServiceEnd and does nothing.
  const auto id = static_cast<uint32_t>(service);
  if (id > static_cast<uint32_t>(ServiceEnd)) {
    return;
  }
  switch (id) {
    case ServiceSetUp:
      if constexpr (requires { Steps::set_up(); }) {
        Steps::set_up();
      }
      break;
    case ServiceStart:
      bind_sound_library(gauge);
      break;
    case ServiceRefresh:
      if constexpr (requires { Steps::module_variables; }) {
        for (ModuleVariable& variable : Steps::module_variables) {
          panel_services().RefreshTokenVariable(&variable);
        }
      }
      break;
    case ServiceCycle:
      if (first_cycle_done != 0) {
        break;
      }
      first_cycle_done = 1;
      if constexpr (requires { Steps::first_cycle_resets(); }) {
        Steps::first_cycle_resets();
      }
      break;
    case ServiceEnd:
      release_sound_library();
      if constexpr (requires { Steps::end(); }) {
        Steps::end();
      }
      break;
    default:
      break;
  }
}
