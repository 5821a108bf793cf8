// The core's side of a gauge whose module runs in a runner, against a stand-in link that answers
// what each test scripts and keeps every request: the picture made from the load answer's model
// and bitmaps, the answers refused at loading, an answer's error raised with what it carried
// kept, the token values sent once each, the requests each call makes, the key events kept
// until taken, and frames after the first drawn without allocating.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "framework/abi/element_kind.h"
#include "heap_allocations.h"
#include "remote/remote_gauge.h"
#include "remote/token_store.h"

namespace gaugehost {
namespace {

// What the stand-in runner answers, in order (then `steady` for ever), and what it was asked.
struct RunnerScript {
  std::deque<Answer> answers;
  Answer steady;
  std::vector<Request> got;
};

class ScriptedLink : public RunnerLink {
 public:
  explicit ScriptedLink(std::shared_ptr<RunnerScript> script) : script_(std::move(script)) {}
  void exchange(const Request& request, Answer& answer) override {
    script_->got.push_back(request);
    if (script_->answers.empty()) {
      answer = script_->steady;
      return;
    }
    answer = std::move(script_->answers.front());
    script_->answers.pop_front();
  }

 private:
  std::shared_ptr<RunnerScript> script_;
};

RunnerStarter starter_of(const std::shared_ptr<RunnerScript>& script, std::string* started = nullptr) {
  return [script, started](const std::string& path) {
    if (started) *started = path;
    return std::make_unique<ScriptedLink>(script);
  };
}

// A bottom-up 24-bit DIB, pixels given 0xRRGGBB top row first.
Bytes dib24(int width, int height, const std::vector<uint32_t>& rgb) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  Bytes dib(40 + stride * height, 0);
  const auto put32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  dib[12] = 1;   // planes
  dib[14] = 24;  // bits
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.data() + 40 + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const uint32_t c = rgb[static_cast<std::size_t>(y) * width + x];
      row[3 * x] = static_cast<uint8_t>(c);
      row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
    }
  }
  return dib;
}

// A 1x1 8-bit DIB of one palette colour.
Bytes dib8_dot(uint32_t rgb) {
  Bytes dib(40 + 4 + 4, 0);
  dib[0] = 40;
  dib[4] = 1;
  dib[8] = 1;
  dib[12] = 1;
  dib[14] = 8;
  dib[32] = 1;  // colours used
  dib[40] = static_cast<uint8_t>(rgb);
  dib[41] = static_cast<uint8_t>(rgb >> 8);
  dib[42] = static_cast<uint8_t>(rgb >> 16);
  return dib;  // its one pixel is entry 0
}

constexpr int Width = 4, Height = 3;
uint32_t background_rgb(int x, int y) { return 0x102030u + 0x010000u * x + 0x000100u * y + 0x40; }

ElementModel element(uint32_t kind, uint32_t id) {
  ElementModel e;
  e.kind = kind;
  e.resource_id = id;
  return e;
}

// The load answer of a gauge of four elements: a 4x3 background (id 10), a red dot (id 20) at
// (2, 1), an icon of a green and a blue frame (ids 30, 31) at (0, 2) showing frame 1, and a
// white dot (id 40) hidden at (3, 0).
Answer load_answer() {
  Answer a;
  GaugeModel model;
  model.name = "Test dots";
  model.width = Width;
  model.height = Height;
  ElementModel background = element(StaticImageKind, 10);
  background.sources[0] = 0x25;
  model.elements = {background, element(StaticImageKind, 20), element(IconKind, 30), element(StaticImageKind, 40)};
  model.elements[2].frame_count = 2;
  a.model = model;
  std::vector<uint32_t> rgb;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) rgb.push_back(background_rgb(x, y));
  }
  a.bitmaps = {{40, dib8_dot(0xFFFFFF)}, {10, dib24(Width, Height, rgb)}, {20, dib24(1, 1, {0xFF0000})},
               {30, dib8_dot(0x00FF00)}, {31, dib24(1, 1, {0x0000FF})}, {99, Bytes{1, 2, 3}}};
  a.results = {{}, {.x = 2, .y = 1}, {.x = 0, .y = 2, .value = 1.0}, {.x = 3, .y = 0, .hidden = true}};
  return a;
}

