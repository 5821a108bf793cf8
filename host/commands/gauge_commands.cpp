// gaugehost run and gaugehost play: one gauge loaded, driven with token values, clicks and
// services, its state printed and its picture drawn.
#include "commands/gauge_commands.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "commands/golden_frames.h"
#include "common/errors.h"
#include "common/parse.h"
#include "output/draw.h"
#include "output/state.h"
#include "remote/remote_gauge.h"
#include "remote/token_store.h"
#include "scripts/play_script.h"

namespace gaugehost {
namespace {

struct PngOptions {
  std::string file;
  int zoom = 1;
  RenderOptions render;
};

void render_png(const RemoteGauge& gauge, const PngOptions& png) {
  write_png(gauge.render(png.render), png.file, png.zoom);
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

}  // namespace

int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> modules;
  std::vector<std::string> sets;  // TOKEN=VALUE, read once the names are known
  std::optional<std::string> tokens_path;
  std::vector<Click> clicks;
  int updates = 1;
  bool json = false;
  std::optional<PngOptions> png;
  PngOptions png_settings;
  GoldenOptions expect;
  // Options wherever they stand; the one word that is no option is the module.
  read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
    if (is_operand(option)) {
      modules.push_back(option);
    } else if (option == "--set") {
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
    } else if (expect.take(option, operand)) {
    } else {
      throw UsageError("unknown option " + quoted(option));
    }
  });
  if (modules.empty()) throw UsageError("run needs a module");
  if (modules.size() > 1) throw UsageError("run takes one module, not also " + gaugehost::quoted(modules[1]));
  expect.check();
  const std::string& module = modules.front();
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

  // Made first, so that a folder with nothing stored is refused before the gauge runs.
  std::optional<GoldenFrames> golden;
  if (expect.folder) golden.emplace(*expect.folder, expect.update, expect.tolerance.value_or(0));
  TokenStore tokens;
  auto gauge = RemoteGauge::load(module, tokens);
  if (png) check_png_size(gauge->width(), gauge->height(), png->zoom, png->file);
  gauge->start();
  for (const auto& [token, value] : values) tokens.set(token, value);
  gauge->update(updates);
  for (const Click& click : clicks) {
    gauge->click(click.x, click.y);
    gauge->update(1);
  }
  const GaugeState state = gauge->state(&names);
  // With --expect its summary line says how the run went, in place of the state's.
  if (json) {
    out << to_json(state) << "\n";
  } else if (!expect.folder) {
    out << summary(state);
  }
  if (png) {
    render_png(*gauge, *png);
  }
  int status = 0;
  if (golden) {
    // The last frame as a flight of one: the picture at the gauge's own size over the backdrop
    // (--zoom enlarges only --png's), and the state as --json prints it.
    golden->frame(1, gauge->render(png_settings.render), to_json(state));
    status = golden->finish(1, out, err);
  }
  gauge->end();
  return status;
}

void play(const std::string& script_path, std::ostream& out, const TokenNames* names) {
  const PlayScript script = PlayScript::read(script_path, names);
  // Every relative path in a script is taken from the script's own folder.
  const std::filesystem::path folder = std::filesystem::path(script_path).parent_path();
  const auto in_folder = [&](const std::string& path) {
    const std::filesystem::path p(path);
    return (p.is_relative() ? folder / p : p).string();
  };
  TokenStore tokens;  // the simulator's values, kept across the gauges the script loads
  std::unique_ptr<RemoteGauge> gauge;
  auto loaded = [&]() -> RemoteGauge& {
    if (!gauge) throw GaugeError("no gauge is loaded");
    return *gauge;
  };
  // The library calls since the previous state, kept across loads.
  std::vector<LibraryCallName> calls;
  auto take_calls = [&] {
    if (!gauge) return;
    for (LibraryCallName& call : gauge->take_library_calls()) calls.push_back(std::move(call));
  };
  auto unload = [&] {
    if (!gauge) return;
    gauge->unload();
    take_calls();
    gauge.reset();
  };
  for (const PlayCommand& c : script.commands) {
    try {
      switch (c.kind) {
        case PlayCommand::Load:
          unload();
          gauge = RemoteGauge::load(in_folder(c.path), tokens);
          gauge->start();
          break;
        case PlayCommand::Set:
          tokens.set(c.token, c.value);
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
          GaugeState state = loaded().state(names);
          // The library calls since the previous state, where this build can watch them.
          take_calls();
          state.library_calls.emplace();
          state.library_calls->swap(calls);
          out << to_json(state) << "\n" << std::flush;  // kept even if a later line crashes the module
          break;
        }
        case PlayCommand::End: {
          RemoteGauge& g = loaded();
          if (g.running()) g.end();
          unload();
          break;
        }
      }
    } catch (const std::exception& e) {
      throw GaugeError(script_path + ":" + std::to_string(c.line) + ": " + e.what());
    }
  }
}

}  // namespace gaugehost
