#include "validator/validate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "common/errors.h"
#include "common/format.h"
#include "framework/abi/gauge_records.h"
#include "framework/abi/module_linkage.h"
#include "runtime/gauge.h"
#include "formats/module_file_checks.h"
#include "runtime/module_image.h"
#include "runtime/os_standin.h"
#include "runtime/simulator.h"

// ---------------------------------------------------------------------------------------------
// The calling-convention wrapper
//
// gaugehost_checked_call(CallCheck*) pushes the arguments, loads marker values into the
// callee-saved registers, calls the function and records the stack pointer, the registers, the
// x87 control and status words and MXCSR before and after. It returns with its own stack and
// control words restored, whatever the callee did to them, so a callee that breaks the
// convention is reported instead of taking the validator down.

extern "C" {
struct CallCheck {
  uint32_t function;        // 0
  uint32_t argc;            // 4
  uint32_t args[3];         // 8
  uint32_t returns_double;  // 20
  uint32_t esp_before, esp_after;  // 24, 28
  uint32_t ebx_before, ebx_after;  // 32, 36
  uint32_t esi_before, esi_after;  // 40, 44
  uint32_t edi_before, edi_after;  // 48, 52
  uint32_t ebp_before, ebp_after;  // 56, 60
  uint16_t cw_before, cw_after;    // 64, 66
  uint16_t sw_before, sw_after;    // 68, 70
  uint32_t mxcsr_before, mxcsr_after;  // 72, 76
  uint32_t eax;             // 80
  uint32_t pad;             // 84
  double st0;               // 88
};
void gaugehost_checked_call(CallCheck* check);
}
static_assert(offsetof(CallCheck, returns_double) == 20);
static_assert(offsetof(CallCheck, esp_before) == 24);
static_assert(offsetof(CallCheck, ebp_after) == 60);
static_assert(offsetof(CallCheck, cw_before) == 64);
static_assert(offsetof(CallCheck, sw_after) == 70);
static_assert(offsetof(CallCheck, mxcsr_after) == 76);
static_assert(offsetof(CallCheck, eax) == 80);
static_assert(offsetof(CallCheck, st0) == 88);

#if defined(_WIN32)
#define CHECKED_CALL_NAME "_gaugehost_checked_call"
#define CHECKED_CALL_SCRATCH(reg) "  movl $gaugehost_call_scratch, " reg "\n"
#define CHECKED_CALL_VISIBILITY ""
#define CHECKED_CALL_DATA ".data\n"
#define CHECKED_CALL_TEXT ".text\n"
#define CHECKED_CALL_END ".text\n"
#else
#define CHECKED_CALL_NAME "gaugehost_checked_call"
// Position-independent: the scratch words are found relative to the code.
#define CHECKED_CALL_SCRATCH(reg) \
  "  call 7f\n"                   \
  "7:\n"                          \
  "  popl " reg "\n"              \
  "  addl $gaugehost_call_scratch-7b, " reg "\n"
#define CHECKED_CALL_VISIBILITY "  .hidden gaugehost_checked_call\n"
#define CHECKED_CALL_DATA ".pushsection .bss\n"
#define CHECKED_CALL_TEXT ".popsection\n.pushsection .text\n"
#define CHECKED_CALL_END ".popsection\n"
#endif

asm(CHECKED_CALL_DATA
    "  .p2align 2\n"
    "gaugehost_call_scratch:\n"
    "  .space 8\n"
    CHECKED_CALL_TEXT
    "  .p2align 4\n"
    "  .globl " CHECKED_CALL_NAME "\n" CHECKED_CALL_VISIBILITY CHECKED_CALL_NAME ":\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 20(%esp), %eax\n" CHECKED_CALL_SCRATCH("%ecx")
    "  movl %eax, 0(%ecx)\n"
    "  movl %esp, 4(%ecx)\n"
    "  fnstcw 64(%eax)\n"
    "  fnstsw 68(%eax)\n"
    "  stmxcsr 72(%eax)\n"
    "  movl 4(%eax), %ecx\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl 4(%eax,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl $0x0B0B0B0B, %ebx\n"
    "  movl $0x05E505E5, %esi\n"
    "  movl $0x0D0D0D0D, %edi\n"
    "  movl %esp, %ebp\n"
    "  movl %esp, 24(%eax)\n"
    "  movl %ebx, 32(%eax)\n"
    "  movl %esi, 40(%eax)\n"
    "  movl %edi, 48(%eax)\n"
    "  movl %ebp, 56(%eax)\n"
    "  call *0(%eax)\n"
    "  movl %eax, %edx\n" CHECKED_CALL_SCRATCH("%ecx")
    "  movl 0(%ecx), %eax\n"
    "  movl %esp, 28(%eax)\n"
    "  movl %ebx, 36(%eax)\n"
    "  movl %esi, 44(%eax)\n"
    "  movl %edi, 52(%eax)\n"
    "  movl %ebp, 60(%eax)\n"
    "  movl %edx, 80(%eax)\n"
    "  cmpl $0, 20(%eax)\n"
    "  je 3f\n"
    "  fstpl 88(%eax)\n"
    "3:\n"
    "  fnstcw 66(%eax)\n"
    "  fnstsw 70(%eax)\n"
    "  stmxcsr 76(%eax)\n"
    "  fldcw 64(%eax)\n"
    "  ldmxcsr 72(%eax)\n"
    "  movl 4(%ecx), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    CHECKED_CALL_END);

namespace gaugehost {
namespace {

using Clock = std::chrono::steady_clock;


std::string number(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

const char* level_name(CheckLevel level) {
  switch (level) {
    case CheckLevel::pass: return "PASS";
    case CheckLevel::warn: return "WARN";
    case CheckLevel::fail: return "FAIL";
    case CheckLevel::note: return "NOTE";
  }
  return "?";
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  }
  return text;
}


// A text from module storage for a message: control bytes and bytes above 0x7E as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// Where results and progress go: straight into the report, or through a pipe from a child.
class Sink {
 public:
  virtual ~Sink() = default;
  // The step about to run: named in the FAIL line if module code crashes or hangs in it.
  virtual void begin(const std::string& check, const std::string& step) = 0;
  virtual void result(CheckLevel level, const std::string& check, const std::string& message) = 0;
  virtual void progress(const std::string& text) = 0;
  void pass(const std::string& check, const std::string& message) { result(CheckLevel::pass, check, message); }
  void warn(const std::string& check, const std::string& message) { result(CheckLevel::warn, check, message); }
  void fail(const std::string& check, const std::string& message) { result(CheckLevel::fail, check, message); }
  void note(const std::string& check, const std::string& message) { result(CheckLevel::note, check, message); }
};

// Faults of one check collected over many calls: the first is reported, the others counted.
class Findings {
 public:
  void fault(const std::string& check, const std::string& message) {
    auto& entry = faults_[check];
    if (entry.count++ == 0) entry.first = message;
  }
  void warning(const std::string& check, const std::string& message) {
    auto& entry = warnings_[check];
    if (entry.count++ == 0) entry.first = message;
  }
  bool any() const { return !faults_.empty(); }
  // One line per check: FAIL with the first fault, else WARN, else PASS with pass_text.
  void report(Sink& sink, const std::string& check, const std::string& pass_text) {
    if (const auto it = faults_.find(check); it != faults_.end()) {
      sink.fail(check, it->second.first + more(it->second.count));
      faults_.erase(it);
    } else if (const auto w = warnings_.find(check); w != warnings_.end()) {
      sink.warn(check, w->second.first + more(w->second.count));
      warnings_.erase(w);
    } else {
      sink.pass(check, pass_text);
    }
  }
  // Whatever was not reported under its own check yet.
  void report_rest(Sink& sink) {
    for (const auto& [check, entry] : faults_) sink.fail(check, entry.first + more(entry.count));
    for (const auto& [check, entry] : warnings_) sink.warn(check, entry.first + more(entry.count));
    faults_.clear();
    warnings_.clear();
  }

 private:
  struct Entry {
    std::string first;
    long count = 0;
  };
  static std::string more(long count) {
    return count > 1 ? " (and " + std::to_string(count - 1) + " more)" : std::string();
  }
  std::map<std::string, Entry> faults_;
  std::map<std::string, Entry> warnings_;
};

bool is_native_build(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// =============================================================================================
// Binary checks: the file's bytes as the simulator's loader reads them (module_file_checks.h)

void binary_checks(const std::string& path, Sink& sink) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    sink.fail("binary.file", "cannot open the file");
    return;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0 || length > (256 << 20)) {
    sink.fail("binary.file", "unreadable or larger than 256 MiB");
    return;
  }
  std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) {
    sink.fail("binary.file", "cannot read the file");
    return;
  }
  for (const CheckResult& r : check_module_file(bytes, std::filesystem::path(path).filename().string())) {
    sink.result(r.level, r.check, r.message);
  }
}

// =============================================================================================
// Record checks: every record reached from Linkage, read before the host touches anything

struct ReservedSpan {
  std::size_t offset;
  std::size_t words;
};

#define SPAN(Record, field) ReservedSpan{offsetof(Record, field), sizeof(Record::field) / 4}

// Reserved words of each element record that must be zero as stored (the header's included).
std::vector<ReservedSpan> reserved_words(uint32_t kind) {
  std::vector<ReservedSpan> spans = {SPAN(ElementHeader, reserved_w4), SPAN(ElementHeader, reserved_w9),
                                     SPAN(ElementHeader, reserved_w13)};
  auto variable = [&spans](std::size_t at) {
    spans.push_back({at + offsetof(ModuleVariable, reserved_w1), 2});
    spans.push_back({at + offsetof(ModuleVariable, reserved_w5), 2});
  };
  switch (kind) {
    case StaticImageKind:
      spans.push_back(SPAN(StaticImageElement, reserved_w15));
      break;
    case NeedleKind:
      variable(offsetof(NeedleElement, source));
      for (auto s : {SPAN(NeedleElement, reserved_w22), SPAN(NeedleElement, reserved_w30),
                     SPAN(NeedleElement, reserved_w57)}) {
        spans.push_back(s);
      }
      break;
    case StringKind:
      variable(offsetof(StringElement, source));
      for (auto s : {SPAN(StringElement, reserved_w22), SPAN(StringElement, reserved_w47),
                     SPAN(StringElement, reserved_w50), SPAN(StringElement, reserved_w55),
                     SPAN(StringElement, reserved_w72), SPAN(StringElement, reserved_w74),
                     SPAN(StringElement, reserved_w79)}) {
        spans.push_back(s);
      }
      break;
    case IconKind:
      variable(offsetof(IconElement, source));
      for (auto s : {SPAN(IconElement, reserved_w22), SPAN(IconElement, reserved_w24), SPAN(IconElement, reserved_w29),
                     SPAN(IconElement, reserved_w34)}) {
        spans.push_back(s);
      }
      break;
    case MovingImageKind:
      variable(offsetof(MovingImageElement, x_source));
      variable(offsetof(MovingImageElement, y_source));
      for (auto s : {SPAN(MovingImageElement, reserved_w22), SPAN(MovingImageElement, reserved_w35),
                     SPAN(MovingImageElement, reserved_w40), SPAN(MovingImageElement, reserved_w63)}) {
        spans.push_back(s);
      }
      break;
    default:
      break;
  }
  return spans;
}

// The first non-zero reserved word, as "word N = 0x...", or an empty string.
std::string nonzero_reserved(const void* record, const std::vector<ReservedSpan>& spans) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  for (const ReservedSpan& span : spans) {
    for (std::size_t w = 0; w < span.words; ++w) {
      uint32_t value;
      std::memcpy(&value, bytes + span.offset + 4 * w, 4);
      if (value != 0) return "reserved word " + std::to_string(span.offset / 4 + w) + " = " + hex(value);
    }
  }
  return {};
}

