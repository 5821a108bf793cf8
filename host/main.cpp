// gaugehost: loads real gauge modules, drives them with simulator values and clicks, prints
// their state and draws them to PNG. Usage in host/README.md.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return gaugehost::run_cli(args, std::cout, std::cerr);
}
