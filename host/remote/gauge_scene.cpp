/*
 * Turns what a module runner sent for one gauge into what the host draws and reports. make_sprites
 * decodes the bitmaps once, when the gauge is loaded. describe maps each element's model and
 * latest result to a draw item of a reused scene, and draw_gauge is describe followed by
 * draw_scene. element_states and gauge_state build the state line from the same pairs. Models and
 * results are matched by index, so an element without a result, or a result without an element, is
 * skipped rather than read past.
 */
#include "remote/gauge_scene.h"

#include <set>

#include "common/errors.h"
#include "formats/bitmap.h"
#include "framework/abi/element_kind.h"

namespace gaugehost {

SpriteSet make_sprites(const GaugeModel& model, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& bitmaps,
                       const std::string& path) {
  std::map<uint32_t, const std::vector<uint8_t>*> by_id;
  // Bitmaps are indexed by id first; if an id comes twice, the later entry replaces the earlier.
  for (const auto& [id, dib] : bitmaps) by_id[id] = &dib;
  SpriteSet sprites;
  for (const ElementModel& element : model.elements) {
    for (uint32_t id : bitmap_ids(element)) {
      // An id that several elements name is decoded only once: later elements find it already in
      // sprites.
      auto made = sprites.find(id);
      if (made == sprites.end()) {
        const auto it = by_id.find(id);
        // A missing id throws at once; a bitmap that fails to decode (ModuleError) is thrown again
        // as a GaugeError that names the module path and the id.
        if (it == by_id.end()) throw GaugeError("the module runner sent no bitmap " + std::to_string(id));
        try {
          made = sprites.emplace(id, make_sprite(decode_dib(it->second->data(), it->second->size()))).first;
        } catch (const ModuleError& e) {
          throw GaugeError(path + ": bitmap " + std::to_string(id) + ": " + e.what());
        }
      }
      // Padding is added only for needles, and only once, so a sprite that two needles share is
      // padded one time; a sprite used only by other kinds stays unpadded.
      if (element.kind == NeedleKind && made->second.padded.empty()) add_padding(made->second);
    }
  }
  return sprites;
}

void describe(const GaugeModel& model, const std::vector<ElementResult>& results, const SpriteSet& sprites,
              Scene& scene) {
  scene.width = model.width;
  scene.height = model.height;
  // Last frame's items go, but the vector keeps its capacity.
  scene.items.clear();
  // Room for every element at once, so that one shown after being hidden needs no more.
  scene.items.reserve(model.elements.size());
  // std::map::at throws std::out_of_range for an id that is not in the set, so the sprites must
  // cover every id an element uses.
  const auto sprite = [&](uint32_t id) { return &sprites.at(id); };
  // Bounded by both sizes: extra elements or extra results are ignored.
  for (std::size_t i = 0; i < model.elements.size() && i < results.size(); ++i) {
    const ElementModel& element = model.elements[i];
    const ElementResult& result = results[i];
    if (result.hidden) continue;
    DrawItem item;
    item.x = result.x;
    item.y = result.y;
    switch (element.kind) {
      case StaticImageKind:
        item.kind = DrawItem::Kind::image;
        item.sprite = sprite(element.resource_id);
        break;
      case IconKind:
        // An icon with no frames draws nothing.
        if (element.frame_count == 0) continue;
        item.kind = DrawItem::Kind::image;
        // The frame chosen from the value is an offset from the first id: with resource_id 100 and
        // frame 2, sprite 102 is drawn.
        item.sprite = sprite(element.resource_id +
                             static_cast<uint32_t>(icon_frame(result.value, element.frame_count)));
        break;
      case MovingImageKind:
        item.kind = DrawItem::Kind::window;
        item.sprite = sprite(element.resource_id);
        // A moving image uses two consecutive ids: resource_id is the image that slides and
        // resource_id + 1 the window it shows through; the shift comes from y_value between y_min
        // and y_max and the two heights.
        item.window = sprite(element.resource_id + 1);
        item.shift = moving_image_shift(result.y_value, element.y_min, element.y_max, item.sprite->height,
                                        item.window->height);
        break;
      case NeedleKind:
        item.kind = DrawItem::Kind::needle;
        item.sprite = sprite(element.resource_id);
        item.angle = needle_angle(element.calibration, result.value);
        item.pivot_x = element.pivot_x;
        item.pivot_y = element.pivot_y;
        break;
      case StringKind:
        item.kind = DrawItem::Kind::text;
        // The item points into result.text, so the results must outlive any drawing of the scene;
        // draw_gauge draws before it returns.
        item.text = result.text.c_str();
        item.box_width = element.box_width;
        item.box_height = element.box_height;
        item.colour = element.text_colour;
        break;
      default:
        // Kinds not listed add no item.
        continue;
    }
    scene.items.push_back(item);
  }
}

// Unlike describe, hidden elements are kept and flagged, and the text is copied, so the states do
// not depend on the results living on.
std::vector<ElementState> element_states(const GaugeModel& model, const std::vector<ElementResult>& results) {
  std::vector<ElementState> states;
  for (std::size_t i = 0; i < model.elements.size() && i < results.size(); ++i) {
    const ElementModel& element = model.elements[i];
    const ElementResult& result = results[i];
    ElementState e;
    e.kind = element.kind;
    e.resource_id = element.resource_id;
    e.x = result.x;
    e.y = result.y;
    e.hidden = result.hidden;
    e.value = result.value;
    e.text = result.text;
    if (element.kind == IconKind) e.frame = icon_frame(result.value, element.frame_count);
    e.x_value = result.x_value;
    e.y_value = result.y_value;
    states.push_back(std::move(e));
  }
  return states;
}

GaugeState gauge_state(const GaugeModel& model, const std::vector<ElementResult>& results,
                       std::vector<KeyEvent> key_events, std::vector<std::pair<std::string, double>> named,
                       std::vector<uint32_t> refreshed, const TokenNames* names, const TokenStore* tokens) {
  GaugeState state;
  state.gauge = model.name;
  state.elements = element_states(model, results);
  state.key_events = std::move(key_events);
  state.named = std::move(named);
  state.refreshed = std::move(refreshed);
  // Without both pointers, or with no names, state.tokens stays without a value, which is not the
  // same as an empty list.
  if (names != nullptr && tokens != nullptr && !names->empty()) {
    // The tokens the gauge reads: those it refreshed in the last update plus its elements'
    // sources.
    std::set<uint32_t> read(state.refreshed.begin(), state.refreshed.end());
    for (uint32_t token : source_tokens(model)) read.insert(token);
    // The list exists even if no name matches a read token.
    state.tokens.emplace();
    // The names are walked in their own order, so a token with two names shows up twice, once
    // under each.
    for (const TokenName& name : names->all()) {
      if (read.count(name.token) != 0) state.tokens->emplace_back(name.name, name.units(tokens->get(name.token)));
    }
  }
  return state;
}

void draw_gauge(const GaugeModel& model, const std::vector<ElementResult>& results, const SpriteSet& sprites,
                Scene& scene, Image& image, const RenderOptions& options) {
  // The scene is the caller's, so its item storage carries over from frame to frame.
  describe(model, results, sprites, scene);
  draw_scene(scene, image, options);
}

}  // namespace gaugehost
