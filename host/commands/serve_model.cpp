// The server's model of `serve`: the tick loop over the panel, the page's requests, the faults
// and reloads of gauges, and the JSON the page reads.
#if !defined(_WIN32)

#include "commands/serve_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <thread>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"
#include "output/state.h"
#include "protocol/gauge_model.h"
#include "remote/remote_gauge.h"
#include "remote/token_store.h"

namespace gaugehost::serve {

// Seeds the live switch map from the panel file, so the page sees the file's switches before any
// flight adds more, and makes a player only when a script was given; every later use of player_ is
// behind a check of it.
ServeModel::ServeModel(ServeSettings settings) : s_(std::move(settings)) {
  for (const auto& [event, token] : s_.file.switches) switches_[event] = token;
  if (s_.script) player_.emplace(*s_.script);
}

ServeModel::~ServeModel() = default;

// Runs on the tick thread, the only thread that touches panel_, the token store and the pictures;
// other threads reach it only through the pending queues under mutex_.
void ServeModel::run() {
  constexpr auto MinSpacing = std::chrono::milliseconds(4);
  // One tick per frame at the configured rate, e.g. 60 fps gives 16666 microseconds between timed
  // ticks.
  const auto period = std::chrono::microseconds(1000000 / s_.fps);
  load_panel();
  if (s_.watch) {
    // Both marks start at what is on disk now, so the files as loaded are not taken for changes on
    // the first look.
    if (s_.panel_path) watched_panel_.loaded = watched_panel_.seen = mark_of(*s_.panel_path);
    mark_modules();
  }
  auto next = Clock::now();
  while (!stopping_) {
    {
      std::unique_lock lock(mutex_);
      // Sleeps until the next timed tick, or earlier when a request has queued input or asked for
      // state, so a click shows without waiting out the period.
      input_.wait_until(lock, next, [&] { return stopping_ || has_input_; });
    }
    if (stopping_) break;
    const auto now = Clock::now();
    // Input can wake the loop at any moment; this holds ticks at least 4 ms apart, at most 250 a
    // second however fast requests come.
    if (now < last_tick_ + MinSpacing) std::this_thread::sleep_until(last_tick_ + MinSpacing);
    last_tick_ = Clock::now();
    // The next timed tick counts from this one, so an early tick for input also moves the timed
    // one.
    next = last_tick_ + period;
    try {
      tick();
    } catch (const std::exception& e) {
      // Nothing a gauge does gets here (the panel takes it off); this is the host's own failure.
      std::lock_guard lock(mutex_);
      down_ = std::string("the panel stopped: ") + e.what();
      report_warning("serve: " + down_, std::cerr);
      break;
    }
  }
  // Runs after the loop ends by a stop or by the host's own failure.
  panel_.reset();  // ends every runner
}

void ServeModel::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  // Wakes the tick loop and anyone waiting for a frame or for the first load, so they see
  // stopping_ and return.
  frame_ready_.notify_all();
  input_.notify_all();
}

uint64_t ServeModel::set(uint32_t token, double value) {
  std::lock_guard lock(mutex_);
  // With a simulator feeding values, a token the page sets is held: the tick skips the simulator's
  // value for it until the page releases it.
  if (s_.input) held_.insert(token);
  pending_sets_[token] = value;
  // The page's copy takes the value now, so status shows it before the tick has sent it to the
  // store.
  tokens_[token] = value;
  has_input_ = true;
  input_.notify_all();
  // The earliest frame that can show the change; the page can ask for frames after the current
  // one.
  return frame_ + 1;
}

uint64_t ServeModel::release(std::optional<uint32_t> token) {
  std::lock_guard lock(mutex_);
  if (token) {
    held_.erase(*token);
  } else {
    held_.clear();
  }
  return frame_ + 1;
}

uint64_t ServeModel::click(int x, int y) {
  std::lock_guard lock(mutex_);
  // At most 64 clicks wait for a tick; any beyond are dropped, not queued.
  if (pending_clicks_.size() < 64) pending_clicks_.emplace_back(x, y);
  has_input_ = true;
  input_.notify_all();
  return frame_ + 1;
}

