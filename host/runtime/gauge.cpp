#include "runtime/gauge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "protocol/call_watch.h"
#include "common/errors.h"
#include "common/format.h"
#include "runtime/record_rules.h"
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
  return element_name(*image_, elements_[index].record, index);
}

namespace {

// The loader's end of the record rules (record_rules.h): the first broken rule stops loading.
struct RefuseAtFirst final : RuleSink {
  void broken(RecordPart, const std::string& words) override { throw GaugeError(words); }
};

}  // namespace

void Gauge::bind() {
  RefuseAtFirst refuse;
  ModuleRecords records;
  if (!record_rules(*image_, records, bitmaps_, refuse)) {
    throw GaugeError("the records cannot be read");  // each rule that stops the reading has thrown
  }
  base_ = image_->load_address();
  header_ = records.header;
  name_ = records.name;
  import_table_ = records.imports;
  mouse_rects_ = records.mouse_rects;
  for (std::size_t i = 0; i < records.chain.size(); ++i) {
    elements_.push_back(element_of(records.chain[i], i));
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
  linkage_ = records.linkage;
  WatchedCall watch(CallWatch::load);
  ModuleCall call(*image_);
  linkage_->start_routine();
}

// An element of records that keep every rule: its callbacks marked for the watcher, a needle's
// calibration as angles, its bitmaps from those the rules decoded.
Element Gauge::element_of(ElementHeader* record, std::size_t index) const {
  Element element;
  element.record = record;
  element.kind = record->element_kind;
  const auto index_in_chain = static_cast<int32_t>(index);
  const uint32_t id = record->resource_id;
  switch (element.kind) {
    case StaticImageKind:
      element.bitmap = &bitmaps_.at(id);
      break;
    case NeedleKind:
      element.watch_mark = CallWatch::pack(CallWatch::needle_value, index_in_chain);
      element.bitmap = &bitmaps_.at(id);
      for (const NonlinearityPoint& point : calibration_table(*image_, element.as<NeedleElement>())) {
        const double dx = point.point.x - record->position.x;
        const double dy = point.point.y - record->position.y;
        element.calibration.push_back({point.value, std::atan2(dy, dx)});
      }
      break;
    case StringKind:
      element.watch_mark = CallWatch::pack(CallWatch::string_update, index_in_chain);
      break;
    case IconKind:
      element.watch_mark = CallWatch::pack(CallWatch::icon_value, index_in_chain);
      for (uint32_t k = 0; k < element.as<IconElement>().frame_count; ++k) {
        element.frames.push_back(&bitmaps_.at(id + k));
      }
      break;
    case MovingImageKind:
      element.watch_mark = CallWatch::pack(CallWatch::moving_x, index_in_chain);
      element.bitmap = &bitmaps_.at(id);
      element.mask = &bitmaps_.at(id + 1);
      break;
    default:
      break;
  }
  return element;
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