class RecordChecks {
 public:
  RecordChecks(ModuleImage& image, const std::string& path, Sink& sink) : image_(image), path_(path), sink_(sink) {}

  // Returns false when the records are too damaged to run the gauge.
  bool run();

 private:
  std::string at(const void* p) const {
    std::string text = "+";
    text += hex(reinterpret_cast<uintptr_t>(p) - base_);
    return text;
  }
  bool inside(const void* p, std::size_t n) const { return p != nullptr && image_.contains(p, n); }
  bool code(const void* p) const { return p != nullptr && image_.in_code(p); }
  std::string element_name(std::size_t index) const {
    const ElementHeader* e = chain_[index];
    return "element " + std::to_string(index) + " (" + kind_name(e->element_kind) + " at " + at(e) + ")";
  }
  void fault(const std::string& check, const std::string& message) { findings_.fault(check, message); }
  void warning(const std::string& check, const std::string& message) { findings_.warning(check, message); }
  bool linkage_checks();
  bool chain_checks();
  void element_checks();
  void mouse_checks();
  void bitmap_checks();

  ModuleImage& image_;
  std::string path_;
  Sink& sink_;
  Findings findings_;
  uintptr_t base_ = 0;
  ModuleLinkage* linkage_ = nullptr;
  GaugeHeader* header_ = nullptr;
  std::string name_;
  std::vector<ElementHeader*> chain_;
  std::size_t children_ = 0;
  int background_width_ = -1, background_height_ = -1;
};

bool RecordChecks::run() {
  if (!linkage_checks()) {
    findings_.report_rest(sink_);
    return false;
  }
  const bool chain = chain_checks();
  findings_.report(sink_, "records.chain", std::to_string(chain_.size()) +
                                               " elements in one loop-free chain, each next_list one element and a "
                                               "null, the last null");
  if (!chain) {
    findings_.report_rest(sink_);
    return false;
  }
  element_checks();
  std::map<std::string, int> kinds;
  for (const ElementHeader* e : chain_) ++kinds[kind_name(e->element_kind)];
  std::string listed;
  for (const auto& [kind, count] : kinds) listed += (listed.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
  findings_.report(sink_, "records.elements", "every element well-formed (" + listed + ")");
  findings_.report(sink_, "records.callbacks", "every callback points into the module's code");
  findings_.report(sink_, "records.reserved", "every reserved word of the header and the elements is zero");
  findings_.report(sink_, "records.image_flags", "every element stores image_flags 0x83 at load");
  findings_.report(sink_, "records.failure_lists", "each element has its own all-zero failure list");
  mouse_checks();
  findings_.report(sink_, "records.mouse", "mouse list: parent, " +
                                               std::to_string(header_->mouse_rects == nullptr ? 0 : children_) +
                                               " children, end of parent, end of list");
  bitmap_checks();
  findings_.report(sink_, "records.bitmaps", "every bitmap the elements name is present and decodes; masks and "
                                             "frames match");
  findings_.report(sink_, "records.positions", "every element and every button lies on the gauge");
  findings_.report_rest(sink_);
  return true;
}

bool RecordChecks::linkage_checks() {
  linkage_ = static_cast<ModuleLinkage*>(image_.symbol("Linkage"));
  auto* imports = static_cast<ImportEntry*>(image_.symbol("ImportTable"));
  if (linkage_ == nullptr || imports == nullptr) {
    sink_.fail("records.exports", std::string("the module exports no ") + (linkage_ == nullptr ? "Linkage" : "ImportTable"));
    return false;
  }
  if (!inside(linkage_, sizeof(ModuleLinkage)) || !inside(imports, 2 * sizeof(ImportEntry))) {
    sink_.fail("records.exports", "Linkage or ImportTable lies outside the module image");
    return false;
  }
  // Offsets in messages count from the lowest page of the image below Linkage.
  base_ = reinterpret_cast<uintptr_t>(linkage_) & ~uintptr_t{0xFFF};
  for (int pages = 0; pages < 65536 && base_ >= 0x1000 && image_.contains(reinterpret_cast<const void*>(base_ - 0x1000), 1);
       ++pages) {
    base_ -= 0x1000;
  }
  if (!is_native_build(path_)) {
    if (image_.symbol_by_ordinal(1) != linkage_ || image_.symbol_by_ordinal(2) != imports) {
      sink_.fail("records.exports", "ordinal 1 is not Linkage or ordinal 2 is not ImportTable");
    } else {
      sink_.pass("records.exports", "Linkage at ordinal 1 (" + at(linkage_) + "), ImportTable at ordinal 2 (" +
                                        at(imports) + ")");
    }
  } else {
    sink_.pass("records.exports", "Linkage at " + at(linkage_) + ", ImportTable at " + at(imports));
  }

  // Linkage
  const ModuleLinkage& l = *linkage_;
  if (l.module_id != ModuleLinkageId) fault("records.linkage", "module_id " + hex(l.module_id) + ", expected 0x13");
  if (l.interface_version != ModuleInterfaceVersion) {
    fault("records.linkage", "interface_version " + hex(l.interface_version) + ", expected 0x800");
  }
  if (!code(reinterpret_cast<const void*>(l.start_routine))) {
    fault("records.linkage", "start_routine does not point into the module's code");
  }
  if (!code(reinterpret_cast<const void*>(l.stop_routine))) {
    fault("records.linkage", "stop_routine does not point into the module's code");
  }
  if (l.reserved_w3[0] != 0 || l.reserved_w3[1] != 0) fault("records.linkage", "a reserved word of Linkage is set");
  if (l.gauges[1] != nullptr) fault("records.linkage", "the gauge list holds more than one gauge (no null after the first)");
  header_ = l.gauges[0];
  if (header_ == nullptr || !inside(header_, sizeof(GaugeHeader))) {
    fault("records.linkage", "the gauge header lies outside the module image");
    findings_.report(sink_, "records.linkage", "");
    return false;
  }
  findings_.report(sink_, "records.linkage",
                   "module_id 0x13, interface_version 0x800, routines in code, one gauge at " + at(header_));

  // ImportTable, as built: the host has not written its pointer yet.
  if (imports[0].import_id != PanelServicesImportId) {
    fault("records.import_table", "first entry has id " + hex(imports[0].import_id) + ", expected 0xF");
  }
  if (imports[0].import_pointer != nullptr) fault("records.import_table", "first entry's pointer is not null as built");
  if (imports[1].import_id != 0 || imports[1].import_pointer != nullptr) {
    fault("records.import_table", "the table does not end after its first entry");
  }
  findings_.report(sink_, "records.import_table", "one entry 0xF with a null pointer, then the end");

  // Header
  const GaugeHeader& h = *header_;
  if (h.header_version != GaugeHeaderVersion) {
    fault("records.header", "header_version " + std::to_string(h.header_version) + ", expected 800 (header at " +
                                at(header_) + ")");
  }
  if (h.host_word_w11 != GaugeHostWord) {
    warning("records.header", "word 11 is " + std::to_string(h.host_word_w11) + ", every module stores 100");
  }
  for (auto span : {SPAN(GaugeHeader, reserved_w3), SPAN(GaugeHeader, reserved_w12), SPAN(GaugeHeader, reserved_w22)}) {
    if (const std::string word = nonzero_reserved(header_, {span}); !word.empty()) {
      fault("records.reserved", "gauge header at " + at(header_) + ": " + word);
    }
  }
  if (!code(reinterpret_cast<const void*>(h.gauge_callback))) {
    fault("records.callbacks", "gauge_callback does not point into the module's code");
  }
  findings_.report(sink_, "records.header", "header_version 800 at " + at(header_));

  // The name: lower case, NUL-terminated, inside the image.
  name_.clear();
  bool terminated = false;
  for (std::size_t i = 0; i < 256 && inside(h.gauge_name + i, 1); ++i) {
    if (h.gauge_name[i] == '\0') {
      terminated = true;
      break;
    }
    name_.push_back(h.gauge_name[i]);
  }
  if (!terminated || name_.empty()) {
    fault("records.gauge_name", "the gauge name is not a non-empty text inside the module image");
  } else {
    // The panel configuration names the gauge: upper case or control bytes never match it.
    bool upper = false, control = false, other = false;
    for (const char c : name_) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        control = true;
      } else if (std::isupper(byte)) {
        upper = true;
      } else if (!(std::islower(byte) || std::isdigit(byte) || c == '_')) {
        other = true;
      }
    }
    const std::string shown = "the gauge name \"" + printable(name_) + "\"";
    if (control) {
      fault("records.gauge_name", shown + " holds control bytes");
    } else if (upper) {
      fault("records.gauge_name", shown + " has upper-case letters; a gauge name is lower case");
    } else if (other) {
      warning("records.gauge_name", shown + " is not lower case letters and digits");
    }
    const std::string stem = std::filesystem::path(path_).stem().string();
    if (stem != name_) {
      warning("records.gauge_name", "the gauge is named \"" + printable(name_) + "\", the file " + stem);
    }
  }
  findings_.report(sink_, "records.gauge_name", "gauge \"" + printable(name_) + "\", named like its file");
  return true;
}

bool RecordChecks::chain_checks() {
  const GaugeHeader& h = *header_;
  if (!inside(h.element_list, sizeof(ElementHeader*))) {
    fault("records.chain", "the element_list cell lies outside the module image");
    return false;
  }
  std::set<const ElementHeader*> seen;
  ElementHeader* e = h.element_list[0];
  if (e == nullptr) {
    fault("records.chain", "the element_list cell holds no root element");
    return false;
  }
  while (e != nullptr) {
    const std::string where = "element " + std::to_string(chain_.size());
    if (!inside(e, sizeof(ElementHeader))) {
      fault("records.chain", where + " at " + at(e) + " lies outside the module image");
      return false;
    }
    if (!seen.insert(e).second) {
      fault("records.chain", "the chain loops: " + where + " is the element at " + at(e) + " again");
      return false;
    }
    if (chain_.size() == 4096) {
      fault("records.chain", "more than 4096 elements");
      return false;
    }
    const std::size_t size = element_record_size(e->element_kind);
    if (size == 0) {
      fault("records.chain", where + " at " + at(e) + " has unknown element kind " + std::to_string(e->element_kind));
      return false;
    }
    if (!inside(e, size)) {
      fault("records.chain", where + " (" + kind_name(e->element_kind) + ") runs past the end of the module image");
      return false;
    }
    chain_.push_back(e);
    ElementHeader* const* next = e->next_list;
    if (next == nullptr) break;
    if (!inside(next, 2 * sizeof(ElementHeader*))) {
      fault("records.chain", element_name(chain_.size() - 1) + ": next_list lies outside the module image");
      return false;
    }
    if (next[0] == nullptr) {
      fault("records.chain", element_name(chain_.size() - 1) +
                                 ": next_list is an empty list; the last element's next_list must be null");
      break;
    }
    if (next[1] != nullptr) {
      fault("records.chain", element_name(chain_.size() - 1) + ": next_list holds more than one element");
    }
    e = next[0];
  }
  return true;
}

