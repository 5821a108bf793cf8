// The call driver, the guarded text buffers and the record image (driver.h): how module code is
// called under watch in every run phase.
#include "validator/driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "common/format.h"
#include "framework/abi/module_linkage.h"
#include "runtime/simulator.h"

namespace gaugehost::validation {

// Names the module call in progress, in the page shared with the validator, so the check process's
// fault handler can say which call died. It stays null where no page was mapped, and then nothing
// is written.
char* current_call = nullptr;
// A fixed set of slots, reused across loads. The fault handler searches them for the slot whose
// trailing pages were hit.
GuardedText guarded_texts[GuardedSlots];
// Set only in the Linux check process. Everywhere else GuardedTexts does nothing.
bool guard_text_buffers = false;

namespace {

using Clock = std::chrono::steady_clock;

// The guarded buffer the host gave this string element, or null.
char* guarded_text_of(const ElementHeader* record) {
  // A slot counts only while it is taken, so a released slot that still remembers a record is
  // never returned.
  for (const GuardedText& g : guarded_texts) {
    if (g.taken && g.record == record) return g.text();
  }
  return nullptr;
}

#if !defined(_WIN32)
// A free slot, its pages mapped on first use.
GuardedText* take_slot() {
  // Takes the first slot that is not taken. Its pages stay mapped after release, so each slot is
  // mapped only once.
  for (GuardedText& g : guarded_texts) {
    if (g.taken) continue;
    if (g.page == nullptr) {
      // One page for the text, followed by GuardedTrailPages pages with no access at all. A write
      // past the text faults in the trail, and child_fault_handler recognises that address through
      // trail_begin and trail_end.
      const std::size_t size = (1 + GuardedTrailPages) * GuardedPageSize;
      void* at = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at == MAP_FAILED) return nullptr;
      // Only the first page is made writable; the trail keeps PROT_NONE.
      if (::mprotect(at, GuardedPageSize, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(at, size);
        return nullptr;
      }
      g.page = static_cast<uint8_t*>(at);
    }
    g.taken = true;
    return &g;
  }
  // This is reached when every slot is taken or a mapping failed.
  return nullptr;
}
#endif

}  // namespace

std::string element_label(const Gauge& gauge, std::size_t index) {
  const Element& e = gauge.elements()[index];
  return "element " + std::to_string(index) + " (" + kind_name(e.kind) + " at +" + hex(gauge.offset_of(e.record)) + ")";
}

// In a Windows build this does nothing, and check_text then falls back on each element's own
// buffer and its guard bytes.
GuardedTexts::GuardedTexts(Gauge& gauge) {
  if (!guard_text_buffers) return;
#if !defined(_WIN32)
  for (std::size_t i = 0; i < gauge.elements().size(); ++i) {
    Element& e = gauge.elements()[i];
    if (e.kind != StringKind) continue;
    // A module loaded again can be the same image (a shared object stays loaded while anyone
    // holds it): its records have one buffer, the newest.
    for (GuardedText& g : guarded_texts) {
      // The same record may still be bound to a slot from an earlier load. That binding is dropped
      // so guarded_text_of finds only the newest slot.
      if (g.record == e.record) g.record = nullptr;
    }
    GuardedText* slot = take_slot();
    // Stops at the first slot it cannot get. The string elements after it keep their own buffers.
    if (slot == nullptr) return;
    const std::string label = element_label(gauge, i);
    // The label is cut to fit with its NUL, because report_text_overrun reads it with strlen.
    const std::size_t n = std::min(label.size(), GuardedOwnerSize - 1);
    std::memcpy(slot->owner, label.data(), n);
    slot->owner[n] = '\0';
    slot->record = e.record;
    std::memset(slot->text(), 0, TextBufferCapacity);
    // From here the module writes into the guarded page rather than its own buffer.
    e.as<StringElement>().text_buffer = slot->text();
    slots_.push_back(slot);
  }
#else
  (void)gauge;
#endif
}

GuardedTexts::~GuardedTexts() {
  // Releases the slots but keeps their pages mapped for the next load.
  for (GuardedText* slot : slots_) {
    slot->taken = false;
    slot->record = nullptr;
  }
}

// Reports the first difference, looking in this order: hidden flags, then texts, then callback
// results. Only the common length of each list is compared. Lists that differ only in length give
// "outputs differ".
std::string describe_difference(const Outputs& a, const Outputs& b, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < a.hidden.size() && i < b.hidden.size(); ++i) {
    if (a.hidden[i] != b.hidden[i]) return names[i] + " hidden " + (a.hidden[i] ? "then shown" : "then not");
  }
  for (std::size_t i = 0; i < a.texts.size() && i < b.texts.size(); ++i) {
    if (a.texts[i] != b.texts[i]) return "text \"" + a.texts[i] + "\" then \"" + b.texts[i] + "\"";
  }
  for (std::size_t i = 0; i < a.results.size() && i < b.results.size(); ++i) {
    if (a.results[i] != b.results[i]) {
      double x, y;
      // Results are kept as raw bits, so they are compared bit for bit and turned back into
      // doubles only for printing.
      std::memcpy(&x, &a.results[i], 8);
      std::memcpy(&y, &b.results[i], 8);
      return "callback " + std::to_string(i) + " gave " + number(x) + " then " + number(y);
    }
  }
  return "outputs differ";
}

