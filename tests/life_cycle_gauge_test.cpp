// The module life cycle every gauge shares, checked on every gauge folder's module in both
// builds: where the exported ImportTable lies, which service ids do anything, the sound library
// bound and released in pairs (present or missing), and an extra value that never matters.
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "host_fixture.h"

namespace gaugetest {
namespace {

using gaugehost::Gauge;
using gaugehost::Simulator;

// Values that light something in each gauge, so that a stray reset or refresh would show.
void set_lively_tokens() {
  Simulator& sim = Simulator::instance();
  for (const auto& [token, value] : std::vector<std::pair<uint32_t, double>>{
           {61, 75.0}, {614, 100.0}, {364, 1.0}, {619, 1.0}, {135, 15000.0}, {136, 16000.0},
           {155, 9000000.0}, {156, 15500.0}, {161, 16384.0}, {303, 3.0}, {304, 1.0}, {791, 900.0}}) {
    sim.set_token(token, value);
  }
}

class LifeCycle : public HostTest, public ::testing::WithParamInterface<std::tuple<std::string, Build>> {
 protected:
  const std::string& path() const { return path_; }
  void SetUp() override {
    HostTest::SetUp();
    const auto& [gauge, build] = GetParam();
    path_ = module_or_skip(gauge, build);
    if (!path_.empty()) set_lively_tokens();
  }
  static std::string json(const Gauge& gauge) { return gaugehost::to_json(gaugehost::capture_state(gauge)); }
  std::string path_;
};

// The element_list cell holds the root and no terminator: the next word in memory is the first
// entry of ImportTable, so a host that read the cell as a list would take import id 0x0F for a
// second element. Before the gauge starts and after it has run, the cell still holds the root.
TEST_P(LifeCycle, RootCellIsFollowedDirectlyByImportTable) {
  auto gauge = Gauge::load(path());
  ElementHeader* const* cell = gauge->header().element_list;
  const void* import_table = gauge->image().symbol("ImportTable");
  ASSERT_NE(import_table, nullptr);
  EXPECT_EQ(static_cast<const void*>(cell + 1), import_table);
  EXPECT_EQ(cell[0], gauge->elements()[0].record);
  gauge->start();
  gauge->update(2);
  EXPECT_EQ(cell[0], gauge->elements()[0].record);
  EXPECT_EQ(gauge->elements()[0].kind, StaticImageKind);
}

TEST_P(LifeCycle, IdsWithoutStepsChangeNothing) {
  const int32_t ignored[] = {0, 1, 3, 5, 7, 8, 9, 11, 13, 255, -1, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
  auto gauge = Gauge::load(path());
  gauge->start();
  gauge->update(2);
  // A FLARE-style click before the ids, so that a stray first-cycle reset would undo it.
  gauge->click(300, 320);
  gauge->update();
  json(*gauge);  // takes the click's key event, which the ids below must not repeat
  const std::string before = json(*gauge);
  const auto library_calls = gaugehost::library_calls().size();
  for (const int32_t id : ignored) {
    SCOPED_TRACE("service id " + std::to_string(id));
    Simulator::instance().begin_update();
    gauge->send_service(id, 0xFFFFFFFFu);
    EXPECT_TRUE(Simulator::instance().refreshed().empty());
    EXPECT_TRUE(Simulator::instance().take_key_events().empty());
    EXPECT_EQ(gaugehost::library_calls().size(), library_calls);
  }
  gauge->update();
  EXPECT_EQ(json(*gauge), before);
}

TEST_P(LifeCycle, SoundLibraryBoundAtStartAndReleasedAtEndEachRun) {
  std::string with_library;
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "GaugeSound present" : "GaugeSound missing");
    reset_host();
    set_lively_tokens();
    gaugehost::set_fake_sound_library(present);
    std::string shown;
    {
      auto gauge = Gauge::load(path());
      gauge->start();
      gauge->update(3);
      shown = json(*gauge);
      gauge->restart();  // end and start again, module kept
      gauge->update();
      gauge->end();
    }
    const void* handle = present ? gaugehost::fake_sound_library_handle() : nullptr;
    const auto& calls = gaugehost::library_calls();
    ASSERT_EQ(calls.size(), 8u);
    for (const std::size_t run : {0u, 1u}) expect_sound_library_run(calls, run * 4, handle);
    // The gauge shows the same with or without the library.
    if (present) {
      with_library = shown;
    } else {
      EXPECT_EQ(shown, with_library);
    }
  }
}

TEST_P(LifeCycle, ExtraValueNeverMatters) {
  // Two separate loads (the module is unloaded in between, so its state starts afresh): one
  // driven with extra 0, one with extra values that would show if anything read them.
  std::vector<std::string> runs;
  for (const uint32_t extra : {0u, 0xDEADBEEFu}) {
    reset_host();
    set_lively_tokens();
    auto gauge = Gauge::load(path());
    for (const int32_t id : {ServiceSetUp, ServiceStart}) gauge->send_service(id, extra);
    for (int i = 0; i < 3; ++i) {
      gauge->send_service(ServiceRefresh, extra + static_cast<uint32_t>(i));
      gauge->update();
      gauge->send_service(ServiceCycle, ~extra);
    }
    runs.push_back(json(*gauge));
    gauge->send_service(ServiceEnd, extra);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Gauges, LifeCycle, ::testing::Combine(::testing::ValuesIn(folder_gauges()), AllBuilds()),
    [](const ::testing::TestParamInfo<std::tuple<std::string, Build>>& info) {
      return std::get<0>(info.param) + "_" + build_name(std::get<1>(info.param));
    });

}  // namespace
}  // namespace gaugetest
