/*
 * Resizes heap buffers, compares and scans raw bytes, scrambles them by xor, and handles single
 * bits and character sets. A buffer is a pointer and a capacity that belong together: ResizeBuffer
 * decides from the capacity alone whether a block exists, so a caller starts it at 0 and changes
 * neither one by itself.
 */
#include "tablestore/storage/lib/memory_utils.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

namespace tablestore {

namespace {

constexpr int32_t kMaxPrefixCount = 254;

int64_t RoundUpWide(int64_t Value, int64_t Step) {
  if (Step < 1) Step = 1;
  const int64_t rest = Value % Step;
  if (rest == 0) return Value;
  // The remainder takes the sign of Value, so each sign has its own way up: with Step 8, 10 gives
  // 10 - 2 + 8 = 16 and -10 gives -10 + 2 = -8.
  return Value > 0 ? Value - rest + Step : Value - rest;
}

int32_t CheckedInt32(int64_t Value) {
  if (Value > std::numeric_limits<int32_t>::max() || Value < std::numeric_limits<int32_t>::min())
    throw ERangeError("Buffer size out of range");
  return static_cast<int32_t>(Value);
}

}  // namespace

int32_t RoundUpTo(int32_t Value, int32_t Step) {
  return CheckedInt32(RoundUpWide(Value, Step));
}

void ResizeBuffer(int32_t Size, int32_t Step, void*& Buffer, bool Shrink, int32_t& Capacity) {
  if (Size < 1) {
    if (Capacity > 0) {
      std::free(Buffer);
      Buffer = nullptr;
      Capacity = 0;
    }
    return;
  }
  const int32_t wanted = RoundUpTo(Size, Step);
  if (Capacity < wanted) {
    void* grown = Capacity == 0 ? std::calloc(1, wanted) : std::realloc(Buffer, wanted);
    // A failed realloc leaves the old block valid, so Buffer and Capacity are assigned only after
    // this check.
    if (grown == nullptr) throw EOutOfMemory("Out of memory");
    if (Capacity > 0) std::memset(static_cast<uint8_t*>(grown) + Capacity, 0, wanted - Capacity);
    Buffer = grown;
    Capacity = wanted;
  } else if (Shrink && wanted < Capacity) {
    void* shrunk = std::realloc(Buffer, wanted);
    if (shrunk == nullptr) throw EOutOfMemory("Out of memory");
    Buffer = shrunk;
    Capacity = wanted;
  }
}

void FreeAndNilBuffer(void*& Buffer) {
  // The capacity is not reset here; set it to 0 before the variable goes back to ResizeBuffer.
  std::free(Buffer);
  Buffer = nullptr;
}

void CopyList(const TList& Source, TList& Target) {
  // Clearing Target would empty Source too if they were one list.
  if (&Source == &Target) return;
  Target.Clear();
  Target.SetCapacity(Source.Capacity());
  Target.SetCount(Source.Count());
  for (int32_t i = 0; i < Source.Count(); ++i) Target.SetItems(i, Source.Items(i));
}

int CompareBytes(const void* A, const void* B, size_t Count, bool Descending) {
  if (A == nullptr) return 1;
  if (B == nullptr) return -1;
  // memcmp orders by the first differing byte taken as unsigned, as keys are ordered.
  const int compared = Count == 0 ? 0 : std::memcmp(A, B, Count);
  if (compared == 0) return 0;
  const int result = compared < 0 ? -1 : 1;
  return Descending ? -result : result;
}

int32_t CountEqualPrefix(const void* A, const void* B, size_t Count) {
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  const size_t limit = Count < kMaxPrefixCount ? Count : kMaxPrefixCount;
  size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return static_cast<int32_t>(n);
}

int32_t CountTrailingZeros(const void* Last, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Last);
  // The scan runs downwards from Last: for 07 00 00 with Last at the third byte the result is 2.
  const size_t limit = Count < kMaxPrefixCount ? Count : kMaxPrefixCount;
  size_t n = 0;
  while (n < limit && *(p - n) == 0) ++n;
  return static_cast<int32_t>(n);
}

void ZeroBytes(void* Buffer, uint8_t Count) {
  std::memset(Buffer, 0, Count);
}

void ScrambleBytes(void* Buffer, uint32_t Count, uint8_t Seed1, uint8_t Seed2) {
  if ((Count & 0xFFFFu) == 0) return;
  auto* p = static_cast<uint8_t*>(Buffer);
  uint8_t low = Seed1;
  uint8_t high = Seed2;
  for (uint32_t i = 0; i < Count; ++i) {
    // With Seed1 1 and Seed2 5 the first byte is xored with 5 ^ 1 = 4 and the next with 4 ^ 2 = 6.
    // The counters do not depend on the data, which is why a second run undoes the first.
    p[i] = static_cast<uint8_t>(p[i] ^ high ^ low);
    ++low;
    --high;
  }
}

bool TestBit(uint32_t Value, int32_t Bit) {
  // Shifting by 32 or more is undefined, hence the mask: bit 33 reads bit 1.
  return (Value >> (Bit & 31)) & 1u;
}

void SetBitValue(uint32_t& Value, int32_t Bit, bool On) {
  const uint32_t mask = 1u << (Bit & 31);
  Value = On ? (Value | mask) : (Value & ~mask);
}

std::string CharSetToString(const TCharSet& Set) {
  std::string text;
  for (int code = 1; code < 256; ++code) {
    const char c = static_cast<char>(code);
    if (CharInSet(Set, c)) text.push_back(c);
  }
  return text;
}

TCharSet StringToCharSet(const std::string& Text) {
  TCharSet set{};
  // Repeats fall together, so "cab" and "abca" both come back from CharSetToString as "abc".
  for (char c : Text) IncludeChar(set, c);
  return set;
}

}  // namespace tablestore
