// The engine display's bitmaps as the module carries them, on both builds: sizes and depth of
// all 45, where each strip's lit half begins, the segment grid that a tape's window shows at
// both ends of its range (and at every whole torque step), solid windows, light frames, the
// transparent corner, and every limit light and red speed tape lying on dim paint of its own
// colour, so that a dim light or a hidden tape looks right. Which bitmap belongs to which
// element, and where each lies, comes from the module's layout table.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/format.h"
#include "gauges/engine_display/geometry.h"
#include "host_fixture.h"

namespace gaugetest {
namespace {

using gaugehost::DecodedBitmap;
using gaugehost::hex;
using gaugehost::ModuleImage;

namespace layout = engine_display;

constexpr int Width = layout::BackgroundWidth, Height = layout::BackgroundHeight;

struct Rgb {
  int r, g, b;
};
Rgb at(const DecodedBitmap& bmp, int x, int y) {
  const uint32_t p = bmp.rgb[static_cast<size_t>(y) * bmp.width + x];
  return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
}

class EngineDisplayBitmaps : public GaugeTest {
 protected:
  EngineDisplayBitmaps() : GaugeTest("orviktq") {}
  void SetUp() override {
    GaugeTest::SetUp();
    if (!path_.empty()) module_ = ModuleImage::open(path_);
  }
  void TearDown() override {
    module_.reset();
    GaugeTest::TearDown();
  }
  // The decoded bitmap; fails the test (and returns an empty bitmap) when it is missing.
  DecodedBitmap bitmap(uint32_t id) {
    const auto dib = module_->bitmap(id);
    if (!dib) {
      ADD_FAILURE() << "no bitmap " << hex(id, 4);
      return {};
    }
    return gaugehost::decode_dib(dib->data(), dib->size());
  }

