// Recordings: a flight as a table of token values by time, read a row at a time as it plays, so
// a recording of any length plays in the memory of one row. The table is CSV: a header, then a
// row a line; its first column `time_s` (seconds from its start, `gaugehost record`) or `frame`
// (frames of the rate it is played at, fly's --csv), the others token names (the name, or its
// column(): the values in its unit); other columns (fly's time_s beside its frame, the readouts)
// are passed over, and an empty cell leaves its token as it was. An `events` column (serve
// --record) says what a row's click sent the simulator: a player shows it, and sets nothing.
//
// Frame k shows the last row at or before k x speed / rate seconds, so a recording gives the same
// frames on every run. A row is checked when it is read: one of the wrong length, a value that is
// no number or a time that goes back stops the flight as "NAME:LINE: ...", after the frames
// before it, so a long recording starts at once rather than after a pass over all of it. Only the
// header and the last row are read when a recording is opened: the last row's time is the
// flight's length.
//
// One reader serves the file a flight plays (fly, serve) and the text read whole
// (FlightScript::from_recording, the fuzzers): the same rows, the same frames, the same messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/flight_script.h"
#include "scripts/tokens.h"

namespace gaugehost {

// Where a recording's bytes are: its file, or a text in memory. Read at an offset, so each
// player of a recording keeps its own place. [any thread]
class RecordingSource {
 public:
  virtual ~RecordingSource() = default;
  virtual uint64_t size() const = 0;
  // The `size` bytes from `offset`, fewer only where the source ends; throws GaugeError.
  virtual std::size_t read_at(uint64_t offset, char* data, std::size_t size) const = 0;

  // A regular file, its size as it is now (rows written after are not played).
  static std::shared_ptr<const RecordingSource> file(const std::string& path);
  static std::shared_ptr<const RecordingSource> text(std::string text);
};

// A row as read: its time in seconds, its line, and the raw token values of its filled cells in
// the order of its columns, each with the slot of its token (a number for each token the table
// names, from 0).
struct RecordingRow {
  struct Value {
    std::size_t slot;
    uint32_t token;
    double value;
  };
  double time = 0.0;
  int line = 0;
  std::vector<Value> values;
  std::string events;  // the `events` cell: what a click sent the simulator ("" none)
};

// A recording's header and length, read when it is opened; shared by the players of it, which
// change nothing of it. [any thread]
class Recording {
 public:
  // The bounds on a row, the header among them.
  static constexpr std::size_t MaxRowBytes = 1 << 20;
  static constexpr std::size_t MaxColumns = 65536;

  // Reads the header and the last row. Throws GaugeError as "NAME:1: ..." for a header with no
  // token column, "NAME:LINE: ..." for a bad last row (its line found by reading the rows from the
  // start, the first bad one named), "NAME: ..." for a table with no rows, a rate or speed out of
  // range, or more than max_frames frames.
  static std::shared_ptr<const Recording> open(std::shared_ptr<const RecordingSource> source, const std::string& name,
                                               const ScriptContext& context, int max_frames);

  const std::string& name() const { return name_; }
  int frame_count() const { return frames_; }
  // Seconds of the recording between two frames: speed / rate.
  double frame_seconds() const { return frame_seconds_; }
  // Tokens the table names, each once.
  std::size_t slots() const { return slots_; }

 private:
  friend class RecordingReader;
  Recording() = default;  // made by open() alone
  struct Column {
    std::optional<TokenName> name;  // none: not a token
    std::size_t slot = 0;
  };

  std::shared_ptr<const RecordingSource> source_;
  std::string name_;
  std::vector<std::string> header_;
  std::vector<Column> columns_;
  std::size_t slots_ = 0;
  std::size_t events_column_ = 0;     // the `events` column (0: none)
  bool in_seconds_ = true;            // time_s; otherwise frames of the rate
  double frames_per_second_ = 30.0;
  double frame_seconds_ = 1.0 / 30.0;
  uint64_t rows_from_ = 0;            // the byte after the header
  double last_time_ = 0.0;            // of the last row, as read when opened
  int frames_ = 0;
};

// Reads a recording's rows in order, each checked, holding one row's bytes: nothing is allocated
// once the longest row so far has been read. [one thread]
class RecordingReader {
 public:
  explicit RecordingReader(const Recording& recording);

  // The next row into `row`: true; false after the last. Throws GaugeError as "NAME:LINE: ..."
  // for a bad row, "NAME: ..." when the source no longer holds what was opened.
  bool next(RecordingRow& row);
  // Back to the first row.
  void rewind();

 private:
  friend class Recording;
  // The next line into line_ and its number; false at the end. Throws for one too long.
  bool next_line();
  // The row of a line, checked; `line` 0 where it is not known (the last row, read from the end).
  void parse(std::string_view text, int line, RecordingRow& row);
  // The fields of the line, into fields_ (quotes taken off).
  void split(std::string_view text);
  std::string where(int line) const;

  const Recording* recording_;
  std::vector<char> buffer_;  // read ahead from the source
  uint64_t buffer_at_ = 0;    // the offset of buffer_[0]
  std::size_t buffered_ = 0, used_ = 0;
  uint64_t offset_ = 0;       // of the next byte not yet in the buffer
  long long line_number_ = 1;  // of the line last read
  std::string line_;
  std::string field_text_;                                  // the fields one after the other
  std::vector<std::pair<std::size_t, std::size_t>> fields_;  // each field's start and length in it
  std::string scratch_;                                     // a field as parse_value takes it
  bool any_row_ = false;
  double last_time_ = 0.0;  // of the row read last
};

// Plays a recording a frame at a time on a target, reading its rows as they come due: a value set
// as it was last set is not set again. [one thread]
class RecordingPlayer {
 public:
  explicit RecordingPlayer(std::shared_ptr<const Recording> recording);

  // Sets what the rows due by the next frame give, then target.frame(): true. After the last
  // frame, reads and checks the rows behind it: false. A fault the target throws is
  // "NAME:LINE: ..." of the row that set the value, or of the frame's last row.
  bool next_frame(FlightTarget& target);
  int frames_played() const { return played_; }
  bool finished() const { return played_ >= recording_->frame_count(); }
  void rewind();
  // For what takes the sets down: the line of the row whose value is being set, and the line a
  // fault of the frame being played names.
  int line() const { return row_.line; }
  int frame_line() const { return frame_line_; }

 private:
  std::shared_ptr<const Recording> recording_;
  RecordingReader reader_;
  RecordingRow row_;
  bool row_waiting_ = false;  // row_ is read but not yet due
  std::vector<std::optional<uint64_t>> sent_;  // per slot: the bits of the value last set
  int played_ = 0;
  int last_line_ = 0;   // of the row played last
  int frame_line_ = 0;  // what a fault of the frame names
  bool done_ = false;   // the rows behind the last frame read
};

}  // namespace gaugehost