uint64_t ServeModel::reload(const std::string& gauge) {
  std::lock_guard lock(mutex_);
  std::size_t index = 0;
  while (index < s_.file.gauges.size() && s_.file.gauges[index].gauge != gauge) ++index;
  if (index == s_.file.gauges.size()) throw GaugeError("the panel has no gauge " + gaugehost::quoted(gauge));
  // places_ is filled by publish_changes and can be shorter than the gauge list just after the
  // panel file was loaded again; only a gauge the panel dropped after a fault may be reloaded.
  if (index >= places_.size() || places_[index].status != "unloaded") {
    throw GaugeError("gauge " + gauge + " was not taken off the panel after a fault");
  }
  // A set, so two requests for the same gauge before a tick reload it once.
  pending_reloads_.insert(index);
  has_input_ = true;
  input_.notify_all();
  return frame_ + 1;
}

bool ServeModel::control(const std::string& action) {
  std::lock_guard lock(mutex_);
  if (!s_.script) return false;
  // Any action is queued; take_control acts on play, pause and rewind and clears the script's
  // error for every action but pause.
  pending_control_.push_back(action);
  return true;
}

std::optional<FramePatch> ServeModel::frame_after(uint64_t after, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The whole picture for a page with none, one from before the history, or (a stale number)
  // from after the present.
  const auto whole = [&] { return after == 0 || after < forgotten_ || after > frame_; };
  // changes_ is in frame order, so its last record says whether anything changed after the page's
  // frame.
  const auto changed = [&] { return !changes_.empty() && changes_.back().frame > after; };
  frame_ready_.wait_for(lock, limit, [&] { return stopping_ || (published_ && (whole() || changed())); });
  // Nothing rendered yet, which can happen on a timeout or a stop before the first frame.
  if (!published_) return std::nullopt;
  FramePatch patch;
  patch.frame = frame_;
  patch.panel_width = published_->width;
  patch.panel_height = published_->height;
  // Timed out with nothing new: the page gets the current frame number and size with no areas and
  // no pixels.
  if (!whole() && !changed()) return patch;
  bool all = whole();
  std::vector<Area> tiles;
  // Walks from newest back to the page's frame, uniting each tile index across frames; tile
  // indices match because a resize ends the walk. E.g. after 10, changes at 11 (tiles 0 and 3) and
  // 12 (tile 3) give tile 0 and the cover of both tile 3 areas.
  for (auto c = changes_.rbegin(); !all && c != changes_.rend() && c->frame > after; ++c) {
    // A resize anywhere in the span makes the old tiles meaningless, so the whole picture goes.
    all = c->resized;
    tiles.resize(std::max(tiles.size(), c->tiles.size()));
    for (std::size_t t = 0; t < c->tiles.size(); ++t) tiles[t] = cover(tiles[t], c->tiles[t]);
  }
  if (all) {
    patch.areas = {Area{0, 0, patch.panel_width, patch.panel_height}};
  } else {
    for (const Area& tile : tiles) {
      if (!tile.empty()) patch.areas.push_back(tile);
    }
  }
  // Several pages asking at the same frame for the same areas share the bytes already copied.
  if (last_patch_.pixels && last_patch_.frame == patch.frame && last_patch_.areas == patch.areas) return last_patch_;
  // Holding the picture keeps publish_frame from rendering into it, since that reuses only
  // pictures no one else holds.
  const std::shared_ptr<const Image> picture = published_;
  lock.unlock();
  // Copied outside the lock: the picture stays as it is while this holds it.
  auto pixels = std::make_shared<std::string>();
  std::size_t size = 0;
  // Four bytes a pixel, RGBA; a 128 by 128 area is 65536 bytes.
  for (const Area& a : patch.areas) size += static_cast<std::size_t>(a.width) * a.height * 4;
  pixels->reserve(size);
  const std::size_t stride = static_cast<std::size_t>(picture->width) * 4;
  for (const Area& a : patch.areas) {
    for (int y = a.y; y < a.y + a.height; ++y) {
      // Rows of each area are packed one after another, areas in the order of patch.areas, which
      // the page needs to cut them apart again.
      pixels->append(reinterpret_cast<const char*>(&picture->rgba[y * stride + static_cast<std::size_t>(a.x) * 4]),
                     static_cast<std::size_t>(a.width) * 4);
    }
  }
  patch.pixels = std::move(pixels);
  lock.lock();
  last_patch_ = patch;
  return patch;
}

std::optional<std::string> ServeModel::state(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Each request takes a number; the tick answers every request numbered up to state_asked_ at
  // once, so requests waiting together share one answer.
  const uint64_t asked = ++state_asked_;
  // Wakes the tick so the state comes within one tick rather than at the next timed one.
  has_input_ = true;
  input_.notify_all();
  state_ready_.wait_for(lock, limit, [&] { return stopping_ || state_answered_ >= asked; });
  // On a timeout or stop without an answer the caller gets nothing.
  if (state_answered_ < asked) return std::nullopt;
  return state_json_;
}

