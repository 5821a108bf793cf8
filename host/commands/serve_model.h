// What the server of `serve` holds: the panel of gauges (remote/panel.h, each gauge in its own
// runner process), the token store, the switches, the flight script and its player, the frames
// and the key events, and the tick loop that updates and draws the panel --fps times a second.
//
// A gauge whose runner crashes, hangs past --timeout or breaks one of the host's checks is taken
// off the panel by the panel itself, which hands the fault over as a value (its place and the
// host's words for it); the page shows it and may ask for the gauge to be loaded again. The
// other gauges, their runners and what they hold go on untouched.
//
// Threads: the page's requests come on the web server's threads and only queue what they ask
// for, or read what the tick loop published, under the model's mutex. The tick loop, on a thread
// of its own, is the only one that touches the panel, its runners and the token store the
// runners are fed from (remote/token_store.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/sim_input.h"
#include "output/draw.h"
#include "remote/panel.h"
#include "scripts/flight_script.h"
#include "scripts/panel_file.h"
#include "scripts/tokens.h"

namespace gaugehost::serve {

using Clock = std::chrono::steady_clock;

struct EventRecord {
  uint64_t number;
  uint32_t event, value;
  std::string gauge;
  std::optional<uint32_t> token;  // the token a switch flipped
  double to = 0.0;
};

struct ServeSettings {
  std::string panel_name, folder;
  PanelFile file;
  TokenNames names;
  std::optional<FlightScript> script;
  int fps = 30;
  // A running simulator's values; a token the page set is the page's until it gives it back.
  std::shared_ptr<SimInput> input;
  // --watch: a module file of the folder, or the panel file (when one was given), that changes
  // on disk is loaded again, the token store kept.
  bool watch = false;
  std::optional<std::string> panel_path;
};

// What the page is sent to bring its picture up to a frame: the rectangles of the panel that
// changed since the frame it has (a tile at most each; the whole panel when it has none, or one
// too old to know what changed since), to be put at their places. Pixels go as they are, RGBA
// rows, which the page puts on its canvas as they come: decoding even small PNGs cost the page
// more than a frame's time, and the bytes are cheap on the loopback the server listens on.
struct FramePatch {
  uint64_t frame = 0;
  int panel_width = 0, panel_height = 0;
  std::vector<Area> areas;
  // The rectangles' pixels one after the other, each row by row, 4 bytes a pixel; null: nothing
  // changed.
  std::shared_ptr<const std::string> pixels;
};

class ServeModel {
 public:
  explicit ServeModel(ServeSettings settings);
  ~ServeModel();
  ServeModel(const ServeModel&) = delete;
  ServeModel& operator=(const ServeModel&) = delete;

  // [tick thread] Loads the panel, then updates and draws it --fps times a second, and at once
  // (but not within MinSpacing of the last update) when the page changes something, so a
  // slider's move shows without waiting its turn. Returns once stop() is called, with the
  // gauges' runners ended.
  void run();
  // [any thread]
  void stop();

  // -- requests from the page [any thread] --
  // Each returns the frame that will show the change.
  uint64_t set(uint32_t token, double value);
  // With a simulator's input: a token set from the page is the page's (held) until it gives it
  // back here, and follows the simulator again. All of them, without a token.
  uint64_t release(std::optional<uint32_t> token);
  uint64_t click(int x, int y);
  // Loads a gauge that was taken off after a fault again, at the next tick. GaugeError (the
  // page's 400) for a name the panel does not have, or a gauge that was not taken off.
  uint64_t reload(const std::string& gauge);
  // play, pause, rewind; false without a script. A flight starts from the panel as it was
  // loaded (restart_panel): Rewind goes back there, and so does Play at the first frame or after
  // the last, so a flight shows on the page as `fly` draws it, whatever was done before.
  bool control(const std::string& action);
  // What changed on the panel's picture after frame `after` (0: the whole picture), waiting up
  // to the limit for a change. nullopt while the panel has not been drawn yet; a patch without
  // a PNG when nothing changed within the limit.
  std::optional<FramePatch> frame_after(uint64_t after, std::chrono::milliseconds limit);
  // The gauges' states as JSON, made at the next tick; nullopt when none comes within the limit.
  std::optional<std::string> state(std::chrono::milliseconds limit);
  // The panel, its gauges, token names, unnamed tokens read, switches and script (waits for the
  // panel to be loaded, which tells what the modules read).
  std::string info_json() const;
  // The frame, frame rate, gauges, faults, key events after the numbered one, token values and
  // script.
  std::string status_json(uint64_t events_after) const;

 private:
  // A flight played on the panel, a frame a tick.
  class Target;
  // How a place of the panel stands, as the page sees it.
  struct PlaceStatus {
    std::string status;  // running, missing (no module), unloaded (taken off after a fault)
    std::string note;    // why it is not running
    std::string fault;   // the host's words for the fault that took it off
  };

