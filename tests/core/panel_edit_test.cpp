// Panel files changed in place: every panel file of the tree comes back byte for byte when nothing
// is edited; each kind of edit changes exactly its lines, in the file's own style, and the result
// reads back as asked; edits the reader could not take are refused with a reason; a save replaces
// the file whole or leaves it alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "error_of.h"
#include "scripts/panel_edit.h"
#include "scripts/panel_file.h"

namespace {

namespace fs = std::filesystem;
using gaugehost::AddGauge;
using gaugehost::edit_panel_file;
using gaugehost::edit_panel_text;
using gaugehost::error_of;
using gaugehost::PanelBackground;
using gaugehost::PanelEdit;
using gaugehost::PanelFile;
using gaugehost::PlaceGauge;
using gaugehost::RemoveGauge;
using gaugehost::SizePanel;

// Every *.cfg of the source tree but build output, so a panel file added later is covered too.
std::vector<fs::path> panel_files_of_the_tree() {
  std::vector<fs::path> found;
  const fs::path root = GAUGE_SOURCE_DIR;
  // skip_permission_denied makes the walk pass over directories it may not open instead of
  // throwing, so one unreadable folder does not end the whole test.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // Only top-level entries are pruned: build, dist and hidden directories directly under the
    // source root are skipped whole, while a directory named build deeper in the tree is still
    // walked.
    if (it->is_directory() && it.depth() == 0 && (name == "build" || name == "dist" || name[0] == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    // The extension comparison is exact, so only files ending in lower-case ".cfg" count;
    // directories and links to non-regular files are left out.
    if (it->is_regular_file() && it->path().extension() == ".cfg") found.push_back(it->path());
  }
  return found;
}

// Reads a file through read_text_file with PanelFile::MaxBytes and the label "panel file"; the
// tests use it both for the tree's files and to see what a save wrote.
std::string bytes_of(const fs::path& path) {
  return gaugehost::read_text_file(path.string(), PanelFile::MaxBytes, "panel file");
}

// Two promises per file: a file the reader refuses is refused by the editor in the very same
// words, and a file the reader takes comes back unchanged both with no edits and with every gauge
// re-placed at the numbers it was read with.
TEST(PanelEdit, EveryPanelFileOfTheTreeComesBackByteForByte) {
  std::set<std::string> loaded;
  for (const fs::path& path : panel_files_of_the_tree()) {
    const std::string text = bytes_of(path);
    // error_of gives "(no error)" when the call does not throw, which is what the comparison below
    // tells apart from a refusal.
    const std::string reader_says = error_of([&] { PanelFile::parse(text, path.string()); });
    if (reader_says != "(no error)") {
      // A template or a broken corpus file: refused in the reader's words, not rewritten.
      EXPECT_EQ(error_of([&] { edit_panel_text(text, {}, path.string()); }), reader_says) << path;
      continue;
    }
    // Stored relative to the source root so the check after the loop can name the shipped files by
    // their path in the tree.
    loaded.insert(fs::relative(path, GAUGE_SOURCE_DIR).string());
    EXPECT_EQ(edit_panel_text(text, {}, path.string()), text) << path;
    // Every gauge placed where it already is writes the same bytes: the numbers are written as
    // the files write them.
    std::vector<PanelEdit> in_place;
    // x and y are turned into double because PlaceGauge takes doubles; width and height pass
    // through as read, so a gauge with no size stays without one and one with a size must be
    // written back in its own digits.
    for (const auto& gauge : PanelFile::parse(text, path.string()).gauges) {
      in_place.push_back(PlaceGauge{gauge.number, double(gauge.x), double(gauge.y), gauge.width, gauge.height});
    }
    EXPECT_EQ(edit_panel_text(text, in_place, path.string()), text) << path << " with every gauge placed in place";
  }
  // Without this check a walk that found nothing, or a shipped panel that stopped loading, would
  // let the loop above pass with nothing tested.
  for (const char* shipped : {"examples/panel.cfg", "examples/flightgear/panel.cfg", "tests/golden/panel.cfg"}) {
    EXPECT_TRUE(loaded.count(shipped)) << shipped << " was not found or did not load";
  }
}

// A small panel with what the editor must keep: comments, a comment after a gauge, spacing around
// '=', unknown keys and sections, a window the host ignores, a lower-case colour.
const std::string Panel =
    "; a test panel\n"
    "[Window00]\n"
    "size_mm = 400,300   // the plate\n"
    "ident=TEST\n"
    "gauge01=alpha!alpha, 10, 20            // left\n"
    "gauge03=beta!beta, 200, 20, 120.5, 80\n"
    "unknown=keep me\n"
    "\n"
    "[Window01]\n"
    "gauge09=far!far, 1, 1\n"
    "[Panel]\n"
    "background = 2a2d30\n"
    "[Tokens]\n"
    "t = 5, 2\n";

// The panel's text with one line replaced (from `from`, whole lines).
std::string with(const std::string& text, const std::string& from, const std::string& to) {
  // Replaces the first occurrence only; a missing `from` is recorded as a failure of the calling
  // test.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// Turns each LF into CRLF, so "a\nb\n" becomes "a\r\nb\r\n"; bytes already before a CR are not
// looked at.
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// One editing case: the text before, the edits applied in list order within a single call, and the
// exact bytes expected after.
struct EditCase {
  const char* name;
  std::string before;
  std::vector<PanelEdit> edits;
  std::string after;
};

TEST(PanelEdit, EachEditChangesExactlyItsLines) {
  // The last line has no '\n', to check that the editor neither adds one at the end nor loses the
  // last line.
  const std::string no_final_newline = "[Window00]\nsize_mm=100,100\ngauge00=a!a, 1, 2\ngauge01=b!b, 3, 4";
  // A panel without a [Panel] section, so a background edit must create the section.
  const std::string no_panel = "[Window00]\nsize_mm=100,100\ngauge00=a!a, 1, 2\n";
  // Worked numbers behind some cases: Panel's [Window00] holds gauge01 and gauge03, so an added
  // gauge becomes gauge04 on a new line after gauge03; with gauge03 removed first, the highest
  // left is gauge01 and the new one is gauge02. After gauge999 the next is gauge000, the lowest
  // free number. The Gauge7 case shows that a new line copies indent, key case, the space before
  // '=' and the lack of spaces after commas.
  const EditCase cases[] = {
      {"one gauge moved, its comment kept",
       Panel,
       {PlaceGauge{1, 15, -25, {}, {}}},
       with(Panel, "gauge01=alpha!alpha, 10, 20            // left", "gauge01=alpha!alpha, 15, -25            // left")},
      {"one gauge sized, its comment kept",
       Panel,
       {PlaceGauge{1, 10, 20, 64, 48.25}},
       with(Panel, "gauge01=alpha!alpha, 10, 20            // left",
            "gauge01=alpha!alpha, 10, 20, 64, 48.25            // left")},
      {"a size given back: the gauge at its own size",
       Panel,
       {PlaceGauge{3, 200, 20, {}, {}}},
       with(Panel, "gauge03=beta!beta, 200, 20, 120.5, 80\n", "gauge03=beta!beta, 200, 20\n")},
      {"a height alone: the width left empty",
       Panel,
       {PlaceGauge{3, 200, 20, {}, 80}},
       with(Panel, "gauge03=beta!beta, 200, 20, 120.5, 80\n", "gauge03=beta!beta, 200, 20, , 80\n")},
      {"a size without a short form: the shortest exact one",
       Panel,
       {PlaceGauge{3, 200, 20, 0.1 + 0.2, 1e-300}},
       with(Panel, "gauge03=beta!beta, 200, 20, 120.5, 80\n",
            "gauge03=beta!beta, 200, 20, 0.30000000000000004, 1e-300\n")},
      {"one gauge added after the last, numbered one above it, in the file's style",
       Panel,
       {AddGauge{"gamma", "gamma", 5, 6, 33.5, {}}},
       with(Panel, "gauge03=beta!beta, 200, 20, 120.5, 80\n",
            "gauge03=beta!beta, 200, 20, 120.5, 80\ngauge04=gamma!gamma, 5, 6, 33.5\n")},
      {"one gauge removed with its line ending",
       Panel,
       {RemoveGauge{1}},
       with(Panel, "gauge01=alpha!alpha, 10, 20            // left\n", "")},
      {"the last gauge removed, then one added where it was",
       Panel,
       {RemoveGauge{3}, AddGauge{"beta", "beta", 0, 0, {}, {}}},
       with(Panel, "gauge03=beta!beta, 200, 20, 120.5, 80\n", "gauge02=beta!beta, 0, 0\n")},
      {"added, moved and removed again in one save: nothing changes",
       Panel,
       {AddGauge{"gamma", "gamma", 5, 6, {}, {}}, PlaceGauge{4, 7, 8, {}, {}}, RemoveGauge{4}},
       Panel},
      {"added and moved in one save: written where it ended",
       Panel,
       {AddGauge{"gamma", "gamma", 5, 6, {}, {}}, PlaceGauge{4, 7, 8, 9, 10}},
       with(Panel, "unknown=", "gauge04=gamma!gamma, 7, 8, 9, 10\nunknown=")},
      {"size and background changed, spacing and case kept",
       Panel,
       {SizePanel{640, 480}, PanelBackground{0x0A0B0C}},
       with(with(Panel, "size_mm = 400,300", "size_mm = 640,480"), "background = 2a2d30", "background = 0a0b0c")},
      {"a CRLF file: new lines end in CRLF too",
       crlf(Panel),
       {PlaceGauge{3, 1, 2, {}, {}}, AddGauge{"gamma", "gamma", 5, 6, {}, {}}},
       crlf(with(Panel, "gauge03=beta!beta, 200, 20, 120.5, 80\n",
                 "gauge03=beta!beta, 1, 2\ngauge04=gamma!gamma, 5, 6\n"))},
      {"no final newline: a gauge added after the last line, still none at the end",
       no_final_newline,
       {AddGauge{"c", "c", 5, 6, {}, {}}},
       no_final_newline + "\ngauge02=c!c, 5, 6"},
      {"no final newline: the last line removed, still none at the end",
       no_final_newline,
       {RemoveGauge{1}},
       "[Window00]\nsize_mm=100,100\ngauge00=a!a, 1, 2"},
      {"no final newline: the last line changed",
       no_final_newline,
       {PlaceGauge{1, 30, 40, {}, {}}},
       "[Window00]\nsize_mm=100,100\ngauge00=a!a, 1, 2\ngauge01=b!b, 30, 40"},
      {"a file without [Panel]: the section added at the end",
       no_panel,
       {PanelBackground{0x102030}},
       no_panel + "\n[Panel]\nbackground=102030\n"},
      {"[Panel] without a background: the key added to it",
       "[Window00]\nsize_mm=1,1\n[Panel]\nother=1\n\n[Tokens]\n",
       {PanelBackground{0xFFFFFF}},
       "[Window00]\nsize_mm=1,1\n[Panel]\nother=1\nbackground=FFFFFF\n\n[Tokens]\n"},
      {"a window without a size: size_mm added after its first line",
       "[Window00]\nident=X\ngauge00=a!a, 1, 2\n",
       {SizePanel{50, 60}},
       "[Window00]\nsize_mm=50,60\nident=X\ngauge00=a!a, 1, 2\n"},
      {"a byte-order mark, upper-case keys of one digit, no spaces: the new line alike",
       "\xEF\xBB\xBF[WINDOW00]\nSize_MM=20,20\n  Gauge7 =a!b,-5,3,2.5 // c\n",
       {AddGauge{"m", "n", 1, 2, {}, {}}, PlaceGauge{7, 0, 0, 2.5, {}}},
       "\xEF\xBB\xBF[WINDOW00]\nSize_MM=20,20\n  Gauge7 =a!b,0,0,2.5 // c\n  Gauge8 =m!n,1,2\n"},
      {"only the lowest window is the panel: a gauge goes into it, not into the other",
       "[Window01]\ngauge05=a!a, 1, 1\n[Window00]\nsize_mm=20,20\nident=X\n[Tokens]\n",
       {AddGauge{"b", "b", 3, 4, {}, {}}},
       "[Window01]\ngauge05=a!a, 1, 1\n[Window00]\nsize_mm=20,20\nident=X\ngauge00=b!b, 3, 4\n[Tokens]\n"},
      {"past gauge999: the lowest free number, in the file's three digits",
       "[Window00]\nsize_mm=20,20\ngauge999=a!a, 1, 1\n",
       {AddGauge{"b", "b", 0, 0, {}, {}}},
       "[Window00]\nsize_mm=20,20\ngauge999=a!a, 1, 1\ngauge000=b!b, 0, 0\n"},
      {"fields past the height kept, behind empty size fields",
       "[Window00]\nsize_mm=20,20\ngauge00=a!a, 1, 1, 5, 6, later\n",
       {PlaceGauge{0, 2, 3, {}, {}}},
       "[Window00]\nsize_mm=20,20\ngauge00=a!a, 2, 3, , , later\n"},
  };
  // SCOPED_TRACE puts the case name into every failure below; ASSERT_NO_THROW ends the whole test
  // at the first case that throws, since an ASSERT returns from the test body.
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited;
    // "p.cfg" is only the name used in messages; no file is read or written here.
    ASSERT_NO_THROW(edited = edit_panel_text(c.before, c.edits, "p.cfg"));
    EXPECT_EQ(edited, c.after);
  }
}

// What the reader makes of the edited text is what was asked, seen from outside the editor.
TEST(PanelEdit, TheEditedFileReadsBackAsAsked) {
  // The edits build on each other in order: gauge03 is moved and given a width of 0.1 + 0.2, the
  // AddGauge takes number 4 because gauge03 is then the highest, and RemoveGauge{1} leaves gauges
  // 3 and 4; 32768 x 2048 is within what the host draws, while 32768 x 32768 is refused in the
  // test below.
  const std::string edited = edit_panel_text(
      Panel, {PlaceGauge{3, -7, 9, 0.1 + 0.2, {}}, AddGauge{"gamma", "gamma", 5, 6, 1e-300, 32768},
              SizePanel{32768, 2048}, PanelBackground{0xABCDEF}, RemoveGauge{1}},
      "p.cfg");
  const PanelFile file = PanelFile::parse(edited, "p.cfg");
  EXPECT_EQ(file.width, 32768);
  EXPECT_EQ(file.height, 2048);
  EXPECT_EQ(file.background, 0xABCDEFu);
  // gauge09 of [Window01] is not on the panel, so only gauge03 and gauge04 remain.
  ASSERT_EQ(file.gauges.size(), 2u);
  EXPECT_EQ(file.gauges[0].number, 3);
  EXPECT_EQ(file.gauges[0].x, -7);
  // Compared with == on purpose: the written digits must read back to the very same double, not a
  // nearby one.
  EXPECT_EQ(file.gauges[0].width, 0.1 + 0.2) << "exactly";
  EXPECT_FALSE(file.gauges[0].height.has_value());
  EXPECT_EQ(file.gauges[1].number, 4);
  EXPECT_EQ(file.gauges[1].module, "gamma");
  EXPECT_EQ(file.gauges[1].width, 1e-300);
  EXPECT_EQ(file.gauges[1].height, 32768.0);
  ASSERT_NE(file.tokens.find("t"), nullptr);
  // "t = 5, 2" in [Tokens] gives token 5 with scale 2, so an unchanged scale shows that the
  // section was not disturbed.
  EXPECT_EQ(file.tokens.find("t")->scale, 2.0) << "the sections not edited read as before";
}

TEST(PanelEdit, EditsTheReaderCouldNotTakeAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 256 gauges, numbered 0 to 255 and named g0 to g255, fill the panel to its most, so any
  // AddGauge on this text must be refused.
  std::string full = "[Window00]\nsize_mm=20,20\n";
  for (int i = 0; i < 256; ++i) full += "gauge" + std::to_string(i) + "=m!g" + std::to_string(i) + ", 0, 0\n";
  struct Refusal {
    const char* name;
    std::string text;
    std::vector<PanelEdit> edits;
    std::string message;
  };
  const Refusal refusals[] = {
      {"a gauge not on the panel", Panel, {PlaceGauge{2, 0, 0, {}, {}}},
       "p.cfg: edit 1: there is no gauge02 on the panel to place"},
      {"a gauge of another window", Panel, {RemoveGauge{9}}, "p.cfg: edit 1: there is no gauge09 on the panel to remove"},
      {"a gauge removed twice", Panel, {RemoveGauge{1}, RemoveGauge{1}},
       "p.cfg: edit 2: there is no gauge01 on the panel to remove"},
      {"x not a number", Panel, {PlaceGauge{1, nan, 0, {}, {}}},
       "p.cfg: edit 1: x nan is not a whole number from -32768 to 32768"},
      {"y with a fraction", Panel, {PlaceGauge{1, 0, 0.5, {}, {}}},
       "p.cfg: edit 1: y 0.5 is not a whole number from -32768 to 32768"},
      {"x past the bound", Panel, {AddGauge{"c", "c", 32769, 0, {}, {}}},
       "p.cfg: edit 1: x 32769 is not a whole number from -32768 to 32768"},
      {"an infinite width", Panel, {PlaceGauge{1, 0, 0, inf, {}}},
       "p.cfg: edit 1: width inf is not a size above 0 and at most 32768"},
      {"a height of 0", Panel, {PlaceGauge{1, 0, 0, {}, 0.0}},
       "p.cfg: edit 1: height 0 is not a size above 0 and at most 32768"},
      {"a negative width", Panel, {AddGauge{"c", "c", 0, 0, -1.0, {}}},
       "p.cfg: edit 1: width -1 is not a size above 0 and at most 32768"},
      {"a panel of no width", Panel, {SizePanel{0, 10}},
       "p.cfg: edit 1: panel width 0 is not a whole number from 1 to 32768"},
      {"a panel height with a fraction", Panel, {SizePanel{10, 10.5}},
       "p.cfg: edit 1: panel height 10.5 is not a whole number from 1 to 32768"},
      {"a panel larger than the host draws", Panel, {SizePanel{32768, 32768}},
       "p.cfg: edit 1: a panel of 32768 x 32768 pixels is larger than the host draws"},
      {"a colour past RRGGBB", Panel, {PanelBackground{0x1000000}}, "p.cfg: edit 1: background 0x1000000 is not RRGGBB"},
      {"a gauge placed twice", Panel, {AddGauge{"other", "beta", 0, 0, {}, {}}},
       "p.cfg: edit 1: gauge \"beta\" is on the panel already (gauge03); the host runs one of each"},
      {"a 257th gauge", full, {AddGauge{"m", "extra", 0, 0, {}, {}}},
       "p.cfg: edit 1: the panel holds 256 gauges already, the most it may"},
      {"a gauge without a window", "[Panel]\nbackground=000000\n", {AddGauge{"m", "g", 0, 0, {}, {}}},
       "p.cfg: edit 1: the file has no [WindowNN] section to add a gauge to"},
      {"a size without a window", "", {SizePanel{10, 10}},
       "p.cfg: edit 1: the file has no [WindowNN] section to give a size"},
      {"a module whose name holds the separator: it would read as another gauge", Panel,
       {AddGauge{"a!b", "c", 0, 0, {}, {}}},
       "p.cfg: the edited file would read gauge04 module \"a\" gauge \"b!c\" at 0, 0 where the edits ask for gauge04 "
       "module \"a!b\" gauge \"c\" at 0, 0"},
      {"a gauge name with a space in front, which the reader trims", Panel, {AddGauge{"m", " g", 0, 0, 5, {}}},
       "p.cfg: the edited file would read gauge04 module \"m\" gauge \"g\" at 0, 0 size 5, - where the edits ask for "
       "gauge04 module \"m\" gauge \" g\" at 0, 0 size 5, -"},
      {"a gauge name that starts a comment", Panel, {AddGauge{"m", "g//x", 0, 0, {}, {}}},
       "p.cfg: the edited file would not load: p.cfg:7: a gauge line is module!gauge, x, y[, w[, h]]"},
      {"a module name the reader refuses", Panel, {AddGauge{"two words", "g", 0, 0, {}, {}}},
       "p.cfg: the edited file would not load: p.cfg:7: module \"two words\" is not a file name in the module folder "
       "(letters, digits, '_', '-', '.')"},
      {"a text the reader refuses", "[Window00]\nsize_mm=20\n", {}, "p.cfg:2: size_mm is W,H"},
      {"too many edits", Panel, std::vector<PanelEdit>(gaugehost::MaxPanelEdits + 1, PanelBackground{0}),
       "p.cfg: 4097 edits at once, more than the 4096 a save may carry"},
  };
  // Each refusal must match its message whole, not only in part.
  for (const Refusal& r : refusals) {
    EXPECT_EQ(error_of([&] { edit_panel_text(r.text, r.edits, "p.cfg"); }), r.message) << r.name;
  }
}

// Each run works in its own temporary folder holding one copy of Panel as panel.cfg.
class PanelEditFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps two runs of the test binary from sharing a folder.
    folder_ = fs::temp_directory_path() / ("core-panel-edit-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left, so the folder starts
    // empty.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / "panel.cfg").string();
    // Written in binary mode so the bytes on disk are exactly Panel, with no line-ending
    // translation.
    std::ofstream(path_, std::ios::binary) << Panel;
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Lists the folder's entries by name, so a test can see that a save left no temporary file
  // behind.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path folder_;
  std::string path_;
};

// The file on disk must hold exactly what edit_panel_text makes of Panel with the same edit.
TEST_F(PanelEditFile, ASaveReplacesTheFileWhole) {
  edit_panel_file(path_, {PlaceGauge{1, 15, 25, {}, {}}});
  EXPECT_EQ(bytes_of(path_), edit_panel_text(Panel, {PlaceGauge{1, 15, 25, {}, {}}}, "p.cfg"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"panel.cfg"}) << "no temporary left beside it";
}

// The refusal names the file by the path passed in, and neither the file nor the folder may
// change.
TEST_F(PanelEditFile, ARefusedSaveLeavesTheFileAsItWas) {
  const std::string message = error_of([&] { edit_panel_file(path_, {RemoveGauge{2}}); });
  EXPECT_EQ(message, path_ + ": edit 1: there is no gauge02 on the panel to remove");
  EXPECT_EQ(bytes_of(path_), Panel);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"panel.cfg"});
}

}  // namespace
