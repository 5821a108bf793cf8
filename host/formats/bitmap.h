// Device-independent bitmaps as the modules embed them: the format's rules, and the bitmaps
// decoded from their bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gaugehost {

// Layout of the 40-byte BITMAPINFOHEADER that starts a DIB; the colour table and the rows of
// pixels follow it.
inline constexpr uint32_t DibHeaderSize = 40;
inline constexpr size_t DibWidth = 4;
inline constexpr size_t DibHeight = 8;  // negative: rows stored top-down
inline constexpr size_t DibPlanes = 12;
inline constexpr size_t DibBitsPerPixel = 14;
inline constexpr size_t DibCompression = 16;
inline constexpr size_t DibColoursUsed = 32;
inline constexpr int32_t DibMaxSide = 8192;
inline constexpr uint32_t DibMaxPalette = 256;

// What a DIB's header says, and where its parts lie.
struct DibLayout {
  uint32_t header_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bits = 0;  // per pixel
  uint32_t compression = 0;
  uint32_t colours_used = 0;  // as the header gives it (0 = all 256 for 8 bits)
  bool top_down = false;
  uint64_t rows = 0;
  uint64_t palette = 0;  // colour table entries in the data
  uint64_t stride = 0;   // bytes per row, padded to 4
  uint64_t pixels_at = 0;
  uint64_t needed = 0;  // bytes up to the end of the last row
};

// The first rule a DIB breaks, in the order they are tested.
enum class DibFault {
  none,
  short_for_header,
  header_size,   // not 40
  planes,        // not 1
  compression,   // not none
  bits,          // not 8 or 24
  width,         // not 1 to 8192
  height,        // 0, or more than 8192 rows
  top_down,      // only where bottom-up rows are demanded
  palette,       // more colours than 256
  short_for_pixels,
};

// Two readers hold bitmaps to the rules: the decoder takes what it can draw, top-down rows
// included; a module's bitmap resource must be in the simulator's own form, bottom-up, where a
// 24-bit bitmap's colour table is bounded only by its data.
enum class DibUse { decode, module_resource };

// Reads the header of the DIB in [data, data + size) and tests it against the rules; `out` holds
// every field read up to the fault.
DibFault read_dib_layout(const uint8_t* data, uint64_t size, DibUse use, DibLayout& out);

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
