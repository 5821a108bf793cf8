#include "output/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <emmintrin.h>
#include <numbers>
#include <ostream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
// The decoder for stored pictures: PNG only, from memory (the host's bounded reader fetches the
// bytes), private to this file so a program that links its own copy of stb_image still links.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 32768
#include <stb_image.h>

#include "common/errors.h"
#include "common/files.h"
#include "output/sprite.h"
#include "output/text.h"

namespace gaugehost {

void blend_over(uint8_t* p, double r, double g, double b, double alpha) {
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

namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;

// Frame pixels are 4 bytes, R, G, B, A; handled here as little-endian words (sprite.h).
uint8_t* pixel_at(Image& image, int x, int y) {
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}
uint32_t load_pixel(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
void store_pixel(uint8_t* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }

void fill_pixels(uint8_t* p, std::size_t count, uint32_t value) {
  if (value == 0) {
    std::memset(p, 0, count * 4);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) store_pixel(p + i * 4, value);
}

void put_blended(Image& image, int x, int y, double r, double g, double b, double alpha) {
  blend_over(pixel_at(image, x, y), r, g, b, alpha);
}

void draw_sprite(Image& image, const Sprite& sprite, int32_t at_x, int32_t at_y) {
  // Clipped in 64 bits: a module may place an element anywhere in the 32-bit range.
  const int64_t x0 = at_x, y0 = at_y;
  const int64_t xa = std::max<int64_t>(0, -x0), xb = std::min<int64_t>(sprite.width, image.width - x0);
  const int64_t ya = std::max<int64_t>(0, -y0), yb = std::min<int64_t>(sprite.height, image.height - y0);
  if (xa >= xb || ya >= yb) {
    return;
  }
  for (int64_t y = ya; y < yb; ++y) {
    const uint32_t* from = sprite.row(static_cast<int>(y));
    uint8_t* to = pixel_at(image, 0, static_cast<int>(y0 + y));
    for (uint32_t r = sprite.row_start[y]; r < sprite.row_start[y + 1]; ++r) {
      const Sprite::Run& run = sprite.runs[r];
      const int64_t a = std::max<int64_t>(run.x, xa), b = std::min<int64_t>(run.x + run.length, xb);
      if (a < b) {
        std::memcpy(to + static_cast<std::size_t>(x0 + a) * 4, from + a, static_cast<std::size_t>(b - a) * 4);
      }
    }
  }
}

// The background when it covers the frame exactly: every frame pixel written once, either
// from the bitmap or, in its pure black gaps, with the clear value.
void draw_background(Image& image, const Sprite& sprite, uint32_t clear) {
  for (int y = 0; y < sprite.height; ++y) {
    const uint32_t* from = sprite.row(y);
    uint8_t* to = pixel_at(image, 0, y);
    int x = 0;
    for (uint32_t r = sprite.row_start[y]; r < sprite.row_start[y + 1]; ++r) {
      const Sprite::Run& run = sprite.runs[r];
      fill_pixels(to + static_cast<std::size_t>(x) * 4, static_cast<std::size_t>(run.x - x), clear);
      std::memcpy(to + static_cast<std::size_t>(run.x) * 4, from + run.x, static_cast<std::size_t>(run.length) * 4);
      x = run.x + run.length;
    }
    fill_pixels(to + static_cast<std::size_t>(x) * 4, static_cast<std::size_t>(sprite.width - x), clear);
  }
}

void draw_window(Image& image, const DrawItem& item) {
  const Sprite& picture = *item.sprite;
  const Sprite& window = *item.window;
  const int64_t x0 = item.x, y0 = item.y;
  const int64_t xa = std::max<int64_t>(0, -x0);
  const int64_t xb = std::min<int64_t>({window.width, picture.width, image.width - x0});
  if (xa >= xb) {
    return;
  }
  for (int y = 0; y < window.height; ++y) {
    const int64_t source_row = int64_t{y} + item.shift;
    if (y0 + y < 0 || y0 + y >= image.height || source_row < 0 || source_row >= picture.height) {
      continue;
    }
    const uint32_t* from = picture.row(static_cast<int>(source_row));
    uint8_t* to = pixel_at(image, 0, static_cast<int>(y0 + y));
    // Shown where the window is drawn and the picture is too: where their runs overlap.
    for (uint32_t r = window.row_start[y]; r < window.row_start[y + 1]; ++r) {
      const Sprite::Run& run = window.runs[r];
      const int64_t a = std::max<int64_t>(run.x, xa), b = std::min<int64_t>(run.x + run.length, xb);
      for (uint32_t q = picture.row_start[source_row]; a < b && q < picture.row_start[source_row + 1]; ++q) {
        const Sprite::Run& drawn = picture.runs[q];
        const int64_t from_x = std::max<int64_t>(a, drawn.x), to_x = std::min<int64_t>(b, drawn.x + drawn.length);
        if (from_x < to_x) {
          std::memcpy(to + static_cast<std::size_t>(x0 + from_x) * 4, from + from_x,
                      static_cast<std::size_t>(to_x - from_x) * 4);
        }
      }
    }
  }
}

// Floor, ceiling and nearest whole number of values well inside the int range, without the
// library calls (this build's are slow, and the needle takes several per row).
int floor_int(double v) {
  const int i = static_cast<int>(v);
  return i > v ? i - 1 : i;
}
int ceil_int(double v) {
  const int i = static_cast<int>(v);
  return i < v ? i + 1 : i;
}
int32_t nearest_int(double v) { return floor_int(v + 0.5); }

// Narrows [lo, hi] to the t where min < k t + b < max.
void keep_inside(double k, double b, double min, double max, double& lo, double& hi) {
  if (std::abs(k) < 1e-12) {
    if (b <= min || b >= max) {
      lo = 1.0;
      hi = 0.0;
    }
    return;
  }
  double t0 = (min - b) / k, t1 = (max - b) / k;
  if (t0 > t1) std::swap(t0, t1);
  lo = std::max(lo, t0);
  hi = std::min(hi, t1);
}

// The needle bitmap turned about its pivot, which lands on the element's position. Each
// destination pixel samples the bitmap bilinearly; black samples count as transparent and
// lend neither colour nor cover, so the edges fade out instead of darkening.
//
// Only the pixels whose sample point falls within one texel of the bitmap are visited, row by
// row; the sample point steps along the row in 16.16 fixed point through the bitmap's padded
// copy (no edge tests), the four texels are weighted in SSE2 integer lanes, and over an opaque
// pixel the blend stays in integers. (Bitmaps are at most 8192 pixels a side, so the
// coordinates fit.)
void draw_needle(Image& image, const DrawItem& item) {
  // A pivot or place this far out cannot put the needle on any picture the host makes; the
  // fixed-point stepping below relies on the bound.
  constexpr int32_t Far = 1 << 24;
  if (std::abs(int64_t{item.pivot_x}) > Far || std::abs(int64_t{item.pivot_y}) > Far ||
      std::abs(int64_t{item.x}) > Far || std::abs(int64_t{item.y}) > Far || !std::isfinite(item.angle)) {
    return;
  }
  const Sprite& needle = *item.sprite;
  const double angle = item.angle;
  const double c = std::cos(angle), s = std::sin(angle);
  const double px = item.pivot_x, py = item.pivot_y;
  const int cx = item.x, cy = item.y;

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
  const int xa = static_cast<int>(std::max<double>(0, cx + std::floor(min_x)));
  const int xb = static_cast<int>(std::min<double>(image.width - 1, cx + std::ceil(max_x)));
  const int ya = static_cast<int>(std::max<double>(0, cy + std::floor(min_y)));
  const int yb = static_cast<int>(std::min<double>(image.height - 1, cy + std::ceil(max_y)));
  if (xa > xb || ya > yb) {
    return;
  }

  constexpr double One = 65536.0;
  const int32_t du = static_cast<int32_t>(std::lround(c * One));
  const int32_t dv = static_cast<int32_t>(std::lround(-s * One));
  const int stride = needle.padded_width;
  const uint32_t* const texels = needle.padded.data();
  constexpr double Pad = Sprite::Pad;
  constexpr int32_t Full = 128 * 128;  // the weights' sum
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(Full / 2);

  for (int y = ya; y <= yb; ++y) {
    const double dy = y - cy;
    // Sample point (sx, sy) = (c dx + s dy + px, -s dx + c dy + py), dx = x - cx; it lends
    // cover only inside (-1, width) x (-1, height).
    double lo = xa - cx, hi = xb - cx;
    keep_inside(c, s * dy + px, -1.0, needle.width, lo, hi);
    keep_inside(-s, c * dy + py, -1.0, needle.height, lo, hi);
    if (lo > hi) continue;
    // (lo and hi lie within the bounding box here, so they convert safely.)
    const int x_first = std::max(xa, cx + ceil_int(lo));
    const int x_last = std::min(xb, cx + floor_int(hi));
    if (x_first > x_last) continue;
    const double dx = x_first - cx;
    int32_t u = nearest_int((c * dx + s * dy + px + Pad) * One);
    int32_t v = nearest_int((-s * dx + c * dy + py + Pad) * One);
    uint8_t* to = pixel_at(image, x_first, y);
    for (int x = x_first; x <= x_last; ++x, u += du, v += dv, to += 4) {
      const uint32_t* t = texels + (v >> 16) * stride + (u >> 16);
      const uint32_t t00 = t[0], t01 = t[1], t10 = t[stride], t11 = t[stride + 1];
      if ((t00 | t01 | t10 | t11) == 0) continue;
      if (t00 == t01 && t00 == t10 && t00 == t11) {
        store_pixel(to, t00 | 0xFF000000u);  // inside a patch of one colour: fully covered, that colour
        continue;
      }
      // Bilinear weights with 7 fractional bits (they sum to 16384), applied to both texel
      // pairs at once: the sums of the colour channels weighted by drawn texels, and in the
      // fourth lane (texel alpha 1 where drawn) the cover.
      const int32_t fx = (u >> 9) & 0x7F, fy = (v >> 9) & 0x7F;
      const int32_t w00 = (128 - fx) * (128 - fy), w01 = fx * (128 - fy), w10 = (128 - fx) * fy, w11 = fx * fy;
      const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t00)),
                                                              _mm_cvtsi32_si128(static_cast<int>(t01))),
                                            zero);
      const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t10)),
                                                                 _mm_cvtsi32_si128(static_cast<int>(t11))),
                                               zero);
      const __m128i sum = _mm_add_epi32(_mm_madd_epi16(top, _mm_set1_epi32(w00 | (w01 << 16))),
                                        _mm_madd_epi16(bottom, _mm_set1_epi32(w10 | (w11 << 16))));
      const int32_t cover = _mm_cvtsi128_si32(_mm_shuffle_epi32(sum, 0xFF));
      if (cover == 0) continue;
      const uint32_t below = load_pixel(to);
      if ((below >> 24) == 0xFF) {
        // Over an opaque pixel: a weighted mean of needle and frame colours, rounded.
        const __m128i frame = _mm_unpacklo_epi16(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(below)), zero), zero);
        __m128i mixed = _mm_add_epi32(sum, _mm_madd_epi16(frame, _mm_set1_epi32(Full - cover)));
        mixed = _mm_srli_epi32(_mm_add_epi32(mixed, half), 14);
        mixed = _mm_packus_epi16(_mm_packs_epi32(mixed, mixed), zero);
        store_pixel(to, 0xFF000000u | static_cast<uint32_t>(_mm_cvtsi128_si32(mixed)));
        continue;
      }
      alignas(16) uint32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
      const uint32_t r = lanes[0], g = lanes[1], b = lanes[2];
      if ((below >> 24) == 0) {
        // Over a transparent pixel: the needle's own colour, with the cover as alpha.
        const uint32_t drawn = static_cast<uint32_t>(cover);
        auto mean = [&](uint32_t channel_sum) { return (channel_sum + drawn / 2) / drawn; };
        const uint32_t alpha = (drawn * 255 + Full / 2) / Full;
        store_pixel(to, (alpha << 24) | mean(r) | (mean(g) << 8) | (mean(b) << 16));
      } else {
        put_blended(image, x, y, static_cast<double>(r) / cover, static_cast<double>(g) / cover,
                    static_cast<double>(b) / cover, static_cast<double>(cover) / Full);
      }
    }
  }
}

