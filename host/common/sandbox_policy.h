// What a supervised process may reach on Linux: the sandbox Supervised starts it in.
#pragma once

#if !defined(_WIN32)

#include <string>
#include <vector>

namespace gaugehost {

// Every supervised process runs in a sandbox where the machine can make one (bwrap: user, PID
// and network namespaces of its own, a new session, the system's libraries, its program and the
// folders of SpawnPlan::readable read-only, nothing else of the user's files; it dies with its
// parent). Where it cannot, or GAUGEHOST_SANDBOX=off, the host says so once on standard error
// and runs them with the limits alone. Decided once per host process.
bool sandbox_available();

// The bwrap words that put `program` into its sandbox, up to and including "--"; the program
// and its arguments follow them. A `launcher` (a program that is no ELF file: the Wine runner's
// script) starts what lies in its own folder through the system's programs: it also sees that
// folder and /etc (where /usr/bin/wine is a link into /etc/alternatives) read-only, and may
// write the Wine prefix in that folder (wine-prefix, which Wine writes as it runs) and its call
// `page`, a file of the host's temporary folder.
std::vector<std::string> sandbox_words(const std::string& program, const std::vector<std::string>& readable,
                                       bool launcher = false, const std::string& page = "");

// The wait status of the process inside, from that of the bwrap that ran it.
int unwrapped_status(int status);

}  // namespace gaugehost

#endif
