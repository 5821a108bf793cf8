// The layout editor's side of serve: a save's text read into edits (and refused with the line
// that cannot be read), a save written only into the file the page loaded unless it says to
// overwrite, never through a link put in the file's place, the running panel taking the saved
// file at its next tick, and the folder's modules listed with their gauges' sizes, each loaded
// once, within a bound.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <variant>

#include "common/format.h"
#include "error_of.h"
#include "live/live_panel.h"
#include "live/module_catalog.h"
#include "live/panel_save.h"
#include "stand_in_runner.h"

namespace gaugehost::live {
namespace {

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The edits as the server reads them, in one line of words each, to hold against a table.
std::string describe(const std::vector<PanelEdit>& edits) {
  // Optional sizes print through shortest_number, or as "-" when absent, which is the same "-" a
  // save's text uses for no size; so width 30.5 prints "30.5" and an unset height prints "-".
  const auto size = [](const std::optional<double>& v) { return v ? shortest_number(*v) : std::string("-"); };
  std::string out;
  for (const PanelEdit& edit : edits) {
    // Edits are joined by "; " with none before the first, so one edit describes as its words
    // alone and none describes as the empty string.
    if (!out.empty()) out += "; ";
    if (const auto* p = std::get_if<PlaceGauge>(&edit)) {
      // Coordinates are cut to int by static_cast, so any fraction in x or y is dropped here; only
      // width and height keep their fractions through shortest_number.
      out += "place " + std::to_string(p->number) + " " + std::to_string(static_cast<int>(p->x)) + " " +
             std::to_string(static_cast<int>(p->y)) + " " + size(p->width) + " " + size(p->height);
    } else if (const auto* a = std::get_if<AddGauge>(&edit)) {
      // Module and gauge names go in brackets so a name with a space, such as "my gauges", still
      // reads as one field.
      out += "add [" + a->module + "] [" + a->gauge + "] " + std::to_string(static_cast<int>(a->x)) + " " +
             std::to_string(static_cast<int>(a->y)) + " " + size(a->width) + " " + size(a->height);
    } else if (const auto* r = std::get_if<RemoveGauge>(&edit)) {
      out += "remove " + std::to_string(r->number);
    } else if (const auto* s = std::get_if<SizePanel>(&edit)) {
      out += "size " + std::to_string(static_cast<int>(s->width)) + " " + std::to_string(static_cast<int>(s->height));
    } else if (const auto* b = std::get_if<PanelBackground>(&edit)) {
      // The colour prints in decimal: the text "102030" read as hex is 16*65536 + 32*256 + 48 =
      // 1056816, the value the first case expects.
      out += "background " + std::to_string(b->colour);
    }
  }
  return out;
}

TEST(LayoutSaveText, ReadsEveryEditAndRefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string text;
    std::string edits;  // as described, when read
    std::string error;  // part of the message, when refused
  };
  // The mark line is not an edit, so it adds nothing to the description. An empty error field
  // means the text must read; a non-empty one means it must be refused with that fragment in the
  // message.
  const Case cases[] = {
      {"every edit, tabs between fields", "mark\tab-12\nremove\t1\nplace\t3\t177\t519\t-\t-\nadd\tmy gauges\tmine\t4\t5\t30.5\t-\n"
       "size\t900\t800\nbackground\t102030\n",
       "remove 1; place 3 177 519 - -; add [my gauges] [mine] 4 5 30.5 -; size 900 800; background 1056816", ""},
      {"CRLF lines and blank ones", "\r\nmark\tm\r\n\r\nplace\t0\t1\t2\t10\t20\r\n", "place 0 1 2 10 20", ""},
      {"no mark", "place\t0\t1\t2\t-\t-\n", "", "no mark line"},
      {"two marks", "mark\ta\nmark\tb\n", "", "line 2 of the layout: a save has one mark"},
      {"an empty mark", "mark\t\n", "", "line 1 of the layout: mark takes"},
      {"an unknown word", "mark\tm\nmove\t0\t1\t2\n", "", "line 2 of the layout: \"move\" is no edit"},
      {"a field short", "mark\tm\nplace\t0\t1\t2\t-\n", "", "line 2 of the layout: place takes N X Y W H"},
      {"a field too many", "mark\tm\nremove\t0\t1\n", "", "remove takes N"},
      {"spaces for tabs", "mark\tm\nremove 0\n", "", "\"remove 0\" is no edit"},
      {"a number that is none", "mark\tm\nplace\t0\t12abc\t2\t-\t-\n", "", "\"12abc\" is not a finite number"},
      {"a gauge number past three digits", "mark\tm\nremove\t1000\n", "", "gauge number \"1000\" is not a whole number from 0 to 999"},
      {"a module name a gauge line cannot hold", "mark\tm\nadd\ta,b\tg\t0\t0\t-\t-\n", "", "module \"a,b\" is no name"},
      {"a gauge name with a comment mark", "mark\tm\nadd\ta\tg//x\t0\t0\t-\t-\n", "", "gauge \"g//x\" is no name"},
      {"a module in another folder", "mark\tm\nadd\t../elsewhere\tg\t0\t0\t-\t-\n", "", "is no name"},
      {"a colour that is none", "mark\tm\nbackground\t12345G\n", "", "colour \"12345G\" is not RRGGBB"},
      {"overwrite with a field", "mark\tm\noverwrite\tyes\n", "", "overwrite takes nothing"},
  };
  for (const Case& c : cases) {
    // ASSERT_NO_THROW ends the test at the first case that throws when it should read, so later
    // cases never run on a broken reader.
    if (c.error.empty()) {
      LayoutSave save;
      ASSERT_NO_THROW(save = read_layout_save(c.text)) << c.name;
      EXPECT_EQ(describe(save.edits), c.edits) << c.name;
    } else {
      // The message is matched by containment, so each row pins only the words that name its fault
      // and, where the row gives one, the line number.
      const std::string message = error_of([&] { read_layout_save(c.text); });
      EXPECT_NE(message.find(c.error), std::string::npos) << c.name << ": " << message;
    }
  }
  // Overwrite is a bare word with no fields. Leaving the word out leaves the flag false.
  const LayoutSave save = read_layout_save("mark\tab-12\noverwrite\n");
  EXPECT_EQ(save.mark, "ab-12");
  EXPECT_TRUE(save.overwrite);
  EXPECT_FALSE(read_layout_save("mark\tab-12\n").overwrite);
}

TEST(LayoutSaveText, IsBoundedInBytesAndEdits) {
  std::string many = "mark\tm\n";
  // This gives MaxPanelEdits + 1 edits, one past the bound. The assert below keeps the text inside
  // the byte bound, so only the count of edits can refuse it.
  for (std::size_t i = 0; i <= MaxPanelEdits; ++i) many += "size\t1\t1\n";
  ASSERT_LE(many.size(), MaxLayoutSave);
  EXPECT_NE(error_of([&] { read_layout_save(many); }).find("more than the 4096 edits a save may carry"), std::string::npos);
  // Blank lines are skipped as edits, and there are MaxLayoutSave of them plus the mark line, so
  // only the byte bound can refuse this text.
  const std::string large = "mark\tm\n" + std::string(MaxLayoutSave, '\n');
  EXPECT_NE(error_of([&] { read_layout_save(large); }).find("more than the 49152 a save may send"), std::string::npos);
}

TEST(PanelMark, ChangesWithAnyByte) {
  const std::string text = "[Window00]\nsize_mm=40,10\n";
  // The mark depends on the bytes alone: a separate copy of the same text gives the same mark.
  EXPECT_EQ(panel_mark(text), panel_mark(std::string(text)));
  // Each text differs from the first by one changed digit, a CR, a trailing space, a dropped first
  // byte, or by being empty. Each change must give a different mark.
  for (const std::string& other : {std::string("[Window00]\nsize_mm=40,11\n"), std::string("[Window00]\r\nsize_mm=40,10\n"),
                                   text + " ", text.substr(1), std::string()}) {
    EXPECT_NE(panel_mark(other), panel_mark(text)) << other;
  }
}

class LayoutSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test runs that overlap apart; TearDown removes the
    // folder and everything in it.
    folder_ = std::filesystem::temp_directory_path() / ("gaugehost-panel-save-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    // Binary mode writes the text's line ends exactly as given, so marks taken of the string match
    // marks taken of the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static LayoutSave moved(const std::string& mark, int x, bool overwrite = false) {
    // The save places gauge 1 at (x, 5) and changes neither of its sizes.
    return {mark, overwrite, {PlaceGauge{1, static_cast<double>(x), 5.0, std::nullopt, std::nullopt}}};
  }

