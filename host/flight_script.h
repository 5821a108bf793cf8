// Flight scripts: a flight over the whole panel, read and checked whole before anything runs
// (panel.h flies them). The commands, one a line, `#` starting a comment:
//   token NAME ID [SCALE [OFFSET]]   a name for a token; values for NAME are in its own units,
//                                    the token gets value x SCALE + OFFSET
//   switch EVENT TOKEN               key event EVENT flips TOKEN between 0 and 1
//   set TOKEN VALUE                  sets a token now
//   ramp TOKEN VALUE                 moves a token in equal steps to VALUE over the next frames
//   click GAUGE X Y                  a click on a gauge, in its own pixels
//   update [N]                       N updates, no pictures
//   frames N                         N frames: ramps step on, one update, one picture each
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gaugehost {

class FlightScript {
 public:
  // The most a script may hold: bytes in all (lines: script_line.h) and frames.
  static constexpr std::size_t MaxBytes = 4 << 20;
  static constexpr int MaxFrames = 1000000;

  // Throws GaugeError as "SCRIPT:LINE: ..." for a line it cannot read, or naming the file when
  // it cannot be read (not a regular file, larger than MaxBytes).
  static FlightScript read(const std::string& path);
  static FlightScript parse(const std::string& text, const std::string& name);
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
  const std::vector<Command>& commands() const { return commands_; }

  // A token named with `token NAME ID [SCALE [OFFSET]]`: values in its own units u give the token
  // u x scale + offset.
  struct TokenName {
    std::string name;
    uint32_t token;
    double scale, offset;
  };
  const std::vector<TokenName>& token_names() const { return token_names_; }

 private:
  std::string name_;
  std::vector<Command> commands_;
  std::vector<TokenName> token_names_;  // in the order given
  int frames_ = 0;
};

}  // namespace gaugehost
