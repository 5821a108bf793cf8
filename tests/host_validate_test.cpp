// gaugehost validate: our four modules pass in both builds; damaged records, misbehaving code
// and corrupted files each fail with a FAIL line naming the fault, and the validator carries on.
//
// The validator runs as users run it: every phase in a runner program of its own, the fault of
// the brokentest gauge picked through the environment the runner inherits. Records damaged in
// this process's copy of a module are checked by the phases run here directly (the runner would
// load the file as it is); the runner program as a check process is driven as the host drives it.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/errors.h"
#include "common/supervisor.h"
#include "formats/pe_file.h"
#include "host_fixture.h"
#include "test_gauge_records.h"
#include "validator/isolation.h"
#include "validator/phases.h"
#include "validator/validate.h"

extern char** environ;

namespace gaugetest {
namespace {

using gaugehost::CheckLevel;
using gaugehost::ModuleImage;
using gaugehost::ModuleReport;

struct Outcome {
  int code = 0;
  ModuleReport report;  // of the first module
  std::vector<ModuleReport> reports;
  std::string out, err;
};

Outcome validate(const std::vector<std::string>& modules, int strictness = 1, double timeout = 20) {
  gaugehost::ValidateOptions options;
  options.strictness = strictness;
  options.seed = 7;
  options.timeout_seconds = timeout;
  std::ostringstream out, err;
  Outcome o;
  o.code = gaugehost::validate_modules(modules, options, out, err, &o.reports);
  if (!o.reports.empty()) o.report = o.reports.front();
  o.out = out.str();
  o.err = err.str();
  return o;
}

std::string failures(const ModuleReport& report) {
  std::string text;
  for (const auto& r : report.results) {
    if (r.level == CheckLevel::fail) text += "  " + r.check + ": " + r.message + "\n";
  }
  return text.empty() ? "  (no FAIL)\n" : text;
}

// A FAIL whose check starts with `check` and whose message holds every fragment.
bool has_failure(const ModuleReport& report, const std::string& check, const std::vector<std::string>& fragments) {
  for (const auto& r : report.results) {
    if (r.level != CheckLevel::fail || r.check.rfind(check, 0) != 0) continue;
    bool all = true;
    for (const std::string& f : fragments) all = all && r.message.find(f) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// The phases run here, on the module as this process has it (records patched in memory): each
// phase's results, as the validator would report them.
Outcome in_process(const std::string& path, const std::vector<std::string>& phases, int strictness = 1) {
  gaugehost::validation::Settings settings;
  settings.strictness = strictness;
  settings.seed = 7;
  std::ostringstream err;
  Outcome o;
  o.report.path = path;
  gaugehost::validation::DirectSink sink(o.report, err);
  for (const std::string& phase : phases) {
    try {
      gaugehost::validation::run_phase(phase, path, settings, sink);
    } catch (const std::exception& e) {
      sink.fail(phase + ".error", e.what());
    }
  }
  for (const auto& r : o.report.results) o.code = std::max(o.code, r.level == CheckLevel::fail ? 1 : 0);
  o.err = err.str();
  return o;
}

// A variable of the environment the runners started while it lives inherit: the brokentest
// gauge's BROKENTEST_FAULT and BROKENTEST_NAME.
class Chosen {
 public:
  Chosen(const char* variable, const std::string& value) : variable_(variable) { setenv(variable, value.c_str(), 1); }
  ~Chosen() { unsetenv(variable_); }

 private:
  const char* variable_;
};

class Validate : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The check processes are the runner program of this build.
    setenv("GAUGEHOST_RUNNER", GAUGEHOST_RUNNER_PROGRAM, 1);
  }
};

// A test per gauge folder, both builds of its module in one run, so that ctest validates the
// gauges side by side.
class ValidateOurGauge : public Validate, public ::testing::WithParamInterface<std::string> {};

TEST_P(ValidateOurGauge, PassesInBothBuilds) {
  std::vector<std::string> modules;
  for (const Build build : {Build::native, Build::gau}) {
    const std::string path = module_path(GetParam(), build);
    if (!path.empty()) modules.push_back(path);
  }
  if (modules.empty()) GTEST_SKIP() << "no module of " << GetParam() << " built";
  // Strictness 10, or what GAUGE_TEST_STRICTNESS says (the test command lowers it where i386 is
  // emulated and says so; validate.dist keeps 10).
  const char* strictness = std::getenv("GAUGE_TEST_STRICTNESS");
  const Outcome o = validate(modules, strictness != nullptr ? std::clamp(std::atoi(strictness), 1, 10) : 10);
  EXPECT_EQ(o.code, 0) << o.out;
  for (const ModuleReport& report : o.reports) {
    int passes = 0;
    for (const auto& r : report.results) {
      EXPECT_TRUE(r.level == CheckLevel::pass || r.level == CheckLevel::note)
          << report.path << " " << r.check << ": " << r.message;
      passes += r.level == CheckLevel::pass;
    }
    // Every phase ran: records, calls, life, values and clicks (and the binary checks of a .gau).
    EXPECT_GE(passes, 38) << report.path;
  }
  const std::string counted = modules.size() == 1 ? "1 module" : std::to_string(modules.size()) + " modules";
  EXPECT_NE(o.out.find("validate: " + counted + ", 0 failed"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Gauges, ValidateOurGauge, ::testing::ValuesIn(folder_gauges()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

NonlinearityPoint OutsideTable[2] = {{.point = {0, 0}, .value = 0.0}, {.point = {1, 1}, .value = 1.0}};

TEST_F(Validate, DamagedRecordsFailNamingTheFault) {
  auto keeper = ModuleImage::open(test_gauge_path());
  Records r = records_of(*keeper);
  ASSERT_EQ(r.chain.size(), 5u);
  enum { Background, Tape, Lamp, Needle, Readout };
  struct Row {
    const char* name;
    std::function<void(Records&, Restore&)> patch;
    std::string check;
    std::vector<std::string> fragments;
  };
  auto header = [](Records& r, Restore& keep) { keep.keep(r.header, sizeof(GaugeHeader)); };
  auto element = [](Records& r, Restore& keep, std::size_t i) { keep.keep(r.chain[i], sizeof(ElementHeader)); };
  const Row rows[] = {
      {"wrong header version", [&](Records& r, Restore& k) { header(r, k); r.header->header_version = 700; },
       "records.header", {"header_version 700, expected 800"}},
      {"pointer outside the image",
       [](Records& r, Restore& k) {
         k.keep(&r.at<NeedleElement>(Needle), sizeof(NeedleElement));
         r.at<NeedleElement>(Needle).nonlinearity = OutsideTable;
       },
       "records.elements", {"element 3 (needle", "calibration table lies outside the module image"}},
      {"chain loop",
       [&](Records& r, Restore& k) {
         element(r, k, Readout);
         r.chain[Readout]->next_list = r.chain[Background]->next_list;
       },
       "records.chain", {"the element chain loops", "element 5"}},
      {"reserved word set",
       [](Records& r, Restore& k) {
         k.keep(&r.at<NeedleElement>(Needle), sizeof(NeedleElement));
         r.at<NeedleElement>(Needle).reserved_w30[3] = 1;
       },
       "records.reserved", {"element 3 (needle", "reserved word 33 = 0x1"}},
      {"hidden as stored",
       [&](Records& r, Restore& k) {
         element(r, k, Lamp);
         r.chain[Lamp]->image_flags = DefaultImageFlags | HiddenImageFlag;
       },
       "records.image_flags", {"element 2 (icon", "0x40000083"}},
      {"failure list shared",
       [&](Records& r, Restore& k) {
         element(r, k, Needle);
         r.chain[Needle]->failure_list = r.chain[Lamp]->failure_list;
       },
       "records.failure_lists", {"element 3", "shares its failure list with element 2"}},
      {"failure list not zero",
       [](Records& r, Restore& k) {
         k.keep(r.chain[Tape]->failure_list, sizeof(FailureList));
         r.chain[Tape]->failure_list->reserved_w0[1] = 9;
       },
       "records.failure_lists", {"element 1", "word 0x9"}},
      {"missing bitmap",
       [&](Records& r, Restore& k) {
         element(r, k, Needle);
         r.chain[Needle]->resource_id = 0x1700;
       },
       "records.bitmaps", {"bitmap 0x1700", "missing"}},
      {"unknown element kind",
       [&](Records& r, Restore& k) {
         element(r, k, Lamp);
         r.chain[Lamp]->element_kind = 3;
       },
       "records.chain", {"unknown element kind 3"}},
      {"callback into data",
       [](Records& r, Restore& k) {
         k.keep(&r.at<IconElement>(Lamp), sizeof(IconElement));
         r.at<IconElement>(Lamp).value_callback = reinterpret_cast<ElementCallback>(r.chain[Tape]);
       },
       "records.callbacks", {"element 2 (icon", "value_callback does not point into the module's code"}},
      {"mouse list without its parent",
       [](Records& r, Restore& k) {
         k.keep(r.header->mouse_rects, sizeof(MouseRect));
         r.header->mouse_rects[0].rect_kind = MouseChild;
       },
       "records.mouse", {"mouse rectangle 0", "expected the parent"}},
      // Positions the host cannot draw or click: far off the 64 x 48 gauge, or wholly off it.
      {"icon at the lowest y",
       [&](Records& r, Restore& k) {
         element(r, k, Lamp);
         r.chain[Lamp]->position.y = INT32_MIN;
       },
       "records.positions", {"element 2 (icon", "position (10, -2147483648)", "the host cannot draw it"}},
      {"icon just past the bound",
       [&](Records& r, Restore& k) {
         element(r, k, Lamp);
         r.chain[Lamp]->position.x = (1 << 20) - 2;  // its frames, 6 pixels wide, reach past the bound
       },
       "records.positions", {"element 2 (icon", "position (1048574, 4)", "far off the 64 x 48 gauge"}},
      {"needle pivot far from its bitmap",
       [&](Records& r, Restore& k) {
         element(r, k, Needle);
         r.chain[Needle]->pivot.x = 1 << 21;
       },
       "records.positions", {"element 3 (needle", "with pivot (2097152, ", "the host cannot draw it"}},
      {"button a million pixels wide",
       [](Records& r, Restore& k) {
         k.keep(&r.header->mouse_rects[1], sizeof(MouseRect));
         r.header->mouse_rects[1].box.width |= 1 << 20;
       },
       "records.positions", {"mouse rectangle 1 at +0x", "box (40, 36, 1048586 x 8)", "far off the 64 x 48 gauge"}},
      {"button wholly off the gauge",
       [](Records& r, Restore& k) {
         k.keep(&r.header->mouse_rects[2], sizeof(MouseRect));
         r.header->mouse_rects[2].box.y = 48;
       },
       "records.positions", {"mouse rectangle 2 at +0x", "box (52, 48, 10 x 8) lies wholly off the 64 x 48 gauge"}},
  };
  for (const Row& row : rows) {
    Restore restore;
    row.patch(r, restore);
    const Outcome o = in_process(test_gauge_path(), {"records"});
    EXPECT_EQ(o.code, 1) << row.name;
    EXPECT_TRUE(has_failure(o.report, row.check, row.fragments))
        << row.name << ": no FAIL " << row.check << " with the fault in\n" << failures(o.report);
  }
  // The module is whole again and passes.
  const Outcome clean = in_process(test_gauge_path(), {"records"});
  EXPECT_EQ(clean.code, 0) << failures(clean.report);
}

GaugeHeader OtherHeader{};

// One set of rules for the records (runtime/record_rules.h): a record that breaks one is refused
// by the loader and failed by the validator in the same words, and the validator binds nothing
// the loader refuses. A row per broken record, among them the rules the two once held apart (a
// one-point calibration table, non-finite values, a moving image without a range, a text box of
// no pixels, a gauge name no panel can use, missing routines, lists without their ends).
TEST_F(Validate, ABrokenRecordIsRefusedByTheLoaderAndTheValidatorInTheSameWords) {
  auto keeper = ModuleImage::open(test_gauge_path());
  Records r = records_of(*keeper);
  ASSERT_EQ(r.chain.size(), 5u);
  enum { Background, Tape, Lamp, Needle, Readout };
  auto* const imports = static_cast<ImportEntry*>(keeper->symbol("ImportTable"));
  NonlinearityPoint* const scale = r.at<NeedleElement>(Needle).nonlinearity;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    std::function<void(Records&)> patch;
    std::string check;                // the validator's
    std::vector<std::string> words;  // each in the loader's error and in the validator's FAIL
  };
  const Row rows[] = {
      // Needles: two points at least to interpolate between, finite values, a direction each.
      {"a calibration table of one point", [](Records& r) { r.at<NeedleElement>(Needle).nonlinearity_count = 1; },
       "records.elements", {"element 3 (needle at +0x", "): calibration table of 1 points, not 2 to 256"}},
      {"a calibration table of 257 points",
       [](Records& r) { r.at<NeedleElement>(Needle).nonlinearity_count = 257; }, "records.elements",
       {"calibration table of 257 points"}},
      {"a calibration value NaN", [&](Records&) { scale[1].value = nan; }, "records.elements",
       {"element 3 (needle at +0x", "): calibration point 1 has value nan"}},
      {"a calibration value infinite", [&](Records&) { scale[2].value = -inf; }, "records.elements",
       {"calibration point 2 has value -inf"}},
      {"a calibration point on the pivot", [&](Records&) { scale[0].point = {32, 24}; }, "records.elements",
       {"calibration point 0 lies on the pivot and gives no direction"}},
      // Moving images: a range to move the strip over, a window half the strip.
      {"y_max equal to y_min", [](Records& r) { r.at<MovingImageElement>(Tape).y_max = 100.0; }, "records.elements",
       {"element 1 (moving at +0x", "): y_min 100 and y_max 100 give no range"}},
      {"y_max NaN", [](Records& r) { r.at<MovingImageElement>(Tape).y_max = nan; }, "records.elements",
       {"y_min 100 and y_max nan give no range"}},
      {"y_min infinite", [](Records& r) { r.at<MovingImageElement>(Tape).y_min = -inf; }, "records.elements",
       {"y_min -inf and y_max 200 give no range"}},
      {"a window not half its strip", [](Records& r) { r.chain[Tape]->resource_id = 0x1200; }, "records.bitmaps",
       {"element 1 (moving at +0x", "): window 0x1201 is 6 x 4, its strip 6 x 5; the window has the strip's width"}},
      // Strings: a box with pixels, a face with a name, no bitmap.
      {"a text box of no width", [](Records& r) { r.at<StringElement>(Readout).box_size.width = 0; },
       "records.elements", {"element 4 (string at +0x", "): text box of 0 x 12, not 1 to 16384 pixels a side"}},
      {"a text box too tall", [](Records& r) { r.at<StringElement>(Readout).box_size.height = 16385; },
       "records.elements", {"text box of 30 x 16385"}},
      {"a font face without its NUL", [](Records& r) { std::memset(r.at<StringElement>(Readout).font_face, 'x', 32); },
       "records.elements", {"font_face is not a NUL-terminated name within 32 bytes"}},
      {"no font face", [](Records& r) { r.at<StringElement>(Readout).font_face[0] = '\0'; }, "records.elements",
       {"font_face is not a NUL-terminated name within 32 bytes"}},
      {"a string with a bitmap", [](Records& r) { r.chain[Readout]->resource_id = 0x1500; }, "records.elements",
       {"resource_id 0x1500, a string has none (0xFFFFFFFF)"}},
      // Icons: a frame at least, within the bound, each one there.
      {"an icon of no frames", [](Records& r) { r.at<IconElement>(Lamp).frame_count = 0; }, "records.elements",
       {"element 2 (icon at +0x", "): icon of 0 frames, not 1 to 256"}},
      {"an icon of 257 frames", [](Records& r) { r.at<IconElement>(Lamp).frame_count = 257; }, "records.elements",
       {"icon of 257 frames"}},
      {"an icon frame missing", [](Records& r) { r.at<IconElement>(Lamp).frame_count = 4; }, "records.bitmaps",
       {"bitmap 0x1203 (frame 3) of element 2 (icon at +0x", ") is missing from the module"}},
      // Every element: the background at the root, back to its header, its own failure list, its
      // callbacks in the code, in a chain without a loop.
      {"the background off the corner", [](Records& r) { r.chain[Background]->position.x = 1; }, "records.elements",
       {"the root element, element 0 (static at +0x",
        "of bitmap 0x0100 at (1, 0), is not the background (a static image 0x100 at (0, 0))"}},
      {"an element of another gauge", [](Records& r) { r.chain[Lamp]->gauge = &OtherHeader; }, "records.elements",
       {"element 2 (icon at +0x", "): gauge does not point back to the gauge header"}},
      {"no failure list", [](Records& r) { r.chain[Needle]->failure_list = nullptr; }, "records.failure_lists",
       {"element 3 (needle at +0x", "): failure_list is null or lies outside the module image"}},
      {"a failure list shared", [](Records& r) { r.chain[Needle]->failure_list = r.chain[Lamp]->failure_list; },
       "records.failure_lists", {"element 3 (needle at +0x", ") shares its failure list with element 2"}},
      {"a callback into data",
       [](Records& r) {
         r.at<NeedleElement>(Needle).value_callback = reinterpret_cast<ElementCallback>(r.chain[Tape]);
       },
       "records.callbacks", {"element 3 (needle at +0x", "): value_callback does not point into the module's code"}},
      {"a null callback", [](Records& r) { r.at<MovingImageElement>(Tape).x_callback = nullptr; }, "records.callbacks",
       {"element 1 (moving at +0x", "): x_callback is null"}},
      {"a chain that loops", [](Records& r) { r.chain[Readout]->next_list = r.chain[Background]->next_list; },
       "records.chain", {"the element chain loops: element 5 is the element at +0x"}},
      // Linkage, ImportTable and the header.
      {"a wrong module id", [](Records& r) { r.linkage->module_id = 0x12; }, "records.linkage",
       {"Linkage has module id 0x12, expected 0x13"}},
      {"no start routine", [](Records& r) { r.linkage->start_routine = nullptr; }, "records.linkage",
       {"Linkage start_routine is null"}},
      {"no stop routine", [](Records& r) { r.linkage->stop_routine = nullptr; }, "records.linkage",
       {"Linkage stop_routine is null"}},
      {"a second gauge", [](Records& r) { r.linkage->gauges[1] = r.header; }, "records.linkage",
       {"Linkage lists more than one gauge (no null after the first)"}},
      {"ImportTable without its end", [&](Records&) { imports[1].import_id = 7; }, "records.import_table",
       {"ImportTable does not end after its first entry"}},
      {"a wrong header version", [](Records& r) { r.header->header_version = 700; }, "records.header",
       {"gauge header at +0x", ": header_version 700, expected 800"}},
      {"no gauge callback", [](Records& r) { r.header->gauge_callback = nullptr; }, "records.callbacks",
       {"gauge_callback is null"}},
      // The name a panel finds the gauge by.
      {"an empty gauge name", [](Records& r) { r.header->gauge_name += std::strlen(r.header->gauge_name); },
       "records.gauge_name", {"the gauge name is empty"}},
      {"a gauge name in capitals", [](Records& r) { r.header->gauge_name = r.at<StringElement>(Readout).font_face; },
       "records.gauge_name", {"the gauge name \"Glass Gauge\" has upper-case letters; a gauge name is lower case"}},
      {"a gauge name with a control byte",
       [](Records& r) {
         std::memcpy(r.at<StringElement>(Readout).font_face, "host\x01test", 10);
         r.header->gauge_name = r.at<StringElement>(Readout).font_face;
       },
       "records.gauge_name", {"the gauge name \"host\\x01test\" holds control bytes"}},
      // The mouse list: parent, children, end of parent, end of list; buttons with a box and code.
      {"no mouse list", [](Records& r) { r.header->mouse_rects = nullptr; }, "records.mouse",
       {"mouse_rects is null; a gauge without buttons still has parent, end of parent, end of list"}},
      {"a mouse list without its end", [](Records& r) { r.header->mouse_rects[4].rect_kind = MouseParent; },
       "records.mouse", {"mouse rectangle 4 at +0x", " is the parent, expected the end of the list"}},
      {"an unknown mouse rectangle kind", [](Records& r) { r.header->mouse_rects[1].rect_kind = 7; },
       "records.mouse", {"mouse rectangle 1 at +0x", " has unknown kind 7"}},
      {"a button without its function", [](Records& r) { r.header->mouse_rects[1].mouse_function = nullptr; },
       "records.callbacks", {"mouse rectangle 1 at +0x", ": mouse_function is null"}},
      {"a button of no height", [](Records& r) { r.header->mouse_rects[2].box.height = 0; }, "records.mouse",
       {"mouse rectangle 2 at +0x", ": box of 10 x 0"}},
  };
  for (const Row& row : rows) {
    Restore restore;
    restore.keep(r.linkage, sizeof(ModuleLinkage));
    restore.keep(imports, 2 * sizeof(ImportEntry));
    restore.keep(r.header, sizeof(GaugeHeader));
    restore.keep(r.header->mouse_rects, 5 * sizeof(MouseRect));
    for (ElementHeader* e : r.chain) restore.keep(e, element_record_size(e->element_kind));
    restore.keep(scale, r.at<NeedleElement>(Needle).nonlinearity_count * sizeof(NonlinearityPoint));
    row.patch(r);
    try {
      auto gauge = gaugehost::Gauge::load(ModuleImage::open(test_gauge_path()));
      ADD_FAILURE() << row.name << ": the loader takes it";
    } catch (const gaugehost::GaugeError& e) {
      for (const std::string& words : row.words) {
        EXPECT_NE(std::string(e.what()).find(words), std::string::npos)
            << row.name << ": the loader says\n  " << e.what() << "\nwithout\n  " << words;
      }
    }
    const Outcome o = in_process(test_gauge_path(), {"records"});
    EXPECT_EQ(o.code, 1) << row.name;
    EXPECT_TRUE(has_failure(o.report, row.check, row.words))
        << row.name << ": no FAIL " << row.check << " with the loader's words in\n" << failures(o.report);
    for (const auto& result : o.report.results) {
      EXPECT_NE(result.check, "records.bind") << row.name << ": the validator binds what the loader refuses";
    }
  }
  // Whole again: both take it.
  EXPECT_NO_THROW(gaugehost::Gauge::load(ModuleImage::open(test_gauge_path())));
  const Outcome clean = in_process(test_gauge_path(), {"records"});
  EXPECT_EQ(clean.code, 0) << failures(clean.report);
}

TEST_F(Validate, MisbehavingCodeFailsAndTheValidatorCarriesOn) {
  const std::string path = module_path("brokentest", Build::native);
  ASSERT_FALSE(path.empty());
  struct Row {
    const char* name;
    int fault;
    std::string check;
    std::vector<std::string> fragments;
  };
  const Row rows[] = {
      {"well behaved", 0, "", {}},
      {"crash", 1, "calls.update", {"the module crashed in element 1 (needle", "value_callback (SIGSEGV), during update 1"}},
      {"hang", 2, "calls.update",
       {"the module did not return from element 1 (needle", "value_callback within 4 s: stopped, during update 1"}},
      {"text overflow", 3, "calls.text_buffers",
       {"element 2 (string", "update_callback", "wrote past the end of its 32-byte text buffer (a write at byte 32)"}},
      {"text far past its buffer", 14, "calls.text_buffers",
       {"element 2 (string", "update_callback", "wrote past the end of its 32-byte text buffer (a write at byte 132)"}},
      {"stack overflow", 4, "calls.update", {"crashed", "stack overflow"}},
      {"writes its record", 5, "calls.records_untouched", {"element 1 (needle", "changed element 1 (needle", "word 2 (position.x) from 0x20 to 0x21"}},
      {"unsteady", 6, "calls.steady", {"update 3 with unchanged tokens"}},
      {"unknown service", 7, "calls.update", {"ended its runner with status 1", "PanelServices entry 0"}},
      {"text without NUL", 8, "calls.text_buffers", {"without a NUL"}},
      {"changes the rounding mode", 10, "calls.fpu", {"x87 control word 0x037F -> 0x0B7F"}},
      {"click crashes", 12, "clicks.sweep", {"(SIGSEGV)", "before the gauge was set up"}},
      {"second sound library", 13, "life.sound_library", {"a second time before the first was released"}},
      {"clears its ImportTable", 15, "calls.records_untouched",
       {"element 1 (needle", "value_callback", "changed ImportTable word 1 from 0x", " to 0x0;"}},
      // Callbacks that break the standard-call convention, put in the needle's record.
      {"a callback that leaves its argument", 16, "calls.convention", {"value_callback removed 0 bytes of arguments", "removes 4"}},
      {"a callback that changes esi", 17, "calls.convention", {"value_callback changed the callee-saved register esi"}},
      // Lines the check process did not send: an end marker forged before a crash hides nothing,
      // and lines after the end marker fail the phase.
      {"forges the end of its phase and crashes", 18, "calls.update", {"the module crashed in element 1 (needle", "(SIGSEGV)"}},
      {"forges the end of its phase and goes on", 19, "calls.", {"the module runner sent an answer out of step: ", "after the end of the phase"}},
  };
  for (const Row& row : rows) {
    const Chosen chosen("BROKENTEST_FAULT", std::to_string(row.fault));
    const Outcome o = validate({path}, 1, 4);
    if (row.check.empty()) {
      EXPECT_EQ(o.code, 0) << row.name << "\n" << failures(o.report);
      continue;
    }
    EXPECT_EQ(o.code, 1) << row.name;
    EXPECT_TRUE(has_failure(o.report, row.check, row.fragments))
        << row.name << ": no FAIL " << row.check << " with the fault in\n" << failures(o.report);
  }
}

// The panel configuration finds a gauge by its name: one that no configuration can name fails,
// other odd characters and a name unlike the file's only warn.
TEST_F(Validate, GaugeNamesAPanelCannotUseFail) {
  const std::string path = module_path("brokentest", Build::native);
  ASSERT_FALSE(path.empty());
  struct Row {
    const char* name;
    CheckLevel level;
    std::string fragment;
  };
  const Row rows[] = {
      {"", CheckLevel::fail, "the gauge name is empty"},
      {"BrokenTest", CheckLevel::fail, "the gauge name \"BrokenTest\" has upper-case letters"},
      {"broken\x01test", CheckLevel::fail, "the gauge name \"broken\\x01test\" holds control bytes"},
      {"broken\ntest", CheckLevel::fail, "the gauge name \"broken\\x0Atest\" holds control bytes"},
      {"broken-test", CheckLevel::warn, "the gauge name \"broken-test\" is not lower case letters and digits"},
      {"brokentest2", CheckLevel::warn, "the gauge is named \"brokentest2\", the file brokentest"},
  };
  for (const Row& row : rows) {
    const Chosen chosen("BROKENTEST_NAME", row.name);
    const Outcome o = validate({path});
    EXPECT_EQ(o.code, row.level == CheckLevel::fail ? 1 : 0) << row.name << "\n" << failures(o.report);
    bool found = false;
    for (const auto& r : o.report.results) {
      found = found || (r.check == "records.gauge_name" && r.level == row.level &&
                        r.message.find(row.fragment) != std::string::npos);
    }
    EXPECT_TRUE(found) << row.name << ": no " << (row.level == CheckLevel::fail ? "FAIL" : "WARN")
                       << " records.gauge_name with " << row.fragment << " in\n" << o.out;
  }
}

// The click sweep clicks on the gauge only, however large a damaged box claims to be: it ends in
// a bounded number of clicks instead of sweeping the box, and the box itself fails.
TEST_F(Validate, TheClickSweepStaysOnTheGauge) {
  auto keeper = ModuleImage::open(test_gauge_path());
  Records r = records_of(*keeper);
  MouseRect& button = r.header->mouse_rects[1];
  struct Row {
    const char* name;
    MouseBox box;
    int strictness;
  };
  const Row rows[] = {
      {"a million pixels wide, every box pixel", {40, 36, 10 | (1 << 20), 8}, 5},
      {"from the lowest x over the whole range, every box pixel", {INT32_MIN, 36, INT32_MAX, 8}, 5},
      {"a million pixels high, every pixel of the gauge", {40, 36, 10, 8 | (1 << 20)}, 8},
  };
  constexpr long GaugePixels = 64 * 48;
  for (const Row& row : rows) {
    Restore restore;
    restore.keep(&button, sizeof button);
    button.box = row.box;
    const Outcome o = in_process(test_gauge_path(), {"records", "clicks"}, row.strictness);
    EXPECT_EQ(o.code, 1) << row.name;
    EXPECT_TRUE(has_failure(o.report, "records.positions", {"mouse rectangle 1 at +0x", "far off the 64 x 48 gauge"}))
        << row.name << "\n" << failures(o.report);
    long clicks = -1;
    for (const auto& result : o.report.results) {
      if (result.check == "clicks.sweep" && result.level == CheckLevel::pass) clicks = std::stol(result.message);
    }
    // Four sweeps, each at most every pixel of the gauge once per box.
    EXPECT_GT(clicks, 0) << row.name << "\n" << failures(o.report);
    EXPECT_LE(clicks, 4 * 2 * GaugePixels) << row.name;
  }
}

// ------------------------------------------------------------------------------------------
// Corrupted copies of a real module file

uint32_t u32(const std::vector<char>& f, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
void put32(std::vector<char>& f, std::size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

// The raw bytes of a section: file offset and size, as the host's PE reader finds them.
std::pair<std::size_t, std::size_t> section_bytes(const std::vector<char>& f, const std::string& name) {
  const std::span bytes(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  gaugehost::pe::Headers headers;
  if (gaugehost::pe::read_headers(bytes, headers) != gaugehost::pe::HeaderFault::none) return {0, 0};
  const auto data = gaugehost::pe::File(bytes, std::move(headers)).section_data(name);
  if (!data) return {0, 0};
  return {data->first, data->second};
}

// File offset of an address in the image.
std::size_t file_offset(const std::vector<char>& f, uint32_t rva) {
  const std::span bytes(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  gaugehost::pe::Headers headers;
  if (gaugehost::pe::read_headers(bytes, headers) != gaugehost::pe::HeaderFault::none) return 0;
  return static_cast<std::size_t>(gaugehost::pe::File(bytes, std::move(headers)).file_offset(rva, 1).value_or(0));
}

std::size_t find(const std::vector<char>& f, const std::string& bytes) {
  const auto it = std::search(f.begin(), f.end(), bytes.begin(), bytes.end());
  return it == f.end() ? std::string::npos : static_cast<std::size_t>(it - f.begin());
}

TEST_F(Validate, CorruptedModuleFilesFail) {
  const std::string original = module_path("orvikstab", Build::gau);
  if (original.empty()) GTEST_SKIP() << missing_message("orvikstab", Build::gau);
  std::ifstream in(original, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto folder = std::filesystem::path(::testing::TempDir()) / "gaugehost_validate";
  std::filesystem::create_directories(folder);
  struct Row {
    const char* name;
    std::function<void(std::vector<char>&)> corrupt;
    std::string check;
    std::vector<std::string> fragments;
  };
  const uint32_t pe = u32(bytes, 0x3C);
  const uint32_t image_base = u32(bytes, pe + 24 + 28);
  const uint32_t image_size = u32(bytes, pe + 24 + 56);
  // The relocation blocks, and the directory's size in the header.
  const std::size_t relocations = section_bytes(bytes, ".reloc").first;
  const std::size_t relocation_size = pe + 24 + 96 + 8 * 5 + 4;
  ASSERT_NE(relocations, 0u);
  ASSERT_GE(u32(bytes, relocation_size), 24u);
  ASSERT_GE(u32(bytes, relocations + 4), 12u);
  // Where the needle's value_callback lies, and the start routine (no argument, no result).
  uint32_t callback_field, start_routine;
  {
    auto gauge = gaugehost::Gauge::load(original);
    const gaugehost::Element& needle = gauge->elements().at(1);
    ASSERT_EQ(needle.kind, NeedleKind);
    callback_field = static_cast<uint32_t>(gauge->offset_of(&needle.as<NeedleElement>().value_callback));
    start_routine = static_cast<uint32_t>(gauge->offset_of(reinterpret_cast<const void*>(gauge->linkage().start_routine)));
  }
  const Row rows[] = {
      {"truncated", [](std::vector<char>& f) { f.resize(f.size() / 2); }, "binary.truncated", {"cut short"}},
      {"no module at all", [](std::vector<char>& f) { f.assign(100, 'x'); }, "binary.format", {"no MZ signature"}},
      {"for another machine", [pe](std::vector<char>& f) { f[pe + 4] = 0x64; f[pe + 5] = static_cast<char>(0x86); },
       "binary.format", {"machine type 0x8664 is not i386"}},
      {"exported function",
       [pe](std::vector<char>& f) {
         const uint32_t entry = u32(f, pe + 24 + 16);
         const std::size_t exports = file_offset(f, u32(f, pe + 24 + 96));
         put32(f, file_offset(f, u32(f, exports + 28)), entry);
       },
       "binary.data_exports", {"Linkage @1 in .text"}},
      {"foreign import",
       [](std::vector<char>& f) {
         const std::size_t at = find(f, std::string("msvcrt.dll", 10));
         std::memcpy(f.data() + at, "gaugex.dll", 10);
       },
       "binary.imports", {"imports from gaugex.dll"}},
      // Relocation blocks the loader applies where the preferred base is taken.
      {"relocation block of size 0", [&](std::vector<char>& f) { put32(f, relocations + 4, 0); },
       "binary.relocatable", {"relocation block 0 at +0x0 (page 0x1000): size 0, less than its 8-byte header"}},
      {"relocation block of size 4", [&](std::vector<char>& f) { put32(f, relocations + 4, 4); },
       "binary.relocatable", {"relocation block 0 at +0x0 (page 0x1000): size 4, less than its 8-byte header"}},
      {"relocation block of odd size", [&](std::vector<char>& f) { put32(f, relocations + 4, u32(f, relocations + 4) + 1); },
       "binary.relocatable", {"relocation block 0 at +0x0", "odd size"}},
      {"relocation block of a flipped bit's size",
       [&](std::vector<char>& f) { put32(f, relocations + 4, u32(f, relocations + 4) | 1u << 20); },
       "binary.relocatable", {"relocation block 0 at +0x0", "runs past the end of the", "-byte relocation directory"}},
      {"relocation page outside the image", [&](std::vector<char>& f) { put32(f, relocations, 0x7FFF0000); },
       "binary.relocatable", {"relocation block 0 at +0x0 (page 0x7FFF0000): the page lies outside the image"}},
      {"relocation entry of type 10", [&](std::vector<char>& f) { f[relocations + 9] = static_cast<char>(0xA0); },
       "binary.relocatable", {"relocation block 0 at +0x0 (page 0x1000): entry 0 has type 10"}},
      {"relocation entry past the image",
       // The block's first entry lies 6 bytes into its page: 2 bytes past the image's end.
       [&](std::vector<char>& f) { put32(f, relocations, image_size - 4); },
       "binary.relocatable", {"relocation block 0 at +0x0", ": entry 0 patches", "past the end of the image"}},
      {"relocation directory ending inside a block",
       [&](std::vector<char>& f) { put32(f, relocation_size, u32(f, relocation_size) - 4); },
       "binary.relocatable", {"runs past the end of the", "-byte relocation directory"}},
      {"compressed background",
       [](std::vector<char>& f) {
         // The 329 x 240 background's information header.
         const std::size_t at = find(f, std::string("\x28\0\0\0\x49\x01\0\0\xF0\0\0\0\x01\0", 14));
         f[at + 16] = 1;
       },
       "binary.bitmaps", {"bitmap 0x0100: compression 1"}},
      {"needle callback without argument or result",
       [&](std::vector<char>& f) { put32(f, file_offset(f, callback_field), image_base + start_routine); },
       "calls.convention", {"element 1 (needle", "value_callback removed 0 bytes of arguments"}},
      {"needle callback crashes",
       [&](std::vector<char>& f) {
         // A privileged instruction (hlt) somewhere in the code.
         const auto [text, size] = section_bytes(f, ".text");
         const std::size_t hlt = std::find(f.begin() + text, f.begin() + text + size, '\xF4') - f.begin();
         const uint32_t text_rva = u32(f, pe + 24 + 20);  // BaseOfCode
         put32(f, file_offset(f, callback_field), image_base + text_rva + static_cast<uint32_t>(hlt - text));
       },
       "calls.update", {"crashed", "in element 1 (needle at +0x", "value_callback"}},
      {"needle callback never returns",
       [&](std::vector<char>& f) {
         // A jump to itself somewhere in the code.
         const auto [text, size] = section_bytes(f, ".text");
         const char loop[] = {'\xEB', '\xFE'};
         const std::size_t at = std::search(f.begin() + text, f.begin() + text + size, loop, loop + 2) - f.begin();
         const uint32_t text_rva = u32(f, pe + 24 + 20);  // BaseOfCode
         put32(f, file_offset(f, callback_field), image_base + text_rva + static_cast<uint32_t>(at - text));
       },
       "calls.update", {"the module did not return from element 1 (needle at +0x", "within 4 s: stopped"}},
  };
  int number = 0;
  for (const Row& row : rows) {
    std::vector<char> copy = bytes;
    row.corrupt(copy);
    // A new file each time: a Windows loader may keep the image of a file it saw before.
    std::filesystem::create_directories(folder / std::to_string(++number));
    const auto path = (folder / std::to_string(number) / "orvikstab.gau").string();
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary).write(copy.data(), static_cast<std::streamsize>(copy.size()));
    const Outcome o = validate({path}, 1, 4);
    EXPECT_EQ(o.code, 1) << row.name;
    EXPECT_TRUE(has_failure(o.report, row.check, row.fragments))
        << row.name << ": no FAIL " << row.check << " with the fault in\n" << failures(o.report);
    // The installed host (its check processes in the runner under Wine where Wine works)
    // reports module code faults alike.
#ifdef GAUGE_DIST_DIR
    const auto launcher = std::filesystem::path(GAUGE_DIST_DIR) / "gaugehost";
    if (row.check.rfind("calls.", 0) == 0 && std::filesystem::exists(launcher)) {
      const std::string command = launcher.string() + " validate " + path + " --strictness 1 --seed 1 --timeout 4 2>/dev/null";
      FILE* pipe = popen(command.c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      std::string out;
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
      const int status = pclose(pipe);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << row.name << "\n" << out;
      EXPECT_NE(out.find("FAIL " + row.check + ": "), std::string::npos) << row.name << "\n" << out;
      EXPECT_NE(out.find(row.fragments.back()), std::string::npos) << row.name << "\n" << out;
    }
#endif
  }
}

// ------------------------------------------------------------------------------------------
// The runner program as a check process: the host built without module code starts it with the
// hidden options for each phase and reads its lines and the call under way from the page it
// passes as descriptor 3.

struct CheckProcess {
  std::string lines;  // its standard output
  std::string call;   // the shared page at the end
  int status = 0;
};

CheckProcess run_check_process(const std::string& module, int fault) {
  int out[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int note = memfd_create("call", MFD_CLOEXEC);
  EXPECT_GE(note, 0);
  EXPECT_EQ(ftruncate(note, 1024), 0);
  std::vector<std::string> words = {GAUGEHOST_RUNNER_PROGRAM, "validate", "--phase", "calls", "--strictness", "1",
                                    "--seed", "7", "--round", "0", "--call-note", "3", module};
  std::vector<std::string> environment = {"BROKENTEST_FAULT=" + std::to_string(fault)};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "BROKENTEST_FAULT=", 17) != 0) environment.emplace_back(*e);
  }
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, note, 3);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  CheckProcess p;
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) p.lines.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  waitpid(pid, &p.status, 0);
  char call[1024] = {};
  EXPECT_EQ(pread(note, call, sizeof call - 1, 0), static_cast<ssize_t>(sizeof call - 1));
  close(note);
  p.call = call;
  return p;
}

TEST_F(Validate, TheRunnerProgramIsACheckProcess) {
  const std::string path = module_path("brokentest", Build::native);
  ASSERT_FALSE(path.empty());
  struct Row {
    const char* name;
    int fault;
    bool crashes;
    std::string call;                 // in the shared page at the end
    std::vector<std::string> lines;   // among its lines
  };
  const Row rows[] = {
      {"well behaved", 0, false, "", {"B\tcalls.update\tupdate 1 with every token at 0\n", "R\tPASS\tcalls.convention\t", "\nD\t1\n"}},
      {"crash", 1, true, "value_callback", {"B\tcalls.update\tupdate 1 with every token at 0\n"}},
      {"stack overflow", 4, true, "value_callback", {"\nC\ta stack overflow (the fault hit the stack's guard)\n"}},
      {"text far past its buffer", 14, true, "update_callback",
       {"R\tFAIL\tcalls.text_buffers\telement 2 (string", "wrote past the end of its 32-byte text buffer (a write at byte 132)\n",
        "\nC\ta write past the end of the text buffer of element 2 (string"}},
  };
  for (const Row& row : rows) {
    const CheckProcess p = run_check_process(path, row.fault);
    if (row.crashes) {
      // It ends itself on the signal, with the status the host reads as that signal.
      EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == gaugehost::FatalSignalStatus + SIGSEGV)
          << row.name << ": status " << p.status;
      EXPECT_EQ(p.lines.find("\nD\t"), std::string::npos) << row.name << "\n" << p.lines;
    } else {
      EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << row.name << ": status " << p.status;
    }
    if (row.call.empty()) {
      EXPECT_EQ(p.call, "") << row.name;
    } else {
      EXPECT_NE(p.call.find(row.call), std::string::npos) << row.name << ": the call under way is \"" << p.call << "\"";
    }
    for (const std::string& line : row.lines) {
      EXPECT_NE(p.lines.find(line), std::string::npos) << row.name << ": no " << line << " in\n" << p.lines;
    }
  }
}

// ------------------------------------------------------------------------------------------
// The command line

TEST_F(Validate, CommandLine) {
  const std::string gauge = test_gauge_path();
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const Row bad[] = {
      {{"validate"}, "validate needs a module"},
      {{"validate", gauge, "--strictness", "0"}, "--strictness \"0\""},
      {{"validate", gauge, "--strictness", "11"}, "--strictness \"11\""},
      {{"validate", gauge, "--seed", "-4"}, "--seed \"-4\""},
      {{"validate", gauge, "--repeat", "x"}, "--repeat \"x\""},
      {{"validate", gauge, "--seed"}, "--seed needs a value"},
      {{"validate", gauge, "--fast"}, "unknown option \"--fast\""},
      {{"validate", gauge, "--seed", "x"}, "--seed \"x\""},
      {{"validate", "--strictness", "3"}, "validate needs a module"},
  };
  // A usage error, as for every command: status 2 and validate's usage, never a failed check.
  for (const Row& row : bad) {
    const CliResult r = cli(row.args);
    EXPECT_EQ(r.code, 2) << row.message;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: gaugehost validate MODULE..."), std::string::npos) << r.err;
  }
  // Without --seed a seed is chosen and printed for a replay.
  const CliResult chosen = cli({"validate", gauge, "--strictness", "1"});
  EXPECT_EQ(chosen.code, 0) << chosen.out;
  EXPECT_NE(chosen.out.find("(replay with --seed "), std::string::npos) << chosen.out;
  // JSON: one object on one line.
  const CliResult json = cli({"validate", gauge, "--strictness", "1", "--seed", "42", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
  EXPECT_EQ(json.out.rfind("{\"seed\":42,\"strictness\":1,\"result\":\"PASS\",\"modules\":[{\"module\":", 0), 0u)
      << json.out;
  EXPECT_NE(json.out.find("{\"level\":\"PASS\",\"check\":\"records.chain\""), std::string::npos);
  // A warning fails the run only with --warnings-as-errors.
  const std::string broken = module_path("brokentest", Build::native);
  const Chosen named("BROKENTEST_NAME", "brokentest2");
  const CliResult warned = cli({"validate", broken, "--strictness", "1", "--seed", "1"});
  EXPECT_EQ(warned.code, 0) << warned.out;
  EXPECT_NE(warned.out.find("WARN records.gauge_name: the gauge is named \"brokentest2\""), std::string::npos) << warned.out;
  EXPECT_EQ(cli({"validate", broken, "--strictness", "1", "--seed", "1", "--warnings-as-errors"}).code, 1);
}

// What a check process left on its standard error, as a FAIL line shows it: a sanitizer's verdict
// first, else the last line, and never the emulator's own word on the signal the line names.
TEST(CheckProcessStderr, TheLineWorthShowing) {
  const struct {
    const char* name;
    const char* text;
    const char* shown;
  } rows[] = {
      {"the last line", "loading\nthe module said goodbye\n", "the module said goodbye"},
      {"a sanitizer's summary", "x\nSUMMARY: UndefinedBehaviorSanitizer: undefined-behavior a.cpp:1\ny\n",
       "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior a.cpp:1"},
      {"the emulator's line", "the module said goodbye\nqemu: uncaught target signal 11 (Segmentation fault) - core dumped\n",
       "the module said goodbye"},
      {"nothing", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(gaugehost::validation::stderr_summary(row.text), row.shown) << row.name;
  }
}

}  // namespace
}  // namespace gaugetest
