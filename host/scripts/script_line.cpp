/*
 * Splits a script's text into numbered lines and white-space separated words, checks each line's
 * length and bytes, and checks a command's operand count. for_each_script_line runs
 * check_script_line and script_words on each line before handing non-empty word lists to the
 * callback, and any std::exception raised on a line is thrown again with the script's name and
 * that line's number in front.
 */
#include "scripts/script_line.h"

#include <sstream>

#include "common/errors.h"

namespace gaugehost {

std::vector<std::string> script_words(std::string line) {
  // Everything from the first '#' on is cut before splitting, so "set x=1 # note" gives two words
  // and a line holding only a comment gives none.
  if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
  std::istringstream words(line);
  std::vector<std::string> w;
  for (std::string word; words >> word;) w.push_back(word);
  return w;
}

void for_each_script_line(const std::string& text, const std::string& name,
                          const std::function<void(int number, const std::vector<std::string>& words)>& each) {
  std::istringstream lines(text);
  std::string line;
  // Numbering starts at 1 and counts every line, blank and comment lines too, so a fault names the
  // line an editor shows.
  for (int number = 1; std::getline(lines, line); ++number) {
    try {
      check_script_line(line);
      const std::vector<std::string> words = script_words(line);
      if (!words.empty()) each(number, words);
    } catch (const std::exception& e) {
      // This catches what the checks throw and what each throws alike, so a fault raised by the
      // callback also carries NAME:LINE.
      throw GaugeError(name + ":" + std::to_string(number) + ": " + e.what());
    }
  }
}

void check_script_line(const std::string& line) {
  if (line.size() > MaxScriptLineBytes) {
    throw GaugeError("line of " + std::to_string(line.size()) + " bytes, more than the " +
                     std::to_string(MaxScriptLineBytes) + " a script line may hold");
  }
  if (line.find('\0') != std::string::npos) throw GaugeError("line holds a NUL byte");
}

void expect_operands(const std::vector<std::string>& words, std::size_t low, std::size_t high) {
  // words holds at least the command; for "set a b" the count is 2, and with low 1 and high 1 the
  // message is "\"set\" takes 1 operands".
  const std::size_t count = words.size() - 1;
  if (count >= low && count <= high) return;
  std::string message = "\"" + words.front() + "\" takes ";
  message += low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
  message += " operands";
  throw GaugeError(message);
}

}  // namespace gaugehost
