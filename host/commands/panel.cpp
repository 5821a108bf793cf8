/*
 * Loads a panel's gauge modules, drives them and draws them, and runs the `panel` and `fly`
 * commands on top. Panel::load loads and starts every gauge and answers their first key events;
 * update and click then call into the gauges, and state, tokens_read and render_into read the
 * results. The gauges share the Simulator::instance() token store: after each call into a gauge,
 * the key events it sent are taken, logged against that gauge's index, and answered once the round
 * ends, which toggles any switch token bound to the event. Drawing keeps the last panel and each
 * gauge's last picture, so a frame redraws only what changed. `fly` plays a FlightScript through a
 * PanelFlight and writes per-frame JSON states, CSV rows and PNG or PPM pictures.
 */
#include "commands/panel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "commands/cli.h"
#include "commands/embedded.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/parse.h"
#include "scripts/script_line.h"
#include "output/state.h"
#include "output/text.h"

namespace gaugehost {
namespace {

// True only when err is std::cerr itself and standard error is a terminal. Any other stream counts
// as no terminal, so progress is written as plain lines, not carriage-return rewrites.
bool on_terminal(const std::ostream& err) {
  if (&err != &std::cerr) return false;
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// The module file of a panel entry: MODULE.gau, else (the Linux test builds) MODULE.so.
std::optional<std::filesystem::path> module_file(const std::string& folder, const std::string& module) {
  // A failing exists() counts as not found instead of throwing.
  std::error_code ec;
  // .gau is tried first, so it wins when both are present. On Windows only .gau is looked for.
  for (const char* extension : {".gau", ".so"}) {
#if defined(_WIN32)
    if (std::string(extension) == ".so") continue;
#endif
    // An empty folder means the current one: folder "" and module M give ./M.gau.
    const std::filesystem::path path = std::filesystem::path(folder.empty() ? "." : folder) / (module + extension);
    if (std::filesystem::exists(path, ec)) return path;
  }
  return std::nullopt;
}

// A gauge that is not loaded: a frame with its name and why, over the panel plate.
void draw_box(const PanelPlace& place, const std::string& note, Image& image) {
  // Only the first three bytes of each pixel are set; alpha is left as the plate had it.
  constexpr uint8_t Frame[3] = {0x8A, 0x8F, 0x94};
  const int w = place.panel_width(), h = place.panel_height();
  for (int y = place.y; y < place.y + h; ++y) {
    for (int x = place.x; x < place.x + w; ++x) {
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
      // Pixels two or more in from every edge are skipped, so only a two-pixel border is drawn:
      // for w = 10 the border columns are offsets 0, 1, 8 and 9.
      if (x - place.x >= 2 && x - place.x < w - 2 && y - place.y >= 2 && y - place.y < h - 2) continue;
      uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      std::copy(Frame, Frame + 3, p);
    }
  }
  // The text line height is half of what is left after 8 pixels, held to 8..40: h = 60 gives 26, h
  // = 20 gives 8, h = 200 gives 40.
  const int line = std::min(40, std::max(8, (h - 8) / 2));
  const uint32_t colour = 0x00D8D4D0;  // 0x00BBGGRR
  // The gauge name goes on the first line; the note goes under it in a darker grey.
  if (w > 12) {
    draw_text(image, place.gauge.c_str(), place.x + 8, place.y + 6, w - 16, line, colour);
    if (!note.empty()) draw_text(image, note.c_str(), place.x + 8, place.y + 6 + line, w - 16, line, 0x00A09C98);
  }
}

}  // namespace

Panel::~Panel() = default;

std::unique_ptr<Panel> Panel::load(const PanelFile& file, const std::string& folder, std::ostream* warnings,
                                   const PanelOptions& options) {
  // An empty folder is allowed; module_file then looks in the current directory.
  file.require_panel();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    throw GaugeError("the module folder " + folder + " is not a folder");
  }
  std::unique_ptr<Panel> panel(new Panel());
  panel->before_call_ = options.before_call;
  panel->layout_.width = file.width;
  panel->layout_.height = file.height;
  panel->layout_.background = file.background;
  // Each entry, in file order, adds exactly one slot to gauges_, notes_ and layout_.places, so
  // index k names the same gauge in all three. A null gauge with a note marks one that is not
  // loaded.
  for (const PanelGaugeEntry& entry : file.gauges) {
    const std::size_t index = panel->gauges_.size();
    const std::string where = file.name + ":" + std::to_string(entry.line) + ": ";
    std::unique_ptr<Gauge> gauge;
    std::string note;
    const auto path = module_file(folder, entry.module);
    // leave_out is checked before the module search, so a left-out gauge gets no warning even when
    // its module is missing.
    if (options.leave_out.count(entry.gauge) != 0) {
      note = options.note;
    } else if (!path) {
      note = "no module " + entry.module;
      if (warnings != nullptr) {
        *warnings << "gaugehost: " << where << "no " << entry.module << ".gau in " << (folder.empty() ? "." : folder)
                  << "; " << entry.gauge << " is drawn as an empty box\n";
      }
    } else {
      // A load failure or a module holding another gauge either stops the load with file:line in
      // front, or, with keep_going, leaves a box whose note is the error.
      try {
        panel->before_call(index);
        gauge = Gauge::load(path->string());
        if (gauge->name() != entry.gauge) {
          throw GaugeError(path->string() + " holds gauge " + gauge->name() + ", not " + entry.gauge);
        }
      } catch (const std::exception& e) {
        if (!options.keep_going) throw GaugeError(where + e.what());
        gauge.reset();
        note = e.what();
      }
    }
    // A loaded gauge is placed at its own pixel size; any other entry gets a box place.
    panel->layout_.places.push_back(gauge ? place_gauge(entry, gauge->width(), gauge->height()) : place_box(entry));
    panel->gauges_.push_back(std::move(gauge));
    panel->notes_.push_back(note);
  }
  // These are sized per gauge so that every index valid in gauges_ is valid here too.
  panel->sent_.resize(panel->gauges_.size());
  panel->refreshed_.resize(panel->gauges_.size());
  // The file's switches are added before any gauge starts, so key events sent while starting
  // already toggle their tokens.
  for (const auto& [event, token] : file.switches) panel->add_switch(event, token);
  // Gauges are started only once all are loaded and placed. A start that fails under keep_going
  // unloads the gauge and keeps its place, which is now drawn as a box.
  for (std::size_t k = 0; k < panel->gauges_.size(); ++k) {
    if (!panel->gauges_[k]) continue;
    try {
      panel->before_call(k);
      panel->gauges_[k]->start();
    } catch (const std::exception& e) {
      if (!options.keep_going) throw GaugeError(file.name + ":" + std::to_string(panel->layout_.places[k].line) + ": " + e.what());
      panel->gauges_[k].reset();
      panel->notes_[k] = e.what();
    }
    // Events are taken right after each start so each one is credited to the gauge that sent it.
    panel->collect_key_events(k);
  }
  // All start-up events are answered together, after every gauge has started.
  panel->answer_key_events();
  return panel;
}

// known() finds the place by name; its offset in places is also the gauge's index, because places
// and gauges_ run in step.
Gauge& Panel::gauge(const std::string& name) const {
  const PanelPlace& place = layout_.known(name);
  const std::size_t index = static_cast<std::size_t>(&place - layout_.places.data());
  if (!gauges_[index]) throw GaugeError("gauge " + name + " is not loaded (" + notes_[index] + ")");
  return *gauges_[index];
}

// Each round updates every loaded gauge once, in panel order, then answers the round's events. A
// switch toggled by one gauge's event is therefore seen by all gauges only from the next round on.
void Panel::update(int count) {
  Simulator& simulator = Simulator::instance();
  for (int i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < gauges_.size(); ++k) {
      if (!gauges_[k]) continue;
      before_call(k);
      gauges_[k]->update(1);
      // The simulator's refreshed list is read right after this gauge's update and kept per gauge
      // for state() and tokens_read().
      refreshed_[k] = simulator.refreshed();
      collect_key_events(k);
    }
    answer_key_events();
  }
}

