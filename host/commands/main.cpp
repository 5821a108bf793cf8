// gaugehost: loads real gauge modules, drives them with simulator values and clicks, prints
// their state and draws them to PNG. Usage in host/README.md.
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#endif

#include "commands/cli.h"
#include "remote/runner_link.h"
#include "runtime/runner_service.h"
#include "runtime/watch.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes on every system: no carriage returns added to the JSON or the text.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
#if defined(_WIN32)
  // No runner processes here: the modules run in this one.
  gaugehost::set_runner_starter(gaugehost::in_process_runner);
#endif
  // run, play, panel and fly call modules only through their runners, one process each
  // (remote/runner_process.h), so a module that crashes or hangs is reported like any bad input.
  // inspect reads the records in a watched process of its own; the validator isolates its own
  // steps, and a server watches the processes it starts.
  const std::string command = args.empty() ? "" : args[0];
  if (command == "inspect") {
    return gaugehost::run_watched([&] { return gaugehost::run_cli(args, std::cout, std::cerr); }, std::cerr);
  }
  return gaugehost::run_cli(args, std::cout, std::cerr);
}
