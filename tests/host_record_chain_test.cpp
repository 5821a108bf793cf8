// The walk of the element chain that the loader and the validator share, over records laid out
// by hand in a stand-in image: the drawing order of a branching tree, and every fault that stops
// the walk, with the element it names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/record_chain.h"

namespace {

using namespace gaugehost;

// A block of memory standing in for a loaded module: records placed in it lie inside the image.
class ArenaImage final : public ModuleImage {
 public:
  explicit ArenaImage(std::size_t bytes) : bytes_(bytes), memory_(new unsigned char[bytes]()) {}
  void* symbol(const char*) override { return nullptr; }
  void* symbol_by_ordinal(uint16_t) override { return nullptr; }
  std::optional<std::vector<uint8_t>> bitmap(uint32_t) override { return std::nullopt; }
  bool contains(const void* p, std::size_t size) const override {
    const auto* first = static_cast<const unsigned char*>(p);
    return first >= memory_.get() && size <= bytes_ &&
           static_cast<std::size_t>(first - memory_.get()) <= bytes_ - size;
  }
  bool in_code(const void*) const override { return false; }
  uintptr_t load_address() const override { return reinterpret_cast<uintptr_t>(memory_.get()); }
  std::string path() const override { return "arena"; }

  // A zeroed object of type T, placed next in the arena.
  template <class T>
  T* place(std::size_t count = 1) {
    used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
    EXPECT_LE(used_ + sizeof(T) * count, bytes_) << "arena too small";
    T* object = reinterpret_cast<T*>(memory_.get() + used_);
    used_ += sizeof(T) * count;
    return object;
  }
  unsigned char* end() const { return memory_.get() + bytes_; }

 private:
  std::size_t bytes_;
  std::unique_ptr<unsigned char[]> memory_;
  std::size_t used_ = 0;
};

// A gauge of `count` background-kind elements in the arena, its header's cell holding the first;
// the test links them.
struct Records {
  explicit Records(std::size_t count, std::size_t arena_bytes = 1 << 16) : image(arena_bytes) {
    header = image.place<GaugeHeader>();
    cell = image.place<ElementHeader*>();
    header->element_list = cell;
    for (std::size_t i = 0; i < count; ++i) {
      StaticImageElement* element = image.place<StaticImageElement>();
      element->header.element_kind = StaticImageKind;
      elements.push_back(&element->header);
    }
    if (count > 0) *cell = elements[0];
  }
  // A null-terminated next_list in the arena holding the given elements.
  ElementHeader* const* list(std::initializer_list<std::size_t> followers) {
    ElementHeader** entries = image.place<ElementHeader*>(followers.size() + 1);
    std::size_t i = 0;
    for (std::size_t follower : followers) entries[i++] = elements.at(follower);
    entries[i] = nullptr;
    return entries;
  }
  // One element after the other, each with its own list.
  void link_in_a_row() {
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) elements[i]->next_list = list({i + 1});
  }

  ArenaImage image;
  GaugeHeader* header;
  ElementHeader** cell;
  std::vector<ElementHeader*> elements;
};

struct Walk {
  std::optional<ChainFault> fault;
  std::vector<std::size_t> order;                                // element numbers as visited
  std::vector<std::pair<std::size_t, std::size_t>> list_sizes;  // (index, entries)
};

Walk walk(Records& r) {
  Walk w;
  ChainVisitor visitor;
  visitor.element = [&](ElementHeader* record, std::size_t index) {
    EXPECT_EQ(index, w.order.size());
    std::size_t number = 0;
    while (number < r.elements.size() && r.elements[number] != record) ++number;
    w.order.push_back(number);
  };
  visitor.next_list = [&](std::size_t index, std::size_t entries) { w.list_sizes.emplace_back(index, entries); };
  w.fault = walk_element_chain(r.image, *r.header, visitor);
  return w;
}

