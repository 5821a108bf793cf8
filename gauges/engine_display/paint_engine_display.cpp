// The engine display's 45 bitmaps: the panel (five framed blocks with their scales, dim
// colour zones, dark tape columns and readout boxes), the segment strips and windows of the
// fourteen bar tapes, and the two frames of the eight limit lights. Where the tapes, lights and
// readout windows sit, and which bitmap each one is, comes from the layout table (geometry.h).
//
// Strips and lights are pixel-exact art in a few colours. A tape's window shows strip rows
// s .. s + Hw - 1 with s = Hw × (value - min) / (max - min), so the dim/lit boundary of a strip
// sits at a fixed row and the strip's segment grid is chosen so that the window shows the same
// grid at the bottom and at the top of the range (and, for torque, at every whole step).
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "geometry.h"
#include "painter.h"

using painter::Canvas;
using painter::Rgb;

namespace {

using engine_display::Lamp;
using engine_display::shape;
using engine_display::Strip;
using engine_display::TapeWidth;

constexpr int Width = engine_display::BackgroundWidth, Height = engine_display::BackgroundHeight;

// ---------------------------------------------------------------------------------------------
// Segment colours. A ramp gives the body colour from a segment's edge column (0) to its middle
// column (4); the 9 columns of a segment mirror it.
struct Ramp {
  Rgb edge_to_middle[5];
};

//                                   edge            ...                             middle
constexpr Ramp GreenDim{{{41, 82, 41}, {43, 84, 43}, {45, 86, 45}, {47, 88, 47}, {49, 90, 49}}};
constexpr Ramp GreenLit{{{74, 148, 74}, {8, 198, 8}, {8, 231, 8}, {32, 243, 32}, {57, 255, 57}}};
constexpr Ramp RedDim{{{107, 49, 24}, {115, 49, 22}, {124, 49, 20}, {132, 49, 18}, {140, 49, 16}}};
constexpr Ramp RedLit{{{189, 49, 16}, {232, 55, 4}, {247, 57, 0}, {247, 57, 0}, {247, 57, 0}}};
constexpr Ramp RedDimSmall{{{109, 48, 28}, {116, 48, 25}, {124, 48, 23}, {131, 48, 20}, {139, 48, 17}}};
constexpr Ramp RedLitSmall{{{190, 48, 17}, {232, 55, 4}, {251, 57, 0}, {251, 57, 0}, {251, 57, 0}}};
constexpr Ramp YellowDim{{{132, 132, 41}, {138, 138, 47}, {144, 144, 54}, {150, 150, 60}, {156, 156, 66}}};
constexpr Ramp YellowLit{{{243, 243, 0}, {246, 246, 19}, {249, 249, 38}, {252, 252, 57}, {255, 255, 76}}};
constexpr Ramp RedLightDim = RedDimSmall;
constexpr Ramp RedLightLit{{{255, 51, 7}, {255, 54, 5}, {255, 57, 4}, {255, 61, 2}, {255, 64, 0}}};

constexpr Rgb GreenSepDim{66, 66, 66}, GreenSepLit{132, 132, 132};
constexpr Rgb RedDarkerDim{115, 33, 24}, RedDarkerLit{214, 33, 16};
constexpr Rgb RedSepDim{99, 74, 74}, RedSepLit{165, 115, 107};

// Body colour of column x of a segment w columns wide (w = 9 for every bitmap; painted zones
// that also cover an element one pixel aside are 10 wide).
Rgb shade(const Ramp& ramp, int x, int w) {
  const double half = (w - 1) / 2.0;
  const double t = 1.0 - std::abs(x - half) / half;  // 0 at the edges, 1 in the middle
  const double k = t * 4.0;
  const int i = std::min(3, static_cast<int>(k));
  const double f = k - i;
  const Rgb a = ramp.edge_to_middle[i], b = ramp.edge_to_middle[i + 1];
  auto mix = [f](uint8_t p, uint8_t q) { return static_cast<uint8_t>(std::lround(p + (q - p) * f)); };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// What one row of a segment is.
enum class Row { Body, Darker, Separator };

// Red segments: seven body rows, one darker row, two separator rows, top down.
Row red_row(int offset) {
  const int k = ((offset % 10) + 10) % 10;
  return k < 7 ? Row::Body : k == 7 ? Row::Darker : Row::Separator;
}

struct Family {
  Ramp body;
  Rgb darker, separator;
};
constexpr Family GreenDimFamily{GreenDim, GreenDim.edge_to_middle[0], GreenSepDim};
constexpr Family GreenLitFamily{GreenLit, GreenLit.edge_to_middle[0], GreenSepLit};
constexpr Family RedDimFamily{RedDim, RedDarkerDim, RedSepDim};
constexpr Family RedLitFamily{RedLit, RedDarkerLit, RedSepLit};
constexpr Family RedDimSmallFamily{RedDimSmall, {117, 33, 26}, {99, 74, 74}};
constexpr Family RedLitSmallFamily{RedLitSmall, {216, 33, 16}, {165, 115, 107}};

Rgb row_colour(const Family& f, Row row, int x, int w) {
  switch (row) {
    case Row::Body: return shade(f.body, x, w);
    case Row::Darker: return f.darker;
    case Row::Separator: return f.separator;
  }
  return f.separator;
}

// ---------------------------------------------------------------------------------------------
// Strips and windows.

using Pixels = std::vector<Rgb>;

// A strip of `height` rows whose lit half starts at `first_lit`; `row_of(r)` says what row r is.
template <class RowOf>
Pixels strip(int height, int first_lit, const Family& dim, const Family& lit, RowOf row_of) {
  Pixels px(static_cast<size_t>(TapeWidth) * height);
  for (int r = 0; r < height; ++r) {
    const Family& f = r < first_lit ? dim : lit;
    for (int x = 0; x < TapeWidth; ++x) px[static_cast<size_t>(r) * TapeWidth + x] = row_colour(f, row_of(r), x, TapeWidth);
  }
  return px;
}

// 9 × 200 green (torque, TGT, Ng): a separator on top of every segment, at rows 9, 19, ... 199.
// Row 99, the first lit row, is a lit separator, so the window at the bottom of the range shows
// only the thin lit line of the separator under the lowest dim segment and no lit body; at the
// top (rows 100 .. 199) it shows the same grid; torque moves 10 rows a step, one whole segment.
Pixels green_200() {
  constexpr auto s = shape(Strip::Green200);
  return strip(s.height, s.first_lit, GreenDimFamily, GreenLitFamily, [](int r) { return r % 10 == 9 ? Row::Separator : Row::Body; });
}

// 9 × 230 green (fuel): the window is 115 rows, not a multiple of the pitch. Dim separators at
// rows 4, 14, ... 104 (the strip starts half-way through a segment); the lit half starts with a
// separator at 114 and a half segment, then separators at 119, 129, ... 229, so that the window
// shows the same grid (separators at window rows 4, 14, ... 114) at both ends of the range.
Pixels green_230() {
  constexpr auto s = shape(Strip::Green230);
  return strip(s.height, s.first_lit, GreenDimFamily, GreenLitFamily, [](int r) {
    const bool sep = r < 114 ? r % 10 == 4 : (r == 114 || (r - 119) % 10 == 0);
    return sep ? Row::Separator : Row::Body;
  });
}

// 9 × 44 green (rotor 94 to 104 %): window grid of a separator, nine body rows, a separator,
// nine body rows and a double separator at the bottom; rows 20 .. 22 are lit separators, so at
// 94 % the window shows no lit body at all.
Pixels green_44() {
  constexpr auto s = shape(Strip::Green44);
  return strip(s.height, s.first_lit, GreenDimFamily, GreenLitFamily, [](int r) {
    const bool sep = r == 0 || r == 10 || (r >= 20 && r <= 22) || r == 32 || r >= 42;
    return sep ? Row::Separator : Row::Body;
  });
}

// Red strips: ten (9 × 200) or four (9 × 80) segments in each half, body on top.
Pixels red_200() {
  constexpr auto s = shape(Strip::Red200);
  return strip(s.height, s.first_lit, RedDimFamily, RedLitFamily, red_row);
}
Pixels red_80() {
  constexpr auto s = shape(Strip::Red80);
  return strip(s.height, s.first_lit, RedDimSmallFamily, RedLitSmallFamily, red_row);
}

Pixels strip_art(Strip art) {
  switch (art) {
    case Strip::Green200: return green_200();
    case Strip::Green230: return green_230();
    case Strip::Green44: return green_44();
    case Strip::Red200: return red_200();
    case Strip::Red80: return red_80();
  }
  throw std::logic_error("engine display: unknown strip");
}

Pixels window(int height) { return Pixels(static_cast<size_t>(TapeWidth) * height, Rgb{1, 1, 1}); }

// ---------------------------------------------------------------------------------------------
// Limit lights: frame 0 dim, frame 1 lit, one segment each.

Pixels light_frame(Lamp kind, bool lit) {
  const int h = engine_display::lamp_height(kind);
  Pixels px(static_cast<size_t>(TapeWidth) * h);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < TapeWidth; ++x) {
      Rgb c{};
      switch (kind) {
        case Lamp::Yellow: c = shade(lit ? YellowLit : YellowDim, x, TapeWidth); break;
        case Lamp::Red: c = shade(lit ? RedLightLit : RedLightDim, x, TapeWidth); break;
        case Lamp::Green:  // a separator on top, as the green tape segments
          c = r == 0 ? (lit ? GreenSepLit : GreenSepDim) : shade(lit ? GreenLit : GreenDim, x, TapeWidth);
          break;
      }
      px[static_cast<size_t>(r) * TapeWidth + x] = c;
    }
  }
  return px;
}

