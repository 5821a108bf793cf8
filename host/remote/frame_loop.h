// One frame of a panel, the same for every command that drives one (panel, fly, serve): values
// in, clicks, the flight's frames or the updates, the picture. What a command does with the frame
// after (a PNG, a state line, the page's picture) is its own.
//
// A frame allocates nothing once the picture has its size and the caller's lists their room: the
// loop keeps the picture and the list of refused clicks from frame to frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "output/draw.h"
#include "remote/panel.h"
#include "scripts/flight_script.h"

namespace gaugehost {

// A click on the panel: in a gauge's own pixels, or (no gauge) in panel pixels, to the gauge
// under the point.
struct PanelClick {
  std::string gauge;
  int x = 0, y = 0;
};

// What one frame takes in, in the order it is done.
struct FrameInput {
  std::span<const std::pair<uint32_t, double>> values;  // raw token values, set first, in order
  std::span<const PanelClick> clicks;                   // then each click, answered at once
  // Then up to `flight_frames` frames of a flight (each its commands, then one update), or,
  // without a flight frame played, `updates` updates.
  FlightPlayer* flight = nullptr;
  int flight_frames = 1;
  int updates = 1;
  bool draw = false;      // the picture after
  Image* into = nullptr;  // drawn into this one (null: one the loop keeps)
};

struct FrameResult {
  int flight_frames = 0;    // frames of the flight played
  bool flight_more = true;  // false once the flight has no frame left
  std::string flight_error;                // the flight's "SCRIPT:LINE: ..." that stopped it
  const std::vector<std::string>* refused = nullptr;  // the clicks refused, and why
  const std::vector<std::string>* recorded_events = nullptr;  // what the flight's recorded clicks sent
  const Image* picture = nullptr;          // with draw: the panel as this frame left it
};

// [one thread] The thread that drives the panel.
class FrameLoop {
 public:
  explicit FrameLoop(Panel& panel) : panel_(&panel) {}
  // The panel the frames go to (a reload gives a new one).
  void attach(Panel& panel) { panel_ = &panel; }
  Panel& panel() const { return *panel_; }

  FrameResult run(const FrameInput& input);

 private:
  Panel* panel_;
  std::vector<std::string> recorded_;
  Image picture_;
  std::vector<std::string> refused_;
};

}  // namespace gaugehost
