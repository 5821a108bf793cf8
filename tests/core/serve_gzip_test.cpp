// serve's pictures gzipped for the wire: which Accept-Encoding headers take gzip; what gzip()
// makes inflates to the bytes given, as a browser inflates it; and the cache hands every screen
// asking for one change the same gzip, never one made for other pixels.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/serve_gzip.h"

namespace gaugehost::serve {
namespace {

// The bytes inside a gzip stream, as a browser's Content-Encoding: gzip takes them.
std::string gunzip(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "nothing after the gzip trailer";
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// RGBA rows as a picture's change has them: a flat panel colour with a diagonal stroke.
std::string picture(int width, int height, unsigned char stroke) {
  std::string pixels(static_cast<std::size_t>(width) * height * 4, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const bool on = (x - y) % 37 == 0;
      p[0] = static_cast<char>(on ? stroke : 40);
      p[1] = static_cast<char>(on ? stroke : 44);
      p[2] = static_cast<char>(on ? 255 - stroke : 48);
      p[3] = static_cast<char>(255);
    }
  }
  return pixels;
}

TEST(ServeGzip, AcceptEncodingTakesGzip) {
  struct Row {
    const char* header;
    bool gzip;
  };
  const Row rows[] = {
      {"gzip, deflate, br, zstd", true},  // Chromium
      {"gzip, deflate", true},            // node's fetch
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"GZip", true},
      {"x-gzip", true},
      {" gzip ", true},
      {"gzipped, agzip", false},
      {"gzip;q=0.5", true},
      {"gzip;q=1", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;Q=0.0", false},
      {"*", true},
      {"br, *;q=0.1", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"deflate;q=0, gzip", true},
  };
  for (const Row& row : rows) EXPECT_EQ(accepts_gzip(row.header), row.gzip) << '"' << row.header << '"';
}

TEST(ServeGzip, InflatesToTheBytesGiven) {
  const std::string flat = picture(128, 128, 250);
  const std::string noise = [] {
    std::string bytes(50000, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    return bytes;
  }();
  for (const std::string* data : {&flat, &noise}) {
    const std::string packed = gzip(*data);
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(gunzip(packed), *data);
  }
  EXPECT_LT(gzip(flat).size(), flat.size() / 10) << "a flat picture shrinks";
  EXPECT_EQ(gunzip(gzip("")), "");
}

TEST(ServeGzip, CacheNeverHandsOutAnotherPicturesGzip) {
  GzipCache cache;
  auto first = std::make_shared<const std::string>(picture(64, 32, 200));
  const auto made = cache.gzipped(first);
  EXPECT_EQ(cache.gzipped(first), made) << "a second screen asking for the same change";
  // The same bytes in another string: made again, alike.
  const auto twin = std::make_shared<const std::string>(*first);
  EXPECT_EQ(*cache.gzipped(twin), *made);
  // New pixels, perhaps at the address the old ones had, after the old ones are let go, and
  // after more changes than the cache keeps.
  first.reset();
  for (int k = 0; k < 12; ++k) {
    const auto next = std::make_shared<const std::string>(picture(64, 32, static_cast<unsigned char>(k)));
    EXPECT_EQ(gunzip(*cache.gzipped(next)), *next) << k;
  }
}

}  // namespace
}  // namespace gaugehost::serve
