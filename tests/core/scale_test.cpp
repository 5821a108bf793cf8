// Shrinking a gauge picture onto the panel: the host's integer scaler against the exact area mean
// in double (exact_scale.h), on the sizes and scales panels use and the ones that find faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "../exact_scale.h"
#include "common/errors.h"
#include "output/draw.h"
#include "output/scale.h"

namespace {

using gaugehost::Image;
using gaugehost::Scaler;
using gaugetest::opaque;


// A panel plate that is not one colour, so that what is left of it under a partly covered pixel
// shows: a gradient across and down.
Image plate(int width, int height) {
  Image image = opaque(width, height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>(200 - (x + y) % 200);
    }
  }
  return image;
}

// A gauge-like picture: seeded noise, with transparent, opaque and half-covered pixels in runs
// (as the gauges have: transparent around the dial, opaque faces, soft needle edges), and one
// red pixel at the top left and a transparent right column so that a flip or a lost edge shows.
Image picture(int width, int height, uint32_t seed) {
  Image image = opaque(width, height, 0);
  uint32_t state = seed;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  uint8_t alpha = 255;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const uint32_t r = next();
    if ((r >> 28) == 0) alpha = static_cast<uint8_t>((r >> 4) % 3 == 0 ? 0 : (r >> 4) % 3 == 1 ? 255 : r >> 8);
    image.rgba[i] = static_cast<uint8_t>(r >> 8);
    image.rgba[i + 1] = static_cast<uint8_t>(r >> 16);
    image.rgba[i + 2] = static_cast<uint8_t>(r >> 24);
    image.rgba[i + 3] = alpha;
  }
  image.rgba[0] = 255, image.rgba[1] = 0, image.rgba[2] = 0, image.rgba[3] = 255;
  for (int y = 0; y < height && width > 1; ++y) {
    image.rgba[(static_cast<std::size_t>(y) * width + width - 1) * 4 + 3] = 0;
  }
  return image;
}

// The largest difference in a channel between two pictures of one size.
int largest_difference(const Image& a, const Image& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) most = std::max(most, std::abs(a.rgba[i] - b.rgba[i]));
  return most;
}

