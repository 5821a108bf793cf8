// The kinds of element a gauge's chain holds, by the number in each element's element_kind word.
// Plain numbers, no records: the host's drawing and reporting code, built for any target, names
// the kinds from here too.
#pragma once

#include <cstdint>

enum ElementKind : uint32_t {
  StaticImageKind = 0,
  NeedleKind = 1,
  StringKind = 2,
  IconKind = 4,
  MovingImageKind = 5,
};

// "static", "needle", "string", "icon", "moving"; "unknown" for any other number.
constexpr const char* kind_name(uint32_t kind) {
  switch (kind) {
    case StaticImageKind: return "static";
    case NeedleKind: return "needle";
    case StringKind: return "string";
    case IconKind: return "icon";
    case MovingImageKind: return "moving";
    default: return "unknown";
  }
}
