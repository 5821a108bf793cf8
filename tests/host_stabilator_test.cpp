// The stabilator indicator through the host, on both builds: the needle value, where the drawn
// needle points, that clicks do nothing, and its two bitmaps.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

#include "drawn_needle.h"
#include "gauges/stabilator/geometry.h"
#include "host_fixture.h"
#include "runtime/module_image.h"

namespace gaugetest {
namespace {

// The needle's pixels: those that change when it is drawn over the background, weighted by how
// much they change, leaving out the grey dot beside the pivot.
double changed_by(uint32_t with, uint32_t without) {
  double diff = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    diff += std::abs(int((with >> shift) & 0xFF) - int((without >> shift) & 0xFF));
  }
  return diff < 30 ? 0 : diff;
}
constexpr NeedleView Needle{.element = 1,
                            .pivot_x = stabilator::PivotX,
                            .pivot_y = stabilator::PivotY,
                            .hub_px = 5,
                            .backdrop = 0x202020,
                            .weight = changed_by};

// The needle points at the 0 mark, towards (275, 76), for 150 and at the 40 mark, towards
// (238, 181), for 0: clockwise from +x at the pivot (145, 76).
constexpr double ZeroMarkDeg = 0.0, FortyMarkDeg = 48.47;

class StabilatorThroughHost : public GaugeTest {
 protected:
  StabilatorThroughHost() : GaugeTest("orvikstab") {}
};

// The needle's value is clamped above 150 only; the host holds the drawn needle at the end of
// the scale beyond it (NaN on the first point, the 0 mark), and it is drawn full length.
TEST_P(StabilatorThroughHost, NeedleValueAndWhereItIsDrawn) {
  auto gauge = started_gauge(path_);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    double token;
    double value;  // NaN: expect NaN
    double drawn_deg;
  };
  const Row rows[] = {
      {"150 on the 0 mark", 150.0, 150.0, ZeroMarkDeg},
      {"150.5 clamped", 150.5, 150.0, ZeroMarkDeg},
      {"above 150 clamped to the 0 mark", 1000.0, 150.0, ZeroMarkDeg},
      {"infinity clamped", inf, 150.0, ZeroMarkDeg},
      {"75 on the 20 mark", 75.0, 75.0, FortyMarkDeg / 2},
      {"0 on the 40 mark", 0.0, 0.0, FortyMarkDeg},
      {"below 0 passes, drawn on the 40 mark", -10.0, -10.0, FortyMarkDeg},
      {"-1e300", -1e300, -1e300, FortyMarkDeg},
      {"minus infinity", -inf, -inf, FortyMarkDeg},
      {"NaN passes, drawn on the 0 mark", nan, nan, ZeroMarkDeg},
  };
  for (const Row& row : rows) {
    set(61, row.token);
    gauge->update();
    const gaugehost::GaugeState state = gaugehost::capture_state(*gauge);
    ASSERT_EQ(state.elements.size(), 2u);
    if (std::isnan(row.value)) {
      EXPECT_TRUE(std::isnan(state.elements[1].value)) << row.name;
    } else {
      EXPECT_EQ(state.elements[1].value, row.value) << row.name;
    }
    // The host refreshes the needle's own source; the module asks for no token itself.
    EXPECT_TRUE(state.refreshed.empty()) << row.name;
    const DrawnNeedle drawn = drawn_needle(*gauge, Needle);
    EXPECT_NEAR(drawn.angle_deg, row.drawn_deg, 0.5) << row.name;
    EXPECT_NEAR(drawn.reach_px, 127.5, 2.0) << row.name;
  }
  gauge->end();
}

// The background: 24-bit, 329 x 240, pure black only at the corners and on the screw rims. The
// needle: 24-bit, 130 x 6, its bar in rows 1 to 5 from column 27 to 129, a grey pixel beside
// the pivot, black everywhere else.
TEST_P(StabilatorThroughHost, Bitmaps) {
  const auto module = gaugehost::ModuleImage::open(path_);
  const auto decode = [&](uint32_t id) {
    const auto dib = module->bitmap(id);
    EXPECT_TRUE(dib) << id;
    return dib ? gaugehost::decode_dib(dib->data(), dib->size()) : gaugehost::DecodedBitmap{};
  };
  const gaugehost::DecodedBitmap face = decode(0x100), needle = decode(0x1100);
  ASSERT_EQ(std::tie(face.width, face.height, face.bits), std::make_tuple(329, 240, 24));
  ASSERT_EQ(std::tie(needle.width, needle.height, needle.bits), std::make_tuple(130, 6, 24));

  const int corner = 24;  // screws sit within this distance of the corners
  int black = 0;
  for (int y = 0; y < face.height; ++y) {
    for (int x = 0; x < face.width; ++x) {
      if (face.rgb[static_cast<size_t>(y) * face.width + x] != 0) continue;
      ++black;
      const bool near_corner = (x < corner || x >= face.width - corner) && (y < corner || y >= face.height - corner);
      EXPECT_TRUE(near_corner) << "pure black at " << x << "," << y;
    }
  }
  EXPECT_GT(black, 0);
  EXPECT_LT(black, 100);

  for (int y = 0; y < needle.height; ++y) {
    for (int x = 0; x < needle.width; ++x) {
      const bool bar = y >= 1 && x >= 27;
      const bool dot = x == 3 && y == 3;
      EXPECT_EQ(needle.rgb[static_cast<size_t>(y) * needle.width + x] != 0, bar || dot) << x << "," << y;
    }
  }
}

TEST_P(StabilatorThroughHost, ClicksDoNothing) {
  auto gauge = started_gauge(path_);
  set(61, 75.0);
  gauge->update();
  const std::string before = gaugehost::to_json(gaugehost::capture_state(*gauge));
  for (int y = 0; y < gauge->height(); y += 7) {
    for (int x = 0; x < gauge->width(); x += 7) {
      EXPECT_EQ(gauge->click(x, y), 0) << x << "," << y;
    }
  }
  gauge->update();
  EXPECT_EQ(gaugehost::to_json(gaugehost::capture_state(*gauge)), before);
}

INSTANTIATE_TEST_SUITE_P(Builds, StabilatorThroughHost, AllBuilds(), BuildName());

}  // namespace
}  // namespace gaugetest
