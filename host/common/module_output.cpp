// A runner's text as the host shows it (module_output.h): cut, counted, escaped, labelled.
#include "common/module_output.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>

#include "common/format.h"

namespace gaugehost {

namespace {

// How many bytes the UTF-8 sequence that `lead` starts has (1 for anything that starts none).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// `text` less a UTF-8 sequence its end cuts in two, so that a cut line shows its last character
// whole or not at all, rather than as escaped bytes that were never the module's.
void drop_cut_sequence(std::string& text) {
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    if (sequence_length(c) > back) text.resize(text.size() - back);
    return;
  }
}

std::string counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string module_label(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "module" : terminal_text(name);
}

ModuleOutput::ModuleOutput(std::string label, std::ostream& out, Limits limits)
    : label_(std::move(label)), out_(out), limits_(limits) {
  line_.reserve(limits_.line_bytes);
}

ModuleOutput::~ModuleOutput() {
  try {
    finish();
  } catch (...) {  // a stream that throws: what is left goes unsaid rather than end the host
  }
}

void ModuleOutput::take(const char* data, std::size_t size, double now) {
  refill(now);
  const char* p = data;
  const char* const end = data + size;
  while (p < end) {
    const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (newline == nullptr) {
      append(p, static_cast<std::size_t>(end - p));
      break;
    }
    append(p, static_cast<std::size_t>(newline - p));
    end_line(true);
    p = newline + 1;
    // No line can be shown before the rate allows one, which it does not within one piece:
    // its whole lines are only counted, at the speed of a scan, so a flood costs the host little.
    if (tokens_ < 1 && p < end) {
      const auto last = std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(p), '\n');
      if (last != std::make_reverse_iterator(p)) {
        const char* after = &*last + 1;
        hidden_lines_ += static_cast<uint64_t>(std::count(p, after, '\n'));
        hidden_bytes_ += static_cast<uint64_t>(after - p);
        p = after;
      }
    }
  }
}

void ModuleOutput::settle(double now) {
  refill(now);
  if (hidden_lines_ > 0 && tokens_ >= 1) say_hidden();
}

void ModuleOutput::finish() {
  if (line_open_) end_line(false);
  say_hidden();
}

void ModuleOutput::refill(double now) {
  if (!started_) {
    started_ = true;
    tokens_ = limits_.burst_lines;
    refilled_at_ = now;
    return;
  }
  if (now > refilled_at_) {
    tokens_ = std::min(limits_.burst_lines, tokens_ + (now - refilled_at_) * limits_.lines_per_second);
    refilled_at_ = now;
  }
}

void ModuleOutput::append(const char* data, std::size_t size) {
  line_open_ = true;
  line_size_ += size;
  if (line_.size() < limits_.line_bytes) line_.append(data, std::min(size, limits_.line_bytes - line_.size()));
}

void ModuleOutput::end_line(bool newline) {
  if (tokens_ >= 1) {
    tokens_ -= 1;
    say_hidden();
    const bool cut = line_size_ > line_.size();
    if (cut) {
      drop_cut_sequence(line_);
    } else if (!line_.empty() && line_.back() == '\r') {
      line_.pop_back();  // a line ended the Windows way
    }
    std::string shown = label_ + ": " + terminal_text(line_);
    if (cut) shown += "... (" + counted(line_size_ - line_.size(), "more byte", "more bytes") + ")";
    shown += '\n';
    out_ << shown;
    out_.flush();
  } else {
    ++hidden_lines_;
    hidden_bytes_ += line_size_ + (newline ? 1 : 0);
  }
  line_.clear();
  line_size_ = 0;
  line_open_ = false;
}

void ModuleOutput::say_hidden() {
  if (hidden_lines_ == 0) return;
  out_ << "gaugehost: " + label_ + ": " + counted(hidden_lines_, "line", "lines") + " (" +
              counted(hidden_bytes_, "byte", "bytes") + ") of its output not shown\n";
  out_.flush();
  hidden_lines_ = 0;
  hidden_bytes_ = 0;
}

}  // namespace gaugehost
