// The validate command: its options, and the order of the checks for each module (the binary
// checks here, then each phase in a check process: records, then calls, life, values and
// clicks, repeated as asked), then the report (report.h).
#include "validator/validate.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>

#include "common/errors.h"
#include "common/parse.h"
#include "validator/binary_checks.h"
#include "validator/isolation.h"
#include "validator/phase_settings.h"
#include "validator/report.h"

namespace gaugehost {
namespace {

using namespace validation;

// One module into its report: the binary checks in this process, then the records phase and,
// when the gauge can run, the run phases, each in a check process.
void validate_one(const std::string& path, const ValidateOptions& options, uint64_t seed, ModuleReport& report,
                  std::ostream& err) {
  // The report carries its path even when the file is missing, so each result line names the
  // module.
  report.path = path;
  DirectSink direct(report, err);
  // Existence is checked before the folder test, so a missing path gets "no such file" and not the
  // folder message.
  if (!std::filesystem::exists(path)) {
    direct.fail("binary.file", "no such file");
    return;
  }
  if (std::filesystem::is_directory(path)) {
    direct.fail("binary.file", "a folder, not a module file");
    return;
  }
  // A native test build skips the binary checks, which apply to .gau files only, but it still goes
  // through every run phase below.
  if (is_native_build(path)) {
    direct.note("binary", "a native test build (ELF shared object): the binary checks apply to .gau files");
  } else {
    binary_checks(path, direct);
  }
  Settings settings;
  settings.strictness = options.strictness;
  settings.seed = seed;
  err << "validate: " << terminal_text(path) << ": records\n";
  const double limit = phase_time_limit(options);
  // The records phase runs first, and its runnable answer gates every run phase. Without it, a
  // module whose records or loading failed would have its gauge started and called.
  if (!run_in_child("records", path, settings, limit, report, err).runnable) {
    direct.note("run", "the gauge is not run: its records or loading failed");
    return;
  }
  // Each round sends settings.round to the check processes. The values phase seeds its random
  // values with seed + round, so every round tries new values while one --seed still replays the
  // whole run.
  for (int round = 0; round < options.repeat; ++round) {
    settings.round = round;
    for (const char* phase : RunPhaseNames) {
      // Rounds are counted from 1 in progress lines and named only when there is more than one.
      err << "validate: " << terminal_text(path) << ": " << phase
          << (options.repeat > 1 ? " (round " + std::to_string(round + 1) + ")" : std::string()) << "\n";
      run_in_child(phase, path, settings, limit, report, err);
    }
  }
}

// An option's whole number in decimal (common/parse.h), read as leniently as the C library
// reads one: blanks before it and a plus sign are allowed.
std::optional<long long> option_number(const std::string& text) {
  // For example, " +42" is read from "42". A plus followed by a minus is left in place, so "+-5"
  // is not read as a negative number.
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  if (start < text.size() && text[start] == '+' && (start + 1 == text.size() || text[start + 1] != '-')) ++start;
  return whole_number(text.substr(start), 10);
}

}  // namespace

int validate_modules(const std::vector<std::string>& modules, const ValidateOptions& options, std::ostream& out,
                     std::ostream& err, std::vector<ModuleReport>* reports) {
  uint64_t seed;
  if (options.seed) {
    seed = *options.seed;
  } else {
    std::random_device device;
    // Two 32-bit draws make one 64-bit number. It is then cut below 10^12, so a printed seed has
    // at most 12 digits to retype after --seed.
    seed = (uint64_t{device()} << 32 | device()) % 1000000000000ull;
  }
  if (!options.json) {
    out << "validate: strictness " << options.strictness << ", seed " << seed
        << (options.seed ? std::string() : " (replay with --seed " + std::to_string(seed) + ")") << "\n";
    out.flush();
  }
  std::vector<ModuleReport> all;
  int failed_modules = 0, warned_modules = 0;
  for (const std::string& module : modules) {
    ModuleReport report;
    validate_one(module, options, seed, report, err);
    const Tally t = tally(report);
    // A bool adds 1, so each module counts once however many of its checks failed or warned.
    failed_modules += t.fails > 0;
    warned_modules += t.warns > 0;
    if (!options.json) {
      write_module_text(report, out);
      out.flush();
    }
    all.push_back(std::move(report));
  }
  // A module that only warned fails the run just with --warnings-as-errors.
  const bool failed = failed_modules > 0 || (options.warnings_as_errors && warned_modules > 0);
  if (options.json) {
    write_json(seed, options.strictness, failed, all, out);
  } else {
    out << "validate: " << modules.size() << " module" << (modules.size() == 1 ? "" : "s") << ", " << failed_modules
        << " failed, " << warned_modules << " with warnings" << (failed ? ": FAIL" : ": PASS") << "\n";
  }
  // The reports are handed back only when the caller asks for them. The JSON and text have already
  // been written either way.
  if (reports != nullptr) *reports = std::move(all);
  return failed ? 1 : 0;
}

namespace {

// This is a function-local static, so it starts as null until a program that runs module code
// calls set_phase_child. validate_command reads it to tell whether this program can be a check
// process.
PhaseChild& chosen_phase_child() {
  static PhaseChild child = nullptr;
  return child;
}

}  // namespace

void set_phase_child(PhaseChild child) { chosen_phase_child() = child; }

ValidateCommand read_validate_command(const std::vector<std::string>& args) {
  ValidateCommand command;
  ValidateOptions& options = command.options;
  // read_options hands over each option in turn. operand() takes the text that follows an option
  // that needs one; a plain operand comes through as the option itself.
  read_options(args, 1, [&](const std::string& option, const OptionOperand& operand) {
    // A whole number from low to high, or the option and its text with what it should be.
    auto number = [&](long long low, long long high, const char* should_be) {
      const std::string& text = operand();
      const auto v = option_number(text);
      // A missing number, trailing text or a value out of [low, high] each throw a GaugeError that
      // quotes the text. For example, "--strictness 11" reports "is not a whole number from 1 to
      // 10".
      if (!v || *v < low || *v > high) throw GaugeError(option + " " + quoted(text) + " is not " + should_be);
      return *v;
    };
    if (option == "--strictness") {
      options.strictness = static_cast<int>(number(1, 10, "a whole number from 1 to 10"));
    } else if (option == "--seed") {
      // The upper bound is the largest long long, so the cast to uint64_t never sees a negative
      // value.
      options.seed = static_cast<uint64_t>(number(0, std::numeric_limits<long long>::max(), "a whole number from 0"));
    } else if (option == "--repeat") {
      options.repeat = static_cast<int>(number(1, 1000, "a whole number from 1 to 1000"));
    } else if (option == "--timeout") {
      options.timeout_seconds = static_cast<double>(number(1, 3600, "a whole number of seconds from 1 to 3600"));
    } else if (option == "--phase") {
      command.phase = operand();
    } else if (option == "--call-note") {
      command.call_note = operand();
    } else if (option == "--round") {
      command.round = static_cast<int>(number(0, 1000, "a whole number from 0 to 1000"));
    } else if (option == "--json") {
      options.json = true;
    } else if (option == "--warnings-as-errors") {
      options.warnings_as_errors = true;
    } else if (!is_operand(option)) {
      throw UsageError("unknown option " + quoted(option));
    } else {
      // Every operand that is not an option is a module path, kept in command-line order.
      command.modules.push_back(option);
    }
  });
  if (command.modules.empty()) throw UsageError("validate needs a module");
  // A check process must reproduce its parent's values, so it needs exactly one module and the
  // seed. The seed is dereferenced without a further test at settings.seed below.
  if (!command.phase.empty() && (command.modules.size() != 1 || !options.seed)) {
    throw UsageError("--phase takes one module and a seed");
  }
  return command;
}

double phase_time_limit(const ValidateOptions& options) {
  const double s = options.strictness;
  // The time limit grows with the square of the strictness, over 5, never below 1. At the default
  // 20 s: strictness 2 gives 4/5 = 0.8, held to 1, so 20 s. Strictness 5 gives 25/5 = 5, so 100 s.
  // Strictness 10 gives 100/5 = 20, so 400 s.
  return options.timeout_seconds * std::max(1.0, s * s / 5.0);
}

int validate_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ValidateCommand command = read_validate_command(args);
  if (!command.phase.empty()) {
    // A check process: only a program that runs module code has one to run.
    if (chosen_phase_child() == nullptr) throw GaugeError("--phase runs in the module runner program");
    Settings settings;
    settings.strictness = command.options.strictness;
    settings.seed = *command.options.seed;
    settings.round = command.round;
    // The check process gets the same strictness, seed and round that the parent's validate_one
    // passes to run_in_child, plus the call note.
    chosen_phase_child()(command.phase, command.modules.front(), settings, command.call_note);
  }
  return validate_modules(command.modules, command.options, out, err);
}

}  // namespace gaugehost
