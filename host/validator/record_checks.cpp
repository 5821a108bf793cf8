// Linkage, ImportTable, the gauge header and its name, the element chain and every element
// record, read as built: values, pointers, reserved words, failure lists (the mouse list, the
// bitmaps and the positions: mouse_and_bitmap_checks.cpp).
#include "validator/record_checks.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>

#include "runtime/record_chain.h"

namespace gaugehost::validation {
namespace {

// A text from module storage for a message: control bytes and bytes above 0x7E as \xNN.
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

// The first non-zero word of the reserved runs, as "reserved word N = 0x...", or an empty string.
std::string nonzero_reserved(const void* record, std::span<const ReservedRun> runs) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  for (const ReservedRun& run : runs) {
    for (std::size_t w = run.word; w < run.word + run.words; ++w) {
      uint32_t value;
      std::memcpy(&value, bytes + 4 * w, 4);
      if (value != 0) return "reserved word " + std::to_string(w) + " = " + hex(value);
    }
  }
  return {};
}

}  // namespace

std::string RecordChecks::element_name(std::size_t index) const {
  const ElementHeader* e = chain_[index];
  return "element " + std::to_string(index) + " (" + kind_name(e->element_kind) + " at " + at(e) + ")";
}

bool RecordChecks::run() {
  if (!linkage_checks()) {
    findings_.report_rest(sink_);
    return false;
  }
  const bool chain = chain_checks();
  findings_.report(sink_, "records.chain", std::to_string(chain_.size()) +
                                               " elements in one loop-free chain, each next_list one element and a "
                                               "null, the last null");
  if (!chain) {
    findings_.report_rest(sink_);
    return false;
  }
  element_checks();
  std::map<std::string, int> kinds;
  for (const ElementHeader* e : chain_) ++kinds[kind_name(e->element_kind)];
  std::string listed;
  for (const auto& [kind, count] : kinds) listed += (listed.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
  findings_.report(sink_, "records.elements", "every element well-formed (" + listed + ")");
  findings_.report(sink_, "records.callbacks", "every callback points into the module's code");
  findings_.report(sink_, "records.reserved", "every reserved word of the header and the elements is zero");
  findings_.report(sink_, "records.image_flags", "every element stores image_flags 0x83 at load");
  findings_.report(sink_, "records.failure_lists", "each element has its own all-zero failure list");
  mouse_checks();
  findings_.report(sink_, "records.mouse", "mouse list: parent, " +
                                               std::to_string(header_->mouse_rects == nullptr ? 0 : children_) +
                                               " children, end of parent, end of list");
  bitmap_checks();
  findings_.report(sink_, "records.bitmaps", "every bitmap the elements name is present and decodes; masks and "
                                             "frames match");
  findings_.report(sink_, "records.positions", "every element and every button lies on the gauge");
  findings_.report_rest(sink_);
  return true;
}

bool RecordChecks::linkage_checks() {
  linkage_ = static_cast<ModuleLinkage*>(image_.symbol("Linkage"));
  auto* imports = static_cast<ImportEntry*>(image_.symbol("ImportTable"));
  if (linkage_ == nullptr || imports == nullptr) {
    sink_.fail("records.exports", std::string("the module exports no ") + (linkage_ == nullptr ? "Linkage" : "ImportTable"));
    return false;
  }
  if (!inside(linkage_, sizeof(ModuleLinkage)) || !inside(imports, 2 * sizeof(ImportEntry))) {
    sink_.fail("records.exports", "Linkage or ImportTable lies outside the module image");
    return false;
  }
  // Offsets in messages count from where the image starts, as the runner's own do.
  base_ = image_.load_address();
  if (!is_native_build(path_)) {
    if (image_.symbol_by_ordinal(1) != linkage_ || image_.symbol_by_ordinal(2) != imports) {
      sink_.fail("records.exports", "ordinal 1 is not Linkage or ordinal 2 is not ImportTable");
    } else {
      sink_.pass("records.exports", "Linkage at ordinal 1 (" + at(linkage_) + "), ImportTable at ordinal 2 (" +
                                        at(imports) + ")");
    }
  } else {
    sink_.pass("records.exports", "Linkage at " + at(linkage_) + ", ImportTable at " + at(imports));
  }

  // Linkage
  const ModuleLinkage& l = *linkage_;
  if (l.module_id != ModuleLinkageId) fault("records.linkage", "module_id " + hex(l.module_id) + ", expected 0x13");
  if (l.interface_version != ModuleInterfaceVersion) {
    fault("records.linkage", "interface_version " + hex(l.interface_version) + ", expected 0x800");
  }
  if (!code(reinterpret_cast<const void*>(l.start_routine))) {
    fault("records.linkage", "start_routine does not point into the module's code");
  }
  if (!code(reinterpret_cast<const void*>(l.stop_routine))) {
    fault("records.linkage", "stop_routine does not point into the module's code");
  }
  if (l.reserved_w3[0] != 0 || l.reserved_w3[1] != 0) fault("records.linkage", "a reserved word of Linkage is set");
  if (l.gauges[1] != nullptr) fault("records.linkage", "the gauge list holds more than one gauge (no null after the first)");
  header_ = l.gauges[0];
  if (header_ == nullptr || !inside(header_, sizeof(GaugeHeader))) {
    fault("records.linkage", "the gauge header lies outside the module image");
    findings_.report(sink_, "records.linkage", "");
    return false;
  }
  findings_.report(sink_, "records.linkage",
                   "module_id 0x13, interface_version 0x800, routines in code, one gauge at " + at(header_));

  // ImportTable, as built: the host has not written its pointer yet.
  if (imports[0].import_id != PanelServicesImportId) {
    fault("records.import_table", "first entry has id " + hex(imports[0].import_id) + ", expected 0xF");
  }
  if (imports[0].import_pointer != nullptr) fault("records.import_table", "first entry's pointer is not null as built");
  if (imports[1].import_id != 0 || imports[1].import_pointer != nullptr) {
    fault("records.import_table", "the table does not end after its first entry");
  }
  findings_.report(sink_, "records.import_table", "one entry 0xF with a null pointer, then the end");

  // Header
  const GaugeHeader& h = *header_;
  if (h.header_version != GaugeHeaderVersion) {
    fault("records.header", "header_version " + std::to_string(h.header_version) + ", expected 800 (header at " +
                                at(header_) + ")");
  }
  if (h.host_word_w11 != GaugeHostWord) {
    warning("records.header", "word 11 is " + std::to_string(h.host_word_w11) + ", every module stores 100");
  }
  for (const ReservedRun& run : GaugeHeaderReserved) {
    if (const std::string word = nonzero_reserved(header_, {&run, 1}); !word.empty()) {
      fault("records.reserved", "gauge header at " + at(header_) + ": " + word);
    }
  }
  if (!code(reinterpret_cast<const void*>(h.gauge_callback))) {
    fault("records.callbacks", "gauge_callback does not point into the module's code");
  }
  findings_.report(sink_, "records.header", "header_version 800 at " + at(header_));

  // The name: lower case, NUL-terminated, inside the image.
  name_.clear();
  bool terminated = false;
  for (std::size_t i = 0; i < MaxGaugeName && inside(h.gauge_name + i, 1); ++i) {
    if (h.gauge_name[i] == '\0') {
      terminated = true;
      break;
    }
    name_.push_back(h.gauge_name[i]);
  }
  if (!terminated || name_.empty()) {
    fault("records.gauge_name", "the gauge name is not a non-empty text inside the module image");
  } else {
    // The panel configuration names the gauge: upper case or control bytes never match it.
    bool upper = false, control = false, other = false;
    for (const char c : name_) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        control = true;
      } else if (std::isupper(byte)) {
        upper = true;
      } else if (!(std::islower(byte) || std::isdigit(byte) || c == '_')) {
        other = true;
      }
    }
    const std::string shown = "the gauge name \"" + printable(name_) + "\"";
    if (control) {
      fault("records.gauge_name", shown + " holds control bytes");
    } else if (upper) {
      fault("records.gauge_name", shown + " has upper-case letters; a gauge name is lower case");
    } else if (other) {
      warning("records.gauge_name", shown + " is not lower case letters and digits");
    }
    const std::string stem = std::filesystem::path(path_).stem().string();
    if (stem != name_) {
      warning("records.gauge_name", "the gauge is named \"" + printable(name_) + "\", the file " + stem);
    }
  }
  findings_.report(sink_, "records.gauge_name", "gauge \"" + printable(name_) + "\", named like its file");
  return true;
}

