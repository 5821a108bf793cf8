// orvikpwrlts: the LIGHTS panel. Twelve square lamp push-buttons in two rows of six. Eleven
// lamps show a host token; the FLARE lamp shows a two-state counter the panel keeps itself.
// Every click sends one key event. The panel also publishes "apupower" for other gauges and
// refreshes fourteen module-level variables at every update.
#include <array>
#include <cstddef>
#include <utility>

#include "framework/module/module_life_cycle.h"
#include "framework/module/record_builders.h"

#include "buttons.h"

namespace {

using lights_panel::Button;
using lights_panel::ButtonCount;
using lights_panel::Buttons;
using lights_panel::FlareButton;
using lights_panel::FlareEvent;

constexpr uint32_t ApuPowerTypeCode = NamedVariableInt32;
constexpr const char* ApuPowerName = "apupower";

constexpr MouseBox mouse_box(const Button& button) {
  return {button.box.x, button.box.y, button.box.width, button.box.height};
}

// The host walks the children in this order (indices into Buttons): LLDG FORM, TAXI, PANEL,
// FLARE, NAV, STROBE, ANTI COLL, HELL FIRE, MSTR, GUN, AVNC, RED SMOKE.
constexpr std::size_t MouseOrder[ButtonCount] = {11, 10, 9, 8, 3, 4, 5, 2, 0, 1, 6, 7};

// Refreshed in this order at every update; nothing on the panel reads them.
constexpr uint32_t RefreshedTokens[] = {14, 369, 13, 367, 773, 769, 563, 619, 11, 368, 364, 740, 1, 61};

constexpr bool overlaps(int32_t a0, int32_t a_len, int32_t b0, int32_t b_len) {
  return a0 < b0 + b_len && b0 < a0 + a_len;
}

constexpr bool boxes_overlap(const MouseBox& a, const MouseBox& b) {
  return overlaps(a.x, a.width, b.x, b.width) && overlaps(a.y, a.height, b.y, b.height);
}

// Ids unique and well formed, events unique, boxes and lamps inside the panel and apart, and
// exactly one button (FLARE) without a token.
consteval bool buttons_consistent() {
  using namespace lights_panel;
  std::size_t buttons_without_token = 0;
  for (std::size_t i = 0; i < ButtonCount; ++i) {
    const Button& a = Buttons[i];
    if (!is_element_resource_id(a.resource_id)) return false;
    if (a.token == 0) ++buttons_without_token;
    if (a.box.width <= 0 || a.box.height <= 0) return false;
    if (a.box.x < 0 || a.box.y < 0 || a.box.x + a.box.width > BackgroundWidth ||
        a.box.y + a.box.height > BackgroundHeight) {
      return false;
    }
    if (a.icon_x < 0 || a.icon_y < 0 || a.icon_x + UnlitFrameWidth > BackgroundWidth ||
        a.icon_y + UnlitFrameHeight > BackgroundHeight) {
      return false;
    }
    for (std::size_t j = i + 1; j < ButtonCount; ++j) {
      const Button& b = Buttons[j];
      // Frame 1 of each lamp is resource_id + 1, so ids 0x100 apart never collide.
      if (a.resource_id == b.resource_id || a.event == b.event) return false;
      if (boxes_overlap(mouse_box(a), mouse_box(b))) return false;
      if (overlaps(a.icon_x, UnlitFrameWidth, b.icon_x, UnlitFrameWidth) &&
          overlaps(a.icon_y, UnlitFrameHeight, b.icon_y, UnlitFrameHeight)) {
        return false;
      }
    }
  }
  return buttons_without_token == 1 && Buttons[FlareButton].token == 0 && Buttons[FlareButton].event == FlareEvent;
}
static_assert(buttons_consistent(), "button table: ids, events, boxes or icons clash");

consteval bool mouse_order_is_permutation() {
  bool seen[ButtonCount] = {};
  for (std::size_t index : MouseOrder) {
    if (index >= ButtonCount || seen[index]) return false;
    seen[index] = true;
  }
  return true;
}
static_assert(mouse_order_is_permutation(), "every button has exactly one mouse rectangle");

}  // namespace

// Module state: zero at load, touched only on the host's panel thread.
int32_t ApuPower = 0;     // published as "apupower"; 1 from the first cycle on
int32_t FlareToggle = 0;  // FLARE lamp: 0 unlit, 1 lit

// The eleven token lamps: the token's value is the frame, passed on untouched.
double GAUGE_ABI LampValueCallback(ElementHeader* element) {
  return element_record<IconElement>(element).source.value;
}

double GAUGE_ABI FlareLampCallback(ElementHeader* /*element*/) { return static_cast<double>(FlareToggle); }

