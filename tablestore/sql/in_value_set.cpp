/*
 * Answers whether a value equals one of the values of a column that is read once and kept as keys.
 * Load picks one kind of key from the column's type, gathers the keys and ends by sorting them or
 * turning them into bits, and the lookups rest on the form it leaves. Contains settles NULLs,
 * empty sets, impossible pairs of types and NaN first, then searches through ContainsOrdered,
 * folding the value into the column's type if need be, and walks the values in ContainsCompared as
 * the last resort. WholeKey and CompareTexts serve both loading and searching, so keys and order
 * agree on both sides.
 */
#include "tablestore/sql/in_value_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/rtl/bcd.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_prepare.h"
#include "tablestore/expr/operator_eval.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

bool IsNumberType(uint8_t Type) {
  return IsIntType(Type) || Type == kTypeFloat || Type == kTypeBcd;
}

bool IsByteType(uint8_t Type) {
  return Type == kTypeBytes || Type == kTypeVarBytes;
}

// The types whose values compare with one another by one order: = between two of them is one
// comparison of keys of the same kind.
int32_t OrderGroup(uint8_t Type) {
  // Integer types share one group whatever their width, as WholeKey widens them all to 64 bits.
  if (IsIntType(Type)) return 1;
  if (IsTextType(Type)) return 2;
  if (IsByteType(Type)) return 3;
  // The offset keeps these groups apart from 1 to 3, so a float, a BCD, a date or a timestamp
  // shares an order only with its own type.
  return 16 + Type;
}

// Whether = can hold between values of the two types at all (the pairs the operators compare);
// a pair that cannot is false whatever the values.
bool Comparable(uint8_t A, uint8_t B) {
  if (OrderGroup(A) == OrderGroup(B)) return true;
  if (IsNumberType(A) && IsNumberType(B)) return true;
  // A date and a timestamp are in different groups yet can be equal, so the pair must be let
  // through here to reach the folding in Contains.
  const auto dated = [](uint8_t Type) { return Type == kTypeDate || Type == kTypeTimestamp; };
  if (dated(A) && dated(B)) return true;
  return (A == kTypeBoolean && IsIntType(B)) || (IsIntType(A) && B == kTypeBoolean);
}

// The most bits a set of whole numbers takes per value it holds: at this bound the bits take no
// more memory than the list of the numbers they are kept beside.
constexpr uint64_t kBitsPerValue = 64;

// The type is tested first, since only then may the value's bytes be read as a double.
bool IsNaN(const TExpToken& Value) {
  return Value.DataType == kTypeFloat && std::isnan(ReadLE<double>(Value.Value()));
}

}  // namespace

// Swapping with an empty temporary frees the storage, which clear() would keep; Load uses clear()
// because it fills the vectors again.
void TInValueSet::Clear() {
  loaded_ = false;
  hasNull_ = false;
  hasNaN_ = false;
  std::vector<int64_t>().swap(wholes_);
  std::vector<uint64_t>().swap(bits_);
  std::vector<double>().swap(reals_);
  std::vector<std::string>().swap(strings_);
}

