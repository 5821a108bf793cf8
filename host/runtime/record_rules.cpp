/*
 * Checks a loaded module's records in dependency order: exports, Linkage, import table, gauge
 * header, gauge name, element chain, each element, mouse list and bitmaps. Each broken rule goes
 * to a RuleSink as a part and a sentence. Each step fills ModuleRecords with the pointers it has
 * proved readable, and later steps dereference those pointers. A step returns false only when the
 * steps after it would read memory it could not vouch for. Messages name records by their offset
 * from the image's load address.
 */
#include "runtime/record_rules.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>

#include "common/format.h"
#include "protocol/gauge_model.h"
#include "runtime/record_chain.h"

namespace gaugehost {
namespace {

// A function a record names: null, or outside the module's code, is a broken record.
void code_rule(const ModuleImage& image, const void* function, const std::string& what, RuleSink& sink,
               RecordPart part = RecordPart::callbacks) {
  // Null and outside-code are separate messages, and at most one is sent per function; the default
  // part is callbacks.
  if (function == nullptr) {
    sink.broken(part, what + " is null");
  } else if (!image.in_code(function)) {
    sink.broken(part, what + " does not point into the module's code");
  }
}

// Turns any callback type into a plain address for in_code and for hex formatting.
template <class Function>
const void* address(Function function) {
  return reinterpret_cast<const void*>(function);
}

// Used for pointers outside the image, where subtracting the load address could wrap around.
std::string absolute(const void* address) { return hex(reinterpret_cast<uintptr_t>(address)); }

// The record is read only for kinds where the walk had already found its header inside the image;
// for outside, only its address is printed.
std::string chain_fault_words(const ModuleImage& image, const ChainFault& stop) {
  const std::string where = "element " + std::to_string(stop.index);
  const ElementHeader* record = stop.record;
  switch (stop.kind) {
    case ChainFault::cell_outside:
      return "the element_list cell lies outside the module image";
    case ChainFault::no_root:
      return "the element_list cell holds no root element";
    case ChainFault::outside:
      return where + " at " + absolute(record) + " lies outside the module image";
    case ChainFault::loops:
      return "the element chain loops: " + where + " is the element at " + image_offset(image, record) + " again";
    case ChainFault::too_many:
      return "the element chain has more than " + std::to_string(MaxChainElements) + " elements";
    case ChainFault::unknown_kind:
      return where + " at " + image_offset(image, record) + " has unknown element kind " +
             std::to_string(record->element_kind);
    case ChainFault::past_end:
      return where + " (" + kind_name(record->element_kind) + ") runs past the end of the module image";
    case ChainFault::list_unterminated:
      return element_name(image, record, stop.index) + ": next_list has no null terminator within " +
             std::to_string(MaxNextListEntries) + " entries";
    case ChainFault::list_outside:
      return element_name(image, record, stop.index) + ": next_list lies outside the module image";
  }
  // Reached only for a kind value outside the enumeration.
  return where + ": the chain cannot be walked";
}

void needle_rules(const ModuleImage& image, ElementHeader& e, const std::string& where, RuleSink& sink) {
  const auto& needle = element_record<NeedleElement>(&e);
  code_rule(image, address(needle.value_callback), where + ": value_callback", sink);
  // A needle's angle is interpolated between two neighbouring points: one point gives none.
  const uint32_t count = needle.nonlinearity_count;
  // The count is checked here first, so an empty table below can only mean it lies outside the
  // image; a count of 1 is reported and the table is not read.
  if (count < 2 || count > MaxCalibrationPoints) {
    sink.broken(RecordPart::elements, where + ": calibration table of " + std::to_string(count) + " points, not 2 to " +
                                          std::to_string(MaxCalibrationPoints));
    return;
  }
  const std::span<const NonlinearityPoint> table = calibration_table(image, needle);
  if (table.empty()) {
    sink.broken(RecordPart::elements, where + ": the calibration table lies outside the module image");
    return;
  }
  for (std::size_t k = 0; k < table.size(); ++k) {
    const NonlinearityPoint& p = table[k];
    const std::string point = where + ": calibration point " + std::to_string(k);
    // The angle comes from the direction pivot-to-point, so a point at the pivot has none.
    if (p.point.x == e.position.x && p.point.y == e.position.y) {
      sink.broken(RecordPart::elements, point + " lies on the pivot and gives no direction");
    }
    // isfinite rejects both NaN and the infinities.
    if (!std::isfinite(p.value)) {
      sink.broken(RecordPart::elements, point + " has value " + shortest_number(p.value) +
                                            "; a needle interpolates between finite values");
    }
  }
}

void string_rules(const ModuleImage& image, ElementHeader& e, const std::string& where, RuleSink& sink) {
  const auto& string = element_record<StringElement>(&e);
  code_rule(image, address(string.update_callback), where + ": update_callback", sink);
  if (e.resource_id != NoResource) {
    sink.broken(RecordPart::elements,
                where + ": resource_id " + hex(e.resource_id) + ", a string has none (0xFFFFFFFF)");
  }
  // The face is looked up by its name: a name that does not end inside its field has none.
  const std::size_t face = strnlen(string.font_face, sizeof string.font_face);
  // strnlen returns the field size when no NUL lies within the field, and 0 for an empty name;
  // both are reported.
  if (face == sizeof string.font_face || face == 0) {
    sink.broken(RecordPart::elements, where + ": font_face is not a NUL-terminated name within 32 bytes");
  }
  const PixSize box = string.box_size;
  // Both sides must be between 1 and MaxBoxSide; for example, 0 x 20 is reported.
  if (box.width == 0 || box.height == 0 || box.width > MaxBoxSide || box.height > MaxBoxSide) {
    sink.broken(RecordPart::elements, where + ": text box of " + std::to_string(box.width) + " x " +
                                          std::to_string(box.height) + ", not 1 to " + std::to_string(MaxBoxSide) +
                                          " pixels a side");
  }
}

void icon_rules(const ModuleImage& image, ElementHeader& e, const std::string& where, RuleSink& sink) {
  const auto& icon = element_record<IconElement>(&e);
  code_rule(image, address(icon.value_callback), where + ": value_callback", sink);
  // Frame counts of 0 or above MaxIconFrames are reported; bitmap_rules still caps its frame loop
  // at the maximum.
  if (icon.frame_count == 0 || icon.frame_count > MaxIconFrames) {
    sink.broken(RecordPart::elements, where + ": icon of " + std::to_string(icon.frame_count) + " frames, not 1 to " +
                                          std::to_string(MaxIconFrames));
  }
}

void moving_image_rules(const ModuleImage& image, ElementHeader& e, const std::string& where, RuleSink& sink) {
  const auto& moving = element_record<MovingImageElement>(&e);
  code_rule(image, address(moving.x_callback), where + ": x_callback", sink);
  code_rule(image, address(moving.y_callback), where + ": y_callback", sink);
  // The window shows the strip's top half at y_min and its bottom half at y_max: the strip
  // moves by (v - y_min) / (y_max - y_min), which needs two finite, different ends.
  if (!std::isfinite(moving.y_min) || !std::isfinite(moving.y_max) || moving.y_min == moving.y_max) {
    sink.broken(RecordPart::elements, where + ": y_min " + shortest_number(moving.y_min) + " and y_max " +
                                          shortest_number(moving.y_max) + " give no range");
  }
}

// A mouse list entry for a message: "mouse rectangle 2 at +0x1234".
std::string rect_name(const ModuleImage& image, const MouseRect* rect, std::size_t index) {
  return "mouse rectangle " + std::to_string(index) + " at " + image_offset(image, rect);
}

}  // namespace

// Kind values outside the switch fall back to "records".
const char* record_part_name(RecordPart part) {
  switch (part) {
    case RecordPart::exports: return "exports";
    case RecordPart::linkage: return "linkage";
    case RecordPart::import_table: return "import_table";
    case RecordPart::header: return "header";
    case RecordPart::gauge_name: return "gauge_name";
    case RecordPart::chain: return "chain";
    case RecordPart::elements: return "elements";
    case RecordPart::callbacks: return "callbacks";
    case RecordPart::failure_lists: return "failure_lists";
    case RecordPart::mouse: return "mouse";
    case RecordPart::bitmaps: return "bitmaps";
  }
  return "records";
}

// The load address is subtracted and a plus sign is prefixed, so a record 0x1234 bytes into the
// image reads as "+" followed by hex's text for 0x1234.
std::string image_offset(const ModuleImage& image, const void* address) {
  std::string offset = hex(reinterpret_cast<uintptr_t>(address) - image.load_address());
  offset.insert(offset.begin(), '+');
  return offset;
}

std::string element_name(const ModuleImage& image, const ElementHeader* record, std::size_t index) {
  return "element " + std::to_string(index) + " (" + kind_name(record->element_kind) + " at " +
         image_offset(image, record) + ")";
}

// Bytes outside printable ASCII become \xHH escapes; for example, a tab becomes "\x09" and byte
// 0xE9 becomes "\xE9".
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// Both symbols are looked up and every absence is reported before returning. The records' pointers
// are set even when false is returned.
bool exports_rules(ModuleImage& image, ModuleRecords& records, RuleSink& sink) {
  records.linkage = static_cast<ModuleLinkage*>(image.symbol("Linkage"));
  records.imports = static_cast<ImportEntry*>(image.symbol("ImportTable"));
  bool whole = true;
  for (const auto& [found, name] : {std::pair<const void*, const char*>{records.linkage, "Linkage"},
                                    std::pair<const void*, const char*>{records.imports, "ImportTable"}}) {
    if (found == nullptr) {
      sink.broken(RecordPart::exports, std::string("not a gauge module: it exports no ") + name);
      whole = false;
    }
  }
  if (!whole) return false;
  // Sizes are checked only once both symbols are known to be non-null.
  if (!image.contains(records.linkage, sizeof(ModuleLinkage))) {
    sink.broken(RecordPart::exports, "Linkage lies outside the module image");
    whole = false;
  }
  // The table is read to its end: the panel services' entry, then the entry that ends it.
  if (!image.contains(records.imports, 2 * sizeof(ImportEntry))) {
    sink.broken(RecordPart::exports, "ImportTable and its end do not lie inside the module image");
    whole = false;
  }
  return whole;
}

// Requires exports_rules to have returned true. A wrong id or version is reported but reading goes
// on; only a missing gauge or a header outside the image returns false.
bool linkage_rules(const ModuleImage& image, ModuleRecords& records, RuleSink& sink) {
  const ModuleLinkage& l = *records.linkage;
  if (l.module_id != ModuleLinkageId) {
    sink.broken(RecordPart::linkage,
                "Linkage has module id " + hex(l.module_id) + ", expected " + hex(ModuleLinkageId));
  }
  if (l.interface_version != ModuleInterfaceVersion) {
    sink.broken(RecordPart::linkage, "Linkage has interface version " + hex(l.interface_version) + ", expected " +
                                         hex(ModuleInterfaceVersion));
  }
  // The host calls both routines, whatever they do: neither may be missing.
  code_rule(image, address(l.start_routine), "Linkage start_routine", sink, RecordPart::linkage);
  code_rule(image, address(l.stop_routine), "Linkage stop_routine", sink, RecordPart::linkage);
  if (l.gauges[0] == nullptr) {
    sink.broken(RecordPart::linkage, "Linkage lists no gauge");
    return false;
  }
  // The list ends inside Linkage, after the module's one gauge; a second would never be shown.
  if (l.gauges[1] != nullptr) {
    sink.broken(RecordPart::linkage, "Linkage lists more than one gauge (no null after the first)");
  }
  if (!image.contains(l.gauges[0], sizeof(GaugeHeader))) {
    sink.broken(RecordPart::linkage, "the gauge header lies outside the module image");
    return false;
  }
  // Set only once the header is known to lie inside the image, since every later step dereferences
  // it.
  records.header = l.gauges[0];
  return true;
}

// Indexes 0 and 1 are safe because exports_rules checked room for two entries.
void import_table_rules(const ModuleRecords& records, RuleSink& sink) {
  const ImportEntry* imports = records.imports;
  if (imports[0].import_id != PanelServicesImportId) {
    sink.broken(RecordPart::import_table, "ImportTable's first entry has id " + hex(imports[0].import_id) +
                                              ", expected " + hex(PanelServicesImportId));
  }
  if (imports[1].import_id != 0 || imports[1].import_pointer != nullptr) {
    sink.broken(RecordPart::import_table, "ImportTable does not end after its first entry");
  }
}

// Requires linkage_rules to have returned true, so records.header lies inside the image.
void header_rules(const ModuleImage& image, const ModuleRecords& records, RuleSink& sink) {
  const GaugeHeader& h = *records.header;
  if (h.header_version != GaugeHeaderVersion) {
    sink.broken(RecordPart::header, "gauge header at " + image_offset(image, records.header) + ": header_version " +
                                        std::to_string(h.header_version) + ", expected " +
                                        std::to_string(GaugeHeaderVersion));
  }
  code_rule(image, address(h.gauge_callback), "gauge_callback", sink);
}

// Each byte is checked inside the image before it is read. A name with no NUL within MaxGaugeName
// bytes is reported and records.name is left unset.
void gauge_name_rules(const ModuleImage& image, ModuleRecords& records, RuleSink& sink) {
  const char* text = records.header->gauge_name;
  std::string name;
  for (std::size_t i = 0;; ++i) {
    if (i == MaxGaugeName || !image.contains(text + i, 1)) {
      sink.broken(RecordPart::gauge_name, "the gauge name is not a text inside the module image");
      return;
    }
    if (text[i] == '\0') break;
    name.push_back(text[i]);
  }
  records.name = name;
  if (name.empty()) {
    sink.broken(RecordPart::gauge_name, "the gauge name is empty: a panel names the gauge by it");
    return;
  }
  // Both flags scan the whole name, but the else-if below gives one message per name, with control
  // bytes taking precedence.
  bool upper = false, control = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL (0x7F) counts as a control byte, like the bytes below 0x20.
    control = control || byte < 0x20 || byte == 0x7F;
    upper = upper || (byte >= 'A' && byte <= 'Z');
  }
  // A panel configuration names the gauge in lower case: upper case or control bytes never match.
  const std::string shown = "the gauge name \"" + printable(name) + "\"";
  if (control) {
    sink.broken(RecordPart::gauge_name, shown + " holds control bytes");
  } else if (upper) {
    sink.broken(RecordPart::gauge_name, shown + " has upper-case letters; a gauge name is lower case");
  }
}

