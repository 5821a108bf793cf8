// The whole panel: the four gauges of the built-in panel file drawn where it puts them and each
// exactly as it looks on its own with the same tokens; shrinking by area; panel files with sizes
// to fit, missing modules drawn as boxes; clicks in gauge and panel pixels with the simulator's
// switches; flight scripts that replay byte for byte, ramps that land on their values, the
// recorded sortie of examples/ flown to its end; named tokens on the command line and in the
// JSON state; and the messages for bad input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "exact_scale.h"
#include "host_fixture.h"
#include "output/draw.h"
#include "remote/panel.h"
#include "remote/panel_flight.h"

namespace gaugetest {
namespace {

using gaugehost::FlightOutput;
using gaugehost::RemoteGauge;
using gaugehost::FlightScript;
using gaugehost::Image;
using gaugehost::Panel;
using gaugehost::PanelPlace;
using gaugehost::TokenStore;

// The panel built into the host, as the example file it is made from.
const gaugehost::PanelFile& example_panel() {
  static const gaugehost::PanelFile panel = gaugehost::PanelFile::read(
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "panel.cfg").string());
  return panel;
}

const char* const PanelGauges[] = {"orvikradalt", "orviktq", "orvikpwrlts", "orvikstab"};

// A climb-out: every gauge shows something other than its rest picture.
const std::pair<uint32_t, double> ClimbOut[] = {
    {614, 108.35}, {61, 112.5},   {156, 12014.9}, {155, 11602280.0}, {135, 15564.8}, {136, 16384.0},
    {161, 16384.0}, {304, 3.0},   {303, 22.0},    {791, 700.0},      {364, 1.0},     {619, 1.0},
};


// A folder of the panel's modules (links named MODULE.gau or MODULE.so), for the panel files.
std::filesystem::path module_folder(const std::map<std::string, std::string>& paths, const std::string& name) {
  // Of this process: ctest runs the tests of both builds side by side.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("gaugehost-panel-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [gauge, path] : paths) {
    const std::filesystem::path module(path);
    std::filesystem::create_symlink(module, folder / (gauge + module.extension().string()));
    // A native module finds its bitmaps beside it, in NAME.bitmaps/.
    const std::filesystem::path bitmaps = module.parent_path() / (module.stem().string() + ".bitmaps");
    if (std::filesystem::exists(bitmaps)) std::filesystem::create_directory_symlink(bitmaps, folder / (gauge + ".bitmaps"));
  }
  return folder;
}

class PanelTest : public HostTest, public ::testing::WithParamInterface<Build> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    for (const char* gauge : PanelGauges) {
      const std::string path = module_or_skip(gauge, GetParam());
      if (path.empty()) return;
      paths_[gauge] = path;
    }
    folder_ = module_folder(paths_, gaugetest::build_name(GetParam()));
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    HostTest::TearDown();
  }
  // The built-in panel (examples/panel.cfg) over the modules of this build.
  std::unique_ptr<Panel> fresh_panel() {
    reset_host();
    return Panel::load(example_panel(), folder_.string(), tokens_, nullptr);
  }
  std::unique_ptr<Panel> panel_of(const std::string& text, std::ostream* warnings = nullptr) {
    reset_host();
    return Panel::load(gaugehost::PanelFile::parse(text, "test.cfg"), folder_.string(), tokens_, warnings);
  }
  std::map<std::string, std::string> paths_;
  std::filesystem::path folder_;
};

TEST_P(PanelTest, EachGaugeWhereTheLayoutPutsItAndAsItLooksAlone) {
  // Each gauge alone, with the same tokens and as many updates, one after the other.
  std::map<std::string, Image> alone;
  for (const auto& [gauge, path] : paths_) {
    reset_host();
    for (const auto& [token, value] : ClimbOut) set(token, value);
    auto single = gaugehost::Gauge::load(path);  // in this process, beside the panel's runners
    single->start();
    single->update(2);
    alone[gauge] = gaugehost::render(*single);
  }
  auto panel = fresh_panel();
  for (const auto& [token, value] : ClimbOut) set(token, value);
  panel->update(2);
  const Image picture = panel->render();
  ASSERT_EQ(picture.width, 882);
  ASSERT_EQ(picture.height, 784);
  const auto& places = panel->layout().places;
  ASSERT_EQ(places.size(), 4u);

  std::vector<bool> covered(static_cast<std::size_t>(picture.width) * picture.height, false);
  for (std::size_t k = 0; k < places.size(); ++k) {
    const PanelPlace& place = places[k];
    SCOPED_TRACE(place.gauge);
    EXPECT_EQ(place.gauge, PanelGauges[k]) << "the order of the panel file";
    EXPECT_GE(place.x, 0);
    EXPECT_GE(place.y, 0);
    EXPECT_LE(place.x + place.panel_width(), picture.width);
    EXPECT_LE(place.y + place.panel_height(), picture.height);
    for (std::size_t j = 0; j < k; ++j) {
      const PanelPlace& b = places[j];
      const bool apart = place.x + place.panel_width() <= b.x || b.x + b.panel_width() <= place.x ||
                         place.y + place.panel_height() <= b.y || b.y + b.panel_height() <= place.y;
      EXPECT_TRUE(apart) << place.gauge << " overlaps " << b.gauge;
    }
    const Image& own = alone.at(place.gauge);
    ASSERT_EQ(own.width, place.width);
    ASSERT_EQ(own.height, place.height);
    Image expected = opaque(picture.width, picture.height, gaugehost::PanelFile::DefaultBackground);
    gaugehost::Scaler(own.width, own.height, place.scale).draw(own, expected, place.x, place.y);
    int wrong = 0;
    for (int y = place.y; y < place.y + place.panel_height(); ++y) {
      for (int x = place.x; x < place.x + place.panel_width(); ++x) {
        covered[static_cast<std::size_t>(y) * picture.width + x] = true;
        wrong += picture.pixel(x, y) != expected.pixel(x, y);
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels unlike the gauge drawn alone";
    if (place.scale == 1.0) {
      // Unshrunk: every opaque pixel of the gauge lands as it is, one for one.
      for (int y = 0; y < own.height; y += 7) {
        for (int x = 0; x < own.width; x += 7) {
          if (alpha_at(own, x, y) == 255) {
            ASSERT_EQ(picture.pixel(place.x + x, place.y + y), own.pixel(x, y)) << "at " << x << ", " << y;
          }
        }
      }
    }
  }
  // The altimeter at 0.85 exactly (435.2 of 512), the lights panel at one half.
  EXPECT_EQ(places[0].scale, 0.85);
  EXPECT_EQ(places[2].scale, 0.5);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!covered[static_cast<std::size_t>(y) * picture.width + x]) {
        ASSERT_EQ(picture.pixel(x, y), 0xFF000000u | gaugehost::PanelFile::DefaultBackground) << "at " << x << ", " << y;
      }
    }
  }
}

