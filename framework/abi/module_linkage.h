// The two records a module exports: Linkage, through which the host finds the gauge, and
// ImportTable, into which the host writes the address of its services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/abi/gauge_records.h"
#include "framework/abi/panel_services.h"

#pragma pack(push, 4)

// The module's start and stop routines. start_routine is called once after the host has
// loaded the module and bound ImportTable, before the gauge's ServiceSetUp; stop_routine once
// after the gauge's last ServiceEnd, before the module is unloaded. Both on the host's panel
// thread; neither may fail, block or allocate.
using ModuleRoutine = void(GAUGE_ABI*)();

// Exported as Linkage: the host reads it at load to find the gauge; nothing changes it after.
struct ModuleLinkage {
  uint32_t module_id;               // ModuleLinkageId
  ModuleRoutine start_routine;      // does nothing
  ModuleRoutine stop_routine;       // does nothing
  uint32_t reserved_w3[2] = {};
  uint32_t interface_version;       // ModuleInterfaceVersion
  GaugeHeader* gauges[2];           // the module's one gauge, then null
};

// One entry of ImportTable; the table ends with an entry whose import_id is 0. The host writes
// import_pointer at load, before its first call into the module, and leaves it alone after; the
// module reads it at every call and never writes it.
struct ImportEntry {
  uint32_t import_id;               // PanelServicesImportId on the first entry
  PanelServices* import_pointer;    // null when built; filled by the host at load
};

// The cell that the gauge header's element_list points to, and ImportTable right behind it: one
// record, so that nothing can come between them. The cell holds the root and no terminator; the
// word after it is the first import id (0x0F), so a host that read the cell as a list would
// meet the import table. Only the root comes from the cell, every other element through
// next_list.
struct RootCellAndImportTable {
  ElementHeader* const root_cell;   // the gauge's background
  ImportEntry import_table[2];      // exported as ImportTable
};

#pragma pack(pop)

inline constexpr uint32_t ModuleLinkageId = 0x13;
inline constexpr uint32_t ModuleInterfaceVersion = 0x800;
inline constexpr uint32_t PanelServicesImportId = 0x0F;

static_assert(sizeof(ModuleLinkage) == 8 * 4);
static_assert(offsetof(ModuleLinkage, module_id) == 0 * 4);
static_assert(offsetof(ModuleLinkage, start_routine) == 1 * 4);
static_assert(offsetof(ModuleLinkage, stop_routine) == 2 * 4);
static_assert(offsetof(ModuleLinkage, interface_version) == 5 * 4);
static_assert(offsetof(ModuleLinkage, gauges) == 6 * 4);
static_assert(sizeof(ImportEntry) == 2 * 4);
static_assert(offsetof(ImportEntry, import_id) == 0 * 4);
static_assert(offsetof(ImportEntry, import_pointer) == 1 * 4);
static_assert(sizeof(RootCellAndImportTable) == 5 * 4);
static_assert(offsetof(RootCellAndImportTable, root_cell) == 0 * 4);
static_assert(offsetof(RootCellAndImportTable, import_table) == 1 * 4);

extern "C" {
extern GAUGE_EXPORT ModuleLinkage Linkage;
// The import_table of the module's RootCellAndImportTable, under the name the host looks up.
extern GAUGE_EXPORT ImportEntry ImportTable[2];
}

// The module's start and stop routines: no arguments, no result, no effect.
void GAUGE_ABI ModuleStartRoutine();
void GAUGE_ABI ModuleStopRoutine();

// The Linkage record of a module that holds one gauge, as every module here does.
consteval ModuleLinkage single_gauge_linkage(GaugeHeader& gauge) {
  return {
      .module_id = ModuleLinkageId,
      .start_routine = ModuleStartRoutine,
      .stop_routine = ModuleStopRoutine,
      .interface_version = ModuleInterfaceVersion,
      .gauges = {&gauge, nullptr},
  };
}

// The host's services, read from ImportTable at the moment of every call.
inline PanelServices& panel_services() { return *ImportTable[0].import_pointer; }
