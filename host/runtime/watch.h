// Running a command in a process of its own, watched by this one, so that module code that
// crashes or never returns ends with a `gaugehost:` line naming the call and exit status 1, not
// with the host's own crash or a hang. What the command printed before stays printed.
//
// The watched process marks each module call (call_watch.h) in memory shared with the watcher.
// A call that lasts longer than the time limit is taken as a hang: the process is stopped. The
// limit is GAUGEHOST_CALL_TIMEOUT seconds (default 10). Linux builds only; on Windows the
// command runs in the host's own process.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "remote/call_watch.h"

namespace gaugehost {

// Runs body in a watched child process and returns its exit status, or 1 after printing on err
// what the module did.
int run_watched(const std::function<int()>& body, std::ostream& err);


}  // namespace gaugehost