// Refreshes the image for bytes the host itself wrote. Only regions that wholly contain the range
// and have already been taken are updated.
void RecordImage::retake(const void* p, std::size_t size) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (Region& r : regions_) {
    if (b >= r.p && b + size <= r.p + r.size && r.bytes.size() == r.size) {
      std::memcpy(r.bytes.data() + (b - r.p), b, size);
    }
  }
}

// Returns the first changed word of the first changed region, or empty. A region of 10 bytes is
// read as words 0, 1 and 2, and word 2 reads only 2 bytes.
std::string RecordImage::change() const {
  for (const Region& r : regions_) {
    if (std::memcmp(r.p, r.bytes.data(), r.size) == 0) continue;
    for (std::size_t w = 0; w * 4 < r.size; ++w) {
      uint32_t now = 0, was = 0;
      const std::size_t n = std::min<std::size_t>(4, r.size - 4 * w);
      std::memcpy(&now, r.p + 4 * w, n);
      std::memcpy(&was, r.bytes.data() + 4 * w, n);
      // In an element record the hidden bit of the flags word is masked on both sides, so toggling
      // it is never reported.
      if (r.flags_offset >= 0 && static_cast<std::ptrdiff_t>(4 * w) == r.flags_offset) {
        now &= ~HiddenImageFlag;
        was &= ~HiddenImageFlag;
      }
      if (now != was) {
        std::string field;
        // Field names are given only for element records and their first 15 words.
        if (r.flags_offset >= 0 && w < 15) {
          static const char* const names[15] = {"element_kind", "resource_id", "position.x", "position.y",
                                                "reserved", "reserved", "pivot.x", "pivot.y", "gauge", "reserved",
                                                "next_list", "failure_list", "image_flags", "reserved", "reserved"};
          field = std::string(" (") + names[w] + ")";
        }
        return r.what + " word " + std::to_string(w) + field + " from " + hex(was) + " to " + hex(now);
      }
    }
  }
  return {};
}

Driver::Driver(Gauge& gauge, Findings& findings, std::string phase) : gauge_(gauge), findings_(findings), phase_(std::move(phase)) {
  const auto& elements = gauge_.elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    const std::string name = element_label(gauge_, i);
    names_.push_back(name);
    // The flags offset is passed so that change() can spare the hidden bit.
    records_.add(e.record, element_record_size(e.kind), name, offsetof(ElementHeader, image_flags));
    if (e.record->failure_list != nullptr) records_.add(e.record->failure_list, sizeof(FailureList), name + " failure list");
    if (e.kind == NeedleKind) {
      const auto& needle = e.as<NeedleElement>();
      records_.add(needle.nonlinearity, needle.nonlinearity_count * sizeof(NonlinearityPoint), name + " calibration table");
    }
  }
  records_.add(&gauge_.linkage(), sizeof(ModuleLinkage), "Linkage");
  records_.add(&gauge_.header(), sizeof(GaugeHeader), "the gauge header");
  records_.add(gauge_.header().gauge_name, gauge_.name().size() + 1, "the gauge name");
  std::size_t rects = gauge_.mouse_rects().size();
  if (rects != 0) records_.add(gauge_.mouse_rects().front(), rects * sizeof(MouseRect), "the mouse list");
  // call() takes the image again before its own first call, so any host writes in between are not
  // blamed on the module.
  records_.take();
  // ImportTable as the host filled it: the module reads the services from it at every call.
  imports_ = static_cast<uint8_t*>(gauge_.image().symbol("ImportTable"));
  if (imports_ != nullptr) {
    // The full copy is made only if the image holds that many bytes from the symbol on; otherwise
    // a single entry is kept.
    imports_size_ = gauge_.image().contains(imports_, sizeof imports_kept_) ? sizeof imports_kept_ : sizeof(ImportEntry);
    std::memcpy(imports_kept_, imports_, imports_size_);
  }
}

