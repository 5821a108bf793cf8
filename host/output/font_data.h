// The readout face, embedded at build time from the DejaVu Sans Mono Bold file.
#pragma once

#include <cstddef>

namespace gaugehost {
extern const unsigned char readout_font_data[];
extern const std::size_t readout_font_size;
}  // namespace gaugehost
