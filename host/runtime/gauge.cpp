#include "runtime/gauge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "protocol/call_watch.h"
#include "common/errors.h"
#include "common/format.h"
#include "runtime/record_chain.h"
#include "runtime/simulator.h"

namespace gaugehost {

std::unique_ptr<Gauge> Gauge::load(const std::string& path) {
  std::unique_ptr<ModuleImage> image;
  {
    WatchedCall watch(CallWatch::load);
    image = ModuleImage::open(path);
  }
  return load(std::move(image));
}

std::unique_ptr<Gauge> Gauge::load(std::unique_ptr<ModuleImage> image) {
  std::unique_ptr<Gauge> gauge(new Gauge(std::move(image)));
  try {
    gauge->bind();
  } catch (const std::exception& e) {
    // Nothing of the module has run yet: drop it without the life-cycle calls.
    gauge->linkage_ = nullptr;
    throw GaugeError(gauge->path_ + ": " + e.what());
  }
  return gauge;
}

Gauge::Gauge(std::unique_ptr<ModuleImage> image) : image_(std::move(image)), path_(image_->path()) {}

Gauge::~Gauge() {
  if (linkage_ != nullptr) {
    try {
      if (running_) {
        end();
      }
      if (linkage_->stop_routine != nullptr) {
        WatchedCall watch(CallWatch::unload);
        ModuleCall call(*image_);
        linkage_->stop_routine();
      }
    } catch (const std::exception& e) {
      report_warning(path_ + ": while unloading: " + e.what(), std::cerr);
    }
    // The buffers go with this object; leave no pointer to them in the records.
    for (Element& element : elements_) {
      if (element.kind == StringKind) {
        element.as<StringElement>().text_buffer = nullptr;
      }
    }
    import_table_->import_pointer = nullptr;
  }
  Simulator::instance().forget_module(image_.get());
  WatchedCall watch(CallWatch::unload);
  image_.reset();
}

uintptr_t Gauge::offset_of(const void* address) const {
  return reinterpret_cast<uintptr_t>(address) - base_;
}

std::string Gauge::describe(std::size_t index) const {
  const Element& element = elements_[index];
  return "element " + std::to_string(index) + " (" + kind_name(element.kind) + " at offset " +
         hex(offset_of(element.record)) + ")";
}

void Gauge::bind() {
  auto* linkage = static_cast<ModuleLinkage*>(image_->symbol("Linkage"));
  if (linkage == nullptr) {
    throw GaugeError("not a gauge module: it exports no Linkage");
  }
  if (!image_->contains(linkage, sizeof(ModuleLinkage))) {
    throw GaugeError("Linkage lies outside the module");
  }

  if (linkage->module_id != ModuleLinkageId) {
    throw GaugeError("Linkage has module id " + hex(linkage->module_id) + ", expected " + hex(ModuleLinkageId));
  }
  if (linkage->interface_version != ModuleInterfaceVersion) {
    throw GaugeError("Linkage has interface version " + hex(linkage->interface_version) + ", expected " +
                     hex(ModuleInterfaceVersion));
  }
  for (const auto& [routine, what] : {std::pair{linkage->start_routine, "start_routine"},
                                     std::pair{linkage->stop_routine, "stop_routine"}}) {
    if (routine != nullptr && !image_->in_code(reinterpret_cast<const void*>(routine))) {
      throw GaugeError(std::string("Linkage ") + what + " does not point into the module's code");
    }
  }
  GaugeHeader* header = linkage->gauges[0];
  if (header == nullptr) {
    throw GaugeError("Linkage lists no gauge");
  }
  if (!image_->contains(header, sizeof(GaugeHeader))) {
    throw GaugeError("the gauge header lies outside the module");
  }
  if (header->header_version != GaugeHeaderVersion) {
    throw GaugeError("gauge header version " + std::to_string(header->header_version) + ", expected " +
                     std::to_string(GaugeHeaderVersion));
  }
  // The name: a NUL-terminated text inside the module.
  std::string name;
  for (std::size_t i = 0;; ++i) {
    if (i == MaxGaugeName || !image_->contains(header->gauge_name + i, 1)) {
      throw GaugeError("the gauge name is not a text inside the module");
    }
    if (header->gauge_name[i] == '\0') break;
    name.push_back(header->gauge_name[i]);
  }
  if (header->gauge_callback == nullptr ||
      !image_->in_code(reinterpret_cast<const void*>(header->gauge_callback))) {
    throw GaugeError("gauge " + name + ": gauge_callback does not point into the module's code");
  }
  auto* imports = static_cast<ImportEntry*>(image_->symbol("ImportTable"));
  if (imports == nullptr) {
    throw GaugeError("not a gauge module: it exports no ImportTable");
  }
  if (!image_->contains(imports, sizeof(ImportEntry))) {
    throw GaugeError("ImportTable lies outside the module");
  }
  if (imports[0].import_id != PanelServicesImportId) {
    throw GaugeError("ImportTable's first entry has id " + hex(imports[0].import_id) + ", expected " +
                     hex(PanelServicesImportId));
  }
  base_ = image_->load_address();
  header_ = header;
  name_ = name;
  import_table_ = imports;

  walk_elements();
  walk_mouse_rects();
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    load_bitmaps(elements_[i], i);
  }
  if (elements_.front().kind != StaticImageKind) {
    throw GaugeError("the root element is a " + std::string(kind_name(elements_.front().kind)) +
                     ", not the background image");
  }
  background_ = elements_.front().bitmap;

