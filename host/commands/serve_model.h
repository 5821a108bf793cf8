// What the server of `serve` holds between the page and the panel process: the token store
// (every value set, by anyone), the switches, the flight script and its player, the frames and
// the key events, and the tick loop that drives the panel process --fps times a second. A panel
// process that stops is started again without the gauge it was calling into, from the token
// store as it stands; after three stops in a row that name no gauge, the panel is down.
//
// The page's requests come on any thread and only queue what they ask for; the tick loop, on a
// thread of its own, is the only one that talks to the panel process.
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

#include "commands/serve_process.h"
#include "scripts/flight_script.h"
#include "scripts/panel_file.h"
#include "scripts/tokens.h"

namespace gaugehost::serve {

struct EventRecord {
  uint64_t number;
  uint32_t event, value;
  std::string gauge;
  std::optional<uint32_t> token;  // the token a switch flipped
  double to = 0.0;
};

struct FaultRecord {
  std::string gauge;
  std::string message;
};

struct ServeSettings {
  std::string panel_text, panel_name, folder;
  PanelFile file;
  TokenNames names;
  std::optional<FlightScript> script;
  int fps = 30;
  std::chrono::milliseconds limit{2000};
};

class ServeModel {
 public:
  explicit ServeModel(ServeSettings settings);

  // Updates the panel --fps times a second, and at once (but not within MinSpacing of the last
  // update) when the page changes something, so a slider's move shows without waiting its turn.
  // Returns once stop() is called.
  void run();
  void stop();

  // -- requests from the page (any thread) --
  // Each returns the frame that will show the change.
  uint64_t set(uint32_t token, double value);
  uint64_t click(int x, int y);
  // play, pause, rewind; false without a script.
  bool control(const std::string& action);
  // The PNG of the first frame after `after`, waiting up to the limit for it (else the latest).
  std::pair<uint64_t, std::shared_ptr<const std::string>> frame_after(uint64_t after, std::chrono::milliseconds limit);
  // The gauges' states as JSON, asked of the panel process at the next tick; nullopt when it
  // gives none within the limit.
  std::optional<std::string> state(std::chrono::milliseconds limit);
  // The panel, its gauges, token names, unnamed tokens read, switches and script (waits for the
  // first start of the panel process, which tells what the modules read).
  std::string info_json() const;
  // The frame, frame rate, gauges, faults, key events after the numbered one, token values and
  // script.
  std::string status_json(uint64_t events_after) const;

 private:
  // A flight played on the child, a frame a tick.
  class Target;

  double token(uint32_t t) const;
  bool named_token(uint32_t t) const;
  void store_and_send(uint32_t t, double value);
  // Key events from the child: recorded, and answered by the switches at once.
  void answer(const Answer& a);
  void start_child();
  void handle(const ProcessStopped& stopped);
  void tick();
  std::string compose_state(const std::string& gauges) const;
  void publish(const Answer& a);

  ServeSettings s_;
  PanelProcess child_;
  std::atomic<bool> stopping_{false};
  bool running_ = false;
  int start_failures_ = 0;
  std::set<std::string> leave_out_;
  std::optional<FlightPlayer> player_;
  std::string last_picture_;

  mutable std::mutex mutex_;  // guards what follows
  mutable std::condition_variable frame_ready_;  // a new frame, or the first start done
  std::condition_variable state_ready_;
  std::condition_variable input_;  // the page changed something
  bool has_input_ = false;
  Clock::time_point last_tick_{};
  bool tried_start_ = false;
  std::map<uint32_t, double> tokens_;  // the token store: every value set, by anyone
  std::map<uint32_t, uint32_t> switches_;
  std::map<uint32_t, double> pending_sets_;
  std::vector<std::pair<int, int>> pending_clicks_;
  std::vector<std::string> pending_control_;
  bool playing_ = false;
  std::string script_error_;
  std::set<uint32_t> reads_;
  std::vector<std::pair<std::string, std::string>> gauge_status_;  // by place: status, note
  std::deque<EventRecord> events_;
  uint64_t event_count_ = 0;
  std::vector<FaultRecord> faults_;
  std::string down_;
  uint64_t frame_ = 0;
  std::shared_ptr<const std::string> png_;
  std::deque<Clock::time_point> frame_times_;
  double fps_ = 0.0;
  uint64_t state_asked_ = 0, state_answered_ = 0;
  std::string state_json_;
};

}  // namespace gaugehost::serve
