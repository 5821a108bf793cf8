// Builders for the records of a gauge, one for every kind of element the host draws (the
// background, a needle, a readout string, an icon, a moving image), the mouse list's entries (its
// frame and a push button), the chain's next lists and the gauge header. Each is a constexpr
// function returning the whole record, so a record built here is as complete at build time as
// one written out field by field (the gauge's instance is constinit), and a gauge's own code names
// only what is its own: where a part is, its bitmap, its token, its callback.
//
// What every element kind needs, so a gauge never spells a host word itself:
//   - Bitmaps are resources numbered 0x100 (the background) and 0x1100, 0x1200, ... 0x9900 for
//     elements (is_element_resource_id); an icon's frame k is resource_id + k, a moving image's
//     window resource_id + 1. Pure black pixels of every bitmap are transparent.
//   - The chain starts at the background and runs through each element's next list; the host
//     draws and calls the elements in that order, so what is drawn last lies on top.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/abi/gauge_records.h"
#include "framework/abi/module_linkage.h"
#include "framework/module/module_life_cycle.h"

// Every readout of every gauge: pure green text in "Glass Gauge", character set 1, on nothing.
inline constexpr uint32_t ReadoutTextColour = 0x0000FF00;  // 0x00BBGGRR
inline constexpr uint32_t ReadoutCharset = 1;
// Every icon's frame_mode: the host picks the frame by the callback's result, rounded and held
// to 0 .. frame_count - 1.
inline constexpr uint32_t IconFrameMode = 3;
// The cursor of a push button: the hand.
inline constexpr int32_t PushButtonCursor = 5;

// The header of an element of `gauge`, drawn with the default flags. `pivot` matters for
// needles only and stays (0, 0) elsewhere.
constexpr ElementHeader element_header(ElementKind kind, uint32_t resource_id, PixPoint position, GaugeHeader& gauge,
                                       ElementHeader* const* next_list, FailureList& failures,
                                       PixPoint pivot = {0, 0}) {
  return {
      .element_kind = kind,
      .resource_id = resource_id,
      .position = position,
      .pivot = pivot,
      .gauge = &gauge,
      .next_list = next_list,
      .failure_list = &failures,
      .image_flags = DefaultImageFlags,
  };
}

// The background: the root of every chain, bitmap 0x100 at the origin. A gauge has exactly one
// static image, and its size is the gauge's.
constexpr StaticImageElement background_element(GaugeHeader& gauge, ElementHeader* const* next_list,
                                                 FailureList& failures) {
  return {.header = element_header(StaticImageKind, BackgroundResourceId, {0, 0}, gauge, next_list, failures)};
}

// What sets one needle apart from another.
struct NeedleLayout {
  uint32_t resource_id;             // the needle's bitmap, drawn pointing right (angle 0)
  PixPoint pivot;                   // on the background: where the needle turns
  PixPoint bitmap_pivot;            // the point of the bitmap that lands on `pivot`
  uint32_t token_id;                // the source the callback reads
  ElementCallback value_callback;   // the needle value, placed on the scale by the calibration
};

// A needle turned about its pivot. `scale` is its calibration table: points on the scale marks,
// clockwise around the pivot, each with the value it stands for (2 to 256 of them, none on the
// pivot); a value between two points turns the needle between their angles.
template <std::size_t N>
constexpr NeedleElement needle_element(const NeedleLayout& layout, NonlinearityPoint (&scale)[N], GaugeHeader& gauge,
                                       ElementHeader* const* next_list, FailureList& failures) {
  static_assert(N >= 2 && N <= 256, "a calibration table has 2 to 256 points");
  return {
      .header = element_header(NeedleKind, layout.resource_id, layout.pivot, gauge, next_list, failures,
                               layout.bitmap_pivot),
      .source = {.token_id = layout.token_id, .value = 0.0},
      .nonlinearity = scale,
      .nonlinearity_count = N,
      .value_callback = layout.value_callback,
  };
}

// What sets one readout apart from another.
struct ReadoutLayout {
  PixPoint position;                // top-left of the text box
  uint32_t token_id;                // the source the text is made from
  PixSize box_size;
  uint32_t font_weight;             // 100 to 900
  ElementCallback update_callback;  // writes the text, returns 0.0
};

// A readout string: no bitmap, no buffer until the host attaches one.
constexpr StringElement readout_element(const ReadoutLayout& layout, GaugeHeader& gauge,
                                        ElementHeader* const* next_list, FailureList& failures) {
  return {
      .header = element_header(StringKind, NoResource, layout.position, gauge, next_list, failures),
      .source = {.token_id = layout.token_id, .value = 0.0},
      .text_buffer = nullptr,
      .box_size = layout.box_size,
      .text_colour = ReadoutTextColour,
      .back_colour = 0,
      .extra_colour = 0,
      .font_face = "Glass Gauge",
      .font_weight = layout.font_weight,
      .font_charset = ReadoutCharset,
      .host_word_w73 = StringHostWord,
      .update_callback = layout.update_callback,
  };
}

// What sets one icon apart from another.
struct IconLayout {
  PixPoint position;                // top-left of every frame
  uint32_t resource_id;             // frame 0; frame k is resource_id + k
  uint32_t frame_count;             // 1 to 256: a lamp has two, unlit (0) and lit (1)
  uint32_t token_id;                // the source the callback reads; 0 where it reads module state
  ElementCallback value_callback;   // the frame to show
};

