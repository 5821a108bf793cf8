// The pairing address of `serve` as a QR code in the terminal, for a tablet's camera: each
// character holds two modules, one above the other, in half blocks (U+2580, U+2584, U+2588 and a
// space), light forced to bright white and dark to black so that the code reads the right way
// round on a dark terminal and a light one alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gaugehost::serve {

// A QR code's modules, row by row; true is dark.
struct QrModules {
  int size = 0;  // modules a side, without the quiet zone
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x]; }
};

// The modules that encode the text, as bytes, at the lowest error correction (a screen shows
// the code undamaged, and the lowest level keeps it smallest). Throws GaugeError when the text
// does not fit a QR code.
QrModules qr_modules(const std::string& text);

// The code drawn in lines of half blocks with a quiet zone of 4 light modules about it: (size + 8)
// characters a line and (size + 9) / 2 lines, each line from the colours to their reset and a
// newline. The last line's lower half, beyond the quiet zone, is light.
std::string qr_half_blocks(const QrModules& code);

}  // namespace gaugehost::serve