// records.chain receives each element the walk accepts, in drawing order. On a fault it holds the
// elements visited before the stop, and false is returned. next_list is passed on unchanged to the
// walk.
bool chain_rules(const ModuleImage& image, ModuleRecords& records, RuleSink& sink,
                 const std::function<void(std::size_t index, std::size_t entries)>& next_list) {
  ChainVisitor visitor;
  visitor.element = [&records](ElementHeader* record, std::size_t) { records.chain.push_back(record); };
  visitor.next_list = next_list;
  const std::optional<ChainFault> stop = walk_element_chain(image, *records.header, visitor);
  if (!stop) return true;
  sink.broken(RecordPart::chain, chain_fault_words(image, *stop));
  return false;
}

void element_rules(const ModuleImage& image, const ModuleRecords& records, RuleSink& sink) {
  // Maps each failure list to the first element that used it; for example, if elements 2 and 5
  // share one, element 5 is reported as sharing with element 2.
  std::map<const FailureList*, std::size_t> failure_owner;
  for (std::size_t i = 0; i < records.chain.size(); ++i) {
    ElementHeader& e = *records.chain[i];
    const std::string where = element_name(image, &e, i);
    if (e.gauge != records.header) {
      sink.broken(RecordPart::elements, where + ": gauge does not point back to the gauge header");
    }
    if (e.failure_list == nullptr || !image.contains(e.failure_list, sizeof(FailureList))) {
      sink.broken(RecordPart::failure_lists, where + ": failure_list is null or lies outside the module image");
    } else if (const auto [owner, fresh] = failure_owner.emplace(e.failure_list, i); !fresh) {
      sink.broken(RecordPart::failure_lists,
                  where + " shares its failure list with element " + std::to_string(owner->second));
    }
    // Dispatches on the kind the walk already accepted; static images have no extra rules of their
    // own.
    switch (e.element_kind) {
      case NeedleKind: needle_rules(image, e, where, sink); break;
      case StringKind: string_rules(image, e, where, sink); break;
      case IconKind: icon_rules(image, e, where, sink); break;
      case MovingImageKind: moving_image_rules(image, e, where, sink); break;
      default: break;  // a static image holds a bitmap and a place
    }
  }
  // The root check needs at least one element.
  if (records.chain.empty()) return;
  // The background gives the gauge its size and its origin.
  const ElementHeader& root = *records.chain.front();
  // The root must be a static image of BackgroundResourceId at (0, 0); any one of these differing
  // is a single report.
  if (root.element_kind != StaticImageKind || root.resource_id != BackgroundResourceId || root.position.x != 0 ||
      root.position.y != 0) {
    sink.broken(RecordPart::elements, "the root element, " + element_name(image, &root, 0) + " of bitmap " +
                                          hex(root.resource_id, 4) + " at (" + std::to_string(root.position.x) +
                                          ", " + std::to_string(root.position.y) +
                                          "), is not the background (a static image 0x100 at (0, 0))");
  }
}

