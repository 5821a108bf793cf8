/*
 * Turns words of the command line and the scripts into checked numbers. whole_number is the strict
 * reader that most of the typed parsers share: the whole text must be consumed. Each parser adds
 * its own bounds and throws a GaugeError that quotes the word. parse_rate reuses parse_value and
 * folds its refusal into its own range message. read_options walks the options and reports a
 * handler's GaugeError as a UsageError.
 */
#include "common/parse.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/errors.h"

namespace gaugehost {

std::optional<long long> whole_number(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading whitespace or '+', and it stops at the first digit it cannot use.
  // For example, "12x" stops at 'x', so ptr != end and the result is nullopt. A value beyond long
  // long gives result_out_of_range, which is also nullopt.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

int whole(const std::string& text, long long low, long long high, const std::string& what) {
  const auto value = whole_number(text, 10);
  if (!value || *value < low || *value > high) {
    throw GaugeError(what + " " + quoted(text) + " is not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  }
  // The cast keeps the value only while low and high lie within int.
  return static_cast<int>(*value);
}

double parse_rate(const std::string& text, const std::string& what, double high) {
  double value = 0.0;
  try {
    // A word that parse_value refuses leaves value at 0, which fails the check below. So a bad
    // word and an out-of-range number get the same message. A nan also fails, because both
    // comparisons are false for it.
    value = parse_value(text);
  } catch (const GaugeError&) {
  }
  if (!(value > 0.0 && value <= high)) {
    throw GaugeError(what + " " + quoted(text) + " is not a number above 0 and at most " + shortest_number(high));
  }
  return value;
}

int parse_zoom(const std::string& text) {
  const auto zoom = whole_number(text, 10);
  if (!zoom || *zoom < 1 || *zoom > 64) {
    throw GaugeError("zoom " + quoted(text) + " is not a whole number from 1 to 64");
  }
  return static_cast<int>(*zoom);
}

int parse_count(const std::string& text, const char* what) {
  const auto n = whole_number(text, 10);
  if (!n || *n < 0 || *n > 100000000) {
    throw GaugeError(std::string(what) + " " + quoted(text) + " is not a whole number from 0 to 100000000");
  }
  return static_cast<int>(*n);
}

uint32_t parse_token(const std::string& text) {
  // "0x" alone is only two characters, so it is read as decimal and refused. After the prefix,
  // from_chars still takes a minus sign: "0x-5" reads as -5, which the check against 0 refuses.
  const bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const auto value = whole_number(is_hex ? text.substr(2) : text, is_hex ? 16 : 10);
  if (!value || *value < 0 || *value > std::numeric_limits<uint32_t>::max()) {
    throw GaugeError("token " + quoted(text) + " is not an unsigned 32-bit number (decimal or 0x-hex)");
  }
  return static_cast<uint32_t>(*value);
}

double parse_value(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    throw GaugeError("value " + quoted(text) + " is not a number");
  }
  // Only these exact spellings name the special values. Other spellings that strtod reads as nan
  // or infinity fail the isfinite check below.
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  char* end = nullptr;
  // errno is cleared here so that an ERANGE seen below can only come from this strtod.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw GaugeError("value " + quoted(text) + " is not a finite number, nan, inf or -inf");
  }
  // A number too small for a double is refused like one too large, not taken as 0.
  if (errno == ERANGE && value == 0.0) {
    throw GaugeError("value " + quoted(text) + " is too small for a double (it is not 0)");
  }
  return value;
}

int parse_coordinate(const std::string& text) {
  const auto value = whole_number(text, 10);
  if (!value || *value < 0 || *value > 1000000) {
    throw GaugeError("coordinate " + quoted(text) + " is not a whole number from 0 to 1000000");
  }
  return static_cast<int>(*value);
}

uint32_t parse_colour(const std::string& text) {
  // Text that is not exactly six characters is refused before parsing. "-FFFFF" is six characters
  // and reads as negative, which is why the check against 0 follows.
  const auto value = text.size() == 6 ? whole_number(text, 16) : std::nullopt;
  if (!value || *value < 0) {
    throw GaugeError("colour " + quoted(text) + " is not RRGGBB (six hex digits)");
  }
  return static_cast<uint32_t>(*value);
}

void read_options(const std::vector<std::string>& args, std::size_t first,
                  const std::function<void(const std::string& option, const OptionOperand& operand)>& handle) {
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& option = args[i];
    // operand captures i by reference. Calling it moves the loop past the value, so the next
    // option is read after the value. A handler that never calls it leaves the next word to be
    // read as an option.
    const OptionOperand operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
      return args[++i];
    };
    try {
      handle(option, operand);
    } catch (const UsageError&) {
      throw;
    } catch (const GaugeError& e) {
      throw UsageError(e.what());
    }
  }
}

}  // namespace gaugehost
