#if !defined(_WIN32)

#include "live/live_panel.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <thread>

#include "common/errors.h"
#include "common/format.h"
#include "common/parse.h"
#include "live/no_data_flag.h"
#include "output/state.h"
#include "protocol/gauge_model.h"
#include "remote/remote_gauge.h"

namespace gaugehost::live {
namespace {

// The wall clock's time of day, for the page's notes of what --watch did.
std::string clock_time() {
  const std::time_t t = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&t));
  return text;
}

}  // namespace

LivePanel::LivePanel(LiveSettings settings) : s_(std::move(settings)) {
  if (s_.script) player_.emplace(*s_.script);
  config_ = s_.config;
  page_.config = s_.config;
  page_.watch = s_.watch;
  for (const auto& [event, token] : s_.config->file.switches) page_.switches[event] = token;
}

LivePanel::~LivePanel() = default;

void LivePanel::log(const std::string& message) const {
  if (s_.log != nullptr) report_warning("serve: " + message, *s_.log);
}

std::shared_ptr<const LiveConfig> LivePanel::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void LivePanel::run() {
  constexpr auto MinSpacing = std::chrono::milliseconds(4);
  const auto period = std::chrono::microseconds(1000000 / s_.fps);
  load();
  auto next = Clock::now();
  while (!stopping_) {
    {
      std::unique_lock lock(mutex_);
      input_.wait_until(lock, next, [&] { return stopping_ || has_input_; });
    }
    if (stopping_) break;
    const auto now = Clock::now();
    if (now < last_tick_ + MinSpacing) std::this_thread::sleep_until(last_tick_ + MinSpacing);
    last_tick_ = Clock::now();
    // A tick the page asked for early does not move the next regular one.
    if (last_tick_ >= next) next = last_tick_ + period;
    try {
      tick();
    } catch (const std::exception& e) {
      // Nothing a gauge does gets here (the panel takes it off); this is the host's own failure.
      std::lock_guard lock(mutex_);
      page_.down = std::string("the panel stopped: ") + e.what();
      log(page_.down);
      break;
    }
  }
  panel_.reset();  // ends every runner
  end_recording();
}

void LivePanel::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    loaded_cv_.notify_all();
    input_.notify_all();
    state_ready_.notify_all();
  }
  history_.stop();
}

void LivePanel::load() {
  if (s_.watch) watch_.reset(watched_paths());
  load_panel(s_.config);
}

uint64_t LivePanel::queued() {
  has_input_ = true;
  input_.notify_all();
  return history_.frame() + 1;
}

uint64_t LivePanel::set(const std::string& assignment) {
  std::lock_guard lock(mutex_);
  const auto [token, value] = config_->names.assignment(assignment);
  if (s_.input) page_.held.insert(token);
  pending_sets_[token] = value;
  page_.tokens[token] = value;
  return queued();
}

uint64_t LivePanel::release(const std::string& word) {
  std::lock_guard lock(mutex_);
  if (word.empty()) {
    page_.held.clear();
  } else {
    page_.held.erase(config_->names.resolve(word).token);
  }
  return history_.frame() + 1;
}

uint64_t LivePanel::click(const std::string& point) {
  const auto comma = point.find(',');
  if (comma == std::string::npos) throw GaugeError(gaugehost::quoted(point) + " is not X,Y");
  const int x = parse_coordinate(point.substr(0, comma)), y = parse_coordinate(point.substr(comma + 1));
  std::lock_guard lock(mutex_);
  config_->check_click(x, y);
  if (pending_clicks_.size() >= 64) throw GaugeError("too many clicks wait for the panel; try again");
  pending_clicks_.push_back({config_->generation, x, y});
  return queued();
}

uint64_t LivePanel::reload(const std::string& gauge) {
  std::lock_guard lock(mutex_);
  const auto& gauges = config_->file.gauges;
  std::size_t index = 0;
  while (index < gauges.size() && gauges[index].gauge != gauge) ++index;
  if (index == gauges.size()) throw GaugeError("the panel has no gauge " + gaugehost::quoted(gauge));
  if (index >= page_.places.size() || page_.places[index].status != "unloaded") {
    throw GaugeError("gauge " + gauge + " was not taken off the panel after a fault");
  }
  pending_reloads_.insert(index);
  return queued();
}

