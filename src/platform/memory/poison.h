// Tells AddressSanitizer what the pools know, or they would hide every use after free. Otherwise does
// nothing.
#pragma once

#include <cstddef>

// The functions are weak, so one test at run time serves every compiler and every kind of build. Their names
// are the sanitizers' own, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
[[gnu::weak, gnu::visibility("default")]] void __asan_poison_memory_region(const volatile void*, size_t);
[[gnu::weak, gnu::visibility("default")]] void __asan_unpoison_memory_region(const volatile void*, size_t);
[[gnu::weak, gnu::visibility("default")]] void __lsan_register_root_region(const void*, size_t);
[[gnu::weak, gnu::visibility("default")]] void __lsan_unregister_root_region(const void*, size_t);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace dravex {

inline void poison(const void* address, size_t size) {
  if (__asan_poison_memory_region) __asan_poison_memory_region(address, size);
}

inline void unpoison(const void* address, size_t size) {
  if (__asan_unpoison_memory_region) __asan_unpoison_memory_region(address, size);
}

// The leak checker does not look for pointers in mapped pages unless it is told to.
inline void show_to_leak_checker(const void* address, size_t size) {
  if (__lsan_register_root_region) __lsan_register_root_region(address, size);
}

inline void hide_from_leak_checker(const void* address, size_t size) {
  if (__lsan_unregister_root_region) __lsan_unregister_root_region(address, size);
}

}  // namespace dravex
