// The records of a gauge definition, laid out exactly as the panel host reads them.
//
// All records are plain 32-bit words, 64-bit floats on 4-byte boundaries, no padding. Reserved
// words carry a zero default and are named by their word offset; instances never mention them.
// A module's records are constinit static data: complete when the module is built, nothing
// computed at load. At run time module code changes only the hidden bit of image_flags and the
// text in a string's buffer; the host writes the fields marked host-owned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/abi/element_kind.h"
#include "framework/abi/gauge_abi.h"

#pragma pack(push, 4)

struct ElementHeader;
struct GaugeHeader;

// Contracts shared by every function the host calls through a record: the host calls them one
// at a time from its panel thread, never two at once and never from another thread. Each must
// return promptly: no blocking, no waiting, no allocation, no threads, locks or timers (the host
// may stop a module that does not return). Module state is plain static data, zero at load.

// An element's callback: returns the element's value (needle value, icon frame, moving-image
// position) or, for a string, 0.0 after writing its text.
//   When: once per update for every element in chain order, hidden elements included; for a
//     moving image x_callback then y_callback. The update's ServiceRefresh comes first, so
//     module-level variables already hold this update's values, and the elements earlier in
//     the chain have had their calls in this update.
//   May assume: `element` is this element's own record (element_record<> gives the full one);
//     its own source variables (source, or x_source and y_source) were just refreshed, token 0
//     excepted; a string's text_buffer holds TextBufferCapacity bytes once the host has
//     attached it (null before that: leave the text alone then).
//   May: read any field of its record; set or clear HiddenImageFlag in image_flags (a hidden
//     element is still called, so only its callback can show it again); write a NUL-terminated
//     text of at most TextBufferCapacity bytes, the NUL included, into text_buffer.
//   Must not: write any other field of any record, write past the text buffer, or keep the
//     buffer's address. Any double is a valid result, NaN and infinities included.
using ElementCallback = double(GAUGE_ABI*)(ElementHeader* element);

// A child mouse rectangle's function: the button was clicked.
//   When: between updates, for a click inside the child's box (x from box.x to
//     box.x + width - 1, the same for y) on a child whose mouse_flags hold MouseClickFlag;
//     every such child under the point is called. The parent's box limits nothing.
//   May assume: the host's services are bound (ImportTable is filled at load).
//   May: call the host's services, change the gauge's own module state.
//   Must: return 0. The two arguments are the host's own and carry nothing for the module.
using MouseFunction = int32_t(GAUGE_ABI*)(uint32_t host_value_a, uint32_t host_value_b);

// The gauge's life-cycle notifications (ServiceId in panel_services.h).
//   When: ServiceSetUp then ServiceStart once as the gauge starts; at every update
//     ServiceRefresh before the element callbacks and ServiceCycle after them; ServiceEnd once,
//     last. A gauge may be ended and started again without the module being unloaded: module
//     state then carries over. The host may send any other value, at any time.
//   May assume: `gauge` is this module's own header; the host's services are bound from the
//     first call on.
//   Must: ignore every value it does not act on, negative ones included; never read extra.
using GaugeCallbackFunction = void(GAUGE_ABI*)(GaugeHeader* gauge, int32_t service, uint32_t extra);

// Drawing options stored in every element, the background included.
inline constexpr uint32_t DefaultImageFlags = 0x00000083;
// While set, the host does not draw the element (it still calls its callbacks).
inline constexpr uint32_t HiddenImageFlag = 0x40000000;

// Resource id of every background bitmap; element bitmaps start at 0x1100.
inline constexpr uint32_t BackgroundResourceId = 0x100;
// resource_id of a string element, which has no bitmap.
inline constexpr uint32_t NoResource = 0xFFFFFFFF;

// The first bitmap of an element: 0x1100, 0x1200, ... 0x9900, steps of 0x100 whose upper byte
// reads as two decimal digits (0x1900 is followed by 0x2000). Ids may be skipped.
constexpr bool is_element_resource_id(uint32_t id) {
  const uint32_t upper = id >> 8;
  return (id & 0xFF) == 0 && upper >= 0x11 && upper <= 0x99 && (upper >> 4) <= 9 && (upper & 0xF) <= 9;
}

// A point in background pixels: origin top-left, x right, y down.
struct PixPoint {
  int32_t x;
  int32_t y;
};

// Width and height in pixels.
struct PixSize {
  uint32_t width;
  uint32_t height;
};

// Binding of one host token variable.
struct ModuleVariable {
  uint32_t token_id;                // host token number; 0 = bound to nothing
  uint32_t reserved_w1[2] = {};     // host-owned
  double value;                     // written by the host; the only field module code reads
  uint32_t reserved_w5[2] = {};     // host-owned
};