TEST_P(PanelTest, APanelFilePlacesAndSizesItsGaugesAndBoxesTheMissingOnes) {
  std::ostringstream warnings;
  auto panel = panel_of(
      "[Window00]\n"
      "size_mm=400,300\n"
      "gauge00=orvikstab!orvikstab, 10, 20, 164.5         // half its width; the height follows\n"
      "gauge01=orvikradalt!orvikradalt, 200, 0, 1000, 128 // the smaller of the two: 1/4\n"
      "gauge02=orvikmissing!orvikmissing, 200, 150, 120, 90\n"
      "gauge03=orviktq!orviktq, 380, 280                  // its own size, mostly off the panel\n"
      "[Panel]\n"
      "background=102030\n",
      &warnings);
  EXPECT_NE(warnings.str().find("test.cfg:5: no orvikmissing.gau in"), std::string::npos) << warnings.str();
  const auto& places = panel->layout().places;
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[0].scale, 0.5);
  EXPECT_EQ(places[0].panel_width(), 165);  // 164.5 rounds up
  EXPECT_EQ(places[0].panel_height(), 120);
  EXPECT_EQ(places[1].scale, 0.25);
  EXPECT_EQ(places[3].scale, 1.0);
  EXPECT_EQ(panel->gauge_at(2), nullptr);
  EXPECT_EQ(panel->note(2), "no module orvikmissing");
  EXPECT_EQ(places[2].panel_width(), 120);
  EXPECT_EQ(places[2].panel_height(), 90);

  panel->update(1);
  const Image picture = panel->render();
  ASSERT_EQ(picture.width, 400);
  ASSERT_EQ(picture.height, 300);
  EXPECT_EQ(rgb_at(picture, 0, 0), 0x102030u);
  // The box: a frame on its edge, its name written inside, the plate elsewhere inside it.
  EXPECT_EQ(rgb_at(picture, 200, 150), 0x8A8F94u);
  EXPECT_EQ(rgb_at(picture, 319, 239), 0x8A8F94u);
  EXPECT_EQ(rgb_at(picture, 260, 230), 0x102030u);
  int written = 0;
  for (int y = 155; y < 195; ++y) {
    for (int x = 205; x < 315; ++x) written += rgb_at(picture, x, y) != 0x102030u;
  }
  EXPECT_GT(written, 50) << "the name is drawn in the box";
  // Clicks on a box do nothing; a click on it by name says why.
  EXPECT_EQ(panel->click_panel(250, 200), 0);
  try {
    panel->click("orvikmissing", 1, 1);
    ADD_FAILURE() << "no error";
  } catch (const gaugehost::GaugeError& e) {
    EXPECT_NE(std::string(e.what()).find("orvikmissing is not loaded (no module orvikmissing)"), std::string::npos)
        << e.what();
  }
}

TEST_P(PanelTest, AModuleOfAnotherGaugeIsAnErrorNamingTheLine) {
  try {
    panel_of("[Window00]\nsize_mm=100,100\ngauge00=orvikstab!orvikstab,0,0\ngauge01=orviktq!tq, 0, 0\n");
    ADD_FAILURE() << "no error";
  } catch (const gaugehost::GaugeError& e) {
    EXPECT_NE(std::string(e.what()).find("test.cfg:4: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("holds gauge orviktq, not tq"), std::string::npos) << e.what();
  }
}

TEST_P(PanelTest, ClicksReachTheButtonsAndSwitchesLightTheLamps) {
  auto panel = fresh_panel();
  panel->update(1);
  RemoteGauge& lights = panel->gauge("orvikpwrlts");
  const auto mstr_frame = [&] { return lights.state().elements[1].frame; };
  EXPECT_EQ(mstr_frame(), 0);

  // The built-in panel's [Switches] answer MSTR's key event 66241 with token 364.
  EXPECT_EQ(panel->click("orvikpwrlts", 76, 211), 1);
  EXPECT_EQ(tokens_.get(364), 1.0) << "the switch answers at the click";
  panel->update(1);
  EXPECT_EQ(mstr_frame(), 1);

  // The same button through panel pixels: the MSTR box centre, shrunk and moved by the layout.
  const PanelPlace& place = panel->layout().known("orvikpwrlts");
  const int px = place.x + static_cast<int>(76 * place.scale), py = place.y + static_cast<int>(211 * place.scale);
  EXPECT_EQ(panel->click_panel(px, py), 1);
  panel->update(1);
  EXPECT_EQ(mstr_frame(), 0);
  EXPECT_EQ(panel->click_panel(2, 2), 0) << "the bare panel takes no clicks";
  EXPECT_EQ(panel->click("orviktq", 150, 300), 0) << "the engine display takes no clicks";

  // Sent by the lights panel (place 2), answered by flipping token 364 on and off.
  const std::vector<gaugehost::PanelKeyEvent> sent = {{{66241, 0}, 2, 364, 1.0}, {{66241, 0}, 2, 364, 0.0}};
  EXPECT_EQ(panel->key_events(), sent);
  EXPECT_THROW(panel->click("orvikpwrlts", 750, 10), gaugehost::GaugeError) << "outside the gauge";
  EXPECT_THROW(panel->click("nosuchgauge", 1, 1), gaugehost::GaugeError);
  EXPECT_THROW(panel->click_panel(882, 10), gaugehost::GaugeError) << "outside the panel";
}

const char* const ShortFlight = R"(# a few frames of a run-up
token eng 136 163.84
token radalt 614 0.30478512648582746 1.6763181956720512
switch 66293 773
set eng 60
set 61 20
click orvikpwrlts 76 324   # AVNC
ramp eng 100
ramp radalt 300
ramp 61 140
frames 6
ramp 156 9000
frames 3
update 2
)";

TEST_P(PanelTest, AFlightReplaysByteForByteAndItsRampsLandOnTheirValues) {
  const FlightScript script = FlightScript::parse(ShortFlight, "short.txt");
  EXPECT_EQ(script.frame_count(), 9);
  auto fly = [&] {
    auto panel = fresh_panel();
    std::ostringstream frames;
    FlightOutput output;
    output.ppm = &frames;
    EXPECT_EQ(gaugehost::fly(*panel, script, output), 9);
    return std::make_pair(frames.str(), std::move(panel));
  };
  auto [first, panel] = fly();
  EXPECT_EQ(tokens_.get(136), 16384.0) << "a ramp ends exactly on its value";
  EXPECT_EQ(tokens_.get(61), 140.0);
  EXPECT_EQ(tokens_.get(156), 9000.0);
  EXPECT_EQ(tokens_.get(773), 1.0) << "the AVNC switch";
  const auto radalt = panel->gauge("orvikradalt").state();
  EXPECT_EQ(radalt.elements[1].text, "0300");
  panel.reset();
  const auto [second, unused] = fly();
  EXPECT_TRUE(first == second) << "a second flight drew other frames";

  // Nine PPM pictures of the panel, each unlike the one before: the values move every frame.
  const std::string header = "P6\n882 784\n255\n";
  const std::size_t size = header.size() + std::size_t{3} * 882 * 784;
  ASSERT_EQ(first.size(), 9 * size);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(first.compare(k * size, header.size(), header), 0) << "frame " << k;
    if (k > 0) {
      EXPECT_NE(first.compare(k * size, size, first, (k - 1) * size, size), 0) << "frame " << k;
    }
  }
}

