// The LIGHTS panel through the host, on both builds: which clicks send which key event, the
// FLARE counter and its first-cycle reset, the "apupower" variable over the gauge's life, the
// lamps following their tokens, the fourteen refreshed tokens, and the lamp bitmaps as drawn.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace gaugetest {
namespace {

using gaugehost::Gauge;
using gaugehost::KeyEvent;
using gaugehost::Simulator;

// Equal to the event in the FLARE row of ButtonCases; FlareSpy compares against it so that it
// notes the lamp only when a FLARE click sends its event.
constexpr uint32_t FlareEventId = 66579;

// One row per button. The mouse box is half-open, as every click test treats it: MSTR with x 39
// and width 75 answers for x 39 to 113, and 114 is already outside.
struct ButtonCase {
  const char* name;
  int x, y, width, height;  // mouse box
  uint32_t event;
  std::size_t element;      // the lamp's place in the chain (0 is the background)
  // Rows with token 0 are skipped by the tests that drive lamps through tokens.
  uint32_t token;           // 0: FLARE, which shows its own counter
  // Where the lamp record is expected to sit, and the corner from which the drawing test samples
  // the lamp's square.
  int icon_x, icon_y;
};

// Each button as the panel's pilot sees it: its mouse box, key event, lamp and lamp token.
//   name         mouse box             event   chain token  icon
const ButtonCase ButtonCases[] = {
    {"MSTR",      39, 176, 75, 71,  66241, 1,  364, 40, 179},
    {"GUN",       159, 176, 73, 72, 66376, 2,  620, 160, 179},
    {"HELL FIRE", 280, 177, 72, 71, 65560, 3,  11,  279, 179},
    {"NAV",       396, 176, 74, 71, 66379, 4,  619, 397, 179},
    {"STROBE",    517, 177, 72, 69, 66377, 5,  622, 517, 179},
    {"ANTI COLL", 631, 177, 73, 71, 66239, 6,  368, 631, 179},
    {"AVNC",      38, 288, 76, 73,  66293, 7,  773, 40, 291},
    {"RED SMOKE", 159, 289, 74, 71, 66378, 8,  621, 159, 291},
    {"FLARE",     276, 288, 76, 72, 66579, 9,  0,   279, 291},
    {"PANEL",     396, 288, 74, 70, 65750, 10, 10,  398, 291},
    {"TAXI",      515, 288, 72, 73, 66240, 11, 369, 516, 291},
    {"LLDG FORM", 630, 289, 74, 70, 65751, 12, 14,  630, 291},
};
// Relies on FLARE being the ninth row of ButtonCases; reordering the table moves this reference.
const ButtonCase& Flare = ButtonCases[8];

// Compared as a whole vector after each update, so both the set and the order of these fourteen
// ids matter.
const uint32_t RefreshedTokens[] = {14, 369, 13, 367, 773, 769, 563, 619, 11, 368, 364, 740, 1, 61};

// Drains the simulator's queue, so each check sees only the events sent since the previous call.
std::vector<KeyEvent> take_events() { return Simulator::instance().take_key_events(); }
// nullopt while the gauge has the variable unpublished, which the life-cycle test checks before
// set-up and after the end.
std::optional<double> apupower() { return Simulator::instance().named_value("apupower"); }

class LightsPanelThroughHost : public GaugeTest {
 protected:
  LightsPanelThroughHost() : GaugeTest("orvikpwrlts") {}
  // Loaded, started and through its first cycle, with no events pending.
  std::unique_ptr<Gauge> running_gauge() const {
    auto gauge = Gauge::load(path_);
    gauge->start();
    gauge->update();
    take_events();
    return gauge;
  }
  static double lamp_value(const Gauge& gauge, const ButtonCase& button) {
    return gauge.elements().at(button.element).value;
  }
  // Goes through capture_state, which also takes the pending key events out of the simulator, so
  // calling it between a click and take_events would lose that click's event.
  static int lamp_frame(const Gauge& gauge, const ButtonCase& button) {
    return gaugehost::capture_state(gauge).elements.at(button.element).frame;
  }
};

TEST_P(LightsPanelThroughHost, ChainAndFramesMatchTheButtons) {
  auto gauge = running_gauge();
  // The background at index 0 plus one lamp for each of the twelve buttons.
  ASSERT_EQ(gauge->elements().size(), 13u);
  EXPECT_EQ(gauge->width(), 750);
  EXPECT_EQ(gauge->height(), 528);
  for (const ButtonCase& button : ButtonCases) {
    const gaugehost::Element& lamp = gauge->elements()[button.element];
    ASSERT_EQ(lamp.kind, IconKind) << button.name;
    EXPECT_EQ(lamp.record->position.x, button.icon_x) << button.name;
    EXPECT_EQ(lamp.record->position.y, button.icon_y) << button.name;
    EXPECT_EQ(lamp.as<IconElement>().source.token_id, button.token) << button.name;
    // Frame 0 shows when the lamp's value is 0 and frame 1 when it is 1, as the FLARE and token
    // tests check through lamp_frame; the two frames differ by one row in height.
    ASSERT_EQ(lamp.frames.size(), 2u) << button.name;
    EXPECT_EQ(lamp.frames[0]->width, 73) << button.name;
    EXPECT_EQ(lamp.frames[0]->height, 69) << button.name;
    EXPECT_EQ(lamp.frames[1]->width, 73) << button.name;
    EXPECT_EQ(lamp.frames[1]->height, 68) << button.name;
    EXPECT_EQ(lamp.frames[0]->bits, 8) << button.name;
    EXPECT_EQ(lamp.frames[1]->bits, 8) << button.name;
  }
}

TEST_P(LightsPanelThroughHost, ClickInEachBoxSendsItsEventOnce) {
  auto gauge = running_gauge();
  for (const ButtonCase& b : ButtonCases) {
    // The four inclusive corners and the centre: for MSTR the bottom right is 39 + 75 - 1 = 113,
    // 176 + 71 - 1 = 246.
    const struct {
      const char* where;
      int x, y;
    } points[] = {
        {"top left", b.x, b.y},
        {"top right", b.x + b.width - 1, b.y},
        {"bottom left", b.x, b.y + b.height - 1},
        {"bottom right", b.x + b.width - 1, b.y + b.height - 1},
        {"centre", b.x + b.width / 2, b.y + b.height / 2},
    };
    for (const auto& p : points) {
      // click returns how many mouse functions it called; exactly one per point, with exactly one
      // event.
      EXPECT_EQ(gauge->click(p.x, p.y), 1) << b.name << " " << p.where;
      EXPECT_EQ(take_events(), (std::vector<KeyEvent>{{b.event, 0}})) << b.name << " " << p.where;
    }
  }
}

TEST_P(LightsPanelThroughHost, ClicksOutsideTheBoxesSendNothing) {
  auto gauge = running_gauge();
  struct Point {
    std::string name;
    int x, y;
  };
  std::vector<Point> points = {
      {"between MSTR and GUN", 136, 210},
      {"between the rows", 76, 268},
      {"on the divider bar", 374, 260},
      {"on the title", 650, 57},
      {"on a label", 76, 147},
      {"top left corner", 0, 0},
      {"bottom right corner", 749, 527},
  };
  for (const ButtonCase& b : ButtonCases) {
    const std::string n = b.name;
    // x - 1 and x + width are the first columns outside the half-open box, and y - 1 and y +
    // height the first rows outside it.
    points.push_back({n + " left of box", b.x - 1, b.y + b.height / 2});
    points.push_back({n + " right of box", b.x + b.width, b.y + b.height / 2});
    points.push_back({n + " above box", b.x + b.width / 2, b.y - 1});
    points.push_back({n + " below box", b.x + b.width / 2, b.y + b.height});
    points.push_back({n + " diagonally off the top left", b.x - 1, b.y - 1});
    points.push_back({n + " diagonally off the bottom right", b.x + b.width, b.y + b.height});
  }
  for (const Point& p : points) {
    EXPECT_EQ(gauge->click(p.x, p.y), 0) << p.name;
    EXPECT_TRUE(take_events().empty()) << p.name;
  }
  // A stray FLARE call would have stepped its counter, which the next update would show as frame
  // 1.
  gauge->update();
  EXPECT_EQ(lamp_frame(*gauge, Flare), 0) << "the FLARE counter moved without a FLARE click";
}

// Every pixel of the panel: a click sends an event exactly where one box covers it.
TEST_P(LightsPanelThroughHost, EveryPixelReachesAtMostTheBoxUnderIt) {
  auto gauge = running_gauge();
  // All 750 by 528 pixels are clicked in turn; the first mismatch ends the test so one fault does
  // not produce hundreds of thousands of failures.
  for (int y = 0; y < gauge->height(); ++y) {
    for (int x = 0; x < gauge->width(); ++x) {
      std::vector<KeyEvent> expected;
      for (const ButtonCase& b : ButtonCases) {
        // Every box that covers the pixel adds its event, so overlapping boxes would expect
        // several events rather than hide one.
        if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) expected.push_back({b.event, 0});
      }
      const int called = gauge->click(x, y);
      const std::vector<KeyEvent> sent = take_events();
      // Both the number of functions called and the exact events must match; a silent function
      // that sent nothing would still fail on the count.
      if (called != static_cast<int>(expected.size()) || sent != expected) {
        ADD_FAILURE() << "click at " << x << "," << y << ": " << called << " functions, " << sent.size()
                      << " events, expected " << expected.size();
        return;
      }
    }
  }
}

