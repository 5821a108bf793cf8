// Calling module code as the host does, every call through the convention wrapper
// (call_check.h), with what the validator watches around each call: the records' bytes
// (RecordImage), ImportTable, the text buffers (guarded in a check process on Linux), the
// services' faults and the time taken. Faults go to the phase's Findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/gauge.h"
#include "validator/call_check.h"
#include "validator/isolation.h"
#include "validator/report.h"

namespace gaugehost::validation {

// In a check process: shared with the validator, the call into module code under way, so that
// a crash or a hang names it (CurrentCallSize bytes, isolation.h). Null when module code runs in
// the validator's own process.
extern char* current_call;

// An element as the messages name it: "element 2 (string at +0x1234)".
std::string element_label(const Gauge& gauge, std::size_t index);

// Guarded text buffers. In a check process on Linux every string element's text buffer is the
// last bytes of a page of its own, with 64 KiB of inaccessible pages after it: a write past its
// end, even one that skips the guard bytes, faults at once in the call that makes it, and the
// fault handler names the buffer and the call. The pages stay mapped for the life of the check
// process and serve the next load; elsewhere (the Windows build, more strings than slots) the
// host's buffers with their guard bytes stay.
inline constexpr std::size_t GuardedPageSize = 4096;
inline constexpr std::size_t GuardedTrailPages = 16;
inline constexpr std::size_t GuardedSlots = 64;
inline constexpr std::size_t GuardedOwnerSize = 160;

struct GuardedText {
  uint8_t* page = nullptr;  // the writable page; the buffer ends with it
  const ElementHeader* record = nullptr;
  bool taken = false;
  char owner[GuardedOwnerSize] = {};  // element_label of the element, NUL-terminated
  char* text() const { return reinterpret_cast<char*>(page + GuardedPageSize - TextBufferCapacity); }
  uintptr_t trail_begin() const { return reinterpret_cast<uintptr_t>(page) + GuardedPageSize; }
  uintptr_t trail_end() const { return trail_begin() + GuardedTrailPages * GuardedPageSize; }
};
extern GuardedText guarded_texts[GuardedSlots];
extern bool guard_text_buffers;  // set in a check process on Linux

// Puts the text buffer of each string element of a freshly loaded gauge into a guarded slot
// (before any callback runs), and gives the slots back when it goes.
class GuardedTexts {
 public:
  explicit GuardedTexts(Gauge& gauge);
  ~GuardedTexts();
  GuardedTexts(const GuardedTexts&) = delete;
  GuardedTexts& operator=(const GuardedTexts&) = delete;

 private:
  std::vector<GuardedText*> slots_;
};

// Outputs of one update: each callback's result (bit pattern), hidden bits, texts.
struct Outputs {
  std::vector<uint64_t> results;
  std::vector<bool> hidden;
  std::vector<std::string> texts;
  bool operator==(const Outputs&) const = default;
};

// The first difference between two updates' outputs, for a message; names are the elements'.
std::string describe_difference(const Outputs& a, const Outputs& b, const std::vector<std::string>& names);

// Bytes of every definition record, to find a callback that writes where it must not.
class RecordImage {
 public:
  // flags_offset: where an element's image_flags word lies in the region, whose hidden bit
  // callbacks may change; -1 for a region that is no element.
  void add(const void* p, std::size_t size, std::string what, std::ptrdiff_t flags_offset = -1) {
    regions_.push_back({static_cast<const uint8_t*>(p), size, std::move(what), flags_offset, {}});
  }
  void take() {
    for (Region& r : regions_) r.bytes.assign(r.p, r.p + r.size);
  }
  // The host wrote [p, p + size): keep its new bytes as the reference.
  void retake(const void* p, std::size_t size);
  // The first change since take(), the hidden bit excepted; empty when none.
  std::string change() const;

 private:
  struct Region {
    const uint8_t* p;
    std::size_t size;
    std::string what;
    std::ptrdiff_t flags_offset;
    std::vector<uint8_t> bytes;
  };
  std::vector<Region> regions_;
};

// Calls module code as the host does, every call through the convention wrapper. Faults are
// reported under the phase's name: "<phase>.convention", ".fpu", ".records_untouched",
// ".text_buffers", ".services", ".mouse_result".
class Driver {
 public:
  Driver(Gauge& gauge, Findings& findings, std::string phase);

  const std::vector<std::string>& names() const { return names_; }
  bool faulted() const { return findings_.any(); }
  // Said after the call in every fault message: "before the gauge was set up", ...
  void set_context(std::string context) { context_ = std::move(context); }
  void time_calls(bool on) { timing_ = on; }
  // Microseconds of every call by what was called, while timing.
  const std::map<std::string, std::vector<double>>& timings() const { return timings_; }
  long calls() const { return calls_; }

  double element_callback(ElementCallback function, ElementHeader* record, const std::string& what);
  int32_t mouse_function(MouseFunction function, const std::string& what);
  void service(int32_t id, uint32_t extra = 0);

  // One update as the host makes it: ServiceRefresh, each element's sources and callbacks in
  // chain order, ServiceCycle.
  Outputs update();

  // Clicks at (x, y) as the host dispatches them: every child box holding the point whose
  // flags take clicks. Returns how many functions ran.
  int click(int x, int y);

 private:
  std::string where(const std::string& what) const { return what + (context_.empty() ? "" : " " + context_); }
  void call(CallCheck& c, const std::string& what);
  std::string check_text(const Element& e, const std::string& name);

  Gauge& gauge_;
  Findings& findings_;
  std::string phase_;
  std::string context_;
  std::vector<std::string> names_;
  RecordImage records_;
  uint8_t* imports_ = nullptr;
  uint8_t imports_kept_[2 * sizeof(ImportEntry)] = {};
  std::size_t imports_size_ = 0;
  bool records_ready_ = false;
  bool timing_ = false;
  std::map<std::string, std::vector<double>> timings_;
  long calls_ = 0;
};

}  // namespace gaugehost::validation
