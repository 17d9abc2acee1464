/*
 * Turns each row's GROUP BY bytes into a group number and keeps running totals under that number.
 * For a row, TGroupKey::Read fills its buffer, TGroupIndex::Find answers the number of the group
 * with those bytes, and TGroupTotals::Add folds the current argument into that number's entry.
 * Store comes last, since it copies the totals as they stand. The key and the index must agree on
 * one size, because Find reads that many bytes from the pointer it gets.
 */
#include "sqlquery/group_fold.h"

#include <cstring>
#include <utility>

#include "platform/data/native_forms.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/result_set.h"
#include "sqlquery/syntax_lists.h"

namespace sqlquery {
namespace {

// A distinct aggregate's value, as a key of the values a group has seen.
std::string DistinctKey(TxqField& Column) {
  // The type comes first, so values of different types never share a key: the integer 42 gives its
  // type's character and then "42". A float is keyed by its bits, which spares it any rounding to
  // text.
  std::string key(1, static_cast<char>('0' + Column.DataType()));
  switch (Column.DataType()) {
    case evString:
      key += Column.GetAsString();
      break;
    case evFloat: {
      const double value = Column.GetAsFloat();
      char bytes[sizeof value];
      std::memcpy(bytes, &value, sizeof value);
      key.append(bytes, sizeof value);
      break;
    }
    case evInteger:
      key += std::to_string(Column.GetAsInteger());
      break;
    default:
      key += Column.GetAsBoolean() ? 'T' : 'F';
      break;
  }
  return key;
}

// Must be a power of two: Find and Grow wrap with size - 1 as a mask, and doubling keeps it so.
constexpr size_t kFirstSlots = 64;

}  // namespace

// The count is the pointer's own bits, not an address, so the word must not be dereferenced or
// freed.
void SetAccumulatedCount(TAggSparseList& List, int32_t Index, int64_t Count) {
  List.SetData(Index, reinterpret_cast<void*>(static_cast<intptr_t>(Count)));
}

int64_t AccumulatedCount(TAggSparseList& List, int32_t Index) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(List.GetData(Index)));
}

// ---- the index

TGroupIndex::TGroupIndex(size_t KeySize) : keySize_(KeySize), slots_(kFirstSlots, 0) {}

uint64_t TGroupIndex::Hash(const uint8_t* Key, size_t Size) {
  uint64_t hash = 0x9E3779B97F4A7C15ULL ^ Size;
  size_t at = 0;
  for (; at + 8 <= Size; at += 8) {
    uint64_t word;
    std::memcpy(&word, Key + at, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 32;
  }
  // A tail of 1 to 7 bytes is hashed in a zeroed word: a 13-byte key is one full word and a 5-byte
  // tail.
  if (at < Size) {
    uint64_t word = 0;
    std::memcpy(&word, Key + at, Size - at);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
  }
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ULL;
  hash ^= hash >> 29;
  return hash;
}

uint32_t TGroupIndex::Find(const uint8_t* Key, bool& Added) {
  const uint64_t hash = Hash(Key, keySize_);
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = slots_[slot];
    if (entry == 0) {
      const uint32_t group = Count();
      hashes_.push_back(hash);
      keys_.insert(keys_.end(), Key, Key + keySize_);
      // Stored one up, since 0 means empty: group 0 is written as 1.
      slots_[slot] = group + 1;
      Added = true;
      // At most half the slots are taken, so a search always meets an empty one.
      if (hashes_.size() * 2 > slots_.size()) Grow();
      return group;
    }
    const uint32_t group = entry - 1;
    // Equal hashes only suggest a match; the bytes decide. With no key bytes every row falls into
    // group 0.
    if (hashes_[group] == hash &&
        (keySize_ == 0 || std::memcmp(keys_.data() + group * keySize_, Key, keySize_) == 0)) {
      Added = false;
      return group;
    }
  }
}

// Places the groups again by their kept hashes; their keys are known to differ, so none is
// compared. From 64 slots the 33rd group brings the first doubling, as 66 exceeds 64.
void TGroupIndex::Grow() {
  std::vector<uint32_t> slots(slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t group = 0; group < Count(); ++group) {
    size_t slot = hashes_[group] & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = group + 1;
  }
  slots_ = std::move(slots);
}

