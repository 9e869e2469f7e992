// What the fuzz targets share: views of the input, and the check of a promise that a reader makes about
// what it gives back. A broken promise aborts, which both libFuzzer and the replay count as a failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace dravex::fuzz {

inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const uint8_t> bytes_of(const uint8_t* data, size_t size) {
  return {data, size};
}

// Takes the first byte off the input, for a target that tries its bytes in more than one way; 0 when empty.
inline uint8_t take_selector(std::span<const uint8_t>& input) {
  if (input.empty()) return 0;
  const uint8_t selector = input.front();
  input = input.subspan(1);
  return selector;
}

inline void expect(bool promise_holds, const char* promise) {
  if (promise_holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace dravex::fuzz

#define DRAVEX_FUZZ_EXPECT(condition) ::dravex::fuzz::expect((condition), #condition)
