// Sets of data units as sorted runs, and the operations between them.
#include "platform/containers/range_list.h"

#include <algorithm>

#include "platform/assert.h"
#include "platform/os/random.h"

namespace dravex {
namespace {

// Ascending, none empty, and neither overlapping nor touching: the form that makes equal sets equal lists.
template <typename Run>
bool is_canonical(const std::vector<Run>& runs) {
  // Runs that merely touch, such as 0 to 2 and 2 to 5, count as a breach, and so do runs out of
  // order.
  const auto touching = [](const Run& before, const Run& after) { return before.end() >= after.index; };
  return std::ranges::none_of(runs, &Run::empty) && std::ranges::adjacent_find(runs, touching) == runs.end();
}

}  // namespace

// Starts and ends both ascend in a canonical list, so either can be searched by bisection. From
// `first` up to `last` lie the runs that overlap or touch the new one, and they merge into one.
// Adding {2, 3} to {0, 2}, {5, 2} gives {0, 7}.
template <typename Position>
void basic_range_list<Position>::add(value_type run) {
  if (run.empty()) return;
  const auto first = std::ranges::lower_bound(runs_, run.index, {}, &value_type::end);
  const auto last = std::ranges::upper_bound(runs_, run.end(), {}, &value_type::index);
  if (first == last) {
    runs_.insert(first, run);
    DRAVEX_ASSERT(is_canonical(runs_));
    return;
  }
  *first = value_type::between(std::min(first->index, run.index), std::max((last - 1)->end(), run.end()));
  runs_.erase(first + 1, last);
  DRAVEX_ASSERT(is_canonical(runs_));
}

template <typename Position>
void basic_range_list<Position>::remove(value_type run) {
  if (run.empty()) return;
  // A run that ends exactly at `run.index` loses nothing, so the search passes over it, unlike the
  // one in `add`.
  const const_iterator first = first_reaching(run.index);
  const const_iterator last = std::ranges::lower_bound(runs_, run.end(), {}, &value_type::index);
  if (first == last) return;
  // Both remainders are worked out before the erase invalidates the iterators. Removing {3, 2}
  // from {0, 10} keeps {0, 3} and {5, 5}; a side with nothing left comes out empty and is not
  // inserted.
  const auto kept_before = value_type::between(first->index, run.index);
  const auto kept_after = value_type::between(run.end(), (last - 1)->end());
  auto gap = runs_.erase(first, last);
  // The later piece goes in first, so that inserting the earlier one at the same place puts it in
  // front.
  if (!kept_after.empty()) gap = runs_.insert(gap, kept_after);
  if (!kept_before.empty()) runs_.insert(gap, kept_before);
  DRAVEX_ASSERT(is_canonical(runs_));
}

template <typename Position>
auto basic_range_list<Position>::first_reaching(Position position) const -> const_iterator {
  // The run found either holds `position` or is the first one after it.
  return std::ranges::upper_bound(runs_, position, {}, &value_type::end);
}

// The member templates are defined in this source file, so a further position type needs its own
// instantiation here.
template class basic_range_list<uint32_t>;
template class basic_range_list<uint64_t>;

void range_list_add_range_list(range_list& list, const range_list& other) {
  for (const range run : other) list.add(run);
}

void range_list_delete_range_list(range_list& list, const range_list& other) {
  // Removing runs while looping over the same list would invalidate the loop's iterators.
  if (&list == &other) return list.clear();
  for (const range run : other) list.remove(run);
}

void range_list_pop_first_range(range_list& list) {
  if (!list.empty()) list.remove(list.front());
}

void range_list_adjust(range_list& list, const range_list& other) {
  // An empty `other` means no restriction, and the list stays as it is.
  if (!other.empty()) list = get_range_list_overlap_list(list, other);
}

range_list get_range_list_overlap_list(const range_list& a, const range_list& b) {
  range_list overlap;
  for (const range run : a) {
    // The bisection skips the runs of `b` that end before this one begins. {0, 10} against {2, 3},
    // {8, 5} yields {2, 3}, {8, 2}.
    for (auto other = b.first_reaching(run.index); other != b.end() && other->index < run.end(); ++other) {
      overlap.add(relevant_range(run, *other));
    }
  }
  return overlap;
}

range_list range_list_without(range_list list, const range_list& other) {
  range_list_delete_range_list(list, other);
  return list;
}

uint32_t range_list_get_total_num(const range_list& list) {
  // The runs are disjoint and their ends fit the type, so the sum fits too.
  uint32_t total = 0;
  for (const range run : list) total += run.num;
  return total;
}

bool range_list_is_include(const range_list& list, range units) {
  // Runs never touch, so a range that is fully covered lies within a single run and the first
  // overlap is enough to tell.
  return !units.empty() && range_list_get_first_overlap_range(list, units) == units;
}

bool range_list_is_relevant(const range_list& list, range units) {
  return !range_list_get_first_overlap_range(list, units).empty();
}

bool range_list_is_contained(const range_list& list, const range_list& other) {
  return std::ranges::all_of(other, [&](range run) { return range_list_is_include(list, run); });
}

head_relevance range_list_is_head_relevant(const range_list& list, range units) {
  if (units.empty()) return head_relevance::reaches_beyond;
  const auto run = list.first_reaching(units.index);
  if (run == list.end() || run->index > units.index) return head_relevance::absent;
  // With a run {0, 8}, the units {4, 4} answer `ends_within` and {4, 2} answer `reaches_beyond`.
  return run->end() <= units.end() ? head_relevance::ends_within : head_relevance::reaches_beyond;
}

range range_list_get_first_overlap_range(const range_list& list, range units) {
  const auto run = list.first_reaching(units.index);
  // The run found may start after `units`; the intersection is then empty.
  return run == list.end() ? range{} : relevant_range(*run, units);
}

range range_list_get_lasted_node(const range_list& list, uint32_t from_index) {
  // The search goes by where runs start, so one that began earlier is passed over even if it holds
  // `from_index`: with {0, 8}, {20, 4}, index 4 gives {20, 4}.
  const auto run = std::ranges::lower_bound(list, from_index, {}, &range::index);
  return run == list.end() ? range{} : *run;
}

range range_list_get_max_node(const range_list& list) {
  // Among runs of equal length the lowest one wins.
  return list.empty() ? range{} : *std::ranges::max_element(list, {}, &range::num);
}

range range_list_get_rand_node(const range_list& list) {
  // The draw is over runs, not units, so a run's length carries no weight.
  return list.empty() ? range{} : list.begin()[ka_rand() % list.size()];
}

}  // namespace dravex