std::string ServeModel::info_json() const {
  std::unique_lock lock(mutex_);
  // What the modules read is known once they are loaded.
  frame_ready_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || loaded_; });
  std::string out = "{\"panel\":" + json_string(s_.panel_name) + ",\"width\":" + std::to_string(s_.file.width) +
                    ",\"height\":" + std::to_string(s_.file.height) + ",\"gauges\":[";
  for (std::size_t k = 0; k < s_.file.gauges.size(); ++k) {
    const PanelGaugeEntry& entry = s_.file.gauges[k];
    if (k > 0) out += ',';
    out += "{\"name\":" + json_string(entry.gauge) + ",\"module\":" + json_string(entry.module) + "}";
  }
  out += "],\"tokens\":[";
  for (std::size_t i = 0; i < s_.names.all().size(); ++i) {
    const TokenName& n = s_.names.all()[i];
    if (i > 0) out += ',';
    out += "{\"name\":" + json_string(n.name) + ",\"token\":" + std::to_string(n.token) +
           ",\"unit\":" + json_string(n.unit) + ",\"low\":" + json_number(n.low) + ",\"high\":" + json_number(n.high) + "}";
  }
  out += "],\"unnamed\":[";
  bool first = true;
  // reads_ is a set, so the unnamed tokens come out in ascending order and once each.
  for (uint32_t token : reads_) {
    if (named_token(token)) continue;
    out += (first ? "" : ",") + std::to_string(token);
    first = false;
  }
  out += "],\"readers\":{";
  first = true;
  for (const auto& [token, by] : readers_) {
    out += first ? "\"" : ",\"";
    out += std::to_string(token);
    out += "\":[";
    for (std::size_t i = 0; i < by.size(); ++i) {
      if (i > 0) out += ',';
      out += json_string(by[i]);
    }
    out += "]";
    first = false;
  }
  out += "},\"switches\":[";
  first = true;
  for (const auto& [event, token] : switches_) {
    out += (first ? "[" : ",[") + std::to_string(event) + "," + std::to_string(token) + "]";
    first = false;
  }
  // script_frames appears only with a script; without one the key script is null and script_frames
  // is absent.
  out += "],\"script\":" + (s_.script ? json_string(s_.script->name()) + ",\"script_frames\":" +
                                            std::to_string(s_.script->frame_count())
                                      : std::string("null")) +
         "}";
  return out;
}

