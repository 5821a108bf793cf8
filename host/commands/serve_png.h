// The frames `serve` sends to the page, as PNG made for speed rather than size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "output/draw.h"

namespace gaugehost::serve {

// Rectangles of the panel's picture (opaque: its alpha is left out), each as an RGB PNG appended
// to `png`, their sizes in bytes in `lengths`: every row filtered against the one above
// (unchanged parts of the panel become runs of zeros), deflated at level 1 with run-length
// matching, one deflate stream for them all. A frame costs about a tenth of what a general
// encoder takes. False for a rectangle that is empty or not wholly inside the picture, or when
// zlib fails.
bool encode_pngs(const Image& picture, const std::vector<Area>& areas, std::string& png,
                 std::vector<std::size_t>& lengths);

}  // namespace gaugehost::serve
