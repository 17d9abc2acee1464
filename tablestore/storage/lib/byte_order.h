// Little-endian reading and writing of integers and doubles at any byte address: the stored form
// of values in records, keys, headers and frames. Big-endian index keys are written by
// index_keys.h.
#pragma once

#include <bit>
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

}  // namespace tablestore