int Panel::click(const std::string& name, int x, int y) {
  const PanelPlace& place = layout_.known(name);
  return click(static_cast<std::size_t>(&place - layout_.places.data()), x, y);
}

// The coordinates are checked before whether the gauge is loaded, so an outside click is reported
// first. Events are answered at once, so switch tokens change before the next update.
int Panel::click(std::size_t index, int x, int y) {
  const PanelPlace& place = layout_.places.at(index);
  check_inside(place, x, y);
  if (!gauges_[index]) throw GaugeError("gauge " + place.gauge + " is not loaded (" + notes_[index] + ")");
  before_call(index);
  const int called = gauges_[index]->click(x, y);
  collect_key_events(index);
  answer_key_events();
  return called;
}

// key_events holds every event the gauge has sent since load, not just the last update's. Token
// values are added only when a non-empty name list is given.
GaugeState Panel::state(std::size_t index, const TokenNames* names) const {
  if (!gauges_.at(index)) throw GaugeError("gauge " + layout_.places[index].gauge + " is not loaded");
  GaugeState state = capture_state(*gauges_[index]);
  state.key_events = sent_[index];
  state.refreshed = refreshed_[index];
  if (names != nullptr && !names->empty()) state.tokens = named_tokens_read(*gauges_[index], *names, refreshed_[index]);
  return state;
}

