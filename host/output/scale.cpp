#include "output/scale.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/errors.h"

namespace gaugehost {
namespace {

// The shares of the gauge pixels in each of `count` panel pixels along one side. Gauge pixel k
// covers panel coordinates [k * scale, (k + 1) * scale); its share of panel pixel i is how much of
// [i, i + 1) that is. Each share is taken as the difference of two rounded running totals, so the
// shares of a wholly covered panel pixel add up to exactly OneShare, whatever the rounding.
void make_taps(int count, int source_size, double scale, std::vector<Scaler::Taps>& taps,
               std::vector<uint16_t>& shares) {
  const auto total = [](double covered) {
    return static_cast<int>(std::lround(std::clamp(covered, 0.0, 1.0) * Scaler::OneShare));
  };
  taps.assign(static_cast<std::size_t>(count), {});
  shares.clear();
  for (int i = 0; i < count; ++i) {
    Scaler::Taps& t = taps[static_cast<std::size_t>(i)];
    t.offset = static_cast<int>(shares.size());
    t.first = -1;
    for (int k = std::max(0, static_cast<int>(std::floor(i / scale)) - 1); k < source_size && k * scale < i + 1; ++k) {
      const int share = total((k + 1) * scale - i) - total(k * scale - i);
      if (share <= 0 && t.first < 0) continue;  // before the panel pixel, or too thin to count
      if (t.first < 0) t.first = k;
      shares.push_back(static_cast<uint16_t>(share));
    }
    while (shares.size() > static_cast<std::size_t>(t.offset) && shares.back() == 0) shares.pop_back();
    t.count = static_cast<int>(shares.size()) - t.offset;
    // No share at all (a sliver past the picture's edge): it takes nothing, from where it would.
    if (t.first < 0) t.first = std::min(source_size, static_cast<int>(std::floor(i / scale)));
  }
}

// One panel pixel's coverage in the end, in 1 / (255 * 255 * 256) (its colour sums in 1 / (255 * 256)
// of a level): at most Full.
constexpr uint32_t Full = 255u * 255u * 256u;

}  // namespace

Scaler::Scaler(int width, int height, double scale) {
  if (!(scale > 0.0 && scale <= 1.0)) throw GaugeError("a gauge's scale on the panel must lie in (0, 1]");
  if (width <= 0 || height <= 0 || width > MaxImageSide || height > MaxImageSide ||
      int64_t{width} * height > MaxImagePixels) {
    throw GaugeError("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is more than this host shrinks");
  }
  source_width_ = width;
  source_height_ = height;
  scale_ = scale;
  width_ = static_cast<int>(std::lround(width * scale));
  height_ = static_cast<int>(std::lround(height * scale));
  if (scale == 1.0) return;  // drawn pixel for pixel, no shares needed
  make_taps(width_, width, scale, columns_, column_shares_);
  make_taps(height_, height, scale, rows_, row_shares_);
  across_.resize(static_cast<std::size_t>(width) * 4);
}

void Scaler::draw(const Image& picture, Image& onto, int x0, int y0) {
  if (picture.width != source_width_ || picture.height != source_height_ ||
      picture.rgba.size() != static_cast<std::size_t>(source_width_) * source_height_ * 4) {
    throw GaugeError("a picture of " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                     " pixels handed to the scaler made for " + std::to_string(source_width_) + " x " +
                     std::to_string(source_height_));
  }
  if (onto.rgba.size() != static_cast<std::size_t>(onto.width) * onto.height * 4) {
    throw GaugeError("the panel picture is damaged");
  }
  if (scale_ == 1.0) {
    draw_unscaled(picture, onto, x0, y0);
    return;
  }
  // Only the panel columns that land on the picture are worked out.
  const int i_begin = std::clamp(-x0, 0, width_), i_end = std::clamp(onto.width - x0, 0, width_);
  if (i_begin >= i_end) return;
  const int j_begin = std::clamp(-y0, 0, height_), j_end = std::clamp(onto.height - y0, 0, height_);
  // The gauge columns those panel columns take.
  const Taps& first_column = columns_[static_cast<std::size_t>(i_begin)];
  const Taps& last_column = columns_[static_cast<std::size_t>(i_end - 1)];
  const int k_begin = first_column.first, k_end = std::max(k_begin, last_column.first + last_column.count);
  uint32_t* across = across_.data();
  for (int j = j_begin; j < j_end; ++j) {
    // Down first: each gauge column's premultiplied colour (and alpha x 255) summed over the
    // gauge rows of this panel row, at most 255 * 255 * OneShare, which fits 32 bits.
    const Taps& row = rows_[static_cast<std::size_t>(j)];
    std::fill(across + k_begin * 4, across + k_end * 4, 0u);
    for (int t = 0; t < row.count; ++t) {
      const uint32_t share = row_shares_[static_cast<std::size_t>(row.offset + t)];
      if (share == 0) continue;
      const uint8_t* s = &picture.rgba[(static_cast<std::size_t>(row.first + t) * source_width_ + k_begin) * 4];
      uint32_t* a = across + k_begin * 4;
      for (int k = k_begin; k < k_end; ++k, s += 4, a += 4) {
        const uint32_t alpha = s[3] * share;
        a[0] += s[0] * alpha;
        a[1] += s[1] * alpha;
        a[2] += s[2] * alpha;
        a[3] += 255u * alpha;
      }
    }
    // Then across, each sum first brought down by 256 so that OneShare times it fits 32 bits.
    for (int k = k_begin * 4; k < k_end * 4; ++k) across[k] = (across[k] + 128u) >> 8;
    uint8_t* d = &onto.rgba[(static_cast<std::size_t>(y0 + j) * onto.width + x0 + i_begin) * 4];
    for (int i = i_begin; i < i_end; ++i, d += 4) {
      const Taps& column = columns_[static_cast<std::size_t>(i)];
      const uint16_t* share = &column_shares_[static_cast<std::size_t>(column.offset)];
      const uint32_t* a = across + column.first * 4;
      uint32_t r = 0, g = 0, b = 0, cover = 0;
      for (int t = 0; t < column.count; ++t, a += 4) {
        r += share[t] * a[0];
        g += share[t] * a[1];
        b += share[t] * a[2];
        cover += share[t] * a[3];
      }
      if (cover == 0) continue;
      r = (r + 128u) >> 8;
      g = (g + 128u) >> 8;
      b = (b + 128u) >> 8;
      cover = (cover + 128u) >> 8;
      // Over the opaque panel: colour x alpha, plus what is below times the part left uncovered.
      // A colour sum is at most the coverage (255 x alpha), so this is at most 255 * Full +
      // Full / 2, which fits 32 bits.
      const uint32_t left = Full - cover;
      d[0] = static_cast<uint8_t>((255u * r + d[0] * left + Full / 2) / Full);
      d[1] = static_cast<uint8_t>((255u * g + d[1] * left + Full / 2) / Full);
      d[2] = static_cast<uint8_t>((255u * b + d[2] * left + Full / 2) / Full);
      d[3] = 255;
    }
  }
}

void Scaler::draw_unscaled(const Image& picture, Image& onto, int x0, int y0) const {
  const int x_begin = std::max(0, -x0), x_end = std::min(source_width_, onto.width - x0);
  const int y_begin = std::max(0, -y0), y_end = std::min(source_height_, onto.height - y0);
  if (x_begin >= x_end) return;
  for (int y = y_begin; y < y_end; ++y) {
    const uint8_t* s = &picture.rgba[(static_cast<std::size_t>(y) * source_width_ + x_begin) * 4];
    uint8_t* d = &onto.rgba[(static_cast<std::size_t>(y0 + y) * onto.width + x0 + x_begin) * 4];
    for (int x = x_begin; x < x_end; ++x, s += 4, d += 4) {
      const uint32_t alpha = s[3];
      if (alpha == 0) continue;
      // c * alpha + below * (255 - alpha) is never an odd multiple of 127.5, so adding 127 before
      // dividing rounds it exactly as the area mean of one pixel rounds.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * alpha + d[c] * (255u - alpha) + 127u) / 255u);
      d[3] = 255;
    }
  }
}

}  // namespace gaugehost
