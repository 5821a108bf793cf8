// The same frames as the host draws, drawn with cairo: what a user would otherwise reach for to
// layer gauge bitmaps. Every bitmap becomes an image surface once, pure black made transparent;
// each frame clears the target and paints the background, icons and moving images through
// their windows, needles turned about their pivots with bilinear filtering, and the readouts
// with cairo's own text, each clipped to its box.
#pragma once

#include <cairo/cairo.h>

#include <cstdint>
#include <map>
#include <string>

#include "runtime/gauge.h"

namespace gaugebench {

class CairoFrames {
 public:
  explicit CairoFrames(const gaugehost::Gauge& gauge);
  ~CairoFrames();
  CairoFrames(const CairoFrames&) = delete;
  CairoFrames& operator=(const CairoFrames&) = delete;

  // Draws the gauge's last update into the target surface.
  void draw();
  cairo_surface_t* target() const { return target_; }
  // Writes the target as a PNG (to compare with the host's frame by eye).
  void write_png(const std::string& path) const;

 private:
  cairo_surface_t* surface(const gaugehost::DecodedBitmap& bitmap);
  cairo_surface_t* window_mask(const gaugehost::DecodedBitmap& bitmap);

  const gaugehost::Gauge& gauge_;
  cairo_surface_t* target_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::map<const gaugehost::DecodedBitmap*, cairo_surface_t*> surfaces_;
  std::map<const gaugehost::DecodedBitmap*, cairo_surface_t*> masks_;
  double cap_per_size_ = 0.7;         // capital height of the face at font size 1
};

}  // namespace gaugebench
