// Drawing from a scene: any place and size a module can state is clipped to the picture; and
// pictures written as PNG, whole or not at all.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "formats/bitmap.h"
#include "output/draw.h"
#include "common/errors.h"
#include "output/sprite.h"
#include "output/text.h"

namespace {

using gaugehost::DrawItem;
using gaugehost::Image;
using gaugehost::Scene;
using gaugehost::Sprite;

// A bitmap of one colour, every pixel drawn.
Sprite solid(int width, int height, uint32_t rgb) {
  gaugehost::DecodedBitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bits = 24;
  bitmap.rgb.assign(static_cast<std::size_t>(width) * height, rgb);
  Sprite sprite = gaugehost::make_sprite(bitmap);
  gaugehost::add_padding(sprite);
  return sprite;
}

int drawn_pixels(const Image& image) {
  int count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) count += (image.pixel(x, y) >> 24) != 0;
  }
  return count;
}

Image draw(const DrawItem& item, int width = 40, int height = 30) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.items.push_back(item);
  Image image;
  gaugehost::draw_scene(scene, image);
  return image;
}

TEST(DrawScene, PicturesAreClippedWhereverTheyAre) {
  const Sprite block = solid(5, 4, 0x102030);
  struct Case {
    int32_t x, y;
    int drawn;
  };
  const Case cases[] = {
      {0, 0, 20},        {38, 28, 4},        {39, 29, 1},      {40, 0, 0},       {-4, -3, 1},
      {-5, 0, 0},        {INT_MIN, 0, 0},    {0, INT_MIN, 0},  {INT_MAX, 5, 0},  {5, INT_MAX, 0},
      {INT_MIN, INT_MIN, 0}, {INT_MAX, INT_MAX, 0},
  };
  for (DrawItem::Kind kind : {DrawItem::Kind::image, DrawItem::Kind::window}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " at " << c.x << ", " << c.y);
      DrawItem item;
      item.kind = kind;
      item.sprite = &block;
      item.window = &block;
      item.x = c.x;
      item.y = c.y;
      EXPECT_EQ(drawn_pixels(draw(item)), c.drawn);
    }
  }
}

TEST(DrawScene, AWindowShowsThePictureRowsItsShiftSelects) {
  const Sprite tall = solid(4, 10, 0x00FF00);
  const Sprite mask = solid(4, 3, 0xFFFFFF);
  for (const int shift : {-100, -2, 0, 7, 9, 10, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(shift);
    DrawItem item;
    item.kind = DrawItem::Kind::window;
    item.sprite = &tall;
    item.window = &mask;
    item.shift = shift;
    item.x = 2;
    item.y = 2;
    // Rows shift .. shift + 2 of the picture, as far as it has them.
    const int64_t first = std::max<int64_t>(0, shift), last = std::min<int64_t>(9, int64_t{shift} + 2);
    EXPECT_EQ(drawn_pixels(draw(item)), last >= first ? 4 * (last - first + 1) : 0);
  }
}

TEST(DrawScene, NeedlesAnywhereNeverWriteOutsideThePicture) {
  const Sprite needle = solid(20, 3, 0xFFFFFF);
  const int32_t places[] = {INT_MIN, -(1 << 24) - 1, -30, 0, 20, 39, 1 << 24, INT_MAX};
  for (int32_t x : places) {
    for (int32_t pivot : {INT_MIN, -25, 0, 10, INT_MAX}) {
      DrawItem item;
      item.kind = DrawItem::Kind::needle;
      item.sprite = &needle;
      item.x = x;
      item.y = 15;
      item.pivot_x = pivot;
      item.pivot_y = 1;
      item.angle = 0.3;
      draw(item);  // under AddressSanitizer: no write outside the picture
    }
  }
  // A needle in the middle turned a quarter is drawn, one at the far pivot bound is not.
  DrawItem middle;
  middle.kind = DrawItem::Kind::needle;
  middle.sprite = &needle;
  middle.x = 20;
  middle.y = 15;
  middle.pivot_x = 0;
  middle.pivot_y = 1;
  middle.angle = std::numbers::pi / 2;
  EXPECT_GT(drawn_pixels(draw(middle)), 40);
  middle.angle = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(drawn_pixels(draw(middle)), 0);
}

TEST(DrawScene, TextBoxesOfAnySizeAreClipped) {
  struct Case {
    int32_t x, y;
    uint32_t width, height;
    bool drawn;
  };
  const Case cases[] = {
      {2, 2, 36, 26, true},          {-10, 2, 60, 26, true}, {-1000, 2, 2000, 26, false},   {2, 2, UINT32_MAX, 26, true},
      {INT_MIN, 2, UINT32_MAX, 26, false}, {2, 2, 36, UINT32_MAX, false}, {INT_MAX, INT_MAX, 10, 10, false},
      {2, 2, 0, 26, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " box " << c.width << " x " << c.height);
    DrawItem item;
    item.kind = DrawItem::Kind::text;
    item.text = "888";
    item.colour = 0x00FF00;
    item.x = c.x;
    item.y = c.y;
    item.box_width = c.width;
    item.box_height = c.height;
    EXPECT_EQ(drawn_pixels(draw(item)) > 0, c.drawn);
  }
}

// A module's text box may be as tall as it likes; the text in it is drawn no taller than a bound,
// and texts of ever new sizes do not keep every glyph they drew (the process would grow without end).
TEST(DrawScene, TextOfAnySizeStaysWithinBoundedMemory) {
  EXPECT_LE(gaugehost::text_cap_height(16384), 1024);
  gaugehost::Image image;
  image.width = image.height = 64;
  image.rgba.assign(64 * 64 * 4, 0);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (int height = 1000; height < 16384; height += 250) gaugehost::draw_text(image, "8W@", 0, 0, 64, height, 0x00FFFFFF);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss in KiB: far below the gigabytes the glyphs of every size would hold.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024);
}

