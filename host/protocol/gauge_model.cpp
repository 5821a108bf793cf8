#include "protocol/gauge_model.h"

#include <algorithm>

#include "framework/abi/element_kind.h"

namespace gaugehost {

std::string model_fault(const GaugeModel& model) {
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
    case MovingImageKind: return {id, id + 1};
    case IconKind: {
      std::vector<uint32_t> ids;
      for (uint32_t k = 0; k < element.frame_count; ++k) ids.push_back(id + k);
      return ids;
    }
    default: return {};
  }
}

std::vector<uint32_t> source_tokens(const GaugeModel& model) {
  std::vector<uint32_t> tokens;
  for (const ElementModel& element : model.elements) {
    for (uint32_t token : element.sources) {
      if (token != 0) tokens.push_back(token);
    }
  }
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

}  // namespace gaugehost
