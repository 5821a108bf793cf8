/*
 * Keeps a table of token names, checks them, and turns a name's unit into a column suffix and its
 * values into raw token values. add and put both run check before storing. resolve looks a word up
 * in the table or falls back to a token number, and assignment builds on resolve to turn
 * NAME=VALUE into a token and its raw value.
 */
#include "scripts/tokens.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/errors.h"
#include "scripts/panel_file.h"
#include "common/parse.h"

namespace gaugehost {

namespace {

// A unit as a column-name suffix that any table tool takes as part of a name: "%" as "pct",
// "°" as "deg", every other run of characters that are no letter or digit as one '_'; "" when
// nothing of the unit is left.
std::string unit_suffix(const std::string& unit) {
  std::string spelled;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(unit[i]);
    if (c < 0x80 && std::isalnum(c) != 0) {
      spelled += static_cast<char>(c);
    } else if (c == '%') {
      spelled += "_pct_";
    } else if (c == 0xC2 && i + 1 < unit.size() && static_cast<unsigned char>(unit[i + 1]) == 0xB0) {
      spelled += "_deg_";
      ++i;
    } else {
      spelled += '_';
    }
  }
  std::string suffix;
  // Runs of '_' collapse to one and a leading one is dropped: "%" spells "_pct_", which becomes
  // "pct" once the trailing '_' goes below.
  for (char c : spelled) {
    if (c == '_' && (suffix.empty() || suffix.back() == '_')) continue;
    suffix += c;
  }
  if (!suffix.empty() && suffix.back() == '_') suffix.pop_back();
  return suffix;
}

}  // namespace

// For name radalt and unit "ft" this gives "radalt_ft"; a unit of only symbols other than % and °,
// such as "()", leaves an empty suffix and so the bare name.
std::string TokenName::column() const {
  const std::string suffix = unit_suffix(unit);
  return suffix.empty() ? name : name + "_" + suffix;
}

// The 64 limit counts bytes; the casts to unsigned char keep isalpha and isalnum defined for bytes
// above 0x7F.
bool TokenNames::valid_name(const std::string& name) {
  return !name.empty() && name.size() <= 64 && std::isalpha(static_cast<unsigned char>(name[0])) &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

namespace {

void check(const TokenName& name) {
  if (!TokenNames::valid_name(name.name)) {
    throw GaugeError("token name " + quoted(name.name) + " must be a letter followed by letters, digits or _");
  }
  // units() divides by scale, so a scale of 0 is refused here instead of giving infinities later.
  if (!std::isfinite(name.scale) || name.scale == 0.0 || !std::isfinite(name.offset)) {
    throw GaugeError("the scale of a token name must be a finite number other than 0, its offset finite");
  }
  if (!std::isfinite(name.low) || !std::isfinite(name.high) || !(name.low < name.high)) {
    throw GaugeError("the range of token name \"" + name.name + "\" must be two finite numbers, low < high");
  }
}

}  // namespace

void TokenNames::add(TokenName name) {
  check(name);
  // The duplicate test comes before the count test, so a repeated name at the limit is reported as
  // repeated. find scans the whole vector, at most MaxNames entries.
  if (find(name.name) != nullptr) throw GaugeError("token name \"" + name.name + "\" is given twice");
  if (names_.size() >= MaxNames) throw GaugeError("more than " + std::to_string(MaxNames) + " token names");
  names_.push_back(std::move(name));
}

void TokenNames::put(TokenName name) {
  check(name);
  // A replaced name keeps its place in the order; a new one goes through add, which checks it
  // again and enforces MaxNames.
  for (TokenName& known : names_) {
    if (known.name == name.name) {
      known = std::move(name);
      return;
    }
  }
  add(std::move(name));
}

const TokenName* TokenNames::find(const std::string& name) const {
  for (const TokenName& known : names_) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

TokenName TokenNames::resolve(const std::string& word) const {
  if (const TokenName* known = find(word)) return *known;
  // A word starting with a letter can only be a name, so an unknown one is an error; anything
  // else, such as "42", goes to parse_token, and the default scale 1 and offset 0 make raw pass
  // values unchanged.
  if (!word.empty() && std::isalpha(static_cast<unsigned char>(word[0]))) {
    throw GaugeError("token " + quoted(word) + " is not a number" +
                     (names_.empty() ? std::string(", and no token names are given (--tokens FILE or --panel FILE)")
                                     : std::string(" nor a token name of the ones given")));
  }
  TokenName number;
  number.token = parse_token(word);
  return number;
}

std::pair<uint32_t, double> TokenNames::assignment(const std::string& text) const {
  // The text is split at the first '=', so in "torque=92" the value 92 is converted by raw in
  // torque's unit; any later '=' goes to parse_value with the value.
  const auto eq = text.find('=');
  if (eq == std::string::npos) throw GaugeError(quoted(text) + " is not TOKEN=VALUE");
  const TokenName name = resolve(text.substr(0, eq));
  return {name.token, name.raw(parse_value(text.substr(eq + 1)))};
}

TokenNames read_token_names(const std::string& path) {
  const PanelFile file = PanelFile::read(path);
  if (file.tokens.empty()) throw GaugeError(path + ": no token names (a [Tokens] section with NAME = TOKEN, ...)");
  return file.tokens;
}

}  // namespace gaugehost