// What a steady runner answers after the load: the same places.
Answer steady_answer() {
  Answer a;
  a.results = load_answer().results;
  a.running = true;
  return a;
}

class RemoteGaugeTest : public ::testing::Test {
 protected:
  std::unique_ptr<RemoteGauge> load(Answer answer = load_answer()) {
    script->answers.push_back(std::move(answer));
    script->steady = steady_answer();
    return RemoteGauge::load("dots.gau", tokens, starter_of(script));
  }

  TokenStore tokens;  // every gauge of a test is fed from it
  std::shared_ptr<RunnerScript> script = std::make_shared<RunnerScript>();
};

TEST_F(RemoteGaugeTest, TheLoadAnswerMakesThePicture) {
  std::string started;
  script->answers.push_back(load_answer());
  const auto gauge = RemoteGauge::load("dots.gau", tokens, starter_of(script, &started));
  EXPECT_EQ(started, "dots.gau");
  ASSERT_EQ(script->got.size(), 1u);
  EXPECT_EQ(script->got[0].kind, Request::Load);
  EXPECT_EQ(script->got[0].path, "dots.gau");
  EXPECT_EQ(gauge->name(), "Test dots");
  EXPECT_EQ(gauge->width(), Width);
  EXPECT_EQ(gauge->height(), Height);

  const Image image = gauge->render();
  ASSERT_EQ(image.width, Width);
  ASSERT_EQ(image.height, Height);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      uint32_t expected = background_rgb(x, y);
      if (x == 2 && y == 1) expected = 0xFF0000;  // the dot
      if (x == 0 && y == 2) expected = 0x0000FF;  // the icon's second frame
      EXPECT_EQ(image.pixel(x, y), 0xFF000000u | expected) << x << "," << y;
    }
  }
  const GaugeState state = gauge->state();
  ASSERT_EQ(state.elements.size(), 4u);
  EXPECT_EQ(state.gauge, "Test dots");
  EXPECT_EQ(state.elements[2].frame, 1);
  EXPECT_TRUE(state.elements[3].hidden);
}

