// The radar altimeter through the host, on both builds: needle values and readout text across
// the scale and beyond it, the readout hiding and coming back, where the drawn needle points
// (the long way round through 9 o'clock), hostile token values, and the bitmaps' geometry.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "drawn_needle.h"
#include "gauges/radar_altimeter/geometry.h"
#include "host_fixture.h"

namespace gaugetest {
namespace {

using gaugehost::Element;
using gaugehost::Image;

namespace layout = radar_altimeter;

constexpr uint32_t HeightToken = 614;
constexpr int PivotX = layout::PivotX, PivotY = layout::PivotY;
constexpr double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Token value that shows a needle height of h ft.
double token_for_needle_ft(double h) { return (h + 5.8) / 3.281; }

double degrees(double rad) { return rad * 180.0 / std::numbers::pi; }
// Clockwise angle from +x at the pivot, in [0, 360).
double angle_deg(double dx, double dy) {
  const double a = degrees(std::atan2(dy, dx));
  return a < 0 ? a + 360.0 : a;
}
// The angle of the long scale mark that stands for ft.
double long_mark_deg(double ft) {
  for (const layout::ScaleMark& mark : layout::ScaleMarks) {
    if (mark.long_mark && mark.ft == ft) return mark.angle_deg;
  }
  ADD_FAILURE() << "no long mark for " << ft << " ft";
  return 0;
}
// Signed difference a - b folded into (-180, 180].
double angle_diff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d <= -180) d += 360;
  if (d > 180) d -= 360;
  return d;
}

class RadarAltimeter : public GaugeTest {
 protected:
  RadarAltimeter() : GaugeTest("orvikradalt", Load::started) {}
  // One update at that token value. The host throws if the readout wrote past its buffer or
  // left it without a NUL, so every update here also checks the guard bytes.
  void update_at(double token) {
    set(HeightToken, token);
    ASSERT_NO_THROW(gauge_->update()) << "token " << token;
  }
  Element& readout() { return gauge_->elements()[1]; }
  Element& needle() { return gauge_->elements()[2]; }
};

