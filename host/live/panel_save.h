// The layout a builder makes on serve's page, saved into the panel file the panel was started with
// (scripts/panel_edit.h changes only the lines the edits name), and what the page is told to edit
// from: the layout in force, the size of each gauge as loaded, and a mark of the file as it was
// read, so that a file changed on disk since is not overwritten unless the builder says so.
//
// A save is a short text the page sends, one edit a line, its fields apart by tabs (so a module's
// name may hold spaces), numbers in panel pixels:
//
//   mark       M              the mark of the file the edits were made on (panel_mark)
//   overwrite                 save even when the file on disk is no longer that one
//   place      N X Y W H      gaugeNN placed; W and H a size or '-' for none (its own size)
//   add        MODULE GAUGE X Y W H
//   remove     N
//   size       W H            the panel's size
//   background RRGGBB
#pragma once

#if !defined(_WIN32)

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "live/live_config.h"
#include "live/page_json.h"
#include "scripts/panel_edit.h"

namespace gaugehost::live {

// The most a save's text may hold: a page sends what changed, a line or two per gauge of a panel
// of at most PanelFile::MaxGauges, so this is room for every gauge moved, removed and added again,
// and it fits in one request of the server with its headers.
inline constexpr std::size_t MaxLayoutSave = 48 * 1024;

// A mark of a panel file's bytes: the same bytes give the same mark, and any change to them
// (an edit by hand, another save) another one, in practice.
std::string panel_mark(std::string_view text);

struct LayoutSave {
  std::string mark;
  bool overwrite = false;
  std::vector<PanelEdit> edits;
};

// Throws GaugeError naming the line that cannot be read (an unknown word, a field missing or too
// many, a number that is none, a text larger than MaxLayoutSave or without a mark). The edits are
// checked against the file only when they are made.
LayoutSave read_layout_save(const std::string& text);

// Saves layouts into the panel file of a configuration's sources. [any thread] One save at a
// time: a second waits for the first, and then finds the file it wrote.
class LayoutSaver {
 public:
  explicit LayoutSaver(ConfigSources sources) : sources_(std::move(sources)) {}

  // Why nothing can be saved here (the panel was not started from a file); nullopt when it can.
  std::optional<std::string> cannot_save() const;

  struct Result {
    bool saved = false;  // false: the file changed on disk since it was read as save.mark says
    std::string mark;    // the file's mark now: as saved, or as found
  };
  // The edits made on the file as it is on disk and written beside it and renamed over it, when
  // it is still the file the mark names or the save says to overwrite. The file is written where
  // it stands: through a link the builder named it by, never through one put in its place since
  // the panel started (refused, as --watch refuses to read it). Throws GaugeError for an edit that
  // cannot be made and a file that cannot be read or written; the file is then left as it was.
  Result save(const LayoutSave& save);

 private:
  ConfigSources sources_;
  std::mutex mutex_;
};

// What the page's editor starts from: the layout of the configuration in force (each gauge's
// number, module, name, place and size as the file gives them, and its own size as loaded, from
// `places`; its box's where it is not known), the file's mark, and whether a save can be made
// (`cannot_save`, the reason when not).
// {"config","panel","mark","editable","why","width","height","background":"RRGGBB","gauges":[{"number",
// "module","gauge","x","y","w","h" (null: not given),"gauge_width","gauge_height","status","line"}...]}
std::string layout_json(const LiveConfig& config, const std::vector<PlaceStatus>& places,
                        const std::optional<std::string>& cannot_save);

}  // namespace gaugehost::live

#endif
