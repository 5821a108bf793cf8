// The running panel of serve, in process, over stand-in runners: a panel file loaded again puts
// its whole configuration in force for the very next request (size, names, scales, layout), a
// file that cannot be used leaves the one before; two panels in one process keep their own
// tokens; a flight follows the clock, not the ticks the page's requests bring on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "common/errors.h"
#include "live/live_panel.h"
#include "stand_in_runner.h"

namespace gaugehost::live {
namespace {

class LivePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("gaugehost-live-panel-" + std::to_string(getpid()));
    write_stand_in_modules(folder_, {"a", "b"});
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write_panel(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  // A live panel of the file, its gauges in stand-in runners that record what they are asked.
  std::unique_ptr<LivePanel> start(const std::string& path, std::shared_ptr<Runners> runners,
                                   std::optional<FlightScript> script = std::nullopt, int fps = 30) {
    LiveSettings settings;
    settings.sources = config_sources(path, std::nullopt);
    settings.folder = folder_.string();
    settings.config = make_config(PanelFile::read(path), settings.sources, nullptr, 1);
    settings.script = std::move(script);
    settings.fps = fps;
    settings.watch = true;  // as serve --watch: the tests load the file again by hand, at once
    settings.starter = stand_in_starter(std::move(runners));
    auto live = std::make_unique<LivePanel>(std::move(settings));
    live->load();
    live->tick();
    return live;
  }
  // The clicks a gauge's runners were sent, as "x,y".
  static std::vector<std::string> clicks(const Runners& runners, const std::string& gauge) {
    std::vector<std::string> got;
    if (const auto it = runners.got.find(gauge); it != runners.got.end()) {
      for (const Request& r : it->second) {
        if (r.kind == Request::Click) got.push_back(std::to_string(r.x) + "," + std::to_string(r.y));
      }
    }
    return got;
  }

  std::filesystem::path folder_;
};

std::string message_of(const std::function<void()>& request) {
  try {
    request();
  } catch (const GaugeError& e) {
    return e.what();
  }
  return "";
}

TEST_F(LivePanelTest, AReloadedPanelFileIsInForceForTheVeryNextRequest) {
  auto runners = std::make_shared<Runners>();
  const std::string path = write_panel("live.cfg",
                                       "[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0\n"
                                       "[Tokens]\nalt = 614, 1, 0, ft, 0, 100\n");
  const auto live = start(path, runners);
  EXPECT_EQ(message_of([&] { live->click("30,15"); }), "click (30, 15) lies outside the panel (40 x 10 pixels)");
  EXPECT_NE(message_of([&] { live->set("climb=350"); }), "");

  // A larger panel, b placed where the old one ended, a new name, a new scale for alt.
  std::ofstream(path) << "[Window00]\nsize_mm=60,20\ngauge00=a!a, 0, 0\ngauge01=b!b, 28, 12\n"
                         "[Tokens]\nalt = 614, 3, 1, ft, 0, 100\nclimb = 7, 2, 0, ft/min, 0, 2000\n";
  ASSERT_TRUE(live->reload_panel_file());
  EXPECT_EQ(live->config()->width(), 60);
  EXPECT_EQ(live->config()->generation, 2u);
  EXPECT_EQ(message_of([&] { live->click("30,15"); }), "") << "on b, in the new layout";
  EXPECT_EQ(message_of([&] { live->set("climb=350"); }), "");
  EXPECT_EQ(message_of([&] { live->set("alt=10"); }), "");
  live->tick();
  EXPECT_EQ(clicks(*runners, "b"), std::vector<std::string>{"2,3"}) << "b's own pixels";
  EXPECT_EQ(live->token(7), 700.0);
  EXPECT_EQ(live->token(614), 31.0) << "10 ft with the new scale and offset";
  const std::string info = live->info_json();
  EXPECT_NE(info.find("\"width\":60,\"height\":20"), std::string::npos) << info;
  EXPECT_NE(info.find("\"name\":\"climb\""), std::string::npos) << info;

  // Smaller again: the click on b's old place is refused at once, with the reason.
  std::ofstream(path) << "[Window00]\nsize_mm=20,8\ngauge00=a!a, 0, 0\n";
  ASSERT_TRUE(live->reload_panel_file());
  EXPECT_EQ(message_of([&] { live->click("30,15"); }), "click (30, 15) lies outside the panel (20 x 8 pixels)");
  EXPECT_NE(message_of([&] { live->set("climb=1"); }), "") << "the name went with the file";
  EXPECT_EQ(live->token(7), 700.0) << "the token's value stands";
}

TEST_F(LivePanelTest, AFileThatCannotBeUsedLeavesThePanelAsItWas) {
  auto runners = std::make_shared<Runners>();
  const std::string path = write_panel("live.cfg", "[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0\n[Tokens]\nalt = 614\n");
  const auto live = start(path, runners);
  std::ofstream(path) << "[Window00]\nsize_mm=60,20\ngauge00=a!a, 0, 0\n[Tokens]\nalt = 614, x\n";
  EXPECT_FALSE(live->reload_panel_file());
  EXPECT_EQ(live->config()->generation, 1u);
  EXPECT_EQ(live->config()->width(), 40);
  EXPECT_EQ(runners->started["a"], 1) << "the gauge runs on in its runner";
  const std::string status = live->status_json(0);
  EXPECT_NE(status.find("the panel as it was goes on"), std::string::npos) << status;
}

TEST_F(LivePanelTest, AWatchedFileSwappedForALinkIsRefusedAndNotQuoted) {
  auto runners = std::make_shared<Runners>();
  const std::string panel = "[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0\n";
  // A file the user never named, whose first line would make a parse error that quotes it.
  const std::string other = write_panel("other.txt", "secret words of another file\n");
  const std::string path = write_panel("live.cfg", panel);
  const auto live = start(path, runners);
  std::filesystem::remove(path);
  std::filesystem::create_symlink(other, path);
  EXPECT_FALSE(live->reload_panel_file());
  EXPECT_EQ(live->config()->generation, 1u);
  const std::string status = live->status_json(0);
  EXPECT_NE(status.find("is now a link to another file"), std::string::npos) << status;
  EXPECT_EQ(status.find("secret words"), std::string::npos) << status;

  // A panel file that was a link from the start is the user's choice: it is followed.
  const std::string target = write_panel("target.cfg", panel);
  const std::string link = (folder_ / "linked.cfg").string();
  std::filesystem::create_symlink(target, link);
  const auto linked = start(link, runners);
  std::ofstream(target) << "[Window00]\nsize_mm=60,20\ngauge00=a!a, 0, 0\n";
  EXPECT_TRUE(linked->reload_panel_file());
  EXPECT_EQ(linked->config()->width(), 60);
}

TEST_F(LivePanelTest, LayoutWarningsOfAReloadReachThePage) {
  auto runners = std::make_shared<Runners>();
  const std::string path = write_panel("live.cfg", "[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0\n");
  const auto live = start(path, runners);
  EXPECT_NE(live->status_json(0).find("\"warnings\":[]"), std::string::npos);
  std::ofstream(path) << "[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0\ngauge01=b!b, 100, 100\n";
  ASSERT_TRUE(live->reload_panel_file());
  const std::string status = live->status_json(0);
  EXPECT_NE(status.find("live.cfg:4: gauge b (8 x 8 pixels at 100, 100) lies wholly outside the panel"), std::string::npos) << status;
}

TEST_F(LivePanelTest, TwoPanelsInOneProcessKeepTheirOwnTokens) {
  auto first_runners = std::make_shared<Runners>(), second_runners = std::make_shared<Runners>();
  const std::string path = write_panel("live.cfg", "[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0\n[Tokens]\nalt = 614\n");
  const auto first = start(path, first_runners);
  const auto second = start(path, second_runners);
  first->set("alt=5");
  second->set("alt=9");
  first->tick();
  second->tick();
  first->tick();
  EXPECT_EQ(first->token(614), 5.0);
  EXPECT_EQ(second->token(614), 9.0);
  // Each panel's runner heard its own panel's value alone.
  for (const auto& [runners, value] : {std::pair{first_runners, 5.0}, std::pair{second_runners, 9.0}}) {
    for (const Request& r : runners->got["a"]) {
      for (const auto& [token, sent] : r.tokens) EXPECT_EQ(sent, value);
    }
  }
}

TEST_F(LivePanelTest, AFlightFollowsTheClockNotTheTicks) {
  auto runners = std::make_shared<Runners>();
  const std::string path = write_panel("live.cfg", "[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0\n[Tokens]\nalt = 614\n");
  FlightScript script = FlightScript::parse("set 614 1\nframes 100\n", "flight.txt");
  // A frame a second: the ticks below come far faster than that.
  const auto live = start(path, runners, std::move(script), 1);
  ASSERT_TRUE(live->control("play"));
  const auto frame = [&] {
    const std::string status = live->status_json(0);
    const std::string key = "\"script\":{\"playing\":true,\"frame\":";
    const auto at = status.find(key);
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + key.size()));
  };
  live->tick();
  EXPECT_EQ(frame(), 1) << "the first frame at once";
  // A page that sets and clicks brings on ticks of its own; none plays a frame before its time.
  for (int i = 0; i < 20; ++i) {
    live->set("alt=3");
    live->tick();
  }
  EXPECT_EQ(frame(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  live->tick();
  EXPECT_GE(frame(), 2) << "the next frame a second later";
}

}  // namespace
}  // namespace gaugehost::live
