// The checks that read a loaded module without running its callbacks (the file's bytes alone:
// binary_checks.h): every record reached from Linkage before the host touches anything
// (RecordChecks: record_checks.cpp for Linkage, the header and the elements;
// mouse_and_bitmap_checks.cpp for the mouse list, the bitmaps and the positions). The rules the
// loader holds the records to are the loader's own (runtime/record_rules.h), reported here in
// its words; the checks of how a module is built come on top of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/abi/gauge_records.h"
#include "framework/abi/module_linkage.h"
#include "common/format.h"
#include "runtime/module_image.h"
#include "runtime/record_rules.h"
#include "validator/binary_checks.h"
#include "validator/report.h"

namespace gaugehost::validation {

class RecordChecks {
 public:
  RecordChecks(ModuleImage& image, const std::string& path, Sink& sink) : image_(image), path_(path), sink_(sink) {}

  // Returns false when the records break a rule of the loader's, or are too damaged to read on:
  // the gauge cannot run.
  bool run();

 private:
  // The loader's rules reported as FAILs under "records." and the part's name.
  class LoadRules final : public RuleSink {
   public:
    explicit LoadRules(Findings& findings) : findings_(findings) {}
    void broken(RecordPart part, const std::string& words) override;
    int count() const { return count_; }

   private:
    Findings& findings_;
    int count_ = 0;
  };

  std::string at(const void* p) const { return image_offset(image_, p); }
  bool inside(const void* p, std::size_t n) const { return p != nullptr && image_.contains(p, n); }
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
  LoadRules rules_{findings_};
  ModuleRecords records_;
  std::map<uint32_t, DecodedBitmap> bitmaps_;  // every one that decodes, by id
  std::size_t children_ = 0;
  int background_width_ = -1, background_height_ = -1;
};

}  // namespace gaugehost::validation
