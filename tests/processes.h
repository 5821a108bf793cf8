// The processes of this machine as the tests look for what a run left behind.
#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The number of a process whose /proc file `file` ("cmdline", "environ") holds `text`, or ""
// when none does. A process that ends while it is looked at is passed over: reading its file
// then fails (ESRCH), which the stream library throws.
inline std::string process_holding(const std::string& file, const std::string& text) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string words;
    try {
      std::ifstream in(entry.path() / file, std::ios::binary);
      words.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    if (words.find(text) != std::string::npos) return entry.path().filename().string();
  }
  return "";
}
