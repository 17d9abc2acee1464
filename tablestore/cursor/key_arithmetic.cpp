// Key arithmetic under the active index: padding, the limit keys, the next and previous key,
// and the key range of a comparison.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "tablestore/cursor/key_active_index.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

TActiveIndex::TByteRole TActiveIndex::RoleAt(int32_t Position) const {
  if (fullText_) {
    return {Position >= kTextKeyWordOffset && Position < kTextKeyRecordIdOffset, false};
  }
  for (int32_t i = 0; i < fieldCount_; ++i) {
    const TKeyField& field = fields_[static_cast<size_t>(i)];
    if (Position < field.Offset + field.Span) return {field.String, field.Descending};
  }
  return {};
}

uint8_t TActiveIndex::PadByte(const TByteRole& Role, bool High) const {
  const bool top = High != Role.Descending;
  if (Role.String) return top ? HighestChar() : LowestChar();
  return top ? 0xFF : 0x00;
}

bool TActiveIndex::SameChar(uint8_t A, uint8_t B) const {
  return A == B || LocaleCompareChar(localeId_, static_cast<char>(A), static_cast<char>(B)) == 0;
}

void TActiveIndex::FillKey(uint8_t* Key, int32_t From, bool High) const {
  const int32_t from = std::max(From, 0);
  const uint8_t rest = High ? 0xFF : 0x00;
  if (fullText_) {
    // A partial word's significant length counts its null-flag byte and its characters, so
    // the word bytes to pad start two places further on.
    if (from + 2 <= kTextKeyRecordIdOffset) {
      const int32_t start = std::max(from + 2, kTextKeyWordOffset);
      std::memset(Key + start, High ? HighestChar() : LowestChar(),
                  static_cast<size_t>(kTextKeyRecordIdOffset - start));
    }
    if (keySize_ > kTextKeyRecordIdOffset) {
      std::memset(Key + kTextKeyRecordIdOffset, rest,
                  static_cast<size_t>(keySize_ - kTextKeyRecordIdOffset));
    }
    return;
  }
  for (int32_t i = 0; i < fieldCount_; ++i) {
    const TKeyField& field = fields_[static_cast<size_t>(i)];
    const int32_t end = field.Offset + field.Span;
    if (end <= from) continue;
    const int32_t start = std::max(from, field.Offset);
    std::memset(Key + start, PadByte({field.String, field.Descending}, High),
                static_cast<size_t>(end - start));
  }
  std::memset(Key + fieldsEnd_, rest, static_cast<size_t>(keySize_ - fieldsEnd_));
}

void TActiveIndex::FillKeyLow(uint8_t* Key, int32_t From) const {
  FillKey(Key, From, false);
}

void TActiveIndex::FillKeyHigh(uint8_t* Key, int32_t From) const {
  FillKey(Key, From, true);
}

void TActiveIndex::FillLimitKey(uint8_t* Key, bool Max) const {
  if (fullText_) {
    const uint8_t edge = Max ? 0xFF : 0x00;
    std::memset(Key, edge, kTextKeyWordOffset);
    std::memset(Key + kTextKeyWordOffset, Max ? HighestChar() : LowestChar(), kTextKeyWordSize);
    std::memset(Key + kTextKeyRecordIdOffset, edge,
                static_cast<size_t>(keySize_ - kTextKeyRecordIdOffset));
    return;
  }
  FillKey(Key, 0, Max);
  // A null sorts first in an ascending field and last in a descending one, so the smallest key
  // of a descending field has a value and the largest has none.
  for (int32_t i = 0; i < fieldCount_; ++i) {
    const TKeyField& field = fields_[static_cast<size_t>(i)];
    Key[field.Offset] = Max != field.Descending ? 1 : 0;
  }
}

void TActiveIndex::FillMinKey(uint8_t* Key) const {
  FillLimitKey(Key, false);
}

void TActiveIndex::FillMaxKey(uint8_t* Key) const {
  FillLimitKey(Key, true);
}

uint8_t TActiveIndex::NextChar(uint8_t C) const {
  int32_t i = rank_[C] + 1;
  while (i < 256 && SameChar(order_[static_cast<size_t>(i)], C)) ++i;
  return i < 256 ? order_[static_cast<size_t>(i)] : HighestChar();
}

uint8_t TActiveIndex::PriorChar(uint8_t C) const {
  int32_t i = rank_[C] - 1;
  while (i >= 0 && SameChar(order_[static_cast<size_t>(i)], C)) --i;
  return i >= 0 ? order_[static_cast<size_t>(i)] : LowestChar();
}

