// The stabilator indicator's two bitmaps: the face with its degree scale, and the needle.
#include <cmath>

#include "geometry.h"
#include "painter.h"

using painter::Canvas;
using painter::Rgb;

namespace {

constexpr double PivotX = stabilator::PivotX, PivotY = stabilator::PivotY;  // the needle's pivot on the face
constexpr Rgb White{236, 238, 240};

// The scale: angle at the pivot from the rightward direction, positive downward (clockwise),
// and the mark's reach from the pivot in pixels.
struct Mark {
  double angle_deg;
  double inner_px, outer_px;
  bool long_mark;
  const char* label;
};
//                angle   reach         long   label
constexpr Mark Marks[] = {
    {-12.8, 116, 133, true, "10"},
    {-6.3, 125, 132, false, nullptr},
    {0.0, 117, 132, true, "0"},
    {6.3, 125, 132, false, nullptr},
    {12.5, 116, 132, true, "10"},
    {18.5, 124, 134, false, nullptr},
    {24.8, 117, 135, true, "20"},
    {30.9, 126, 136, false, nullptr},
    {37.2, 120, 137, true, "30"},
    {43.0, 130, 139, false, nullptr},
    {49.0, 123, 141, true, "40"},
    {54.9, 134, 142, false, "DN"},
};

double rad(double deg) { return deg * M_PI / 180.0; }

void paint_background(const painter::BitmapSink& sink) {
  Canvas canvas(329, 240);
  cairo_t* cr = canvas.cr();

  // Bezel: brushed grey frame with rounded outer corners (the corner pixels stay transparent).
  cairo_pattern_t* bezel = cairo_pattern_create_linear(0, 0, 0, 240);
  cairo_pattern_add_color_stop_rgb(bezel, 0.0, 0.47, 0.49, 0.52);
  cairo_pattern_add_color_stop_rgb(bezel, 0.5, 0.33, 0.35, 0.38);
  cairo_pattern_add_color_stop_rgb(bezel, 1.0, 0.24, 0.25, 0.28);
  const double r = 3.5;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 329 - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, 329 - r, 240 - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, 240 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source(cr, bezel);
  cairo_fill(cr);
  cairo_pattern_destroy(bezel);

  // Face: dark blue-grey, slightly lighter toward the top, with a bevelled edge.
  cairo_rectangle(cr, 9, 9, 311, 222);
  cairo_set_source_rgb(cr, 0.12, 0.13, 0.15);
  cairo_fill(cr);
  cairo_pattern_t* face = cairo_pattern_create_linear(0, 11, 0, 229);
  cairo_pattern_add_color_stop_rgb(face, 0.0, 0.25, 0.29, 0.34);
  cairo_pattern_add_color_stop_rgb(face, 1.0, 0.19, 0.22, 0.27);
  cairo_rectangle(cr, 11, 11, 307, 218);
  cairo_set_source(cr, face);
  cairo_fill(cr);

  // The scale window: darker, with a slanting left edge just right of the pivot.
  cairo_move_to(cr, 186, 16);
  cairo_line_to(cr, 313, 16);
  cairo_line_to(cr, 313, 224);
  cairo_line_to(cr, 160, 224);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.09, 0.10, 0.12);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.36, 0.39, 0.43);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);

  // Marks, radial to the pivot, and their numbers.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (const Mark& m : Marks) {
    const double c = std::cos(rad(m.angle_deg)), s = std::sin(rad(m.angle_deg));
    cairo_set_line_width(cr, m.long_mark ? 3.0 : 2.0);
    painter::set_rgb(cr, White);
    cairo_move_to(cr, PivotX + m.inner_px * c, PivotY + m.inner_px * s);
    cairo_line_to(cr, PivotX + m.outer_px * c, PivotY + m.outer_px * s);
    cairo_stroke(cr);
    if (m.label != nullptr) {
      const bool dn = m.label[0] == 'D';
      const double at = dn ? 123.0 : 101.0;  // numbers 87 to 116 px out, DN 115 to 140
      painter::text_centred(cr, m.label, PivotX + at * c, PivotY + at * s, dn ? 10 : 12, White);
    }
  }

  // The needle's boss on the face.
  cairo_arc(cr, PivotX, PivotY, 7, 0, 2 * M_PI);
  cairo_pattern_t* boss = cairo_pattern_create_radial(PivotX - 2, PivotY - 2, 1, PivotX, PivotY, 7);
  cairo_pattern_add_color_stop_rgb(boss, 0, 0.55, 0.57, 0.60);
  cairo_pattern_add_color_stop_rgb(boss, 1, 0.20, 0.21, 0.23);
  cairo_set_source(cr, boss);
  cairo_fill(cr);
  cairo_pattern_destroy(boss);

  // Labels.
  painter::text_in_box(cr, "STAB", 53, 44, 127, 66, White);
  painter::text_in_box(cr, "POS", 64, 76, 116, 98, White);
  painter::text_in_box(cr, "DEG", 57, 160, 116, 181, White);

  // Screws in the bezel corners, each with one transparent pixel on its rim.
  const double sx[] = {5, 323, 5, 323}, sy[] = {5, 5, 234, 234};
  for (int i = 0; i < 4; ++i) painter::screw(cr, sx[i], sy[i], 3.6, rad(35 + 50 * i));
  for (int i = 0; i < 4; ++i) canvas.clear(static_cast<int>(sx[i]) + 3, static_cast<int>(sy[i]));
  sink.write24(0x100, canvas);
}

void paint_needle(const painter::BitmapSink& sink) {
  // Pixel-exact: 130 × 6, pointing right from the pivot (2, 3: NeedlePivotX and NeedlePivotY
  // of geometry.h). Rows 1 to 5 of columns 27 to 129 carry the bar: mid-grey top edge, bright
  // core, darker bottom edge.
  Canvas canvas(130, 6);
  const Rgb rows[6] = {{0, 0, 0}, {150, 152, 156}, {222, 224, 228}, {240, 242, 245},
                       {214, 216, 220}, {110, 112, 116}};
  for (int y = 1; y <= 5; ++y) {
    for (int x = 27; x <= 129; ++x) canvas.put(x, y, rows[y]);
  }
  canvas.put(3, 3, {128, 130, 134});
  sink.write24(0x1100, canvas);
}

}  // namespace

void paint_orvikstab(const painter::BitmapSink& sink) {
  paint_background(sink);
  paint_needle(sink);
}
