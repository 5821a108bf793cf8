// Where the gauges sit on a panel: each gauge's place (the top-left corner of its picture) and
// scale (the host draws a gauge smaller than its bitmaps, as a simulator panel does), made from a
// panel file (panel_file.h) and the sizes of the gauges as loaded.
//
// A gauge that is not loaded (its module missing, or taken off the panel after a fault) keeps
// its place as an empty box with its name: the size it was drawn at when it ran, else the size
// given in the panel file, else MissingGaugeSize a side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scripts/panel_file.h"

namespace gaugehost {

struct PanelPlace {
  std::string gauge;   // the gauge's name
  std::string module;  // its module file, without extension
  int x = 0, y = 0;    // top-left corner on the panel
  double scale = 1.0;  // panel pixels per gauge pixel, 0 < scale <= 1
  int width = 0, height = 0;  // the gauge's size in its own pixels
  int line = 0;               // of the panel file, for messages
  int panel_width() const;    // its size on the panel
  int panel_height() const;
  bool covers(int panel_x, int panel_y) const;
};

inline constexpr int MissingGaugeSize = 100;

// The place of a gauge of the given size (width, height > 0) as the entry asks for it.
PanelPlace place_gauge(const PanelGaugeEntry& entry, int width, int height);
// The place of the empty box standing for a gauge that is not loaded.
PanelPlace place_box(const PanelGaugeEntry& entry);

struct PanelLayout {
  int width = 0, height = 0;
  uint32_t background = PanelFile::DefaultBackground;  // 0xRRGGBB
  std::vector<PanelPlace> places;                      // in drawing and update order

  // The place of a gauge by its name; nullptr when the panel has none of that name.
  const PanelPlace* find(const std::string& gauge) const;
  // The same, or a GaugeError naming the gauges there are.
  const PanelPlace& known(const std::string& gauge) const;
  // The index in places of the gauge under a panel point, or -1 (the points of a gauge drawn
  // later win, as it is drawn over the ones before).
  int place_at(int panel_x, int panel_y) const;
  // What a builder should hear about a place the panel cannot show as asked: drawn wholly
  // outside the panel (nothing of it is seen), or larger than the panel (only part of it is).
  // Empty when it fits, or only overlaps an edge.
  std::string misfit(const PanelPlace& place) const;
  // The same for a gauge drawn over one placed before it: where the two meet, only the later is
  // seen and takes the clicks. Empty when places[index] overlaps none before it.
  std::string overlap(std::size_t index) const;
};

// Throws GaugeError unless (x, y) lies on the gauge, in its own pixels.
void check_inside(const PanelPlace& place, int x, int y);
// Throws GaugeError unless (x, y) lies on a panel of that size, in panel pixels: "click (900,
// 10) lies outside the panel (882 x 784 pixels)". The one check of a click on the panel, wherever
// it comes from (the command line, the page, a flight).
void check_on_panel(int width, int height, int x, int y);

}  // namespace gaugehost
