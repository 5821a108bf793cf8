// A gauge as the host knows it without running its module: what its records say (the model, sent
// once by the module's runner when it is loaded) and what its elements show after an update (the
// results, sent after every request). Both are plain values, so the core draws a gauge and
// writes its state without a pointer into module memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>


namespace gaugehost {

// Bounds on what a module may describe; beyond them the records are taken as damaged. The
// loader and the validator hold the records to them, and the host holds a runner's model to them.
inline constexpr std::size_t MaxChainElements = 4096;
inline constexpr std::size_t MaxNextListEntries = 256;
inline constexpr std::size_t MaxMouseRects = 4096;
inline constexpr uint32_t MaxCalibrationPoints = 256;
inline constexpr uint32_t MaxIconFrames = 256;
inline constexpr uint32_t MaxBoxSide = 16384;
inline constexpr std::size_t MaxGaugeName = 256;

// A needle's calibration point: the value, and the angle the needle points at for it.
struct CalibrationPoint {
  double value;
  double angle_rad;  // clockwise from +x, y down, in (-pi, pi]
  bool operator==(const CalibrationPoint&) const = default;
};

// One element of the chain, as its record stood when the gauge was loaded.
struct ElementModel {
  uint32_t kind = 0;  // ElementKind
  uint32_t resource_id = 0;
  int32_t pivot_x = 0, pivot_y = 0;            // needle
  std::vector<CalibrationPoint> calibration;   // needle
  uint32_t frame_count = 0;                    // icon: frames resource_id .. resource_id + count - 1
  double y_min = 0.0, y_max = 0.0;             // moving image; its window is resource_id + 1
  uint32_t box_width = 0, box_height = 0;      // string
  uint32_t text_colour = 0;                    // string, 0x00BBGGRR
  uint32_t sources[2] = {0, 0};                // the tokens it reads (0: none)
  bool operator==(const ElementModel&) const = default;
};

struct GaugeModel {
  std::string name;
  int32_t width = 0, height = 0;  // the background's size
  std::vector<ElementModel> elements;  // chain order; the first is the background
  bool operator==(const GaugeModel&) const = default;
};

// What an element shows after the last update; place and hidden bit as the record holds them now.
struct ElementResult {
  int32_t x = 0, y = 0;
  bool hidden = false;
  double value = 0.0;    // needle, icon
  double x_value = 0.0;  // moving image
  double y_value = 0.0;
  std::string text;      // string
  bool operator==(const ElementResult&) const = default;
};

// Why the model cannot be a gauge's (more elements, calibration points or icon frames than a
// module may describe, a name too long, a kind that is none), or "" when it can.
std::string model_fault(const GaugeModel& model);

// The bitmap ids an element draws from, in the order of its kind: the picture, the moving
// image's window, the icon's frames.
std::vector<uint32_t> bitmap_ids(const ElementModel& element);

// The tokens the elements read (their sources; 0, bound to nothing, left out).
std::vector<uint32_t> source_tokens(const GaugeModel& model);

// An element that reads a token: its place in the chain, its kind and what the value moves there
// ("needle" "value", "string" "text", "icon" "frame", "moving image" "across" or "up and down").
struct TokenReader {
  std::size_t element = 0;
  const char* kind = "";
  const char* moves = "";
};
// Every token the elements read, with its readers in chain order.
std::map<uint32_t, std::vector<TokenReader>> token_readers(const GaugeModel& model);
// Readers in words, between the separator: "[1] string text, [2] needle value".
std::string reader_words(const std::vector<TokenReader>& readers, const char* separator);

}  // namespace gaugehost