std::string ServeModel::status_json(uint64_t events_after) const {
  std::lock_guard lock(mutex_);
  std::string out = "{\"frame\":" + std::to_string(frame_) + ",\"fps\":" + json_number(fps_) +
                    ",\"loads\":" + std::to_string(loads_) + ",\"gauges\":[";
  for (std::size_t k = 0; k < places_.size(); ++k) {
    if (k > 0) out += ',';
    out += "{\"name\":" + json_string(s_.file.gauges[k].gauge) + ",\"status\":" + json_string(places_[k].status) +
           ",\"note\":" + json_string(places_[k].note) + "}";
  }
  // The faults of the gauges taken off, each of which the page may load again.
  out += "],\"faults\":[";
  bool first = true;
  for (std::size_t k = 0; k < places_.size(); ++k) {
    // Only gauges taken off after a fault are listed, with the last fault message that
    // publish_changes kept for them.
    if (places_[k].status != "unloaded") continue;
    out += std::string(first ? "" : ",") + "{\"gauge\":" + json_string(s_.file.gauges[k].gauge) +
           ",\"message\":" + json_string(places_[k].fault) + "}";
    first = false;
  }
  out += "],\"events\":[";
  first = true;
  for (const EventRecord& e : events_) {
    // The page passes the number of the last event it has, so it gets only newer ones out of the
    // last 500 kept.
    if (e.number <= events_after) continue;
    out += std::string(first ? "" : ",") + "{\"n\":" + std::to_string(e.number) + ",\"event\":" +
           std::to_string(e.event) + ",\"value\":" + std::to_string(e.value) + ",\"gauge\":" + json_string(e.gauge);
    if (e.token) out += ",\"token\":" + std::to_string(*e.token) + ",\"to\":" + json_number(e.to);
    out += "}";
    first = false;
  }
  out += "],\"tokens\":" + named_tokens_json() + ",\"raw\":{";
  first = true;
  for (uint32_t t : reads_) {
    if (named_token(t)) continue;
    // Tokens never seen in the page's copy read as 0.
    out += std::string(first ? "" : ",") + "\"" + std::to_string(t) + "\":" + json_number(token(t));
    first = false;
  }
  out += "},\"script\":";
  if (s_.script) {
    out += "{\"playing\":" + std::string(playing_ ? "true" : "false") + ",\"frame\":" +
           std::to_string(script_frame_) + ",\"frames\":" + std::to_string(s_.script->frame_count()) +
           ",\"finished\":" + (script_finished_ ? "true" : "false") + ",\"error\":" + json_string(script_error_) + "}";
  } else {
    out += "null";
  }
  out += ",\"input\":";
  if (s_.input) {
    const InputStatus in = s_.input->status();
    out += "{\"source\":" + json_string(in.source) + ",\"datagrams\":" + std::to_string(in.datagrams) +
           ",\"bad\":" + std::to_string(in.bad) + ",\"rate\":" + json_number(in.rate) +
           ",\"age\":" + (in.age ? json_number(*in.age) : std::string("null")) + ",\"error\":" + json_string(in.last_error) +
           ",\"fed\":[";
    // A set, so a token fed by several inputs is listed once.
    std::set<uint32_t> fed;
    for (const auto& [index, input] : s_.input->mapping()) fed.insert(input.token.token);
    first = true;
    for (uint32_t t : fed) {
      out += (first ? "" : ",") + std::to_string(t);
      first = false;
    }
    out += "],\"held\":[";
    first = true;
    for (uint32_t t : held_) {
      out += (first ? "" : ",") + std::to_string(t);
      first = false;
    }
    out += "]}";
  } else {
    out += "null";
  }
  // A null watch tells the page the server does not watch files.
  out += ",\"watch\":" + (s_.watch ? "{\"note\":" + json_string(watch_note_) + ",\"error\":" + json_string(watch_error_) + "}"
                                  : std::string("null"));
  out += ",\"down\":" + json_string(down_) + "}";
  return out;
}

// A flight played on the panel, a frame a tick. [tick thread]
class ServeModel::Target : public FlightTarget {
 public:
  // Used only inside tick, on the tick thread, so it calls panel_ without the lock; it takes the
  // lock only to touch switches_, which the request threads read.
  explicit Target(ServeModel& model) : m_(model) {}
  // The flight reads and writes the token store directly; the page's copy catches up in
  // publish_changes through the store's changes.
  double token(uint32_t token) const override { return TokenStore::instance().get(token); }
  void set_token(uint32_t token, double value) override { TokenStore::instance().set(token, value); }
  void add_switch(uint32_t event, uint32_t token) override {
    m_.panel_->add_switch(event, token);
    std::lock_guard lock(m_.mutex_);
    m_.switches_[event] = token;
  }
  void click(const std::string& gauge, int x, int y) override { m_.panel_->click(gauge, x, y); }
  void update(int count) override { m_.panel_->update(count); }
  // The tick renders once after the flight's frame, so the flight's own frame step does nothing.
  void frame() override {}  // the tick's own update

 private:
  ServeModel& m_;
};

// Reads the page's copy, not the store; callers hold mutex_.
double ServeModel::token(uint32_t t) const {
  const auto it = tokens_.find(t);
  return it == tokens_.end() ? 0.0 : it->second;
}

bool ServeModel::named_token(uint32_t t) const {
  for (const TokenName& n : s_.names.all()) {
    if (n.token == t) return true;
  }
  return false;
}

// Called on the tick thread only, at start and when the panel is loaded again.
void ServeModel::load_panel() {
  PanelOptions options;
  // With keep_going a gauge that fails to load leaves its place empty and the rest load; only a
  // failure of the panel as a whole throws here.
  options.keep_going = true;
  try {
    panel_ = Panel::load(s_.file, s_.folder, &std::cerr, options);
  } catch (const std::exception& e) {
    // Only the panel as a whole (its folder gone, say): each gauge's fault is the panel's to keep.
    std::lock_guard lock(mutex_);
    down_ = std::string("the panel could not be loaded: ") + e.what();
    report_warning("serve: " + down_, std::cerr);
  }
  // panel_ stays null after such a failure, and tick then does nothing, so the server keeps
  // answering with down_ set.
  if (panel_) {
    note_reads();
    publish_changes();
  }
  // Marks a panel no one has touched yet; take_control uses it to decide whether play must start
  // from a new panel.
  fresh_ = true;
  std::lock_guard lock(mutex_);
  // Set even when the load failed, so info_json does not wait its full 30 seconds.
  loaded_ = true;
  ++loads_;
  frame_ready_.notify_all();
}