// The chain, the readout's record and the needle's calibration as the host reads them, against
// the layout table the module is built from. Every calibration point lies on the long mark of
// its value, as the host turns the needle to it.
TEST_P(RadarAltimeter, RecordsAsTheHostReadsThem) {
  const auto& elements = gauge_->elements();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].kind, StaticImageKind);
  EXPECT_EQ(elements[1].kind, StringKind);
  EXPECT_EQ(elements[2].kind, NeedleKind);
  EXPECT_EQ(gauge_->name(), "orvikradalt");
  EXPECT_EQ(gauge_->width(), layout::BackgroundWidth);
  EXPECT_EQ(gauge_->height(), layout::BackgroundHeight);
  for (const auto& e : elements) {
    EXPECT_EQ(e.record->image_flags, DefaultImageFlags);
    EXPECT_EQ(e.record->gauge, &gauge_->header());
  }
  EXPECT_EQ(elements[2].record->next_list, nullptr);

  const auto& text = readout().as<StringElement>();
  EXPECT_EQ(text.header.resource_id, NoResource);
  EXPECT_EQ(text.header.position.x, layout::ReadoutX);
  EXPECT_EQ(text.header.position.y, layout::ReadoutY);
  EXPECT_EQ(text.box_size.height, 100u);
  EXPECT_EQ(text.header.position.x + static_cast<int>(text.box_size.width), gauge_->width() + 2);
  EXPECT_EQ(text.source.token_id, HeightToken);
  EXPECT_STREQ(text.font_face, "Glass Gauge");
  EXPECT_EQ(text.font_weight, 800u);
  EXPECT_EQ(text.font_charset, 1u);
  EXPECT_EQ(text.text_colour, 0x0000FF00u);
  EXPECT_EQ(text.host_word_w73, 0x4240u);
  // The digits' window lies within the text box's rows and begins a few pixels left of it.
  EXPECT_LE(text.header.position.x - layout::ReadoutWindowX0, 8);
  EXPECT_LE(text.header.position.y, layout::ReadoutWindowY0);
  EXPECT_GE(text.header.position.y + static_cast<int>(text.box_size.height), layout::ReadoutWindowY1 + 1);

  const auto& pointer = needle().as<NeedleElement>();
  EXPECT_EQ(pointer.header.resource_id, layout::NeedleResourceId);
  EXPECT_EQ(pointer.header.position.x, PivotX);
  EXPECT_EQ(pointer.header.position.y, PivotY);
  EXPECT_EQ(pointer.header.pivot.x, layout::NeedlePivotX);
  EXPECT_EQ(pointer.header.pivot.y, layout::NeedlePivotY);
  EXPECT_EQ(pointer.source.token_id, HeightToken);
  ASSERT_EQ(pointer.nonlinearity_count, std::size(layout::Calibration));
  ASSERT_EQ(needle().calibration.size(), std::size(layout::Calibration));
  for (std::size_t i = 0; i < std::size(layout::Calibration); ++i) {
    const layout::CalibrationPoint& want = layout::Calibration[i];
    const NonlinearityPoint& got = pointer.nonlinearity[i];
    SCOPED_TRACE(std::to_string(want.ft) + " ft");
    EXPECT_EQ(got.point.x, want.x);
    EXPECT_EQ(got.point.y, want.y);
    EXPECT_EQ(got.value, want.ft);
    const double a = needle().calibration[i].angle_rad;
    EXPECT_NEAR(angle_diff(angle_deg(std::cos(a), std::sin(a)), long_mark_deg(want.ft)), 0.0, 0.5);
  }
  // 0 ft at the bottom, 200 ft at the top, 1500 ft on the right.
  EXPECT_NEAR(angle_deg(std::cos(needle().calibration[0].angle_rad), std::sin(needle().calibration[0].angle_rad)), 89.0, 0.1);
  EXPECT_NEAR(angle_deg(std::cos(needle().calibration[1].angle_rad), std::sin(needle().calibration[1].angle_rad)), 272.4, 0.1);
  EXPECT_NEAR(angle_deg(std::cos(needle().calibration[2].angle_rad), std::sin(needle().calibration[2].angle_rad)), 0.3, 0.1);

  const auto& rects = gauge_->mouse_rects();
  ASSERT_EQ(rects.size(), 3u);
  const uint32_t kinds[] = {MouseParent, MouseEndOfParent, MouseEndOfList};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rects[i]->rect_kind, kinds[i]) << "mouse rect " << i;
    EXPECT_EQ(rects[i]->cursor, -1) << "mouse rect " << i;
    EXPECT_EQ(rects[i]->mouse_function, nullptr) << "mouse rect " << i;
  }
}

// Worked values across the scale and past its top. The needle is exact double arithmetic; the
// readout rounds to single precision after every step, which moves its switch points away from
// the needle's (458.86 hides the readout while the needle is still below 1500).
TEST_P(RadarAltimeter, NeedleValueReadoutTextAndHiding) {
  struct Row {
    const char* name;
    double token;
    double needle;
    const char* text;
    bool hidden;
  };
  const Row rows[] = {
      {"token 0: below 0 ft, signed", 0.0, -5.8, "-006", false},
      {"1.7: readout 0 ft, needle still below 0", 1.7, -0.2223, "0000", false},
      {"10", 10.0, 27.01, "0027", false},
      {"100", 100.0, 322.3, "0323", false},
      {"458.8: readout f = 1499.82 shown", 458.8, 1499.5228, "1500", false},
      {"458.86: readout f = 1500.02 hidden", 458.86, 1499.71966, "1500", true},
      {"460: needle held at 1500", 460.0, 1500.0, "1504", true},
      {"1234", 1234.0, 1500.0, "4043", true},
      {"3050: five characters while hidden", 3050.0, 1500.0, "10002", true},
  };
  for (const Row& row : rows) {
    update_at(row.token);
    EXPECT_NEAR(needle().value, row.needle, 1e-9) << row.name;
    EXPECT_EQ(readout().text, row.text) << row.name;
    EXPECT_EQ(readout().hidden(), row.hidden) << row.name;
    // Hiding touches only the hidden bit.
    EXPECT_EQ(readout().record->image_flags & ~HiddenImageFlag, DefaultImageFlags) << row.name;
    EXPECT_FALSE(needle().hidden()) << row.name;
  }
}

