// The radar altimeter's two bitmaps: the dial with its bezel, scale and readout window, and
// the needle with its hub. The pivot, the scale marks, the readout window and the needle's
// size and hub come from the layout table (geometry.h), which the module's records read too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "geometry.h"
#include "painter.h"

using painter::Canvas;
using painter::Rgb;

namespace {

using radar_altimeter::ScaleMark;

constexpr int Size = radar_altimeter::BackgroundWidth;
static_assert(radar_altimeter::BackgroundHeight == Size, "the dial is square");
constexpr double PivotX = radar_altimeter::PivotX, PivotY = radar_altimeter::PivotY;
constexpr Rgb White{238, 240, 242};

double rad(double deg) { return deg * M_PI / 180.0; }

// Pixel (x, y) covers [x, x + 1) × [y, y + 1) in cairo's coordinates; its centre is + 0.5.
constexpr double CentreX = PivotX + 0.5, CentreY = PivotY + 0.5;

// Words and numbers, fitted to their ink boxes (inclusive pixel bounds).
struct Label {
  const char* text;
  double x0, y0, x1, y1;
};
//   text        x0   y0   x1   y1
constexpr Label Labels[] = {
    {"0",        244, 364, 261, 390},
    {"FEET",     278, 368, 332, 383},
    {"2",        244, 120, 263, 149},
    {"FT x 100", 215, 175, 302, 190},
    {"5",        295, 127, 304, 140},
    {"10",       345, 174, 365, 188},
    {"15",       365, 247, 385, 261},
};

// The readout window, clear of the scale below the dial centre, its edges leaning slightly.
using radar_altimeter::Corner;
constexpr const Corner (&Window)[4] = radar_altimeter::ReadoutWindowCorners;

bool inside_window(double px, double py) {
  // Convex, clockwise on the screen: inside when on the right of every edge.
  for (int i = 0; i < 4; ++i) {
    const Corner a = Window[i], b = Window[(i + 1) % 4];
    if ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x) < 0) return false;
  }
  return true;
}

// Deterministic value noise for the hub's cast texture.
double hash_noise(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFF) / 65535.0;
}

double smooth_noise(double x, double y) {
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  const double a = hash_noise(xi, yi), b = hash_noise(xi + 1, yi);
  const double c = hash_noise(xi, yi + 1), d = hash_noise(xi + 1, yi + 1);
  const double top = a + (b - a) * fx, bottom = c + (d - c) * fx;
  return top + (bottom - top) * fy;
}

