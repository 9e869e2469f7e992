// How the threads of a loop wait: asleep until whoever changes what they wait for wakes them, or until a
// deadline that the waiter chose.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dravex {

class notice {
 public:
  // Sleeps until `ready` holds. Whoever makes it true calls a wake function afterwards, holding no lock that
  // `ready` takes. Answers true, so that callers may loop on it.
  template <typename Condition>
  bool wait(Condition ready) {
    std::unique_lock held{lock_};
    changed_.wait(held, ready);
    return true;
  }

  // As `wait`, but for this long at most. Answers whether `ready` holds.
  template <typename Condition>
  bool wait_for(std::chrono::milliseconds longest, Condition ready) {
    std::unique_lock held{lock_};
    return changed_.wait_for(held, longest, ready);
  }

  void wake_one() {
    let_waiters_fall_asleep();
    changed_.notify_one();
  }

  void wake_all() {
    let_waiters_fall_asleep();
    changed_.notify_all();
  }

 private:
  // A waiter that has just found `ready` false still holds the lock, and would miss the signal.
  void let_waiters_fall_asleep() { const std::scoped_lock held{lock_}; }

  std::mutex lock_;
  std::condition_variable changed_;
};

}  // namespace dravex
