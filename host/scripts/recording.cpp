#include "scripts/recording.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"

namespace gaugehost {
namespace {

// Read ahead a piece at a time: a row is found within a few of them.
constexpr std::size_t PieceBytes = 64 << 10;

class FileSource final : public RecordingSource {
 public:
  explicit FileSource(const std::string& path) : file_(path, "recording") {}
  uint64_t size() const override { return file_.size(); }
  std::size_t read_at(uint64_t offset, char* data, std::size_t size) const override {
    return file_.read_at(offset, data, size);
  }

 private:
  InputFile file_;
};

class TextSource final : public RecordingSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  uint64_t size() const override { return text_.size(); }
  std::size_t read_at(uint64_t offset, char* data, std::size_t size) const override {
    if (offset >= text_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(size, text_.size() - offset);
    std::memcpy(data, text_.data() + offset, count);
    return count;
  }

 private:
  std::string text_;
};

// A line that holds no row: empty, or only the \r of a CRLF line end.
bool blank(std::string_view line) { return line.empty() || line == "\r"; }

// The last line of the source from `from` on that is not blank, into `line`; false when there is
// none. Read from the end, a piece at a time, so a long recording is not read through; a line
// longer than a row may be is a GaugeError.
bool last_line(const RecordingSource& source, uint64_t from, std::string& line) {
  std::vector<char> piece(PieceBytes);
  uint64_t end = source.size();  // the current line ends here (exclusive)
  line.clear();                  // its bytes read so far, back to front
  while (end > from) {
    const uint64_t start = end - std::min<uint64_t>(piece.size(), end - from);
    const std::size_t count = static_cast<std::size_t>(end - start);
    if (source.read_at(start, piece.data(), count) != count) {
      throw GaugeError("the recording changed while it was read");
    }
    for (std::size_t i = count; i-- > 0;) {
      if (piece[i] != '\n') {
        line += piece[i];
        if (line.size() > Recording::MaxRowBytes) {
          throw GaugeError("a row of more than " + std::to_string(Recording::MaxRowBytes) + " bytes");
        }
        continue;
      }
      std::reverse(line.begin(), line.end());
      if (!blank(line)) return true;
      line.clear();
    }
    end = start;
  }
  std::reverse(line.begin(), line.end());
  return !blank(line);
}

}  // namespace

std::shared_ptr<const RecordingSource> RecordingSource::file(const std::string& path) {
  return std::make_shared<FileSource>(path);
}

std::shared_ptr<const RecordingSource> RecordingSource::text(std::string text) {
  return std::make_shared<TextSource>(std::move(text));
}

std::shared_ptr<const Recording> Recording::open(std::shared_ptr<const RecordingSource> source, const std::string& name,
                                                 const ScriptContext& context, int max_frames) {
  if (!(context.frames_per_second > 0.0 && context.frames_per_second <= 1000.0) ||
      !(context.speed > 0.0 && context.speed <= 1000.0)) {
    throw GaugeError(name + ": a recording plays at up to 1000 frames a second, up to 1000 times as fast");
  }
  std::shared_ptr<Recording> recording(new Recording);
  recording->source_ = std::move(source);
  recording->name_ = name;
  recording->frames_per_second_ = context.frames_per_second;
  recording->frame_seconds_ = context.speed / context.frames_per_second;
  RecordingReader reader(*recording);  // from the first byte, as nothing is read yet
  reader.line_number_ = 0;

  // The header: the time column, then a token or something passed over in each.
  if (!reader.next_line()) throw GaugeError(name + ":1: a recording with no header");
  reader.split(reader.line_);
  if (reader.fields_.size() > MaxColumns) {
    throw GaugeError(name + ":1: a header of more than " + std::to_string(MaxColumns) + " columns");
  }
  for (const auto& [at, length] : reader.fields_) recording->header_.push_back(reader.field_text_.substr(at, length));
  recording->rows_from_ = reader.buffer_at_ + reader.used_;
  const std::vector<std::string>& header = recording->header_;
  recording->in_seconds_ = header[0] == "time_s";
  // A column is the last name it matches, by itself or with its unit.
  const std::vector<TokenName> none;
  const std::vector<TokenName>& names = context.names != nullptr ? context.names->all() : none;
  std::map<std::string, std::size_t, std::less<>> named;
  for (std::size_t i = 0; i < names.size(); ++i) {
    named[names[i].name] = i;
    named[names[i].column()] = i;
  }
  std::map<uint32_t, std::size_t> slot_of;  // token -> slot
  recording->columns_.resize(header.size());
  bool any = false;
  for (std::size_t i = 1; i < header.size(); ++i) {
    if (header[i] == "events") recording->events_column_ = i;
    const auto it = named.find(header[i]);
    if (it == named.end()) continue;
    Column& column = recording->columns_[i];
    column.name = names[it->second];
    column.slot = slot_of.try_emplace(column.name->token, slot_of.size()).first->second;
    any = true;
  }
  if (!any) throw GaugeError(name + ":1: no column names a token of the panel");
  recording->slots_ = slot_of.size();

  // The last row, for the flight's length. Its line is not known from the end: where it cannot be
  // read, the rows are read from the start, which names the first bad one with its line.
  std::string last;
  bool has_rows = false;
  RecordingRow row;
  try {
    has_rows = last_line(*recording->source_, recording->rows_from_, last);
    if (has_rows) reader.parse(last, 0, row);
  } catch (const GaugeError&) {
    reader.rewind();
    while (reader.next(row)) {
    }
    throw GaugeError(name + ": the recording changed while it was read");
  }
  if (!has_rows) throw GaugeError(name + ": a recording with no rows");
  recording->last_time_ = row.time;
  const double frames = std::floor(row.time / recording->frame_seconds_) + 1.0;
  if (frames > max_frames) {
    throw GaugeError(name + ": more than " + std::to_string(max_frames) + " frames at this rate");
  }
  recording->frames_ = static_cast<int>(frames);
  return recording;
}

RecordingReader::RecordingReader(const Recording& recording) : recording_(&recording), buffer_(PieceBytes) {
  offset_ = recording.rows_from_;
  buffer_at_ = offset_;
  // Room for the rows of a usual table from the start, so that rows growing a digit at a time
  // (the time column) do not each grow the buffers.
  line_.reserve(256);
  field_text_.reserve(256);
  scratch_.reserve(64);
  fields_.reserve(16);
}

void RecordingReader::rewind() {
  offset_ = buffer_at_ = recording_->rows_from_;
  buffered_ = used_ = 0;
  line_number_ = 1;
  any_row_ = false;
  last_time_ = 0.0;
}

std::string RecordingReader::where(int line) const { return recording_->name_ + ":" + std::to_string(line) + ": "; }

bool RecordingReader::next_line() {
  line_.clear();
  bool any = false;  // a byte of the line, or its end
  for (;;) {
    if (used_ == buffered_) {
      const uint64_t size = recording_->source_->size();
      if (offset_ >= size) break;
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer_.size(), size - offset_));
      buffered_ = recording_->source_->read_at(offset_, buffer_.data(), want);
      if (buffered_ != want) throw GaugeError(recording_->name_ + ": the recording changed while it was read");
      buffer_at_ = offset_;
      offset_ += buffered_;
      used_ = 0;
    }
    const char* begin = buffer_.data() + used_;
    const char* end = buffer_.data() + buffered_;
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    const std::size_t take = static_cast<std::size_t>((newline != nullptr ? newline : end) - begin);
    if (line_.size() + take > Recording::MaxRowBytes) {
      throw GaugeError(where(static_cast<int>(std::min<long long>(line_number_ + 1, INT_MAX))) + "a row of more than " +
                       std::to_string(Recording::MaxRowBytes) + " bytes");
    }
    line_.append(begin, take);
    any = true;
    used_ += take;
    if (newline != nullptr) {
      ++used_;
      break;
    }
  }
  if (!any) return false;
  if (line_number_ == INT_MAX) {
    throw GaugeError(recording_->name_ + ": more than " + std::to_string(INT_MAX) + " lines");
  }
  ++line_number_;
  return true;
}

