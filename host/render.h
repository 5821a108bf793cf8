// Drawing a gauge into an RGBA image, and writing PNG files.
//
// The background first, then every element in chain order over the ones before it; hidden
// elements are skipped (the elements after them are drawn as usual). Pure black, RGB (0, 0, 0),
// is never drawn; every other colour, RGB (1, 1, 1) included, is. Where nothing is drawn the
// image stays transparent, or shows the backdrop colour if one is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gauge.h"

namespace gaugehost {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // top row first, 4 bytes a pixel

  // 0xAARRGGBB of one pixel.
  uint32_t pixel(int x, int y) const;
  bool operator==(const Image&) const = default;
};

struct RenderOptions {
  std::optional<uint32_t> backdrop;  // 0xRRGGBB painted under the gauge, opaque
};

// Source colour (0 to 255 a channel) with coverage alpha (0 to 1) over the RGBA pixel p, straight
// alpha on both sides, so a partly covered pixel over a transparent one keeps the source colour:
// no dark fringe.
void blend_over(uint8_t* p, double r, double g, double b, double alpha);

Image render(const Gauge& gauge, const RenderOptions& options = {});
// Draws into an image of the gauge's size, reusing its memory from frame to frame.
void render_into(const Gauge& gauge, Image& image, const RenderOptions& options = {});

// Writes the image as a PNG with alpha, each pixel enlarged to zoom × zoom. Throws GaugeError.
void write_png(const Image& image, const std::string& path, int zoom = 1);

// Needle direction for value v, in radians clockwise from +x (y down): interpolated linearly in
// v between consecutive calibration points, always turning clockwise from the earlier point to
// the later one, even the long way round. Values beyond the table stay at the nearer end
// point; NaN shows the first point.
double needle_angle(const std::vector<CalibrationPoint>& table, double v);

// First image row that a moving image's window shows: v clamped to [y_min, y_max] (NaN taken
// as y_min), mapped linearly onto 0 .. image_height - window_height, rounded to a whole row.
int moving_image_shift(double v, double y_min, double y_max, int image_height, int window_height);

// Icon frame for a callback result: rounded, clamped to the frames there are; NaN is frame 0.
int icon_frame(double result, uint32_t frame_count);

}  // namespace gaugehost
