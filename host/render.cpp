#include "render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO_UNUSED
#include <stb_image_write.h>

#include "errors.h"
#include "text.h"

namespace gaugehost {
namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;

void put_opaque(Image& image, int x, int y, uint32_t rgb) {
  uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  p[0] = static_cast<uint8_t>(rgb >> 16);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb);
  p[3] = 255;
}

// Source colour with coverage alpha over what is there (straight alpha on both sides, so a
// partly covered pixel over a transparent one keeps the source colour: no dark fringe).
void put_blended(Image& image, int x, int y, double r, double g, double b, double alpha) {
  uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  const double below = p[3] / 255.0 * (1.0 - alpha);
  const double out = alpha + below;
  if (out <= 0.0) {
    return;
  }
  auto mix = [&](double source, uint8_t dest) {
    return static_cast<uint8_t>(std::lround(std::clamp((source * alpha + dest * below) / out, 0.0, 255.0)));
  };
  p[0] = mix(r, p[0]);
  p[1] = mix(g, p[1]);
  p[2] = mix(b, p[2]);
  p[3] = static_cast<uint8_t>(std::lround(out * 255.0));
}

// A bitmap as it is, its top-left corner at (x0, y0); pure black left out.
void draw_bitmap(Image& image, const DecodedBitmap& bitmap, int x0, int y0) {
  const int xa = std::max(0, -x0), xb = std::min(bitmap.width, image.width - x0);
  const int ya = std::max(0, -y0), yb = std::min(bitmap.height, image.height - y0);
  for (int y = ya; y < yb; ++y) {
    const uint32_t* row = &bitmap.rgb[static_cast<std::size_t>(y) * bitmap.width];
    for (int x = xa; x < xb; ++x) {
      if (row[x] != 0) {
        put_opaque(image, x0 + x, y0 + y, row[x]);
      }
    }
  }
}

void draw_moving_image(Image& image, const Element& element) {
  const auto& record = element.as<MovingImageElement>();
  const DecodedBitmap& picture = *element.bitmap;
  const DecodedBitmap& window = *element.mask;
  const int shift =
      moving_image_shift(element.y_value, record.y_min, record.y_max, picture.height, window.height);
  const int x0 = record.header.position.x, y0 = record.header.position.y;
  for (int y = 0; y < window.height; ++y) {
    const int source_row = y + shift;
    if (y0 + y < 0 || y0 + y >= image.height || source_row < 0 || source_row >= picture.height) {
      continue;
    }
    for (int x = 0; x < window.width && x < picture.width; ++x) {
      if (x0 + x < 0 || x0 + x >= image.width) continue;
      if (window.rgb[static_cast<std::size_t>(y) * window.width + x] == 0) continue;
      const uint32_t colour = picture.rgb[static_cast<std::size_t>(source_row) * picture.width + x];
      if (colour != 0) {
        put_opaque(image, x0 + x, y0 + y, colour);
      }
    }
  }
}

// The needle bitmap turned about its pivot, which lands on the element's position. Each
// destination pixel samples the bitmap bilinearly; black samples count as transparent and
// lend neither colour nor cover, so the edges fade out instead of darkening.
void draw_needle(Image& image, const Element& element) {
  const ElementHeader& record = *element.record;
  const DecodedBitmap& needle = *element.bitmap;
  const double angle = needle_angle(element.calibration, element.value);
  const double c = std::cos(angle), s = std::sin(angle);
  const double px = record.pivot.x, py = record.pivot.y;
  const int cx = record.position.x, cy = record.position.y;

  // Bounding box of the turned bitmap (one pixel of margin for the filter).
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool first = true;
  for (double u : {-1.0 - px, needle.width - px}) {
    for (double v : {-1.0 - py, needle.height - py}) {
      const double x = c * u - s * v, y = s * u + c * v;
      min_x = first ? x : std::min(min_x, x);
      max_x = first ? x : std::max(max_x, x);
      min_y = first ? y : std::min(min_y, y);
      max_y = first ? y : std::max(max_y, y);
      first = false;
    }
  }
  const int xa = std::max(0, cx + static_cast<int>(std::floor(min_x)));
  const int xb = std::min(image.width - 1, cx + static_cast<int>(std::ceil(max_x)));
  const int ya = std::max(0, cy + static_cast<int>(std::floor(min_y)));
  const int yb = std::min(image.height - 1, cy + static_cast<int>(std::ceil(max_y)));

  for (int y = ya; y <= yb; ++y) {
    for (int x = xa; x <= xb; ++x) {
      const double dx = x - cx, dy = y - cy;
      const double sx = c * dx + s * dy + px;
      const double sy = -s * dx + c * dy + py;
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
      const double fx = sx - fx0, fy = sy - fy0;
      double cover = 0, r = 0, g = 0, b = 0;
      for (int j = 0; j < 2; ++j) {
        const int row = y0 + j;
        if (row < 0 || row >= needle.height) continue;
        const double wy = j == 0 ? 1.0 - fy : fy;
        for (int i = 0; i < 2; ++i) {
          const int col = x0 + i;
          if (col < 0 || col >= needle.width) continue;
          const uint32_t colour = needle.rgb[static_cast<std::size_t>(row) * needle.width + col];
          if (colour == 0) continue;
          const double w = wy * (i == 0 ? 1.0 - fx : fx);
          cover += w;
          r += w * static_cast<double>((colour >> 16) & 0xFF);
          g += w * static_cast<double>((colour >> 8) & 0xFF);
          b += w * static_cast<double>(colour & 0xFF);
        }
      }
      if (cover <= 1e-9) continue;
      put_blended(image, x, y, r / cover, g / cover, b / cover, std::min(cover, 1.0));
    }
  }
}

