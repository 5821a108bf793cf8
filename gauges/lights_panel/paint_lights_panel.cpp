// The LIGHTS panel's 25 bitmaps: the panel plate (24-bit) and, for each of the twelve lamp
// push-buttons, its lens unlit with a faint engraved legend and its lens lit (8-bit).
//
// Every pixel of every bitmap is drawn (nothing is pure black), so the host paints each lamp
// over the whole of its square. The lenses are mottled like frosted glass; the mottling comes
// from a fixed-seed generator so the pictures are the same at every build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "buttons.h"
#include "painter.h"

using painter::Canvas;
using painter::Rgb;

namespace {

using lights_panel::Button;
using lights_panel::Buttons;

// Panel colours.
constexpr Rgb Plate{74, 82, 90};
constexpr Rgb LabelWhite{236, 238, 236};
constexpr Rgb LabelRed{226, 46, 38};
constexpr Rgb RuleGrey{150, 157, 164};
constexpr Rgb DividerGrey{198, 203, 208};

// Lens colours: unlit frosted green, the engraved legend, lit green.
constexpr Rgb UnlitDark{0, 24, 0}, UnlitMid{8, 33, 8}, UnlitLight{8, 49, 8};
constexpr Rgb UnlitSeam{0, 15, 0};
constexpr Rgb LegendCore{41, 41, 41}, LegendEdge{33, 33, 33};
constexpr Rgb LitBright{49, 255, 49}, LitMid{49, 239, 49}, LitDim{41, 231, 49};
constexpr Rgb LitEdge{33, 206, 41}, LitSeam{24, 176, 33};

// Labels: cap height and where the two label bands sit.
constexpr double LabelHeightPx = 11.0;
constexpr double TopLabelMidY = 147.0;     // centre of the band above the top row
constexpr double BottomLabelMidY = 392.0;  // centre of the band below the bottom row
constexpr double LabelLinePitchPx = 16.0;
constexpr double LegendHeightPx = 9.0;
constexpr double LegendLinePitchPx = 14.0;

// Button frame around each lens, in pixels beyond the lens.
constexpr int FrameMarginPx = 7;

// A small xorshift generator: fixed seeds give the same lenses at every build.
class Mottle {
 public:
  explicit Mottle(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
    if (state_ == 0) state_ = 1;
    for (int i = 0; i < 8; ++i) next();
  }
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  double unit() { return (next() >> 8) / 16777216.0; }  // [0, 1)

 private:
  uint32_t state_;
};

// Frosted-glass texture: a coarse random grid, smoothly interpolated, plus a little grain.
// Values in [0, 1), roughly uniform, with blobs a few pixels across.
std::vector<double> frosted(int width, int height, uint32_t seed) {
  constexpr int Cell = 4;
  const int gw = width / Cell + 2, gh = height / Cell + 2;
  Mottle rng(seed);
  std::vector<double> grid(static_cast<size_t>(gw) * gh);
  for (double& g : grid) g = rng.unit();
  std::vector<double> out(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double fx = static_cast<double>(x) / Cell, fy = static_cast<double>(y) / Cell;
      const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
      const double tx = fx - ix, ty = fy - iy;
      auto at = [&](int gx, int gy) { return grid[static_cast<size_t>(gy) * gw + gx]; };
      const double top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
      const double bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
      const double v = 0.7 * (top * (1 - ty) + bottom * ty) + 0.3 * rng.unit();
      out[static_cast<size_t>(y) * width + x] = v;
    }
  }
  return out;
}

// Distance in pixels from the nearest edge of a width × height square.
int edge_distance(int x, int y, int width, int height) {
  return std::min(std::min(x, y), std::min(width - 1 - x, height - 1 - y));
}

// The unlit lens: dark frosted green with a darker seam round the edge, as the lens sits in
// its button.
std::vector<Rgb> unlit_lens(int width, int height, uint32_t seed) {
  const std::vector<double> grain = frosted(width, height, seed);
  std::vector<Rgb> px(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double v = grain[static_cast<size_t>(y) * width + x];
      Rgb c = v < 0.42 ? UnlitDark : v < 0.66 ? UnlitMid : UnlitLight;
      if (edge_distance(x, y, width, height) == 0) c = UnlitSeam;
      px[static_cast<size_t>(y) * width + x] = c;
    }
  }
  return px;
}