// The union of the tokens refreshed on the last update and the tokens bound to elements, without
// 0. An unloaded gauge gives only its refreshed list.
std::set<uint32_t> Panel::tokens_read(std::size_t index) const {
  std::set<uint32_t> read(refreshed_.at(index).begin(), refreshed_.at(index).end());
  if (gauges_[index]) read.merge(source_tokens(*gauges_[index]));
  read.erase(0);
  return read;
}

// Collects the tokens bound to needles, strings, icons and moving images; a moving image gives
// both its x and y token.
std::set<uint32_t> source_tokens(const Gauge& gauge) {
  std::set<uint32_t> read;
  for (const Element& element : gauge.elements()) {
    switch (element.kind) {
      case NeedleKind: read.insert(element.as<NeedleElement>().source.token_id); break;
      case StringKind: read.insert(element.as<StringElement>().source.token_id); break;
      case IconKind: read.insert(element.as<IconElement>().source.token_id); break;
      case MovingImageKind:
        read.insert(element.as<MovingImageElement>().x_source.token_id);
        read.insert(element.as<MovingImageElement>().y_source.token_id);
        break;
      default: break;
    }
  }
  read.erase(0);  // bound to nothing
  return read;
}

// A token counts as read when an element is bound to it or it was refreshed. The values come out
// in the order of names.all(), converted by each name's units.
std::vector<std::pair<std::string, double>> named_tokens_read(const Gauge& gauge, const TokenNames& names,
                                                              const std::vector<uint32_t>& refreshed) {
  std::set<uint32_t> read = source_tokens(gauge);
  read.insert(refreshed.begin(), refreshed.end());
  std::vector<std::pair<std::string, double>> values;
  for (const TokenName& name : names.all()) {
    if (read.count(name.token) != 0) values.emplace_back(name.name, name.units(Simulator::instance().token(name.token)));
  }
  return values;
}

// Each event goes both to the gauge's own sent_ log and to pending_, with pending_senders_ kept
// parallel so answer_key_events knows the sender.
void Panel::collect_key_events(std::size_t index) {
  for (const KeyEvent& event : Simulator::instance().take_key_events()) {
    sent_[index].push_back(event);
    pending_.push_back(event);
    pending_senders_.push_back(index);
  }
}

// Panel coordinates outside the panel throw. A point on no place, or on an unloaded gauge, does
// nothing and returns 0.
int Panel::click_panel(int x, int y) {
  if (x < 0 || y < 0 || x >= width() || y >= height()) {
    throw GaugeError("click (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the panel (" +
                     std::to_string(width()) + " x " + std::to_string(height()) + " pixels)");
  }
  const int index = layout_.place_at(x, y);
  if (index < 0 || !gauges_[static_cast<std::size_t>(index)]) return 0;
  const PanelPlace& place = layout_.places[static_cast<std::size_t>(index)];
  // Panel pixels become gauge pixels by dividing by the place's scale and rounding down, clamped
  // to the gauge's last pixel. With place.x = 100 and scale 2, x = 151 gives gauge x 25.
  const int gx = std::min(place.width - 1, static_cast<int>(std::floor((x - place.x) / place.scale)));
  const int gy = std::min(place.height - 1, static_cast<int>(std::floor((y - place.y) / place.scale)));
  return click(static_cast<std::size_t>(index), gx, gy);
}