ServeModel::FileMark ServeModel::mark_of(const std::string& path) {
  struct stat s {};
  // A missing path or a failed stat gives the empty mark, which differs from any existing file's
  // mark.
  if (path.empty() || ::stat(path.c_str(), &s) != 0) return {};
  // Size, modification time in nanoseconds and inode together; the inode shows a file replaced by
  // a rename even when size and time match. E.g. 5 s and 300 ns give 5000000300.
  return {true, static_cast<int64_t>(s.st_size),
          static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec, static_cast<int64_t>(s.st_ino)};
}

void ServeModel::mark_modules() {
  // One watch record per gauge, index for index with the panel file's gauge list, which can change
  // length when that file is loaded again.
  watched_modules_.assign(s_.file.gauges.size(), {});
  for (std::size_t k = 0; k < s_.file.gauges.size(); ++k) {
    const auto path = module_file(s_.folder, s_.file.gauges[k].module);
    watched_modules_[k].loaded = watched_modules_[k].seen = mark_of(path ? path->string() : "");
  }
}

void ServeModel::watch_files() {
  constexpr auto Every = std::chrono::milliseconds(250);
  // A file being written changes from look to look: it is loaded once it stood still this long.
  constexpr auto Settle = std::chrono::milliseconds(200);
  const auto now = Clock::now();
  // Looks at most every 250 ms, however often the tick runs.
  if (now < last_watch_ + Every) return;
  last_watch_ = now;
  // A change is taken only once two looks at least 200 ms apart see the same new mark. E.g. a new
  // mark seen at 0 ms is recorded; the next look at 250 ms sees it again and it is loaded; a mark
  // still changing at 250 ms starts the wait again.
  const auto changed = [&](Watched& w, const FileMark& mark) {
    // Back to the loaded mark, such as a file restored before it settled: nothing to do.
    if (mark == w.loaded) {
      w.seen = mark;
      return false;
    }
    if (!(mark == w.seen)) {
      w.seen = mark;
      w.seen_at = now;
      return false;
    }
    if (now - w.seen_at < Settle) return false;
    // The mark counts as loaded before the load is tried, so a file that fails to load is not
    // retried until it changes again.
    w.loaded = mark;
    return true;
  };
  const auto clock_time = [] {
    const std::time_t t = std::time(nullptr);
    char text[16];
    // HH:MM:SS plus its terminator fits the 16 bytes.
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&t));
    return std::string(text);
  };
  if (s_.panel_path && changed(watched_panel_, mark_of(*s_.panel_path))) {
    try {
      PanelFile file = PanelFile::parse(read_text_file(*s_.panel_path, PanelFile::MaxBytes, "panel file"), *s_.panel_path);
      // Parsing and checking finish before anything is replaced, so a bad file leaves both the old
      // file and the old panel in force.
      file.require_panel();
      {
        std::lock_guard lock(mutex_);
        // Under the lock because info_json, status_json and reload read s_.file from request
        // threads.
        s_.file = std::move(file);
        watch_note_ = clock_time() + ": the panel file " + *s_.panel_path + " loaded again";
        watch_error_.clear();
      }
      // The new layout with every gauge in a new runner, from the token store as it stands.
      load_panel_again();
      // The gauge list can have changed, so the module marks are taken afresh for it.
      mark_modules();
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex_);
      watch_error_ = clock_time() + ": " + e.what() + "; the panel as it was goes on";
    }
    // The whole panel was rebuilt, so module changes wait for the next look.
    return;
  }
  if (!panel_) return;
  for (std::size_t k = 0; k < panel_->size(); ++k) {
    const auto path = module_file(s_.folder, s_.file.gauges[k].module);
    const FileMark mark = mark_of(path ? path->string() : "");
    // A deleted module file is noted but not loaded; when it reappears it differs from the empty
    // mark and is loaded then.
    if (!changed(watched_modules_[k], mark) || !mark.exists) continue;
    const std::string& gauge = s_.file.gauges[k].gauge;
    // An empty string means the new module runs; otherwise the fault is reported, and gauge_at
    // tells whether the old gauge still runs in its place.
    const std::string fault = panel_->replace(k);
    // The replaced gauge can read other tokens than before.
    note_reads();
    std::lock_guard lock(mutex_);
    if (fault.empty()) {
      watch_note_ = clock_time() + ": " + gauge + " loaded again from " + path->filename().string();
      watch_error_.clear();
    } else {
      watch_error_ = clock_time() + ": " + gauge + ": the new " + path->filename().string() + " could not be loaded (" +
                     fault + ")" + (panel_->gauge_at(k) != nullptr ? "; the one before goes on" : "");
    }
  }
}

