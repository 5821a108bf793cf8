// The bitmap painter: draws each gauge's bitmaps with cairo and writes them as the
// device-independent bitmaps the modules embed (40-byte header, one plane, no compression,
// bottom-up rows padded to 4 bytes; 24-bit, or 8-bit with a palette).
//
// Pure black is the host's transparent colour. Art is painted on a transparent surface; on
// output, a pixel less than half covered becomes pure black (not drawn) and every other pixel
// keeps its own colour without blending toward black, so edges carry no dark fringe and
// nothing meant to be drawn comes out pure black.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace painter {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// An ARGB drawing surface with its cairo context.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Pixels after the transparency rule: pure black where not drawn.
  std::vector<Rgb> resolved_pixels() const;
  // Sets one pixel exactly, fully opaque (for pixel-exact details such as a pivot dot).
  void put(int x, int y, Rgb colour);
  // Makes a pixel transparent (pure black in the output).
  void clear(int x, int y);

 private:
  int width_, height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Where painted bitmaps go: one file per resource id.
class BitmapSink {
 public:
  explicit BitmapSink(std::filesystem::path folder);
  // 24 bits per pixel.
  void write24(uint32_t id, const Canvas& canvas) const;
  // 8 bits per pixel through a quantizer, with exactly palette_size palette entries.
  void write8(uint32_t id, const Canvas& canvas, int palette_size) const;
  // 8 bits per pixel from pixels already limited to a few exact colours (strips, windows).
  void write8_exact(uint32_t id, int width, int height, const std::vector<Rgb>& pixels,
                    int palette_size) const;
  // The file names written so far (0100.bmp ...), in the order painted.
  const std::vector<std::string>& written() const { return written_; }

 private:
  std::filesystem::path file_for(uint32_t id) const;

  std::filesystem::path folder_;
  mutable std::vector<std::string> written_;
};

// The file of bitmap `id` in `folder`: XXXX.bmp, the id in four upper-case hex digits.
std::filesystem::path file_for(const std::filesystem::path& folder, uint32_t id);

// Writes a DIB file (14-byte file header + 40-byte information header + palette + rows).
void write_dib(const std::filesystem::path& path, int width, int height, int bits,
               const std::vector<Rgb>& palette, const std::vector<uint8_t>& indices_or_bgr);

// Drawing helpers shared by the gauges' art.
void set_rgb(cairo_t* cr, Rgb c, double alpha = 1.0);
// A slotted screw head of radius r at (x, y), with a shaded rim.
void screw(cairo_t* cr, double x, double y, double r, double slot_angle_rad);
// Text whose ink box's top-left corner lands on (x, y) and whose ink height is height_px.
void text_at(cairo_t* cr, const std::string& text, double x, double y, double height_px,
             Rgb colour, bool bold = true, const char* face = "DejaVu Sans");
// Text centred on (cx, cy) by its ink box.
void text_centred(cairo_t* cr, const std::string& text, double cx, double cy, double height_px,
                  Rgb colour, bool bold = true, const char* face = "DejaVu Sans");
// Text fitted into the box [x0, x1] × [y0, y1] by its ink extents.
void text_in_box(cairo_t* cr, const std::string& text, double x0, double y0, double x1, double y1,
                 Rgb colour, bool bold = true, const char* face = "DejaVu Sans");

using GaugePainter = std::function<void(const BitmapSink&)>;

}  // namespace painter