  // Host-owned parts: text buffers and the services table, in place before the first call.
  for (Element& element : elements_) {
    if (element.kind == StringKind) {
      auto buffer = std::make_unique<TextBuffer>();
      std::memset(buffer->text, 0, sizeof buffer->text);
      std::memset(buffer->guard, TextBuffer::GuardValue, sizeof buffer->guard);
      element.text_buffer = buffer.get();
      element.as<StringElement>().text_buffer = buffer->text;
      text_buffers_.push_back(std::move(buffer));
    }
  }
  import_table_->import_pointer = Simulator::instance().services();
  linkage_ = linkage;
  if (linkage_->start_routine != nullptr) {
    WatchedCall watch(CallWatch::load);
    ModuleCall call(*image_);
    linkage_->start_routine();
  }
}

// The element tree in drawing order, every pointer checked before it is followed
// (record_chain.h); each element checked as it is met.
void Gauge::walk_elements() {
  ChainVisitor visitor;
  visitor.element = [this](ElementHeader* record, std::size_t index) {
    Element element;
    element.record = record;
    element.kind = record->element_kind;
    const auto index_in_chain = static_cast<int32_t>(index);
    switch (element.kind) {
      case NeedleKind: element.watch_mark = CallWatch::pack(CallWatch::needle_value, index_in_chain); break;
      case StringKind: element.watch_mark = CallWatch::pack(CallWatch::string_update, index_in_chain); break;
      case IconKind: element.watch_mark = CallWatch::pack(CallWatch::icon_value, index_in_chain); break;
      case MovingImageKind: element.watch_mark = CallWatch::pack(CallWatch::moving_x, index_in_chain); break;
      default: break;
    }
    elements_.push_back(std::move(element));
    validate_element(elements_.back(), index);
  };
  const std::optional<ChainFault> stop = walk_element_chain(*image_, *header_, visitor);
  if (!stop) return;
  const std::string where = "element " + std::to_string(stop->index);
  const ElementHeader* record = stop->record;
  switch (stop->kind) {
    case ChainFault::cell_outside:
      throw GaugeError("the element_list cell lies outside the module");
    case ChainFault::no_root:
      throw GaugeError("the element_list cell holds no root element");
    case ChainFault::outside:
      throw GaugeError(where + " at " + hex(reinterpret_cast<uintptr_t>(record)) + " lies outside the module");
    case ChainFault::loops:
      throw GaugeError("the element chain loops: " + where + " is the element at offset " + hex(offset_of(record)) +
                       " again");
    case ChainFault::too_many:
      throw GaugeError("the element chain has more than " + std::to_string(MaxChainElements) + " elements");
    case ChainFault::unknown_kind:
      throw GaugeError(where + " at offset " + hex(offset_of(record)) + " has unknown element kind " +
                       std::to_string(record->element_kind));
    case ChainFault::past_end:
      throw GaugeError(where + " (" + kind_name(record->element_kind) + ") runs past the end of the module");
    case ChainFault::list_unterminated:
      throw GaugeError(describe(stop->index) + ": next_list has no null terminator within " +
                       std::to_string(MaxNextListEntries) + " entries");
    case ChainFault::list_outside:
      throw GaugeError(describe(stop->index) + ": next_list lies outside the module");
  }
}

