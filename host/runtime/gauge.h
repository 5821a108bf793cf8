// A loaded gauge module: its records validated, its bitmaps decoded, its services bound, and
// its life cycle driven by the host.
//
// Loading reaches the GaugeHeader through the exported Linkage, the root element through the
// header's element_list cell and every other element through next_list, checking every record
// pointer against the module image before following it (callbacks must lie in its code), so a
// damaged module gives a clear error instead of a crash. The records are held to the rules the
// validator holds them to, in the same words (record_rules.h); the first broken rule stops
// loading. ImportTable's first entry receives the host's PanelServices table before any call
// into the module.
//
// Life cycle: start() sends ServiceSetUp then ServiceStart (extra value 0). One update():
//   1. ServiceRefresh (modules refresh their module-level variables through the services);
//   2. for each element in chain order, hidden ones included: refresh its own bound source
//      variables (source, or x_source and y_source; token 0 is left alone) from the token store,
//      then call its callbacks (needle value_callback, string update_callback, icon
//      value_callback, moving image x_callback then y_callback) and keep the results;
//   3. ServiceCycle.
// Drawing happens on demand from the kept results (render.h). end() sends ServiceEnd; the
// destructor ends a running gauge and unloads the module.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "framework/abi/gauge_records.h"
#include "framework/abi/module_linkage.h"
#include "framework/abi/panel_services.h"
#include "protocol/call_watch.h"
#include "protocol/gauge_model.h"
#include "runtime/module_image.h"
#include "runtime/simulator.h"

namespace gaugehost {

// The host-owned text buffer of a string element, with guard bytes behind it that the host
// checks after every call of the element's callback.
struct TextBuffer {
  static constexpr std::size_t GuardBytes = 16;
  static constexpr unsigned char GuardValue = 0xA5;
  char text[TextBufferCapacity];
  unsigned char guard[GuardBytes];
};

// What a string callback left in its text buffer, checked the one way the runner and the
// validator check it: the guard bytes behind the buffer intact (when there are guard bytes: a
// buffer that ends a page of its own faults on such a write instead), the text terminated inside
// the buffer, and the element's pointer still at the buffer.
struct TextBufferCheck {
  bool overrun = false, unterminated = false, moved = false;
  std::size_t length = 0;  // of the text, when terminated
  bool ok() const { return !overrun && !unterminated && !moved; }
};
inline TextBufferCheck check_text_buffer(const StringElement& string, const char* text,
                                         const unsigned char* guard = nullptr) {
  TextBufferCheck check;
  if (guard != nullptr) {
    constexpr uint32_t GuardWord = 0x01010101u * TextBuffer::GuardValue;
    static_assert(TextBuffer::GuardBytes % sizeof(uint32_t) == 0);
    uint32_t words[TextBuffer::GuardBytes / sizeof(uint32_t)];
    std::memcpy(words, guard, sizeof words);
    for (uint32_t word : words) check.overrun = check.overrun || word != GuardWord;
  }
  const void* nul = std::memchr(text, '\0', TextBufferCapacity);
  check.unterminated = nul == nullptr;
  check.length = nul == nullptr ? TextBufferCapacity : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  check.moved = string.text_buffer != text;
  return check;
}

// An element of the chain as the host sees it.
struct Element {
  ElementHeader* record = nullptr;
  uint32_t kind = 0;                       // ElementKind
  const DecodedBitmap* bitmap = nullptr;   // static image, needle, moving image
  const DecodedBitmap* mask = nullptr;     // moving image: the window
  std::vector<const DecodedBitmap*> frames;  // icon
  std::vector<CalibrationPoint> calibration;  // needle
  TextBuffer* text_buffer = nullptr;       // string
  // Its callback as the watcher names it (call_watch.h): the kind and this element's place in the
  // chain, made once.
  uint32_t watch_mark = 0;
  // Results of the last update.
  double value = 0.0;    // needle value, icon result
  double x_value = 0.0;  // moving image
  double y_value = 0.0;  // moving image
  std::string text;      // string

