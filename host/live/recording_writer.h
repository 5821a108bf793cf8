// A recording being written, as `record` writes it and `serve --record` beside the panel: a header
// of `time_s` and a column a token the simulator feeds (its name with its unit, or its number),
// then a row for each record as it arrived, every value in the shortest text that reads back,
// each row holding the latest value of every column. With key events, an `events` column holds
// what a row's click sent the simulator ("66241 set /controls/switches/master-bat 1"), on a row
// of its own at the time it was sent; players of the recording pass over that column for the
// values and show what it says.
#pragma once

#if !defined(_WIN32)

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "live/sim_input.h"
#include "scripts/tokens.h"

namespace gaugehost {

class RecordingWriter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr const char* EventsColumn = "events";

  // Opens the file (beside its target, renamed on commit) and writes the header. Throws
  // GaugeError when it cannot be written.
  RecordingWriter(const std::string& path, const InputMap& mapping, bool events);

  // [one thread, in time order] Rows for records as they arrived.
  void write(const std::vector<InputRecord>& records);
  // A row for what a key event sent the simulator, at the time it was sent (the values as they
  // stand); the text holds no comma or line end (property paths and numbers only).
  void write_event(Clock::time_point at, const std::string& sent);
  uint64_t rows() const { return rows_; }
  // Every row written under the file's own name.
  void commit();

 private:
  void row_time(Clock::time_point at);
  void row_values();

  OutputFile output_;
  std::ostream& csv_;
  bool events_;
  std::vector<TokenName> columns_;
  std::optional<Clock::time_point> first_;
  std::map<uint32_t, double> values_;  // the latest of each token, in its unit
  uint64_t rows_ = 0;
  std::string text_;  // a batch of rows, written at once (the file is written unbuffered)
};

}  // namespace gaugehost

#endif
