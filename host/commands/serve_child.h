// The panel process of `serve`: this program started again as `serve --panel-process` by the
// server, with its pipes on ChildIn and ChildOut (serve_pipe.h). It loads the panel's modules,
// then updates, clicks and draws on demand, naming each gauge before it calls into it, so that
// the server knows which one crashed, hung or tripped one of the host's checks.
#pragma once

namespace gaugehost::serve {

// Runs the panel process until the server closes its pipe; the exit status.
int run_panel_process();

}  // namespace gaugehost::serve
