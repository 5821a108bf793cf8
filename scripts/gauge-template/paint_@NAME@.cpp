// @NAME@'s two bitmaps: the face with its dial (0x100) and the needle (0x1100).
#include <cmath>
#include <string>

#include "geometry.h"
#include "painter.h"

using painter::Canvas;
using painter::Rgb;
using namespace @NAME@_layout;

namespace {

constexpr Rgb White{236, 238, 240};

double rad(double deg) { return deg * M_PI / 180.0; }

void paint_face(const painter::BitmapSink& sink) {
  Canvas canvas(FaceSize, FaceSize);
  cairo_t* cr = canvas.cr();
  // Bezel and face: grey ring, dark dial.
  cairo_arc(cr, PivotX, PivotY, 126, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.40, 0.42, 0.45);
  cairo_fill(cr);
  cairo_arc(cr, PivotX, PivotY, 118, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.11, 0.12, 0.14);
  cairo_fill(cr);
  // Marks every 10, long and numbered every 50, from 135 degrees (value 0) clockwise over 270.
  for (int i = 0; i <= 10; ++i) {
    const double a = rad(135.0 + 27.0 * i);
    const bool long_mark = i % 5 == 0;
    const double inner = long_mark ? 88.0 : 94.0;
    cairo_set_line_width(cr, long_mark ? 3.0 : 2.0);
    painter::set_rgb(cr, White);
    cairo_move_to(cr, PivotX + inner * std::cos(a), PivotY + inner * std::sin(a));
    cairo_line_to(cr, PivotX + ScaleRadius * std::cos(a), PivotY + ScaleRadius * std::sin(a));
    cairo_stroke(cr);
    if (long_mark) {
      painter::text_centred(cr, std::to_string(i * 10), PivotX + 72 * std::cos(a), PivotY + 72 * std::sin(a), 12,
                            White);
    }
  }
  painter::text_centred(cr, "@LABEL@", PivotX, PivotY - 40, 12, White);
  // The needle's boss.
  cairo_arc(cr, PivotX, PivotY, 8, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.45, 0.47, 0.50);
  cairo_fill(cr);
  sink.write24(0x100, canvas);
}

void paint_needle(const painter::BitmapSink& sink) {
  Canvas canvas(NeedleWidth, NeedleHeight);
  cairo_t* cr = canvas.cr();
  cairo_move_to(cr, 0, NeedlePivotY - 2);
  cairo_line_to(cr, NeedleWidth - 12, NeedlePivotY - 2);
  cairo_line_to(cr, NeedleWidth, NeedlePivotY);
  cairo_line_to(cr, NeedleWidth - 12, NeedlePivotY + 2);
  cairo_line_to(cr, 0, NeedlePivotY + 2);
  cairo_close_path(cr);
  painter::set_rgb(cr, White);
  cairo_fill(cr);
  sink.write24(NeedleResourceId, canvas);
}

}  // namespace

void paint_@NAME@(const painter::BitmapSink& sink) {
  paint_face(sink);
  paint_needle(sink);
}