void RecordingReader::split(std::string_view text) {
  // A field in double quotes may hold commas, and "" in it is a quote; a \r outside quotes is a
  // CRLF line end's.
  field_text_.clear();
  fields_.clear();
  fields_.emplace_back(0, 0);
  bool in_quotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field_text_ += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
        continue;
      } else {
        field_text_ += c;
      }
    } else if (c == '"') {
      in_quotes = true;
      continue;
    } else if (c == ',') {
      fields_.emplace_back(field_text_.size(), 0);
      continue;
    } else if (c != '\r') {
      field_text_ += c;
    } else {
      continue;
    }
    ++fields_.back().second;
  }
}

void RecordingReader::parse(std::string_view text, int line, RecordingRow& row) {
  split(text);
  const std::vector<std::string>& header = recording_->header_;
  if (fields_.size() != header.size()) {
    throw GaugeError(where(line) + "a row of " + std::to_string(fields_.size()) + " fields under a header of " +
                     std::to_string(header.size()));
  }
  auto field = [&](std::size_t i) {
    return std::string_view(field_text_).substr(fields_[i].first, fields_[i].second);
  };
  row.line = line;
  row.values.clear();
  row.events.clear();
  if (const std::size_t e = recording_->events_column_; e != 0 && e < fields_.size()) row.events.assign(field(e));
  scratch_.assign(field(0));
  try {
    row.time = parse_value(scratch_);
  } catch (const GaugeError&) {
    throw GaugeError(where(line) + header[0] + " " + quoted(scratch_) + " is not a number");
  }
  if (!recording_->in_seconds_) row.time /= recording_->frames_per_second_;
  if (!std::isfinite(row.time) || row.time < 0.0 || (any_row_ && row.time < last_time_)) {
    throw GaugeError(where(line) + header[0] + " " + scratch_ + " is not a time at or after the row before");
  }
  for (std::size_t i = 1; i < fields_.size(); ++i) {
    const Recording::Column& column = recording_->columns_[i];
    if (!column.name || fields_[i].second == 0) continue;  // not a token, or a hidden readout
    scratch_.assign(field(i));
    try {
      row.values.push_back({column.slot, column.name->token, column.name->raw(parse_value(scratch_))});
    } catch (const GaugeError&) {
      throw GaugeError(where(line) + header[i] + " " + quoted(scratch_) + " is not a number");
    }
  }
}