// ---- the key

TGroupKey::TGroupKey(std::vector<TxqField*> Columns) : columns_(std::move(Columns)) {
  size_t size = 0;
  for (const TxqField* column : columns_) size += column->DataSize();
  bytes_.resize(size);
}

const uint8_t* TGroupKey::Read() {
  uint8_t* at = bytes_.data();
  for (TxqField* column : columns_) {
    TResultSet::ReadKeyBytes(*column, at);
    at += column->DataSize();
  }
  return bytes_.data();
}

// ---- the totals

TGroupTotals::TGroupTotals(TAggregateItem* Aggregate, TxqField* Argument)
    : aggregate_(Aggregate), argument_(Argument) {}

bool TGroupTotals::Sums() const {
  return aggregate_->Aggregate == akSum || aggregate_->Aggregate == akAvg ||
         aggregate_->Aggregate == akStDev;
}

bool TGroupTotals::ReadNumber(double& Number) {
  uint8_t bytes[8];
  switch (argument_->DataType()) {
    case evFloat:
      if (!argument_->ReadBuffer(bytes)) return false;
      Number = LoadLE<double>(bytes);
      return true;
    case evInteger:
      if (!argument_->ReadBuffer(bytes)) return false;
      Number = LoadLE<int32_t>(bytes);
      return true;
    default:
      return false;
  }
}

void TGroupTotals::Add(size_t Group) {
  if (Group >= entries_.size()) {
    entries_.resize(Group + 1);
    if (aggregate_->IsDistinct) seen_.resize(Group + 1);
  }
  double number = 0;
  const bool numeric = Sums() && ReadNumber(number);
  // ReadNumber also fails for types it does not read, so only IsNull tells a null from, say, a
  // text still to be summed.
  if (!numeric && argument_->IsNull()) return;
  // seen_ stays empty unless the aggregate is DISTINCT. Values 5, 5, 7 leave a sum of 12 and a
  // count of 2.
  if (!seen_.empty() && !seen_[Group].insert(DistinctKey(*argument_)).second) return;
  Entry& entry = entries_[Group];
  switch (aggregate_->Aggregate) {
    case akSum:
    case akAvg:
    case akStDev:
      // A sum that leaves the range of a double raises here, where it is made, as the
      // arithmetic of an expression does: no finished value is ever an infinity or a NaN.
      if (!numeric) number = argument_->GetAsFloat();
      entry.sum = CheckedFloat(entry.sum + number);
      if (aggregate_->Aggregate == akStDev) {
        entry.squares = CheckedFloat(entry.squares + CheckedFloat(number * number));
      }
      break;
    case akMin:
    case akMax: {
      Variant value = argument_->GetAsVariant();
      if (entry.count == 0) {
        entry.extreme = std::move(value);
      } else {
        entry.extreme = aggregate_->Aggregate == akMin ? VarMin(entry.extreme, value)
                                                       : VarMax(entry.extreme, value);
      }
      break;
    }
    case akCount:
      break;
  }
  // Nulls and repeats have returned above, so a count of 0 means the group took no value, which
  // Store relies on.
  ++entry.count;
}

void TGroupTotals::Store(const std::vector<int32_t>& Leaders) {
  TAggSparseList& accumulators = aggregate_->Accumulators();
  for (size_t g = 0; g < entries_.size() && g < Leaders.size(); ++g) {
    const Entry& entry = entries_[g];
    if (entry.count == 0) continue;
    const int32_t leader = Leaders[g];
    // Sum, squares and count go to the same accumulator index; an average is left undivided here.
    if (Sums()) {
      accumulators.SetValue(leader, Variant(entry.sum));
      if (aggregate_->Aggregate == akStDev) accumulators.SetFloat(leader, entry.squares);
    } else if (aggregate_->Aggregate != akCount) {
      accumulators.SetValue(leader, entry.extreme);
    }
    SetAccumulatedCount(accumulators, leader, entry.count);
  }
}

}  // namespace sqlquery
