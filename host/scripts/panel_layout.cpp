/*
 * Turns panel-file entries into places on the panel and answers questions about them: where and
 * how large each gauge is drawn, which gauge lies under a panel point, and what a builder should
 * hear when a place is off the panel, too large for it, or over another. place_gauge copies an
 * entry and takes its scale from scale_for; place_box does the same for a gauge with no loaded
 * size. The order of places is the drawing order, and the lookups rely on it: find takes the first
 * match by name, place_at the last place covering a point, and overlap only the places before an
 * index.
 */
#include "scripts/panel_layout.h"

#include <algorithm>
#include <cmath>

#include "common/errors.h"

namespace gaugehost {

// The drawn size is the gauge's own size times its scale, rounded to the nearest pixel: 435 pixels
// at scale 0.5 gives lround(217.5) = 218.
int PanelPlace::panel_width() const { return static_cast<int>(std::lround(width * scale)); }
int PanelPlace::panel_height() const { return static_cast<int>(std::lround(height * scale)); }

// Half-open on the right and bottom: a place at x 24 drawn 218 wide covers panel x 24 through 241.
bool PanelPlace::covers(int panel_x, int panel_y) const {
  return panel_x >= x && panel_y >= y && panel_x - x < panel_width() && panel_y - y < panel_height();
}

PanelPlace place_gauge(const PanelGaugeEntry& entry, int width, int height) {
  PanelPlace place;
  place.gauge = entry.gauge;
  place.module = entry.module;
  place.x = entry.x;
  place.y = entry.y;
  place.width = width;
  place.height = height;
  place.scale = entry.scale_for(width, height);
  place.line = entry.line;
  return place;
}

PanelPlace place_box(const PanelGaugeEntry& entry) {
  // A missing side takes the other side's value, so a width alone gives a square box: width 435.2
  // and no height gives 435 x 435. A given side is at least 1 pixel, and with neither side given
  // both are MissingGaugeSize.
  const auto side = [](const std::optional<double>& size, const std::optional<double>& other) {
    const std::optional<double>& given = size ? size : other;
    return given ? std::max(1, static_cast<int>(std::lround(*given))) : MissingGaugeSize;
  };
  return place_gauge(entry, side(entry.width, entry.height), side(entry.height, entry.width));
}

// With two places of one name, the earlier one is found.
const PanelPlace* PanelLayout::find(const std::string& gauge) const {
  for (const PanelPlace& place : places) {
    if (gauge == place.gauge) return &place;
  }
  return nullptr;
}

const PanelPlace& PanelLayout::known(const std::string& gauge) const {
  const PanelPlace* place = find(gauge);
  if (place == nullptr) {
    std::string names;
    for (const PanelPlace& p : places) names += (names.empty() ? "" : ", ") + p.gauge;
    throw GaugeError("\"" + gauge + "\" is not a gauge of the panel (" + (names.empty() ? "none" : names) + ")");
  }
  return *place;
}

std::string PanelLayout::misfit(const PanelPlace& place) const {
  const int64_t w = place.panel_width(), h = place.panel_height();
  const std::string size = std::to_string(w) + " x " + std::to_string(h);
  const std::string panel = "the panel (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)";
  // The sums are done in int64_t so that x + w cannot overflow. A place is wholly outside when it
  // starts at or past the right or bottom edge, or ends at or before 0: x 900 on an 882-wide
  // panel.
  if (place.x >= width || place.y >= height || place.x + w <= 0 || place.y + h <= 0) {
    return "gauge " + place.gauge + " (" + size + " pixels at " + std::to_string(place.x) + ", " +
           std::to_string(place.y) + ") lies wholly outside " + panel + " and is not seen";
  }
  // This is reached only for a place that touches the panel, so a place that merely crosses an
  // edge at a size within the panel gives the empty string.
  if (w > width || h > height) {
    return "gauge " + place.gauge + " is drawn " + size + " pixels, larger than " + panel +
           "; only part of it is seen";
  }
  return "";
}

std::string PanelLayout::overlap(std::size_t index) const {
  if (index >= places.size()) return "";
  const PanelPlace& top = places[index];
  for (std::size_t k = 0; k < index; ++k) {
    const PanelPlace& under = places[k];
    // The two places' spans are intersected on each axis, and only the first earlier place that
    // meets this one is named.
    const int64_t left = std::max<int64_t>(top.x, under.x), right = std::min<int64_t>(
                                                                  int64_t{top.x} + top.panel_width(),
                                                                  int64_t{under.x} + under.panel_width());
    const int64_t upper = std::max<int64_t>(top.y, under.y), lower = std::min<int64_t>(
                                                                   int64_t{top.y} + top.panel_height(),
                                                                   int64_t{under.y} + under.panel_height());
    if (left < right && upper < lower) {
      return "gauge " + top.gauge + " is drawn over gauge " + under.gauge + " (line " + std::to_string(under.line) +
             ") in " + std::to_string(right - left) + " x " + std::to_string(lower - upper) +
             " pixels; there only " + top.gauge + " is seen and takes the clicks";
    }
  }
  return "";
}

int PanelLayout::place_at(int panel_x, int panel_y) const {
  // The scan runs from the last place back, so the gauge drawn on top wins.
  for (std::size_t k = places.size(); k-- > 0;) {
    if (places[k].covers(panel_x, panel_y)) return static_cast<int>(k);
  }
  return -1;
}

// The bounds here are the gauge's own pixels, not its scaled size on the panel.
void check_inside(const PanelPlace& place, int x, int y) {
  if (x < 0 || y < 0 || x >= place.width || y >= place.height) {
    throw GaugeError("click (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside " + place.gauge +
                     " (" + std::to_string(place.width) + " x " + std::to_string(place.height) + " pixels)");
  }
}

void check_on_panel(int width, int height, int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    throw GaugeError("click (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the panel (" +
                     std::to_string(width) + " x " + std::to_string(height) + " pixels)");
  }
}

}  // namespace gaugehost