void paint_background(const painter::BitmapSink& sink) {
  Canvas canvas(Size, Size);
  cairo_t* cr = canvas.cr();

  // Bezel: a grey square, its two upper corners cut off by 38 px chamfers.
  cairo_pattern_t* bezel = cairo_pattern_create_linear(0, 0, Size, Size);
  cairo_pattern_add_color_stop_rgb(bezel, 0.0, 0.50, 0.52, 0.55);
  cairo_pattern_add_color_stop_rgb(bezel, 0.5, 0.38, 0.40, 0.43);
  cairo_pattern_add_color_stop_rgb(bezel, 1.0, 0.27, 0.28, 0.31);
  cairo_move_to(cr, 38, 0);
  cairo_line_to(cr, Size - 38, 0);
  cairo_line_to(cr, Size, 38);
  cairo_line_to(cr, Size, Size);
  cairo_line_to(cr, 0, Size);
  cairo_line_to(cr, 0, 38);
  cairo_close_path(cr);
  cairo_set_source(cr, bezel);
  cairo_fill(cr);
  cairo_pattern_destroy(bezel);

  // A raised lip around the dial opening.
  cairo_arc(cr, CentreX, CentreY, 206, 0, 2 * M_PI);
  cairo_pattern_t* lip = cairo_pattern_create_linear(CentreX - 206, CentreY - 206, CentreX + 206, CentreY + 206);
  cairo_pattern_add_color_stop_rgb(lip, 0.0, 0.66, 0.68, 0.71);
  cairo_pattern_add_color_stop_rgb(lip, 1.0, 0.20, 0.21, 0.23);
  cairo_set_source(cr, lip);
  cairo_fill(cr);
  cairo_pattern_destroy(lip);

  // Near-black outer ring, then the dark blue-grey face.
  cairo_arc(cr, CentreX, CentreY, 200.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.07, 0.07, 0.08);
  cairo_fill(cr);
  cairo_arc(cr, CentreX, CentreY, 178, 0, 2 * M_PI);
  cairo_pattern_t* face = cairo_pattern_create_radial(CentreX - 40, CentreY - 60, 10, CentreX, CentreY, 178);
  cairo_pattern_add_color_stop_rgb(face, 0.0, 0.22, 0.25, 0.30);
  cairo_pattern_add_color_stop_rgb(face, 1.0, 0.15, 0.17, 0.21);
  cairo_set_source(cr, face);
  cairo_fill(cr);

  // Scale marks, radial to the pivot.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  painter::set_rgb(cr, White);
  for (const ScaleMark& m : radar_altimeter::ScaleMarks) {
    const double c = std::cos(rad(m.angle_deg)), s = std::sin(rad(m.angle_deg));
    const double inner = m.long_mark ? radar_altimeter::LongMarkInnerPx : radar_altimeter::ShortMarkInnerPx;
    const double outer = m.long_mark ? radar_altimeter::LongMarkOuterPx : radar_altimeter::ShortMarkOuterPx;
    cairo_set_line_width(cr, m.long_mark ? 4.0 : 2.5);
    cairo_move_to(cr, CentreX + inner * c, CentreY + inner * s);
    cairo_line_to(cr, CentreX + outer * c, CentreY + outer * s);
    cairo_stroke(cr);
  }

  for (const Label& l : Labels) {
    painter::text_in_box(cr, l.text, l.x0, l.y0, l.x1 + 1, l.y1 + 1, White);
  }

  // The readout window: a grey bevel around it; inside, pure black, so whatever lies behind
  // the gauge shows through under the green digits.
  cairo_move_to(cr, Window[0].x, Window[0].y);
  for (int i = 1; i < 4; ++i) cairo_line_to(cr, Window[i].x, Window[i].y);
  cairo_close_path(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_width(cr, 5.0);
  cairo_set_source_rgb(cr, 0.42, 0.44, 0.47);
  cairo_stroke(cr);
  for (int y = 0; y < Size; ++y) {
    for (int x = 0; x < Size; ++x) {
      if (inside_window(x + 0.5, y + 0.5)) canvas.clear(x, y);
    }
  }

  // Screws in the four corners of the bezel.
  const double sx[] = {36, Size - 36, 36, Size - 36}, sy[] = {36, 36, Size - 36, Size - 36};
  for (int i = 0; i < 4; ++i) painter::screw(cr, sx[i], sy[i], 10, rad(20 + 55 * i));

  // The pivot: one white pixel under the hub.
  canvas.put(static_cast<int>(PivotX), static_cast<int>(PivotY), {255, 255, 255});

  // The outermost top row, right column and two bottom rows are not drawn.
  for (int x = 0; x < Size; ++x) {
    canvas.clear(x, 0);
    canvas.clear(x, Size - 1);
    canvas.clear(x, Size - 2);
  }
  for (int y = 0; y < Size; ++y) canvas.clear(Size - 1, y);

  sink.write8(0x100, canvas, radar_altimeter::BackgroundPalette);
}

// The needle, pointing right from its pivot (25, 28): a mottled hub disc on the pivot and a
// white pointer from column 51 to its tip at column 167, 142 px out.
constexpr int NeedleW = radar_altimeter::NeedleWidth, NeedleH = radar_altimeter::NeedleHeight;
constexpr int HubX = radar_altimeter::NeedlePivotX, HubY = radar_altimeter::NeedlePivotY;
constexpr int NeedleGreys = radar_altimeter::NeedlePalette;

void paint_needle(const painter::BitmapSink& sink) {
  Canvas canvas(NeedleW, NeedleH);
  cairo_t* cr = canvas.cr();
  const double cx = HubX + 0.5, cy = HubY + 0.5;

  // Pointer: a grey edge around a white core, 18 px thick at its root and 15 px where it
  // starts to narrow to a point whose last pixel is (167, 28).
  struct Outline {
    double root_half, shoulder_half, tip_x, tip_half;
  };
  auto pointer = [&](const Outline& o) {
    cairo_move_to(cr, 46, cy - o.root_half);
    cairo_line_to(cr, 132, cy - o.shoulder_half);
    cairo_line_to(cr, o.tip_x, cy - o.tip_half);
    cairo_line_to(cr, o.tip_x, cy + o.tip_half);
    cairo_line_to(cr, 132, cy + o.shoulder_half);
    cairo_line_to(cr, 46, cy + o.root_half);
    cairo_close_path(cr);
  };
  pointer({9.0, 7.5, NeedleW, 0.8});
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.56);
  cairo_fill(cr);
  pointer({7.0, 5.5, NeedleW - 5.0, 0.6});
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
  cairo_fill(cr);
  canvas.put(NeedleW - 1, HubY, {235, 235, 235});

  // Hub: a dark grey disc 51 px across over the pointer's root, with a cast, mottled
  // surface and a darker rim.
  cairo_arc(cr, cx, cy, 25.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.20, 0.20, 0.20);
  cairo_fill(cr);
  for (int y = 0; y < NeedleH; ++y) {
    for (int x = 0; x < NeedleW; ++x) {
      const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (r > 24.0) continue;
      const double mottle = 0.6 * smooth_noise(x / 2.5, y / 2.5) + 0.4 * hash_noise(x, y);
      const double light = 0.5 - 0.5 * ((x - HubX) + (y - HubY)) / 34.0;  // lit from top left
      double g = 52 + 26 * mottle + 14 * light;
      if (r > 21.5) g *= 0.8;
      if (r < 3.5) g = 95 - 8 * r;  // the pivot screw
      const auto v = static_cast<uint8_t>(std::clamp(g, 20.0, 120.0));
      canvas.put(x, y, {v, v, v});
    }
  }

  // Down to 32 grey levels: pure black for the transparent pixels and 31 greys chosen from the
  // levels present, so every palette entry is a distinct grey and no drawn pixel turns black.
  const std::vector<Rgb> px = canvas.resolved_pixels();
  std::vector<int> grey(px.size());
  std::set<int> present;
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (px[i] == Rgb{0, 0, 0}) {
      grey[i] = 0;
      continue;
    }
    grey[i] = std::max(1, static_cast<int>(std::lround(0.299 * px[i].r + 0.587 * px[i].g + 0.114 * px[i].b)));
    present.insert(grey[i]);
  }
  const std::vector<int> levels_present(present.begin(), present.end());
  std::vector<int> levels;
  const int wanted = NeedleGreys - 1;
  const int n = static_cast<int>(levels_present.size());
  for (int k = 0; k < std::min(wanted, n); ++k) {
    levels.push_back(levels_present[static_cast<std::size_t>(n <= wanted ? k : k * (n - 1) / (wanted - 1))]);
  }
  std::vector<Rgb> out(px.size());
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (grey[i] == 0) continue;
    int best = levels.front();
    for (int l : levels) {
      if (std::abs(l - grey[i]) < std::abs(best - grey[i])) best = l;
    }
    const auto v = static_cast<uint8_t>(best);
    out[i] = {v, v, v};
  }
  sink.write8_exact(radar_altimeter::NeedleResourceId, NeedleW, NeedleH, out, NeedleGreys);
}

}  // namespace

void paint_orvikradalt(const painter::BitmapSink& sink) {
  paint_background(sink);
  paint_needle(sink);
}
