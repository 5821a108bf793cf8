#if !defined(_WIN32)

#include "live/recording_writer.h"

#include <cmath>
#include <ostream>

#include "common/format.h"

namespace gaugehost {

RecordingWriter::RecordingWriter(const std::string& path, const InputMap& mapping, bool events)
    : output_(path), csv_(output_.stream()), events_(events) {
  // The columns: each token fed, once, in the order of the mapping, in its unit.
  for (const auto& [index, fed] : mapping) {
    bool seen = false;
    for (const TokenName& c : columns_) seen = seen || c.token == fed.token.token;
    if (!seen) columns_.push_back(fed.token);
  }
  csv_ << "time_s";
  for (const TokenName& c : columns_) csv_ << ',' << (c.name.empty() ? std::to_string(c.token) : c.column());
  if (events_) csv_ << ',' << EventsColumn;
  csv_ << '\n';
}

void RecordingWriter::row_time(Clock::time_point at) {
  if (!first_) first_ = at;
  // Microseconds: finer than any simulator sends, and short enough to read. A key event sent
  // before the first record is at 0.
  const double seconds = std::max(0.0, std::chrono::duration<double>(at - *first_).count());
  text_ += shortest_number(std::round(seconds * 1e6) / 1e6);
}

void RecordingWriter::row_values() {
  for (const TokenName& c : columns_) {
    const auto it = values_.find(c.token);
    text_ += ',';
    if (it != values_.end()) text_ += csv_number(it->second);
  }
}

void RecordingWriter::write(const std::vector<InputRecord>& records) {
  text_.clear();
  for (const InputRecord& record : records) {
    for (const auto& [token, value] : record.values) values_[token] = value;
    row_time(record.at);
    row_values();
    if (events_) text_ += ',';
    text_ += '\n';
    ++rows_;
  }
  csv_ << text_;
}

void RecordingWriter::write_event(Clock::time_point at, const std::string& sent) {
  if (!events_) return;
  text_.clear();
  row_time(at);
  row_values();
  text_ += ',' + sent + '\n';
  ++rows_;
  csv_ << text_;
}

void RecordingWriter::commit() { output_.commit(); }

}  // namespace gaugehost

#endif