// The chain as the loader walks it (record_chain.h), and more strictly: every next_list is one
// element and a null, the last element's next_list null.
bool RecordChecks::chain_checks() {
  ChainVisitor visitor;
  visitor.element = [this](ElementHeader* record, std::size_t) { chain_.push_back(record); };
  visitor.next_list = [this](std::size_t index, std::size_t entries) {
    if (entries == 0) {
      fault("records.chain", element_name(index) + ": next_list is an empty list; the last element's next_list must be null");
    } else if (entries > 1) {
      fault("records.chain", element_name(index) + ": next_list holds more than one element");
    }
  };
  const std::optional<ChainFault> stop = walk_element_chain(image_, *header_, visitor);
  if (!stop) return true;
  const std::string where = "element " + std::to_string(stop->index);
  const ElementHeader* e = stop->record;
  switch (stop->kind) {
    case ChainFault::cell_outside:
      fault("records.chain", "the element_list cell lies outside the module image");
      break;
    case ChainFault::no_root:
      fault("records.chain", "the element_list cell holds no root element");
      break;
    case ChainFault::outside:
      fault("records.chain", where + " at " + at(e) + " lies outside the module image");
      break;
    case ChainFault::loops:
      fault("records.chain", "the chain loops: " + where + " is the element at " + at(e) + " again");
      break;
    case ChainFault::too_many:
      fault("records.chain", "more than " + std::to_string(MaxChainElements) + " elements");
      break;
    case ChainFault::unknown_kind:
      fault("records.chain", where + " at " + at(e) + " has unknown element kind " + std::to_string(e->element_kind));
      break;
    case ChainFault::past_end:
      fault("records.chain", where + " (" + kind_name(e->element_kind) + ") runs past the end of the module image");
      break;
    case ChainFault::list_unterminated:
      fault("records.chain", element_name(stop->index) + ": next_list has no null terminator within " +
                                 std::to_string(MaxNextListEntries) + " entries");
      break;
    case ChainFault::list_outside:
      fault("records.chain", element_name(stop->index) + ": next_list lies outside the module image");
      break;
  }
  return false;
}