// A later switch for the same event replaces the earlier one.
void Panel::add_switch(uint32_t event, uint32_t token) { switches_[event] = token; }

void Panel::answer_key_events() {
  Simulator& simulator = Simulator::instance();
  std::vector<KeyEvent> events;
  std::vector<std::size_t> senders;
  // The pending lists are swapped out, so they are empty again whatever happens while answering.
  events.swap(pending_);
  senders.swap(pending_senders_);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& event = events[i];
    // Every event is logged with its sender, whether or not a switch answers it.
    key_events_.push_back(event);
    key_event_senders_.push_back(senders[i]);
    if (const auto it = switches_.find(event.event); it != switches_.end()) {
      // The switch token is toggled: any non-zero value, 0.5 for example, becomes 0, and 0 becomes
      // 1.
      simulator.set_token(it->second, simulator.token(it->second) != 0.0 ? 0.0 : 1.0);
    }
  }
}

void Panel::render_into(Image& image) const {
  // The panel is kept from frame to frame and only the places of gauges whose pictures changed
  // are drawn again (shrinking a gauge costs far more than drawing it); where places overlap,
  // all of it is, in order. Either way the bytes are those of drawing the whole panel afresh.
  const bool fresh = panel_.width != width() || panel_.height != height();
  // On a size change the cache is dropped, so every gauge starts as changed and is drawn fresh.
  if (fresh) {
    resize_image(panel_, width(), height());
    fill(panel_, 0, 0, width(), height());
    drawn_.assign(gauges_.size(), Image{});
  }
  // Places overlap when their panel rectangles share a pixel; rectangles that only touch at an
  // edge do not count.
  bool overlap = false;
  for (std::size_t k = 0; k < gauges_.size() && !overlap; ++k) {
    for (std::size_t j = 0; j < k && !overlap; ++j) {
      const PanelPlace &a = layout_.places[k], &b = layout_.places[j];
      overlap = a.x < b.x + b.panel_width() && b.x < a.x + a.panel_width() && a.y < b.y + b.panel_height() &&
                b.y < a.y + a.panel_height();
    }
  }
  std::vector<bool> changed(gauges_.size(), fresh);
  for (std::size_t k = 0; k < gauges_.size(); ++k) {
    if (!gauges_[k]) continue;
    before_call(k);  // drawing reads the module's records
    // Each loaded gauge is drawn into scratch_ and compared with its last picture. Only on a
    // difference are the two swapped, so drawn_ always holds the latest picture and scratch_ is
    // reused.
    gaugehost::render_into(*gauges_[k], scratch_);
    if (!(scratch_ == drawn_[k])) {
      std::swap(scratch_, drawn_[k]);
      changed[k] = true;
    }
  }
  // With overlapping places, any change clears the whole panel and redraws every place in order,
  // so later gauges still cover earlier ones exactly as a fresh draw would.
  const bool all = overlap && std::find(changed.begin(), changed.end(), true) != changed.end();
  if (all) fill(panel_, 0, 0, width(), height());
  for (std::size_t k = 0; k < gauges_.size(); ++k) {
    if (!all && !changed[k]) continue;
    const PanelPlace& place = layout_.places[k];
    // Without overlap, only the changed place is cleared and redrawn. Boxes of unloaded gauges
    // never change, so they are drawn only on a fresh panel.
    if (!all) fill(panel_, place.x, place.y, place.panel_width(), place.panel_height());
    if (!gauges_[k]) {
      draw_box(place, notes_[k], panel_);
    } else {
      draw_scaled(drawn_[k], place.scale, panel_, place.x, place.y);
    }
  }
  // The image gets a copy; panel_ stays as the cache for the next frame.
  image = panel_;
}

