// orviktq: the engine instrument display. One background, fourteen bar tapes, eight limit
// lights and seven readouts in a single chain, the module-level token records refreshed at every
// update and the shared steps cleared at the first cycle.
//
// Where each element sits, its bitmaps, token and range are the layout table (geometry.h); here
// each element is bound to its callbacks and linked into the chain.
#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

#include "engine_display.h"
#include "framework/module/module_life_cycle.h"
#include "framework/module/record_builders.h"

using engine_display::At;

extern GaugeHeader EngineDisplayGauge;
extern StringElement TorqueReadoutRight, TorqueReadoutLeft, TgtReadoutLeft, TgtReadoutRight, FuelTotalReadout,
    NgReadoutLeft, NgReadoutRight;
extern MovingImageElement TorqueTapeRight, TorqueTapeLeft, TorqueHighTapeLeft, TorqueHighTapeRight, TgtTapeLeft,
    TgtTapeRight, FuelTapeLeft, FuelTapeRight, NgTapeLeft, NgTapeRight, RotorHighTape, RotorTape, EngTapeLeft,
    EngTapeRight;
extern IconElement EngGreenLightLeft, EngGreenLightRight, FuelYellowLightLeft, FuelRedLightLeft,
    FuelYellowLightRight, FuelRedLightRight, EngYellowLightLeft, EngYellowLightRight;

namespace {

using engine_display::ElementCount;
static_assert(ElementCount == 30);
static_assert(At::TorqueTapeRight < At::TorqueTapeLeft && At::TorqueTapeRight < At::TorqueHighTapeLeft &&
              At::TorqueTapeRight < At::TorqueHighTapeRight && At::TgtTapeLeft < At::TgtTapeRight &&
              At::NgTapeLeft < At::NgTapeRight);

// The chain positions as addresses; row i is the element at position i of At.
constexpr ElementHeader* DrawingOrder[] = {
    &GaugeBackground.header,
    &TorqueReadoutRight.header,
    &TorqueTapeRight.header,
    &TorqueReadoutLeft.header,
    &TorqueTapeLeft.header,
    &TgtReadoutLeft.header,
    &TgtReadoutRight.header,
    &FuelTotalReadout.header,
    &NgReadoutLeft.header,
    &NgReadoutRight.header,
    &TorqueHighTapeLeft.header,
    &TorqueHighTapeRight.header,
    &TgtTapeLeft.header,
    &TgtTapeRight.header,
    &FuelTapeLeft.header,
    &FuelTapeRight.header,
    &NgTapeLeft.header,
    &NgTapeRight.header,
    &RotorHighTape.header,
    &EngGreenLightLeft.header,
    &EngGreenLightRight.header,
    &FuelYellowLightLeft.header,
    &FuelRedLightLeft.header,
    &RotorTape.header,
    &FuelYellowLightRight.header,
    &FuelRedLightRight.header,
    &EngYellowLightLeft.header,
    &EngYellowLightRight.header,
    &EngTapeLeft.header,
    &EngTapeRight.header,
};
static_assert(std::size(DrawingOrder) == ElementCount);

// Every element's next_list holds the one element after it and a null; the last element's
// next_list is null itself.
template <std::size_t... Index>
consteval auto make_chain_links(std::index_sequence<Index...>) {
  return std::array<std::array<ElementHeader*, 2>, sizeof...(Index)>{{{DrawingOrder[Index + 1], nullptr}...}};
}
constinit const auto ChainLinks = make_chain_links(std::make_index_sequence<ElementCount - 1>{});

consteval ElementHeader* const* next_of(At element) {
  return element + 1 == ElementCount ? nullptr : ChainLinks[element].data();
}

// One all-zero failure list per element, by chain position.
constinit std::array<FailureList, ElementCount> Failures{};

consteval FailureList& failures_of(At element) { return Failures[element]; }

// ---------------------------------------------------------------------------------------------
// The layout table checked once, here where the module is built.

constexpr bool overlaps(int32_t a0, int32_t a_len, int32_t b0, int32_t b_len) {
  return a0 < b0 + b_len && b0 < a0 + a_len;
}

// A tape window or a light frame on the background.
struct Rect {
  uint32_t id;
  int32_t x, y, w, h;
};

consteval std::array<Rect, engine_display::TapeCount + engine_display::LightCount> bitmap_rects() {
  std::array<Rect, engine_display::TapeCount + engine_display::LightCount> rects{};
  std::size_t n = 0;
  for (const auto& t : engine_display::Tapes) {
    rects[n++] = {t.resource_id, t.x, t.y, engine_display::TapeWidth, engine_display::shape(t.strip).height / 2};
  }
  for (const auto& l : engine_display::Lights) {
    rects[n++] = {l.resource_id, l.x, l.y, engine_display::TapeWidth, engine_display::lamp_height(l.lamp)};
  }
  return rects;
}

// Each element in exactly one table; ids well formed and distinct; tapes and lights on the
// background and apart (only the readout boxes overlap); ranges rising; readout boxes ending
// two pixels past the right edge with room for text.
consteval bool layout_consistent() {
  using namespace engine_display;
  std::array<int, ElementCount> seen{};
  seen[Background] = 1;
  for (const auto& t : Tapes) ++seen[t.at];
  for (const auto& l : Lights) ++seen[l.at];
  for (const auto& r : Readouts) ++seen[r.at];
  for (int count : seen) {
    if (count != 1) return false;
  }
  const auto rects = bitmap_rects();
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& a = rects[i];
    if (!is_element_resource_id(a.id)) return false;
    if (a.x < 0 || a.y < 0 || a.x + a.w > BackgroundWidth || a.y + a.h > BackgroundHeight) return false;
    for (std::size_t j = i + 1; j < rects.size(); ++j) {
      const Rect& b = rects[j];
      if (a.id == b.id) return false;  // distinct ids: their second bitmaps, id + 1, never collide
      if (overlaps(a.x, a.w, b.x, b.w) && overlaps(a.y, a.h, b.y, b.h)) return false;
    }
  }
  for (const auto& t : Tapes) {
    if (!(t.y_min < t.y_max)) return false;
  }
  for (const auto& r : Readouts) {
    if (r.x < 0 || r.x >= BackgroundWidth || r.y < 0 || r.y + static_cast<int32_t>(ReadoutBoxHeight) > BackgroundHeight) {
      return false;
    }
  }
  return true;
}
static_assert(layout_consistent(), "engine display layout: an element missing or doubled, an id clash or overlap");

