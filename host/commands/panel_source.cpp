// The panel file, token names and module folder a panel command works from.
#include "commands/panel_source.h"

#include <filesystem>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "commands/embedded.h"
#include "common/errors.h"
#include "remote/panel.h"

namespace gaugehost {

std::string default_panel_text() { return std::string(embedded_default_panel.text()); }

PanelFile default_panel_file() { return PanelFile::parse(default_panel_text(), "(built-in panel)"); }

PanelFile panel_file_for(const std::optional<std::string>& path, std::ostream& warnings) {
  PanelFile file = path ? PanelFile::read(*path) : default_panel_file();
  file.require_panel();
  for (const std::string& warning : file.warnings) report_warning(warning, warnings);
  return file;
}

std::string default_module_folder(const PanelFile& file) {
  // A folder holding only some of the panel's modules would leave the rest as empty boxes, so
  // the folder that holds more of them wins.
  const auto modules_in = [&](const std::filesystem::path& folder) {
    std::size_t found = 0;
    for (const PanelGaugeEntry& entry : file.gauges) {
      if (module_file(folder.string(), entry.module).has_value()) ++found;
    }
    return found;
  };
  const std::size_t here = modules_in(".");
  if (here == file.gauges.size()) return ".";
  std::filesystem::path program;
#if defined(_WIN32)
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
  if (length > 0 && length < MAX_PATH) program = std::string(name, length);
#else
  std::error_code ec;
  program = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (!program.empty() && modules_in(program.parent_path()) > here) return program.parent_path().string();
  return ".";
}

}  // namespace gaugehost
