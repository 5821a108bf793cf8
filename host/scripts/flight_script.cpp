#include "scripts/flight_script.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"
#include "scripts/script_line.h"

namespace gaugehost {

FlightScript FlightScript::read(const std::string& path, const ScriptContext& context) {
  const std::string text = read_text_file(path, MaxBytes, "script");
  return is_recording(text) ? from_recording(text, path, context) : parse(text, path, context);
}

bool FlightScript::is_recording(const std::string& text) {
  return text.rfind("time_s,", 0) == 0 || text.rfind("frame,", 0) == 0;
}

namespace {

// The fields of a CSV line; a field in double quotes may hold commas, and "" in it is a quote.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool in_quotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

FlightScript FlightScript::from_recording(const std::string& text, const std::string& name, const ScriptContext& context) {
  if (!(context.frames_per_second > 0.0 && context.frames_per_second <= 1000.0) ||
      !(context.speed > 0.0 && context.speed <= 1000.0)) {
    throw GaugeError(name + ": a recording plays at up to 1000 frames a second, up to 1000 times as fast");
  }
  FlightScript script;
  script.name_ = name;
  if (context.names != nullptr) script.names_ = *context.names;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = csv_fields(line);
  const bool in_seconds = header[0] == "time_s";
  // The token of each column, where it names one.
  std::vector<const TokenName*> columns(header.size(), nullptr);
  bool any = false;
  for (std::size_t i = 1; i < header.size(); ++i) {
    for (const TokenName& named : script.names_.all()) {
      if (header[i] == named.name || header[i] == named.column()) columns[i] = &named;
    }
    any = any || columns[i] != nullptr;
  }
  if (!any) throw GaugeError(name + ":1: no column names a token of the panel");
  // The rows: their time and the values they give.
  struct Row {
    double time;
    int line;
    std::vector<std::pair<uint32_t, double>> values;
  };
  std::vector<Row> rows;
  int number = 1;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty() || line == "\r") continue;
    const std::string where = name + ":" + std::to_string(number) + ": ";
    const std::vector<std::string> f = csv_fields(line);
    if (f.size() != header.size()) {
      throw GaugeError(where + "a row of " + std::to_string(f.size()) + " fields under a header of " +
                       std::to_string(header.size()));
    }
    Row row{0.0, number, {}};
    try {
      row.time = parse_value(f[0]);
    } catch (const GaugeError&) {
      throw GaugeError(where + header[0] + " " + quoted(f[0]) + " is not a number");
    }
    if (!in_seconds) row.time /= context.frames_per_second;
    if (!std::isfinite(row.time) || row.time < 0.0 || (!rows.empty() && row.time < rows.back().time)) {
      throw GaugeError(where + header[0] + " " + f[0] + " is not a time at or after the row before");
    }
    for (std::size_t i = 1; i < f.size(); ++i) {
      if (columns[i] == nullptr || f[i].empty()) continue;  // not a token, or a hidden readout
      try {
        row.values.emplace_back(columns[i]->token, columns[i]->raw(parse_value(f[i])));
      } catch (const GaugeError&) {
        throw GaugeError(where + header[i] + " " + quoted(f[i]) + " is not a number");
      }
    }
    rows.push_back(std::move(row));
  }
  if (rows.empty()) throw GaugeError(name + ": a recording with no rows");
  const double frame_seconds = context.speed / context.frames_per_second;
  const double frames = std::floor(rows.back().time / frame_seconds) + 1.0;
  if (frames > MaxFrames) throw GaugeError(name + ": more than " + std::to_string(MaxFrames) + " frames at this rate");
  const int count = static_cast<int>(frames);
  std::size_t next = 0;
  std::map<uint32_t, uint64_t> sent;  // token -> the bits of its value as last set
  for (int k = 0; k < count; ++k) {
    // Every row due by this frame, the latest value of each token winning.
    for (; next < rows.size() && rows[next].time <= k * frame_seconds; ++next) {
      for (const auto& [token, value] : rows[next].values) {
        const auto it = sent.find(token);
        if (it != sent.end() && it->second == std::bit_cast<uint64_t>(value)) continue;
        sent[token] = std::bit_cast<uint64_t>(value);
        Command c{};
        c.kind = Command::Set;
        c.line = rows[next].line;
        c.a = token;
        c.value = value;
        script.commands_.push_back(c);
      }
    }
    if (!script.commands_.empty() && script.commands_.back().kind == Command::Frames) {
      ++script.commands_.back().count;
    } else {
      Command c{};
      c.kind = Command::Frames;
      c.line = next > 0 ? rows[next - 1].line : 2;
      c.count = 1;
      script.commands_.push_back(c);
    }
  }
  script.frames_ = count;
  return script;
}

FlightScript FlightScript::parse(const std::string& text, const std::string& name, const ScriptContext& context) {
  FlightScript script;
  script.name_ = name;
  if (context.names != nullptr) script.names_ = *context.names;
  TokenNames own;                         // the script's own `token` lines, each name once
  std::map<uint32_t, int> pending_ramps;  // token -> line of a ramp that no frames have taken yet
  for_each_script_line(text, name, [&](int number, const std::vector<std::string>& w) {
    const std::string& command = w[0];
    auto operands = [&](std::size_t low, std::size_t high) { expect_operands(w, low, high); };
    auto token_of = [&](const std::string& word) -> TokenName {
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
      if (const TokenName* panel = script.names_.find(named.name)) {
        named.unit = panel->unit;  // the panel's unit and range stay when the token does
        if (panel->token == named.token) {
          named.low = panel->low;
          named.high = panel->high;
        }
      }
      own.add(named);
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
      c.count = w.size() == 2 ? whole(w[1], 0, 100000, "update count") : 1;
    } else if (command == "frames") {
      operands(1, 1);
      c.kind = Command::Frames;
      c.count = whole(w[1], 1, 100000, "frame count");
      if (script.frames_ > MaxFrames - c.count) throw GaugeError("more than " + std::to_string(MaxFrames) + " frames");
      script.frames_ += c.count;
      pending_ramps.clear();
    } else {
      throw GaugeError("unknown command \"" + command + "\"");
    }
    script.commands_.push_back(std::move(c));
  });
  if (!pending_ramps.empty()) {
    throw GaugeError(name + ":" + std::to_string(pending_ramps.begin()->second) +
                     ": this ramp never moves: no \"frames\" follow it");
  }
  return script;
}

void FlightPlayer::rewind() {
  next_ = 0;
  step_ = 0;
  played_ = 0;
  ramps_.clear();
  from_.clear();
}

bool FlightPlayer::next_frame(FlightTarget& target) {
  const auto& commands = script_->commands();
  while (next_ < commands.size()) {
    const FlightScript::Command& c = commands[next_];
    try {
      switch (c.kind) {
        case FlightScript::Command::Switch:
          target.add_switch(c.b, c.a);
          break;
        case FlightScript::Command::Set:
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
          if (step_ == 0) {
            from_.clear();
            for (const auto& [token, to] : ramps_) from_[token] = target.token(token);
          }
          const int k = ++step_;
          for (const auto& [token, to] : ramps_) {
            const double start = from_[token];
            target.set_token(token, k == c.count ? to : start + (to - start) * k / c.count);
          }
          if (k == c.count) {
            ramps_.clear();
            step_ = 0;
            ++next_;
          }
          ++played_;
          target.frame();
          return true;
        }
      }
    } catch (const std::exception& e) {
      throw GaugeError(script_->name() + ":" + std::to_string(c.line) + ": " + e.what());
    }
    ++next_;
  }
  return false;
}

}  // namespace gaugehost
