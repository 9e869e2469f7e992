// Token buckets for the node networks' answers, on the library's monotonic clock.
#include "services/dht/dk_answer_budget.h"

#include <algorithm>
#include <utility>

#include "platform/os/clock.h"

namespace dravex {
namespace {

double refilled(double bytes, byte_rate rate, uint32_t since_ms) {
  return std::min<double>(rate.burst,
                          bytes + static_cast<double>(since_ms) * rate.per_second / MS_PER_SECOND);
}

}  // namespace

bool dk_answer_budget::draw(bucket& from, byte_rate rate, size_t bytes, uint32_t now_ms) {
  from.bytes = refilled(from.bytes, rate, now_ms - from.filled_ms);
  from.filled_ms = now_ms;
  if (from.bytes < static_cast<double>(bytes)) return false;
  from.bytes -= static_cast<double>(bytes);
  return true;
}

// A bucket that has filled again holds nothing that a fresh one would not.
void dk_answer_budget::forget_full_buckets(uint32_t now_ms) {
  std::erase_if(by_peer_, [&](const auto& entry) {
    return refilled(entry.second.bytes, DK_ANSWERS_TO_ONE_ADDRESS, now_ms - entry.second.filled_ms) >=
           DK_ANSWERS_TO_ONE_ADDRESS.burst;
  });
}

bool dk_answer_budget::take(uint64_t peer, size_t bytes) {
  const uint32_t now_ms = ka_monotonic_ms();
  if (!std::exchange(started_, true)) all_ = {.bytes = DK_ANSWERS_IN_ALL.burst, .filled_ms = now_ms};
  if (!by_peer_.contains(peer) && by_peer_.size() >= most_addresses_) {
    forget_full_buckets(now_ms);
    if (by_peer_.size() >= most_addresses_) return false;
  }
  const auto [place, added] =
      by_peer_.try_emplace(peer, bucket{.bytes = DK_ANSWERS_TO_ONE_ADDRESS.burst, .filled_ms = now_ms});
  bucket own = place->second;
  bucket all = all_;
  if (!draw(own, DK_ANSWERS_TO_ONE_ADDRESS, bytes, now_ms) || !draw(all, DK_ANSWERS_IN_ALL, bytes, now_ms)) {
    if (added) by_peer_.erase(place);
    return false;
  }
  place->second = own;
  all_ = all;
  return true;
}

}  // namespace dravex