// text_width is where draw_text's ink ends, so a caller can size text to fit a box.
TEST(DrawScene, TextWidthIsWhereTheTextEnds) {
  for (const char* text : {"888", "orvikdebug", "W"}) {
    for (int height : {12, 26, 60, 100}) {
      SCOPED_TRACE(testing::Message() << text << " in a box " << height << " high");
      gaugehost::Image image;
      image.width = 2000;
      image.height = height;
      image.rgba.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
      gaugehost::draw_text(image, text, 0, 0, image.width, height, 0x00FFFFFF);
      int right = -1;
      for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
          if (image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3] != 0) right = std::max(right, x);
        }
      }
      const int width = gaugehost::text_width(text, height);
      EXPECT_LT(right, width);
      EXPECT_GT(right, width - gaugehost::text_cap_height(height));
    }
  }
}

// What a frame sends the page and what a panel shrinks again: the smallest rectangle holding
// every pixel that changed, whichever byte of it did.
TEST(ChangedArea, HoldsEveryChangedPixelAndNothingMore) {
  using gaugehost::Area;
  Image before;
  gaugehost::resize_image(before, 40, 30);
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pixels;  // the pixels changed (their byte `channel`)
    int channel;
    Area expected;
  };
  const Case cases[] = {
      {"nothing changed", {}, 0, {}},
      {"one pixel's red", {{7, 5}}, 0, {7, 5, 1, 1}},
      {"one pixel's alpha", {{0, 29}}, 3, {0, 29, 1, 1}},
      {"the corners", {{0, 0}, {39, 29}}, 1, {0, 0, 40, 30}},
      {"columns from different rows", {{30, 2}, {3, 20}, {12, 11}}, 2, {3, 2, 28, 19}},
  };
  for (const Case& c : cases) {
    Image now = before;
    for (auto [x, y] : c.pixels) now.rgba[(static_cast<std::size_t>(y) * 40 + x) * 4 + c.channel] ^= 1;
    EXPECT_EQ(gaugehost::changed_area(before, now), c.expected) << c.name;
  }
  // Within a rectangle: only what changed inside it.
  Image now = before;
  for (auto [x, y] : {std::pair{2, 2}, std::pair{20, 10}, std::pair{35, 25}}) now.rgba[(y * 40 + x) * 4] ^= 1;
  EXPECT_EQ(gaugehost::changed_area(before, now, Area{10, 5, 30, 30}), (Area{20, 10, 16, 16}));
  EXPECT_EQ(gaugehost::changed_area(before, now, Area{0, 0, 20, 10}), (Area{2, 2, 1, 1}));
  EXPECT_EQ(gaugehost::changed_area(before, now, Area{3, 3, 10, 4}), Area{});
  Image larger;
  gaugehost::resize_image(larger, 41, 30);
  EXPECT_EQ(gaugehost::changed_area(before, larger), (Area{0, 0, 41, 30})) << "another size: all of it";
  EXPECT_EQ(gaugehost::cover(Area{}, Area{3, 4, 5, 6}), (Area{3, 4, 5, 6}));
  EXPECT_EQ(gaugehost::cover(Area{1, 10, 2, 2}, Area{5, 2, 1, 1}), (Area{1, 2, 5, 10}));
}