  std::filesystem::path folder_;
  // gauge00 carries a trailing "// left" and the file opens with a comment line. The saves below
  // must leave both byte for byte.
  const std::string panel_ =
      "; my panel\n[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0   // left\ngauge01=b!b, 20, 0\n";
};

TEST_F(LayoutSaverTest, SavesOnlyOverTheFileThePageLoaded) {
  const std::string path = write("panel.cfg", panel_);
  ::chmod(path.c_str(), 0600);
  LayoutSaver saver(config_sources(path, std::nullopt));
  EXPECT_EQ(saver.cannot_save(), std::nullopt);

  // The mark of the text as loaded lets the save through. Only gauge01 changes, from 20, 0 to 30,
  // 5.
  const LayoutSaver::Result first = saver.save(moved(panel_mark(panel_), 30));
  ASSERT_TRUE(first.saved);
  const std::string saved = text_of(path);
  EXPECT_EQ(saved, "; my panel\n[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0   // left\ngauge01=b!b, 30, 5\n");
  // The result carries the new file's mark, so the page can make its next save without loading the
  // file again.
  EXPECT_EQ(first.mark, panel_mark(saved)) << "the page's next save is made on what was saved";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file keeps who may read it";

  // A page still holding the first mark (it did not take the saved file) is refused.
  const LayoutSaver::Result stale = saver.save(moved(panel_mark(panel_), 31));
  // A stale mark gets saved false and the current mark back, and the file is left as it was.
  EXPECT_FALSE(stale.saved);
  EXPECT_EQ(stale.mark, first.mark);
  EXPECT_EQ(text_of(path), saved);

  // Changed on disk by hand: refused, then written over when the builder says so, with the hand's
  // change kept where the edits do not touch it.
  const std::string by_hand = saved + "; a note\n";
  // Writing directly to disk changes the file's bytes, so first.mark no longer matches what is
  // there.
  write("panel.cfg", by_hand);
  const LayoutSaver::Result refused = saver.save(moved(first.mark, 40));
  EXPECT_FALSE(refused.saved);
  // The refusal reports the mark of the text now on disk, not the mark the save carried.
  EXPECT_EQ(refused.mark, panel_mark(by_hand));
  EXPECT_EQ(text_of(path), by_hand);
  // With overwrite the edits apply to the text now on disk, so the note added by hand stays after
  // the moved gauge.
  ASSERT_TRUE(saver.save(moved(first.mark, 40, true)).saved);
  EXPECT_EQ(text_of(path), "; my panel\n[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0   // left\ngauge01=b!b, 40, 5\n; a note\n");
}

