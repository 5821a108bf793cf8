/*
 * Draws one line of text onto an RGBA image with one embedded font, its capital height derived
 * from the box height. draw_text takes each byte's glyph from the process-wide Face, which
 * rasterises it on first use per cap size and caches it. It advances a fractional pen by the
 * font's advances and blends each covered pixel over what the image holds, clipped to both the box
 * and the image.
 */
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

#include "errors.h"
#include "font_data.h"
#include "render.h"

namespace gaugehost {
namespace {

// coverage holds width × height bytes row by row, 0 for none to 255 for full; the offsets place
// the glyph's top-left relative to the pen and the baseline.
struct Glyph {
  int width = 0, height = 0, x_offset = 0, y_offset = 0;
  std::vector<uint8_t> coverage;
};

class Face {
 public:
  // The font is parsed on the first call; if its constructor throws, that call throws and a later
  // call tries again.
  static Face& instance() {
    static Face face;
    return face;
  }

  // Font units from the baseline to the top of the capitals.
  int cap_units() const { return cap_units_; }

  // Maps font units to pixels so that the capital H stands cap_px pixels tall.
  float scale_for_cap(int cap_px) const { return static_cast<float>(cap_px) / static_cast<float>(cap_units_); }

  int advance_units(int codepoint) const {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info_, codepoint, &advance, &bearing);
    return advance;
  }

  // Rasterised once per size and character.
  const Glyph& glyph(int cap_px, int codepoint) {
    // Glyphs are keyed by cap size and codepoint; std::map keeps references valid as entries are
    // added, so a returned Glyph stays usable while later glyphs are cached.
    const auto key = std::make_pair(cap_px, codepoint);
    if (const auto it = cache_.find(key); it != cache_.end()) {
      return it->second;
    }
    Glyph glyph;
    const float scale = scale_for_cap(cap_px);
    unsigned char* bitmap = stbtt_GetCodepointBitmap(&info_, scale, scale, codepoint, &glyph.width, &glyph.height,
                                                     &glyph.x_offset, &glyph.y_offset);
    if (bitmap != nullptr) {
      glyph.coverage.assign(bitmap, bitmap + static_cast<std::size_t>(glyph.width) * glyph.height);
      stbtt_FreeBitmap(bitmap, nullptr);
    } else {
      // With no bitmap, as for a space, the glyph is empty: it draws nothing but still advances
      // the pen.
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
    // The top of 'H' above the baseline is the unit count that scale_for_cap divides by.
    stbtt_GetCodepointBox(&info_, 'H', &x0, &y0, &x1, &y1);
    cap_units_ = y1;
  }

  stbtt_fontinfo info_{};
  int cap_units_ = 1;
  std::map<std::pair<int, int>, Glyph> cache_;
};

}  // namespace

int text_cap_height(int box_height) {
  // 15 px for the engine display's 26-pixel boxes, where two three-digit readouts stand 41
  // pixels apart and must not run into each other; 40 px for the radar altimeter's 100-pixel
  // box; on a straight line between and beyond, never taller than 70 % of the box.
  const double cap = 15.0 + (box_height - 26) * 25.0 / 74.0;
  // A box of 10 gives 15 − 16 × 25 / 74 ≈ 9.6 against 0.7 × 10 = 7, so 7; a box of 1 gives 0.7,
  // rounded to 1, which the max keeps as the floor.
  return std::max(1, static_cast<int>(std::lround(std::min(cap, 0.7 * box_height))));
}

void draw_text(Image& image, const char* text, int x, int y, int width, int height, uint32_t colour) {
  if (width <= 0 || height <= 0 || text == nullptr || *text == '\0') {
    return;
  }
  Face& face = Face::instance();
  const int cap = text_cap_height(height);
  const float scale = face.scale_for_cap(cap);
  // The cap height is centred in the box: for y 0, height 26 and cap 15 the baseline sits at 0 + 5
  // + 15 = 20.
  const int baseline = y + (height - cap) / 2 + cap;
  const int clip_x0 = std::max(0, x), clip_x1 = std::min(image.width, x + width);
  const int clip_y0 = std::max(0, y), clip_y1 = std::min(image.height, y + height);
  // The low byte is red, then green and blue; the top byte is not read, the glyph's coverage alone
  // giving the alpha.
  const double r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;

  double pen = x;
  for (const char* p = text; *p != '\0'; ++p) {
    // Each byte is drawn as its own codepoint, so a multi-byte UTF-8 sequence draws byte by byte.
    const int codepoint = static_cast<unsigned char>(*p);
    const Glyph& glyph = face.glyph(cap, codepoint);
    const int gx = static_cast<int>(std::lround(pen)) + glyph.x_offset;
    const int gy = baseline + glyph.y_offset;
    for (int row = 0; row < glyph.height; ++row) {
      const int py = gy + row;
      if (py < clip_y0 || py >= clip_y1) continue;
      for (int col = 0; col < glyph.width; ++col) {
        const int px = gx + col;
        if (px < clip_x0 || px >= clip_x1) continue;
        const uint8_t cover = glyph.coverage[static_cast<std::size_t>(row) * glyph.width + col];
        if (cover == 0) continue;
        uint8_t* dest = &image.rgba[(static_cast<std::size_t>(py) * image.width + px) * 4];
        const double alpha = cover / 255.0;
        // Source-over blending: below is the destination alpha still showing, out the resulting
        // alpha. out is at least alpha, which is above 0 since cover is, so mix never divides by
        // 0. Over a transparent pixel the colour is written exactly, with alpha equal to cover.
        const double below = dest[3] / 255.0 * (1.0 - alpha);
        const double out = alpha + below;
        auto mix = [&](double source, uint8_t under) {
          return static_cast<uint8_t>(std::lround(std::clamp((source * alpha + under * below) / out, 0.0, 255.0)));
        };
        dest[0] = mix(r, dest[0]);
        dest[1] = mix(g, dest[1]);
        dest[2] = mix(b, dest[2]);
        dest[3] = static_cast<uint8_t>(std::lround(out * 255.0));
      }
    }
    // The pen stays in fractional pixels and is rounded only per glyph, so rounding errors do not
    // add up along the string.
    pen += face.advance_units(codepoint) * scale;
    if (pen >= clip_x1) break;
  }
}

}  // namespace gaugehost
