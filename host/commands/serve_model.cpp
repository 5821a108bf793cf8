// The server's model of `serve`: the tick loop, the page's requests, the restarts of the panel
// process and the JSON the page reads.
#if !defined(_WIN32)

#include "commands/serve_model.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "commands/serve_png.h"
#include "common/errors.h"
#include "common/format.h"

namespace gaugehost::serve {

ServeModel::ServeModel(ServeSettings settings)
    : s_(std::move(settings)), child_(s_.file.width, s_.file.height) {
  for (const auto& [event, token] : s_.file.switches) switches_[event] = token;
  if (s_.script) player_.emplace(*s_.script);
}


void ServeModel::run() {
  constexpr auto MinSpacing = std::chrono::milliseconds(8);
  const auto period = std::chrono::microseconds(1000000 / s_.fps);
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
    next = last_tick_ + period;
    tick();
  }
  child_.stop();
}

void ServeModel::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  frame_ready_.notify_all();
  input_.notify_all();
}

uint64_t ServeModel::set(uint32_t token, double value) {
  std::lock_guard lock(mutex_);
  pending_sets_[token] = value;
  tokens_[token] = value;
  has_input_ = true;
  input_.notify_all();
  return frame_ + 1;
}

uint64_t ServeModel::click(int x, int y) {
  std::lock_guard lock(mutex_);
  if (pending_clicks_.size() < 64) pending_clicks_.emplace_back(x, y);
  has_input_ = true;
  input_.notify_all();
  return frame_ + 1;
}

bool ServeModel::control(const std::string& action) {
  std::lock_guard lock(mutex_);
  if (!s_.script) return false;
  pending_control_.push_back(action);
  return true;
}

std::pair<uint64_t, std::shared_ptr<const std::string>> ServeModel::frame_after(uint64_t after,
                                                                             std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  frame_ready_.wait_for(lock, limit, [&] { return stopping_ || (frame_ > after && png_); });
  return {frame_, png_};
}

std::optional<std::string> ServeModel::state(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const uint64_t asked = ++state_asked_;
  state_ready_.wait_for(lock, limit, [&] { return stopping_ || state_answered_ >= asked; });
  if (state_answered_ < asked) return std::nullopt;
  return state_json_;
}

std::string ServeModel::info_json() const {
  std::unique_lock lock(mutex_);
  // What the modules read is known once the panel process has loaded them.
  frame_ready_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || tried_start_; });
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
  for (uint32_t token : reads_) {
    if (named_token(token)) continue;
    out += (first ? "" : ",") + std::to_string(token);
    first = false;
  }
  out += "],\"switches\":[";
  first = true;
  for (const auto& [event, token] : switches_) {
    out += (first ? "[" : ",[") + std::to_string(event) + "," + std::to_string(token) + "]";
    first = false;
  }
  out += "],\"script\":" + (s_.script ? json_string(s_.script->name()) + ",\"script_frames\":" +
                                            std::to_string(s_.script->frame_count())
                                      : std::string("null")) +
         "}";
  return out;
}

std::string ServeModel::status_json(uint64_t events_after) const {
  std::lock_guard lock(mutex_);
  std::string out = "{\"frame\":" + std::to_string(frame_) + ",\"fps\":" + json_number(fps_) + ",\"gauges\":[";
  for (std::size_t k = 0; k < gauge_status_.size(); ++k) {
    if (k > 0) out += ',';
    out += "{\"status\":" + json_string(gauge_status_[k].first) + ",\"note\":" + json_string(gauge_status_[k].second) + "}";
  }
  out += "],\"faults\":[";
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"gauge\":" + json_string(faults_[i].gauge) + ",\"message\":" + json_string(faults_[i].message) + "}";
  }
  out += "],\"events\":[";
  bool first = true;
  for (const EventRecord& e : events_) {
    if (e.number <= events_after) continue;
    out += std::string(first ? "" : ",") + "{\"n\":" + std::to_string(e.number) + ",\"event\":" +
           std::to_string(e.event) + ",\"value\":" + std::to_string(e.value) + ",\"gauge\":" + json_string(e.gauge);
    if (e.token) out += ",\"token\":" + std::to_string(*e.token) + ",\"to\":" + json_number(e.to);
    out += "}";
    first = false;
  }
  out += "],\"tokens\":{";
  first = true;
  for (const TokenName& n : s_.names.all()) {
    out += std::string(first ? "" : ",") + json_string(n.name) + ":" + json_number(n.units(token(n.token)));
    first = false;
  }
  out += "},\"raw\":{";
  first = true;
  for (uint32_t t : reads_) {
    if (named_token(t)) continue;
    out += std::string(first ? "" : ",") + "\"" + std::to_string(t) + "\":" + json_number(token(t));
    first = false;
  }
  out += "},\"script\":";
  if (player_) {
    out += "{\"playing\":" + std::string(playing_ ? "true" : "false") + ",\"frame\":" +
           std::to_string(player_->frames_played()) + ",\"frames\":" + std::to_string(s_.script->frame_count()) +
           ",\"finished\":" + (player_->finished() ? "true" : "false") + ",\"error\":" + json_string(script_error_) + "}";
  } else {
    out += "null";
  }
  out += ",\"down\":" + json_string(down_) + "}";
  return out;
}

