// Drawing gauges from a plain description of what each element shows, and writing the pictures.
//
// A Scene lists, in drawing order, what the visible elements show: a bitmap at a place, a needle
// bitmap turned about its pivot, a picture seen through a window, a line of text in a box. The
// runtime fills it from a module's records after each update (render.h); nothing here reads a
// record or calls module code, so this part builds and is tested on any target.
//
// The first item goes over a clear frame, every later one over those before it. Pure black,
// RGB (0, 0, 0), is never drawn (sprite.h); where nothing is drawn the image stays transparent,
// or shows the backdrop colour if one is given. Every place and size a module can state is
// clipped to the picture.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "protocol/gauge_model.h"

namespace gaugehost {

struct Sprite;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // top row first, 4 bytes a pixel

  // 0xAARRGGBB of one pixel.
  uint32_t pixel(int x, int y) const;
  bool operator==(const Image&) const = default;
};

// The largest picture the host makes or writes, in pixels a side and in all.
inline constexpr int64_t MaxImageSide = 32768;
inline constexpr int64_t MaxImagePixels = int64_t{1} << 26;  // 256 MiB of RGBA
// Gives the image this size, reusing its memory. Throws GaugeError, naming the size, for a size
// the host does not make (a side of 0 or below, or past the limits above).
void resize_image(Image& image, int64_t width, int64_t height);

// A rectangle of a picture, in pixels.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Area&) const = default;
};
// The smallest rectangle holding every pixel of `now` that differs from `before` (within the
// given rectangle of it): empty when none does, the whole of `now` when the two differ in size.
Area changed_area(const Image& before, const Image& now);
Area changed_area(const Image& before, const Image& now, const Area& within);
// The smallest rectangle holding both.
Area cover(const Area& a, const Area& b);

struct RenderOptions {
  std::optional<uint32_t> backdrop;  // 0xRRGGBB painted under the gauge, opaque
};

// What one visible element shows.
struct DrawItem {
  enum class Kind { image, needle, window, text };
  Kind kind = Kind::image;
  int32_t x = 0, y = 0;            // the element's place (a needle's pivot lands on it)
  const Sprite* sprite = nullptr;  // image, needle, window: the picture
  // needle: direction in radians clockwise from +x, and the bitmap point it turns about
  double angle = 0.0;
  int32_t pivot_x = 0, pivot_y = 0;
  // window: the mask whose drawn pixels show the picture, and the first picture row shown
  const Sprite* window = nullptr;
  int shift = 0;
  // text: the string, its box from the place, and its colour 0x00BBGGRR
  const char* text = nullptr;
  uint32_t box_width = 0, box_height = 0;
  uint32_t colour = 0;
};

struct Scene {
  int width = 0, height = 0;
  std::vector<DrawItem> items;  // in drawing order, hidden elements left out
};

// Draws the scene into an image of its size, reusing the image's memory from frame to frame.
void draw_scene(const Scene& scene, Image& image, const RenderOptions& options = {});

// Source colour (0 to 255 a channel) with coverage alpha (0 to 1) over the RGBA pixel p, straight
// alpha on both sides, so a partly covered pixel over a transparent one keeps the source colour:
// no dark fringe.
void blend_over(uint8_t* p, double r, double g, double b, double alpha);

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

// Writes the image as a PNG with alpha, each pixel enlarged to zoom × zoom (1 to 64), to a
// temporary file beside path, renamed over it once complete: a failed write leaves what was
// there. Throws GaugeError naming the file and the fault, or the size too large to make.
void write_png(const Image& image, const std::string& path, int zoom = 1);
// Throws the GaugeError write_png would for a picture of this size at this zoom, so that a
// command can refuse it before doing any work.
void check_png_size(int width, int height, int zoom, const std::string& path);
// The picture in a PNG file of at most max_bytes (a regular file, through the host's bounded
// reader), as RGBA whatever the file's colour type. Throws GaugeError naming the file for a file
// that cannot be read, is no PNG, or claims a size past the limits above.
Image read_png(const std::string& path, std::size_t max_bytes);
// The image as binary PPM (P6, the alpha dropped), for a video encoder. Throws GaugeError when
// the stream fails.
void write_ppm(const Image& image, std::ostream& out);

}  // namespace gaugehost