// The single float whose readout height is exactly 1500.0 after the last step: it stays shown,
// and the next float up hides it. Found by search, so the test does not trust a literal.
TEST_P(RadarAltimeter, ExactlyFifteenHundredStaysShown) {
  auto readout_ft = [](float token) {
    float f = token;
    f = static_cast<float>(static_cast<double>(f) * 3.281);
    return static_cast<float>(static_cast<double>(f) - 5.5);
  };
  float exact = 0.0f;
  for (float t = 458.80f; t < 458.90f; t = std::nextafter(t, 1000.0f)) {
    if (readout_ft(t) == 1500.0f) {
      exact = t;
      break;
    }
  }
  ASSERT_NE(exact, 0.0f) << "no float gives exactly 1500.0";
  update_at(static_cast<double>(exact));
  EXPECT_FALSE(readout().hidden());
  EXPECT_EQ(readout().text, "1500");
  EXPECT_LT(needle().value, 1500.0);

  update_at(static_cast<double>(std::nextafter(exact, 1000.0f)));
  EXPECT_TRUE(readout().hidden());
  EXPECT_EQ(readout().text, "1500");
}

// Hiding is not latched: every update decides afresh, so the readout comes back at the first
// update at or below 1500 ft, and the needle is drawn throughout.
TEST_P(RadarAltimeter, ReadoutComesBackAsSoonAsTheHeightDrops) {
  struct Step {
    const char* name;
    double token;
    bool hidden;
  };
  const Step steps[] = {
      {"shown at load", 100.0, false},
      {"above the scale", 460.0, true},
      {"still above", 3050.0, true},
      {"back to just 1500.0", 458.85400390625, false},
      {"up again", 458.86, true},
      {"straight to the ground", 0.0, false},
      {"up from the ground", 1234.0, true},
      {"NaN clears it", NaN, false},
  };
  for (const Step& step : steps) {
    update_at(step.token);
    EXPECT_EQ(readout().hidden(), step.hidden) << step.name;
    EXPECT_FALSE(needle().hidden()) << step.name;
  }
}

// Values no radar gives. Nothing crashes, the text stays inside the buffer (the host checks
// its guard bytes after every call), the needle is clamped only from above.
TEST_P(RadarAltimeter, HostileTokenValues) {
  struct Row {
    const char* name;
    double token;
    double needle;      // NaN: expect NaN
    const char* text;   // after leading spaces, lower case
    bool hidden;
  };
  const Row rows[] = {
      {"NaN passes to the needle, readout shown", NaN, NaN, "nan", false},
      {"+inf", Inf, 1500.0, "inf", true},
      {"-inf", -Inf, -Inf, "-inf", false},
      {"+1e300 overflows the float: inf, hidden", 1e300, 1500.0, "inf", true},
      {"-1e300: needle keeps the double, readout -inf", -1e300, -1e300 * 3.281 - 5.8, "-inf", false},
  };
  for (const Row& row : rows) {
    update_at(row.token);
    if (std::isnan(row.needle)) {
      EXPECT_TRUE(std::isnan(needle().value)) << row.name << ": " << needle().value;
    } else {
      EXPECT_EQ(needle().value, row.needle) << row.name;
    }
    std::string text = readout().text;
    text.erase(0, text.find_first_not_of(' '));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::isnan(row.needle)) {
      EXPECT_TRUE(text == "nan" || text == "-nan") << row.name << ": '" << readout().text << "'";
    } else {
      EXPECT_EQ(text, row.text) << row.name << ": '" << readout().text << "'";
    }
    EXPECT_EQ(readout().hidden(), row.hidden) << row.name;
  }
}

