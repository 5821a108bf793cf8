// The whole instrument panel: the four gauges loaded together, driven by the one token store,
// drawn side by side onto one picture, and the flight scripts that animate it.
//
// Each gauge has a place on the panel: the top-left corner of its picture and a scale (the
// host draws a gauge smaller than its bitmaps, as a simulator panel does, by averaging the
// pixels each panel pixel covers). The arrangement of the cockpit:
//
//   +-------------------+  +-----------------+
//   | radar altimeter   |  | engine display  |
//   |  orvikradalt      |  |  orviktq        |
//   |                   |  |                 |
//   +-------------------+  +-----------------+
//     +---------------+    +-----------------+
//     | stabilator    |    | LIGHTS panel    |
//     |  orvikstab    |    |  orvikpwrlts    |
//     +---------------+    +-----------------+
//
// One panel update updates every gauge once, in the order of the layout. Clicks go to one gauge,
// in that gauge's own pixels (or in panel pixels, to the gauge under the point). The simulator's
// answer to a key event can be given as a switch: the event flips a token between 0 and 1, so a
// click on a lamp button lights the lamp at the next update, as in the simulator.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gauge.h"
#include "render.h"
#include "simulator.h"

namespace gaugehost {

struct PanelPlace {
  const char* gauge;  // gauge name; its module file is NAME.gau
  int x, y;           // top-left corner on the panel
  double scale;       // panel pixels per gauge pixel, 0 < scale <= 1
  int width, height;  // the gauge's size in gauge pixels
  int panel_width() const;   // its size on the panel
  int panel_height() const;
};

// The cockpit arrangement above, in drawing and update order.
const std::vector<PanelPlace>& cockpit_layout();
int panel_width();
int panel_height();
// The colour of the panel plate around and behind the gauges, 0xRRGGBB.
inline constexpr uint32_t PanelColour = 0x2A2D30;

// Draws a gauge picture (straight alpha) onto an opaque picture, its top-left corner at (x0, y0)
// and shrunk by scale (0 < scale <= 1): each panel pixel takes the area-weighted mean of the
// gauge pixels under it, colours weighted by their alpha, then goes over what is there.
void draw_scaled(const Image& picture, double scale, Image& onto, int x0, int y0);

class Panel {
 public:
  // Loads the gauge modules (one per gauge of the layout, in any order, identified by their
  // gauge names), sets them up and starts them. Throws GaugeError naming a missing, doubled or
  // unknown gauge, or any fault of a module.
  static std::unique_ptr<Panel> load(const std::vector<std::string>& module_paths);
  // The four NAME.gau files of a folder.
  static std::unique_ptr<Panel> load_folder(const std::string& folder);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Updates every gauge `count` times, then answers the key events sent meanwhile.
  void update(int count = 1);
  // A click on a gauge, in its own pixels; the key events it sends are answered at once.
  // Returns how many mouse functions were called.
  int click(const std::string& gauge, int x, int y);
  // A click in panel pixels, routed to the gauge under the point (none: nothing happens).
  int click_panel(int x, int y);
  // Key event `event` flips `token` between 0 and 1 (a token other than 0 counts as on).
  void add_switch(uint32_t event, uint32_t token);
  // Every key event the gauges sent, in order, since the panel was loaded.
  const std::vector<KeyEvent>& key_events() const { return key_events_; }

  Gauge& gauge(const std::string& name) const;
  const std::vector<std::unique_ptr<Gauge>>& gauges() const { return gauges_; }  // layout order

  // The whole panel as of the last update, opaque.
  Image render() const;
  void render_into(Image& image) const;

 private:
  Panel() = default;
  void answer_key_events();

  std::vector<std::unique_ptr<Gauge>> gauges_;  // in layout order
  std::map<uint32_t, uint32_t> switches_;       // event -> token
  std::vector<KeyEvent> key_events_;
  mutable Image scratch_;
};

// Where a command finds the modules when no folder is given: the current folder if it holds
// them, else the folder of the running program.
std::string default_module_folder();

// A flight script, read and checked whole before anything runs (see README.md):
//   token NAME ID [SCALE [OFFSET]]   a name for a token; values for NAME are in its own units,
//                                    the token gets value x SCALE + OFFSET
//   switch EVENT TOKEN               key event EVENT flips TOKEN between 0 and 1
//   set TOKEN VALUE                  sets a token now
//   ramp TOKEN VALUE                 moves a token in equal steps to VALUE over the next frames
//   click GAUGE X Y                  a click on a gauge, in its own pixels
//   update [N]                       N updates, no pictures
//   frames N                         N frames: ramps step on, one update, one picture each
struct FlightOutput {
  std::optional<std::string> frame_folder;  // PNG per frame: frame0001.png, ...
  std::ostream* ppm = nullptr;              // every frame as binary PPM, one after another
  std::optional<std::string> last_png;      // the panel as it stands at the end
  std::ostream* progress = nullptr;         // progress lines
  bool progress_on_terminal = false;        // redraw one line instead of printing lines
};

class FlightScript {
 public:
  // Throws GaugeError as "SCRIPT:LINE: ..." for a line it cannot read.
  static FlightScript read(const std::string& path);
  static FlightScript parse(const std::string& text, const std::string& name);
  int frame_count() const { return frames_; }
  // Runs the script on the panel; returns the number of frames. Frames are drawn only when
  // frame_folder or ppm asks for them.
  int run(Panel& panel, const FlightOutput& output) const;

  struct Command {
    enum Kind { Switch, Set, Ramp, Click, Update, Frames } kind;
    int line;
    uint32_t a = 0, b = 0;   // token, event; click x, y
    double value = 0.0;
    std::string gauge;
    int count = 0;
  };

 private:
  std::string name_;
  std::vector<Command> commands_;
  int frames_ = 0;
};

// The commands "gaugehost panel ..." and "gaugehost fly ..." (arguments after the command
// word); errors are thrown as GaugeError.
int panel_command(const std::vector<std::string>& args, std::ostream& out);
int fly_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