// A flight played on the child, a frame a tick.
class ServeModel::Target : public FlightTarget {
 public:
  explicit Target(ServeModel& model) : m_(model) {}
  double token(uint32_t token) const override {
    std::lock_guard lock(m_.mutex_);
    return m_.token(token);
  }
  void set_token(uint32_t token, double value) override { m_.store_and_send(token, value); }
  void add_switch(uint32_t event, uint32_t token) override {
    std::lock_guard lock(m_.mutex_);
    m_.switches_[event] = token;
  }
  void click(const std::string& gauge, int x, int y) override {
    for (std::size_t k = 0; k < m_.s_.file.gauges.size(); ++k) {
      if (m_.s_.file.gauges[k].gauge != gauge) continue;
      m_.answer(m_.child_.ask("clickg " + std::to_string(k) + " " + std::to_string(x) + " " + std::to_string(y),
                              m_.s_.limit));
      return;
    }
    throw GaugeError("\"" + gauge + "\" is not a gauge of the panel");
  }
  void update(int count) override {
    m_.answer(m_.child_.ask("update " + std::to_string(count), m_.s_.limit * std::max(1, count / 100 + 1)));
  }
  void frame() override {}  // the tick's own frame

 private:
  ServeModel& m_;
};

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

void ServeModel::store_and_send(uint32_t t, double value) {
  {
    std::lock_guard lock(mutex_);
    tokens_[t] = value;
  }
  child_.set(t, value);
}

void ServeModel::answer(const Answer& a) {
  if (!a.error.empty()) throw GaugeError(a.error);
  for (const KeyFrom& key : a.keys) {
    EventRecord record{++event_count_, key.event, key.value, s_.file.gauges.at(key.gauge).gauge, std::nullopt, 0.0};
    std::optional<std::pair<uint32_t, double>> flip;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = switches_.find(key.event); it != switches_.end()) {
        const double to = token(it->second) != 0.0 ? 0.0 : 1.0;
        tokens_[it->second] = to;
        record.token = it->second;
        record.to = to;
        flip.emplace(it->second, to);
      }
      events_.push_back(record);
      if (events_.size() > 500) events_.pop_front();
    }
    if (flip) child_.set(flip->first, flip->second);
  }
}

void ServeModel::start_child() {
  struct Tried {
    ServeModel& m;
    ~Tried() {
      std::lock_guard lock(m.mutex_);
      m.tried_start_ = true;
      m.frame_ready_.notify_all();
    }
  } tried{*this};
  try {
    child_.start(s_.panel_text, s_.panel_name, s_.folder, leave_out_, std::max(s_.limit * 5, std::chrono::milliseconds(30000)));
    std::map<uint32_t, double> tokens;
    {
      std::lock_guard lock(mutex_);
      reads_ = child_.reads();
      gauge_status_.clear();
      for (std::size_t k = 0; k < child_.places().size(); ++k) {
        const auto& place = child_.places()[k];
        const bool left_out = leave_out_.count(s_.file.gauges[k].gauge) != 0;
        gauge_status_.emplace_back(place.loaded ? "running" : left_out ? "unloaded" : "missing", place.note);
      }
      tokens = tokens_;
      pending_sets_.clear();
    }
    // The new process starts from the token store as it stands.
    for (const auto& [t, value] : tokens) child_.set(t, value);
  } catch (const ProcessStopped& stopped) {
    handle(stopped);
    return;
  }
  running_ = true;
  start_failures_ = 0;
}

