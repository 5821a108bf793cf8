// hosttest: a small gauge of our own that exercises every part of the host: one element of
// each kind, a calibration table with a stretch longer than half a turn, two push buttons and a
// published named variable. Built for the tests only, never shipped.
//
// Chain: background 0x100 -> moving image 0x1100 (window 0x1101) -> icon 0x1200..0x1202 ->
//        needle 0x1300 -> string.
// Tokens: 3 moves the image, 4 picks the icon frame, 6 turns the needle, 7 is the readout's
//         value, 9 (module-level, refreshed at ServiceRefresh) hides the icon while above 0.
// Buttons: (40, 36, 10 x 8) sends key event 501 and counts into "hosttest_clicks";
//          (52, 36, 10 x 8) sends key event 502.
#include "framework/module/module_life_cycle.h"
#include "framework/module/readout_text.h"
#include "framework/module/record_builders.h"

extern GaugeHeader TestGauge;
extern MovingImageElement TestTape;
extern IconElement TestLamp;
extern NeedleElement TestNeedle;
extern StringElement TestReadout;

namespace {

int32_t ClickCount = 0;

constinit ModuleVariable TestModuleVariables[] = {
    {.token_id = 9, .value = 0.0},
};

double GAUGE_ABI TapeXCallback(ElementHeader* element) {
  return element_record<MovingImageElement>(element).x_source.value;
}
double GAUGE_ABI TapeYCallback(ElementHeader* element) {
  return element_record<MovingImageElement>(element).y_source.value;
}
double GAUGE_ABI LampCallback(ElementHeader* element) {
  set_hidden(*element, TestModuleVariables[0].value > 0.0);
  return element_record<IconElement>(element).source.value;
}
double GAUGE_ABI NeedleCallback(ElementHeader* element) {
  return element_record<NeedleElement>(element).source.value;
}
double GAUGE_ABI ReadoutCallback(ElementHeader* element) {
  StringElement& readout = element_record<StringElement>(element);
  write_readout(readout, "%.0f", readout.source.value);
  return 0.0;
}
int32_t GAUGE_ABI FirstButton(uint32_t, uint32_t) {
  ++ClickCount;
  panel_services().SendKeyEvent(501, 0);
  return 0;
}
int32_t GAUGE_ABI SecondButton(uint32_t, uint32_t) {
  panel_services().SendKeyEvent(502, 0);
  return 0;
}

struct TestSteps {
  static constexpr auto& module_variables = TestModuleVariables;
  static void set_up() {
    panel_services().PublishNamedVariable(&ClickCount, NamedVariableInt32, "hosttest_clicks");
  }
  static void end() { panel_services().WithdrawNamedVariable("hosttest_clicks"); }
};

constinit FailureList Failures[5]{};

constinit ElementHeader* const BackgroundNext[] = {&TestTape.header, nullptr};
constinit ElementHeader* const TapeNext[] = {&TestLamp.header, nullptr};
constinit ElementHeader* const LampNext[] = {&TestNeedle.header, nullptr};
constinit ElementHeader* const NeedleNext[] = {&TestReadout.header, nullptr};

// Clockwise around the pivot (32, 24): right, then up (270 degrees further, the long way
// round), then up-right (45 degrees further).
//          point        value
constinit NonlinearityPoint TestScale[] = {
    {.point = {44, 24}, .value = 0.0},
    {.point = {32, 12}, .value = 100.0},
    {.point = {40, 16}, .value = 150.0},
};

constinit MouseRect TestMouse[] = {
    mouse_list_edge(MouseParent),
    {.rect_kind = MouseChild, .box = {40, 36, 10, 8}, .cursor = 5, .mouse_flags = MouseClickFlag,
     .mouse_function = FirstButton},
    {.rect_kind = MouseChild, .box = {52, 36, 10, 8}, .cursor = 5, .mouse_flags = MouseClickFlag,
     .mouse_function = SecondButton},
    mouse_list_edge(MouseEndOfParent),
    mouse_list_edge(MouseEndOfList),
};

constinit StaticImageElement TestBackground = background_element(TestGauge, BackgroundNext, Failures[0]);

constinit ElementHeader* const TestRoot[] = {&TestBackground.header};

}  // namespace

constinit MovingImageElement TestTape = {
    .header = element_header(MovingImageKind, 0x1100, {2, 4}, TestGauge, TapeNext, Failures[1]),
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = 3, .value = 0.0},
    .y_min = 100.0,
    .y_max = 200.0,
    .x_callback = TapeXCallback,
    .y_callback = TapeYCallback,
};

constinit IconElement TestLamp = {
    .header = element_header(IconKind, 0x1200, {10, 4}, TestGauge, LampNext, Failures[2]),
    .source = {.token_id = 4, .value = 0.0},
    .frame_mode = 3,
    .frame_count = 3,
    .value_callback = LampCallback,
};

constinit NeedleElement TestNeedle = {
    .header = element_header(NeedleKind, 0x1300, {32, 24}, TestGauge, NeedleNext, Failures[3], {1, 1}),
    .source = {.token_id = 6, .value = 0.0},
    .nonlinearity = TestScale,
    .nonlinearity_count = 3,
    .value_callback = NeedleCallback,
};

constinit StringElement TestReadout = readout_element(
    {.position = {0, 34}, .token_id = 7, .box_size = {30, 12}, .font_weight = 800, .update_callback = ReadoutCallback},
    TestGauge, nullptr, Failures[4]);

constinit GaugeHeader TestGauge = {
    .header_version = GaugeHeaderVersion,
    .gauge_name = "hosttest",
    .element_list = TestRoot,
    .host_word_w11 = GaugeHostWord,
    .mouse_rects = TestMouse,
    .gauge_callback = GaugeCallback<TestSteps>,
};

extern "C" {
GAUGE_EXPORT constinit ModuleLinkage Linkage = single_gauge_linkage(TestGauge);
}