void Gauge::validate_element(Element& element, std::size_t index) {
  ElementHeader& record = *element.record;
  auto code = [&](const void* callback, const char* what) {
    if (callback == nullptr) {
      throw GaugeError(describe(index) + ": " + what + " is null");
    }
    if (!image_->in_code(callback)) {
      throw GaugeError(describe(index) + ": " + what + " does not point into the module's code");
    }
  };
  if (record.failure_list != nullptr && !image_->contains(record.failure_list, sizeof(FailureList))) {
    throw GaugeError(describe(index) + ": failure_list lies outside the module");
  }
  switch (element.kind) {
    case NeedleKind: {
      auto& needle = element.as<NeedleElement>();
      code(reinterpret_cast<const void*>(needle.value_callback), "value_callback");
      const uint32_t count = needle.nonlinearity_count;
      if (count == 0 || count > MaxCalibrationPoints) {
        throw GaugeError(describe(index) + ": calibration table of " + std::to_string(count) + " points");
      }
      if (!image_->contains(needle.nonlinearity, count * sizeof(NonlinearityPoint))) {
        throw GaugeError(describe(index) + ": the calibration table lies outside the module");
      }
      for (uint32_t i = 0; i < count; ++i) {
        const NonlinearityPoint& point = needle.nonlinearity[i];
        const double dx = point.point.x - record.position.x;
        const double dy = point.point.y - record.position.y;
        if (dx == 0 && dy == 0) {
          throw GaugeError(describe(index) + ": calibration point " + std::to_string(i) +
                           " lies on the pivot and gives no direction");
        }
        element.calibration.push_back({point.value, std::atan2(dy, dx)});
      }
      break;
    }
    case StringKind: {
      auto& string = element.as<StringElement>();
      code(reinterpret_cast<const void*>(string.update_callback), "update_callback");
      if (string.box_size.width > MaxBoxSide || string.box_size.height > MaxBoxSide) {
        throw GaugeError(describe(index) + ": text box of " + std::to_string(string.box_size.width) + " x " +
                         std::to_string(string.box_size.height));
      }
      break;
    }
    case IconKind: {
      auto& icon = element.as<IconElement>();
      code(reinterpret_cast<const void*>(icon.value_callback), "value_callback");
      if (icon.frame_count == 0 || icon.frame_count > MaxIconFrames) {
        throw GaugeError(describe(index) + ": icon of " + std::to_string(icon.frame_count) + " frames");
      }
      break;
    }
    case MovingImageKind: {
      auto& moving = element.as<MovingImageElement>();
      code(reinterpret_cast<const void*>(moving.x_callback), "x_callback");
      code(reinterpret_cast<const void*>(moving.y_callback), "y_callback");
      break;
    }
    default:
      break;
  }
}

void Gauge::walk_mouse_rects() {
  MouseRect* rect = header_->mouse_rects;
  if (rect == nullptr) {
    return;
  }
  for (std::size_t i = 0;; ++i, ++rect) {
    const std::string where = "mouse rectangle " + std::to_string(i);
    if (i == MaxMouseRects) {
      throw GaugeError("the mouse rectangle list has no end within " + std::to_string(MaxMouseRects) + " entries");
    }
    if (!image_->contains(rect, sizeof(MouseRect))) {
      throw GaugeError(where + " lies outside the module");
    }
    if (rect->rect_kind > MouseEndOfParent) {
      throw GaugeError(where + " has unknown kind " + std::to_string(rect->rect_kind));
    }
    if (rect->mouse_function != nullptr &&
        !image_->in_code(reinterpret_cast<const void*>(rect->mouse_function))) {
      throw GaugeError(where + ": mouse_function does not point into the module's code");
    }
    mouse_rects_.push_back(rect);
    if (rect->rect_kind == MouseEndOfList) {
      return;
    }
  }
}

