// Token names: a name for a simulator token with the unit its values are given in, so that a
// builder writes `--set torque=92` (percent) instead of the raw token value 12561.07.
//
// A value u in the name's unit gives the token u x scale + offset. Names come from a panel file's
// [Tokens] section (panel_file.h), a --tokens file, or a flight script's `token` lines; a word
// that starts with a digit is a token number (decimal or 0x-hex) with its raw value, so the two
// never collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gaugehost {

struct TokenName {
  std::string name;
  uint32_t token = 0;
  double scale = 1.0;   // finite, not 0
  double offset = 0.0;  // finite
  std::string unit;     // for people: "ft", "%"; may be empty
  // The range a slider offers, in the unit (the page of `serve`); low < high.
  double low = 0.0, high = 100.0;

  // A simulator may send -0.0 or a NaN with a payload, and the gauges are built to show what
  // they get: a name without a conversion passes the value bit for bit, and a conversion adds
  // no offset of 0 (-0.0 + 0.0 would be +0.0).
  double raw(double units) const {
    if (scale == 1.0 && offset == 0.0) return units;
    const double scaled = units * scale;
    return offset == 0.0 ? scaled : scaled + offset;
  }
  double units(double raw) const {
    if (scale == 1.0 && offset == 0.0) return raw;
    return (offset == 0.0 ? raw : raw - offset) / scale;
  }
  // The name of its column in a table (fly's CSV, a recording): the name and its unit as a
  // suffix any table tool takes as part of a name, "torque_pct", "radalt_ft"; the name alone
  // where it has no unit.
  std::string column() const;
};

class TokenNames {
 public:
  // The most names a table holds.
  static constexpr std::size_t MaxNames = 1024;

  // Adds a name; throws GaugeError for a malformed name, a scale of 0 or not finite, an offset
  // not finite, a range that is not low < high, a name given twice or one too many.
  void add(TokenName name);
  // Adds or replaces (a flight script may give a name of the panel its own meaning).
  void put(TokenName name);
  const TokenName* find(const std::string& name) const;
  const std::vector<TokenName>& all() const { return names_; }
  bool empty() const { return names_.empty(); }

  // A word of a command line or script: a name of this table (its unit), or a token number
  // (raw values). Throws GaugeError naming the word otherwise.
  TokenName resolve(const std::string& word) const;
  // "NAME=VALUE" or "TOKEN=VALUE": the token and its raw value. Throws GaugeError.
  std::pair<uint32_t, double> assignment(const std::string& text) const;

  // A letter followed by letters, digits or '_', at most 64 characters.
  static bool valid_name(const std::string& name);

 private:
  std::vector<TokenName> names_;  // in the order given
};

// The [Tokens] section of a file (a panel file, or a file holding only that section).
TokenNames read_token_names(const std::string& path);

}  // namespace gaugehost
