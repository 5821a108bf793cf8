// A running panel's configuration as one value: the panel file (layout, size, background,
// switches), the token names with their scales and ranges, and the map of a simulator's chunks
// to tokens. It never changes once made: a reload makes a new one from the files and the live
// panel swaps it in whole, so whoever holds one (a request being answered, the tick) sees one
// configuration throughout, never half of two.
#pragma once

#if !defined(_WIN32)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live/generic_protocol.h"
#include "live/sim_input.h"
#include "live/sim_output.h"
#include "scripts/panel_file.h"
#include "scripts/tokens.h"

namespace gaugehost::live {

// Where a configuration comes from, kept for the reloads: the panel file (none: the one built into
// the program, which does not change) and a --tokens file whose names go over the panel's.
//
// A file read again must be the file the user named: one that was a regular file when the panel
// started and is a link by the time it is read again (swapped in while it was watched) is
// refused, so no file the user did not name is read, nor a line of it quoted on the page. A path
// that was a link from the start is the user's own choice and is followed.
struct ConfigSources {
  std::string panel_name;  // for the page and messages
  std::optional<std::string> panel_path;
  std::optional<std::string> tokens_path;
  bool panel_link = false, tokens_link = false;  // each path was a link when the panel started
  bool sends_events = false;  // key events go to a simulator (--output): the file's [Outputs] are used
};

// The sources of a panel started from these files (none: the built-in panel; no --tokens file),
// each taken as it stands now.
ConfigSources config_sources(const std::optional<std::string>& panel_path,
                             const std::optional<std::string>& tokens_path);

struct LiveConfig {
  uint64_t generation = 0;  // 1 for the first, one more for each reload
  std::string panel_name;
  std::string mark;  // of the panel file's bytes as read (panel_save.h); "" for the built-in panel
  PanelFile file;
  TokenNames names;
  InputMap inputs;  // empty without a simulator
  OutputMap outputs;  // by key event; empty unless key events go to a simulator

  int width() const { return file.width; }
  int height() const { return file.height; }
  // Throws GaugeError unless (x, y) lies on the panel.
  void check_click(int x, int y) const;
  // Whether the token has a name here.
  bool named(uint32_t token) const;
};

// A configuration from a panel file already read: its names with the --tokens file's over them,
// and with a protocol, its chunks mapped to the tokens. Throws GaugeError naming the file and
// line of what cannot be used (an input naming a chunk the protocol does not send, a --tokens
// file that cannot be read). `mark`: of the panel file's bytes the file was read from.
std::shared_ptr<const LiveConfig> make_config(PanelFile file, const ConfigSources& sources,
                                              const GenericProtocol* protocol, uint64_t generation,
                                              std::string mark = "");

// The panel file read again from its path, checked whole, as the next configuration after
// `current`. Throws GaugeError for a file that cannot be used; the current one then goes on.
std::shared_ptr<const LiveConfig> reread_config(const LiveConfig& current, const ConfigSources& sources,
                                                const GenericProtocol* protocol);

}  // namespace gaugehost::live

#endif
