// Reading and writing of numbers at any byte address. Little-endian is the stored form of values
// in records, headers and frames; big-endian is the form of index keys (index_keys.h builds them)
// and of the cipher's block halves.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tablestore {

template <typename T>
requires std::is_arithmetic_v<T>
inline T ReadLE(const void* Source) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, Source, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  }
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <typename T>
requires std::is_arithmetic_v<T>
inline void WriteLE(void* Target, T Value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &Value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  }
  std::memcpy(Target, bytes, sizeof(T));
}

// One load and one byte swap: the compiler does not see a loop of byte shifts as that, and index
// keys are compared a word at a time through this.
template <std::unsigned_integral T>
inline T ReadBE(const void* Source) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  T value;
  std::memcpy(&value, Source, sizeof(T));
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(T) == 8) value = static_cast<T>(__builtin_bswap64(value));
    if constexpr (sizeof(T) == 4) value = static_cast<T>(__builtin_bswap32(value));
    if constexpr (sizeof(T) == 2) value = static_cast<T>(__builtin_bswap16(value));
  }
  return value;
}

template <std::unsigned_integral T>
inline void WriteBE(void* Target, T Value) {
  auto* bytes = static_cast<unsigned char*>(Target);
  for (size_t i = sizeof(T); i-- > 0;) {
    bytes[i] = static_cast<unsigned char>(Value);
    Value = static_cast<T>(Value >> 8);
  }
}

}  // namespace tablestore
