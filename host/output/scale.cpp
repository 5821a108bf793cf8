#include "output/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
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
  std::vector<uint16_t> column_shares;
  make_taps(width_, width, scale, columns_, column_shares);
  make_taps(height_, height, scale, rows_, row_shares_);
  // Columns read their shares in pairs, every column as many pairs (a count that changes from
  // column to column costs a mispredicted branch a panel pixel); the pairs past a column's own
  // shares are 0, on gauge pixels the padding makes sure are there.
  for (const Taps& column : columns_) column_steps_ = std::max(column_steps_, (column.count + 1) / 2);
  column_pairs_.assign(columns_.size() * static_cast<std::size_t>(column_steps_) * 4, 0);
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Taps& column = columns_[i];
    for (int t = 0; t < column.count; ++t) {
      const uint32_t share = uint32_t{column_shares[static_cast<std::size_t>(column.offset + t)]} << (t % 2 * 16);
      for (int lane = 0; lane < 4; ++lane) column_pairs_[(i * column_steps_ + t / 2) * 4 + lane] |= share;
    }
    column.offset = static_cast<int>(i) * column_steps_ * 4;
  }
  padded_width_ = (width + 2 * column_steps_ + 1) & ~1;
  int slots = 1;
  for (const Taps& row : rows_) slots = std::max(slots, row.count);
  kept_rows_.assign(static_cast<std::size_t>(slots) * padded_width_ * 4, 0);
  kept_row_of_slot_.assign(static_cast<std::size_t>(slots), -1);
  row_pointers_.assign(static_cast<std::size_t>(slots) + 1, nullptr);
  row_pairs_.assign(static_cast<std::size_t>(slots + 1) / 2, 0);
  across_.assign(static_cast<std::size_t>(padded_width_) * 4, 0);  // past the columns drawn: 0 forever
}

// Premultiplied, in 16-bit lanes that pmaddwd takes as signed: colour x alpha / 2, rounded (at
// most 32513), and alpha x 128 (at most 32640, which stands for wholly covered). Summed with
// shares of at most OneShare in all, a lane stays within 32 bits, and within 16 once divided by
// OneShare.
const int16_t* Scaler::premultiplied(const Image& picture, int row) {
  const std::size_t slots = kept_row_of_slot_.size();
  const std::size_t slot = static_cast<std::size_t>(row) % slots;
  int16_t* out = &kept_rows_[slot * padded_width_ * 4];
  if (kept_row_of_slot_[slot] == row) return out;
  kept_row_of_slot_[slot] = row;
  const uint8_t* s = &picture.rgba[static_cast<std::size_t>(row) * source_width_ * 4];
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour_lanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i alpha_factor = _mm_set_epi16(256, 0, 0, 0, 256, 0, 0, 0);
  const __m128i one = _mm_set1_epi16(1);
  auto two_pixels = [&](__m128i pixels) {  // 8 lanes: r g b a r g b a
    __m128i factor = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xFF), 0xFF);
    factor = _mm_or_si128(_mm_and_si128(factor, colour_lanes), alpha_factor);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(pixels, factor), one), 1);
  };
  const int x_end = std::min(kept_end_, source_width_);
  int x = kept_begin_;
  for (; x + 4 <= x_end; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), two_pixels(_mm_unpacklo_epi8(v, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4 + 8), two_pixels(_mm_unpackhi_epi8(v, zero)));
  }
  for (; x < x_end; ++x) {
    const uint8_t* p = s + x * 4;
    for (int c = 0; c < 3; ++c) out[x * 4 + c] = static_cast<int16_t>((p[c] * p[3] + 1) >> 1);
    out[x * 4 + 3] = static_cast<int16_t>(p[3] * 128);
  }
  return out;
}

