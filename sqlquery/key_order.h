// Ordering fixed-layout records by typed keys, as one stable sort comparing every key would
// order them. Used by the memory sort list over its own records and by the memory result set
// over its rows, which hold the same typed values (result_set.h, sort_list.h).
//
// The leading keys of each record are packed into one 64-bit word whose unsigned order is
// theirs; the words are ordered in place, most significant byte first, and only records whose
// words are equal are compared again on the keys the word left out. Records with equal keys
// keep the order they stood in. Plain functions over caller-owned records; nothing is kept.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/data/native_forms.h"
#include "sqlquery/expression.h"

namespace sqlquery {

// One key of a record: a text zero-terminated within `size` bytes (compared by bytes, unsigned,
// up to its first zero byte), a Float as an 8-byte double, an Integer as a signed 32-bit integer,
// a Boolean as a 16-bit word (zero false), all little-endian at `offset`. With a null flag (a
// 16-bit word at `null_flag`, 0 meaning null) a null key reads as the type's empty value.
struct TRecordKey {
  ExprValueType type = evString;
  int32_t size = 0;
  bool desc = false;
  uint32_t offset = 0;
  int32_t nullFlag = -1;
};

namespace key_order {

template <typename T>
int Order(const T& A, const T& B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// The key's bytes in a record, or zero bytes for a null key.
inline const uint8_t* ValueOf(const TRecordKey& Key, const uint8_t* Record) {
  static constexpr std::array<uint8_t, 65536> kZeros{};
  if (Key.nullFlag >= 0 && LoadLE<uint16_t>(Record + Key.nullFlag) == 0) return kZeros.data();
  return Record + Key.offset;
}

// One key of two records: -1, 0 or 1 in ascending order.
inline int CompareKey(const TRecordKey& Key, const uint8_t* A, const uint8_t* B) {
  A = ValueOf(Key, A);
  B = ValueOf(Key, B);
  switch (Key.type) {
    case evString:
      for (int32_t i = 0; i < Key.size; ++i) {
        if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
        if (A[i] == 0) return 0;
      }
      return 0;
    case evFloat:
      return Order(LoadLE<double>(A), LoadLE<double>(B));
    case evInteger:
      return Order(LoadLE<int32_t>(A), LoadLE<int32_t>(B));
    default:
      return Order(LoadLE<uint16_t>(A) != 0, LoadLE<uint16_t>(B) != 0);
  }
}

// Whether record `a` comes before record `b` on the keys from `first` on.
inline bool Before(const std::vector<TRecordKey>& Keys, size_t First, const uint8_t* A,
                   const uint8_t* B) {
  for (size_t k = First; k < Keys.size(); ++k) {
    const int c = CompareKey(Keys[k], A, B);
    if (c != 0) return Keys[k].desc ? c > 0 : c < 0;
  }
  return false;
}

// One record while the records are ordered: its leading keys packed into one word whose
// unsigned order is theirs, and its rank in the order before (which decides among equal keys).
// The word is kept as bytes so that an entry takes 12 bytes rather than 16: a million of them
// are a quarter less memory to take, touch and move while they are distributed.
struct TEntry {
  // Left unset: every entry is written before it is read, and making room for a million entries
  // should not write them all once more.
  TEntry() {}  // NOLINT(modernize-use-equals-default)
  uint64_t Word() const {
    uint64_t word;
    std::memcpy(&word, wordBytes, sizeof word);
    return word;
  }
  void SetWord(uint64_t Word) { std::memcpy(wordBytes, &Word, sizeof Word); }
  unsigned char wordBytes[8];
  uint32_t rank;
};
static_assert(sizeof(TEntry) == 12);

// How the leading keys go into the word: `whole` keys packed entirely, then, when the next is
// a text that does not fit, its first `cut` bytes.
struct TWordPlan {
  int32_t whole = 0;
  int32_t cut = 0;
};

TWordPlan PlanWord(const std::vector<TRecordKey>& Keys);
// The word of one record, false for a float key that is not a number (which orders against
// nothing, so the records are left to the comparison of whole records).
bool PackWord(const std::vector<TRecordKey>& Keys, const TWordPlan& Plan, const uint8_t* Record,
              uint64_t& Word);
// Orders entries [first, last) by word, and equal words by rank, in place; `byte` is the byte
// of the word to distribute by first (7, the most significant).
void SortByWord(TEntry* First, TEntry* Last, int Byte);
// Whether a text key ends within its first `width` bytes.
inline bool TextEndsWithin(const uint8_t* Text, int32_t Width) {
  return std::memchr(Text, 0, static_cast<size_t>(Width)) != nullptr;
}

}  // namespace key_order

// Writes to Order[0..count) the ranks 0..count - 1 of `count` records in the order of `keys`
// (the first key first, descending keys reversed), records with equal keys in rank order.
// `record_at(rank)` gives a record's bytes; they stay in place while the function runs, and
// Order may be memory that record_at does not read.
template <typename RecordAt>
void OrderByKeys(const std::vector<TRecordKey>& Keys, uint32_t Count, RecordAt At,
                 uint32_t* Order) {
  using namespace key_order;
  if (Keys.empty() || Count < 2) {
    for (uint32_t r = 0; r < Count; ++r) Order[r] = r;
    return;
  }
  const TWordPlan plan = PlanWord(Keys);
  std::vector<TEntry> entries(Count);
  for (uint32_t r = 0; r < Count; ++r) {
    entries[r].rank = r;
    uint64_t word = 0;
    if (!PackWord(Keys, plan, At(r), word)) {
      for (uint32_t n = 0; n < Count; ++n) Order[n] = n;
      std::stable_sort(Order, Order + Count,
                       [&](uint32_t X, uint32_t Y) { return Before(Keys, 0, At(X), At(Y)); });
      return;
    }
    entries[r].SetWord(word);
  }
  SortByWord(entries.data(), entries.data() + entries.size(), 7);
  // Equal words hold equal whole keys; a cut text is equal too once the records' texts ended
  // within the word (in a run of equal words they all did or none did), else it is compared
  // again from its start.
  const auto rest = static_cast<size_t>(plan.whole);
  const TRecordKey* cut = plan.cut > 0 ? &Keys[rest] : nullptr;
  // With every key whole in the word, equal words are equal records, already in rank order.
  size_t start = rest < Keys.size() ? 0 : entries.size();
  while (start < entries.size()) {
    size_t end = start + 1;
    while (end < entries.size() && entries[end].Word() == entries[start].Word()) ++end;
    const bool cut_ended =
        cut != nullptr && TextEndsWithin(ValueOf(*cut, At(entries[start].rank)), plan.cut);
    const size_t first = cut_ended ? rest + 1 : rest;
    if (end - start > 1 && first < Keys.size()) {
      std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(start),
                       entries.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](const TEntry& X, const TEntry& Y) {
                         return Before(Keys, first, At(X.rank), At(Y.rank));
                       });
    }
    start = end;
  }
  for (size_t i = 0; i < entries.size(); ++i) Order[i] = entries[i].rank;
}

// Reorders `count` records kept at places: Slots[r] is the place of the record of rank r, or, while
// InOrder, rank r is place r and Slots is not read. Orders them by Keys (OrderByKeys), leaves in
// Slots the places in the new order and clears InOrder. In order, the ranks are the places and are
// written straight into Slots; otherwise they are ordered into a temporary and mapped through
// Slots. Former, when given, receives the ranks in the new order.
template <typename RecordAt>
void OrderSlotsByKeys(const std::vector<TRecordKey>& Keys, uint32_t Count, RecordAt At,
                      bool& InOrder, std::vector<uint32_t>& Slots,
                      std::vector<uint32_t>* Former = nullptr) {
  if (InOrder) {
    // Nothing reads the slots while the records are in order, so the ranks may fill them.
    Slots.resize(Count);
    OrderByKeys(Keys, Count, At, Slots.data());
    InOrder = false;
    if (Former != nullptr) *Former = Slots;
    return;
  }
  std::vector<uint32_t> order(Count);
  OrderByKeys(Keys, Count, At, order.data());
  if (Former != nullptr) *Former = order;
  for (uint32_t& rank : order) rank = Slots[rank];
  Slots = std::move(order);
}

}  // namespace sqlquery
