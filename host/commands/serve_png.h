// The frames `serve` sends to the page, as PNG made for speed rather than size.
#pragma once

#include <string>

namespace gaugehost::serve {

// The panel's picture (RGB rows, top first) as a PNG: every row filtered against the one above
// (unchanged parts of the panel become runs of zeros), deflated at level 1 with run-length
// matching. A frame costs about a tenth of what a general encoder takes. False when zlib fails.
bool encode_png(const std::string& rgb, int width, int height, std::string& png);

}  // namespace gaugehost::serve
