// Ownership of a file or socket descriptor.
#pragma once

#include <utility>

#include "platform/result.h"

namespace dravex {

inline constexpr int NO_DESCRIPTOR = -1;

template <result (*Close)(int)>
class unique_descriptor {
 public:
  unique_descriptor() = default;
  explicit unique_descriptor(int descriptor) : descriptor_{descriptor} {}
  unique_descriptor(unique_descriptor&& other) noexcept : descriptor_{other.release()} {}
  unique_descriptor& operator=(unique_descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~unique_descriptor() { reset(); }

  [[nodiscard]] int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ != NO_DESCRIPTOR; }

  [[nodiscard]] int release() { return std::exchange(descriptor_, NO_DESCRIPTOR); }

  // For callers that must hear of a failed close. The descriptor is gone either way.
  result close() { return *this ? Close(release()) : SUCCESS; }

  void reset(int descriptor = NO_DESCRIPTOR) {
    ignore_result(close());
    descriptor_ = descriptor;
  }

 private:
  int descriptor_ = NO_DESCRIPTOR;
};

}  // namespace dravex