TEST(RecordChain, VisitsEachElementThenWhatFollowsItInDrawingOrder) {
  // 0 -> [1, 4]; 1 -> [2, 3]: drawn 0, 1, 2, 3, 4.
  Records r(5);
  r.elements[0]->next_list = r.list({1, 4});
  r.elements[1]->next_list = r.list({2, 3});
  const Walk w = walk(r);
  EXPECT_FALSE(w.fault.has_value());
  EXPECT_EQ(w.order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(w.list_sizes, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}}));

  Records row(4);
  row.link_in_a_row();
  EXPECT_EQ(walk(row).order, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(RecordChain, EveryFaultStopsTheWalkNamingTheElement) {
  struct Case {
    const char* name;
    std::size_t elements;
    void (*damage)(Records&);
    ChainFault::Kind kind;
    std::size_t index;  // the element the fault names
  };
  const Case cases[] = {
      {"the root cell outside the image", 2,
       [](Records& r) { r.header->element_list = reinterpret_cast<ElementHeader* const*>(r.image.end()); },
       ChainFault::cell_outside, 0},
      {"no root", 2, [](Records& r) { *r.cell = nullptr; }, ChainFault::no_root, 0},
      {"a follower outside the image", 3,
       [](Records& r) {
         ElementHeader** entries = r.image.place<ElementHeader*>(2);
         entries[0] = reinterpret_cast<ElementHeader*>(r.image.end() + 64);
         entries[1] = nullptr;
         r.elements[1]->next_list = entries;
       },
       ChainFault::outside, 2},
      {"a loop back to the root", 3,
       [](Records& r) { r.elements[2]->next_list = r.list({0}); }, ChainFault::loops, 3},
      {"an element in two lists", 3,
       [](Records& r) {
         r.elements[0]->next_list = r.list({1, 2});
         r.elements[1]->next_list = r.list({2});
       },
       ChainFault::loops, 3},
      {"an unknown kind", 3, [](Records& r) { r.elements[1]->element_kind = 3; }, ChainFault::unknown_kind, 1},
      {"a record running past the end of the image", 2,
       [](Records& r) {
         // The last element's header moved so that its header fits and its whole record does not.
         auto* moved = reinterpret_cast<ElementHeader*>(r.image.end() - sizeof(ElementHeader));
         std::memcpy(moved, r.elements[1], sizeof(ElementHeader));
         ElementHeader** entries = r.image.place<ElementHeader*>(2);
         entries[0] = moved;
         entries[1] = nullptr;
         r.elements[0]->next_list = entries;
       },
       ChainFault::past_end, 1},
      {"a next_list without its null", 2,
       [](Records& r) {
         ElementHeader** entries = r.image.place<ElementHeader*>(MaxNextListEntries + 1);
         for (std::size_t i = 0; i <= MaxNextListEntries; ++i) entries[i] = r.elements[1];
         r.elements[0]->next_list = entries;
       },
       ChainFault::list_unterminated, 0},
      {"a next_list running out of the image", 2,
       [](Records& r) {
         auto** entries = reinterpret_cast<ElementHeader**>(r.image.end() - sizeof(ElementHeader*));
         *entries = r.elements[1];
         r.elements[0]->next_list = entries;
       },
       ChainFault::list_outside, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records r(c.elements);
    r.link_in_a_row();
    c.damage(r);
    const Walk w = walk(r);
    ASSERT_TRUE(w.fault.has_value());
    EXPECT_EQ(w.fault->kind, c.kind);
    EXPECT_EQ(w.fault->index, c.index);
  }
}

TEST(RecordChain, StopsAtTheElementLimit) {
  Records r(MaxChainElements + 1, (MaxChainElements + 2) * (sizeof(StaticImageElement) + 2 * sizeof(void*)) + 4096);
  r.link_in_a_row();
  const Walk w = walk(r);
  ASSERT_TRUE(w.fault.has_value());
  EXPECT_EQ(w.fault->kind, ChainFault::too_many);
  EXPECT_EQ(w.fault->index, MaxChainElements);
  EXPECT_EQ(w.order.size(), MaxChainElements);

  Records limit(MaxChainElements, (MaxChainElements + 2) * (sizeof(StaticImageElement) + 2 * sizeof(void*)) + 4096);
  limit.link_in_a_row();
  EXPECT_FALSE(walk(limit).fault.has_value());
}

}  // namespace