void ServeModel::restart_panel() {
  // Emptying the token store and the page's copy lets a rewound flight start from the same values
  // as the first time.
  TokenStore::instance().reset();
  {
    std::lock_guard lock(mutex_);
    tokens_.clear();
  }
  load_panel_again();
}

void ServeModel::load_panel_again() {
  // The old panel ends its runners before the new one starts its own.
  panel_.reset();  // ends every runner
  // The new panel's key events are counted from the start again; only the tick thread uses this
  // count, so it needs no lock.
  events_seen_ = 0;
  {
    std::lock_guard lock(mutex_);
    events_.clear();
    // Event numbers restart with the new panel, so the page asks from zero after it sees the list
    // emptied.
    event_count_ = 0;
    switches_.clear();
    // Switches a flight added are dropped; only those of the panel file stand.
    for (const auto& [event, token] : s_.file.switches) switches_[event] = token;
  }
  load_panel();
}

bool ServeModel::take_control(const std::vector<std::string>& control) {
  bool restart = false;
  std::lock_guard lock(mutex_);
  for (const std::string& action : control) {
    if (action == "play") {
      // Play starts over when the flight has ended, or when it has not begun but the panel was
      // touched since it loaded, so a flight always starts on an untouched panel.
      if (player_->finished() || (player_->frames_played() == 0 && !fresh_)) restart = true;
      playing_ = true;
    } else if (action == "pause") {
      playing_ = false;
    } else if (action == "rewind") {
      // Rewind restarts without changing playing_: a playing flight goes on from its start, a
      // paused one stays paused.
      restart = true;
    }
    if (action != "pause") script_error_.clear();
  }
  return restart;
}

void ServeModel::tick() {
  // No panel means the load failed; requests are still queued but nothing is done with them.
  if (!panel_) return;
  std::map<uint32_t, double> sets;
  std::vector<std::pair<int, int>> clicks;
  std::vector<std::string> control;
  std::set<std::size_t> reloads;
  bool want_state = false;
  if (s_.watch) {
    watch_files();
    // A failed reload of the panel file can leave no panel.
    if (!panel_) return;
  }
  {
    std::lock_guard lock(mutex_);
    has_input_ = false;
    sets.swap(pending_sets_);
    clicks.swap(pending_clicks_);
    control.swap(pending_control_);
    reloads.swap(pending_reloads_);
    // Read together with the queues so the state answers requests made before this tick.
    want_state = state_asked_ > state_answered_;
  }
  // The flight's start first, so what the page asked for after it holds.
  if (player_ && take_control(control)) {
    player_->rewind();
    restart_panel();
    if (!panel_) return;
    // The new panel loads every gauge, so queued reloads have nothing left to do.
    reloads.clear();
  }
  TokenStore& store = TokenStore::instance();
  // The simulator's latest values, but for the tokens the page holds; then the page's own.
  if (s_.input) {
    std::set<uint32_t> held;
    {
      std::lock_guard lock(mutex_);
      held = held_;
    }
    for (const auto& [t, value] : s_.input->take()) {
      // Tokens the page holds keep the page's value; the simulator's value for them is dropped,
      // not kept for later.
      if (held.count(t) == 0) store.set(t, value);
    }
  }
  // The page's values go in after the simulator's, so a value set this tick wins over the
  // simulator's.
  for (const auto& [t, value] : sets) store.set(t, value);
  // A reloaded gauge starts from the token store as it stands, the page's latest values in it.
  for (std::size_t index : reloads) {
    // A gauge that came back or was replaced since the request is left as it is.
    if (panel_->dropped(index)) panel_->reload(index);
  }
  if (!reloads.empty()) note_reads();
  for (const auto& [x, y] : clicks) {
    try {
      // Only a GaugeError is reported and skipped; any other failure reaches run and stops the
      // panel.
      panel_->click_panel(x, y);  // beside every gauge, or on a box: nothing
    } catch (const GaugeError& e) {
      report_warning(std::string("serve: ") + e.what(), std::cerr);
    }
  }
  // Any input from the page means the panel is no longer as loaded, which take_control checks.
  if (!sets.empty() || !clicks.empty() || !reloads.empty()) fresh_ = false;
  if (player_) {
    bool play = false;
    {
      std::lock_guard lock(mutex_);
      play = playing_;
    }
    if (play) {
      fresh_ = false;
      Target target(*this);
      std::string error;
      bool more = true;
      try {
        more = player_->next_frame(target);
      } catch (const GaugeError& e) {
        error = e.what();
      }
      std::lock_guard lock(mutex_);
      // A flight that ends or fails stops playing; the page must press play again.
      if (!more || !error.empty()) playing_ = false;
      // A frame without error keeps the last error until an action clears it.
      script_error_ = error.empty() ? script_error_ : error;
    }
    std::lock_guard lock(mutex_);
    script_frame_ = player_->frames_played();
    script_finished_ = player_->finished();
  }
  // One update a tick, after all input and the flight's frame, so a frame shows every change made
  // in it.
  panel_->update(1);
  publish_changes();
  publish_frame();
  if (want_state) {
    // Built outside the lock from the panel, which only this thread uses; composed under the lock
    // with the page's token copy and the new frame number.
    const std::string gauges = gauges_state_json();
    std::lock_guard lock(mutex_);
    state_json_ = compose_state(gauges);
    // Answers every request numbered up to now, including ones that came after want_state was
    // read.
    state_answered_ = state_asked_;
    state_ready_.notify_all();
  }
}

