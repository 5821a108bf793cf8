// Where a gauge's needle points in the drawn picture: the gauge is drawn with and without its
// needle element, and the pixels that differ, measured from the pivot, give the needle's mean
// direction, its reach and which side of the pivot it lies on. Each gauge says which changed
// pixels belong to its needle and how much each counts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "runtime/gauge.h"
#include "in_process_render.h"

namespace gaugetest {

struct DrawnNeedle {
  double angle_deg = 0;  // mean direction of the needle pixels, clockwise from +x, in (-180, 180]
  double reach_px = 0;   // farthest needle pixel from the pivot
  int left = 0;          // needle pixels left of the pivot
  int right = 0;         // needle pixels right of the pivot
};

struct NeedleView {
  std::size_t element;   // the needle's place in the chain
  int pivot_x, pivot_y;  // the pivot on the gauge
  double hub_px;         // pixels nearer the pivot than this are left out
  uint32_t backdrop;     // 0xRRGGBB behind the gauge
  // How much a pixel counts, from its colour with and without the needle; 0 for no needle.
  double (*weight)(uint32_t with, uint32_t without);
};

inline DrawnNeedle drawn_needle(gaugehost::Gauge& gauge, const NeedleView& view) {
  ElementHeader& needle = *gauge.elements()[view.element].record;
  const gaugehost::Image with = gaugehost::render(gauge, {.backdrop = view.backdrop});
  needle.image_flags |= HiddenImageFlag;
  const gaugehost::Image without = gaugehost::render(gauge, {.backdrop = view.backdrop});
  needle.image_flags &= ~HiddenImageFlag;
  DrawnNeedle drawn;
  double sx = 0, sy = 0;
  for (int y = 0; y < with.height; ++y) {
    for (int x = 0; x < with.width; ++x) {
      const double weight = view.weight(with.pixel(x, y), without.pixel(x, y));
      if (weight <= 0) continue;
      const double dx = x - view.pivot_x, dy = y - view.pivot_y;
      const double dist = std::hypot(dx, dy);
      if (dist < view.hub_px) continue;
      sx += weight * dx;
      sy += weight * dy;
      drawn.reach_px = std::max(drawn.reach_px, dist);
      (dx < 0 ? drawn.left : drawn.right) += 1;
    }
  }
  drawn.angle_deg = std::atan2(sy, sx) * 180.0 / std::numbers::pi;
  return drawn;
}

}  // namespace gaugetest
