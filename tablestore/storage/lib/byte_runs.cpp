/*
 * Narrows in from coarse to fine: equal 256-byte blocks are skipped, a word's exclusive or then
 * gives the exact byte, and fewer than 8 leftover bytes are compared singly. The two searches
 * mirror each other, one moving up, the other down.
 */
#include "tablestore/storage/lib/byte_runs.h"

namespace tablestore {

namespace {

constexpr size_t kCompareBlock = 256;
constexpr size_t kWord = sizeof(uint64_t);

}  // namespace

size_t FirstDifferingByte(const void* A, const void* B, size_t Count) {
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  size_t at = 0;
  while (Count - at >= kCompareBlock && std::memcmp(a + at, b + at, kCompareBlock) == 0) {
    at += kCompareBlock;
  }
  for (; Count - at >= kWord; at += kWord) {
    const uint64_t diff = LoadWord(a + at) ^ LoadWord(b + at);
    if (diff != 0) return at + static_cast<size_t>(FirstDifferingInWord(diff));
  }
  while (at < Count && a[at] == b[at]) ++at;
  return at;
}

size_t EndOfDifferingBytes(const void* A, const void* B, size_t Count) {
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  size_t end = Count;
  while (end >= kCompareBlock &&
         std::memcmp(a + end - kCompareBlock, b + end - kCompareBlock, kCompareBlock) == 0) {
    end -= kCompareBlock;
  }
  for (; end >= kWord; end -= kWord) {
    const uint64_t diff = LoadWord(a + end - kWord) ^ LoadWord(b + end - kWord);
    // The + 1 turns a place into an end: with end 16 and the last difference in byte 2 of that
    // word, the result is 8 + 2 + 1 = 11.
    if (diff != 0) return end - kWord + static_cast<size_t>(LastDifferingInWord(diff)) + 1;
  }
  while (end > 0 && a[end - 1] == b[end - 1]) --end;
  return end;
}

}  // namespace tablestore
