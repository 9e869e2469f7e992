// A set of data units, held as sorted runs. A list belongs to one thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "platform/containers/range.h"

namespace dravex {

// The runs ascend, are never empty and neither overlap nor touch, so equal sets are equal lists.
// A change invalidates iterators: walk a copy to change a list while walking it.
template <typename Position>
class basic_range_list {
 public:
  using value_type = basic_range<Position>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  basic_range_list() = default;
  basic_range_list(std::initializer_list<value_type> runs) {
    for (const value_type run : runs) add(run);
  }

  void add(value_type run);
  void remove(value_type run);
  void clear() { runs_.clear(); }

  // The first run that holds the position or lies behind it.
  [[nodiscard]] const_iterator first_reaching(Position position) const;

  [[nodiscard]] const_iterator begin() const { return runs_.begin(); }
  [[nodiscard]] const_iterator end() const { return runs_.end(); }
  [[nodiscard]] value_type front() const { return runs_.front(); }
  [[nodiscard]] value_type back() const { return runs_.back(); }
  [[nodiscard]] bool empty() const { return runs_.empty(); }
  [[nodiscard]] size_t size() const { return runs_.size(); }
  bool operator==(const basic_range_list&) const = default;

 private:
  std::vector<value_type> runs_;
};

extern template class basic_range_list<uint32_t>;
extern template class basic_range_list<uint64_t>;
using range_list = basic_range_list<uint32_t>;
using exact_range_list = basic_range_list<uint64_t>;

void range_list_add_range_list(range_list& list, const range_list& other);
void range_list_delete_range_list(range_list& list, const range_list& other);
void range_list_pop_first_range(range_list& list);

// Cuts the list down to the units that are also in other. An empty other means no restriction.
void range_list_adjust(range_list& list, const range_list& other);

[[nodiscard]] range_list get_range_list_overlap_list(const range_list& a, const range_list& b);
[[nodiscard]] range_list range_list_without(range_list list, const range_list& other);
[[nodiscard]] uint32_t range_list_get_total_num(const range_list& list);

// No list includes, or shares a unit with, an empty range.
[[nodiscard]] bool range_list_is_include(const range_list& list, range units);
[[nodiscard]] bool range_list_is_relevant(const range_list& list, range units);
[[nodiscard]] bool range_list_is_contained(const range_list& list, const range_list& other);

// How the run that holds a range's first unit ends.
enum class head_relevance {
  reaches_beyond,  // also for an empty range
  ends_within,
  absent,
};
[[nodiscard]] head_relevance range_list_is_head_relevant(const range_list& list, range units);

// These answer an empty range when there is no such run.
[[nodiscard]] range range_list_get_first_overlap_range(const range_list& list, range units);
[[nodiscard]] range range_list_get_lasted_node(const range_list& list, uint32_t from_index);
[[nodiscard]] range range_list_get_max_node(const range_list& list);
[[nodiscard]] range range_list_get_rand_node(const range_list& list);

}  // namespace dravex
