// The core's line to the module runner of one gauge: a request goes out, its answer comes back.
//
// A runner is normally a process of its own (runner_process.h), so a module that crashes,
// hangs or writes over memory takes only its runner down; the link then throws a GaugeError
// that says what the module was doing, and every later request throws too. Where there is no
// runner process to start (the Windows build), the runtime answers in the calling process.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace gaugehost {

class RunnerLink {
 public:
  virtual ~RunnerLink() = default;
  // Sends the request and fills `answer` with its answer, whose lists and strings keep the room
  // they had (an update allocates nothing once one has run). Throws GaugeError when the runner
  // crashed, did not answer in time or broke the message format; a request the runner refused
  // comes back as an answer with its error.
  virtual void exchange(const Request& request, Answer& answer) = 0;
  // The same, into an answer made for it.
  Answer exchange(const Request& request) {
    Answer answer;
    exchange(request, answer);
    return answer;
  }
};

// Starts the runner for the module file at `path` (the file is loaded by the first request).
using RunnerStarter = std::function<std::unique_ptr<RunnerLink>(const std::string& path)>;

// The runner of this build: the one set by set_runner_starter, else a process of the runner
// program for the module (runner_process.h). Tests and the Windows build set their own.
RunnerStarter runner_starter();
void set_runner_starter(RunnerStarter starter);

// A runner's own command line (`inspect MODULE`), run where its modules are: the one set by
// set_runner_command (the Windows program, which holds its modules itself), else the runner
// program for the module, watched (runner_process.h: run_runner_command).
using RunnerCommand =
    std::function<int(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)>;
void set_runner_command(RunnerCommand command);

}  // namespace gaugehost
