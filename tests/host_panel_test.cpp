// The whole panel: the four gauges drawn where the layout puts them and each exactly as it looks
// on its own with the same tokens; shrinking by area; clicks in gauge and panel pixels with the
// simulator's switches; flight scripts that replay byte for byte, ramps that land on their
// values, the recorded sortie of examples/ flown to its end; and the messages for bad input.
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "errors.h"
#include "host_fixture.h"
#include "panel.h"

namespace gaugetest {
namespace {

using gaugehost::FlightOutput;
using gaugehost::Gauge;
using gaugehost::FlightScript;
using gaugehost::Image;
using gaugehost::Panel;
using gaugehost::PanelPlace;
using gaugehost::Simulator;

const char* const PanelGauges[] = {"orvikradalt", "orviktq", "orvikpwrlts", "orvikstab"};

// A climb-out: every gauge shows something other than its rest picture.
const std::pair<uint32_t, double> ClimbOut[] = {
    {614, 108.35}, {61, 112.5},   {156, 12014.9}, {155, 11602280.0}, {135, 15564.8}, {136, 16384.0},
    {161, 16384.0}, {304, 3.0},   {303, 22.0},    {791, 700.0},      {364, 1.0},     {619, 1.0},
};

Image opaque(int width, int height, uint32_t rgb) {
  Image image{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = static_cast<uint8_t>(rgb >> 16);
    image.rgba[i + 1] = static_cast<uint8_t>(rgb >> 8);
    image.rgba[i + 2] = static_cast<uint8_t>(rgb);
    image.rgba[i + 3] = 255;
  }
  return image;
}

// The message of the GaugeError that loading throws, or "" if it loads.
std::string load_error(const std::vector<std::string>& paths) {
  try {
    Panel::load(paths);
  } catch (const gaugehost::GaugeError& e) {
    return e.what();
  }
  return "";
}

class PanelTest : public HostTest, public ::testing::WithParamInterface<Build> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    for (const char* gauge : PanelGauges) {
      const std::string path = module_path(gauge, GetParam());
      if (path.empty()) GTEST_SKIP() << missing_message(gauge, GetParam());
      paths_[gauge] = path;
    }
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& [gauge, path] : paths_) out.push_back(path);
    return out;
  }
  std::unique_ptr<Panel> fresh_panel() {
    reset_host();
    return Panel::load(paths());
  }
  std::map<std::string, std::string> paths_;
};

TEST(PanelLayout, EveryGaugeInsideThePanelAndNoTwoOverlap) {
  const auto& layout = gaugehost::cockpit_layout();
  ASSERT_EQ(layout.size(), 4u);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const PanelPlace& a = layout[i];
    SCOPED_TRACE(a.gauge);
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.panel_width(), gaugehost::panel_width());
    EXPECT_LE(a.y + a.panel_height(), gaugehost::panel_height());
    EXPECT_GT(a.scale, 0.0);
    EXPECT_LE(a.scale, 1.0);
    for (std::size_t j = i + 1; j < layout.size(); ++j) {
      const PanelPlace& b = layout[j];
      const bool apart = a.x + a.panel_width() <= b.x || b.x + b.panel_width() <= a.x ||
                         a.y + a.panel_height() <= b.y || b.y + b.panel_height() <= a.y;
      EXPECT_TRUE(apart) << a.gauge << " overlaps " << b.gauge;
    }
  }
}

