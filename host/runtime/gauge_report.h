// A gauge loaded in this process as the host sees every gauge (protocol/gauge_model.h): the model
// its records make, the DIB bytes of the bitmaps they name and the results of its last update,
// what its runner answers with; drawing it and writing its state are the host's.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "protocol/gauge_model.h"
#include "runtime/gauge.h"

namespace gaugehost {

// What the records say, as they stand now.
GaugeModel model_of(const Gauge& gauge);
// The DIB bytes of every bitmap the elements name, by resource id, as the module holds them.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bitmap_bytes(const Gauge& gauge);
// What each element shows after the last update; place and hidden bit as the records hold them.
std::vector<ElementResult> results_of(const Gauge& gauge);
// The same into `results`, one for each element, its memory and its texts' reused: with the
// element count and every text within the room it had, nothing is allocated (a picture drawn
// from these at every frame).
void results_into(const Gauge& gauge, std::vector<ElementResult>& results);

}  // namespace gaugehost
