// The pools and containers against plain standard models, under random operations.
#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "platform/containers/bitmap.h"
#include "platform/containers/containers.h"
#include "platform/containers/queue.h"
#include "platform/memory/slab.h"
#include "platform/memory/zone.h"
#include "platform/os/customed_interface.h"

// Weak, so that the test can skip itself in a build without AddressSanitizer.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name is the sanitizer's own.
extern "C" [[gnu::weak]] int __asan_address_is_poisoned(const volatile void* address);

namespace dravex {
namespace {

struct zone_fixture {
  zone_fixture() { EXPECT_EQ(default_mpool_init(), SUCCESS); }
  ~zone_fixture() { mpool_uninit(); }
};

TEST(Zone, KeepsEveryLiveBlockIntactAndAligned) {
  zone_fixture zone;
  std::mt19937 random{1};
  struct block {
    uint8_t* bytes;
    size_t size;
    uint8_t fill;
  };
  std::vector<block> live;
  const auto intact = [](const block& b) {
    return std::ranges::all_of(std::span{b.bytes, b.size}, [&](uint8_t x) { return x == b.fill; });
  };
  for (int step = 0; step < 6000; ++step) {
    if (live.empty() || random() % 3 != 0) {
      // Mostly the zone's classes, and some blocks for the heap.
      const size_t size = 1 + (random() % 16 == 0 ? random() % 40000 : random() % 600);
      auto* bytes = static_cast<uint8_t*>(ka_malloc(size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % ZONE_ALIGNMENT, 0U);
      const auto fill = static_cast<uint8_t>(step);
      std::fill_n(bytes, size, fill);
      live.push_back({bytes, size, fill});
    } else {
      const size_t victim = random() % live.size();
      ASSERT_TRUE(intact(live[victim])) << step;
      ka_free(live[victim].bytes);
      live[victim] = live.back();
      live.pop_back();
    }
  }
  for (const block& b : live) {
    EXPECT_TRUE(intact(b));
    ka_free(b.bytes);
  }
  EXPECT_EQ(ka_malloc(0), nullptr);
}

// The heap is asked only once the carving and the preset large blocks are used up.
TEST(Zone, ServesSmallBlocksFromTheLargePresetsBeforeTheHeap) {
  constexpr size_t PAGES = 20;
  constexpr size_t REQUEST = 16;
  constexpr std::array<uint16_t, 11> ONE_LARGE_OF_EACH{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  constexpr size_t PRESET_BYTES = (ZONE_ALIGNMENT + 8192) + (ZONE_ALIGNMENT + 65536);
  constexpr size_t CARVED = (PAGES * ZONE_PAGE_SIZE - PRESET_BYTES) / (ZONE_ALIGNMENT + REQUEST);
  static std::atomic<int> heap_blocks = 0;
  const dravex_get_memory_fn counting_get = [](uint32_t size, void** address) -> uint32_t {
    ++heap_blocks;
    *address = std::malloc(size);
    return *address ? 0 : 1;
  };
  const dravex_free_memory_fn counting_free = [](void* address, uint32_t) -> uint32_t {
    std::free(address);
    return 0;
  };
  ASSERT_EQ(mpool_init(PAGES, ONE_LARGE_OF_EACH), SUCCESS);
  ASSERT_EQ(set_customed_interface(DRAVEX_SLOT_GET_MEMORY, reinterpret_cast<void*>(counting_get)), SUCCESS);
  ASSERT_EQ(set_customed_interface(DRAVEX_SLOT_FREE_MEMORY, reinterpret_cast<void*>(counting_free)), SUCCESS);

  heap_blocks = 0;
  std::vector<void*> blocks;
  while (heap_blocks == 0 && blocks.size() <= CARVED + 2) blocks.push_back(ka_malloc(REQUEST));
  EXPECT_EQ(blocks.size(), CARVED + 3) << "the carving, an 8 KiB block, a 64 KiB block, then the heap";
  // A preset block goes back to its list, and is the next to serve.
  void* const large = blocks[blocks.size() - 2];
  ka_free(large);
  EXPECT_EQ(ka_malloc(REQUEST), large);
  EXPECT_EQ(heap_blocks, 1);

  for (void* block : blocks) ka_free(block);
  clear_customed_interface(DRAVEX_SLOT_GET_MEMORY);
  clear_customed_interface(DRAVEX_SLOT_FREE_MEMORY);
  mpool_uninit();
}

TEST(Zone, AnswersNullWhenMemoryRunsOut) {
  zone_fixture zone;
  constexpr size_t beyond_any_heap = std::numeric_limits<size_t>::max() - 1;
  EXPECT_EQ(ka_malloc(beyond_any_heap), nullptr);
}

TEST(Zone, FreeRecordsArePoisonedUnderAddressSanitizer) {
  if (!__asan_address_is_poisoned) GTEST_SKIP() << "not built with AddressSanitizer";
  zone_fixture zone;
  void* block = ka_malloc(40);
  EXPECT_FALSE(__asan_address_is_poisoned(block));
  ka_free(block);
  EXPECT_TRUE(__asan_address_is_poisoned(block));

  struct record {
    uint64_t a, b;
  };
  slab<record> records;
  records.create(8);
  slab_ptr<record> taken = records.make();
  record* address = taken.get();
  EXPECT_FALSE(__asan_address_is_poisoned(address));
  taken.reset();
  EXPECT_TRUE(__asan_address_is_poisoned(address));
}

TEST(Containers, AgreeWithTheStandardOnesUnderRandomChanges) {
  zone_fixture zone;
  std::mt19937 random{2};
  map<uint32_t, std::string> ours;
  std::map<uint32_t, std::string> model;
  set<uint32_t> our_set;
  std::set<uint32_t> model_set;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t key = random() % 500;
    switch (random() % 3) {
      case 0: {
        const std::string value = std::to_string(step);
        EXPECT_EQ(map_insert_node(ours, key, value),
                  model.try_emplace(key, value).second ? SUCCESS : MAP_DUPLICATE_KEY);
        EXPECT_EQ(set_insert_node(our_set, key), model_set.insert(key).second ? SUCCESS : MAP_DUPLICATE_KEY);
        break;
      }
      case 1:
        EXPECT_EQ(map_erase_node(ours, key), model.erase(key) ? SUCCESS : MAP_KEY_NOT_FOUND);
        EXPECT_EQ(set_erase_node(our_set, key), model_set.erase(key) ? SUCCESS : MAP_KEY_NOT_FOUND);
        break;
      default: {
        const std::string* found = map_find_node(ours, key);
        const auto expected = model.find(key);
        ASSERT_EQ(found != nullptr, expected != model.end());
        EXPECT_TRUE(!found || *found == expected->second);
      }
    }
  }
  EXPECT_TRUE(std::ranges::equal(ours, model));
  EXPECT_TRUE(std::ranges::equal(our_set, model_set));
}

TEST(Queue, AgreesWithADequeUnderRandomPushesPopsAndWithdrawals) {
  std::mt19937 random{3};
  queue<int> ours{16};
  std::deque<int> model;
  for (int step = 0; step < 20000; ++step) {
    switch (random() % 4) {
      case 0:
        ours.push(step);
        model.push_back(step);
        break;
      case 1: {
        int value = step;
        const result pushed = ours.push_without_alloc(value);
        if (pushed == SUCCESS) model.push_back(step);
        break;
      }
      case 2: {
        const auto popped = ours.pop();
        ASSERT_EQ(popped.has_value(), !model.empty());
        if (popped) {
          EXPECT_EQ(*popped, model.front());
          model.pop_front();
        }
        break;
      }
      default: {
        const int value = model.empty() ? -1 : model[random() % model.size()];
        const bool withdrawn = ours.withdraw(value);
        EXPECT_EQ(withdrawn, value != -1);
        if (withdrawn) model.erase(std::ranges::find(model, value));
      }
    }
    ours.adapt_reserve();
    ASSERT_EQ(ours.empty(), model.empty());
  }
}

TEST(Bitmap, AgreesWithAnArrayOfBitsInBothOrders) {
  std::mt19937 random{4};
  for (const uint32_t count : {1U, 7U, 8U, 9U, 1000U}) {
    bitmap ordinary{count};
    bitmap emule{count};
    std::vector<bool> model(count);
    for (int step = 0; step < 3000; ++step) {
      const uint32_t index = random() % (count + 2);
      const bool value = random() % 2 == 0;
      const result expected = index < count ? SUCCESS : FAILURE;
      ASSERT_EQ(ordinary.set(index, value), expected);
      ASSERT_EQ(emule.emule_set(index, value), expected);
      if (index < count) model[index] = value;
    }
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(ordinary.at(i), model[i]);
      ASSERT_EQ(emule.emule_at(i), model[i]);
      // Byte i / 8, from the top bit in one order and from the bottom bit in the other.
      ASSERT_EQ((ordinary.bits()[i / 8] >> (7 - i % 8) & 1) == 1, model[i]);
      ASSERT_EQ((emule.bits()[i / 8] >> (i % 8) & 1) == 1, model[i]);
    }
    EXPECT_FALSE(ordinary.at(count));
    EXPECT_EQ(ordinary.all_none(), std::ranges::none_of(model, std::identity{}));
    const uint32_t first = count / 3;
    const uint32_t last = count - 1;
    EXPECT_EQ(ordinary.range_is_all_set(first, last),
              std::all_of(model.begin() + first, model.end(), std::identity{}));
    EXPECT_FALSE(ordinary.range_is_all_set(first, count));
  }
}

}  // namespace
}  // namespace dravex
