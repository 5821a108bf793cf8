// The panel model: loading its gauges from the module folder, updating them as one, routing
// clicks, answering key events with switches, and drawing the whole panel.
#include "remote/panel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <ostream>

#include "common/errors.h"
#include "output/state.h"
#include "output/text.h"

namespace gaugehost {

std::optional<std::filesystem::path> module_file(const std::string& folder, const std::string& module) {
  std::error_code ec;
  for (const char* extension : {".gau", ".so"}) {
#if defined(_WIN32)
    if (std::string(extension) == ".so") continue;
#endif
    const std::filesystem::path path = std::filesystem::path(folder.empty() ? "." : folder) / (module + extension);
    if (std::filesystem::exists(path, ec)) return path;
  }
  return std::nullopt;
}

namespace {

// A gauge that is not loaded: a frame with its name and why, over the panel plate.
void draw_box(const PanelPlace& place, const std::string& note, Image& image) {
  constexpr uint8_t Frame[3] = {0x8A, 0x8F, 0x94};
  const int w = place.panel_width(), h = place.panel_height();
  for (int y = place.y; y < place.y + h; ++y) {
    for (int x = place.x; x < place.x + w; ++x) {
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
      if (x - place.x >= 2 && x - place.x < w - 2 && y - place.y >= 2 && y - place.y < h - 2) continue;
      uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      std::copy(Frame, Frame + 3, p);
    }
  }
  // The name whole on its line where the box is wide enough for it at the smallest size.
  int line = std::min(40, std::max(8, (h - 8) / 2));
  while (line > 8 && text_width(place.gauge.c_str(), line) > w - 16) --line;
  const uint32_t colour = 0x00D8D4D0;  // 0x00BBGGRR
  if (w > 12) {
    draw_text(image, place.gauge.c_str(), place.x + 8, place.y + 6, w - 16, line, colour);
    if (!note.empty()) draw_text(image, note.c_str(), place.x + 8, place.y + 6 + line, w - 16, line, 0x00A09C98);
  }
}

}  // namespace

Panel::~Panel() = default;

std::unique_ptr<Panel> Panel::load(const PanelFile& file, const std::string& folder, TokenStore& tokens,
                                   std::ostream* warnings, const PanelOptions& options) {
  file.require_panel();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    throw GaugeError("the module folder " + folder + " is not a folder");
  }
  std::unique_ptr<Panel> panel(new Panel());
  panel->folder_ = folder;
  panel->tokens_ = &tokens;
  panel->starter_ = options.starter;
  panel->keep_going_ = options.keep_going;
  panel->file_name_ = file.name;
  panel->entries_ = file.gauges;
  panel->layout_.width = file.width;
  panel->layout_.height = file.height;
  panel->layout_.background = file.background;
  const std::size_t count = file.gauges.size();
  panel->gauges_.resize(count);
  panel->notes_.resize(count);
  panel->dropped_.assign(count, false);
  panel->sent_.resize(count);
  panel->refreshed_.resize(count);
  for (const PanelGaugeEntry& entry : file.gauges) panel->layout_.places.push_back(place_box(entry));
  for (const auto& [event, token] : file.switches) panel->add_switch(event, token);
  // Every gauge is loaded before any starts, as the simulator loads a panel.
  std::vector<bool> loaded(count, false);
  // The folder in full, so a warning says plainly where the modules were looked for.
  std::string shown_folder = std::filesystem::canonical(folder.empty() ? "." : folder, ec).string();
  if (ec) shown_folder = folder.empty() ? "." : folder;
  for (std::size_t k = 0; k < count; ++k) {
    const PanelGaugeEntry& entry = file.gauges[k];
    const auto path = module_file(folder, entry.module);
    if (!path) {
      panel->notes_[k] = "no module " + entry.module;
      if (warnings != nullptr) {
        report_warning(file.name + ":" + std::to_string(entry.line) + ": no " + entry.module + ".gau in " +
                           shown_folder + "; " + entry.gauge + " is drawn as an empty box",
                       *warnings);
      }
      continue;
    }
    try {
      panel->bind(k, RemoteGauge::load(path->string(), tokens, options.starter));
      loaded[k] = true;
    } catch (const GaugeError& e) {
      panel->fault(k, e.what(), true);
    }
  }
  // Only now are the sizes known of gauges the panel file gives no size for.
  if (warnings != nullptr) {
    const std::vector<PanelPlace>& places = panel->layout_.places;
    for (std::size_t k = 0; k < places.size(); ++k) {
      for (const std::string& said : {panel->layout_.misfit(places[k]), panel->layout_.overlap(k)}) {
        if (!said.empty()) report_warning(file.name + ":" + std::to_string(places[k].line) + ": " + said, *warnings);
      }
    }
    // Two names for one token: two sliders on the page, each moving the other.
    const std::vector<TokenName>& names = file.tokens.all();
    for (std::size_t b = 0; b < names.size(); ++b) {
      for (std::size_t a = 0; a < b; ++a) {
        if (names[a].token != names[b].token) continue;
        report_warning(file.name + ": token " + std::to_string(names[b].token) + " has two names, " + names[a].name +
                           " and " + names[b].name + "; the page shows a slider for each",
                       *warnings);
        break;
      }
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (loaded[k]) panel->start_gauge(k);
  }
  panel->answer_key_events();
  return panel;
}

void Panel::bind(std::size_t index, std::unique_ptr<RemoteGauge> gauge) {
  const PanelGaugeEntry& entry = entries_[index];
  if (gauge->name() != entry.gauge) {
    throw GaugeError(gauge->path() + " holds gauge " + gauge->name() + ", not " + entry.gauge);
  }
  layout_.places[index] = place_gauge(entry, gauge->width(), gauge->height());
  gauges_[index] = std::move(gauge);
  notes_[index].clear();
  dropped_[index] = false;
  sent_[index].clear();
  refreshed_[index].clear();
  panel_ = Image{};  // the place may have another size now: the next picture is drawn whole
}

void Panel::start_gauge(std::size_t index) {
  try {
    gauges_[index]->start();
  } catch (const GaugeError& e) {
    collect_key_events(index);
    fault(index, e.what(), true);
    return;
  }
  collect_key_events(index);
}

void Panel::fault(std::size_t index, const std::string& what, bool loading) {
  const PanelGaugeEntry& entry = entries_[index];
  if (!keep_going_) {
    // Loading fails the panel file at the gauge's line; a later call, the gauge.
    throw GaugeError(loading ? file_name_ + ":" + std::to_string(entry.line) + ": " + what : entry.gauge + ": " + what);
  }
  gauges_[index].reset();
  notes_[index] = what;
  dropped_[index] = true;
  // A gauge that was loaded keeps its place at its own size: its box stands where it was drawn.
  panel_ = Image{};
  faults_.push_back({index, entry.gauge + ": " + what});
}

void Panel::reload(std::size_t index) {
  if (!dropped_.at(index)) throw GaugeError("gauge " + entries_[index].gauge + " was not taken off the panel");
  const auto path = module_file(folder_, entries_[index].module);
  if (!path) {
    fault(index, "no module " + entries_[index].module + " in " + (folder_.empty() ? "." : folder_), true);
    return;
  }
  try {
    bind(index, RemoteGauge::load(path->string(), *tokens_, starter_));
  } catch (const GaugeError& e) {
    fault(index, e.what(), true);
    return;
  }
  start_gauge(index);
  answer_key_events();
}

std::string Panel::replace(std::size_t index) {
  const PanelGaugeEntry& entry = entries_.at(index);
  const auto path = module_file(folder_, entry.module);
  if (!path) return "no module " + entry.module + " in " + (folder_.empty() ? "." : folder_);
  std::unique_ptr<RemoteGauge> fresh;
  try {
    fresh = RemoteGauge::load(path->string(), *tokens_, starter_);
    if (fresh->name() != entry.gauge) throw GaugeError(fresh->path() + " holds gauge " + fresh->name() + ", not " + entry.gauge);
    fresh->start();
  } catch (const GaugeError& e) {
    return e.what();
  }
  bind(index, std::move(fresh));
  collect_key_events(index);
  answer_key_events();
  return "";
}

std::vector<PanelFault> Panel::take_faults() {
  std::vector<PanelFault> taken;
  taken.swap(faults_);
  return taken;
}

RemoteGauge& Panel::gauge(const std::string& name) const {
  const PanelPlace& place = layout_.known(name);
  const std::size_t index = static_cast<std::size_t>(&place - layout_.places.data());
  if (!gauges_[index]) throw GaugeError("gauge " + name + " is not loaded (" + notes_[index] + ")");
  return *gauges_[index];
}

void Panel::update(int count) {
  for (int i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < gauges_.size(); ++k) {
      if (!gauges_[k]) continue;
      try {
        gauges_[k]->update(1);
      } catch (const GaugeError& e) {
        collect_key_events(k);
        fault(k, e.what(), false);
        continue;
      }
      refreshed_[k] = gauges_[k]->refreshed();
      collect_key_events(k);
    }
    answer_key_events();
  }
}

