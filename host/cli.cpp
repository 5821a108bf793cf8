/*
 * Runs the older gaugehost command line. run_cli sends the first word to run, play or inspect
 * here, or passes panel, fly and validate on to functions declared in other headers. Any exception
 * becomes one "gaugehost: ..." line on err with status 1, and an empty or unrecognised command
 * line prints Usage with status 2. run and play drive a Gauge through the same steps: load, start,
 * set tokens in the Simulator singleton, update, click, capture state and render. run takes these
 * steps from options, play from a script. inspect only loads a module and prints its records, with
 * code addresses given as offsets into the module.
 */
#include "cli.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include "errors.h"
#include "gauge.h"
#include "panel.h"
#include "play_script.h"
#include "render.h"
#include "script_line.h"
#include "simulator.h"
#include "state.h"
#include "validate.h"

namespace gaugehost {
namespace {

// Printed on an empty or unknown command line, after "run needs a module", after an unknown run
// option, and for help.
const char* const Usage =
    "usage:\n"
    "  gaugehost run MODULE [--set TOKEN=VALUE]... [--updates N] [--click X,Y]... [--json]\n"
    "                [--png FILE] [--zoom K] [--backdrop RRGGBB]\n"
    "  gaugehost play SCRIPT\n"
    "  gaugehost validate MODULE... [--strictness 1..10] [--seed N] [--repeat N] [--json]\n"
    "                [--warnings-as-errors] [--timeout SECONDS]\n"
    "  gaugehost inspect MODULE\n"
    "  gaugehost panel [--dir DIR] [--set TOKEN=VALUE]... [--switch EVENT=TOKEN]... [--updates N]\n"
    "                  [--click GAUGE X,Y | --click X,Y]... [--png FILE] [--json]\n"
    "  gaugehost fly SCRIPT [--dir DIR] [--frames DIR] [--ppm FILE|-] [--png FILE]\n";

// One picture's settings. run builds them up from its options; play builds a fresh one for each
// render command.
struct PngOptions {
  std::string file;
  int zoom = 1;
  RenderOptions render;
};

// Draws the gauge's current frame with the render options, then writes it enlarged zoom times.
void render_png(const Gauge& gauge, const PngOptions& png) {
  write_png(render(gauge, png.render), png.file, png.zoom);
}

struct Click {
  int x, y;
};

// Splits at the first comma, so "76,211" gives {76, 211}. Each half is read by parse_coordinate,
// which throws when it can't read it. Text with no comma throws, quoting the text.
Click parse_click(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) {
    throw GaugeError("click \"" + text + "\" is not X,Y");
  }
  return {parse_coordinate(text.substr(0, comma)), parse_coordinate(text.substr(comma + 1))};
}

// args[0] is "run" and args[1] the module. Options may come in any order, but their effects always
// happen in a fixed order: every --set, then the updates, then each click followed by one update.
int run(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() < 2) {
    throw GaugeError(std::string("run needs a module\n") + Usage);
  }
  const std::string module = args[1];
  std::vector<std::pair<uint32_t, double>> sets;
  std::vector<Click> clicks;
  int updates = 1;
  bool json = false;
  std::optional<PngOptions> png;
  PngOptions png_settings;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Moves i past the value it returns, so the loop never reads a value as an option. An option
    // at the very end with no value throws "--x needs a value".
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw GaugeError(option + " needs a value");
      return args[++i];
    };
    if (option == "--set") {
      const std::string& text = operand();
      const auto eq = text.find('=');
      // Splits at the first '=', so "61=75" sets token 61 to 75. The token goes through
      // parse_token, the value through parse_value.
      if (eq == std::string::npos) throw GaugeError("--set \"" + text + "\" is not TOKEN=VALUE");
      sets.emplace_back(parse_token(text.substr(0, eq)), parse_value(text.substr(eq + 1)));
    } else if (option == "--updates") {
      updates = parse_count(operand(), "--updates");
    } else if (option == "--click") {
      clicks.push_back(parse_click(operand()));
    } else if (option == "--json") {
      json = true;
    } else if (option == "--png") {
      // png takes a copy of the settings gathered so far; the file given by the last --png is the
      // one used.
      png_settings.file = operand();
      png = png_settings;
    } else if (option == "--zoom") {
      png_settings.zoom = parse_zoom(operand());
    } else if (option == "--backdrop") {
      png_settings.render.backdrop = parse_colour(operand());
    } else {
      throw GaugeError("unknown option \"" + option + "\"\n" + Usage);
    }
  }
  // Copies zoom and backdrop again, so --zoom and --backdrop apply whether they come before or
  // after --png.
  if (png) {
    png->zoom = png_settings.zoom;
    png->render = png_settings.render;
  }

  auto gauge = Gauge::load(module);
  gauge->start();
  // Tokens go to the Simulator singleton after start and before the first update, so the first
  // update already reads them.
  Simulator& simulator = Simulator::instance();
  for (const auto& [token, value] : sets) {
    simulator.set_token(token, value);
  }
  gauge->update(updates);
  // One update after each click, so what the click changed shows in the captured state and the
  // picture.
  for (const Click& click : clicks) {
    gauge->click(click.x, click.y);
    gauge->update(1);
  }
  const GaugeState state = capture_state(*gauge);
  // to_json gives one line and needs a newline added; the summary is printed as it is.
  out << (json ? to_json(state) + "\n" : summary(state));
  if (png) {
    render_png(*gauge, *png);
  }
  gauge->end();
  return 0;
}