// A SendKeyEvent that notes what the FLARE lamp shows at the moment its event arrives.
struct FlareSpy {
  // State lives in static members because SendKeyEvent takes a plain function pointer that cannot
  // carry an object.
  static inline gaugehost::Element* flare = nullptr;
  static inline SendKeyEventService forward = nullptr;
  static inline std::vector<double> lamp_at_event;
  // Reads the lamp through its own value callback at the moment the event arrives, then hands the
  // event on so the simulator still records it.
  static uint32_t GAUGE_ABI send(uint32_t event, uint32_t value) {
    if (event == FlareEventId) lamp_at_event.push_back(flare->as<IconElement>().value_callback(flare->record));
    return forward(event, value);
  }
};

// Swaps SendKeyEvent in the simulator's service table for FlareSpy::send and puts the saved one
// back on destruction; copying is deleted so the table is restored exactly once.
class SpyOnKeyEvents {
 public:
  explicit SpyOnKeyEvents(gaugehost::Element& flare) : table_(*Simulator::instance().services()) {
    FlareSpy::flare = &flare;
    // The current entry is saved before it is replaced; the other order would forward to the spy
    // itself.
    FlareSpy::forward = table_.SendKeyEvent;
    FlareSpy::lamp_at_event.clear();
    table_.SendKeyEvent = &FlareSpy::send;
  }
  ~SpyOnKeyEvents() { table_.SendKeyEvent = FlareSpy::forward; }
  SpyOnKeyEvents(const SpyOnKeyEvents&) = delete;
  SpyOnKeyEvents& operator=(const SpyOnKeyEvents&) = delete;

