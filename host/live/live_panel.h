// A running panel: one object that owns its token store, its gauges' runners (remote/panel.h)
// and its configuration (live_config.h), updates and draws it --fps times a second, and answers
// the page's requests. `serve` is a web server around one of these; nothing in the process is
// shared between two of them.
//
// A reload (the panel file changed under --watch) makes a whole new configuration and puts it in
// force in one step: the size the clicks are checked against, the names and scales the sets are
// read with, the map of the simulator's chunks, the switches and the layout all change together,
// before the next request is checked. The token values stand; every gauge starts in a new runner
// from them. A file that cannot be used leaves the panel as it was, and the page says why.
//
// Time follows the clock: a flight plays --fps frames a second of the wall clock however often
// the page asks or changes something (a late tick catches up a few frames). A request that only
// reads (the picture, the status, the state) changes nothing: the state is made at the next
// regular tick, not by an extra one.
//
// Threads: requests come on the web server's threads; they check what they ask against the
// configuration in force, queue it, or read what the tick published, under the mutex. The tick
// thread (run) alone touches the panel, its runners and the token store.
#pragma once

#if !defined(_WIN32)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "live/file_watch.h"
#include "live/frame_history.h"
#include "live/live_config.h"
#include "live/page_json.h"
#include "live/sim_input.h"
#include "live/recording_writer.h"
#include "live/sim_output.h"
#include "remote/frame_loop.h"
#include "remote/panel.h"
#include "remote/token_store.h"
#include "scripts/flight_script.h"

namespace gaugehost::live {

struct LiveSettings {
  ConfigSources sources;
  std::string folder;                        // of the modules
  std::shared_ptr<const LiveConfig> config;  // the first configuration
  std::optional<FlightScript> script;
  int fps = 30;
  // A running simulator's values; a token the page set is the page's until it gives it back.
  std::shared_ptr<SimInput> input;
  // No datagram for this long, or none yet: the link counts as lost, each gauge fed by it shows
  // "NO DATA" on the picture, and the switches answer the clicks here again.
  std::chrono::milliseconds input_timeout{2000};
  // Where the key events the panel file's [Outputs] map go: a simulator's property server. While
  // the simulator's values come, their switches flip nothing here: the lamps follow the simulator.
  std::shared_ptr<SimOutput> output;
  // What the simulator sends (its input kept for it: InputOptions::keep_records) and the key
  // events sent to it, written as a recording while the panel runs and committed when it stops.
  std::unique_ptr<RecordingWriter> recording;
  // A module file of the folder, or the panel file (when one was given), that changes on disk is
  // loaded again, the token values kept.
  bool watch = false;
  RunnerStarter starter = runner_starter();
  std::ostream* log = nullptr;  // the server's log (warnings, faults); null: none
};

class LivePanel {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LivePanel(LiveSettings settings);
  ~LivePanel();
  LivePanel(const LivePanel&) = delete;
  LivePanel& operator=(const LivePanel&) = delete;

  // [tick thread] Loads the panel, then ticks --fps times a second, and at once (but not within
  // MinSpacing of the last tick) when the page changes something, so a slider's move shows
  // without waiting its turn. Returns once stop() is called, with the gauges' runners ended.
  void run();
  // [any thread]
  void stop();

  // [tick thread] The steps of run, for whoever drives the panel by hand (the tests): the first
  // load, one tick, and the panel file read again as --watch does when it changes (false, with
  // the reason on the page, when it cannot be used).
  void load();
  void tick();
  bool reload_panel_file();

  // -- requests [any thread] --
  // The configuration in force: the one every request is checked against.
  std::shared_ptr<const LiveConfig> config() const;
  // Each returns the frame that will show the change; GaugeError (the page's 400) for a request
  // the configuration in force cannot take.
  // NAME=VALUE or TOKEN=VALUE, NAME in its unit.
  uint64_t set(const std::string& assignment);
  // With a simulator's input: a token set from the page is the page's (held) until it gives it
  // back here, and follows the simulator again. All of them, with "".
  uint64_t release(const std::string& token);
  // "X,Y" in panel pixels.
  uint64_t click(const std::string& point);
  // Loads a gauge that was taken off after a fault again, at the next tick.
  uint64_t reload(const std::string& gauge);
  // The panel file read again at the next tick, as --watch does when it changes (a layout was
  // saved into it).
  uint64_t reload_file();
  // play, pause, rewind; false without a script. A flight starts from the panel as it was
  // loaded: Rewind goes back there, and so does Play at the first frame or after the last, so a
  // flight shows on the page as `fly` draws it, whatever was done before.
  bool control(const std::string& action);

