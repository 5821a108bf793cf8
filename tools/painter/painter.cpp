/*
 * Implements the painter's output path. Gauge art draws into a Canvas, which wraps a cairo ARGB32
 * image surface. resolved_pixels turns its premultiplied pixels into opaque colours and keeps pure
 * black only for uncovered pixels. BitmapSink's write24, write8 and write8_exact turn those
 * colours into 24-bit data, a quantized palette or an exact palette, and name each file through
 * file_for, which also records the name for written(). write_dib lays out the headers, palette and
 * padded bottom-up rows, leaves an identical file untouched, and otherwise writes a temporary file
 * and renames it over the target.
 */
#include "painter.h"

#include <libimagequant.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace painter {

// cr_ is built on surface_, so surface_ must stay declared before cr_: initializers run in
// declaration order, not the order written here.
Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {}

Canvas::~Canvas() {
  // The context is released before the surface it draws on, the reverse of creation.
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

std::vector<Rgb> Canvas::resolved_pixels() const {
  // Flushing makes cairo finish pending drawing into the memory read below.
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  std::vector<Rgb> out(static_cast<size_t>(width_) * height_);
  for (int y = 0; y < height_; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width_; ++x) {
      const uint32_t p = row[x];
      // ARGB32 keeps alpha in the top byte, with the colour channels already multiplied by alpha.
      const unsigned a = p >> 24;
      Rgb c{0, 0, 0};
      // Half coverage is the cut: alpha 127 resolves to black (not drawn), alpha 128 keeps its
      // colour.
      if (a >= 128) {
        // Un-premultiply: the pixel's own colour, not blended toward black.
        auto un = [a](unsigned v) { return static_cast<uint8_t>(std::min(255u, (v * 255 + a / 2) / a)); };
        // Rounded division undoes premultiplication; with alpha 128 and a stored red of 64,
        // (64*255+64)/128 = 128. min guards rounding past 255.
        c = {un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF)};
        // A drawn pixel whose colour is black is lifted to (1,1,1) so it is not taken for
        // transparent.
        if (c == Rgb{0, 0, 0}) c = {1, 1, 1};
      }
      // Output is row-major and top-down: index y*width+x.
      out[static_cast<size_t>(y) * width_ + x] = c;
    }
  }
  return out;
}

void Canvas::put(int x, int y, Rgb c) {
  // x and y must lie inside the canvas; nothing checks them. The flush comes before the direct
  // write and mark_dirty after, so cairo neither overwrites nor ignores the change.
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
  // Alpha 255 means the premultiplied channels equal the colour itself.
  row[x] = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  cairo_surface_mark_dirty(surface_);
}

void Canvas::clear(int x, int y) {
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  // Zero alpha makes resolved_pixels output black for this pixel.
  reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x] = 0;
  cairo_surface_mark_dirty(surface_);
}

BitmapSink::BitmapSink(std::filesystem::path folder) : folder_(std::move(folder)) {
  // Creates the folder and any missing parents before anything is painted.
  std::filesystem::create_directories(folder_);
}

std::filesystem::path BitmapSink::file_for(uint32_t id) const {
  std::filesystem::path path = painter::file_for(folder_, id);
  // The name is recorded when the path is requested, before write_dib runs, so a write that throws
  // still leaves its name in written().
  written_.push_back(path.filename().string());
  return path;
}

std::filesystem::path file_for(const std::filesystem::path& folder, uint32_t id) {
  char name[16];
  // Id 0x100 gives 0100.bmp and 0x1100 gives 1100.bmp; ids above 0xFFFF print more digits.
  std::snprintf(name, sizeof name, "%04X.bmp", id);
  return folder / name;
}

void BitmapSink::write24(uint32_t id, const Canvas& canvas) const {
  const auto px = canvas.resolved_pixels();
  std::vector<uint8_t> bgr;
  bgr.reserve(px.size() * 3);
  // 24-bit DIB pixels are stored blue, green, red.
  for (const Rgb& c : px) {
    bgr.push_back(c.b);
    bgr.push_back(c.g);
    bgr.push_back(c.r);
  }
  write_dib(file_for(id), canvas.width(), canvas.height(), 24, {}, bgr);
}