uint64_t LivePanel::reload_file() {
  std::lock_guard lock(mutex_);
  pending_file_reload_ = true;
  return queued();
}

bool LivePanel::control(const std::string& action) {
  std::lock_guard lock(mutex_);
  if (!s_.script) return false;
  pending_control_.push_back(action);
  return true;
}

std::optional<std::string> LivePanel::state(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Answered by the next regular tick: asking does not bring one on.
  const uint64_t asked = ++state_asked_;
  state_ready_.wait_for(lock, limit, [&] { return stopping_ || state_answered_ >= asked; });
  if (state_answered_ < asked) return std::nullopt;
  return state_json_;
}

std::string LivePanel::info_json() const {
  std::unique_lock lock(mutex_);
  // What the modules read is known once they are loaded.
  loaded_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || page_.loaded; });
  return gaugehost::live::info_json(page_, s_.script ? &*s_.script : nullptr);
}

std::string LivePanel::status_json(uint64_t events_after) const {
  const uint64_t frame = history_.frame();
  const double fps = history_.fps();
  std::lock_guard lock(mutex_);
  return gaugehost::live::status_json(page_, events_after, frame, fps, s_.script ? &*s_.script : nullptr, s_.input.get(),
                                      link_live(), s_.output.get());
}

std::pair<std::shared_ptr<const LiveConfig>, std::vector<PlaceStatus>> LivePanel::layout() const {
  std::unique_lock lock(mutex_);
  loaded_cv_.wait_for(lock, std::chrono::seconds(30), [&] {
    return stopping_ || (page_.loaded && (page_.places.size() == page_.config->file.gauges.size() || !page_.down.empty()));
  });
  return {page_.config, page_.places};
}

double LivePanel::token(uint32_t token) const {
  std::lock_guard lock(mutex_);
  return page_.token(token);
}

void LivePanel::load_panel(std::shared_ptr<const LiveConfig> config) {
  panel_.reset();  // ends every runner
  events_seen_ = 0;
  PanelOptions options;
  options.keep_going = true;
  options.starter = s_.starter;
  std::ostringstream warnings;
  std::string down;
  try {
    panel_ = Panel::load(config->file, s_.folder, tokens_, &warnings, options);
  } catch (const std::exception& e) {
    // Only the panel as a whole (its folder gone, say): each gauge's fault is the panel's to keep.
    down = std::string("the panel could not be loaded: ") + e.what();
    log(down);
  }
  // What reading and loading had to say goes to the page as well as to the log.
  std::vector<std::string> said = config->file.warnings;
  for (const std::string& warning : said) {
    if (s_.log != nullptr) report_warning(warning, *s_.log);
  }
  std::istringstream lines(warnings.str());
  for (std::string line; std::getline(lines, line);) {
    if (s_.log != nullptr) *s_.log << line << "\n";
    said.push_back(line.rfind("gaugehost: ", 0) == 0 ? line.substr(11) : line);
  }
  running_ = config;
  if (panel_) {
    if (loop_) {
      loop_->attach(*panel_);
    } else {
      loop_.emplace(*panel_);
    }
    if (s_.input) s_.input->remap(config->inputs);
  }
  {
    std::lock_guard lock(mutex_);
    config_ = config;
    page_.config = config;
    page_.events.clear();
    page_.event_count = 0;
    page_.switches.clear();
    for (const auto& [event, token] : config->file.switches) page_.switches[event] = token;
    page_.warnings = std::move(said);
    page_.down = down;
    page_.places.clear();
  }
  if (panel_) {
    note_reads();
    publish_changes();
  }
  fresh_ = true;
  std::lock_guard lock(mutex_);
  page_.loaded = true;
  ++page_.loads;
  loaded_cv_.notify_all();
}

void LivePanel::restart_panel() {
  tokens_.reset();
  {
    std::lock_guard lock(mutex_);
    page_.tokens.clear();
  }
  load_panel(running_);
}

