// The rules a module's records must keep for the host to load them, written once for the loader
// and the validator: the loader stops at the first rule a module breaks, the validator reports
// every one, both in the words given here. A broken rule means the host cannot read the records
// or cannot use what they say: a pointer that leaves the image or the code, a list without its
// end, a count, size or value that gives no picture, a name no panel can use, a bitmap that is
// not there. The validator holds a module to more than these (reserved words zero, image_flags
// and the host's own pointers as built, plain parent and end entries of the mouse list, positions
// on the gauge, and its warnings); those are about how a module is built, and a host that reads
// the records as the rules below have them draws and runs the gauge all the same.
//
// Each step reads what the steps before it found (ModuleRecords), so the steps run in the order
// below; a step that returns false found records it cannot read further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "framework/abi/gauge_records.h"
#include "framework/abi/module_linkage.h"
#include "runtime/module_image.h"

namespace gaugehost {

// What a broken rule is about; the validator reports each part under a check of its own
// ("records." and the part's name).
enum class RecordPart { exports, linkage, import_table, header, gauge_name, chain, elements, callbacks,
                        failure_lists, mouse, bitmaps };
const char* record_part_name(RecordPart part);

// Where broken rules go: the loader throws at the first, the validator notes each and goes on.
class RuleSink {
 public:
  virtual void broken(RecordPart part, const std::string& words) = 0;

 protected:
  ~RuleSink() = default;
};

// The records reached from a module's exports, as far as the rules have read them.
struct ModuleRecords {
  ModuleLinkage* linkage = nullptr;
  ImportEntry* imports = nullptr;
  GaugeHeader* header = nullptr;         // set once it lies inside the image
  std::string name;                      // the gauge name, once it is a text inside the image
  std::vector<ElementHeader*> chain;     // drawing order, every record inside the image
  std::vector<MouseRect*> mouse_rects;   // from the parent on, each inside the image
};

// An address as an offset from the start of the image, as every message shows one: "+0x1234".
std::string image_offset(const ModuleImage& image, const void* address);
// "element 2 (string at +0x1234)".
std::string element_name(const ModuleImage& image, const ElementHeader* record, std::size_t index);
// Module text for a message: control bytes and bytes above 0x7E as \xNN.
std::string printable(const std::string& text);

// Linkage and ImportTable exported, each whole inside the image (ImportTable with its end).
bool exports_rules(ModuleImage& image, ModuleRecords& records, RuleSink& sink);
// Linkage: its id and version, both routines in the module's code, one gauge and then null, the
// gauge header inside the image. False when there is no header to read.
bool linkage_rules(const ModuleImage& image, ModuleRecords& records, RuleSink& sink);
// ImportTable: the panel services' id first, then the end.
void import_table_rules(const ModuleRecords& records, RuleSink& sink);
// The gauge header: its version, gauge_callback in the module's code.
void header_rules(const ModuleImage& image, const ModuleRecords& records, RuleSink& sink);
// The gauge name: a text inside the image, not empty, no control bytes, no upper case (a panel
// names the gauge by it in lower case).
void gauge_name_rules(const ModuleImage& image, ModuleRecords& records, RuleSink& sink);
// The element chain (record_chain.h): false when the walk stopped. `next_list` is told the size
// of every list read, for a caller that holds the chain to more.
bool chain_rules(const ModuleImage& image, ModuleRecords& records, RuleSink& sink,
                 const std::function<void(std::size_t index, std::size_t entries)>& next_list = {});
// Every element of the chain: back to its header, its own failure list inside the image, its
// callbacks in the module's code, what its kind needs to be drawn; the root the background.
void element_rules(const ModuleImage& image, const ModuleRecords& records, RuleSink& sink);
// The mouse list: parent, children, end of parent, end of list, inside the image and ended
// within MaxMouseRects entries; every child a button with a box and its function in the code.
void mouse_rules(const ModuleImage& image, ModuleRecords& records, RuleSink& sink);
// Every bitmap the elements name present and decoding into `bitmaps`, by id; each moving image's
// window the width of its strip and half its height.
void bitmap_rules(ModuleImage& image, const ModuleRecords& records, std::map<uint32_t, DecodedBitmap>& bitmaps,
                  RuleSink& sink);

// Every step above in order, as far as the records can be read; false when a rule broke.
bool record_rules(ModuleImage& image, ModuleRecords& records, std::map<uint32_t, DecodedBitmap>& bitmaps,
                  RuleSink& sink);

// A needle's calibration table when it can be read (2 to MaxCalibrationPoints points inside the
// image), else empty.
std::span<const NonlinearityPoint> calibration_table(const ModuleImage& image, const NeedleElement& needle);

}  // namespace gaugehost