TEST_P(PanelTest, AScriptUsesThePanelsNamesAndItsClicksAreCheckedAgainstIt) {
  auto panel = fresh_panel();
  const gaugehost::TokenNames names = example_panel().tokens;
  // torque and radalt from the panel; a script's own `token` line gives stab another meaning.
  const FlightScript script = FlightScript::parse(
      "token stab 61\nset torque 60\nramp radalt 350\nset stab 75\nframes 2\n", "named.txt", {&names, &panel->layout()});
  EXPECT_EQ(gaugehost::fly(*panel, script, {}), 2);
  EXPECT_DOUBLE_EQ(tokens_.get(156), 8192.0);
  EXPECT_DOUBLE_EQ(tokens_.get(614), 350 * 0.30478512648582746 + 1.6763181956720512);
  EXPECT_EQ(tokens_.get(61), 75.0);
  EXPECT_EQ(panel->gauge("orvikradalt").state().elements[1].text, "0350");
  const char* const bad[][2] = {
      {"click orvikpwrlts 760 10\n", "x.txt:1: click (760, 10) lies outside orvikpwrlts (750 x 528 pixels)"},
      {"click cockpit 1 1\n", "x.txt:1: \"cockpit\" is not a gauge of the panel (orvikradalt, orviktq, orvikpwrlts, orvikstab)"},
      {"set altitude 5\n", "x.txt:1: \"altitude\" is no token name given with \"token\" before this line or by the panel"},
  };
  for (const auto& [text, message] : bad) {
    try {
      FlightScript::parse(text, "x.txt", {&names, &panel->layout()});
      ADD_FAILURE() << "no error for " << text;
    } catch (const gaugehost::GaugeError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST_P(PanelTest, TheRecordedSortieFliesToTheEnd) {
  const std::filesystem::path flight =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "flight.txt";
  if (!std::filesystem::exists(flight)) GTEST_SKIP() << flight << " not found";
  auto panel = fresh_panel();
  const gaugehost::TokenNames names = example_panel().tokens;
  const FlightScript script = FlightScript::read(flight.string(), {&names, &panel->layout()});
  EXPECT_GE(script.frame_count(), 200);
  EXPECT_EQ(gaugehost::fly(*panel, script, {}), script.frame_count());
  // Landed, fuel low: left tank in the red, right in the yellow; lamps as the clicks left them.
  const auto engine = panel->gauge("orviktq").state();
  const auto radalt = panel->gauge("orvikradalt").state();
  const auto lights = panel->gauge("orvikpwrlts").state();
  const int fuel_red_left = 22, fuel_yellow_right = 24, fuel_red_right = 25;
  EXPECT_EQ(engine.elements[fuel_red_left].frame, 1);
  EXPECT_EQ(engine.elements[fuel_yellow_right].frame, 1);
  EXPECT_EQ(engine.elements[fuel_red_right].frame, 0);
  EXPECT_EQ(radalt.elements[1].text, "0001");
  EXPECT_FALSE(radalt.elements[1].hidden);
  const int lit[] = {1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0};  // MSTR .. LLDG FORM in chain order
  for (int k = 0; k < 12; ++k) EXPECT_EQ(lights.elements[k + 1].frame, lit[k]) << "lamp " << k;
}

// The flight whose frames are stored in tests/golden: flown as stored, and the ways a stored
// folder can disagree with a flight, each caught, named and pictured.
TEST_P(PanelTest, AFlightIsHeldToItsStoredFrames) {
  if (GetParam() != Build::gau) GTEST_SKIP() << "the stored frames are the .gau modules'";
  const std::filesystem::path golden = std::filesystem::path(__FILE__).parent_path() / "golden";
  const std::string modules = std::filesystem::path(paths_.at("orviktq")).parent_path().string();
  const auto fly = [&](const std::filesystem::path& folder, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"fly",      (golden / "flight.txt").string(), "--panel", (golden / "panel.cfg").string(),
                                  "--dir",    modules, "--expect", folder.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli(args);
  };
  const CliResult stored = fly(golden / "frames");
  ASSERT_EQ(stored.code, 0) << stored.out << stored.err;
  EXPECT_NE(stored.out.find("all 3 frames match"), std::string::npos) << stored.out;
  // The folder knows its script and panel (options.txt, paths from the folder): the modules'
  // folder is all a run from anywhere needs.
  const CliResult alone = cli({"fly", "--dir", modules, "--expect", (golden / "frames").string()});
  ASSERT_EQ(alone.code, 0) << alone.out << alone.err;
  EXPECT_NE(alone.out.find("all 3 frames match"), std::string::npos) << alone.out;

  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("gaugehost-golden-test-" + std::to_string(getpid()));
  // A pixel of frame 2 (the radar altimeter's readout) moved by `levels` in green.
  const auto nudge = [](const std::filesystem::path& folder, int levels) {
    const std::string file = (folder / "frame0002.png").string();
    gaugehost::Image picture = gaugehost::read_png(file, 1 << 20);
    uint8_t& green = picture.rgba[(static_cast<std::size_t>(120) * picture.width + 80) * 4 + 1];
    green = static_cast<uint8_t>(green < 128 ? green + levels : green - levels);
    gaugehost::write_png(picture, file);
  };
  const auto replace_in_states = [](const std::filesystem::path& folder, const std::string& from,
                                    const std::string& to) {
    std::ifstream in(folder / "states.jsonl");
    std::string text(std::istreambuf_iterator<char>(in), {});
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(folder / "states.jsonl", std::ios::trunc) << text;
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    std::vector<std::string> options;
    int code;
    const char* summary;  // what the summary line says (exit 1) or the line for a match
    const char* detail;   // a line on standard error, or ""
    std::vector<const char*> pictures;  // in diff/
  };
  const Case cases[] = {
      {"a pixel one level off", [&](const auto& f) { nudge(f, 1); }, {}, 1,
       "1 of 3 frames differ (first: frame 0002, 1 pixels, at most 1 levels); pictures in ", "",
       {"frame0002-expected.png", "frame0002-actual.png", "frame0002-difference.png"}},
      {"a pixel one level off, within --tolerance 1", [&](const auto& f) { nudge(f, 1); }, {"--tolerance", "1"}, 0,
       "all 3 frames match", "", {}},
      {"a pixel two levels off, past --tolerance 1", [&](const auto& f) { nudge(f, 2); }, {"--tolerance", "1"}, 1,
       "1 of 3 frames differ (first: frame 0002, 1 pixels, at most 2 levels)", "", {"frame0002-difference.png"}},
      {"a readout's stored state", [&](const auto& f) { replace_in_states(f, "\"text\":\"0050\"", "\"text\":\"0051\""); },
       {}, 1, "1 of 3 frames differ (first: frame 0001, state differs at gauges[0].elements[1].text)", "", {}},
      {"the last frame not stored", [&](const auto& f) { std::filesystem::remove(f / "frame0003.png"); }, {}, 1,
       "1 of 3 frames differ (first: frame 0003, no stored picture)", "", {"frame0003-actual.png"}},
      {"a frame stored past the flight's end, after a gap",
       [&](const auto& f) { std::filesystem::copy_file(f / "frame0003.png", f / "frame0005.png"); }, {}, 1,
       "1 of 5 frames differ (first: frame 0005, stored, not flown)", "frame 0005: stored, not flown", {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out);
    std::filesystem::copy(golden / "frames", out);
    c.change(out);
    const CliResult result = fly(out, c.options);
    EXPECT_EQ(result.code, c.code) << c.name << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find(c.summary), std::string::npos) << c.name << "\n" << result.out;
    EXPECT_NE(result.err.find(c.detail), std::string::npos) << c.name << "\n" << result.err;
    for (const char* picture : c.pictures) {
      EXPECT_TRUE(std::filesystem::is_regular_file(out / "diff" / picture)) << c.name << ": " << picture;
    }
    if (c.code == 0) {
      EXPECT_FALSE(std::filesystem::exists(out / "diff")) << c.name;
    }
  }
  // The difference picture marks the changed pixel, and only it, in red.
  std::filesystem::remove_all(out);
  std::filesystem::copy(golden / "frames", out);
  nudge(out, 3);
  ASSERT_EQ(fly(out).code, 1);
  const gaugehost::Image difference = gaugehost::read_png((out / "diff" / "frame0002-difference.png").string(), 1 << 20);
  int red = 0;
  for (int y = 0; y < difference.height; ++y) {
    for (int x = 0; x < difference.width; ++x) red += rgb_at(difference, x, y) == 0xFF0000;
  }
  EXPECT_EQ(red, 1);
  EXPECT_EQ(rgb_at(difference, 80, 120), 0xFF0000u);

  // --update writes the folder anew: the stored frames byte for byte, a stale frame past the
  // end and old difference pictures gone, and then the flight matches it.
  const CliResult updated = fly(out, {"--update"});
  ASSERT_EQ(updated.code, 0) << updated.err;
  EXPECT_NE(updated.out.find("3 frames written to " + out.string()), std::string::npos) << updated.out;
  auto bytes = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  for (const char* file : {"frame0001.png", "frame0002.png", "frame0003.png", "states.jsonl"}) {
    EXPECT_EQ(bytes(out / file), bytes(golden / "frames" / file)) << file;
  }
  std::filesystem::copy_file(out / "frame0003.png", out / "frame0005.png");
  ASSERT_EQ(fly(out, {"--update"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(out / "frame0005.png"));
  EXPECT_FALSE(std::filesystem::exists(out / "diff"));
  EXPECT_EQ(fly(out).code, 0);

  // A folder with nothing stored is refused, not taken for a flight with no frames.
  std::filesystem::remove(out / "states.jsonl");
  const CliResult nothing = fly(out);
  EXPECT_EQ(nothing.code, 1);
  EXPECT_NE(nothing.err.find("no stored frames in " + out.string()), std::string::npos) << nothing.err;
  std::filesystem::remove_all(out);
}

TEST_P(PanelTest, TheCommandsWriteTheirPictures) {
  if (GetParam() != Build::gau) GTEST_SKIP() << "the commands take a folder of .gau files";
  const std::filesystem::path folder = std::filesystem::path(paths_.at("orviktq")).parent_path();
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("gaugehost-panel-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::ofstream(out / "two.txt") << "token radalt 614 0.5\nset radalt 200\nframes 1\nramp 61 150\nframes 1\n";
  std::ofstream(out / "height.cfg") << "[Tokens]\nheight = 614, 0.5, 0, m\n";

  const CliResult flown = cli({"fly", (out / "two.txt").string(), "--dir", folder.string(), "--frames",
                              (out / "frames").string(), "--png", (out / "last.png").string(), "--states",
                              (out / "states.jsonl").string(), "--csv", (out / "flight.csv").string()});
  ASSERT_EQ(flown.code, 0) << flown.err;
  // What the flight did, frame by frame: a JSON line each, and a table of the named tokens in
  // their units (the panel's, radalt with the script's own scale) and the readouts.
  std::ifstream states(out / "states.jsonl");
  std::string line;
  for (int frame = 1; frame <= 2; ++frame) {
    ASSERT_TRUE(std::getline(states, line));
    EXPECT_EQ(line.rfind("{\"frame\":" + std::to_string(frame) + ",\"gauges\":[{\"gauge\":\"orvikradalt\"", 0), 0u)
        << line;
  }
  EXPECT_FALSE(std::getline(states, line));
  std::ifstream csv(out / "flight.csv");
  std::getline(csv, line);
  EXPECT_EQ(
      line.rfind("frame,time_s,ng_pct,eng_pct,rotor_pct,tgt_degC,torque_pct,fuel_l,fuel_r,fuel,radalt_ft,stab_deg,mstr,", 0),
      0u)
      << line;
  EXPECT_NE(line.find(",ldg,orvikradalt.1,orviktq."), std::string::npos) << line;
  // A column for each lamp: the frame its icon shows.
  const std::size_t mstr_lamp = line.find(",orvikpwrlts.");
  EXPECT_NE(line.find(".frame", mstr_lamp), std::string::npos) << line;
  std::getline(csv, line);
  EXPECT_EQ(line.rfind("1,0.03333333333333333,0,0,0,0,0,0,0,0,200,40,0,", 0), 0u) << line;  // 100 m of token 614
  EXPECT_NE(line.find(",0323,"), std::string::npos) << line;            // reads 323 ft
  EXPECT_TRUE(std::filesystem::exists(out / "frames" / "frame0001.png"));
  EXPECT_TRUE(std::filesystem::exists(out / "frames" / "frame0002.png"));
  EXPECT_FALSE(std::filesystem::exists(out / "frames" / "frame0003.png"));
  EXPECT_NE(flown.out.find("2 frames of 882 x 784"), std::string::npos) << flown.out;
  EXPECT_NE(flown.err.find("fly: frame 2/2"), std::string::npos) << flown.err;

  // The still of `panel` with the same tokens is the flight's last picture, byte for byte, with
  // the built-in panel, with examples/panel.cfg named, and with the tokens by name.
  auto bytes = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::string panel_file =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "panel.cfg").string();
  const std::vector<std::vector<std::string>> stills = {
      {"--set", "614=100", "--set", "61=150"},
      {"--panel", panel_file, "--set", "614=100", "--set", "61=150"},
      {"--tokens", (out / "height.cfg").string(), "--set", "height=200", "--set", "stab=0"},
  };
  for (const auto& still : stills) {
    reset_host();
    std::vector<std::string> args = {"panel", "--dir", folder.string(), "--png", (out / "still.png").string()};
    args.insert(args.end(), still.begin(), still.end());
    const CliResult still_run = cli(args);
    ASSERT_EQ(still_run.code, 0) << still_run.err;
    EXPECT_FALSE(bytes(out / "last.png").empty());
    EXPECT_EQ(bytes(out / "frames" / "frame0002.png"), bytes(out / "last.png"));
    EXPECT_EQ(bytes(out / "still.png"), bytes(out / "last.png")) << still.back();
  }
  std::filesystem::remove_all(out);
}

// fly's records as a reader takes them: units in the column names, the shortest numbers that
// read back and no -0, a readout the gauge hides left empty, and in --states the very state
// panel --json prints, tokens included.
// A simulator's datagrams recorded as they come (their times as they fall), then the recording
// flown twice: the same frames both times.
TEST_P(PanelTest, ARecordedSimulatorPlaysBackTheSameFramesEveryTime) {
  if (GetParam() != Build::gau) GTEST_SKIP() << "the commands take a folder of .gau files";
  const std::string folder = std::filesystem::path(paths_.at("orviktq")).parent_path().string();
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("gaugehost-record-" + std::to_string(getpid()));
  std::filesystem::create_directories(out);
  // Chunks named like the built-in panel's tokens feed them as they are.
  std::ofstream(out / "sim.xml") << "<PropertyList><generic><output><var_separator>,</var_separator>"
                                    "<chunk><name>radalt</name><type>float</type></chunk>"
                                    "<chunk><name>mstr</name><type>bool</type></chunk>"
                                    "</output></generic></PropertyList>\n";
  // A free port, asked of the system.
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&at), &size);
  close(probe);
  std::thread simulator([at] {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    for (int i = 0; i < 60; ++i) {
      const std::string line = std::to_string(100 + 20 * i) + "," + std::to_string(i % 2) + "\n";
      sendto(s, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&at), sizeof at);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(s);
  });
  const std::string recording = (out / "sortie.csv").string();
  const CliResult recorded = cli({"record", recording, "--input", "udp:" + std::to_string(ntohs(at.sin_port)),
                                  "--protocol", (out / "sim.xml").string(), "--seconds", "1.5"});
  simulator.join();
  ASSERT_EQ(recorded.code, 0) << recorded.err;
  std::ifstream table(recording);
  std::string header, row;
  ASSERT_TRUE(std::getline(table, header));
  EXPECT_EQ(header, "time_s,radalt_ft,mstr");
  int rows = 0;
  while (std::getline(table, row)) ++rows;
  EXPECT_GE(rows, 5) << recorded.err;

  auto fly = [&](const std::string& ppm) {
    const CliResult flown = cli({"fly", recording, "--dir", folder, "--fps", "4", "--ppm", ppm});
    EXPECT_EQ(flown.code, 0) << flown.err;
    std::ifstream in(ppm, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string first = fly((out / "one.ppm").string()), second = fly((out / "two.ppm").string());
  EXPECT_GT(first.size(), 0u);
  EXPECT_TRUE(first == second) << "a recording flown twice drew other frames";
  std::filesystem::remove_all(out);
}

// A recording that a signal ends (Ctrl-C, a kill, the terminal closed) is whole under its own
// name: every row read before the signal, committed, nothing left beside it; and each value as
// the simulator sent it (2000.3 for the torque, not its round trip through the raw value).
TEST(RecordCommand, ASignalEndsItWithEveryRowUnderTheFilesOwnName) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto within = [](const std::function<bool()>& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("gaugehost-record-signal-" + std::to_string(getpid()) + "-" + c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "recording");
    // Chunks named like the built-in panel's tokens feed them in their units.
    std::ofstream(folder / "sim.xml") << "<PropertyList><generic><output><var_separator>,</var_separator>"
                                         "<chunk><name>torque</name><type>float</type></chunk>"
                                         "<chunk><name>radalt</name><type>float</type></chunk>"
                                         "</output></generic></PropertyList>\n";
    const std::filesystem::path table = folder / "recording" / "sortie.csv", err = folder / "err", out = folder / "out";
    std::vector<std::string> words = {GAUGEHOST_PROGRAM, "record", table.string(), "--input", "udp:0",
                                      "--protocol", (folder / "sim.xml").string()};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The signals as a terminal leaves them, whatever runs these tests.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(failed, 0);
    // Whatever fails below, the program does not outlive the test.
    struct Child {
      pid_t pid;
      int status = -1;
      bool reaped = false;
      bool ended() {
        reaped = reaped || waitpid(pid, &status, WNOHANG) == pid;
        return reaped;
      }
      void stop() {
        if (reaped) return;
        kill(pid, SIGKILL);
        reaped = waitpid(pid, &status, 0) == pid;
      }
      ~Child() { stop(); }
    } child{pid};
    const auto ended = [&] { return child.ended(); };
    const auto stop = [&] { child.stop(); };
    // The port the system gave, as record says it.
    const std::string listening = "recording udp:127.0.0.1:";
    if (!within([&] { return read(err).find(" into ") != std::string::npos || ended(); })) stop();
    const std::string said = read(err);
    const std::size_t at = said.find(listening);
    ASSERT_NE(at, std::string::npos) << said;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(said.substr(at + listening.size()))));
    const int simulator = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<std::string> expected;
    for (int n = 1; n <= 20; ++n) {
      const std::string radalt = std::to_string(n) + ".3";
      const std::string datagram = "2000.3," + radalt + "\n";
      ASSERT_EQ(sendto(simulator, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(datagram.size()));
      expected.push_back("2000.3," + radalt);
    }
    close(simulator);
    // Its progress says when all of them were read; then the signal.
    if (!within([&] { return read(err).find(", 20 datagrams from 127.0.0.1:") != std::string::npos || ended(); })) stop();
    ASSERT_NE(read(err).find(", 20 datagrams"), std::string::npos) << read(err);
    kill(pid, c.signal);
    if (!within(ended)) stop();
    const int status = child.status;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << read(err);
    EXPECT_EQ(WEXITSTATUS(status), 0) << read(err);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "recording")) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"sortie.csv"}) << "a temporary file was left beside it";
    std::istringstream rows(read(table));
    std::string header, row;
    ASSERT_TRUE(std::getline(rows, header));
    EXPECT_EQ(header, "time_s,torque_pct,radalt_ft");
    std::vector<std::string> values;
    while (std::getline(rows, row)) values.push_back(row.substr(row.find(',') + 1));
    EXPECT_EQ(values, expected);
    EXPECT_NE(read(out).find("sortie.csv: 20 rows from 20 datagrams of 127.0.0.1:"), std::string::npos) << read(out);
    EXPECT_NE(read(out).find(std::string("stopped by ") + c.name), std::string::npos) << read(out);
    std::filesystem::remove_all(folder);
  }
}