// Uppercase hex with a 0x prefix, zero-padded to digits; with digits 0 there is no padding. So
// hex(5, 4) is "0x0005" and hex(0x1100) is "0x1100".
std::string hex(uintptr_t value, int digits = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// %.17g prints enough digits to read the same double back, so 0.1 shows as 0.10000000000000001.
std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A null function prints "null". Otherwise it prints "+" and the hex offset that offset_of gives
// for the address.
std::string code_offset(const Gauge& gauge, const void* function) {
  if (function == nullptr) return "null";
  std::string text(1, '+');
  text += hex(gauge.offset_of(function));
  return text;
}

// Token 0 prints as "none (0)"; any other prints in decimal and hex, so 61 prints as "61 (0x3D)".
std::string token_text(const ModuleVariable& variable) {
  return variable.token_id == 0 ? std::string("none (0)")
                                : std::to_string(variable.token_id) + " (" + hex(variable.token_id) + ")";
}

// For example "130 x 6, 24-bit". A colour count is added only when palette_size is above 0.
std::string bitmap_text(const DecodedBitmap* bitmap) {
  if (bitmap == nullptr) return "none";
  return std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) + ", " +
         std::to_string(bitmap->bits) + "-bit" +
         (bitmap->palette_size > 0 ? ", " + std::to_string(bitmap->palette_size) + " colours" : std::string());
}

}  // namespace

