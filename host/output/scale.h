// Shrinking a gauge's picture onto the panel.
//
// Each panel pixel takes the area-weighted mean of the gauge pixels under it (panel pixel i
// covers gauge coordinates [i / scale, (i + 1) / scale)), colours weighted by their alpha, and
// goes over the opaque panel. A panel shrinks the same pictures at the same scales frame after
// frame, so which gauge pixels each panel column and row takes, and with what share, is worked
// out once, when the Scaler is made; drawing then allocates nothing and sums in integers, in SSE2
// lanes.
// The shares are kept in 12-bit fixed point, each panel pixel's adding up to exactly one where it
// is wholly covered, so a flat area keeps its colour and the result stays within one level a
// channel of the exact mean. At scale 1 every gauge pixel goes over one panel pixel, rounded as
// the exact blend is: the bytes are those of drawing the picture unscaled.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "output/draw.h"

namespace gaugehost {

// [one thread] Made for one picture size and scale, kept by its owner (the panel, one a place)
// and used every frame; draw() uses buffers of its own, so one Scaler serves one thread.
class Scaler {
 public:
  // Throws GaugeError for a scale outside (0, 1], or a picture size the host does not make.
  Scaler(int width, int height, double scale);

  // Whether this Scaler is the one for a picture of that size at that scale.
  bool fits(int width, int height, double scale) const {
    return width == source_width_ && height == source_height_ && scale == scale_;
  }
  int width() const { return width_; }  // the picture's size on the panel
  int height() const { return height_; }

  // Draws the picture (straight alpha, of the size given when made; else GaugeError) onto the
  // opaque picture `onto` with its top-left corner at (x0, y0), clipped to it: its rows
  // [first_row, end_row) and columns [first_column, end_column) on the panel, all of them by
  // default, each pixel as drawing the whole picture would.
  void draw(const Image& picture, Image& onto, int x0, int y0, int first_row = 0,
            int end_row = static_cast<int>(MaxImageSide), int first_column = 0,
            int end_column = static_cast<int>(MaxImageSide));
  // The rows of the shrunk picture [first, end) that take any of the gauge rows [first_row,
  // end_row): where a change in those rows shows; and the columns, the same way.
  std::pair<int, int> panel_rows(int first_row, int end_row) const;
  std::pair<int, int> panel_columns(int first_column, int end_column) const;

  // The shares, in 1 / OneShare, of the gauge pixels first, first + 1, ... in one panel column
  // or row.
  static constexpr uint32_t ShareBits = 12;
  static constexpr uint32_t OneShare = 1u << ShareBits;
  struct Taps {
    int first = 0;
    int count = 0;
    int offset = 0;  // where its shares start in `shares`
  };

 private:
  void draw_unscaled(const Image& picture, Image& onto, int x0, int y0, int first_row, int end_row,
                     int first_column, int end_column) const;
  // Panel pixels i_begin .. i_end of one row, from across_, over the panel at d (Steps: the pairs
  // a column, 0 for column_steps_).
  template <int Steps>
  void blend_row(uint8_t* d, int i_begin, int i_end) const;
  // The gauge row premultiplied (see scale.cpp) in the columns this draw takes
  // [kept_begin_, kept_end_), from the rows kept since this draw began.
  const int16_t* premultiplied(const Image& picture, int row);

  int source_width_ = 0, source_height_ = 0;
  double scale_ = 1.0;
  int width_ = 0, height_ = 0;
  int padded_width_ = 0;  // gauge pixels a kept row holds: even, and past the last column's pairs
  std::vector<Taps> columns_, rows_;
  std::vector<uint16_t> row_shares_;
  // Each panel column's shares two at a time, as pairs (low 16 bits the first), each pair four
  // times over (one SSE2 register), column_steps_ pairs a column.
  std::vector<uint32_t> column_pairs_;
  int column_steps_ = 0;
  // The last premultiplied gauge rows, as many as one panel row takes; row k in slot k % slots.
  std::vector<int16_t> kept_rows_;
  std::vector<int> kept_row_of_slot_;
  int kept_begin_ = 0, kept_end_ = 0;
  std::vector<const int16_t*> row_pointers_;  // one panel row's gauge rows, kept
  std::vector<uint32_t> row_pairs_;           // and their shares in pairs
  std::vector<int16_t> across_;  // one panel row: each gauge column summed down its rows
};

}  // namespace gaugehost
