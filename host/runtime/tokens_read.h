// Which tokens a loaded gauge reads, and their values by name: for the states that `run`, `play`,
// `panel` and `fly` print and the token lists of `serve`.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/gauge.h"
#include "scripts/tokens.h"

namespace gaugehost {

// The tokens a gauge's elements read (their sources; token 0, bound to nothing, left out).
std::set<uint32_t> source_tokens(const Gauge& gauge);
// Of the names, those of the tokens the gauge reads (its sources and what it refreshed in its
// last update), in the order of the names, with their values in their units.
std::vector<std::pair<std::string, double>> named_tokens_read(const Gauge& gauge, const TokenNames& names,
                                                              const std::vector<uint32_t>& refreshed);

}  // namespace gaugehost