// Pushes one argument, the record. Because returns_double is set, the result is read from c.st0.
double Driver::element_callback(ElementCallback function, ElementHeader* record, const std::string& what) {
  CallCheck c{};
  c.function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
  c.argc = 1;
  c.args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  c.returns_double = 1;
  call(c, what);
  return c.st0;
}

int32_t Driver::mouse_function(MouseFunction function, const std::string& what) {
  CallCheck c{};
  c.function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
  // Two arguments are pushed, both zero because c is zero-initialised. The result comes back in
  // eax.
  c.argc = 2;
  call(c, what);
  return static_cast<int32_t>(c.eax);
}

void Driver::service(int32_t id, uint32_t extra) {
  CallCheck c{};
  c.function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gauge_.header().gauge_callback));
  c.argc = 3;
  // Three arguments: the gauge header, the service id and extra.
  c.args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&gauge_.header()));
  c.args[1] = static_cast<uint32_t>(id);
  c.args[2] = extra;
  call(c, "gauge_callback(service " + std::to_string(id) + ")");
}

Outputs Driver::update() {
  Simulator& sim = Simulator::instance();
  sim.begin_update();
  // The host's order (walk_update), each call through the checks.
  struct Calls {
    Driver& driver;
    Outputs out;
    void service(int32_t id) { driver.service(id); }
    // The value a source took is the host's write, not the module's.
    void refreshed(ModuleVariable& variable) { driver.records_.retake(&variable, sizeof variable); }
    void keep(double v) {
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      out.results.push_back(bits);
    }
    void element(std::size_t i, Element& e) {
      ElementHeader* record = e.record;
      const std::string& name = driver.names_[i];
      switch (e.kind) {
        case NeedleKind:
          keep(driver.element_callback(e.as<NeedleElement>().value_callback, record, name + " value_callback"));
          break;
        case StringKind: {
          char* const guarded = guarded_text_of(record);
          // The buffer is filled with 0x5A before the callback, so check_text finds no NUL unless
          // the callback wrote one.
          std::memset(guarded != nullptr ? guarded : e.text_buffer->text, 0x5A, TextBufferCapacity);
          keep(driver.element_callback(e.as<StringElement>().update_callback, record, name + " update_callback"));
          out.texts.push_back(driver.check_text(e, name));
          break;
        }
        case IconKind:
          keep(driver.element_callback(e.as<IconElement>().value_callback, record, name + " value_callback"));
          break;
        case MovingImageKind: {
          auto& moving = e.as<MovingImageElement>();
          keep(driver.element_callback(moving.x_callback, record, name + " x_callback"));
          keep(driver.element_callback(moving.y_callback, record, name + " y_callback"));
          break;
        }
        default:
          break;
      }
    }
  } calls{*this, {}};
  walk_update(gauge_.elements(), sim, calls);
  // Hidden flags are read only after every callback in the walk has run.
  for (const Element& e : gauge_.elements()) calls.out.hidden.push_back(e.hidden());
  return std::move(calls.out);
}

// Calls every rectangle that takes the point, not just the first. Returns how many were called.
int Driver::click(int x, int y) {
  int called = 0;
  const auto& rects = gauge_.mouse_rects();
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const MouseRect& r = *rects[i];
    if (!takes_click(r, x, y)) continue;
    const int32_t result = mouse_function(r.mouse_function, "mouse rectangle " + std::to_string(i) + " mouse_function");
    if (result != 0) {
      findings_.warning(phase_ + ".mouse_result", "mouse rectangle " + std::to_string(i) + " returned " +
                                                      std::to_string(result) + ", every function returns 0");
    }
    ++called;
  }
  return called;
}

