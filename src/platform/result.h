// The result code that every fallible operation answers, and the few tools that pass it along.
#pragma once

#include <cerrno>
#include <cstdint>
#include <new>

namespace dravex {

// Converts to the uint32_t of the C interface by itself; the way back is explicit: result{code}.
enum [[nodiscard]] result : uint32_t{
    SUCCESS = 0,
    FAILURE = 0xFFFFFFFF,      // -1: no code of its own
    TIMED_OUT = 0xFFFFFFFF,    // -1 in a callback; also how a timer fires
    CANCELLED = 0xFFFFFFFE,    // -2 in a callback
    WOULD_BLOCK = 0xFFFFFFFE,  // -2 from a socket call
#define DRAVEX_CODE(name, value) name = (value),
#define DRAVEX_NAMED_CODE(name, value, padding) name = (value),
#include <dravex/result_codes.def>
#undef DRAVEX_NAMED_CODE
#undef DRAVEX_CODE
};

inline result from_errno(int error = errno) {
  return static_cast<result>(error);
}

// Says that a failure changes nothing for the caller.
constexpr void ignore_result(result /*code*/) {}

// Runs the body of an export or a thread: the standard library may throw, and nothing may cross those.
template <typename Body>
result guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return OUT_OF_MEMORY;
  } catch (...) {
    return FAILURE;
  }
}

}  // namespace dravex

// Returns from the calling function with the code of a failed step.
#define DRAVEX_TRY(...)                                                                     \
  do {                                                                                      \
    if (const ::dravex::result try_code_ = (__VA_ARGS__); try_code_ != ::dravex::SUCCESS) { \
      return try_code_;                                                                     \
    }                                                                                       \
  } while (false)
