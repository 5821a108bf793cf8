// The engine display through the host, on both builds: the records as the host reads them, the
// tapes' steps and bands, the limit lights, the readouts, hostile token values, the shared steps
// across updates and restarts, and what the drawn gauge shows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gauges/engine_display/geometry.h"
#include "host_fixture.h"

namespace gaugetest {
namespace {

using gaugehost::Element;
using gaugehost::Image;
using gaugehost::Simulator;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double IntMin = -2147483648.0;

constexpr uint32_t Ng = 135, Eng = 136, Tgt = 155, Torque = 156, Rotor = 161, FuelR = 303, FuelL = 304,
                   FuelTotal = 791;

// Chain positions, in drawing order, as the module's layout table names them.
using engine_display::At;
using enum engine_display::At;

// The rows of a layout table by chain position.
template <class Row, std::size_t N>
std::vector<At> in_chain_order(const Row (&rows)[N]) {
  std::vector<At> elements;
  for (const Row& row : rows) elements.push_back(row.at);
  std::sort(elements.begin(), elements.end());
  return elements;
}
const std::vector<At> Lights = in_chain_order(engine_display::Lights);
const std::vector<At> Tapes = in_chain_order(engine_display::Tapes);
// The tapes whose callbacks hide them above 94 %.
const At SpeedTapes[] = {RotorTape, EngTapeLeft, EngTapeRight};

// Exact equality, NaN equal to NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Every token the display reads at 0, the rest as given.
using Tokens = std::vector<std::pair<uint32_t, double>>;

class EngineDisplay : public GaugeTest {
 protected:
  EngineDisplay() : GaugeTest("orviktq", Load::started) {}
  // One update with every token at 0 except those given. The host throws if a readout wrote
  // past its buffer or left it without a NUL, so this also checks the guard bytes.
  void update_with(const Tokens& tokens) {
    for (uint32_t token : {Ng, Eng, Tgt, Torque, Rotor, FuelR, FuelL, FuelTotal}) set(token, 0.0);
    for (const auto& [token, value] : tokens) set(token, value);
    ASSERT_NO_THROW(gauge_->update());
  }
  Element& at(At i) { return gauge_->elements()[i]; }
  // A copy tape's y callback called outside an update: the shared step as it stands now.
  double y_now(At i) { return at(i).as<MovingImageElement>().y_callback(at(i).record); }
  double light_now(At i) { return at(i).as<IconElement>().value_callback(at(i).record); }
  std::vector<At> lit() {
    std::vector<At> on;
    for (At light : Lights) {
      if (at(light).value == 1.0) on.push_back(light);
      EXPECT_TRUE(at(light).value == 0.0 || at(light).value == 1.0) << "light " << light;
    }
    return on;
  }
};

// Every element as the host reads it, against the layout table the module is built from: kind,
// bitmap, position, token and range or box of each row, and what every element shares (flags,
// the gauge, its own empty failure list, a one-element next_list, the last one null). The
// bitmaps the host loaded must have the shapes the table gives them.
TEST_P(EngineDisplay, RecordsAsTheHostReadsThem) {
  EXPECT_EQ(gauge_->name(), "orviktq");
  EXPECT_EQ(gauge_->header().header_version, 800u);
  EXPECT_EQ(gauge_->header().host_word_w11, 100u);
  EXPECT_EQ(gauge_->width(), engine_display::BackgroundWidth);
  EXPECT_EQ(gauge_->height(), engine_display::BackgroundHeight);
  ASSERT_EQ(gauge_->elements().size(), std::size_t{ElementCount});

  std::vector<const FailureList*> failure_lists;
  for (std::size_t i = 0; i < ElementCount; ++i) {
    const ElementHeader& h = *at(At(i)).record;
    SCOPED_TRACE(engine_display::ElementNames[i]);
    EXPECT_EQ(h.image_flags, DefaultImageFlags);
    EXPECT_EQ(h.gauge, &gauge_->header());
    EXPECT_EQ(h.pivot.x, 0);
    EXPECT_EQ(h.pivot.y, 0);
    ASSERT_NE(h.failure_list, nullptr);
    for (uint32_t word : h.failure_list->reserved_w0) EXPECT_EQ(word, 0u);
    for (const FailureList* other : failure_lists) EXPECT_NE(other, h.failure_list) << "shared failure list";
    failure_lists.push_back(h.failure_list);
    if (i + 1 < ElementCount) {
      ASSERT_NE(h.next_list, nullptr);
      EXPECT_EQ(h.next_list[1], nullptr) << "next_list holds more than one element";
    } else {
      EXPECT_EQ(h.next_list, nullptr) << "last element";
    }
  }

  std::vector<int> checked(ElementCount, 0);
  auto expect_placed = [&](At element, uint32_t kind, uint32_t resource, int x, int y) {
    const Element& e = at(element);
    ++checked[element];
    EXPECT_EQ(e.kind, kind);
    EXPECT_EQ(e.record->resource_id, resource);
    EXPECT_EQ(e.record->position.x, x);
    EXPECT_EQ(e.record->position.y, y);
  };
  {
    SCOPED_TRACE("Background");
    expect_placed(Background, StaticImageKind, 0x100, 0, 0);
  }
  for (const engine_display::Tape& row : engine_display::Tapes) {
    SCOPED_TRACE(engine_display::ElementNames[row.at]);
    expect_placed(row.at, MovingImageKind, row.resource_id, row.x, row.y);
    const Element& e = at(row.at);
    const auto& tape = e.as<MovingImageElement>();
    EXPECT_EQ(tape.x_source.token_id, 0u);
    EXPECT_EQ(tape.y_source.token_id, row.token);
    EXPECT_EQ(tape.y_min, row.y_min);
    EXPECT_EQ(tape.y_max, row.y_max);
    ASSERT_NE(e.bitmap, nullptr);
    ASSERT_NE(e.mask, nullptr);
    EXPECT_EQ(e.bitmap->width, engine_display::TapeWidth);
    EXPECT_EQ(e.bitmap->height, engine_display::shape(row.strip).height);
    EXPECT_EQ(e.mask->width, engine_display::TapeWidth);
    EXPECT_EQ(e.bitmap->height, 2 * e.mask->height);
  }
  for (const engine_display::Light& row : engine_display::Lights) {
    SCOPED_TRACE(engine_display::ElementNames[row.at]);
    expect_placed(row.at, IconKind, row.resource_id, row.x, row.y);
    const Element& e = at(row.at);
    const auto& icon = e.as<IconElement>();
    EXPECT_EQ(icon.source.token_id, 0u);
    EXPECT_EQ(icon.frame_mode, 3u);
    EXPECT_EQ(icon.frame_count, 2u);
    EXPECT_EQ(icon.reserved_w24[0], 0.0);
    EXPECT_EQ(icon.reserved_w24[1], 0.0);
    ASSERT_EQ(e.frames.size(), 2u);
    for (const auto* frame : e.frames) {
      EXPECT_EQ(frame->width, engine_display::TapeWidth);
      EXPECT_EQ(frame->height, engine_display::lamp_height(row.lamp));
    }
  }
  for (const engine_display::Readout& row : engine_display::Readouts) {
    SCOPED_TRACE(engine_display::ElementNames[row.at]);
    expect_placed(row.at, StringKind, NoResource, row.x, row.y);
    const auto& text = at(row.at).as<StringElement>();
    EXPECT_EQ(text.source.token_id, row.token);
    EXPECT_EQ(row.x + static_cast<int>(text.box_size.width), gauge_->width() + 2) << "box reaches to x 301";
    EXPECT_EQ(text.box_size.height, 26u);
    EXPECT_EQ(text.text_colour, 0x0000FF00u);
    EXPECT_EQ(text.back_colour, 0u);
    EXPECT_EQ(text.extra_colour, 0u);
    EXPECT_STREQ(text.font_face, "Glass Gauge");
    EXPECT_EQ(text.font_weight, 200u);
    EXPECT_EQ(text.font_charset, 1u);
    EXPECT_EQ(text.host_word_w73, 0x4240u);
  }
  EXPECT_EQ(checked, std::vector<int>(ElementCount, 1)) << "every element in exactly one row of the table";

  const auto& rects = gauge_->mouse_rects();
  ASSERT_EQ(rects.size(), 3u);
  const uint32_t kinds[] = {MouseParent, MouseEndOfParent, MouseEndOfList};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rects[i]->rect_kind, kinds[i]) << "mouse rect " << i;
    EXPECT_EQ(rects[i]->box.width, 0) << "mouse rect " << i;
    EXPECT_EQ(rects[i]->cursor, -1) << "mouse rect " << i;
    EXPECT_EQ(rects[i]->mouse_function, nullptr) << "mouse rect " << i;
  }
  EXPECT_EQ(gauge_->click(250, 350), 0);
}