// The lit lens: bright frosted green, a shade dimmer toward the edges, where the lamp behind
// it lights the glass less.
std::vector<Rgb> lit_lens(int width, int height, uint32_t seed) {
  const std::vector<double> grain = frosted(width, height, seed);
  std::vector<Rgb> px(static_cast<size_t>(width) * height);
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // 0 in the middle, 1 at the edges (square falloff, like a square lamp well).
      const double r = std::max(std::abs(x - cx) / cx, std::abs(y - cy) / cy);
      const double v = grain[static_cast<size_t>(y) * width + x] - 0.35 * r * r;
      Rgb c = v > 0.30 ? LitBright : v > 0.12 ? LitMid : LitDim;
      const int edge = edge_distance(x, y, width, height);
      if (edge == 0) {
        c = LitSeam;
      } else if (edge == 1) {
        c = LitEdge;
      }
      px[static_cast<size_t>(y) * width + x] = c;
    }
  }
  return px;
}

std::vector<std::string> lines_of(const char* text) {
  std::vector<std::string> lines(1);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += *p;
    }
  }
  return lines;
}

// Text centred on (cx, cy), one line or two, each line at the same cap height.
void text_lines(cairo_t* cr, const char* text, double cx, double cy, double height_px, double pitch_px,
                Rgb colour) {
  const std::vector<std::string> lines = lines_of(text);
  const double first = cy - pitch_px * (static_cast<double>(lines.size()) - 1) / 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Size every line by the capitals "H" so short and long words share one cap height.
    cairo_save(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 100.0);
    cairo_text_extents_t h;
    cairo_text_extents(cr, "H", &h);
    cairo_set_font_size(cr, 100.0 * height_px / h.height);
    cairo_text_extents_t e;
    cairo_text_extents(cr, lines[i].c_str(), &e);
    cairo_text_extents(cr, "H", &h);
    const double line_cy = first + pitch_px * static_cast<double>(i);
    cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, line_cy - h.height / 2 - h.y_bearing);
    painter::set_rgb(cr, colour);
    cairo_show_text(cr, lines[i].c_str());
    cairo_restore(cr);
  }
}

// The legend engraved on an unlit lens: a coverage mask of the text (0 to 255).
std::vector<uint8_t> legend_coverage(const char* legend, int width, int height) {
  Canvas canvas(width, height);
  cairo_t* cr = canvas.cr();
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  text_lines(cr, legend, width / 2.0, height / 2.0, LegendHeightPx, LegendLinePitchPx, {255, 255, 255});
  const std::vector<Rgb> px = canvas.resolved_pixels();
  std::vector<uint8_t> coverage(px.size());
  for (size_t i = 0; i < px.size(); ++i) coverage[i] = px[i].g;
  return coverage;
}

void paint_lamp(const painter::BitmapSink& sink, const Button& button) {
  using namespace lights_panel;
  std::vector<Rgb> unlit = unlit_lens(UnlitFrameWidth, UnlitFrameHeight, button.resource_id);
  const std::vector<uint8_t> legend = legend_coverage(button.legend, UnlitFrameWidth, UnlitFrameHeight);
  for (size_t i = 0; i < unlit.size(); ++i) {
    if (legend[i] >= 140) {
      unlit[i] = LegendCore;
    } else if (legend[i] >= 50) {
      unlit[i] = LegendEdge;
    }
  }
  sink.write8_exact(button.resource_id, UnlitFrameWidth, UnlitFrameHeight, unlit, 64);
  sink.write8_exact(button.resource_id + 1, LitFrameWidth, LitFrameHeight,
                    lit_lens(LitFrameWidth, LitFrameHeight, button.resource_id + 1), 64);
}

void fill_rect(cairo_t* cr, double x, double y, double w, double h, Rgb colour) {
  cairo_rectangle(cr, x, y, w, h);
  painter::set_rgb(cr, colour);
  cairo_fill(cr);
}

// A raised square button frame round the lens at (x, y): a soft shadow on the plate, a bevel
// lit from the top left, a flat rim and a dark well in which the lens sits.
void button_frame(cairo_t* cr, int x, int y) {
  using namespace lights_panel;
  const double m = FrameMarginPx;
  const double x0 = x - m, y0 = y - m, w = UnlitFrameWidth + 2 * m, h = UnlitFrameHeight + 2 * m;
  // Shadow falling to the lower right.
  for (int i = 3; i >= 1; --i) {
    fill_rect(cr, x0 + i, y0 + i, w, h, {static_cast<uint8_t>(74 - 12 * (4 - i)),
                                          static_cast<uint8_t>(82 - 12 * (4 - i)),
                                          static_cast<uint8_t>(90 - 12 * (4 - i))});
  }
  // Bevel: light upper-left half, dark lower-right half, then the flat rim on top.
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x0 + w, y0);
  cairo_line_to(cr, x0, y0 + h);
  cairo_close_path(cr);
  painter::set_rgb(cr, {150, 158, 166});
  cairo_fill(cr);
  cairo_move_to(cr, x0 + w, y0);
  cairo_line_to(cr, x0 + w, y0 + h);
  cairo_line_to(cr, x0, y0 + h);
  cairo_close_path(cr);
  painter::set_rgb(cr, {38, 42, 47});
  cairo_fill(cr);
  fill_rect(cr, x0 + 2, y0 + 2, w - 4, h - 4, {104, 112, 121});
  // The well: a dark gap round the lens, lit on its lower edge by the rim.
  fill_rect(cr, x - 3, y - 3, UnlitFrameWidth + 6, UnlitFrameHeight + 6, {52, 57, 63});
  fill_rect(cr, x - 2, y - 2, UnlitFrameWidth + 4, UnlitFrameHeight + 4, {22, 24, 27});
}

