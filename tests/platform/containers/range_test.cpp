#include <bitset>
#include <random>

#include <gtest/gtest.h>

#include "platform/containers/range_list.h"

namespace dravex {
namespace {

constexpr uint32_t UNITS = 64;
using unit_set = std::bitset<UNITS>;

unit_set units_of(range run) {
  unit_set units;
  for (uint32_t unit = run.index; unit < run.end(); ++unit) units.set(unit);
  return units;
}

// Also checks that the list is in its one canonical form.
unit_set units_of(const range_list& list) {
  unit_set units;
  int64_t previous_end = -1;
  for (const range run : list) {
    EXPECT_TRUE(!run.empty() && run.index > previous_end);
    previous_end = run.end();
    units |= units_of(run);
  }
  return units;
}

TEST(RangeList, AgreesWithASetOfUnitsUnderRandomChanges) {
  std::mt19937 random{7};
  std::array<range_list, 2> lists;
  std::array<unit_set, 2> models;
  for (int step = 0; step < 5000; ++step) {
    const range run{static_cast<uint32_t>(random() % (UNITS - 12)), static_cast<uint32_t>(random() % 13)};
    const unit_set units = units_of(run);
    range_list& list = lists[step % 2];
    unit_set& model = models[step % 2];

    ASSERT_EQ(range_list_is_include(list, run), units.any() && (model & units) == units);
    ASSERT_EQ(range_list_is_relevant(list, run), (model & units).any());
    if (random() % 2) {
      list.add(run);
      model |= units;
    } else {
      list.remove(run);
      model &= ~units;
    }
    ASSERT_EQ(units_of(list), model);
    ASSERT_EQ(range_list_get_total_num(list), model.count());
    ASSERT_EQ(units_of(get_range_list_overlap_list(lists[0], lists[1])), models[0] & models[1]);
    ASSERT_EQ(range_list_is_contained(lists[0], lists[1]), (models[1] & ~models[0]).none());
  }
}

TEST(RangeList, AdjustingByAnEmptyListRestrictsNothing) {
  range_list list{UNSIZED_FILE_RANGE};
  range_list_adjust(list, {});
  EXPECT_EQ(list, range_list{UNSIZED_FILE_RANGE});
  range_list_adjust(list, {{10, 5}, {50, 5}});
  EXPECT_EQ(list, (range_list{{10, 5}, {50, 5}}));
}

TEST(RangeList, FindsRuns) {
  const range_list list{{5, 8}, {20, 8}, {30, 2}};
  EXPECT_EQ(range_list_get_first_overlap_range(list, {10, 15}), (range{10, 3}));
  EXPECT_EQ(range_list_get_first_overlap_range(list, {13, 7}), range{});
  EXPECT_EQ(range_list_get_lasted_node(list, 6), (range{20, 8}));
  EXPECT_EQ(range_list_get_max_node(list), (range{5, 8}));
  EXPECT_EQ(range_list_is_head_relevant(list, {6, 2}), head_relevance::reaches_beyond);
  EXPECT_EQ(range_list_is_head_relevant(list, {6, 7}), head_relevance::ends_within);
  EXPECT_EQ(range_list_is_head_relevant(list, {4, 7}), head_relevance::absent);
}

TEST(Range, ConvertsBetweenBytesAndUnits) {
  constexpr uint64_t SIZE = 100000;
  EXPECT_EQ(pos_length_to_range(65535, 2, SIZE), (range{0, 2}));
  EXPECT_EQ(pos_length_to_range(65536, 0, SIZE), (range{1, 0}));
  EXPECT_EQ(pos_length_to_range(SIZE, 1, SIZE), range{});
  EXPECT_EQ(pos_length_to_range2(1, 131072, 10 * DATA_UNIT_SIZE), (range{1, 1}));
  EXPECT_EQ(pos_length_to_range2(65536, 34464, SIZE), (range{1, 1}));
  EXPECT_EQ(pos_length_to_valid_range(1, 5 * DATA_UNIT_SIZE, 10 * SIZE, 2 * DATA_UNIT_SIZE), (range{2, 2}));
  EXPECT_EQ(range_to_length({1, 1}, SIZE), 34464);
  EXPECT_EQ(range_to_length({2, 1}, SIZE), 0);
  EXPECT_EQ(range_to_length({1, 70000}, 0), 70000ULL * DATA_UNIT_SIZE);
}

}  // namespace
}  // namespace dravex