// Reads the list as a small state machine: one parent, any number of children, the end of the
// parent, then the end of the list. A misplaced kind is reported and the state still advances, so
// reading stops after the expected number of non-child entries.
void mouse_rules(const ModuleImage& image, ModuleRecords& records, RuleSink& sink) {
  MouseRect* rect = records.header->mouse_rects;
  if (rect == nullptr) {
    sink.broken(RecordPart::mouse,
                "mouse_rects is null; a gauge without buttons still has parent, end of parent, end of list");
    return;
  }
  // parent, children..., end of parent, end of list
  enum { WantParent, InChildren, WantEnd, Done } state = WantParent;
  // Indexed by rect_kind, which the check below keeps at or below MouseEndOfParent, so the four
  // names follow the kind values in order.
  static const char* const kinds[] = {"the end of the list", "the parent", "a child", "the end of the parent"};
  // i and rect advance together; i counts entries for the limit and for messages.
  for (std::size_t i = 0; state != Done; ++i, ++rect) {
    if (i == MaxMouseRects) {
      sink.broken(RecordPart::mouse, "the mouse list has no end within " + std::to_string(MaxMouseRects) + " entries");
      return;
    }
    if (!image.contains(rect, sizeof(MouseRect))) {
      sink.broken(RecordPart::mouse,
                  "mouse rectangle " + std::to_string(i) + " at " + absolute(rect) + " lies outside the module image");
      return;
    }
    const MouseRect& r = *rect;
    const std::string where = rect_name(image, rect, i);
    if (r.rect_kind > MouseEndOfParent) {
      sink.broken(RecordPart::mouse, where + " has unknown kind " + std::to_string(r.rect_kind));
      return;
    }
    // Every entry with a known kind is kept, misplaced ones included.
    records.mouse_rects.push_back(rect);
    const auto expect = [&](uint32_t kind, const std::string& wanted) {
      if (r.rect_kind != kind) {
        sink.broken(RecordPart::mouse, where + " is " + kinds[r.rect_kind] + ", expected " + wanted);
      }
    };
    // Only in the children state does a child keep the state unchanged, through continue; a child
    // met elsewhere goes through the expectations below and is reported.
    if (state == InChildren && r.rect_kind == MouseChild) {
      // A button: clicked, the host calls its function; a box of no pixels takes no click.
      code_rule(image, address(r.mouse_function), where + ": mouse_function", sink);
      if (r.box.width <= 0 || r.box.height <= 0) {
        sink.broken(RecordPart::mouse,
                    where + ": box of " + std::to_string(r.box.width) + " x " + std::to_string(r.box.height));
      }
      continue;
    }
    // Non-child entries may have no function, but any function they give must lie in the code.
    if (r.mouse_function != nullptr && !image.in_code(address(r.mouse_function))) {
      sink.broken(RecordPart::callbacks, where + ": mouse_function does not point into the module's code");
    }
    switch (state) {
      case WantParent:
        expect(MouseParent, "the parent");
        state = InChildren;
        break;
      case InChildren:
        expect(MouseEndOfParent, "a child or the end of the parent");
        state = WantEnd;
        break;
      case WantEnd:
        expect(MouseEndOfList, "the end of the list");
        state = Done;
        break;
      case Done:
        break;
    }
  }
}

