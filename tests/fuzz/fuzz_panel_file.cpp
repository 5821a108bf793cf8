// Coverage-guided fuzzing of the panel-file reader: any text gives a panel description or a
// GaugeError naming the file (and line), never a crash; what it gives keeps its bounds, and every
// token name it read resolves to itself.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/draw.h"
#include "common/errors.h"
#include "scripts/panel_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const gaugehost::PanelFile file = gaugehost::PanelFile::parse(text, "fuzz.cfg");
    if (file.width < 0 || file.width > gaugehost::MaxImageSide || file.height < 0 ||
        int64_t{file.width} * file.height > gaugehost::MaxImagePixels) {
      __builtin_trap();
    }
    if (file.gauges.size() > gaugehost::PanelFile::MaxGauges) __builtin_trap();
    for (std::size_t i = 1; i < file.gauges.size(); ++i) {
      if (file.gauges[i - 1].number >= file.gauges[i].number) __builtin_trap();  // in order, once each
    }
    for (const auto& entry : file.gauges) {
      const double scale = entry.scale_for(512, 300);
      if (!(scale > 0.0 && scale <= 1.0)) __builtin_trap();  // what the panel's scaler takes
    }
    for (const auto& name : file.tokens.all()) {
      if (file.tokens.resolve(name.name).token != name.token) __builtin_trap();
      if (!std::isfinite(name.raw(1.0)) && std::isfinite(name.scale) && std::fabs(name.scale) < 1e300 &&
          std::fabs(name.offset) < 1e300) {
        __builtin_trap();
      }
    }
    // Each input's conversion within its bounds, and one input a token.
    for (std::size_t i = 0; i < file.inputs.size(); ++i) {
      const gaugehost::PanelInput& input = file.inputs[i];
      if (!(std::fabs(input.factor) <= gaugehost::PanelInput::MaxFactor) || input.factor == 0.0 ||
          !(std::fabs(input.offset) <= gaugehost::PanelInput::MaxOffset)) {
        __builtin_trap();
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (file.inputs[j].token.token == input.token.token) __builtin_trap();
      }
    }
    for (const std::string& warning : file.warnings) {
      if (warning.rfind("fuzz.cfg:", 0) != 0) __builtin_trap();
    }
    try {
      file.require_panel();
    } catch (const gaugehost::GaugeError& e) {
      if (std::string(e.what()).rfind("fuzz.cfg: ", 0) != 0) __builtin_trap();
    }
  } catch (const gaugehost::GaugeError& e) {
    if (std::string(e.what()).rfind("fuzz.cfg:", 0) != 0) __builtin_trap();  // every fault names the file
  }
  return 0;
}
