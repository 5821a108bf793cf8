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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/panel_source.h"
#include "live/recording_writer.h"
#include "live/sim_input.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"

namespace gaugehost {

namespace {

using Clock = std::chrono::steady_clock;

// Records read but not yet written, at most: minutes of a simulator's usual output should the
// file fall behind for a while, and few enough to write whole within a second when the
// recording stops. What comes beyond them is dropped and counted.
constexpr std::size_t MaxPendingRows = 20000;
// Rows made and written between two looks at the clock and the signals.
constexpr std::size_t RowsAtATime = 256;
// How long one pass may write before it looks at the clock, the signals and the progress.
constexpr auto PassTime = std::chrono::milliseconds(100);

// SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed) end a recording, taken by the
// recorder's own loop rather than a handler: blocked in this thread from the start (the input's
// reader blocks every signal), so none can end the process between two rows, and the rows are
// committed under the file's own name whichever comes. A signal the program was started
// ignoring (SIGHUP under nohup, SIGINT in a background job) stays ignored. A broken pipe on
// stderr is no reason to lose the file either: SIGPIPE is ignored meanwhile, the write fails.
// Everything is put back as it was on the way out.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction now {};
      if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
      sigaddset(&set_, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~StopSignals() {
    // A second Ctrl-C while the last rows were written is spent here, not on the process.
    while (taken() != 0) {
    }
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that came, waiting at most `wait` for one; 0 for none.
  int taken(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
    const timespec limit{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000L};
    const int signal = sigtimedwait(&set_, nullptr, &limit);
    return signal > 0 ? signal : 0;
  }

 private:
  sigset_t set_{};
  sigset_t old_mask_{};
  struct sigaction old_pipe_ {};
};

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

// What came besides the rows, with the reason or the sender behind a count that is not 0:
// "2 bad (the last: ...), 0 dropped by the system, 5 refused (the last from ADDRESS:PORT, 5 of
// its datagrams)".
std::string counts_text(const InputStatus& s) {
  std::string text = std::to_string(s.bad) + " bad";
  if (s.bad > 0) text += " (the last: " + terminal_text(s.last_error) + ")";
  text += ", " + std::to_string(s.dropped) + " dropped by the system, " + std::to_string(s.refused) + " refused";
  if (s.refused > 0) {
    text += " (the last from " + terminal_text(s.refused_from) + ", " + std::to_string(s.refused_from_count) +
            " of its datagrams)";
  }
  if (s.overflow > 0) {
    text += ", " + std::to_string(s.overflow) + " rows beyond the " + std::to_string(MaxPendingRows) + " waiting to be written";
  }
  return text;
}

}  // namespace

int record_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  PanelSource source;
  std::optional<std::string> input_address, protocol_path, file;
  InputOptions options;
  options.keep_records = MaxPendingRows;
  double seconds = 0.0;  // 0: until interrupted
  read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
    if (is_operand(option)) {
      if (file) throw UsageError("record writes one file, not also " + quoted(option));
      file = option;
    } else if (source.take(option, operand)) {
    } else if (option == "--input") input_address = operand();
    else if (option == "--input-from") options.from = InputSender::parse(operand());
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
  // Before the reader starts, so that its thread starts with them blocked too.
  const StopSignals signals;
  const std::shared_ptr<SimInput> listening =
      open_sim_input(*input_address, *protocol_path, panel, names, std::move(options));
  SimInput& input = *listening;
  RecordingWriter recording(*file, input.mapping(), false);
  err << "gaugehost: recording " << input.status().source << " into " << terminal_text(*file)
      << (seconds > 0 ? " for " + shortest_number(seconds) + " s" : std::string(" until Ctrl-C")) << "\n";
  const auto began = Clock::now();
  const auto deadline = seconds > 0 ? std::optional(began + std::chrono::duration_cast<Clock::duration>(
                                                                std::chrono::duration<double>(seconds)))
                                    : std::nullopt;
  int stopped_by = 0;
  auto last_note = began;
  for (;;) {
    // A pass writes what waits for at most PassTime, so that however fast datagrams come the
    // clock, the signals and the progress are looked at several times a second.
    const auto pass = Clock::now();
    bool idle = true;
    while (Clock::now() - pass < PassTime) {
      const std::vector<InputRecord> records = input.take_records(RowsAtATime);
      if (records.empty()) break;
      idle = false;
      recording.write(records);
    }
    const auto now = Clock::now();
    if ((stopped_by = signals.taken()) != 0 || (deadline && now >= *deadline)) break;
    // Progress, a line a second on the terminal: what came, and what could not be used.
    if (now - last_note >= std::chrono::seconds(1)) {
      last_note = now;
      const InputStatus s = input.status();
      err << "gaugehost: " << shortest_number(std::floor(std::chrono::duration<double>(now - began).count())) << " s, "
          << recording.rows() << " rows, " << s.datagrams << " datagrams"
          << (s.sender.empty() ? std::string() : " from " + terminal_text(s.sender)) << " (" << counts_text(s) << ")"
          << (s.age ? "" : ", nothing yet") << "\n";
    }
    if (idle) {
      // Nothing waited: rest until a signal, the deadline or the next look.
      auto rest = std::chrono::milliseconds(50);
      if (deadline) rest = std::min(rest, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
      if ((stopped_by = signals.taken(rest)) != 0) break;
    }
  }
  // Nothing more is read; what was read is written, every row of it.
  input.stop();
  for (std::vector<InputRecord> records; !(records = input.take_records(RowsAtATime)).empty();) recording.write(records);
  recording.commit();
  const InputStatus s = input.status();
  out << terminal_text(*file) << ": " << recording.rows() << " rows from " << s.datagrams << " datagrams"
      << (s.sender.empty() ? std::string() : " of " + terminal_text(s.sender))
      << (stopped_by != 0 ? ", stopped by " + signal_name(stopped_by) : std::string()) << " (" << counts_text(s) << ")\n";
  return 0;
}

}  // namespace gaugehost

#endif
