// Device-independent bitmaps as the modules embed them, decoded from their bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gaugehost {

// A device-independent bitmap, decoded.
struct DecodedBitmap {
  int width = 0;
  int height = 0;
  int bits = 0;           // 8 or 24
  int palette_size = 0;   // colour table entries in the file
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, width * height pixels, top row first
};

// Decodes an uncompressed 8-bit (palette) or 24-bit DIB that starts at its 40-byte
// BITMAPINFOHEADER. Bottom-up and top-down row orders are accepted. Anything malformed, or data
// too short for its rows, throws ModuleError; nothing outside [data, data+size) is read.
DecodedBitmap decode_dib(const uint8_t* data, size_t size);

}  // namespace gaugehost
