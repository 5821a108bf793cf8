// A key event a gauge sent through the host services, with its value: the simulator's
// command, which a runner reports and the host answers (the switches of a panel).
#pragma once

#include <cstdint>

namespace gaugehost {

struct KeyEvent {
  uint32_t event;
  uint32_t value;
  bool operator==(const KeyEvent&) const = default;
};

}  // namespace gaugehost
