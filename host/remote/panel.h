// A whole instrument panel: the gauges a panel file names (panel_file.h), each loaded in a
// runner of its own (remote_gauge.h), driven by the token store it is handed (token_store.h) and drawn
// onto one picture where the file places them. The
// flights flown on it are in panel_flight.h; the commands that build one, in host/commands.
//
// Each gauge is drawn at its place by averaging the pixels each panel pixel covers. A gauge whose
// module is not in the module folder keeps its place as an empty box with its name (a warning,
// not a failure), so a panel can be laid out before every module exists. So does a gauge whose
// runner fails, where the panel is told to keep going (a live panel), until it is loaded again.
//
// One panel update updates every gauge once, in the order of the file. Clicks go to one gauge,
// in that gauge's own pixels (or in panel pixels, to the gauge under the point). The simulator's
// answer to a key event can be given as a switch: the event flips a token between 0 and 1, so a
// click on a lamp button lights the lamp at the next update, as in the simulator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "output/draw.h"
#include "output/scale.h"
#include "output/state.h"
#include "remote/remote_gauge.h"
#include "protocol/runner_link.h"
#include "scripts/panel_file.h"
#include "scripts/panel_layout.h"
#include "scripts/tokens.h"

namespace gaugehost {

struct PanelOptions {
  // A gauge whose module cannot be loaded, or whose runner later crashes, hangs or breaks one of
  // the host's checks (in loading, start, an update or a click), is taken off the panel: drawn as
  // the box of a missing module with its fault as the note, the fault kept for take_faults(), and
  // the other gauges go on (true). Otherwise the fault fails the panel's call as a GaugeError
  // (false).
  bool keep_going = false;
  // Starts each gauge's runner.
  RunnerStarter starter = runner_starter();
};

// A key event a gauge of the panel sent, and the switch's answer to it.
struct PanelKeyEvent {
  KeyEvent event;
  std::size_t sender = 0;         // the place of the gauge that sent it
  std::optional<uint32_t> token;  // the token a switch flipped, and the value it was given
  double to = 0.0;
  bool operator==(const PanelKeyEvent&) const = default;
};

// A gauge taken off the panel after a fault: its place and the host's words for the fault,
// "orvikstab: the module crashed in the value_callback of element 1 (needle) (SIGSEGV)".
struct PanelFault {
  std::size_t index = 0;
  std::string message;
};

// [one thread] Loaded, driven and drawn by one thread at a time (in serve, the live panel's tick
// thread), as the token store it reads.
class Panel {
 public:
  // Loads the gauges of the panel file from the module folder (MODULE.gau, else MODULE.so),
  // sets them up and starts them in order, every gauge fed from `tokens` (which must outlive the
  // panel; the switches' answers are written there). A missing module is a warning on `warnings`
  // (may be null); a module that does not hold the gauge named, or cannot be loaded, a GaugeError
  // naming the file and line (or, with keep_going, a box with the fault).
  static std::unique_ptr<Panel> load(const PanelFile& file, const std::string& folder, TokenStore& tokens,
                                     std::ostream* warnings, const PanelOptions& options = {});
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Updates every gauge `count` times, then answers the key events sent meanwhile.
  void update(int count = 1);
  // Loads a gauge taken off after a fault again from the module folder, its runner sent the token
  // store as it stands, and starts it; the panel's other gauges are not touched. A fault in that
  // drops it again (keep_going) or is a GaugeError. GaugeError when the gauge was not dropped.
  void reload(std::size_t index);
  // Loads the gauge at a place anew from its module file (a new build of it), its runner sent the
  // token store as it stands, and starts it; only then does it take the old one's place, which
  // ends. A new one that cannot be loaded or started leaves the old one running: its fault is
  // returned, "" when the new one runs. A dropped gauge is loaded the same way.
  std::string replace(std::size_t index);
  // Whether the gauge at a place was taken off after a fault (and may be loaded again).
  bool dropped(std::size_t index) const { return dropped_.at(index); }
  // The faults that took gauges off (keep_going) since the last take, in order.
  std::vector<PanelFault> take_faults();
  // A click on a gauge, in its own pixels; the key events it sends are answered at once.
  // Returns how many mouse functions were called.
  int click(const std::string& gauge, int x, int y);
  int click(std::size_t index, int x, int y);
  // A click in panel pixels, routed to the gauge under the point (none, or a box: nothing
  // happens); a point outside the panel is a GaugeError, like a point outside a gauge.
  int click_panel(int x, int y);
  // Key event `event` flips `token` between 0 and 1 (a token other than 0 counts as on).
  void add_switch(uint32_t event, uint32_t token);
  // The key events a running simulator answers itself: their switches flip nothing here, and the
  // token follows what the simulator then sends. Replaced whole; none at first.
  void answered_elsewhere(const std::set<uint32_t>& events) {
    if (events != answered_elsewhere_) answered_elsewhere_ = events;
  }
  // The switches: the panel file's, and those added since.
  const std::map<uint32_t, uint32_t>& switches() const { return switches_; }
  // The token store the gauges are fed from.
  TokenStore& tokens() const { return *tokens_; }
  // The key events the gauges sent, in order, with the place of the gauge that sent it and the
  // switch's answer: every one since the panel was loaded, or the newest of them (at least
  // KeptKeyEvents / 2) once there were more than KeptKeyEvents, so that a panel that runs for
  // days holds a bounded log. key_events_before() of them were let go, so the entry at i is the
  // key event numbered key_events_before() + i from 0.
  static constexpr std::size_t KeptKeyEvents = 10000;
  const std::vector<PanelKeyEvent>& key_events() const { return key_events_; }
  uint64_t key_events_before() const { return key_events_before_; }
  // The state of the gauge at a place of the layout: its key events are those it sent since the
  // panel was loaded (its newest, as above), its refreshed tokens those of its own last update, its names every name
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
  // Why the gauge at a place is not loaded ("" when it is): no module, or its fault.
  const std::string& note(std::size_t index) const { return notes_.at(index); }