  std::unique_ptr<ModuleImage> module_;
};

// Every bitmap: present, its size, 8 bits with a full 256-colour palette.
TEST_P(EngineDisplayBitmaps, SizesAndDepth) {
  struct Case {
    uint32_t id;
    int w, h;
  };
  std::vector<Case> cases{{0x100, Width, Height}};
  for (const layout::Tape& t : layout::Tapes) {
    const int strip_h = layout::shape(t.strip).height;
    cases.push_back({t.resource_id, layout::TapeWidth, strip_h});
    cases.push_back({t.resource_id + 1, layout::TapeWidth, strip_h / 2});
  }
  for (const layout::Light& l : layout::Lights) {
    cases.push_back({l.resource_id, layout::TapeWidth, layout::lamp_height(l.lamp)});
    cases.push_back({l.resource_id + 1, layout::TapeWidth, layout::lamp_height(l.lamp)});
  }
  ASSERT_EQ(cases.size(), 45u);
  for (const Case& c : cases) {
    const DecodedBitmap b = bitmap(c.id);
    EXPECT_EQ(b.width, c.w) << hex(c.id, 4);
    EXPECT_EQ(b.height, c.h) << hex(c.id, 4);
    EXPECT_EQ(b.bits, 8) << hex(c.id, 4);
    EXPECT_EQ(b.palette_size, 256) << hex(c.id, 4);
  }
}

// What a strip row is: a separator or darker row is one flat colour, a body row is shaded from
// its edges to its middle. Lit rows are brighter than any dim row of their strip.
bool flat_row(const DecodedBitmap& b, int y) { return b.rgb[static_cast<size_t>(y) * b.width] == b.rgb[static_cast<size_t>(y) * b.width + 4]; }
int brightness(const DecodedBitmap& b, int y) {
  int m = 0;
  for (int x = 0; x < b.width; ++x) {
    const Rgb c = at(b, x, y);
    m = std::max({m, c.r, c.g, c.b});
  }
  return m;
}
// The flat/shaded pattern of the rows a window shows at shift s.
std::vector<bool> grid(const DecodedBitmap& b, int s, int window_h) {
  std::vector<bool> g;
  for (int y = s; y < s + window_h; ++y) g.push_back(flat_row(b, y));
  return g;
}

struct StripCase {
  const char* name;
  uint32_t id;
  int first_lit;
  int lit_threshold;  // brightest channel of a lit row is at least this, of a dim row below it
  int step_rows;      // rows per whole step where a step is whole segments, else 0
};
// Every tape of the layout table. Green lit rows reach 110, red ones 150, and no dim row does;
// the torque tapes move one whole segment (10 rows) per step.
std::vector<StripCase> strip_cases() {
  std::vector<StripCase> cases;
  for (const layout::Tape& t : layout::Tapes) {
    const layout::StripShape shape = layout::shape(t.strip);
    const bool whole_steps = t.at == layout::TorqueTapeRight || t.at == layout::TorqueTapeLeft ||
                             t.at == layout::TorqueHighTapeLeft || t.at == layout::TorqueHighTapeRight;
    cases.push_back({layout::ElementNames[t.at], t.resource_id, shape.first_lit, shape.red ? 150 : 110,
                     whole_steps ? 10 : 0});
  }
  return cases;
}
const std::vector<StripCase> Strips = strip_cases();

// The lit half begins exactly at its row: every row above is dim, every row from it lit.
TEST_P(EngineDisplayBitmaps, StripsLightFromTheirFirstLitRow) {
  for (const StripCase& c : Strips) {
    const DecodedBitmap b = bitmap(c.id);
    if (b.height == 0) continue;
    for (int y = 0; y < b.height; ++y) {
      EXPECT_EQ(brightness(b, y) >= c.lit_threshold, y >= c.first_lit) << c.name << " row " << y;
    }
  }
}

// The window shows the same segment grid with the tape empty and full, so segments do not jump
// at the ends of the range; where a step is a whole number of segments (torque, green and red)
// every whole step shows the same grid and exactly one more lit segment.
TEST_P(EngineDisplayBitmaps, WindowShowsWholeSegments) {
  for (const StripCase& c : Strips) {
    const DecodedBitmap b = bitmap(c.id);
    if (b.height == 0) continue;
    const int hw = b.height / 2;
    EXPECT_EQ(grid(b, 0, hw), grid(b, hw, hw)) << c.name;
    if (c.step_rows == 0) continue;
    for (int s = 0, step = 0; s <= hw; s += c.step_rows, ++step) {
      EXPECT_EQ(grid(b, s, hw), grid(b, 0, hw)) << c.name << " step " << step;
      int lit_bodies = 0;
      for (int y = s; y < s + hw; ++y) {
        const bool body_start = !flat_row(b, y) && (y == s || flat_row(b, y - 1));
        if (body_start && brightness(b, y) >= c.lit_threshold) ++lit_bodies;
      }
      EXPECT_EQ(lit_bodies, step) << c.name << " step " << step;
    }
  }
}

// Windows are solid RGB (1, 1, 1): drawn, and showing the whole strip behind them.
TEST_P(EngineDisplayBitmaps, WindowsAreSolidNearBlack) {
  for (const StripCase& c : Strips) {
    const DecodedBitmap w = bitmap(c.id + 1);
    const size_t wrong = std::count_if(w.rgb.begin(), w.rgb.end(), [](uint32_t p) { return p != 0x010101; });
    EXPECT_EQ(wrong, 0u) << c.name << " window";
    EXPECT_FALSE(w.rgb.empty()) << c.name;
  }
}

enum class Hue { Red, Yellow, Green, None };
Hue hue(Rgb c) {
  if (c.g > c.r + 25 && c.g > c.b + 25) return Hue::Green;
  if (c.r > c.b + 50 && c.g > c.b + 50 && std::abs(c.r - c.g) < 25) return Hue::Yellow;
  if (c.r > c.g + 20 && c.r > c.b + 20) return Hue::Red;
  return Hue::None;
}
Hue hue_of(layout::Lamp lamp) {
  return lamp == layout::Lamp::Yellow ? Hue::Yellow : lamp == layout::Lamp::Red ? Hue::Red : Hue::Green;
}
const char* hue_name(Hue h) {
  return h == Hue::Red ? "red" : h == Hue::Yellow ? "yellow" : h == Hue::Green ? "green" : "none";
}
// Share of the rectangle's pixels of hue h, and whether any pixel has another hue.
struct Coverage {
  double own;
  bool foreign;
};
Coverage coverage(const DecodedBitmap& b, int x0, int y0, int w, int h, Hue want) {
  int own = 0;
  bool foreign = false;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const Hue got = hue(at(b, x, y));
      own += got == want;
      foreign |= got != want && got != Hue::None;
    }
  }
  return {static_cast<double>(own) / (w * h), foreign};
}

