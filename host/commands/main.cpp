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
#include "runtime/watch.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes on every system: no carriage returns added to the JSON or the text.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  // Commands that call module code run in a watched process of their own, so that a module that
  // crashes or hangs is reported like any bad input. The validator isolates its own steps, and a
  // server watches the processes it starts.
  const std::string command = args.empty() ? "" : args[0];
  if (command == "run" || command == "inspect" || command == "play" || command == "panel" || command == "fly") {
    return gaugehost::run_watched([&] { return gaugehost::run_cli(args, std::cout, std::cerr); }, std::cerr);
  }
  return gaugehost::run_cli(args, std::cout, std::cerr);
}