void ServeModel::note_reads() {
  // The tokens the gauges read, as loaded (before any update refreshes others), and for the
  // page which of their elements read each and what it moves there; a token only a callback
  // asked for is the gauge's callbacks'.
  std::set<uint32_t> reads;
  std::map<uint32_t, std::vector<std::string>> readers;
  for (std::size_t k = 0; k < panel_->size(); ++k) {
    std::set<uint32_t> read = panel_->tokens_read(k);
    reads.insert(read.begin(), read.end());
    const std::string& gauge = s_.file.gauges[k].gauge;
    if (const RemoteGauge* remote = panel_->gauge_at(k)) {
      for (const auto& [token, by] : token_readers(remote->model())) {
        readers[token].push_back(gauge + ": " + reader_words(by, ", "));
        read.erase(token);
      }
    }
    for (uint32_t token : read) readers[token].push_back(gauge + ": its callbacks");
  }
  std::lock_guard lock(mutex_);
  // Merged, so a token once read stays listed after a reload even if no gauge reads it any longer;
  // the readers are replaced.
  reads_.merge(reads);
  readers_ = std::move(readers);
}

void ServeModel::publish_changes() {
  std::vector<EventRecord> events;
  const auto& sent = panel_->key_events();
  const uint64_t before = panel_->key_events_before();
  // (Those the panel let go of before this tick looked were more than the page lists anyway.)
  for (events_seen_ = std::max(events_seen_, before); events_seen_ < before + sent.size(); ++events_seen_) {
    const PanelKeyEvent& e = sent[events_seen_ - before];
    // The number is left 0 here and assigned under the lock, in order, below.
    events.push_back({0, e.event.event, e.event.value, s_.file.gauges[e.sender].gauge, e.token, e.to});
  }
  const std::vector<PanelFault> faults = panel_->take_faults();
  for (const PanelFault& fault : faults) report_warning("serve: " + fault.message, std::cerr);
  const TokenStore& store = TokenStore::instance();
  // Only the token store's changes since the last look, by its stamp, are copied to the page's
  // token map.
  const auto changes = store.changes_since(tokens_seen_);
  tokens_seen_ = store.stamp();

  std::lock_guard lock(mutex_);
  for (EventRecord& e : events) {
    e.number = ++event_count_;
    events_.push_back(std::move(e));
    // At most 500 events are kept, the oldest dropped first.
    if (events_.size() > 500) events_.pop_front();
  }
  // A value the page set since the tick began stands until the next tick sends it.
  for (const auto& [t, value] : changes) {
    // Without this a value the page set during the tick would be overwritten by the store's older
    // one until the next tick.
    if (pending_sets_.count(t) == 0) tokens_[t] = value;
  }
  places_.resize(panel_->size());
  for (std::size_t k = 0; k < panel_->size(); ++k) {
    PlaceStatus& place = places_[k];
    // running: a gauge in place; unloaded: taken off after a fault and reloadable; missing: no
    // gauge there, as when it failed to load.
    place.status = panel_->gauge_at(k) ? "running" : panel_->dropped(k) ? "unloaded" : "missing";
    place.note = panel_->note(k);
    // A fault message stays only while its gauge is off, then clears once it runs again.
    if (place.status != "unloaded") place.fault.clear();
  }
  // Faults come after the status pass so this tick's messages stand for the gauges they took off.
  for (const PanelFault& fault : faults) places_[fault.index].fault = fault.message;
}