void RecordChecks::element_checks() {
  std::map<const FailureList*, std::size_t> failure_owner;
  int statics = 0;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    ElementHeader& e = *chain_[i];
    const std::string where = element_name(i);
    if (e.gauge != header_) fault("records.elements", where + ": gauge does not point back to the gauge header");
    if (e.image_flags != DefaultImageFlags) {
      fault("records.image_flags", where + ": image_flags " + hex(e.image_flags, 8) + " at load, expected 0x00000083");
    }
    if (const std::string word = nonzero_reserved(&e, element_reserved_runs(e.element_kind)); !word.empty()) {
      fault("records.reserved", where + ": " + word);
    }
    if (e.element_kind != NeedleKind && (e.pivot.x != 0 || e.pivot.y != 0)) {
      warning("records.elements", where + ": pivot (" + std::to_string(e.pivot.x) + ", " + std::to_string(e.pivot.y) +
                                      ") on an element that is no needle");
    }
    // Failure list: its own, inside, all zero.
    if (e.failure_list == nullptr || !inside(e.failure_list, sizeof(FailureList))) {
      fault("records.failure_lists", where + ": failure_list is null or lies outside the module image");
    } else {
      const auto [it, fresh] = failure_owner.emplace(e.failure_list, i);
      if (!fresh) {
        fault("records.failure_lists", where + " shares its failure list with element " + std::to_string(it->second));
      }
      for (const uint32_t word : e.failure_list->reserved_w0) {
        if (word != 0) {
          fault("records.failure_lists", where + ": failure list word " + hex(word) + " is not zero");
          break;
        }
      }
    }
    auto callback = [&](const void* function, const char* what) {
      if (!code(function)) fault("records.callbacks", where + ": " + what + " does not point into the module's code");
    };
    switch (e.element_kind) {
      case StaticImageKind:
        ++statics;
        break;
      case NeedleKind: {
        auto& needle = element_record<NeedleElement>(&e);
        callback(reinterpret_cast<const void*>(needle.value_callback), "value_callback");
        const uint32_t count = needle.nonlinearity_count;
        if (count < 2 || count > MaxCalibrationPoints) {
          fault("records.elements", where + ": calibration table of " + std::to_string(count) + " points");
        } else if (!inside(needle.nonlinearity, count * sizeof(NonlinearityPoint))) {
          fault("records.elements", where + ": the calibration table lies outside the module image");
        } else {
          for (uint32_t k = 0; k < count; ++k) {
            const NonlinearityPoint& p = needle.nonlinearity[k];
            if (p.point.x == e.position.x && p.point.y == e.position.y) {
              fault("records.elements", where + ": calibration point " + std::to_string(k) + " lies on the pivot");
            }
            if (!std::isfinite(p.value)) {
              fault("records.elements", where + ": calibration point " + std::to_string(k) + " has value " + number(p.value));
            }
            if (p.reserved_w4[0] != 0 || p.reserved_w4[1] != 0) {
              fault("records.reserved", where + ": calibration point " + std::to_string(k) + " has a reserved word set");
            }
          }
        }
        break;
      }
      case StringKind: {
        auto& string = element_record<StringElement>(&e);
        callback(reinterpret_cast<const void*>(string.update_callback), "update_callback");
        if (e.resource_id != NoResource) {
          fault("records.elements", where + ": resource_id " + hex(e.resource_id) + ", a string has none (0xFFFFFFFF)");
        }
        if (string.text_buffer != nullptr) {
          fault("records.elements", where + ": text_buffer is set as stored; the host attaches it");
        }
        const std::size_t face = strnlen(string.font_face, sizeof string.font_face);
        if (face == sizeof string.font_face || face == 0) {
          fault("records.elements", where + ": font_face is not a NUL-terminated name within 32 bytes");
        } else {
          for (std::size_t k = face; k < sizeof string.font_face; ++k) {
            if (string.font_face[k] != '\0') {
              warning("records.elements", where + ": font_face is not padded with NULs");
              break;
            }
          }
        }
        if (string.box_size.width == 0 || string.box_size.height == 0 || string.box_size.width > MaxBoxSide ||
            string.box_size.height > MaxBoxSide) {
          fault("records.elements", where + ": text box of " + std::to_string(string.box_size.width) + " x " +
                                        std::to_string(string.box_size.height));
        }
        break;
      }
      case IconKind: {
        auto& icon = element_record<IconElement>(&e);
        callback(reinterpret_cast<const void*>(icon.value_callback), "value_callback");
        if (icon.frame_count == 0 || icon.frame_count > MaxIconFrames) {
          fault("records.elements", where + ": icon of " + std::to_string(icon.frame_count) + " frames");
        }
        break;
      }
      case MovingImageKind: {
        auto& moving = element_record<MovingImageElement>(&e);
        callback(reinterpret_cast<const void*>(moving.x_callback), "x_callback");
        callback(reinterpret_cast<const void*>(moving.y_callback), "y_callback");
        if (!std::isfinite(moving.y_min) || !std::isfinite(moving.y_max) || moving.y_min == moving.y_max) {
          fault("records.elements", where + ": y_min " + number(moving.y_min) + " and y_max " + number(moving.y_max) +
                                        " give no range");
        }
        break;
      }
      default:
        break;
    }
  }
  ElementHeader& root = *chain_.front();
  if (root.element_kind != StaticImageKind || root.resource_id != BackgroundResourceId || root.position.x != 0 ||
      root.position.y != 0) {
    fault("records.elements", "the root element is not the background (a static image 0x100 at (0, 0))");
  }
  if (statics != 1) {
    warning("records.elements", std::to_string(statics) + " static images; a gauge has exactly one, its background");
  }
}

}  // namespace gaugehost::validation
