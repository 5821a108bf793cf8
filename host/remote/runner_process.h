// A module runner in a process of its own (POSIX builds): the program `gaugehost-runner`
// started with its standard input and output as the two pipes of the messages, and one page of
// memory shared with it where it marks every call into module code (call_watch.h).
//
// While a request is under way the core waits for the answer and watches the marks: a call that
// lasts longer than the time limit (call_time_limit()) is taken as a hang and the runner is
// killed. A runner that dies is reported by the call it was in:
//   "the module crashed in the value_callback of element 1 (needle) (SIGSEGV)"
//   "the module did not return from gauge_callback with service 2 within 10 s: stopped"
// and the link is closed; what the gauge showed before stays with its owner.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "remote/runner_link.h"

namespace gaugehost {

// The runner program for a module file: for a .gau file GAUGEHOST_GAU_RUNNER if set (the
// launcher sets it to a runner under Wine where Wine works, so the real Windows loader loads the
// real modules); else GAUGEHOST_RUNNER if set; else gaugehost-runner beside this program.
std::string runner_program(const std::string& module = "");

// Starts `program` with `arguments` as a runner. Throws GaugeError when it cannot be started or
// does not greet as a runner of this version.
std::unique_ptr<RunnerLink> start_runner_process(const std::string& program,
                                                 const std::vector<std::string>& arguments = {});

// Runs the runner program as a whole command line (inspect, and validate under another loader,
// which read a module's records in its own process), on this program's standard input, output
// and error; returns its exit status (1, with a message, when it cannot be started or is killed).
int run_runner_command(const std::vector<std::string>& arguments);

#if !defined(_WIN32)
// Starts `program` (looked up in PATH when it names no folder) with `arguments`; each pair of
// `descriptors` hands one of ours to it as its own (ours, its number); `environment` null: ours.
// Returns its process id; throws GaugeError "cannot start the module runner PROGRAM: why".
int spawn_runner(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::pair<int, int>>& descriptors = {}, char* const* environment = nullptr);
#endif

}  // namespace gaugehost
