// @NAME@'s bitmaps: the face (0x100) and the bitmap of each part. Pure black is transparent:
// the painter turns every pixel left undrawn to pure black, and nothing drawn comes out so.
#include <cmath>
#include <string>

#include "geometry.h"
#include "painter.h"

using painter::Canvas;
using painter::Rgb;
using namespace @NAME@_layout;

namespace {

constexpr Rgb White{236, 238, 240};
[[maybe_unused]] constexpr Rgb Grey{150, 154, 160};

[[maybe_unused]] double rad(double deg) { return deg * M_PI / 180.0; }

[[maybe_unused]] void rounded_box(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, rad(-90), 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, rad(90));
  cairo_arc(cr, x + r, y + h - r, r, rad(90), rad(180));
  cairo_arc(cr, x + r, y + r, r, rad(180), rad(270));
  cairo_close_path(cr);
}

void paint_face(const painter::BitmapSink& sink) {
  Canvas canvas(FaceWidth, FaceHeight);
  cairo_t* cr = canvas.cr();
  // Bezel and face: grey ring, dark dial.
  cairo_arc(cr, DialX, DialY, 126, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.40, 0.42, 0.45);
  cairo_fill(cr);
  cairo_arc(cr, DialX, DialY, 118, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.11, 0.12, 0.14);
  cairo_fill(cr);
  painter::text_centred(cr, "@LABEL@", DialX, DialY - 40, 12, White);
@{needle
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
  // The needle's boss.
  cairo_arc(cr, PivotX, PivotY, 8, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.45, 0.47, 0.50);
  cairo_fill(cr);
@}
@{readout
  // The readout's window: the host draws only the digits, in green.
  rounded_box(cr, ReadoutX - 5, ReadoutY - 1, ReadoutWidth + 8, ReadoutHeight + 2, 3);
  cairo_set_source_rgb(cr, 0.04, 0.07, 0.05);
  cairo_fill(cr);
@}
@{lamp tape button
  // The column: a dark plate right of the dial.
  rounded_box(cr, ColumnX + 2, 4, ColumnWidth - 6, FaceHeight - 8, 6);
  cairo_set_source_rgb(cr, 0.16, 0.17, 0.19);
  cairo_fill(cr);
@}
@{tape
  // The tape's slot and its marks at 0, 50 and 100, left of the window.
  cairo_rectangle(cr, TapeX - 2, TapeY - 2, TapeWidth + 4, TapeWindowHeight + 4);
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.06);
  cairo_fill(cr);
  for (int i = 0; i <= 2; ++i) {
    const double y = TapeY + TapeWindowHeight - 0.5 - i * (TapeWindowHeight - 1) / 2.0;
    painter::set_rgb(cr, White);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, TapeX - 10, y);
    cairo_line_to(cr, TapeX - 4, y);
    cairo_stroke(cr);
    painter::text_at(cr, std::to_string(i * 50), TapeX + TapeWidth + 5, y - 4, 8, Grey);
  }
@}
  sink.write24(0x100, canvas);
}
@{needle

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
@}
@{lamp button

// A lamp's lens in one of its two frames: dim with a grey legend, or lit with a dark one.
void paint_lens(const painter::BitmapSink& sink, uint32_t id, int width, int height, const std::string& legend,
                Rgb lit_colour, bool lit) {
  Canvas canvas(width, height);
  cairo_t* cr = canvas.cr();
  rounded_box(cr, 0.5, 0.5, width - 1, height - 1, 4);
  cairo_set_source_rgb(cr, 0.30, 0.31, 0.33);
  cairo_fill(cr);
  const Rgb lens = lit ? lit_colour : Rgb{static_cast<uint8_t>(lit_colour.r / 5 + 20), static_cast<uint8_t>(lit_colour.g / 5 + 20),
                                          static_cast<uint8_t>(lit_colour.b / 5 + 20)};
  rounded_box(cr, 3, 3, width - 6, height - 6, 3);
  painter::set_rgb(cr, lens);
  cairo_fill(cr);
  painter::text_centred(cr, legend, width / 2.0, height / 2.0, 10, lit ? Rgb{30, 20, 16} : Grey);
  sink.write24(id, canvas);
}
@}
@{tape

// The strip: its upper half dark, its lower half lit, as wide as the window and twice as high;
// and the window, drawn wholly (no pure black), so all of it shows the strip.
void paint_tape(const painter::BitmapSink& sink) {
  Canvas strip(TapeWidth, 2 * TapeWindowHeight);
  cairo_t* cr = strip.cr();
  cairo_rectangle(cr, 0, 0, TapeWidth, TapeWindowHeight);
  cairo_set_source_rgb(cr, 0.10, 0.16, 0.11);
  cairo_fill(cr);
  cairo_rectangle(cr, 0, TapeWindowHeight, TapeWidth, TapeWindowHeight);
  cairo_set_source_rgb(cr, 0.20, 0.85, 0.35);
  cairo_fill(cr);
  sink.write24(TapeResourceId, strip);
  Canvas window(TapeWidth, TapeWindowHeight);
  cairo_rectangle(window.cr(), 0, 0, TapeWidth, TapeWindowHeight);
  painter::set_rgb(window.cr(), White);
  cairo_fill(window.cr());
  sink.write24(TapeResourceId + 1, window);
}
@}

}  // namespace

void paint_@NAME@(const painter::BitmapSink& sink) {
  paint_face(sink);
@{needle
  paint_needle(sink);
@}
@{lamp
  paint_lens(sink, LampResourceId, LampWidth, LampHeight, "@LAMP_LABEL@", Rgb{235, 45, 35}, false);
  paint_lens(sink, LampResourceId + 1, LampWidth, LampHeight, "@LAMP_LABEL@", Rgb{235, 45, 35}, true);
@}
@{tape
  paint_tape(sink);
@}
@{button
  paint_lens(sink, ButtonResourceId, ButtonWidth, ButtonHeight, "@BUTTON_LABEL@", Rgb{90, 220, 90}, false);
  paint_lens(sink, ButtonResourceId + 1, ButtonWidth, ButtonHeight, "@BUTTON_LABEL@", Rgb{90, 220, 90}, true);
@}
}