// Loads the module but never starts it, so it prints the records as loading left them.
void inspect(const std::string& path, std::ostream& out) {
  const auto gauge = Gauge::load(path);
  const ModuleLinkage& linkage = gauge->linkage();
  const GaugeHeader& header = gauge->header();
  out << "module " << path << "\n";
  out << "Linkage: module id " << hex(linkage.module_id) << ", interface version " << hex(linkage.interface_version)
      << ", start_routine " << code_offset(*gauge, reinterpret_cast<const void*>(linkage.start_routine))
      << ", stop_routine " << code_offset(*gauge, reinterpret_cast<const void*>(linkage.stop_routine)) << "\n";
  out << "gauge \"" << gauge->name() << "\": header version " << header.header_version << ", "
      << gauge->width() << " x " << gauge->height() << " pixels, host word " << header.host_word_w11
      << ", gauge_callback " << code_offset(*gauge, reinterpret_cast<const void*>(header.gauge_callback))
      << ", header at +" << hex(gauge->offset_of(&header)) << "\n";
  out << "elements in chain order:\n";
  const auto& elements = gauge->elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    const ElementHeader& h = *e.record;
    out << "  [" << i << "] " << kind_name(e.kind) << " at +" << hex(gauge->offset_of(e.record))
        << ": resource " << hex(h.resource_id, 4) << ", position (" << h.position.x << ", " << h.position.y << ")"
        << ", image_flags " << hex(h.image_flags, 8) << "\n";
    switch (e.kind) {
      case StaticImageKind:
        out << "      bitmap " << bitmap_text(e.bitmap) << "\n";
        break;
      case NeedleKind: {
        const auto& needle = e.as<NeedleElement>();
        out << "      pivot (" << h.pivot.x << ", " << h.pivot.y << "), bitmap " << bitmap_text(e.bitmap) << "\n";
        out << "      source token " << token_text(needle.source) << "\n";
        // Each point's value and pixel position, then the angle worked out at load, turned from
        // radians into degrees.
        out << "      calibration, " << needle.nonlinearity_count << " points (clockwise):\n";
        for (uint32_t k = 0; k < needle.nonlinearity_count; ++k) {
          const NonlinearityPoint& p = needle.nonlinearity[k];
          char line[160];
          std::snprintf(line, sizeof line, "        value %-12s at (%d, %d), %.2f deg\n", number(p.value).c_str(),
                        p.point.x, p.point.y, e.calibration[k].angle_rad * 180.0 / 3.14159265358979323846);
          out << line;
        }
        out << "      value_callback " << code_offset(*gauge, reinterpret_cast<const void*>(needle.value_callback))
            << "\n";
        break;
      }
      case StringKind: {
        const auto& string = e.as<StringElement>();
        out << "      box " << string.box_size.width << " x " << string.box_size.height << ", text colour "
            << hex(string.text_colour, 8) << ", back " << hex(string.back_colour, 8) << ", extra "
            << hex(string.extra_colour, 8) << "\n";
        out << "      font \"" << std::string(string.font_face, strnlen(string.font_face, sizeof string.font_face))
            << "\", weight " << string.font_weight << ", charset " << string.font_charset << ", host word "
            << hex(string.host_word_w73) << "\n";
        out << "      source token " << token_text(string.source) << "\n";
        out << "      update_callback "
            << code_offset(*gauge, reinterpret_cast<const void*>(string.update_callback)) << "\n";
        break;
      }
      case IconKind: {
        const auto& icon = e.as<IconElement>();
        out << "      " << icon.frame_count << " frames, frame_mode " << icon.frame_mode << "\n";
        // Frame k's resource id is the element's resource_id + k: an icon at 0x200 with three
        // frames uses 0x200, 0x201 and 0x202.
        for (std::size_t k = 0; k < e.frames.size(); ++k) {
          out << "        frame " << k << ": " << hex(h.resource_id + k, 4) << ", " << bitmap_text(e.frames[k]) << "\n";
        }
        out << "      source token " << token_text(icon.source) << "\n";
        out << "      value_callback " << code_offset(*gauge, reinterpret_cast<const void*>(icon.value_callback))
            << "\n";
        break;
      }
      case MovingImageKind: {
        const auto& moving = e.as<MovingImageElement>();
        // The window bitmap is the resource one after the image's.
        out << "      image " << bitmap_text(e.bitmap) << ", window " << hex(h.resource_id + 1, 4) << " "
            << bitmap_text(e.mask) << "\n";
        out << "      x_source token " << token_text(moving.x_source) << ", y_source token "
            << token_text(moving.y_source) << "\n";
        out << "      y_min " << number(moving.y_min) << ", y_max " << number(moving.y_max) << "\n";
        out << "      x_callback " << code_offset(*gauge, reinterpret_cast<const void*>(moving.x_callback))
            << ", y_callback " << code_offset(*gauge, reinterpret_cast<const void*>(moving.y_callback)) << "\n";
        break;
      }
      default:
        break;
    }
  }
  out << "mouse rectangles:\n";
  if (gauge->mouse_rects().empty()) out << "  none\n";
  for (const MouseRect* rect : gauge->mouse_rects()) {
    // Indexed by rect_kind: 0 end of list, 1 parent, 2 child, 3 end of parent.
    static const char* const kinds[] = {"end of list", "parent", "child", "end of parent"};
    out << "  " << kinds[rect->rect_kind] << ": box (" << rect->box.x << ", " << rect->box.y << ", "
        << rect->box.width << ", " << rect->box.height << "), cursor " << rect->cursor << ", mouse_flags "
        << hex(rect->mouse_flags, 8) << ", mouse_function "
        << code_offset(*gauge, reinterpret_cast<const void*>(rect->mouse_function)) << "\n";
  }
}

