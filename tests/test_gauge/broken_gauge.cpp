// brokentest: a small gauge whose code misbehaves on demand, for the validator's tests. Built
// for the tests only, never shipped.
//
// Chain: background 0x100 -> needle 0x1300 (token 6) -> string (token 7); one push button
// (10, 10, 8 x 8). The exported BrokenFault picks the fault; 0 is a well-behaved gauge. The
// tests set it in their own process before the validator's check processes start, which see it
// through the module already loaded there; a host started from the command line passes it as
// the environment's BROKENTEST_FAULT, read at set-up. The gauge's name is the exported
// BrokenName, which the tests may rewrite the same way.
#include <cstdlib>
#include <cstring>

#include "framework/module/module_life_cycle.h"
#include "framework/module/readout_text.h"

extern "C" {
// Which fault the code commits.
GAUGE_EXPORT volatile int BrokenFault = 0;
// The gauge name the header points to.
GAUGE_EXPORT char BrokenName[16] = "brokentest";
// Callbacks with a broken calling convention, for tests that put them into the records.
GAUGE_EXPORT double BrokenCdeclCallback(ElementHeader* element);  // leaves its argument on the stack
GAUGE_EXPORT double GAUGE_ABI BrokenClobberCallback(ElementHeader* element);  // returns with esi changed
}

asm(".pushsection .text\n"
    "  .globl BrokenCdeclCallback\n"
    "  .type BrokenCdeclCallback, @function\n"
    "BrokenCdeclCallback:\n"
    "  fldz\n"
    "  ret\n"
    "  .globl BrokenClobberCallback\n"
    "  .type BrokenClobberCallback, @function\n"
    "BrokenClobberCallback:\n"
    "  movl $0x1234, %esi\n"
    "  fldz\n"
    "  ret $4\n"
    ".popsection\n");

enum Fault {
  None = 0,
  Crash = 1,           // the needle callback writes to address 16
  Hang = 2,            // the needle callback never returns
  TextOverflow = 3,    // the readout writes 40 bytes into its 32-byte buffer
  StackOverflow = 4,   // the needle callback recurses without end
  WritesRecord = 5,    // the needle callback moves its own element
  Unsteady = 6,        // the needle callback returns a count of its calls
  UnknownService = 7,  // the needle callback calls PanelServices entry 0
  TextWithoutNul = 8,  // the readout fills its buffer without a terminating NUL
  ChangesFpu = 10,     // the needle callback sets the x87 rounding mode and leaves it
  ClickCrash = 12,     // the button's mouse function writes to address 16
  SecondSoundLibrary = 13,  // ServiceSetUp loads "GaugeSound" once more, never released
  TextFarPastEnd = 14,  // the readout writes 8 bytes 100 bytes past the end of its buffer
  WritesImportTable = 15,  // the needle callback clears ImportTable's services pointer
};

extern GaugeHeader BrokenGauge;
extern NeedleElement BrokenNeedle;
extern StringElement BrokenReadout;

namespace {

int CallCount = 0;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (frame[0] == 1 && BrokenFault != StackOverflow) return 0;
  return Recurse(depth + 1) + frame[0];
}

void WriteToLowAddress() {
  volatile int* address = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(16));
  *address = 1;
}

double GAUGE_ABI NeedleCallback(ElementHeader* element) {
  switch (BrokenFault) {
    case Crash:
      WriteToLowAddress();
      break;
    case Hang:
      while (BrokenFault == Hang) {
      }
      break;
    case StackOverflow:
      return Recurse(0);
    case WritesRecord:
      element->position.x += 1;
      break;
    case Unsteady:
      return ++CallCount;
    case UnknownService: {
      using Entry = void(GAUGE_ABI*)();
      reinterpret_cast<Entry*>(&panel_services())[0]();
      break;
    }
    case ChangesFpu: {
      const unsigned short round_up = 0x0B7F;
      asm volatile("fldcw %0" : : "m"(round_up));
      break;
    }
    case WritesImportTable:
      ImportTable[0].import_pointer = nullptr;
      break;
    default:
      break;
  }
  return element_record<NeedleElement>(element).source.value;
}

