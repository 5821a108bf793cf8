// Coverage-guided fuzzing of the play-script reader: any text gives commands or a GaugeError
// naming the line, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/errors.h"
#include "scripts/play_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const gaugehost::PlayScript script = gaugehost::PlayScript::parse(text, "fuzz.txt");
    for (const gaugehost::PlayCommand& c : script.commands) {
      if (c.line < 1 || (c.kind == gaugehost::PlayCommand::Render && (c.zoom < 1 || c.zoom > 64))) __builtin_trap();
    }
  } catch (const gaugehost::GaugeError& e) {
    if (std::string(e.what()).rfind("fuzz.txt:", 0) != 0) __builtin_trap();  // every fault names its line
  }
  return 0;
}
