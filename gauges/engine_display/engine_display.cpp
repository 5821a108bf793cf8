// orviktq: the engine instrument display. One background, fourteen bar tapes, eight limit
// lights and seven readouts in a single chain, the module-level token records refreshed at every
// update and the shared steps cleared at the first cycle.
#include <array>
#include <iterator>
#include <utility>

#include "engine_display.h"
#include "framework/module/module_life_cycle.h"

extern GaugeHeader EngineDisplayGauge;
extern StringElement TorqueReadoutRight, TorqueReadoutLeft, TgtReadoutLeft, TgtReadoutRight, FuelTotalReadout,
    NgReadoutLeft, NgReadoutRight;
extern MovingImageElement TorqueTapeRight, TorqueTapeLeft, TorqueHighTapeLeft, TorqueHighTapeRight, TgtTapeLeft,
    TgtTapeRight, FuelTapeLeft, FuelTapeRight, NgTapeLeft, NgTapeRight, RotorHighTape, RotorTape, EngTapeLeft,
    EngTapeRight;
extern IconElement EngGreenLightLeft, EngGreenLightRight, FuelYellowLightLeft, FuelRedLightLeft,
    FuelYellowLightRight, FuelRedLightRight, EngYellowLightLeft, EngYellowLightRight;

namespace {

// Drawing order, background first; each element lies over the ones before it. A tape that
// computes a shared step comes before the tapes that show it, so they show the step of the
// same update.
enum class At : std::size_t {
  Background,
  TorqueReadoutRight,
  TorqueTapeRight,  // computes TorqueStep
  TorqueReadoutLeft,
  TorqueTapeLeft,
  TgtReadoutLeft,
  TgtReadoutRight,
  FuelTotalReadout,
  NgReadoutLeft,
  NgReadoutRight,
  TorqueHighTapeLeft,
  TorqueHighTapeRight,
  TgtTapeLeft,  // computes TgtStep
  TgtTapeRight,
  FuelTapeLeft,
  FuelTapeRight,
  NgTapeLeft,  // computes NgStep
  NgTapeRight,
  RotorHighTape,
  EngGreenLightLeft,
  EngGreenLightRight,
  FuelYellowLightLeft,
  FuelRedLightLeft,
  RotorTape,
  FuelYellowLightRight,
  FuelRedLightRight,
  EngYellowLightLeft,
  EngYellowLightRight,
  EngTapeLeft,
  EngTapeRight,
  Count,
};
constexpr std::size_t ElementCount = static_cast<std::size_t>(At::Count);
static_assert(ElementCount == 30);
static_assert(At::TorqueTapeRight < At::TorqueTapeLeft && At::TorqueTapeRight < At::TorqueHighTapeLeft &&
              At::TorqueTapeRight < At::TorqueHighTapeRight && At::TgtTapeLeft < At::TgtTapeRight &&
              At::NgTapeLeft < At::NgTapeRight);

// The same order as addresses; row i is the element at position i of At.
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
  const auto index = static_cast<std::size_t>(element);
  return index + 1 == ElementCount ? nullptr : ChainLinks[index].data();
}

// One all-zero failure list per element, by chain position.
constinit std::array<FailureList, ElementCount> Failures{};

consteval FailureList* failures_of(At element) { return &Failures[static_cast<std::size_t>(element)]; }