const DecodedBitmap* Gauge::bitmap(uint32_t id, std::size_t index) {
  if (const auto it = bitmaps_.find(id); it != bitmaps_.end()) {
    return &it->second;
  }
  const std::string what = "bitmap " + hex(id, 4) + " of " + describe(index);
  const auto bytes = image_->bitmap(id);
  if (!bytes) {
    throw GaugeError(what + " is missing from the module");
  }
  DecodedBitmap decoded;
  try {
    decoded = decode_dib(bytes->data(), bytes->size());
  } catch (const std::exception& e) {
    throw GaugeError(what + " is malformed: " + e.what());
  }
  if (decoded.width <= 0 || decoded.height <= 0 ||
      decoded.rgb.size() != static_cast<std::size_t>(decoded.width) * decoded.height) {
    throw GaugeError(what + " is malformed: no pixels");
  }
  return &bitmaps_.emplace(id, std::move(decoded)).first->second;
}

void Gauge::load_bitmaps(Element& element, std::size_t index) {
  const uint32_t id = element.record->resource_id;
  switch (element.kind) {
    case StaticImageKind:
    case NeedleKind:
      element.bitmap = bitmap(id, index);
      break;
    case MovingImageKind:
      element.bitmap = bitmap(id, index);
      element.mask = bitmap(id + 1, index);
      break;
    case IconKind:
      for (uint32_t k = 0; k < element.as<IconElement>().frame_count; ++k) {
        element.frames.push_back(bitmap(id + k, index));
      }
      break;
    default:
      break;  // strings have no bitmap
  }
}

void Gauge::call_gauge(int32_t service, uint32_t extra) {
  {
    WatchedCall watch(CallWatch::gauge_callback, -1, service);
    ModuleCall call(*image_, &verified_variables_);
    header_->gauge_callback(header_, service, extra);
  }
  ModuleCall::raise_pending_with([&] { return name_ + ": service " + std::to_string(service); });
}

void Gauge::start() {
  if (running_) {
    throw GaugeError(name_ + ": the gauge is already started");
  }
  call_gauge(ServiceSetUp, 0);
  call_gauge(ServiceStart, 0);
  running_ = true;
}

void Gauge::end() {
  if (!running_) {
    throw GaugeError(name_ + ": the gauge is not running");
  }
  running_ = false;
  call_gauge(ServiceEnd, 0);
}

void Gauge::restart() {
  if (running_) {
    end();
  }
  start();
}

// A raw notification, for tests and scripts that drive the life cycle themselves: ServiceStart
// marks the gauge running and ServiceEnd ends it, as start() and end() do.
void Gauge::send_service(int32_t service, uint32_t extra) {
  if (service == ServiceEnd) {
    running_ = false;
  }
  call_gauge(service, extra);
  if (service == ServiceStart) {
    running_ = true;
  }
}

int Gauge::click(int x, int y) {
  if (!running_) {
    throw GaugeError(name_ + ": the gauge is not running");
  }
  int called = 0;
  for (std::size_t i = 0; i < mouse_rects_.size(); ++i) {
    const MouseRect& rect = *mouse_rects_[i];
    if (!takes_click(rect, x, y)) continue;
    {
      WatchedCall watch(CallWatch::mouse_function, static_cast<int32_t>(i));
      ModuleCall call(*image_);
      rect.mouse_function(0, 0);
    }
    ModuleCall::raise_pending_with([&] { return name_ + ": mouse rectangle " + std::to_string(i); });
    ++called;
  }
  return called;
}

