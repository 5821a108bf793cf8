// gaugehost record: what a running flight simulator sends (its generic-protocol output on a UDP
// port, read through the panel file's [Inputs]), written with each record's arrival time as a
// table that `fly` and `serve` play back: `time_s` and every token fed, in its unit, each value
// as it arrived after its [Inputs] factor and offset.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

// "gaugehost record ..." (arguments after the program name); errors are thrown as GaugeError.
// Records until --seconds have passed, or SIGINT, SIGTERM or SIGHUP, each within a second
// however fast datagrams come, then writes every row read and commits the file under its own
// name. Not available in the Windows build (GaugeError).
int record_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