  bool hidden() const { return (record->image_flags & HiddenImageFlag) != 0; }
  template <class Record>
  Record& as() const {
    return element_record<Record>(record);
  }
};

// Whether a click at (x, y) reaches this mouse rectangle: a child that takes clicks and has a
// function, whose box holds the point (x from box.x to box.x + width - 1, the same for y).
// Children are tested on their own boxes whatever their parent's box says.
inline bool takes_click(const MouseRect& rect, int x, int y) {
  if (rect.rect_kind != MouseChild || (rect.mouse_flags & MouseClickFlag) == 0 || rect.mouse_function == nullptr) {
    return false;
  }
  const int64_t left = rect.box.x, top = rect.box.y;
  return x >= left && y >= top && x < left + rect.box.width && y < top + rect.box.height;
}

// One update in the order the host makes it, for the runner and the validator alike:
// ServiceRefresh; then every element in chain order, hidden ones too, its own bound sources
// refreshed from the simulator (`source`, or `x_source` and `y_source`; token 0, bound to
// nothing, is left as it is) right before its callbacks; then ServiceCycle. `calls` makes the
// calls in its own way:
//   service(id)                       the gauge callback with ServiceRefresh or ServiceCycle
//   refreshed(ModuleVariable&)        after a source took its value
//   element(index, Element&)          the element's callbacks (not for a static image)
template <class Calls>
[[gnu::always_inline]] inline void walk_update(std::vector<Element>& elements, const Simulator& simulator,
                                               Calls& calls) {
  calls.service(ServiceRefresh);
  Element* const all = elements.data();
  const std::size_t count = elements.size();
  for (std::size_t i = 0; i < count; ++i) {
    Element& element = all[i];
    const auto refresh = [&](ModuleVariable& variable) {
      if (variable.token_id != 0) variable.value = simulator.token(variable.token_id);
      calls.refreshed(variable);
    };
    switch (element.kind) {
      case NeedleKind: refresh(element.as<NeedleElement>().source); break;
      case StringKind: refresh(element.as<StringElement>().source); break;
      case IconKind: refresh(element.as<IconElement>().source); break;
      case MovingImageKind:
        refresh(element.as<MovingImageElement>().x_source);
        refresh(element.as<MovingImageElement>().y_source);
        break;
      default: continue;  // a static image has no callback
    }
    calls.element(i, element);
  }
  calls.service(ServiceCycle);
}

class Gauge {
 public:
  // Opens the module file and binds its gauge. Throws GaugeError or ModuleError.
  static std::unique_ptr<Gauge> load(const std::string& path);
  // Binds the gauge of an already opened module (tests patch records before this).
  static std::unique_ptr<Gauge> load(std::unique_ptr<ModuleImage> image);
  ~Gauge();
  Gauge(const Gauge&) = delete;
  Gauge& operator=(const Gauge&) = delete;

  void start();              // ServiceSetUp, ServiceStart
  void update(int count = 1);
  // Calls the mouse function of every child rectangle under (x, y) that takes clicks;
  // returns how many were called.
  int click(int x, int y);
  // Sends any service id at any time; ServiceStart marks the gauge running, ServiceEnd ends it.
  void send_service(int32_t service, uint32_t extra = 0);
  void end();                // ServiceEnd
  void restart();            // end if running, then set up and start again, module kept
  bool running() const { return running_; }

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  int width() const { return background_->width; }
  int height() const { return background_->height; }
  GaugeHeader& header() const { return *header_; }
  ModuleLinkage& linkage() const { return *linkage_; }
  std::vector<Element>& elements() { return elements_; }
  const std::vector<Element>& elements() const { return elements_; }
  const std::vector<MouseRect*>& mouse_rects() const { return mouse_rects_; }
  ModuleImage& image() const { return *image_; }
  // Its bitmaps as decoded when the gauge was bound, by resource id: every one its elements name.
  const std::map<uint32_t, DecodedBitmap>& bitmaps() const { return bitmaps_; }
  // Offset of an address from the start of the module image, for messages and inspection.
  uintptr_t offset_of(const void* address) const;

 private:
  explicit Gauge(std::unique_ptr<ModuleImage> image);
  void bind();
  Element element_of(ElementHeader* record, std::size_t index) const;
  void call_gauge(int32_t service, uint32_t extra);
  void call_element(Element& element, std::size_t index, CallWatch& watch);
  void take_text(Element& element, std::size_t index);
  enum class TextFault { overrun, unterminated, moved };
  [[noreturn]] void text_buffer_fault(std::size_t index, TextFault fault) const;
  std::string describe(std::size_t index) const;

  std::unique_ptr<ModuleImage> image_;
  std::string path_;
  std::string name_;
  uintptr_t base_ = 0;
  ModuleLinkage* linkage_ = nullptr;
  ImportEntry* import_table_ = nullptr;
  GaugeHeader* header_ = nullptr;
  std::vector<Element> elements_;
  std::vector<MouseRect*> mouse_rects_;
  std::map<uint32_t, DecodedBitmap> bitmaps_;
  std::vector<std::unique_ptr<TextBuffer>> text_buffers_;
  const DecodedBitmap* background_ = nullptr;
  VerifiedVariables verified_variables_;
  bool running_ = false;
};

}  // namespace gaugehost