TEST(PanelDrawScaled, AveragesTheCoveredPixelsByArea) {
  struct Case {
    const char* name;
    Image picture;
    double scale;
    uint32_t below;     // the opaque picture it is drawn onto
    uint32_t expected;  // its top-left pixel afterwards, 0xRRGGBB
  };
  Image quad = opaque(2, 2, 0);
  const uint8_t quad_rgb[4][3] = {{200, 0, 0}, {0, 100, 0}, {0, 0, 40}, {100, 100, 100}};
  for (int k = 0; k < 4; ++k) std::copy(quad_rgb[k], quad_rgb[k] + 3, &quad.rgba[k * 4]);
  Image half_covered = opaque(2, 2, 0xFFFFFF);
  half_covered.rgba[7] = half_covered.rgba[15] = 0;  // the right column transparent
  Image clear = opaque(3, 3, 0xFFFFFF);
  for (std::size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
  Image translucent = opaque(1, 1, 0xFF0000);
  translucent.rgba[3] = 51;  // 20 % red over blue
  const Case cases[] = {
      {"four colours into one: their mean", quad, 0.5, 0x000000, (75u << 16) | (50u << 8) | 35u},
      {"half covered over black: half the colour", half_covered, 0.5, 0x000000, 0x808080},
      {"transparent leaves the panel as it was", clear, 0.4, 0x2A2D30, 0x2A2D30},
      {"scale 1 copies an opaque pixel", quad, 1.0, 0x123456, 0xC80000},
      {"scale 1 blends a translucent pixel", translucent, 1.0, 0x0000FF, 0x3300CC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image onto = opaque(4, 4, c.below);
    gaugehost::draw_scaled(c.picture, c.scale, onto, 1, 1);
    EXPECT_EQ(rgb_at(onto, 1, 1), c.expected);
    EXPECT_EQ(rgb_at(onto, 0, 0), c.below) << "drawn outside its place";
    EXPECT_EQ(alpha_at(onto, 1, 1), 255u);
  }
  Image onto = opaque(4, 4, 0);
  for (double bad : {0.0, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(gaugehost::draw_scaled(quad, bad, onto, 0, 0), gaugehost::GaugeError) << bad;
  }
}

TEST_P(PanelTest, EachGaugeWhereTheLayoutPutsItAndAsItLooksAlone) {
  // Each gauge alone, with the same tokens and as many updates, one after the other.
  std::map<std::string, Image> alone;
  for (const auto& [gauge, path] : paths_) {
    reset_host();
    for (const auto& [token, value] : ClimbOut) set(token, value);
    auto single = gaugehost::Gauge::load(path);
    single->start();
    single->update(2);
    alone[gauge] = gaugehost::render(*single);
  }
  auto panel = fresh_panel();
  for (const auto& [token, value] : ClimbOut) set(token, value);
  panel->update(2);
  const Image picture = panel->render();
  ASSERT_EQ(picture.width, gaugehost::panel_width());
  ASSERT_EQ(picture.height, gaugehost::panel_height());

  std::vector<bool> covered(static_cast<std::size_t>(picture.width) * picture.height, false);
  for (const PanelPlace& place : gaugehost::cockpit_layout()) {
    SCOPED_TRACE(place.gauge);
    const Image& own = alone.at(place.gauge);
    ASSERT_EQ(own.width, place.width);
    ASSERT_EQ(own.height, place.height);
    Image expected = opaque(picture.width, picture.height, gaugehost::PanelColour);
    gaugehost::draw_scaled(own, place.scale, expected, place.x, place.y);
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
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!covered[static_cast<std::size_t>(y) * picture.width + x]) {
        ASSERT_EQ(picture.pixel(x, y), 0xFF000000u | gaugehost::PanelColour) << "at " << x << ", " << y;
      }
    }
  }
}

TEST_P(PanelTest, ClicksReachTheButtonsAndSwitchesLightTheLamps) {
  auto panel = fresh_panel();
  panel->add_switch(66241, 364);  // MSTR
  panel->update(1);
  Gauge& lights = panel->gauge("orvikpwrlts");
  const auto mstr_frame = [&] { return gaugehost::capture_state(lights).elements[1].frame; };
  EXPECT_EQ(mstr_frame(), 0);

  EXPECT_EQ(panel->click("orvikpwrlts", 76, 211), 1);
  EXPECT_EQ(Simulator::instance().token(364), 1.0) << "the switch answers at the click";
  panel->update(1);
  EXPECT_EQ(mstr_frame(), 1);

  // The same button through panel pixels: the MSTR box centre, shrunk and moved by the layout.
  const PanelPlace& place = *std::find_if(gaugehost::cockpit_layout().begin(), gaugehost::cockpit_layout().end(),
                                          [](const PanelPlace& p) { return std::string(p.gauge) == "orvikpwrlts"; });
  const int px = place.x + static_cast<int>(76 * place.scale), py = place.y + static_cast<int>(211 * place.scale);
  EXPECT_EQ(panel->click_panel(px, py), 1);
  panel->update(1);
  EXPECT_EQ(mstr_frame(), 0);
  EXPECT_EQ(panel->click_panel(2, 2), 0) << "the bare panel takes no clicks";
  EXPECT_EQ(panel->click("orviktq", 150, 300), 0) << "the engine display takes no clicks";

  const std::vector<gaugehost::KeyEvent> sent = {{66241, 0}, {66241, 0}};
  EXPECT_EQ(panel->key_events(), sent);
  EXPECT_THROW(panel->click("orvikpwrlts", 750, 10), gaugehost::GaugeError) << "outside the gauge";
  EXPECT_THROW(panel->click("nosuchgauge", 1, 1), gaugehost::GaugeError);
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
  EXPECT_EQ(Simulator::instance().token(136), 16384.0) << "a ramp ends exactly on its value";
  EXPECT_EQ(Simulator::instance().token(61), 140.0);
  EXPECT_EQ(Simulator::instance().token(156), 9000.0);
  EXPECT_EQ(Simulator::instance().token(773), 1.0) << "the AVNC switch";
  const auto radalt = gaugehost::capture_state(panel->gauge("orvikradalt"));
  EXPECT_EQ(radalt.elements[1].text, "0300");
  panel.reset();
  const auto [second, unused] = fly();
  EXPECT_TRUE(first == second) << "a second flight drew other frames";

  // Nine PPM pictures of the panel, each unlike the one before: the values move every frame.
  const std::string header = "P6\n" + std::to_string(gaugehost::panel_width()) + " " +
                             std::to_string(gaugehost::panel_height()) + "\n255\n";
  const std::size_t size = header.size() + std::size_t{3} * gaugehost::panel_width() * gaugehost::panel_height();
  ASSERT_EQ(first.size(), 9 * size);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(first.compare(k * size, header.size(), header), 0) << "frame " << k;
    if (k > 0) {
      EXPECT_NE(first.compare(k * size, size, first, (k - 1) * size, size), 0) << "frame " << k;
    }
  }
}

