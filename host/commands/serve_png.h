// The frames `serve` sends to the page, as PNG made for speed rather than size.
#pragma once

#include <string>

#include "output/draw.h"

namespace gaugehost::serve {

// A rectangle of the panel's picture (opaque: its alpha is left out) as an RGB PNG: every row
// filtered against the one above (unchanged parts of the panel become runs of zeros), deflated
// at level 1 with run-length matching. A frame costs about a tenth of what a general encoder
// takes. False for a rectangle that is empty or not wholly inside the picture, or when zlib
// fails.
bool encode_png(const Image& picture, const Area& area, std::string& png);

}  // namespace gaugehost::serve
