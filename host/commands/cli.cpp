#include "commands/cli.h"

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

#include "common/errors.h"
#include "common/format.h"
#include "framework/module/version.h"
#include "runtime/gauge.h"
#include "commands/panel.h"
#include "runtime/os_standin.h"
#include "scripts/play_script.h"
#include "runtime/render.h"
#include "scripts/script_line.h"
#include "commands/serve.h"
#include "runtime/simulator.h"
#include "output/state.h"
#include "validator/validate.h"

namespace gaugehost {
namespace {

// Each command's usage, as `gaugehost COMMAND --help` prints it.
struct CommandUsage {
  const char* command;
  const char* text;
};
constexpr CommandUsage Usages[] = {
    {"run",
     "gaugehost run MODULE [--tokens FILE] [--set TOKEN=VALUE]... [--updates N] [--click X,Y]... [--json]\n"
     "              [--png FILE] [--zoom K] [--backdrop RRGGBB]\n"},
    {"play", "gaugehost play SCRIPT [--tokens FILE]\n"},
    {"inspect", "gaugehost inspect MODULE\n"},
    {"panel",
     "gaugehost panel [--panel FILE] [--dir DIR] [--tokens FILE] [--set TOKEN=VALUE]... [--switch EVENT=TOKEN]...\n"
     "                [--updates N] [--click GAUGE X,Y | --click X,Y]... [--png FILE] [--json]\n"},
    {"fly",
     "gaugehost fly SCRIPT [--panel FILE] [--dir DIR] [--tokens FILE] [--frames DIR] [--ppm FILE|-] [--png FILE]\n"
     "              [--states FILE|-] [--csv FILE|-]\n"},
    {"serve",
     "gaugehost serve [--panel FILE] [--dir DIR] [--tokens FILE] [--script FILE] [--port N] [--host ADDR]\n"
     "                [--fps N] [--timeout SECONDS]\n"},
    {"validate",
     "gaugehost validate MODULE... [--strictness 1..10] [--seed N] [--repeat N] [--json]\n"
     "                   [--warnings-as-errors] [--timeout SECONDS]\n"},
};

const CommandUsage* usage_of(const std::string& command) {
  for (const CommandUsage& usage : Usages) {
    if (command == usage.command) return &usage;
  }
  return nullptr;
}

std::string all_usage() {
  std::string text = "usage: gaugehost COMMAND ...   (gaugehost COMMAND --help for one command)\n";
  for (const CommandUsage& usage : Usages) text += std::string("  ") + usage.text;
  return text + "  gaugehost --version\n";
}

struct PngOptions {
  std::string file;
  int zoom = 1;
  RenderOptions render;
};

void render_png(const Gauge& gauge, const PngOptions& png) {
  write_png(render(gauge, png.render), png.file, png.zoom);
}

struct Click {
  int x, y;
};

Click parse_click(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) {
    throw GaugeError("click \"" + text + "\" is not X,Y");
  }
  return {parse_coordinate(text.substr(0, comma)), parse_coordinate(text.substr(comma + 1))};
}

int run(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() < 2) {
    throw UsageError("run needs a module");
  }
  const std::string module = args[1];
  std::vector<std::string> sets;  // TOKEN=VALUE, read once the names are known
  std::optional<std::string> tokens_path;
  std::vector<Click> clicks;
  int updates = 1;
  bool json = false;
  std::optional<PngOptions> png;
  PngOptions png_settings;
  for (std::size_t i = 2; i < args.size(); ++i) try {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
      return args[++i];
    };
    if (option == "--set") {
      const std::string& text = operand();
      if (text.find('=') == std::string::npos) throw GaugeError("--set \"" + text + "\" is not TOKEN=VALUE");
      sets.push_back(text);
    } else if (option == "--tokens") {
      tokens_path = operand();
    } else if (option == "--updates") {
      updates = parse_count(operand(), "--updates");
    } else if (option == "--click") {
      clicks.push_back(parse_click(operand()));
    } else if (option == "--json") {
      json = true;
    } else if (option == "--png") {
      png_settings.file = operand();
      png = png_settings;
    } else if (option == "--zoom") {
      png_settings.zoom = parse_zoom(operand());
    } else if (option == "--backdrop") {
      png_settings.render.backdrop = parse_colour(operand());
    } else {
      throw UsageError("unknown option " + quoted(option));
    }
  } catch (const UsageError&) {
    throw;
  } catch (const GaugeError& e) {
    throw UsageError(e.what());
  }
  if (png) {
    png->zoom = png_settings.zoom;
    png->render = png_settings.render;
  }
  const TokenNames names = tokens_path ? read_token_names(*tokens_path) : TokenNames{};
  std::vector<std::pair<uint32_t, double>> values;
  try {
    for (const std::string& text : sets) values.push_back(names.assignment(text));
  } catch (const GaugeError& e) {
    throw UsageError(e.what());
  }

  auto gauge = Gauge::load(module);
  if (png) check_png_size(gauge->width(), gauge->height(), png->zoom, png->file);
  gauge->start();
  Simulator& simulator = Simulator::instance();
  for (const auto& [token, value] : values) {
    simulator.set_token(token, value);
  }
  gauge->update(updates);
  for (const Click& click : clicks) {
    gauge->click(click.x, click.y);
    gauge->update(1);
  }
  GaugeState state = capture_state(*gauge);
  if (!names.empty()) state.tokens = named_tokens_read(*gauge, names, Simulator::instance().refreshed());
  out << (json ? to_json(state) + "\n" : summary(state));
  if (png) {
    render_png(*gauge, *png);
  }
  gauge->end();
  return 0;
}

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string code_offset(const Gauge& gauge, const void* function) {
  if (function == nullptr) return "null";
  std::string text(1, '+');
  text += hex(gauge.offset_of(function));
  return text;
}