  // [tick thread]
  void load_panel();
  // Puts the panel back as it was loaded: every token unset, every gauge in a new runner (so what
  // a module keeps itself, such as the FLARE lamp's counter, starts over), the panel file's
  // switches and no key events.
  void restart_panel();
  // Every gauge in a new runner from the token store as it stands, the panel file's switches and
  // no key events: a restart, or a new layout.
  void load_panel_again();
  // --watch: loads again what changed on disk and has stood still since the last look.
  void watch_files();
  void mark_modules();  // every module file as it is now, as loaded
  // The page's play, pause and rewind; true when the flight starts from the panel as loaded.
  bool take_control(const std::vector<std::string>& control);
  void tick();
  // The tokens the gauges read and which elements read them, for the page: known once they are
  // loaded.
  void note_reads();
  // What the tick did, for the page: the key events, the faults, the token store's changes and
  // how each place stands.
  void publish_changes();
  void publish_frame();
  std::string gauges_state_json() const;

  double token(uint32_t t) const;  // the mirror, under the mutex
  bool named_token(uint32_t t) const;
  std::string compose_state(const std::string& gauges) const;
  std::string named_tokens_json() const;

  ServeSettings s_;
  std::atomic<bool> stopping_{false};

  // [tick thread] only
  std::unique_ptr<Panel> panel_;
  std::optional<FlightPlayer> player_;
  uint64_t events_seen_ = 0;  // of the panel's key events (numbered from 0), those recorded
  bool fresh_ = false;           // the panel as loaded: no value set, no click, no flight frame
  // --watch: what each file looked like when last loaded, and a change waiting to stand still.
  struct FileMark {
    bool exists = false;
    int64_t size = 0, modified = 0, inode = 0;
    bool operator==(const FileMark&) const = default;
  };
  struct Watched {
    FileMark loaded, seen;
    Clock::time_point seen_at{};
  };
  static FileMark mark_of(const std::string& path);  // a file that is not there: FileMark{}
  std::vector<Watched> watched_modules_;  // by place
  Watched watched_panel_;
  Clock::time_point last_watch_{};
  uint64_t tokens_seen_ = 0;     // the token store's stamp as last mirrored
  // Pictures of the panel, each either free (held by nothing but this list) or the last one
  // published or being encoded for the page: a frame is drawn into a free one, so nothing is
  // copied and a picture is never written while a request reads it.
  std::vector<std::shared_ptr<Image>> pictures_;
  Clock::time_point last_tick_{};

  mutable std::mutex mutex_;  // guards what follows
  mutable std::condition_variable frame_ready_;  // a new frame, or the panel loaded
  std::condition_variable state_ready_;
  std::condition_variable input_;  // the page changed something
  bool has_input_ = false;
  bool loaded_ = false;
  int loads_ = 0;  // times the panel was loaded: the page starts its list of key events over
  std::map<uint32_t, double> tokens_;  // the token store as the page sees it: every value set
  std::map<uint32_t, uint32_t> switches_;
  std::map<uint32_t, double> pending_sets_;
  std::set<uint32_t> held_;  // the page's tokens, which the simulator's values do not change
  std::vector<std::pair<int, int>> pending_clicks_;
  std::vector<std::string> pending_control_;
  std::set<std::size_t> pending_reloads_;
  bool playing_ = false;
  int script_frame_ = 0;
  bool script_finished_ = false;
  std::string script_error_;
  std::set<uint32_t> reads_;
  std::map<uint32_t, std::vector<std::string>> readers_;  // by token: "GAUGE: [n] kind what", a gauge each
  std::vector<PlaceStatus> places_;
  std::deque<EventRecord> events_;
  uint64_t event_count_ = 0;
  std::string down_;
  std::string watch_note_, watch_error_;  // what --watch loaded last, and what it could not
  uint64_t frame_ = 0;
  // The picture as of frame_, and what changed in it frame by frame (a bounded history: a page
  // further behind is sent the whole picture).
  struct Change {
    uint64_t frame;
    std::vector<Area> tiles;  // by tile of the panel: what changed in it
    bool resized;
  };
  std::shared_ptr<const Image> published_;  // set by the tick thread alone, which reads it unlocked
  std::deque<Change> changes_;
  uint64_t forgotten_ = 0;  // the newest frame of a change dropped from that history
  FramePatch last_patch_;   // the last one sent, kept for the next page that asks the same
  std::deque<Clock::time_point> frame_times_;
  double fps_ = 0.0;
  uint64_t state_asked_ = 0, state_answered_ = 0;
  std::string state_json_;
};

}  // namespace gaugehost::serve
