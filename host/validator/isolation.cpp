// The lines between a check process and the validator (isolation.h), both ends, and the
// validator's end of a check process: the module runner program (on Windows this program)
// started by the supervisor (common/supervisor.h) as `validate --phase ...`, its lines on its
// output, its standard error kept for the report, the call under way in the shared page. Module
// code can write all three, so they only fill in the report: the phase passes its run only when
// the process exits 0 within the phase's time on the host's clock, having sent its end marker
// last. Nothing here calls module code.
#include "validator/isolation.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "common/files.h"
#include "common/format.h"
#include "common/parse.h"
#include "remote/runner_process.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace gaugehost::validation {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

void LineSink::begin(const std::string& check, const std::string& step) { send("B\t" + check + "\t" + one_line(step)); }

void LineSink::result(CheckLevel level, const std::string& check, const std::string& message) {
  send(std::string("R\t") + level_name(level) + "\t" + check + "\t" + one_line(message));
}

void LineSink::progress(const std::string& text) { send("P\t" + one_line(text)); }

void LineSink::done(bool runnable) { send(runnable ? "D\t1" : "D\t0"); }

void LineSink::send(std::string line) {
  line += '\n';
#if defined(_WIN32)
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(out_), p, static_cast<DWORD>(left), &written, nullptr) || written == 0) std::_Exit(3);
    p += written;
    left -= written;
  }
#else
  if (!write_all(fd_, line.data(), line.size())) std::_Exit(3);
#endif
}

std::string stderr_summary(const std::string& text) {
  std::istringstream lines(text);
  std::string line, last, error;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t=") == std::string::npos) continue;
    // The emulator's own word on a signal the fault line already names (a check process ends
    // itself on the signals it can catch; this is for one it could not).
    if (line.rfind("qemu: uncaught target signal", 0) == 0) continue;
    if (line.rfind("SUMMARY:", 0) == 0 || line.find("ERROR: AddressSanitizer") != std::string::npos) error = line;
    last = line;
  }
  std::string out = error.empty() ? last : error;
  if (out.size() > 300) out = out.substr(0, 300) + "...";
  return out;
}

void ChildReader::results(const char* data, std::size_t n) {
  buffer_.append(data, n);
  std::size_t eol;
  while ((eol = buffer_.find('\n')) != std::string::npos) {
    line(buffer_.substr(0, eol));
    buffer_.erase(0, eol + 1);
  }
  // No line of ours is this long: take it as one rather than hold it without end.
  if (buffer_.size() > 65536) {
    line(buffer_.substr(0, 65536));
    buffer_.clear();
  }
}

void ChildReader::errors(const char* data, std::size_t n) {
  error_text_.append(data, n);
  if (error_text_.size() > 65536) error_text_.erase(0, error_text_.size() - 32768);
}

void ChildReader::failed(const ChildFault& fault) {
  const std::string detail = stderr_summary(error_text_);
  report_.results.push_back({CheckLevel::fail, step_check_,
                             fault_words(fault) + ", during " + step_ + (crash_note_.empty() ? "" : ": " + crash_note_) +
                                 (detail.empty() ? "" : " [" + detail + "]")});
  runnable_ = false;
}

void ChildReader::finished(const std::string& call) {
  if (!completed_) {
    failed({ChildFault::Kind::ended, call, "0"});
  } else if (!after_end_.empty()) {
    report_.results.push_back({CheckLevel::fail, step_check_,
                               fault_words({ChildFault::Kind::out_of_step, "",
                                            quoted(after_end_) + " after the end of the phase"})});
    runnable_ = false;
  }
}

void ChildReader::line(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::vector<std::string> f;
  std::size_t start = 0;
  for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1) {
    f.push_back(text.substr(start, tab - start));
  }
  f.push_back(text.substr(start));
  if (completed_) {
    // Nothing follows the end marker: a line after it was not the phase's.
    if (after_end_.empty()) after_end_ = text.size() > 80 ? text.substr(0, 80) + "..." : text;
    return;
  }
  if (f[0] == "B" && f.size() >= 3) {
    step_check_ = f[1];
    step_ = f[2];
  } else if (f[0] == "R" && f.size() >= 4) {
    const CheckLevel level = f[1] == "PASS"   ? CheckLevel::pass
                             : f[1] == "WARN" ? CheckLevel::warn
                             : f[1] == "NOTE" ? CheckLevel::note
                                              : CheckLevel::fail;
    report_.results.push_back({level, f[2], f[3]});
  } else if (f[0] == "P" && f.size() >= 2) {
    if (show_progress_ && Clock::now() - last_progress_ > std::chrono::seconds(1)) {
      // Module code can write this line too: it is shown escaped, like the report.
      err_ << "validate: " << terminal_text(report_.path) << ": " << terminal_text(f[1]) << "\n";
      last_progress_ = Clock::now();
    }
  } else if (f[0] == "C" && f.size() >= 2) {
    crash_note_ = f[1];
  } else if (f[0] == "D") {
    completed_ = true;
    runnable_ = f.size() >= 2 && f[1] == "1";
  }
}

// The program a check process runs: the module's runner; on Windows this program itself.
std::string check_program(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  char self[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  return self;
#else
  return runner_program(path);
#endif
}

ChildOutcome run_in_child(const std::string& phase, const std::string& path, const Settings& settings,
                          double timeout_seconds, ModuleReport& report, std::ostream& err) {
  SpawnPlan plan;
  plan.program = check_program(path);
  plan.arguments = {"validate", "--phase", phase, "--strictness", std::to_string(settings.strictness), "--seed",
                    std::to_string(settings.seed), "--round", std::to_string(settings.round), "--call-note",
                    SpawnPlan::PageWord, path};
  plan.environment = environment_without({"GAUGEHOST_CALL_PAGE"});
  plan.readable = {path};
  plan.input_pipe = false;
  plan.error_pipe = true;
  plan.page_bytes = CurrentCallSize;
  ChildReader reader(report, err, true, phase);
  std::optional<Supervised> process;
  try {
    process.emplace(plan);
  } catch (const ChildFaultError& e) {
    reader.failed(e.fault());
    return {reader.runnable()};
  }
  auto* call_note = static_cast<volatile char*>(process->page());
  const auto last_call = [&] {
    std::string call;
    for (std::size_t i = 0; i + 1 < CurrentCallSize && call_note[i] != '\0'; ++i) call += call_note[i];
    return call;
  };
  const bool ended = process->read_until_end([&](const char* data, std::size_t n) { reader.results(data, n); },
                                             [&](const char* data, std::size_t n) { reader.errors(data, n); },
                                             monotonic_seconds() + timeout_seconds);
  bool killed = !ended;
  const int status = ended ? process->wait(monotonic_seconds() + timeout_seconds, &killed) : process->kill_now();
  const std::string call = last_call();
  if (killed) {
    reader.failed({ChildFault::Kind::hung, call, seconds_text(timeout_seconds)});
  } else if (!Supervised::ended_cleanly(status)) {
    reader.failed(Supervised::end_fault(status, call));
  } else {
    reader.finished(call);
  }
  return {reader.runnable()};
}

}  // namespace gaugehost::validation
