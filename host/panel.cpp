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
#include "errors.h"
#include "script_line.h"
#include "state.h"

namespace gaugehost {
namespace {

constexpr int Margin = 24;

const char* const PanelUsage =
    "usage: gaugehost panel [--dir DIR] [--set TOKEN=VALUE]... [--switch EVENT=TOKEN]...\n"
    "                       [--updates N] [--click GAUGE X,Y | --click X,Y]... [--png FILE] [--json]\n";
const char* const FlyUsage =
    "usage: gaugehost fly SCRIPT [--dir DIR] [--frames DIR] [--ppm FILE|-] [--png FILE]\n";

int whole(const std::string& text, long long low, long long high, const std::string& what) {
  long long value = 0;
  std::size_t used = 0;
  bool ok = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-');
  if (ok) {
    try {
      value = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || used != text.size() || value < low || value > high) {
    throw GaugeError(what + " \"" + text + "\" is not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  }
  return static_cast<int>(value);
}

const PanelPlace* find_place(const std::string& gauge) {
  for (const PanelPlace& place : cockpit_layout()) {
    if (gauge == place.gauge) return &place;
  }
  return nullptr;
}

std::string gauge_names() {
  std::string names;
  for (const PanelPlace& place : cockpit_layout()) {
    names += std::string(names.empty() ? "" : ", ") + place.gauge;
  }
  return names;
}

const PanelPlace& known_place(const std::string& gauge) {
  const PanelPlace* place = find_place(gauge);
  if (place == nullptr) {
    throw GaugeError("\"" + gauge + "\" is not a gauge of the panel (" + gauge_names() + ")");
  }
  return *place;
}

void check_inside(const PanelPlace& place, int x, int y) {
  if (x >= place.width || y >= place.height) {
    throw GaugeError("click (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside " + place.gauge +
                     " (" + std::to_string(place.width) + " x " + std::to_string(place.height) + " pixels)");
  }
}

void write_ppm(const Image& image, std::ostream& out) {
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  std::vector<char> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
    rgb[j] = static_cast<char>(image.rgba[i]);
    rgb[j + 1] = static_cast<char>(image.rgba[i + 1]);
    rgb[j + 2] = static_cast<char>(image.rgba[i + 2]);
  }
  out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  if (!out) throw GaugeError("cannot write the frames");
}

bool on_terminal(const std::ostream& err) {
  if (&err != &std::cerr) return false;
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

int PanelPlace::panel_width() const { return static_cast<int>(std::lround(width * scale)); }
int PanelPlace::panel_height() const { return static_cast<int>(std::lround(height * scale)); }

const std::vector<PanelPlace>& cockpit_layout() {
  // The radar altimeter and the engine display side by side at eye level, the stabilator
  // indicator under the altimeter, the LIGHTS panel under the engine display.
  static const std::vector<PanelPlace> layout = [] {
    constexpr int left = Margin, right = Margin + 435 + Margin;
    std::vector<PanelPlace> places = {
        {"orvikradalt", left, Margin, 0.85, 512, 512},
        {"orviktq", 0, Margin, 1.0, 300, 447},
        {"orvikpwrlts", right, 0, 0.5, 750, 528},
        {"orvikstab", 0, 0, 1.0, 329, 240},
    };
    PanelPlace& radalt = places[0];
    PanelPlace& engine = places[1];
    PanelPlace& lights = places[2];
    PanelPlace& stab = places[3];
    engine.x = right + (lights.panel_width() - engine.panel_width()) / 2;
    lights.y = engine.y + engine.panel_height() + Margin;
    const int bottom = lights.y + lights.panel_height();
    stab.x = left + (radalt.panel_width() - stab.panel_width()) / 2;
    stab.y = bottom - stab.panel_height();
    return places;
  }();
  return layout;
}

int panel_width() {
  int right = 0;
  for (const PanelPlace& place : cockpit_layout()) right = std::max(right, place.x + place.panel_width());
  return (right + Margin + 1) / 2 * 2;  // even: video encoders ask for it
}

int panel_height() {
  int bottom = 0;
  for (const PanelPlace& place : cockpit_layout()) bottom = std::max(bottom, place.y + place.panel_height());
  return (bottom + Margin + 1) / 2 * 2;
}

void draw_scaled(const Image& picture, double scale, Image& onto, int x0, int y0) {
  if (!(scale > 0.0 && scale <= 1.0)) throw GaugeError("a gauge's scale on the panel must lie in (0, 1]");
  const int w = static_cast<int>(std::lround(picture.width * scale));
  const int h = static_cast<int>(std::lround(picture.height * scale));
  // The gauge pixels each panel column (row) covers, with the share of each: panel pixel i
  // covers gauge coordinates [i / scale, (i + 1) / scale).
  struct Tap {
    int index;
    double weight;
  };
  auto taps = [scale](int count, int source_size) {
    std::vector<std::vector<Tap>> out(count);
    for (int i = 0; i < count; ++i) {
      const double from = i / scale, to = std::min((i + 1) / scale, static_cast<double>(source_size));
      for (int k = static_cast<int>(std::floor(from)); k < to && k < source_size; ++k) {
        const double share = std::min(to, k + 1.0) - std::max(from, static_cast<double>(k));
        if (share > 0.0) out[i].push_back({k, share * scale});
      }
    }
    return out;
  };
  const auto columns = taps(w, picture.width);
  const auto rows = taps(h, picture.height);
  // Columns first, into premultiplied sums per gauge row.
  std::vector<double> across(static_cast<std::size_t>(w) * picture.height * 4, 0.0);
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* source = &picture.rgba[static_cast<std::size_t>(y) * picture.width * 4];
    double* target = &across[static_cast<std::size_t>(y) * w * 4];
    for (int i = 0; i < w; ++i) {
      double r = 0, g = 0, b = 0, a = 0;
      for (const Tap& tap : columns[i]) {
        const uint8_t* p = source + tap.index * 4;
        const double alpha = p[3] * tap.weight;
        r += p[0] * alpha;
        g += p[1] * alpha;
        b += p[2] * alpha;
        a += alpha;
      }
      target[i * 4] = r;
      target[i * 4 + 1] = g;
      target[i * 4 + 2] = b;
      target[i * 4 + 3] = a;
    }
  }
  for (int j = 0; j < h; ++j) {
    const int y = y0 + j;
    if (y < 0 || y >= onto.height) continue;
    for (int i = 0; i < w; ++i) {
      const int x = x0 + i;
      if (x < 0 || x >= onto.width) continue;
      double r = 0, g = 0, b = 0, a = 0;
      for (const Tap& tap : rows[j]) {
        const double* p = &across[(static_cast<std::size_t>(tap.index) * w + i) * 4];
        r += p[0] * tap.weight;
        g += p[1] * tap.weight;
        b += p[2] * tap.weight;
        a += p[3] * tap.weight;
      }
      if (a <= 0.0) continue;
      // r, g, b are colour x alpha (alpha 0..255); the result goes over the opaque picture.
      const double cover = std::min(a / 255.0, 1.0);
      uint8_t* d = &onto.rgba[(static_cast<std::size_t>(y) * onto.width + x) * 4];
      auto over = [&](double premultiplied, uint8_t below) {
        const double v = premultiplied / 255.0 + below * (1.0 - cover);
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      };
      d[0] = over(r, d[0]);
      d[1] = over(g, d[1]);
      d[2] = over(b, d[2]);
      d[3] = 255;
    }
  }
}

Panel::~Panel() = default;

std::unique_ptr<Panel> Panel::load(const std::vector<std::string>& module_paths) {
  std::unique_ptr<Panel> panel(new Panel());
  std::map<std::string, std::unique_ptr<Gauge>> loaded;
  for (const std::string& path : module_paths) {
    auto gauge = Gauge::load(path);
    const std::string name = gauge->name();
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
  for (const PanelPlace& place : cockpit_layout()) {
    auto it = loaded.find(place.gauge);
    if (it == loaded.end()) throw GaugeError(std::string("the panel misses gauge ") + place.gauge);
    panel->gauges_.push_back(std::move(it->second));
  }
  for (auto& gauge : panel->gauges_) gauge->start();
  return panel;
}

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

void Panel::update(int count) {
  for (int i = 0; i < count; ++i) {
    for (auto& gauge : gauges_) gauge->update(1);
    answer_key_events();
  }
}

int Panel::click(const std::string& name, int x, int y) {
  Gauge& target = gauge(name);
  check_inside(known_place(name), x, y);
  const int called = target.click(x, y);
  answer_key_events();
  return called;
}

int Panel::click_panel(int x, int y) {
  for (const PanelPlace& place : cockpit_layout()) {
    if (x < place.x || y < place.y || x >= place.x + place.panel_width() || y >= place.y + place.panel_height()) {
      continue;
    }
    const int gx = std::min(place.width - 1, static_cast<int>(std::floor((x - place.x) / place.scale)));
    const int gy = std::min(place.height - 1, static_cast<int>(std::floor((y - place.y) / place.scale)));
    return click(place.gauge, gx, gy);
  }
  return 0;
}

void Panel::add_switch(uint32_t event, uint32_t token) { switches_[event] = token; }

void Panel::answer_key_events() {
  Simulator& simulator = Simulator::instance();
  for (const KeyEvent& event : simulator.take_key_events()) {
    key_events_.push_back(event);
    if (const auto it = switches_.find(event.event); it != switches_.end()) {
      simulator.set_token(it->second, simulator.token(it->second) != 0.0 ? 0.0 : 1.0);
    }
  }
}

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
  if (length > 0 && length < MAX_PATH) program = std::string(name, length);
#else
  std::error_code ec;
  program = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (!program.empty() && holds_modules(program.parent_path())) return program.parent_path().string();
  return ".";
}

// ---- flight scripts ----------------------------------------------------------------------

FlightScript FlightScript::read(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw GaugeError("cannot open script " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return parse(text.str(), path);
}

FlightScript FlightScript::parse(const std::string& text, const std::string& name) {
  FlightScript script;
  script.name_ = name;
  struct Named {
    uint32_t token;
    double scale, offset;
  };
  std::map<std::string, Named> names;
  std::map<uint32_t, int> pending_ramps;  // token -> line of a ramp that no frames have taken yet
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    try {
      const std::vector<std::string> w = script_words(line);
      if (w.empty()) continue;
      const std::string& command = w[0];
      auto operands = [&](std::size_t low, std::size_t high) { expect_operands(w, low, high); };
      auto token_of = [&](const std::string& word) -> Named {
        if (const auto it = names.find(word); it != names.end()) return it->second;
        if (!word.empty() && std::isalpha(static_cast<unsigned char>(word[0]))) {
          throw GaugeError("\"" + word + "\" is no token name given with \"token\" before this line");
        }
        return {parse_token(word), 1.0, 0.0};
      };
      auto value_of = [&](const Named& token, const std::string& word) {
        return parse_value(word) * token.scale + token.offset;
      };
      Command c{};
      c.line = number;
      if (command == "token") {
        operands(2, 4);
        const std::string& label = w[1];
        if (!std::isalpha(static_cast<unsigned char>(label[0])) ||
            !std::all_of(label.begin(), label.end(),
                         [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; })) {
          throw GaugeError("token name \"" + label + "\" must be a letter followed by letters, digits or _");
        }
        if (names.count(label) != 0) throw GaugeError("token name \"" + label + "\" is given twice");
        Named named{parse_token(w[2]), w.size() > 3 ? parse_value(w[3]) : 1.0, w.size() > 4 ? parse_value(w[4]) : 0.0};
        if (!std::isfinite(named.scale) || named.scale == 0.0 || !std::isfinite(named.offset)) {
          throw GaugeError("the scale of a token name must be a finite number other than 0, its offset finite");
        }
        names[label] = named;
        continue;
      } else if (command == "switch") {
        operands(2, 2);
        c.kind = Command::Switch;
        c.b = parse_token(w[1]);  // the event: an unsigned 32-bit number like a token
        c.a = token_of(w[2]).token;
      } else if (command == "set" || command == "ramp") {
        operands(2, 2);
        const Named token = token_of(w[1]);
        c.kind = command == "set" ? Command::Set : Command::Ramp;
        c.a = token.token;
        c.value = value_of(token, w[2]);
        if (c.kind == Command::Ramp) {
          if (!std::isfinite(c.value)) throw GaugeError("a ramp needs a finite value to move to");
          pending_ramps[c.a] = number;
        } else {
          pending_ramps.erase(c.a);
        }
      } else if (command == "click") {
        operands(3, 3);
        c.kind = Command::Click;
        c.gauge = w[1];
        const PanelPlace& place = known_place(c.gauge);
        c.a = static_cast<uint32_t>(parse_coordinate(w[2]));
        c.b = static_cast<uint32_t>(parse_coordinate(w[3]));
        check_inside(place, static_cast<int>(c.a), static_cast<int>(c.b));
      } else if (command == "update") {
        operands(0, 1);
        c.kind = Command::Update;
        c.count = w.size() == 2 ? whole(w[1], 0, 100000, "update count") : 1;
      } else if (command == "frames") {
        operands(1, 1);
        c.kind = Command::Frames;
        c.count = whole(w[1], 1, 100000, "frame count");
        if (script.frames_ > 1000000 - c.count) throw GaugeError("more than 1000000 frames");
        script.frames_ += c.count;
        pending_ramps.clear();
      } else {
        throw GaugeError("unknown command \"" + command + "\"");
      }
      script.commands_.push_back(std::move(c));
    } catch (const std::exception& e) {
      throw GaugeError(name + ":" + std::to_string(number) + ": " + e.what());
    }
  }
  if (!pending_ramps.empty()) {
    throw GaugeError(name + ":" + std::to_string(pending_ramps.begin()->second) +
                     ": this ramp never moves: no \"frames\" follow it");
  }
  return script;
}

int FlightScript::run(Panel& panel, const FlightOutput& output) const {
  Simulator& simulator = Simulator::instance();
  std::map<uint32_t, double> ramps;  // token -> value to reach at the end of the next frames
  Image frame;
  int drawn = 0;
  int reported = 0;
  auto report = [&](bool last) {
    if (output.progress == nullptr || frames_ == 0) return;
    std::ostream& progress = *output.progress;
    if (output.progress_on_terminal) {
      progress << "\rfly: frame " << drawn << "/" << frames_ << (last ? "\n" : "") << std::flush;
    } else if (const int tenth = drawn * 10 / frames_; tenth != reported || last) {
      if (tenth != reported) progress << "fly: frame " << drawn << "/" << frames_ << "\n" << std::flush;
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
  for (const Command& c : commands_) {
    try {
      switch (c.kind) {
        case Command::Switch:
          panel.add_switch(c.b, c.a);
          break;
        case Command::Set:
          ramps.erase(c.a);
          simulator.set_token(c.a, c.value);
          break;
        case Command::Ramp:
          ramps[c.a] = c.value;
          break;
        case Command::Click:
          panel.click(c.gauge, static_cast<int>(c.a), static_cast<int>(c.b));
          break;
        case Command::Update:
          panel.update(c.count);
          break;
        case Command::Frames: {
          std::map<uint32_t, double> from;
          for (const auto& [token, to] : ramps) from[token] = simulator.token(token);
          for (int k = 1; k <= c.count; ++k) {
            for (const auto& [token, to] : ramps) {
              const double start = from[token];
              simulator.set_token(token, k == c.count ? to : start + (to - start) * k / c.count);
            }
            panel.update(1);
            ++drawn;
            if (!draw_frames) {
              report(false);
              continue;
            }
            panel.render_into(frame);
            if (output.frame_folder) {
              char file[32];
              std::snprintf(file, sizeof file, "frame%04d.png", drawn);
              write_png(frame, (std::filesystem::path(*output.frame_folder) / file).string());
            }
            if (output.ppm != nullptr) write_ppm(frame, *output.ppm);
            report(false);
          }
          ramps.clear();
          break;
        }
      }
    } catch (const std::exception& e) {
      if (output.progress_on_terminal && output.progress != nullptr && drawn > 0) *output.progress << "\n";
      throw GaugeError(name_ + ":" + std::to_string(c.line) + ": " + e.what());
    }
  }
  if (output.ppm != nullptr) output.ppm->flush();
  if (output.last_png) {
    panel.render_into(frame);
    write_png(frame, *output.last_png);
  }
  report(true);
  return drawn;
}

// ---- commands ----------------------------------------------------------------------------

int panel_command(const std::vector<std::string>& args, std::ostream& out) {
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
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw GaugeError(option + " needs a value\n" + PanelUsage);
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
      if (first.find(',') == std::string::npos) {
        known_place(first);
        click.gauge = first;
        point = operand();
      }
      const auto [x, y] = pair_of(point, ',', "X,Y");
      click.x = parse_coordinate(x);
      click.y = parse_coordinate(y);
      if (!click.gauge.empty()) check_inside(known_place(click.gauge), click.x, click.y);
      clicks.push_back(click);
    } else if (option == "--png") {
      png = operand();
    } else if (option == "--json") {
      json = true;
    } else {
      throw GaugeError("unknown option \"" + option + "\"\n" + PanelUsage);
    }
  }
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
    for (const auto& gauge : panel->gauges()) {
      GaugeState state = capture_state(*gauge);
      if (gauge->name() == "orvikpwrlts") state.key_events = panel->key_events();
      out << to_json(state) << "\n";
    }
  }
  if (png) {
    write_png(panel->render(), *png);
    if (!json) out << *png << ": panel " << panel_width() << " x " << panel_height() << "\n";
  }
  return 0;
}

int fly_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || args[1].starts_with("--")) throw GaugeError(std::string("fly needs a script\n") + FlyUsage);
  const FlightScript script = FlightScript::read(args[1]);
  std::string folder;
  FlightOutput output;
  std::optional<std::string> ppm_path;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw GaugeError(option + " needs a value\n" + FlyUsage);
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
    } else {
      throw GaugeError("unknown option \"" + option + "\"\n" + FlyUsage);
    }
  }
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
  output.progress = &err;
  output.progress_on_terminal = on_terminal(err);
  auto panel = Panel::load_folder(folder.empty() ? default_module_folder() : folder);
  const int drawn = script.run(*panel, output);
  if (!ppm_path || *ppm_path != "-") {
    out << args[1] << ": " << drawn << " frames of " << panel_width() << " x " << panel_height() << "\n";
  }
  return 0;
}

}  // namespace gaugehost
