/*
 * Fixes the cockpit arrangement once, on first use, and answers from it the panel's size, a
 * gauge's place by name and whether a click lies on a gauge. The lower gauges' corners are derived
 * from the scaled sizes of the upper ones.
 */
#include "panel_layout.h"

#include <algorithm>
#include <cmath>

#include "errors.h"

namespace gaugehost {
namespace {

// Gap at the panel's edges and between gauges, in panel pixels.
constexpr int Margin = 24;

}  // namespace

// Rounded to nearest: 512 x 0.85 = 435.2 gives 435.
int PanelPlace::panel_width() const { return static_cast<int>(std::lround(width * scale)); }
int PanelPlace::panel_height() const { return static_cast<int>(std::lround(height * scale)); }

const std::vector<PanelPlace>& cockpit_layout() {
  // The radar altimeter and the engine display side by side at eye level, the stabilator
  // indicator under the altimeter, the LIGHTS panel under the engine display.
  static const std::vector<PanelPlace> layout = [] {
    // The right column begins after the altimeter's scaled width: 24 + 435 + 24 = 483.
    constexpr int left = Margin, right = Margin + 435 + Margin;
    std::vector<PanelPlace> places = {
        {"orvikradalt", left, Margin, 0.85, 512, 512},
        {"orviktq", 0, Margin, 1.0, 300, 447},
        {"orvikpwrlts", right, 0, 0.5, 750, 528},
        {"orvikstab", 0, 0, 1.0, 329, 240},
    };
    PanelPlace& radalt = places[0];
    PanelPlace& engine = places[1];
    PanelPlace& lights = places[2];
    PanelPlace& stab = places[3];
    // Worked through: engine x = 483 + (375 - 300) / 2 = 520, centred over the LIGHTS panel;
    // lights y = 24 + 447 + 24 = 495; bottom = 495 + 264 = 759; stab x = 24 + (435 - 329) / 2 = 77
    // and y = 759 - 240 = 519, so both lower gauges end on one line.
    engine.x = right + (lights.panel_width() - engine.panel_width()) / 2;
    lights.y = engine.y + engine.panel_height() + Margin;
    const int bottom = lights.y + lights.panel_height();
    stab.x = left + (radalt.panel_width() - stab.panel_width()) / 2;
    stab.y = bottom - stab.panel_height();
    return places;
  }();
  return layout;
}

int panel_width() {
  int right = 0;
  for (const PanelPlace& place : cockpit_layout()) right = std::max(right, place.x + place.panel_width());
  // The widest right edge is the lights' 483 + 375 = 858, and (858 + 24 + 1) / 2 * 2 = 882; an odd
  // total rounds up.
  return (right + Margin + 1) / 2 * 2;  // even: video encoders ask for it
}

int panel_height() {
  int bottom = 0;
  for (const PanelPlace& place : cockpit_layout()) bottom = std::max(bottom, place.y + place.panel_height());
  return (bottom + Margin + 1) / 2 * 2;
}

const PanelPlace* find_place(const std::string& gauge) {
  for (const PanelPlace& place : cockpit_layout()) {
    if (gauge == place.gauge) return &place;
  }
  return nullptr;
}

static std::string gauge_names() {
  std::string names;
  for (const PanelPlace& place : cockpit_layout()) {
    names += std::string(names.empty() ? "" : ", ") + place.gauge;
  }
  return names;
}

const PanelPlace& known_place(const std::string& gauge) {
  const PanelPlace* place = find_place(gauge);
  if (place == nullptr) {
    throw GaugeError("\"" + gauge + "\" is not a gauge of the panel (" + gauge_names() + ")");
  }
  return *place;
}

void check_inside(const PanelPlace& place, int x, int y) {
  // The bounds are the gauge's own unscaled size, not its size on the panel.
  if (x >= place.width || y >= place.height) {
    throw GaugeError("click (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside " + place.gauge +
                     " (" + std::to_string(place.width) + " x " + std::to_string(place.height) + " pixels)");
  }
}

}  // namespace gaugehost