TEST(DrawScene, PicturesTooLargeToMakeAreRefusedWithTheirSize) {
  Scene scene;
  scene.width = 40000;
  scene.height = 10;
  Image image;
  try {
    gaugehost::draw_scene(scene, image);
    FAIL() << "no error";
  } catch (const gaugehost::GaugeError& e) {
    EXPECT_NE(std::string(e.what()).find("40000 x 10 pixels"), std::string::npos) << e.what();
  }
  scene.width = 0;
  EXPECT_THROW(gaugehost::draw_scene(scene, image), gaugehost::GaugeError);
}

class WritePng : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("core-png-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    image_.width = 3;
    image_.height = 2;
    image_.rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const char* name) const { return (folder_ / name).string(); }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path folder_;
  Image image_;
};

TEST_F(WritePng, ThePictureReadsBackPixelForPixelAndZoomed) {
  const std::string file = path("a.png");
  gaugehost::write_png(image_, file, 2);
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load(file.c_str(), &w, &h, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pixels[(y * w + x) * 4 + k], image_.rgba[((y / 2) * 3 + x / 2) * 4 + k]) << x << ", " << y;
      }
    }
  }
  stbi_image_free(pixels);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

// Stored pictures come back as they were written; files that are no picture of a size this host
// makes are refused with a message, before the decoder is asked for the memory they claim.
TEST_F(WritePng, StoredPicturesReadBackAndBadOnesAreRefused) {
  const std::string good = path("good.png");
  gaugehost::write_png(image_, good);
  EXPECT_EQ(gaugehost::read_png(good, 1 << 20), image_);  // the transparent pixel keeps its colour too

  const std::string bytes = contents(good);
  // A PNG header (signature and IHDR, 8-bit RGBA) claiming a size, and nothing after it.
  const auto header = [](uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t side : {width, height}) {
      for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(side >> shift & 0xFF);
    }
    png += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    return png;
  };
  struct Case {
    const char* name;
    std::string bytes;  // written to the file
    std::size_t max_bytes;
    const char* message;
  };
  const Case cases[] = {
      {"not a PNG", "GIF89a, not a PNG", 1 << 20, "not a PNG picture"},
      {"10000 x 10000 claimed in a tiny file", header(10000, 10000), 1 << 20, "10000 x 10000 pixels, more than this host makes"},
      {"a side past the limit", header(40000, 1), 1 << 20, "cannot read"},
      {"cut short", bytes.substr(0, bytes.size() / 2), 1 << 20, "cannot read"},
      {"larger than its bound", bytes, 16, "more than the"},
  };
  for (const Case& c : cases) {
    const std::string file = path("bad.png");
    { std::ofstream(file, std::ios::binary) << c.bytes; }
    try {
      gaugehost::read_png(file, c.max_bytes);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const gaugehost::GaugeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << c.name << ": " << e.what();
    }
  }
  EXPECT_THROW(gaugehost::read_png(folder_.string(), 1 << 20), gaugehost::GaugeError);
  EXPECT_THROW(gaugehost::read_png(path("none.png"), 1 << 20), gaugehost::GaugeError);
}

TEST_F(WritePng, AFailedWriteSaysSoAndLeavesTheOldFile) {
  const std::string file = path("keep.png");
  { std::ofstream(file) << "the old picture"; }
  // Too large to make: refused before anything is written, with the size.
  image_.width = 1000;
  image_.height = 1000;
  image_.rgba.assign(1000 * 1000 * 4, 7);
  try {
    gaugehost::write_png(image_, file, 64);
    FAIL() << "no error";
  } catch (const gaugehost::GaugeError& e) {
    EXPECT_NE(std::string(e.what()).find("64000 x 64000"), std::string::npos) << e.what();
  }
  EXPECT_EQ(contents(file), "the old picture");
  // A device that is full.
  EXPECT_THROW(gaugehost::write_png(image_, "/dev/full"), gaugehost::GaugeError);
  // A disk that fills up mid-write (a file size limit, in a child process so the limit stays
  // there).
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      gaugehost::write_png(image_, file, 1);
    } catch (const gaugehost::GaugeError&) {
      _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut-off write was not reported";
  EXPECT_EQ(contents(file), "the old picture");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "a temporary file was left";
  // A folder where the file should go, and a folder that is not there.
  EXPECT_THROW(gaugehost::write_png(image_, folder_.string()), gaugehost::GaugeError);
  EXPECT_THROW(gaugehost::write_png(image_, path("no-such-folder/a.png")), gaugehost::GaugeError);
}

}  // namespace