// ---------------------------------------------------------------------------------------------
// Builders: the table's row of an element, made into its record.

template <class Row, std::size_t N>
consteval const Row& row_of(const Row (&table)[N], At element) {
  for (const Row& row : table) {
    if (row.at == element) return row;
  }
  throw "element not in this table";
}

consteval MovingImageElement tape(At element, ElementCallback x_callback, ElementCallback y_callback) {
  const engine_display::Tape& row = row_of(engine_display::Tapes, element);
  return moving_image_element(
      {
          .position = {row.x, row.y},
          .resource_id = row.resource_id,
          .token_id = row.token,
          .y_min = row.y_min,
          .y_max = row.y_max,
          .y_callback = y_callback,
          .x_callback = x_callback,
      },
      EngineDisplayGauge, next_of(element), failures_of(element));
}

constexpr uint32_t LightFrames = 2;

// A light's own source is bound to no token: it reads a module record.
consteval IconElement light(At element, ElementCallback value_callback) {
  const engine_display::Light& row = row_of(engine_display::Lights, element);
  return icon_element(
      {
          .position = {row.x, row.y},
          .resource_id = row.resource_id,
          .frame_count = LightFrames,
          .token_id = 0,
          .value_callback = value_callback,
      },
      EngineDisplayGauge, next_of(element), failures_of(element));
}

consteval StringElement readout(At element, ElementCallback update_callback) {
  const engine_display::Readout& row = row_of(engine_display::Readouts, element);
  return readout_element(
      {
          .position = {row.x, row.y},
          .token_id = row.token,
          .box_size = {engine_display::readout_box_width(row), engine_display::ReadoutBoxHeight},
          .font_weight = engine_display::ReadoutFontWeight,
          .update_callback = update_callback,
      },
      EngineDisplayGauge, next_of(element), failures_of(element));
}

constinit MouseRect EngineDisplayMouse[] = {
    mouse_list_edge(MouseParent),
    mouse_list_edge(MouseEndOfParent),
    mouse_list_edge(MouseEndOfList),
};

// The gauge's own steps in the life cycle: the module records refreshed in order at every
// update, the shared steps cleared once per loading.
struct EngineDisplaySteps {
  static constexpr auto& module_variables = EngineModuleVariables;
  static void first_cycle_resets() { reset_shared_steps(); }
};

}  // namespace

constinit StaticImageElement GaugeBackground =
    background_element(EngineDisplayGauge, next_of(At::Background), failures_of(At::Background));

