// How the threads of a loop wait: never longer than one tick, and no longer than until work is posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dravex {

inline constexpr std::chrono::milliseconds LONGEST_WAIT{10};

class notice {
 public:
  // Answers whether `ready` holds. Whoever makes it true calls a wake function afterwards, holding no lock
  // that `ready` takes.
  template <typename Condition>
  bool wait(Condition ready) {
    std::unique_lock held{lock_};
    return changed_.wait_for(held, LONGEST_WAIT, ready);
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