void ServeModel::publish_frame() {
  // What changed is kept tile by tile, so gauges that change far apart are sent as small
  // rectangles rather than one that spans the panel between them.
  constexpr int Tile = 128;
  constexpr std::size_t KeptChanges = 256, KeptPictures = 4;
  const auto now = Clock::now();
  std::shared_ptr<Image> picture;
  for (const auto& p : pictures_) {
    // Only a picture no one else holds is reused; published_ and any request copying pixels hold
    // theirs, so neither is drawn over.
    if (p.use_count() == 1) {
      picture = p;
      break;
    }
  }
  if (!picture) {
    picture = std::make_shared<Image>();
    // Past a few, a picture a slow request still holds is not kept for the next frame.
    if (pictures_.size() < KeptPictures) pictures_.push_back(picture);
  }
  panel_->render_into(*picture);
  // published_ is read here without the lock: this thread is the only one that sets it.
  const bool resized = !published_ || published_->width != picture->width || published_->height != picture->height;
  std::vector<Area> tiles;
  bool any = resized;
  if (!resized) {
    // Tiles in row order, 128 pixels square; a 1024 by 768 panel gives 48, and the same index
    // names the same place in every frame of that size, which frame_after relies on.
    for (int y = 0; y < picture->height; y += Tile) {
      for (int x = 0; x < picture->width; x += Tile) {
        tiles.push_back(changed_area(*published_, *picture, Area{x, y, Tile, Tile}));
        any = any || !tiles.back().empty();
      }
    }
  }
  std::lock_guard lock(mutex_);
  // The frame number and the rate count every tick, even one whose picture did not change.
  ++frame_;
  frame_times_.push_back(now);
  while (!frame_times_.empty() && now - frame_times_.front() > std::chrono::seconds(1)) frame_times_.pop_front();
  // The frames within the last second, so a steady 60 fps reads 60.
  fps_ = static_cast<double>(frame_times_.size());
  // An unchanged picture is neither published nor recorded, and waiters are not woken; the page
  // sees the new frame number with no areas.
  if (!any) return;
  published_ = picture;
  changes_.push_back({frame_, std::move(tiles), resized});
  if (changes_.size() > KeptChanges) {
    // The frame of the dropped record is remembered: a page whose frame is older than it has lost
    // changes and gets the whole picture.
    forgotten_ = changes_.front().frame;
    changes_.pop_front();
  }
  frame_ready_.notify_all();
}

std::string ServeModel::gauges_state_json() const {
  std::string json = "[";
  for (std::size_t k = 0; k < panel_->size(); ++k) {
    if (panel_->gauge_at(k) == nullptr) continue;
    // A comma before each entry after the first, since gauges not running are skipped.
    if (json.size() > 1) json += ',';
    json += to_json(panel_->state(k));
  }
  return json + "]";
}

// Every named token in its unit, as a JSON object.
std::string ServeModel::named_tokens_json() const {
  std::string out = "{";
  for (const TokenName& n : s_.names.all()) {
    // Each value is the page's copy converted to the name's unit; callers hold mutex_.
    out += std::string(out.size() > 1 ? "," : "") + json_string(n.name) + ":" + json_number(n.units(token(n.token)));
  }
  return out + "}";
}

std::string ServeModel::compose_state(const std::string& gauges) const {
  std::string out = "{\"frame\":" + std::to_string(frame_) + ",\"gauges\":" + gauges +
                    ",\"tokens\":" + named_tokens_json() + ",\"raw\":{";
  bool first = true;
  // Unlike the status's raw list, this holds every token in the page's copy, named ones too, in
  // ascending order.
  for (const auto& [t, value] : tokens_) {
    out += std::string(first ? "" : ",") + "\"" + std::to_string(t) + "\":" + json_number(value);
    first = false;
  }
  return out + "}}";
}

}  // namespace gaugehost::serve

#endif