// Worked tape values: steps truncated toward zero, the copies showing the step of the same
// update, the colour bands' lower bounds and the red speed tapes' hiding strictly above 94 %.
TEST_P(EngineDisplay, TapeValuesStepsAndBands) {
  struct Expect {
    At at;
    double y;
    int hidden = -1;  // -1: not checked
  };
  struct Row {
    const char* name;
    Tokens tokens;
    std::vector<Expect> expect;
  };
  // The token the tapes show as exactly 94 % (its row checks that they do), and the next double
  // up, the first token above the band: the hide test is strict, right at the edge.
  const double q94 = 94 * 163.84;
  const double above_q94 = std::nextafter(q94, Inf);
  const Row rows[] = {
      {"TGT 800 degrees", {{Tgt, 12855712}}, {{TgtTapeLeft, 8}, {TgtTapeRight, 8}}},
      {"TGT just below 800", {{Tgt, 12855711}}, {{TgtTapeLeft, 7}, {TgtTapeRight, 7}}},
      {"torque 120 %", {{Torque, 16384}},
       {{TorqueTapeRight, 10}, {TorqueTapeLeft, 10}, {TorqueHighTapeLeft, 12}, {TorqueHighTapeRight, 12}}},
      {"torque 110.0024 %", {{Torque, 15019}},
       {{TorqueTapeRight, 10}, {TorqueTapeLeft, 10}, {TorqueHighTapeLeft, 11}, {TorqueHighTapeRight, 11}}},
      {"torque 109.99 %", {{Torque, 15018}},
       {{TorqueTapeRight, 10}, {TorqueTapeLeft, 10}, {TorqueHighTapeLeft, 10}, {TorqueHighTapeRight, 10}}},
      {"torque 99.998 %", {{Torque, 13653}},
       {{TorqueTapeRight, 9}, {TorqueTapeLeft, 9}, {TorqueHighTapeLeft, 10}, {TorqueHighTapeRight, 10}}},
      {"torque 0", {{Torque, 0}},
       {{TorqueTapeRight, 0}, {TorqueTapeLeft, 0}, {TorqueHighTapeLeft, 10}, {TorqueHighTapeRight, 10}}},
      {"torque 140 %: over-range tapes full", {{Torque, 19115}},
       {{TorqueTapeRight, 10}, {TorqueHighTapeLeft, 14}, {TorqueHighTapeRight, 14}}},
      {"Ng 100 %", {{Ng, 16384}}, {{NgTapeLeft, 10}, {NgTapeRight, 10}}},
      {"Ng 99.99 %", {{Ng, 16383}}, {{NgTapeLeft, 9}, {NgTapeRight, 9}}},
      {"Ng 90 %", {{Ng, 14745.6}}, {{NgTapeLeft, 9}, {NgTapeRight, 9}}},
      {"Ng 50 %", {{Ng, 8192}}, {{NgTapeLeft, 5}, {NgTapeRight, 5}}},
      {"Ng -100 %", {{Ng, -16384}}, {{NgTapeLeft, -10}, {NgTapeRight, -10}}},
      {"Ng -1000 truncates to 0", {{Ng, -1000}}, {{NgTapeLeft, 0}, {NgTapeRight, 0}}},
      {"fuel 1.99", {{FuelL, 1.99}, {FuelR, 1.99}}, {{FuelTapeLeft, 2}, {FuelTapeRight, 2}}},
      {"fuel 2", {{FuelL, 2}, {FuelR, 2}}, {{FuelTapeLeft, 2}, {FuelTapeRight, 2}}},
      {"fuel 3.9", {{FuelL, 3.9}, {FuelR, 3.9}}, {{FuelTapeLeft, 2}, {FuelTapeRight, 2}}},
      {"fuel 4", {{FuelL, 4}, {FuelR, 4}}, {{FuelTapeLeft, 2}, {FuelTapeRight, 2}}},
      {"fuel 7", {{FuelL, 7}, {FuelR, 7}}, {{FuelTapeLeft, 3}, {FuelTapeRight, 3}}},
      {"fuel 31", {{FuelL, 31}, {FuelR, 31}}, {{FuelTapeLeft, 15}, {FuelTapeRight, 15}}},
      {"fuel columns apart", {{FuelL, 31}, {FuelR, 7}}, {{FuelTapeLeft, 15}, {FuelTapeRight, 3}}},
      {"ENG 15400: 93.994 %, shown", {{Eng, 15400}},
       {{EngTapeLeft, 93.994140625, 0}, {EngTapeRight, 93.994140625, 0}}},
      {"ENG 15400.5: still shown", {{Eng, 15400.5}},
       {{EngTapeLeft, 15400.5 / 163.84, 0}, {EngTapeRight, 15400.5 / 163.84, 0}}},
      {"ENG exactly 94 %: shown", {{Eng, q94}}, {{EngTapeLeft, 94, 0}, {EngTapeRight, 94, 0}}},
      {"ENG one double above 94 %: hidden", {{Eng, above_q94}},
       {{EngTapeLeft, above_q94 / 163.84, 1}, {EngTapeRight, above_q94 / 163.84, 1}}},
      {"ENG 15401: hidden, value all the same", {{Eng, 15401}},
       {{EngTapeLeft, 94.000244140625, 1}, {EngTapeRight, 94.000244140625, 1}}},
      {"ENG 16000: hidden", {{Eng, 16000}}, {{EngTapeLeft, 16000 / 163.84, 1}}},
      {"ENG 16056: hidden", {{Eng, 16056}}, {{EngTapeRight, 16056 / 163.84, 1}}},
      {"ENG 16057: hidden", {{Eng, 16057}}, {{EngTapeLeft, 16057 / 163.84, 1}}},
      {"ENG back to 15400: shown again", {{Eng, 15400}}, {{EngTapeLeft, 93.994140625, 0}, {EngTapeRight, 93.994140625, 0}}},
      {"rotor 0", {{Rotor, 0}}, {{RotorTape, 0, 0}, {RotorHighTape, 94}}},
      {"rotor 15401", {{Rotor, 15401}}, {{RotorTape, 94.000244140625, 1}, {RotorHighTape, 94.000244140625}}},
      {"rotor 100 %", {{Rotor, 16384}}, {{RotorTape, 100, 1}, {RotorHighTape, 100}}},
      {"rotor 104 %", {{Rotor, 17039.36}}, {{RotorHighTape, 104}}},
      {"rotor back to 0", {{Rotor, 0}}, {{RotorTape, 0, 0}, {RotorHighTape, 94}}},
  };
  for (const Row& row : rows) {
    update_with(row.tokens);
    for (const Expect& e : row.expect) {
      EXPECT_TRUE(same(at(e.at).y_value, e.y)) << row.name << ": element " << e.at << " shows " << at(e.at).y_value
                                               << ", want " << e.y;
      EXPECT_EQ(at(e.at).x_value, 0.0) << row.name << ": element " << e.at;
      if (e.hidden >= 0) {
        EXPECT_EQ(at(e.at).hidden(), e.hidden == 1) << row.name << ": element " << e.at;
      }
    }
    for (At tape : Tapes) {
      EXPECT_EQ(at(tape).record->image_flags & ~HiddenImageFlag, DefaultImageFlags) << row.name << ": element " << tape;
      if (tape != RotorTape && tape != EngTapeLeft && tape != EngTapeRight) {
        EXPECT_FALSE(at(tape).hidden()) << row.name << ": element " << tape;
      }
    }
  }
}