// Frames: 0 dim, 1 lit, both of the light's colour, the lit one brighter.
TEST_P(EngineDisplayBitmaps, LightFramesDimThenLit) {
  struct Case {
    const char* name;
    uint32_t id;
    Hue colour;
  };
  std::vector<Case> cases;
  for (const layout::Light& l : layout::Lights) {
    cases.push_back({layout::ElementNames[l.at], l.resource_id, hue_of(l.lamp)});
  }
  for (const Case& c : cases) {
    const DecodedBitmap dim = bitmap(c.id), lit = bitmap(c.id + 1);
    if (dim.height == 0 || lit.height == 0) continue;
    for (const auto* f : {&dim, &lit}) {
      const Coverage cov = coverage(*f, 0, 0, f->width, f->height, c.colour);
      EXPECT_GE(cov.own, 0.8) << c.name << (f == &dim ? " frame 0" : " frame 1") << " not " << hue_name(c.colour);
      EXPECT_FALSE(cov.foreign) << c.name;
    }
    const int mid = dim.height / 2;
    EXPECT_GT(brightness(lit, mid), brightness(dim, mid) + 60) << c.name;
  }
}

// The corner left of TGT and above FUEL is pure black (transparent) and nothing else is.
TEST_P(EngineDisplayBitmaps, OnlyTheCornerIsTransparent) {
  const DecodedBitmap bg = bitmap(0x100);
  ASSERT_EQ(bg.rgb.size(), static_cast<size_t>(Width) * Height);
  int wrong = 0;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const bool corner = x <= 85 && y <= 221;
      if ((bg.rgb[static_cast<size_t>(y) * Width + x] == 0) != corner && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << (corner ? " not transparent" : " transparent");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A light shows its dim frame over its own dim paint, and a red speed tape that hides itself
// above 94 % leaves the dim red segments in view: each lies on paint of its colour.
TEST_P(EngineDisplayBitmaps, LightsAndSpeedTapesLieOnTheirDimPaint) {
  struct Case {
    const char* name;
    int x, y, w, h;
    Hue colour;
  };
  std::vector<Case> cases;
  for (const layout::Light& l : layout::Lights) {
    cases.push_back({layout::ElementNames[l.at], l.x, l.y, layout::TapeWidth, layout::lamp_height(l.lamp), hue_of(l.lamp)});
  }
  for (const layout::Tape& t : layout::Tapes) {
    if (!layout::hides_over_paint(t)) continue;
    cases.push_back({layout::ElementNames[t.at], t.x, t.y, layout::TapeWidth, layout::shape(t.strip).height / 2, Hue::Red});
  }
  ASSERT_EQ(cases.size(), 11u) << "eight lights and three red speed tapes";
  const DecodedBitmap bg = bitmap(0x100);
  ASSERT_EQ(bg.width, Width);
  for (const Case& c : cases) {
    const Coverage cov = coverage(bg, c.x, c.y, c.w, c.h, c.colour);
    EXPECT_GE(cov.own, c.colour == Hue::Green ? 0.8 : 0.95) << c.name << " over " << hue_name(c.colour) << " paint";
    EXPECT_FALSE(cov.foreign) << c.name;
  }
}

// Green tape columns are dark under the tapes, and the readout boxes muted green, so that the
// host's green digits read against them.
TEST_P(EngineDisplayBitmaps, DarkColumnsAndReadoutBoxes) {
  const DecodedBitmap bg = bitmap(0x100);
  ASSERT_EQ(bg.width, Width);
  struct Probe {
    const char* name;
    int x, y;
    bool box;  // readout box, else dark column
  };
  const Probe probes[] = {{"TGT left column", 128, 120, false},  {"TGT right column", 170, 120, false},
                          {"TORQUE left column", 226, 100, false}, {"TORQUE right column", 273, 100, false},
                          {"Ng left column", 126, 340, false},    {"Ng right column", 170, 340, false},
                          {"FUEL left column", 25, 300, false},   {"FUEL right column", 67, 300, false},
                          {"TGT left box", 130, 186, true},       {"TGT right box", 171, 186, true},
                          {"TORQUE left box", 228, 186, true},    {"TORQUE right box", 271, 186, true},
                          {"Ng box", 147, 405, true},             {"FUEL TOTAL box", 67, 405, true}};
  for (const Probe& p : probes) {
    const Rgb c = at(bg, p.x, p.y);
    if (p.box) {
      EXPECT_TRUE(c.r >= 85 && c.r <= 104 && c.g >= 100 && c.g <= 120 && c.b >= 70 && c.b <= 87)
          << p.name << " " << c.r << "," << c.g << "," << c.b;
    } else {
      EXPECT_TRUE(c.r <= 30 && c.g <= 30 && c.b <= 30) << p.name << " " << c.r << "," << c.g << "," << c.b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, EngineDisplayBitmaps, AllBuilds(), BuildName());

}  // namespace
}  // namespace gaugetest