// Clipped to the image. The background is read as 0x00RRGGBB: 0x102030 gives red 0x10, green 0x20,
// blue 0x30, always fully opaque.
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

// Returns a new image each call while still using and updating the panel cache.
Image Panel::render() const {
  Image image;
  render_into(image);
  return image;
}

std::string default_panel_text() { return std::string(embedded_default_panel.text()); }

PanelFile default_panel_file() { return PanelFile::parse(default_panel_text(), "(built-in panel)"); }

// With no path the built-in panel is used. The file's warnings go to warnings, each line prefixed
// with the program name.
PanelFile panel_file_for(const std::optional<std::string>& path, std::ostream& warnings) {
  PanelFile file = path ? PanelFile::read(*path) : default_panel_file();
  file.require_panel();
  for (const std::string& warning : file.warnings) warnings << "gaugehost: " << warning << "\n";
  return file;
}

// Uses the current folder when it holds the first gauge's module or the file has no gauges;
// otherwise the program's own folder when that holds it; otherwise ".". Only the first gauge is
// checked.
std::string default_module_folder(const PanelFile& file) {
  const auto holds_modules = [&](const std::filesystem::path& folder) {
    return file.gauges.empty() || module_file(folder.string(), file.gauges.front().module).has_value();
  };
  if (holds_modules(".")) return ".";
  std::filesystem::path program;
#if defined(_WIN32)
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
  // A length of MAX_PATH means the name may be cut off, so it is not used.
  if (length > 0 && length < MAX_PATH) program = std::string(name, length);
#else
  std::error_code ec;
  // On failure the path stays empty and the program's folder is not tried.
  program = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (!program.empty() && holds_modules(program.parent_path())) return program.parent_path().string();
  return ".";
}

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
  // A field holding a quote, a comma or a line break is wrapped in quotes with each quote doubled:
  // a"b,c becomes "a""b,c".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void write_csv_header(const Panel& panel, const FlightScript& script, std::ostream& csv) {
  csv << "frame";
  for (const auto& named : script.token_names()) csv << ',' << csv_field(named.name);
  for (std::size_t k = 0; k < panel.size(); ++k) {
    const Gauge* gauge = panel.gauge_at(k);
    if (gauge == nullptr) continue;
    const auto& elements = gauge->elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].kind == StringKind) csv << ',' << csv_field(gauge->name() + "." + std::to_string(i));
    }
  }
  csv << '\n';
}

void write_frame_record(const Panel& panel, const FlightScript& script, int frame, const FlightOutput& output,
                        std::vector<std::size_t>& sent_before) {
  // Each frame's JSON line holds only the key events sent since the previous frame. If a gauge had
  // sent 3 events by frame 4 and 5 by frame 5, frame 5 lists the last 2.
  if (output.states != nullptr) {
    std::string line = "{\"frame\":" + std::to_string(frame) + ",\"gauges\":[";
    bool first = true;
    for (std::size_t k = 0; k < panel.size(); ++k) {
      if (panel.gauge_at(k) == nullptr) continue;
      GaugeState state = panel.state(k);
      const std::size_t sent = state.key_events.size();
      state.key_events.erase(state.key_events.begin(),
                             state.key_events.begin() + static_cast<std::ptrdiff_t>(std::min(sent_before[k], sent)));
      sent_before[k] = sent;
      if (!first) line += ',';
      first = false;
      line += to_json(state);
    }
    *output.states << line << "]}\n";
    if (!*output.states) throw GaugeError("cannot write the frame states");
  }
  if (output.csv != nullptr) {
    std::ostream& csv = *output.csv;
    csv << frame;
    const Simulator& simulator = Simulator::instance();
    // Token values are written in the script's units, in header order.
    for (const auto& named : script.token_names()) csv << ',' << json_number(named.units(simulator.token(named.token)));
    for (std::size_t k = 0; k < panel.size(); ++k) {
      if (const Gauge* gauge = panel.gauge_at(k)) {
        for (const Element& element : gauge->elements()) {
          if (element.kind == StringKind) csv << ',' << csv_field(element.text);
        }
      }
    }
    csv << '\n';
    if (!csv) throw GaugeError("cannot write the frame table");
  }
}