namespace {

// The panel pixels along one side that take any of the gauge pixels [first_pixel, end_pixel).
std::pair<int, int> panel_span(const std::vector<Scaler::Taps>& taps, int source_size, bool unscaled,
                               int first_pixel, int end_pixel) {
  first_pixel = std::max(first_pixel, 0);
  end_pixel = std::min(end_pixel, source_size);
  if (first_pixel >= end_pixel) return {0, 0};
  if (unscaled) return {first_pixel, end_pixel};
  int first = static_cast<int>(taps.size()), end = 0;
  for (int j = 0; j < static_cast<int>(taps.size()); ++j) {
    const Scaler::Taps& t = taps[static_cast<std::size_t>(j)];
    if (t.first < end_pixel && t.first + t.count > first_pixel) {
      first = std::min(first, j);
      end = j + 1;
    }
  }
  return first < end ? std::pair{first, end} : std::pair{0, 0};
}

}  // namespace

std::pair<int, int> Scaler::panel_rows(int first_row, int end_row) const {
  return panel_span(rows_, source_height_, scale_ == 1.0, first_row, end_row);
}

std::pair<int, int> Scaler::panel_columns(int first_column, int end_column) const {
  return panel_span(columns_, source_width_, scale_ == 1.0, first_column, end_column);
}

void Scaler::draw(const Image& picture, Image& onto, int x0, int y0, int first_row, int end_row, int first_column,
                  int end_column) {
  if (picture.width != source_width_ || picture.height != source_height_ ||
      picture.rgba.size() != static_cast<std::size_t>(source_width_) * source_height_ * 4) {
    throw GaugeError("a picture of " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                     " pixels handed to the scaler made for " + std::to_string(source_width_) + " x " +
                     std::to_string(source_height_));
  }
  if (onto.rgba.size() != static_cast<std::size_t>(onto.width) * onto.height * 4) {
    throw GaugeError("the panel picture is damaged");
  }
  first_row = std::max(first_row, 0);
  end_row = std::min(end_row, height_);
  first_column = std::max(first_column, 0);
  end_column = std::min(end_column, width_);
  if (scale_ == 1.0) {
    draw_unscaled(picture, onto, x0, y0, first_row, end_row, first_column, end_column);
    return;
  }
  // Only the panel columns asked for that land on the picture are worked out.
  const int i_begin = std::max(std::clamp(-x0, 0, width_), first_column);
  const int i_end = std::min(std::clamp(onto.width - x0, 0, width_), end_column);
  if (i_begin >= i_end) return;
  const int j_begin = std::clamp(-y0, first_row, std::max(first_row, end_row));
  const int j_end = std::clamp(onto.height - y0, j_begin, std::max(j_begin, end_row));
  // The gauge columns those panel columns take, from an even one.
  const Taps& first_taps = columns_[static_cast<std::size_t>(i_begin)];
  const Taps& last_taps = columns_[static_cast<std::size_t>(i_end - 1)];
  const int k_begin = first_taps.first & ~1;
  const int k_end = std::min(padded_width_, (std::max(k_begin, last_taps.first + last_taps.count) + 2) & ~1);
  std::fill(kept_row_of_slot_.begin(), kept_row_of_slot_.end(), -1);  // a new picture
  kept_begin_ = k_begin;
  kept_end_ = k_end;
  const int16_t** rows = row_pointers_.data();
  int16_t* across = across_.data();
  const __m128i half = _mm_set1_epi32(int{OneShare} / 2);
  for (int j = j_begin; j < j_end; ++j) {
    // Down first: each gauge column summed over this panel row's gauge rows, two rows a step.
    const Taps& row = rows_[static_cast<std::size_t>(j)];
    const int steps = (row.count + 1) / 2;
    for (int t = 0; t < steps; ++t) {
      // An odd row out is paired with itself, at a share of 0.
      const bool pair = 2 * t + 1 < row.count;
      rows[2 * t] = premultiplied(picture, row.first + 2 * t);
      rows[2 * t + 1] = pair ? premultiplied(picture, row.first + 2 * t + 1) : rows[2 * t];
      const uint32_t first = row_shares_[static_cast<std::size_t>(row.offset + 2 * t)];
      const uint32_t second = pair ? row_shares_[static_cast<std::size_t>(row.offset + 2 * t + 1)] : 0u;
      row_pairs_[static_cast<std::size_t>(t)] = first | second << 16;
    }
    for (int k = k_begin; k < k_end; k += 2) {
      __m128i left = _mm_setzero_si128(), right = _mm_setzero_si128();  // pixels k and k + 1
      for (int t = 0; t < steps; ++t) {
        const __m128i weights = _mm_set1_epi32(static_cast<int>(row_pairs_[static_cast<std::size_t>(t)]));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * t] + k * 4));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * t + 1] + k * 4));
        left = _mm_add_epi32(left, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights));
        right = _mm_add_epi32(right, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights));
      }
      left = _mm_srai_epi32(_mm_add_epi32(left, half), ShareBits);
      right = _mm_srai_epi32(_mm_add_epi32(right, half), ShareBits);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(across + k * 4), _mm_packs_epi32(left, right));
    }
    // Then across, two gauge columns a step, and over the opaque panel: colour x alpha, plus
    // what is below times the part left uncovered. With alpha x 128 standing for coverage, that
    // is (below x (32640 - alpha x 128) + 256 x colour x alpha / 2) / 32640, one pmaddwd.
    uint8_t* d = &onto.rgba[(static_cast<std::size_t>(y0 + j) * onto.width + x0 + i_begin) * 4];
    // Unrolled for the counts of shares panels use (scales from a half to 1: at most 3 a column).
    switch (column_steps_) {
      case 1: blend_row<1>(d, i_begin, i_end); break;
      case 2: blend_row<2>(d, i_begin, i_end); break;
      default: blend_row<0>(d, i_begin, i_end); break;
    }
  }
}

