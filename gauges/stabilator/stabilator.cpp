// orvikstab: the stabilator position indicator. One needle over a degree scale, following
// token 61 through a clamp at the scale's 0 mark and a two-point calibration table.
#include "framework/module/module_life_cycle.h"
#include "framework/module/record_builders.h"
#include "geometry.h"

// Returns the token unchanged, or 150 (the 0 mark) above it. No lower bound; NaN passes.
double GAUGE_ABI StabNeedleCallback(ElementHeader* element) {
  const double v = element_record<NeedleElement>(element).source.value;
  return v > 150.0 ? 150.0 : v;
}

extern GaugeHeader StabGauge;
extern NeedleElement StabNeedle;

namespace {

constinit FailureList BackgroundFailures{};
constinit FailureList NeedleFailures{};

constinit ElementHeader* const BackgroundNext[] = {&StabNeedle.header, nullptr};

// Clockwise around the pivot: the 0 mark first, then the 40 mark.
//          point                                                            value
constinit NonlinearityPoint StabScale[] = {
    {.point = {stabilator::ZeroMarkX, stabilator::ZeroMarkY}, .value = stabilator::ZeroMarkValue},
    {.point = {stabilator::FortyMarkX, stabilator::FortyMarkY}, .value = stabilator::FortyMarkValue},
};

constinit MouseRect StabMouse[] = {
    mouse_list_edge(MouseParent),
    mouse_list_edge(MouseEndOfParent),
    mouse_list_edge(MouseEndOfList),
};

}  // namespace

constinit StaticImageElement GaugeBackground = background_element(StabGauge, BackgroundNext, BackgroundFailures);

constinit NeedleElement StabNeedle = needle_element(
    {
        .resource_id = 0x1100,
        .pivot = {stabilator::PivotX, stabilator::PivotY},
        .bitmap_pivot = {stabilator::NeedlePivotX, stabilator::NeedlePivotY},
        .token_id = 61,
        .value_callback = StabNeedleCallback,
    },
    StabScale, StabGauge, nullptr, NeedleFailures);

constinit GaugeHeader StabGauge = {
    .header_version = GaugeHeaderVersion,
    .gauge_name = "orvikstab",
    .element_list = GaugeRootCell,
    .host_word_w11 = GaugeHostWord,
    .mouse_rects = StabMouse,
    .gauge_callback = GaugeCallback<NoGaugeSteps>,
};

extern "C" {
GAUGE_EXPORT constinit ModuleLinkage Linkage = single_gauge_linkage(StabGauge);
}