// TORQUE: the right green tape computes the step; its twin and the two over-range tapes show it.
constinit MovingImageElement TorqueTapeRight = tape(At::TorqueTapeRight, TorqueStepXCallback, TorqueStepYCallback);
constinit MovingImageElement TorqueTapeLeft = tape(At::TorqueTapeLeft, TapeXPassCallback, TorqueLowCopyYCallback);
constinit MovingImageElement TorqueHighTapeLeft =
    tape(At::TorqueHighTapeLeft, TapeXPassCallback, TorqueHighCopyYCallback);
constinit MovingImageElement TorqueHighTapeRight =
    tape(At::TorqueHighTapeRight, TapeXPassCallback, TorqueHighCopyYCallback);
constinit StringElement TorqueReadoutLeft = readout(At::TorqueReadoutLeft, TorqueReadoutCallback);
constinit StringElement TorqueReadoutRight = readout(At::TorqueReadoutRight, TorqueReadoutCallback);

// TGT: the left tape computes the step in whole hundreds of degrees, the right one shows it.
constinit MovingImageElement TgtTapeLeft = tape(At::TgtTapeLeft, TgtStepXCallback, TgtStepYCallback);
constinit MovingImageElement TgtTapeRight = tape(At::TgtTapeRight, TapeXPassCallback, TgtStepCopyYCallback);
constinit StringElement TgtReadoutLeft = readout(At::TgtReadoutLeft, TgtReadoutCallback);
constinit StringElement TgtReadoutRight = readout(At::TgtReadoutRight, TgtReadoutCallback);

// Ng: the left tape computes the step; both readouts share the one painted window.
constinit MovingImageElement NgTapeLeft = tape(At::NgTapeLeft, NgStepXCallback, NgStepYCallback);
constinit MovingImageElement NgTapeRight = tape(At::NgTapeRight, TapeXPassCallback, NgStepCopyYCallback);
constinit StringElement NgReadoutLeft = readout(At::NgReadoutLeft, NgReadoutCallback);
constinit StringElement NgReadoutRight = readout(At::NgReadoutRight, NgReadoutCallback);

// FUEL: each column's tape and lights follow that column's token only.
constinit MovingImageElement FuelTapeLeft = tape(At::FuelTapeLeft, TapeXPassCallback, FuelTapeYCallback);
constinit MovingImageElement FuelTapeRight = tape(At::FuelTapeRight, TapeXPassCallback, FuelTapeYCallback);
constinit IconElement FuelYellowLightLeft =
    light(At::FuelYellowLightLeft, FuelYellowLightCallback<FuelLeftRecord>);
constinit IconElement FuelRedLightLeft = light(At::FuelRedLightLeft, FuelRedLightCallback<FuelLeftRecord>);
constinit IconElement FuelYellowLightRight =
    light(At::FuelYellowLightRight, FuelYellowLightCallback<FuelRightRecord>);
constinit IconElement FuelRedLightRight = light(At::FuelRedLightRight, FuelRedLightCallback<FuelRightRecord>);
constinit StringElement FuelTotalReadout = readout(At::FuelTotalReadout, FuelTotalReadoutCallback);

// ENG RTR: the red speed tapes hide themselves above 94 % (both callbacks make the test), the
// engine columns' lights take over, the rotor's green band rises above its red tape.
constinit MovingImageElement EngTapeLeft = tape(At::EngTapeLeft, SpeedTapeXCallback, SpeedTapeYCallback);
constinit MovingImageElement EngTapeRight = tape(At::EngTapeRight, SpeedTapeXCallback, SpeedTapeYCallback);
constinit MovingImageElement RotorTape = tape(At::RotorTape, SpeedTapeXCallback, SpeedTapeYCallback);
constinit MovingImageElement RotorHighTape = tape(At::RotorHighTape, TapeXPassCallback, RotorHighTapeYCallback);
constinit IconElement EngYellowLightLeft = light(At::EngYellowLightLeft, EngYellowLightCallback);
constinit IconElement EngYellowLightRight = light(At::EngYellowLightRight, EngYellowLightCallback);
constinit IconElement EngGreenLightLeft = light(At::EngGreenLightLeft, EngGreenLightCallback);
constinit IconElement EngGreenLightRight = light(At::EngGreenLightRight, EngGreenLightCallback);

constinit GaugeHeader EngineDisplayGauge = {
    .header_version = GaugeHeaderVersion,
    .gauge_name = "orviktq",
    .element_list = GaugeRootCell,
    .host_word_w11 = GaugeHostWord,
    .mouse_rects = EngineDisplayMouse,
    .gauge_callback = GaugeCallback<EngineDisplaySteps>,
};

extern "C" {
GAUGE_EXPORT constinit ModuleLinkage Linkage = single_gauge_linkage(EngineDisplayGauge);
}