template <int Steps>
void Scaler::blend_row(uint8_t* d, int i_begin, int i_end) const {
  const int steps = Steps > 0 ? Steps : column_steps_;
  const int16_t* across = across_.data();
  const __m128i half = _mm_set1_epi32(int{OneShare} / 2);
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(32640), colour_factor = _mm_set1_epi16(256);
  const __m128 unit = _mm_set1_ps(1.0f / 32640.0f);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const auto column_sum = [&](int i) {
    const uint32_t* pairs = &column_pairs_[static_cast<std::size_t>(i) * steps * 4];
    const int16_t* p = across + columns_[static_cast<std::size_t>(i)].first * 4;
    __m128i sum = _mm_setzero_si128();
    for (int q = 0; q < steps; ++q, p += 8) {
      const __m128i two = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(two, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + q * 4))));
    }
    return _mm_srai_epi32(_mm_add_epi32(sum, half), ShareBits);
  };
  // Two panel pixels a step; an odd one out is worked out twice and written once.
  for (int i = i_begin; i < i_end; i += 2, d += 8) {
    const bool both = i + 1 < i_end;
    const __m128i sums = _mm_packs_epi32(column_sum(i), column_sum(both ? i + 1 : i));  // r g b a r g b a
    const __m128i uncovered = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sums, 0xFF), 0xFF));
    uint32_t below_bytes[2];
    if (both) {
      std::memcpy(below_bytes, d, 8);
    } else {
      std::memcpy(below_bytes, d, 4);
      below_bytes[1] = below_bytes[0];
    }
    const __m128i below = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(below_bytes)), zero);
    const __m128i n0 = _mm_madd_epi16(_mm_unpacklo_epi16(below, sums), _mm_unpacklo_epi16(uncovered, colour_factor));
    const __m128i n1 = _mm_madd_epi16(_mm_unpackhi_epi16(below, sums), _mm_unpackhi_epi16(uncovered, colour_factor));
    const __m128i r0 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(n0), unit));
    const __m128i r1 = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(n1), unit));
    const __m128i bytes = _mm_or_si128(_mm_packus_epi16(_mm_packs_epi32(r0, r1), zero), opaque);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(below_bytes), bytes);
    if (both) {
      std::memcpy(d, below_bytes, 8);
    } else {
      std::memcpy(d, below_bytes, 4);
    }
  }
}

void Scaler::draw_unscaled(const Image& picture, Image& onto, int x0, int y0, int first_row, int end_row,
                           int first_column, int end_column) const {
  const int x_begin = std::max(first_column, -x0), x_end = std::min(end_column, onto.width - x0);
  const int y_begin = std::max(first_row, -y0), y_end = std::min(end_row, onto.height - y0);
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
