// Marks memory a pool keeps but has not handed out as unusable for the address sanitizer, so
// that a use of a freed or never-handed-out area is reported as one of freed heap memory would
// be. Without the sanitizer both calls do nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define RTL_MEMORY_POISON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RTL_MEMORY_POISON_ASAN 1
#endif
#endif

#ifdef RTL_MEMORY_POISON_ASAN
#include <sanitizer/asan_interface.h>
#endif

// The Size bytes at Address may not be touched until UnpoisonMemory gives them back.
inline void PoisonMemory(const volatile void* Address, size_t Size) {
#ifdef RTL_MEMORY_POISON_ASAN
  ASAN_POISON_MEMORY_REGION(Address, Size);
#else
  (void)Address;
  (void)Size;
#endif
}

inline void UnpoisonMemory(const volatile void* Address, size_t Size) {
#ifdef RTL_MEMORY_POISON_ASAN
  ASAN_UNPOISON_MEMORY_REGION(Address, Size);
#else
  (void)Address;
  (void)Size;
#endif
}
