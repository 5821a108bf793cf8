// The host's reading, updating and drawing rules, checked on the hosttest gauge (one element of
// each kind; see tests/test_gauge/test_gauge.cpp for its layout).
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "common/errors.h"
#include "host_fixture.h"

namespace gaugetest {
namespace {

using gaugehost::Gauge;
using gaugehost::Image;
using gaugehost::KeyEvent;
using gaugehost::Simulator;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr uint32_t BackgroundRgb = 0x283C50;
enum Index { Background, Tape, Lamp, Needle, Readout };

class TestGaugeThroughHost : public HostTest {};

TEST_F(TestGaugeThroughHost, ChainOrderFollowsNextLists) {
  auto gauge = started_test_gauge();
  gauge->update();
  const auto state = gaugehost::capture_state(*gauge);
  const std::string json = gaugehost::to_json(state);
  EXPECT_EQ(json.rfind("{\"gauge\":\"hosttest\",\"elements\":[{\"kind\":\"static\",\"resource_id\":256,\"x\":0,"
                      "\"y\":0,\"hidden\":false},{\"kind\":\"moving\",\"resource_id\":4352,\"x\":2,\"y\":4,",
                      0),
            0u)
      << json;
  const std::vector<uint32_t> kinds = {StaticImageKind, MovingImageKind, IconKind, NeedleKind, StringKind};
  ASSERT_EQ(state.elements.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(state.elements[i].kind, kinds[i]) << "element " << i;
  }
  EXPECT_EQ(gauge->width(), 64);
  EXPECT_EQ(gauge->height(), 48);
}

TEST_F(TestGaugeThroughHost, LifeCycleBindsServicesAndSoundLibrary) {
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "with GaugeSound" : "without GaugeSound");
    reset_host();
    gaugehost::set_fake_sound_library(sound);
    {
      auto gauge = Gauge::load(test_gauge_path());
      // The services are in place before the module is first called.
      const auto* imports = static_cast<const ImportEntry*>(gauge->image().symbol("ImportTable"));
      ASSERT_NE(imports, nullptr);
      EXPECT_EQ(imports->import_pointer, Simulator::instance().services());
      EXPECT_TRUE(gaugehost::library_calls().empty());
      gauge->start();
      EXPECT_EQ(Simulator::instance().named_value("hosttest_clicks"), 0.0);
      gauge->update();
      gauge->end();
      EXPECT_FALSE(Simulator::instance().named_value("hosttest_clicks").has_value());
    }
    EXPECT_EQ(gaugehost::library_calls().size(), 4u);
    expect_sound_library_run(gaugehost::library_calls(), 0, sound ? gaugehost::fake_sound_library_handle() : nullptr);
  }
}

TEST_F(TestGaugeThroughHost, UpdateRefreshesBoundSourcesOnly) {
  auto gauge = started_test_gauge();
  set(3, 150.0);
  set(6, 42.5);
  // The tape's x source is bound to no token: the host leaves its value alone.
  gauge->elements()[Tape].as<MovingImageElement>().x_source.value = 7.25;
  gauge->update();
  const auto& e = gauge->elements();
  EXPECT_EQ(e[Tape].x_value, 7.25);
  EXPECT_EQ(e[Tape].y_value, 150.0);
  EXPECT_EQ(e[Needle].value, 42.5);
  // The module-level variable is refreshed through the service, once per update.
  EXPECT_EQ(Simulator::instance().refreshed(), std::vector<uint32_t>{9});
  gauge->update(3);
  EXPECT_EQ(Simulator::instance().refreshed(), std::vector<uint32_t>{9});
}

TEST_F(TestGaugeThroughHost, HiddenElementKeepsItsCallbackAndLaterElementsDraw) {
  auto gauge = started_test_gauge();
  set(7, 5.0);
  set(9, 1.0);  // the lamp hides itself
  set(4, 1.0);  // and picks its second frame while hidden
  gauge->update();
  const auto state = gaugehost::capture_state(*gauge);
  EXPECT_TRUE(state.elements[Lamp].hidden);
  EXPECT_EQ(state.elements[Lamp].frame, 1);
  Image image = gaugehost::render(*gauge);
  EXPECT_EQ(rgb_at(image, 12, 5), BackgroundRgb) << "hidden lamp drawn";
  EXPECT_EQ(rgb_at(image, 40, 24), 0xE6E6E6u) << "needle after the hidden lamp not drawn";
  EXPECT_EQ(state.elements[Readout].text, "5");

  set(9, 0.0);
  gauge->update();
  image = gaugehost::render(*gauge);
  EXPECT_EQ(rgb_at(image, 12, 5), 0x0000FFu) << "lamp shows the frame chosen while hidden";
}