// Both callbacks of a red speed tape make the hide test, so the flag ends right whichever the
// host calls, and only the hidden bit changes.
TEST_P(EngineDisplay, SpeedTapeHideTestOnEitherCallback) {
  struct Row {
    const char* name;
    double v;
    bool hidden;
  };
  const Row rows[] = {
      {"above 94 %", 16000, true}, {"93.99 %", 15400, false}, {"15401", 15401, true},
      {"NaN shows", NaN, false},   {"infinity", Inf, true},   {"minus infinity", -Inf, false},
  };
  for (At tape : SpeedTapes) {
    auto& record = at(tape).as<MovingImageElement>();
    for (const bool use_x : {true, false}) {
      for (const Row& row : rows) {
        record.y_source.value = row.v;
        record.x_source.value = 3.5;
        const double result = use_x ? record.x_callback(&record.header) : record.y_callback(&record.header);
        const std::string where = std::string(row.name) + (use_x ? ", x callback" : ", y callback") +
                                  ", element " + std::to_string(tape);
        EXPECT_EQ(at(tape).hidden(), row.hidden) << where;
        EXPECT_EQ(record.header.image_flags & ~HiddenImageFlag, DefaultImageFlags) << where;
        EXPECT_TRUE(same(result, use_x ? 3.5 : row.v / 163.84)) << where;
      }
    }
  }
}

