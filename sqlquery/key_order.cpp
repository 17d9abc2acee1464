#include "sqlquery/key_order.h"

#include <utility>

namespace sqlquery::key_order {

TWordPlan PlanWord(const std::vector<TRecordKey>& Keys) {
  TWordPlan plan;
  int32_t used = 0;
  for (const TRecordKey& key : Keys) {
    int32_t width = 0;
    switch (key.type) {
      case evString:
        width = key.size;
        break;
      case evFloat:
        width = 8;
        break;
      case evInteger:
        width = 4;
        break;
      default:
        width = 1;
        break;
    }
    if (used + width <= 8) {
      used += width;
      ++plan.whole;
      continue;
    }
    if (key.type == evString) plan.cut = 8 - used;
    break;
  }
  return plan;
}

namespace {

// Appends `width` bytes of a text key to `word`: the bytes up to the first zero byte, zeros after
// it, as CompareKey reads a text.
void PackText(uint64_t& Word, const uint8_t* Text, int32_t Width) {
  bool ended = false;
  for (int32_t i = 0; i < Width; ++i) {
    if (Text[i] == 0) ended = true;
    Word = (Word << 8) | (ended ? 0 : Text[i]);
  }
}

}  // namespace

bool PackWord(const std::vector<TRecordKey>& Keys, const TWordPlan& Plan, const uint8_t* Record,
              uint64_t& Word) {
  uint64_t word = 0;
  int32_t used = 0;
  for (int32_t k = 0; k < Plan.whole; ++k) {
    const TRecordKey& key = Keys[static_cast<size_t>(k)];
    const uint8_t* at = ValueOf(key, Record);
    uint64_t part = 0;
    int32_t width = 0;
    switch (key.type) {
      case evString:
        width = key.size;
        PackText(part, at, width);
        break;
      case evFloat: {
        double value = LoadLE<double>(at);
        if (value != value) return false;
        if (value == 0) value = 0;  // -0 equals 0
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        part = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
        width = 8;
        break;
      }
      case evInteger:
        part = static_cast<uint32_t>(LoadLE<int32_t>(at)) ^ 0x80000000u;
        width = 4;
        break;
      default:
        part = LoadLE<uint16_t>(at) != 0 ? 1 : 0;
        width = 1;
        break;
    }
    const uint64_t mask = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
    if (key.desc) part = ~part & mask;
    word = width == 8 ? part : (word << (8 * width)) | part;
    used += width;
  }
  if (Plan.cut > 0) {
    const TRecordKey& key = Keys[static_cast<size_t>(Plan.whole)];
    uint64_t part = 0;
    PackText(part, ValueOf(key, Record), Plan.cut);
    const uint64_t mask = Plan.cut == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * Plan.cut)) - 1;
    if (key.desc) part = ~part & mask;
    word = Plan.cut == 8 ? part : (word << (8 * Plan.cut)) | part;
    used += Plan.cut;
  }
  Word = used == 0 ? 0 : word << (8 * (8 - used));
  return true;
}

// Ranges of more than a few entries are distributed into 256 buckets by byte `byte` of the word
// and each bucket is ordered by the next byte; the rest are ordered by comparison.
void SortByWord(TEntry* First, TEntry* Last, int Byte) {
  const auto count = static_cast<size_t>(Last - First);
  if (count < 2) return;
  if (count <= 32 || Byte < 0) {
    // Below byte 0 every word of the range is the same.
    std::sort(First, Last, [](const TEntry& A, const TEntry& B) {
      const uint64_t a = A.Word();
      const uint64_t b = B.Word();
      return a != b ? a < b : A.rank < B.rank;
    });
    return;
  }
  const int shift = 8 * Byte;
  std::array<size_t, 256> counts{};
  for (const TEntry* entry = First; entry != Last; ++entry)
    ++counts[(entry->Word() >> shift) & 0xFF];
  if (counts[(First->Word() >> shift) & 0xFF] == count) {
    SortByWord(First, Last, Byte - 1);
    return;
  }
  std::array<size_t, 256> heads{};
  std::array<size_t, 256> ends{};
  size_t start = 0;
  for (size_t b = 0; b < 256; ++b) {
    heads[b] = start;
    start += counts[b];
    ends[b] = start;
  }
  // Each entry is moved straight into its bucket, the one it displaces taking its turn.
  for (size_t b = 0; b < 256; ++b) {
    while (heads[b] < ends[b]) {
      TEntry entry = First[heads[b]];
      size_t bucket = (entry.Word() >> shift) & 0xFF;
      while (bucket != b) {
        std::swap(entry, First[heads[bucket]++]);
        bucket = (entry.Word() >> shift) & 0xFF;
      }
      First[heads[b]++] = entry;
    }
  }
  start = 0;
  for (size_t b = 0; b < 256; ++b) {
    SortByWord(First + start, First + ends[b], Byte - 1);
    start = ends[b];
  }
}

}  // namespace sqlquery::key_order