double GAUGE_ABI ReadoutCallback(ElementHeader* element) {
  StringElement& readout = element_record<StringElement>(element);
  if (BrokenFault == TextOverflow) {
    std::memset(readout.text_buffer, 'X', 39);
    readout.text_buffer[39] = '\0';
  } else if (BrokenFault == TextWithoutNul) {
    std::memset(readout.text_buffer, 'X', TextBufferCapacity);
  } else if (BrokenFault == TextFarPastEnd) {
    readout.text_buffer[0] = '\0';
    std::memset(readout.text_buffer + TextBufferCapacity + 100, 'X', 8);
  } else {
    write_readout(readout, "%.0f", readout.source.value);
  }
  return 0.0;
}

int32_t GAUGE_ABI ButtonFunction(uint32_t, uint32_t) {
  if (BrokenFault == ClickCrash) WriteToLowAddress();
  return 0;
}

struct BrokenSteps {
  static void set_up() {
    // A host run from the command line picks the fault through the environment.
    if (const char* fault = std::getenv("BROKENTEST_FAULT"); BrokenFault == None && fault != nullptr) {
      BrokenFault = std::atoi(fault);
    }
    if (BrokenFault == SecondSoundLibrary) LoadLibraryA("GaugeSound");
  }
};

constinit FailureList Failures[3]{};

constinit ElementHeader* const BackgroundNext[] = {&BrokenNeedle.header, nullptr};
constinit ElementHeader* const NeedleNext[] = {&BrokenReadout.header, nullptr};

constinit NonlinearityPoint BrokenScale[] = {
    {.point = {44, 24}, .value = 0.0},
    {.point = {32, 36}, .value = 100.0},
};

constinit MouseRect BrokenMouse[] = {
    {.rect_kind = MouseParent, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
    {.rect_kind = MouseChild, .box = {10, 10, 8, 8}, .cursor = 5, .mouse_flags = MouseClickFlag,
     .mouse_function = ButtonFunction},
    {.rect_kind = MouseEndOfParent, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
    {.rect_kind = MouseEndOfList, .box = {}, .cursor = -1, .mouse_flags = 0, .mouse_function = nullptr},
};

constinit StaticImageElement BrokenBackground = {
    .header = {
        .element_kind = StaticImageKind,
        .resource_id = BackgroundResourceId,
        .position = {0, 0},
        .pivot = {0, 0},
        .gauge = &BrokenGauge,
        .next_list = BackgroundNext,
        .failure_list = &Failures[0],
        .image_flags = DefaultImageFlags,
    },
};

constinit ElementHeader* const BrokenRoot[] = {&BrokenBackground.header};

}  // namespace

constinit NeedleElement BrokenNeedle = {
    .header = {
        .element_kind = NeedleKind,
        .resource_id = 0x1300,
        .position = {32, 24},
        .pivot = {1, 1},
        .gauge = &BrokenGauge,
        .next_list = NeedleNext,
        .failure_list = &Failures[1],
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 6, .value = 0.0},
    .nonlinearity = BrokenScale,
    .nonlinearity_count = 2,
    .value_callback = NeedleCallback,
};

constinit StringElement BrokenReadout = {
    .header = {
        .element_kind = StringKind,
        .resource_id = NoResource,
        .position = {0, 34},
        .pivot = {0, 0},
        .gauge = &BrokenGauge,
        .next_list = nullptr,
        .failure_list = &Failures[2],
        .image_flags = DefaultImageFlags,
    },
    .source = {.token_id = 7, .value = 0.0},
    .text_buffer = nullptr,
    .box_size = {30, 12},
    .text_colour = 0x0000FF00,
    .back_colour = 0,
    .extra_colour = 0,
    .font_face = "Glass Gauge",
    .font_weight = 800,
    .font_charset = 1,
    .host_word_w73 = StringHostWord,
    .update_callback = ReadoutCallback,
};

constinit GaugeHeader BrokenGauge = {
    .header_version = GaugeHeaderVersion,
    .gauge_name = BrokenName,
    .element_list = BrokenRoot,
    .host_word_w11 = GaugeHostWord,
    .mouse_rects = BrokenMouse,
    .gauge_callback = GaugeCallback<BrokenSteps>,
};

extern "C" {
GAUGE_EXPORT constinit ModuleLinkage Linkage = single_gauge_linkage(BrokenGauge);
}