void TInValueSet::Load(TDataCursor& Cursor, const TExpToken& Column) {
  // Stays false until the last line of Load, so an exception on the way leaves the set marked as
  // not loaded.
  loaded_ = false;
  hasNull_ = false;
  hasNaN_ = false;
  wholes_.clear();
  bits_.clear();
  reals_.clear();
  strings_.clear();
  type_ = Column.DataType;
  subType_ = Column.SubType;
  scale_ = Column.Scale;
  size_ = Column.DataSize();
  // The texts are sorted under this locale and must be searched under the same one, or the binary
  // search would look in the wrong half.
  localeId_ = Cursor.GetLocaleID();
  if (type_ == kTypeBcd) {
    kind_ = TKeyKind::Amount;
  } else if (type_ == kTypeFloat || type_ == kTypeTimestamp) {
    kind_ = TKeyKind::Real;
  } else if (IsTextType(type_)) {
    kind_ = TKeyKind::Text;
  } else if (IsByteType(type_)) {
    kind_ = TKeyKind::Bytes;
  } else {
    kind_ = TKeyKind::Whole;
  }

  TExpToken value;
  value.FieldNo = Column.FieldNo;
  value.ColumnName = Column.ColumnName;
  value.DataType = type_;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(record) == 0) {
    TDataCursor::ResolveColumn(&Cursor, record.data(), &value);
    if (value.IsNull) {
      // A NULL leaves only this flag and no key, so Count does not include it.
      hasNull_ = true;
      continue;
    }
    switch (kind_) {
      case TKeyKind::Whole: {
        int64_t key = 0;
        WholeKey(value, key);
        wholes_.push_back(key);
        break;
      }
      case TKeyKind::Amount:
        wholes_.push_back(TokenCurrency(value).Raw());
        break;
      case TKeyKind::Real: {
        const double key = ReadLE<double>(value.Value());
        // NaN has no place in the order of <: among the keys it would break both the sort and the
        // binary search, so it is only flagged.
        if (std::isnan(key)) {
          hasNaN_ = true;
        } else {
          reals_.push_back(key);
        }
        break;
      }
      case TKeyKind::Text:
        strings_.emplace_back(TokenText(value));
        break;
      case TKeyKind::Bytes:
        strings_.emplace_back(reinterpret_cast<const char*>(value.Value()),
                              static_cast<size_t>(std::max(size_, 0)));
        break;
    }
  }
  switch (kind_) {
    case TKeyKind::Whole:
      if (!wholes_.empty()) {
        const auto [low, high] = std::minmax_element(wholes_.begin(), wholes_.end());
        // The span as unsigned: it may pass the largest signed number.
        const uint64_t span = static_cast<uint64_t>(*high) - static_cast<uint64_t>(*low);
        // The bits take span / 64 + 1 words, so this test allows at most one word per number read.
        // For 10, 12 and 75 the span is 65, and 65 / 64 = 1 is below 3: two words are used.
        if (span / kBitsPerValue < wholes_.size()) {
          least_ = *low;
          bits_.assign(static_cast<size_t>(span / 64 + 1), 0);
          for (const int64_t key : wholes_) {
            // Counted from the least value: with 10 as the least, 75 gives 65, which is bit 1 of
            // word 1.
            const uint64_t at = static_cast<uint64_t>(key) - static_cast<uint64_t>(least_);
            bits_[static_cast<size_t>(at / 64)] |= uint64_t{1} << (at % 64);
          }
          // Leaves wholes_ unsorted and with its duplicates, which is harmless as long as lookups
          // use bits_ whenever it is not empty. An empty or widely spread set falls through to the
          // sort instead.
          break;
        }
      }
      [[fallthrough]];
    case TKeyKind::Amount:
      std::sort(wholes_.begin(), wholes_.end());
      wholes_.erase(std::unique(wholes_.begin(), wholes_.end()), wholes_.end());
      break;
    case TKeyKind::Real:
      std::sort(reals_.begin(), reals_.end());
      // -0.0 and 0.0 are one value.
      reals_.erase(std::unique(reals_.begin(), reals_.end()), reals_.end());
      break;
    case TKeyKind::Text: {
      const auto less = [this](const std::string& A, const std::string& B) {
        return CompareTexts(A, B) < 0;
      };
      std::sort(strings_.begin(), strings_.end(), less);
      // Texts that differ in bytes but compare equal under the locale shrink to one, which is
      // enough because the search uses the same comparison.
      strings_.erase(std::unique(strings_.begin(), strings_.end(),
                                 [this](const std::string& A, const std::string& B) {
                                   return CompareTexts(A, B) == 0;
                                 }),
                     strings_.end());
      break;
    }
    case TKeyKind::Bytes:
      std::sort(strings_.begin(), strings_.end());
      strings_.erase(std::unique(strings_.begin(), strings_.end()), strings_.end());
      break;
  }
  loaded_ = true;
}

// Only pointers are passed, so a text counts up to its first zero byte.
int TInValueSet::CompareTexts(const std::string& A, const std::string& B) const {
  return LocaleCompare(localeId_, A.c_str(), B.c_str(), false, 0);
}

bool TInValueSet::WholeKey(const TExpToken& Value, int64_t& Key) const {
  switch (Value.DataType) {
    case kTypeDate:
    case kTypeTime:
      Key = ReadLE<int32_t>(Value.Value());
      return true;
    case kTypeBoolean:
      // Any non-zero boolean becomes 1, so that two TRUE values stored differently give the same
      // key.
      Key = TokenBoolean(Value) != 0 ? 1 : 0;
      return true;
    default:
      if (!IsIntType(Value.DataType)) return false;
      Key = TokenInteger(Value);
      return true;
  }
}

bool TInValueSet::HasColumnOrder(uint8_t Type) const {
  return OrderGroup(Type) == OrderGroup(type_);
}

// For whole numbers this counts wholes_ even when the bits are in use, duplicates included; it is
// the range of indexes FillToken takes.
size_t TInValueSet::Count() const {
  switch (kind_) {
    case TKeyKind::Whole:
    case TKeyKind::Amount:
      return wholes_.size();
    case TKeyKind::Real:
      return reals_.size();
    default:
      return strings_.size();
  }
}

bool TInValueSet::Contains(const TExpToken& Value, uint32_t LocaleId) const {
  // Must come before the test for an empty set: a column of NULLs alone has no keys, yet a NULL
  // matches it.
  if (Value.IsNull) return hasNull_;
  // NaN is not among the keys, so a column holding nothing else would look empty without the flag.
  const bool anyValue = Count() > 0 || hasNaN_;
  if (!anyValue || !Comparable(Value.DataType, type_)) return false;
  if (IsNaN(Value) || (hasNaN_ && IsNumberType(Value.DataType))) {
    // Not a number orders as equal to every number it meets.
    return IsNumberType(type_);
  }
  if (HasColumnOrder(Value.DataType)) return ContainsOrdered(Value);
  // Another type: taken into the column's type where it stays the same value.
  TExpToken reference;
  reference.DataType = type_;
  reference.SubType = subType_;
  reference.Scale = scale_;
  reference.SetDataSize(size_);
  TExpressionHolder folded(FoldAsTypeOf(&reference, &Value, nullptr, nullptr, LocaleId));
  // Folding may leave the value in another type, so the order is checked again before a search
  // relies on it.
  if (HasColumnOrder(folded->DataType)) return ContainsOrdered(*folded.Get());
  // Rules out a value that nothing in the column's type can equal, which saves the walk over the
  // whole set.
  if (NoValueOfTypeEquals(type_, *folded.Get())) return false;
  return ContainsCompared(*folded.Get());
}

