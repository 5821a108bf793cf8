/*
 * Turns a loaded gauge into a scene to draw, and into a snapshot of its state. describe walks the
 * gauge's elements in chain order, skips hidden ones, and builds one DrawItem per element at the
 * record's position, with fields that depend on its kind. render_into hands that scene to
 * draw_scene, and render wraps it around a fresh image. capture_state lists every element, hidden
 * ones included, and drains the simulator's key events, so two captures in a row never report the
 * same events.
 */
#include "runtime/render.h"

#include "runtime/simulator.h"
#include "output/sprite.h"

namespace gaugehost {

void describe(const Gauge& gauge, Scene& scene) {
  scene.width = gauge.width();
  scene.height = gauge.height();
  scene.items.clear();
  for (const Element& element : gauge.elements()) {
    if (element.hidden()) continue;
    const ElementHeader& record = *element.record;
    DrawItem item;
    item.x = record.position.x;
    item.y = record.position.y;
    switch (element.kind) {
      case StaticImageKind:
        item.kind = DrawItem::Kind::image;
        item.sprite = element.sprite;
        break;
      case IconKind:
        item.kind = DrawItem::Kind::image;
        // The frame comes from icon_frame on the element's value and the icon's frame count;
        // capture_state reports the same index as the element's frame.
        item.sprite = element.frame_sprites[icon_frame(element.value, element.as<IconElement>().frame_count)];
        break;
      case MovingImageKind: {
        const auto& moving = element.as<MovingImageElement>();
        item.kind = DrawItem::Kind::window;
        item.sprite = element.sprite;
        item.window = element.window;
        // The shift inside the strip is derived from y_value within y_min..y_max and from the
        // strip and window heights.
        item.shift = moving_image_shift(element.y_value, moving.y_min, moving.y_max, element.sprite->height,
                                        element.window->height);
        break;
      }
      case NeedleKind:
        item.kind = DrawItem::Kind::needle;
        item.sprite = element.sprite;
        item.angle = needle_angle(element.calibration, element.value);
        item.pivot_x = record.pivot.x;
        item.pivot_y = record.pivot.y;
        break;
      case StringKind: {
        const auto& string = element.as<StringElement>();
        item.kind = DrawItem::Kind::text;
        // The item points into the element's own string, so the scene is only good while the
        // gauge's text stays as it is.
        item.text = element.text.c_str();
        item.box_width = string.box_size.width;
        item.box_height = string.box_size.height;
        item.colour = string.text_colour;
        break;
      }
      default:
        // Kinds with no picture here add no item: continue skips the push_back below.
        continue;
    }
    scene.items.push_back(item);
  }
}

void render_into(const Gauge& gauge, Image& image, const RenderOptions& options) {
  // Kept from frame to frame, so that drawing a frame allocates nothing once the first is drawn.
  thread_local Scene scene;
  describe(gauge, scene);
  draw_scene(scene, image, options);
}

Image render(const Gauge& gauge, const RenderOptions& options) {
  Image image;
  render_into(gauge, image, options);
  return image;
}

GaugeState capture_state(const Gauge& gauge) {
  Simulator& simulator = Simulator::instance();
  GaugeState state;
  state.gauge = gauge.name();
  for (const Element& element : gauge.elements()) {
    ElementState e;
    e.kind = element.kind;
    e.resource_id = element.record->resource_id;
    e.x = element.record->position.x;
    e.y = element.record->position.y;
    e.hidden = element.hidden();
    e.value = element.value;
    e.text = element.text;
    if (element.kind == IconKind) {
      e.frame = icon_frame(element.value, element.as<IconElement>().frame_count);
    }
    e.x_value = element.x_value;
    e.y_value = element.y_value;
    state.elements.push_back(std::move(e));
  }
  // Taking the events empties the simulator's list, so the next capture starts from none.
  state.key_events = simulator.take_key_events();
  state.named = simulator.named_values();
  state.refreshed = simulator.refreshed();
  return state;
}

}  // namespace gaugehost