void RecordChecks::element_checks() {
  std::map<const FailureList*, std::size_t> failure_owner;
  int statics = 0;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    ElementHeader& e = *chain_[i];
    const std::string where = element_name(i);
    if (e.gauge != header_) fault("records.elements", where + ": gauge does not point back to the gauge header");
    if (e.image_flags != DefaultImageFlags) {
      fault("records.image_flags", where + ": image_flags " + hex(e.image_flags, 8) + " at load, expected 0x00000083");
    }
    if (const std::string word = nonzero_reserved(&e, reserved_words(e.element_kind)); !word.empty()) {
      fault("records.reserved", where + ": " + word);
    }
    if (e.element_kind != NeedleKind && (e.pivot.x != 0 || e.pivot.y != 0)) {
      warning("records.elements", where + ": pivot (" + std::to_string(e.pivot.x) + ", " + std::to_string(e.pivot.y) +
                                      ") on an element that is no needle");
    }
    // Failure list: its own, inside, all zero.
    if (e.failure_list == nullptr || !inside(e.failure_list, sizeof(FailureList))) {
      fault("records.failure_lists", where + ": failure_list is null or lies outside the module image");
    } else {
      const auto [it, fresh] = failure_owner.emplace(e.failure_list, i);
      if (!fresh) {
        fault("records.failure_lists", where + " shares its failure list with element " + std::to_string(it->second));
      }
      for (const uint32_t word : e.failure_list->reserved_w0) {
        if (word != 0) {
          fault("records.failure_lists", where + ": failure list word " + hex(word) + " is not zero");
          break;
        }
      }
    }
    auto callback = [&](const void* function, const char* what) {
      if (!code(function)) fault("records.callbacks", where + ": " + what + " does not point into the module's code");
    };
    switch (e.element_kind) {
      case StaticImageKind:
        ++statics;
        break;
      case NeedleKind: {
        auto& needle = element_record<NeedleElement>(&e);
        callback(reinterpret_cast<const void*>(needle.value_callback), "value_callback");
        const uint32_t count = needle.nonlinearity_count;
        if (count < 2 || count > 256) {
          fault("records.elements", where + ": calibration table of " + std::to_string(count) + " points");
        } else if (!inside(needle.nonlinearity, count * sizeof(NonlinearityPoint))) {
          fault("records.elements", where + ": the calibration table lies outside the module image");
        } else {
          for (uint32_t k = 0; k < count; ++k) {
            const NonlinearityPoint& p = needle.nonlinearity[k];
            if (p.point.x == e.position.x && p.point.y == e.position.y) {
              fault("records.elements", where + ": calibration point " + std::to_string(k) + " lies on the pivot");
            }
            if (!std::isfinite(p.value)) {
              fault("records.elements", where + ": calibration point " + std::to_string(k) + " has value " + number(p.value));
            }
            if (p.reserved_w4[0] != 0 || p.reserved_w4[1] != 0) {
              fault("records.reserved", where + ": calibration point " + std::to_string(k) + " has a reserved word set");
            }
          }
        }
        break;
      }
      case StringKind: {
        auto& string = element_record<StringElement>(&e);
        callback(reinterpret_cast<const void*>(string.update_callback), "update_callback");
        if (e.resource_id != NoResource) {
          fault("records.elements", where + ": resource_id " + hex(e.resource_id) + ", a string has none (0xFFFFFFFF)");
        }
        if (string.text_buffer != nullptr) {
          fault("records.elements", where + ": text_buffer is set as stored; the host attaches it");
        }
        const std::size_t face = strnlen(string.font_face, sizeof string.font_face);
        if (face == sizeof string.font_face || face == 0) {
          fault("records.elements", where + ": font_face is not a NUL-terminated name within 32 bytes");
        } else {
          for (std::size_t k = face; k < sizeof string.font_face; ++k) {
            if (string.font_face[k] != '\0') {
              warning("records.elements", where + ": font_face is not padded with NULs");
              break;
            }
          }
        }
        if (string.box_size.width == 0 || string.box_size.height == 0 || string.box_size.width > 16384 ||
            string.box_size.height > 16384) {
          fault("records.elements", where + ": text box of " + std::to_string(string.box_size.width) + " x " +
                                        std::to_string(string.box_size.height));
        }
        break;
      }
      case IconKind: {
        auto& icon = element_record<IconElement>(&e);
        callback(reinterpret_cast<const void*>(icon.value_callback), "value_callback");
        if (icon.frame_count == 0 || icon.frame_count > 256) {
          fault("records.elements", where + ": icon of " + std::to_string(icon.frame_count) + " frames");
        }
        break;
      }
      case MovingImageKind: {
        auto& moving = element_record<MovingImageElement>(&e);
        callback(reinterpret_cast<const void*>(moving.x_callback), "x_callback");
        callback(reinterpret_cast<const void*>(moving.y_callback), "y_callback");
        if (!std::isfinite(moving.y_min) || !std::isfinite(moving.y_max) || moving.y_min == moving.y_max) {
          fault("records.elements", where + ": y_min " + number(moving.y_min) + " and y_max " + number(moving.y_max) +
                                        " give no range");
        }
        break;
      }
      default:
        break;
    }
  }
  ElementHeader& root = *chain_.front();
  if (root.element_kind != StaticImageKind || root.resource_id != BackgroundResourceId || root.position.x != 0 ||
      root.position.y != 0) {
    fault("records.elements", "the root element is not the background (a static image 0x100 at (0, 0))");
  }
  if (statics != 1) {
    warning("records.elements", std::to_string(statics) + " static images; a gauge has exactly one, its background");
  }
}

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
    if (i == 4096) {
      fault("records.mouse", "no end of list within 4096 entries");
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
      const uint32_t upper = (id >> 8) & 0xFF;
      if (id > 0xFFFF || (id & 0xFF) != 0 || (upper >> 4) > 9 || (upper & 0xF) > 9 || id < 0x1100) {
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
        for (uint32_t k = 0; k < frames && k < 256; ++k) load(id + k, where + " frame " + std::to_string(k));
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
      for (uint32_t k = 1; k < frames && k < 256; ++k) {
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
                                                    r->rect_kind <= MouseEndOfParent && index < 4096;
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

// =============================================================================================
// The run phases: module code called under watch

struct Settings {
  int strictness = 5;
  uint64_t seed = 0;
  int round = 0;  // repeat number

  int calls_updates() const { return 5 * strictness; }
  int random_values() const { return 4 * strictness * strictness; }
  int combined_rounds() const { return 10 * strictness; }
  int load_cycles() const { return 2 * strictness; }
  // Cost budget of one callback (median), microseconds.
  double budget_us() const {
    static const double table[] = {20000, 20000, 10000, 5000, 2000, 1000, 500, 500, 200, 200, 100};
    return table[std::clamp(strictness, 1, 10)];
  }
};

// Outputs of one update: each callback's result (bit pattern), hidden bits, texts.
struct Outputs {
  std::vector<uint64_t> results;
  std::vector<bool> hidden;
  std::vector<std::string> texts;
  bool operator==(const Outputs&) const = default;
};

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
      std::memcpy(&x, &a.results[i], 8);
      std::memcpy(&y, &b.results[i], 8);
      return "callback " + std::to_string(i) + " gave " + number(x) + " then " + number(y);
    }
  }
  return "outputs differ";
}