bool TInValueSet::ContainsOrdered(const TExpToken& Value) const {
  switch (kind_) {
    case TKeyKind::Whole: {
      int64_t key = 0;
      if (!WholeKey(Value, key)) return false;
      // Bits in use mean that wholes_ is unsorted, so the binary search below must not be reached.
      if (!bits_.empty()) return TestBit(key);
      return std::binary_search(wholes_.begin(), wholes_.end(), key);
    }
    case TKeyKind::Amount:
      return std::binary_search(wholes_.begin(), wholes_.end(), TokenCurrency(Value).Raw());
    case TKeyKind::Real:
      return std::binary_search(reals_.begin(), reals_.end(), ReadLE<double>(Value.Value()));
    case TKeyKind::Text: {
      std::string scratch;
      const std::string text(TerminatedText(Value, scratch));
      const auto at = std::lower_bound(
          strings_.begin(), strings_.end(), text,
          [this](const std::string& A, const std::string& B) { return CompareTexts(A, B) < 0; });
      // lower_bound gives the first text not less than the wanted one, which may be greater, so
      // equality still has to be tested.
      return at != strings_.end() && CompareTexts(*at, text) == 0;
    }
    case TKeyKind::Bytes: {
      // The column's bytes against as many of the value's (the comparison runs over the
      // column's size).
      std::string bytes(static_cast<size_t>(std::max(size_, 0)), '\0');
      // A shorter value is padded with zero bytes and a longer one cut: with a column size of 4,
      // the two bytes 7 and 9 are searched as 7, 9, 0, 0.
      std::memcpy(bytes.data(), Value.Value(),
                  std::min(bytes.size(), static_cast<size_t>(Value.ValueCapacity())));
      return std::binary_search(strings_.begin(), strings_.end(), bytes);
    }
  }
  return false;
}

bool TInValueSet::TestBit(int64_t Key) const {
  // A smaller key would wrap round to a huge unsigned distance, so it is turned away before the
  // subtraction.
  if (Key < least_) return false;
  const uint64_t at = static_cast<uint64_t>(Key) - static_cast<uint64_t>(least_);
  // A key past the greatest value lands beyond the last word or on a bit of that word that was
  // never set; the size test comes first so that no word outside is read.
  return at / 64 < bits_.size() && (bits_[static_cast<size_t>(at / 64)] >> (at % 64) & 1) != 0;
}

void TInValueSet::FillToken(size_t Index, TExpToken& Token) const {
  Token.IsNull = 0;
  // Set again on each call, because the caller reuses one token and the integer branch below
  // changes its type.
  Token.DataType = type_;
  Token.SubType = subType_;
  Token.Scale = scale_;
  switch (kind_) {
    case TKeyKind::Whole:
      // Makes room for eight bytes even when the column is narrower, since integers are written as
      // 64-bit values.
      Token.SetDataSize(std::max(size_, 8));
      switch (type_) {
        case kTypeBoolean:
          SetTokenBoolean(Token, wholes_[Index] != 0);
          break;
        case kTypeDate:
        case kTypeTime:
          // The narrowing loses nothing: WholeKey read these keys from 32-bit values.
          WriteLE<int32_t>(Token.Value(), static_cast<int32_t>(wholes_[Index]));
          break;
        default:
          // Every integer type is read as a large integer here.
          Token.DataType = kTypeLargeInt;
          SetTokenLargeInt(Token, wholes_[Index]);
          break;
      }
      break;
    case TKeyKind::Amount:
      Token.SetDataSize(std::max(size_, static_cast<int32_t>(kBcdSize)));
      // Undoes the Raw() that Load applied to the amount.
      SetTokenBcd(Token, Currency::FromRaw(wholes_[Index]), scale_);
      break;
    case TKeyKind::Real:
      Token.SetDataSize(8);
      WriteLE<double>(Token.Value(), reals_[Index]);
      break;
    case TKeyKind::Text:
    case TKeyKind::Bytes:
      // Never reached: texts and bytes only meet values of their own order.
      break;
  }
}

bool TInValueSet::ContainsCompared(const TExpToken& Value) const {
  // FillToken writes no value for these kinds, so they must not get to the loop.
  if (kind_ == TKeyKind::Text || kind_ == TKeyKind::Bytes) return false;
  TExpToken entry;
  const size_t count = Count();
  // The cost grows with the size of the set for each lookup, unlike the searches; the order of the
  // keys does not matter, so an unsorted wholes_ works too.
  for (size_t i = 0; i < count; ++i) {
    FillToken(i, entry);
    if (ComparisonHolds(kOpEqual, entry, Value, localeId_)) return true;
  }
  return false;
}

}  // namespace tablestore