void draw_string(Image& image, const Element& element) {
  const auto& record = element.as<StringElement>();
  draw_text(image, element.text.c_str(), record.header.position.x, record.header.position.y,
            static_cast<int>(record.box_size.width), static_cast<int>(record.box_size.height),
            record.text_colour);
}

}  // namespace

uint32_t Image::pixel(int x, int y) const {
  const uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  return (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

double needle_angle(const std::vector<CalibrationPoint>& table, double v) {
  if (table.empty()) {
    return 0.0;
  }
  if (std::isnan(v) || table.size() == 1) {
    return table.front().angle_rad;
  }
  for (std::size_t i = 0; i + 1 < table.size(); ++i) {
    const CalibrationPoint& a = table[i];
    const CalibrationPoint& b = table[i + 1];
    const double lo = std::min(a.value, b.value), hi = std::max(a.value, b.value);
    if (v < lo || v > hi) continue;
    double turn = std::fmod(b.angle_rad - a.angle_rad, TwoPi);
    if (turn < 0) turn += TwoPi;  // clockwise, however far
    const double t = a.value == b.value ? 0.0 : (v - a.value) / (b.value - a.value);
    return a.angle_rad + t * turn;
  }
  // Beyond the table: held at the end point on that side (the one with the larger value above
  // the table, the smaller below it).
  const CalibrationPoint& first = table.front();
  const CalibrationPoint& last = table.back();
  const bool above = v > std::max(first.value, last.value);
  const bool first_is_larger = first.value >= last.value;
  return above == first_is_larger ? first.angle_rad : last.angle_rad;
}

int moving_image_shift(double v, double y_min, double y_max, int image_height, int window_height) {
  if (y_max == y_min || !std::isfinite(y_max - y_min)) {
    return 0;
  }
  if (std::isnan(v)) {
    v = y_min;
  }
  v = std::clamp(v, std::min(y_min, y_max), std::max(y_min, y_max));
  const double s = (v - y_min) / (y_max - y_min) * (image_height - window_height);
  return static_cast<int>(std::lround(s));
}

int icon_frame(double result, uint32_t frame_count) {
  if (std::isnan(result) || frame_count == 0) {
    return 0;
  }
  const double k = std::clamp(std::round(result), 0.0, static_cast<double>(frame_count - 1));
  return static_cast<int>(k);
}

void render_into(const Gauge& gauge, Image& image, const RenderOptions& options) {
  image.width = gauge.width();
  image.height = gauge.height();
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  if (options.backdrop) {
    const uint32_t b = *options.backdrop;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      image.rgba[i] = static_cast<uint8_t>(b >> 16);
      image.rgba[i + 1] = static_cast<uint8_t>(b >> 8);
      image.rgba[i + 2] = static_cast<uint8_t>(b);
      image.rgba[i + 3] = 255;
    }
  } else {
    std::fill(image.rgba.begin(), image.rgba.end(), 0);
  }
  for (const Element& element : gauge.elements()) {
    if (element.hidden()) continue;
    const PixPoint at = element.record->position;
    switch (element.kind) {
      case StaticImageKind:
        draw_bitmap(image, *element.bitmap, at.x, at.y);
        break;
      case IconKind: {
        const int k = icon_frame(element.value, element.as<IconElement>().frame_count);
        draw_bitmap(image, *element.frames[k], at.x, at.y);
        break;
      }
      case MovingImageKind:
        draw_moving_image(image, element);
        break;
      case NeedleKind:
        draw_needle(image, element);
        break;
      case StringKind:
        draw_string(image, element);
        break;
      default:
        break;
    }
  }
}

Image render(const Gauge& gauge, const RenderOptions& options) {
  Image image;
  render_into(gauge, image, options);
  return image;
}

void write_png(const Image& image, const std::string& path, int zoom) {
  if (zoom < 1 || zoom > 64) {
    throw GaugeError("zoom must be between 1 and 64");
  }
  const int w = image.width * zoom, h = image.height * zoom;
  std::vector<uint8_t> scaled;
  const uint8_t* pixels = image.rgba.data();
  if (zoom > 1) {
    scaled.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* from = &image.rgba[(static_cast<std::size_t>(y / zoom) * image.width + x / zoom) * 4];
        std::copy(from, from + 4, &scaled[(static_cast<std::size_t>(y) * w + x) * 4]);
      }
    }
    pixels = scaled.data();
  }
  if (stbi_write_png(path.c_str(), w, h, 4, pixels, w * 4) == 0) {
    throw GaugeError("cannot write " + path);
  }
}

}  // namespace gaugehost