// Element bitmaps: strip or first frame at the id, window or second frame at id + 1.
namespace bitmap {
constexpr uint32_t TorqueTapeRight = 0x1200;
constexpr uint32_t TorqueHighTapeLeft = 0x1400;
constexpr uint32_t TorqueTapeLeft = 0x1500;
constexpr uint32_t TorqueHighTapeRight = 0x1600;
constexpr uint32_t TgtTapeRight = 0x1800;
constexpr uint32_t TgtTapeLeft = 0x1900;
constexpr uint32_t FuelTapeLeft = 0x2000;
constexpr uint32_t NgTapeRight = 0x2200;
constexpr uint32_t EngGreenLightRight = 0x2400;
constexpr uint32_t EngGreenLightLeft = 0x2500;
constexpr uint32_t FuelYellowLightLeft = 0x2600;
constexpr uint32_t NgTapeLeft = 0x2700;
constexpr uint32_t RotorHighTape = 0x2800;
constexpr uint32_t FuelRedLightLeft = 0x2900;
constexpr uint32_t RotorTape = 0x3000;
constexpr uint32_t FuelYellowLightRight = 0x3200;
constexpr uint32_t FuelRedLightRight = 0x3300;
constexpr uint32_t EngYellowLightLeft = 0x3400;
constexpr uint32_t EngYellowLightRight = 0x3500;
constexpr uint32_t EngTapeLeft = 0x3600;
constexpr uint32_t EngTapeRight = 0x3700;
constexpr uint32_t FuelTapeRight = 0x3800;

constexpr uint32_t All[] = {
    TorqueTapeRight, TorqueHighTapeLeft, TorqueTapeLeft, TorqueHighTapeRight, TgtTapeRight, TgtTapeLeft,
    FuelTapeLeft, NgTapeRight, EngGreenLightRight, EngGreenLightLeft, FuelYellowLightLeft, NgTapeLeft,
    RotorHighTape, FuelRedLightLeft, RotorTape, FuelYellowLightRight, FuelRedLightRight, EngYellowLightLeft,
    EngYellowLightRight, EngTapeLeft, EngTapeRight, FuelTapeRight,
};

// Ids step by 0x100 from 0x1100 and their upper byte reads as two decimal digits.
consteval bool ids_well_formed() {
  for (std::size_t i = 0; i < std::size(All); ++i) {
    const uint32_t id = All[i];
    if (id < 0x1100 || id > 0x9900 || (id & 0xFF) != 0) return false;
    if (((id >> 8) & 0xF) > 9 || ((id >> 12) & 0xF) > 9) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (All[j] == id) return false;
    }
  }
  return true;
}
static_assert(std::size(All) == 22 && ids_well_formed());
}  // namespace bitmap

constexpr uint32_t ReadoutColour = 0x0000FF00;  // 0x00BBGGRR: green
constexpr uint32_t ReadoutWeight = 200;
constexpr uint32_t ReadoutCharset = 1;
constexpr uint32_t LightFrameMode = 3;
constexpr uint32_t LightFrames = 2;

constinit MouseRect EngineDisplayMouse[] = {
    {.rect_kind = MouseParent, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
    {.rect_kind = MouseEndOfParent, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
    {.rect_kind = MouseEndOfList, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
};

// The gauge's own steps in the life cycle: the module records refreshed in order at every
// update, the shared steps cleared once per loading.
struct EngineDisplaySteps {
  static constexpr auto& module_variables = EngineModuleVariables;
  static void first_cycle_resets() { reset_shared_steps(); }
};

}  // namespace


constinit StaticImageElement GaugeBackground = {
    .header = {
        .element_kind = StaticImageKind,
        .resource_id = BackgroundResourceId,
        .position = {0, 0},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::Background),
        .failure_list = failures_of(At::Background),
        .image_flags = DefaultImageFlags,
    },
};

// TORQUE: the green tapes show 0 to 100 % in ten steps, the red ones above them 100 to 140 %.

constinit MovingImageElement TorqueTapeRight = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::TorqueTapeRight,
        .position = {269, 70},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TorqueTapeRight),
        .failure_list = failures_of(At::TorqueTapeRight),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = TorqueToken, .value = 0.0},
    .y_min = 0.0,
    .y_max = 10.0,
    .x_callback = TorqueStepXCallback,
    .y_callback = TorqueStepYCallback,
};

constinit MovingImageElement TorqueTapeLeft = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::TorqueTapeLeft,
        .position = {222, 70},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TorqueTapeLeft),
        .failure_list = failures_of(At::TorqueTapeLeft),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = 0, .value = 0.0},
    .y_min = 0.0,
    .y_max = 10.0,
    .x_callback = TapeXPassCallback,
    .y_callback = TorqueLowCopyYCallback,
};

