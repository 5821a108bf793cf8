// orvikradalt: the radar altimeter. A needle over a dial spread 0 to 200 ft over its left half
// and 200 to 1500 ft over its upper right quarter, and a four-digit readout below the dial
// centre that hides itself above 1500 ft. Both follow token 614 (height in metres), each
// through its own conversion to feet. Positions, the calibration and the bitmap are the
// layout table (geometry.h).
#include <iterator>

#include "framework/module/module_life_cycle.h"
#include "framework/module/readout_text.h"
#include "framework/module/record_builders.h"

#include "geometry.h"

namespace {

constexpr uint32_t HeightToken = 614;       // radar height, metres
constexpr double FeetPerMetre = 3.281;
constexpr double NeedleOffsetFt = 5.8;
constexpr float ReadoutOffsetFt = 5.5f;
constexpr double ScaleTopFt = 1500.0;       // needle clamp and readout hiding threshold
constexpr uint32_t ReadoutFontWeight = 800;

// Rounds to single precision. Every step of the readout goes through here so that no step
// keeps more precision than a float: the product is formed in double and rounded once.
// This is the plain conversion, undefined in the language beyond the float range, where the
// SSE conversion this module is built with gives an infinity. The framework's single()
// (framework/module/single_precision.h) gives the same results for every input with the range
// tested first, but compiles to other code than this module has always carried, so the module
// keeps this one, named apart.
inline float plain_single(double x) { return static_cast<float>(x); }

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
  float f = plain_single(readout.source.value);
  f = plain_single(static_cast<double>(f) * FeetPerMetre);
  f = plain_single(static_cast<double>(f) - static_cast<double>(ReadoutOffsetFt));
  set_hidden(readout.header, f > static_cast<float>(ScaleTopFt));
  write_readout(readout, "%00004.0f", static_cast<double>(f));
  return 0.0;
}

extern GaugeHeader RadAltGauge;
extern StringElement RadAltReadout;
extern NeedleElement RadAltNeedle;

namespace {

using namespace radar_altimeter;

constinit FailureList BackgroundFailures{};
constinit FailureList ReadoutFailures{};
constinit FailureList NeedleFailures{};

constinit ElementHeader* const BackgroundNext[] = {&RadAltReadout.header, nullptr};
constinit ElementHeader* const ReadoutNext[] = {&RadAltNeedle.header, nullptr};

consteval NonlinearityPoint scale_point(const CalibrationPoint& mark) {
  return {.point = {mark.x, mark.y}, .value = mark.ft};
}

// Clockwise around the pivot, as the calibration table runs.
constinit NonlinearityPoint RadAltScale[] = {
    scale_point(Calibration[0]),
    scale_point(Calibration[1]),
    scale_point(Calibration[2]),
};
static_assert(std::size(RadAltScale) == std::size(Calibration));

// The points on the dial, each about 164 px out, rising in value.
consteval bool calibration_consistent() {
  for (std::size_t i = 0; i < std::size(Calibration); ++i) {
    const CalibrationPoint& p = Calibration[i];
    if (p.x < 0 || p.y < 0 || p.x >= BackgroundWidth || p.y >= BackgroundHeight) return false;
    const int32_t dx = p.x - PivotX, dy = p.y - PivotY;
    if (dx * dx + dy * dy < 160 * 160 || dx * dx + dy * dy > 168 * 168) return false;
    if (i > 0 && !(Calibration[i - 1].ft < p.ft)) return false;
  }
  return true;
}
static_assert(calibration_consistent(), "calibration point off the scale's ring or out of order");

constinit MouseRect RadAltMouse[] = {
    mouse_list_edge(MouseParent),
    mouse_list_edge(MouseEndOfParent),
    mouse_list_edge(MouseEndOfList),
};

}  // namespace

constinit StaticImageElement GaugeBackground = background_element(RadAltGauge, BackgroundNext, BackgroundFailures);

constinit StringElement RadAltReadout = readout_element(
    {
        .position = {ReadoutX, ReadoutY},
        .token_id = HeightToken,
        .box_size = {ReadoutBoxWidth, ReadoutBoxHeight},
        .font_weight = ReadoutFontWeight,
        .update_callback = RadAltReadoutCallback,
    },
    RadAltGauge, ReadoutNext, ReadoutFailures);

constinit NeedleElement RadAltNeedle = needle_element(
    {
        .resource_id = NeedleResourceId,
        .pivot = {PivotX, PivotY},
        .bitmap_pivot = {NeedlePivotX, NeedlePivotY},
        .token_id = HeightToken,
        .value_callback = RadAltNeedleCallback,
    },
    RadAltScale, RadAltGauge, nullptr, NeedleFailures);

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