// Engine-speed and fuel bands of the limit lights; each fuel column's lights follow that
// column's token only.
TEST_P(EngineDisplay, LimitLightBands) {
  struct Row {
    const char* name;
    double e, left, right;
    std::vector<At> lit;
  };
  const double q94 = 94 * 163.84;
  const Row rows[] = {
      {"ENG 15400", 15400, 31, 31, {}},
      {"ENG 15400.5", 15400.5, 31, 31, {EngYellowLightLeft, EngYellowLightRight}},
      {"ENG exactly 94 %", q94, 31, 31, {EngYellowLightLeft, EngYellowLightRight}},
      {"ENG 16000", 16000, 31, 31, {EngYellowLightLeft, EngYellowLightRight}},
      {"ENG 16056", 16056, 31, 31, {}},
      {"ENG 16057", 16057, 31, 31, {EngGreenLightLeft, EngGreenLightRight}},
      {"fuel 1.99", 0, 1.99, 1.99, {FuelRedLightLeft, FuelRedLightRight}},
      {"fuel 2", 0, 2, 2, {}},
      {"fuel 2.01", 0, 2.01, 2.01, {FuelYellowLightLeft, FuelYellowLightRight}},
      {"fuel 3.99", 0, 3.99, 3.99, {FuelYellowLightLeft, FuelYellowLightRight}},
      {"fuel 4", 0, 4, 4, {}},
      {"fuel negative", 0, -3, -3, {FuelRedLightLeft, FuelRedLightRight}},
      {"left low, right full", 0, 1, 31, {FuelRedLightLeft}},
      {"left full, right low", 0, 31, 1, {FuelRedLightRight}},
      {"left yellow, right red", 0, 3, 0, {FuelYellowLightLeft, FuelRedLightRight}},
      {"left red, right yellow", 0, 0, 3, {FuelRedLightLeft, FuelYellowLightRight}},
  };
  for (const Row& row : rows) {
    update_with({{Eng, row.e}, {FuelL, row.left}, {FuelR, row.right}});
    EXPECT_EQ(lit(), row.lit) << row.name;
  }
}

