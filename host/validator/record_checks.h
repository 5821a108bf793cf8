// The checks that read a loaded module without running its callbacks (the file's bytes alone:
// binary_checks.h): every record reached from Linkage before the host touches anything
// (RecordChecks: record_checks.cpp for Linkage, the header and the elements;
// mouse_and_bitmap_checks.cpp for the mouse list, the bitmaps and the positions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/abi/gauge_records.h"
#include "framework/abi/module_linkage.h"
#include "common/format.h"
#include "runtime/module_image.h"
#include "validator/binary_checks.h"
#include "validator/report.h"

namespace gaugehost::validation {

class RecordChecks {
 public:
  RecordChecks(ModuleImage& image, const std::string& path, Sink& sink) : image_(image), path_(path), sink_(sink) {}

  // Returns false when the records are too damaged to run the gauge.
  bool run();

 private:
  // An address as an offset from the start of the image: "+0x1234".
  std::string at(const void* p) const {
    std::string text = "+";
    text += hex(reinterpret_cast<uintptr_t>(p) - base_);
    return text;
  }
  bool inside(const void* p, std::size_t n) const { return p != nullptr && image_.contains(p, n); }
  bool code(const void* p) const { return p != nullptr && image_.in_code(p); }
  // "element 2 (string at +0x1234)".
  std::string element_name(std::size_t index) const;
  void fault(const std::string& check, const std::string& message) { findings_.fault(check, message); }
  void warning(const std::string& check, const std::string& message) { findings_.warning(check, message); }
  bool linkage_checks();
  bool chain_checks();
  void element_checks();
  void mouse_checks();
  void bitmap_checks();

  ModuleImage& image_;
  std::string path_;
  Sink& sink_;
  Findings findings_;
  uintptr_t base_ = 0;
  ModuleLinkage* linkage_ = nullptr;
  GaugeHeader* header_ = nullptr;
  std::string name_;
  std::vector<ElementHeader*> chain_;
  std::size_t children_ = 0;
  int background_width_ = -1, background_height_ = -1;
};

}  // namespace gaugehost::validation