 private:
  PanelServices& table_;
};

// The clicks toggle the counter 1, 0, 1; the lamp value seen by the spy equals the value after the
// following update, so each click steps the counter before it sends the event.
TEST_P(LightsPanelThroughHost, FlareClicksLightThenDarkenItsLampSendingAfterEachStep) {
  auto gauge = running_gauge();
  ASSERT_EQ(lamp_frame(*gauge, Flare), 0);
  SpyOnKeyEvents spy(gauge->elements()[Flare.element]);
  const struct {
    const char* name;
    double lamp;
  } clicks[] = {{"first click lights", 1.0}, {"second click darkens", 0.0}, {"third click lights again", 1.0}};
  for (std::size_t i = 0; i < std::size(clicks); ++i) {
    ASSERT_EQ(gauge->click(Flare.x + 10, Flare.y + 10), 1) << clicks[i].name;
    EXPECT_EQ(take_events(), (std::vector<KeyEvent>{{FlareEventId, 0}})) << clicks[i].name;
    ASSERT_EQ(FlareSpy::lamp_at_event.size(), i + 1) << clicks[i].name;
    EXPECT_EQ(FlareSpy::lamp_at_event[i], clicks[i].lamp) << clicks[i].name << ": event sent before the step";
    gauge->update();
    EXPECT_EQ(lamp_value(*gauge, Flare), clicks[i].lamp) << clicks[i].name;
    EXPECT_EQ(lamp_frame(*gauge, Flare), static_cast<int>(clicks[i].lamp)) << clicks[i].name;
  }
}

