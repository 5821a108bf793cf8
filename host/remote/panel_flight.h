// A flight script flown on a panel of this process, a frame at a time, and what each frame
// leaves behind: pictures (PNG per frame, a PPM stream, the last one), the gauges' states as
// JSON lines and a CSV table of tokens and readouts.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "remote/panel.h"
#include "scripts/flight_script.h"

namespace gaugehost {

// Where a flight's frames go.
struct FlightOutput {
  std::optional<std::string> frame_folder;  // PNG per frame: frame0001.png, ...
  std::ostream* ppm = nullptr;              // every frame as binary PPM, one after another
  std::optional<std::string> last_png;      // the panel as it stands at the end
  // Per frame, what the flight did: one JSON object a line ({"frame":N,"gauges":[state, ...]},
  // each the state panel --json prints with the flight's token names, its key events those sent
  // during the frame), and a CSV row of the frame, its time (time_s: frame / frames_per_second),
  // the named tokens in their units (columns NAME_UNIT) and every gauge's readouts (string
  // elements, as gauge.element; empty while hidden). The table reads back as a recording.
  std::ostream* states = nullptr;
  std::ostream* csv = nullptr;
  double frames_per_second = 30.0;          // the rate the flight is played at
  // Every frame's picture and its JSON line (as `states` gets it, without the line break), as
  // they are made: the stored frames a flight is held to, or written anew.
  std::function<void(int frame, const Image& picture, const std::string& state)> each_frame;
  std::ostream* progress = nullptr;         // progress lines
  bool progress_on_terminal = false;        // redraw one line instead of printing lines
};

// Flies the script on the panel; returns the number of frames. Frames are drawn only when
// frame_folder, ppm or each_frame asks for them.
int fly(Panel& panel, const FlightScript& script, const FlightOutput& output);

}  // namespace gaugehost
