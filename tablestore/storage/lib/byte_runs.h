// Finding where two byte ranges of the same length differ: the first and last differing byte,
// and the words they lie in. Stateless free functions; all of them may run on any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tablestore {

// The 8 bytes at Bytes as a word, in the machine's byte order.
inline uint64_t LoadWord(const uint8_t* Bytes) {
  uint64_t word;
  std::memcpy(&word, Bytes, sizeof word);
  return word;
}

// The places of the first and of the last byte that differ in two words loaded by LoadWord
// (Diff is their exclusive or, not zero), counted from the words' first byte.
inline int64_t FirstDifferingInWord(uint64_t Diff) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(Diff) / 8;
  return std::countl_zero(Diff) / 8;
}
inline int64_t LastDifferingInWord(uint64_t Diff) {
  if constexpr (std::endian::native == std::endian::little) return 7 - std::countl_zero(Diff) / 8;
  return 7 - std::countr_zero(Diff) / 8;
}

// The place of the first of the Count bytes in which A and B differ; Count when they agree.
// Long equal stretches pass a block at a time, the rest a word at a time.
size_t FirstDifferingByte(const void* A, const void* B, size_t Count);
// One past the place of the last of the Count bytes in which A and B differ; 0 when they agree.
size_t EndOfDifferingBytes(const void* A, const void* B, size_t Count);

}  // namespace tablestore