int Panel::click(const std::string& name, int x, int y) {
  const PanelPlace& place = layout_.known(name);
  return click(static_cast<std::size_t>(&place - layout_.places.data()), x, y);
}

int Panel::click(std::size_t index, int x, int y) {
  const PanelPlace& place = layout_.places.at(index);
  check_inside(place, x, y);
  if (!gauges_[index]) throw GaugeError("gauge " + place.gauge + " is not loaded (" + notes_[index] + ")");
  int called = 0;
  try {
    called = gauges_[index]->click(x, y);
  } catch (const GaugeError& e) {
    collect_key_events(index);
    fault(index, e.what(), false);
    answer_key_events();
    return 0;
  }
  collect_key_events(index);
  answer_key_events();
  return called;
}

GaugeState Panel::state(std::size_t index, const TokenNames* names) const {
  if (!gauges_.at(index)) throw GaugeError("gauge " + layout_.places[index].gauge + " is not loaded");
  std::map<std::string, double> named;
  for (const auto& gauge : gauges_) {
    if (gauge) named.insert(gauge->named().begin(), gauge->named().end());
  }
  const RemoteGauge& gauge = *gauges_[index];
  return gauge_state(gauge.model(), gauge.results(), sent_[index], {named.begin(), named.end()}, refreshed_[index], names,
                     tokens_);
}

