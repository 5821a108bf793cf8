// Where the gauges sit on the panel: each gauge's place (the top-left corner of its picture) and
// scale (the host draws a gauge smaller than its bitmaps, as a simulator panel does). The
// arrangement of the cockpit:
//
//   +-------------------+  +-----------------+
//   | radar altimeter   |  | engine display  |
//   |  orvikradalt      |  |  orviktq        |
//   |                   |  |                 |
//   +-------------------+  +-----------------+
//     +---------------+    +-----------------+
//     | stabilator    |    | LIGHTS panel    |
//     |  orvikstab    |    |  orvikpwrlts    |
//     +---------------+    +-----------------+
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost {

struct PanelPlace {
  const char* gauge;  // gauge name; its module file is NAME.gau
  int x, y;           // top-left corner on the panel
  double scale;       // panel pixels per gauge pixel, 0 < scale <= 1
  int width, height;  // the gauge's size in gauge pixels
  int panel_width() const;   // its size on the panel
  int panel_height() const;
};

// The cockpit arrangement above, in drawing and update order.
const std::vector<PanelPlace>& cockpit_layout();
int panel_width();
int panel_height();
// The colour of the panel plate around and behind the gauges, 0xRRGGBB.
inline constexpr uint32_t PanelColour = 0x2A2D30;

// The place of a gauge by its name; nullptr when the panel has none of that name.
const PanelPlace* find_place(const std::string& gauge);
// The same, or a GaugeError naming the gauges there are.
const PanelPlace& known_place(const std::string& gauge);
// Throws GaugeError unless (x, y) lies on the gauge, in its own pixels.
void check_inside(const PanelPlace& place, int x, int y);

}  // namespace gaugehost
