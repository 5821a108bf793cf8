/*
 * Loads gauge modules into the fixed cockpit layout, steps them together, routes clicks and key
 * events, renders the whole panel and plays flight scripts for the panel and fly commands.
 * Panel::load puts the gauges in cockpit_layout() order, so index k of gauges_, sent_ and
 * refreshed_ matches layout[k], which render_into relies on. After each gauge's start, update or
 * click, the key events it sent are taken from the Simulator, filed under that gauge and queued.
 * answer_key_events then toggles the token of any registered switch. fly runs a script's commands
 * in order and writes per-frame JSON, CSV, PNG or PPM output.
 */
#include "panel.h"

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

#include "cli.h"
#include "files.h"
#include "parse.h"
#include "errors.h"
#include "script_line.h"
#include "state.h"

namespace gaugehost {
namespace {

// Only std::cerr itself can count as a terminal. Any other stream (a string stream, say) gets the
// tenth-by-tenth progress lines instead of carriage-return rewrites.
bool on_terminal(const std::ostream& err) {
  if (&err != &std::cerr) return false;
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

Panel::~Panel() = default;

// Each module must name a known place, appear once and match that place's pixel size. The gauges
// are then taken in layout order, whatever order the paths came in.
std::unique_ptr<Panel> Panel::load(const std::vector<std::string>& module_paths) {
  std::unique_ptr<Panel> panel(new Panel());
  std::map<std::string, std::unique_ptr<Gauge>> loaded;
  for (const std::string& path : module_paths) {
    auto gauge = Gauge::load(path);
    const std::string name = gauge->name();
    // Called first for its check, so an unknown gauge name fails here before the duplicate and
    // size tests.
    known_place(name);
    if (loaded.count(name) != 0) {
      throw GaugeError("gauge " + name + " is given twice (" + loaded[name]->path() + " and " + path + ")");
    }
    if (gauge->width() != known_place(name).width || gauge->height() != known_place(name).height) {
      throw GaugeError("gauge " + name + " in " + path + " is " + std::to_string(gauge->width()) + " x " +
                       std::to_string(gauge->height()) + " pixels; the panel has room for " +
                       std::to_string(known_place(name).width) + " x " + std::to_string(known_place(name).height));
    }
    loaded[name] = std::move(gauge);
  }
  // A layout place that no given module fills stops the load.
  for (const PanelPlace& place : cockpit_layout()) {
    auto it = loaded.find(place.gauge);
    if (it == loaded.end()) throw GaugeError(std::string("the panel misses gauge ") + place.gauge);
    panel->gauges_.push_back(std::move(it->second));
  }
  // One event list and one refreshed list per gauge, indexed like gauges_.
  panel->sent_.resize(panel->gauges_.size());
  panel->refreshed_.resize(panel->gauges_.size());
  // Events are collected right after each gauge starts, so they are filed under the gauge that
  // sent them. Switches are answered once, after every gauge has started.
  for (std::size_t k = 0; k < panel->gauges_.size(); ++k) {
    panel->gauges_[k]->start();
    panel->collect_key_events(k);
  }
  panel->answer_key_events();
  return panel;
}

// Every layout place needs its <gauge>.gau in the folder, and the first one missing fails before
// any module is loaded. An empty folder means the working directory, reported as ".".
std::unique_ptr<Panel> Panel::load_folder(const std::string& folder) {
  std::vector<std::string> paths;
  for (const PanelPlace& place : cockpit_layout()) {
    const std::filesystem::path path = std::filesystem::path(folder) / (std::string(place.gauge) + ".gau");
    if (!std::filesystem::exists(path)) {
      throw GaugeError("no " + path.filename().string() + " in " + (folder.empty() ? "." : folder) +
                       " (give the folder of the modules with --dir)");
    }
    paths.push_back(path.string());
  }
  return load(paths);
}

Gauge& Panel::gauge(const std::string& name) const {
  for (const auto& gauge : gauges_) {
    if (gauge->name() == name) return *gauge;
  }
  known_place(name);  // throws for a name that is not of the panel
  throw GaugeError("gauge " + name + " is not loaded");
}

// One step updates every gauge once, in layout order. Switch toggles are answered only after all
// gauges have stepped, so gauges see a toggle on the next step. A count of 0 does nothing.
void Panel::update(int count) {
  Simulator& simulator = Simulator::instance();
  for (int i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < gauges_.size(); ++k) {
      gauges_[k]->update(1);
      // Overwritten each step, so it holds only the tokens refreshed in the latest update.
      refreshed_[k] = simulator.refreshed();
      collect_key_events(k);
    }
    answer_key_events();
  }
}

// Only the clicked gauge's events are collected; the loop finds its index. The return value is the
// gauge's own click result.
int Panel::click(const std::string& name, int x, int y) {
  Gauge& target = gauge(name);
  check_inside(known_place(name), x, y);
  const int called = target.click(x, y);
  for (std::size_t k = 0; k < gauges_.size(); ++k) {
    if (gauges_[k].get() == &target) collect_key_events(k);
  }
  answer_key_events();
  return called;
}

// sent_ holds every event since load; write_frame_record trims those already written. at() throws
// for an index past the last gauge.
GaugeState Panel::state(std::size_t index) const {
  GaugeState state = capture_state(*gauges_.at(index));
  state.key_events = sent_[index];
  state.refreshed = refreshed_[index];
  return state;
}

void Panel::collect_key_events(std::size_t index) {
  // Each event goes both into the gauge's history and into the queue that answer_key_events works
  // through.
  for (const KeyEvent& event : Simulator::instance().take_key_events()) {
    sent_[index].push_back(event);
    pending_.push_back(event);
  }
}

// The first place holding the point gets the click. The offset is divided by the place's scale and
// floored: a place at x 100 with scale 2 turns panel x 105 into gauge x 2. A point between places
// returns 0.
int Panel::click_panel(int x, int y) {
  if (x < 0 || y < 0 || x >= panel_width() || y >= panel_height()) {
    throw GaugeError("click (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the panel (" +
                     std::to_string(panel_width()) + " x " + std::to_string(panel_height()) + " pixels)");
  }
  for (const PanelPlace& place : cockpit_layout()) {
    if (x < place.x || y < place.y || x >= place.x + place.panel_width() || y >= place.y + place.panel_height()) {
      continue;
    }
    // Clamped so that rounding at a place's right or bottom edge still lands inside the gauge.
    const int gx = std::min(place.width - 1, static_cast<int>(std::floor((x - place.x) / place.scale)));
    const int gy = std::min(place.height - 1, static_cast<int>(std::floor((y - place.y) / place.scale)));
    return click(place.gauge, gx, gy);
  }
  return 0;
}

// A later switch for the same event replaces the earlier token.
void Panel::add_switch(uint32_t event, uint32_t token) { switches_[event] = token; }

// A switch token that is nonzero becomes 0 and one that is zero becomes 1, so 0.5 turns to 0.
// Every answered event is also kept in key_events_.
void Panel::answer_key_events() {
  Simulator& simulator = Simulator::instance();
  std::vector<KeyEvent> events;
  // Swapping first leaves pending_ empty, so events collected later start a fresh queue.
  events.swap(pending_);
  for (const KeyEvent& event : events) {
    key_events_.push_back(event);
    if (const auto it = switches_.find(event.event); it != switches_.end()) {
      simulator.set_token(it->second, simulator.token(it->second) != 0.0 ? 0.0 : 1.0);
    }
  }
}

// The background reads PanelColour as 0x00RRGGBB, opaque. Each gauge is then drawn into scratch_
// and scaled onto layout[k], which holds only because gauges_ is in layout order.
void Panel::render_into(Image& image) const {
  image.width = panel_width();
  image.height = panel_height();
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = static_cast<uint8_t>(PanelColour >> 16);
    image.rgba[i + 1] = static_cast<uint8_t>(PanelColour >> 8);
    image.rgba[i + 2] = static_cast<uint8_t>(PanelColour);
    image.rgba[i + 3] = 255;
  }
  const auto& layout = cockpit_layout();
  for (std::size_t k = 0; k < gauges_.size(); ++k) {
    gaugehost::render_into(*gauges_[k], scratch_);
    draw_scaled(scratch_, layout[k].scale, image, layout[k].x, layout[k].y);
  }
}

Image Panel::render() const {
  Image image;
  render_into(image);
  return image;
}

// Checks only the first layout gauge's module: the working directory first, then the executable's
// folder, else ".". load_folder reports any other missing module.
std::string default_module_folder() {
  const auto holds_modules = [](const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::exists(folder / (std::string(cockpit_layout().front().gauge) + ".gau"), ec);
  };
  if (holds_modules(".")) return ".";
  std::filesystem::path program;
#if defined(_WIN32)
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, name, MAX_PATH);
  // A length of MAX_PATH means the path was cut short, so only shorter results are used.
  if (length > 0 && length < MAX_PATH) program = std::string(name, length);
#else
  std::error_code ec;
  // On failure ec is set and program stays empty, so the fallback "." is used.
  program = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (!program.empty() && holds_modules(program.parent_path())) return program.parent_path().string();
  return ".";
}

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
  // Inner quotes are doubled: a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Columns are frame, the script's token names, then gauge.index for each string element.