std::set<uint32_t> Panel::tokens_read(std::size_t index) const {
  std::set<uint32_t> read(refreshed_.at(index).begin(), refreshed_.at(index).end());
  if (gauges_[index]) {
    for (uint32_t token : source_tokens(gauges_[index]->model())) read.insert(token);
  }
  read.erase(0);
  return read;
}

namespace {

// Past KeptKeyEvents entries a log lets go of its oldest, half of it at once, so that keeping
// it costs a move now and then rather than one for every entry. Returns how many went.
template <class T>
std::size_t keep_newest(std::vector<T>& log) {
  if (log.size() <= Panel::KeptKeyEvents) return 0;
  const std::size_t gone = log.size() - Panel::KeptKeyEvents / 2;
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(gone));
  return gone;
}

}  // namespace

void Panel::collect_key_events(std::size_t index) {
  if (!gauges_[index]) return;
  for (const KeyEvent& event : gauges_[index]->take_key_events()) {
    sent_[index].push_back(event);
    pending_.push_back({event, index, std::nullopt, 0.0});
  }
  keep_newest(sent_[index]);
}

int Panel::click_panel(int x, int y) {
  check_on_panel(width(), height(), x, y);
  const int index = layout_.place_at(x, y);
  if (index < 0 || !gauges_[static_cast<std::size_t>(index)]) return 0;
  const PanelPlace& place = layout_.places[static_cast<std::size_t>(index)];
  const int gx = std::min(place.width - 1, static_cast<int>(std::floor((x - place.x) / place.scale)));
  const int gy = std::min(place.height - 1, static_cast<int>(std::floor((y - place.y) / place.scale)));
  return click(static_cast<std::size_t>(index), gx, gy);
}

void Panel::add_switch(uint32_t event, uint32_t token) { switches_[event] = token; }

void Panel::answer_key_events() {
  TokenStore& store = *tokens_;
  std::vector<PanelKeyEvent> events;
  events.swap(pending_);
  for (PanelKeyEvent& sent : events) {
    const auto it = switches_.find(sent.event.event);
    if (it != switches_.end() && answered_elsewhere_.count(sent.event.event) == 0) {
      sent.token = it->second;
      sent.to = store.get(it->second) != 0.0 ? 0.0 : 1.0;
      store.set(it->second, sent.to);
    }
    key_events_.push_back(sent);
  }
  key_events_before_ += keep_newest(key_events_);
}

