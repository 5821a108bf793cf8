// Where `panel`, `fly` and `serve` get their panel: the panel file (--panel, or the one built into
// the program), its token names with a --tokens file over them, and the module folder (--dir, or
// the current folder or the program's, whichever holds more of the panel's modules).
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "scripts/panel_file.h"
#include "scripts/tokens.h"

namespace gaugehost {

// The panel of this repository's four gauges (examples/panel.cfg, built into the program), for
// `panel`, `fly` and `serve` without --panel.
PanelFile default_panel_file();
// The text of that panel file.
std::string default_panel_text();

// Where a command finds the modules when no folder is given: the current folder if it holds
// every module of the panel, else the folder of the running program if it holds more of them
// than the current one, else the current one. Loading names the folder of each module missing.
std::string default_module_folder(const PanelFile& file);

// The panel file a command names with --panel (read and checked), or the built-in one; its
// warnings go to `warnings`.
PanelFile panel_file_for(const std::optional<std::string>& path, std::ostream& warnings);

// What `panel`, `fly` and `serve` share: the panel file, the token names, the module folder.
struct PanelSource {
  std::optional<std::string> panel_path;
  std::optional<std::string> tokens_path;
  std::string folder;

  // Takes --panel, --tokens and --dir; false for another option.
  template <class Operand>
  bool take(const std::string& option, Operand&& operand) {
    if (option == "--panel") {
      panel_path = operand();
    } else if (option == "--tokens") {
      tokens_path = operand();
    } else if (option == "--dir") {
      folder = operand();
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace gaugehost
