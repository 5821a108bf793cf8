#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <numbers>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO_UNUSED
#include <stb_image_write.h>

#include "errors.h"
#include "sprite.h"
#include "text.h"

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

void draw_sprite(Image& image, const Sprite& sprite, int x0, int y0) {
  const int xa = std::max(0, -x0), xb = std::min(sprite.width, image.width - x0);
  const int ya = std::max(0, -y0), yb = std::min(sprite.height, image.height - y0);
  if (xa >= xb) {
    return;
  }
  for (int y = ya; y < yb; ++y) {
    const uint32_t* from = sprite.row(y);
    uint8_t* to = pixel_at(image, 0, y0 + y);
    for (uint32_t r = sprite.row_start[y]; r < sprite.row_start[y + 1]; ++r) {
      const Sprite::Run& run = sprite.runs[r];
      const int a = std::max(run.x, xa), b = std::min(run.x + run.length, xb);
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

void draw_moving_image(Image& image, const Element& element) {
  const auto& record = element.as<MovingImageElement>();
  const Sprite& picture = *element.sprite;
  const Sprite& window = *element.window;
  const int shift =
      moving_image_shift(element.y_value, record.y_min, record.y_max, picture.height, window.height);
  const int x0 = record.header.position.x, y0 = record.header.position.y;
  const int xa = std::max(0, -x0), xb = std::min({window.width, picture.width, image.width - x0});
  for (int y = 0; y < window.height; ++y) {
    const int source_row = y + shift;
    if (y0 + y < 0 || y0 + y >= image.height || source_row < 0 || source_row >= picture.height) {
      continue;
    }
    const uint32_t* from = picture.row(source_row);
    uint8_t* to = pixel_at(image, 0, y0 + y);
    // Shown where the window is drawn and the picture is too: where their runs overlap.
    for (uint32_t r = window.row_start[y]; r < window.row_start[y + 1]; ++r) {
      const Sprite::Run& run = window.runs[r];
      const int a = std::max(run.x, xa), b = std::min(run.x + run.length, xb);
      for (uint32_t q = picture.row_start[source_row]; a < b && q < picture.row_start[source_row + 1]; ++q) {
        const Sprite::Run& drawn = picture.runs[q];
        const int from_x = std::max(a, drawn.x), to_x = std::min(b, drawn.x + drawn.length);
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
void draw_needle(Image& image, const Element& element) {
  const ElementHeader& record = *element.record;
  const Sprite& needle = *element.sprite;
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
  const uint32_t clear = options.backdrop ? frame_pixel(*options.backdrop) : 0u;
  const auto& elements = gauge.elements();
  std::size_t next = 0;
  // The background, when it lies over the whole frame, is drawn together with the clearing.
  if (!elements.empty()) {
    const Element& root = elements.front();
    const PixPoint at = root.record->position;
    if (root.kind == StaticImageKind && !root.hidden() && at.x == 0 && at.y == 0 &&
        root.sprite->width == image.width && root.sprite->height == image.height) {
      draw_background(image, *root.sprite, clear);
      next = 1;
    }
  }
  if (next == 0) {
    fill_pixels(image.rgba.data(), image.rgba.size() / 4, clear);
  }
  for (; next < elements.size(); ++next) {
    const Element& element = elements[next];
    if (element.hidden()) continue;
    const PixPoint at = element.record->position;
    switch (element.kind) {
      case StaticImageKind:
        draw_sprite(image, *element.sprite, at.x, at.y);
        break;
      case IconKind: {
        const int k = icon_frame(element.value, element.as<IconElement>().frame_count);
        draw_sprite(image, *element.frame_sprites[k], at.x, at.y);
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