  // -- reading [any thread]: nothing changes for it --
  std::optional<FramePatch> frame_after(uint64_t after, std::chrono::milliseconds limit) {
    return history_.after(after, limit);
  }
  // The gauges' states as JSON, made at the next tick; nullopt when none comes within the limit.
  std::optional<std::string> state(std::chrono::milliseconds limit);
  // /api/info once the panel is loaded (which tells what the modules read), /api/status.
  std::string info_json() const;
  std::string status_json(uint64_t events_after) const;
  // The configuration the panel runs on and how each of its places stands (its gauge's size among
  // it), for the page's layout editor; a panel just loaded is waited for until it says.
  std::pair<std::shared_ptr<const LiveConfig>, std::vector<PlaceStatus>> layout() const;
  // A raw token value as the page sees it.
  double token(uint32_t token) const;

 private:
  struct PendingClick {
    uint64_t generation;  // of the configuration it was checked against
    int x, y;
  };

  // [tick thread]
  // Every gauge of the configuration in a new runner from the token store as it stands, the
  // configuration's switches and no key events.
  void load_panel(std::shared_ptr<const LiveConfig> config);
  // The panel as it was loaded: every token unset, every gauge in a new runner (what a module
  // keeps itself, such as the FLARE lamp's counter, starts over).
  void restart_panel();
  void watch_files(Clock::time_point now);
  std::vector<std::string> watched_paths() const;  // the panel file (if any), then each module's
  // The page's play, pause and rewind; true when the flight starts from the panel as loaded.
  bool take_control(const std::vector<std::string>& control);
  // The flight's frames due by the clock.
  int flight_frames_due(Clock::time_point now);
  void note_reads();
  // Whether the simulator's values come (a datagram within input_timeout); false without input.
  bool link_live() const;
  // What the tick did, for the page: the key events, the faults, the token store's changes and
  // how each place stands.
  void publish_changes();
  // The records the input kept, into the recording; a recording that cannot be written is
  // ended with the reason in the log, and the panel goes on.
  void record_input();
  void end_recording();
  // A key event to the simulator, when [Outputs] maps it: what was sent, or why not ("" none).
  std::string send_out(const PanelKeyEvent& e);
  std::string gauges_state_json() const;
  void log(const std::string& message) const;
  // Why a request cannot be taken, before it is queued.
  uint64_t queued();  // under the mutex: wakes the tick, returns the frame that shows it

  LiveSettings s_;
  std::atomic<bool> stopping_{false};
  FrameHistory history_;

  // [tick thread] only
  std::shared_ptr<const LiveConfig> running_;  // the configuration the panel runs on
  TokenStore tokens_;
  std::unique_ptr<Panel> panel_;
  std::optional<FrameLoop> loop_;
  std::optional<FlightPlayer> player_;
  std::optional<Clock::time_point> flight_anchor_;  // when the flight's clock started
  int flight_anchor_frame_ = 0;                      // and at which frame
  FileWatch watch_;
  uint64_t events_seen_ = 0;  // of the panel's key events (numbered from 0), those published
  uint64_t tokens_seen_ = 0;  // the token store's stamp as last published
  bool fresh_ = false;        // the panel as loaded: no value set, no click, no flight frame
  Clock::time_point last_tick_{};
  // Kept from tick to tick, so a tick allocates nothing for them.
  std::vector<std::pair<uint32_t, double>> values_;
  std::vector<PanelClick> clicks_;
  std::vector<std::string> recorded_;  // what the flight's recorded clicks sent, for the page
  // By place: the gauge reads a token the simulator feeds (it shows the link lost); kept for
  // the room.
  std::vector<bool> fed_places_;
  // The key events the simulator answers while its values come: those [Outputs] sends, and the
  // switches of tokens it feeds; and none, for when they do not.
  std::set<uint32_t> answered_by_simulator_;
  const std::set<uint32_t> answered_here_;

  mutable std::mutex mutex_;  // guards what follows
  mutable std::condition_variable loaded_cv_;
  std::condition_variable state_ready_;
  std::condition_variable input_;  // the page changed something
  std::shared_ptr<const LiveConfig> config_;  // in force for requests
  PageState page_;
  bool has_input_ = false;
  std::map<uint32_t, double> pending_sets_;
  std::vector<PendingClick> pending_clicks_;
  std::vector<std::string> pending_control_;
  std::set<std::size_t> pending_reloads_;
  bool pending_file_reload_ = false;
  uint64_t state_asked_ = 0, state_answered_ = 0;
  std::string state_json_;
};

}  // namespace gaugehost::live

#endif