std::vector<std::string> LivePanel::watched_paths() const {
  std::vector<std::string> paths;
  paths.push_back(s_.sources.panel_path.value_or(""));
  const std::shared_ptr<const LiveConfig>& config = running_ ? running_ : s_.config;
  for (const PanelGaugeEntry& entry : config->file.gauges) {
    const auto path = module_file(s_.folder, entry.module);
    paths.push_back(path ? path->string() : "");
  }
  return paths;
}

bool LivePanel::reload_panel_file() {
  std::shared_ptr<const LiveConfig> next;
  try {
    next = reread_config(*running_, s_.sources, s_.input ? &s_.input->protocol() : nullptr);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    page_.watch_error = clock_time() + ": " + e.what() + "; the panel as it was goes on";
    return false;
  }
  // The new layout with every gauge in a new runner, from the token values as they stand.
  load_panel(next);
  std::lock_guard lock(mutex_);
  page_.watch_note = clock_time() + ": the panel file " + next->panel_name + " loaded again";
  page_.watch_error.clear();
  return true;
}

void LivePanel::watch_files(Clock::time_point now) {
  if (!watch_.due(now)) return;
  const std::vector<std::string> paths = watched_paths();
  const std::vector<std::size_t> changed = watch_.look(paths, now);
  if (std::find(changed.begin(), changed.end(), 0) != changed.end() && s_.sources.panel_path) {
    reload_panel_file();
    watch_.reset(watched_paths());
    return;
  }
  if (!panel_) return;
  for (std::size_t place : changed) {
    const std::size_t k = place - 1;
    if (place == 0 || k >= panel_->size() || !FileWatch::exists(paths[place])) continue;
    const std::string& gauge = running_->file.gauges[k].gauge;
    const std::string file = std::filesystem::path(paths[place]).filename().string();
    const std::string fault = panel_->replace(k);
    note_reads();
    std::lock_guard lock(mutex_);
    if (fault.empty()) {
      page_.watch_note = clock_time() + ": " + gauge + " loaded again from " + file;
      page_.watch_error.clear();
    } else {
      page_.watch_error = clock_time() + ": " + gauge + ": the new " + file + " could not be loaded (" + fault + ")" +
                          (panel_->gauge_at(k) != nullptr ? "; the one before goes on" : "");
    }
  }
}

bool LivePanel::take_control(const std::vector<std::string>& control) {
  bool restart = false;
  std::lock_guard lock(mutex_);
  for (const std::string& action : control) {
    if (action == "play") {
      if (player_->finished() || (player_->frames_played() == 0 && !fresh_)) restart = true;
      page_.flight.playing = true;
    } else if (action == "pause") {
      page_.flight.playing = false;
    } else if (action == "rewind") {
      restart = true;
    }
    if (action != "pause") page_.flight.error.clear();
  }
  return restart;
}

int LivePanel::flight_frames_due(Clock::time_point now) {
  // A tick that comes late plays the frames it missed, a few at most: past that (the machine was
  // stopped, say) the flight goes on from now rather than racing to catch up.
  constexpr int MostAtOnce = 4;
  bool playing = false;
  {
    std::lock_guard lock(mutex_);
    playing = page_.flight.playing;
  }
  if (!playing) {
    flight_anchor_.reset();
    return 0;
  }
  const int played = player_->frames_played();
  if (!flight_anchor_) {
    // The first frame at once, the next one period after it.
    flight_anchor_ = now;
    flight_anchor_frame_ = played;
  }
  const double elapsed = std::chrono::duration<double>(now - *flight_anchor_).count();
  const int due = flight_anchor_frame_ + 1 + static_cast<int>(std::floor(elapsed * s_.fps)) - played;
  if (due > MostAtOnce) {
    flight_anchor_ = now;
    flight_anchor_frame_ = played;
    return 1;
  }
  return std::max(due, 0);
}