// A text box is drawn where it meets the picture; a box taller than any readout the host can
// size a face for is left out.
void draw_text_item(Image& image, const DrawItem& item) {
  constexpr int64_t Far = int64_t{1} << 24;
  constexpr uint32_t TallestBox = 4096;
  const int64_t x = item.x, y = item.y;
  const int64_t w = std::min<int64_t>(item.box_width, Far), h = item.box_height;
  if (h > TallestBox || x >= image.width || y >= image.height || x + w <= 0 || y + h <= 0 || x < -Far) {
    return;
  }
  draw_text(image, item.text, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
            item.colour);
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

void resize_image(Image& image, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > MaxImageSide || height > MaxImageSide ||
      width * height > MaxImagePixels) {
    throw GaugeError("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is more than this host makes (" + std::to_string(MaxImageSide) +
                     " a side, " + std::to_string(MaxImagePixels) + " pixels in all)");
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgba.resize(static_cast<std::size_t>(width * height) * 4);
}

Area changed_area(const Image& before, const Image& now) {
  return changed_area(before, now, Area{0, 0, now.width, now.height});
}

Area changed_area(const Image& before, const Image& now, const Area& within) {
  if (before.width != now.width || before.height != now.height || before.rgba.size() != now.rgba.size() ||
      now.rgba.size() != static_cast<std::size_t>(now.width) * now.height * 4) {
    return Area{0, 0, now.width, now.height};
  }
  const int x0 = std::max(0, within.x), y0 = std::max(0, within.y);
  const int x1 = std::min(now.width, within.x + within.width), y1 = std::min(now.height, within.y + within.height);
  if (x0 >= x1 || y0 >= y1) return {};
  const std::size_t row_bytes = static_cast<std::size_t>(now.width) * 4, span = static_cast<std::size_t>(x1 - x0) * 4;
  const auto at = [&](const Image& image, int y, int x) { return &image.rgba[y * row_bytes + static_cast<std::size_t>(x) * 4]; };
  const auto same_row = [&](int y) { return std::memcmp(at(before, y, x0), at(now, y, x0), span) == 0; };
  int top = y0, bottom = y1;
  while (top < bottom && same_row(top)) ++top;
  if (top == bottom) return {};
  while (same_row(bottom - 1)) --bottom;
  // Columns: the first and last pixel that differs in any of those rows.
  int left = x1, right = x0;
  for (int y = top; y < bottom; ++y) {
    int x = x0;
    while (x < left && std::memcmp(at(before, y, x), at(now, y, x), 4) == 0) ++x;
    left = std::min(left, x);
    int end = x1;
    while (end > right && std::memcmp(at(before, y, end - 1), at(now, y, end - 1), 4) == 0) --end;
    right = std::max(right, end);
  }
  return {left, top, right - left, bottom - top};
}

Area cover(const Area& a, const Area& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

void draw_scene(const Scene& scene, Image& image, const RenderOptions& options) {
  resize_image(image, scene.width, scene.height);
  const uint32_t clear = options.backdrop ? frame_pixel(*options.backdrop) : 0u;
  std::size_t next = 0;
  // A first picture that covers the frame exactly is drawn together with the clearing.
  if (!scene.items.empty()) {
    const DrawItem& first = scene.items.front();
    if (first.kind == DrawItem::Kind::image && first.x == 0 && first.y == 0 && first.sprite->width == image.width &&
        first.sprite->height == image.height) {
      draw_background(image, *first.sprite, clear);
      next = 1;
    }
  }
  if (next == 0) {
    fill_pixels(image.rgba.data(), image.rgba.size() / 4, clear);
  }
  for (; next < scene.items.size(); ++next) {
    const DrawItem& item = scene.items[next];
    switch (item.kind) {
      case DrawItem::Kind::image:
        draw_sprite(image, *item.sprite, item.x, item.y);
        break;
      case DrawItem::Kind::window:
        draw_window(image, item);
        break;
      case DrawItem::Kind::needle:
        draw_needle(image, item);
        break;
      case DrawItem::Kind::text:
        draw_text_item(image, item);
        break;
    }
  }
}

void check_png_size(int width, int height, int zoom, const std::string& path) {
  if (zoom < 1 || zoom > 64) {
    throw GaugeError("zoom must be between 1 and 64");
  }
  const int64_t w = int64_t{width} * zoom, h = int64_t{height} * zoom;
  if (w > MaxImageSide || h > MaxImageSide || w * h > MaxImagePixels) {
    throw GaugeError("cannot write " + path + ": " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels at zoom " + std::to_string(zoom) + " would be " + std::to_string(w) + " x " +
                     std::to_string(h) + ", more than this host makes (" + std::to_string(MaxImageSide) +
                     " a side, " + std::to_string(MaxImagePixels) + " pixels in all)");
  }
  if (w <= 0 || h <= 0) {
    throw GaugeError("cannot write " + path + ": the picture is empty");
  }
}

void write_png(const Image& image, const std::string& path, int zoom) {
  check_png_size(image.width, image.height, zoom, path);
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    throw GaugeError("cannot write " + path + ": the picture is damaged");
  }
  const int64_t w = int64_t{image.width} * zoom, h = int64_t{image.height} * zoom;
  std::vector<uint8_t> scaled;
  const uint8_t* pixels = image.rgba.data();
  if (zoom > 1) {
    scaled.resize(static_cast<std::size_t>(w * h) * 4);
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        const uint8_t* from = &image.rgba[(static_cast<std::size_t>(y / zoom) * image.width + x / zoom) * 4];
        std::copy(from, from + 4, &scaled[(static_cast<std::size_t>(y) * w + x) * 4]);
      }
    }
    pixels = scaled.data();
  }
  std::vector<uint8_t> encoded;
  const auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* from = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), from, from + size);
  };
  if (stbi_write_png_to_func(append, &encoded, static_cast<int>(w), static_cast<int>(h), 4, pixels,
                             static_cast<int>(w * 4)) == 0) {
    throw GaugeError("cannot write " + path + ": the picture cannot be encoded");
  }
  write_file(path, encoded.data(), encoded.size());
}

