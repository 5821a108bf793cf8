// A check process's own end (isolation.h): the phase run in it with its lines to the validator,
// the call under way kept in the page shared with the validator, and a fault handler that names
// what killed it. Built only where module code runs (the runner program; the Windows program).
#pragma once

#include <string>

#include "validator/phase_settings.h"

namespace gaugehost::validation {

// The check process started with the hidden options (validate --phase PHASE ... --call-note
// NOTE MODULE): one phase, its lines on standard output. NOTE names the shared page: a mapping
// name on Windows, a descriptor number on Linux. Does not return.
[[noreturn]] void run_phase_child(const std::string& phase, const std::string& path, const Settings& settings,
                                  const std::string& call_note);

#if !defined(_WIN32)
// The check process on Linux: the fault handler set up, the text buffers
// guarded, the call under way in call_note (null for none), the lines on lines_fd. Does not
// return.
[[noreturn]] void run_check_child(int lines_fd, char* call_note, const std::string& phase, const std::string& path,
                                  const Settings& settings);
#endif

}  // namespace gaugehost::validation
