// A panel that keeps going (keep_going, as serve's) over stand-in runners: a gauge whose runner
// dies in loading, start, an update or a click is taken off with its fault as a value and drawn
// as a box, while the other gauge keeps its runner and goes on; the dropped gauge loads again
// from the token store as it stands. Without keep_going the same faults fail the panel's call, worded as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/errors.h"
#include "framework/abi/element_kind.h"
#include "remote/panel.h"
#include "remote/token_store.h"
#include "stand_in_runner.h"

namespace gaugehost {
namespace {

constexpr uint32_t Background = 0xFF405060u;
constexpr uint32_t BoxFrame = 0xFF8A8F94u;

class PanelFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("gaugehost-panel-faults-" + std::to_string(getpid()));
    write_stand_in_modules(folder_, {"a", "b"});
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
  }

  // Gauge a at (0, 0), b at (20, 0), on a 40 x 10 panel.
  std::unique_ptr<Panel> load(bool keep_going) {
    const PanelFile file = PanelFile::parse("[Window00]\nsize_mm=40,10\ngauge00=a!a, 0, 0\ngauge01=b!b, 20, 0\n", "test.cfg");
    PanelOptions options;
    options.keep_going = keep_going;
    options.starter = stand_in_starter(runners_);
    return Panel::load(file, folder_.string(), tokens_, nullptr, options);
  }
  int asked(const std::string& gauge, Request::Kind kind) const {
    int count = 0;
    for (const Request& r : runners_->got[gauge]) count += r.kind == kind ? 1 : 0;
    return count;
  }

  std::shared_ptr<Runners> runners_ = std::make_shared<Runners>();
  std::filesystem::path folder_;
  TokenStore tokens_;
};

TEST_F(PanelFaults, AGaugeWhoseRunnerDiesIsTakenOffAndTheOtherGoesOn) {
  const struct {
    const char* name;
    Request::Kind dies_at;
  } cases[] = {{"loading", Request::Load}, {"start", Request::Start}, {"an update", Request::Update}, {"a click", Request::Click}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runners_ = std::make_shared<Runners>();
    runners_->dies_at["b"] = c.dies_at;
    const auto panel = load(true);
    panel->update(1);
    if (c.dies_at == Request::Click) {
      EXPECT_FALSE(panel->dropped(1));
      EXPECT_EQ(panel->click("b", 1, 1), 0);
    }
    EXPECT_TRUE(panel->dropped(1));
    EXPECT_EQ(panel->gauge_at(1), nullptr);
    EXPECT_EQ(panel->note(1), Crash);
    const std::vector<PanelFault> faults = panel->take_faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].index, 1u);
    EXPECT_EQ(faults[0].message, "b: " + Crash);
    EXPECT_TRUE(panel->take_faults().empty()) << "each fault is handed over once";
    EXPECT_THROW(panel->click("b", 1, 1), GaugeError) << "a dropped gauge takes no clicks";

    // a goes on in the runner it had; b's place is the box of a missing module.
    const int updates = asked("a", Request::Update);
    panel->update(2);
    EXPECT_EQ(asked("a", Request::Update), updates + 2);
    EXPECT_EQ(runners_->started["a"], 1);
    EXPECT_FALSE(panel->dropped(0));
    const Image picture = panel->render();
    EXPECT_EQ(picture.pixel(0, 0), Background);
    EXPECT_EQ(picture.pixel(20, 0), BoxFrame);
    // A gauge that ran keeps its own size as a box; one never loaded, the box of a missing module.
    EXPECT_EQ(panel->layout().places[1].width, c.dies_at == Request::Load ? MissingGaugeSize : Side);
  }
}

