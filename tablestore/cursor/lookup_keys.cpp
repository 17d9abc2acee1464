/*
 * Answers equality lookups on one field from memory, giving the slots of the records that hold a
 * value. Start fixes the kind of value and empties the lists, Add takes one value per call, Finish
 * sorts, and only then can Find search by halving. Ordinary values become 64-bit keys paired with
 * their slot, while nulls and floats that are not numbers go to lists of their own. A false from
 * Find means the question is not answered here, not that no record matches.
 */
#include "tablestore/cursor/lookup_keys.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

// Start receives no SubType and would take a wide string as Text, so this test has to exclude it
// beforehand.
bool TLookupKeys::Keeps(uint8_t FieldType, uint8_t SubType) {
  // A wide string's value is no text of bytes up to a zero.
  if (FieldType == kTypeString && SubType == kSubWideChar) return false;
  return KindOf(FieldType) != TKind::None;
}

// Types of one kind share one key encoding and one order; Find relies on this when it accepts a
// constant of another type of the same kind.
TLookupKeys::TKind TLookupKeys::KindOf(uint8_t Type) {
  if (IsIntType(Type)) return TKind::Integer;
  switch (Type) {
    case kTypeDate:
      return TKind::Date;
    case kTypeTime:
      return TKind::Time;
    case kTypeBoolean:
      return TKind::Boolean;
    case kTypeBcd:
      return TKind::Amount;
    // Two timestamps compare as their doubles, as two floats do.
    case kTypeFloat:
    case kTypeTimestamp:
      return TKind::Real;
    case kTypeString:
      return TKind::Text;
    default:
      return TKind::None;
  }
}

// clear() leaves the vectors' capacity in place and Add counts capacity, so room kept from an
// earlier use still counts toward kMaxBytes.
void TLookupKeys::Start(uint8_t FieldType, uint32_t LocaleId) {
  kind_ = KindOf(FieldType);
  localeId_ = LocaleId;
  entries_.clear();
  nulls_.clear();
  notNumbers_.clear();
  texts_.clear();
}

bool TLookupKeys::KeyOf(const TExpToken& Value, int64_t& Key) const {
  switch (kind_) {
    case TKind::Integer:
      Key = TokenInteger(Value);
      return true;
    case TKind::Date:
    case TKind::Time:
      Key = ReadLE<int32_t>(Value.Value());
      return true;
    case TKind::Boolean:
      Key = TokenBoolean(Value) != 0 ? 1 : 0;
      return true;
    case TKind::Amount:
      Key = TokenCurrency(Value).Raw();
      return true;
    case TKind::Real: {
      // -0.0 and 0.0 are one value: their bits are not compared, their doubles are.
      const double real = ReadLE<double>(Value.Value());
      Key = std::bit_cast<int64_t>(real);
      return !std::isnan(real);
    }
    default:
      return false;
  }
}

// Reals must be turned back into doubles because their bits misorder negatives: as integers, the
// bits of -1.0 are less than those of -2.0. For Text, A and B are offsets into texts_.
int TLookupKeys::Compare(int64_t A, int64_t B) const {
  switch (kind_) {
    case TKind::Real: {
      const double a = std::bit_cast<double>(A);
      const double b = std::bit_cast<double>(B);
      return a < b ? -1 : (b < a ? 1 : 0);
    }
    case TKind::Text:
      return LocaleCompare(localeId_, TextAt(A), TextAt(B), false, 0);
    default:
      return A < B ? -1 : (B < A ? 1 : 0);
  }
}

// Slots must arrive in ascending order: Finish sorts entries_ only, while Find returns nulls_ as
// added and merges notNumbers_ as an already sorted run.
bool TLookupKeys::Add(const TExpToken& Value, int32_t Slot) {
  if (Value.IsNull) {
    nulls_.push_back(Slot);
  } else if (kind_ == TKind::Text) {
    const std::string_view text = TokenText(Value);
    // An offset stays valid when texts_ grows and moves, which a pointer would not. Adding "ab"
    // and then "c" gives offsets 0 and 3, the zero after each text included.
    const auto offset = static_cast<int64_t>(texts_.size());
    texts_.append(text);
    texts_.push_back('\0');
    entries_.push_back({offset, Slot});
  } else {
    int64_t key = 0;
    if (KeyOf(Value, key)) {
      entries_.push_back({key, Slot});
    } else {
      notNumbers_.push_back(Slot);
    }
  }
  // Value is already stored at this point, so false reports that the memory has passed the limit,
  // not that the value was left out.
  const size_t bytes = entries_.capacity() * sizeof(TEntry) +
                       (nulls_.capacity() + notNumbers_.capacity()) * sizeof(int32_t) +
                       texts_.capacity();
  return bytes <= kMaxBytes;
}

void TLookupKeys::Finish() {
  // Equal values keep their slots ascending: a lookup gives its records in physical order.
  std::sort(entries_.begin(), entries_.end(), [this](const TEntry& A, const TEntry& B) {
    const int order = Compare(A.Key, B.Key);
    return order < 0 || (order == 0 && A.Slot < B.Slot);
  });
}

// On false Slots is left untouched; on true it is replaced, and an empty result means that no
// record matches.
bool TLookupKeys::Find(const TExpToken& Value, std::vector<int32_t>& Slots) const {
  if (Value.IsNull) {
    Slots = nulls_;
    return true;
  }
  // Keys of different kinds are not comparable: an amount's key is its raw scaled number, so an
  // integer constant is not looked up among amounts.
  if (kind_ == TKind::None || KindOf(Value.DataType) != kind_) return false;
  std::vector<TEntry>::const_iterator from;
  std::vector<TEntry>::const_iterator to;
  if (kind_ == TKind::Text) {
    std::string scratch;
    const char* text = TerminatedText(Value, scratch);
    const auto compare = [this](const char* A, const char* B) {
      return LocaleCompare(localeId_, A, B, false, 0);
    };
    from = std::lower_bound(entries_.begin(), entries_.end(), text,
                            [&](const TEntry& Entry, const char* Text) {
                              return compare(TextAt(Entry.Key), Text) < 0;
                            });
    to = std::upper_bound(from, entries_.end(), text, [&](const char* Text, const TEntry& Entry) {
      return compare(Text, TextAt(Entry.Key)) < 0;
    });
  } else {
    int64_t key = 0;
    // Not a number equals every number: the evaluator answers it.
    if (!KeyOf(Value, key)) return false;
    from = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [this](const TEntry& Entry, int64_t Key) { return Compare(Entry.Key, Key) < 0; });
    to = std::upper_bound(from, entries_.end(), key, [this](int64_t Key, const TEntry& Entry) {
      return Compare(Key, Entry.Key) < 0;
    });
  }
  Slots.clear();
  Slots.reserve(static_cast<size_t>(to - from) + notNumbers_.size());
  for (auto entry = from; entry != to; ++entry) Slots.push_back(entry->Slot);
  if (!notNumbers_.empty()) {
    // A float that is not a number equals every number: those records join every answer.
    const auto middle = static_cast<std::ptrdiff_t>(Slots.size());
    Slots.insert(Slots.end(), notNumbers_.begin(), notNumbers_.end());
    // Both runs are ascending, so merging keeps physical order: matches 2 and 7 with not-a-number
    // slot 4 give 2, 4, 7.
    std::inplace_merge(Slots.begin(), Slots.begin() + middle, Slots.end());
  }
  return true;
}

}  // namespace tablestore
