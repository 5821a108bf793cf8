#include "module_life_cycle.h"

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

extern "C" {
GAUGE_EXPORT constinit ImportEntry ImportTable[2] = {
    {.import_id = PanelServicesImportId, .import_pointer = nullptr},
    {.import_id = 0, .import_pointer = nullptr},
};
}

#if defined(_WIN32)
// The module's own entry function, wrapped by the runtime's start-up and shut-down: loading
// never fails on the module's account.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