void LivePanel::tick() {
  const auto now = Clock::now();
  if (s_.watch) watch_files(now);
  bool reread = false;
  {
    std::lock_guard lock(mutex_);
    reread = std::exchange(pending_file_reload_, false);
  }
  if (reread && s_.sources.panel_path) {
    reload_panel_file();
    if (s_.watch) watch_.reset(watched_paths());  // the change is taken: --watch need not take it again
  }
  if (!panel_) return;
  std::map<uint32_t, double> sets;
  std::vector<PendingClick> clicks;
  std::vector<std::string> control;
  std::set<std::size_t> reloads;
  std::set<uint32_t> held;
  bool want_state = false;
  {
    std::lock_guard lock(mutex_);
    has_input_ = false;
    sets.swap(pending_sets_);
    clicks.swap(pending_clicks_);
    control.swap(pending_control_);
    reloads.swap(pending_reloads_);
    if (s_.input) held = page_.held;
    want_state = state_asked_ > state_answered_;
  }
  // The flight's start first, so what the page asked for after it holds.
  if (player_ && take_control(control)) {
    player_->rewind();
    flight_anchor_.reset();
    restart_panel();
    if (!panel_) return;
    reloads.clear();
  }
  // The simulator's latest values, but for the tokens the page holds; then the page's own.
  values_.clear();
  if (s_.input) {
    for (const auto& [t, value] : s_.input->take()) {
      if (held.count(t) == 0) values_.emplace_back(t, value);
    }
  }
  for (const auto& [t, value] : sets) values_.emplace_back(t, value);
  // A reloaded gauge starts from the token values as they stand, the page's latest among them.
  for (const auto& [t, value] : values_) tokens_.set(t, value);
  for (std::size_t index : reloads) {
    if (index < panel_->size() && panel_->dropped(index)) panel_->reload(index);
  }
  if (!reloads.empty()) note_reads();
  clicks_.clear();
  for (const PendingClick& click : clicks) {
    // A click checked against a layout that has since been replaced may fall anywhere now.
    if (click.generation != running_->generation) {
      log("the click at " + std::to_string(click.x) + ", " + std::to_string(click.y) +
          " was made on the panel before it was loaded again; it is dropped");
      continue;
    }
    clicks_.push_back({"", click.x, click.y});
  }
  if (!sets.empty() || !clicks_.empty() || !reloads.empty()) fresh_ = false;
  // While the simulator's values come, it answers the key events it is sent and the switches of
  // the tokens it feeds: a local flip would light a lamp for a frame, then the next datagram put
  // it out.
  const bool live = link_live();
  panel_->answered_elsewhere(live ? answered_by_simulator_ : answered_here_);
  FrameInput input;
  input.clicks = clicks_;
  input.flight = player_ ? &*player_ : nullptr;
  input.flight_frames = player_ ? flight_frames_due(now) : 0;
  input.draw = true;
  const std::shared_ptr<Image> picture = history_.free_picture();
  input.into = picture.get();
  const FrameResult result = loop_->run(input);
  record_input();
  for (const std::string& why : *result.refused) log(why);
  for (const std::string& sent : *result.recorded_events) recorded_.push_back(sent);
  if (result.flight_frames > 0) fresh_ = false;
  // No value made up: without the simulator's values, the gauges they feed say so.
  if (s_.input && !live) {
    // Which gauges read what the simulator feeds: their elements' sources, and what their last
    // update refreshed (a gauge's callbacks may read a token only once it runs).
    fed_places_.assign(panel_->size(), false);
    for (std::size_t k = 0; k < panel_->size(); ++k) {
      for (uint32_t token : panel_->tokens_read(k)) {
        for (const auto& [chunk, fed] : running_->inputs) fed_places_[k] = fed_places_[k] || fed.token.token == token;
      }
    }
    flag_no_data(*picture, panel_->layout(), fed_places_);
  }
  if (player_) {
    std::lock_guard lock(mutex_);
    if (!result.flight_more) page_.flight.playing = false;
    if (!result.flight_error.empty()) page_.flight.error = result.flight_error;
    page_.flight.frame = player_->frames_played();
    page_.flight.finished = player_->finished();
  }
  publish_changes();
  history_.publish(picture, Clock::now());
  if (want_state) {
    const std::string gauges = gauges_state_json();
    const uint64_t frame = history_.frame();
    std::lock_guard lock(mutex_);
    state_json_ = state_json(page_, frame, gauges);
    state_answered_ = state_asked_;
    state_ready_.notify_all();
  }
}

