// The mouse list (parent, children, end of parent, end of list), the bitmaps the elements name,
// and whether every element and every button lies where the host can draw and click it.
#include "validator/record_checks.h"

#include <algorithm>
#include <map>
#include <optional>

#include "runtime/record_chain.h"

namespace gaugehost::validation {

void RecordChecks::mouse_checks() {
  MouseRect* rect = header_->mouse_rects;
  if (rect == nullptr) {
    fault("records.mouse", "mouse_rects is null; a gauge without buttons still has parent, end of parent, end of list");
    return;
  }
  // parent, children..., end of parent, end of list
  enum { WantParent, InChildren, WantEnd, Done } state = WantParent;
  std::vector<const MouseRect*> children;
  for (std::size_t i = 0; state != Done; ++i, ++rect) {
    const std::string where = "mouse rectangle " + std::to_string(i) + " at " + at(rect);
    if (i == MaxMouseRects) {
      fault("records.mouse", "no end of list within " + std::to_string(MaxMouseRects) + " entries");
      return;
    }
    if (!inside(rect, sizeof(MouseRect))) {
      fault("records.mouse", where + " lies outside the module image");
      return;
    }
    const MouseRect& r = *rect;
    if (r.reserved_w6 != 0 || r.reserved_w8 != 0 || r.reserved_w10 != 0) {
      fault("records.reserved", where + ": a reserved word is set");
    }
    const bool plain = r.box.x == 0 && r.box.y == 0 && r.box.width == 0 && r.box.height == 0 && r.cursor == -1 &&
                       r.mouse_flags == 0 && r.mouse_function == nullptr;
    static const char* const names[] = {"end of list", "parent", "child", "end of parent"};
    const std::string kind = r.rect_kind <= 3 ? names[r.rect_kind] : "kind " + std::to_string(r.rect_kind);
    auto expect = [&](bool ok, const std::string& wanted) {
      if (!ok) fault("records.mouse", where + " is " + kind + ", expected " + wanted);
    };
    switch (state) {
      case WantParent:
        expect(r.rect_kind == MouseParent, "the parent");
        state = InChildren;
        break;
      case InChildren:
        if (r.rect_kind == MouseChild) {
          children.push_back(&r);
          if (!code(reinterpret_cast<const void*>(r.mouse_function))) {
            fault("records.callbacks", where + ": mouse_function does not point into the module's code");
          }
          if (r.box.width <= 0 || r.box.height <= 0) {
            fault("records.mouse", where + ": box of " + std::to_string(r.box.width) + " x " +
                                       std::to_string(r.box.height));
          }
          if (r.mouse_flags == 0) warning("records.mouse", where + ": mouse_flags is 0, no mouse event reaches it");
          continue;
        }
        expect(r.rect_kind == MouseEndOfParent, "a child or the end of the parent");
        state = WantEnd;
        break;
      case WantEnd:
        expect(r.rect_kind == MouseEndOfList, "the end of the list");
        state = Done;
        break;
      case Done:
        break;
    }
    if (r.rect_kind != MouseChild && !plain) {
      fault("records.mouse", where + " (" + kind + ") has a box, flags, cursor other than -1 or a function");
    }
    if (r.rect_kind > MouseEndOfParent) return;
  }
  children_ = children.size();
  for (std::size_t a = 0; a < children.size(); ++a) {
    for (std::size_t b = a + 1; b < children.size(); ++b) {
      const MouseBox &p = children[a]->box, &q = children[b]->box;
      if (p.x < q.x + q.width && q.x < p.x + p.width && p.y < q.y + q.height && q.y < p.y + p.height) {
        warning("records.mouse", "child boxes at " + at(children[a]) + " and " + at(children[b]) +
                                     " overlap: one click runs both functions");
      }
    }
  }
}

void RecordChecks::bitmap_checks() {
  std::map<uint32_t, std::optional<DecodedBitmap>> cache;
  auto load = [&](uint32_t id, const std::string& where) -> const DecodedBitmap* {
    auto it = cache.find(id);
    if (it == cache.end()) {
      std::optional<DecodedBitmap> decoded;
      try {
        const auto bytes = image_.bitmap(id);
        if (!bytes) {
          fault("records.bitmaps", "bitmap " + hex(id, 4) + " of " + where + " is missing from the module");
        } else {
          decoded = decode_dib(bytes->data(), bytes->size());
        }
      } catch (const std::exception& e) {
        fault("records.bitmaps", "bitmap " + hex(id, 4) + " of " + where + " is malformed: " + e.what());
      }
      it = cache.emplace(id, std::move(decoded)).first;
    }
    return it->second ? &*it->second : nullptr;
  };
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    const ElementHeader& e = *chain_[i];
    const std::string where = element_name(i);
    const uint32_t id = e.resource_id;
    if (e.element_kind != StringKind && i != 0) {
      if (!is_element_resource_id(id)) {
        warning("records.bitmaps", where + ": resource id " + hex(id, 4) +
                                       " is not 0x1100, 0x1200, ... with two decimal digits in its upper byte");
      }
    }
    switch (e.element_kind) {
      case StaticImageKind:
      case NeedleKind: {
        const DecodedBitmap* bitmap = load(id, where);
        if (i == 0 && bitmap != nullptr) {
          background_width_ = bitmap->width;
          background_height_ = bitmap->height;
        }
        break;
      }
      case IconKind: {
        const uint32_t frames = element_record<IconElement>(const_cast<ElementHeader*>(&e)).frame_count;
        for (uint32_t k = 0; k < frames && k < MaxIconFrames; ++k) load(id + k, where + " frame " + std::to_string(k));
        break;
      }
      case MovingImageKind: {
        const DecodedBitmap* strip = load(id, where);
        const DecodedBitmap* mask = load(id + 1, where + " (its window)");
        if (strip != nullptr && mask != nullptr &&
            (strip->width != mask->width || strip->height != 2 * mask->height)) {
          fault("records.bitmaps", where + ": window " + hex(id + 1, 4) + " is " + std::to_string(mask->width) + " x " +
                                       std::to_string(mask->height) + ", its strip " + std::to_string(strip->width) +
                                       " x " + std::to_string(strip->height) +
                                       "; the window has the strip's width and half its height");
        }
        break;
      }
      default:
        break;
    }
  }
  // Elements and buttons on the gauge. Far beyond it (FarOff pixels) a position, with the size
  // of what is drawn there, leaves the range the host draws and clicks in: a damaged record.
  constexpr int64_t FarOff = int64_t{1} << 20;
  const auto beyond = [](int64_t v) { return v < -FarOff || v > FarOff; };
  const std::string gauge = background_width_ > 0 ? "the " + std::to_string(background_width_) + " x " +
                                                        std::to_string(background_height_) + " gauge"
                                                  : std::string("the gauge");
  const auto size_of = [&cache](uint32_t id) {
    const auto it = cache.find(id);
    return it != cache.end() && it->second ? std::pair<int64_t, int64_t>{it->second->width, it->second->height}
                                           : std::pair<int64_t, int64_t>{0, 0};
  };
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    ElementHeader& e = *chain_[i];
    const PixPoint& p = e.position;
    // The top left corner of what is drawn, and its size.
    int64_t left = p.x, top = p.y;
    auto [width, height] = size_of(e.resource_id);
    std::string with;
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
    if (beyond(p.x) || beyond(p.y) || beyond(left) || beyond(top) || beyond(left + width) || beyond(top + height)) {
      fault("records.positions", element_name(i) + ": " + position + " lies beyond " + std::to_string(FarOff) +
                                     " pixels of the gauge's corner, far off " + gauge +
                                     ": the host cannot draw it");
    } else if (background_width_ > 0 &&
               (p.x < 0 || p.y < 0 || p.x >= background_width_ || p.y >= background_height_)) {
      warning("records.positions", element_name(i) + ": " + position + " lies outside " + gauge);
    }
  }
  if (header_->mouse_rects != nullptr) {
    std::size_t index = 0;
    for (const MouseRect* r = header_->mouse_rects; inside(r, sizeof(MouseRect)) && r->rect_kind != MouseEndOfList &&
                                                    r->rect_kind <= MouseEndOfParent && index < MaxMouseRects;
         ++r, ++index) {
      const MouseBox& b = r->box;
      if (r->rect_kind != MouseChild || b.width <= 0 || b.height <= 0) continue;  // records.mouse says so
      const int64_t right = int64_t{b.x} + b.width, bottom = int64_t{b.y} + b.height;
      const std::string box = "mouse rectangle " + std::to_string(index) + " at " + at(r) + ": box (" +
                              std::to_string(b.x) + ", " + std::to_string(b.y) + ", " + std::to_string(b.width) +
                              " x " + std::to_string(b.height) + ")";
      if (beyond(b.x) || beyond(b.y) || beyond(right) || beyond(bottom)) {
        fault("records.positions", box + " reaches beyond " + std::to_string(FarOff) +
                                       " pixels of the gauge's corner, far off " + gauge);
      } else if (background_width_ <= 0) {
        continue;
      } else if (right <= 0 || bottom <= 0 || b.x >= background_width_ || b.y >= background_height_) {
        fault("records.positions", box + " lies wholly off " + gauge + ": no click reaches it");
      } else if (b.x < 0 || b.y < 0 || right > background_width_ || bottom > background_height_) {
        warning("records.positions", box + " reaches outside " + gauge);
      }
    }
  }
}

}  // namespace gaugehost::validation
