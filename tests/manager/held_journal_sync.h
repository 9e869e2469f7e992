// A sync of the task store's journal caught halfway, for the tests of what answers meanwhile.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "manager/manager_loop.h"
#include "manager/store_journal.h"
#include "support/file_faults.h"

namespace dravex::test {

// Holds the first sync of the store's journal that the store's syncer makes, while the manager's thread
// answers queries, until it is released.
class held_journal_sync {
 public:
  held_journal_sync()
      : faults_{[this](file_call& call) {
          if (call.op != file_op::SYNC || zo_is_manager_thread() ||
              call.path.find(STORE_JOURNAL_NAME) == std::string::npos)
            return 0;
          std::unique_lock held{lock_};
          if (std::exchange(caught_, true)) return 0;
          changed_.notify_all();
          changed_.wait(held, [this] { return released_; });
          return 0;
        }} {}
  ~held_journal_sync() { release(); }
  held_journal_sync(const held_journal_sync&) = delete;
  held_journal_sync& operator=(const held_journal_sync&) = delete;

  void wait_until_caught() {
    std::unique_lock held{lock_};
    changed_.wait(held, [this] { return caught_; });
  }
  void release() {
    {
      const std::scoped_lock held{lock_};
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool caught_ = false;
  bool released_ = false;
  file_faults faults_;
};

}  // namespace dravex::test