TEST_P(PanelTest, TheRecordedSortieFliesToTheEnd) {
  const std::filesystem::path flight =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "flight.txt";
  if (!std::filesystem::exists(flight)) GTEST_SKIP() << flight << " not found";
  const FlightScript script = FlightScript::read(flight.string());
  EXPECT_GE(script.frame_count(), 200);
  auto panel = fresh_panel();
  EXPECT_EQ(gaugehost::fly(*panel, script, {}), script.frame_count());
  // Landed, fuel low: left tank in the red, right in the yellow; lamps as the clicks left them.
  const auto engine = gaugehost::capture_state(panel->gauge("orviktq"));
  const auto radalt = gaugehost::capture_state(panel->gauge("orvikradalt"));
  const auto lights = gaugehost::capture_state(panel->gauge("orvikpwrlts"));
  const int fuel_red_left = 22, fuel_yellow_right = 24, fuel_red_right = 25;
  EXPECT_EQ(engine.elements[fuel_red_left].frame, 1);
  EXPECT_EQ(engine.elements[fuel_yellow_right].frame, 1);
  EXPECT_EQ(engine.elements[fuel_red_right].frame, 0);
  EXPECT_EQ(radalt.elements[1].text, "0001");
  EXPECT_FALSE(radalt.elements[1].hidden);
  const int lit[] = {1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0};  // MSTR .. LLDG FORM in chain order
  for (int k = 0; k < 12; ++k) EXPECT_EQ(lights.elements[k + 1].frame, lit[k]) << "lamp " << k;
}

TEST_P(PanelTest, ThePanelNeedsEachOfItsFourGaugesOnce) {
  std::vector<std::string> three = paths();
  three.pop_back();
  EXPECT_NE(load_error(three).find("the panel misses gauge"), std::string::npos) << load_error(three);
  std::vector<std::string> doubled = paths();
  doubled.push_back(doubled.front());
  EXPECT_NE(load_error(doubled).find("is given twice"), std::string::npos) << load_error(doubled);
  std::vector<std::string> stranger = paths();
  stranger.push_back(test_gauge_path());
  EXPECT_NE(load_error(stranger).find("\"hosttest\" is not a gauge of the panel"), std::string::npos)
      << load_error(stranger);
}

