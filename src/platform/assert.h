// Checks of the invariants that the rest of the code relies on. The sanitizer and fuzz builds run them and
// stop at the first broken one; release builds compile them out, so a check may cost what it needs.
#pragma once

namespace dravex {

[[noreturn]] void invariant_broken(const char* condition, const char* file, int line) noexcept;

}  // namespace dravex

#ifdef DRAVEX_CHECK_INVARIANTS
#define DRAVEX_ASSERT(...) \
  ((__VA_ARGS__) ? static_cast<void>(0) : ::dravex::invariant_broken(#__VA_ARGS__, __FILE__, __LINE__))
#else
// Still parsed and type-checked, never evaluated.
#define DRAVEX_ASSERT(...) static_cast<void>(sizeof(static_cast<bool>(__VA_ARGS__)))
#endif
