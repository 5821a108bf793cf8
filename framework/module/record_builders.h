// Builders for the records every gauge repeats: the element header, the background, a readout
// string and the entries that frame a mouse list. Each is consteval, so a record built here is
// as complete at build time as one written out field by field, and a gauge's own code names
// only what is its own (position, token, box, callback).
#pragma once

#include <cstdint>

#include "framework/abi/gauge_records.h"

// Every readout of every gauge: pure green text in "Glass Gauge", character set 1, on nothing.
inline constexpr uint32_t ReadoutTextColour = 0x0000FF00;  // 0x00BBGGRR
inline constexpr uint32_t ReadoutCharset = 1;

// The header of an element of `gauge`, drawn with the default flags. `pivot` matters for
// needles only and stays (0, 0) elsewhere.
consteval ElementHeader element_header(ElementKind kind, uint32_t resource_id, PixPoint position,
                                       GaugeHeader& gauge, ElementHeader* const* next_list,
                                       FailureList& failures, PixPoint pivot = {0, 0}) {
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

// The background: the root of every chain, bitmap 0x100 at the origin.
consteval StaticImageElement background_element(GaugeHeader& gauge, ElementHeader* const* next_list,
                                                 FailureList& failures) {
  return {.header = element_header(StaticImageKind, BackgroundResourceId, {0, 0}, gauge, next_list, failures)};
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
consteval StringElement readout_element(const ReadoutLayout& layout, GaugeHeader& gauge,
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

// A parent, end-of-parent or end-of-list entry: no box, no cursor, no function.
consteval MouseRect mouse_list_edge(MouseRectKind kind) {
  return {.rect_kind = kind, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr};
}
