#include "framework/module/module_life_cycle.h"

LibraryHandle sound_library = nullptr;
LibraryEntry play_sound_entry = nullptr;
LibraryEntry stop_sound_entry = nullptr;
ElementHeader* root_element = nullptr;
int32_t first_cycle_done = 0;

void bind_sound_library(GaugeHeader* gauge) {
  sound_library = LoadLibraryA("GaugeSound");
  root_element = *gauge->element_list;
  play_sound_entry = GetProcAddress(sound_library, "GaugePlaySound");
  stop_sound_entry = GetProcAddress(sound_library, "GaugeStopSound");
}

void release_sound_library() { FreeLibrary(sound_library); }

void GAUGE_ABI ModuleStartRoutine() {}
void GAUGE_ABI ModuleStopRoutine() {}

// A module without a GaugeBackground of its own (a test gauge that keeps its own cell) gets a
// null cell here, which its header does not point to.
extern StaticImageElement GaugeBackground GAUGE_OPTIONAL_SYMBOL;

extern "C" {
constinit RootCellAndImportTable RootCellAndImports = {
    .root_cell = &GaugeBackground.header,
    .import_table = {
        {.import_id = PanelServicesImportId, .import_pointer = nullptr},
        {.import_id = 0, .import_pointer = nullptr},
    },
};
}

// ImportTable is the table inside RootCellAndImports, four bytes in; C++ cannot give a member a
// symbol of its own, so the assembler does.
#define GAUGE_STRING(x) #x
#define GAUGE_SYMBOL_PREFIX(prefix) GAUGE_STRING(prefix)
#define GAUGE_SYMBOL(name) GAUGE_SYMBOL_PREFIX(__USER_LABEL_PREFIX__) #name
static_assert(offsetof(RootCellAndImportTable, import_table) == 4 && sizeof(ImportTable) == 16);
asm(".globl " GAUGE_SYMBOL(ImportTable) "\n"
    ".set " GAUGE_SYMBOL(ImportTable) ", " GAUGE_SYMBOL(RootCellAndImports) " + 4\n");
#if !defined(_WIN32)
asm(".type ImportTable, @object\n"
    ".size ImportTable, 16\n");
#endif

#if defined(_WIN32)
// The module's own entry function, wrapped by the runtime's start-up and shut-down: loading
// never fails on the module's account.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
