/*
 * Reads a Windows device-independent bitmap and turns it into rows of 0xRRGGBB pixels, top row
 * first. The bitmap has a 40-byte info header, no compression and 8 or 24 bits per pixel.
 * read_dib_layout only checks and measures, returning the first fault it finds, so each use can
 * decide what it accepts: module resources refuse top-down bitmaps. decode_dib turns each fault
 * into a ModuleError, quoting the fields read_dib_layout filled in.
 */
#include "formats/bitmap.h"

#include <string>

#include "common/errors.h"
#include "common/little_endian.h"

namespace gaugehost {

DibFault read_dib_layout(const uint8_t* data, uint64_t size, DibUse use, DibLayout& out) {
  if (data == nullptr || size < DibHeaderSize) return DibFault::short_for_header;
  // Every field is read before any check, so a fault message can quote the field that failed.
  out.header_size = load32(data);
  out.width = load_signed32(data + DibWidth);
  out.height = load_signed32(data + DibHeight);
  out.planes = load16(data + DibPlanes);
  out.bits = load16(data + DibBitsPerPixel);
  out.compression = load32(data + DibCompression);
  out.colours_used = load32(data + DibColoursUsed);
  if (out.header_size != DibHeaderSize) return DibFault::header_size;
  if (out.planes != 1) return DibFault::planes;
  if (out.compression != 0) return DibFault::compression;
  if (out.bits != 8 && out.bits != 24) return DibFault::bits;
  if (out.width <= 0 || out.width > DibMaxSide) return DibFault::width;
  if (out.height == 0 || out.height < -DibMaxSide || out.height > DibMaxSide) return DibFault::height;
  out.top_down = out.height < 0;
  if (out.top_down && use == DibUse::module_resource) return DibFault::top_down;
  // An 8-bit bitmap with colours_used 0 has a full palette of DibMaxPalette entries. A 24-bit one
  // has colours_used entries, which are only skipped.
  out.palette = out.bits == 8 && out.colours_used == 0 ? DibMaxPalette : out.colours_used;
  // A 24-bit palette larger than DibMaxPalette is refused only when decoding.
  if (out.palette > DibMaxPalette && (out.bits == 8 || use == DibUse::decode)) return DibFault::palette;
  out.rows = static_cast<uint64_t>(out.top_down ? -static_cast<int64_t>(out.height) : out.height);
  // Rows are padded to 4 bytes. Three pixels at 24 bits take 72 bits, and (72 + 31) / 32 x 4 = 12
  // bytes; five pixels at 8 bits take 8.
  out.stride = (static_cast<uint64_t>(out.width) * out.bits + 31) / 32 * 4;
  // Each palette entry is 4 bytes: blue, green, red and one byte not read.
  out.pixels_at = DibHeaderSize + 4 * out.palette;
  out.needed = out.pixels_at + out.stride * out.rows;
  if (out.needed > size) return DibFault::short_for_pixels;
  return DibFault::none;
}

DecodedBitmap decode_dib(const uint8_t* data, size_t size) {
  const auto bad = [](const std::string& why) { return ModuleError("bad bitmap: " + why); };
  DibLayout dib;
  switch (read_dib_layout(data, size, DibUse::decode, dib)) {
    case DibFault::none:
    // A top-down bitmap is a fault only for module resources; decoding accepts it.
    case DibFault::top_down:
      break;
    case DibFault::short_for_header:
      throw bad("data too short for the 40-byte header (" + std::to_string(size) + " bytes)");
    case DibFault::header_size:
      throw bad("header size " + std::to_string(dib.header_size) + " is not 40");
    case DibFault::planes:
      throw bad(std::to_string(dib.planes) + " planes, not 1");
    case DibFault::compression:
      throw bad("compression " + std::to_string(dib.compression) + " is not supported");
    case DibFault::bits:
      throw bad(std::to_string(dib.bits) + " bits per pixel, not 8 or 24");
    case DibFault::width:
      throw bad("width " + std::to_string(dib.width) + " is out of range");
    case DibFault::height:
      throw bad("height " + std::to_string(dib.height) + " is out of range");
    case DibFault::palette:
      throw bad("palette of " + std::to_string(dib.colours_used) + " colours");
    case DibFault::short_for_pixels:
      throw bad("data too short: " + std::to_string(dib.width) + "x" + std::to_string(dib.rows) + " at " +
                std::to_string(dib.bits) + " bits needs " + std::to_string(dib.needed) + " bytes, has " +
                std::to_string(size));
  }
  const int32_t width = dib.width;
  const uint64_t rows = dib.rows;
  DecodedBitmap out;
  out.width = width;
  out.height = static_cast<int>(rows);
  out.bits = dib.bits;
  // For 24 bits the size reported is colours_used, the count of entries skipped.
  out.palette_size = static_cast<int>(dib.bits == 8 ? dib.palette : dib.colours_used);
  out.rgb.resize(static_cast<size_t>(width) * rows);
  for (uint64_t y = 0; y < rows; ++y) {
    // Bottom-up bitmaps store the last row first, so output row y reads source row rows - 1 - y.
    // With 4 rows, output row 0 is source row 3.
    const uint64_t source_row = dib.top_down ? y : rows - 1 - y;
    const uint8_t* row = data + dib.pixels_at + source_row * dib.stride;
    uint32_t* target = out.rgb.data() + y * static_cast<uint64_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* bgr;
      if (dib.bits == 24) {
        bgr = row + 3 * x;
      } else {
        const uint8_t index = row[x];
        // Each index is checked here, since the layout check only made sure the pixel bytes fit.
        if (index >= dib.palette) {
          throw bad("pixel index " + std::to_string(index) + " outside the palette of " + std::to_string(dib.palette) +
                    " colours");
        }
        bgr = data + DibHeaderSize + 4 * index;
      }
      // The bytes come blue, green, red; packing puts red in bits 16 to 23, so B=1, G=2, R=3 gives
      // 0x030201.
      target[x] = (uint32_t{bgr[2]} << 16) | (uint32_t{bgr[1]} << 8) | bgr[0];
    }
  }
  return out;
}

}  // namespace gaugehost