// write_frame_record walks the same loops, so rows line up with this header.
void write_csv_header(const Panel& panel, const FlightScript& script, std::ostream& csv) {
  csv << "frame";
  for (const auto& named : script.token_names()) csv << ',' << csv_field(named.name);
  for (const auto& gauge : panel.gauges()) {
    const auto& elements = gauge->elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].kind == StringKind) csv << ',' << csv_field(gauge->name() + "." + std::to_string(i));
    }
  }
  csv << '\n';
}

// sent_before[k] counts gauge k's events already written, so each event appears in exactly one
// frame's record. With 3 written and 5 sent, events 4 and 5 are written and the count becomes 5.
void write_frame_record(const Panel& panel, const FlightScript& script, int frame, const FlightOutput& output,
                        std::vector<std::size_t>& sent_before) {
  if (output.states != nullptr) {
    std::string line = "{\"frame\":" + std::to_string(frame) + ",\"gauges\":[";
    for (std::size_t k = 0; k < panel.gauges().size(); ++k) {
      GaugeState state = panel.state(k);
      const std::size_t sent = state.key_events.size();
      state.key_events.erase(state.key_events.begin(),
                             state.key_events.begin() + static_cast<std::ptrdiff_t>(std::min(sent_before[k], sent)));
      sent_before[k] = sent;
      if (k > 0) line += ',';
      line += to_json(state);
    }
    *output.states << line << "]}\n";
    // Checked after every frame, so a failed write stops the flight at that frame.
    if (!*output.states) throw GaugeError("cannot write the frame states");
  }
  if (output.csv != nullptr) {
    std::ostream& csv = *output.csv;
    csv << frame;
    const Simulator& simulator = Simulator::instance();
    for (const auto& named : script.token_names()) {
      // Token values are given in the script's unit: (raw - offset) / scale, so raw 10 with offset
      // 0 and scale 2 gives 5.
      csv << ',' << json_number((simulator.token(named.token) - named.offset) / named.scale);
    }
    for (const auto& gauge : panel.gauges()) {
      for (const Element& element : gauge->elements()) {
        if (element.kind == StringKind) csv << ',' << csv_field(element.text);
      }
    }
    csv << '\n';
    if (!csv) throw GaugeError("cannot write the frame table");
  }
}

}  // namespace

