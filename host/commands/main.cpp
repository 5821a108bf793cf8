// gaugehost: loads real gauge modules, drives them with simulator values and clicks, prints
// their state and draws them to PNG. Usage in host/README.md.
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#endif

#include "commands/cli.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes on every system: no carriage returns added to the JSON or the text.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return gaugehost::program_main(std::vector<std::string>(argv + 1, argv + argc));
}