// After a string callback: its buffer as check_text_buffer says (a fault stops the gauge); the
// element keeps the text, copied only when it changed.
[[gnu::always_inline]] inline void Gauge::take_text(Element& element, std::size_t index) {
  const TextBuffer& buffer = *element.text_buffer;
  const TextBufferCheck check = check_text_buffer(element.as<StringElement>(), buffer.text, buffer.guard);
  if (!check.ok()) {
    text_buffer_fault(index, check.overrun ? TextFault::overrun : check.unterminated ? TextFault::unterminated
                                                                                  : TextFault::moved);
  }
  if (check.length != element.text.size() || std::memcmp(buffer.text, element.text.data(), check.length) != 0) {
    element.text.assign(buffer.text, check.length);
  }
}

[[gnu::always_inline]] inline void Gauge::call_element(Element& element, std::size_t index, CallWatch& watch) {
  // Each callback marked for the watcher in one store (call_watch.h); the update's sequence
  // number tells a watcher that updates go on.
  const uint32_t mark = element.watch_mark;
  ElementHeader* record = element.record;
  switch (element.kind) {
    case NeedleKind:
      watch.what = mark;
      element.value = element.as<NeedleElement>().value_callback(record);
      break;
    case StringKind:
      watch.what = mark;
      element.as<StringElement>().update_callback(record);
      take_text(element, index);
      break;
    case IconKind:
      watch.what = mark;
      element.value = element.as<IconElement>().value_callback(record);
      break;
    case MovingImageKind: {
      auto& moving = element.as<MovingImageElement>();
      watch.what = mark;
      element.x_value = moving.x_callback(record);
      watch.what = mark + (CallWatch::moving_y - CallWatch::moving_x);
      element.y_value = moving.y_callback(record);
      break;
    }
    default:
      break;
  }
}

// The host reads every token, calls every callback and checks every text between the module's
// two service calls; the per-element path below allocates nothing and builds no message
// unless there is a fault to report.
void Gauge::update(int count) {
  if (!running_) {
    throw GaugeError(name_ + ": the gauge is not running");
  }
  Simulator& simulator = Simulator::instance();
  GaugeHeader* const header = header_;
  CallWatch& watch = call_watch();
  // Between the marked calls host code runs too (reading tokens, taking the text); the mark of
  // the last callback stays until the next one, and is cleared when the update ends however it
  // ends.
  struct Unmark {
    CallWatch& watch;
    ~Unmark() { watch.what = 0; }
  } unmark{watch};
  // The calls of one update the runner's way: marked for the watcher, a fault a service finds
  // raised right after the module call that caused it.
  struct Calls {
    Gauge& gauge;
    Simulator& simulator;
    GaugeHeader* header;
    CallWatch& watch;
    void service(int32_t id) {
      watch.service = id;
      if (id == ServiceRefresh) watch.sequence = watch.sequence + 1;
      watch.what = CallWatch::pack(CallWatch::gauge_callback, -1);
      header->gauge_callback(header, id, 0);
      if (simulator.has_pending_error()) ModuleCall::raise_pending(gauge.name_ + ": service " + std::to_string(id));
    }
    void refreshed(ModuleVariable&) {}
    void element(std::size_t index, Element& element) {
      gauge.call_element(element, index, watch);
      if (simulator.has_pending_error()) ModuleCall::raise_pending(gauge.name_ + ": " + gauge.describe(index));
    }
  } calls{*this, simulator, header, watch};
  for (int n = 0; n < count; ++n) {
    simulator.begin_update();
    // One module call for the whole update: no host code in between calls a service.
    ModuleCall call(*image_, &verified_variables_);
    walk_update(elements_, simulator, calls);
  }
}

void Gauge::text_buffer_fault(std::size_t index, TextFault fault) const {
  const std::string what = name_ + ": " + describe(index);
  switch (fault) {
    case TextFault::overrun:
      throw GaugeError(what + " wrote past the end of its " + std::to_string(TextBufferCapacity) +
                       "-byte text buffer");
    case TextFault::unterminated:
      throw GaugeError(what + " left its text buffer without a terminating NUL");
    case TextFault::moved:
      break;
  }
  throw GaugeError(what + " changed its text_buffer pointer");
}

}  // namespace gaugehost
