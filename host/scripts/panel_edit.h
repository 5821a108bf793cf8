// Panel files changed in place: the layout a panel builder makes by dragging gauges on serve's
// page, written back into the file it came from. Only the lines an edit names change; every other
// byte stays as the builder left it (comments, blank lines, keys and sections this host does not
// read, line endings, a byte-order mark, a missing final newline), since the same file is the
// simulator's panel configuration too.
//
// A changed line keeps its key's spelling, the spacing around its '=' and after its commas, and a
// trailing `// comment` with the white space before it. A new gauge line follows the window's last
// gauge line in the style of that line (key case and digits, spacing, line ending), numbered one
// above the highest number on the panel (past gauge999, the lowest free number). Sizes are
// written as whole numbers where they are whole, else in the shortest form that reads back exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gaugehost {

// A gauge of the panel (gaugeNN, by its number NN) moved and sized: x, y whole panel pixels, the
// size (either part may be missing) above 0; no size at all draws it at its own.
struct PlaceGauge {
  int number = 0;
  double x = 0.0, y = 0.0;
  std::optional<double> width, height;
};

// A new gauge line: module!gauge, x, y[, w, h].
struct AddGauge {
  std::string module, gauge;
  double x = 0.0, y = 0.0;
  std::optional<double> width, height;
};

// The gaugeNN line removed whole, with its line ending.
struct RemoveGauge {
  int number = 0;
};

// size_mm=W,H of the panel's window (whole pixels), added after the window's first line when the
// window has none.
struct SizePanel {
  double width = 0.0, height = 0.0;
};

// [Panel] background = RRGGBB, the section added at the end of the file when it has none.
struct PanelBackground {
  uint32_t colour = 0;
};

using PanelEdit = std::variant<PlaceGauge, AddGauge, RemoveGauge, SizePanel, PanelBackground>;

// The most edits one save may carry: a page sends what changed since it loaded, a few per gauge.
inline constexpr std::size_t MaxPanelEdits = 4096;

// The panel file's text (its bytes as read) with the edits made in order; `name` names the file in
// messages. Throws GaugeError when the text is no panel file the reader takes (its own message),
// when an edit cannot be made (a gauge number not on the panel, a number not finite or outside the
// reader's bounds, more gauges than the reader takes, a gauge placed twice, no window to put a
// size or a gauge in), and when the result would not read back as exactly the layout asked for,
// so that a save never writes a file that loads otherwise.
std::string edit_panel_text(const std::string& text, const std::vector<PanelEdit>& edits, const std::string& name);

// The panel file at `path` read (within PanelFile::MaxBytes), edited, and written beside itself and
// renamed over it; left as it was when any of this fails (GaugeError naming the file). [any thread]
// Two saves of one file at once each write a whole file; the later rename wins.
void edit_panel_file(const std::string& path, const std::vector<PanelEdit>& edits);

}  // namespace gaugehost
