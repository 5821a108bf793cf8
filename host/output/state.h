// What a gauge shows and did, as the host reports it: one JSON line or a human summary. The
// host fills it from a runner's answers (remote/gauge_scene.h); writing it needs nothing of the
// module.
//
// JSON, one object on one line:
//   gauge      the gauge's name
//   elements   in chain order: kind (static, needle, string, icon, moving), resource_id, x, y,
//              hidden, and by kind value (needle), text (string), value as the callback
//              returned it and frame as drawn (icon), x_value and y_value (moving)
//   tokens     (when token names are known) name -> the token's value in the name's unit
//   key_events [event, value] pairs sent since the previous state
//   named      published name -> current value
//   refreshed  tokens RefreshTokenVariable was asked for during the last update, in order
//   library_calls  (play's state only) [function, name] of every LoadLibraryA, GetProcAddress
//              and FreeLibrary call since the previous state, in order
// Doubles are printed with 17 significant digits (they read back exactly); NaN and the
// infinities as the strings "nan", "inf", "-inf".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "framework/abi/element_kind.h"
#include "protocol/key_event.h"

namespace gaugehost {

struct ElementState {
  uint32_t kind = 0;  // ElementKind
  uint32_t resource_id = 0;
  int x = 0, y = 0;
  bool hidden = false;
  double value = 0.0;  // needle, icon: the callback's result
  std::string text;    // string
  int frame = 0;       // icon: the frame drawn for value
  double x_value = 0.0, y_value = 0.0;  // moving
};

struct GaugeState {
  std::string gauge;
  std::vector<ElementState> elements;
  // Written only when present: named tokens and their values in their units.
  std::optional<std::vector<std::pair<std::string, double>>> tokens;
  std::vector<KeyEvent> key_events;
  std::vector<std::pair<std::string, double>> named;
  std::vector<uint32_t> refreshed;
  // Written only when present: [function, library or entry name] pairs.
  std::optional<std::vector<std::pair<std::string, std::string>>> library_calls;
};

std::string to_json(const GaugeState& state);
// A frame's line: {"frame":N,"gauges":GAUGES} with GAUGES a JSON array of state lines, then any
// more members given (`,"tokens":{...}`), as fly --states writes it and serve's /api/state answers.
std::string frame_json(uint64_t frame, const std::string& gauges, const std::string& more = "");
std::string summary(const GaugeState& state);


}  // namespace gaugehost