constinit MovingImageElement TorqueHighTapeLeft = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::TorqueHighTapeLeft,
        .position = {222, 30},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TorqueHighTapeLeft),
        .failure_list = failures_of(At::TorqueHighTapeLeft),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = 0, .value = 0.0},
    .y_min = 10.0,
    .y_max = 14.0,
    .x_callback = TapeXPassCallback,
    .y_callback = TorqueHighCopyYCallback,
};

constinit MovingImageElement TorqueHighTapeRight = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::TorqueHighTapeRight,
        .position = {269, 30},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TorqueHighTapeRight),
        .failure_list = failures_of(At::TorqueHighTapeRight),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = 0, .value = 0.0},
    .y_min = 10.0,
    .y_max = 14.0,
    .x_callback = TapeXPassCallback,
    .y_callback = TorqueHighCopyYCallback,
};

constinit StringElement TorqueReadoutLeft = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {215, 174},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TorqueReadoutLeft),
        .failure_list = failures_of(At::TorqueReadoutLeft),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = TorqueToken, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {87, 26},
    .text_colour = ReadoutColour,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = ReadoutWeight,
    .font_charset = ReadoutCharset,
    .host_word_w73 = StringHostWord,
    .update_callback = TorqueReadoutCallback,
};

constinit StringElement TorqueReadoutRight = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {258, 174},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TorqueReadoutRight),
        .failure_list = failures_of(At::TorqueReadoutRight),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = TorqueToken, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {44, 26},
    .text_colour = ReadoutColour,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = ReadoutWeight,
    .font_charset = ReadoutCharset,
    .host_word_w73 = StringHostWord,
    .update_callback = TorqueReadoutCallback,
};

// TGT: ten segments for 0 to 800 degrees, in whole hundreds.

constinit MovingImageElement TgtTapeLeft = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::TgtTapeLeft,
        .position = {124, 70},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TgtTapeLeft),
        .failure_list = failures_of(At::TgtTapeLeft),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = TgtToken, .value = 0.0},
    .y_min = 0.0,
    .y_max = 8.0,
    .x_callback = TgtStepXCallback,
    .y_callback = TgtStepYCallback,
};

constinit MovingImageElement TgtTapeRight = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::TgtTapeRight,
        .position = {166, 70},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TgtTapeRight),
        .failure_list = failures_of(At::TgtTapeRight),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = 0, .value = 0.0},
    .y_min = 0.0,
    .y_max = 8.0,
    .x_callback = TapeXPassCallback,
    .y_callback = TgtStepCopyYCallback,
};

constinit StringElement TgtReadoutLeft = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {117, 174},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TgtReadoutLeft),
        .failure_list = failures_of(At::TgtReadoutLeft),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = TgtToken, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {185, 26},
    .text_colour = ReadoutColour,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = ReadoutWeight,
    .font_charset = ReadoutCharset,
    .host_word_w73 = StringHostWord,
    .update_callback = TgtReadoutCallback,
};

constinit StringElement TgtReadoutRight = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {158, 174},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::TgtReadoutRight),
        .failure_list = failures_of(At::TgtReadoutRight),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = TgtToken, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {144, 26},
    .text_colour = ReadoutColour,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = ReadoutWeight,
    .font_charset = ReadoutCharset,
    .host_word_w73 = StringHostWord,
    .update_callback = TgtReadoutCallback,
};

// Ng: full from 90 % on; both readouts share the one painted box.

constinit MovingImageElement NgTapeLeft = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::NgTapeLeft,
        .position = {122, 289},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::NgTapeLeft),
        .failure_list = failures_of(At::NgTapeLeft),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = NgToken, .value = 0.0},
    .y_min = 0.0,
    .y_max = 9.0,
    .x_callback = NgStepXCallback,
    .y_callback = NgStepYCallback,
};

