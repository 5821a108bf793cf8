/*
 * Turns a decoded bitmap into a Sprite. make_sprite first converts each colour to the frame's byte
 * order, with pure black becoming the all-zero transparent pixel. It then records each row's runs
 * of non-zero pixels, using those converted pixels. add_padding is called afterwards, only for
 * sprites that need it, and builds the bordered copy from the same pixels.
 */
#include "output/sprite.h"

namespace gaugehost {

Sprite make_sprite(const DecodedBitmap& bitmap) {
  Sprite sprite;
  sprite.width = bitmap.width;
  sprite.height = bitmap.height;
  const std::size_t count = static_cast<std::size_t>(bitmap.width) * bitmap.height;
  sprite.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // frame_pixel always sets alpha 0xFF, so only pure black ends up as 0, and the run scan below
    // can test for zero alone.
    sprite.pixels[i] = bitmap.rgb[i] == 0 ? 0u : frame_pixel(bitmap.rgb[i]);
  }

  sprite.row_start.reserve(static_cast<std::size_t>(bitmap.height) + 1);
  for (int y = 0; y < bitmap.height; ++y) {
    // row_start gets height + 1 entries; the one pushed after the loop closes the last row.
    sprite.row_start.push_back(static_cast<uint32_t>(sprite.runs.size()));
    const uint32_t* row = sprite.row(y);
    for (int x = 0; x < bitmap.width;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < bitmap.width && row[x] != 0) ++x;
      // For a row 0, P, P, 0, P this records runs {1, 2} and {4, 1}.
      sprite.runs.push_back({start, x - start});
    }
  }
  sprite.row_start.push_back(static_cast<uint32_t>(sprite.runs.size()));
  return sprite;
}

void add_padding(Sprite& sprite) {
  // Once padded, later calls return at once.
  if (!sprite.padded.empty()) {
    return;
  }
  sprite.padded_width = sprite.width + 2 * Sprite::Pad;
  const int padded_height = sprite.height + 2 * Sprite::Pad;
  sprite.padded.assign(static_cast<std::size_t>(sprite.padded_width) * padded_height, 0u);
  for (int y = 0; y < sprite.height; ++y) {
    const uint32_t* from = sprite.row(y);
    uint32_t* to = &sprite.padded[static_cast<std::size_t>(y + Sprite::Pad) * sprite.padded_width + Sprite::Pad];
    // Colour bytes are kept and alpha 0xFF becomes 1; transparent pixels stay 0.
    for (int x = 0; x < sprite.width; ++x) to[x] = from[x] == 0 ? 0u : (from[x] & 0x00FFFFFFu) | 0x01000000u;
  }
}

}  // namespace gaugehost
