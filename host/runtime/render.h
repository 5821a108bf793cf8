// A gauge loaded in this process as the core sees every gauge (remote/gauge_model.h): the model
// its records make, the results of its last update, and from those its picture and state.
//
// The background first, then every element in chain order over the ones before it; hidden
// elements are skipped (the elements after them are drawn as usual).
#pragma once

#include <vector>

#include "output/draw.h"
#include "output/state.h"
#include "remote/gauge_model.h"
#include "runtime/gauge.h"

namespace gaugehost {

// What the records say, as they stand now.
GaugeModel model_of(const Gauge& gauge);
// What each element shows after the last update; place and hidden bit as the records hold them.
std::vector<ElementResult> results_of(const Gauge& gauge);

// Fills the scene from the gauge's records and the results of its last update.
void describe(const Gauge& gauge, Scene& scene);

Image render(const Gauge& gauge, const RenderOptions& options = {});
// Draws into an image of the gauge's size, reusing its memory from frame to frame.
void render_into(const Gauge& gauge, Image& image, const RenderOptions& options = {});

// What the gauge shows and did; takes the key events sent since the previous capture out of the
// simulator.
GaugeState capture_state(const Gauge& gauge);

}  // namespace gaugehost
