// The mouse list (parent, children, end of parent, end of list), the bitmaps the elements name,
// and whether every element and every button lies where the host can draw and click it.
#include "validator/record_checks.h"

#include <algorithm>
#include <vector>

#include "protocol/gauge_model.h"

namespace gaugehost::validation {

// The loader's own mouse rules run first and record any break in rules_, which run() counts to
// decide whether the gauge can run; the walk below adds only the build checks.
void RecordChecks::mouse_checks() {
  mouse_rules(image_, records_, rules_);
  // Beyond the loader's rules: parent and end entries hold nothing but their kind (the host
  // reads nothing else of them), and every child is an ordinary push button.
  std::vector<const MouseRect*> children;
  // True only just after entry 0, so only the unbroken run of MouseChild entries straight after
  // entry 0 is collected: for parent, child, child, end of parent, end of list, entries 1 and 2
  // are children and entry 3 resets the flag.
  bool in_children = false;
  for (std::size_t i = 0; i < records_.mouse_rects.size(); ++i) {
    const MouseRect& r = *records_.mouse_rects[i];
    const std::string where = "mouse rectangle " + std::to_string(i) + " at " + at(&r);
    // Reserved words are checked on every entry, children included, before the child branch can
    // skip ahead.
    if (r.reserved_w6 != 0 || r.reserved_w8 != 0 || r.reserved_w10 != 0) {
      fault("records.reserved", where + ": a reserved word is set");
    }
    if (in_children && r.rect_kind == MouseChild) {
      children.push_back(&r);
      if (r.mouse_flags == 0) warning("records.mouse", where + ": mouse_flags is 0, no mouse event reaches it");
      continue;
    }
    in_children = i == 0;
    // An entry counts as plain when its box is all zero, its cursor is -1, and it has no flags and
    // no function.
    const bool plain = r.box.x == 0 && r.box.y == 0 && r.box.width == 0 && r.box.height == 0 && r.cursor == -1 &&
                       r.mouse_flags == 0 && r.mouse_function == nullptr;
    if (r.rect_kind != MouseChild && !plain) {
      // The array is indexed by rect_kind, so its order has to follow the kind values.
      static const char* const names[] = {"end of list", "parent", "child", "end of parent"};
      fault("records.mouse",
            where + " (" + names[r.rect_kind] + ") has a box, flags, cursor other than -1 or a function");
    }
  }
  // run() quotes this count in the records.mouse pass text.
  children_ = children.size();
  for (std::size_t a = 0; a < children.size(); ++a) {
    for (std::size_t b = a + 1; b < children.size(); ++b) {
      const MouseBox &p = children[a]->box, &q = children[b]->box;
      // Strict comparisons, so boxes that only share an edge do not count: p (0,0,10x10) and q
      // (10,0,5x5) fail at 10 < 10.
      if (p.x < q.x + q.width && q.x < p.x + p.width && p.y < q.y + q.height && q.y < p.y + p.height) {
        warning("records.mouse", "child boxes at " + at(children[a]) + " and " + at(children[b]) +
                                     " overlap: one click runs both functions");
      }
    }
  }
}

void RecordChecks::bitmap_checks() {
  // bitmap_rules fills bitmaps_, which the size lookups below read; an id whose bitmap did not
  // decode is simply absent.
  bitmap_rules(image_, records_, bitmaps_, rules_);
  const auto& chain = records_.chain;
  // Starts at 1, so the first element of the chain is exempt, and string elements are exempt too.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const ElementHeader& e = *chain[i];
    if (e.element_kind != StringKind && !is_element_resource_id(e.resource_id)) {
      warning("records.bitmaps", element_name(i) + ": resource id " + hex(e.resource_id, 4) +
                                     " is not 0x1100, 0x1200, ... with two decimal digits in its upper byte");
    }
  }
  // The background size is known only when the first element is a static image whose bitmap
  // decoded; otherwise it stays -1 and only the far-off test below applies.
  if (const auto root = bitmaps_.find(chain.front()->resource_id);
      chain.front()->element_kind == StaticImageKind && root != bitmaps_.end()) {
    background_width_ = root->second.width;
    background_height_ = root->second.height;
  }
  // Elements and buttons on the gauge. Far beyond it (FarOff pixels) a position, with the size
  // of what is drawn there, leaves the range the host draws and clicks in: a damaged record.
  constexpr int64_t FarOff = int64_t{1} << 20;
  // The values are int64_t, so sums such as left + width cannot overflow; FarOff is 1048576.
  const auto beyond = [](int64_t v) { return v < -FarOff || v > FarOff; };
  const std::string gauge = background_width_ > 0 ? "the " + std::to_string(background_width_) + " x " +
                                                        std::to_string(background_height_) + " gauge"
                                                  : std::string("the gauge");
  // An id with no decoded bitmap gives 0 x 0, so the element is treated as a single point.
  const auto size_of = [this](uint32_t id) {
    const auto it = bitmaps_.find(id);
    return it != bitmaps_.end() ? std::pair<int64_t, int64_t>{it->second.width, it->second.height}
                                : std::pair<int64_t, int64_t>{0, 0};
  };
  for (std::size_t i = 1; i < chain.size(); ++i) {
    ElementHeader& e = *chain[i];
    const PixPoint& p = e.position;
    // The top left corner of what is drawn, and its size.
    int64_t left = p.x, top = p.y;
    auto [width, height] = size_of(e.resource_id);
    std::string with;
    // A needle is drawn with its pivot at the position, so its corner is the position minus the
    // pivot: position (100, 50) with pivot (5, 40) gives a corner at (95, 10).
    if (e.element_kind == NeedleKind) {
      left -= e.pivot.x;
      top -= e.pivot.y;
      with = " with pivot (" + std::to_string(e.pivot.x) + ", " + std::to_string(e.pivot.y) + ")";
    } else if (e.element_kind == StringKind) {
      const auto& box = element_record<StringElement>(&e).box_size;
      width = box.width;
      height = box.height;
    } else if (e.element_kind == IconKind) {
      const uint32_t frames = element_record<IconElement>(&e).frame_count;
      for (uint32_t k = 1; k < frames && k < MaxIconFrames; ++k) {
        const auto [w, h] = size_of(e.resource_id + k);
        width = std::max(width, w);
        height = std::max(height, h);
      }
    }
    const std::string position = "position (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")" + with;
    // A fault covers the position and both corners; the warning looks only at the position itself,
    // and only when the background size is known.
    if (beyond(p.x) || beyond(p.y) || beyond(left) || beyond(top) || beyond(left + width) || beyond(top + height)) {
      fault("records.positions", element_name(i) + ": " + position + " lies beyond " + std::to_string(FarOff) +
                                     " pixels of the gauge's corner, far off " + gauge +
                                     ": the host cannot draw it");
    } else if (background_width_ > 0 &&
               (p.x < 0 || p.y < 0 || p.x >= background_width_ || p.y >= background_height_)) {
      warning("records.positions", element_name(i) + ": " + position + " lies outside " + gauge);
    }
  }
  for (std::size_t index = 0; index < records_.mouse_rects.size(); ++index) {
    const MouseRect* r = records_.mouse_rects[index];
    const MouseBox& b = r->box;
    if (r->rect_kind != MouseChild || b.width <= 0 || b.height <= 0) continue;  // records.mouse says so
    // Widened to 64 bits before adding, so x + width cannot overflow int.
    const int64_t right = int64_t{b.x} + b.width, bottom = int64_t{b.y} + b.height;
    const std::string box = "mouse rectangle " + std::to_string(index) + " at " + at(r) + ": box (" +
                            std::to_string(b.x) + ", " + std::to_string(b.y) + ", " + std::to_string(b.width) + " x " +
                            std::to_string(b.height) + ")";
    if (beyond(b.x) || beyond(b.y) || beyond(right) || beyond(bottom)) {
      fault("records.positions",
            box + " reaches beyond " + std::to_string(FarOff) + " pixels of the gauge's corner, far off " + gauge);
    } else if (background_width_ <= 0) {
      continue;
    } else if (right <= 0 || bottom <= 0 || b.x >= background_width_ || b.y >= background_height_) {
      fault("records.positions", box + " lies wholly off " + gauge + ": no click reaches it");
    } else if (b.x < 0 || b.y < 0 || right > background_width_ || bottom > background_height_) {
      warning("records.positions", box + " reaches outside " + gauge);
    }
  }
}

}  // namespace gaugehost::validation