void Driver::call(CallCheck& c, const std::string& what) {
  // The image is taken again at the first call, so writes made between construction and this call
  // are not reported.
  if (!records_ready_) {
    records_.take();
    records_ready_ = true;
  }
  if (current_call != nullptr) {
    const std::string text = where(what);
    // The text is cut to fit the shared page, leaving room for its NUL.
    const std::size_t n = std::min(text.size(), CurrentCallSize - 1);
    std::memcpy(current_call, text.data(), n);
    current_call[n] = '\0';
  }
  const auto start = Clock::now();
  {
    ModuleCall guard(gauge_.image());
    gaugehost_checked_call(&c);
  }
  // Cleared right after the call, so a later fault in host code is not blamed on this call.
  if (current_call != nullptr) current_call[0] = '\0';
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  ++calls_;
  if (timing_) {
    auto& samples = timings_[what];
    // Each name keeps at most 4096 samples.
    if (samples.size() < 4096) samples.push_back(us);
  }
  try {
    // A problem recorded during a service call the module made is raised here and becomes a
    // services fault.
    ModuleCall::raise_pending(what);
  } catch (const std::exception& e) {
    findings_.fault(phase_ + ".services", where(e.what()));
  }
  // With stdcall the callee removes 4 bytes for each argument. An element callback with argc 1
  // must raise esp by 4. A smaller esp wraps the unsigned value, and the cast prints it as
  // negative.
  const uint32_t popped = c.esp_after - c.esp_before;
  if (popped != 4 * c.argc) {
    findings_.fault(phase_ + ".convention",
                    where(what) + " removed " + std::to_string(static_cast<int32_t>(popped)) + " bytes of arguments, "
                    "the standard-call convention removes " + std::to_string(4 * c.argc));
  }
  const std::pair<const char*, std::pair<uint32_t, uint32_t>> saved[] = {
      {"ebx", {c.ebx_before, c.ebx_after}}, {"esi", {c.esi_before, c.esi_after}},
      {"edi", {c.edi_before, c.edi_after}}, {"ebp", {c.ebp_before, c.ebp_after}}};
  for (const auto& [reg, values] : saved) {
    if (values.first != values.second) {
      findings_.fault(phase_ + ".convention", where(what) + " changed the callee-saved register " + reg + " (" +
                                                  hex(values.first, 8) + " -> " + hex(values.second, 8) + ")");
    }
  }
  if (c.cw_before != c.cw_after) {
    findings_.fault(phase_ + ".fpu", where(what) + " changed the x87 control word " + hex(c.cw_before, 4) + " -> " +
                                         hex(c.cw_after, 4));
  }
  // The low 6 bits of MXCSR are sticky exception flags that the callee may set. Only the control
  // bits above them are compared.
  if ((c.mxcsr_before & ~0x3Fu) != (c.mxcsr_after & ~0x3Fu)) {
    findings_.fault(phase_ + ".fpu", where(what) + " changed the SSE control word " + hex(c.mxcsr_before, 8) +
                                         " -> " + hex(c.mxcsr_after, 8));
  }
  // Bits 11 to 13 are the x87 stack top. A change means the callee left the register stack at
  // another depth.
  if (((c.sw_before ^ c.sw_after) & 0x3800) != 0) {
    findings_.fault(phase_ + ".fpu", where(what) + (c.returns_double ? " left the x87 register stack unbalanced "
                                                                        "(a double is returned in st(0) alone)"
                                                                      : " left values on the x87 register stack"));
  }
  if (const std::string change = records_.change(); !change.empty()) {
    findings_.fault(phase_ + ".records_untouched", where(what) + " changed " + change +
                                                       "; callbacks change only the hidden bit and their text");
    // The image is taken again, so each change is reported once and not at every later call.
    records_.take();
  }
  if (imports_ != nullptr && std::memcmp(imports_, imports_kept_, imports_size_) != 0) {
    for (std::size_t w = 0; w * 4 < imports_size_; ++w) {
      uint32_t now, was;
      std::memcpy(&now, imports_ + 4 * w, 4);
      std::memcpy(&was, imports_kept_ + 4 * w, 4);
      if (now != was) {
        findings_.fault(phase_ + ".records_untouched",
                        where(what) + " changed ImportTable word " + std::to_string(w) + " from " + hex(was) +
                            " to " + hex(now) + "; only the host writes ImportTable (its table is put back)");
        // Only the first changed word is named, but the whole table is put back.
        break;
      }
    }
    // Put back, so that the module's next service call still reaches the host.
    std::memcpy(imports_, imports_kept_, imports_size_);
  }
}

std::string Driver::check_text(const Element& e, const std::string& name) {
  // A buffer that ends a page of its own has no guard bytes: a write past its end has faulted
  // already.
  const char* guarded = guarded_text_of(e.record);
  const char* text = guarded != nullptr ? guarded : e.text_buffer->text;
  const TextBufferCheck check =
      check_text_buffer(e.as<StringElement>(), text, guarded != nullptr ? nullptr : e.text_buffer->guard);
  if (check.overrun) {
    findings_.fault(phase_ + ".text_buffers", where(name) + " wrote past the end of its " +
                                                  std::to_string(TextBufferCapacity) + "-byte text buffer");
    // The guard bytes are reset, so the next check does not report the same overrun again.
    std::memset(e.text_buffer->guard, TextBuffer::GuardValue, sizeof e.text_buffer->guard);
  }
  if (check.unterminated) {
    findings_.fault(phase_ + ".text_buffers", where(name) + " left its text without a NUL within the buffer");
    // With no NUL, the whole capacity is returned, 0x5A fill included.
    return std::string(text, TextBufferCapacity);
  }
  if (check.moved) findings_.fault(phase_ + ".text_buffers", where(name) + " changed its text_buffer pointer");
  return std::string(text, check.length);
}

}  // namespace gaugehost::validation
