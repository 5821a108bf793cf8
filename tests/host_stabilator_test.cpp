// The stabilator indicator through the host, on both builds: the needle value, where the drawn
// needle points, that clicks do nothing, and its two bitmaps.
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>

#include "common/errors.h"
#include "gauges/stabilator/geometry.h"
#include "host_fixture.h"
#include "runtime/module_image.h"

namespace gaugetest {
namespace {

using gaugehost::Gauge;
using gaugehost::Image;

using stabilator::PivotX;
using stabilator::PivotY;

struct NeedleShape {
  double angle_deg;  // mean direction of the drawn needle, clockwise from +x
  double reach_px;   // farthest needle pixel from the pivot
};

// The needle as drawn: the pixels that change when the needle is drawn over the background,
// weighted by how much they change.
NeedleShape drawn_needle(Gauge& gauge) {
  ElementHeader& needle = *gauge.elements()[1].record;
  const Image with = gaugehost::render(gauge, {.backdrop = 0x202020});
  needle.image_flags |= HiddenImageFlag;
  const Image without = gaugehost::render(gauge, {.backdrop = 0x202020});
  needle.image_flags &= ~HiddenImageFlag;
  double sx = 0, sy = 0, weight = 0, reach = 0;
  for (int y = 0; y < with.height; ++y) {
    for (int x = 0; x < with.width; ++x) {
      const uint32_t a = with.pixel(x, y), b = without.pixel(x, y);
      double diff = 0;
      for (int shift = 0; shift < 24; shift += 8) diff += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
      if (diff < 30) continue;
      const double dx = x - PivotX, dy = y - PivotY;
      if (std::hypot(dx, dy) < 5) continue;  // the grey dot beside the pivot
      sx += diff * dx;
      sy += diff * dy;
      weight += diff;
      reach = std::max(reach, std::hypot(dx, dy));
    }
  }
  return {std::atan2(sy / weight, sx / weight) * 180.0 / std::numbers::pi, reach};
}

class StabilatorThroughHost : public HostTest, public ::testing::WithParamInterface<Build> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    path_ = module_path("orvikstab", GetParam());
    if (path_.empty()) GTEST_SKIP() << missing_message("orvikstab", GetParam());
  }
  std::string path_;
};

TEST_P(StabilatorThroughHost, NeedlePointsAtItsMarks) {
  auto gauge = Gauge::load(path_);
  gauge->start();
  struct Row {
    const char* name;
    double token;
    double expected_deg;
  };
  const double to_forty = std::atan2(double{stabilator::FortyMarkY - PivotY}, double{stabilator::FortyMarkX - PivotX}) *
                          180.0 / std::numbers::pi;
  const Row rows[] = {
      {"150 on the 0 mark, towards (275, 76)", 150.0, 0.0},
      {"above 150 clamped to the 0 mark", 1000.0, 0.0},
      {"75 on the 20 mark", 75.0, to_forty / 2},
      {"0 on the 40 mark, towards (238, 181)", 0.0, to_forty},
  };
  EXPECT_NEAR(to_forty / 2, 24.25, 0.05);
  for (const Row& row : rows) {
    set(61, row.token);
    gauge->update();
    const NeedleShape shape = drawn_needle(*gauge);
    EXPECT_NEAR(shape.angle_deg, row.expected_deg, 0.5) << row.name;
    EXPECT_NEAR(shape.reach_px, 127.5, 2.0) << row.name;
  }
  gauge->end();
}

TEST_P(StabilatorThroughHost, NeedleValueClampedAboveOnly) {
  auto gauge = Gauge::load(path_);
  gauge->start();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double token, value;
  } rows[] = {{150.0, 150.0}, {150.5, 150.0}, {1000.0, 150.0}, {inf, 150.0}, {75.0, 75.0},
              {0.0, 0.0},     {-10.0, -10.0}, {-1e300, -1e300}, {-inf, -inf}, {nan, nan}};
  for (const auto& row : rows) {
    set(61, row.token);
    gauge->update();
    const gaugehost::GaugeState state = gaugehost::capture_state(*gauge);
    ASSERT_EQ(state.elements.size(), 2u);
    if (std::isnan(row.value)) {
      EXPECT_TRUE(std::isnan(state.elements[1].value)) << row.token;
    } else {
      EXPECT_EQ(state.elements[1].value, row.value) << row.token;
    }
    // The host refreshes the needle's own source; the module asks for no token itself.
    EXPECT_TRUE(state.refreshed.empty()) << row.token;
    // Whatever the value, the needle is still drawn somewhere sensible and nothing faults.
    gaugehost::render(*gauge);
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
  auto gauge = Gauge::load(path_);
  gauge->start();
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

TEST_P(StabilatorThroughHost, SoundLibraryIsBoundAndReleased) {
  for (const bool sound : {false, true}) {
    reset_host();
    gaugehost::set_fake_sound_library(sound);
    {
      auto gauge = Gauge::load(path_);
      gauge->start();
      gauge->update();
      gauge->end();
    }
    const auto& calls = gaugehost::library_calls();
    ASSERT_EQ(calls.size(), 4u) << (sound ? "with" : "without") << " GaugeSound";
    const void* handle = sound ? gaugehost::fake_sound_library_handle() : nullptr;
    EXPECT_EQ(calls[0].name, "GaugeSound");
    EXPECT_EQ(calls[0].handle, handle);
    EXPECT_EQ(calls[3].function, "FreeLibrary");
    EXPECT_EQ(calls[3].handle, handle);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, StabilatorThroughHost, AllBuilds(), BuildName());

}  // namespace
}  // namespace gaugetest