TEST(Scaler, WithinOneLevelOfTheExactAreaMean) {
  struct Case {
    const char* name;
    int width, height;
    double scale;
    int x0, y0;  // the picture's place on a panel 12 pixels larger each way
  };
  const Case cases[] = {
      {"scale 1", 37, 23, 1.0, 3, 4},
      {"half", 64, 48, 0.5, 6, 6},
      {"0.37 on odd sizes", 101, 77, 0.37, 5, 1},
      {"nearly 1", 33, 31, 0.999, 2, 9},
      {"a third", 90, 60, 1.0 / 3.0, 0, 0},
      {"a hundredth: many gauge pixels to one", 403, 301, 0.01, 1, 1},
      {"one pixel at half", 1, 1, 0.5, 0, 0},
      {"one pixel at 1", 1, 1, 1.0, 11, 11},
      {"one pixel, too small to show", 1, 1, 0.3, 2, 2},
      {"one row", 57, 1, 0.61, 4, 4},
      {"one column", 1, 57, 0.61, 4, 4},
      {"radar altimeter on the panel (0.85)", 512, 512, 435.2 / 512, 24, 24},
      {"lights panel on the panel (half)", 750, 528, 0.5, 4, 8},
      {"engine display at its own size", 300, 447, 1.0, 0, 2},
      {"off the left and top of the panel", 80, 60, 0.7, -30, -21},
      {"off the right and bottom of the panel", 80, 60, 0.7, 60, 40},
      {"wholly outside the panel", 40, 40, 0.5, -60, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int panel_width = static_cast<int>(std::lround(c.width * c.scale)) + 12;
    const int panel_height = static_cast<int>(std::lround(c.height * c.scale)) + 12;
    // One scaler for two pictures, as a panel keeps one from frame to frame: what it held for the
    // first must not leak into the second.
    Scaler scaler(c.width, c.height, c.scale);
    EXPECT_EQ(scaler.width(), std::lround(c.width * c.scale));
    EXPECT_EQ(scaler.height(), std::lround(c.height * c.scale));
    for (uint32_t seed : {1u, 2u}) {
      const Image gauge = picture(c.width, c.height, seed);
      Image expected = plate(panel_width, panel_height), got = expected;
      gaugetest::draw_scaled_exact(gauge, c.scale, expected, c.x0, c.y0);
      scaler.draw(gauge, got, c.x0, c.y0);
      if (c.scale == 1.0) {
        // The bytes of drawing the picture unscaled, as panels with gauges at their own size
        // and every picture written so far have them.
        EXPECT_TRUE(got == expected) << "largest difference " << largest_difference(got, expected);
      } else {
        EXPECT_LE(largest_difference(got, expected), 1) << "seed " << seed;
      }
    }
  }
}

TEST(Scaler, WorkedValues) {
  struct Case {
    const char* name;
    Image picture;
    double scale;
    uint32_t below;     // the opaque picture it is drawn onto
    uint32_t expected;  // its top-left pixel afterwards, 0xRRGGBB
  };
  Image quad = opaque(2, 2, 0);
  const uint8_t quad_rgb[4][3] = {{200, 0, 0}, {0, 100, 0}, {0, 0, 40}, {100, 100, 100}};
  for (int k = 0; k < 4; ++k) std::copy(quad_rgb[k], quad_rgb[k] + 3, &quad.rgba[k * 4]);
  Image half_covered = opaque(2, 2, 0xFFFFFF);
  half_covered.rgba[7] = half_covered.rgba[15] = 0;  // the right column transparent
  Image clear = opaque(3, 3, 0xFFFFFF);
  for (std::size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
  Image translucent = opaque(1, 1, 0xFF0000);
  translucent.rgba[3] = 51;  // 20 % red over blue
  const Case cases[] = {
      {"four colours into one: their mean", quad, 0.5, 0x000000, (75u << 16) | (50u << 8) | 35u},
      {"half covered over black: half the colour", half_covered, 0.5, 0x000000, 0x808080},
      {"transparent leaves the panel as it was", clear, 0.4, 0x2A2D30, 0x2A2D30},
      {"scale 1 copies an opaque pixel", quad, 1.0, 0x123456, 0xC80000},
      {"scale 1 blends a translucent pixel", translucent, 1.0, 0x0000FF, 0x3300CC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image onto = opaque(4, 4, c.below);
    Scaler(c.picture.width, c.picture.height, c.scale).draw(c.picture, onto, 1, 1);
    EXPECT_EQ(onto.pixel(1, 1) & 0xFFFFFF, c.expected);
    EXPECT_EQ(onto.pixel(0, 0) & 0xFFFFFF, c.below) << "drawn outside its place";
    EXPECT_EQ(onto.pixel(1, 1) >> 24, 255u);
  }
}

TEST(Scaler, AFlatAreaKeepsItsColourExactly) {
  // Every wholly covered panel pixel's shares must add up to exactly one: a share lost or
  // counted twice darkens or brightens a flat face by a level, in rows or columns.
  for (double scale : {435.2 / 512, 0.5, 0.37, 0.999, 0.01}) {
    SCOPED_TRACE(scale);
    const Image face = opaque(512, 512, 0xC8641E);
    Image onto = opaque(520, 520, 0);
    Scaler scaler(512, 512, scale);
    scaler.draw(face, onto, 0, 0);
    for (int y = 0; y < scaler.height() - 1; ++y) {
      for (int x = 0; x < scaler.width() - 1; ++x) {
        ASSERT_EQ(onto.pixel(x, y), 0xFFC8641Eu) << "at " << x << ", " << y;
      }
    }
  }
}

TEST(Scaler, RefusesWhatItCannotDraw) {
  for (double bad : {0.0, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(Scaler(4, 4, bad), gaugehost::GaugeError) << bad;
  }
  EXPECT_THROW(Scaler(0, 4, 0.5), gaugehost::GaugeError);
  EXPECT_THROW(Scaler(4, -1, 0.5), gaugehost::GaugeError);
  EXPECT_THROW(Scaler(40000, 4, 0.5), gaugehost::GaugeError);
  EXPECT_THROW(Scaler(20000, 20000, 0.5), gaugehost::GaugeError);

  Scaler scaler(4, 4, 0.5);
  Image onto = opaque(8, 8, 0);
  const Image before = onto;
  for (Image wrong : {opaque(5, 4, 0xFFFFFF), opaque(4, 3, 0xFFFFFF), Image{}}) {
    EXPECT_THROW(scaler.draw(wrong, onto, 0, 0), gaugehost::GaugeError) << wrong.width << " x " << wrong.height;
  }
  Image damaged = opaque(4, 4, 0xFFFFFF);
  damaged.rgba.resize(10);  // its size says more pixels than it holds
  EXPECT_THROW(scaler.draw(damaged, onto, 0, 0), gaugehost::GaugeError);
  EXPECT_TRUE(onto == before) << "a refused picture was drawn";
}

}  // namespace

namespace {

TEST(Scaler, RedrawingThePixelsAChangeReachesGivesTheWholeDraw) {
  // The panel draws again only the panel pixels that the changed gauge pixels reach, over the
  // plate put back there; the result must be the bytes of drawing the changed picture afresh.
  struct Case {
    const char* name;
    double scale;
    int x, y, width, height;  // the changed gauge pixels
  };
  const Case cases[] = {
      {"radar altimeter's scale, a band in the middle", 435.2 / 512, 0, 100, 120, 41},
      {"radar altimeter's scale, a needle's box", 435.2 / 512, 37, 60, 45, 71},
      {"half, one row", 0.5, 0, 77, 120, 1},
      {"half, one pixel", 0.5, 61, 77, 1, 1},
      {"0.37, the first rows and columns", 0.37, 0, 0, 3, 3},
      {"0.37, the last row and the last columns that show", 0.37, 118, 159, 2, 1},
      {"0.37, an odd column band", 0.37, 33, 0, 7, 160},
      {"scale 1", 1.0, 20, 40, 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image before = picture(120, 160, 7);
    Image after = before;
    const Image other = picture(120, 160, 8);
    for (int y = c.y; y < c.y + c.height; ++y) {
      const std::size_t at = (static_cast<std::size_t>(y) * 120 + c.x) * 4;
      std::copy(other.rgba.begin() + at, other.rgba.begin() + at + c.width * 4, after.rgba.begin() + at);
    }
    Scaler scaler(120, 160, c.scale);
    const Image empty_panel = plate(scaler.width() + 6, scaler.height() + 6);
    Image expected = empty_panel, got = empty_panel;
    scaler.draw(after, expected, 3, 3);
    scaler.draw(before, got, 3, 3);
    const auto [first, end] = scaler.panel_rows(c.y, c.y + c.height);
    const auto [left, right] = scaler.panel_columns(c.x, c.x + c.width);
    ASSERT_LT(first, end);
    ASSERT_LT(left, right);
    for (int j = first; j < end; ++j) {
      const std::size_t at = (static_cast<std::size_t>(j + 3) * empty_panel.width + left + 3) * 4;
      std::copy(empty_panel.rgba.begin() + at, empty_panel.rgba.begin() + at + (right - left) * 4,
                got.rgba.begin() + at);
    }
    scaler.draw(after, got, 3, 3, first, end, left, right);
    EXPECT_TRUE(got == expected) << "largest difference " << largest_difference(got, expected);
  }
  EXPECT_EQ(Scaler(120, 160, 0.5).panel_rows(160, 200), (std::pair{0, 0})) << "rows past the picture";
  EXPECT_EQ(Scaler(120, 160, 0.5).panel_columns(120, 130), (std::pair{0, 0})) << "columns past the picture";
}

}  // namespace
