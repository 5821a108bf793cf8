// Panel files: which gauges make up a panel and where they sit, in the layout of the
// simulator's own panel configuration files, so a panel written for one reads in the other.
//
//   [Window00]
//   size_mm=882,784                                        the panel's size in pixels
//   gauge00=orvikradalt!orvikradalt, 24, 24, 435.2, 435.2  module!gauge, x, y[, w[, h]]
//
// The module is a file name without its extension (NAME.gau, else NAME.so, in the module
// folder); x, y the gauge's top-left corner in panel pixels; w, h the size it is drawn at, by
// default its own. Its aspect is kept: a gauge is drawn at min(w / width, h / height) of its
// size, never larger than it is. w and h may have a fraction. The gauges are updated and drawn
// in the order of their numbers. Only the lowest-numbered window is the panel; the others are
// read and ignored with a warning, like every key this host has no use for.
//
// Our own sections, which the simulator passes over:
//   [Tokens]    NAME = TOKEN[, SCALE[, OFFSET[, UNIT[, LOW, HIGH]]]]   (tokens.h; LOW..HIGH
//               the range the page of `serve` offers, in the unit, default 0..100)
//   [Switches]  EVENT = TOKEN   the simulator's answer to a key event: it flips TOKEN (a number
//               or a name of [Tokens]) between 0 and 1, whichever gauge sent it
//   [Panel]     background = RRGGBB   the plate around and behind the gauges
//   [Inputs]    CHUNK = TOKEN[, FACTOR[, OFFSET]]   a running simulator's value (a chunk of its
//               generic-protocol output, generic_protocol.h) for TOKEN (a number or a name of
//               [Tokens]): the value × FACTOR + OFFSET, in the token's unit. FACTOR is not 0 and
//               at most 1e6 either way, OFFSET at most 1e9 either way: more than any conversion
//               of units asks, and a value multiplied by more is nonsense. One line a token: a
//               token two chunks fed would flip between them.
//   [Outputs]   EVENT = PROPERTY, ACTION[, VALUE[, LOW, HIGH]]   what a key event does in a
//               running simulator (sim_output.h): `toggle` sets PROPERTY to 1 when the value
//               the simulator last sent of it is 0, else to 0; `set, VALUE` sets it to VALUE;
//               `add, STEP[, LOW, HIGH]` to its last value + STEP, kept within LOW..HIGH.
//               PROPERTY is the simulator's property path (/controls/switches/master-bat) or the
//               name of a chunk of its output, which stands for the chunk's property. One line a
//               key event.
//
// Sections and keys are matched without regard to case. A line is `[SECTION]`, `KEY=VALUE`, or a
// comment (`;`, `#` or `//` first); `//` also ends a value. Messages name FILE:LINE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scripts/tokens.h"

namespace gaugehost {

struct PanelGaugeEntry {
  int number = 0;               // NN of gaugeNN
  std::string module;           // file name without extension
  std::string gauge;            // the gauge's name
  int x = 0, y = 0;             // top-left corner on the panel
  std::optional<double> width;  // drawn size in panel pixels
  std::optional<double> height;
  int line = 0;

  // Panel pixels per gauge pixel for a gauge of this size: min(w / width, h / height), at most 1.
  double scale_for(int gauge_width, int gauge_height) const;
};

// A chunk of a simulator's output that feeds a token.
struct PanelInput {
  // The bounds of a factor and an offset (either sign).
  static constexpr double MaxFactor = 1e6;
  static constexpr double MaxOffset = 1e9;

  std::string chunk;
  TokenName token;  // a name of [Tokens] (its unit), or a number (raw values)
  double factor = 1.0, offset = 0.0;
  int line = 0;
  // The value of a chunk in the token's unit: as it came when there is nothing to convert (a -0.0
  // stays -0.0), and no offset of 0 added. A finite value may still overflow to infinity here:
  // whoever feeds a token checks.
  double units(double value) const {
    if (factor == 1.0 && offset == 0.0) return value;
    const double scaled = value * factor;
    return offset == 0.0 ? scaled : scaled + offset;
  }
  // The token's raw value for a value of the chunk.
  double raw(double value) const { return token.raw(units(value)); }
};

// What a key event does in a running simulator.
struct PanelOutput {
  // The bounds of a value, and of a property path's length.
  static constexpr double MaxValue = 1e9;
  static constexpr std::size_t MaxPath = 256;

  enum class Action { toggle, set, add };
  uint32_t event = 0;
  std::string property;  // a path from / (letters, digits, _ - . / [ ]), or a chunk's name
  Action action = Action::toggle;
  double value = 0.0;  // set's value, add's step
  std::optional<double> low, high;  // add's bounds
  int line = 0;
};

struct PanelFile {
  // The most a panel file may hold.
  static constexpr std::size_t MaxBytes = 1 << 20;
  static constexpr std::size_t MaxGauges = 256;
  static constexpr std::size_t MaxSwitches = 1024;
  static constexpr std::size_t MaxInputs = 256;
  static constexpr std::size_t MaxOutputs = 1024;
  static constexpr uint32_t DefaultBackground = 0x2A2D30;

  std::string name;               // the file, for messages
  std::optional<int> window;      // NN of the [WindowNN] that is the panel; none: no window
  int width = 0, height = 0;      // size_mm
  uint32_t background = DefaultBackground;
  std::vector<PanelGaugeEntry> gauges;               // by number
  TokenNames tokens;
  std::vector<std::pair<uint32_t, uint32_t>> switches;  // event -> token, in the order given
  std::vector<PanelInput> inputs;                    // in the order given
  std::vector<PanelOutput> outputs;                  // in the order given
  std::vector<std::string> warnings;                 // "FILE:LINE: ..." for what is ignored

  // Every section as read, with its keys and values, in file order (kept for whoever wants
  // what this host does not use).
  struct Entry {
    std::string key, value;
    int line;
  };
  struct Section {
    std::string name;
    int line;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections;

  // Throws GaugeError as "FILE:LINE: ..." for a line it cannot use, or naming the file when it
  // cannot be read (not a regular file, larger than MaxBytes).
  static PanelFile read(const std::string& path);
  static PanelFile parse(const std::string& text, const std::string& name);

  // Throws GaugeError unless the file describes a panel: a [WindowNN] with its size.
  void require_panel() const;
};

// The token names of a panel file, with those of a --tokens file over them.
TokenNames token_names_for(const PanelFile& file, const std::optional<std::string>& tokens_path);

}  // namespace gaugehost