TEST_F(LayoutSaverTest, AnEditThatCannotBeMadeLeavesTheFile) {
  const std::string path = write("panel.cfg", panel_);
  LayoutSaver saver(config_sources(path, std::nullopt));
  // The panel has only gauge00 and gauge01, so removing number 7 cannot be done.
  const LayoutSave save{panel_mark(panel_), false, {RemoveGauge{7}}};
  EXPECT_NE(error_of([&] { saver.save(save); }).find("there is no gauge07 on the panel to remove"), std::string::npos);
  EXPECT_EQ(text_of(path), panel_);
  // Only panel.cfg may remain in the folder, so a failed save leaves no temporary file beside the
  // panel.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename(), "panel.cfg") << "no temporary is left beside it";
  }
}

TEST_F(LayoutSaverTest, WithoutAPanelFileThereIsNothingToSaveInto) {
  // With no panel path, cannot_save gives the reason and save throws instead of returning saved
  // false.
  LayoutSaver saver(config_sources(std::nullopt, std::nullopt));
  ASSERT_TRUE(saver.cannot_save().has_value());
  EXPECT_NE(saver.cannot_save()->find("started without --panel"), std::string::npos);
  EXPECT_NE(error_of([&] { saver.save(moved("m", 1)); }).find("no panel file to save into"), std::string::npos);
}

