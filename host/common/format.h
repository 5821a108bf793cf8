// Formatting the host's messages and reports: hexadecimal, numbers that read back exactly, and
// JSON strings. One of each, for the state, the validator's reports and every message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// A value in a table (fly's CSV, a recording): the shortest text that reads back, and 0 for -0
// (a conversion with a negative scale turns a raw 0 offset into -0, which a reader of the table
// would take for a sign).
inline std::string csv_number(double value) { return shortest_number(value == 0.0 ? 0.0 : value); }

// A JSON string of bytes that need not be UTF-8 (module text): quote and backslash escaped, every
// byte outside printable ASCII written as the code point of the same number, so the result is
// always valid JSON and valid UTF-8.
std::string json_string(const std::string& text);

// Text a module or a file supplied, made safe to print on a terminal: control bytes (0x00 to
// 0x1F, 0x7F, and the C1 controls U+0080 to U+009F, which some terminals obey as escape
// sequences) and bytes that are not valid UTF-8 are shown as \xNN; valid UTF-8 stays as it is.
// A backslash stays too, so escaping twice changes nothing.
std::string terminal_text(std::string_view text);

// The text in double quotes for a message, escaped as terminal_text does, a long text cut short
// with its length.
std::string quoted(const std::string& text);

}  // namespace gaugehost