void paint_background(const painter::BitmapSink& sink) {
  using namespace lights_panel;
  Canvas canvas(BackgroundWidth, BackgroundHeight);
  cairo_t* cr = canvas.cr();
  const double W = BackgroundWidth, H = BackgroundHeight;

  // The plate, with a narrow bevel round its edge.
  fill_rect(cr, 0, 0, W, H, Plate);
  fill_rect(cr, 0, 0, W, 2, {112, 120, 128});
  fill_rect(cr, 0, 0, 2, H, {104, 112, 120});
  fill_rect(cr, 0, H - 2, W, 2, {44, 49, 54});
  fill_rect(cr, W - 2, 0, 2, H, {48, 53, 58});

  // Screws in the corners.
  const double inset = 22;
  const double sx[] = {inset, W - inset, inset, W - inset}, sy[] = {inset, inset, H - inset, H - inset};
  for (int i = 0; i < 4; ++i) painter::screw(cr, sx[i], sy[i], 9.0, (20 + 47 * i) * M_PI / 180.0);

  // The title at the top right.
  painter::text_at(cr, "LIGHTS", 604, 48, 18, LabelWhite);

  // Label cells: a thin rule between neighbouring columns of each band, except where the
  // divider bar runs between the third and fourth columns.
  const double top_band[2] = {TopLabelMidY - 22, TopLabelMidY + 22};
  const double bottom_band[2] = {BottomLabelMidY - 22, BottomLabelMidY + 22};
  for (size_t row = 0; row < 2; ++row) {
    const double* band = row == 0 ? top_band : bottom_band;
    for (size_t col = 0; col + 1 < ButtonsPerRow; ++col) {
      if (col == 2) continue;
      const Button& left = Buttons[row * ButtonsPerRow + col];
      const Button& right = Buttons[row * ButtonsPerRow + col + 1];
      const double x = std::round((left.icon_x + UnlitFrameWidth + right.icon_x) / 2.0);
      fill_rect(cr, x, band[0], 1, band[1] - band[0], RuleGrey);
    }
  }

  // The divider between the third and fourth columns, over both rows and their labels.
  const double divider_x = std::round((Buttons[2].icon_x + UnlitFrameWidth + Buttons[3].icon_x) / 2.0) - 2;
  fill_rect(cr, divider_x, top_band[0], 4, bottom_band[1] - top_band[0], DividerGrey);
  fill_rect(cr, divider_x + 3, top_band[0], 1, bottom_band[1] - top_band[0], {150, 155, 160});

  // Buttons: frame, the unlit lens under the lamp, and the label.
  for (size_t i = 0; i < ButtonCount; ++i) {
    const Button& b = Buttons[i];
    button_frame(cr, b.icon_x, b.icon_y);
    const bool top_row = i < ButtonsPerRow;
    const bool weapons = b.label == std::string("GUN") || b.label == std::string("HELL\nFIRE");
    text_lines(cr, b.label, b.icon_x + UnlitFrameWidth / 2.0, top_row ? TopLabelMidY : BottomLabelMidY,
               LabelHeightPx, LabelLinePitchPx, weapons ? LabelRed : LabelWhite);
  }
  for (const Button& b : Buttons) {
    const std::vector<Rgb> lens = unlit_lens(UnlitFrameWidth, UnlitFrameHeight, b.resource_id);
    for (int y = 0; y < UnlitFrameHeight; ++y) {
      for (int x = 0; x < UnlitFrameWidth; ++x) {
        canvas.put(b.icon_x + x, b.icon_y + y, lens[static_cast<size_t>(y) * UnlitFrameWidth + x]);
      }
    }
  }
  sink.write24(0x100, canvas);
}

}  // namespace

void paint_orvikpwrlts(const painter::BitmapSink& sink) {
  paint_background(sink);
  for (const Button& button : Buttons) paint_lamp(sink, button);
}
