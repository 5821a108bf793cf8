// Flying a flight script on a panel: the frames, their pictures, the per-frame records and the
// progress lines.
#include "remote/panel_flight.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "common/format.h"
#include "output/draw.h"
#include "output/state.h"
#include "framework/abi/element_kind.h"
#include "remote/frame_loop.h"

namespace gaugehost {
namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}


void write_csv_header(const Panel& panel, const FlightScript& script, std::ostream& csv) {
  csv << "frame,time_s";
  for (const auto& named : script.token_names()) {
    csv << ',' << csv_field(named.column());
  }
  for (std::size_t k = 0; k < panel.size(); ++k) {
    const RemoteGauge* gauge = panel.gauge_at(k);
    if (gauge == nullptr) continue;
    const auto& elements = gauge->model().elements;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].kind == StringKind) csv << ',' << csv_field(gauge->name() + "." + std::to_string(i));
      if (elements[i].kind == IconKind) csv << ',' << csv_field(gauge->name() + "." + std::to_string(i) + ".frame");
    }
  }
  csv << '\n';
}

// Writes the frame's records and returns its JSON line (empty when nothing asks for it).
std::string write_frame_record(const Panel& panel, const FlightScript& script, int frame, const FlightOutput& output,
                               std::vector<std::size_t>& sent_before) {
  const bool json = output.states != nullptr || output.each_frame;
  if (!json && output.csv == nullptr) return {};
  // One state per gauge, the one panel --json prints, for both records.
  std::vector<std::optional<GaugeState>> states(panel.size());
  for (std::size_t k = 0; k < panel.size(); ++k) {
    if (panel.gauge_at(k) != nullptr) states[k] = panel.state(k, &script.names());
  }
  std::string line;
  if (json) {
    std::string gauges = "[";
    bool first = true;
    for (std::size_t k = 0; k < panel.size(); ++k) {
      if (!states[k]) continue;
      GaugeState state = *states[k];
      const std::size_t sent = state.key_events.size();
      state.key_events.erase(state.key_events.begin(),
                             state.key_events.begin() + static_cast<std::ptrdiff_t>(std::min(sent_before[k], sent)));
      sent_before[k] = sent;
      if (!first) gauges += ',';
      first = false;
      gauges += to_json(state);
    }
    line = frame_json(static_cast<uint64_t>(frame), gauges + "]");
    if (output.states != nullptr) {
      line += '\n';
      output.states->write(line.data(), static_cast<std::streamsize>(line.size()));
      line.pop_back();
      if (!*output.states) throw GaugeError("cannot write the frame states");
    }
  }
  if (output.csv != nullptr) {
    // The row made whole, then written in one piece: a file gets it as it comes, not at the end.
    std::string row = std::to_string(frame) + ',' + csv_number(frame / output.frames_per_second);
    const TokenStore& store = panel.tokens();
    for (const auto& named : script.token_names()) row += ',' + csv_number(named.units(store.get(named.token)));
    for (std::size_t k = 0; k < panel.size(); ++k) {
      if (!states[k]) continue;
      // A column for every readout (its text) and every icon, a lamp among them (the frame it
      // shows), as in the header; an element the gauge hides shows nothing on the panel, so its
      // field is empty too.
      const auto& elements = panel.gauge_at(k)->model().elements;
      const auto& shown = states[k]->elements;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].kind != StringKind && elements[i].kind != IconKind) continue;
        row += ',';
        if (i >= shown.size() || shown[i].hidden) continue;
        row += elements[i].kind == StringKind ? csv_field(shown[i].text) : std::to_string(shown[i].frame);
      }
    }
    row += '\n';
    output.csv->write(row.data(), static_cast<std::streamsize>(row.size()));
    if (!*output.csv) throw GaugeError("cannot write the frame table");
  }
  return line;
}

}  // namespace

int fly(Panel& panel, const FlightScript& script, const FlightOutput& output) {
  int drawn = 0;
  int reported = 0;
  auto report = [&](bool last) {
    if (output.progress == nullptr || script.frame_count() == 0) return;
    std::ostream& progress = *output.progress;
    if (output.progress_on_terminal) {
      progress << "\rfly: frame " << drawn << "/" << script.frame_count() << (last ? "\n" : "") << std::flush;
    } else if (const int tenth = static_cast<int>(drawn * 10LL / script.frame_count()); tenth != reported || last) {
      if (tenth != reported) progress << "fly: frame " << drawn << "/" << script.frame_count() << "\n" << std::flush;
      reported = tenth;
    }
  };
  // Without pictures to write the frames are only updated: a flight checks quickly.
  const bool draw_frames = output.frame_folder || output.ppm != nullptr || output.each_frame;
  if (output.frame_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*output.frame_folder, ec);
    if (ec) throw GaugeError("cannot make the folder " + *output.frame_folder + ": " + ec.message());
  }
  std::vector<std::size_t> sent_before(panel.size(), 0);
  if (output.csv != nullptr) write_csv_header(panel, script, *output.csv);
  FlightPlayer player(script);
  FrameLoop loop(panel);
  FrameInput input;
  input.flight = &player;
  input.draw = draw_frames;
  try {
    for (;;) {
      const FrameResult result = loop.run(input);
      if (!result.flight_error.empty()) throw GaugeError(result.flight_error);
      if (!result.flight_more) break;
      ++drawn;
      const std::string state = write_frame_record(panel, script, drawn, output, sent_before);
      if (result.picture != nullptr) {
        const Image& picture = *result.picture;
        if (output.frame_folder) {
          char file[32];
          std::snprintf(file, sizeof file, "frame%04d.png", drawn);
          write_png(picture, (std::filesystem::path(*output.frame_folder) / file).string());
        }
        if (output.ppm != nullptr) write_ppm(picture, *output.ppm);
        if (output.each_frame) output.each_frame(drawn, picture, state);
      }
      report(false);
    }
  } catch (const std::exception&) {
    if (output.progress_on_terminal && output.progress != nullptr && drawn > 0) *output.progress << "\n";
    throw;
  }
  if (output.ppm != nullptr) output.ppm->flush();
  if (output.last_png) write_png(panel.render(), *output.last_png);
  report(true);
  return drawn;
}

}  // namespace gaugehost
