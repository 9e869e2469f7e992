// A table that one thread publishes and any thread reads, without a post or a mutex. The writer never
// waits: when it meets a reader it skips its update.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "platform/os/clock.h"
#include "platform/result.h"

namespace dravex {

template <typename Data>
class rw_sharebrd {
 public:
  // Access to the data for as long as it lives. A refused claim is false and has no data.
  template <typename View>
  class [[nodiscard]] claim {
   public:
    claim() = default;
    claim(claim&& other) noexcept : board_{std::exchange(other.board_, nullptr)}, share_{other.share_} {}
    ~claim() {
      if (board_) board_->holders_.fetch_sub(share_, std::memory_order_release);
    }

    explicit operator bool() const { return board_ != nullptr; }
    result status() const { return board_ ? SUCCESS : LOCK_SHAREBRD_FAILED; }
    View& operator*() const { return board_->data_; }
    View* operator->() const { return &board_->data_; }

   private:
    friend rw_sharebrd;
    claim(rw_sharebrd& board, uint32_t share) : board_{&board}, share_{share} {}

    rw_sharebrd* board_ = nullptr;
    uint32_t share_ = 0;
  };
  using write_claim = claim<Data>;
  using read_claim = claim<const Data>;

  rw_sharebrd() = default;
  explicit rw_sharebrd(Data data) : data_{std::move(data)} {}

  // Refused while anyone reads.
  write_claim begin_write_data() {
    for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt) {
      uint32_t nobody = 0;
      if (holders_.compare_exchange_strong(nobody, WRITER, std::memory_order_acquire)) return {*this, WRITER};
    }
    return {};
  }

  // Refused during a write.
  read_claim begin_read_data() {
    uint32_t holders = holders_.load(std::memory_order_relaxed);
    while (holders != WRITER) {
      if (holders_.compare_exchange_weak(holders, holders + READER, std::memory_order_acquire))
        return {*this, READER};
    }
    return {};
  }

  // Waits for a write to end.
  read_claim begin_read_data_block() {
    for (;; ka_sleep(READ_RETRY)) {
      if (read_claim reading = begin_read_data()) return reading;
    }
  }

 private:
  static constexpr uint32_t READER = 1;
  static constexpr uint32_t WRITER = 1U << 31;
  static constexpr int WRITE_ATTEMPTS = 2;
  static constexpr std::chrono::milliseconds READ_RETRY{1};

  std::atomic<uint32_t> holders_{0};  // WRITER, or the number of readers
  Data data_{};
};

}  // namespace dravex
