/*
 * Checks a runner's gauge model against the module bounds and derives from its elements the
 * bitmaps each draws and the tokens each reads. token_readers is the one walk over the sources;
 * source_tokens and reader_words build on its map.
 */
#include "protocol/gauge_model.h"

#include <algorithm>

#include "framework/abi/element_kind.h"

namespace gaugehost {

std::string model_fault(const GaugeModel& model) {
  // Returns the first fault met: the name, the element count, then each element in chain order.
  if (model.name.size() > MaxGaugeName) return "a gauge name of " + std::to_string(model.name.size()) + " bytes";
  if (model.elements.size() > MaxChainElements) return std::to_string(model.elements.size()) + " elements";
  for (std::size_t i = 0; i < model.elements.size(); ++i) {
    const ElementModel& e = model.elements[i];
    const std::string element = "element " + std::to_string(i);
    if (e.kind != StaticImageKind && e.kind != NeedleKind && e.kind != StringKind && e.kind != IconKind &&
        e.kind != MovingImageKind) {
      return element + " of kind " + std::to_string(e.kind);
    }
    if (e.calibration.size() > MaxCalibrationPoints) {
      return element + " with " + std::to_string(e.calibration.size()) + " calibration points";
    }
    // Only icons are checked for frames; other kinds may leave frame_count at 0.
    if (e.kind == IconKind && (e.frame_count == 0 || e.frame_count > MaxIconFrames)) {
      return element + ", an icon of " + std::to_string(e.frame_count) + " frames";
    }
  }
  return "";
}

std::vector<uint32_t> bitmap_ids(const ElementModel& element) {
  const uint32_t id = element.resource_id;
  switch (element.kind) {
    case StaticImageKind:
    case NeedleKind: return {id};
    // The moving image and its window, the next id.
    case MovingImageKind: return {id, id + 1};
    case IconKind: {
      std::vector<uint32_t> ids;
      // Frames are consecutive ids: id 100 with 3 frames gives 100, 101, 102.
      for (uint32_t k = 0; k < element.frame_count; ++k) ids.push_back(id + k);
      return ids;
    }
    // String elements, and any other kind, draw from no bitmap.
    default: return {};
  }
}

std::vector<uint32_t> source_tokens(const GaugeModel& model) {
  std::vector<uint32_t> tokens;
  // These are map keys, so each token appears once, in ascending order, however many elements read
  // it.
  for (const auto& [token, readers] : token_readers(model)) tokens.push_back(token);
  return tokens;
}

std::string reader_words(const std::vector<TokenReader>& readers, const char* separator) {
  std::string words;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (i > 0) words += separator;
    words += '[';
    words += std::to_string(readers[i].element);
    words += "] ";
    words += readers[i].kind;
    words += ' ';
    words += readers[i].moves;
  }
  return words;
}

std::map<uint32_t, std::vector<TokenReader>> token_readers(const GaugeModel& model) {
  std::map<uint32_t, std::vector<TokenReader>> readers;
  for (std::size_t i = 0; i < model.elements.size(); ++i) {
    const ElementModel& e = model.elements[i];
    // Token 0 is bound to nothing and gets no reader; readers stay in chain order because i only
    // grows.
    const auto read = [&](uint32_t token, const char* kind, const char* moves) {
      if (token != 0) readers[token].push_back({i, kind, moves});
    };
    switch (e.kind) {
      case NeedleKind: read(e.sources[0], "needle", "value"); break;
      case StringKind: read(e.sources[0], "string", "text"); break;
      case IconKind: read(e.sources[0], "icon", "frame"); break;
      case MovingImageKind:
        // One moving image appears twice under a token when both its sources name it.
        read(e.sources[0], "moving image", "across");
        read(e.sources[1], "moving image", "up and down");
        break;
      default: break;
    }
  }
  return readers;
}

}  // namespace gaugehost
