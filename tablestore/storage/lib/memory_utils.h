// Memory, byte and bit routines of the table store.
//
// Growable heap buffers (a pointer variable plus a capacity variable), raw byte comparison and
// scanning for index keys, the byte scrambler of older formats and of the server configuration,
// single bits, 256-bit character sets and typed minimum and maximum. Stateless free functions;
// all of them may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/currency.h"

class TList;

namespace tablestore {

// Grows, shrinks or frees the heap block in Buffer (allocated with malloc) whose size in bytes is
// kept in Capacity:
// - Size below 1 frees the block (Buffer nil, Capacity 0);
// - otherwise Size is rounded up to a multiple of Step; a smaller capacity grows to it with the
//   new bytes zero-filled; a larger one shrinks to it only when Shrink is set.
// Raises EOutOfMemory when the block cannot be allocated (Buffer and Capacity then unchanged)
// and ERangeError when the rounded size does not fit in 32 bits.
void ResizeBuffer(int32_t Size, int32_t Step, void*& Buffer, bool Shrink, int32_t& Capacity);

template <typename T>
void ResizeBuffer(int32_t Size, int32_t Step, T*& Buffer, bool Shrink, int32_t& Capacity) {
  void* raw = Buffer;
  ResizeBuffer(Size, Step, raw, Shrink, Capacity);
  Buffer = static_cast<T*>(raw);
}

// Value when it is a multiple of Step, else the next multiple above it. A Step below 1 counts as
// 1. Raises ERangeError when the result does not fit in 32 bits.
int32_t RoundUpTo(int32_t Value, int32_t Step);

// Frees a block allocated by ResizeBuffer (nothing for nil) and sets the variable to nil.
void FreeAndNilBuffer(void*& Buffer);

template <typename T>
void FreeAndNilBuffer(T*& Buffer) {
  void* raw = Buffer;
  FreeAndNilBuffer(raw);
  Buffer = nullptr;
}

// Makes Target an exact copy of Source: the same capacity, count and items.
void CopyList(const TList& Source, TList& Target);

// -1, 0 or 1 for the first Count bytes of A against B, unsigned; the sign is inverted when
// Descending is set. A nil A gives 1 and a nil B (with A present) -1, whatever the flag.
int CompareBytes(const void* A, const void* B, size_t Count, bool Descending);

// Number of leading bytes in which A and B agree, at most Count and at most 254.
int32_t CountEqualPrefix(const void* A, const void* B, size_t Count);

// Number of zero bytes going backwards from the byte at Last, at most Count and at most 254.
int32_t CountTrailingZeros(const void* Last, size_t Count);

void ZeroBytes(void* Buffer, uint8_t Count);

// Scrambles Count bytes in place with a 16-bit counter whose high byte starts at Seed2 and low
// byte at Seed1; each byte is xored with both counter bytes, then the low byte goes up by one
// and the high byte down by one. The same call restores the bytes. Stored data depends on a
// quirk kept here: a count whose low 16 bits are zero (0, 65536, ...) leaves the buffer as it is.
void ScrambleBytes(void* Buffer, uint32_t Count, uint8_t Seed1, uint8_t Seed2);

// Bit (Bit mod 32) of Value.
bool TestBit(uint32_t Value, int32_t Bit);
void SetBitValue(uint32_t& Value, int32_t Bit, bool On);

// A set of the 256 character codes: bit (code mod 8) of byte (code div 8).
using TCharSet = std::array<uint8_t, 32>;

inline bool CharInSet(const TCharSet& Set, char C) {
  const auto code = static_cast<uint8_t>(C);
  return (Set[code >> 3] >> (code & 7)) & 1;
}
inline void IncludeChar(TCharSet& Set, char C) {
  const auto code = static_cast<uint8_t>(C);
  Set[code >> 3] = static_cast<uint8_t>(Set[code >> 3] | (1u << (code & 7)));
}

// The characters 1 to 255 of the set in ascending order (character 0 is never included).
std::string CharSetToString(const TCharSet& Set);
// The set of the text's characters.
TCharSet StringToCharSet(const std::string& Text);

// Larger and smaller of two values; the first is returned when they are equal.
inline int32_t MaxInteger(int32_t A, int32_t B) {
  return A >= B ? A : B;
}
inline int32_t MinInteger(int32_t A, int32_t B) {
  return A <= B ? A : B;
}
inline int64_t MaxLargeInt(int64_t A, int64_t B) {
  return A >= B ? A : B;
}
inline int64_t MinLargeInt(int64_t A, int64_t B) {
  return A <= B ? A : B;
}
inline uint16_t MaxWord(uint16_t A, uint16_t B) {
  return A >= B ? A : B;
}
inline uint16_t MinWord(uint16_t A, uint16_t B) {
  return A <= B ? A : B;
}
inline int16_t MaxSmallInt(int16_t A, int16_t B) {
  return A >= B ? A : B;
}
inline int16_t MinSmallInt(int16_t A, int16_t B) {
  return A <= B ? A : B;
}
inline Currency MaxCurrency(Currency A, Currency B) {
  return A >= B ? A : B;
}
inline Currency MinCurrency(Currency A, Currency B) {
  return A <= B ? A : B;
}
inline double MaxFloat(double A, double B) {
  return A >= B ? A : B;
}
inline double MinFloat(double A, double B) {
  return A <= B ? A : B;
}
inline uint8_t MaxByte(uint8_t A, uint8_t B) {
  return A >= B ? A : B;
}

}  // namespace tablestore
