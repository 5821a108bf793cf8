// The exact area mean a gauge picture is shrunk onto the panel by, in double: the reference the
// host's integer scaler (output/scale.h) is held to, in the tests and the benchmarks. Each panel
// pixel takes the area-weighted mean of the gauge pixels under it (panel pixel i covers gauge
// coordinates [i / scale, (i + 1) / scale)), colours weighted by their alpha, then goes over what
// is there. It builds its shares and a buffer of doubles at every call.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/errors.h"
#include "output/draw.h"

namespace gaugetest {

using gaugehost::Image;

// A picture of one opaque colour, 0xRRGGBB.
inline Image opaque(int width, int height, uint32_t rgb) {
  Image image{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = static_cast<uint8_t>(rgb >> 16);
    image.rgba[i + 1] = static_cast<uint8_t>(rgb >> 8);
    image.rgba[i + 2] = static_cast<uint8_t>(rgb);
    image.rgba[i + 3] = 255;
  }
  return image;
}

inline void draw_scaled_exact(const Image& picture, double scale, Image& onto, int x0, int y0) {
  if (!(scale > 0.0 && scale <= 1.0)) throw gaugehost::GaugeError("a gauge's scale on the panel must lie in (0, 1]");
  const int w = static_cast<int>(std::lround(picture.width * scale));
  const int h = static_cast<int>(std::lround(picture.height * scale));
  if (w <= 0 || h <= 0) return;  // too small to show
  // The gauge pixels each panel column (row) covers, with the share of each: panel pixel i
  // covers gauge coordinates [i / scale, (i + 1) / scale).
  struct Tap {
    int index;
    double weight;
  };
  auto taps = [scale](int count, int source_size) {
    std::vector<std::vector<Tap>> out(count);
    for (int i = 0; i < count; ++i) {
      const double from = i / scale, to = std::min((i + 1) / scale, static_cast<double>(source_size));
      for (int k = static_cast<int>(std::floor(from)); k < to && k < source_size; ++k) {
        const double share = std::min(to, k + 1.0) - std::max(from, static_cast<double>(k));
        if (share > 0.0) out[i].push_back({k, share * scale});
      }
    }
    return out;
  };
  const auto columns = taps(w, picture.width);
  const auto rows = taps(h, picture.height);
  // Columns first, into premultiplied sums per gauge row.
  std::vector<double> across(static_cast<std::size_t>(w) * picture.height * 4, 0.0);
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* source = &picture.rgba[static_cast<std::size_t>(y) * picture.width * 4];
    double* target = &across[static_cast<std::size_t>(y) * w * 4];
    for (int i = 0; i < w; ++i) {
      double r = 0, g = 0, b = 0, a = 0;
      for (const Tap& tap : columns[i]) {
        const uint8_t* p = source + tap.index * 4;
        const double alpha = p[3] * tap.weight;
        r += p[0] * alpha;
        g += p[1] * alpha;
        b += p[2] * alpha;
        a += alpha;
      }
      target[i * 4] = r;
      target[i * 4 + 1] = g;
      target[i * 4 + 2] = b;
      target[i * 4 + 3] = a;
    }
  }
  for (int j = 0; j < h; ++j) {
    const int y = y0 + j;
    if (y < 0 || y >= onto.height) continue;
    for (int i = 0; i < w; ++i) {
      const int x = x0 + i;
      if (x < 0 || x >= onto.width) continue;
      double r = 0, g = 0, b = 0, a = 0;
      for (const Tap& tap : rows[j]) {
        const double* p = &across[(static_cast<std::size_t>(tap.index) * w + i) * 4];
        r += p[0] * tap.weight;
        g += p[1] * tap.weight;
        b += p[2] * tap.weight;
        a += p[3] * tap.weight;
      }
      if (a <= 0.0) continue;
      // r, g, b are colour x alpha (alpha 0..255); the result goes over the opaque picture.
      const double cover = std::min(a / 255.0, 1.0);
      uint8_t* d = &onto.rgba[(static_cast<std::size_t>(y) * onto.width + x) * 4];
      auto over = [&](double premultiplied, uint8_t below) {
        const double v = premultiplied / 255.0 + below * (1.0 - cover);
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      };
      d[0] = over(r, d[0]);
      d[1] = over(g, d[1]);
      d[2] = over(b, d[2]);
      d[3] = 255;
    }
  }
}

}  // namespace gaugetest