// Decodes every bitmap the elements name into bitmaps, keyed by resource id. The load lambda
// caches successes and remembers failed ids, so each bitmap is decoded and reported at most once.
void bitmap_rules(ModuleImage& image, const ModuleRecords& records, std::map<uint32_t, DecodedBitmap>& bitmaps,
                  RuleSink& sink) {
  std::set<uint32_t> broken;
  // The bitmap `id` decoded into `bitmaps`, or null; each broken one told once, for the first
  // element that names it.
  const auto load = [&](uint32_t id, const std::string& whose) -> const DecodedBitmap* {
    if (const auto it = bitmaps.find(id); it != bitmaps.end()) return &it->second;
    if (broken.contains(id)) return nullptr;
    const std::string what = "bitmap " + hex(id, 4) + whose;
    std::string fault;
    try {
      const auto bytes = image.bitmap(id);
      if (!bytes) {
        fault = what + " is missing from the module";
      } else {
        DecodedBitmap decoded = decode_dib(bytes->data(), bytes->size());
        // The decoder must give one rgb entry per pixel; for example, 4 x 3 needs 12.
        if (decoded.width <= 0 || decoded.height <= 0 ||
            decoded.rgb.size() != static_cast<std::size_t>(decoded.width) * decoded.height) {
          fault = what + " is malformed: no pixels";
        } else {
          // Returns a pointer into the map; std::map does not move nodes on later inserts, so
          // pointers handed out earlier stay valid.
          return &bitmaps.emplace(id, std::move(decoded)).first->second;
        }
      }
    } catch (const std::exception& e) {
      // A decoder exception becomes a message instead of stopping the checks.
      fault = what + " is malformed: " + e.what();
    }
    broken.insert(id);
    sink.broken(RecordPart::bitmaps, fault);
    return nullptr;
  };
  for (std::size_t i = 0; i < records.chain.size(); ++i) {
    ElementHeader& e = *records.chain[i];
    const std::string of = " of " + element_name(image, &e, i);
    const uint32_t id = e.resource_id;
    switch (e.element_kind) {
      case StaticImageKind:
      case NeedleKind:
        load(id, of);
        break;
      case IconKind: {
        const uint32_t frames = element_record<IconElement>(&e).frame_count;
        // Frame k is resource id + k; for example, 3 frames at 0x200 load 0x200, 0x201 and 0x202.
        // The loop is capped even when frame_count is too large.
        for (uint32_t k = 0; k < frames && k < MaxIconFrames; ++k) {
          load(id + k, " (frame " + std::to_string(k) + ")" + of);
        }
        break;
      }
      case MovingImageKind: {
        const DecodedBitmap* strip = load(id, of);
        const DecodedBitmap* window = load(id + 1, " (its window)" + of);
        // Checked only when both bitmaps decoded; for example, a window of 40 x 30 needs a strip
        // of 40 x 60.
        if (strip != nullptr && window != nullptr &&
            (strip->width != window->width || strip->height != 2 * window->height)) {
          sink.broken(RecordPart::bitmaps, element_name(image, &e, i) + ": window " + hex(id + 1, 4) + " is " +
                                               std::to_string(window->width) + " x " +
                                               std::to_string(window->height) + ", its strip " +
                                               std::to_string(strip->width) + " x " + std::to_string(strip->height) +
                                               "; the window has the strip's width and half its height");
        }
        break;
      }
      default:
        break;  // a string has no bitmap
    }
  }
}