// Heights that stay finite in single precision but print 39 digits: the text is cut to the
// buffer, still terminated, and the digits that fit are the right ones.
TEST_P(RadarAltimeter, HugeFiniteHeightIsCutToTheBuffer) {
  struct Row {
    const char* name;
    double token;
    bool hidden;
  };
  const Row rows[] = {
      {"1e38 m", 1e38, true},
      {"-1e38 m", -1e38, false},
  };
  for (const Row& row : rows) {
    update_at(row.token);
    float f = static_cast<float>(row.token);
    f = static_cast<float>(static_cast<double>(f) * 3.281);
    f = static_cast<float>(static_cast<double>(f) - 5.5);
    ASSERT_TRUE(std::isfinite(f)) << row.name;
    char full[64];
    std::snprintf(full, sizeof full, "%.0f", static_cast<double>(f));
    ASSERT_GT(std::strlen(full), TextBufferCapacity) << row.name;
    EXPECT_EQ(readout().text, std::string(full, TextBufferCapacity - 1)) << row.name;
    EXPECT_EQ(readout().hidden(), row.hidden) << row.name;
  }
}

// The needle as drawn: the changed pixels of its white pointer outside the hub, each counting
// once.
double white_pointer(uint32_t with, uint32_t without) {
  const uint32_t a = with & 0xFFFFFF;
  if (a == (without & 0xFFFFFF)) return 0;
  const uint32_t r = a >> 16, g = (a >> 8) & 0xFF, b = a & 0xFF;
  return r < 200 || g < 200 || b < 200 ? 0 : 1;
}
constexpr NeedleView Pointer{
    .element = 2, .pivot_x = PivotX, .pivot_y = PivotY, .hub_px = 30, .backdrop = 0x000080, .weight = white_pointer};

// The first stretch turns 183.5 degrees clockwise from the bottom through 9 o'clock to the top:
// a shortest-way turn would put 50 to 150 ft on the right. Every long mark is met.
TEST_P(RadarAltimeter, DrawnNeedleGoesTheLongWayRoundThroughNineOClock) {
  struct Row {
    const char* name;
    double height_ft;
    bool left_half;
    bool tip_clear;   // false where a white label lies under the pointer and hides its tip
  };
  // Heights of long marks; the mark's angle is the dial's (the layout table).
  const Row rows[] = {
      {"0 ft at the bottom", 0.0, false, true},
      {"50 ft lower left", 50.0, true, true},
      {"100 ft at 9 o'clock", 100.0, true, true},
      {"150 ft upper left", 150.0, true, true},
      {"200 ft at the top", 200.0, false, true},
      {"500 ft, over the 5", 500.0, false, false},
      {"1000 ft", 1000.0, false, true},
      {"1500 ft on the right", 1500.0, false, true},
  };
  EXPECT_EQ(long_mark_deg(100.0), 180.0) << "100 ft is at 9 o'clock";
  for (const Row& row : rows) {
    update_at(token_for_needle_ft(row.height_ft));
    const DrawnNeedle p = drawn_needle(*gauge_, Pointer);
    EXPECT_NEAR(angle_diff(p.angle_deg, long_mark_deg(row.height_ft)), 0.0, 1.5) << row.name << ": " << p.angle_deg;
    if (row.tip_clear) {
      EXPECT_NEAR(p.reach_px, 142.0, 2.5) << row.name;
    }
    if (row.left_half) {
      EXPECT_GT(p.left, 100) << row.name;
      EXPECT_EQ(p.right, 0) << row.name;
    }
  }
}

// Above the scale the readout is gone but the needle is still drawn, resting on 1500 ft; below
// it, green digits appear in the window.
TEST_P(RadarAltimeter, HiddenReadoutLeavesTheNeedleDrawn) {
  auto green_in_window = [](const Image& image) {
    int n = 0;
    for (int y = layout::ReadoutWindowY0; y <= layout::ReadoutWindowY1; ++y) {
      for (int x = layout::ReadoutWindowX0; x <= layout::ReadoutWindowX1; ++x) {
        const uint32_t c = rgb_at(image, x, y);
        if (((c >> 8) & 0xFF) > 150 && (c >> 16) < 80 && (c & 0xFF) < 80) ++n;
      }
    }
    return n;
  };
  update_at(100.0);
  EXPECT_GT(green_in_window(gaugehost::render(*gauge_)), 50) << "digits at 322 ft";

  update_at(3050.0);
  ASSERT_TRUE(readout().hidden());
  EXPECT_EQ(green_in_window(gaugehost::render(*gauge_)), 0) << "digits while hidden";
  const DrawnNeedle p = drawn_needle(*gauge_, Pointer);
  EXPECT_GT(p.right, 100);
  EXPECT_NEAR(angle_diff(p.angle_deg, long_mark_deg(1500.0)), 0.0, 1.5) << p.angle_deg;
}

