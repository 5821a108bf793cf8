// A module runner in a process of its own (POSIX builds): the program `gaugehost-runner`
// started by the supervisor (common/supervisor.h) with its standard input and output as the two
// pipes of the messages and one page shared with it where it marks every call into module code
// (call_watch.h).
//
// The host alone keeps the time: the hello and every request get one time limit
// (call_time_limit()) on its own clock, whatever the runner marks; past it the runner is killed
// and the request is a hang. The marks only name the call in the message:
//   "the module crashed in the value_callback of element 1 (needle) (SIGSEGV)"
//   "the module did not return from gauge_callback with service 2 within 10 s: stopped"
// A runner that ends, crashes, breaks the format or answers out of step closes the link: every
// later request throws the same fault; what the gauge showed before stays with its owner.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "protocol/runner_link.h"

namespace gaugehost {

// The runner program for a module file: for a .gau file GAUGEHOST_GAU_RUNNER if set (the
// launcher sets it to a runner under Wine where Wine works, so the real Windows loader loads the
// real modules); else GAUGEHOST_RUNNER if set; else gaugehost-runner beside this program.
std::string runner_program(const std::string& module = "");

// Starts `program` with `arguments` as a runner that may read the files in `readable` (in the
// sandbox, their folders: SpawnPlan::readable), the module file first. Whatever the runner
// writes on its standard output or standard error (the module's printing) goes to `module_text`
// as common/module_output.h shows it, labelled with that module file's name, read while the link
// waits for the runner and when it ends. Throws GaugeError when it cannot be started or does not
// greet as a runner of this version.
std::unique_ptr<RunnerLink> start_runner_process(const std::string& program, const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& readable, std::ostream& module_text);
// The same, the module's text on the host's standard error.
std::unique_ptr<RunnerLink> start_runner_process(const std::string& program,
                                                 const std::vector<std::string>& arguments = {},
                                                 const std::vector<std::string>& readable = {});

// Runs the runner program as a whole command line (inspect, which reads a module's records in
// its own process), watched like a runner: within `limit_seconds` of the host's clock, its report
// on `out` once it has ended, its crash named by the call it marked; the module's own text on
// `err`, as a runner's. The report is the runner's, but module code in the same process can
// write it: it is printed escaped. Returns its exit status, 0 to 2; 1 with the fault on `err`
// when it crashed, hung, or ended with another status or no report.
int run_runner_command(const std::vector<std::string>& arguments, double limit_seconds, std::ostream& out,
                       std::ostream& err);

}  // namespace gaugehost
