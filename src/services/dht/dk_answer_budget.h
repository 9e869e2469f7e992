// What the node networks may send in answer to queries. A query's source address is not proven, so answers
// draw on a byte budget for each address and on one for all: a stream of queries forged in a victim's name
// makes us send that victim a few KiB a second at most. Core thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace dravex {

struct byte_rate {
  uint32_t per_second;
  uint32_t burst;
};

inline constexpr byte_rate DK_ANSWERS_TO_ONE_ADDRESS{.per_second = 2048, .burst = 4096};
inline constexpr byte_rate DK_ANSWERS_IN_ALL{.per_second = 32768, .burst = 65536};
// Addresses with budgets in use; more distinct askers than this wait until one of them is forgotten.
inline constexpr size_t DK_ANSWERED_ADDRESSES = 1024;

class dk_answer_budget {
 public:
  explicit dk_answer_budget(size_t most_addresses = DK_ANSWERED_ADDRESSES)
      : most_addresses_{most_addresses} {}

  // Takes the bytes from both budgets, or from neither and answers false.
  [[nodiscard]] bool take(uint64_t peer, size_t bytes);

 private:
  struct bucket {
    double bytes = 0;
    uint32_t filled_ms = 0;  // of the monotonic clock
  };

  static bool draw(bucket& from, byte_rate rate, size_t bytes, uint32_t now_ms);
  void forget_full_buckets(uint32_t now_ms);

  size_t most_addresses_;
  bool started_ = false;
  bucket all_;
  std::unordered_map<uint64_t, bucket> by_peer_;
};

}  // namespace dravex
