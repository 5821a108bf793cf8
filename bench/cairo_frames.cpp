/*
 * Draws the same gauge frames with cairo, as a peer to compare against. The constructor measures
 * the font's capital height and turns every element bitmap and window into a cairo surface once,
 * caching each by the bitmap's address. draw() then only looks surfaces up with at(), so a bitmap
 * not seen at construction throws. Each draw clears the ARGB32 target, composites the visible
 * elements in element order and flushes, and write_png saves the result. The destructor destroys
 * every cached surface before the context and target.
 */
#include "cairo_frames.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "output/draw.h"
#include "runtime/gauge_report.h"
#include "output/text.h"

namespace gaugebench {
namespace {

// A surface whose pixels are written by hand: flushed before and marked dirty after.
template <class Fill>
cairo_surface_t* make_surface(cairo_format_t format, int width, int height, Fill fill) {
  cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cairo cannot make an image surface");
  }
  // Flushing before the data is touched and marking the surface dirty after keeps cairo's view of
  // the pixels in step with the hand-written bytes.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Rows start at y times the stride, which may exceed the width times the pixel size. The cast
    // does the multiplication in ptrdiff_t rather than int.
    fill(y, data + static_cast<std::ptrdiff_t>(y) * stride);
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

CairoFrames::CairoFrames(const gaugehost::Gauge& gauge) : gauge_(gauge) {
  target_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gauge.width(), gauge.height());
  cr_ = cairo_create(target_);
  // Capital height of the face per unit of font size, to size readouts as the host does.
  cairo_select_font_face(cr_, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  // Measuring at size 100 keeps rounding small. If "H" is 72 units tall, cap_per_size_ becomes
  // 0.72. A zero height leaves the default 0.7.
  cairo_set_font_size(cr_, 100.0);
  cairo_text_extents_t extents;
  cairo_text_extents(cr_, "H", &extents);
  if (extents.height > 0) cap_per_size_ = extents.height / 100.0;
  for (const gaugehost::Element& element : gauge.elements()) {
    // Every surface and mask is built here, so draw() only does lookups.
    if (element.bitmap != nullptr) surface(*element.bitmap);
    if (element.mask != nullptr) window_mask(*element.mask);
    for (const gaugehost::DecodedBitmap* frame : element.frames) surface(*frame);
  }
}

CairoFrames::~CairoFrames() {
  for (auto& [bitmap, s] : surfaces_) cairo_surface_destroy(s);
  for (auto& [bitmap, s] : masks_) cairo_surface_destroy(s);
  cairo_destroy(cr_);
  cairo_surface_destroy(target_);
}

// Opaque where the bitmap is not pure black, transparent where it is.
cairo_surface_t* CairoFrames::surface(const gaugehost::DecodedBitmap& bitmap) {
  if (const auto it = surfaces_.find(&bitmap); it != surfaces_.end()) return it->second;
  cairo_surface_t* s = make_surface(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height, [&](int y, unsigned char* row) {
    auto* out = reinterpret_cast<uint32_t*>(row);
    for (int x = 0; x < bitmap.width; ++x) {
      const uint32_t rgb = bitmap.rgb[static_cast<std::size_t>(y) * bitmap.width + x];
      // An rgb of zero becomes fully transparent, and any other value gets full alpha. For
      // example, 0x102030 becomes 0xFF102030.
      out[x] = rgb == 0 ? 0 : 0xFF000000u | rgb;
    }
  });
  // The cache is keyed by address, so a bitmap shared by several elements is converted only once.
  return surfaces_[&bitmap] = s;
}

// A moving image's window as an alpha mask: shown where the window is not pure black.
cairo_surface_t* CairoFrames::window_mask(const gaugehost::DecodedBitmap& bitmap) {
  if (const auto it = masks_.find(&bitmap); it != masks_.end()) return it->second;
  cairo_surface_t* s = make_surface(CAIRO_FORMAT_A8, bitmap.width, bitmap.height, [&](int y, unsigned char* row) {
    for (int x = 0; x < bitmap.width; ++x) {
      row[x] = bitmap.rgb[static_cast<std::size_t>(y) * bitmap.width + x] == 0 ? 0 : 255;
    }
  });
  return masks_[&bitmap] = s;
}

void CairoFrames::draw() {
  cairo_t* cr = cr_;
  // Clearing with CLEAR and switching back to OVER makes each frame start transparent, with
  // elements blended in the order they are listed.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const gaugehost::Element& element : gauge_.elements()) {
    if (element.hidden()) continue;
    const PixPoint at = element.record->position;
    switch (element.kind) {
      case StaticImageKind:
        cairo_set_source_surface(cr, surfaces_.at(element.bitmap), at.x, at.y);
        cairo_paint(cr);
        break;
      case IconKind: {
        // The frame index from icon_frame indexes element.frames directly.
        const int k = gaugehost::icon_frame(element.value, element.as<IconElement>().frame_count);
        cairo_set_source_surface(cr, surfaces_.at(element.frames[k]), at.x, at.y);
        cairo_paint(cr);
        break;
      }
      case MovingImageKind: {
        const auto& record = element.as<MovingImageElement>();
        const gaugehost::DecodedBitmap& picture = *element.bitmap;
        const gaugehost::DecodedBitmap& window = *element.mask;
        // The shift raises the picture within the window. The clip keeps it to the narrower of the
        // window and the picture, and the window's mask hides its black parts.
        const int shift = gaugehost::moving_image_shift(element.y_value, record.y_min, record.y_max, picture.height,
                                                        window.height);
        cairo_save(cr);
        cairo_rectangle(cr, at.x, at.y, std::min(window.width, picture.width), window.height);
        cairo_clip(cr);
        cairo_set_source_surface(cr, surfaces_.at(&picture), at.x, at.y - shift);
        cairo_mask_surface(cr, masks_.at(&window), at.x, at.y);
        cairo_restore(cr);
        break;
      }
      case NeedleKind: {
        const ElementHeader& header = *element.record;
        const double angle = gaugehost::needle_angle(element.calibration, element.value);
        cairo_save(cr);
        // Pixel centres on pixel centres: the pivot pixel lands on the position pixel.
        cairo_translate(cr, at.x + 0.5, at.y + 0.5);
        cairo_rotate(cr, angle);
        // Offsetting by the negated pivot puts the pivot at the translated origin, so the rotation
        // turns the needle about its pivot.
        cairo_set_source_surface(cr, surfaces_.at(element.bitmap), -(header.pivot.x + 0.5), -(header.pivot.y + 0.5));
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        break;
      }
      case StringKind: {
        const auto& record = element.as<StringElement>();
        if (element.text.empty()) break;
        const int width = static_cast<int>(record.box_size.width), height = static_cast<int>(record.box_size.height);
        const int cap = gaugehost::text_cap_height(height);
        cairo_save(cr);
        cairo_rectangle(cr, at.x, at.y, width, height);
        cairo_clip(cr);
        cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        // The font size is chosen so capitals are cap pixels tall. For example, a cap of 14 with
        // 0.7 gives size 20.
        cairo_set_font_size(cr, cap / cap_per_size_);
        const uint32_t c = record.text_colour;  // 0x00BBGGRR
        // Red is the low byte of the stored colour, so the bytes are read in reverse of RGB order.
        cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
        // This baseline centres the capitals in the box. With a height of 20 and a cap of 14, it
        // lands at the top plus 3 plus 14, which is 17.
        cairo_move_to(cr, at.x, at.y + (height - cap) / 2 + cap);
        cairo_show_text(cr, element.text.c_str());
        cairo_restore(cr);
        break;
      }
      default:
        break;
    }
  }
  // Flushing makes the target's pixels complete for target() readers and write_png.
  cairo_surface_flush(target_);
}

void CairoFrames::write_png(const std::string& path) const {
  // A failed write throws with the path, rather than returning a status.
  if (cairo_surface_write_to_png(target_, path.c_str()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace gaugebench