void ServeModel::handle(const ProcessStopped& stopped) {
  running_ = false;
  std::string gauge;
  if (stopped.gauge >= 0 && static_cast<std::size_t>(stopped.gauge) < s_.file.gauges.size()) {
    gauge = s_.file.gauges[static_cast<std::size_t>(stopped.gauge)].gauge;
  }
  const std::string during = stopped.phase == "load" || stopped.phase == "start" ? "while loading"
                             : stopped.phase == "draw"                          ? "while it was drawn"
                             : stopped.phase == "click"                         ? "during a click"
                                                                                : "during an update";
  std::string message;
  if (!gauge.empty()) {
    leave_out_.insert(gauge);
    // A runner's report ("the module crashed in ...") reads as the gauge's.
    const std::string how = stopped.how.starts_with("the module crashed") || stopped.how.starts_with("the module did not")
                                ? stopped.how.substr(std::string("the module ").size())
                                : stopped.how;
    message = gauge + " " + (how.starts_with("crashed") || how.starts_with("stopped") || how.starts_with("gave") ||
                                     how.starts_with("did not")
                                 ? how
                                 : "failed: " + how) +
              " " + during + "; it is unloaded and the panel goes on without it";
  } else {
    ++start_failures_;
    message = "the panel process " + stopped.how + " " + during;
  }
  std::cerr << "gaugehost: serve: " << message << "\n";
  std::lock_guard lock(mutex_);
  if (faults_.size() < 100) faults_.push_back({gauge, message});
  if (gauge.empty() && start_failures_ >= 3) down_ = message;
}

void ServeModel::tick() {
  if (!running_) {
    if (!down_.empty()) return;
    start_child();
    if (!running_) return;
  }
  try {
    std::map<uint32_t, double> sets;
    std::vector<std::pair<int, int>> clicks;
    std::vector<std::string> control;
    bool want_state = false;
    {
      std::lock_guard lock(mutex_);
      has_input_ = false;
      sets.swap(pending_sets_);
      clicks.swap(pending_clicks_);
      control.swap(pending_control_);
      want_state = state_asked_ > state_answered_;
    }
    for (const auto& [t, value] : sets) child_.set(t, value);
    for (const auto& [x, y] : clicks) {
      const Answer a = child_.ask("click " + std::to_string(x) + " " + std::to_string(y), s_.limit);
      answer({a.keys, {}, 0, 0, {}, {}});  // a click beside every gauge is no fault
    }
    for (const std::string& action : control) {
      std::lock_guard lock(mutex_);
      if (action == "play") {
        if (player_->finished()) player_->rewind();
        playing_ = true;
        script_error_.clear();
      } else if (action == "pause") {
        playing_ = false;
      } else if (action == "rewind") {
        player_->rewind();
        script_error_.clear();
      }
    }
    if (playing_) {
      Target target(*this);
      try {
        if (!player_->next_frame(target)) playing_ = false;
      } catch (const GaugeError& e) {
        std::lock_guard lock(mutex_);
        playing_ = false;
        script_error_ = e.what();
      }
    }
    const Answer a = child_.ask("frame", s_.limit);
    answer({a.keys, {}, 0, 0, {}, {}});
    publish(a);
    if (want_state) {
      const Answer st = child_.ask("state", s_.limit);
      std::lock_guard lock(mutex_);
      state_json_ = compose_state(st.json);
      state_answered_ = state_asked_;
      state_ready_.notify_all();
    }
  } catch (const ProcessStopped& stopped) {
    handle(stopped);
  }
}

std::string ServeModel::compose_state(const std::string& gauges) const {
  std::string out = "{\"frame\":" + std::to_string(frame_) + ",\"gauges\":" + (gauges.empty() ? "[]" : gauges) +
                    ",\"tokens\":{";
  bool first = true;
  for (const TokenName& n : s_.names.all()) {
    out += std::string(first ? "" : ",") + json_string(n.name) + ":" + json_number(n.units(token(n.token)));
    first = false;
  }
  out += "},\"raw\":{";
  first = true;
  for (const auto& [t, value] : tokens_) {
    out += std::string(first ? "" : ",") + "\"" + std::to_string(t) + "\":" + json_number(value);
    first = false;
  }
  return out + "}}";
}

void ServeModel::publish(const Answer& a) {
  const auto now = Clock::now();
  std::shared_ptr<const std::string> png;
  if (a.picture == last_picture_ && png_) {
    png = png_;  // unchanged: the same bytes
  } else {
    auto encoded = std::make_shared<std::string>();
    if (!encode_png(a.picture, a.width, a.height, *encoded)) return;
    last_picture_ = a.picture;
    png = std::move(encoded);
  }
  std::lock_guard lock(mutex_);
  png_ = std::move(png);
  ++frame_;
  frame_times_.push_back(now);
  while (!frame_times_.empty() && now - frame_times_.front() > std::chrono::seconds(1)) frame_times_.pop_front();
  fps_ = static_cast<double>(frame_times_.size());
  frame_ready_.notify_all();
}

}  // namespace gaugehost::serve

#endif