// Bytes of every definition record, to find a callback that writes where it must not.
class RecordImage {
 public:
  void add(const void* p, std::size_t size, std::string what, std::ptrdiff_t flags_offset = -1) {
    regions_.push_back({static_cast<const uint8_t*>(p), size, std::move(what), flags_offset, {}});
  }
  void take() {
    for (Region& r : regions_) r.bytes.assign(r.p, r.p + r.size);
  }
  // The host wrote [p, p + size): keep its new bytes as the reference.
  void retake(const void* p, std::size_t size) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (Region& r : regions_) {
      if (b >= r.p && b + size <= r.p + r.size && r.bytes.size() == r.size) {
        std::memcpy(r.bytes.data() + (b - r.p), b, size);
      }
    }
  }
  // The first change since take(), the hidden bit excepted; empty when none.
  std::string change() const {
    for (const Region& r : regions_) {
      if (std::memcmp(r.p, r.bytes.data(), r.size) == 0) continue;
      for (std::size_t w = 0; w * 4 < r.size; ++w) {
        uint32_t now = 0, was = 0;
        const std::size_t n = std::min<std::size_t>(4, r.size - 4 * w);
        std::memcpy(&now, r.p + 4 * w, n);
        std::memcpy(&was, r.bytes.data() + 4 * w, n);
        if (r.flags_offset >= 0 && static_cast<std::ptrdiff_t>(4 * w) == r.flags_offset) {
          now &= ~HiddenImageFlag;
          was &= ~HiddenImageFlag;
        }
        if (now != was) {
          std::string field;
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

// In a check process: shared with the validator, the call into module code under way, so that
// a crash or a hang names it. Null when module code runs in the validator's own process.
char* current_call = nullptr;
constexpr std::size_t CurrentCallSize = 1024;

// An element as the messages name it: "element 2 (string at +0x1234)".
std::string element_label(const Gauge& gauge, std::size_t index) {
  const Element& e = gauge.elements()[index];
  return "element " + std::to_string(index) + " (" + kind_name(e.kind) + " at +" + hex(gauge.offset_of(e.record)) + ")";
}

// Guarded text buffers. In a check process on Linux every string element's text buffer is the
// last bytes of a page of its own, with 64 KiB of inaccessible pages after it: a write past its
// end, even one that skips the guard bytes, faults at once in the call that makes it, and the
// fault handler names the buffer and the call. The pages stay mapped for the life of the check
// process and serve the next load; elsewhere (the Windows build, more strings than slots) the
// host's buffers with their guard bytes stay.
constexpr std::size_t GuardedPageSize = 4096;
constexpr std::size_t GuardedTrailPages = 16;
constexpr std::size_t GuardedSlots = 64;
constexpr std::size_t GuardedOwnerSize = 160;

struct GuardedText {
  uint8_t* page = nullptr;  // the writable page; the buffer ends with it
  const ElementHeader* record = nullptr;
  bool taken = false;
  char owner[GuardedOwnerSize] = {};  // element_label of the element, NUL-terminated
  char* text() const { return reinterpret_cast<char*>(page + GuardedPageSize - TextBufferCapacity); }
  uintptr_t trail_begin() const { return reinterpret_cast<uintptr_t>(page) + GuardedPageSize; }
  uintptr_t trail_end() const { return trail_begin() + GuardedTrailPages * GuardedPageSize; }
};
GuardedText guarded_texts[GuardedSlots];
bool guard_text_buffers = false;  // set in a check process on Linux

// The guarded buffer the host gave this string element, or null.
char* guarded_text_of(const ElementHeader* record) {
  for (const GuardedText& g : guarded_texts) {
    if (g.taken && g.record == record) return g.text();
  }
  return nullptr;
}

// Puts the text buffer of each string element of a freshly loaded gauge into a guarded slot
// (before any callback runs), and gives the slots back when it goes.
class GuardedTexts {
 public:
  explicit GuardedTexts(Gauge& gauge) {
    if (!guard_text_buffers) return;
#if !defined(_WIN32)
    for (std::size_t i = 0; i < gauge.elements().size(); ++i) {
      Element& e = gauge.elements()[i];
      if (e.kind != StringKind) continue;
      // A module loaded again can be the same image (a shared object stays loaded while anyone
      // holds it): its records have one buffer, the newest.
      for (GuardedText& g : guarded_texts) {
        if (g.record == e.record) g.record = nullptr;
      }
      GuardedText* slot = take_slot();
      if (slot == nullptr) return;
      const std::string label = element_label(gauge, i);
      const std::size_t n = std::min(label.size(), GuardedOwnerSize - 1);
      std::memcpy(slot->owner, label.data(), n);
      slot->owner[n] = '\0';
      slot->record = e.record;
      std::memset(slot->text(), 0, TextBufferCapacity);
      e.as<StringElement>().text_buffer = slot->text();
      slots_.push_back(slot);
    }
#else
    (void)gauge;
#endif
  }
  ~GuardedTexts() {
    for (GuardedText* slot : slots_) {
      slot->taken = false;
      slot->record = nullptr;
    }
  }
  GuardedTexts(const GuardedTexts&) = delete;
  GuardedTexts& operator=(const GuardedTexts&) = delete;

 private:
#if !defined(_WIN32)
  static GuardedText* take_slot() {
    for (GuardedText& g : guarded_texts) {
      if (g.taken) continue;
      if (g.page == nullptr) {
        const std::size_t size = (1 + GuardedTrailPages) * GuardedPageSize;
        void* at = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return nullptr;
        if (::mprotect(at, GuardedPageSize, PROT_READ | PROT_WRITE) != 0) {
          ::munmap(at, size);
          return nullptr;
        }
        g.page = static_cast<uint8_t*>(at);
      }
      g.taken = true;
      return &g;
    }
    return nullptr;
  }
#endif
  std::vector<GuardedText*> slots_;
};

// Calls module code as the host does, every call through the convention wrapper.
class Driver {
 public:
  Driver(Gauge& gauge, Findings& findings, std::string phase) : gauge_(gauge), findings_(findings), phase_(std::move(phase)) {
    const auto& elements = gauge_.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const Element& e = elements[i];
      const std::string name = element_label(gauge_, i);
      names_.push_back(name);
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
    records_.take();
    // ImportTable as the host filled it: the module reads the services from it at every call.
    imports_ = static_cast<uint8_t*>(gauge_.image().symbol("ImportTable"));
    if (imports_ != nullptr) {
      imports_size_ = gauge_.image().contains(imports_, sizeof imports_kept_) ? sizeof imports_kept_ : sizeof(ImportEntry);
      std::memcpy(imports_kept_, imports_, imports_size_);
    }
  }

  const std::vector<std::string>& names() const { return names_; }
  bool faulted() const { return findings_.any(); }
  void set_context(std::string context) { context_ = std::move(context); }
  void time_calls(bool on) { timing_ = on; }
  const std::map<std::string, std::vector<double>>& timings() const { return timings_; }
  long calls() const { return calls_; }

  double element_callback(ElementCallback function, ElementHeader* record, const std::string& what) {
    CallCheck c{};
    c.function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
    c.argc = 1;
    c.args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
    c.returns_double = 1;
    call(c, what);
    return c.st0;
  }
  int32_t mouse_function(MouseFunction function, const std::string& what) {
    CallCheck c{};
    c.function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
    c.argc = 2;
    call(c, what);
    return static_cast<int32_t>(c.eax);
  }
  void service(int32_t id, uint32_t extra = 0) {
    CallCheck c{};
    c.function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gauge_.header().gauge_callback));
    c.argc = 3;
    c.args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&gauge_.header()));
    c.args[1] = static_cast<uint32_t>(id);
    c.args[2] = extra;
    call(c, "gauge_callback(service " + std::to_string(id) + ")");
  }

  // One update as the host makes it: ServiceRefresh, each element's sources and callbacks in
  // chain order, ServiceCycle.
  Outputs update() {
    Simulator& sim = Simulator::instance();
    sim.begin_update();
    service(ServiceRefresh);
    Outputs out;
    auto& elements = gauge_.elements();
    auto refresh = [&sim, this](ModuleVariable& v) {
      if (v.token_id != 0) v.value = sim.token(v.token_id);
      records_.retake(&v, sizeof v);
    };
    auto keep = [&out](double v) {
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      out.results.push_back(bits);
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
      Element& e = elements[i];
      ElementHeader* record = e.record;
      switch (e.kind) {
        case NeedleKind: {
          auto& needle = e.as<NeedleElement>();
          refresh(needle.source);
          keep(element_callback(needle.value_callback, record, names_[i] + " value_callback"));
          break;
        }
        case StringKind: {
          auto& string = e.as<StringElement>();
          refresh(string.source);
          char* const guarded = guarded_text_of(record);
          std::memset(guarded != nullptr ? guarded : e.text_buffer->text, 0x5A, TextBufferCapacity);
          keep(element_callback(string.update_callback, record, names_[i] + " update_callback"));
          out.texts.push_back(check_text(e, names_[i]));
          break;
        }
        case IconKind: {
          auto& icon = e.as<IconElement>();
          refresh(icon.source);
          keep(element_callback(icon.value_callback, record, names_[i] + " value_callback"));
          break;
        }
        case MovingImageKind: {
          auto& moving = e.as<MovingImageElement>();
          refresh(moving.x_source);
          refresh(moving.y_source);
          keep(element_callback(moving.x_callback, record, names_[i] + " x_callback"));
          keep(element_callback(moving.y_callback, record, names_[i] + " y_callback"));
          break;
        }
        default:
          break;
      }
      out.hidden.push_back(e.hidden());
    }
    service(ServiceCycle);
    return out;
  }

  // Clicks at (x, y) as the host dispatches them: every child box holding the point whose
  // flags take clicks. Returns how many functions ran.
  int click(int x, int y) {
    int called = 0;
    const auto& rects = gauge_.mouse_rects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const MouseRect& r = *rects[i];
      if (r.rect_kind != MouseChild || (r.mouse_flags & MouseClickFlag) == 0 || r.mouse_function == nullptr) continue;
      if (x < r.box.x || y < r.box.y || x >= int64_t{r.box.x} + r.box.width || y >= int64_t{r.box.y} + r.box.height) {
        continue;
      }
      const int32_t result = mouse_function(r.mouse_function, "mouse rectangle " + std::to_string(i) + " mouse_function");
      if (result != 0) {
        findings_.warning(phase_ + ".mouse_result", "mouse rectangle " + std::to_string(i) + " returned " +
                                                        std::to_string(result) + ", every function returns 0");
      }
      ++called;
    }
    return called;
  }

 private:
  std::string where(const std::string& what) const { return what + (context_.empty() ? "" : " " + context_); }

  void call(CallCheck& c, const std::string& what) {
    if (!records_ready_) {
      records_.take();
      records_ready_ = true;
    }
    if (current_call != nullptr) {
      const std::string text = where(what);
      const std::size_t n = std::min(text.size(), CurrentCallSize - 1);
      std::memcpy(current_call, text.data(), n);
      current_call[n] = '\0';
    }
    const auto start = Clock::now();
    {
      ModuleCall guard(gauge_.image());
      gaugehost_checked_call(&c);
    }
    if (current_call != nullptr) current_call[0] = '\0';
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    ++calls_;
    if (timing_) {
      auto& samples = timings_[what];
      if (samples.size() < 4096) samples.push_back(us);
    }
    try {
      ModuleCall::raise_pending(what);
    } catch (const std::exception& e) {
      findings_.fault(phase_ + ".services", where(e.what()));
    }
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
    if ((c.mxcsr_before & ~0x3Fu) != (c.mxcsr_after & ~0x3Fu)) {
      findings_.fault(phase_ + ".fpu", where(what) + " changed the SSE control word " + hex(c.mxcsr_before, 8) +
                                           " -> " + hex(c.mxcsr_after, 8));
    }
    if (((c.sw_before ^ c.sw_after) & 0x3800) != 0) {
      findings_.fault(phase_ + ".fpu", where(what) + (c.returns_double ? " left the x87 register stack unbalanced "
                                                                          "(a double is returned in st(0) alone)"
                                                                        : " left values on the x87 register stack"));
    }
    if (const std::string change = records_.change(); !change.empty()) {
      findings_.fault(phase_ + ".records_untouched", where(what) + " changed " + change +
                                                         "; callbacks change only the hidden bit and their text");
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
          break;
        }
      }
      // Put back, so that the module's next service call still reaches the host.
      std::memcpy(imports_, imports_kept_, imports_size_);
    }
  }

  std::string check_text(const Element& e, const std::string& name) {
    if (const char* guarded = guarded_text_of(e.record)) {
      // A write past the end has faulted already; the text and the pointer are left to check.
      if (std::memchr(guarded, '\0', TextBufferCapacity) == nullptr) {
        findings_.fault(phase_ + ".text_buffers", where(name) + " left its text without a NUL within the buffer");
        return std::string(guarded, TextBufferCapacity);
      }
      if (e.as<StringElement>().text_buffer != guarded) {
        findings_.fault(phase_ + ".text_buffers", where(name) + " changed its text_buffer pointer");
      }
      return guarded;
    }
    const TextBuffer& buffer = *e.text_buffer;
    for (const unsigned char byte : buffer.guard) {
      if (byte != TextBuffer::GuardValue) {
        findings_.fault(phase_ + ".text_buffers", where(name) + " wrote past the end of its " +
                                                      std::to_string(TextBufferCapacity) + "-byte text buffer");
        std::memset(const_cast<TextBuffer&>(buffer).guard, TextBuffer::GuardValue, sizeof buffer.guard);
        break;
      }
    }
    const void* nul = std::memchr(buffer.text, '\0', sizeof buffer.text);
    if (nul == nullptr) {
      findings_.fault(phase_ + ".text_buffers", where(name) + " left its text without a NUL within the buffer");
      return std::string(buffer.text, sizeof buffer.text);
    }
    if (e.as<StringElement>().text_buffer != buffer.text) {
      findings_.fault(phase_ + ".text_buffers", where(name) + " changed its text_buffer pointer");
    }
    return buffer.text;
  }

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

void reset_host() {
  Simulator::instance().reset();
  clear_library_calls();
  set_fake_sound_library(false);
}

// Every token the gauge reads: its elements' sources and what it refreshes itself.
std::vector<uint32_t> bound_tokens(Gauge& gauge, Driver& driver) {
  std::set<uint32_t> tokens;
  for (const Element& e : gauge.elements()) {
    switch (e.kind) {
      case NeedleKind: tokens.insert(e.as<NeedleElement>().source.token_id); break;
      case StringKind: tokens.insert(e.as<StringElement>().source.token_id); break;
      case IconKind: tokens.insert(e.as<IconElement>().source.token_id); break;
      case MovingImageKind:
        tokens.insert(e.as<MovingImageElement>().x_source.token_id);
        tokens.insert(e.as<MovingImageElement>().y_source.token_id);
        break;
      default: break;
    }
  }
  driver.update();
  for (const uint32_t t : Simulator::instance().refreshed()) tokens.insert(t);
  tokens.erase(0);
  return {tokens.begin(), tokens.end()};
}

