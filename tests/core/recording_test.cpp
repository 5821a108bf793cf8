// Recordings played as flights: read from their file a row at a time, they give the frames and
// the messages of the same table read whole; a day of rows plays to its last frame without a
// heap allocation once warm; a rewind plays the same frames again; a file cut short while it
// plays is named; and fly's own table, with the time of each frame, plays back as a recording.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/errors.h"
#include "common/format.h"
#include "error_of.h"
#include "heap_allocations.h"
#include "live/recording_writer.h"
#include "remote/panel.h"
#include "remote/panel_flight.h"
#include "remote/token_store.h"
#include "scripts/flight_script.h"
#include "scripts/recording.h"
#include "stand_in_runner.h"

namespace gaugehost {
namespace {

// What a flight did, as text: "TOKEN=VALUE " for each set, "| " for each frame.
class LogTarget final : public FlightTarget {
 public:
  double token(uint32_t) const override { return 0.0; }
  void set_token(uint32_t token, double value) override {
    log += std::to_string(token) + "=" + shortest_number(value) + " ";
  }
  void add_switch(uint32_t, uint32_t) override { log += "switch "; }
  void click(const std::string&, int, int) override { log += "click "; }
  void update(int) override { log += "update "; }
  void frame() override { log += "| "; }
  void recorded_event(const std::string& sent) override { log += "[" + sent + "] "; }
  std::string log;
};

struct Played {
  std::string log;
  std::string error;  // empty when the flight came to its end
};

Played play(FlightPlayer& player) {
  LogTarget target;
  Played played;
  try {
    while (player.next_frame(target)) {
    }
  } catch (const GaugeError& e) {
    played.error = e.what();
  }
  played.log = target.log;
  return played;
}

Played play(const FlightScript& script) {
  FlightPlayer player(script);
  return play(player);
}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("gaugehost-recording-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    names_.add({.name = "radalt", .token = 614, .scale = 0.5, .offset = 0.0, .unit = "ft"});
    names_.add({.name = "mstr", .token = 364});
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  ScriptContext context(double fps, double speed = 1.0) const {
    ScriptContext c{&names_, nullptr};
    c.frames_per_second = fps;
    c.speed = speed;
    return c;
  }
  // The table played from its file: the frames, then the message that stopped it (opening it
  // among them).
  Played streamed(const std::string& path, const ScriptContext& c) const {
    try {
      const FlightScript script = FlightScript::read(path, c);
      EXPECT_NE(script.recording(), nullptr) << "not played from its file";
      return play(script);
    } catch (const GaugeError& e) {
      return {"", e.what()};
    }
  }

  std::filesystem::path folder_;
  TokenNames names_;
};

TEST_F(RecordingTest, PlayedFromItsFileItGivesTheFramesOfTheTableReadWhole) {
  // radalt_ft is token 614 at 0.5 a foot; mstr is 364 as it is.
  const struct {
    const char* name;
    std::string text;
    double fps, speed;
    std::string log;    // from the file
    std::string error;  // after the log's frames from the file; at once from the text
  } cases[] = {
      {"rows at one time, each set in turn", "time_s,radalt_ft\n0,100\n0,200\n0.5,200\n", 4, 1,
       "614=50 614=100 | | | ", ""},
      {"a gap in time: the frames between show the row before", "time_s,mstr\n0,1\n1,0\n", 2, 1,
       "364=1 | | 364=0 | ", ""},
      {"twice as fast", "time_s,mstr\n0,1\n1,0\n", 2, 2, "364=1 | 364=0 | ", ""},
      {"an empty cell keeps the value; other columns are passed over",
       "time_s,radalt_ft,mstr,other\n0,100,0,x\n0.25,200,,y\n0.5,200,1,z\n", 10, 1,
       "614=50 364=0 | | | 614=100 | | 364=1 | ", ""},
      {"fly's own table: frames of the rate, its time_s and readouts passed over",
       "frame,time_s,radalt_ft,orvikradalt.1\n1,0.25,5,0005\n2,0.5,6,0006\n", 4, 1, "| 614=2.5 | 614=3 | ", ""},
      {"CRLF lines, blank lines and quoted fields",
       "time_s,radalt_ft,note\r\n0,2,\"a, \"\"b\"\"\"\r\n\r\n0.5,4,\r\n\r\n", 2, 1, "614=1 | 614=2 | ", ""},
      {"a first row after the start: frames before it set nothing", "time_s,mstr\n0.5,1\n", 4, 1, "| | 364=1 | ", ""},
      {"a bad last row is named with its line when the table is opened", "time_s,radalt_ft\n0,100\n0.5,high\n", 2, 1,
       "", ":3: radalt_ft \"high\" is not a number"},
      {"a bad row in the middle stops the flight where it is reached",
       "time_s,radalt_ft\n0,100\n0.5,200\n1,300,9\n1.5,400\n", 2, 1, "614=50 | 614=100 ",
       ":4: a row of 3 fields under a header of 2"},
      {"a time that goes back behind the last frame is still named",
       "time_s,radalt_ft\n0,100\n1,200\n0.5,300\n", 2, 1, "614=50 | | ",
       ":4: time_s 0.5 is not a time at or after the row before"},
      {"the first bad row is named when the last is bad too", "time_s,radalt_ft\n0,1\n1,x\n2,y\n", 2, 1, "",
       ":3: radalt_ft \"x\" is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("rec.csv", c.text);
    const Played file = streamed(path, context(c.fps, c.speed));
    EXPECT_EQ(file.log, c.log);
    EXPECT_EQ(file.error, c.error.empty() ? "" : path + c.error);
    // The same table read whole, under the same name: the same frames, or the same message.
    std::string error;
    try {
      const FlightScript whole = FlightScript::from_recording(c.text, path, context(c.fps, c.speed));
      EXPECT_EQ(play(whole).log, file.log);
    } catch (const GaugeError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, file.error);
  }
}

TEST_F(RecordingTest, TablesThatCannotBePlayedAreRefusedWhenOpened) {
  std::string wide = "time_s,radalt_ft";
  for (std::size_t i = 0; i < Recording::MaxColumns; ++i) wide += ",x";
  const struct {
    const char* name;
    std::string text;
    double fps;
    std::string message;  // after the name
  } cases[] = {
      {"no token column", "time_s,a,b\n0,1,2\n", 30, ":1: no column names a token of the panel"},
      {"no rows", "time_s,radalt_ft\n\n\r\n", 30, ": a recording with no rows"},
      {"no rows, no line end", "time_s,radalt_ft", 30, ": a recording with no rows"},
      {"too many frames", "time_s,radalt_ft\n0,1\n1e9,2\n", 30, ": more than "},
      {"a time that is no time", "time_s,radalt_ft\n-1,1\n", 30, ":2: time_s -1 is not a time at or after"},
      {"a row longer than a row may be",
       "time_s,radalt_ft\n0,1\n1," + std::string(Recording::MaxRowBytes, '7') + "\n", 30,
       ":3: a row of more than 1048576 bytes"},
      {"a header of too many columns", wide + "\n0,1\n", 30, ":1: a header of more than 65536 columns"},
      {"a rate out of range", "time_s,radalt_ft\n0,1\n", 0, ": a recording plays at up to 1000 frames a second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("bad.csv", c.text);
    const std::string from_file = error_of([&] { FlightScript::read(path, context(c.fps)); });
    EXPECT_EQ(from_file.rfind(path + c.message, 0), 0u) << from_file;
    const std::string whole = error_of([&] { FlightScript::from_recording(c.text, path, context(c.fps)); });
    EXPECT_EQ(whole.rfind(path + c.message, 0), 0u) << whole;
  }
}

// A day of rows, 8 a second, played at 8 frames a second: frame k shows row k, read as it comes
// due, across every piece the reader reads ahead. Past the first frames, playing it allocates
// nothing at all, so its memory does not grow with its length.
TEST_F(RecordingTest, ADayOfRowsPlaysToItsLastFrameInConstantMemory) {
  constexpr int Rows = 24 * 3600 * 8;
  const std::string path = (folder_ / "day.csv").string();
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("time_s,radalt_ft,mstr,note\n", file);
    for (int i = 0; i < Rows; ++i) {
      // radalt changes every row; mstr is filled every 1000th row only; a readout-like column.
      std::fprintf(file, "%s,%d,%s,r%d\n", shortest_number(i / 8.0).c_str(), i % 1000,
                   i % 1000 == 0 ? (i % 2000 == 0 ? "1" : "0") : "", i % 7);
    }
    ASSERT_EQ(std::fclose(file), 0);
  }
  const FlightScript script = FlightScript::read(path, context(8));
  ASSERT_EQ(script.frame_count(), Rows);

  // Checks each frame's values as they come, keeping nothing.
  class Checker final : public FlightTarget {
   public:
    double token(uint32_t) const override { return 0.0; }
    void set_token(uint32_t token, double value) override {
      if (token == 614) radalt = value;
      if (token == 364) ++mstr_sets;
    }
    void add_switch(uint32_t, uint32_t) override {}
    void click(const std::string&, int, int) override {}
    void update(int) override {}
    void frame() override {
      if (radalt != (frames % 1000) * 0.5) ++wrong;
      ++frames;
    }
    double radalt = -1;
    int frames = 0, wrong = 0, mstr_sets = 0;
  } checker;

  FlightPlayer player(script);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(player.next_frame(checker));
  {
    const HeapAllocations heap;
    while (player.next_frame(checker)) {
    }
    if (heap.counting()) EXPECT_EQ(heap.count(), 0u) << "allocations while the rows played";
  }
  EXPECT_EQ(checker.frames, Rows);
  EXPECT_EQ(checker.wrong, 0);
  EXPECT_EQ(checker.mstr_sets, (Rows + 999) / 1000);  // each filled cell changes it
  EXPECT_TRUE(player.finished());

  // Rewound, it plays from its first row again.
  player.rewind();
  checker.frames = checker.wrong = 0;
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(player.next_frame(checker));
  EXPECT_EQ(checker.wrong, 0);
  EXPECT_EQ(player.frames_played(), 5000);
}

TEST_F(RecordingTest, ARewindPlaysTheSameFramesAgain) {
  // It ends on the values it starts with: a rewind that kept the values sent would not set them.
  const std::string path =
      write("rec.csv", "time_s,radalt_ft,mstr\n0,100,0\n0.25,200,\n0.25,300,1\n0.5,,0\n1.5,100,0\n");
  const FlightScript script = FlightScript::read(path, context(10));
  const std::string expected = "614=50 364=0 | | | 614=100 614=150 364=1 | | 364=0 | | | | | | | | | | 614=50 | ";
  FlightPlayer player(script);
  EXPECT_EQ(play(player).log, expected);
  EXPECT_TRUE(player.finished());
  player.rewind();
  EXPECT_FALSE(player.finished());
  EXPECT_EQ(play(player).log, expected) << "after the end";
  // Halfway: the values sent before count for nothing after the rewind.
  player.rewind();
  LogTarget target;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(player.next_frame(target));
  player.rewind();
  EXPECT_EQ(play(player).log, expected) << "from halfway";
}

TEST_F(RecordingTest, AFileChangedWhileItPlaysIsNamed) {
  std::string text = "time_s,radalt_ft\n";
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "," + std::to_string(i % 500) + "\n";
  const struct {
    const char* name;
    std::string now;
    const char* message;
  } cases[] = {
      {"cut short", text.substr(0, text.size() / 2), "was cut short while it was read"},
      {"its last row rewritten, the same length", std::string(text).replace(text.size() - 10, 5, "19998"),
       "the recording changed while it was read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("changing.csv", text);
    const FlightScript script = FlightScript::read(path, context(1));
    ASSERT_EQ(script.frame_count(), 20000);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.now;  // the same file, written over
    const Played played = play(script);
    EXPECT_NE(played.error.find(c.message), std::string::npos) << played.error;
    EXPECT_NE(played.error.find(path), std::string::npos) << played.error;
  }
}

// fly's table: the frame and its time at the rate of the run, then the tokens; read back as a
// recording at that rate, it sets the values it shows, frame for frame.
TEST_F(RecordingTest, FlysTableHasEachFramesTimeAndPlaysBack) {
  const std::filesystem::path modules = folder_ / "modules";
  write_stand_in_modules(modules, {"a"});
  const PanelFile file = PanelFile::parse("[Window00]\nsize_mm=8,8\ngauge00=a!a, 0, 0\n", "test.cfg");
  TokenNames names;
  names.add({.name = "alt", .token = 614, .unit = "ft"});
  const struct {
    double fps;
    std::string table;
  } cases[] = {
      {4, "frame,time_s,alt_ft\n1,0.25,10\n2,0.5,20\n3,0.75,20\n"},
      {3, "frame,time_s,alt_ft\n1,0.3333333333333333,10\n2,0.6666666666666666,20\n3,1,20\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    TokenStore tokens;
    PanelOptions options;
    options.starter = stand_in_starter(std::make_shared<Runners>());
    const auto panel = Panel::load(file, modules.string(), tokens, nullptr, options);
    const FlightScript script = FlightScript::parse("set alt 10\nframes 1\nset alt 20\nframes 2\n", "f.txt", {&names});
    std::ostringstream csv;
    FlightOutput output;
    output.csv = &csv;
    output.frames_per_second = c.fps;
    EXPECT_EQ(fly(*panel, script, output), 3);
    EXPECT_EQ(csv.str(), c.table);

    ScriptContext at_rate{&names, nullptr};
    at_rate.frames_per_second = c.fps;
    const std::string expected = "| 614=10 | 614=20 | | ";  // its first row is frame 1's
    EXPECT_EQ(play(FlightScript::from_recording(csv.str(), "fly.csv", at_rate)).log, expected);
    EXPECT_EQ(streamed(write("fly.csv", csv.str()), at_rate).log, expected);
  }
}

// serve --record: the values as they arrived and, on rows of their own at the time they were
// sent, the clicks that went to the simulator; played back, the values are set as recorded and
// each click is shown where it was made, not sent again.
TEST_F(RecordingTest, ServesRecordingKeepsTheClicksSentBesideTheValues) {
  const std::string path = (folder_ / "sortie.csv").string();
  PanelInput radalt;
  radalt.chunk = "agl";
  radalt.token = *names_.find("radalt");
  PanelInput mstr;
  mstr.chunk = "mstr";
  mstr.token = *names_.find("mstr");
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const auto at = [&](double s) { return t0 + std::chrono::microseconds(static_cast<int64_t>(s * 1e6)); };
  {
    RecordingWriter writer(path, {{0, radalt}, {1, mstr}}, true);
    writer.write({{at(0), {{614, 10.0}, {364, 0.0}}}});
    writer.write_event(at(0.25), "66241 set /controls/switches/master-bat 1");
    writer.write({{at(0.5), {{614, 12.5}, {364, 1.0}}}});
    EXPECT_EQ(writer.rows(), 3u);
    writer.commit();
  }
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "time_s,radalt_ft,mstr,events\n"
            "0,10,0,\n"
            "0.25,10,0,66241 set /controls/switches/master-bat 1\n"
            "0.5,12.5,1,\n");
  // At 4 frames a second: the click shows in the frame of its row, and sets nothing.
  EXPECT_EQ(streamed(path, context(4)).log,
            "614=5 364=0 | [66241 set /controls/switches/master-bat 1] | 614=6.25 364=1 | ");
}

}  // namespace
}  // namespace gaugehost