// An element's failure behaviour: all zero in every element.
struct FailureList {
  uint32_t reserved_w0[3] = {};
};

// The first fields of every element record.
struct ElementHeader {
  uint32_t element_kind;            // ElementKind
  uint32_t resource_id;             // first bitmap; NoResource for strings
  PixPoint position;                // top-left of bitmap, window or text box; a needle's pivot
  uint32_t reserved_w4[2] = {};
  PixPoint pivot;                   // needles: pivot inside the needle bitmap; else (0, 0)
  GaugeHeader* gauge;               // back to the gauge's header
  uint32_t reserved_w9 = 0;
  ElementHeader* const* next_list;  // null-terminated list of the following elements, or null
  FailureList* failure_list;        // this element's own failure list
  uint32_t image_flags;             // DefaultImageFlags; HiddenImageFlag toggled by callbacks
  uint32_t reserved_w13[2] = {};
};

// A bitmap drawn as it is: the background.
struct StaticImageElement {
  ElementHeader header;
  uint32_t reserved_w15[9] = {};
};

// A needle bitmap turned about a pivot; the angle comes from the calibration table.
struct NonlinearityPoint {
  PixPoint point;                   // on the background, on the scale mark of value
  double value;                     // the needle value the mark stands for
  uint32_t reserved_w4[2] = {};     // host-owned
};

struct NeedleElement {
  ElementHeader header;
  ModuleVariable source;            // refreshed by the host before value_callback
  uint32_t reserved_w22[6] = {};
  NonlinearityPoint* nonlinearity;  // calibration table, clockwise around the pivot
  uint32_t nonlinearity_count;
  uint32_t reserved_w30[26] = {};
  ElementCallback value_callback;   // the value the needle shows
  uint32_t reserved_w57[2] = {};
};

// A line of text written by the update callback into a host-owned buffer.
struct StringElement {
  ElementHeader header;
  ModuleVariable source;
  uint32_t reserved_w22[24] = {};
  char* text_buffer;                // host-owned: null when stored, TextBufferCapacity bytes
  uint32_t reserved_w47 = 0;
  PixSize box_size;                 // text box from position; text is clipped to it
  uint32_t reserved_w50[2] = {};
  uint32_t text_colour;             // 0x00BBGGRR
  uint32_t back_colour;
  uint32_t extra_colour;
  uint32_t reserved_w55[7] = {};
  char font_face[32];               // looked up by name, NUL-padded
  uint32_t font_weight;             // 100 to 900
  uint32_t font_charset;
  uint32_t reserved_w72 = 0;
  uint32_t host_word_w73;           // 0x4240 in every string; interpreted by the host
  uint32_t reserved_w74[4] = {};
  ElementCallback update_callback;  // writes text_buffer; returns 0.0
  uint32_t reserved_w79[2] = {};
};

// One of several bitmaps (frames), chosen by the callback's result.
struct IconElement {
  ElementHeader header;
  ModuleVariable source;
  uint32_t reserved_w22 = 0;
  uint32_t frame_mode;              // 3 in every icon; interpreted by the host
  double reserved_w24[2] = {};
  uint32_t frame_count;             // frame k is bitmap resource_id + k
  uint32_t reserved_w29[4] = {};
  ElementCallback value_callback;   // the frame to show: 0.0 or 1.0
  uint32_t reserved_w34 = 0;
};

// A bitmap sliding behind a fixed window (the mask, resource_id + 1).
struct MovingImageElement {
  ElementHeader header;
  ModuleVariable x_source;
  uint32_t reserved_w22[6] = {};
  ModuleVariable y_source;          // token 0 where the y callback works from module state
  uint32_t reserved_w35 = 0;
  double y_min;                     // value at which the window shows the image's top half
  double y_max;                     // value at which the window shows the image's bottom half
  uint32_t reserved_w40[21] = {};
  ElementCallback x_callback;
  ElementCallback y_callback;
  uint32_t reserved_w63[4] = {};
};

enum MouseRectKind : uint32_t {
  MouseEndOfList = 0,
  MouseParent = 1,
  MouseChild = 2,
  MouseEndOfParent = 3,
};

// Host mouse-event bit of a push button: a click.
inline constexpr uint32_t MouseClickFlag = 0x20000000;