std::string token_text(const ModuleVariable& variable) {
  return variable.token_id == 0 ? std::string("none (0)")
                                : std::to_string(variable.token_id) + " (" + hex(variable.token_id) + ")";
}

std::string bitmap_text(const DecodedBitmap* bitmap) {
  if (bitmap == nullptr) return "none";
  return std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) + ", " +
         std::to_string(bitmap->bits) + "-bit" +
         (bitmap->palette_size > 0 ? ", " + std::to_string(bitmap->palette_size) + " colours" : std::string());
}

}  // namespace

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
    static const char* const kinds[] = {"end of list", "parent", "child", "end of parent"};
    out << "  " << kinds[rect->rect_kind] << ": box (" << rect->box.x << ", " << rect->box.y << ", "
        << rect->box.width << ", " << rect->box.height << "), cursor " << rect->cursor << ", mouse_flags "
        << hex(rect->mouse_flags, 8) << ", mouse_function "
        << code_offset(*gauge, reinterpret_cast<const void*>(rect->mouse_function)) << "\n";
  }
}

void play(const std::string& script_path, std::ostream& out, const TokenNames* names) {
  const PlayScript script = PlayScript::read(script_path, names);
  clear_library_calls();
  // Every relative path in a script is taken from the script's own folder.
  const std::filesystem::path folder = std::filesystem::path(script_path).parent_path();
  const auto in_folder = [&](const std::string& path) {
    const std::filesystem::path p(path);
    return (p.is_relative() ? folder / p : p).string();
  };
  std::unique_ptr<Gauge> gauge;
  auto loaded = [&]() -> Gauge& {
    if (!gauge) throw GaugeError("no gauge is loaded");
    return *gauge;
  };
  for (const PlayCommand& c : script.commands) {
    try {
      switch (c.kind) {
        case PlayCommand::Load:
          gauge.reset();
          gauge = Gauge::load(in_folder(c.path));
          gauge->start();
          break;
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
          png.file = in_folder(c.path);
          png.zoom = c.zoom;
          png.render.backdrop = c.backdrop;
          render_png(loaded(), png);
          break;
        }
        case PlayCommand::State: {
          GaugeState state = capture_state(loaded());
          if (names != nullptr) state.tokens = named_tokens_read(loaded(), *names, Simulator::instance().refreshed());
          // The library calls since the previous state, where this build can watch them.
          state.library_calls.emplace();
          for (const LibraryCall& call : library_calls()) state.library_calls->emplace_back(call.function, call.name);
          clear_library_calls();
          out << to_json(state) << "\n" << std::flush;  // kept even if a later line crashes the module
          break;
        }
        case PlayCommand::End: {
          Gauge& g = loaded();
          if (g.running()) g.end();
          gauge.reset();
          break;
        }
      }
    } catch (const std::exception& e) {
      throw GaugeError(script_path + ":" + std::to_string(c.line) + ": " + e.what());
    }
  }
}

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string command = args.empty() ? "" : args[0];
  try {
    if (args.empty()) throw UsageError("no command");
    if (command == "--help" || command == "-h" || command == "help") {
      out << all_usage();
      return 0;
    }
    if (command == "--version") {
      out << "gaugehost " << GAUGE_VERSION_TEXT << "\n";
      return 0;
    }
    const CommandUsage* usage = usage_of(command);
    if (usage == nullptr) throw UsageError("unknown command " + quoted(command));
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        out << "usage: " << usage->text;
        return 0;
      }
    }
    if (command == "run") return run(args, out);
    if (command == "panel") return panel_command(args, out, err);
    if (command == "fly") return fly_command(args, out, err);
    if (command == "serve") return serve_command(args, out, err);
    if (command == "validate") {
      if (args.size() < 2) throw UsageError("validate needs a module");
      return validate_command(args, out, err);
    }
    // play SCRIPT [--tokens FILE], inspect MODULE: one operand.
    const bool play_with_names = command == "play" && args.size() == 4 && args[2] == "--tokens";
    if ((args.size() != 2 && !play_with_names) || args[1].starts_with("--")) {
      if (command == "play" && args.size() > 2 && args[2] != "--tokens") {
        throw UsageError("unknown option " + quoted(args[2]));
      }
      if (command == "play" && args.size() == 3 && args[2] == "--tokens") throw UsageError("--tokens needs a value");
      throw UsageError(command + (command == "play" ? " takes one script" : " takes one module"));
    }
    if (command == "play") {
      if (play_with_names) {
        const TokenNames names = read_token_names(args[3]);
        play(args[1], out, &names);
      } else {
        play(args[1], out);
      }
    } else {
      inspect(args[1], out);
    }
    return 0;
  } catch (const UsageError& e) {
    out.flush();
    err << "gaugehost: " << e.what() << "\n";
    if (const CommandUsage* usage = usage_of(command)) {
      err << "usage: " << usage->text;
    } else {
      err << all_usage();
    }
    return 2;
  } catch (const std::exception& e) {
    out.flush();
    err << "gaugehost: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace gaugehost
