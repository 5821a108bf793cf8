// Encoding the frames of `serve` as PNG with zlib.
#if !defined(_WIN32)

#include "commands/serve_png.h"

#include <zlib.h>

#include <cstdint>

namespace gaugehost::serve {
namespace {

// Writes v most significant byte first, the order PNG uses for its lengths, sizes and CRCs.
void put_be32(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

// A chunk: its length, type and data, and the CRC of type and data.
void put_chunk(std::string& out, const char* type, const char* data, std::size_t size) {
  put_be32(out, static_cast<uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data, size);
  // The CRC covers the four type bytes and the data just appended, read back from out; the length
  // is not included.
  put_be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&out[start]), static_cast<uInt>(size + 4))));
}

bool inside(const Image& picture, const Area& area) {
  return picture.width > 0 && picture.height > 0 &&
         picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4 && !area.empty() &&
         area.x >= 0 && area.y >= 0 && area.x <= picture.width - area.width && area.y <= picture.height - area.height;
}

}  // namespace

bool encode_pngs(const Image& picture, const std::vector<Area>& areas, std::string& png,
                 std::vector<std::size_t>& lengths) {
  // Every area is checked before anything is written, so a bad area leaves png and lengths as they
  // were.
  for (const Area& area : areas) {
    if (!inside(picture, area)) return false;
  }
  z_stream stream{};
  // One stream, at level 1 with the run-length strategy, is reset and reused for each area.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
  std::string filtered, idat;
  bool done = true;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(picture.width) * 4;
  for (const Area& area : areas) {
    // Alpha is dropped: each output row is a filter byte plus 3 bytes a pixel, so an area 10 wide
    // takes 31 bytes a row, read from source rows that are 4 bytes times the picture's width
    // apart.
    const std::size_t row = static_cast<std::size_t>(area.width) * 3;
    filtered.assign(static_cast<std::size_t>(area.height) * (row + 1), '\0');
    for (int y = 0; y < area.height; ++y) {
      char* out = &filtered[static_cast<std::size_t>(y) * (row + 1)];
      const uint8_t* line = &picture.rgba[static_cast<std::size_t>(area.y + y) * stride + static_cast<std::size_t>(area.x) * 4];
      out[0] = 2;  // "up": each byte less the one above it
      for (int x = 0; x < area.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          // The first row has nothing above it, so it is compared with 0, as PNG's up filter
          // defines; the difference wraps modulo 256.
          const uint8_t above = y == 0 ? 0 : line[4 * x + c - stride];
          out[1 + 3 * x + c] = static_cast<char>(line[4 * x + c] - above);
        }
      }
    }
    if (deflateReset(&stream) != Z_OK) {
      done = false;
      break;
    }
    // deflateBound sizes idat for the whole output, so a single Z_FINISH call must end the stream;
    // any other result fails the encoding.
    idat.resize(deflateBound(&stream, filtered.size()));
    stream.next_in = reinterpret_cast<Bytef*>(filtered.data());
    stream.avail_in = static_cast<uInt>(filtered.size());
    stream.next_out = reinterpret_cast<Bytef*>(idat.data());
    stream.avail_out = static_cast<uInt>(idat.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
      done = false;
      break;
    }
    // When a later area fails, the PNGs of earlier areas stay in png, with their lengths.
    const std::size_t start = png.size();
    png.append("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_be32(header, static_cast<uint32_t>(area.width));
    put_be32(header, static_cast<uint32_t>(area.height));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits a channel, RGB
    put_chunk(png, "IHDR", header.data(), header.size());
    // After the reset, total_out counts only this area's compressed bytes.
    put_chunk(png, "IDAT", idat.data(), stream.total_out);
    put_chunk(png, "IEND", "", 0);
    // Each entry is one whole PNG's size, so the caller can split png back into the areas in
    // order.
    lengths.push_back(png.size() - start);
  }
  deflateEnd(&stream);
  return done;
}

}  // namespace gaugehost::serve

#endif
