// gaugehost inspect: every record of a module, element by element, with its code as offsets
// into the module.
#include "runtime/inspect.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>
#include <ostream>

#include "common/format.h"
#include "protocol/gauge_model.h"
#include "runtime/gauge.h"
#include "runtime/gauge_report.h"

namespace gaugehost {
namespace {

// %.17g gives enough digits for the double to read back exactly, e.g. 0.1 prints as
// 0.10000000000000001.
std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A function is shown as "+" and its hex offset from the module's load address, so it reads the
// same however the module is placed. A null pointer prints "null".
std::string code_offset(const Gauge& gauge, const void* function) {
  if (function == nullptr) return "null";
  std::string text(1, '+');
  text += hex(gauge.offset_of(function));
  return text;
}

// Token id 0 means the element reads no token. Any other id prints in decimal, then in hex in
// parentheses.
std::string token_text(const ModuleVariable& variable) {
  return variable.token_id == 0 ? std::string("none (0)")
                                : std::to_string(variable.token_id) + " (" + hex(variable.token_id) + ")";
}

// A missing bitmap prints "none". The colour count appears only when there is a palette, e.g. "64
// x 32, 8-bit, 256 colours".
std::string bitmap_text(const DecodedBitmap* bitmap) {
  if (bitmap == nullptr) return "none";
  return std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) + ", " +
         std::to_string(bitmap->bits) + "-bit" +
         (bitmap->palette_size > 0 ? ", " + std::to_string(bitmap->palette_size) + " colours" : std::string());
}

// Which tokens the elements read, and how.
void token_catalogue(const Gauge& gauge, std::ostream& out) {
  // The model is built from the records as they stand, then grouped by token. An empty grouping
  // prints "none" so the heading never stands alone.
  const auto readers = token_readers(model_of(gauge));
  out << "tokens read by the elements (a callback may read more, and hide elements by any):\n";
  if (readers.empty()) out << "  none\n";
  for (const auto& [token, by] : readers) {
    out << "  " << token << " (" << hex(token) << "): " << reader_words(by, "; ") << "\n";
  }
}

}  // namespace