// The sound library: every LoadLibraryA("GaugeSound") released by exactly one FreeLibrary of
// its handle before the next load. Returns the fault, or an empty string.
std::string sound_library_pairs(const void* expected_handle) {
  bool bound = false;
  const void* handle = nullptr;
  int loads = 0;
  for (const LibraryCall& call : library_calls()) {
    if (call.function == "LoadLibraryA") {
      if (call.name != "GaugeSound") return "LoadLibraryA(\"" + call.name + "\"): only \"GaugeSound\" is loaded";
      if (bound) return "LoadLibraryA(\"GaugeSound\") a second time before the first was released";
      if (call.handle != expected_handle) return "LoadLibraryA's handle was not kept";
      bound = true;
      handle = call.handle;
      ++loads;
    } else if (call.function == "FreeLibrary") {
      if (!bound) return "FreeLibrary without a bound sound library";
      if (call.handle != handle) return "FreeLibrary of a handle that LoadLibraryA did not return";
      bound = false;
    } else if (call.function == "GetProcAddress") {
      if (call.handle != handle || !bound) return "GetProcAddress(\"" + call.name + "\") on a handle not bound";
    }
  }
  if (bound) return "the sound library stayed bound after ServiceEnd";
  if (loads == 0) return "LoadLibraryA(\"GaugeSound\") was never called";
  return {};
}

// The Linux host stands in for LoadLibraryA and FreeLibrary and logs every call; on Windows
// the module calls the system's own.
#if defined(_WIN32)
constexpr bool watches_library_calls = false;
#else
constexpr bool watches_library_calls = true;
#endif

std::string published_names() {
  std::string names;
  for (const auto& [name, value] : Simulator::instance().named_values()) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// ---------------------------------------------------------------------------------------------

void phase_calls(const std::string& path, const Settings& settings, Sink& sink) {
  reset_host();
  Findings findings;
  sink.begin("calls.load", "loading the module");
  auto gauge = Gauge::load(path);
  const GuardedTexts texts(*gauge);
  Driver driver(*gauge, findings, "calls");
  sink.begin("calls.start", "start_routine, ServiceSetUp, ServiceStart");
  gauge->start();
  driver.time_calls(true);
  const int updates = settings.calls_updates();
  Outputs first;
  for (int n = 0; n < updates; ++n) {
    sink.begin("calls.update", "update " + std::to_string(n + 1) + " with every token at 0");
    const Outputs out = driver.update();
    if (n == 1) first = out;
    if (n > 1 && !(out == first)) {
      findings.fault("calls.steady", "update " + std::to_string(n + 1) + " with unchanged tokens: " +
                                         describe_difference(first, out, driver.names()));
    }
  }
  sink.begin("calls.end", "ServiceEnd");
  gauge->end();
  const std::string call_count = std::to_string(driver.calls()) + " calls";
  findings.report(sink, "calls.convention", call_count + " left the stack pointer and ebx, esi, edi, ebp as the "
                                            "standard-call convention requires");
  findings.report(sink, "calls.fpu", "control words and the x87 stack unchanged by every call");
  findings.report(sink, "calls.records_untouched", "no callback changed a record or ImportTable but for the hidden bit");
  findings.report(sink, "calls.text_buffers", "every text NUL-terminated within its buffer, nothing written past its end");
  findings.report(sink, "calls.services", "every service call named the module's own storage and texts");
  findings.report(sink, "calls.steady", "the same tokens give the same outputs at every update");
  findings.report_rest(sink);
  // Cost: the median time of each callback against the budget.
  double worst = 0;
  std::string worst_name;
  for (auto [name, samples] : driver.timings()) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    const double median = samples[samples.size() / 2];
    if (median > worst) {
      worst = median;
      worst_name = name;
    }
  }
  char text[200];
  std::snprintf(text, sizeof text, "slowest callback %s: median %.1f us (budget %.0f us at strictness %d)",
                worst_name.c_str(), worst, settings.budget_us(), settings.strictness);
  if (worst > settings.budget_us()) {
    sink.warn("calls.cost", text);
  } else {
    sink.pass("calls.cost", text);
  }
  sink.begin("calls.unload", "ServiceEnd, stop_routine, unloading");
  gauge.reset();
}

void phase_life(const std::string& path, const Settings& settings, Sink& sink) {
  reset_host();
  set_fake_sound_library(true);
  Findings findings;
  const void* handle = fake_sound_library_handle();
  Simulator& sim = Simulator::instance();

  sink.begin("life.before_start", "loading, then callbacks and clicks before ServiceSetUp");
  auto gauge = Gauge::load(path);
  const GuardedTexts texts(*gauge);
  {
    Driver driver(*gauge, findings, "life");
    driver.set_context("before the gauge was set up");
    driver.update();
    for (const MouseRect* r : gauge->mouse_rects()) {
      if (r->rect_kind == MouseChild) driver.click(r->box.x, r->box.y);
    }
    sim.take_key_events();
  }
  findings.report(sink, "life.before_start", "element callbacks, ServiceRefresh, ServiceCycle and clicks before "
                                             "ServiceSetUp do no harm");

  sink.begin("life.ids", "ServiceSetUp, ServiceStart, then every service id");
  gauge->start();
  Driver driver(*gauge, findings, "life");
  driver.update();
  driver.update();
  const Outputs before = driver.update();
  sim.take_key_events();
  const auto calls_before = library_calls().size();
  std::vector<int32_t> ids;
  for (int32_t id = -1; id <= 255; ++id) {
    if (id != ServiceSetUp && id != ServiceStart && id != ServiceEnd) ids.push_back(id);
  }
  for (const int32_t id : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1,
                           std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() - 1, -2, 256,
                           0x10000, 0x7FFF}) {
    ids.push_back(id);
  }
  for (const int32_t id : ids) {
    sink.begin("life.ids", "service id " + std::to_string(id));
    driver.set_context("at service id " + std::to_string(id));
    driver.service(id, 0xFFFFFFFFu);
  }
  driver.set_context("after the service id sweep");
  if (library_calls().size() != calls_before) {
    findings.fault("life.ids", "a service id other than ServiceStart and ServiceEnd loaded or released a library");
  }
  if (!sim.take_key_events().empty()) findings.fault("life.ids", "a service id sent a key event");
  const Outputs after = driver.update();
  if (!(after == before)) {
    findings.fault("life.ids", "the outputs after the sweep differ from those before: " +
                                   describe_difference(before, after, driver.names()));
  }
  findings.report(sink, "life.ids", std::to_string(ids.size()) +
                                        " service ids from -1 to 255 and the 32-bit extremes change nothing");

  sink.begin("life.second_setup", "a second ServiceSetUp");
  driver.service(ServiceSetUp);
  if (!(driver.update() == before)) findings.fault("life.second_setup", "a second ServiceSetUp changed the outputs");
  findings.report(sink, "life.second_setup", "a second ServiceSetUp changes nothing shown");

  sink.begin("life.restart", "ServiceEnd then ServiceSetUp, ServiceStart without unloading");
  gauge->end();
  if (const std::string names = published_names(); !names.empty()) {
    findings.fault("life.restart", "still published after ServiceEnd: " + names);
  }
  for (int n = 0; n < 3; ++n) {
    gauge->restart();
    driver.set_context("after restart " + std::to_string(n + 1));
    driver.update();
    const Outputs again = driver.update();
    if (!(again == before)) {
      findings.fault("life.restart", "after ending and starting again the same tokens show otherwise: " +
                                         describe_difference(before, again, driver.names()));
    }
    gauge->end();
  }
  if (const std::string fault = sound_library_pairs(handle); watches_library_calls && !fault.empty()) {
    findings.fault("life.sound_library", fault);
  }
  findings.report(sink, "life.restart", "ending and starting again without unloading carries on as before");
  sink.begin("life.unload", "unloading");
  gauge.reset();

  const int cycles = settings.load_cycles();
  std::optional<Outputs> fresh;
  for (int n = 0; n < cycles; ++n) {
    sink.begin("life.cycles", "load, run and unload cycle " + std::to_string(n + 1));
    sink.progress("life: load cycle " + std::to_string(n + 1) + "/" + std::to_string(cycles));
    auto cycle = Gauge::load(path);
    const GuardedTexts cycle_texts(*cycle);
    cycle->start();
    Driver d(*cycle, findings, "life");
    d.set_context("in load cycle " + std::to_string(n + 1));
    const Outputs out = d.update();
    if (!fresh) fresh = out;
    if (!(out == *fresh)) {
      findings.fault("life.cycles", "load cycle " + std::to_string(n + 1) + " starts otherwise than the first: " +
                                        describe_difference(*fresh, out, d.names()));
    }
    cycle->end();
    if (const std::string names = published_names(); !names.empty()) {
      findings.fault("life.cycles", "still published after ServiceEnd: " + names);
    }
  }
  findings.report(sink, "life.cycles", std::to_string(cycles) + " load, run and unload cycles start alike");
  if (!watches_library_calls) {
    sink.note("life.sound_library", "this build cannot watch the module's LoadLibraryA and FreeLibrary calls");
  } else {
    if (const std::string fault = sound_library_pairs(handle); !fault.empty()) findings.fault("life.sound_library", fault);
    findings.report(sink, "life.sound_library", "\"GaugeSound\" bound at each ServiceStart and released at each "
                                                "ServiceEnd, in pairs");
  }

  // Without the sound library the gauge runs the same.
  sink.begin("life.no_sound_library", "a run without \"GaugeSound\"");
  clear_library_calls();
  set_fake_sound_library(false);
  {
    auto plain = Gauge::load(path);
    const GuardedTexts plain_texts(*plain);
    plain->start();
    Driver d(*plain, findings, "life");
    d.update();
    if (!(d.update() == *fresh)) findings.fault("life.no_sound_library", "without \"GaugeSound\" the gauge shows otherwise");
    plain->end();
  }
  if (const std::string fault = sound_library_pairs(nullptr); watches_library_calls && !fault.empty()) {
    findings.fault("life.no_sound_library", fault);
  }
  findings.report(sink, "life.no_sound_library", "without \"GaugeSound\" the gauge runs alike, FreeLibrary of the null "
                                                 "handle");
  findings.report(sink, "life.convention", "every call kept the standard-call convention");
  findings.report(sink, "life.records_untouched", "no record changed but the hidden bits");
  findings.report_rest(sink);
}

// Random doubles from the seed, the same on every platform.
class ValueSource {
 public:
  explicit ValueSource(uint64_t seed) : state_(seed ^ 0x9E3779B97F4A7C15ull) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double value(double scale) {
    switch (next() % 4) {
      case 0: return (2 * unit() - 1) * 2 * scale;         // around the gauge's range
      case 1: return std::round((2 * unit() - 1) * 100000);  // whole numbers
      case 2: {                                          // any finite double
        uint64_t bits = next();
        double v;
        std::memcpy(&v, &bits, 8);
        return std::isfinite(v) ? v : unit();
      }
      default: return (2 * unit() - 1) * std::ldexp(1.0, static_cast<int>(next() % 128) - 64);
    }
  }

 private:
  uint64_t state_;
};

