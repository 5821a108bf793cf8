#include "output/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

#include "common/errors.h"
#include "output/font_data.h"
#include "output/draw.h"

namespace gaugehost {
namespace {

struct Glyph {
  int width = 0, height = 0, x_offset = 0, y_offset = 0;
  int advance_units = 0;  // pen advance in font units
  std::vector<uint8_t> coverage;
};

// The glyphs of one size, ASCII ones by code for the per-frame path.
struct SizeGlyphs {
  int cap_px = 0;
  std::array<const Glyph*, 128> ascii{};
};

class Face {
 public:
  static Face& instance() {
    static Face face;
    return face;
  }

  // Font units from the baseline to the top of the capitals.
  int cap_units() const { return cap_units_; }

  float scale_for_cap(int cap_px) const { return static_cast<float>(cap_px) / static_cast<float>(cap_units_); }

  int advance_units(int codepoint) const {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info_, codepoint, &advance, &bearing);
    return advance;
  }

  // The glyph table of a size, found without a search once a frame has drawn it.
  SizeGlyphs& size(int cap_px) {
    for (const auto& sized : sizes_) {
      if (sized->cap_px == cap_px) return *sized;
    }
    sizes_.push_back(std::make_unique<SizeGlyphs>());
    sizes_.back()->cap_px = cap_px;
    return *sizes_.back();
  }

  const Glyph& glyph(SizeGlyphs& sized, int codepoint) {
    if (codepoint < 128) {
      const Glyph*& slot = sized.ascii[codepoint];
      if (slot == nullptr) slot = &glyph(sized.cap_px, codepoint);
      return *slot;
    }
    return glyph(sized.cap_px, codepoint);
  }

  // Forgets every glyph once they hold more than MaxCacheBytes (texts of ever new sizes or
  // characters would grow the cache without end). Only between texts: a text being drawn holds
  // references into it.
  void trim() {
    if (cache_bytes_ <= MaxCacheBytes) return;
    cache_.clear();
    sizes_.clear();
    cache_bytes_ = 0;
  }

  // Rasterised once per size and character.
  const Glyph& glyph(int cap_px, int codepoint) {
    const auto key = std::make_pair(cap_px, codepoint);
    if (const auto it = cache_.find(key); it != cache_.end()) {
      return it->second;
    }
    Glyph glyph;
    glyph.advance_units = advance_units(codepoint);
    const float scale = scale_for_cap(cap_px);
    unsigned char* bitmap = stbtt_GetCodepointBitmap(&info_, scale, scale, codepoint, &glyph.width, &glyph.height,
                                                     &glyph.x_offset, &glyph.y_offset);
    if (bitmap != nullptr) {
      glyph.coverage.assign(bitmap, bitmap + static_cast<std::size_t>(glyph.width) * glyph.height);
      cache_bytes_ += glyph.coverage.size();
      stbtt_FreeBitmap(bitmap, nullptr);
    } else {
      glyph.width = glyph.height = 0;
    }
    return cache_.emplace(key, std::move(glyph)).first->second;
  }

 private:
  Face() {
    if (stbtt_InitFont(&info_, readout_font_data, stbtt_GetFontOffsetForIndex(readout_font_data, 0)) == 0) {
      throw GaugeError("the embedded readout font cannot be read");
    }
    int x0, y0, x1, y1;
    stbtt_GetCodepointBox(&info_, 'H', &x0, &y0, &x1, &y1);
    cap_units_ = y1;
  }

  static constexpr std::size_t MaxCacheBytes = 64u << 20;
  stbtt_fontinfo info_{};
  int cap_units_ = 1;
  std::size_t cache_bytes_ = 0;
  std::map<std::pair<int, int>, Glyph> cache_;
  std::vector<std::unique_ptr<SizeGlyphs>> sizes_;
};

// x / 255 rounded to the nearest whole number, for x from 0 to 255 * 255 (exact there).
uint32_t divide_by_255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

}  // namespace

