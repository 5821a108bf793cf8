// @NAME@: @SUMMARY@.
// Where each part is lies in the layout table (geometry.h), shared with the art
// (paint_@FOLDER@.cpp); here each part is bound to its token and its callback and put into the
// chain. Every record is built by the framework's builders (framework/module/record_builders.h).
#include "framework/module/module_life_cycle.h"
#include "framework/module/readout_text.h"
#include "framework/module/record_builders.h"

#include "geometry.h"

using namespace @NAME@_layout;

namespace {

// The token each part reads.
@{needle
constexpr uint32_t NeedleToken = @NEEDLE_TOKEN@;
@}
@{readout
constexpr uint32_t ReadoutToken = @READOUT_TOKEN@;
constexpr uint32_t ReadoutFontWeight = 700;
@}
@{lamp
constexpr uint32_t LampToken = @LAMP_TOKEN@;
constexpr double LampAbove = @LAMP_ABOVE@;  // lit while the token is above this
@}
@{tape
constexpr uint32_t TapeToken = @TAPE_TOKEN@;
@}
@{button
constexpr uint32_t ButtonToken = @BUTTON_TOKEN@;  // the button's lamp shows it
constexpr uint32_t ButtonEvent = @BUTTON_EVENT@;  // the key event a click sends
@}

// Each callback is called once an update, in chain order, just after the host refreshed its
// element's source. Any double is a valid result: NaN and the infinities come through too.
@{needle

// The needle value: the token, held on the scale. NaN is not compared true and passes; the host
// draws it at the first calibration point.
double GAUGE_ABI NeedleCallback(ElementHeader* element) {
  const double v = element_record<NeedleElement>(element).source.value;
  return v > ScaleHigh ? ScaleHigh : v < ScaleLow ? ScaleLow : v;
}
@}
@{readout

// The readout writes its text every update and returns 0.
double GAUGE_ABI ReadoutCallback(ElementHeader* element) {
  StringElement& readout = element_record<StringElement>(element);
  write_readout(readout, "%3.0f", readout.source.value);
  return 0.0;
}
@}
@{lamp

// The lamp's frame: 1 (lit) above the limit, else 0 (unlit); NaN leaves it unlit.
double GAUGE_ABI LampCallback(ElementHeader* element) {
  return element_record<IconElement>(element).source.value > LampAbove ? 1.0 : 0.0;
}
@}
@{tape

// The tape's height: the token; the host holds it between TapeLow and TapeHigh and draws NaN at
// TapeLow.
double GAUGE_ABI TapeCallback(ElementHeader* element) {
  return element_record<MovingImageElement>(element).y_source.value;
}
@}
@{button

// The button's lamp: lit while its token is above 0. The click only sends the key event: the
// lamp follows the token, which the simulator switches in answer.
double GAUGE_ABI ButtonLampCallback(ElementHeader* element) {
  return element_record<IconElement>(element).source.value > 0.0 ? 1.0 : 0.0;
}
@}

}  // namespace

extern GaugeHeader Gauge;
@{tape
extern MovingImageElement Tape;
@}
@{lamp
extern IconElement Lamp;
@}
@{button
extern IconElement ButtonLamp;
@}
@{readout
extern StringElement Readout;
@}
@{needle
extern NeedleElement Needle;
@}

namespace {

// The chain, in drawing order: each part lies over the ones before it, so the needle comes last.
constexpr ElementHeader* DrawingOrder[] = {
    &GaugeBackground.header,
@{tape
    &Tape.header,
@}
@{lamp
    &Lamp.header,
@}
@{button
    &ButtonLamp.header,
@}
@{readout
    &Readout.header,
@}
@{needle
    &Needle.header,
@}
};
constinit auto Chain = chain_links(DrawingOrder);

// Every element has a failure list of its own, all zero.
constinit FailureList BackgroundFailures{};
@{tape
constinit FailureList TapeFailures{};
@}
@{lamp
constinit FailureList LampFailures{};
@}
@{button
constinit FailureList ButtonLampFailures{};
@}
@{readout
constinit FailureList ReadoutFailures{};
@}
@{needle
constinit FailureList NeedleFailures{};

// Clockwise around the pivot, rising in value.
//                                   point                      value
constinit NonlinearityPoint Scale[] = {
    {.point = {LowMarkX, LowMarkY}, .value = ScaleLow},
    {.point = {MidMarkX, MidMarkY}, .value = ScaleMid},
    {.point = {HighMarkX, HighMarkY}, .value = ScaleHigh},
};
@}

// The mouse list: its parent, a child per push button, the end of the parent and of the list.
constinit MouseRect Mouse[] = {
    mouse_list_edge(MouseParent),
@{button
    push_button({ButtonX, ButtonY, ButtonWidth, ButtonHeight}, send_key_event<ButtonEvent>),
@}
    mouse_list_edge(MouseEndOfParent),
    mouse_list_edge(MouseEndOfList),
};

}  // namespace

constinit StaticImageElement GaugeBackground =
    background_element(Gauge, next_list_of(GaugeBackground.header, DrawingOrder, Chain), BackgroundFailures);
@{tape

constinit MovingImageElement Tape = moving_image_element(
    {
        .position = {TapeX, TapeY},
        .resource_id = TapeResourceId,
        .token_id = TapeToken,
        .y_min = TapeLow,
        .y_max = TapeHigh,
        .y_callback = TapeCallback,
    },
    Gauge, next_list_of(Tape.header, DrawingOrder, Chain), TapeFailures);
@}
@{lamp

constinit IconElement Lamp = icon_element(
    {
        .position = {LampX, LampY},
        .resource_id = LampResourceId,
        .frame_count = 2,
        .token_id = LampToken,
        .value_callback = LampCallback,
    },
    Gauge, next_list_of(Lamp.header, DrawingOrder, Chain), LampFailures);
@}
@{button

constinit IconElement ButtonLamp = icon_element(
    {
        .position = {ButtonX, ButtonY},
        .resource_id = ButtonResourceId,
        .frame_count = 2,
        .token_id = ButtonToken,
        .value_callback = ButtonLampCallback,
    },
    Gauge, next_list_of(ButtonLamp.header, DrawingOrder, Chain), ButtonLampFailures);
@}
@{readout

constinit StringElement Readout = readout_element(
    {
        .position = {ReadoutX, ReadoutY},
        .token_id = ReadoutToken,
        .box_size = {ReadoutWidth, ReadoutHeight},
        .font_weight = ReadoutFontWeight,
        .update_callback = ReadoutCallback,
    },
    Gauge, next_list_of(Readout.header, DrawingOrder, Chain), ReadoutFailures);
@}
@{needle

constinit NeedleElement Needle = needle_element(
    {
        .resource_id = NeedleResourceId,
        .pivot = {PivotX, PivotY},
        .bitmap_pivot = {NeedlePivotX, NeedlePivotY},
        .token_id = NeedleToken,
        .value_callback = NeedleCallback,
    },
    Scale, Gauge, next_list_of(Needle.header, DrawingOrder, Chain), NeedleFailures);
@}

// The gauge is named like its file: the panel file names it so.
constinit GaugeHeader Gauge = gauge_header("@NAME@", Mouse, GaugeCallback<NoGaugeSteps>);

extern "C" {
GAUGE_EXPORT constinit ModuleLinkage Linkage = single_gauge_linkage(Gauge);
}