// Runs the commands in order and stops at the first one that throws. Every command except Load and
// Set needs a gauge loaded first. Set needs none because it writes to the Simulator.
void play(const std::string& script_path, std::ostream& out) {
  const PlayScript script = PlayScript::read(script_path);
  const std::filesystem::path folder = std::filesystem::path(script_path).parent_path();
  std::unique_ptr<Gauge> gauge;
  auto loaded = [&]() -> Gauge& {
    if (!gauge) throw GaugeError("no gauge is loaded");
    return *gauge;
  };
  for (const PlayCommand& c : script.commands) {
    try {
      switch (c.kind) {
        case PlayCommand::Load: {
          std::filesystem::path path = c.path;
          // A relative path is taken from the script's folder when a file exists there; otherwise
          // it stays relative to the current folder.
          if (path.is_relative() && !folder.empty() && std::filesystem::exists(folder / path)) {
            path = folder / path;
          }
          // The previous gauge is released before the next one loads, so two are never held at
          // once.
          gauge.reset();
          gauge = Gauge::load(path.string());
          gauge->start();
          break;
        }
        case PlayCommand::Set:
          Simulator::instance().set_token(c.token, c.value);
          break;
        case PlayCommand::Update:
          loaded().update(c.count);
          break;
        case PlayCommand::Click:
          loaded().click(c.x, c.y);
          break;
        case PlayCommand::Service:
          loaded().send_service(c.service);
          break;
        case PlayCommand::Restart:
          loaded().restart();
          break;
        case PlayCommand::Render: {
          PngOptions png;
          png.file = c.path;
          png.zoom = c.zoom;
          png.render.backdrop = c.backdrop;
          render_png(loaded(), png);
          break;
        }
        case PlayCommand::State:
          out << to_json(capture_state(loaded())) << "\n";
          break;
        // Ends the gauge only if it is still running, then drops it. After that, commands that
        // need a gauge throw until the next load.
        case PlayCommand::End: {
          Gauge& g = loaded();
          if (g.running()) g.end();
          gauge.reset();
          break;
        }
      }
    } catch (const std::exception& e) {
      // Any failure comes out as "script.txt:12: message", naming the script line.
      throw GaugeError(script_path + ":" + std::to_string(c.line) + ": " + e.what());
    }
  }
}

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) {
      err << Usage;
      return 2;
    }
    const std::string& command = args[0];
    if (command == "run") {
      return run(args, out);
    }
    // play and inspect need exactly one operand; any other word count falls through to the
    // unknown-command message with status 2.
    if (command == "play" && args.size() == 2) {
      play(args[1], out);
      return 0;
    }
    if (command == "panel") {
      return panel_command(args, out);
    }
    if (command == "fly") {
      return fly_command(args, out, err);
    }
    if (command == "inspect" && args.size() == 2) {
      inspect(args[1], out);
      return 0;
    }
    if (command == "validate") {
      return validate_command(args, out, err);
    }
    if (command == "--help" || command == "-h" || command == "help") {
      out << Usage;
      return 0;
    }
    err << "gaugehost: unknown command line\n" << Usage;
    return 2;
  } catch (const std::exception& e) {
    // Flushes out first, so output already written comes before the error message when both
    // streams go to one terminal.
    out.flush();
    err << "gaugehost: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace gaugehost