int text_cap_height(int box_height) {
  // 11 px for the engine display's 26-pixel boxes: three digits then take 27 pixels from where
  // the text starts, and the narrowest painted window (the right-hand Ng number's) leaves 28
  // before its border. 40 px for the radar altimeter's 100-pixel box; on a straight line
  // between and beyond, never taller than 70 % of the box.
  // A box a module may make as tall as it likes: text no taller than MaxCapHeight, so one glyph
  // stays within a megabyte.
  constexpr double MaxCapHeight = 1024.0;
  const double cap = 11.0 + (box_height - 26) * 29.0 / 74.0;
  return std::max(1, static_cast<int>(std::lround(std::min({cap, 0.7 * box_height, MaxCapHeight}))));
}

int text_baseline(int box_height) {
  // The digits' middle at 44 % of the box: the gauges paint their readout windows a little
  // above the middle of the boxes (the Ng and TOTAL windows two and a half rows above it, the
  // radar altimeter's five), so centred digits would sink onto the windows' lower borders.
  const int cap = text_cap_height(box_height);
  return static_cast<int>(std::lround(0.44 * box_height + 0.5 * cap));
}

int text_width(const char* text, int box_height) {
  Face& face = Face::instance();
  const float scale = face.scale_for_cap(text_cap_height(box_height));
  double pen = 0.0;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) pen += face.advance_units(static_cast<unsigned char>(*p)) * scale;
  return static_cast<int>(std::ceil(pen));
}

void draw_text(Image& image, const char* text, int x, int y, int width, int height, uint32_t colour) {
  if (width <= 0 || height <= 0 || text == nullptr || *text == '\0') {
    return;
  }
  Face& face = Face::instance();
  face.trim();
  const int cap = text_cap_height(height);
  const float scale = face.scale_for_cap(cap);
  SizeGlyphs& sized = face.size(cap);
  const int baseline = y + text_baseline(height);
  const int clip_x0 = std::max(0, x), clip_x1 = std::min(image.width, x + width);
  const int clip_y0 = std::max(0, y), clip_y1 = std::min(image.height, y + height);
  const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;

  double pen = x;
  for (const char* p = text; *p != '\0'; ++p) {
    const int codepoint = static_cast<unsigned char>(*p);
    const Glyph& glyph = face.glyph(sized, codepoint);
    const int gx = static_cast<int>(std::lround(pen)) + glyph.x_offset;
    const int gy = baseline + glyph.y_offset;
    // The glyph's rows and columns inside the clip.
    const int row_a = std::max(0, clip_y0 - gy), row_b = std::min(glyph.height, clip_y1 - gy);
    const int col_a = std::max(0, clip_x0 - gx), col_b = std::min(glyph.width, clip_x1 - gx);
    for (int row = row_a; col_a < col_b && row < row_b; ++row) {
      const uint8_t* coverage = &glyph.coverage[static_cast<std::size_t>(row) * glyph.width];
      uint8_t* dest = &image.rgba[(static_cast<std::size_t>(gy + row) * image.width + gx + col_a) * 4];
      for (int col = col_a; col < col_b; ++col, dest += 4) {
        const uint32_t cover = coverage[col];
        if (cover == 0) continue;
        if (cover == 255) {
          dest[0] = static_cast<uint8_t>(r);
          dest[1] = static_cast<uint8_t>(g);
          dest[2] = static_cast<uint8_t>(b);
          dest[3] = 255;
        } else if (dest[3] == 255) {
          // Over an opaque pixel: the text colour and the pixel mixed by coverage, rounded to
          // the nearest level.
          const uint32_t rest = 255 - cover;
          dest[0] = static_cast<uint8_t>(divide_by_255(r * cover + dest[0] * rest));
          dest[1] = static_cast<uint8_t>(divide_by_255(g * cover + dest[1] * rest));
          dest[2] = static_cast<uint8_t>(divide_by_255(b * cover + dest[2] * rest));
        } else if (dest[3] == 0) {
          // Over a transparent pixel: the text colour itself, the coverage as alpha.
          dest[0] = static_cast<uint8_t>(r);
          dest[1] = static_cast<uint8_t>(g);
          dest[2] = static_cast<uint8_t>(b);
          dest[3] = static_cast<uint8_t>(cover);
        } else {
          blend_over(dest, r, g, b, cover / 255.0);
        }
      }
    }
    pen += glyph.advance_units * scale;
    if (pen >= clip_x1) break;
  }
}

}  // namespace gaugehost