// Every report passes through a counting wrapper. The function returns false early when a step
// leaves later steps nothing to read, and returns true only if no rule was broken anywhere.
bool record_rules(ModuleImage& image, ModuleRecords& records, std::map<uint32_t, DecodedBitmap>& bitmaps,
                  RuleSink& sink) {
  // Counts what goes through, so that a step that breaks a rule but reads on is told apart.
  struct Counting final : RuleSink {
    RuleSink& to;
    int count = 0;
    explicit Counting(RuleSink& sink) : to(sink) {}
    void broken(RecordPart part, const std::string& words) override {
      ++count;
      to.broken(part, words);
    }
  } counting(sink);
  // Short-circuit order matters: linkage_rules dereferences records.linkage, which is readable
  // only after exports_rules succeeds.
  if (!exports_rules(image, records, counting) || !linkage_rules(image, records, counting)) return false;
  import_table_rules(records, counting);
  header_rules(image, records, counting);
  gauge_name_rules(image, records, counting);
  // The element, mouse and bitmap steps walk records.chain, which would be partial after a fault.
  if (!chain_rules(image, records, counting)) return false;
  element_rules(image, records, counting);
  mouse_rules(image, records, counting);
  bitmap_rules(image, records, bitmaps, counting);
  return counting.count == 0;
}

// The count is range-checked before the multiplication, which keeps the byte size bounded. An
// empty span means a bad count or a table outside the image.
std::span<const NonlinearityPoint> calibration_table(const ModuleImage& image, const NeedleElement& needle) {
  const uint32_t count = needle.nonlinearity_count;
  if (count < 2 || count > MaxCalibrationPoints ||
      !image.contains(needle.nonlinearity, count * sizeof(NonlinearityPoint))) {
    return {};
  }
  return {needle.nonlinearity, count};
}

}  // namespace gaugehost