TEST_P(LightsPanelThroughHost, FlareClickBeforeTheFirstCycleIsUndoneByTheReset) {
  auto gauge = Gauge::load(path_);
  // Set-up and start only; the click lands before any cycle.
  gauge->start();  // set-up and start, no cycle yet
  ASSERT_EQ(gauge->click(Flare.x + 1, Flare.y + 1), 1);
  EXPECT_EQ(take_events(), (std::vector<KeyEvent>{{FlareEventId, 0}}));
  // The first of these cycles resets the counter the early click set to 1, so the lamp reads 0.
  gauge->update(2);
  EXPECT_EQ(lamp_value(*gauge, Flare), 0.0) << "the first cycle did not reset the counter";
  // From 0 the next click lights the lamp (without the reset it would darken it).
  gauge->click(Flare.x + 1, Flare.y + 1);
  gauge->update();
  EXPECT_EQ(lamp_value(*gauge, Flare), 1.0);
}

// apupower is absent before set-up, reads 0 after start, 1 from the first cycle on, and is removed
// again at the end.
TEST_P(LightsPanelThroughHost, ApuPowerOverTheGaugesLife) {
  auto gauge = Gauge::load(path_);
  EXPECT_EQ(apupower(), std::nullopt) << "published before set-up";
  gauge->start();
  EXPECT_EQ(apupower(), std::optional<double>(0.0)) << "between set-up and the first cycle";
  gauge->update();
  EXPECT_EQ(apupower(), std::optional<double>(1.0)) << "after the first cycle";
  gauge->update(3);
  EXPECT_EQ(apupower(), std::optional<double>(1.0)) << "after later cycles";
  gauge->end();
  EXPECT_EQ(apupower(), std::nullopt) << "after the end";
}

// end and start without reloading keep the module's memory: FLARE stays at 1 with no reset, and
// the next click takes it to 0.
TEST_P(LightsPanelThroughHost, EndingAndStartingAgainKeepsStateWithoutReset) {
  auto gauge = running_gauge();
  gauge->click(Flare.x + 5, Flare.y + 5);
  gauge->update();
  ASSERT_EQ(lamp_value(*gauge, Flare), 1.0);
  gauge->end();
  // Drops whatever events the end and the first run left, so the emptiness check later covers only
  // the second start and its cycles.
  take_events();
  gauge->start();
  EXPECT_EQ(apupower(), std::optional<double>(1.0)) << "published again and reads 1 at once";
  gauge->update(2);
  EXPECT_EQ(lamp_value(*gauge, Flare), 1.0) << "FLARE state lost or reset on the second run";
  EXPECT_EQ(apupower(), std::optional<double>(1.0));
  EXPECT_TRUE(take_events().empty());
  gauge->click(Flare.x + 5, Flare.y + 5);
  gauge->update();
  EXPECT_EQ(lamp_value(*gauge, Flare), 0.0) << "the counter carries on from the first run";
  gauge->end();
  EXPECT_EQ(apupower(), std::nullopt);
}

// For each token-driven lamp, every other lamp token is set to 0 and this one to 1, so a lamp
// wired to the wrong token shows up as a wrong frame.
TEST_P(LightsPanelThroughHost, EachLampFollowsItsOwnToken) {
  auto gauge = running_gauge();
  for (const ButtonCase& lit : ButtonCases) {
    if (lit.token == 0) continue;
    for (const ButtonCase& b : ButtonCases) {
      if (b.token != 0) set(b.token, 0.0);
    }
    set(lit.token, 1.0);
    gauge->update();
    for (const ButtonCase& b : ButtonCases) {
      // Rows are told apart by address, since two rows could share a token value.
      const int expected = &b == &lit ? 1 : 0;
      EXPECT_EQ(lamp_frame(*gauge, b), expected) << "token " << lit.token << " (" << lit.name << ") set, lamp "
                                                 << b.name;
      EXPECT_EQ(lamp_value(*gauge, b), expected) << lit.name << " set, lamp " << b.name;
    }
  }
}

TEST_P(LightsPanelThroughHost, ClickingAButtonLeavesItsLampToTheToken) {
  auto gauge = running_gauge();
  for (const ButtonCase& b : ButtonCases) {
    if (b.token == 0) continue;
    // The click sends the button's event, but with its token left as it was the lamp must stay
    // dark.
    gauge->click(b.x + 3, b.y + 3);
    gauge->update();
    EXPECT_EQ(lamp_frame(*gauge, b), 0) << b.name << " lit without its token";
  }
}

