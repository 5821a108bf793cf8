// Sinks, Findings and the text and JSON reports (report.h).
#include "validator/report.h"

#include <cmath>
#include <ostream>

#include "common/format.h"

namespace gaugehost::validation {

const char* level_name(CheckLevel level) {
  switch (level) {
    case CheckLevel::pass: return "PASS";
    case CheckLevel::warn: return "WARN";
    case CheckLevel::fail: return "FAIL";
    case CheckLevel::note: return "NOTE";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

std::string one_line(std::string text) {
  for (char& c : text) {
    // Each character is replaced one for one, so the length is unchanged.
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  }
  return text;
}

std::string number(double value) {
  // A negative NaN is spelled out here; plain_number formats every other value.
  if (std::isnan(value) && std::signbit(value)) return "-nan";
  return plain_number(value);
}

void DirectSink::result(CheckLevel level, const std::string& check, const std::string& message) {
  // Messages are stored flattened to one line.
  report_.results.push_back({level, check, one_line(message)});
}

void DirectSink::progress(const std::string& text) { err_ << "validate: " << terminal_text(text) << "\n"; }

void Findings::fault(const std::string& check, const std::string& message) {
  auto& entry = faults_[check];
  // Only the first message per check is kept; later ones only raise the count, so three faults
  // print the first message with " (and 2 more)".
  if (entry.count++ == 0) entry.first = message;
}

void Findings::warning(const std::string& check, const std::string& message) {
  auto& entry = warnings_[check];
  if (entry.count++ == 0) entry.first = message;
}

void Findings::report(Sink& sink, const std::string& check, const std::string& pass_text) {
  // A fault takes precedence over a warning for the same check, and only the reported entry is
  // erased, so that check's warnings still appear through report_rest.
  if (const auto it = faults_.find(check); it != faults_.end()) {
    sink.fail(check, it->second.first + more(it->second.count));
    faults_.erase(it);
  } else if (const auto w = warnings_.find(check); w != warnings_.end()) {
    sink.warn(check, w->second.first + more(w->second.count));
    warnings_.erase(w);
  } else {
    sink.pass(check, pass_text);
  }
}

void Findings::report_rest(Sink& sink) {
  // All remaining faults are written before any warnings, and both maps are then emptied so a
  // second call writes nothing.
  for (const auto& [check, entry] : faults_) sink.fail(check, entry.first + more(entry.count));
  for (const auto& [check, entry] : warnings_) sink.warn(check, entry.first + more(entry.count));
  faults_.clear();
  warnings_.clear();
}

std::string Findings::more(long count) {
  return count > 1 ? " (and " + std::to_string(count - 1) + " more)" : std::string();
}

Tally tally(const ModuleReport& report) {
  Tally t;
  for (const CheckResult& r : report.results) {
    // Each comparison adds 0 or 1, and NOTE results are not counted.
    t.passes += r.level == CheckLevel::pass;
    t.warns += r.level == CheckLevel::warn;
    t.fails += r.level == CheckLevel::fail;
  }
  return t;
}

void write_module_text(const ModuleReport& report, std::ostream& out) {
  const Tally t = tally(report);
  // The messages quote what the module holds (its gauge name, its texts) and the check process
  // said: escaped, so a module cannot drive the terminal through its report.
  const std::string path = terminal_text(report.path);
  out << "module " << path << "\n";
  for (const CheckResult& r : report.results) {
    out << "  " << level_name(r.level) << " " << r.check << ": " << terminal_text(r.message) << "\n";
  }
  // The summary is FAIL if any check failed, otherwise WARN if any warned, otherwise PASS.
  out << path << ": " << (t.fails > 0 ? "FAIL" : t.warns > 0 ? "WARN" : "PASS") << " (" << t.passes
      << " passed, " << t.warns << " warnings, " << t.fails << " failed)\n";
}

void write_json(uint64_t seed, int strictness, bool failed, const std::vector<ModuleReport>& reports,
                std::ostream& out) {
  // The whole document is built in one string and written at once; paths, check names and messages
  // go through json_string, while seed, strictness and levels are inserted as they are.
  std::string json = "{\"seed\":" + std::to_string(seed) + ",\"strictness\":" + std::to_string(strictness) +
                     ",\"result\":\"" + (failed ? "FAIL" : "PASS") + "\",\"modules\":[";
  for (std::size_t m = 0; m < reports.size(); ++m) {
    const Tally t = tally(reports[m]);
    if (m != 0) json += ",";
    json += "{\"module\":";
    json += json_string(reports[m].path);
    json += ",\"result\":\"";
    // Same precedence as the text report: any fail gives FAIL, otherwise any warning gives WARN.
    json += t.fails ? "FAIL" : t.warns ? "WARN" : "PASS";
    json += "\",\"checks\":[";
    for (std::size_t i = 0; i < reports[m].results.size(); ++i) {
      const CheckResult& r = reports[m].results[i];
      if (i != 0) json += ",";
      json += "{\"level\":\"";
      json += level_name(r.level);
      json += "\",\"check\":" + json_string(r.check) + ",\"message\":" + json_string(r.message) + "}";
    }
    json += "]}";
  }
  out << json << "]}\n";
}

}  // namespace gaugehost::validation
