// Results as the validator collects and prints them: the Sink every check writes to, Findings
// that fold many faults of one check into one line, and the text and JSON reports.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "common/check_result.h"
#include "validator/validate.h"

namespace gaugehost::validation {

// "PASS", "WARN", "FAIL", "NOTE".
const char* level_name(CheckLevel level);
// Tabs and line breaks as spaces: one result, one line.
std::string one_line(std::string text);
// A double for a message: plain_number (common/format.h), but a NaN with its sign bit set shows
// as "-nan", which tells hostile inputs apart.
std::string number(double value);

// Where results and progress go: straight into the report, or through a pipe from a child.
class Sink {
 public:
  virtual ~Sink() = default;
  // The step about to run: named in the FAIL line if module code crashes or hangs in it.
  virtual void begin(const std::string& check, const std::string& step) = 0;
  virtual void result(CheckLevel level, const std::string& check, const std::string& message) = 0;
  virtual void progress(const std::string& text) = 0;
  void pass(const std::string& check, const std::string& message) { result(CheckLevel::pass, check, message); }
  void warn(const std::string& check, const std::string& message) { result(CheckLevel::warn, check, message); }
  void fail(const std::string& check, const std::string& message) { result(CheckLevel::fail, check, message); }
  void note(const std::string& check, const std::string& message) { result(CheckLevel::note, check, message); }
};

// Straight into the module's report, progress on err.
class DirectSink : public Sink {
 public:
  DirectSink(ModuleReport& report, std::ostream& err) : report_(report), err_(err) {}
  void begin(const std::string&, const std::string&) override {}
  void result(CheckLevel level, const std::string& check, const std::string& message) override;
  void progress(const std::string& text) override;

 private:
  ModuleReport& report_;
  std::ostream& err_;
};

// Faults of one check collected over many calls: the first is reported, the others counted.
class Findings {
 public:
  void fault(const std::string& check, const std::string& message);
  void warning(const std::string& check, const std::string& message);
  bool any() const { return !faults_.empty(); }
  // One line per check: FAIL with the first fault, else WARN, else PASS with pass_text.
  void report(Sink& sink, const std::string& check, const std::string& pass_text);
  // Whatever was not reported under its own check yet.
  void report_rest(Sink& sink);

 private:
  struct Entry {
    std::string first;
    long count = 0;
  };
  static std::string more(long count);
  std::map<std::string, Entry> faults_;
  std::map<std::string, Entry> warnings_;
};

// How many results of a module passed, warned and failed.
struct Tally {
  int passes = 0, warns = 0, fails = 0;
};
Tally tally(const ModuleReport& report);

// One module as text: its results, then its verdict line.
void write_module_text(const ModuleReport& report, std::ostream& out);
// The whole run as one JSON object on one line.
void write_json(uint64_t seed, int strictness, bool failed, const std::vector<ModuleReport>& reports,
                std::ostream& out);

}  // namespace gaugehost::validation