// A flight on a panel of this process: the simulator's token store, the panel's gauges.
class PanelFlight : public FlightTarget {
 public:
  // Adapts the panel to FlightPlayer: tokens go to the shared simulator, and each frame is exactly
  // one panel update.
  explicit PanelFlight(Panel& panel) : panel_(panel) {}
  double token(uint32_t token) const override { return Simulator::instance().token(token); }
  void set_token(uint32_t token, double value) override { Simulator::instance().set_token(token, value); }
  void add_switch(uint32_t event, uint32_t token) override { panel_.add_switch(event, token); }
  void click(const std::string& gauge, int x, int y) override { panel_.click(gauge, x, y); }
  void update(int count) override { panel_.update(count); }
  void frame() override { panel_.update(1); }

 private:
  Panel& panel_;
};

}  // namespace

int fly(Panel& panel, const FlightScript& script, const FlightOutput& output) {
  Image frame;
  int drawn = 0;
  int reported = 0;
  // On a terminal the same line is rewritten each frame. Otherwise a line is printed only when the
  // tenth done changes: with 250 frames, frame 25 prints and frame 26 does not. A script of no
  // frames prints nothing, which also avoids dividing by zero.
  auto report = [&](bool last) {
    if (output.progress == nullptr || script.frame_count() == 0) return;
    std::ostream& progress = *output.progress;
    if (output.progress_on_terminal) {
      progress << "\rfly: frame " << drawn << "/" << script.frame_count() << (last ? "\n" : "") << std::flush;
    } else if (const int tenth = drawn * 10 / script.frame_count(); tenth != reported || last) {
      if (tenth != reported) progress << "fly: frame " << drawn << "/" << script.frame_count() << "\n" << std::flush;
      reported = tenth;
    }
  };
  // Without pictures to write the frames are only updated: a flight checks quickly.
  const bool draw_frames = output.frame_folder || output.ppm != nullptr;
  if (output.frame_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*output.frame_folder, ec);
    if (ec) throw GaugeError("cannot make the folder " + *output.frame_folder + ": " + ec.message());
  }
  // Per gauge, how many of its key events earlier frame records already hold.
  std::vector<std::size_t> sent_before(panel.size(), 0);
  if (output.csv != nullptr) write_csv_header(panel, script, *output.csv);
  PanelFlight target(panel);
  FlightPlayer player(script);
  // On an error, a half-written terminal progress line is ended first so the error starts on a
  // line of its own; the error then goes on.
  try {
    while (player.next_frame(target)) {
      ++drawn;
      write_frame_record(panel, script, drawn, output, sent_before);
      if (draw_frames) {
        panel.render_into(frame);
        if (output.frame_folder) {
          char file[32];
          // Four-digit numbers from frame0001.png; past 9999 the names simply grow longer.
          std::snprintf(file, sizeof file, "frame%04d.png", drawn);
          write_png(frame, (std::filesystem::path(*output.frame_folder) / file).string());
        }
        if (output.ppm != nullptr) write_ppm(frame, *output.ppm);
      }
      report(false);
    }
  } catch (const std::exception&) {
    if (output.progress_on_terminal && output.progress != nullptr && drawn > 0) *output.progress << "\n";
    throw;
  }
  if (output.ppm != nullptr) output.ppm->flush();
  // Rendered again after the loop, even when no frame was drawn; with no frames this is the panel
  // as loaded.
  if (output.last_png) {
    panel.render_into(frame);
    write_png(frame, *output.last_png);
  }
  report(true);
  return drawn;
}

// ---- commands ----------------------------------------------------------------------------

namespace {

// What `panel`, `fly` and `serve` share: the panel file, the token names, the module folder.
struct PanelSource {
  std::optional<std::string> panel_path;
  std::optional<std::string> tokens_path;
  // Empty: no --dir was given, and the commands pick default_module_folder.
  std::string folder;

