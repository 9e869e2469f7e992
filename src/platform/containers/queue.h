// A first-in first-out queue between threads. It keeps spare nodes, so that steady traffic allocates
// nothing, and can fit that reserve to the load. Any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/result.h"

namespace dravex {

template <typename Value>
class queue {
 public:
  // The reserve never shrinks below this number of nodes.
  explicit queue(size_t reserve) : spare_(reserve), least_nodes_{reserve} {}

  void push(Value value) {
    const std::scoped_lock held{lock_};
    if (spare_.empty()) spare_.emplace_back();
    fill_spare_node(value);
  }

  // Leaves the value alone when it answers QUEUE_NO_ROOM.
  result push_without_alloc(Value& value) {
    const std::scoped_lock held{lock_};
    if (spare_.empty()) return QUEUE_NO_ROOM;
    fill_spare_node(value);
    return SUCCESS;
  }

  [[nodiscard]] std::optional<Value> pop() {
    const std::scoped_lock held{lock_};
    if (values_.empty()) return std::nullopt;
    spare_.splice(spare_.begin(), values_, values_.begin());
    return std::exchange(spare_.front(), Value{});
  }

  // Takes a value back; false when a consumer has it already.
  bool withdraw(const Value& value) {
    const std::scoped_lock held{lock_};
    const auto node = std::ranges::find(values_, value);
    if (node == values_.end()) return false;
    spare_.splice(spare_.begin(), values_, node);
    return true;
  }

  // One observation of the load. A queue that stays nearly full grows by half; one that stays more than half
  // empty is halved.
  void adapt_reserve() {
    const std::scoped_lock held{lock_};
    const size_t nodes = values_.size() + spare_.size();
    seen_full_ = spare_.size() <= 1 ? seen_full_ + 1 : 0;
    seen_empty_ = 2 * values_.size() < nodes ? seen_empty_ + 1 : 0;
    if (seen_full_ == OBSERVATIONS) {
      set_node_count(std::max(nodes * 3 / 2, nodes + 1));
    } else if (seen_empty_ == OBSERVATIONS) {
      set_node_count(std::max(nodes / 2, least_nodes_));
    }
  }

  [[nodiscard]] bool empty() const {
    const std::scoped_lock held{lock_};
    return values_.empty();
  }

  [[nodiscard]] size_t room() const {
    const std::scoped_lock held{lock_};
    return spare_.size();
  }

 private:
  static constexpr int OBSERVATIONS = 12;

  void fill_spare_node(Value& value) {
    spare_.front() = std::move(value);
    values_.splice(values_.end(), spare_, spare_.begin());
  }

  void set_node_count(size_t nodes) {
    spare_.resize(nodes - values_.size());
    seen_full_ = seen_empty_ = 0;
  }

  mutable std::mutex lock_;
  std::list<Value> values_;
  std::list<Value> spare_;
  size_t least_nodes_;
  int seen_full_ = 0;
  int seen_empty_ = 0;
};

}  // namespace dravex