void LivePanel::note_reads() {
  // The tokens the gauges read, as loaded (before any update refreshes others), and for the
  // page which of their elements read each and what it moves there; a token only a callback
  // asked for is the gauge's callbacks'.
  std::set<uint32_t> reads;
  std::map<uint32_t, std::vector<std::string>> readers;
  for (std::size_t k = 0; k < panel_->size(); ++k) {
    std::set<uint32_t> read = panel_->tokens_read(k);
    reads.insert(read.begin(), read.end());
    const std::string& gauge = running_->file.gauges[k].gauge;
    if (const RemoteGauge* remote = panel_->gauge_at(k)) {
      for (const auto& [token, by] : token_readers(remote->model())) {
        readers[token].push_back(gauge + ": " + reader_words(by, ", "));
        read.erase(token);
      }
    }
    for (uint32_t token : read) readers[token].push_back(gauge + ": its callbacks");
  }
  std::set<uint32_t> fed;
  for (const auto& [chunk, input] : running_->inputs) fed.insert(input.token.token);
  answered_by_simulator_.clear();
  if (s_.output) {
    for (const auto& [event, rule] : running_->outputs) answered_by_simulator_.insert(event);
  }
  for (const auto& [event, token] : panel_->switches()) {
    if (fed.count(token) > 0) answered_by_simulator_.insert(event);
  }
  std::lock_guard lock(mutex_);
  page_.reads.merge(reads);
  page_.readers = std::move(readers);
}

void LivePanel::publish_changes() {
  std::vector<EventRecord> events;
  const auto& sent = panel_->key_events();
  const uint64_t before = panel_->key_events_before();
  // (Those the panel let go of before this tick looked were more than the page lists anyway.)
  for (events_seen_ = std::max(events_seen_, before); events_seen_ < before + sent.size(); ++events_seen_) {
    const PanelKeyEvent& e = sent[events_seen_ - before];
    events.push_back({0, e.event.event, e.event.value, running_->file.gauges[e.sender].gauge, e.token, e.to, send_out(e)});
  }
  // A recording's clicks, as it says they went to the simulator ("66241 set PATH VALUE"): shown,
  // not sent again. The file's words are cut short; the page shows them as text.
  for (const std::string& sent : recorded_) {
    const auto space = sent.find(' ');
    uint32_t event = 0;
    try {
      event = parse_token(sent.substr(0, space));
    } catch (const GaugeError&) {
    }
    const std::string what = space == std::string::npos ? sent : sent.substr(space + 1);
    events.push_back({0, event, 0, "the recording", std::nullopt, 0.0, "recorded: " + what.substr(0, 200)});
  }
  recorded_.clear();
  const std::vector<PanelFault> faults = panel_->take_faults();
  for (const PanelFault& fault : faults) log(fault.message);
  const auto changes = tokens_.changes_since(tokens_seen_);
  tokens_seen_ = tokens_.stamp();
  // The switches a flight added stand beside the file's.
  const std::map<uint32_t, uint32_t>& switches = panel_->switches();

  std::lock_guard lock(mutex_);
  for (EventRecord& e : events) {
    e.number = ++page_.event_count;
    page_.events.push_back(std::move(e));
    if (page_.events.size() > 500) page_.events.pop_front();
  }
  // A value the page set since the tick began stands until the next tick sends it.
  for (const auto& [t, value] : changes) {
    if (pending_sets_.count(t) == 0) page_.tokens[t] = value;
  }
  if (page_.switches != switches) page_.switches = switches;
  page_.places.resize(panel_->size());
  for (std::size_t k = 0; k < panel_->size(); ++k) {
    PlaceStatus& place = page_.places[k];
    place.status = panel_->gauge_at(k) ? "running" : panel_->dropped(k) ? "unloaded" : "missing";
    place.note = panel_->note(k);
    place.width = panel_->layout().places[k].width;
    place.height = panel_->layout().places[k].height;
    if (place.status != "unloaded") place.fault.clear();
  }
  for (const PanelFault& fault : faults) page_.places[fault.index].fault = fault.message;
}

std::string LivePanel::gauges_state_json() const {
  std::string json = "[";
  for (std::size_t k = 0; k < panel_->size(); ++k) {
    if (panel_->gauge_at(k) == nullptr) continue;
    if (json.size() > 1) json += ',';
    json += to_json(panel_->state(k));
  }
  return json + "]";
}

}  // namespace gaugehost::live

#endif
