// Coverage-guided fuzzing of the flight-script reader and of the recording reader (a text whose
// first line is a recording's header, read and played whole through the reader and player that
// stream a recording from its file): any text gives a flight or a GaugeError naming the script,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/errors.h"
#include "scripts/flight_script.h"
#include "scripts/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const gaugehost::TokenNames names = [] {
    gaugehost::TokenNames n;
    n.add({.name = "radalt", .token = 614, .scale = 0.5, .offset = 0.0, .unit = "ft"});
    n.add({.name = "mstr", .token = 364});
    return n;
  }();
  try {
    if (gaugehost::FlightScript::is_recording(text)) {
      gaugehost::ScriptContext context{&names, nullptr};
      context.frames_per_second = 10;
      const gaugehost::FlightScript script = gaugehost::FlightScript::from_recording(text, "fuzz.txt", context);
      if (script.frame_count() < 1 || script.frame_count() > gaugehost::FlightScript::MaxFrames) __builtin_trap();
    } else {
      const gaugehost::FlightScript script = gaugehost::FlightScript::parse(text, "fuzz.txt");
      if (script.frame_count() < 0 || script.frame_count() > gaugehost::FlightScript::MaxFrames) __builtin_trap();
    }
  } catch (const gaugehost::GaugeError& e) {
    if (std::string(e.what()).rfind("fuzz.txt:", 0) != 0) __builtin_trap();  // every fault names its script
  }
  return 0;
}