void phase_values(const std::string& path, const Settings& settings, Sink& sink) {
  reset_host();
  Findings findings;
  sink.begin("values.load", "loading and starting");
  auto gauge = Gauge::load(path);
  const GuardedTexts texts(*gauge);
  gauge->start();
  Driver driver(*gauge, findings, "values");
  const std::vector<uint32_t> tokens = bound_tokens(*gauge, driver);

  // The gauge's own boundaries: calibration values and moving-image ranges, each +- one ulp.
  std::vector<double> boundaries;
  double scale = 100;
  for (const Element& e : gauge->elements()) {
    std::vector<double> marks;
    if (e.kind == NeedleKind) {
      for (const CalibrationPoint& p : e.calibration) marks.push_back(p.value);
    } else if (e.kind == MovingImageKind) {
      marks.push_back(e.as<MovingImageElement>().y_min);
      marks.push_back(e.as<MovingImageElement>().y_max);
    }
    for (const double m : marks) {
      if (!std::isfinite(m)) continue;
      scale = std::max(scale, std::fabs(m));
      for (const double v : {m, std::nextafter(m, -INFINITY), std::nextafter(m, INFINITY)}) boundaries.push_back(v);
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> hostile = {nan,
                                       -nan,
                                       INFINITY,
                                       -INFINITY,
                                       0.0,
                                       -0.0,
                                       std::numeric_limits<double>::denorm_min(),
                                       -std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::min() / 2,
                                       std::numeric_limits<double>::min(),
                                       1e300,
                                       -1e300,
                                       std::numeric_limits<double>::max(),
                                       -std::numeric_limits<double>::max(),
                                       2147483647.0,
                                       2147483648.0,
                                       -2147483648.0,
                                       -2147483649.0,
                                       4294967295.0,
                                       4294967296.0,
                                       9.2233720368547758e18,
                                       1.0,
                                       -1.0,
                                       0.5,
                                       -0.5};
  ValueSource random(settings.seed + static_cast<uint64_t>(settings.round));
  Simulator& sim = Simulator::instance();
  struct Replay {
    std::vector<std::pair<uint32_t, double>> inputs;
    Outputs outputs;
  };
  std::vector<Replay> replays;
  long tried = 0;
  auto check_value = [&](const std::vector<std::pair<uint32_t, double>>& inputs, const std::string& context) {
    for (const auto& [token, value] : inputs) sim.set_token(token, value);
    driver.set_context("with " + context);
    const Outputs a = driver.update();
    const Outputs b = driver.update();
    ++tried;
    if (!(a == b)) {
      findings.fault("values.deterministic", "with " + context + " a second update shows otherwise: " +
                                                 describe_difference(a, b, driver.names()));
    }
    if (replays.size() < 64 && tried % 7 == 1) replays.push_back({inputs, b});
  };
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const uint32_t token = tokens[t];
    sink.progress("values: token " + std::to_string(token) + " (" + std::to_string(t + 1) + "/" +
                  std::to_string(tokens.size()) + ")");
    std::vector<double> values = hostile;
    values.insert(values.end(), boundaries.begin(), boundaries.end());
    for (int n = 0; n < settings.random_values(); ++n) values.push_back(random.value(scale));
    for (const double v : values) {
      const std::string context = "token " + std::to_string(token) + " = " + number(v);
      sink.begin("values.token", context);
      check_value({{token, v}}, context);
    }
    sim.set_token(token, 0.0);
  }
  // Every token at once.
  for (int n = 0; n < settings.combined_rounds(); ++n) {
    std::vector<std::pair<uint32_t, double>> inputs;
    for (const uint32_t token : tokens) {
      const uint64_t pick = random.next() % 4;
      inputs.emplace_back(token, pick == 0 ? hostile[random.next() % hostile.size()] : random.value(scale));
    }
    const std::string context = "every token random, round " + std::to_string(n + 1);
    sink.begin("values.combined", context);
    check_value(inputs, context);
  }
  // The same inputs again, in the opposite order: the same outputs.
  std::reverse(replays.begin(), replays.end());
  for (const Replay& replay : replays) {
    for (const uint32_t token : tokens) sim.set_token(token, 0.0);
    std::string context;
    for (const auto& [token, value] : replay.inputs) {
      context += (context.empty() ? "" : ", ") + std::to_string(token) + " = " + number(value);
    }
    sink.begin("values.replay", "replaying " + context);
    for (const auto& [token, value] : replay.inputs) sim.set_token(token, value);
    driver.update();
    const Outputs again = driver.update();
    if (!(again == replay.outputs)) {
      findings.fault("values.deterministic", "tokens " + context + " replayed later show otherwise: " +
                                                 describe_difference(replay.outputs, again, driver.names()));
    }
  }
  sink.begin("values.end", "ServiceEnd");
  gauge->end();
  std::string token_list;
  for (const uint32_t t : tokens) token_list += (token_list.empty() ? "" : ", ") + std::to_string(t);
  findings.report(sink, "values.deterministic", std::to_string(tried) + " inputs on tokens " +
                                                    (token_list.empty() ? std::string("(none)") : token_list) +
                                                    " (seed " + std::to_string(settings.seed + settings.round) +
                                                    "): no crash, the same inputs give the same outputs");
  findings.report(sink, "values.records_untouched", "no record changed but the hidden bits");
  findings.report(sink, "values.text_buffers", "every text NUL-terminated within its buffer, nothing written past its end");
  findings.report(sink, "values.convention", "every call kept the standard-call convention and control words");
  findings.report_rest(sink);
}

// Most clicks one sweep makes: past it the sweep takes a coarser grid.
constexpr uint64_t MaxSweepClicks = 1u << 20;

void phase_clicks(const std::string& path, const Settings& settings, Sink& sink) {
  reset_host();
  Findings findings;
  sink.begin("clicks.load", "loading");
  auto gauge = Gauge::load(path);
  const GuardedTexts texts(*gauge);
  Driver driver(*gauge, findings, "clicks");
  // Where to click: every pixel of the gauge, of every box and its rim, or a grid over the boxes;
  // only on the gauge (the host is sent no click off it), whatever size a box claims.
  struct Area {
    int64_t left, top, right, bottom;  // [left, right) x [top, bottom), on the gauge
  };
  const int64_t width = gauge->width(), height = gauge->height();
  std::vector<Area> areas;
  int64_t step = 1;
  if (settings.strictness >= 8) {
    areas.push_back({0, 0, width, height});
  } else {
    step = settings.strictness >= 5 ? 1 : 4;
    for (const MouseRect* r : gauge->mouse_rects()) {
      if (r->rect_kind != MouseChild || r->box.width <= 0 || r->box.height <= 0) continue;
      const Area a{std::max<int64_t>(0, int64_t{r->box.x} - 1), std::max<int64_t>(0, int64_t{r->box.y} - 1),
                   std::min<int64_t>(width, int64_t{r->box.x} + r->box.width + 1),
                   std::min<int64_t>(height, int64_t{r->box.y} + r->box.height + 1)};
      if (a.left < a.right && a.top < a.bottom) areas.push_back(a);
    }
  }
  const auto count = [&areas](int64_t s) {
    uint64_t n = 0;
    for (const Area& a : areas) n += uint64_t((a.right - a.left + s - 1) / s) * uint64_t((a.bottom - a.top + s - 1) / s);
    return n;
  };
  const int64_t asked = step;
  while (count(step) > MaxSweepClicks) ++step;
  std::vector<std::pair<int, int>> points;
  points.reserve(count(step));
  for (const Area& a : areas) {
    for (int64_t y = a.top; y < a.bottom; y += step) {
      for (int64_t x = a.left; x < a.right; x += step) points.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
  }
  long clicks = 0, calls = 0;
  auto sweep = [&](const std::string& phase) {
    driver.set_context(phase);
    long calls_since = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i % 4096 == 0 || calls_since >= 4096) {
        sink.begin("clicks.sweep", "clicks " + phase + " from (" + std::to_string(points[i].first) + ", " +
                                       std::to_string(points[i].second) + ")");
        Simulator::instance().take_key_events();
        calls_since = 0;
      }
      const int called = driver.click(points[i].first, points[i].second);
      calls += called;
      calls_since += called;
      ++clicks;
    }
  };
  sweep("before the gauge was set up");
  sink.begin("clicks.start", "ServiceSetUp, ServiceStart");
  gauge->start();
  sweep("before the first cycle");
  sink.begin("clicks.update", "an update after clicks");
  driver.set_context("after clicks");
  driver.update();
  sweep("while the gauge runs");
  sink.begin("clicks.update", "an update after clicks");
  driver.set_context("after clicks");
  driver.update();
  sink.begin("clicks.end", "ServiceEnd");
  gauge->end();
  sweep("after ServiceEnd");
  sink.begin("clicks.unload", "unloading");
  gauge.reset();
  const std::string over = settings.strictness >= 8 ? "the gauge" : "the boxes and their rims";
  const std::string grid = (step == 1 ? "every pixel of " + over : "a " + std::to_string(step) + "-pixel grid over " + over) +
                           (step != asked ? " within the sweep's bound of " + std::to_string(MaxSweepClicks) + " clicks"
                                          : std::string());
  findings.report(sink, "clicks.sweep",
                  std::to_string(clicks) + " clicks (" + grid + ", in four phases of the life cycle) ran " +
                      std::to_string(calls) + " mouse functions without fault");
  findings.report(sink, "clicks.convention", "every mouse function kept the standard-call convention");
  findings.report(sink, "clicks.records_untouched", "no mouse function changed a record");
  findings.report_rest(sink);
}

// ---------------------------------------------------------------------------------------------
// Phases and isolation

struct Phase {
  const char* name;
  std::function<void(const std::string&, const Settings&, Sink&)> run;
};

const std::vector<Phase>& run_phases() {
  static const std::vector<Phase> phases = {
      {"calls", phase_calls}, {"life", phase_life}, {"values", phase_values}, {"clicks", phase_clicks}};
  return phases;
}

// The records phase: opens the module and checks every record before the host binds it, then
// lets the host bind it. Returns false when the gauge cannot run.
bool phase_records(const std::string& path, Sink& sink) {
  reset_host();
  sink.begin("records.load", "loading the module (its start-up code runs)");
  std::unique_ptr<ModuleImage> image;
  try {
    image = ModuleImage::open(path);
  } catch (const std::exception& e) {
    sink.fail("records.load", std::string("the module does not load: ") + e.what());
    return false;
  }
  sink.pass("records.load", is_native_build(path) ? "the shared object loads" : "the DLL loads, its start-up succeeds");
  sink.begin("records.walk", "reading the records");
  if (!RecordChecks(*image, path, sink).run()) return false;
  sink.begin("records.bind", "the host binding the gauge");
  try {
    auto gauge = Gauge::load(std::move(image));
    sink.pass("records.bind", "the host binds gauge \"" + gauge->name() + "\": " +
                                  std::to_string(gauge->elements().size()) + " elements, " +
                                  std::to_string(gauge->width()) + " x " + std::to_string(gauge->height()) + " pixels");
    sink.begin("records.unload", "stop_routine and unloading");
  } catch (const std::exception& e) {
    sink.fail("records.bind", std::string("the host refuses the gauge: ") + e.what());
    return false;
  }
  return true;
}

class DirectSink : public Sink {
 public:
  DirectSink(ModuleReport& report, std::ostream& err) : report_(report), err_(err) {}
  void begin(const std::string&, const std::string&) override {}
  void result(CheckLevel level, const std::string& check, const std::string& message) override {
    report_.results.push_back({level, check, one_line(message)});
  }
  void progress(const std::string& text) override { err_ << "validate: " << text << "\n"; }

 private:
  ModuleReport& report_;
  std::ostream& err_;
};

// Runs one phase by name; false when the gauge cannot run (the records phase only).
bool run_phase(const std::string& name, const std::string& path, const Settings& settings, Sink& sink) {
  if (name == "records") return phase_records(path, sink);
  for (const Phase& phase : run_phases()) {
    if (name == phase.name) {
      phase.run(path, settings, sink);
      return true;
    }
  }
  throw GaugeError("unknown validate phase \"" + name + "\"");
}