// Readout texts, both readouts of a pair alike. Single precision is taken where the instrument
// always took it: the token (fuel total 16777217 reads as 16777216) and the quotient (Ng
// 4294967808 gives 26214403.125, printed from its float 26214404), but not after the torque
// product (31457291.25 would round to 31457292 as a float).
TEST_P(EngineDisplay, ReadoutTexts) {
  struct Row {
    const char* name;
    uint32_t token;
    double v;
    const char* text;
  };
  const Row rows[] = {
      {"Ng 100 %", Ng, 16384, "100"},
      {"Ng 99.99 %", Ng, 16383, "100"},
      {"Ng 50 %", Ng, 8192, "50"},
      {"Ng -100 %", Ng, -16384, "-100"},
      {"Ng 0", Ng, 0, "0"},
      {"Ng quotient through single precision", Ng, 4294967808.0, "26214404"},
      {"TGT 800", Tgt, 12855712, "800"},
      {"TGT 799.99994", Tgt, 12855711, "800"},
      {"TGT 0", Tgt, 0, "0"},
      {"torque 120 %", Torque, 16384, "120"},
      {"torque 99.998 %", Torque, 13653, "100"},
      {"torque 0", Torque, 0, "0"},
      {"torque product kept in double", Torque, 4294968832.0, "31457291"},
      {"fuel total 1000", FuelTotal, 1000, "750"},
      {"fuel total 333", FuelTotal, 333, "250"},
      {"fuel total 0", FuelTotal, 0, "0"},
      {"fuel total token through single precision", FuelTotal, 16777217, "12582912"},
  };
  for (const Row& row : rows) {
    update_with({{row.token, row.v}});
    for (At readout : {TorqueReadoutRight, TorqueReadoutLeft, TgtReadoutLeft, TgtReadoutRight, FuelTotalReadout,
                       NgReadoutLeft, NgReadoutRight}) {
      if (at(readout).as<StringElement>().source.token_id != row.token) continue;
      EXPECT_EQ(at(readout).text, row.text) << row.name << ": element " << readout;
      EXPECT_FALSE(at(readout).hidden()) << row.name;
    }
  }
}

// Values no simulator should send, on every token: the stated results, nothing hidden that
// should show, no crash, and every text within its buffer (the host checks the guard bytes).
TEST_P(EngineDisplay, HostileTokenValues) {
  struct Value {
    const char* name;
    double v;
    const char* text;  // readout text for every readout
  };
  const Value values[] = {
      {"NaN", NaN, "nan"}, {"inf", Inf, "inf"}, {"-inf", -Inf, "-inf"}, {"1e300", 1e300, "inf"}, {"-1e300", -1e300, "-inf"},
  };
  for (const Value& value : values) {
    const double v = value.v;
    const double q = v / 163.84;
    for (uint32_t token : {Ng, Eng, Tgt, Torque, Rotor, FuelR, FuelL, FuelTotal}) {
      const std::string where = std::string(value.name) + " on token " + std::to_string(token);
      update_with({{token, v}});
      // The steps fail to INT32_MIN; the bands' lower bounds hold what lies below them.
      const std::vector<std::pair<At, double>> tapes = {
          {TgtTapeLeft, token == Tgt ? IntMin : 0},
          {TgtTapeRight, token == Tgt ? IntMin : 0},
          {TorqueTapeRight, token == Torque ? IntMin : 0},
          {TorqueTapeLeft, token == Torque ? IntMin : 0},
          {TorqueHighTapeLeft, 10},
          {TorqueHighTapeRight, 10},
          {NgTapeLeft, token == Ng ? IntMin : 0},
          {NgTapeRight, token == Ng ? IntMin : 0},
          {FuelTapeLeft, 2},
          {FuelTapeRight, 2},
          {EngTapeLeft, token == Eng ? q : 0},
          {EngTapeRight, token == Eng ? q : 0},
          {RotorTape, token == Rotor ? q : 0},
          {RotorHighTape, token == Rotor && !(q < 94) ? q : 94},
      };
      for (const auto& [tape, y] : tapes) {
        EXPECT_TRUE(same(at(tape).y_value, y)) << where << ": element " << tape << " shows " << at(tape).y_value;
      }
      for (At tape : SpeedTapes) {
        const bool driven = at(tape).as<MovingImageElement>().y_source.token_id == token;
        EXPECT_EQ(at(tape).hidden(), driven && q > 94) << where << ": element " << tape;
      }
      std::vector<At> lit = {FuelRedLightLeft, FuelRedLightRight};
      if (token == Eng && v > 16056) lit = {EngGreenLightLeft, EngGreenLightRight, FuelRedLightLeft, FuelRedLightRight};
      if (token == FuelL && !(v < 2)) lit = {FuelRedLightRight};
      if (token == FuelR && !(v < 2)) lit = {FuelRedLightLeft};
      EXPECT_EQ(this->lit(), lit) << where;
      for (At readout : {TorqueReadoutRight, TorqueReadoutLeft, TgtReadoutLeft, TgtReadoutRight, FuelTotalReadout,
                         NgReadoutLeft, NgReadoutRight}) {
        const bool driven = at(readout).as<StringElement>().source.token_id == token;
        EXPECT_EQ(at(readout).text, driven ? value.text : "0") << where << ": element " << readout;
      }
    }
  }
  // The longest text a float can give is cut to the buffer, NUL-terminated.
  update_with({{FuelTotal, 3.4e38}});
  const std::string& text = at(FuelTotalReadout).text;
  EXPECT_EQ(text.size(), TextBufferCapacity - 1) << text;
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
}