void Panel::render_into(Image& image) const {
  // The panel is kept from frame to frame and only the places of gauges whose pictures changed
  // are drawn again (shrinking a gauge costs far more than drawing it); where places overlap,
  // all of it is, in order. Either way the bytes are those of drawing the whole panel afresh.
  const bool fresh = panel_.width != width() || panel_.height != height();
  if (fresh) {
    resize_image(panel_, width(), height());
    fill(panel_, 0, 0, width(), height());
    drawn_.assign(gauges_.size(), Image{});
  }
  bool overlap = false;
  for (std::size_t k = 0; k < gauges_.size() && !overlap; ++k) {
    for (std::size_t j = 0; j < k && !overlap; ++j) {
      const PanelPlace &a = layout_.places[k], &b = layout_.places[j];
      overlap = a.x < b.x + b.panel_width() && b.x < a.x + a.panel_width() && a.y < b.y + b.panel_height() &&
                b.y < a.y + a.panel_height();
    }
  }
  // Kept from frame to frame, as the scalers are: drawing a frame allocates nothing once each
  // place's two pictures have their size.
  std::vector<bool>& changed = changed_;
  changed.assign(gauges_.size(), fresh);
  scalers_.resize(gauges_.size());
  scratch_.resize(gauges_.size());
  changed_areas_.resize(gauges_.size());
  drawn_stamps_.resize(gauges_.size());
  for (std::size_t k = 0; k < gauges_.size(); ++k) {
    if (!gauges_[k]) continue;
    // A gauge whose results are those it was drawn with draws the same picture.
    if (!fresh && gauges_[k]->picture_stamp() == drawn_stamps_[k]) continue;
    drawn_stamps_[k] = gauges_[k]->picture_stamp();
    Image& now = scratch_[k];
    gauges_[k]->render_into(now);
    const Area area = changed_area(drawn_[k], now);
    if (area.empty()) continue;
    std::swap(now, drawn_[k]);
    changed[k] = true;
    changed_areas_[k] = area;
  }
  const bool all = overlap && std::find(changed.begin(), changed.end(), true) != changed.end();
  if (all) fill(panel_, 0, 0, width(), height());
  for (std::size_t k = 0; k < gauges_.size(); ++k) {
    if (!all && !changed[k]) continue;
    const PanelPlace& place = layout_.places[k];
    if (!gauges_[k]) {
      if (!all) fill(panel_, place.x, place.y, place.panel_width(), place.panel_height());
      draw_box(place, notes_[k], panel_);
      continue;
    }
    const Image& picture = drawn_[k];
    std::optional<Scaler>& scaler = scalers_[k];
    if (!scaler || !scaler->fits(picture.width, picture.height, place.scale)) {
      scaler.emplace(picture.width, picture.height, place.scale);
    }
    // Only the panel pixels the changed gauge pixels reach are drawn again (the altimeter's
    // needle and readout leave most of its dial as it was), unless the whole place is to be drawn.
    auto [first, end] = std::pair{0, scaler->height()};
    auto [left, right] = std::pair{0, scaler->width()};
    if (!all && !fresh) {
      const Area& area = changed_areas_[k];
      std::tie(first, end) = scaler->panel_rows(area.y, area.y + area.height);
      std::tie(left, right) = scaler->panel_columns(area.x, area.x + area.width);
    }
    if (!all) fill(panel_, place.x + left, place.y + first, right - left, end - first);
    scaler->draw(picture, panel_, place.x, place.y, first, end, left, right);
  }
  image = panel_;
}

void Panel::fill(Image& image, int x0, int y0, int w, int h) const {
  const uint32_t colour = layout_.background;
  for (int y = std::max(0, y0); y < std::min(image.height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(image.width, x0 + w); ++x) {
      uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      p[0] = static_cast<uint8_t>(colour >> 16);
      p[1] = static_cast<uint8_t>(colour >> 8);
      p[2] = static_cast<uint8_t>(colour);
      p[3] = 255;
    }
  }
}

Image Panel::render() const {
  Image image;
  render_into(image);
  return image;
}

}  // namespace gaugehost
