#include "formats/bitmap.h"

#include <string>

#include "common/errors.h"
#include "common/little_endian.h"

namespace gaugehost {

DecodedBitmap decode_dib(const uint8_t* data, size_t size) {
  const auto bad = [](const std::string& why) { return ModuleError("bad bitmap: " + why); };
  if (data == nullptr || size < 40) {
    throw bad("data too short for the 40-byte header (" + std::to_string(size) + " bytes)");
  }
  const uint32_t header_size = load32(data);
  const int32_t width = load_signed32(data + 4);
  const int32_t height = load_signed32(data + 8);
  const uint16_t planes = load16(data + 12);
  const uint16_t bits = load16(data + 14);
  const uint32_t compression = load32(data + 16);
  const uint32_t colours_used = load32(data + 32);
  if (header_size != 40) throw bad("header size " + std::to_string(header_size) + " is not 40");
  if (planes != 1) throw bad(std::to_string(planes) + " planes, not 1");
  if (compression != 0) throw bad("compression " + std::to_string(compression) + " is not supported");
  if (bits != 8 && bits != 24) throw bad(std::to_string(bits) + " bits per pixel, not 8 or 24");
  constexpr int32_t MaxSide = 8192;
  if (width <= 0 || width > MaxSide) throw bad("width " + std::to_string(width) + " is out of range");
  if (height == 0 || height < -MaxSide || height > MaxSide) {
    throw bad("height " + std::to_string(height) + " is out of range");
  }
  uint32_t palette = colours_used;
  if (bits == 8 && palette == 0) palette = 256;
  if ((bits == 8 && (palette < 1 || palette > 256)) || (bits == 24 && palette > 256)) {
    throw bad("palette of " + std::to_string(colours_used) + " colours");
  }
  const bool top_down = height < 0;
  const auto rows = static_cast<uint64_t>(top_down ? -static_cast<int64_t>(height) : height);
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const uint64_t pixels_at = 40 + 4ull * palette;
  if (pixels_at + stride * rows > size) {
    throw bad("data too short: " + std::to_string(width) + "x" + std::to_string(rows) + " at " +
              std::to_string(bits) + " bits needs " + std::to_string(pixels_at + stride * rows) + " bytes, has " +
              std::to_string(size));
  }
  DecodedBitmap out;
  out.width = width;
  out.height = static_cast<int>(rows);
  out.bits = bits;
  out.palette_size = static_cast<int>(bits == 8 ? palette : colours_used);
  out.rgb.resize(static_cast<size_t>(width) * rows);
  for (uint64_t y = 0; y < rows; ++y) {
    const uint64_t source_row = top_down ? y : rows - 1 - y;
    const uint8_t* row = data + pixels_at + source_row * stride;
    uint32_t* target = out.rgb.data() + y * static_cast<uint64_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* bgr;
      if (bits == 24) {
        bgr = row + 3 * x;
      } else {
        const uint8_t index = row[x];
        if (index >= palette) {
          throw bad("pixel index " + std::to_string(index) + " outside the palette of " + std::to_string(palette) +
                    " colours");
        }
        bgr = data + 40 + 4 * index;
      }
      target[x] = (uint32_t{bgr[2]} << 16) | (uint32_t{bgr[1]} << 8) | bgr[0];
    }
  }
  return out;
}

}  // namespace gaugehost