// Every update asks for the four module records once each, in their stored order; before the
// first update they hold 0.0, which lights both fuel red lights and nothing else.
TEST_P(EngineDisplay, ModuleRecordsRefreshedInOrder) {
  for (At light : Lights) {
    const bool red = light == FuelRedLightLeft || light == FuelRedLightRight;
    EXPECT_EQ(light_now(light), red ? 1.0 : 0.0) << "before the first update: element " << light;
  }
  const std::vector<uint32_t> order = {Ng, Eng, FuelL, FuelR};
  for (int update = 0; update < 3; ++update) {
    update_with({{Eng, 16057}, {FuelL, 3}, {FuelR, 31}});
    EXPECT_EQ(Simulator::instance().refreshed(), order) << "update " << update;
  }
  // The lights read the records refreshed in the same update.
  EXPECT_EQ(lit(), (std::vector<At>{EngGreenLightLeft, EngGreenLightRight, FuelYellowLightLeft}));
}

// The shared steps: copies show the step of the same update; the first cycle (after the first
// update's callbacks) clears the steps once per loading; ending and starting again without
// unloading keeps them.
TEST_P(EngineDisplay, SharedStepsAcrossUpdatesAndRestart) {
  // Until the computing tapes first run: 0 everywhere, the over-range tapes at 10.
  auto copies_now = [&] {
    return std::vector<double>{y_now(TorqueTapeLeft), y_now(TorqueHighTapeLeft), y_now(TgtTapeRight), y_now(NgTapeRight)};
  };
  auto copies_shown = [&] {
    return std::vector<double>{at(TorqueTapeLeft).y_value, at(TorqueHighTapeLeft).y_value, at(TgtTapeRight).y_value,
                               at(NgTapeRight).y_value};
  };
  const std::vector<double> at_rest = {0, 10, 0, 0};
  const std::vector<double> high = {10, 12, 8, 10};  // torque 120 %, TGT 800, Ng 100 %
  const std::vector<double> low = {3, 10, 2, 4};
  const Tokens high_tokens = {{Torque, 16384}, {Tgt, 12855712}, {Ng, 16384}};
  const Tokens low_tokens = {{Torque, 5000}, {Tgt, 4000000}, {Ng, 7000}};
  EXPECT_EQ(copies_now(), at_rest) << "at load";

  update_with(high_tokens);
  EXPECT_EQ(copies_shown(), high) << "first update shows its own steps";
  EXPECT_EQ(copies_now(), at_rest) << "the first cycle clears the steps after the update";

  update_with(high_tokens);
  gauge_->update(3);
  EXPECT_EQ(copies_now(), high) << "later cycles clear nothing";

  update_with(low_tokens);
  EXPECT_EQ(copies_shown(), low) << "copies follow in the same update";

  update_with(high_tokens);
  gauge_->restart();
  EXPECT_EQ(copies_now(), high) << "kept through end and start";
  update_with(high_tokens);
  EXPECT_EQ(copies_now(), high) << "no second first-cycle reset after a restart";
}