TEST_F(RemoteGaugeTest, LoadAnswersThatDescribeNoDrawableGaugeAreRefused) {
  const struct {
    const char* name;
    std::function<void(Answer&)> damage;
    std::string message;
  } cases[] = {
      {"no model", [](Answer& a) { a.model.reset(); }, "the module runner loaded dots.gau but described no gauge"},
      {"no elements",
       [](Answer& a) {
         a.model->elements.clear();
         a.results.clear();
       },
       "the module runner described dots.gau without its background"},
      {"a needle first", [](Answer& a) { a.model->elements[0].kind = NeedleKind; },
       "the module runner described dots.gau without its background"},
      {"a result short", [](Answer& a) { a.results.pop_back(); }, "the module runner sent results for 3 of 4 elements"},
      {"a result too many", [](Answer& a) { a.results.emplace_back(); },
       "the module runner sent results for 5 of 4 elements"},
      {"the dot's bitmap missing", [](Answer& a) { a.bitmaps.erase(a.bitmaps.begin() + 2); },
       "the module runner sent no bitmap 20"},
      {"an icon frame missing", [](Answer& a) { a.bitmaps.erase(a.bitmaps.begin() + 4); },
       "the module runner sent no bitmap 31"},
      {"the background's bitmap damaged", [](Answer& a) { a.bitmaps[1].second.resize(39); },
       "dots.gau: bitmap 10: "},
      {"a size other than the background's", [](Answer& a) { a.model->height = Height + 1; },
       "the module runner gave dots.gau a size other than its background's"},
      {"an error", [](Answer& a) { a.error = "dots.gau: no gauge header"; }, "dots.gau: no gauge header"},
      // Beyond what a module may describe: a runner gone wrong must not make the host loop or
      // allocate without end.
      {"an icon of 2^32 - 1 frames", [](Answer& a) { a.model->elements[2].frame_count = 0xFFFFFFFF; },
       "the module runner described dots.gau with element 2, an icon of 4294967295 frames"},
      {"an icon of no frames", [](Answer& a) { a.model->elements[2].frame_count = 0; },
       "the module runner described dots.gau with element 2, an icon of 0 frames"},
      {"an element of no kind", [](Answer& a) { a.model->elements[1].kind = 99; },
       "the module runner described dots.gau with element 1 of kind 99"},
      {"257 calibration points", [](Answer& a) { a.model->elements[1].calibration.resize(257); },
       "the module runner described dots.gau with element 1 with 257 calibration points"},
      {"4097 elements",
       [](Answer& a) {
         a.model->elements.resize(4097, a.model->elements[1]);
         a.results.resize(4097);
       },
       "the module runner described dots.gau with 4097 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = load_answer();
    c.damage(answer);
    try {
      load(std::move(answer));
      ADD_FAILURE() << "loaded";
    } catch (const GaugeError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
}

TEST_F(RemoteGaugeTest, AnErrorIsRaisedWithWhatItsAnswerCarriedKept) {
  const auto gauge = load();
  gauge->start();
  Answer failed;
  failed.error = "dots.gau: the update callback of element 2 wrote outside its memory";
  failed.results = load_answer().results;
  failed.results[1].x = 3;
  failed.results[1].value = 42.5;
  failed.key_events = {{0x10001, 7}};
  failed.named = {{"dots_count", 2.0}};
  failed.refreshed = {0x3C};
  failed.library_calls = {{"FreeLibrary", "gdi32.dll"}};
  failed.running = false;
  script->answers.push_back(failed);
  try {
    gauge->update();
    ADD_FAILURE() << "no error";
  } catch (const GaugeError& e) {
    EXPECT_EQ(std::string(e.what()), *failed.error);
  }
  EXPECT_FALSE(gauge->running());
  EXPECT_TRUE(gauge->results() == failed.results);
  EXPECT_EQ(gauge->named(), failed.named);
  EXPECT_EQ(gauge->refreshed(), failed.refreshed);
  EXPECT_EQ(gauge->take_library_calls(), failed.library_calls);
  const GaugeState state = gauge->state();
  ASSERT_EQ(state.elements.size(), 4u);
  EXPECT_EQ(state.elements[1].x, 3);
  EXPECT_EQ(state.elements[1].value, 42.5);
  EXPECT_EQ(state.key_events, failed.key_events);
  EXPECT_EQ(state.named, failed.named);
  EXPECT_EQ(state.refreshed, failed.refreshed);

  // A runner reporting its own crash sends no results: its error is raised, what was shown kept.
  Answer crashed;
  crashed.error = "the module runner stopped during the update callback";
  script->answers.push_back(crashed);
  try {
    gauge->update();
    ADD_FAILURE() << "no error";
  } catch (const GaugeError& e) {
    EXPECT_EQ(std::string(e.what()), *crashed.error);
  }
  EXPECT_TRUE(gauge->results() == failed.results);

  // Results for other than every element are refused after loading too.
  Answer short_results = steady_answer();
  short_results.results.pop_back();
  script->answers.push_back(short_results);
  try {
    gauge->update();
    ADD_FAILURE() << "no error";
  } catch (const GaugeError& e) {
    EXPECT_EQ(std::string(e.what()), "the module runner sent results for 3 of 4 elements");
  }
}

TEST_F(RemoteGaugeTest, EachCallSendsItsRequest) {
  const auto gauge = load();
  Answer clicked = steady_answer();
  clicked.clicked = 2;
  script->answers = {steady_answer(), steady_answer(), steady_answer(), steady_answer(), clicked};
  gauge->start();
  gauge->update(3);
  EXPECT_EQ(gauge->click(-1, 40), 2);
  gauge->send_service(0x13, 0xFFFFFFFF);
  gauge->end();
  gauge->restart();
  EXPECT_TRUE(gauge->running());
  Answer unloaded;  // nothing left to show
  unloaded.running = false;
  script->steady = unloaded;
  gauge->unload();
  EXPECT_FALSE(gauge->running());
  EXPECT_TRUE(gauge->results() == steady_answer().results);  // what was shown last is kept

  const std::vector<Request>& got = script->got;
  // update(3) is three requests of one update each, so that each has the runner's time limit.
  ASSERT_EQ(got.size(), 10u);
  const Request::Kind kinds[] = {Request::Load,  Request::Start,   Request::Update, Request::Update, Request::Update,
                                 Request::Click, Request::Service, Request::End,    Request::Restart, Request::Unload};
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].kind, kinds[i]) << i;
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(got[i].count, 1) << i;
  EXPECT_EQ(got[5].x, -1);
  EXPECT_EQ(got[5].y, 40);
  EXPECT_EQ(got[6].service, 0x13);
  EXPECT_EQ(got[6].extra, 0xFFFFFFFFu);
}

TEST_F(RemoteGaugeTest, TokenValuesAreSentOnceEachOnlyWhenChanged) {
  using Tokens = std::vector<std::pair<uint32_t, double>>;
  TokenStore& store = tokens;
  store.set(0x25, 1.5);
  const auto gauge = load();
  store.set(0x3C, 2.0);
  store.set(0x25, 3.0);
  store.set(0x25, 4.0);  // only the latest goes
  gauge->update();
  gauge->update();
  store.set(0x3C, 2.0);  // set again to the same value: sent again
  gauge->click(0, 0);
  // A second gauge hears every value there is at its loading, the first nothing more.
  script->answers.push_back(load_answer());
  const auto second = RemoteGauge::load("dots.gau", tokens, starter_of(script));
  gauge->update();

  const std::vector<Request>& got = script->got;
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].tokens, (Tokens{{0x25, 1.5}}));
  EXPECT_EQ(got[1].tokens, (Tokens{{0x25, 4.0}, {0x3C, 2.0}}));
  EXPECT_EQ(got[2].tokens, Tokens{});
  EXPECT_EQ(got[3].tokens, (Tokens{{0x3C, 2.0}}));
  EXPECT_EQ(got[4].kind, Request::Load);
  EXPECT_EQ(got[4].tokens, (Tokens{{0x25, 4.0}, {0x3C, 2.0}}));
  EXPECT_EQ(got[5].tokens, Tokens{});
}