// The bitmaps: palette sizes, the transparent readout window and edges, the pivot dot, and the
// calibration points landing on white marks.
TEST_P(RadarAltimeter, BitmapsCarryTheDialGeometry) {
  const gaugehost::DecodedBitmap& dial = *gauge_->elements()[0].bitmap;
  const gaugehost::DecodedBitmap& pointer = *needle().bitmap;
  ASSERT_EQ(dial.width, layout::BackgroundWidth);
  ASSERT_EQ(dial.height, layout::BackgroundHeight);
  EXPECT_EQ(dial.bits, 8);
  EXPECT_EQ(dial.palette_size, layout::BackgroundPalette);
  ASSERT_EQ(pointer.width, layout::NeedleWidth);
  ASSERT_EQ(pointer.height, layout::NeedleHeight);
  EXPECT_EQ(pointer.bits, 8);
  EXPECT_EQ(pointer.palette_size, layout::NeedlePalette);
  auto at = [](const gaugehost::DecodedBitmap& b, int x, int y) { return b.rgb[static_cast<std::size_t>(y) * b.width + x]; };

  // Window interior (clear of its slanted edges), top row, right column, bottom rows: pure black.
  for (int y = layout::ReadoutWindowY0 + 1; y <= layout::ReadoutWindowY1 - 1; ++y) {
    for (int x = layout::ReadoutWindowX0 + 4; x <= layout::ReadoutWindowX1 - 4; ++x) {
      ASSERT_EQ(at(dial, x, y), 0u) << "window " << x << "," << y;
    }
  }
  for (int i = 0; i < 512; ++i) {
    EXPECT_EQ(at(dial, i, 0), 0u) << "top row " << i;
    EXPECT_EQ(at(dial, 511, i), 0u) << "right column " << i;
    EXPECT_EQ(at(dial, i, 511), 0u) << "bottom row " << i;
  }
  EXPECT_EQ(at(dial, 5, 5), 0u) << "upper left chamfer";
  EXPECT_EQ(at(dial, 505, 5), 0u) << "upper right chamfer";
  EXPECT_NE(at(dial, 5, 505), 0u) << "lower left corner is bezel";
  EXPECT_EQ(at(dial, PivotX, PivotY), 0xFFFFFFu) << "pivot dot";
  // The face and the near-black ring are drawn, not transparent.
  EXPECT_NE(at(dial, PivotX + 60, PivotY - 60), 0u);
  EXPECT_NE(at(dial, PivotX - 189, PivotY), 0u);

  for (const layout::CalibrationPoint& p : layout::Calibration) {
    const uint32_t c = at(dial, p.x, p.y);
    EXPECT_TRUE((c >> 16) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200)
        << p.ft << " ft mark at (" << p.x << "," << p.y << ") is " << std::hex << c;
  }

  // Needle: tip 142 px right of the pivot in the last column, nothing beyond, hub on the pivot.
  const int tip_x = layout::NeedleWidth - 1, pivot_y = layout::NeedlePivotY;
  EXPECT_EQ(tip_x - layout::NeedlePivotX, 142);
  EXPECT_NE(at(pointer, tip_x, pivot_y), 0u) << "tip";
  EXPECT_NE(at(pointer, layout::NeedlePivotX, pivot_y), 0u) << "hub on the pivot";
  for (int y = 0; y < layout::NeedleHeight; ++y) {
    if (y != pivot_y) {
      EXPECT_EQ(at(pointer, tip_x, y), 0u) << "tip column row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, RadarAltimeter, AllBuilds(), BuildName());

}  // namespace
}  // namespace gaugetest
