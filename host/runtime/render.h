// A loaded gauge as the host shows it: the description of what its elements show after the
// last update (drawn by draw.h), its picture, and its state for the JSON line.
//
// The background first, then every element in chain order over the ones before it; hidden
// elements are skipped (the elements after them are drawn as usual).
#pragma once

#include "output/draw.h"
#include "runtime/gauge.h"
#include "output/state.h"

namespace gaugehost {

// Fills the scene from the gauge's records and the results of its last update.
void describe(const Gauge& gauge, Scene& scene);

Image render(const Gauge& gauge, const RenderOptions& options = {});
// Draws into an image of the gauge's size, reusing its memory from frame to frame.
void render_into(const Gauge& gauge, Image& image, const RenderOptions& options = {});

// What the gauge shows and did; takes the key events sent since the previous capture out of the
// simulator.
GaugeState capture_state(const Gauge& gauge);

}  // namespace gaugehost
