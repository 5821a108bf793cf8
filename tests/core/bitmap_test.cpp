// Decoding the device-independent bitmaps modules embed: row order and padding, palettes, and
// every malformed header refused by name. Each buffer is exactly as long as built, so a read past
// it is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "common/errors.h"

namespace gaugehost {
namespace {

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) { std::memcpy(f.data() + at, &v, 2); }
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

struct DibShape {
  int32_t width = 2;
  int32_t height = 2;
  uint16_t bits = 24;
  uint32_t colours_used = 0;
  uint32_t header_size = 40;
  uint16_t planes = 1;
  uint32_t compression = 0;
  uint32_t palette_entries = 0;  // written after the header
};

// A DIB of exactly the bytes its header promises, pixel bytes counting up from 1.
std::vector<uint8_t> make_dib(const DibShape& s, long extra_bytes = 0) {
  const int64_t rows = s.height < 0 ? -int64_t{s.height} : s.height;
  const int64_t stride = (int64_t{s.width} * s.bits + 31) / 32 * 4;
  const int64_t size = 40 + 4 * int64_t{s.palette_entries} + (s.width > 0 ? stride * rows : 0) + extra_bytes;
  // Headers that promise absurd sizes get just enough bytes for the header check.
  const bool absurd = size > (int64_t{64} << 20);
  std::vector<uint8_t> dib(static_cast<size_t>(absurd ? 64 : std::max<int64_t>(size, 40)));
  put32(dib, 0, s.header_size);
  put32(dib, 4, static_cast<uint32_t>(s.width));
  put32(dib, 8, static_cast<uint32_t>(s.height));
  put16(dib, 12, s.planes);
  put16(dib, 14, s.bits);
  put32(dib, 16, s.compression);
  put32(dib, 32, s.colours_used);
  for (uint32_t i = 0; i < s.palette_entries; ++i) {
    dib[40 + 4 * i] = static_cast<uint8_t>(0x10 + i);      // blue
    dib[40 + 4 * i + 1] = static_cast<uint8_t>(0x20 + i);  // green
    dib[40 + 4 * i + 2] = static_cast<uint8_t>(0x30 + i);  // red
  }
  for (size_t i = 40 + 4 * s.palette_entries; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(i % 2);
  if (extra_bytes < 0 && !absurd) dib.resize(static_cast<size_t>(size));
  return dib;
}

TEST(DecodeDib, TwentyFourBitRowsArePaddedAndBottomUp) {
  // 3x2 at 24 bits: 9 bytes of pixels per row, padded to 12.
  std::vector<uint8_t> dib = make_dib({.width = 3, .height = 2, .bits = 24});
  ASSERT_EQ(dib.size(), 40u + 2 * 12);
  const uint8_t bottom[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE};
  const uint8_t top[12] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0xEE, 0xEE, 0xEE};
  std::memcpy(dib.data() + 40, bottom, 12);
  std::memcpy(dib.data() + 52, top, 12);
  const DecodedBitmap bitmap = decode_dib(dib.data(), dib.size());
  EXPECT_EQ(bitmap.width, 3);
  EXPECT_EQ(bitmap.height, 2);
  EXPECT_EQ(bitmap.bits, 24);
  const std::vector<uint32_t> expected = {0x131211, 0x161514, 0x191817, 0x030201, 0x060504, 0x090807};
  EXPECT_EQ(bitmap.rgb, expected);

  put32(dib, 8, static_cast<uint32_t>(-2));  // top-down: rows in file order
  const DecodedBitmap top_down = decode_dib(dib.data(), dib.size());
  const std::vector<uint32_t> expected_top_down = {0x030201, 0x060504, 0x090807, 0x131211, 0x161514, 0x191817};
  EXPECT_EQ(top_down.rgb, expected_top_down);
}

TEST(DecodeDib, EightBitPixelsGoThroughThePalette) {
  std::vector<uint8_t> dib = make_dib({.width = 2, .height = 1, .bits = 8, .colours_used = 3, .palette_entries = 3});
  ASSERT_EQ(dib.size(), 40u + 12 + 4);
  dib[52] = 2;
  dib[53] = 0;
  const DecodedBitmap bitmap = decode_dib(dib.data(), dib.size());
  EXPECT_EQ(bitmap.palette_size, 3);
  EXPECT_EQ(bitmap.rgb, (std::vector<uint32_t>{0x322212, 0x302010}));

  // colours_used 0 means a full 256-entry palette.
  std::vector<uint8_t> full = make_dib({.width = 1, .height = 1, .bits = 8, .colours_used = 0, .palette_entries = 256});
  full[40 + 1024] = 255;
  const DecodedBitmap full_bitmap = decode_dib(full.data(), full.size());
  EXPECT_EQ(full_bitmap.palette_size, 256);
  EXPECT_EQ(full_bitmap.rgb[0], 0x2F1F0Fu);  // entry 255: 0x30+255, 0x20+255, 0x10+255 wrapped to 8 bits
}

// Every malformed header is refused by name; each buffer is exactly as long as built, so a read
// past it is caught by AddressSanitizer.
TEST(DecodeDib, MalformedBitmapsAreRefused) {
  struct Row {
    const char* name;
    std::vector<uint8_t> dib;
    const char* fault;
  };
  std::vector<uint8_t> index_outside = make_dib({.width = 1, .height = 1, .bits = 8, .colours_used = 2, .palette_entries = 2});
  index_outside[48] = 2;
  const Row rows[] = {
      {"shorter than a header", std::vector<uint8_t>(39, 0), "too short for the 40-byte header"},
      {"core header", make_dib({.header_size = 12}), "header size 12 is not 40"},
      {"V5 header", make_dib({.header_size = 124}), "header size 124 is not 40"},
      {"two planes", make_dib({.planes = 2}), "2 planes"},
      {"run-length compressed", make_dib({.bits = 8, .colours_used = 2, .compression = 1, .palette_entries = 2}),
       "compression 1"},
      {"16 bits", make_dib({.bits = 16}), "16 bits per pixel"},
      {"32 bits", make_dib({.bits = 32}), "32 bits per pixel"},
      {"1 bit", make_dib({.bits = 1}), "1 bits per pixel"},
      {"palette of 257", make_dib({.bits = 8, .colours_used = 257, .palette_entries = 257}), "palette of 257"},
      {"huge palette count", make_dib({.bits = 8, .colours_used = 0x40000000}), "palette of 1073741824"},
      {"width 0", make_dib({.width = 0}), "width 0"},
      {"negative width", make_dib({.width = -4}), "width -4"},
      {"height 0", make_dib({.height = 0}), "height 0"},
      {"absurd width", make_dib({.width = 8193, .height = 1}), "width 8193"},
      {"absurd top-down height", make_dib({.width = 1, .height = -8193}), "height -8193"},
      {"most negative height", make_dib({.width = 1, .height = INT32_MIN}), "height -2147483648"},
      {"one byte short", make_dib({.width = 3, .height = 2}, -1), "data too short"},
      {"row padding missing", make_dib({.width = 3, .height = 1}, -3), "data too short"},
      {"palette missing", make_dib({.width = 1, .height = 1, .bits = 8, .colours_used = 0, .palette_entries = 16}),
       "data too short"},
      {"pixel outside the palette", index_outside, "pixel index 2 outside the palette of 2"},
  };
  for (const Row& row : rows) {
    try {
      decode_dib(row.dib.data(), row.dib.size());
      ADD_FAILURE() << row.name << ": decoded";
    } catch (const ModuleError& e) {
      EXPECT_NE(std::string(e.what()).find(row.fault), std::string::npos) << row.name << ": " << e.what();
    }
  }
  EXPECT_THROW(decode_dib(nullptr, 0), ModuleError);
}

// The two uses of the rules differ in two places only: a module's bitmap resource must be
// bottom-up, and its 24-bit colour table is bounded by its data alone.
TEST(DibRules, DecoderAndModuleResourcesDifferOnlyInRowOrderAndTheTrueColourTable) {
  struct Row {
    const char* name;
    std::vector<uint8_t> dib;
    DibFault decode, module_resource;
  };
  const Row rows[] = {
      {"bottom-up 24 bits", make_dib({}), DibFault::none, DibFault::none},
      {"top-down", make_dib({.height = -2}), DibFault::none, DibFault::top_down},
      {"top-down with a bad palette", make_dib({.height = -1, .bits = 8, .colours_used = 257}), DibFault::palette,
       DibFault::top_down},
      {"24 bits with 300 colours", make_dib({.colours_used = 300, .palette_entries = 300}), DibFault::palette,
       DibFault::none},
      {"8 bits with 257 colours", make_dib({.bits = 8, .colours_used = 257, .palette_entries = 257}), DibFault::palette,
       DibFault::palette},
      {"one byte short", make_dib({}, -1), DibFault::short_for_pixels, DibFault::short_for_pixels},
  };
  for (const Row& row : rows) {
    DibLayout layout;
    EXPECT_EQ(read_dib_layout(row.dib.data(), row.dib.size(), DibUse::decode, layout), row.decode) << row.name;
    EXPECT_EQ(read_dib_layout(row.dib.data(), row.dib.size(), DibUse::module_resource, layout), row.module_resource)
        << row.name;
  }
}

}  // namespace
}  // namespace gaugehost