// A plain button: its one key event, value 0.
template <uint32_t Event>
int32_t GAUGE_ABI SendKeyMouseFunction(uint32_t /*host_value_a*/, uint32_t /*host_value_b*/) {
  panel_services().SendKeyEvent(Event, 0);
  return 0;
}

// The lamp follows the counter whatever the host does with the event, so the counter moves
// first and the event goes out after.
int32_t GAUGE_ABI FlareMouseFunction(uint32_t /*host_value_a*/, uint32_t /*host_value_b*/) {
  const int32_t next = FlareToggle + 1;
  FlareToggle = next == 2 ? 0 : next;
  panel_services().SendKeyEvent(FlareEvent, 0);
  return 0;
}

template <std::size_t... I>
constexpr std::array<ModuleVariable, sizeof...(I)> make_variables(std::index_sequence<I...>) {
  return {ModuleVariable{.token_id = RefreshedTokens[I], .value = 0.0}...};
}
constinit std::array<ModuleVariable, std::size(RefreshedTokens)> LightsVariables =
    make_variables(std::make_index_sequence<std::size(RefreshedTokens)>{});

struct LightsSteps {
  static constexpr auto& module_variables = LightsVariables;

  static void set_up() { panel_services().PublishNamedVariable(&ApuPower, ApuPowerTypeCode, ApuPowerName); }
  static void first_cycle_resets() {
    ApuPower = 1;
    FlareToggle = 0;
  }
  // After the template has released the sound library.
  static void end() { panel_services().WithdrawNamedVariable(ApuPowerName); }
};

extern GaugeHeader LightsGauge;
extern std::array<IconElement, ButtonCount> LightsLamps;

namespace {

constinit FailureList BackgroundFailures{};
constinit std::array<FailureList, ButtonCount> LampFailures{};

// Each element's next_list: the following lamp, then null. The last lamp has none.
using NextList = std::array<ElementHeader*, 2>;

template <std::size_t... I>
constexpr std::array<NextList, ButtonCount - 1> make_lamp_next(std::index_sequence<I...>) {
  return {NextList{&LightsLamps[I + 1].header, nullptr}...};
}
constinit const std::array<NextList, ButtonCount - 1> LampNext =
    make_lamp_next(std::make_index_sequence<ButtonCount - 1>{});
constinit ElementHeader* const BackgroundNext[] = {&LightsLamps[0].header, nullptr};

template <std::size_t I>
constexpr MouseFunction mouse_function_of() {
  if constexpr (Buttons[I].token == 0) {
    return FlareMouseFunction;
  } else {
    return SendKeyMouseFunction<Buttons[I].event>;
  }
}

template <std::size_t... K>
constexpr std::array<MouseRect, ButtonCount + 3> make_mouse_rects(std::index_sequence<K...>) {
  return {mouse_list_edge(MouseParent),
          push_button(mouse_box(Buttons[MouseOrder[K]]), mouse_function_of<MouseOrder[K]>())...,
          mouse_list_edge(MouseEndOfParent), mouse_list_edge(MouseEndOfList)};
}
constinit std::array<MouseRect, ButtonCount + 3> LightsMouse =
    make_mouse_rects(std::make_index_sequence<ButtonCount>{});

}  // namespace

constinit StaticImageElement GaugeBackground = background_element(LightsGauge, BackgroundNext, BackgroundFailures);

namespace {

template <std::size_t I>
consteval IconElement lamp() {
  const Button& button = Buttons[I];
  return icon_element(
      {
          .position = {button.icon_x, button.icon_y},
          .resource_id = button.resource_id,
          .frame_count = 2,
          .token_id = button.token,
          .value_callback = button.token == 0 ? FlareLampCallback : LampValueCallback,
      },
      LightsGauge, I + 1 < ButtonCount ? LampNext[I].data() : nullptr, LampFailures[I]);
}

template <std::size_t... I>
constexpr std::array<IconElement, ButtonCount> make_lamps(std::index_sequence<I...>) {
  return {lamp<I>()...};
}

}  // namespace

// In panel order, which is the chain order after the background.
constinit std::array<IconElement, ButtonCount> LightsLamps = make_lamps(std::make_index_sequence<ButtonCount>{});

constinit GaugeHeader LightsGauge = {
    .header_version = GaugeHeaderVersion,
    .gauge_name = "orvikpwrlts",
    .element_list = GaugeRootCell,
    .host_word_w11 = GaugeHostWord,
    .mouse_rects = LightsMouse.data(),
    .gauge_callback = GaugeCallback<LightsSteps>,
};

extern "C" {
GAUGE_EXPORT constinit ModuleLinkage Linkage = single_gauge_linkage(LightsGauge);
}
