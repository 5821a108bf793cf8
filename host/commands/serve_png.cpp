// Encoding the frames of `serve` as PNG with zlib.
#if !defined(_WIN32)

#include "commands/serve_png.h"

#include <zlib.h>

#include <cstdint>
#include <cstddef>

namespace gaugehost::serve {


bool encode_png(const Image& picture, const Area& area, std::string& png) {
  const int width = area.width, height = area.height;
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4 || area.empty() ||
      area.x < 0 || area.y < 0 || area.x > picture.width - width || area.y > picture.height - height) {
    return false;
  }
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(picture.width) * 4;
  std::string filtered(static_cast<std::size_t>(height) * (row + 1), '\0');
  for (int y = 0; y < height; ++y) {
    char* out = &filtered[static_cast<std::size_t>(y) * (row + 1)];
    const uint8_t* line = &picture.rgba[static_cast<std::size_t>(area.y + y) * stride + static_cast<std::size_t>(area.x) * 4];
    out[0] = 2;  // "up": each byte less the one above it
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const uint8_t above = y == 0 ? 0 : line[4 * x + c - stride];
        out[1 + 3 * x + c] = static_cast<char>(line[4 * x + c] - above);
      }
    }
  }
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
  std::string idat(deflateBound(&stream, filtered.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(filtered.data());
  stream.avail_in = static_cast<uInt>(filtered.size());
  stream.next_out = reinterpret_cast<Bytef*>(idat.data());
  stream.avail_out = static_cast<uInt>(idat.size());
  const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  idat.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) return false;
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    png += be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
  };
  png.assign("\x89PNG\r\n\x1a\n", 8);
  chunk("IHDR", be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) + std::string("\x08\x02\x00\x00\x00", 5));
  chunk("IDAT", idat);
  chunk("IEND", "");
  return true;
}

}  // namespace gaugehost::serve

#endif