struct MouseBox {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// One entry of the mouse list: parent, children, end of parent, end of list.
struct MouseRect {
  uint32_t rect_kind;               // MouseRectKind
  MouseBox box;                     // background pixels; zero on parent and end entries
  int32_t cursor;                   // -1 on parent and end entries, 5 on push buttons
  uint32_t reserved_w6 = 0;
  uint32_t mouse_flags;             // MouseClickFlag on push buttons
  uint32_t reserved_w8 = 0;
  MouseFunction mouse_function;     // null on parent and end entries
  uint32_t reserved_w10 = 0;
};

// One per gauge.
struct GaugeHeader {
  uint32_t header_version;          // 800
  const char* gauge_name;           // lower case, the host identifies the gauge by it
  ElementHeader* const* element_list;  // a single cell holding the root (the background)
  uint32_t reserved_w3[8] = {};
  uint32_t host_word_w11;           // 100 in every module; interpreted by the host
  uint32_t reserved_w12[8] = {};
  MouseRect* mouse_rects;
  GaugeCallbackFunction gauge_callback;
  uint32_t reserved_w22[27] = {};   // host workspace
};

#pragma pack(pop)

inline constexpr uint32_t GaugeHeaderVersion = 800;
inline constexpr uint32_t GaugeHostWord = 100;
inline constexpr uint32_t StringHostWord = 0x4240;

// Layout pinned: sizes and offsets in 32-bit words.
#define GAUGE_WORDS(n) ((n) * 4)
static_assert(sizeof(PixPoint) == GAUGE_WORDS(2));
static_assert(offsetof(PixPoint, x) == GAUGE_WORDS(0));
static_assert(offsetof(PixPoint, y) == GAUGE_WORDS(1));

static_assert(sizeof(ModuleVariable) == GAUGE_WORDS(7));
static_assert(offsetof(ModuleVariable, token_id) == GAUGE_WORDS(0));
static_assert(offsetof(ModuleVariable, value) == GAUGE_WORDS(3));

static_assert(sizeof(FailureList) == GAUGE_WORDS(3));

static_assert(sizeof(ElementHeader) == GAUGE_WORDS(15));
static_assert(offsetof(ElementHeader, element_kind) == GAUGE_WORDS(0));
static_assert(offsetof(ElementHeader, resource_id) == GAUGE_WORDS(1));
static_assert(offsetof(ElementHeader, position) == GAUGE_WORDS(2));
static_assert(offsetof(ElementHeader, pivot) == GAUGE_WORDS(6));
static_assert(offsetof(ElementHeader, gauge) == GAUGE_WORDS(8));
static_assert(offsetof(ElementHeader, next_list) == GAUGE_WORDS(10));
static_assert(offsetof(ElementHeader, failure_list) == GAUGE_WORDS(11));
static_assert(offsetof(ElementHeader, image_flags) == GAUGE_WORDS(12));

static_assert(sizeof(StaticImageElement) == GAUGE_WORDS(24));
static_assert(offsetof(StaticImageElement, header) == GAUGE_WORDS(0));

static_assert(sizeof(NonlinearityPoint) == GAUGE_WORDS(6));
static_assert(offsetof(NonlinearityPoint, point) == GAUGE_WORDS(0));
static_assert(offsetof(NonlinearityPoint, value) == GAUGE_WORDS(2));

static_assert(sizeof(NeedleElement) == GAUGE_WORDS(59));
static_assert(offsetof(NeedleElement, source) == GAUGE_WORDS(15));
static_assert(offsetof(NeedleElement, nonlinearity) == GAUGE_WORDS(28));
static_assert(offsetof(NeedleElement, nonlinearity_count) == GAUGE_WORDS(29));
static_assert(offsetof(NeedleElement, value_callback) == GAUGE_WORDS(56));

static_assert(sizeof(StringElement) == GAUGE_WORDS(81));
static_assert(offsetof(StringElement, source) == GAUGE_WORDS(15));
static_assert(offsetof(StringElement, text_buffer) == GAUGE_WORDS(46));
static_assert(offsetof(StringElement, box_size) == GAUGE_WORDS(48));
static_assert(offsetof(StringElement, text_colour) == GAUGE_WORDS(52));
static_assert(offsetof(StringElement, back_colour) == GAUGE_WORDS(53));
static_assert(offsetof(StringElement, extra_colour) == GAUGE_WORDS(54));
static_assert(offsetof(StringElement, font_face) == GAUGE_WORDS(62));
static_assert(offsetof(StringElement, font_weight) == GAUGE_WORDS(70));
static_assert(offsetof(StringElement, font_charset) == GAUGE_WORDS(71));
static_assert(offsetof(StringElement, host_word_w73) == GAUGE_WORDS(73));
static_assert(offsetof(StringElement, update_callback) == GAUGE_WORDS(78));

static_assert(sizeof(IconElement) == GAUGE_WORDS(35));
static_assert(offsetof(IconElement, source) == GAUGE_WORDS(15));
static_assert(offsetof(IconElement, frame_mode) == GAUGE_WORDS(23));
static_assert(offsetof(IconElement, frame_count) == GAUGE_WORDS(28));
static_assert(offsetof(IconElement, value_callback) == GAUGE_WORDS(33));

static_assert(sizeof(MovingImageElement) == GAUGE_WORDS(67));
static_assert(offsetof(MovingImageElement, x_source) == GAUGE_WORDS(15));
static_assert(offsetof(MovingImageElement, y_source) == GAUGE_WORDS(28));
static_assert(offsetof(MovingImageElement, y_min) == GAUGE_WORDS(36));
static_assert(offsetof(MovingImageElement, y_max) == GAUGE_WORDS(38));
static_assert(offsetof(MovingImageElement, x_callback) == GAUGE_WORDS(61));
static_assert(offsetof(MovingImageElement, y_callback) == GAUGE_WORDS(62));

static_assert(sizeof(MouseRect) == GAUGE_WORDS(11));
static_assert(offsetof(MouseRect, rect_kind) == GAUGE_WORDS(0));
static_assert(offsetof(MouseRect, box) == GAUGE_WORDS(1));
static_assert(offsetof(MouseRect, cursor) == GAUGE_WORDS(5));
static_assert(offsetof(MouseRect, mouse_flags) == GAUGE_WORDS(7));
static_assert(offsetof(MouseRect, mouse_function) == GAUGE_WORDS(9));

static_assert(sizeof(GaugeHeader) == GAUGE_WORDS(49));
static_assert(offsetof(GaugeHeader, header_version) == GAUGE_WORDS(0));
static_assert(offsetof(GaugeHeader, gauge_name) == GAUGE_WORDS(1));
static_assert(offsetof(GaugeHeader, element_list) == GAUGE_WORDS(2));
static_assert(offsetof(GaugeHeader, host_word_w11) == GAUGE_WORDS(11));
static_assert(offsetof(GaugeHeader, mouse_rects) == GAUGE_WORDS(20));
static_assert(offsetof(GaugeHeader, gauge_callback) == GAUGE_WORDS(21));
#undef GAUGE_WORDS

// The size of the whole element record of a kind, 0 for a kind that is not one of the five.
constexpr std::size_t element_record_size(uint32_t kind) {
  switch (kind) {
    case StaticImageKind: return sizeof(StaticImageElement);
    case NeedleKind: return sizeof(NeedleElement);
    case StringKind: return sizeof(StringElement);
    case IconKind: return sizeof(IconElement);
    case MovingImageKind: return sizeof(MovingImageElement);
    default: return 0;
  }
}

// The reserved words of a record that must be zero as built, as runs of 32-bit words counted
// from the record's start. For an element: its header's runs, then those inside its module
// variables, then its own (the order in which a checker meets them).
struct ReservedRun {
  uint32_t word;   // the first word of the run
  uint32_t words;  // how many words
};

struct ReservedRuns {
  static constexpr std::size_t Capacity = 12;
  ReservedRun runs[Capacity];
  std::size_t count;
  constexpr const ReservedRun* begin() const { return runs; }
  constexpr const ReservedRun* end() const { return runs + count; }
};

inline constexpr ReservedRuns GaugeHeaderReserved = {{{3, 8}, {12, 8}, {22, 27}}, 3};

// Those of the element record of a kind; none for a kind that is not one of the five.
constexpr ReservedRuns element_reserved_runs(uint32_t kind) {
  switch (kind) {
    case StaticImageKind: return {{{4, 2}, {9, 1}, {13, 2}, {15, 9}}, 4};
    case NeedleKind: return {{{4, 2}, {9, 1}, {13, 2}, {16, 2}, {20, 2}, {22, 6}, {30, 26}, {57, 2}}, 8};
    case StringKind:
      return {{{4, 2}, {9, 1}, {13, 2}, {16, 2}, {20, 2}, {22, 24}, {47, 1}, {50, 2}, {55, 7}, {72, 1}, {74, 4},
               {79, 2}},
              12};
    case IconKind: return {{{4, 2}, {9, 1}, {13, 2}, {16, 2}, {20, 2}, {22, 1}, {24, 4}, {29, 4}, {34, 1}}, 9};
    case MovingImageKind:
      return {{{4, 2}, {9, 1}, {13, 2}, {16, 2}, {20, 2}, {29, 2}, {33, 2}, {22, 6}, {35, 1}, {40, 21}, {63, 4}}, 11};
    default: return {{}, 0};
  }
}

// The runs above pinned to the reserved fields they stand for, in the same order.
template <class... Runs>
constexpr bool reserved_runs_are(const ReservedRuns& runs, Runs... fields) {
  const ReservedRun expected[] = {fields...};
  if (runs.count != sizeof...(fields)) return false;
  for (std::size_t i = 0; i < runs.count; ++i) {
    if (runs.runs[i].word != expected[i].word || runs.runs[i].words != expected[i].words) return false;
  }
  return true;
}
#define GAUGE_RESERVED(Record, field) ReservedRun{offsetof(Record, field) / 4, sizeof(Record::field) / 4}
#define GAUGE_RESERVED_AT(Record, variable, field) \
  ReservedRun{(offsetof(Record, variable) + offsetof(ModuleVariable, field)) / 4, sizeof(ModuleVariable::field) / 4}
#define GAUGE_RESERVED_IN(Record, variable) \
  GAUGE_RESERVED_AT(Record, variable, reserved_w1), GAUGE_RESERVED_AT(Record, variable, reserved_w5)
#define GAUGE_RESERVED_HEADER \
  GAUGE_RESERVED(ElementHeader, reserved_w4), GAUGE_RESERVED(ElementHeader, reserved_w9), \
      GAUGE_RESERVED(ElementHeader, reserved_w13)
static_assert(reserved_runs_are(GaugeHeaderReserved, GAUGE_RESERVED(GaugeHeader, reserved_w3),
                                GAUGE_RESERVED(GaugeHeader, reserved_w12), GAUGE_RESERVED(GaugeHeader, reserved_w22)));
static_assert(reserved_runs_are(element_reserved_runs(StaticImageKind), GAUGE_RESERVED_HEADER,
                                GAUGE_RESERVED(StaticImageElement, reserved_w15)));
static_assert(reserved_runs_are(element_reserved_runs(NeedleKind), GAUGE_RESERVED_HEADER,
                                GAUGE_RESERVED_IN(NeedleElement, source), GAUGE_RESERVED(NeedleElement, reserved_w22),
                                GAUGE_RESERVED(NeedleElement, reserved_w30), GAUGE_RESERVED(NeedleElement, reserved_w57)));
static_assert(reserved_runs_are(element_reserved_runs(StringKind), GAUGE_RESERVED_HEADER,
                                GAUGE_RESERVED_IN(StringElement, source), GAUGE_RESERVED(StringElement, reserved_w22),
                                GAUGE_RESERVED(StringElement, reserved_w47), GAUGE_RESERVED(StringElement, reserved_w50),
                                GAUGE_RESERVED(StringElement, reserved_w55), GAUGE_RESERVED(StringElement, reserved_w72),
                                GAUGE_RESERVED(StringElement, reserved_w74), GAUGE_RESERVED(StringElement, reserved_w79)));
static_assert(reserved_runs_are(element_reserved_runs(IconKind), GAUGE_RESERVED_HEADER,
                                GAUGE_RESERVED_IN(IconElement, source), GAUGE_RESERVED(IconElement, reserved_w22),
                                GAUGE_RESERVED(IconElement, reserved_w24), GAUGE_RESERVED(IconElement, reserved_w29),
                                GAUGE_RESERVED(IconElement, reserved_w34)));
static_assert(reserved_runs_are(element_reserved_runs(MovingImageKind), GAUGE_RESERVED_HEADER,
                                GAUGE_RESERVED_IN(MovingImageElement, x_source),
                                GAUGE_RESERVED_IN(MovingImageElement, y_source),
                                GAUGE_RESERVED(MovingImageElement, reserved_w22),
                                GAUGE_RESERVED(MovingImageElement, reserved_w35),
                                GAUGE_RESERVED(MovingImageElement, reserved_w40),
                                GAUGE_RESERVED(MovingImageElement, reserved_w63)));
#undef GAUGE_RESERVED_HEADER
#undef GAUGE_RESERVED_IN
#undef GAUGE_RESERVED_AT
#undef GAUGE_RESERVED

// The element record behind a header that the host passes to a callback.
template <class Element>
inline Element& element_record(ElementHeader* header) {
  static_assert(offsetof(Element, header) == 0);
  return *reinterpret_cast<Element*>(header);
}

// Hidden-bit helpers: set with OR, clear with AND of the complement, other bits untouched.
inline void set_hidden(ElementHeader& header, bool hidden) {
  if (hidden) {
    header.image_flags |= HiddenImageFlag;
  } else {
    header.image_flags &= ~HiddenImageFlag;
  }
}