TEST_F(LayoutSaverTest, WritesThroughTheBuildersLinkButNeverThroughOnePutInThePlace) {
  // A link the panel was started by: the file it leads to is written, and the link stays.
  const std::string target = write("target.cfg", panel_);
  const std::string link = (folder_ / "linked.cfg").string();
  std::filesystem::create_symlink(target, link);
  LayoutSaver linked(config_sources(link, std::nullopt));
  // The saver was built from the link, so saving writes the file the link leads to.
  ASSERT_TRUE(linked.save(moved(panel_mark(panel_), 30)).saved);
  // The link is still a link afterwards and was not replaced by a regular file holding the new
  // text.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(text_of(target).find("gauge01=b!b, 30, 5"), std::string::npos);

  // A regular file swapped for a link since: neither it nor what it leads to is written.
  const std::string other = write("other.cfg", panel_);
  const std::string path = write("panel.cfg", panel_);
  // The saver is built while path is a regular file. The swap to a link that follows happens after
  // it.
  LayoutSaver saver(config_sources(path, std::nullopt));
  std::filesystem::remove(path);
  std::filesystem::create_symlink(other, path);
  EXPECT_NE(error_of([&] { saver.save(moved(panel_mark(panel_), 30)); }).find("is now a link to another file"),
            std::string::npos);
  // The refusal leaves the link's target untouched, and the link itself stays in place.
  EXPECT_EQ(text_of(other), panel_);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

// The running panel after a save: the file taken at the next tick, its mark the saved file's, and
// the layout the page edits from with each gauge's own size.
TEST_F(LayoutSaverTest, TheRunningPanelTakesTheSavedFileAtItsNextTick) {
  // Only modules a and b are written, so gauge01's module "gone" has no file and shows as missing.
  write_stand_in_modules(folder_, {"a", "b"});
  // gauge00 gives a 4 by 4 box, and gauge01 gives a width of 6 and no height.
  const std::string path = write("panel.cfg", "[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0, 4, 4\ngauge01=gone!gone, 20, 0, 6\n");
  LiveSettings settings;
  settings.sources = config_sources(path, std::nullopt);
  settings.folder = folder_.string();
  const std::string text = text_of(path);
  // The first config is generation 1 and carries the mark of the text as read, which is the mark
  // the save below must match.
  settings.config = make_config(PanelFile::parse(text, path), settings.sources, nullptr, 1, panel_mark(text));
  settings.starter = stand_in_starter(std::make_shared<Runners>());
  // The saver takes its own copy of the sources before settings is moved into the panel.
  LayoutSaver saver(settings.sources);
  LivePanel live(std::move(settings));
  live.load();
  // The tick after load is what starts the gauges, so places report running before layout is read.
  live.tick();

  auto [config, places] = live.layout();
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].width, 8) << "a gauge that runs: its own size, not the size it is drawn at";
  EXPECT_EQ(places[1].status, "missing");
  // In the JSON, the missing gauge's h stays null while both of its gauge sizes come out as 6.
  EXPECT_EQ(places[1].width, 6) << "a module that is not there: its box's";
  const std::string json = layout_json(*config, places, saver.cannot_save());
  // "line":3 is the line of gauge00 in the file.
  EXPECT_NE(json.find("{\"number\":0,\"module\":\"a\",\"gauge\":\"a\",\"x\":0,\"y\":0,\"w\":4,\"h\":4,\"gauge_width\":8,"
                      "\"gauge_height\":8,\"status\":\"running\",\"line\":3}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"w\":6,\"h\":null,\"gauge_width\":6,\"gauge_height\":6,\"status\":\"missing\""), std::string::npos)
      << json;
  // When cannot_save gives nothing, the layout is editable and its why is empty.
  EXPECT_NE(json.find("\"editable\":true,\"why\":\"\""), std::string::npos) << json;

  // The save removes gauge01 and adds b!b at 10, 1, giving two gauges again with b second.
  const LayoutSaver::Result saved =
      saver.save({config->mark, false, {RemoveGauge{1}, AddGauge{"b", "b", 10, 1, std::nullopt, std::nullopt}}});
  ASSERT_TRUE(saved.saved);
  // reload_file only asks for the file to be taken; the generation stays 1 until the tick.
  live.reload_file();
  EXPECT_EQ(live.config()->generation, 1u) << "not before the tick";
  live.tick();
  std::tie(config, places) = live.layout();
  // After the tick comes generation 2, whose mark is the one the save returned.
  EXPECT_EQ(config->generation, 2u);
  EXPECT_EQ(config->mark, saved.mark);
  ASSERT_EQ(config->file.gauges.size(), 2u);
  EXPECT_EQ(config->file.gauges[1].gauge, "b");
  EXPECT_EQ(config->file.gauges[1].x, 10);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[1].status, "running");
}

class ModuleCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("gaugehost-catalog-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
  // The runners are shared with the starter, so the test can set a crash and read how many times
  // each module was started.
  std::shared_ptr<Runners> runners_ = std::make_shared<Runners>();
};

TEST_F(ModuleCatalogTest, ListsEachModuleOnceWithItsGaugeLoadedOnce) {
  write_stand_in_modules(folder_, {"alpha", "both", "held", "broken"});
  // both.so beside both.gau lists "both" only once. native.so alone is still listed as a module.
  std::ofstream(folder_ / "both.so") << "stand-in";     // NAME.gau and NAME.so: one module
  std::ofstream(folder_ / "native.so") << "stand-in";   // a test build alone
  std::ofstream(folder_ / "notes.txt") << "not a module";
  // A directory whose name ends in .gau is not listed.
  std::filesystem::create_directory(folder_ / "folder.gau");
  // "broken" dies when it loads and is listed with no gauge, size 0 by 0 and the Crash message.
  runners_->dies_at["broken"] = Request::Load;
  ModuleCatalog catalog(folder_.string(), stand_in_starter(runners_));
  // "held" is given as already running, so its 300 by 200 size comes from this entry.
  const std::vector<CatalogModule> running = {{"held", "heldgauge", 300, 200, ""}};

  const ModuleList list = catalog.list(running);
  // The modules come out in name order, and more is 0 because none are left out.
  EXPECT_EQ(module_list_json(list),
            "{\"modules\":[{\"module\":\"alpha\",\"gauge\":\"alpha\",\"width\":8,\"height\":8,\"error\":\"\"},"
            "{\"module\":\"both\",\"gauge\":\"both\",\"width\":8,\"height\":8,\"error\":\"\"},"
            "{\"module\":\"broken\",\"gauge\":\"\",\"width\":0,\"height\":0,\"error\":" + json_string(Crash) + "},"
            "{\"module\":\"held\",\"gauge\":\"heldgauge\",\"width\":300,\"height\":200,\"error\":\"\"},"
            "{\"module\":\"native\",\"gauge\":\"native\",\"width\":8,\"height\":8,\"error\":\"\"}],\"more\":0}");
  EXPECT_EQ(runners_->started.count("held"), 0u) << "what the panel holds is not loaded again";

  // Listed again: nothing is loaded again, but a module whose file changed.
  catalog.list(running);
  EXPECT_EQ(runners_->started["alpha"], 1);
  EXPECT_EQ(runners_->started["broken"], 1);
  // Rewriting alpha.gau with different bytes makes only alpha load again; "both" stays at one
  // start.
  std::ofstream(folder_ / "alpha.gau") << "rebuilt, longer";
  catalog.list(running);
  EXPECT_EQ(runners_->started["alpha"], 2);
  EXPECT_EQ(runners_->started["both"], 1);
}

TEST_F(ModuleCatalogTest, ListsAtMostItsBound) {
  std::vector<std::string> names;
  // The names run from m1000 in four digits, so name order matches number order. The expected last
  // name, m1063, puts MaxModules at 64.
  for (std::size_t i = 0; i < ModuleCatalog::MaxModules + 6; ++i) names.push_back("m" + std::to_string(1000 + i));
  write_stand_in_modules(folder_, names);
  ModuleCatalog catalog(folder_.string(), stand_in_starter(runners_));
  const ModuleList list = catalog.list({});
  ASSERT_EQ(list.modules.size(), ModuleCatalog::MaxModules);
  // more counts the 6 modules left out of the list.
  EXPECT_EQ(list.more, 6u);
  EXPECT_EQ(list.modules.front().module, "m1000");
  EXPECT_EQ(list.modules.back().module, "m1063");
  // Modules that are not listed are never started, so the number started equals the bound.
  EXPECT_EQ(runners_->started.size(), ModuleCatalog::MaxModules) << "those not listed are not loaded";
}

}  // namespace
}  // namespace gaugehost::live