Image read_png(const std::string& path, std::size_t max_bytes) {
  const std::vector<uint8_t> bytes = read_file(path, max_bytes, "picture");
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw GaugeError("cannot read " + path + ": too large");
  }
  const int length = static_cast<int>(bytes.size());
  // The size the header claims is held to the host's limits before a byte is decoded, so a
  // small file cannot make the decoder ask for gigabytes.
  int width = 0, height = 0, channels = 0;
  if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0) {
    throw GaugeError("cannot read " + path + ": not a PNG picture");
  }
  if (width <= 0 || height <= 0 || width > MaxImageSide || height > MaxImageSide ||
      int64_t{width} * height > MaxImagePixels) {
    throw GaugeError("cannot read " + path + ": " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels, more than this host makes");
  }
  int w = 0, h = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 4);
  if (pixels == nullptr) {
    throw GaugeError("cannot read " + path + ": " + std::string(stbi_failure_reason()));
  }
  Image image;
  if (w == width && h == height) {
    image.width = w;
    image.height = h;
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  }
  stbi_image_free(pixels);
  if (image.rgba.empty()) throw GaugeError("cannot read " + path + ": its size changed while decoding");
  return image;
}

void write_ppm(const Image& image, std::ostream& out) {
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  std::vector<char> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
    rgb[j] = static_cast<char>(image.rgba[i]);
    rgb[j + 1] = static_cast<char>(image.rgba[i + 1]);
    rgb[j + 2] = static_cast<char>(image.rgba[i + 2]);
  }
  out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  if (!out) throw GaugeError("cannot write the frames");
}

}  // namespace gaugehost
