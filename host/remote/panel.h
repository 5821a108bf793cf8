// A whole instrument panel: the gauges a panel file names (panel_file.h), each loaded in a
// runner of its own (remote_gauge.h), driven by the one token store (token_store.h) and drawn
// onto one picture where the file places them. The
// flights flown on it are in panel_flight.h; the commands that build one, in host/commands.
//
// Each gauge is drawn at its place by averaging the pixels each panel pixel covers. A gauge whose
// module is not in the module folder keeps its place as an empty box with its name (a warning,
// not a failure), so a panel can be laid out before every module exists.
//
// One panel update updates every gauge once, in the order of the file. Clicks go to one gauge,
// in that gauge's own pixels (or in panel pixels, to the gauge under the point). The simulator's
// answer to a key event can be given as a switch: the event flips a token between 0 and 1, so a
// click on a lamp button lights the lamp at the next update, as in the simulator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "output/draw.h"
#include "output/state.h"
#include "remote/remote_gauge.h"
#include "remote/runner_link.h"
#include "scripts/panel_file.h"
#include "scripts/panel_layout.h"
#include "scripts/tokens.h"

namespace gaugehost {

struct PanelOptions {
  // Gauges left off the panel: drawn as boxes with their name and `note`.
  std::set<std::string> leave_out;
  std::string note = "unloaded";
  // A module that cannot be loaded is left off with its fault as its note (true), instead of
  // failing the panel (false).
  bool keep_going = false;
  // Called with a gauge's index before every call into its module (loading, start, update,
  // click), so a process watching this one knows which gauge it was in when it stopped.
  std::function<void(std::size_t)> before_call;
  // Starts each gauge's runner.
  RunnerStarter starter = runner_starter();
};

class Panel {
 public:
  // Loads the gauges of the panel file from the module folder (MODULE.gau, else MODULE.so),
  // sets them up and starts them in order. A missing module is a warning on `warnings` (may be
  // null); a module that does not hold the gauge named, or cannot be loaded, a GaugeError naming
  // the file and line (or, with keep_going, a box with the fault).
  static std::unique_ptr<Panel> load(const PanelFile& file, const std::string& folder, std::ostream* warnings,
                                     const PanelOptions& options = {});
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Updates every gauge `count` times, then answers the key events sent meanwhile.
  void update(int count = 1);
  // A click on a gauge, in its own pixels; the key events it sends are answered at once.
  // Returns how many mouse functions were called.
  int click(const std::string& gauge, int x, int y);
  int click(std::size_t index, int x, int y);
  // A click in panel pixels, routed to the gauge under the point (none, or a box: nothing
  // happens); a point outside the panel is a GaugeError, like a point outside a gauge.
  int click_panel(int x, int y);
  // Key event `event` flips `token` between 0 and 1 (a token other than 0 counts as on).
  void add_switch(uint32_t event, uint32_t token);
  // Every key event the gauges sent, in order, since the panel was loaded, with the index of
  // the gauge that sent it.
  const std::vector<KeyEvent>& key_events() const { return key_events_; }
  const std::vector<std::size_t>& key_event_senders() const { return key_event_senders_; }
  // The state of the gauge at a place of the layout: its key events are those it sent since the
  // panel was loaded, its refreshed tokens those of its own last update, its names every name
  // published on the panel (the simulator has one set of names). With names, `tokens`
  // holds those of the named tokens the gauge reads (its elements' sources and what it
  // refreshed), in their units. Throws GaugeError for a gauge that is not loaded.
  GaugeState state(std::size_t index, const TokenNames* names = nullptr) const;
  // The tokens the gauge reads: its elements' sources and what it refreshed in its last update.
  std::set<uint32_t> tokens_read(std::size_t index) const;

  const PanelLayout& layout() const { return layout_; }
  int width() const { return layout_.width; }
  int height() const { return layout_.height; }
  RemoteGauge& gauge(const std::string& name) const;
  // By place; null for a gauge that is not loaded.
  RemoteGauge* gauge_at(std::size_t index) const { return gauges_.at(index).get(); }
  std::size_t size() const { return gauges_.size(); }
  // Why the gauge at a place is not loaded ("" when it is).
  const std::string& note(std::size_t index) const { return notes_.at(index); }

  // The whole panel as of the last update, opaque.
  Image render() const;
  void render_into(Image& image) const;

 private:
  Panel() = default;
  void before_call(std::size_t index) const {
    if (before_call_) before_call_(index);
  }
  // Takes the key events the gauge at index sent out of the simulator, keeping them as its own.
  void collect_key_events(std::size_t index);
  void answer_key_events();

  PanelLayout layout_;
  std::vector<std::unique_ptr<RemoteGauge>> gauges_;  // by place; null: not loaded
  std::vector<std::string> notes_;              // by place: why not loaded
  std::vector<std::vector<KeyEvent>> sent_;       // by gauge: key events since loading
  std::vector<std::vector<uint32_t>> refreshed_;  // by gauge: tokens refreshed in its last update
  std::vector<KeyEvent> pending_;                 // sent, not yet answered
  std::vector<std::size_t> pending_senders_;
  std::map<uint32_t, uint32_t> switches_;       // event -> token
  std::vector<KeyEvent> key_events_;
  std::vector<std::size_t> key_event_senders_;
  std::function<void(std::size_t)> before_call_;
  // Paints the plate colour over a rectangle of the image (clipped).
  void fill(Image& image, int x, int y, int width, int height) const;

  mutable Image scratch_;
  mutable Image panel_;               // the panel as last drawn
  mutable std::vector<Image> drawn_;  // by place: the gauge's picture as last drawn there
};

// The module file of a panel entry in the folder ("" for the current one): MODULE.gau, else
// (the Linux test builds) MODULE.so; nullopt when there is neither.
std::optional<std::filesystem::path> module_file(const std::string& folder, const std::string& module);

}  // namespace gaugehost
