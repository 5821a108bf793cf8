// The version of the modules and of the host: the modules' version record carries it, and
// `gaugehost --version` prints it. (Read by the resource compiler too: defines only.)
#pragma once

#define GAUGE_VERSION_WORDS 1, 0, 0, 0
#define GAUGE_VERSION_TEXT "1.0.0.0"
