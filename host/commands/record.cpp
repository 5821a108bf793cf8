// gaugehost record: a running simulator's values as they arrive, written as a table with a time
// column that `fly` and `serve` play back (FlightScript::from_recording).
#include "commands/record.h"

#include "common/errors.h"

#if defined(_WIN32)

namespace gaugehost {

int record_command(const std::vector<std::string>&, std::ostream&, std::ostream&) {
  throw GaugeError("record is not available in the Windows build; run the Linux build (dist/gaugehost-linux record)");
}

}  // namespace gaugehost

#else

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "commands/panel_source.h"
#include "live/sim_input.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"

namespace gaugehost {

namespace {

std::atomic<bool> interrupted{false};
void on_interrupt(int) { interrupted = true; }

}  // namespace

int record_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PanelSource source;
  std::optional<std::string> input_address, protocol_path, file;
  double seconds = 0.0;  // 0: until interrupted
  read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
    if (is_operand(option)) {
      if (file) throw UsageError("record writes one file, not also " + quoted(option));
      file = option;
    } else if (source.take(option, operand)) {
    } else if (option == "--input") input_address = operand();
    else if (option == "--protocol") protocol_path = operand();
    else if (option == "--seconds") {
      seconds = parse_value(operand());
      if (!(seconds > 0.0 && seconds <= 86400.0)) throw UsageError("--seconds must be from 0 to 86400");
    } else throw UsageError("unknown option " + quoted(option));
  });
  if (!input_address) throw UsageError("record needs --input udp:[ADDRESS:]PORT");
  if (!protocol_path) throw UsageError("record needs --protocol FILE (the simulator's generic-protocol file)");
  if (!file) throw UsageError("record needs the file to write");
  const PanelFile panel = panel_file_for(source.panel_path, err);
  const TokenNames names = token_names_for(panel, source.tokens_path);
  const std::shared_ptr<SimInput> listening = open_sim_input(*input_address, *protocol_path, panel, names);
  SimInput& input = *listening;
  // The columns: each token fed, once, in the order of the mapping, in its unit.
  std::vector<TokenName> columns;
  for (const auto& [index, fed] : input.mapping()) {
    bool seen = false;
    for (const TokenName& c : columns) seen = seen || c.token == fed.token.token;
    if (!seen) columns.push_back(fed.token);
  }
  OutputFile output(*file);
  std::ostream& csv = output.stream();
  csv << "time_s";
  for (const TokenName& c : columns) csv << ',' << (c.name.empty() ? std::to_string(c.token) : c.column());
  csv << '\n';

  input.keep_records();
  interrupted = false;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  struct sigaction old_int {}, old_term {};
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);
  err << "gaugehost: recording " << input.status().source << " into " << terminal_text(*file)
      << (seconds > 0 ? " for " + shortest_number(seconds) + " s" : std::string(" until Ctrl-C")) << "\n";
  const auto began = std::chrono::steady_clock::now();
  std::optional<SimInput::Clock::time_point> first;
  std::map<uint32_t, double> values;  // the latest of each token: a row holds every column
  uint64_t rows = 0;
  auto last_note = began;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const bool done = interrupted || (seconds > 0 && now - began >= std::chrono::duration<double>(seconds));
    for (const auto& [at, record] : input.take_records()) {
      if (!first) first = at;
      for (const auto& [token, value] : record) values[token] = value;
      // Microseconds: finer than any simulator sends, and short enough to read.
      csv << shortest_number(std::round(std::chrono::duration<double>(at - *first).count() * 1e6) / 1e6);
      for (const TokenName& c : columns) {
        const auto it = values.find(c.token);
        csv << ',';
        if (it != values.end()) csv << csv_number(c.units(it->second));
      }
      csv << '\n';
      ++rows;
    }
    if (done) break;
    // Progress, a line a second on the terminal: what came, and what could not be read.
    if (now - last_note >= std::chrono::seconds(1)) {
      last_note = now;
      const InputStatus s = input.status();
      err << "gaugehost: " << rows << " rows, " << s.datagrams << " datagrams (" << s.bad << " bad"
          << (s.last_error.empty() ? "" : ": " + terminal_text(s.last_error)) << ")"
          << (s.age ? "" : ", nothing yet") << "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  output.commit();
  const InputStatus s = input.status();
  out << terminal_text(*file) << ": " << rows << " rows from " << s.datagrams << " datagrams (" << s.bad << " bad)\n";
  return 0;
}

}  // namespace gaugehost

#endif