// The check process's end: tab-separated lines to the validator.
class LineSink : public Sink {
 public:
#if defined(_WIN32)
  explicit LineSink(HANDLE out) : out_(out) {}
#else
  explicit LineSink(int fd) : fd_(fd) {}
#endif
  void begin(const std::string& check, const std::string& step) override { send("B\t" + check + "\t" + one_line(step)); }
  void result(CheckLevel level, const std::string& check, const std::string& message) override {
    send(std::string("R\t") + level_name(level) + "\t" + check + "\t" + one_line(message));
  }
  void progress(const std::string& text) override { send("P\t" + one_line(text)); }
  void done(bool runnable) { send(runnable ? "D\t1" : "D\t0"); }

 private:
  void send(std::string line) {
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
#if defined(_WIN32)
      DWORD written = 0;
      if (!WriteFile(out_, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) std::_Exit(3);
      const std::size_t n = written;
#else
      const ssize_t sent = ::write(fd_, p, left);
      if (sent <= 0) {
        if (sent < 0 && errno == EINTR) continue;
        std::_Exit(3);
      }
      const auto n = static_cast<std::size_t>(sent);
#endif
      p += n;
      left -= n;
    }
  }
#if defined(_WIN32)
  HANDLE out_;
#else
  int fd_;
#endif
};

// The last line of the check process's stderr worth showing: a sanitizer's summary or error
// line first, else the last non-empty line.
std::string stderr_summary(const std::string& text) {
  std::istringstream lines(text);
  std::string line, last, error;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t=") == std::string::npos) continue;
    if (line.rfind("SUMMARY:", 0) == 0 || line.find("ERROR: AddressSanitizer") != std::string::npos) error = line;
    last = line;
  }
  std::string out = error.empty() ? last : error;
  if (out.size() > 300) out = out.substr(0, 300) + "...";
  return out;
}

// What the validator reads back from a check process, and the FAIL when it does not finish.
class ChildReader {
 public:
  ChildReader(ModuleReport& report, std::ostream& err, bool show_progress, const std::string& phase)
      : report_(report), err_(err), show_progress_(show_progress), step_check_(phase + ".start") {}

  void results(const char* data, std::size_t n) {
    buffer_.append(data, n);
    std::size_t eol;
    while ((eol = buffer_.find('\n')) != std::string::npos) {
      line(buffer_.substr(0, eol));
      buffer_.erase(0, eol + 1);
    }
  }
  void errors(const char* data, std::size_t n) {
    error_text_.append(data, n);
    if (error_text_.size() > 65536) error_text_.erase(0, error_text_.size() - 32768);
  }
  bool completed() const { return completed_; }
  bool runnable() const { return runnable_; }

  void timed_out(double seconds, const std::string& call) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", seconds);
    report_.results.push_back({CheckLevel::fail, step_check_,
                               std::string("no answer within ") + text + " s during " + step(call) +
                                   ": the module hangs"});
    runnable_ = false;
  }
  void died(const std::string& how, const std::string& call) {
    const std::string detail = stderr_summary(error_text_);
    report_.results.push_back({CheckLevel::fail, step_check_,
                               "the module " + how + " during " + step(call) +
                                   (crash_note_.empty() ? "" : ": " + crash_note_) +
                                   (detail.empty() ? "" : " [" + detail + "]")});
    runnable_ = false;
  }

 private:
  std::string step(const std::string& call) const { return call.empty() ? step_ : step_ + ", in " + call; }
  void line(std::string text) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1) {
      f.push_back(text.substr(start, tab - start));
    }
    f.push_back(text.substr(start));
    if (f[0] == "B" && f.size() >= 3) {
      step_check_ = f[1];
      step_ = f[2];
    } else if (f[0] == "R" && f.size() >= 4) {
      const CheckLevel level = f[1] == "PASS"   ? CheckLevel::pass
                               : f[1] == "WARN" ? CheckLevel::warn
                               : f[1] == "NOTE" ? CheckLevel::note
                                                : CheckLevel::fail;
      report_.results.push_back({level, f[2], f[3]});
    } else if (f[0] == "P" && f.size() >= 2) {
      if (show_progress_ && Clock::now() - last_progress_ > std::chrono::seconds(1)) {
        err_ << "validate: " << report_.path << ": " << f[1] << "\n";
        last_progress_ = Clock::now();
      }
    } else if (f[0] == "C" && f.size() >= 2) {
      crash_note_ = f[1];
    } else if (f[0] == "D") {
      completed_ = true;
      runnable_ = f.size() >= 2 && f[1] == "1";
    }
  }

  ModuleReport& report_;
  std::ostream& err_;
  bool show_progress_;
  std::string buffer_, error_text_;
  std::string step_ = "starting", step_check_, crash_note_;
  bool completed_ = false, runnable_ = true;
  Clock::time_point last_progress_ = Clock::now() - std::chrono::seconds(10);
};

struct ChildOutcome {
  bool runnable = true;  // records phase: the gauge can run
};

#if !defined(_WIN32)

// A segmentation fault in the check process: say whether it hit the stack's guard, then die
// of it.
uintptr_t child_stack_low = 0, child_stack_high = 0;
int child_report_fd = -1;
char child_phase[32] = {};

