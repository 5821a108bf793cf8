// brokentest: a small gauge whose code misbehaves on demand, for the validator's tests. Built
// for the tests only, never shipped.
//
// Chain: background 0x100 -> needle 0x1300 (token 6) -> string (token 7); one push button
// (10, 10, 8 x 8). The fault is the environment's BROKENTEST_FAULT, read as the module loads
// (into the exported BrokenFault; 0 is a well-behaved gauge), so that it reaches the module in
// whichever runner or check process loads it. The gauge's name is the exported BrokenName, or
// BROKENTEST_NAME when set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
  CdeclNeedle = 16,     // the needle's record names BrokenCdeclCallback (set as the module loads)
  ClobberNeedle = 17,   // the needle's record names BrokenClobberCallback (set as the module loads)
  ForgesLines = 18,     // the needle callback writes an end-of-phase line and four bytes of a
                        // frame header into every pipe it holds, then crashes
  WritesPipes = 19,     // the same bytes, then the callback returns
  ClearsMark = 20,      // the needle callback finds its host's call page, clears it and hangs
  KillsParent = 21,     // the needle callback sends SIGKILL to its parent process, then crashes
  ForksAndLingers = 22,  // the needle callback forks a child that sleeps a minute holding every
                         // descriptor, then crashes
  AllocatesAGigabyte = 23,  // the needle callback allocates 1 GiB and writes to every page of it
  FloodsKeyEvents = 24,     // the needle callback sends 20,000 key events
  FloodsLibraryCalls = 25,  // the needle callback calls LoadLibraryA 20,000 times
  Prints = 26,  // as the module loads and in every needle call, on standard output and error:
                // escape sequences, a line of the host's, a line of 1 MB and 8.8 MB of short lines
};

// The lines Prints writes each time.
constexpr int PrintedLines = 3 + 800000;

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

// Bytes a host might take for its own into every pipe this process holds: a check process's
// end marker, then a frame header announcing 16 bytes.
void WriteIntoPipes() {
#if defined(__linux__)
  static const char forged[] = "D\t1\n\x10\0\0\0";
  for (int fd = 0; fd < 64; ++fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
      [[maybe_unused]] const ssize_t n = write(fd, forged, sizeof forged - 1);
    }
  }
#endif
}

// Clears the page where the host's runner marks module calls, found by its name in the maps (a
// shared memory file's, or the file's a runner started through a launcher script maps).
void ClearCallPage() {
#if defined(__linux__)
  if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
      if (std::strstr(line, "gaugehost-call-page") == nullptr && std::strstr(line, "gaugehost-page-") == nullptr) {
        continue;
      }
      std::memset(reinterpret_cast<void*>(std::strtoul(line, nullptr, 16)), 0, 12);
    }
    std::fclose(maps);
  }
#endif
}

// What a module may print to its user's terminal: escape sequences (a window title, a cleared
// screen, a colour), a line that looks like its host's, a very long line and a flood.
void PrintHostileText() {
  std::fputs("\x1b]0;owned\x07\x1b[2J\x1b[31mred\n", stdout);
  std::fflush(stdout);
  std::fputs("gaugehost: the module crashed in nothing\n", stderr);
  static char long_line[1 << 20];
  std::memset(long_line, 'y', sizeof long_line - 1);
  long_line[sizeof long_line - 1] = '\n';
  std::fwrite(long_line, 1, sizeof long_line, stdout);
  for (int i = 3; i < PrintedLines; ++i) std::fputs("0123456789\n", stdout);
  std::fflush(stdout);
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
    case ForgesLines:
      WriteIntoPipes();
      WriteToLowAddress();
      break;
    case WritesPipes:
      WriteIntoPipes();
      break;
#if defined(__linux__)
    case KillsParent:
      kill(getppid(), SIGKILL);
      WriteToLowAddress();
      break;
    case ForksAndLingers:
      if (fork() == 0) {
        sleep(60);
        _exit(0);
      }
      WriteToLowAddress();
      break;
#endif
    case AllocatesAGigabyte: {
      constexpr std::size_t Size = std::size_t{1} << 30;
      volatile char* memory = new char[Size];
      for (std::size_t i = 0; i < Size; i += 4096) memory[i] = 1;
      return memory[Size - 4096];
    }
    case FloodsKeyEvents:
      for (int i = 0; i < 20000; ++i) panel_services().SendKeyEvent(501, static_cast<uint32_t>(i));
      break;
    case FloodsLibraryCalls:
      for (int i = 0; i < 20000; ++i) LoadLibraryA("flood");
      break;
    case Prints:
      PrintHostileText();
      break;
    case ClearsMark:
      ClearCallPage();
      while (BrokenFault == ClearsMark) {
      }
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

namespace {

// The fault and the name, from the environment of the process that loads the module, before
// any record is read.
[[maybe_unused]] const bool FaultChosen = [] {
  if (const char* fault = std::getenv("BROKENTEST_FAULT"); fault != nullptr) BrokenFault = std::atoi(fault);
  if (const char* name = std::getenv("BROKENTEST_NAME"); name != nullptr) {
    std::strncpy(BrokenName, name, sizeof BrokenName - 1);
    BrokenName[sizeof BrokenName - 1] = '\0';
  }
  if (BrokenFault == CdeclNeedle) BrokenNeedle.value_callback = reinterpret_cast<ElementCallback>(BrokenCdeclCallback);
  if (BrokenFault == ClobberNeedle) BrokenNeedle.value_callback = BrokenClobberCallback;
  if (BrokenFault == Prints) PrintHostileText();
  return true;
}();

}  // namespace