constinit MovingImageElement NgTapeRight = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::NgTapeRight,
        .position = {166, 289},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::NgTapeRight),
        .failure_list = failures_of(At::NgTapeRight),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = 0, .value = 0.0},
    .y_min = 0.0,
    .y_max = 9.0,
    .x_callback = TapeXPassCallback,
    .y_callback = NgStepCopyYCallback,
};

constinit StringElement NgReadoutLeft = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {115, 395},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::NgReadoutLeft),
        .failure_list = failures_of(At::NgReadoutLeft),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = NgToken, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {187, 26},
    .text_colour = ReadoutColour,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = ReadoutWeight,
    .font_charset = ReadoutCharset,
    .host_word_w73 = StringHostWord,
    .update_callback = NgReadoutCallback,
};

constinit StringElement NgReadoutRight = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {155, 395},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::NgReadoutRight),
        .failure_list = failures_of(At::NgReadoutRight),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = NgToken, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {147, 26},
    .text_colour = ReadoutColour,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = ReadoutWeight,
    .font_charset = ReadoutCharset,
    .host_word_w73 = StringHostWord,
    .update_callback = NgReadoutCallback,
};

// FUEL: tapes from a token of 4 up (at their minimum below 6), the lights under them below 4.

constinit MovingImageElement FuelTapeLeft = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::FuelTapeLeft,
        .position = {21, 249},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::FuelTapeLeft),
        .failure_list = failures_of(At::FuelTapeLeft),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = FuelLeftToken, .value = 0.0},
    .y_min = 2.0,
    .y_max = 15.0,
    .x_callback = TapeXPassCallback,
    .y_callback = FuelTapeYCallback,
};

constinit MovingImageElement FuelTapeRight = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::FuelTapeRight,
        .position = {64, 249},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::FuelTapeRight),
        .failure_list = failures_of(At::FuelTapeRight),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = FuelRightToken, .value = 0.0},
    .y_min = 2.0,
    .y_max = 15.0,
    .x_callback = TapeXPassCallback,
    .y_callback = FuelTapeYCallback,
};

constinit IconElement FuelYellowLightLeft = {
    .header = {
        .element_kind = IconKind,
        .resource_id = bitmap::FuelYellowLightLeft,
        .position = {21, 365},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::FuelYellowLightLeft),
        .failure_list = failures_of(At::FuelYellowLightLeft),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 0, .value = 0.0},
    .frame_mode = LightFrameMode,
    .frame_count = LightFrames,
    .value_callback = FuelYellowLightCallback<FuelLeftRecord>,
};

constinit IconElement FuelRedLightLeft = {
    .header = {
        .element_kind = IconKind,
        .resource_id = bitmap::FuelRedLightLeft,
        .position = {21, 374},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::FuelRedLightLeft),
        .failure_list = failures_of(At::FuelRedLightLeft),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 0, .value = 0.0},
    .frame_mode = LightFrameMode,
    .frame_count = LightFrames,
    .value_callback = FuelRedLightCallback<FuelLeftRecord>,
};

constinit IconElement FuelYellowLightRight = {
    .header = {
        .element_kind = IconKind,
        .resource_id = bitmap::FuelYellowLightRight,
        .position = {63, 364},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::FuelYellowLightRight),
        .failure_list = failures_of(At::FuelYellowLightRight),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 0, .value = 0.0},
    .frame_mode = LightFrameMode,
    .frame_count = LightFrames,
    .value_callback = FuelYellowLightCallback<FuelRightRecord>,
};

constinit IconElement FuelRedLightRight = {
    .header = {
        .element_kind = IconKind,
        .resource_id = bitmap::FuelRedLightRight,
        .position = {62, 373},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::FuelRedLightRight),
        .failure_list = failures_of(At::FuelRedLightRight),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 0, .value = 0.0},
    .frame_mode = LightFrameMode,
    .frame_count = LightFrames,
    .value_callback = FuelRedLightCallback<FuelRightRecord>,
};

constinit StringElement FuelTotalReadout = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {53, 395},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::FuelTotalReadout),
        .failure_list = failures_of(At::FuelTotalReadout),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = FuelTotalToken, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {249, 26},
    .text_colour = ReadoutColour,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = ReadoutWeight,
    .font_charset = ReadoutCharset,
    .host_word_w73 = StringHostWord,
    .update_callback = FuelTotalReadoutCallback,
};