TEST_F(RemoteGaugeTest, KeyEventsAndLibraryCallsGatherUntilTaken) {
  const auto gauge = load();
  Answer first = steady_answer();
  first.key_events = {{0x10001, 1}, {0x10002, 2}};
  first.library_calls = {{"LoadLibraryA", "a.dll"}};
  Answer second = steady_answer();
  second.key_events = {{0x10001, 3}};
  second.library_calls = {{"GetProcAddress", "f"}};
  Answer third = steady_answer();
  third.key_events = {{0x10003, 4}};
  script->answers = {first, second, third};
  gauge->update();
  gauge->update();
  EXPECT_EQ(gauge->take_key_events(), (std::vector<KeyEvent>{{0x10001, 1}, {0x10002, 2}, {0x10001, 3}}));
  EXPECT_TRUE(gauge->take_key_events().empty());
  EXPECT_EQ(gauge->take_library_calls(),
            (std::vector<LibraryCallName>{{"LoadLibraryA", "a.dll"}, {"GetProcAddress", "f"}}));
  gauge->update();
  gauge->update();  // a steady answer sends none
  EXPECT_EQ(gauge->state().key_events, (std::vector<KeyEvent>{{0x10003, 4}}));
  EXPECT_TRUE(gauge->state().key_events.empty());
  EXPECT_TRUE(gauge->take_library_calls().empty());
}

