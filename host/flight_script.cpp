/*
 * Reads a flight script line by line into commands, checking every line before any of it runs.
 * Token names given with `token` live in a map local to parse, so a name must come before its
 * first use; its values are scaled where they are read. The names are also kept, in order, in
 * token_names_. Any exception on a line is rethrown as GaugeError prefixed "NAME:LINE: ". Every
 * ramp must have a frames line after it before the script ends.
 */
#include "flight_script.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>

#include "errors.h"
#include "files.h"
#include "panel_layout.h"
#include "parse.h"
#include "script_line.h"

namespace gaugehost {

FlightScript FlightScript::read(const std::string& path) {
  return parse(read_text_file(path, MaxBytes, "script"), path);
}

FlightScript FlightScript::parse(const std::string& text, const std::string& name) {
  FlightScript script;
  script.name_ = name;
  struct Named {
    uint32_t token;
    double scale, offset;
  };
  std::map<std::string, Named> names;
  std::map<uint32_t, int> pending_ramps;  // token -> line of a ramp that no frames have taken yet
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    try {
      check_script_line(line);
      const std::vector<std::string> w = script_words(line);
      if (w.empty()) continue;
      const std::string& command = w[0];
      auto operands = [&](std::size_t low, std::size_t high) { expect_operands(w, low, high); };
      // A word beginning with a letter must be a name given earlier. Any other word is read as a
      // token number, with scale 1 and offset 0.
      auto token_of = [&](const std::string& word) -> Named {
        if (const auto it = names.find(word); it != names.end()) return it->second;
        if (!word.empty() && std::isalpha(static_cast<unsigned char>(word[0]))) {
          throw GaugeError("\"" + word + "\" is no token name given with \"token\" before this line");
        }
        return {parse_token(word), 1.0, 0.0};
      };
      // With `token ALT 7 0.5 10`, "set ALT 4" stores 4 x 0.5 + 10 = 12.
      auto value_of = [&](const Named& token, const std::string& word) {
        return parse_value(word) * token.scale + token.offset;
      };
      Command c{};
      c.line = number;
      if (command == "token") {
        operands(2, 4);
        const std::string& label = w[1];
        // operands(2, 4) has made sure w[1] exists.
        if (!std::isalpha(static_cast<unsigned char>(label[0])) ||
            !std::all_of(label.begin(), label.end(),
                         [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; })) {
          throw GaugeError("token name \"" + label + "\" must be a letter followed by letters, digits or _");
        }
        if (names.count(label) != 0) throw GaugeError("token name \"" + label + "\" is given twice");
        // The scale defaults to 1 and the offset to 0 when left out.
        Named named{parse_token(w[2]), w.size() > 3 ? parse_value(w[3]) : 1.0, w.size() > 4 ? parse_value(w[4]) : 0.0};
        if (!std::isfinite(named.scale) || named.scale == 0.0 || !std::isfinite(named.offset)) {
          throw GaugeError("the scale of a token name must be a finite number other than 0, its offset finite");
        }
        names[label] = named;
        script.token_names_.push_back({label, named.token, named.scale, named.offset});
        // A token line only defines a name; no command is recorded.
        continue;
      } else if (command == "switch") {
        operands(2, 2);
        c.kind = Command::Switch;
        c.b = parse_token(w[1]);  // the event: an unsigned 32-bit number like a token
        c.a = token_of(w[2]).token;
      } else if (command == "set" || command == "ramp") {
        operands(2, 2);
        const Named token = token_of(w[1]);
        c.kind = command == "set" ? Command::Set : Command::Ramp;
        c.a = token.token;
        c.value = value_of(token, w[2]);
        if (c.kind == Command::Ramp) {
          if (!std::isfinite(c.value)) throw GaugeError("a ramp needs a finite value to move to");
          // The map keeps the last ramp line for each token.
          pending_ramps[c.a] = number;
        } else {
          // A set of the same token before any frames drops its pending ramp, so "ramp A 5"
          // followed by "set A 0" and no frames is accepted.
          pending_ramps.erase(c.a);
        }
      } else if (command == "click") {
        operands(3, 3);
        c.kind = Command::Click;
        c.gauge = w[1];
        const PanelPlace& place = known_place(c.gauge);
        c.a = static_cast<uint32_t>(parse_coordinate(w[2]));
        c.b = static_cast<uint32_t>(parse_coordinate(w[3]));
        check_inside(place, static_cast<int>(c.a), static_cast<int>(c.b));
      } else if (command == "update") {
        operands(0, 1);
        c.kind = Command::Update;
        // With no operand, one update; 0 updates is allowed.
        c.count = w.size() == 2 ? whole(w[1], 0, 100000, "update count") : 1;
      } else if (command == "frames") {
        operands(1, 1);
        c.kind = Command::Frames;
        c.count = whole(w[1], 1, 100000, "frame count");
        // Written as a subtraction so the sum cannot overflow. With 999,990 frames so far, "frames
        // 20" gives 999,990 > 999,980 and is refused.
        if (script.frames_ > MaxFrames - c.count) throw GaugeError("more than " + std::to_string(MaxFrames) + " frames");
        script.frames_ += c.count;
        // A frames line takes every pending ramp, whatever token it moves.
        pending_ramps.clear();
      } else {
        throw GaugeError("unknown command \"" + command + "\"");
      }
      script.commands_.push_back(std::move(c));
    } catch (const std::exception& e) {
      throw GaugeError(name + ":" + std::to_string(number) + ": " + e.what());
    }
  }
  if (!pending_ramps.empty()) {
    // The map is ordered by token number. With several unfinished ramps, the line given is the
    // lowest token's, not necessarily the earliest in the script.
    throw GaugeError(name + ":" + std::to_string(pending_ramps.begin()->second) +
                     ": this ramp never moves: no \"frames\" follow it");
  }
  return script;
}

}  // namespace gaugehost