int32_t TActiveIndex::StepKey(uint8_t* Key, int32_t N, bool Up) const {
  const int32_t n = std::min(N, keySize_);
  if (n <= 0) return -1;
  // A byte "rises" when the step moves it toward a greater byte value: stepping up in an
  // ascending field or down in a descending one.
  int32_t stop = 0;
  for (int32_t i = n - 1; i >= 1 && stop == 0; --i) {
    const TByteRole role = RoleAt(i);
    const bool rising = Up != role.Descending;
    const bool carries =
        role.String ? SameChar(Key[i], PadByte(role, Up)) : Key[i] == (rising ? 0xFF : 0x00);
    if (carries) {
      Key[i] = PadByte(role, !Up);
    } else {
      stop = i;
    }
  }
  const TByteRole role = RoleAt(stop);
  const bool rising = Up != role.Descending;
  uint8_t& byte = Key[stop];
  if (role.String) {
    if (SameChar(byte, PadByte(role, Up))) {
      FillKey(Key, n, rising);
    } else {
      byte = rising ? NextChar(byte) : PriorChar(byte);
    }
  } else if (byte == (rising ? 0xFF : 0x00)) {
    std::memset(Key, rising ? 0xFF : 0x00, static_cast<size_t>(n));
  } else {
    byte = static_cast<uint8_t>(rising ? byte + 1 : byte - 1);
  }
  return stop;
}

void TActiveIndex::IncrementKey(uint8_t* Key, int32_t N) const {
  StepKey(Key, N, true);
}

void TActiveIndex::DecrementKey(uint8_t* Key, int32_t N) const {
  StepKey(Key, N, false);
}

bool TActiveIndex::BuildComparisonRange(uint8_t Op, uint8_t FieldType, uint8_t* High, uint8_t* Low,
                                        int32_t PrefixLength, int32_t FieldKeySize) const {
  const size_t keySize = static_cast<size_t>(keySize_);
  const bool firstDescending = fieldCount_ > 0 && fields_[0].Descending;
  uint8_t op = Op;
  // A carry into the null-flag byte: the constant is the largest (smallest) value there is.
  bool empty = false;
  if (op != kOpBetween && op != kOpNotBetween) {
    if (firstDescending) {
      switch (op) {
        case kOpGreater:
          op = kOpLess;
          break;
        case kOpLess:
          op = kOpGreater;
          break;
        case kOpGreaterEqual:
          op = kOpLessEqual;
          break;
        case kOpLessEqual:
          op = kOpGreaterEqual;
          break;
        default:
          break;
      }
    }
    const int32_t d = FieldType == kFieldTypeString ? FieldKeySize : FieldKeySize + 1;
    if (op == kOpGreater || op == kOpLess) {
      empty = d >= 2 && StepKey(Low, d, op == kOpGreater) == 0;
    }
    if (op == kOpLess || op == kOpLessEqual) {
      std::memcpy(High, Low, keySize);
      FillMinKey(Low);
    } else {
      FillMaxKey(High);
    }
  } else if (firstDescending) {
    std::swap_ranges(Low, Low + keySize, High);
  }
  if (op != kRangeIsNull && keySize > 0) {
    Low[0] = 1;
    High[0] = 1;
  }
  int32_t significant = FieldKeySize + 1;
  if (op == kRangeIsNull || op == kRangeIsNotNull) {
    significant = 1;
  } else if (PrefixLength > 0) {
    significant = PrefixLength + 1;
  }
  if (op >= kRangeIsNull && op <= kOpNotEqual) std::memcpy(High, Low, keySize);
  FillKeyLow(Low, significant);
  FillKeyHigh(High, significant);
  if (empty) {
    FillMaxKey(Low);
    FillMinKey(High);
    return false;
  }
  const bool ordering =
      (op >= kOpGreater && op <= kOpLessEqual) || op == kOpBetween || op == kOpNotBetween;
  if (ordering && FieldType == kFieldTypeString && fieldCount_ > 0 && !fullText_) {
    TakeNullTexts(High, Low);
  }
  return true;
}

void TActiveIndex::TakeNullTexts(uint8_t* High, uint8_t* Low) const {
  // An ordering of texts compares a NULL text as the empty text, so a range that holds the empty
  // text holds the NULL keys too: they lie next to it, before every value of an ascending field
  // and after every value of a descending one.
  const TKeyField& first = fields_[0];
  std::vector<uint8_t> empty(static_cast<size_t>(keySize_), 0);
  empty[static_cast<size_t>(first.Offset)] = 1;
  const int32_t length = first.Offset + first.Span;
  if (CompareKeys(Low, empty.data(), length) > 0 || CompareKeys(empty.data(), High, length) > 0) {
    return;
  }
  if (first.Descending) {
    FillMaxKey(High);
  } else {
    FillMinKey(Low);
  }
}

}  // namespace tablestore
