// Flight scripts: a flight over the whole panel, read and checked whole before anything runs
// (panel.h flies them, and `serve` plays them frame by frame); a recording (recording.h) is read
// a row at a time as it plays instead. The commands, one a line, `#` starting a comment:
//   token NAME ID [SCALE [OFFSET]]   a name for a token; values for NAME are in its own units,
//                                    the token gets value x SCALE + OFFSET
//   switch EVENT TOKEN               key event EVENT flips TOKEN between 0 and 1
//   set TOKEN VALUE                  sets a token now
//   ramp TOKEN VALUE                 moves a token in equal steps to VALUE over the next frames
//   click GAUGE X Y                  a click on a gauge, in its own pixels
//   update [N]                       N updates, no pictures
//   frames N                         N frames: ramps step on, one update, one picture each
// TOKEN is a number or a name: one given with `token` before the line, or one of the panel's
// (its [Tokens] section); a script's own `token` line may give a panel's name another meaning.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scripts/panel_layout.h"
#include "scripts/tokens.h"

namespace gaugehost {

class Recording;
class RecordingPlayer;

// What a script is read against: the names it may use besides its own, and the panel whose
// gauges its clicks must hit (none: clicks are checked when they are played).
struct ScriptContext {
  const TokenNames* names = nullptr;
  const PanelLayout* layout = nullptr;
  // A recording plays in real time at this many frames a second, `speed` times as fast.
  double frames_per_second = 30.0;
  double speed = 1.0;
};

class FlightScript {
 public:
  // The most a script may hold: bytes in all (lines: script_line.h) and frames; a recording read
  // whole has the same bound on its frames.
  static constexpr std::size_t MaxBytes = 4 << 20;
  static constexpr int MaxFrames = 1000000;
  // The most frames of a recording played from its file, whose length costs no memory: over a
  // year at 30 frames a second.
  static constexpr int MaxRecordingFrames = 1 << 30;

  // Throws GaugeError as "SCRIPT:LINE: ..." for a line it cannot read, or naming the file when
  // it cannot be read (not a regular file, larger than MaxBytes). A file whose first line is a
  // recording's header is opened as one (recording.h), of any size: its rows are read as they are
  // played, and a bad one stops the flight when it is reached.
  static FlightScript read(const std::string& path, const ScriptContext& context = {});
  // A recording read whole, as the commands it plays (recording.h has the table and its frames):
  // a Set for each value as its row comes due, and the frames. Throws GaugeError as
  // "NAME:LINE: ..." for a row of the wrong length, a value that is no number, a time that goes
  // back, or a table with no token column.
  static FlightScript from_recording(const std::string& text, const std::string& name, const ScriptContext& context);
  // Whether a text starts with a recording's header.
  static bool is_recording(const std::string& text);
  static FlightScript parse(const std::string& text, const std::string& name, const ScriptContext& context = {});
  int frame_count() const { return frames_; }
  const std::string& name() const { return name_; }

  struct Command {
    enum Kind { Switch, Set, Ramp, Click, Update, Frames } kind;
    int line;
    uint32_t a = 0, b = 0;   // token, event; click x, y
    double value = 0.0;
    std::string gauge;
    int count = 0;
  };
  // Empty for a recording played from its file.
  const std::vector<Command>& commands() const { return commands_; }
  // That recording, or null.
  const std::shared_ptr<const Recording>& recording() const { return recording_; }

  // The names the script's values are given in: the context's, with the script's own `token`
  // lines over them, in the order given.
  const std::vector<TokenName>& token_names() const { return names_.all(); }
  const TokenNames& names() const { return names_; }

 private:
  std::string name_;
  std::vector<Command> commands_;
  TokenNames names_;
  int frames_ = 0;
  std::shared_ptr<const Recording> recording_;
};

// What a flight acts on: the panel with its token store (`fly`), or the live panel of `serve`, a
// frame a tick. Errors are thrown as GaugeError.
class FlightTarget {
 public:
  virtual ~FlightTarget() = default;
  virtual double token(uint32_t token) const = 0;
  virtual void set_token(uint32_t token, double value) = 0;
  virtual void add_switch(uint32_t event, uint32_t token) = 0;
  virtual void click(const std::string& gauge, int x, int y) = 0;
  virtual void update(int count) = 0;  // updates without pictures
  virtual void frame() = 0;            // the update of one frame
  // What a recorded row says its click sent the simulator (a recording's `events` column).
  virtual void recorded_event(const std::string& /*sent*/) {}
};

// Plays a script one frame at a time; a recording played from its file is read as it plays, and
// rewound by reading it again from its first row. [one thread]
class FlightPlayer {
 public:
  explicit FlightPlayer(const FlightScript& script);
  ~FlightPlayer();
  FlightPlayer(FlightPlayer&&) noexcept;
  FlightPlayer& operator=(FlightPlayer&&) noexcept;
  // Runs the commands up to the next frame and that frame (its ramps stepped, then
  // target.frame()): true. At the end of the script, after any commands behind the last frame:
  // false. Errors are thrown as "SCRIPT:LINE: ...".
  bool next_frame(FlightTarget& target);
  int frames_played() const;
  bool finished() const;
  void rewind();

 private:
  const FlightScript* script_;
  std::unique_ptr<RecordingPlayer> recording_;
  std::size_t next_ = 0;     // the command to run next
  int step_ = 0;             // frames of the current `frames` command played
  int played_ = 0;
  std::map<uint32_t, double> ramps_;  // token -> value to reach at the end of the next frames
  std::map<uint32_t, double> from_;   // token -> value when its ramp began
};

}  // namespace gaugehost
