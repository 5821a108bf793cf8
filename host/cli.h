// The gaugehost command line: run, play and inspect (see host/README.md).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

// Runs one command line (without the program name). Errors are printed on err as
// "gaugehost: ..." and give a non-zero result; nothing is thrown.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The parsers of the command line and the script language; each throws GaugeError naming
// what it could not read.
uint32_t parse_token(const std::string& text);        // decimal or 0x-hex
double parse_value(const std::string& text);          // a double, nan, inf or -inf
int parse_coordinate(const std::string& text);        // a whole number from 0
uint32_t parse_colour(const std::string& text);       // RRGGBB

// Prints every record of the module, element by element.
void inspect(const std::string& path, std::ostream& out);
// Runs a script file; messages name the script line.
void play(const std::string& script_path, std::ostream& out);

}  // namespace gaugehost
