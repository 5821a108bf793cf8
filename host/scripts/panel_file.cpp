/*
 * Reads a panel configuration text into a PanelFile in passes. The first pass splits the text into
 * lines after any byte-order mark, drops line comments and a trailing '\r', and groups KEY=VALUE
 * entries under their [SECTION]. It refuses a section given twice, or a key given twice in one
 * section, comparing case-insensitively. The second pass takes the lowest-numbered WindowNN
 * section as the panel and reads it along with [Tokens], [Switches], [Inputs], [Outputs] and
 * [Panel]. Switch and input lines are resolved against the tokens only after every section is
 * read, and last the gauges are sorted by number and checked for repeats. Each error is a
 * GaugeError prefixed with the file name and line.
 */
#include "scripts/panel_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "output/draw.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/parse.h"
#include "scripts/script_line.h"

namespace gaugehost {
namespace {

// Strips only spaces and tabs, so "  a b\t" becomes "a b" and a line of blanks becomes empty.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits at every comma and trims each part, so the result always has at least one field: "" gives
// one empty field, "1,,2" gives three with an empty middle, and a trailing comma gives an empty
// last field.
std::vector<std::string> fields(const std::string& value) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const auto comma = value.find(',', from);
    out.push_back(trim(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

// "window07" -> 7; "gauge12" -> 12 (prefix, then one to three digits).
std::optional<int> numbered(const std::string& key, const std::string& prefix) {
  // Takes one to three characters after the prefix, so "gauge" alone and "gauge1234" are refused.
  // The prefix match is case-sensitive, so callers pass a lower-cased key.
  if (key.size() <= prefix.size() || key.size() > prefix.size() + 3 || key.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const auto number = whole_number(key.substr(prefix.size()), 10);
  // On top of whole_number's own check, the character right after the prefix must be a digit.
  if (!number || !std::isdigit(static_cast<unsigned char>(key[prefix.size()]))) return std::nullopt;
  return static_cast<int>(*number);
}

// Refuses infinity and NaN from parse_value, naming the field in the message.
double finite_number(const std::string& text, const std::string& what) {
  const double value = parse_value(text);
  if (!std::isfinite(value)) throw GaugeError(what + " " + quoted(text) + " is not a finite number");
  return value;
}

// A place may be negative, down to -MaxImageSide, so a gauge can start left of or above the panel.
int place_number(const std::string& text, const std::string& what) {
  const auto value = whole_number(text, 10);
  if (!value || *value < -MaxImageSide || *value > MaxImageSide) {
    throw GaugeError(what + " " + quoted(text) + " is not a whole number from " + std::to_string(-MaxImageSide) +
                     " to " + std::to_string(MaxImageSide));
  }
  return static_cast<int>(*value);
}

// Holds 1 to 128 letters, digits, '_', '-' or '.', and no leading '.', so ".x" and ".." are
// refused and the name can hold no '/' or '\\'.
bool module_name_ok(const std::string& name) {
  return !name.empty() && name.size() <= 128 && name[0] != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
         });
}

// Why a gauge name cannot be used, or empty when it can: printable ASCII without spaces or
// commas, as the simulator's panel files have it. The byte that breaks the rule is named by its
// number, so a message never calls a byte from 0x80 up (or a control byte) a space.
std::string gauge_name_fault(const std::string& name) {
  if (name.empty()) return "is empty";
  // The length is checked before the bytes, so an overlong name is reported as long whatever it
  // holds.
  if (name.size() > 64) return "is longer than 64 characters";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') return "holds a space";
    if (byte == ',') return "holds a comma";
    if (byte < 0x20 || byte >= 0x7F) return "holds the byte " + hex(byte, 2) + " (printable ASCII only)";
  }
  return "";
}

// Reads module!gauge, x, y[, w[, h]]. An empty size field means that part is missing: "m!g, 10,
// 20, , 50" gives no width and a height of 50.
PanelGaugeEntry read_gauge(const std::string& value, int number, int line, std::vector<std::string>& warnings,
                           const std::string& where) {
  const std::vector<std::string> f = fields(value);
  if (f.size() < 3) throw GaugeError("a gauge line is module!gauge, x, y[, w[, h]]");
  PanelGaugeEntry entry;
  entry.number = number;
  entry.line = line;
  // The split is at the first '!', so "m!a!b" gives the gauge name "a!b", which passes the
  // printable-ASCII rule.
  const auto bang = f[0].find('!');
  if (bang == std::string::npos) throw GaugeError(quoted(f[0]) + " is not module!gauge");
  entry.module = trim(f[0].substr(0, bang));
  entry.gauge = trim(f[0].substr(bang + 1));
  if (!module_name_ok(entry.module)) {
    throw GaugeError("module " + quoted(entry.module) +
                     " is not a file name in the module folder (letters, digits, '_', '-', '.')");
  }
  if (const std::string fault = gauge_name_fault(entry.gauge); !fault.empty()) {
    throw GaugeError("gauge name " + quoted(entry.gauge) + " " + fault);
  }
  entry.x = place_number(f[1], "x");
  entry.y = place_number(f[2], "y");
  auto size = [&](const std::string& text, const char* what) -> std::optional<double> {
    if (text.empty()) return std::nullopt;
    const double v = finite_number(text, what);
    // Refuses 0, negatives, and anything above MaxImageSide.
    if (!(v > 0.0) || v > MaxImageSide) {
      throw GaugeError(std::string(what) + " " + quoted(text) + " is not a size above 0 and at most " +
                       std::to_string(MaxImageSide));
    }
    return v;
  };
  if (f.size() > 3) entry.width = size(f[3], "width");
  if (f.size() > 4) entry.height = size(f[4], "height");
  // Any sixth or later field only adds a warning; the line is still read.
  if (f.size() > 5) warnings.push_back(where + ": what follows the height is ignored");
  return entry;
}

TokenName read_token(const std::string& name, const std::string& value) {
  const std::vector<std::string> f = fields(value);
  // Accepts 1, 2, 3, 4 or 6 fields. Five are refused because a LOW needs its HIGH. Since fields
  // never returns an empty list, f[0] always exists.
  if (f.size() > 6 || f.size() == 5) throw GaugeError("a token name is NAME = TOKEN[, SCALE[, OFFSET[, UNIT[, LOW, HIGH]]]]");
  TokenName token;
  token.name = name;
  token.token = parse_token(f[0]);
  if (f.size() > 1 && !f[1].empty()) token.scale = finite_number(f[1], "scale");
  if (f.size() > 2 && !f[2].empty()) token.offset = finite_number(f[2], "offset");
  if (f.size() > 3) {
    token.unit = f[3];
    // A unit may hold bytes from 0x80 up, but no control byte, DEL, double quote or backslash, and
    // at most 16 bytes.
    if (token.unit.size() > 16 || !std::all_of(token.unit.begin(), token.unit.end(), [](char c) {
          return static_cast<unsigned char>(c) >= ' ' && c != 0x7F && c != '"' && c != '\\';
        })) {
      throw GaugeError("unit " + quoted(token.unit) + " is longer than 16 characters or holds a quote");
    }
  }
  if (f.size() == 6) {
    token.low = finite_number(f[4], "low end");
    token.high = finite_number(f[5], "high end");
  }
  return token;
}

// A token as a message names it: "torque (156)", or the number alone.
std::string token_text(const TokenName& token) {
  return token.name.empty() ? std::to_string(token.token) : token.name + " (" + std::to_string(token.token) + ")";
}

// EVENT = PROPERTY, ACTION[, VALUE[, LOW, HIGH]] of [Outputs]. The property goes into a line of
// the simulator's text protocol, so it is held to the characters of a property path.
PanelOutput read_output(const std::string& key, const std::string& value) {
  PanelOutput output;
  // The key is the key event, read by parse_token like any token.
  output.event = parse_token(key);
  const std::vector<std::string> f = fields(value);
  const char* usage = "an output is EVENT = PROPERTY, toggle | set, VALUE | add, STEP[, LOW, HIGH]";
  if (f.size() < 2) throw GaugeError(usage);
  output.property = f[0];
  // A property is 1 to MaxPath characters drawn from letters, digits and "_-./[]".
  if (output.property.empty() || output.property.size() > PanelOutput::MaxPath ||
      output.property.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./[]") !=
          std::string::npos) {
    throw GaugeError("output " + quoted(f[0]) + " is no property path (/controls/switches/master-bat) or chunk name");
  }
  const std::string action = lower(f[1]);
  // The negated comparison refuses NaN as well as magnitudes beyond MaxValue.
  const auto bounded = [](const std::string& text, const char* what) {
    const double v = parse_value(text);
    if (!(std::fabs(v) <= PanelOutput::MaxValue)) {
      throw GaugeError(std::string(what) + " " + quoted(text) + " is not a number from -1e9 to 1e9");
    }
    return v;
  };
  // The action is matched in any case, and each action fixes the field count: toggle takes 2, set
  // takes 3, add takes 3 or 5. So "x, add, 1, 0" with four fields is refused.
  if (action == "toggle" && f.size() == 2) {
    output.action = PanelOutput::Action::toggle;
  } else if (action == "set" && f.size() == 3) {
    output.action = PanelOutput::Action::set;
    output.value = bounded(f[2], "value");
  } else if (action == "add" && (f.size() == 3 || f.size() == 5)) {
    output.action = PanelOutput::Action::add;
    output.value = bounded(f[2], "step");
    if (f.size() == 5) {
      output.low = bounded(f[3], "low");
      output.high = bounded(f[4], "high");
      // LOW may equal HIGH; only LOW above HIGH is refused.
      if (*output.low > *output.high) throw GaugeError("low " + f[3] + " is above high " + f[4]);
    }
  } else {
    throw GaugeError(usage);
  }
  return output;
}

}  // namespace

// Fits the gauge inside the given width and height, keeping its aspect, and never enlarges it.
// Example: a 100x40 gauge with width 50 and height 80 gives min(1, 0.5, 2) = 0.5.
double PanelGaugeEntry::scale_for(int gauge_width, int gauge_height) const {
  double scale = 1.0;
  if (width) scale = std::min(scale, *width / gauge_width);
  if (height) scale = std::min(scale, *height / gauge_height);
  return scale;
}

PanelFile PanelFile::read(const std::string& path) {
  // The text is read within MaxBytes and parsed with the path as its name.
  return parse(read_text_file(path, MaxBytes, "panel file"), path);
}

PanelFile PanelFile::parse(const std::string& text, const std::string& name) {
  PanelFile file;
  file.name = name;
  // Lines into sections, the text as it stands.
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark
  std::map<std::string, int> section_lines;  // lower-case name -> line
  // The loop runs while at <= size, so a text ending in '\n' yields one last empty line and an
  // empty text yields one empty line. Setting at to size + 1 after the last line ends the loop.
  for (int number = 1; at <= text.size(); ++number) {
    const auto end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() + 1 : end + 1;
    const std::string where = name + ":" + std::to_string(number);
    try {
      // Checked on the raw line, before the '\r' is removed.
      check_script_line(line);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line = trim(line);
      // Comment lines start with ';', '#' or "//". They are tested after trimming, so indented
      // comments count too.
      if (line.empty() || line[0] == ';' || line[0] == '#' || line.compare(0, 2, "//") == 0) continue;
      if (line[0] == '[') {
        const auto close = line.find(']');
        // Anything but blanks after ']' is refused, such as "[Window01] ; note".
        if (close == std::string::npos || !trim(line.substr(close + 1)).empty()) {
          throw GaugeError("a section line is [NAME]");
        }
        const std::string section = trim(line.substr(1, close - 1));
        if (section.empty()) throw GaugeError("a section needs a name");
        // Names are keyed in lower case, so [Window01] and [WINDOW01] clash.
        if (const auto [it, fresh] = section_lines.emplace(lower(section), number); !fresh) {
          throw GaugeError("section [" + section + "] is given twice (first on line " + std::to_string(it->second) + ")");
        }
        file.sections.push_back({section, number, {}});
        continue;
      }
      const auto eq = line.find('=');
      if (eq == std::string::npos) throw GaugeError(quoted(line) + " is neither [SECTION] nor KEY=VALUE");
      std::string value = line.substr(eq + 1);
      // The value is cut at its first "//", so a trailing comment never reaches any reader below.
      if (const auto comment = value.find("//"); comment != std::string::npos) value.erase(comment);
      const std::string key = trim(line.substr(0, eq));
      if (key.empty()) throw GaugeError("a key needs a name before '='");
      // Keys before the first section are kept out of every section and only warned about.
      if (file.sections.empty()) {
        file.warnings.push_back(where + ": " + quoted(key) + " stands before any section and is ignored");
        continue;
      }
      Section& section = file.sections.back();
      // Keys are compared case-insensitively against every earlier key of the same section.
      for (const Entry& entry : section.entries) {
        if (lower(entry.key) == lower(key)) {
          throw GaugeError(quoted(key) + " is given twice in [" + section.name + "] (first on line " +
                           std::to_string(entry.line) + ")");
        }
      }
      section.entries.push_back({key, trim(value), number});
    } catch (const std::exception& e) {
      throw GaugeError(where + ": " + e.what());
    }
  }

  // The sections this host reads.
  const Section* panel_window = nullptr;
  // Picks the lowest window number. On a tie, such as [window1] and [window01], the first in the
  // file stays because the comparison is strict.
  for (const Section& section : file.sections) {
    const auto window = numbered(lower(section.name), "window");
    if (!window) continue;
    if (!file.window || *window < *file.window) {
      file.window = window;
      panel_window = &section;
    }
  }
  // Switch and input lines are held here and resolved after the loop, so [Tokens] may come after
  // [Switches] or [Inputs].
  std::vector<std::pair<uint32_t, std::pair<std::string, int>>> switch_lines;  // event -> token word, line
  std::vector<std::pair<PanelInput, std::string>> input_lines;                // with the token word
  for (const Section& section : file.sections) {
    const std::string kind = lower(section.name);
    const bool is_window = numbered(kind, "window").has_value();
    // Other window sections are warned about, and none of their entries are read.
    if (is_window && &section != panel_window) {
      file.warnings.push_back(name + ":" + std::to_string(section.line) + ": only [" + panel_window->name +
                              "] is the panel; [" + section.name + "] is ignored");
      continue;
    }
    for (const Entry& entry : section.entries) {
      const std::string where = name + ":" + std::to_string(entry.line);
      try {
        const std::string key = lower(entry.key);
        if (is_window) {
          // In the panel window only size_mm and gaugeNN are read; other keys pass silently.
          if (key == "size_mm") {
            const std::vector<std::string> f = fields(entry.value);
            if (f.size() != 2) throw GaugeError("size_mm is W,H");
            file.width = whole(f[0], 1, MaxImageSide, "panel width");
            file.height = whole(f[1], 1, MaxImageSide, "panel height");
            // The product is taken in 64 bits so two large sides cannot overflow before the
            // MaxImagePixels check.
            if (int64_t{file.width} * file.height > MaxImagePixels) {
              throw GaugeError("a panel of " + f[0] + " x " + f[1] + " pixels is larger than the host draws");
            }
          } else if (const auto number = numbered(key, "gauge")) {
            // The count is checked before adding, so at most MaxGauges gauges are read.
            if (file.gauges.size() >= MaxGauges) throw GaugeError("more than " + std::to_string(MaxGauges) + " gauges");
            file.gauges.push_back(read_gauge(entry.value, *number, entry.line, file.warnings, where));
          }
        } else if (kind == "tokens") {
          file.tokens.add(read_token(entry.key, entry.value));
        } else if (kind == "switches") {
          if (switch_lines.size() >= MaxSwitches) throw GaugeError("more than " + std::to_string(MaxSwitches) + " switches");
          const uint32_t event = parse_token(entry.key);
          switch_lines.push_back({event, {entry.value, entry.line}});
        } else if (kind == "inputs") {
          if (input_lines.size() >= MaxInputs) throw GaugeError("more than " + std::to_string(MaxInputs) + " inputs");
          const std::vector<std::string> f = fields(entry.value);
          // The token word must be present; the factor and offset may be empty, which leaves their
          // defaults.
          if (f.empty() || f.size() > 3 || f[0].empty()) throw GaugeError("an input is CHUNK = TOKEN[, FACTOR[, OFFSET]]");
          PanelInput input;
          input.chunk = entry.key;
          input.line = entry.line;
          // The negated comparisons refuse NaN too.
          if (f.size() > 1 && !f[1].empty()) {
            input.factor = parse_value(f[1]);
            // A factor of 0 is refused along with NaN and magnitudes beyond MaxFactor.
            if (!(std::fabs(input.factor) <= PanelInput::MaxFactor) || input.factor == 0.0) {
              throw GaugeError("input " + quoted(entry.key) + ": factor " + quoted(f[1]) +
                               " is not a number other than 0 from -1e6 to 1e6");
            }
          }
          if (f.size() > 2 && !f[2].empty()) {
            input.offset = parse_value(f[2]);
            if (!(std::fabs(input.offset) <= PanelInput::MaxOffset)) {
              throw GaugeError("input " + quoted(entry.key) + ": offset " + quoted(f[2]) + " is not a number from -1e9 to 1e9");
            }
          }
          input_lines.emplace_back(std::move(input), f[0]);
        } else if (kind == "outputs") {
          if (file.outputs.size() >= MaxOutputs) throw GaugeError("more than " + std::to_string(MaxOutputs) + " outputs");
          PanelOutput output = read_output(entry.key, entry.value);
          output.line = entry.line;
          // Each key event may carry one output; the message names the line of the earlier one.
          for (const PanelOutput& before : file.outputs) {
            if (before.event == output.event) {
              throw GaugeError("key event " + std::to_string(output.event) + " has an output already, on line " +
                               std::to_string(before.line));
            }
          }
          file.outputs.push_back(std::move(output));
        } else if (kind == "panel") {
          // [Panel] reads only background; any other key gives a warning.
          if (key == "background") {
            file.background = parse_colour(entry.value);
          } else {
            file.warnings.push_back(where + ": [Panel] has no key " + quoted(entry.key) + "; ignored");
          }
        }
      } catch (const std::exception& e) {
        throw GaugeError(where + ": " + e.what());
      }
    }
  }
  // Each switch refuses an event already resolved. A word starting with a letter must be a name in
  // [Tokens], and any other word is left to resolve.
  for (const auto& [event, word_line] : switch_lines) {
    const auto& [word, line] = word_line;
    try {
      for (const auto& [known, token] : file.switches) {
        if (known == event) throw GaugeError("key event " + std::to_string(event) + " is given twice");
      }
      if (!word.empty() && std::isalpha(static_cast<unsigned char>(word[0])) && file.tokens.find(word) == nullptr) {
        throw GaugeError("token " + quoted(word) + " is neither a number nor a name of [Tokens]");
      }
      file.switches.emplace_back(event, file.tokens.resolve(word).token);
    } catch (const std::exception& e) {
      throw GaugeError(name + ":" + std::to_string(line) + ": " + e.what());
    }
  }
  for (auto& [input, word] : input_lines) {
    try {
      // f[0] was checked non-empty when the input was read, so word[0] exists.
      if (std::isalpha(static_cast<unsigned char>(word[0])) && file.tokens.find(word) == nullptr) {
        throw GaugeError("token " + quoted(word) + " is neither a number nor a name of [Tokens]");
      }
      input.token = file.tokens.resolve(word);
      // A name and a number may call one token: it is the number that is fed.
      for (const PanelInput& before : file.inputs) {
        // Tokens are compared by number after resolving, so a name and a number for one token
        // clash. The message shows whichever side has a name.
        if (before.token.token == input.token.token) {
          throw GaugeError("input " + quoted(input.chunk) + " feeds token " +
                           token_text(input.token.name.empty() ? before.token : input.token) +
                           ", which input " + quoted(before.chunk) + " on line " + std::to_string(before.line) +
                           " feeds already: one chunk a token");
        }
      }
      file.inputs.push_back(std::move(input));
    } catch (const std::exception& e) {
      throw GaugeError(name + ":" + std::to_string(input.line) + ": " + e.what());
    }
  }
  // Sorted by number; the duplicate check after it compares every earlier pair, since equal gauge
  // names need not be adjacent.
  std::sort(file.gauges.begin(), file.gauges.end(),
            [](const PanelGaugeEntry& a, const PanelGaugeEntry& b) { return a.number < b.number; });
  for (std::size_t i = 0; i < file.gauges.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const PanelGaugeEntry &a = file.gauges[j], &b = file.gauges[i];
      if (a.number == b.number) {
        throw GaugeError(name + ":" + std::to_string(b.line) + ": gauge" + std::to_string(b.number) +
                         " is given twice (first on line " + std::to_string(a.line) + ")");
      }
      // Names are compared without their modules and case-sensitively, so one gauge name from two
      // modules is refused.
      if (a.gauge == b.gauge) {
        throw GaugeError(name + ":" + std::to_string(b.line) + ": gauge " + b.gauge + " is placed twice (first on line " +
                         std::to_string(a.line) + "); the host runs one of each");
      }
    }
  }
  return file;
}

void PanelFile::require_panel() const {
  if (!window) throw GaugeError(name + ": no [WindowNN] section: the file describes no panel");
  // size_mm is read as at least 1, so a width of 0 means no size_mm was given. The window number
  // is padded to two digits in the message: 7 gives "[Window07]".
  if (width == 0) throw GaugeError(name + ": [Window" + (*window < 10 ? "0" : "") + std::to_string(*window) +
                                   "] gives no size_mm=W,H");
}

TokenNames token_names_for(const PanelFile& file, const std::optional<std::string>& tokens_path) {
  // Works on a copy, leaving the file's tokens unchanged. Each name of the extra file is put in
  // after the panel's own.
  TokenNames names = file.tokens;
  if (tokens_path) {
    const TokenNames extra = read_token_names(*tokens_path);
    for (const TokenName& name : extra.all()) names.put(name);
  }
  return names;
}

}  // namespace gaugehost