// A line for the validator, built in the fault handler without allocating.
class HandlerLine {
 public:
  void add(const char* text) {
    for (; *text != '\0' && n_ < sizeof text_ - 2; ++text) text_[n_++] = (*text == '\t' || *text == '\n') ? ' ' : *text;
  }
  void add(uintptr_t value) {
    char digits[24];
    std::size_t k = 0;
    do {
      digits[k++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (k > 0 && n_ < sizeof text_ - 2) text_[n_++] = digits[--k];
  }
  void tab() { text_[n_++] = '\t'; }
  void send(int fd) {
    text_[n_++] = '\n';
    [[maybe_unused]] const ssize_t n = ::write(fd, text_, n_);
  }

 private:
  char text_[CurrentCallSize + GuardedOwnerSize + 256];
  std::size_t n_ = 0;
};

// A fault in a guarded text buffer's trailing pages: a FAIL naming the call and the buffer.
void report_text_overrun(const GuardedText& g, uintptr_t address) {
  const char* call = current_call != nullptr && current_call[0] != '\0' ? current_call : nullptr;
  const std::size_t owner_length = std::strlen(g.owner);
  const bool own = call != nullptr && std::strncmp(call, g.owner, owner_length) == 0 && call[owner_length] == ' ';
  HandlerLine fail;
  fail.add("R");
  fail.tab();
  fail.add("FAIL");
  fail.tab();
  fail.add(child_phase);
  fail.add(".text_buffers");
  fail.tab();
  fail.add(call != nullptr ? call : "module code");
  fail.add(own ? " wrote past the end of its " : " wrote past the end of the ");
  fail.add(uintptr_t{TextBufferCapacity});
  fail.add("-byte text buffer");
  if (!own) {
    fail.add(" of ");
    fail.add(g.owner);
  }
  fail.add(" (a write at byte ");
  fail.add(address - reinterpret_cast<uintptr_t>(g.text()));
  fail.add(")");
  fail.send(child_report_fd);
  HandlerLine note;
  note.add("C");
  note.tab();
  note.add("a write past the end of the text buffer of ");
  note.add(g.owner);
  note.send(child_report_fd);
}

void child_fault_handler(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  const bool stack = child_stack_low != 0 && address + 65536 >= child_stack_low && address < child_stack_high;
  const char* text = stack ? "C\ta stack overflow (the fault hit the stack's guard)\n" : nullptr;
  if (text != nullptr && child_report_fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(child_report_fd, text, std::strlen(text));
  }
  if (!stack && child_report_fd >= 0) {
    for (const GuardedText& g : guarded_texts) {
      if (g.page != nullptr && address >= g.trail_begin() && address < g.trail_end()) {
        report_text_overrun(g, address);
        break;
      }
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install_child_fault_handler(int fd) {
  child_report_fd = fd;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* stack = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &stack, &size) == 0) {
      child_stack_low = reinterpret_cast<uintptr_t>(stack);
      child_stack_high = child_stack_low + size;
    }
    pthread_attr_destroy(&attr);
  }
  static std::vector<char> alternate(1 << 16);
  stack_t ss{};
  ss.ss_sp = alternate.data();
  ss.ss_size = alternate.size();
  sigaltstack(&ss, nullptr);
  struct sigaction action {};
  action.sa_sigaction = child_fault_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

// Runs one phase in a forked check process; its results come back through a pipe, the call
// under way through a shared page. A crash, an exit without the end marker or a step without
// an answer within the time limit is a FAIL naming the step and the call.
ChildOutcome run_in_child(const std::string& phase, const std::string& path, const Settings& settings,
                          double timeout_seconds, ModuleReport& report, std::ostream& err) {
  int results[2], errors[2];
  if (::pipe(results) != 0 || ::pipe(errors) != 0) throw GaugeError("cannot create a pipe for the check process");
  void* shared = ::mmap(nullptr, CurrentCallSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw GaugeError("cannot share memory with the check process");
  auto* call_note = static_cast<char*>(shared);
  call_note[0] = '\0';
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) throw GaugeError("cannot start the check process");
  if (pid == 0) {
    ::close(results[0]);
    ::close(errors[0]);
    ::dup2(errors[1], 2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    install_child_fault_handler(results[1]);
    std::strncpy(child_phase, phase.c_str(), sizeof child_phase - 1);
    guard_text_buffers = true;
    current_call = call_note;
    LineSink sink(results[1]);
    bool runnable = false;
    try {
      runnable = run_phase(phase, path, settings, sink);
    } catch (const std::exception& e) {
      sink.fail(phase + ".error", std::string("stopped: ") + e.what());
    }
    sink.done(runnable);
    std::_Exit(0);
  }
  ::close(results[1]);
  ::close(errors[1]);
  ChildReader reader(report, err, true, phase);
  bool open_results = true, open_errors = true, timed_out = false;
  auto last_answer = Clock::now();
  while (open_results || open_errors) {
    pollfd fds[2] = {{results[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, 200);
    if (ready < 0 && errno != EINTR) break;
    char chunk[4096];
    if (open_results && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(results[0], chunk, sizeof chunk);
      if (n <= 0) {
        open_results = false;
      } else {
        last_answer = Clock::now();
        reader.results(chunk, static_cast<std::size_t>(n));
      }
    }
    if (open_errors && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(errors[0], chunk, sizeof chunk);
      if (n <= 0) {
        open_errors = false;
      } else {
        reader.errors(chunk, static_cast<std::size_t>(n));
      }
    }
    if (!reader.completed() && std::chrono::duration<double>(Clock::now() - last_answer).count() > timeout_seconds) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(results[0]);
  ::close(errors[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  call_note[CurrentCallSize - 1] = '\0';
  const std::string call = call_note;
  ::munmap(shared, CurrentCallSize);
  if (timed_out) {
    reader.timed_out(timeout_seconds, call);
  } else if (!reader.completed()) {
    if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      reader.died(std::string("crashed with signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")", call);
    } else {
      reader.died("ended with status " + std::to_string(WEXITSTATUS(status)), call);
    }
  }
  return {reader.runnable()};
}

#else

// Windows: the check process is this program again, started with the hidden phase options;
// the call under way comes back through a named shared page.
std::string quoted(const std::string& arg) {
  std::string out = "\"";
  std::size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(2 * slashes + 1, '\\');
      slashes = 0;
    } else {
      out.append(slashes, '\\');
      slashes = 0;
    }
    if (c != '\\') out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

std::string exception_text(DWORD code) {
  switch (code) {
    case 0xC0000005: return "crashed with an access violation (0xC0000005)";
    case 0xC00000FD: return "crashed with a stack overflow (0xC00000FD)";
    case 0xC0000094: return "crashed with an integer division by zero (0xC0000094)";
    case 0xC000001D: return "crashed with an illegal instruction (0xC000001D)";
    case 0xC0000096: return "crashed with a privileged instruction (0xC0000096)";
    case 0xC0000409: return "crashed with a stack buffer overrun (0xC0000409)";
    default:
      if (code >= 0xC0000000u) return "crashed with exception " + hex(code, 8);
      return "ended with status " + std::to_string(code);
  }
}

ChildOutcome run_in_child(const std::string& phase, const std::string& path, const Settings& settings,
                          double timeout_seconds, ModuleReport& report, std::ostream& err) {
  static int counter = 0;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE results_read, results_write, errors_read, errors_write;
  if (!CreatePipe(&results_read, &results_write, &inherit, 0) || !CreatePipe(&errors_read, &errors_write, &inherit, 0)) {
    throw GaugeError("cannot create a pipe for the check process");
  }
  SetHandleInformation(results_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errors_read, HANDLE_FLAG_INHERIT, 0);
  const std::string note_name =
      "gaugehost-validate-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, CurrentCallSize, note_name.c_str());
  char* call_note = mapping == nullptr ? nullptr
                                       : static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, CurrentCallSize));
  if (call_note != nullptr) call_note[0] = '\0';
  char self[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = quoted(self) + " validate --phase " + phase + " --strictness " +
                        std::to_string(settings.strictness) + " --seed " + std::to_string(settings.seed) +
                        " --round " + std::to_string(settings.round) + " --call-note " + note_name + " " +
                        quoted(path);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = results_write;
  startup.hStdError = errors_write;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  std::fflush(stderr);
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    throw GaugeError("cannot start the check process (error " + std::to_string(GetLastError()) + ")");
  }
  CloseHandle(results_write);
  CloseHandle(errors_write);
  ChildReader reader(report, err, true, phase);
  auto drain = [&](HANDLE pipe, bool results) {
    bool any = false;
    DWORD available = 0;
    char chunk[4096];
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD n = 0;
      if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr) || n == 0) break;
      if (results) {
        reader.results(chunk, n);
      } else {
        reader.errors(chunk, n);
      }
      any = true;
    }
    return any;
  };
  bool timed_out = false;
  auto last_answer = Clock::now();
  for (;;) {
    const bool answered = drain(results_read, true);
    drain(errors_read, false);
    if (answered) last_answer = Clock::now();
    if (WaitForSingleObject(process.hProcess, answered ? 0 : 20) == WAIT_OBJECT_0) {
      drain(results_read, true);
      drain(errors_read, false);
      break;
    }
    if (!reader.completed() && std::chrono::duration<double>(Clock::now() - last_answer).count() > timeout_seconds) {
      timed_out = true;
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 5000);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(results_read);
  CloseHandle(errors_read);
  std::string call;
  if (call_note != nullptr) {
    call_note[CurrentCallSize - 1] = '\0';
    call = call_note;
    UnmapViewOfFile(call_note);
  }
  if (mapping != nullptr) CloseHandle(mapping);
  if (timed_out) {
    reader.timed_out(timeout_seconds, call);
  } else if (!reader.completed()) {
    reader.died(exception_text(code), call);
  }
  return {reader.runnable()};
}

HANDLE child_output = nullptr;

LONG WINAPI child_exception_filter(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code == 0xC00000FD && child_output != nullptr) {
    static const char text[] = "C\ta stack overflow\n";
    DWORD written = 0;
    WriteFile(child_output, text, sizeof text - 1, &written, nullptr);
  }
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

#endif

// The check process of the Windows build: one phase, its lines on standard output.
int run_phase_child(const std::string& phase, const std::string& path, const Settings& settings,
                    const std::string& call_note_name) {
#if defined(_WIN32)
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  child_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetUnhandledExceptionFilter(child_exception_filter);
  if (!call_note_name.empty()) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, call_note_name.c_str());
    if (mapping != nullptr) current_call = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, CurrentCallSize));
  }
  LineSink sink(child_output);
#else
  (void)call_note_name;
  LineSink sink(1);
#endif
  bool runnable = false;
  try {
    runnable = run_phase(phase, path, settings, sink);
  } catch (const std::exception& e) {
    sink.fail(phase + ".error", std::string("stopped: ") + e.what());
  }
  sink.done(runnable);
  std::fflush(stdout);
  std::_Exit(0);
}

void validate_one(const std::string& path, const ValidateOptions& options, uint64_t seed, ModuleReport& report,
                  std::ostream& err) {
  report.path = path;
  DirectSink direct(report, err);
  if (!std::filesystem::exists(path)) {
    direct.fail("binary.file", "no such file");
    return;
  }
  if (std::filesystem::is_directory(path)) {
    direct.fail("binary.file", "a folder, not a module file");
    return;
  }
  if (is_native_build(path)) {
    direct.note("binary", "a native test build (ELF shared object): the binary checks apply to .gau files");
  } else {
    binary_checks(path, direct);
  }
  Settings settings;
  settings.strictness = options.strictness;
  settings.seed = seed;
  err << "validate: " << path << ": records\n";
  if (!run_in_child("records", path, settings, options.timeout_seconds, report, err).runnable) {
    direct.note("run", "the gauge is not run: its records or loading failed");
    return;
  }
  for (int round = 0; round < options.repeat; ++round) {
    settings.round = round;
    for (const Phase& phase : run_phases()) {
      err << "validate: " << path << ": " << phase.name
          << (options.repeat > 1 ? " (round " + std::to_string(round + 1) + ")" : std::string()) << "\n";
      run_in_child(phase.name, path, settings, options.timeout_seconds, report, err);
    }
  }
}

std::optional<long long> whole(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

int validate_modules(const std::vector<std::string>& modules, const ValidateOptions& options, std::ostream& out,
                     std::ostream& err, std::vector<ModuleReport>* reports) {
  uint64_t seed;
  if (options.seed) {
    seed = *options.seed;
  } else {
    std::random_device device;
    seed = (uint64_t{device()} << 32 | device()) % 1000000000000ull;
  }
  if (!options.json) {
    out << "validate: strictness " << options.strictness << ", seed " << seed
        << (options.seed ? std::string() : " (replay with --seed " + std::to_string(seed) + ")") << "\n";
    out.flush();
  }
  std::vector<ModuleReport> all;
  int failed_modules = 0, warned_modules = 0;
  for (const std::string& module : modules) {
    ModuleReport report;
    validate_one(module, options, seed, report, err);
    int passes = 0, warns = 0, fails = 0;
    for (const CheckResult& r : report.results) {
      passes += r.level == CheckLevel::pass;
      warns += r.level == CheckLevel::warn;
      fails += r.level == CheckLevel::fail;
    }
    failed_modules += fails > 0;
    warned_modules += warns > 0;
    if (!options.json) {
      out << "module " << report.path << "\n";
      for (const CheckResult& r : report.results) {
        out << "  " << level_name(r.level) << " " << r.check << ": " << r.message << "\n";
      }
      out << report.path << ": " << (fails > 0 ? "FAIL" : warns > 0 ? "WARN" : "PASS") << " (" << passes
          << " passed, " << warns << " warnings, " << fails << " failed)\n";
      out.flush();
    }
    all.push_back(std::move(report));
  }
  const bool failed = failed_modules > 0 || (options.warnings_as_errors && warned_modules > 0);
  if (options.json) {
    std::string json = "{\"seed\":" + std::to_string(seed) + ",\"strictness\":" + std::to_string(options.strictness) +
                       ",\"result\":\"" + (failed ? "FAIL" : "PASS") + "\",\"modules\":[";
    for (std::size_t m = 0; m < all.size(); ++m) {
      int fails = 0, warns = 0;
      for (const CheckResult& r : all[m].results) {
        fails += r.level == CheckLevel::fail;
        warns += r.level == CheckLevel::warn;
      }
      json += (m ? "," : "") + std::string("{\"module\":") + json_string(all[m].path) + ",\"result\":\"" +
              (fails ? "FAIL" : warns ? "WARN" : "PASS") + "\",\"checks\":[";
      for (std::size_t i = 0; i < all[m].results.size(); ++i) {
        const CheckResult& r = all[m].results[i];
        if (i != 0) json += ",";
        json += "{\"level\":\"";
        json += level_name(r.level);
        json += "\",\"check\":" + json_string(r.check) + ",\"message\":" + json_string(r.message) + "}";
      }
      json += "]}";
    }
    out << json << "]}\n";
  } else {
    out << "validate: " << modules.size() << " module" << (modules.size() == 1 ? "" : "s") << ", " << failed_modules
        << " failed, " << warned_modules << " with warnings" << (failed ? ": FAIL" : ": PASS") << "\n";
  }
  if (reports != nullptr) *reports = std::move(all);
  return failed ? 1 : 0;
}

int validate_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ValidateOptions options;
  std::vector<std::string> modules;
  // The check process of the Windows build is started with these (see run_in_child).
  std::string phase, call_note;
  int round = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw GaugeError(option + " needs a value");
      return args[++i];
    };
    if (option == "--strictness") {
      const std::string& text = operand();
      const auto v = whole(text);
      if (!v || *v < 1 || *v > 10) throw GaugeError("--strictness \"" + text + "\" is not a whole number from 1 to 10");
      options.strictness = static_cast<int>(*v);
    } else if (option == "--seed") {
      const std::string& text = operand();
      const auto v = whole(text);
      if (!v || *v < 0) throw GaugeError("--seed \"" + text + "\" is not a whole number from 0");
      options.seed = static_cast<uint64_t>(*v);
    } else if (option == "--repeat") {
      const std::string& text = operand();
      const auto v = whole(text);
      if (!v || *v < 1 || *v > 1000) throw GaugeError("--repeat \"" + text + "\" is not a whole number from 1 to 1000");
      options.repeat = static_cast<int>(*v);
    } else if (option == "--timeout") {
      const std::string& text = operand();
      const auto v = whole(text);
      if (!v || *v < 1 || *v > 3600) throw GaugeError("--timeout \"" + text + "\" is not a whole number of seconds from 1 to 3600");
      options.timeout_seconds = static_cast<double>(*v);
    } else if (option == "--phase") {
      phase = operand();
    } else if (option == "--call-note") {
      call_note = operand();
    } else if (option == "--round") {
      const auto v = whole(operand());
      if (!v || *v < 0 || *v > 1000) throw GaugeError("bad --round");
      round = static_cast<int>(*v);
    } else if (option == "--json") {
      options.json = true;
    } else if (option == "--warnings-as-errors") {
      options.warnings_as_errors = true;
    } else if (option.rfind("--", 0) == 0) {
      throw GaugeError("unknown option \"" + option + "\"");
    } else {
      modules.push_back(option);
    }
  }
  if (modules.empty()) throw GaugeError("validate needs at least one module");
  if (!phase.empty()) {
    if (modules.size() != 1 || !options.seed) throw GaugeError("--phase takes one module and a seed");
    Settings settings;
    settings.strictness = options.strictness;
    settings.seed = *options.seed;
    settings.round = round;
    return run_phase_child(phase, modules.front(), settings, call_note);
  }
  return validate_modules(modules, options, out, err);
}

}  // namespace gaugehost
