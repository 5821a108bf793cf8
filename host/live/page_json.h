// What the live panel publishes for the page after each tick, and the JSON the page reads of it:
// /api/info (the panel, its names and what reads them), /api/status (how each gauge stands, the
// key events, the token values, the flight, the simulator's input, --watch) and /api/state (the
// gauges' state lines with the token values).
#pragma once

#if !defined(_WIN32)

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "live/live_config.h"
#include "live/sim_input.h"
#include "live/sim_output.h"
#include "scripts/flight_script.h"

namespace gaugehost::live {

struct EventRecord {
  uint64_t number;
  uint32_t event, value;
  std::string gauge;
  std::optional<uint32_t> token;  // the token a switch flipped
  double to = 0.0;
  std::string out;  // what went to the simulator ("set PATH VALUE"), or "not sent: why"; "" none
};

// How a place of the panel stands, as the page sees it.
struct PlaceStatus {
  std::string status;  // running, missing (no module), unloaded (taken off after a fault)
  std::string note;    // why it is not running
  std::string fault;   // the host's words for the fault that took it off
  int width = 0, height = 0;  // its gauge's own size as loaded (not loaded: its box's, panel_layout.h)
};

struct FlightStatus {
  bool playing = false;
  int frame = 0;
  bool finished = false;
  std::string error;
};

// The page's view of the panel as the last tick left it.
struct PageState {
  std::shared_ptr<const LiveConfig> config;  // the one the panel runs on
  bool loaded = false;
  int loads = 0;  // times the panel was loaded: the page starts its list of key events over
  std::map<uint32_t, double> tokens;  // every value set, raw
  std::map<uint32_t, uint32_t> switches;
  std::set<uint32_t> held;  // the page's tokens, which the simulator's values do not change
  std::set<uint32_t> reads;
  std::map<uint32_t, std::vector<std::string>> readers;  // by token: "GAUGE: [n] kind what", a gauge each
  std::vector<PlaceStatus> places;
  std::vector<std::string> warnings;  // what loading the layout had to say (a gauge off the panel, ...)
  std::deque<EventRecord> events;
  uint64_t event_count = 0;
  FlightStatus flight;
  bool watch = false;
  std::string watch_note, watch_error;  // what --watch loaded last, and what it could not
  std::string down;                     // the panel stopped, and why

  double token(uint32_t t) const {
    const auto it = tokens.find(t);
    return it == tokens.end() ? 0.0 : it->second;
  }
};

std::string info_json(const PageState& page, const FlightScript* script);
std::string status_json(const PageState& page, uint64_t events_after, uint64_t frame, double fps,
                        const FlightScript* script, const SimInput* input, bool link_live = false,
                        const SimOutput* output = nullptr);
// The gauges' state lines (a JSON array) with the frame and the token values.
std::string state_json(const PageState& page, uint64_t frame, const std::string& gauges);

}  // namespace gaugehost::live

#endif
