// Coverage-guided fuzzing of the host's bitmap decoder and of drawing what it decodes: any bytes
// decode or give a ModuleError, never a crash or a read outside the data; a decoded bitmap is
// drawn at places around and across a small picture, clipped.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/bitmap.h"
#include "output/draw.h"
#include "common/errors.h"
#include "output/sprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that the sanitizer sees any read past them.
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    const gaugehost::DecodedBitmap bitmap = gaugehost::decode_dib(bytes.data(), bytes.size());
    if (bitmap.rgb.size() != static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height)) {
      __builtin_trap();
    }
    if (static_cast<std::size_t>(bitmap.width) * bitmap.height > 1 << 20) return 0;  // keep the runs quick
    gaugehost::Sprite sprite = gaugehost::make_sprite(bitmap);
    gaugehost::add_padding(sprite);
    gaugehost::Scene scene;
    scene.width = 37;
    scene.height = 23;
    const int32_t place = static_cast<int32_t>(bytes.size() * 2654435761u);
    for (int32_t at : {-bitmap.width / 2, 5, 36, place}) {
      gaugehost::DrawItem image;
      image.sprite = &sprite;
      image.x = at;
      image.y = -at / 3;
      scene.items.push_back(image);
      gaugehost::DrawItem needle = image;
      needle.kind = gaugehost::DrawItem::Kind::needle;
      needle.angle = at * 0.01;
      needle.pivot_x = bitmap.width / 2;
      needle.pivot_y = at % 7;
      scene.items.push_back(needle);
      gaugehost::DrawItem window = image;
      window.kind = gaugehost::DrawItem::Kind::window;
      window.window = &sprite;
      window.shift = at % 11;
      scene.items.push_back(window);
    }
    gaugehost::Image picture;
    gaugehost::draw_scene(scene, picture);
  } catch (const gaugehost::ModuleError&) {
  }
  return 0;
}
