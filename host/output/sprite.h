// A decoded bitmap made ready for drawing, once when the gauge loads: pixels in the frame's
// byte order with pure black turned transparent, and each row's runs of drawn pixels, so that
// drawing copies whole runs instead of testing every pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/bitmap.h"

namespace gaugehost {

struct Sprite {
  // A run of drawn (not pure black) pixels within one row.
  struct Run {
    int32_t x;
    int32_t length;
  };

  int width = 0;
  int height = 0;
  // Pixels as the frame stores them (bytes R, G, B, A: 0xAABBGGRR read as a little-endian word);
  // alpha 255 where the bitmap is drawn, 0 (and every byte 0) where it is pure black.
  std::vector<uint32_t> pixels;
  // Runs of drawn pixels, row by row: those of row y are runs[row_start[y]] up to
  // runs[row_start[y + 1]].
  std::vector<Run> runs;
  std::vector<uint32_t> row_start;

  // The same pixels with a transparent border of Pad pixels all round, for sampling a turned
  // needle without testing the bitmap's edges (empty until add_padding). Here alpha is 1 where
  // the bitmap is drawn, so that summing weighted alphas gives the cover.
  static constexpr int Pad = 2;
  std::vector<uint32_t> padded;
  int padded_width = 0;

  const uint32_t* row(int y) const { return &pixels[static_cast<std::size_t>(y) * width]; }
};

// Pixels and runs of a decoded bitmap.
Sprite make_sprite(const DecodedBitmap& bitmap);
// Adds the padded copy (needles only need it).
void add_padding(Sprite& sprite);

// A frame pixel (as a little-endian word) for a bitmap colour 0x00RRGGBB, opaque.
inline uint32_t frame_pixel(uint32_t rgb) {
  return 0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0x00FF00) | ((rgb >> 16) & 0xFF);
}

}  // namespace gaugehost