bool RecordingReader::next(RecordingRow& row) {
  while (next_line()) {
    if (blank(line_)) continue;
    parse(line_, static_cast<int>(line_number_), row);
    any_row_ = true;
    last_time_ = row.time;
    return true;
  }
  // The last row must be the one read when the recording was opened.
  if (!any_row_ || std::bit_cast<uint64_t>(last_time_) != std::bit_cast<uint64_t>(recording_->last_time_)) {
    throw GaugeError(recording_->name_ + ": the recording changed while it was read");
  }
  return false;
}

RecordingPlayer::RecordingPlayer(std::shared_ptr<const Recording> recording)
    : recording_(std::move(recording)), reader_(*recording_), sent_(recording_->slots()) {}

void RecordingPlayer::rewind() {
  reader_.rewind();
  row_waiting_ = false;
  std::fill(sent_.begin(), sent_.end(), std::nullopt);
  played_ = 0;
  last_line_ = 0;
  frame_line_ = 0;
  done_ = false;
}

bool RecordingPlayer::next_frame(FlightTarget& target) {
  const std::string& name = recording_->name();
  if (finished()) {
    // The rows behind the last frame are never shown, but checked all the same.
    if (!done_) {
      if (row_waiting_) row_waiting_ = false;
      while (reader_.next(row_)) {
      }
      done_ = true;
    }
    return false;
  }
  const double due = played_ * recording_->frame_seconds();
  bool set = false;
  for (;;) {
    if (!row_waiting_) {
      if (!reader_.next(row_)) {
        done_ = true;
        break;
      }
      row_waiting_ = true;
    }
    if (!(row_.time <= due)) break;
    row_waiting_ = false;
    last_line_ = row_.line;
    if (!row_.events.empty()) target.recorded_event(row_.events);
    for (const RecordingRow::Value& v : row_.values) {
      const uint64_t bits = std::bit_cast<uint64_t>(v.value);
      if (sent_[v.slot] == bits) continue;
      sent_[v.slot] = bits;
      set = true;
      try {
        target.set_token(v.token, v.value);
      } catch (const std::exception& e) {
        throw GaugeError(name + ":" + std::to_string(row_.line) + ": " + e.what());
      }
    }
  }
  // A fault of the frame names the row that began its run of frames: the last one played when
  // this frame set something (or is the first), else the one its run began with.
  if (set || played_ == 0) frame_line_ = last_line_ > 0 ? last_line_ : 2;
  ++played_;
  try {
    target.frame();
  } catch (const std::exception& e) {
    throw GaugeError(name + ":" + std::to_string(frame_line_) + ": " + e.what());
  }
  return true;
}

}  // namespace gaugehost
