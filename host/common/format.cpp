/*
 * Turns numbers and untrusted text into strings for messages, tables and JSON. Numbers go through
 * snprintf or std::to_chars, and non-finite values are named by plain_number. Text is escaped byte
 * by byte. terminal_text walks the text with utf8_length, so valid characters pass whole while
 * controls and stray bytes become \xNN. quoted builds on terminal_text.
 */
#include "common/format.h"

#include <charconv>
#include <cinttypes>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace gaugehost {

std::string hex(uint64_t value, int digits) {
  char text[32];
  // `digits` is a minimum width padded with zeros, never a cut: hex(255, 4) gives "0x00FF" and
  // hex(255) gives "0xFF".
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

std::string plain_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[40];
  // Seventeen significant digits are enough for any double to read back exactly: 0.1 prints as
  // 0.10000000000000001.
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
  // Without a format or precision, to_chars writes the shortest text that reads back to the same
  // double.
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

namespace {

// The length of the valid UTF-8 sequence at text[i] (1 to 4), or 0 when there is none.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range, narrowed against overlong
  if (lead >= 0xC2 && lead <= 0xDF) {      // forms, surrogates and code points above U+10FFFF
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // This guard comes before any continuation byte is read: a lead 0xE2 with one byte left yields
  // 0, so it is escaped.
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_length(text, i);
    // The C1 controls are valid two-byte UTF-8 (C2 80 to C2 9F), so only their second byte tells
    // them apart.
    const bool c1_control = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || c < 0x20 || c == 0x7F || c1_control) {
      // An invalid byte counts as one, so only it is escaped, and the scan resumes at the next
      // byte, which may start a valid sequence.
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
        append_escaped(out, static_cast<unsigned char>(text[i + k]));
      }
      i += std::max<std::size_t>(length, 1);
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string quoted(const std::string& text) {
  constexpr std::size_t Longest = 64;
  const bool cut = text.size() > Longest;
  // A 70-byte text shows its first 64 bytes, then ..." (70 bytes).
  const std::string shown = terminal_text(std::string_view(text).substr(0, Longest));
  return "\"" + shown + (cut ? "...\" (" + std::to_string(text.size()) + " bytes)" : "\"");
}

}  // namespace gaugehost
