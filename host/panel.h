// The whole instrument panel: the four gauges loaded together, driven by the one token store,
// drawn side by side onto one picture, and the flight scripts that animate it.
//
// Each gauge has its place on the panel (panel_layout.h) and is drawn there by averaging the
// pixels each panel pixel covers.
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

#include "flight_script.h"
#include "gauge.h"
#include "panel_layout.h"
#include "render.h"
#include "simulator.h"

namespace gaugehost {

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
  // A click in panel pixels, routed to the gauge under the point (none: nothing happens); a
  // point outside the panel is a GaugeError, like a point outside a gauge.
  int click_panel(int x, int y);
  // Key event `event` flips `token` between 0 and 1 (a token other than 0 counts as on).
  void add_switch(uint32_t event, uint32_t token);
  // Every key event the gauges sent, in order, since the panel was loaded.
  const std::vector<KeyEvent>& key_events() const { return key_events_; }
  // The state of the gauge at a place of the layout: its key events are those it sent since the
  // panel was loaded, its refreshed tokens those of its own last update.
  GaugeState state(std::size_t index) const;

  Gauge& gauge(const std::string& name) const;
  const std::vector<std::unique_ptr<Gauge>>& gauges() const { return gauges_; }  // layout order

  // The whole panel as of the last update, opaque.
  Image render() const;
  void render_into(Image& image) const;

 private:
  Panel() = default;
  // Takes the key events the gauge at index sent out of the simulator, keeping them as its own.
  void collect_key_events(std::size_t index);
  void answer_key_events();

  std::vector<std::unique_ptr<Gauge>> gauges_;  // in layout order
  std::vector<std::vector<KeyEvent>> sent_;       // by gauge: key events since loading
  std::vector<std::vector<uint32_t>> refreshed_;  // by gauge: tokens refreshed in its last update
  std::vector<KeyEvent> pending_;                 // sent, not yet answered
  std::map<uint32_t, uint32_t> switches_;       // event -> token
  std::vector<KeyEvent> key_events_;
  mutable Image scratch_;
};

// Where a command finds the modules when no folder is given: the current folder if it holds
// them, else the folder of the running program.
std::string default_module_folder();

// Where a flight's frames go.
struct FlightOutput {
  std::optional<std::string> frame_folder;  // PNG per frame: frame0001.png, ...
  std::ostream* ppm = nullptr;              // every frame as binary PPM, one after another
  std::optional<std::string> last_png;      // the panel as it stands at the end
  // Per frame, what the flight did: one JSON object a line ({"frame":N,"gauges":[state, ...]},
  // each gauge's key events those sent during the frame), and a CSV row of the named tokens in
  // their units and every gauge's readouts (string elements, as gauge.element).
  std::ostream* states = nullptr;
  std::ostream* csv = nullptr;
  std::ostream* progress = nullptr;         // progress lines
  bool progress_on_terminal = false;        // redraw one line instead of printing lines
};

// Flies the script on the panel; returns the number of frames. Frames are drawn only when
// frame_folder or ppm asks for them.
int fly(Panel& panel, const FlightScript& script, const FlightOutput& output);

// The commands "gaugehost panel ..." and "gaugehost fly ..." (arguments after the command
// word); errors are thrown as GaugeError.
int panel_command(const std::vector<std::string>& args, std::ostream& out);
int fly_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
