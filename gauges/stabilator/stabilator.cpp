// orvikstab: the stabilator position indicator. One needle over a degree scale, following
// token 61 through a clamp at the scale's 0 mark and a two-point calibration table.
#include "framework/module/module_life_cycle.h"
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
        .gauge = &StabGauge,
        .next_list = BackgroundNext,
        .failure_list = &BackgroundFailures,
        .image_flags = DefaultImageFlags,
    },
};

constinit NeedleElement StabNeedle = {
    .header = {
        .element_kind = NeedleKind,
        .resource_id = 0x1100,
        .position = {stabilator::PivotX, stabilator::PivotY},
        .pivot = {stabilator::NeedlePivotX, stabilator::NeedlePivotY},
        .gauge = &StabGauge,
        .next_list = nullptr,
        .failure_list = &NeedleFailures,
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 61, .value = 0.0},
    .nonlinearity = StabScale,
    .nonlinearity_count = 2,
    .value_callback = StabNeedleCallback,
};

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
