// The lines of the host's scripts (`play` and `fly`): words separated by white space, a `#`
// starting a comment, the first word the command.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace gaugehost {

// Calls each with the number and the words of every line that has any, after checking it; a
// fault each throws, or a line too long or holding a NUL, is thrown as "NAME:LINE: ...".
void for_each_script_line(const std::string& text, const std::string& name,
                          const std::function<void(int number, const std::vector<std::string>& words)>& each);

// The longest line a script may hold.
inline constexpr std::size_t MaxScriptLineBytes = 4096;
// Throws GaugeError for a line longer than that or holding a NUL byte.
void check_script_line(const std::string& line);

// The words of one line, with everything from `#` on left out; empty for a blank line.
std::vector<std::string> script_words(std::string line);

// Throws GaugeError unless the command (words[0]) has from low to high operands.
void expect_operands(const std::vector<std::string>& words, std::size_t low, std::size_t high);

}  // namespace gaugehost