// Set cancels any ramp on its token, and Ramp stores a target for the next Frames command. Frames
// steps the panel once per frame and writes its records and pictures. Returns the number of frames
// stepped.
int fly(Panel& panel, const FlightScript& script, const FlightOutput& output) {
  Simulator& simulator = Simulator::instance();
  std::map<uint32_t, double> ramps;  // token -> value to reach at the end of the next frames
  Image frame;
  int drawn = 0;
  int reported = 0;
  auto report = [&](bool last) {
    // A script with no frames reports nothing, which also keeps the division by frame_count from
    // seeing zero.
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
  std::vector<std::size_t> sent_before(panel.gauges().size(), 0);
  if (output.csv != nullptr) write_csv_header(panel, script, *output.csv);
  for (const FlightScript::Command& c : script.commands()) {
    try {
      switch (c.kind) {
        case FlightScript::Command::Switch:
          // A Switch command keeps the token in a and the event in b.
          panel.add_switch(c.b, c.a);
          break;
        case FlightScript::Command::Set:
          // A Set after a Ramp on the same token drops the ramp, so the next Frames leaves the set
          // value alone.
          ramps.erase(c.a);
          simulator.set_token(c.a, c.value);
          break;
        case FlightScript::Command::Ramp:
          ramps[c.a] = c.value;
          break;
        case FlightScript::Command::Click:
          panel.click(c.gauge, static_cast<int>(c.a), static_cast<int>(c.b));
          break;
        case FlightScript::Command::Update:
          panel.update(c.count);
          break;
        case FlightScript::Command::Frames: {
          std::map<uint32_t, double> from;
          // Start values are read once when Frames begins. Ramping 0 to 10 over 4 frames sets 2.5,
          // 5, 7.5 and then exactly 10.
          for (const auto& [token, to] : ramps) from[token] = simulator.token(token);
          for (int k = 1; k <= c.count; ++k) {
            for (const auto& [token, to] : ramps) {
              const double start = from[token];
              simulator.set_token(token, k == c.count ? to : start + (to - start) * k / c.count);
            }
            panel.update(1);
            ++drawn;
            // Records are written for every frame, even when no pictures are drawn.
            write_frame_record(panel, script, drawn, output, sent_before);
            if (!draw_frames) {
              report(false);
              continue;
            }
            panel.render_into(frame);
            if (output.frame_folder) {
              char file[32];
              // drawn is already incremented, so names start at frame0001.png.
              std::snprintf(file, sizeof file, "frame%04d.png", drawn);
              write_png(frame, (std::filesystem::path(*output.frame_folder) / file).string());
            }
            if (output.ppm != nullptr) write_ppm(frame, *output.ppm);
            report(false);
          }
          // A ramp lasts for one Frames command only. A Frames of 0 frames drops the ramps without
          // applying them.
          ramps.clear();
          break;
        }
      }
    } catch (const std::exception& e) {
      // Ends the carriage-return progress line so that the error message starts on a fresh line.
      if (output.progress_on_terminal && output.progress != nullptr && drawn > 0) *output.progress << "\n";
      // Any failure is reported with the script name and the command's line.
      throw GaugeError(script.name() + ":" + std::to_string(c.line) + ": " + e.what());
    }
  }
  if (output.ppm != nullptr) output.ppm->flush();
  // Rendered after all commands, even when no Frames command ran.
  if (output.last_png) {
    panel.render_into(frame);
    write_png(frame, *output.last_png);
  }
  report(true);
  return drawn;
}

// ---- commands ----------------------------------------------------------------------------

int panel_command(const std::vector<std::string>& args, std::ostream& out) {
  // Options are all parsed and checked before any module is loaded. A GaugeError raised while
  // parsing becomes a UsageError.
  std::string folder;
  std::vector<std::pair<uint32_t, double>> sets;
  std::vector<std::pair<uint32_t, uint32_t>> switches;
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
    if (at == std::string::npos) throw GaugeError(what + " \"" + text + "\" is not " + what);
    return std::make_pair(text.substr(0, at), text.substr(at + 1));
  };
  for (std::size_t i = 1; i < args.size(); ++i) try {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
      return args[++i];
    };
    if (option == "--dir") {
      folder = operand();
    } else if (option == "--set") {
      const auto [token, value] = pair_of(operand(), '=', "TOKEN=VALUE");
      sets.emplace_back(parse_token(token), parse_value(value));
    } else if (option == "--switch") {
      const auto [event, token] = pair_of(operand(), '=', "EVENT=TOKEN");
      switches.emplace_back(parse_token(event), parse_token(token));
    } else if (option == "--updates") {
      updates = whole(operand(), 0, 100000, "--updates");
    } else if (option == "--click") {
      const std::string first = operand();
      Click click;
      std::string point = first;
      // A first operand without a comma names a gauge, and its X,Y comes in the next operand.
      // Otherwise the point is in panel pixels.
      if (first.find(',') == std::string::npos) {
        known_place(first);
        click.gauge = first;
        point = operand();
      }
      const auto [x, y] = pair_of(point, ',', "X,Y");
      click.x = parse_coordinate(x);
      click.y = parse_coordinate(y);
      if (!click.gauge.empty()) {
        check_inside(known_place(click.gauge), click.x, click.y);
      } else if (click.x >= panel_width() || click.y >= panel_height()) {
        throw GaugeError("click (" + std::to_string(click.x) + ", " + std::to_string(click.y) +
                         ") lies outside the panel (" + std::to_string(panel_width()) + " x " +
                         std::to_string(panel_height()) + " pixels)");
      }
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
  // Switches are registered before tokens are set, and the updates run after both. Each click is
  // followed by one update, so its effect shows in the state.
  auto panel = Panel::load_folder(folder.empty() ? default_module_folder() : folder);
  for (const auto& [event, token] : switches) panel->add_switch(event, token);
  for (const auto& [token, value] : sets) Simulator::instance().set_token(token, value);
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
    for (std::size_t k = 0; k < panel->gauges().size(); ++k) out << to_json(panel->state(k)) << "\n";
  }
  if (png) {
    write_png(panel->render(), *png);
    // With --json the output stays state lines only.
    if (!json) out << *png << ": panel " << panel_width() << " x " << panel_height() << "\n";
  }
  return 0;
}

