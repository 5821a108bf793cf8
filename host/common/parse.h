// The words of the command line and the scripts: whole numbers, tokens, values, coordinates,
// colours. Each parser throws GaugeError naming what it could not read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"  // quoted, which every parser's message uses

namespace gaugehost {

// A whole number in the base, the whole text and nothing else; nullopt otherwise.
std::optional<long long> whole_number(const std::string& text, int base);
// A whole number from low to high, named `what` in the message.
int whole(const std::string& text, long long low, long long high, const std::string& what);

uint32_t parse_token(const std::string& text);        // decimal or 0x-hex
double parse_value(const std::string& text);          // a double, nan, inf or -inf
int parse_coordinate(const std::string& text);        // a whole number from 0
uint32_t parse_colour(const std::string& text);       // RRGGBB
int parse_zoom(const std::string& text);              // 1 to 64
int parse_count(const std::string& text, const char* what);  // an update count
// A rate or a speed: a number above 0 and at most `high`, named `what` in the message.
double parse_rate(const std::string& text, const std::string& what, double high);

// Whether a word of a command line is an operand (a file, a module): one that does not start with
// '-', or "-" alone. Any other word is an option, wherever it stands.
inline bool is_operand(const std::string& word) { return word == "-" || word.empty() || word[0] != '-'; }

// The options of a command line from args[first] on, one call of handle(option, operand) each:
// operand() takes the word after the option, or throws UsageError "OPTION needs a value". A
// GaugeError out of handle (a value it could not read) is a usage error too.
using OptionOperand = std::function<const std::string&()>;
void read_options(const std::vector<std::string>& args, std::size_t first,
                  const std::function<void(const std::string& option, const OptionOperand& operand)>& handle);

}  // namespace gaugehost
