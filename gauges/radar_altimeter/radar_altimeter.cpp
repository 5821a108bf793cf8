// orvikradalt: the radar altimeter. A needle over a dial spread 0 to 200 ft over its left half
// and 200 to 1500 ft over its upper right quarter, and a four-digit readout below the dial
// centre that hides itself above 1500 ft. Both follow token 614 (height in metres), each
// through its own conversion to feet.
#include <iterator>

#include "framework/module/module_life_cycle.h"
#include "framework/module/readout_text.h"

namespace {

constexpr uint32_t HeightToken = 614;       // radar height, metres
constexpr double FeetPerMetre = 3.281;
constexpr double NeedleOffsetFt = 5.8;
constexpr float ReadoutOffsetFt = 5.5f;
constexpr double ScaleTopFt = 1500.0;       // needle clamp and readout hiding threshold

// Rounds to single precision. Every step of the readout goes through here so that no step
// keeps more precision than a float: the product is formed in double and rounded once.
inline float single(double x) { return static_cast<float>(x); }

}  // namespace

// Height in feet for the needle, in double precision, held at the top of the scale. No lower
// bound: below 0 ft the host decides what to show. NaN is not greater than the top and passes.
double GAUGE_ABI RadAltNeedleCallback(ElementHeader* element) {
  const double v = element_record<NeedleElement>(element).source.value;
  const double h = v * FeetPerMetre - NeedleOffsetFt;
  return h > ScaleTopFt ? ScaleTopFt : h;
}

// The readout works in single precision, rounding after every step, hides itself above the
// top of the scale (exactly 1500 and NaN stay shown) and writes its text either way.
double GAUGE_ABI RadAltReadoutCallback(ElementHeader* element) {
  StringElement& readout = element_record<StringElement>(element);
  float f = single(readout.source.value);
  f = single(static_cast<double>(f) * FeetPerMetre);
  f = single(static_cast<double>(f) - static_cast<double>(ReadoutOffsetFt));
  set_hidden(readout.header, f > static_cast<float>(ScaleTopFt));
  write_readout(readout, "%00004.0f", static_cast<double>(f));
  return 0.0;
}

extern GaugeHeader RadAltGauge;
extern StringElement RadAltReadout;
extern NeedleElement RadAltNeedle;

namespace {

constinit FailureList BackgroundFailures{};
constinit FailureList ReadoutFailures{};
constinit FailureList NeedleFailures{};

constinit ElementHeader* const BackgroundNext[] = {&RadAltReadout.header, nullptr};
constinit ElementHeader* const ReadoutNext[] = {&RadAltNeedle.header, nullptr};

// Clockwise around the pivot (251, 254). The first stretch, 0 to 200 ft, turns 183.5 degrees
// through 9 o'clock, the long way round; the second, 200 to 1500 ft, turns 87.9 degrees.
//                        point on the mark      value (ft)
constinit NonlinearityPoint RadAltScale[] = {
    {.point = {254, 418}, .value = 0.0},
    {.point = {258, 89},  .value = 200.0},
    {.point = {416, 255}, .value = 1500.0},
};

constinit MouseRect RadAltMouse[] = {
    {.rect_kind = MouseParent, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
    {.rect_kind = MouseEndOfParent, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
    {.rect_kind = MouseEndOfList, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
};

}  // namespace

constinit StaticImageElement GaugeBackground = {
    .header = {
        .element_kind = StaticImageKind,
        .resource_id = BackgroundResourceId,
        .position = {0, 0},
        .pivot = {0, 0},
        .gauge = &RadAltGauge,
        .next_list = BackgroundNext,
        .failure_list = &BackgroundFailures,
        .image_flags = DefaultImageFlags,
    },
};

// The readout's text box runs from (178, 285) to two pixels past the background's right edge.
constinit StringElement RadAltReadout = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {178, 285},
        .pivot = {0, 0},
        .gauge = &RadAltGauge,
        .next_list = ReadoutNext,
        .failure_list = &ReadoutFailures,
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = HeightToken, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {336, 100},
    .text_colour = 0x0000FF00,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = 800,
    .font_charset = 1,
    .host_word_w73 = StringHostWord,
    .update_callback = RadAltReadoutCallback,
};

constinit NeedleElement RadAltNeedle = {
    .header = {
        .element_kind = NeedleKind,
        .resource_id = 0x1100,
        .position = {251, 254},
        .pivot = {25, 28},
        .gauge = &RadAltGauge,
        .next_list = nullptr,
        .failure_list = &NeedleFailures,
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = HeightToken, .value = 0.0},
    .nonlinearity = RadAltScale,
    .nonlinearity_count = std::size(RadAltScale),
    .value_callback = RadAltNeedleCallback,
};

constinit GaugeHeader RadAltGauge = {
    .header_version = GaugeHeaderVersion,
    .gauge_name = "orvikradalt",
    .element_list = GaugeRootCell,
    .host_word_w11 = GaugeHostWord,
    .mouse_rects = RadAltMouse,
    .gauge_callback = GaugeCallback<NoGaugeSteps>,
};

extern "C" {
GAUGE_EXPORT constinit ModuleLinkage Linkage = single_gauge_linkage(RadAltGauge);
}