  // The whole panel as of the last update, opaque.
  Image render() const;
  void render_into(Image& image) const;

 private:
  Panel() = default;
  // Puts a loaded gauge at its place, once its name is checked (GaugeError); it starts afresh.
  void bind(std::size_t index, std::unique_ptr<RemoteGauge> gauge);
  // Starts the gauge at a place, keeping the key events it sent; a fault drops it.
  void start_gauge(std::size_t index);
  // A fault of the gauge at a place, `what` as the runner link or the check words it: with
  // keep_going the gauge is dropped and the fault kept, else it is thrown as a GaugeError naming
  // the panel file's line (while loading) or the gauge.
  void fault(std::size_t index, const std::string& what, bool loading);
  // Takes the key events the gauge at index sent out of the simulator, keeping them as its own.
  void collect_key_events(std::size_t index);
  void answer_key_events();

  std::string file_name_, folder_;
  TokenStore* tokens_ = nullptr;
  RunnerStarter starter_;
  bool keep_going_ = false;
  std::vector<PanelGaugeEntry> entries_;  // by place: as the panel file gives it
  PanelLayout layout_;
  std::vector<std::unique_ptr<RemoteGauge>> gauges_;  // by place; null: not loaded
  std::vector<std::string> notes_;              // by place: why not loaded
  std::vector<bool> dropped_;                   // by place: taken off after a fault
  std::vector<PanelFault> faults_;              // not yet taken
  std::vector<std::vector<KeyEvent>> sent_;       // by gauge: key events since loading
  std::vector<std::vector<uint32_t>> refreshed_;  // by gauge: tokens refreshed in its last update
  std::set<uint32_t> answered_elsewhere_;
  std::vector<PanelKeyEvent> pending_;            // sent, not yet answered
  std::map<uint32_t, uint32_t> switches_;       // event -> token
  std::vector<PanelKeyEvent> key_events_;
  uint64_t key_events_before_ = 0;
  // Paints the plate colour over a rectangle of the image (clipped).
  void fill(Image& image, int x, int y, int width, int height) const;

  mutable Image panel_;                 // the panel as last drawn
  mutable std::vector<Image> drawn_;    // by place: the gauge's picture as last drawn there
  mutable std::vector<Image> scratch_;  // by place: its picture this frame, before it is kept
  mutable std::vector<std::optional<Scaler>> scalers_;  // by place: shrinks that picture onto the panel
  mutable std::vector<bool> changed_;                    // by place: its picture changed this frame
  mutable std::vector<Area> changed_areas_;               // by place: the gauge pixels that did
  mutable std::vector<uint64_t> drawn_stamps_;            // by place: the picture_stamp drawn last
};

// The module file of a panel entry in the folder ("" for the current one): MODULE.gau, else
// (the Linux test builds) MODULE.so; nullopt when there is neither.
std::optional<std::filesystem::path> module_file(const std::string& folder, const std::string& module);

}  // namespace gaugehost