TEST_P(PanelTest, TheCommandsWriteTheirPictures) {
  if (GetParam() != Build::gau) GTEST_SKIP() << "the commands take a folder of .gau files";
  const std::filesystem::path folder = std::filesystem::path(paths_.at("orviktq")).parent_path();
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "gaugehost-panel-test";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::ofstream(out / "two.txt") << "token radalt 614 0.5\nset radalt 200\nframes 1\nramp 61 150\nframes 1\n";

  std::ostringstream text, err;
  ASSERT_EQ(gaugehost::run_cli({"fly", (out / "two.txt").string(), "--dir", folder.string(), "--frames",
                                (out / "frames").string(), "--png", (out / "last.png").string(), "--states",
                                (out / "states.jsonl").string(), "--csv", (out / "flight.csv").string()},
                               text, err),
            0)
      << err.str();
  // What the flight did, frame by frame: a JSON line each, and a table of the named tokens in
  // their units and the readouts.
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
  EXPECT_EQ(line.rfind("frame,radalt,orvikradalt.1,orviktq.", 0), 0u) << line;
  std::getline(csv, line);
  EXPECT_EQ(line.rfind("1,200,0323,", 0), 0u) << line;  // 100 m of token 614 reads 323 ft
  EXPECT_TRUE(std::filesystem::exists(out / "frames" / "frame0001.png"));
  EXPECT_TRUE(std::filesystem::exists(out / "frames" / "frame0002.png"));
  EXPECT_FALSE(std::filesystem::exists(out / "frames" / "frame0003.png"));
  EXPECT_NE(text.str().find("2 frames of 882 x 784"), std::string::npos) << text.str();
  EXPECT_NE(err.str().find("fly: frame 2/2"), std::string::npos) << err.str();

  // The still of `panel` with the same tokens is the flight's last picture, byte for byte.
  reset_host();
  ASSERT_EQ(gaugehost::run_cli({"panel", "--dir", folder.string(), "--set", "614=100", "--set", "61=150",
                                "--png", (out / "still.png").string()},
                               text, err),
            0)
      << err.str();
  auto bytes = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_FALSE(bytes(out / "last.png").empty());
  EXPECT_EQ(bytes(out / "frames" / "frame0002.png"), bytes(out / "last.png"));
  EXPECT_EQ(bytes(out / "still.png"), bytes(out / "last.png"));
  std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Builds, PanelTest, AllBuilds(), BuildName());

TEST(PanelCommandLine, BadInputEndsWithAMessageAndItsStatus) {
  const std::string missing = (std::filesystem::temp_directory_path() / "no-such-panel-folder").string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int code;  // 2: the command line does not say what to do; 1: input that cannot be used
  };
  const Case cases[] = {
      {{"panel", "--dir", missing}, "no orvikradalt.gau in", 1},
      {{"panel", "--zoom", "2"}, "unknown option \"--zoom\"", 2},
      {{"panel", "--set", "156"}, "\"156\" is not TOKEN=VALUE", 2},
      {{"panel", "--click", "orvikpwrlts", "76"}, "\"76\" is not X,Y", 2},
      {{"panel", "--click", "orvikpwrlts", "900,10"}, "lies outside orvikpwrlts", 2},
      {{"panel", "--click", "900,10"}, "lies outside the panel (882 x 784 pixels)", 2},
      {{"panel", "--updates"}, "--updates needs a value", 2},
      {{"fly"}, "fly needs a script", 2},
      {{"fly", missing + "/flight.txt"}, "fly writes nothing without --frames, --ppm or --png", 2},
      {{"fly", missing + "/flight.txt", "--png", missing + "/last.png"}, "cannot open script", 1},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(gaugehost::run_cli(c.args, out, err), c.code) << c.message;
    EXPECT_EQ(err.str().rfind("gaugehost: ", 0), 0u) << err.str();
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace gaugetest