// What the drawn gauge shows. Compared with the module's own bitmaps, so the test holds for any
// painting that keeps the layout.
class EngineDisplayDrawing : public EngineDisplay {
 protected:
  static uint32_t px(const gaugehost::DecodedBitmap& b, int x, int y) { return b.rgb[y * b.width + x]; }
  static int brightness(uint32_t rgb) { return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF); }
  // Every pixel of the top-left rectangle is left undrawn.
  static void expect_corner_transparent(const Image& image, const char* state) {
    int drawn = 0;
    for (int y = 0; y <= 221; ++y) {
      for (int x = 0; x <= 85; ++x) drawn += alpha_at(image, x, y) != 0;
    }
    EXPECT_EQ(drawn, 0) << state;
  }
  // The tape's window on the image shows strip rows from `first` on (pure black strip pixels
  // show what lies below); returns the summed brightness of what it shows.
  long expect_window_shows(const Image& image, At tape, int first, const char* state) {
    const Element& e = at(tape);
    const auto& pos = e.record->position;
    long sum = 0;
    int wrong = 0;
    for (int r = 0; r < e.mask->height; ++r) {
      for (int c = 0; c < e.mask->width; ++c) {
        const uint32_t strip = px(*e.bitmap, c, first + r);
        if (strip == 0) continue;
        wrong += rgb_at(image, pos.x + c, pos.y + r) != strip;
        sum += brightness(strip);
      }
    }
    EXPECT_EQ(wrong, 0) << state << ": element " << tape;
    return sum;
  }
};

// At y_min every tape shows its strip's unlit half, at y_max its lit half, and the lit half is
// the brighter one. The corner stays transparent in both states.
TEST_P(EngineDisplayDrawing, TapesEmptyAtMinimumFullAtMaximum) {
  update_with({});
  const Image rest = gaugehost::render(*gauge_);
  expect_corner_transparent(rest, "at rest");
  // The speed tapes at exactly 94 % are full and shown; the rotor is above 94 % and hidden.
  update_with({{Tgt, 12855712}, {Torque, 19115}, {Ng, 14745.6}, {FuelL, 31}, {FuelR, 30}, {Rotor, 94 * 163.84},
               {Eng, 94 * 163.84}});
  const Image full = gaugehost::render(*gauge_);
  expect_corner_transparent(full, "every tape full");
  // The rotor's green band needs its own state: full at 104 %, where the red rotor tape hides.
  update_with({{Rotor, 17039.36}});
  const Image rotor_full = gaugehost::render(*gauge_);
  for (At tape : Tapes) {
    const Element& e = at(tape);
    SCOPED_TRACE("element " + std::to_string(tape));
    ASSERT_EQ(e.bitmap->height, 2 * e.mask->height);
    const long dim = expect_window_shows(rest, tape, 0, "at y_min");
    const long lit = expect_window_shows(tape == RotorHighTape ? rotor_full : full, tape, e.mask->height, "at y_max");
    EXPECT_GT(lit, dim) << "the lower half of the strip is not the lit one";
  }
}

// A hidden speed tape leaves the background's painted dim segments in view.
TEST_P(EngineDisplayDrawing, HiddenSpeedTapeShowsThePaintedSegments) {
  update_with({{Eng, 16000}, {Rotor, 16384}});
  const Image image = gaugehost::render(*gauge_);
  const auto& background = *at(Background).bitmap;
  for (At tape : SpeedTapes) {
    ASSERT_TRUE(at(tape).hidden()) << "element " << tape;
    const auto& pos = at(tape).record->position;
    int wrong = 0, reddish = 0, count = 0;
    for (int r = 0; r < at(tape).mask->height && pos.y + r < background.height; ++r) {
      for (int c = 0; c < at(tape).mask->width; ++c) {
        const uint32_t painted = px(background, pos.x + c, pos.y + r);
        if (painted == 0) continue;
        ++count;
        wrong += rgb_at(image, pos.x + c, pos.y + r) != painted;
        reddish += ((painted >> 16) & 0xFF) > ((painted >> 8) & 0xFF) + 20;
      }
    }
    EXPECT_EQ(wrong, 0) << "element " << tape;
    EXPECT_GT(reddish, count / 2) << "element " << tape << ": no dim red paint under the tape";
  }
}

// The readout windows painted on the background (inclusive), from the layout table, and the
// readouts drawn in each.
using engine_display::ReadoutWindows;
std::vector<At> readouts_in(const engine_display::ReadoutWindow& w) {
  std::vector<At> readouts = {w.first};
  if (w.second != ElementCount) readouts.push_back(w.second);
  return readouts;
}
const At Readouts[] = {TorqueReadoutRight, TorqueReadoutLeft, TgtReadoutLeft, TgtReadoutRight, FuelTotalReadout,
                       NgReadoutLeft, NgReadoutRight};