void BitmapSink::write8(uint32_t id, const Canvas& canvas, int palette_size) const {
  const auto px = canvas.resolved_pixels();
  const int w = canvas.width(), h = canvas.height();
  // Transparent pixels go to the quantizer with alpha 0, so no drawn pixel can land on the
  // transparent entry and no transparent pixel on a drawn one.
  std::vector<liq_color> rgba(px.size());
  bool any_transparent = false;
  for (size_t i = 0; i < px.size(); ++i) {
    // After resolution, pure black marks exactly the pixels not drawn.
    const bool t = px[i] == Rgb{0, 0, 0};
    any_transparent |= t;
    rgba[i] = {px[i].r, px[i].g, px[i].b, static_cast<unsigned char>(t ? 0 : 255)};
  }
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, palette_size);
  // Speed 1 asks libimagequant for its slowest, most careful quantization.
  liq_set_speed(attr, 1);
  liq_image* image = liq_image_create_rgba(attr, rgba.data(), w, h, 0);
  liq_result* result = nullptr;
  if (liq_image_quantize(image, attr, &result) != LIQ_OK) {
    throw std::runtime_error("quantizer failed");
  }
  // Dithering must be set before the remap below, which is where it takes effect.
  liq_set_dithering_level(result, 0.6f);
  std::vector<uint8_t> indices(px.size());
  liq_write_remapped_image(result, image, indices.data(), indices.size());
  const liq_palette* pal = liq_get_palette(result);
  std::vector<Rgb> palette;
  for (unsigned i = 0; i < pal->count; ++i) {
    const liq_color c = pal->entries[i];
    Rgb e{c.r, c.g, c.b};
    // Mostly transparent entries become the black transparent colour, and an opaque entry that
    // quantized to black is lifted to (1,1,1), as resolved_pixels does.
    if (c.a < 128) {
      e = {0, 0, 0};
    } else if (e == Rgb{0, 0, 0}) {
      e = {1, 1, 1};
    }
    palette.push_back(e);
  }
  liq_result_destroy(result);
  liq_image_destroy(image);
  liq_attr_destroy(attr);
  // Guard the rule exactly: transparent pixels on a black entry, drawn pixels never.
  for (size_t i = 0; i < px.size(); ++i) {
    const bool t = px[i] == Rgb{0, 0, 0};
    if (t != (palette[indices[i]] == Rgb{0, 0, 0})) {
      throw std::runtime_error("quantizer broke the transparency rule");
    }
  }
  (void)any_transparent;
  // Pads to palette_size without adding black: if the last entry is black, (1,1,1) follows and
  // then repeats. For example, 10 entries ending in black with palette_size 16 gain six (1,1,1)
  // entries.
  while (static_cast<int>(palette.size()) < palette_size) {
    palette.push_back(palette.back() == Rgb{0, 0, 0} ? Rgb{1, 1, 1} : palette.back());
  }
  write_dib(file_for(id), w, h, 8, palette, indices);
}

void BitmapSink::write8_exact(uint32_t id, int width, int height, const std::vector<Rgb>& pixels,
                              int palette_size) const {
  std::vector<Rgb> palette;
  std::vector<uint8_t> indices(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Exact match by linear search; indices follow first appearance, so pixels A, B, A give
    // palette A, B and indices 0, 1, 0.
    size_t k = 0;
    while (k < palette.size() && !(palette[k] == pixels[i])) ++k;
    if (k == palette.size()) {
      // A new colour beyond palette_size throws; palette_size must not exceed 256 for the indices
      // to fit a byte.
      if (static_cast<int>(palette.size()) == palette_size) throw std::runtime_error("too many colours");
      palette.push_back(pixels[i]);
    }
    indices[i] = static_cast<uint8_t>(k);
  }
  while (static_cast<int>(palette.size()) < palette_size) palette.push_back(palette.empty() ? Rgb{1, 1, 1} : palette.back());
  // By here the palette holds palette_size entries, padded by repeating the last colour, or with
  // (1,1,1) when there were no pixels.
  write_dib(file_for(id), width, height, 8, palette, indices);
}

// DIB fields are little-endian.
static void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
static void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