// The load answer of a 48x32 gauge with an element of every kind: the background (id 100), a
// needle (110) turned about (0, 1) from 0 to pi over 0 to 100, a picture (120) seen through an
// 8x8 window (121) over 0 to 100, a readout in a 40x26 box, an icon (130, 131) and a dot (140).
// Loaded with the icon and the dot hidden: four elements drawn, and room for as many in a list
// that grows by doubling.
Answer every_kind_answer() {
  Answer a;
  GaugeModel model;
  model.name = "Test every kind";
  model.width = 48;
  model.height = 32;
  ElementModel needle = element(NeedleKind, 110);
  needle.pivot_y = 1;
  needle.calibration = {{0.0, 0.0}, {100.0, std::numbers::pi}};
  ElementModel moving = element(MovingImageKind, 120);
  moving.y_max = 100.0;
  ElementModel readout = element(StringKind, 0);
  readout.box_width = 40;
  readout.box_height = 26;
  readout.text_colour = 0x0000FF00;
  ElementModel icon = element(IconKind, 130);
  icon.frame_count = 2;
  model.elements = {element(StaticImageKind, 100), needle, moving, readout, icon, element(StaticImageKind, 140)};
  a.model = model;
  const auto rows = [](int width, int height, uint32_t step) {
    std::vector<uint32_t> rgb;
    for (int y = 0; y < height; ++y) rgb.insert(rgb.end(), static_cast<std::size_t>(width), 0x203040u + step * y);
    return rgb;
  };
  a.bitmaps = {{100, dib24(48, 32, rows(48, 32, 0x000100))},
               {110, dib24(16, 2, std::vector<uint32_t>(32, 0xFFFF00))},
               {120, dib24(8, 24, rows(8, 24, 0x080000))},
               {121, dib24(8, 8, std::vector<uint32_t>(64, 0xFFFFFF))},
               {130, dib8_dot(0x00FF00)},
               {131, dib8_dot(0x0000FF)},
               {140, dib8_dot(0xFFFFFF)}};
  a.results = {{},
               {.x = 24, .y = 16, .value = 10.0},
               {.x = 2, .y = 2},
               {.x = 4, .y = 4, .text = "123"},
               {.x = 46, .y = 30, .hidden = true},
               {.x = 47, .y = 0, .hidden = true}};
  return a;
}

// Once a gauge has drawn a frame, its picture and its scene have their sizes and the glyphs of its
// readout are made: every later frame is drawn into the same memory, whatever moved, and a panel
// drawing many frames a second allocates nothing for them.
TEST_F(RemoteGaugeTest, AFrameAfterTheFirstAllocatesNothing) {
  enum { Background, Needle, Moving, Readout, Icon, Dot };
  const struct {
    const char* name;
    std::function<void(std::vector<ElementResult>&)> change;
  } frames[] = {
      {"the needle turned and the readout changed",
       [](auto& r) {
         r[Needle].value = 60.0;
         r[Readout].text = "312";
       }},
      {"the picture moved in its window", [](auto& r) { r[Moving].y_value = 100.0; }},
      // More elements drawn than in any frame before.
      {"the hidden ones shown",
       [](auto& r) {
         r[Icon].hidden = false;
         r[Icon].value = 1.0;
         r[Dot].hidden = false;
       }},
      {"the readout empty and the needle past its scale",
       [](auto& r) {
         r[Readout].text.clear();
         r[Needle].value = 1e9;
       }},
  };
  if (!HeapAllocations().counting()) GTEST_SKIP() << "this build does not count allocations (no AddressSanitizer)";
  const auto gauge = load(every_kind_answer());
  Image image;
  gauge->render_into(image);
  std::vector<ElementResult> results = every_kind_answer().results;
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.name);
    frame.change(results);
    script->steady.results = results;
    gauge->update();
    const Image before = image;
    const HeapAllocations counted;
    gauge->render_into(image);
    EXPECT_EQ(counted.count(), 0u);
    EXPECT_NE(image, before) << "the frame drew nothing new";
  }
}

}  // namespace
}  // namespace gaugehost
