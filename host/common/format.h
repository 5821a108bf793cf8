// Formatting the host's messages and reports: hexadecimal, numbers that read back exactly, and
// JSON strings. One of each, for the state, the validator's reports and every message.
#pragma once

#include <cstdint>
#include <string>

namespace gaugehost {

// "0x" and upper-case digits, at least `digits` of them.
std::string hex(uint64_t value, int digits = 0);

// A double with 17 significant digits (it reads back exactly); "nan", "inf", "-inf".
std::string plain_number(double value);
// The same as JSON: the three that are no JSON numbers as the strings "nan", "inf", "-inf".
std::string json_number(double value);
// A double as the shortest text that reads back exactly (95.9, not 95.899999999999991); "nan",
// "inf", "-inf". For tables people read: the JSON state keeps its 17 digits.
std::string shortest_number(double value);

// A JSON string of bytes that need not be UTF-8 (module text): quote and backslash escaped, every
// byte outside printable ASCII written as the code point of the same number, so the result is
// always valid JSON and valid UTF-8.
std::string json_string(const std::string& text);

}  // namespace gaugehost