// ---------------------------------------------------------------------------------------------
// The panel.

constexpr Rgb PanelGrey{66, 66, 66}, FrameGrey{74, 74, 74}, FrameDark{44, 44, 44}, FrameLight{96, 96, 96};
constexpr Rgb ColumnDark{24, 24, 24};
constexpr Rgb White{236, 236, 236};
constexpr Rgb BoxBorder{50, 58, 44};

struct Box {
  int x0, y0, x1, y1;  // inclusive
  bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The black corner left of TGT and above FUEL: transparent, holds nothing.
constexpr Box BlackCorner{0, 0, 85, 221};

//                         block     x0   y0   x1   y1
constexpr Box Blocks[] = {{86, 0, 199, 221},     // TGT
                          {200, 0, 299, 221},    // TORQUE
                          {0, 222, 99, 446},     // FUEL
                          {100, 222, 199, 446},  // Ng
                          {200, 222, 299, 446}}; // ENG RTR

// Dark parts of the columns (and the dark backing of the whole column that the zones sit on).
//                               x0   y0   x1   y1
constexpr Box DarkColumns[] = {{124, 30, 132, 169},   // TGT left (zones at the top)
                               {166, 30, 174, 169},   // TGT right
                               {222, 30, 231, 170},   // TORQUE left, green and red tapes
                               {269, 30, 277, 170},   // TORQUE right
                               {122, 250, 131, 388},  // Ng left (zones at the top)
                               {166, 250, 174, 388},  // Ng right
                               {21, 249, 29, 364},    // FUEL left
                               {63, 249, 72, 364},    // FUEL right
                               {216, 253, 225, 416},  // ENG left
                               {239, 253, 247, 414},  // RTR
                               {258, 252, 266, 414}}; // ENG right

enum class Colour { Red, Yellow, Green };

// Painted dim zones. Where a light or a red speed tape sits one pixel beside the zone's
// drawn position, the zone covers both, so that the element lies wholly on paint of its colour.
// `origin` is the row where the zone's segment pattern starts (the tape's window top for the
// speed tapes, so that a hidden tape leaves the very segments it shows at 0 %); rows beyond
// `pattern_end` are separator rows.
struct Zone {
  const char* name;
  Box box;
  Colour colour;
  int origin;
  int pattern_end;
};

constexpr int NoEnd = 10000;

constexpr Zone Zones[] = {
    //  name                 x0   y0   x1   y1   colour          origin pattern_end
    {"TGT left red 1", {124, 30, 132, 37}, Colour::Red, 30, NoEnd},
    {"TGT left red 2", {124, 40, 132, 47}, Colour::Red, 40, NoEnd},
    {"TGT left red 3", {124, 50, 132, 57}, Colour::Red, 50, NoEnd},
    {"TGT left yellow", {124, 60, 132, 67}, Colour::Yellow, 60, NoEnd},
    {"TGT right red 1", {166, 30, 174, 37}, Colour::Red, 30, NoEnd},
    {"TGT right red 2", {166, 40, 174, 47}, Colour::Red, 40, NoEnd},
    {"TGT right red 3", {166, 50, 174, 57}, Colour::Red, 50, NoEnd},
    {"TGT right yellow", {166, 60, 174, 67}, Colour::Yellow, 60, NoEnd},
    {"Ng left red 1", {122, 250, 131, 257}, Colour::Red, 250, NoEnd},
    {"Ng left red 2", {122, 260, 131, 267}, Colour::Red, 260, NoEnd},
    {"Ng left red 3", {122, 270, 131, 277}, Colour::Red, 270, NoEnd},
    {"Ng left yellow", {122, 280, 131, 287}, Colour::Yellow, 280, NoEnd},
    {"Ng right red 1", {166, 250, 174, 257}, Colour::Red, 250, NoEnd},
    {"Ng right red 2", {166, 260, 174, 267}, Colour::Red, 260, NoEnd},
    {"Ng right red 3", {166, 270, 174, 277}, Colour::Red, 270, NoEnd},
    {"Ng right yellow", {166, 280, 174, 287}, Colour::Yellow, 280, NoEnd},
    {"FUEL left yellow", {21, 365, 29, 372}, Colour::Yellow, 365, NoEnd},
    {"FUEL left red", {21, 374, 29, 381}, Colour::Red, 374, NoEnd},
    {"FUEL right yellow", {63, 364, 71, 372}, Colour::Yellow, 364, NoEnd},
    {"FUEL right red", {62, 373, 71, 381}, Colour::Red, 373, NoEnd},
    {"ENG left red top", {216, 253, 224, 290}, Colour::Red, 253, NoEnd},
    {"ENG left yellow top", {216, 293, 224, 300}, Colour::Yellow, 293, NoEnd},
    {"ENG left green", {216, 301, 225, 306}, Colour::Green, 301, NoEnd},
    {"ENG left yellow", {217, 307, 225, 315}, Colour::Yellow, 307, NoEnd},
    {"ENG left red", {216, 317, 225, 416}, Colour::Red, 317, 414},
    {"RTR red top", {239, 253, 247, 290}, Colour::Red, 253, NoEnd},
    {"RTR red", {239, 314, 247, 414}, Colour::Red, 314, 411},
    {"ENG right red top", {258, 252, 266, 289}, Colour::Red, 252, NoEnd},
    {"ENG right yellow top", {258, 292, 266, 299}, Colour::Yellow, 292, NoEnd},
    {"ENG right green", {258, 300, 266, 306}, Colour::Green, 300, NoEnd},
    {"ENG right yellow", {258, 307, 266, 314}, Colour::Yellow, 307, NoEnd},
    {"ENG right red", {258, 315, 266, 414}, Colour::Red, 315, 412},
};

// The elements whose dim state is the paint under them: every limit light (drawn over its zone
// all the time) and the three red speed tapes (which hide themselves above 94 %).
struct Placed {
  const char* name;
  int x, y, w, h;
  Colour colour;
};

Colour zone_colour(Lamp lamp) {
  return lamp == Lamp::Yellow ? Colour::Yellow : lamp == Lamp::Red ? Colour::Red : Colour::Green;
}

std::vector<Placed> over_zones() {
  std::vector<Placed> placed;
  for (const engine_display::Light& l : engine_display::Lights) {
    placed.push_back({engine_display::ElementNames[l.at], l.x, l.y, TapeWidth, engine_display::lamp_height(l.lamp),
                      zone_colour(l.lamp)});
  }
  for (const engine_display::Tape& t : engine_display::Tapes) {
    if (!engine_display::hides_over_paint(t)) continue;
    placed.push_back({engine_display::ElementNames[t.at], t.x, t.y, TapeWidth, shape(t.strip).height / 2, Colour::Red});
  }
  return placed;
}

// A scale number and the row of its long mark.
struct Mark {
  const char* number;  // nullptr: a mark without a number
  int row;
};
// Where a block's marks and numbers go: marks run inward from the columns' facing edges
// (left_mark and right_mark, inclusive x ranges) and the numbers are centred between them.
struct Scale {
  int left_mark_x0, left_mark_x1, right_mark_x0, right_mark_x1;
  double number_cx;
  std::vector<Mark> marks;
};

const Scale TgtScale{134, 137, 161, 164, 149.5,
                     {{"10", 31}, {"9", 45}, {"8", 70}, {"7", 91}, {"6", 110}, {"5", 129}, {"4", 149}, {"0", 165}}};
const Scale TorqueScale{233, 236, 264, 267, 250.5,
                        {{nullptr, 31}, {"120", 45}, {"110", 55}, {"100", 71}, {"90", 95}, {"70", 115},
                         {"50", 134}, {"30", 155}, {"0", 165}}};
const Scale NgScale{133, 136, 161, 164, 149.0,
                    {{"120", 250}, {"110", 265}, {"100", 289}, {"90", 308}, {"80", 329}, {"70", 349},
                     {"60", 368}, {"0", 383}}};
const Scale FuelScale{31, 34, 58, 61, 46.5,
                      {{"45", 255}, {"120", 270}, {"100", 284}, {"80", 303}, {"60", 323}, {"40", 342},
                       {"20", 363}, {"0", 383}}};
// ENG RTR: marks outside both engine columns, numbers right of the right column.
const std::vector<Mark> EngMarks{{"120", 250}, {"110", 270}, {"0", 291}, {"100", 300}, {"90", 324}, {"80", 349},
                                 {"70", 375}, {"40", 394}, {"20", 404}, {nullptr, 305}, {nullptr, 315}};

constexpr double NumberHeight = 7;

void fill(cairo_t* cr, const Box& b, Rgb c) {
  painter::set_rgb(cr, c);
  cairo_rectangle(cr, b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
  cairo_fill(cr);
}

void hline(cairo_t* cr, int x0, int x1, int y, Rgb c) { fill(cr, {x0, y, x1, y}, c); }

// A framed block: a dark outline, a lighter frame band with a bevel, the face in panel grey.
void block(cairo_t* cr, const Box& b) {
  fill(cr, b, FrameDark);
  fill(cr, {b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1}, FrameLight);
  fill(cr, {b.x0 + 2, b.y0 + 2, b.x1 - 1, b.y1 - 1}, FrameGrey);
  fill(cr, {b.x0 + 4, b.y0 + 4, b.x1 - 4, b.y1 - 4}, FrameDark);
  fill(cr, {b.x0 + 5, b.y0 + 5, b.x1 - 4, b.y1 - 4}, PanelGrey);
}

void screws(cairo_t* cr, const Box& b) {
  const double xs[] = {b.x0 + 6.5, b.x1 - 5.5}, ys[] = {b.y0 + 6.5, b.y1 - 5.5};
  int i = 0;
  for (double y : ys) {
    for (double x : xs) painter::screw(cr, x, y, 3.0, 0.6 + 0.9 * i++);
  }
}

void zone(Canvas& canvas, const Zone& z) {
  const int w = z.box.x1 - z.box.x0 + 1;
  for (int y = z.box.y0; y <= z.box.y1; ++y) {
    for (int x = z.box.x0; x <= z.box.x1; ++x) {
      const int cx = x - z.box.x0;
      Rgb c{};
      switch (z.colour) {
        case Colour::Red: {
          // The 8-row decorative zones show body and darker row; the speed zones the full pitch.
          const Row row = y > z.pattern_end ? Row::Separator : red_row(y - z.origin);
          c = row_colour(RedDimFamily, row, cx, w);
          break;
        }
        case Colour::Yellow: c = shade(YellowDim, cx, w); break;
        case Colour::Green: c = y == z.origin ? GreenSepDim : shade(GreenDim, cx, w); break;
      }
      canvas.put(x, y, c);
    }
  }
}

void readout_box(cairo_t* cr, const Box& b) {
  // A sunken window: shadow above and left, the muted green glass with a faint gradient.
  hline(cr, b.x0 - 1, b.x1 + 1, b.y0 - 1, FrameDark);
  fill(cr, {b.x0 - 1, b.y0, b.x0 - 1, b.y1 + 1}, FrameDark);
  hline(cr, b.x0, b.x1 + 1, b.y1 + 1, FrameLight);
  fill(cr, {b.x1 + 1, b.y0, b.x1 + 1, b.y1}, FrameLight);
  fill(cr, b, BoxBorder);
  cairo_pattern_t* glass = cairo_pattern_create_linear(0, b.y0 + 1, 0, b.y1);
  cairo_pattern_add_color_stop_rgb(glass, 0.0, 99 / 255.0, 115 / 255.0, 82 / 255.0);
  cairo_pattern_add_color_stop_rgb(glass, 1.0, 90 / 255.0, 107 / 255.0, 74 / 255.0);
  cairo_rectangle(cr, b.x0 + 1, b.y0 + 1, b.x1 - b.x0 - 1, b.y1 - b.y0 - 1);
  cairo_set_source(cr, glass);
  cairo_fill(cr);
  cairo_pattern_destroy(glass);
}

void number(cairo_t* cr, const char* text, double cx, int row) {
  painter::text_centred(cr, text, cx, row + 0.5, NumberHeight, White);
}

void scale(cairo_t* cr, const Scale& s) {
  for (const Mark& m : s.marks) {
    hline(cr, s.left_mark_x0, s.left_mark_x1, m.row, White);
    hline(cr, s.right_mark_x0, s.right_mark_x1, m.row, White);
    if (m.number != nullptr) number(cr, m.number, s.number_cx, m.row);
  }
}

// A small filled arrow, tip at (tip_x, row), pointing toward the column (dir +1 right, -1 left).
void arrow(cairo_t* cr, double tip_x, int row, int dir) {
  const double y = row + 0.5;
  cairo_move_to(cr, tip_x, y);
  cairo_line_to(cr, tip_x - dir * 5.0, y - 3.0);
  cairo_line_to(cr, tip_x - dir * 5.0, y + 3.0);
  cairo_close_path(cr);
  painter::set_rgb(cr, White);
  cairo_fill(cr);
}

Colour classify(Rgb c, bool* known) {
  *known = true;
  for (const Ramp* r : {&RedDim, &GreenDim, &YellowDim}) {
    for (int x = 0; x < 10; ++x) {
      if (shade(*r, x, 10) == c || shade(*r, x, 9) == c) {
        return r == &RedDim ? Colour::Red : r == &GreenDim ? Colour::Green : Colour::Yellow;
      }
    }
  }
  if (c == RedDarkerDim || c == RedSepDim) return Colour::Red;
  if (c == GreenSepDim) return Colour::Green;
  *known = false;
  return Colour::Red;
}

// Every light and red speed tape must lie wholly on dim paint of its own colour, or a dim
// light or a hidden tape would show the panel or the dark column instead.
void check_elements_over_zones(const std::vector<Rgb>& px) {
  for (const Placed& e : over_zones()) {
    for (int y = e.y; y < e.y + e.h; ++y) {
      for (int x = e.x; x < e.x + e.w; ++x) {
        bool known = false;
        const Colour c = classify(px[static_cast<size_t>(y) * Width + x], &known);
        if (!known || c != e.colour) {
          throw std::runtime_error(std::string("engine display: ") + e.name + " not over its dim zone at " +
                                   std::to_string(x) + "," + std::to_string(y));
        }
      }
    }
  }
}

void paint_background(const painter::BitmapSink& sink) {
  Canvas canvas(Width, Height);
  cairo_t* cr = canvas.cr();
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);

  for (const Box& b : Blocks) block(cr, b);
  for (const Box& b : DarkColumns) fill(cr, b, ColumnDark);
  // Muted green readout windows, where the host's green digits appear.
  for (const engine_display::ReadoutWindow& w : engine_display::ReadoutWindows) readout_box(cr, {w.x0, w.y0, w.x1, w.y1});

  // Labels, each fitted to its ink box.
  painter::text_in_box(cr, "TGT", 140, 10, 158, 17, White);
  painter::text_in_box(cr, "TORQUE", 231, 10, 272, 19, White);
  painter::text_in_box(cr, "Ng", 143, 230, 155, 236, White);
  painter::text_in_box(cr, "FUEL", 32, 229, 60, 237, White);
  painter::text_in_box(cr, "ENG RTR", 226, 231, 278, 240, White);
  painter::text_in_box(cr, "TOTAL", 7, 401, 42, 409, White);

  scale(cr, TgtScale);
  arrow(cr, 122, 31, +1);
  arrow(cr, 176, 31, -1);
  scale(cr, TorqueScale);
  // Limit letters beside the 120 and 110 marks, outside both torque columns.
  for (const auto& [letter, row] : {std::pair{"T", 45}, std::pair{"C", 55}}) {
    painter::text_centred(cr, letter, 216.5, row + 0.5, 5, White);
    painter::text_centred(cr, letter, 283.5, row + 0.5, 5, White);
  }
  scale(cr, NgScale);
  scale(cr, FuelScale);
  for (const Mark& m : EngMarks) {
    hline(cr, 211, 214, m.row, White);
    hline(cr, 268, 271, m.row, White);
    if (m.number != nullptr) number(cr, m.number, 284.0, m.row);
  }

  for (const Box& b : Blocks) screws(cr, b);
  cairo_surface_flush(cairo_get_target(cr));
  for (const Zone& z : Zones) zone(canvas, z);

  // The corner stays untouched (transparent); nothing else may come out transparent.
  for (int y = BlackCorner.y0; y <= BlackCorner.y1; ++y) {
    for (int x = BlackCorner.x0; x <= BlackCorner.x1; ++x) canvas.clear(x, y);
  }
  const std::vector<Rgb> px = canvas.resolved_pixels();
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      if ((px[static_cast<size_t>(y) * Width + x] == Rgb{0, 0, 0}) != BlackCorner.contains(x, y)) {
        throw std::runtime_error("engine display: pure black outside the corner, or paint inside it, at " +
                                 std::to_string(x) + "," + std::to_string(y));
      }
    }
  }
  check_elements_over_zones(px);
  sink.write8(0x100, canvas, 256);
}

}  // namespace

void paint_orviktq(const painter::BitmapSink& sink) {
  paint_background(sink);

  // Bar tapes: strip N, window N + 1.
  for (const engine_display::Tape& t : engine_display::Tapes) {
    const int height = shape(t.strip).height;
    sink.write8_exact(t.resource_id, TapeWidth, height, strip_art(t.strip), 256);
    sink.write8_exact(t.resource_id + 1, TapeWidth, height / 2, window(height / 2), 256);
  }

  // Limit lights: frame 0 dim, frame 1 lit.
  for (const engine_display::Light& l : engine_display::Lights) {
    const int h = engine_display::lamp_height(l.lamp);
    sink.write8_exact(l.resource_id, TapeWidth, h, light_frame(l.lamp, false), 256);
    sink.write8_exact(l.resource_id + 1, TapeWidth, h, light_frame(l.lamp, true), 256);
  }
}