double degrees(double radians) {
  double d = std::fmod(radians * 180.0 / std::numbers::pi, 360.0);
  return d < 0 ? d + 360.0 : d;
}

TEST_F(TestGaugeThroughHost, NeedleAngleTurnsClockwiseBetweenCalibrationPoints) {
  auto gauge = started_test_gauge();
  const auto& table = gauge->elements()[Needle].calibration;
  struct Row {
    const char* name;
    double value;
    double expected_deg;
  };
  const Row rows[] = {
      {"first point", 0.0, 0.0},
      {"long stretch, a quarter in", 25.0, 67.5},
      {"long stretch, halfway (shortest way would be 315)", 50.0, 135.0},
      {"second point", 100.0, 270.0},
      {"short stretch, halfway", 125.0, 292.5},
      {"last point", 150.0, 315.0},
      {"below the table holds the first point", -40.0, 0.0},
      {"above the table holds the last point", 1e9, 315.0},
      {"infinity", Inf, 315.0},
      {"minus infinity", -Inf, 0.0},
      {"NaN shows the first point", NaN, 0.0},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(degrees(gaugehost::needle_angle(table, row.value)), row.expected_deg, 1e-9) << row.name;
  }
}

// Bright needle pixels around the pivot (32, 24), by quadrant on the screen.
TEST_F(TestGaugeThroughHost, NeedleIsDrawnTheLongWayRound) {
  auto gauge = started_test_gauge();
  set(6, 50.0);  // 135 degrees: down and to the left
  gauge->update();
  const Image image = gaugehost::render(*gauge, {.backdrop = 0x000000});
  int down_left = 0, up_right = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (((image.pixel(x, y) >> 8) & 0xFF) < 150) continue;  // the needle is light grey
      if ((rgb_at(image, x, y) & 0xFF) < 150) continue;
      if (x < 32 && y > 24) ++down_left;
      if (x > 32 && y < 24) ++up_right;
    }
  }
  EXPECT_GT(down_left, 10);
  EXPECT_EQ(up_right, 0);
  // Along the 135-degree ray at 7 px from the pivot: needle colour, fully covered.
  EXPECT_EQ(rgb_at(image, 32 - 5, 24 + 5), 0xE6E6E6u);
}

TEST_F(TestGaugeThroughHost, NeedleEdgesFadeWithoutDarkFringe) {
  auto gauge = started_test_gauge();
  set(6, 10.0);  // 27 degrees: every edge pixel is a blend
  gauge->update();
  const Image image = gaugehost::render(*gauge);
  int partial = 0;
  for (int y = 10; y < 40; ++y) {
    for (int x = 28; x < 50; ++x) {
      const uint32_t p = image.pixel(x, y);
      if (p == (0xFF000000u | BackgroundRgb)) continue;
      // Every changed pixel lies between the background and the needle colour, channel by
      // channel: a blend toward black would fall below the background.
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      EXPECT_GE(r, 40) << x << "," << y;
      EXPECT_GE(g, 60) << x << "," << y;
      EXPECT_GE(b, 80) << x << "," << y;
      if (r > 40 && r < 230) ++partial;
    }
  }
  EXPECT_GT(partial, 5) << "no smooth edge";
}