int fly_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The script path must come first, before any option.
  if (args.size() < 2 || args[1].starts_with("--")) throw UsageError("fly needs a script");
  std::string folder;
  FlightOutput output;
  std::optional<std::string> ppm_path, states_path, csv_path;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
      return args[++i];
    };
    if (option == "--dir") {
      folder = operand();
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
  // A flight that would write nothing is refused before the script is read.
  if (!output.frame_folder && !ppm_path && !output.last_png && !states_path && !csv_path) {
    throw UsageError("fly writes nothing without --frames, --ppm, --png, --states or --csv");
  }
  // The PPM stream on standard output cannot share it with the states or the CSV.
  if (ppm_path && *ppm_path == "-" && (states_path == "-" || csv_path == "-")) {
    throw UsageError("only one of --ppm, --states and --csv can go to standard output");
  }
  const FlightScript script = FlightScript::read(args[1]);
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
  // Decides between carriage-return progress and tenth-by-tenth lines.
  output.progress_on_terminal = on_terminal(err);
  auto panel = Panel::load_folder(folder.empty() ? default_module_folder() : folder);
  const int drawn = fly(*panel, script, output);
  // Written only after fly returns, so a failed flight leaves these files unwritten.
  if (states_path && *states_path != "-") write_file(*states_path, states_text.str().data(), states_text.str().size());
  if (csv_path && *csv_path != "-") write_file(*csv_path, csv_text.str().data(), csv_text.str().size());
  // The summary line goes out only when no data stream uses standard output.
  if ((!ppm_path || *ppm_path != "-") && states_path != "-" && csv_path != "-") {
    out << args[1] << ": " << drawn << " frames of " << panel_width() << " x " << panel_height() << "\n";
  }
  return 0;
}

}  // namespace gaugehost
