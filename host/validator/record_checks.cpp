// Linkage, ImportTable, the gauge header and its name, the element chain and every element
// record, read as built: first the loader's rules (runtime/record_rules.h), then how the module
// is built: reserved words, image_flags and the host's own pointers as they are stored, failure
// lists all zero (the mouse list, the bitmaps and the positions: mouse_and_bitmap_checks.cpp).
#include "validator/record_checks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>

namespace gaugehost::validation {
namespace {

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

void RecordChecks::LoadRules::broken(RecordPart part, const std::string& words) {
  ++count_;
  findings_.fault(std::string("records.") + record_part_name(part), words);
}

std::string RecordChecks::element_name(std::size_t index) const {
  return gaugehost::element_name(image_, records_.chain[index], index);
}

bool RecordChecks::run() {
  if (!linkage_checks()) {
    findings_.report_rest(sink_);
    return false;
  }
  const bool chain = chain_checks();
  findings_.report(sink_, "records.chain", std::to_string(records_.chain.size()) +
                                               " elements in one loop-free chain, each next_list one element and a "
                                               "null, the last null");
  if (!chain) {
    findings_.report_rest(sink_);
    return false;
  }
  element_checks();
  std::map<std::string, int> kinds;
  for (const ElementHeader* e : records_.chain) ++kinds[kind_name(e->element_kind)];
  std::string listed;
  for (const auto& [kind, count] : kinds) listed += (listed.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
  findings_.report(sink_, "records.elements", "every element well-formed (" + listed + ")");
  findings_.report(sink_, "records.callbacks", "every callback points into the module's code");
  findings_.report(sink_, "records.reserved", "every reserved word of the header and the elements is zero");
  findings_.report(sink_, "records.image_flags", "every element stores image_flags 0x83 at load");
  findings_.report(sink_, "records.failure_lists", "each element has its own all-zero failure list");
  mouse_checks();
  findings_.report(sink_, "records.mouse", "mouse list: parent, " + std::to_string(children_) +
                                               " children, end of parent, end of list");
  bitmap_checks();
  findings_.report(sink_, "records.bitmaps", "every bitmap the elements name is present and decodes; masks and "
                                             "frames match");
  findings_.report(sink_, "records.positions", "every element and every button lies on the gauge");
  findings_.report_rest(sink_);
  // A module that breaks a rule of the loader's is refused by it: there is no gauge to run.
  return rules_.count() == 0;
}

bool RecordChecks::linkage_checks() {
  if (!exports_rules(image_, records_, rules_)) {
    findings_.report(sink_, "records.exports", "");
    return false;
  }
  const ModuleLinkage* linkage = records_.linkage;
  const ImportEntry* imports = records_.imports;
  // The simulator's loader finds the two records by their ordinals; a native build has none.
  if (!is_native_build(path_)) {
    if (image_.symbol_by_ordinal(1) != linkage || image_.symbol_by_ordinal(2) != imports) {
      fault("records.exports", "ordinal 1 is not Linkage or ordinal 2 is not ImportTable");
    }
    findings_.report(sink_, "records.exports",
                     "Linkage at ordinal 1 (" + at(linkage) + "), ImportTable at ordinal 2 (" + at(imports) + ")");
  } else {
    findings_.report(sink_, "records.exports", "Linkage at " + at(linkage) + ", ImportTable at " + at(imports));
  }

  const bool header = linkage_rules(image_, records_, rules_);
  if (linkage->reserved_w3[0] != 0 || linkage->reserved_w3[1] != 0) {
    fault("records.linkage", "a reserved word of Linkage is set");
  }
  if (!header) {
    findings_.report(sink_, "records.linkage", "");
    return false;
  }
  findings_.report(sink_, "records.linkage",
                   "module_id 0x13, interface_version 0x800, routines in code, one gauge at " + at(records_.header));

  // ImportTable as built: the host has not written its pointer yet.
  import_table_rules(records_, rules_);
  if (imports[0].import_pointer != nullptr) fault("records.import_table", "first entry's pointer is not null as built");
  findings_.report(sink_, "records.import_table", "one entry 0xF with a null pointer, then the end");

  header_rules(image_, records_, rules_);
  const GaugeHeader& h = *records_.header;
  if (h.host_word_w11 != GaugeHostWord) {
    warning("records.header", "word 11 is " + std::to_string(h.host_word_w11) + ", every module stores 100");
  }
  for (const ReservedRun& run : GaugeHeaderReserved) {
    if (const std::string word = nonzero_reserved(&h, {&run, 1}); !word.empty()) {
      fault("records.reserved", "gauge header at " + at(&h) + ": " + word);
    }
  }
  findings_.report(sink_, "records.header", "header_version 800 at " + at(&h));

  const int broken = rules_.count();
  gauge_name_rules(image_, records_, rules_);
  const std::string& name = records_.name;
  if (rules_.count() == broken) {
    // Beyond the loader's rule: names that a panel file spells awkwardly, or that differ from the
    // file's, which is how people look for a gauge.
    const bool other = std::any_of(name.begin(), name.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return !(std::islower(byte) || std::isdigit(byte) || c == '_');
    });
    if (other) {
      warning("records.gauge_name", "the gauge name \"" + printable(name) + "\" is not lower case letters and digits");
    }
  }
  const std::string stem = std::filesystem::path(path_).stem().string();
  if (!name.empty() && stem != name) {
    warning("records.gauge_name", "the gauge is named \"" + printable(name) + "\", the file " + stem);
  }
  findings_.report(sink_, "records.gauge_name", "gauge \"" + printable(name) + "\", named like its file");
  return true;
}

// The chain as the loader walks it, and the way every module builds it: each next_list one
// element and a null, the last element's next_list null. A list of several elements or an empty
// one is no broken record (the host draws a tree in its order), only not the usual build.
bool RecordChecks::chain_checks() {
  return chain_rules(image_, records_, rules_, [this](std::size_t index, std::size_t entries) {
    const std::string where = gaugehost::element_name(image_, records_.chain[index], index);
    if (entries == 0) {
      warning("records.chain", where + ": next_list is an empty list; the last element's next_list is null");
    } else if (entries > 1) {
      warning("records.chain", where + ": next_list holds " + std::to_string(entries) +
                                   " elements; the host draws each with what follows it before the next");
    }
  });
}

void RecordChecks::element_checks() {
  element_rules(image_, records_, rules_);
  int statics = 0;
  for (std::size_t i = 0; i < records_.chain.size(); ++i) {
    ElementHeader& e = *records_.chain[i];
    const std::string where = element_name(i);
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
    if (inside(e.failure_list, sizeof(FailureList))) {
      for (const uint32_t word : e.failure_list->reserved_w0) {
        if (word != 0) {
          fault("records.failure_lists", where + ": failure list word " + hex(word) + " is not zero");
          break;
        }
      }
    }
    switch (e.element_kind) {
      case StaticImageKind:
        ++statics;
        break;
      case NeedleKind: {
        const auto table = calibration_table(image_, element_record<NeedleElement>(&e));
        for (std::size_t k = 0; k < table.size(); ++k) {
          if (table[k].reserved_w4[0] != 0 || table[k].reserved_w4[1] != 0) {
            fault("records.reserved", where + ": calibration point " + std::to_string(k) + " has a reserved word set");
          }
        }
        break;
      }
      case StringKind: {
        auto& string = element_record<StringElement>(&e);
        if (string.text_buffer != nullptr) {
          fault("records.elements", where + ": text_buffer is set as stored; the host attaches it");
        }
        const std::size_t face = strnlen(string.font_face, sizeof string.font_face);
        for (std::size_t k = face; face > 0 && k < sizeof string.font_face; ++k) {
          if (string.font_face[k] != '\0') {
            warning("records.elements", where + ": font_face is not padded with NULs");
            break;
          }
        }
        break;
      }
      default:
        break;
    }
  }
  if (statics != 1) {
    warning("records.elements", std::to_string(statics) + " static images; a gauge has exactly one, its background");
  }
}

}  // namespace gaugehost::validation