// Each value is written to every lamp token and must come back from the lamp's value unchanged;
// NaN is checked with isnan because NaN never compares equal.
TEST_P(LightsPanelThroughHost, OddTokenValuesReachTheHostUnchanged) {
  auto gauge = running_gauge();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double value;
  } rows[] = {{"half", 0.5}, {"two", 2.0}, {"negative", -3.25}, {"large", 1e300},
              {"infinity", inf}, {"minus infinity", -inf}, {"smallest subnormal", 4.9e-324}, {"NaN", nan}};
  for (const auto& row : rows) {
    for (const ButtonCase& b : ButtonCases) {
      if (b.token != 0) set(b.token, row.value);
    }
    gauge->update();
    for (const ButtonCase& b : ButtonCases) {
      if (b.token == 0) continue;
      const double shown = lamp_value(*gauge, b);
      if (std::isnan(row.value)) {
        EXPECT_TRUE(std::isnan(shown)) << row.name << " on " << b.name;
      } else {
        EXPECT_EQ(shown, row.value) << row.name << " on " << b.name;
      }
    }
    // FLARE reads its own counter, not a token, so no token value may reach it.
    EXPECT_EQ(lamp_value(*gauge, Flare), 0.0) << row.name << " reached the FLARE lamp";
  }
}

TEST_P(LightsPanelThroughHost, EveryUpdateRefreshesTheFourteenTokensInOrder) {
  auto gauge = Gauge::load(path_);
  gauge->start();
  // Start alone refreshes nothing; refreshing happens only on updates.
  EXPECT_TRUE(Simulator::instance().refreshed().empty()) << "refreshed before the first update";
  const std::vector<uint32_t> expected(std::begin(RefreshedTokens), std::end(RefreshedTokens));
  for (int update = 1; update <= 3; ++update) {
    gauge->update();
    EXPECT_EQ(Simulator::instance().refreshed(), expected) << "update " << update;
  }
  // A click between updates must not change which tokens are refreshed or their order.
  gauge->click(Flare.x + 2, Flare.y + 2);
  gauge->update();
  EXPECT_EQ(Simulator::instance().refreshed(), expected) << "update after a click";
}

// As drawn: every lamp's whole square is painted (no transparent pixel anywhere on the panel),
// unlit lenses are dark green, lit ones bright green.
TEST_P(LightsPanelThroughHost, LampsAreDrawnDarkOrBrightOverTheirWholeSquare) {
  // The backdrop fills the image wherever nothing opaque is drawn, so any pixel of this colour is
  // a transparent pixel of the panel.
  constexpr uint32_t Backdrop = 0xFF00FF;
  for (const double token : {0.0, 1.0}) {
    const char* state = token == 0.0 ? "unlit" : "lit";
    // A fresh gauge each pass keeps the FLARE counter at 0, so one click in the lit pass lights
    // it.
    auto gauge = running_gauge();
    for (const ButtonCase& b : ButtonCases) {
      if (b.token != 0) set(b.token, token);
    }
    if (token == 1.0) gauge->click(Flare.x + 4, Flare.y + 4);
    gauge->update();
    const gaugehost::Image image = gaugehost::render(*gauge, {.backdrop = Backdrop});
    int backdrop_pixels = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) backdrop_pixels += rgb_at(image, x, y) == Backdrop ? 1 : 0;
    }
    EXPECT_EQ(backdrop_pixels, 0) << state << ": transparent pixels let the backdrop through";
    for (const ButtonCase& b : ButtonCases) {
      int bright = 0, dark = 0, total = 0;
      // A square inset by 2 pixels: 64 rows and 69 columns from the icon corner, inside both lamp
      // frames.
      for (int y = b.icon_y + 2; y < b.icon_y + 66; ++y) {
        for (int x = b.icon_x + 2; x < b.icon_x + 71; ++x) {
          const uint32_t c = rgb_at(image, x, y);
          // Splits 0xRRGGBB into its channels; the bright and dark tests are disjoint because g >=
          // 200 and g < 70 cannot both hold.
          const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, bl = c & 0xFF;
          bright += (g >= 200 && r < 80 && bl < 80) ? 1 : 0;
          dark += (g < 70 && r < 50 && bl < 50) ? 1 : 0;
          ++total;
        }
      }
      if (token == 1.0) {
        EXPECT_EQ(bright, total) << b.name << " lit";
      } else {
        EXPECT_EQ(dark, total) << b.name << " unlit";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, LightsPanelThroughHost, AllBuilds(), BuildName());

}  // namespace
}  // namespace gaugetest
