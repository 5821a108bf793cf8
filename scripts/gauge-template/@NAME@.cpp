// @NAME@: a needle over a 0 to 100 dial following token @NEEDLE_TOKEN@, and a readout of token
// @READOUT_TOKEN@. Positions and the calibration are the layout table (geometry.h).
#include <iterator>

#include "framework/module/module_life_cycle.h"
#include "framework/module/readout_text.h"
#include "framework/module/record_builders.h"

#include "geometry.h"

using namespace @NAME@_layout;

namespace {

constexpr uint32_t NeedleToken = @NEEDLE_TOKEN@;
constexpr uint32_t ReadoutToken = @READOUT_TOKEN@;
constexpr uint32_t ReadoutFontWeight = 700;

// The needle value: the token, held on the scale. NaN is not compared true and passes; the host
// draws it at the first calibration point.
double GAUGE_ABI NeedleCallback(ElementHeader* element) {
  const double v = element_record<NeedleElement>(element).source.value;
  return v > ScaleHigh ? ScaleHigh : v < ScaleLow ? ScaleLow : v;
}

// The readout writes its text every update and returns 0.
double GAUGE_ABI ReadoutCallback(ElementHeader* element) {
  StringElement& readout = element_record<StringElement>(element);
  write_readout(readout, "%3.0f", readout.source.value);
  return 0.0;
}

}  // namespace

extern GaugeHeader Gauge;
extern StringElement Readout;
extern NeedleElement Needle;

namespace {

constinit FailureList BackgroundFailures{};
constinit FailureList ReadoutFailures{};
constinit FailureList NeedleFailures{};

// The chain: background, then the readout, then the needle drawn over both.
constinit ElementHeader* const BackgroundNext[] = {&Readout.header, nullptr};
constinit ElementHeader* const ReadoutNext[] = {&Needle.header, nullptr};

// Clockwise around the pivot, rising in value.
//                                   point                      value
constinit NonlinearityPoint Scale[] = {
    {.point = {LowMarkX, LowMarkY}, .value = ScaleLow},
    {.point = {MidMarkX, MidMarkY}, .value = ScaleMid},
    {.point = {HighMarkX, HighMarkY}, .value = ScaleHigh},
};

constinit MouseRect Mouse[] = {
    mouse_list_edge(MouseParent),
    mouse_list_edge(MouseEndOfParent),
    mouse_list_edge(MouseEndOfList),
};

}  // namespace

constinit StaticImageElement GaugeBackground = background_element(Gauge, BackgroundNext, BackgroundFailures);

constinit StringElement Readout = readout_element(
    {
        .position = {ReadoutX, ReadoutY},
        .token_id = ReadoutToken,
        .box_size = {ReadoutWidth, ReadoutHeight},
        .font_weight = ReadoutFontWeight,
        .update_callback = ReadoutCallback,
    },
    Gauge, ReadoutNext, ReadoutFailures);

constinit NeedleElement Needle = {
    .header = element_header(NeedleKind, NeedleResourceId, {PivotX, PivotY}, Gauge, nullptr, NeedleFailures,
                             {NeedlePivotX, NeedlePivotY}),
    .source = {.token_id = NeedleToken, .value = 0.0},
    .nonlinearity = Scale,
    .nonlinearity_count = std::size(Scale),
    .value_callback = NeedleCallback,
};

// The gauge is named like its file: the panel file names it so.
constinit GaugeHeader Gauge = {
    .header_version = GaugeHeaderVersion,
    .gauge_name = "@NAME@",
    .element_list = GaugeRootCell,
    .host_word_w11 = GaugeHostWord,
    .mouse_rects = Mouse,
    .gauge_callback = GaugeCallback<NoGaugeSteps>,
};

extern "C" {
GAUGE_EXPORT constinit ModuleLinkage Linkage = single_gauge_linkage(Gauge);
}
