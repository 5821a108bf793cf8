/*
 * Reads flight scripts in two forms and plays them a frame at a time. A text script is parsed
 * whole into Commands, checking names, operand counts, clicks against the layout, the frame total,
 * and ramps that no frames follow. A recording is either opened to stream from its file, or played
 * once through CommandTape so that it becomes the same Set and Frames commands. FlightPlayer walks
 * the commands, holding ramps until a Frames command spreads them over its frames, or hands each
 * frame to a RecordingPlayer.
 */
#include "scripts/flight_script.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"
#include "scripts/recording.h"
#include "scripts/script_line.h"

namespace gaugehost {

// Eight bytes hold either header that is_recording tests for ("time_s," is seven). A shorter head,
// as in an empty file, reads as text and is parsed whole under MaxBytes.
FlightScript FlightScript::read(const std::string& path, const ScriptContext& context) {
  // A recording is told by its first bytes, and played from its file as it is read.
  const std::vector<uint8_t> head = read_file_head(path, 8, "script");
  if (!is_recording(std::string(head.begin(), head.end()))) {
    return parse(read_text_file(path, MaxBytes, "script"), path, context);
  }
  FlightScript script;
  script.name_ = path;
  if (context.names != nullptr) script.names_ = *context.names;
  // Streamed from its file, a recording may run to MaxRecordingFrames, and commands_ stays empty.
  script.recording_ = Recording::open(RecordingSource::file(path), path, context, MaxRecordingFrames);
  script.frames_ = script.recording_->frame_count();
  return script;
}

bool FlightScript::is_recording(const std::string& text) {
  // rfind from position 0 only matches at the very start, so this is a prefix test.
  return text.rfind("time_s,", 0) == 0 || text.rfind("frame,", 0) == 0;
}

namespace {

// Takes down what a recording's player does as the commands that do the same: each value it sets
// on the line of its row, and its frames, one after the other gathered into one command.
class CommandTape final : public FlightTarget {
 public:
  CommandTape(const RecordingPlayer& player, std::vector<FlightScript::Command>& commands)
      : player_(player), commands_(commands) {}
  // Reads answer 0, and switches, clicks and updates leave nothing behind; only the values set and
  // the frames are taped.
  double token(uint32_t) const override { return 0.0; }
  void set_token(uint32_t token, double value) override {
    FlightScript::Command c{};
    c.kind = FlightScript::Command::Set;
    c.line = player_.line();
    c.a = token;
    c.value = value;
    commands_.push_back(c);
  }
  void add_switch(uint32_t, uint32_t) override {}
  void click(const std::string&, int, int) override {}
  void update(int) override {}
  void frame() override {
    // Frames with no Set between them merge: three in a row become one Frames command with count
    // 3, carrying the line of the first.
    if (!commands_.empty() && commands_.back().kind == FlightScript::Command::Frames) {
      ++commands_.back().count;
      return;
    }
    FlightScript::Command c{};
    c.kind = FlightScript::Command::Frames;
    c.line = player_.frame_line();
    c.count = 1;
    commands_.push_back(c);
  }