void write_dib(const std::filesystem::path& path, int width, int height, int bits,
               const std::vector<Rgb>& palette, const std::vector<uint8_t>& data) {
  const int bytes_per_pixel = bits / 8;
  // Rows are padded to a multiple of four bytes: 13 pixels at 24 bits is 39 bytes, padded to 40.
  const uint32_t row_bytes = (static_cast<uint32_t>(width) * bytes_per_pixel + 3) & ~3u;
  const uint32_t image_bytes = row_bytes * height;
  const uint32_t palette_bytes = static_cast<uint32_t>(palette.size()) * 4;
  // Pixel data starts after the 14-byte file header, the 40-byte information header and 4 bytes
  // per palette entry.
  const uint32_t offset = 14 + 40 + palette_bytes;
  std::vector<uint8_t> b;
  b.reserve(offset + image_bytes);
  b.push_back('B');
  b.push_back('M');
  put32(b, offset + image_bytes);
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);                 // information header size
  put32(b, static_cast<uint32_t>(width));
  put32(b, static_cast<uint32_t>(height));  // positive: rows bottom-up
  put16(b, 1);                  // planes
  put16(b, static_cast<uint32_t>(bits));
  put32(b, 0);                  // no compression
  put32(b, image_bytes);
  put32(b, 2835);               // 72 dpi
  put32(b, 2835);
  put32(b, static_cast<uint32_t>(palette.size()));  // colours used
  // Zero important colours means all are important.
  put32(b, 0);
  for (const Rgb& c : palette) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    b.push_back(0);
  }
  // data must hold width*height*bytes_per_pixel bytes in top-down rows; the last row goes first
  // because the positive height declares bottom-up rows.
  for (int y = height - 1; y >= 0; --y) {
    const size_t start = static_cast<size_t>(y) * width * bytes_per_pixel;
    b.insert(b.end(), data.begin() + start, data.begin() + start + static_cast<size_t>(width) * bytes_per_pixel);
    for (uint32_t pad = width * bytes_per_pixel; pad < row_bytes; ++pad) b.push_back(0);
  }
  // A bitmap painted as it was is left alone, its time and all, so the build compiles again only
  // the modules whose art changed. Otherwise written beside and renamed: a build never reads half
  // a bitmap.
  {
    std::ifstream old(path, std::ios::binary);
    if (old) {
      const std::vector<uint8_t> before((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
      // Byte-identical output returns here, so the file and its time stay as they were.
      if (before == b) return;
    }
  }
  std::filesystem::path temporary = path;
  temporary += ".painting";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    out.close();
    // Closing flushes the stream, so a failed write shows in the state checked next.
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  // The rename replaces any existing bitmap of that name.
  std::filesystem::rename(temporary, path);
}

void set_rgb(cairo_t* cr, Rgb c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void screw(cairo_t* cr, double x, double y, double r, double slot_angle_rad) {
  cairo_save(cr);
  // The gradient's inner circle is offset up and left, so the highlight sits toward the top-left
  // of the head.
  cairo_pattern_t* rim = cairo_pattern_create_radial(x - r * 0.35, y - r * 0.35, r * 0.1, x, y, r);
  cairo_pattern_add_color_stop_rgb(rim, 0.0, 0.82, 0.83, 0.85);
  cairo_pattern_add_color_stop_rgb(rim, 0.7, 0.48, 0.50, 0.53);
  cairo_pattern_add_color_stop_rgb(rim, 1.0, 0.22, 0.23, 0.25);
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
  cairo_set_source(cr, rim);
  cairo_fill(cr);
  cairo_pattern_destroy(rim);
  // The slot is at least one unit wide, however small the screw.
  cairo_set_line_width(cr, std::max(1.0, r * 0.28));
  cairo_set_source_rgb(cr, 0.16, 0.16, 0.17);
  // The slot runs through the centre along slot_angle_rad and spans 80% of the diameter.
  const double dx = std::cos(slot_angle_rad) * r * 0.8, dy = std::sin(slot_angle_rad) * r * 0.8;
  cairo_move_to(cr, x - dx, y - dy);
  cairo_line_to(cr, x + dx, y + dy);
  cairo_stroke(cr);
  cairo_restore(cr);
}

static void select_face(cairo_t* cr, const char* face, bool bold) {
  cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
}

// Scales the font so that the ink height of text is height_px; returns the extents.
static cairo_text_extents_t size_to_ink(cairo_t* cr, const std::string& text, double height_px) {
  // Ink height scales linearly with font size, so one measurement at size 100 suffices: ink 72
  // high at 100, wanting 18, gives size 25. Text with no ink falls back to height_px as the size.
  cairo_set_font_size(cr, 100.0);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  const double size = e.height > 0 ? 100.0 * height_px / e.height : height_px;
  cairo_set_font_size(cr, size);
  cairo_text_extents(cr, text.c_str(), &e);
  return e;
}

void text_at(cairo_t* cr, const std::string& text, double x, double y, double height_px, Rgb colour,
             bool bold, const char* face) {
  cairo_save(cr);
  select_face(cr, face, bold);
  const cairo_text_extents_t e = size_to_ink(cr, text, height_px);
  // The bearings run from the origin to the ink box's top-left, so subtracting them puts that
  // corner on (x, y).
  cairo_move_to(cr, x - e.x_bearing, y - e.y_bearing);
  set_rgb(cr, colour);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

void text_centred(cairo_t* cr, const std::string& text, double cx, double cy, double height_px, Rgb colour,
                  bool bold, const char* face) {
  cairo_save(cr);
  select_face(cr, face, bold);
  const cairo_text_extents_t e = size_to_ink(cr, text, height_px);
  // Centring moves back half the ink box from (cx, cy) before removing the bearings.
  cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
  set_rgb(cr, colour);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

void text_in_box(cairo_t* cr, const std::string& text, double x0, double y0, double x1, double y1, Rgb colour,
                 bool bold, const char* face) {
  cairo_save(cr);
  select_face(cr, face, bold);
  cairo_set_font_size(cr, 100.0);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  // Width and height are stretched separately, and the box includes both edges: x0 = 10, x1 = 29
  // gives 20 units wide.
  const double sx = (x1 - x0 + 1) / e.width, sy = (y1 - y0 + 1) / e.height;
  cairo_translate(cr, x0, y0);
  cairo_scale(cr, sx, sy);
  // After the translate and scale, the bearings measured at size 100 land the ink's top-left on
  // (x0, y0).
  cairo_move_to(cr, -e.x_bearing, -e.y_bearing);
  set_rgb(cr, colour);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

}  // namespace painter
