#include "common/format.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace gaugehost {

std::string hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

std::string plain_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string json_number(double value) {
  if (std::isfinite(value)) return plain_number(value);
  return '"' + plain_number(value) + '"';
}

std::string shortest_number(double value) {
  if (!std::isfinite(value)) return plain_number(value);
  char text[64];  // the longest shortest form of a double is 24 characters
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return plain_number(value);
  return std::string(text, end);
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace gaugehost