// Loading runs the module's start-up code, and a failed load propagates as an exception before
// anything is printed. With tokens_only, only the module line and the token catalogue are printed.
void inspect(const std::string& path, std::ostream& out, bool tokens_only) {
  const auto gauge = Gauge::load(path);
  if (tokens_only) {
    out << "module " << terminal_text(path) << ", gauge " << quoted(gauge->name()) << "\n";
    token_catalogue(*gauge, out);
    return;
  }
  const ModuleLinkage& linkage = gauge->linkage();
  const GaugeHeader& header = gauge->header();
  // The module's own texts (its gauge name, its font faces) are escaped: it must not drive the
  // terminal it is inspected on.
  out << "module " << terminal_text(path) << "\n";
  // The start and stop routines are shown as offsets from the load address, like every other
  // function in the report.
  out << "Linkage: module id " << hex(linkage.module_id) << ", interface version " << hex(linkage.interface_version)
      << ", start_routine " << code_offset(*gauge, reinterpret_cast<const void*>(linkage.start_routine))
      << ", stop_routine " << code_offset(*gauge, reinterpret_cast<const void*>(linkage.stop_routine)) << "\n";
  out << "gauge " << quoted(gauge->name()) << ": header version " << header.header_version << ", "
      << gauge->width() << " x " << gauge->height() << " pixels, host word " << header.host_word_w11
      << ", gauge_callback " << code_offset(*gauge, reinterpret_cast<const void*>(header.gauge_callback))
      << ", header at +" << hex(gauge->offset_of(&header)) << "\n";
  // Each element prints its index, kind, record offset, resource id, position and image flags,
  // then indented lines for its own kind.
  out << "elements in chain order:\n";
  const auto& elements = gauge->elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    const ElementHeader& h = *e.record;
    out << "  [" << i << "] " << kind_name(e.kind) << " at +" << hex(gauge->offset_of(e.record))
        << ": resource " << hex(h.resource_id, 4) << ", position (" << h.position.x << ", " << h.position.y << ")"
        << ", image_flags " << hex(h.image_flags, 8) << "\n";
    switch (e.kind) {
      case StaticImageKind:
        out << "      bitmap " << bitmap_text(e.bitmap) << "\n";
        break;
      case NeedleKind: {
        const auto& needle = e.as<NeedleElement>();
        out << "      pivot (" << h.pivot.x << ", " << h.pivot.y << "), bitmap " << bitmap_text(e.bitmap) << "\n";
        out << "      source token " << token_text(needle.source) << "\n";
        // Each calibration point pairs a value with a point on the dial. The angle comes from
        // e.calibration at the same index and is converted from radians to degrees, so 1.5708 rad
        // prints as 90.00 deg.
        out << "      calibration, " << needle.nonlinearity_count << " points (clockwise):\n";
        for (uint32_t k = 0; k < needle.nonlinearity_count; ++k) {
          const NonlinearityPoint& p = needle.nonlinearity[k];
          // snprintf into a 160-byte buffer cuts off a longer line instead of writing past the
          // buffer.
          char line[160];
          std::snprintf(line, sizeof line, "        value %-12s at (%d, %d), %.2f deg\n", number(p.value).c_str(),
                        p.point.x, p.point.y, e.calibration[k].angle_rad * 180.0 / 3.14159265358979323846);
          out << line;
        }
        out << "      value_callback " << code_offset(*gauge, reinterpret_cast<const void*>(needle.value_callback))
            << "\n";
        break;
      }
      case StringKind: {
        const auto& string = e.as<StringElement>();
        out << "      box " << string.box_size.width << " x " << string.box_size.height << ", text colour "
            << hex(string.text_colour, 8) << ", back " << hex(string.back_colour, 8) << ", extra "
            << hex(string.extra_colour, 8) << "\n";
        // font_face is a fixed-size array and need not end in a NUL, so strnlen stops at its size.
        out << "      font " << quoted(std::string(string.font_face, strnlen(string.font_face, sizeof string.font_face)))
            << ", weight " << string.font_weight << ", charset " << string.font_charset << ", host word "
            << hex(string.host_word_w73) << "\n";
        out << "      source token " << token_text(string.source) << "\n";
        out << "      update_callback "
            << code_offset(*gauge, reinterpret_cast<const void*>(string.update_callback)) << "\n";
        break;
      }
      case IconKind: {
        const auto& icon = e.as<IconElement>();
        out << "      " << icon.frame_count << " frames, frame_mode " << icon.frame_mode << "\n";
        // Icon frames take consecutive resource ids from the record's own, so frame k is listed
        // under resource_id + k.
        for (std::size_t k = 0; k < e.frames.size(); ++k) {
          out << "        frame " << k << ": " << hex(h.resource_id + k, 4) << ", " << bitmap_text(e.frames[k]) << "\n";
        }
        out << "      source token " << token_text(icon.source) << "\n";
        out << "      value_callback " << code_offset(*gauge, reinterpret_cast<const void*>(icon.value_callback))
            << "\n";
        break;
      }
      case MovingImageKind: {
        const auto& moving = e.as<MovingImageElement>();
        // The window mask is the resource right after the image, at resource_id + 1.
        out << "      image " << bitmap_text(e.bitmap) << ", window " << hex(h.resource_id + 1, 4) << " "
            << bitmap_text(e.mask) << "\n";
        out << "      x_source token " << token_text(moving.x_source) << ", y_source token "
            << token_text(moving.y_source) << "\n";
        out << "      y_min " << number(moving.y_min) << ", y_max " << number(moving.y_max) << "\n";
        out << "      x_callback " << code_offset(*gauge, reinterpret_cast<const void*>(moving.x_callback))
            << ", y_callback " << code_offset(*gauge, reinterpret_cast<const void*>(moving.y_callback)) << "\n";
        break;
      }
      default:
        break;
    }
  }
  // Mouse rectangles follow the elements. Each prints its kind word, box, cursor, flags and
  // handler offset.
  out << "mouse rectangles:\n";
  if (gauge->mouse_rects().empty()) out << "  none\n";
  for (const MouseRect* rect : gauge->mouse_rects()) {
    static const char* const kinds[] = {"end of list", "parent", "child", "end of parent"};
    out << "  " << kinds[rect->rect_kind] << ": box (" << rect->box.x << ", " << rect->box.y << ", "
        << rect->box.width << ", " << rect->box.height << "), cursor " << rect->cursor << ", mouse_flags "
        << hex(rect->mouse_flags, 8) << ", mouse_function "
        << code_offset(*gauge, reinterpret_cast<const void*>(rect->mouse_function)) << "\n";
  }
  // The full report ends with the same token catalogue that tokens_only prints alone.
  token_catalogue(*gauge, out);
}

}  // namespace gaugehost
