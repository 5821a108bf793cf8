/*
 * Turns a loaded gauge into plain values for the host. model_of copies each element's record
 * fields into an ElementModel, and results_into copies what the last update left on each element
 * into a caller's vector that is reused across calls. bitmap_bytes asks the module image for the
 * DIB bytes of each bitmap the gauge has decoded. results_of is results_into on a new vector, and
 * every function only reads the gauge.
 */
#include "runtime/gauge_report.h"


namespace gaugehost {

// Elements are copied in the gauge's own order, so model element i and result i describe the same
// element. Any field a kind does not set keeps its ElementModel default.
GaugeModel model_of(const Gauge& gauge) {
  GaugeModel model;
  model.name = gauge.name();
  model.width = gauge.width();
  model.height = gauge.height();
  for (const Element& element : gauge.elements()) {
    ElementModel e;
    e.kind = element.kind;
    e.resource_id = element.record->resource_id;
    switch (element.kind) {
      case NeedleKind:
        e.pivot_x = element.record->pivot.x;
        e.pivot_y = element.record->pivot.y;
        e.calibration = element.calibration;
        // sources[0] holds the token id the element reads. Only a moving image also fills
        // sources[1], with its y token.
        e.sources[0] = element.as<NeedleElement>().source.token_id;
        break;
      case StringKind: {
        const auto& string = element.as<StringElement>();
        e.box_width = string.box_size.width;
        e.box_height = string.box_size.height;
        e.text_colour = string.text_colour;
        e.sources[0] = string.source.token_id;
        break;
      }
      case IconKind:
        e.frame_count = element.as<IconElement>().frame_count;
        e.sources[0] = element.as<IconElement>().source.token_id;
        break;
      case MovingImageKind: {
        const auto& moving = element.as<MovingImageElement>();
        e.y_min = moving.y_min;
        e.y_max = moving.y_max;
        e.sources[0] = moving.x_source.token_id;
        e.sources[1] = moving.y_source.token_id;
        break;
      }
      // Other kinds, static images among them, carry only their kind and resource id.
      default:
        break;
    }
    model.elements.push_back(std::move(e));
  }
  return model;
}

std::vector<ElementResult> results_of(const Gauge& gauge) {
  std::vector<ElementResult> results;
  results_into(gauge, results);
  return results;
}

void results_into(const Gauge& gauge, std::vector<ElementResult>& results) {
  const auto& elements = gauge.elements();
  // resize keeps the entries already there, so the texts from the previous call keep their
  // capacity. Entries beyond the element count are dropped.
  results.resize(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& element = elements[i];
    ElementResult& r = results[i];
    r.x = element.record->position.x;
    r.y = element.record->position.y;
    r.hidden = element.hidden();
    r.value = element.value;
    r.x_value = element.x_value;
    r.y_value = element.y_value;
    r.text = element.text;  // assigned, not moved in: the string keeps its room
  }
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bitmap_bytes(const Gauge& gauge) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bitmaps;
  // Only ids the gauge has decoded are asked for. An id the image yields nothing for is skipped
  // rather than failing the whole list.
  for (const auto& [id, decoded] : gauge.bitmaps()) {
    if (auto dib = gauge.image().bitmap(id)) bitmaps.emplace_back(id, std::move(*dib));
  }
  return bitmaps;
}


}  // namespace gaugehost