// ENG RTR: red speed tapes to 94 %, then the yellow and green lights on the engine columns and
// the green band on the rotor column.

constinit MovingImageElement EngTapeLeft = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::EngTapeLeft,
        .position = {216, 317},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::EngTapeLeft),
        .failure_list = failures_of(At::EngTapeLeft),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = EngineSpeedToken, .value = 0.0},
    .y_min = 0.0,
    .y_max = 94.0,
    .x_callback = SpeedTapeXCallback,
    .y_callback = SpeedTapeYCallback,
};

constinit MovingImageElement EngTapeRight = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::EngTapeRight,
        .position = {258, 315},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::EngTapeRight),
        .failure_list = failures_of(At::EngTapeRight),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = EngineSpeedToken, .value = 0.0},
    .y_min = 0.0,
    .y_max = 94.0,
    .x_callback = SpeedTapeXCallback,
    .y_callback = SpeedTapeYCallback,
};

constinit MovingImageElement RotorTape = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::RotorTape,
        .position = {239, 314},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::RotorTape),
        .failure_list = failures_of(At::RotorTape),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = RotorSpeedToken, .value = 0.0},
    .y_min = 0.0,
    .y_max = 94.0,
    .x_callback = SpeedTapeXCallback,
    .y_callback = SpeedTapeYCallback,
};

constinit MovingImageElement RotorHighTape = {
    .header = {
        .element_kind = MovingImageKind,
        .resource_id = bitmap::RotorHighTape,
        .position = {239, 291},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::RotorHighTape),
        .failure_list = failures_of(At::RotorHighTape),
        .image_flags = DefaultImageFlags,
    },
    .x_source = {.token_id = 0, .value = 0.0},
    .y_source = {.token_id = RotorSpeedToken, .value = 0.0},
    .y_min = 94.0,
    .y_max = 104.0,
    .x_callback = TapeXPassCallback,
    .y_callback = RotorHighTapeYCallback,
};

constinit IconElement EngYellowLightLeft = {
    .header = {
        .element_kind = IconKind,
        .resource_id = bitmap::EngYellowLightLeft,
        .position = {217, 307},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::EngYellowLightLeft),
        .failure_list = failures_of(At::EngYellowLightLeft),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 0, .value = 0.0},
    .frame_mode = LightFrameMode,
    .frame_count = LightFrames,
    .value_callback = EngYellowLightCallback,
};

constinit IconElement EngYellowLightRight = {
    .header = {
        .element_kind = IconKind,
        .resource_id = bitmap::EngYellowLightRight,
        .position = {258, 307},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::EngYellowLightRight),
        .failure_list = failures_of(At::EngYellowLightRight),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 0, .value = 0.0},
    .frame_mode = LightFrameMode,
    .frame_count = LightFrames,
    .value_callback = EngYellowLightCallback,
};

constinit IconElement EngGreenLightLeft = {
    .header = {
        .element_kind = IconKind,
        .resource_id = bitmap::EngGreenLightLeft,
        .position = {216, 301},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::EngGreenLightLeft),
        .failure_list = failures_of(At::EngGreenLightLeft),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 0, .value = 0.0},
    .frame_mode = LightFrameMode,
    .frame_count = LightFrames,
    .value_callback = EngGreenLightCallback,
};

constinit IconElement EngGreenLightRight = {
    .header = {
        .element_kind = IconKind,
        .resource_id = bitmap::EngGreenLightRight,
        .position = {258, 300},
        .pivot = {0, 0},
        .gauge = &EngineDisplayGauge,
        .next_list = next_of(At::EngGreenLightRight),
        .failure_list = failures_of(At::EngGreenLightRight),
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 0, .value = 0.0},
    .frame_mode = LightFrameMode,
    .frame_count = LightFrames,
    .value_callback = EngGreenLightCallback,
};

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