// An icon: one of its frames, the callback's result rounded (NaN shows frame 0).
constexpr IconElement icon_element(const IconLayout& layout, GaugeHeader& gauge, ElementHeader* const* next_list,
                                   FailureList& failures) {
  return {
      .header = element_header(IconKind, layout.resource_id, layout.position, gauge, next_list, failures),
      .source = {.token_id = layout.token_id, .value = 0.0},
      .frame_mode = IconFrameMode,
      .frame_count = layout.frame_count,
      .value_callback = layout.value_callback,
  };
}

// The x callback of a moving image that moves only up and down: its x source's value (0 when it
// is bound to no token). The host calls it and draws nothing from it.
inline double GAUGE_ABI x_source_value(ElementHeader* element) {
  return element_record<MovingImageElement>(element).x_source.value;
}

// What sets one moving image apart from another.
struct MovingImageLayout {
  PixPoint position;                // top-left of the window, on the background
  uint32_t resource_id;             // the image (a tape's strip); its window is resource_id + 1
  uint32_t token_id;                // y_source, which the y callback reads
  double y_min;                     // the value at which the window shows the image's top half
  double y_max;                     // the value at which it shows the bottom half
  ElementCallback y_callback;
  ElementCallback x_callback = x_source_value;
};

// A moving image: an image seen through a window (the bitmap resource_id + 1, as wide as the
// image and half as high; its pure black pixels hide the image). The y callback's result, held
// between y_min and y_max, slides the image up under the window: at y_min the window shows the
// image's top half, at y_max its bottom half. A tape that fills from the bottom has a dark upper
// half and a lit lower half.
constexpr MovingImageElement moving_image_element(const MovingImageLayout& layout, GaugeHeader& gauge,
                                                  ElementHeader* const* next_list, FailureList& failures) {
  return {
      .header = element_header(MovingImageKind, layout.resource_id, layout.position, gauge, next_list, failures),
      .x_source = {.token_id = 0, .value = 0.0},
      .y_source = {.token_id = layout.token_id, .value = 0.0},
      .y_min = layout.y_min,
      .y_max = layout.y_max,
      .x_callback = layout.x_callback,
      .y_callback = layout.y_callback,
  };
}

// ---------------------------------------------------------------------------------------------
// The chain: each element's next list holds the element drawn after it, then null; the last
// element's next list is null itself. A gauge lists its elements once, in drawing order, as a
// constexpr array of their headers' addresses, keeps the lists in a constinit ChainLinks, and
// gives each element next_list_of(its header, ...):
//
//   constexpr ElementHeader* DrawingOrder[] = {&GaugeBackground.header, &Readout.header, &Needle.header};
//   constinit auto Chain = chain_links(DrawingOrder);
//   ... next_list_of(Needle.header, DrawingOrder, Chain) ...

template <std::size_t N>
struct ChainLinks {
  ElementHeader* lists[N][2];  // lists[i]: the element after element i, then null
};

template <std::size_t N>
constexpr ChainLinks<N> chain_links(ElementHeader* const (&order)[N]) {
  ChainLinks<N> links{};
  for (std::size_t i = 0; i + 1 < N; ++i) {
    links.lists[i][0] = order[i + 1];
    links.lists[i][1] = nullptr;
  }
  return links;
}

// The next list of `element` in a chain drawn in `order`: null for the last one. An element
// missing from the order, or listed twice, stops the build.
template <std::size_t N>
constexpr ElementHeader* const* next_list_of(const ElementHeader& element, ElementHeader* const (&order)[N],
                                             const ChainLinks<N>& links) {
  std::size_t found = N;
  for (std::size_t i = 0; i < N; ++i) {
    if (order[i] != &element) continue;
    if (found != N) throw "an element is listed twice in the drawing order";
    found = i;
  }
  if (found == N) throw "an element is missing from the drawing order";
  return found + 1 < N ? links.lists[found] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The mouse list: a parent, its children (the push buttons), the end of the parent and the end
// of the list. A gauge without clicks has just the three edge entries.

// A parent, end-of-parent or end-of-list entry: no box, no cursor, no function.
constexpr MouseRect mouse_list_edge(MouseRectKind kind) {
  return {.rect_kind = kind, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr};
}

// A push button: a click inside `box` (background pixels, x from box.x to box.x + width - 1)
// calls `function` between updates.
constexpr MouseRect push_button(MouseBox box, MouseFunction function) {
  return {.rect_kind = MouseChild, .box = box, .cursor = PushButtonCursor, .mouse_flags = MouseClickFlag,
          .mouse_function = function};
}

// A push button's function that sends one key event, value 0, and nothing else: the simulator
// answers it (say, by switching the token a lamp shows). push_button(box, send_key_event<66241>).
template <uint32_t Event>
int32_t GAUGE_ABI send_key_event(uint32_t /*host_value_a*/, uint32_t /*host_value_b*/) {
  panel_services().SendKeyEvent(Event, 0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The gauge header. `name` is the gauge's: lower case, and the module's file name, since a panel
// file names the gauge so. `gauge_callback` is GaugeCallback<NoGaugeSteps>, or GaugeCallback of
// the gauge's own steps (module_life_cycle.h). The element list is the framework's cell holding
// GaugeBackground.
constexpr GaugeHeader gauge_header(const char* name, MouseRect* mouse_rects, GaugeCallbackFunction gauge_callback,
                                   ElementHeader* const* element_list = GaugeRootCell) {
  return {
      .header_version = GaugeHeaderVersion,
      .gauge_name = name,
      .element_list = element_list,
      .host_word_w11 = GaugeHostWord,
      .mouse_rects = mouse_rects,
      .gauge_callback = gauge_callback,
  };
}