TEST_F(TestGaugeThroughHost, MovingImageShiftFollowsRangeAndClamps) {
  auto gauge = started_test_gauge();
  struct Row {
    const char* name;
    double value;
    int shift;
  };
  // y_min 100, y_max 200, image 20 rows behind a 10-row window.
  const Row rows[] = {
      {"at y_min", 100.0, 0},  {"at y_max", 200.0, 10},   {"halfway", 150.0, 5},
      {"rounds down", 132.0, 3}, {"rounds up", 137.0, 4}, {"below y_min", 20.0, 0},
      {"above y_max", 1000.0, 10}, {"minus infinity", -Inf, 0}, {"infinity", Inf, 10},
      {"NaN as y_min", NaN, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(gaugehost::moving_image_shift(row.value, 100.0, 200.0, 20, 10), row.shift) << row.name;
    set(3, row.value);
    gauge->update();
    const Image image = gaugehost::render(*gauge);
    // Window row 1, column 1 (at (3, 5)) shows image row shift + 1, red 10 (shift + 1) + 5.
    EXPECT_EQ(rgb_at(image, 3, 5), (uint32_t(10 * (row.shift + 1) + 5) << 16) | 0x00C800u) << row.name;
    // Window row 9 is the last one drawn; row 10 is the background again.
    EXPECT_EQ(rgb_at(image, 3, 13), (uint32_t(10 * (row.shift + 9) + 5) << 16) | 0x00C800u) << row.name;
    EXPECT_EQ(rgb_at(image, 3, 14), BackgroundRgb) << row.name;
    // The window's pure black pixel at (2, 0) shows what lies under it.
    EXPECT_EQ(rgb_at(image, 4, 4), BackgroundRgb) << row.name;
  }
}

TEST_F(TestGaugeThroughHost, MovingImageLeavesItsBlackPixelsUndrawn) {
  auto gauge = started_test_gauge();
  set(3, 100.0);  // image row 5 under window row 5: its pixel (0, 5) is pure black
  gauge->update();
  const Image image = gaugehost::render(*gauge);
  EXPECT_EQ(rgb_at(image, 2, 9), BackgroundRgb);
  EXPECT_EQ(rgb_at(image, 3, 9), 0x37C800u);
}

TEST_F(TestGaugeThroughHost, IconFrameIsRoundedAndClamped) {
  auto gauge = started_test_gauge();
  struct Row {
    const char* name;
    double result;
    int frame;
    uint32_t at_top_left;      // (10, 4)
    uint32_t at_bottom_row;    // (10, 8): frame 1 is a row shorter
  };
  const Row rows[] = {
      {"0.0 first frame", 0.0, 0, 0xFF0000, 0xFF0000},
      {"1.0 second frame", 1.0, 1, 0x0000FF, BackgroundRgb},
      {"0.4 rounds down", 0.4, 0, 0xFF0000, 0xFF0000},
      {"1.6 rounds up", 1.6, 2, 0xFFFF00, 0xFFFF00},
      {"negative", -3.0, 0, 0xFF0000, 0xFF0000},
      {"beyond the frames", 7.0, 2, 0xFFFF00, 0xFFFF00},
      {"infinity", Inf, 2, 0xFFFF00, 0xFFFF00},
      {"NaN", NaN, 0, 0xFF0000, 0xFF0000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(gaugehost::icon_frame(row.result, 3), row.frame) << row.name;
    set(4, row.result);
    gauge->update();
    EXPECT_EQ(gaugehost::capture_state(*gauge).elements[Lamp].frame, row.frame) << row.name;
    const Image image = gaugehost::render(*gauge);
    EXPECT_EQ(rgb_at(image, 10, 4), row.at_top_left) << row.name;
    EXPECT_EQ(rgb_at(image, 10, 8), row.at_bottom_row) << row.name;
  }
}

TEST_F(TestGaugeThroughHost, TextIsClippedToItsBoxAndPaintsNothingElse) {
  auto gauge = started_test_gauge();
  set(7, 88888888.0);
  set(6, 150.0);  // needle out of the box's way
  gauge->update();
  EXPECT_EQ(gauge->elements()[Readout].text, "88888888");
  const Image image = gaugehost::render(*gauge);
  int inside = 0;
  for (int y = 20; y < image.height; ++y) {  // above lie the tape's greens
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = rgb_at(image, x, y);
      const bool greenish = ((p >> 8) & 0xFF) > 100 && (p >> 16) < 60 && (p & 0xFF) < 90;
      const bool in_box = x < 30 && y >= 34 && y < 46;
      if (greenish) {
        EXPECT_TRUE(in_box) << "text pixel outside its box at " << x << "," << y;
        ++inside;
      } else if (in_box) {
        // Within the box only glyph pixels change: the rest is background.
        const int g = (p >> 8) & 0xFF;
        EXPECT_TRUE(p == BackgroundRgb || g > 60) << "box painted at " << x << "," << y;
      }
    }
  }
  EXPECT_GT(inside, 40);
  // Cut off at the box's right edge: the last visible column still carries ink.
  int at_edge = 0;
  for (int y = 34; y < 46; ++y) at_edge += rgb_at(image, 29, y) != BackgroundRgb;
  EXPECT_GT(at_edge, 0);
}

TEST_F(TestGaugeThroughHost, OnlyPureBlackIsTransparent) {
  auto gauge = started_test_gauge();
  gauge->update();
  const Image plain = gaugehost::render(*gauge);
  EXPECT_EQ(plain.pixel(0, 0), 0x00000000u) << "pure black background pixel drawn";
  EXPECT_EQ(plain.pixel(63, 0), 0xFF010101u) << "RGB (1, 1, 1) left out";
  EXPECT_EQ(plain.pixel(20, 20), 0xFF000000u | BackgroundRgb);
  const Image backdrop = gaugehost::render(*gauge, {.backdrop = 0x202020});
  EXPECT_EQ(backdrop.pixel(1, 1), 0xFF202020u);
  EXPECT_EQ(backdrop.pixel(63, 0), 0xFF010101u);
}

TEST_F(TestGaugeThroughHost, ClicksReachChildBoxesEdgesIncluded) {
  struct Row {
    const char* name;
    int x, y;
    std::vector<KeyEvent> events;
  };
  const Row rows[] = {
      {"first button middle", 45, 40, {{501, 0}}},
      {"first button top-left corner", 40, 36, {{501, 0}}},
      {"first button bottom-right corner", 49, 43, {{501, 0}}},
      {"right of the first button", 50, 40, {}},
      {"below the first button", 45, 44, {}},
      {"left of the first button", 39, 40, {}},
      {"above the first button", 45, 35, {}},
      {"second button corner", 52, 36, {{502, 0}}},
      {"second button far corner", 61, 43, {{502, 0}}},
      {"outside every button", 0, 0, {}},
  };
  auto gauge = started_test_gauge();
  int first_button_clicks = 0;
  for (const Row& row : rows) {
    const int called = gauge->click(row.x, row.y);
    EXPECT_EQ(called, static_cast<int>(row.events.size())) << row.name;
    EXPECT_EQ(Simulator::instance().take_key_events(), row.events) << row.name;
    first_button_clicks += !row.events.empty() && row.events[0].event == 501;
  }
  EXPECT_EQ(Simulator::instance().named_value("hosttest_clicks"), first_button_clicks);
}

// String callbacks of our own put in place of the module's: one writes past the buffer, one
// leaves it unterminated. The guards behind the buffer belong to the host, so the test harms
// nothing but the host's own check.
double GAUGE_ABI WritesPastBuffer(ElementHeader* element) {
  char* text = element_record<StringElement>(element).text_buffer;
  for (std::size_t i = 0; i < TextBufferCapacity + 4; ++i) text[i] = i + 1 < TextBufferCapacity + 4 ? 'x' : '\0';
  return 0.0;
}
double GAUGE_ABI LeavesNoTerminator(ElementHeader* element) {
  char* text = element_record<StringElement>(element).text_buffer;
  for (std::size_t i = 0; i < TextBufferCapacity; ++i) text[i] = '7';
  return 0.0;
}

TEST_F(TestGaugeThroughHost, TextBufferGuardsStopTheHost) {
  struct Row {
    const char* name;
    ElementCallback callback;
    const char* message;
  };
  const Row rows[] = {
      {"overrun", WritesPastBuffer, "wrote past the end of its 32-byte text buffer"},
      {"no NUL", LeavesNoTerminator, "without a terminating NUL"},
  };
  for (const Row& row : rows) {
    auto gauge = started_test_gauge();
    auto& readout = gauge->elements()[Readout].as<StringElement>();
    const ElementCallback original = readout.update_callback;
    readout.update_callback = row.callback;
    try {
      gauge->update();
      ADD_FAILURE() << row.name << ": no error";
    } catch (const gaugehost::GaugeError& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << row.name << ": " << e.what();
    }
    readout.update_callback = original;
  }
}

// The host keeps a readout's text from update to update and copies it only when it changed:
// every change must still arrive, shorter texts with the same start included.
TEST_F(TestGaugeThroughHost, ReadoutTextFollowsEveryUpdate) {
  auto gauge = started_test_gauge();
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {{55, "55"}, {5, "5"}, {5, "5"}, {56, "56"}, {123456789, "123456789"}, {1, "1"}, {12, "12"}};
  for (const Row& row : rows) {
    set(7, row.value);
    gauge->update();
    EXPECT_EQ(gauge->elements()[Readout].text, row.text) << row.value;
  }
}

// RefreshTokenVariable writes only into variable records inside the calling module, on the
// first call and on every later one, when the host remembers the records it has checked.
TEST_F(TestGaugeThroughHost, RefreshTokenVariableWritesOnlyInsideTheCallingModule) {
  auto gauge = started_test_gauge();
  auto& inside = gauge->elements()[Needle].as<NeedleElement>().source;
  ModuleVariable outside{.token_id = inside.token_id, .value = -1.0};
  const auto refresh = Simulator::instance().services()->RefreshTokenVariable;
  gaugehost::VerifiedVariables remembered;
  for (int round = 1; round <= 3; ++round) {
    set(inside.token_id, 10.0 * round);
    {
      gaugehost::ModuleCall call(gauge->image(), &remembered);
      refresh(&inside);
    }
    EXPECT_FALSE(Simulator::instance().take_pending_error()) << "round " << round;
    EXPECT_EQ(inside.value, 10.0 * round) << "round " << round;
    {
      gaugehost::ModuleCall call(gauge->image(), &remembered);
      refresh(&outside);
    }
    const auto error = Simulator::instance().take_pending_error();
    ASSERT_TRUE(error.has_value()) << "round " << round;
    EXPECT_NE(error->find("lies outside the module"), std::string::npos) << *error;
    EXPECT_EQ(outside.value, -1.0) << "round " << round;
  }
}

TEST_F(TestGaugeThroughHost, RestartRebindsWithoutReload) {
  auto gauge = started_test_gauge();
  gauge->click(45, 40);
  gauge->restart();
  EXPECT_TRUE(gauge->running());
  // The module kept its state: the counter is published again with its old value.
  EXPECT_EQ(Simulator::instance().named_value("hosttest_clicks"), 1.0);
  int loads = 0, frees = 0;
  for (const auto& call : gaugehost::library_calls()) {
    loads += call.function == "LoadLibraryA";
    frees += call.function == "FreeLibrary";
  }
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(frees, 1);
  gauge->end();
  EXPECT_THROW(gauge->update(), gaugehost::GaugeError) << "callbacks after ServiceEnd";
}

TEST_F(TestGaugeThroughHost, StateJsonPrintsDoublesExactly) {
  auto gauge = started_test_gauge();
  struct Row {
    const char* name;
    double value;
    const char* json;
  };
  const Row rows[] = {
      {"tenth", 0.1, "\"value\":0.10000000000000001"},
      {"whole", 150.0, "\"value\":150"},
      {"negative", -10.0, "\"value\":-10"},
      {"nan", NaN, "\"value\":\"nan\""},
      {"inf", Inf, "\"value\":\"inf\""},
      {"-inf", -Inf, "\"value\":\"-inf\""},
  };
  for (const Row& row : rows) {
    set(6, row.value);
    gauge->update();
    const std::string json = gaugehost::to_json(gaugehost::capture_state(*gauge));
    EXPECT_NE(json.find(row.json), std::string::npos) << row.name << ": " << json;
  }
  gauge->click(45, 40);
  gauge->click(45, 40);
  const std::string with_events = gaugehost::to_json(gaugehost::capture_state(*gauge));
  EXPECT_NE(with_events.find("\"key_events\":[[501,0],[501,0]],\"named\":{\"hosttest_clicks\":2},\"refreshed\":[9]}"),
            std::string::npos)
      << with_events;
  // Key events are reported once.
  EXPECT_NE(gaugehost::to_json(gaugehost::capture_state(*gauge)).find("\"key_events\":[]"), std::string::npos);
}

TEST(HostServicesDeathTest, UnofferedEntryStopsTheHostNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Stub = uint32_t(GAUGE_ABI*)();
  void** table = reinterpret_cast<void**>(Simulator::instance().services());
  for (const int entry : {0, 38, 63}) {
    EXPECT_EXIT(reinterpret_cast<Stub>(table[entry])(), ::testing::ExitedWithCode(1),
                "PanelServices entry " + std::to_string(entry) + ",")
        << entry;
  }
}

}  // namespace
}  // namespace gaugetest