// The table is the painting: every pixel of a window is tinted green (its dark border and its
// glass), the frame one pixel outside it is grey.
TEST_P(EngineDisplayDrawing, ReadoutWindowsAsPainted) {
  const auto& background = *at(Background).bitmap;
  auto tinted = [&](int x, int y) {
    const uint32_t c = px(background, x, y);
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return g > r && g > b;
  };
  for (const engine_display::ReadoutWindow& w : ReadoutWindows) {
    int untinted = 0, tinted_frame = 0;
    for (int y = w.y0 - 1; y <= w.y1 + 1; ++y) {
      for (int x = w.x0 - 1; x <= w.x1 + 1; ++x) {
        const bool inside = x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1;
        if (inside) {
          untinted += !tinted(x, y);
        } else {
          tinted_frame += tinted(x, y);
        }
      }
    }
    EXPECT_EQ(untinted, 0) << w.name;
    EXPECT_EQ(tinted_frame, 0) << w.name;
  }
}

// Three-digit readings, the widest texts the windows are made for, stay on each window's glass
// (a pixel clear of its border), and the two Ng numbers read as two: the blank between them is
// at least a digit wide (a third of a three-character number), the room a space would take.
// Each readout's ink is what changes when only it is shown over the gauge with every readout
// hidden.
TEST_P(EngineDisplayDrawing, ThreeDigitReadoutsStayInsideTheirWindows) {
  struct Row {
    const char* name;
    Tokens tokens;
    const char* tgt;
    const char* torque;
    const char* ng;
    const char* total;
  };
  const Row rows[] = {
      {"highest readings", {{Tgt, 14269840}, {Torque, 17476.27}, {Ng, 17694.72}, {FuelTotal, 1184}},
       "888", "128", "108", "888"},
      {"eights everywhere", {{Tgt, 14269840}, {Torque, 121241.6}, {Ng, 145489.92}, {FuelTotal, 1184}},
       "888", "888", "888", "888"},
      {"negative", {{Tgt, -1414128.32}, {Torque, -12014.93}, {Ng, -14417.92}, {FuelTotal, -117.34}},
       "-88", "-88", "-88", "-88"},
  };
  struct Ink {
    int count = 0, outside = 0, x0 = 1 << 20, x1 = -1;
    int width() const { return x1 - x0 + 1; }
  };
  auto ink_of = [&](At shown, const Image& without, const engine_display::ReadoutWindow& w) {
    set_hidden(*at(shown).record, false);
    const Image with = gaugehost::render(*gauge_);
    set_hidden(*at(shown).record, true);
    Ink ink;
    for (int y = 0; y < with.height; ++y) {
      for (int x = 0; x < with.width; ++x) {
        if (with.pixel(x, y) == without.pixel(x, y)) continue;
        ++ink.count;
        ink.outside += x <= w.x0 || x >= w.x1 || y <= w.y0 || y >= w.y1;
        ink.x0 = std::min(ink.x0, x);
        ink.x1 = std::max(ink.x1, x);
      }
    }
    return ink;
  };
  for (const Row& row : rows) {
    update_with(row.tokens);
    for (At r : {TgtReadoutLeft, TgtReadoutRight}) EXPECT_EQ(at(r).text, row.tgt) << row.name;
    for (At r : {TorqueReadoutLeft, TorqueReadoutRight}) EXPECT_EQ(at(r).text, row.torque) << row.name;
    for (At r : {NgReadoutLeft, NgReadoutRight}) EXPECT_EQ(at(r).text, row.ng) << row.name;
    EXPECT_EQ(at(FuelTotalReadout).text, row.total) << row.name;

    for (At r : Readouts) set_hidden(*at(r).record, true);
    const Image without = gaugehost::render(*gauge_);
    for (const engine_display::ReadoutWindow& w : ReadoutWindows) {
      std::vector<Ink> inks;
      for (At r : readouts_in(w)) {
        inks.push_back(ink_of(r, without, w));
        EXPECT_GT(inks.back().count, 20) << row.name << ", " << w.name << ": element " << r << " draws next to nothing";
        EXPECT_EQ(inks.back().outside, 0) << row.name << ", " << w.name << ": element " << r << " from x "
                                          << inks.back().x0 << " to " << inks.back().x1;
      }
      if (inks.size() == 2) {
        const int between = inks[1].x0 - inks[0].x1 - 1;
        EXPECT_GE(3 * between, std::max(inks[0].width(), inks[1].width()))
            << row.name << ": the Ng numbers end at x " << inks[0].x1 << " and start at " << inks[1].x0;
      }
    }
    for (At r : Readouts) set_hidden(*at(r).record, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, EngineDisplay, AllBuilds(), BuildName());
INSTANTIATE_TEST_SUITE_P(Builds, EngineDisplayDrawing, AllBuilds(), BuildName());

}  // namespace
}  // namespace gaugetest
