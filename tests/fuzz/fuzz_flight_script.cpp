// Coverage-guided fuzzing of the flight-script reader: any text gives a flight or a GaugeError
// naming the line, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/errors.h"
#include "scripts/flight_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const gaugehost::FlightScript script = gaugehost::FlightScript::parse(text, "fuzz.txt");
    if (script.frame_count() < 0 || script.frame_count() > gaugehost::FlightScript::MaxFrames) __builtin_trap();
  } catch (const gaugehost::GaugeError& e) {
    if (std::string(e.what()).rfind("fuzz.txt:", 0) != 0) __builtin_trap();  // every fault names its line
  }
  return 0;
}