 private:
  const RecordingPlayer& player_;
  std::vector<FlightScript::Command>& commands_;
};

}  // namespace

FlightScript FlightScript::from_recording(const std::string& text, const std::string& name,
                                          const ScriptContext& context) {
  FlightScript script;
  script.name_ = name;
  if (context.names != nullptr) script.names_ = *context.names;
  RecordingPlayer player(Recording::open(RecordingSource::text(text), name, context, MaxFrames));
  CommandTape tape(player, script.commands_);
  // Plays the whole recording into memory, which is why MaxFrames bounds it here.
  while (player.next_frame(tape)) {
  }
  script.frames_ = player.frames_played();
  return script;
}

FlightScript FlightScript::parse(const std::string& text, const std::string& name, const ScriptContext& context) {
  FlightScript script;
  script.name_ = name;
  if (context.names != nullptr) script.names_ = *context.names;
  TokenNames own;                         // the script's own `token` lines, each name once
  // A set on the token drops its entry, and a frames command clears them all, since that command
  // carries every pending ramp.
  std::map<uint32_t, int> pending_ramps;  // token -> line of a ramp that no frames have taken yet
  for_each_script_line(text, name, [&](int number, const std::vector<std::string>& w) {
    const std::string& command = w[0];
    auto operands = [&](std::size_t low, std::size_t high) { expect_operands(w, low, high); };
    auto token_of = [&](const std::string& word) -> TokenName {
      // A word starting with a letter has to be a known name; anything else, such as a number,
      // goes straight to resolve.
      if (!word.empty() && std::isalpha(static_cast<unsigned char>(word[0])) && script.names_.find(word) == nullptr) {
        throw GaugeError("\"" + word + "\" is no token name given with \"token\" before this line" +
                         std::string(context.names != nullptr && !context.names->empty() ? " or by the panel" : ""));
      }
      return script.names_.resolve(word);
    };
    Command c{};
    c.line = number;
    if (command == "token") {
      operands(2, 4);
      TokenName named;
      named.name = w[1];
      named.token = parse_token(w[2]);
      named.scale = w.size() > 3 ? parse_value(w[3]) : 1.0;
      named.offset = w.size() > 4 ? parse_value(w[4]) : 0.0;
      // Redefining a panel name keeps the panel's unit, but keeps its low and high only when the
      // token stays the same.
      if (const TokenName* panel = script.names_.find(named.name)) {
        named.unit = panel->unit;  // the panel's unit and range stay when the token does
        if (panel->token == named.token) {
          named.low = panel->low;
          named.high = panel->high;
        }
      }
      own.add(named);
      // Put into names_ at once, so later lines see the new meaning and earlier lines keep the old
      // one.
      script.names_.put(named);
      return;
    } else if (command == "switch") {
      operands(2, 2);
      c.kind = Command::Switch;
      c.b = parse_token(w[1]);  // the event: an unsigned 32-bit number like a token
      c.a = token_of(w[2]).token;
    } else if (command == "set" || command == "ramp") {
      operands(2, 2);
      const TokenName token = token_of(w[1]);
      c.kind = command == "set" ? Command::Set : Command::Ramp;
      c.a = token.token;
      // The value is written in the name's units and stored as the raw token value.
      c.value = token.raw(parse_value(w[2]));
      if (c.kind == Command::Ramp) {
        if (!std::isfinite(c.value)) throw GaugeError("a ramp needs a finite value to move to");
        pending_ramps[c.a] = number;
      } else {
        pending_ramps.erase(c.a);
      }
    } else if (command == "click") {
      operands(3, 3);
      c.kind = Command::Click;
      c.gauge = w[1];
      c.a = static_cast<uint32_t>(parse_coordinate(w[2]));
      c.b = static_cast<uint32_t>(parse_coordinate(w[3]));
      if (context.layout != nullptr) {
        check_inside(context.layout->known(c.gauge), static_cast<int>(c.a), static_cast<int>(c.b));
      }
    } else if (command == "update") {
      operands(0, 1);
      c.kind = Command::Update;
      // An update count of 0 is allowed, and a missing count means 1.
      c.count = w.size() == 2 ? whole(w[1], 0, 100000, "update count") : 1;
    } else if (command == "frames") {
      operands(1, 1);
      c.kind = Command::Frames;
      c.count = whole(w[1], 1, 100000, "frame count");
      // Subtracts before comparing, so the sum cannot overflow: with frames_ at 999,990, a count
      // of 20 gives 999,990 > 999,980 and throws.
      if (script.frames_ > MaxFrames - c.count) throw GaugeError("more than " + std::to_string(MaxFrames) + " frames");
      script.frames_ += c.count;
      pending_ramps.clear();
    } else {
      throw GaugeError("unknown command \"" + command + "\"");
    }
    script.commands_.push_back(std::move(c));
  });
  // The map is ordered by token, so the error names the ramp of the lowest token, which is not
  // always the earliest line.
  if (!pending_ramps.empty()) {
    throw GaugeError(name + ":" + std::to_string(pending_ramps.begin()->second) +
                     ": this ramp never moves: no \"frames\" follow it");
  }
  return script;
}

FlightPlayer::FlightPlayer(const FlightScript& script) : script_(&script) {
  if (script.recording()) recording_ = std::make_unique<RecordingPlayer>(script.recording());
}

FlightPlayer::~FlightPlayer() = default;
FlightPlayer::FlightPlayer(FlightPlayer&&) noexcept = default;
FlightPlayer& FlightPlayer::operator=(FlightPlayer&&) noexcept = default;

int FlightPlayer::frames_played() const { return recording_ ? recording_->frames_played() : played_; }

// Commands after the last frames command keep this false until a next_frame call runs them and
// returns false.
bool FlightPlayer::finished() const {
  return recording_ ? recording_->finished() : next_ >= script_->commands().size();
}

// Clears only the playing state; the script itself is left as it is.
void FlightPlayer::rewind() {
  if (recording_) recording_->rewind();
  next_ = 0;
  step_ = 0;
  played_ = 0;
  ramps_.clear();
  from_.clear();
}

bool FlightPlayer::next_frame(FlightTarget& target) {
  if (recording_) return recording_->next_frame(target);
  const auto& commands = script_->commands();
  while (next_ < commands.size()) {
    const FlightScript::Command& c = commands[next_];
    try {
      switch (c.kind) {
        case FlightScript::Command::Switch:
          // The event is kept in b and the token in a, as parse stored them.
          target.add_switch(c.b, c.a);
          break;
        case FlightScript::Command::Set:
          // A set cancels any pending ramp on the token, so the next frames do not overwrite the
          // value just set.
          ramps_.erase(c.a);
          target.set_token(c.a, c.value);
          break;
        case FlightScript::Command::Ramp:
          ramps_[c.a] = c.value;
          break;
        case FlightScript::Command::Click:
          target.click(c.gauge, static_cast<int>(c.a), static_cast<int>(c.b));
          break;
        case FlightScript::Command::Update:
          target.update(c.count);
          break;
        case FlightScript::Command::Frames: {
          // On the first step of a frames command, records each ramped token's current value as
          // its start.
          if (step_ == 0) {
            from_.clear();
            for (const auto& [token, to] : ramps_) from_[token] = target.token(token);
          }
          const int k = ++step_;
          for (const auto& [token, to] : ramps_) {
            const double start = from_[token];
            // From 0 to 10 over a count of 4, the steps give 2.5, 5 and 7.5, then exactly 10 on
            // the last step, with no rounding left over.
            target.set_token(token, k == c.count ? to : start + (to - start) * k / c.count);
          }
          // Ramps last only through one frames command. Here next_ moves on, because the return
          // below skips the increment at the end of the loop.
          if (k == c.count) {
            ramps_.clear();
            step_ = 0;
            ++next_;
          }
          ++played_;
          target.frame();
          // One frame per call: the same command stays current until count frames have been
          // played.
          return true;
        }
      }
    } catch (const std::exception& e) {
      // Every exception from the command or from the target is rethrown with the script's name and
      // the command's line.
      throw GaugeError(script_->name() + ":" + std::to_string(c.line) + ": " + e.what());
    }
    ++next_;
  }
  // Reached once every command has run, including any that came after the last frames command.
  return false;
}

}  // namespace gaugehost