TEST_F(PanelFaults, ADroppedGaugeLoadsAgainFromTheTokenStoreAsItStands) {
  runners_->dies_at["b"] = Request::Update;
  const auto panel = load(true);
  tokens_.set(6, 1.0);
  panel->update(1);
  ASSERT_TRUE(panel->dropped(1));
  EXPECT_THROW(panel->reload(0), GaugeError) << "a runs: there is nothing to load again";

  runners_->dies_at.erase("b");
  tokens_.set(7, 2.5);
  panel->reload(1);
  EXPECT_FALSE(panel->dropped(1));
  ASSERT_NE(panel->gauge_at(1), nullptr);
  EXPECT_EQ(panel->note(1), "");
  EXPECT_EQ(panel->take_faults().size(), 1u) << "only the fault that dropped it";
  EXPECT_EQ(runners_->started["b"], 2);
  EXPECT_EQ(runners_->started["a"], 1) << "the other gauge is not touched";
  // The new runner's first request carries every value of the store, the latest included.
  const std::vector<Request>& b = runners_->got["b"];
  const auto load_request = std::find_if(b.rbegin(), b.rend(), [](const Request& r) { return r.kind == Request::Load; });
  ASSERT_NE(load_request, b.rend());
  EXPECT_EQ(load_request->tokens, (std::vector<std::pair<uint32_t, double>>{{6, 1.0}, {7, 2.5}}));
  EXPECT_EQ(b.back().kind, Request::Start);
  const int updates = asked("b", Request::Update);
  panel->update(1);
  EXPECT_EQ(asked("b", Request::Update), updates + 1);
  EXPECT_EQ(panel->render().pixel(20, 0), Background);

  // A reload that fails drops it again, with the new fault.
  runners_->dies_at["b"] = Request::Update;
  panel->update(1);
  ASSERT_TRUE(panel->dropped(1));
  EXPECT_EQ(panel->take_faults().size(), 1u);
  runners_->dies_at["b"] = Request::Load;
  panel->reload(1);
  EXPECT_TRUE(panel->dropped(1));
  const std::vector<PanelFault> again = panel->take_faults();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].message, "b: " + Crash);
  EXPECT_EQ(runners_->started["b"], 3);
}

// A panel that runs for days (serve) keeps a bounded log of key events, the newest, and says how
// many it let go of, so its reader can go on counting.
TEST_F(PanelFaults, TheKeyEventLogsKeepTheNewestWithinTheirBound) {
  runners_->events_per_update["a"] = 7;
  runners_->events_per_update["b"] = 3;
  const auto panel = load(true);
  const uint32_t updates = 3 * Panel::KeptKeyEvents / 10 + 11;  // 3 KeptKeyEvents and then some
  std::size_t largest = 0;
  for (uint32_t u = 0; u < updates; ++u) {
    panel->update(1);
    largest = std::max(largest, panel->key_events().size());
  }
  const auto& log = panel->key_events();
  EXPECT_LE(largest, Panel::KeptKeyEvents);
  EXPECT_GE(log.size(), Panel::KeptKeyEvents / 2);
  EXPECT_EQ(panel->key_events_before() + log.size(), updates * 10u) << "every key event counted";
  for (std::size_t i = 0; i < log.size(); ++i) {
    ASSERT_EQ(log[i].event.event, panel->key_events_before() + i) << "the newest, in order";
  }
  for (std::size_t k : {0u, 1u}) {
    const std::size_t kept = panel->state(k).key_events.size();
    EXPECT_LE(kept, Panel::KeptKeyEvents);
    EXPECT_GE(kept, Panel::KeptKeyEvents / 2);
  }
}

TEST_F(PanelFaults, WithoutKeepGoingAFaultFailsTheCallAsBefore) {
  const struct {
    const char* name;
    Request::Kind dies_at;
    std::string message;
  } cases[] = {
      {"loading", Request::Load, "test.cfg:4: " + Crash},
      {"start", Request::Start, "test.cfg:4: " + Crash},
      {"an update", Request::Update, "b: " + Crash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runners_ = std::make_shared<Runners>();
    runners_->dies_at["b"] = c.dies_at;
    try {
      load(false)->update(1);
      ADD_FAILURE() << "no error";
    } catch (const GaugeError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace gaugehost