  // Takes --panel, --tokens and --dir; false for another option.
  template <class Operand>
  bool take(const std::string& option, Operand&& operand) {
    if (option == "--panel") {
      panel_path = operand();
    } else if (option == "--tokens") {
      tokens_path = operand();
    } else if (option == "--dir") {
      folder = operand();
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

// The panel file's own names come first, then each name from the tokens file is put in, in that
// file's order.
TokenNames token_names_for(const PanelFile& file, const std::optional<std::string>& tokens_path) {
  TokenNames names = file.tokens;
  if (tokens_path) {
    const TokenNames extra = read_token_names(*tokens_path);
    for (const TokenName& name : extra.all()) names.put(name);
  }
  return names;
}

int panel_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PanelSource source;
  std::vector<std::string> sets;
  std::vector<std::pair<uint32_t, std::string>> switches;
  struct Click {
    std::string gauge;  // empty: panel pixels
    int x, y;
  };
  std::vector<Click> clicks;
  int updates = 1;
  bool json = false;
  std::optional<std::string> png;
  auto pair_of = [](const std::string& text, char separator, const std::string& what) {
    const auto at = text.find(separator);
    if (at == std::string::npos) throw GaugeError(quoted(text) + " is not " + what);
    return std::make_pair(text.substr(0, at), text.substr(at + 1));
  };
  // Option errors of any kind come out as UsageError.
  for (std::size_t i = 1; i < args.size(); ++i) try {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
      return args[++i];
    };
    if (source.take(option, operand)) {
    } else if (option == "--set") {
      const std::string& text = operand();
      // Only the shape is checked here; the token is resolved once the token names are known.
      pair_of(text, '=', "TOKEN=VALUE");
      sets.push_back(text);
    } else if (option == "--switch") {
      const auto [event, token] = pair_of(operand(), '=', "EVENT=TOKEN");
      switches.emplace_back(parse_token(event), token);
    } else if (option == "--updates") {
      updates = whole(operand(), 0, 100000, "--updates");
    } else if (option == "--click") {
      const std::string first = operand();
      Click click;
      std::string point = first;
      // --click takes either X,Y in panel pixels or GAUGE X,Y as two values; a comma in the first
      // value tells which.
      if (first.find(',') == std::string::npos) {
        click.gauge = first;
        point = operand();
      }
      const auto [x, y] = pair_of(point, ',', "X,Y");
      click.x = parse_coordinate(x);
      click.y = parse_coordinate(y);
      clicks.push_back(click);
    } else if (option == "--png") {
      png = operand();
    } else if (option == "--json") {
      json = true;
    } else {
      throw UsageError("unknown option " + quoted(option));
    }
  } catch (const UsageError&) {
    throw;
  } catch (const GaugeError& e) {
    throw UsageError(e.what());
  }
  const PanelFile file = panel_file_for(source.panel_path, err);
  const TokenNames names = token_names_for(file, source.tokens_path);
  std::vector<std::pair<uint32_t, double>> values;
  // Everything that can be checked without modules is checked before any are loaded, so such
  // mistakes are reported as usage errors without loading.
  try {
    for (const std::string& text : sets) values.push_back(names.assignment(text));
    for (auto& [event, token] : switches) names.resolve(token);
    for (const Click& click : clicks) {
      if (!click.gauge.empty()) {
        // A layout of boxes is built only so that known() can check the gauge name.
        PanelLayout named;
        for (const PanelGaugeEntry& entry : file.gauges) named.places.push_back(place_box(entry));
        named.known(click.gauge);
      } else if (click.x >= file.width || click.y >= file.height) {
        throw GaugeError("click (" + std::to_string(click.x) + ", " + std::to_string(click.y) +
                         ") lies outside the panel (" + std::to_string(file.width) + " x " +
                         std::to_string(file.height) + " pixels)");
      }
    }
  } catch (const GaugeError& e) {
    throw UsageError(e.what());
  }
  auto panel = Panel::load(file, source.folder.empty() ? default_module_folder(file) : source.folder, &err);
  for (const Click& click : clicks) {
    if (click.gauge.empty()) continue;
    try {
      // Gauge-relative clicks are checked against the real gauge size, which is known only once
      // loaded.
      check_inside(panel->layout().known(click.gauge), click.x, click.y);
    } catch (const GaugeError& e) {
      throw UsageError(e.what());
    }
  }
  // The order is switches, then --set values, then the updates, then each click followed by one
  // more update.
  for (const auto& [event, token] : switches) panel->add_switch(event, names.resolve(token).token);
  for (const auto& [token, value] : values) Simulator::instance().set_token(token, value);
  panel->update(updates);
  for (const Click& click : clicks) {
    if (click.gauge.empty()) {
      panel->click_panel(click.x, click.y);
    } else {
      panel->click(click.gauge, click.x, click.y);
    }
    panel->update(1);
  }
  if (json) {
    for (std::size_t k = 0; k < panel->size(); ++k) {
      if (panel->gauge_at(k) != nullptr) out << to_json(panel->state(k, &names)) << "\n";
    }
  }
  if (png) {
    write_png(panel->render(), *png);
    // The summary line is left out with --json, so standard output holds JSON alone.
    if (!json) out << *png << ": panel " << panel->width() << " x " << panel->height() << "\n";
  }
  return 0;
}

int fly_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The script must come first, before any option.
  if (args.size() < 2 || args[1].starts_with("--")) throw UsageError("fly needs a script");
  PanelSource source;
  FlightOutput output;
  std::optional<std::string> ppm_path, states_path, csv_path;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
      return args[++i];
    };
    if (source.take(option, operand)) {
    } else if (option == "--frames") {
      output.frame_folder = operand();
    } else if (option == "--ppm") {
      ppm_path = operand();
    } else if (option == "--png") {
      output.last_png = operand();
    } else if (option == "--states") {
      states_path = operand();
    } else if (option == "--csv") {
      csv_path = operand();
    } else {
      throw UsageError("unknown option " + quoted(option));
    }
  }
  if (!output.frame_folder && !ppm_path && !output.last_png && !states_path && !csv_path) {
    throw UsageError("fly writes nothing without --frames, --ppm, --png, --states or --csv");
  }
  // PPM on standard output cannot be shared with states or CSV there.
  if (ppm_path && *ppm_path == "-" && (states_path == "-" || csv_path == "-")) {
    throw UsageError("only one of --ppm, --states and --csv can go to standard output");
  }
  const PanelFile file = panel_file_for(source.panel_path, err);
  const TokenNames names = token_names_for(file, source.tokens_path);
  auto panel = Panel::load(file, source.folder.empty() ? default_module_folder(file) : source.folder, &err);
  // The script is read after the panel is loaded because reading it needs the panel's layout.
  const FlightScript script = FlightScript::read(args[1], {&names, &panel->layout()});
  std::ofstream ppm_file;
  if (ppm_path) {
    if (*ppm_path == "-") {
#if defined(_WIN32)
      if (&out == &std::cout) _setmode(_fileno(stdout), _O_BINARY);  // no \r before each \n
#endif
      output.ppm = &out;
    } else {
      ppm_file.open(*ppm_path, std::ios::binary);
      if (!ppm_file) throw GaugeError("cannot write " + *ppm_path);
      output.ppm = &ppm_file;
    }
  }
  // The frame records are kept in memory and written whole at the end, beside their files and
  // renamed, like the pictures ("-": standard output as they come).
  std::ostringstream states_text, csv_text;
  if (states_path) output.states = *states_path == "-" ? &out : &states_text;
  if (csv_path) output.csv = *csv_path == "-" ? &out : &csv_text;
  output.progress = &err;
  output.progress_on_terminal = on_terminal(err);
  const int drawn = fly(*panel, script, output);
  // Files are written only after the whole flight, so a failed flight leaves them unwritten.
  if (states_path && *states_path != "-") write_file(*states_path, states_text.str().data(), states_text.str().size());
  if (csv_path && *csv_path != "-") write_file(*csv_path, csv_text.str().data(), csv_text.str().size());
  // The summary line is printed only when nothing else was sent to standard output.
  if ((!ppm_path || *ppm_path != "-") && states_path != "-" && csv_path != "-") {
    out << args[1] << ": " << drawn << " frames of " << panel->width() << " x " << panel->height() << "\n";
  }
  return 0;
}

}  // namespace gaugehost