TEST_P(PanelTest, TheFlightRecordsShowWhatThePanelShows) {
  if (GetParam() != Build::gau) GTEST_SKIP() << "the commands take a folder of .gau files";
  const std::filesystem::path folder = std::filesystem::path(paths_.at("orviktq")).parent_path();
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("gaugehost-records-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  // Units a column name cannot hold as they are, each beside the suffix it becomes.
  const struct {
    const char* line;
    const char* column;
  } columns[] = {
      {"load = 3, 1, 0, %", "load_pct"},          {"climb = 4, 1, 0, ft/min", "climb_ft_min"},
      {"oil = 5, 1, 0, \u00b0C", "oil_deg_C"},  {"flow = 6, 1, 0, kg h-1", "flow_kg_h_1"},
      {"area = 7, 1, 0, m\u00b2", "area_m"},     {"bare = 8, 1, 0, ", "bare"},
      {"mark = 9, 1, 0, /", "mark"},
  };
  {
    std::ofstream tokens(out / "units.cfg");
    tokens << "[Tokens]\n";
    for (const auto& column : columns) tokens << column.line << "\n";
  }
  // 1857 ft: the altimeter's readout is out; then 200 ft, where it reads.
  std::ofstream(out / "climb.txt") << "set radalt 1857\nset stab 0\nset bare 0.1\nset load 95.9\nframes 1\n"
                                      "set radalt 200\nframes 1\n";
  const std::string tokens = (out / "units.cfg").string();
  const CliResult flown = cli({"fly", (out / "climb.txt").string(), "--dir", folder.string(), "--tokens", tokens,
                               "--states", (out / "states.jsonl").string(), "--csv", (out / "flight.csv").string()});
  ASSERT_EQ(flown.code, 0) << flown.err;

  std::ifstream csv(out / "flight.csv");
  std::string header, first, second;
  ASSERT_TRUE(std::getline(csv, header) && std::getline(csv, first) && std::getline(csv, second));
  auto fields = [](const std::string& line) {
    std::vector<std::string> all;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) all.push_back(field);
    if (!line.empty() && line.back() == ',') all.emplace_back();
    return all;
  };
  const std::vector<std::string> names = fields(header), row1 = fields(first), row2 = fields(second);
  ASSERT_EQ(row1.size(), names.size()) << first;
  ASSERT_EQ(row2.size(), names.size()) << second;
  auto at = [&](const std::vector<std::string>& row, const std::string& name) {
    const auto column = std::find(names.begin(), names.end(), name);
    return column == names.end() ? "no column " + name : row[static_cast<std::size_t>(column - names.begin())];
  };
  for (const auto& column : columns) {
    EXPECT_NE(std::find(names.begin(), names.end(), column.column), names.end()) << column.column << "\n" << header;
  }
  const struct {
    const char* column;
    std::string frame1, frame2;
  } cells[] = {
      {"time_s", "0.03333333333333333", "0.06666666666666667"},  // frame / 30 frames a second
      {"radalt_ft", "1857", "200"},
      {"stab_deg", "0", "0"},     // raw 150 over a scale of -3.75 is -0
      {"bare", "0.1", "0.1"},     // not 0.10000000000000001
      {"load_pct", "95.9", "95.9"},
      {"orvikradalt.1", "", "0200"},  // hidden above 1500 ft, as on the panel
  };
  for (const auto& cell : cells) {
    EXPECT_EQ(at(row1, cell.column), cell.frame1) << cell.column << "\n" << header << "\n" << first;
    EXPECT_EQ(at(row2, cell.column), cell.frame2) << cell.column << "\n" << header << "\n" << second;
  }

  // The table flown again as a recording at the same rate: its rows are frames 1 and 2 of it
  // (frame 0 comes before its first row), and they show again every token and readout they hold.
  const CliResult replayed = cli({"fly", (out / "flight.csv").string(), "--dir", folder.string(), "--tokens", tokens,
                                  "--csv", (out / "again.csv").string()});
  ASSERT_EQ(replayed.code, 0) << replayed.err;
  std::ifstream again(out / "again.csv");
  std::string again_header, again0, again1, again2;
  ASSERT_TRUE(std::getline(again, again_header) && std::getline(again, again0) && std::getline(again, again1) &&
              std::getline(again, again2));
  EXPECT_EQ(again_header, header);
  const std::vector<std::string> shown1 = fields(again1), shown2 = fields(again2);
  ASSERT_EQ(shown1.size(), names.size()) << again1;
  ASSERT_EQ(shown2.size(), names.size()) << again2;
  for (std::size_t i = 2; i < names.size(); ++i) {  // all but frame and time_s
    EXPECT_EQ(shown1[i], row1[i]) << names[i];
    EXPECT_EQ(shown2[i], row2[i]) << names[i];
  }

  // The first frame's states are panel --json's with the same tokens after one update.
  const CliResult still = cli({"panel", "--dir", folder.string(), "--tokens", tokens, "--set", "radalt=1857", "--set",
                               "stab=0", "--set", "bare=0.1", "--set", "load=95.9", "--json"});
  ASSERT_EQ(still.code, 0) << still.err;
  std::string expected = "{\"frame\":1,\"gauges\":[";
  std::stringstream lines(still.out);
  bool lead = true;
  for (std::string line; std::getline(lines, line); lead = false) expected += (lead ? "" : ",") + line;
  expected += "]}";
  std::ifstream states(out / "states.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(states, line));
  EXPECT_EQ(line, expected);
  EXPECT_NE(line.find("\"tokens\":{\"radalt\":1857}"), std::string::npos) << line;
  std::filesystem::remove_all(out);
}

TEST_P(PanelTest, NamedTokensOnTheCommandLineAndInTheState) {
  if (GetParam() != Build::gau) GTEST_SKIP() << "the commands take .gau files";
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("gaugehost-tokens-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(out);
  std::ofstream(out / "tokens.cfg") << "[Tokens]\nstab = 61, -3.75, 150, deg, 0, 40\n";
  std::ofstream(out / "stab.txt") << "load " << paths_.at("orvikstab") << "\nset stab 20\nupdate\nstate\n";
  const std::string tokens = (out / "tokens.cfg").string();

  // run: --set in degrees; the state names the token the gauge reads, in its unit.
  CliResult result = cli({"run", paths_.at("orvikstab"), "--tokens", tokens, "--set", "stab=20", "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("\"value\":75"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("],\"tokens\":{\"stab\":20},\"key_events\""), std::string::npos) << result.out;
  // play: the script's `set` by name.
  result = cli({"play", (out / "stab.txt").string(), "--tokens", tokens});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("\"value\":75"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"tokens\":{\"stab\":20}"), std::string::npos) << result.out;
  // panel: the built-in panel's names; each gauge's state holds the names it reads.
  const std::string folder = std::filesystem::path(paths_.at("orviktq")).parent_path().string();
  result = cli({"panel", "--dir", folder, "--set", "torque=92", "--set", "radalt=350", "--switch", "66579=mstr",
                "--click", "orvikpwrlts", "314,324", "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  std::vector<std::string> json;
  while (std::getline(lines, line)) json.push_back(line);
  ASSERT_EQ(json.size(), 4u) << result.out;
  EXPECT_NE(json[0].find("\"tokens\":{\"radalt\":350}"), std::string::npos) << json[0];
  EXPECT_NE(json[1].find("\"torque\":92"), std::string::npos) << json[1];
  EXPECT_NE(json[2].find("\"mstr\":1"), std::string::npos) << "FLARE's event flipped mstr: " << json[2];
  EXPECT_EQ(json[3].find("\"radalt\""), std::string::npos) << "the stabilator reads no radar height";
  // --switch replaces the panel's own switch for an event: MSTR's event now flips strt alone.
  result = cli({"panel", "--dir", folder, "--switch", "66241=strt", "--click", "orvikpwrlts", "76,211", "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("\"strt\":1"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"mstr\":0"), std::string::npos) << result.out;

  // A raw -0.0 reaches the module as -0.0 (the stabilator shows what it gets) on the command
  // line, in a play script and through a name without a conversion.
  std::ofstream(out / "zero.cfg") << "[Tokens]\nzero = 61\n";
  std::ofstream(out / "zero.txt") << "load " << paths_.at("orvikstab") << "\nset 61 -0.0\nupdate\nstate\n"
                                  << "set zero 1\nupdate\nset zero -0\nupdate\nstate\n";
  const std::vector<std::vector<std::string>> negative_zero = {
      {"run", paths_.at("orvikstab"), "--set", "61=-0.0", "--json"},
      {"run", paths_.at("orvikstab"), "--tokens", (out / "zero.cfg").string(), "--set", "zero=-0", "--json"},
      {"play", (out / "zero.txt").string(), "--tokens", (out / "zero.cfg").string()},
  };
  for (const auto& args : negative_zero) {
    result = cli(args);
    ASSERT_EQ(result.code, 0) << args[0] << ": " << result.err;
    EXPECT_NE(result.out.find("\"value\":-0}"), std::string::npos) << args[0] << ": " << result.out;
    EXPECT_EQ(result.out.find("\"value\":0}"), std::string::npos) << args[0] << ": " << result.out;
  }
  std::filesystem::remove_all(out);
}

TEST_P(PanelTest, AGaugeOffThePanelOrLargerThanItIsWarnedAboutAndStillLoads) {
  // The 400 x 300 panel is smaller than the altimeter's own 512 pixels: a gauge given no size is
  // measured only once it is loaded.
  struct Row {
    const char* name;
    std::string gauge_line;
    std::string expected;  // empty: no warning at all
  };
  const Row rows[] = {
      {"fits", "gauge00=orvikstab!orvikstab, 10, 20, 164.5", ""},
      {"overlaps an edge", "gauge00=orvikstab!orvikstab, 380, 280", ""},
      {"its own size is larger", "gauge00=orvikradalt!orvikradalt, 0, 0",
       "test.cfg:3: gauge orvikradalt is drawn 512 x 512 pixels, larger than the panel (400 x 300 pixels)"},
      {"left of the panel by its own width", "gauge00=orvikradalt!orvikradalt, -512, 0",
       "test.cfg:3: gauge orvikradalt (512 x 512 pixels at -512, 0) lies wholly outside the panel"},
      {"right of the panel", "gauge00=orvikstab!orvikstab, 400, 0, 50", "test.cfg:3: gauge orvikstab (50 x "},
  };
  for (const Row& row : rows) {
    std::ostringstream warnings;
    auto panel = panel_of("[Window00]\nsize_mm=400,300\n" + row.gauge_line + "\n", &warnings);
    ASSERT_NE(panel->gauge_at(0), nullptr) << row.name << " still loads";
    if (row.expected.empty()) {
      EXPECT_EQ(warnings.str(), "") << row.name;
    } else {
      EXPECT_EQ(warnings.str().rfind("gaugehost: " + row.expected, 0), 0u) << row.name << ": " << warnings.str();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PanelTest, AllBuilds(), BuildName());

TEST(PanelCommandLine, BadInputEndsWithAMessageAndItsStatus) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("gaugehost-panel-args-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string missing = (folder / "no-such-panel-folder").string();
  std::ofstream(folder / "bad.cfg") << "[Window00]\nsize_mm=100,100\ngauge00=orvikstab, 1, 2\n";
  std::ofstream(folder / "empty.cfg") << "[Window00]\nsize_mm=100,100\n";
  std::ofstream(folder / "nowindow.cfg") << "[Tokens]\nt = 1\n";
  const std::string bad = (folder / "bad.cfg").string(), empty = (folder / "empty.cfg").string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int code;  // 2: the command line does not say what to do; 1: input that cannot be used
  };
  const Case cases[] = {
      {{"panel", "--dir", missing}, "no-such-panel-folder is not a folder", 1},
      {{"panel", "--zoom", "2"}, "unknown option \"--zoom\"", 2},
      {{"panel", "--set", "156"}, "\"156\" is not TOKEN=VALUE", 2},
      {{"panel", "--set", "altitude=5"}, "token \"altitude\" is not a number nor a token name of the ones given", 2},
      {{"panel", "--set", "torque=fast"}, "value \"fast\" is not a finite number", 2},
      {{"panel", "--switch", "66241=lamp"}, "token \"lamp\" is not a number nor a token name", 2},
      {{"panel", "--click", "orvikpwrlts", "76"}, "\"76\" is not X,Y", 2},
      {{"panel", "--click", "cockpit", "1,1"}, "\"cockpit\" is not a gauge of the panel", 2},
      {{"panel", "--click", "900,10"}, "lies outside the panel (882 x 784 pixels)", 2},
      {{"panel", "--updates"}, "--updates needs a value", 2},
      {{"panel", "--panel", bad}, "bad.cfg:3: \"orvikstab\" is not module!gauge", 1},
      {{"panel", "--panel", (folder / "nowindow.cfg").string()}, "no [WindowNN] section", 1},
      {{"panel", "--panel", missing}, "cannot open panel file", 1},
      {{"panel", "--panel", empty, "--tokens", missing}, "cannot open panel file", 1},
      {{"fly"}, "fly needs a script", 2},
      {{"fly", missing + "/flight.txt"}, "fly writes nothing without --frames, --ppm, --png, --states, --csv or --expect", 2},
      {{"fly", missing + "/flight.txt", "--png", "x.png", "--update"}, "--update and --tolerance go with --expect", 2},
      {{"fly", missing + "/flight.txt", "--expect", missing, "--tolerance", "256"},
       "--tolerance \"256\" is not a whole number from 0 to 255", 2},
      {{"fly", missing + "/flight.txt", "--expect", missing, "--update", "--tolerance", "1"},
       "--update writes the frames as they are: no --tolerance", 2},
      {{"fly", missing + "/flight.txt", "--states", "-", "--csv", "-"}, "only one of --ppm, --states and --csv", 2},
      {{"fly", "--csv", "-", missing + "/flight.txt", "--ppm", "-"}, "only one of --ppm, --states and --csv", 2},
      {{"fly", missing + "/flight.txt", "--panel", empty, "--png", missing + "/last.png"}, "cannot open script", 1},
      {{"run", "x.gau", "--set", "stab=1"}, "token \"stab\" is not a number, and no token names are given", 2},
      {{"play", "x.txt", "--tokens"}, "--tokens needs a value", 2},
      {{"play", "x.txt", "--names", "y"}, "unknown option \"--names\"", 2},
      {{"serve", "--port", "70000"}, "--port \"70000\" is not a whole number from 0 to 65535", 2},
      {{"serve", "--host", "example.com"}, "is not an IPv4 or IPv6 address", 2},
      {{"serve", "--input", "udp:5500"}, "--input and --protocol go together", 2},
      {{"fly", missing + "/flight.txt", "--speed", "0", "--png", "x.png"}, "--speed \"0\" is not a number above 0", 2},
      {{"record", "x.csv"}, "record needs --input", 2},
      {{"record", "x.csv", "--input", "tcp:5500", "--protocol", "p.xml"}, "is not udp:PORT or udp:ADDRESS:PORT", 2},
      {{"record", "x.csv", "--input", "udp:0", "--protocol", missing + "/p.xml"}, "cannot open protocol file", 1},
      {{"record", "x.csv", "--input", "udp:0", "--protocol", "p.xml", "--input-from", "sim.local"},
       "--input-from \"sim.local\" is not an IPv4 address", 2},
      {{"serve", "--input-from", "127.0.0.1"}, "--input-from names the simulator of --input, which is not given", 2},
  };
  for (const Case& c : cases) {
    const CliResult result = cli(c.args);
    EXPECT_EQ(result.code, c.code) << c.message;
    EXPECT_EQ(result.err.rfind("gaugehost: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace gaugetest
