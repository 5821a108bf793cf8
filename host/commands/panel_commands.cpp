// gaugehost panel and gaugehost fly: their options, checked before any module is loaded, and
// what they print and write.
#include "commands/panel_commands.h"

#include <cstdio>
#include <iostream>
#include <optional>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "commands/golden_frames.h"
#include "commands/panel_source.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/parse.h"
#include "output/state.h"
#include "remote/panel.h"
#include "remote/frame_loop.h"
#include "remote/panel_flight.h"
#include "remote/token_store.h"
#include "scripts/flight_script.h"

namespace gaugehost {
namespace {

// Whether progress goes to a terminal (standard error itself), where one line can be redrawn.
bool on_terminal(const std::ostream& err) {
  if (&err != &std::cerr) return false;
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

// The options are gathered first and checked against the panel file and its token names before
// Panel::load, so a bad --set, --switch or --click fails as a UsageError without any module being
// loaded.
int panel_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PanelSource source;
  std::vector<std::string> sets;
  std::vector<std::pair<uint32_t, std::string>> switches;
  std::vector<PanelClick> clicks;
  // One update by default; --updates takes 0 to 100000.
  int updates = 1;
  bool json = false;
  std::optional<std::string> png;
  // Splits at the first separator only, so "A=1=2" gives "A" and "1=2"; text with no separator
  // throws GaugeError.
  auto pair_of = [](const std::string& text, char separator, const std::string& what) {
    const auto at = text.find(separator);
    if (at == std::string::npos) throw GaugeError(quoted(text) + " is not " + what);
    return std::make_pair(text.substr(0, at), text.substr(at + 1));
  };
  read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
    if (source.take(option, operand)) {
    } else if (option == "--set") {
      const std::string& text = operand();
      // Only the form is checked here; the whole text is kept, because names.assignment reads it
      // once the token names are known.
      pair_of(text, '=', "TOKEN=VALUE");
      sets.push_back(text);
    } else if (option == "--switch") {
      const auto [event, token] = pair_of(operand(), '=', "EVENT=TOKEN");
      switches.emplace_back(parse_token(event), token);
    } else if (option == "--updates") {
      updates = whole(operand(), 0, 100000, "--updates");
    } else if (option == "--click") {
      const std::string first = operand();
      PanelClick click;
      std::string point = first;
      // A first operand with no comma is a gauge name, and the point is the next operand: "--click
      // dial 10,20" gives gauge "dial", x 10, y 20, while "--click 10,20" gives a point on the
      // whole panel.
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
  });
  const PanelFile file = panel_file_for(source.panel_path, err);
  const TokenNames names = token_names_for(file, source.tokens_path);
  std::vector<std::pair<uint32_t, double>> values;
  try {
    for (const std::string& text : sets) values.push_back(names.assignment(text));
    // The result is dropped: this call only makes an unknown token fail before loading.
    for (auto& [event, token] : switches) names.resolve(token);
    for (const PanelClick& click : clicks) {
      if (!click.gauge.empty()) {
        // A layout built from the file alone only shows whether the gauge name is known; whether
        // the point falls inside that gauge is checked against the loaded panel's layout further
        // down.
        PanelLayout named;
        for (const PanelGaugeEntry& entry : file.gauges) named.places.push_back(place_box(entry));
        named.known(click.gauge);
      } else {
        check_on_panel(file.width, file.height, click.x, click.y);
      }
    }
  } catch (const GaugeError& e) {
    throw UsageError(e.what());
  }
  TokenStore tokens;
  // A --dir folder wins; without one, the current folder or the program's, whichever holds more of
  // the panel's modules.
  auto panel = Panel::load(file, source.folder.empty() ? default_module_folder(file) : source.folder, tokens, &err);
  for (const PanelClick& click : clicks) {
    if (click.gauge.empty()) continue;
    try {
      check_inside(panel->layout().known(click.gauge), click.x, click.y);
    } catch (const GaugeError& e) {
      throw UsageError(e.what());
    }
  }
  // The second resolve cannot fail, since every token passed the first one before loading.
  for (const auto& [event, token] : switches) panel->add_switch(event, names.resolve(token).token);
  // A frame of the values and the updates asked for, then a frame for each click with its update.
  FrameLoop loop(*panel);
  FrameInput input;
  input.values = values;
  input.updates = updates;
  // The first frame carries the --set values and the updates, and no click.
  loop.run(input);
  for (const PanelClick& click : clicks) {
    // The input is reset so that the values and updates are not applied again with each click;
    // each click gets a frame of its own.
    input = FrameInput{};
    input.clicks = std::span(&click, 1);
    // A refused click ends the command with the first refusal's text, after the frames before it
    // have run.
    if (const FrameResult result = loop.run(input); !result.refused->empty()) throw GaugeError(result.refused->front());
  }
  if (json) {
    for (std::size_t k = 0; k < panel->size(); ++k) {
      // Gauge slots left empty print nothing, so there is one JSON line per loaded gauge.
      if (panel->gauge_at(k) != nullptr) out << to_json(panel->state(k, &names)) << "\n";
    }
  }
  if (png) {
    write_png(panel->render(), *png);
    // With --json the size line is left out, and the output holds only JSON lines.
    if (!json) out << *png << ": panel " << panel->width() << " x " << panel->height() << "\n";
  }
  return 0;
}

int fly_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PanelSource source;
  FlightOutput output;
  std::optional<std::string> ppm_path, states_path, csv_path;
  GoldenOptions expect;
  std::vector<std::string> scripts;
  ScriptContext recording;  // the rate a recording is played at
  // Options wherever they stand; the one word that is no option is the script.
  read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
    // Every bare word is kept, so that having none or more than one can be reported after all the
    // options are read.
    if (is_operand(option)) {
      scripts.push_back(option);
    } else if (source.take(option, operand)) {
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
    } else if (expect.take(option, operand)) {
    } else if (option == "--fps") {
      // --fps is capped at 1000 and --speed at 100.
      recording.frames_per_second = parse_rate(operand(), "--fps", 1000.0);
    } else if (option == "--speed") {
      recording.speed = parse_rate(operand(), "--speed", 100.0);
    } else {
      throw UsageError("unknown option " + quoted(option));
    }
  });
  if (scripts.empty()) throw UsageError("fly needs a script");
  if (scripts.size() > 1) throw UsageError("fly takes one script, not also " + gaugehost::quoted(scripts[1]));
  if (!output.frame_folder && !ppm_path && !output.last_png && !states_path && !csv_path && !expect.folder) {
    throw UsageError("fly writes nothing without --frames, --ppm, --png, --states, --csv or --expect");
  }
  expect.check();
  // Standard output takes one stream; two would interleave.
  if ((ppm_path == "-") + (states_path == "-") + (csv_path == "-") > 1) {
    throw UsageError("only one of --ppm, --states and --csv can go to standard output");
  }
  const PanelFile file = panel_file_for(source.panel_path, err);
  const TokenNames names = token_names_for(file, source.tokens_path);
  TokenStore tokens;
  auto panel = Panel::load(file, source.folder.empty() ? default_module_folder(file) : source.folder, tokens, &err);
  // The script is read only after the panel is loaded, since it reads its tokens through these
  // names and this layout; both stay alive until the command returns.
  recording.names = &names;
  recording.layout = &panel->layout();
  const FlightScript script = FlightScript::read(scripts.front(), recording);
  // Streamed into a temporary beside the file and renamed only when the whole flight is drawn:
  // a flight that fails halfway leaves the old file.
  std::optional<OutputFile> ppm_file;
  if (ppm_path) {
    if (*ppm_path == "-") {
#if defined(_WIN32)
      // Only when the stream really is the standard output can its mode be switched.
      if (&out == &std::cout) _setmode(_fileno(stdout), _O_BINARY);  // no \r before each \n
#endif
      output.ppm = &out;
    } else {
      ppm_file.emplace(*ppm_path);
      output.ppm = &ppm_file->stream();
    }
  }
  // The frame records too, as they come, so a flight of any length takes no more memory for them
  // ("-": standard output).
  std::optional<OutputFile> states_file, csv_file;
  // Gives no stream when the record is not asked for, the command's output for "-", and otherwise
  // a new OutputFile held in `file`.
  auto record_to = [&](const std::optional<std::string>& path, std::optional<OutputFile>& file) -> std::ostream* {
    if (!path) return nullptr;
    if (*path == "-") return &out;
    return &file.emplace(*path).stream();
  };
  output.states = record_to(states_path, states_file);
  output.csv = record_to(csv_path, csv_file);
  output.frames_per_second = recording.frames_per_second;
  std::optional<GoldenFrames> golden;
  if (expect.folder) {
    golden.emplace(*expect.folder, expect.update, expect.tolerance.value_or(0));
    // Called for each frame, the callback compares that frame and its state with the golden
    // folder's; it captures `golden` by reference, which lives until the command returns.
    output.each_frame = [&](int frame, const Image& picture, const std::string& state) {
      golden->frame(frame, picture, state);
    };
  }
  output.progress = &err;
  output.progress_on_terminal = on_terminal(err);
  const int drawn = fly(*panel, script, output);
  // Commits come only after fly returns, so a flight that throws never replaces any of these
  // files.
  if (ppm_file) ppm_file->commit();
  if (states_file) states_file->commit();
  if (csv_file) csv_file->commit();
  // With --expect its own summary line says how the flight went.
  if (!expect.folder && (!ppm_path || *ppm_path != "-") && states_path != "-" && csv_path != "-") {
    out << args[1] << ": " << drawn << " frames of " << panel->width() << " x " << panel->height() << "\n";
  }
  // With --expect, finish decides the exit status from the comparison; otherwise the command
  // returns 0.
  return golden ? golden->finish(drawn, out, err) : 0;
}

}  // namespace gaugehost
