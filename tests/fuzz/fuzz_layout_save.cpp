// Coverage-guided fuzzing of what serve's page saves (live/panel_save.h): any text gives the edits
// of a layout or a GaugeError, never a crash; edits it gives are made on a panel file whole or
// refused with a GaugeError naming the file, and a file they make reads back as a panel.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/errors.h"
#include "live/panel_save.h"
#include "scripts/panel_edit.h"
#include "scripts/panel_file.h"

namespace {

// A panel file with what the editor keeps: comments, a line ending of each kind, a key this host
// does not read, a gauge without a size.
const std::string Panel =
    "// a panel\r\n[Window Titles]\nWindow00=Main\n\n[Window00]\nsize_mm=882,784\nvisible=1\n"
    "gauge00=orvikradalt!orvikradalt, 24, 24, 435.2, 435.2  // dial\n"
    "gauge01=orviktq!orviktq, 520, 24\r\n"
    "gauge03=orvikstab!orvikstab , 77 ,519\n"
    "[Panel]\nbackground=2a2d30\n[Tokens]\nradalt = 614, 0.3, 1.6, ft, 0, 2000";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  gaugehost::live::LayoutSave save;
  try {
    save = gaugehost::live::read_layout_save(text);
  } catch (const gaugehost::GaugeError&) {
    return 0;
  }
  if (save.mark.empty() || save.edits.size() > gaugehost::MaxPanelEdits) __builtin_trap();
  try {
    const std::string edited = gaugehost::edit_panel_text(Panel, save.edits, "fuzz.cfg");
    if (edited.size() > gaugehost::PanelFile::MaxBytes) __builtin_trap();
    gaugehost::PanelFile::parse(edited, "fuzz.cfg").require_panel();
  } catch (const gaugehost::GaugeError& e) {
    if (std::string(e.what()).rfind("fuzz.cfg:", 0) != 0) __builtin_trap();  // every fault names the file
  }
  return 0;
}
