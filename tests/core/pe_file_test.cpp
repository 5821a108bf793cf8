// The PE reader's walks over bytes built here: base-relocation blocks (each fault, where it is
// found, and the addresses handed on for patching), strings in a mapped image, and a resource
// tree whose directories lead back into themselves. Each buffer is exactly as long as built, so
// a read past it is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/pe_file.h"

namespace gaugehost::pe {
namespace {

void append32(std::vector<uint8_t>& f, uint32_t v) {
  const size_t at = f.size();
  f.resize(at + 4);
  std::memcpy(f.data() + at, &v, 4);
}
void append16(std::vector<uint8_t>& f, uint16_t v) {
  const size_t at = f.size();
  f.resize(at + 2);
  std::memcpy(f.data() + at, &v, 2);
}

// A relocation block: its page, its size field (by default the true one) and its entries.
std::vector<uint8_t> block(uint32_t page, std::initializer_list<uint16_t> entries, int64_t size = -1) {
  std::vector<uint8_t> out;
  append32(out, page);
  append32(out, static_cast<uint32_t>(size >= 0 ? size : RelocationBlockHeaderSize + 2 * entries.size()));
  for (uint16_t e : entries) append16(out, e);
  return out;
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RelocationWalk, FaultsAreFoundInOrderAndGoodAddressesHandedOn) {
  using Fault = RelocationWalk::Fault;
  constexpr uint32_t ImageSize = 0x2000;
  const std::vector<uint8_t> good = block(0x1000, {0x3004, 0x0000, 0x3FFC, 0x0000});  // 16 bytes
  struct Row {
    const char* name;
    std::vector<uint8_t> directory;
    Fault fault;
    uint32_t block, offset;  // where the walk stopped
    uint32_t entry;          // for entry faults
    uint32_t blocks;         // whole good blocks
  };
  const Row rows[] = {
      {"two good blocks", good + block(0x0000, {0x3000}), Fault::none, 1, 16, 0, 2},
      {"four bytes after a good block", good + std::vector<uint8_t>(4, 0), Fault::short_block_header, 1, 16, 0, 1},
      {"size less than the header", block(0x1000, {0x3004}, 4), Fault::block_too_small, 0, 0, 0, 0},
      {"size 0", block(0x1000, {0x3004}, 0), Fault::block_too_small, 0, 0, 0, 0},
      {"size of a flipped bit", block(0x1000, {0x3004}, 10 | 1 << 20), Fault::block_past_directory, 0, 0, 0, 0},
      {"odd size", block(0x1000, {0x3004}, 11) + std::vector<uint8_t>(1, 0), Fault::block_odd_size, 0, 0, 0, 0},
      {"past the directory", block(0x1000, {0x3004}, 12), Fault::block_past_directory, 0, 0, 0, 0},
      {"page at the image's end", good + block(ImageSize, {0x3000}), Fault::page_outside_image, 1, 16, 0, 1},
      {"type 10", block(0x1000, {0x3004, 0xA008}), Fault::unsupported_type, 0, 0, 1, 0},
      {"4 bytes across the image's end", block(0x1000, {0x0000, 0x3FFD}), Fault::target_outside_image, 0, 0, 1, 0},
  };
  for (const Row& row : rows) {
    std::vector<uint32_t> patched;
    const RelocationWalk walk =
        walk_relocations(row.directory, ImageSize, [&](uint32_t target) { patched.push_back(target); });
    EXPECT_EQ(walk.fault, row.fault) << row.name;
    EXPECT_EQ(walk.block, row.block) << row.name;
    EXPECT_EQ(walk.offset, row.offset) << row.name;
    if (row.fault == Fault::unsupported_type || row.fault == Fault::target_outside_image) {
      EXPECT_EQ(walk.entry, row.entry) << row.name;
    }
    EXPECT_EQ(walk.blocks, row.blocks) << row.name;
    EXPECT_EQ(patched.size(), walk.addresses) << row.name;
  }
  std::vector<uint32_t> patched;
  const RelocationWalk walk = walk_relocations(good, ImageSize, [&](uint32_t target) { patched.push_back(target); });
  EXPECT_EQ(walk.addresses, 2u);
  EXPECT_EQ(patched, (std::vector<uint32_t>{0x1004, 0x1FFC}));  // the padding entry is passed over
}

TEST(ImageStrings, EndInsideTheImageOrFault) {
  const uint8_t bytes[] = {'a', 'b', 0, 'c', 'd'};
  const Image image(bytes, sizeof bytes);
  using StringFault = AddressSpace::StringFault;
  EXPECT_EQ(image.string_at(0).text, "ab");
  EXPECT_EQ(image.string_at(2).fault, StringFault::none);  // the empty string
  EXPECT_EQ(image.string_at(3).fault, StringFault::unterminated);
  EXPECT_EQ(image.string_at(5).fault, StringFault::outside);
  EXPECT_EQ(image.string_at(0xFFFFFFFFull + 1).fault, StringFault::outside);
  EXPECT_EQ(image.string_at(0, 2).fault, StringFault::unterminated);  // longer than allowed
  EXPECT_TRUE(image.holds(5, 0));
  EXPECT_FALSE(image.holds(4, 2));
}

// Every entry of the root directory names the root again: the tree never ends, the walk does.
TEST(ResourceWalk, DirectoriesLeadingBackIntoThemselvesStopTheWalk) {
  constexpr uint16_t Entries = 41;  // 41 + 41^2 + 41^3 entries in three levels: past the cap
  std::vector<uint8_t> root(ResourceDirectoryHeaderSize);
  std::memcpy(root.data() + ResourceIdCount, &Entries, 2);
  for (uint32_t i = 0; i < Entries; ++i) {
    append32(root, i + 1);
    append32(root, ResourceSubdirectory | 0);
  }
  uint64_t leaves = 0;
  const ResourceWalk walk =
      walk_resources(Resources(root), [&](uint32_t, const Resources::Entry&, const Resources::Entry&) { ++leaves; });
  EXPECT_TRUE(walk.endless);
  EXPECT_FALSE(walk.damaged);
  EXPECT_LE(leaves, MaxResourceEntries);

  // A directory that declares more entries than the resources hold.
  root.resize(ResourceDirectoryHeaderSize + ResourceEntrySize * Entries - 1);
  std::vector<Resources::Entry> entries;
  EXPECT_EQ(Resources(root).entries(0, entries), Resources::Fault::entries_outside);
  EXPECT_EQ(Resources(root).entries(static_cast<uint32_t>(root.size()) - 15, entries),
            Resources::Fault::header_outside);
  EXPECT_TRUE(walk_resources(Resources(root), [](uint32_t, const auto&, const auto&) {}).damaged);
}

}  // namespace
}  // namespace gaugehost::pe
