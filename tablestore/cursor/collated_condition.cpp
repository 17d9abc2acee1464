// Conditions on texts under a locale, key by key.
#include "tablestore/cursor/collated_condition.h"

#include <algorithm>
#include <cstring>

#include "platform/locale/locale.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

std::string TextAt(const uint8_t* Key, int32_t Size) {
  const auto* text = reinterpret_cast<const char*>(Key + 1);
  return std::string(text, strnlen(text, static_cast<size_t>(Size > 0 ? Size : 0)));
}

}  // namespace

bool TCollatedCondition::Applies(const TActiveIndex& Index) {
  if (Index.FullText() || Index.LocaleId() == 0 || Index.FieldCount() == 0) return false;
  const FieldDescriptor* field = Index.FieldDef(0);
  return field != nullptr && field->FieldType() == kFieldTypeString &&
         field->SubType() != kSubTypeWideString;
}

TCollatedCondition::TCollatedCondition(const TActiveIndex& Index, uint8_t Code,
                                       int32_t PrefixLength, bool IgnoreCase, const uint8_t* Low,
                                       const uint8_t* High)
    : localeId_(Index.LocaleId()),
      descending_(Index.FieldCount() > 0 && Index.FieldDescending(0)),
      textSize_(Index.FieldCount() > 0 ? Index.FieldSpan(0) - 1 : 0),
      code_(Code),
      prefixLength_(Code == kOpEqual ? PrefixLength : 0),
      ignoreCase_(IgnoreCase) {
  if (Low != nullptr) low_ = TextAt(Low, textSize_);
  if (High != nullptr) high_ = TextAt(High, textSize_);
  // An ordering compares a NULL text as the empty text; = looks at the NULL flags first.
  const bool ordering = (code_ >= kOpGreater && code_ <= kOpLessEqual) || code_ == kOpBetween;
  nullCounts_ = ordering && ValueSide(std::string()) == 0;
  if (prefixLength_ <= 0) return;
  low_.resize(std::min(low_.size(), static_cast<size_t>(prefixLength_)));
  // Past every text that begins with the prefix, by letters alone: the prefix followed by more
  // of the locale's highest character than a key holds characters (or letters, where one
  // character stands for two).
  prefixEnd_ = low_ + std::string(static_cast<size_t>(2 * textSize_ + 2),
                                  static_cast<char>(Index.HighestChar()));
  const std::string leads = CollationContractionLeads(localeId_);
  prefixUnbounded_ = low_.empty() || leads.find(low_.back()) != std::string::npos;
}

std::string TCollatedCondition::KeyText(const uint8_t* Key) const {
  return TextAt(Key, textSize_);
}

int TCollatedCondition::Compare(const std::string& Text, const std::string& With,
                                bool IgnoreCase) const {
  return LocaleCompare(localeId_, Text.c_str(), With.c_str(), IgnoreCase, 0);
}

int TCollatedCondition::ValueSide(const std::string& Text) const {
  switch (code_) {
    case kOpEqual:
      if (prefixLength_ <= 0) return Compare(Text, low_, ignoreCase_);
      // The letters of the text begin with those of the prefix, whatever their case and
      // accents: a text that begins with the prefix in the evaluator's terms does.
      if (prefixUnbounded_) return 0;
      if (Compare(Text, low_, true) < 0) return -1;
      return Compare(Text, prefixEnd_, true) > 0 ? 1 : 0;
    case kOpGreater:
      return Compare(Text, low_, ignoreCase_) > 0 ? 0 : -1;
    case kOpGreaterEqual:
      return Compare(Text, low_, ignoreCase_) >= 0 ? 0 : -1;
    case kOpLess:
      return Compare(Text, low_, ignoreCase_) < 0 ? 0 : 1;
    case kOpLessEqual:
      return Compare(Text, low_, ignoreCase_) <= 0 ? 0 : 1;
    case kOpBetween:
      if (Compare(Text, low_, ignoreCase_) < 0) return -1;
      return Compare(Text, high_, ignoreCase_) > 0 ? 1 : 0;
    default:
      // Nothing else is a stretch: every key is a candidate and none counts.
      return 0;
  }
}

int TCollatedCondition::Side(const uint8_t* Key) const {
  // A null sorts before every value of an ascending field and after every value of a
  // descending one, next to the empty text, which sorts before every other text.
  if (Key[0] == 0) {
    if (nullCounts_) return 0;
    return descending_ ? 1 : -1;
  }
  const int side = ValueSide(KeyText(Key));
  return descending_ ? -side : side;
}

bool TCollatedCondition::Counts(const uint8_t* Key) const {
  if (Key[0] == 0) return nullCounts_;
  const std::string text = KeyText(Key);
  if (prefixLength_ > 0) {
    return LocaleCompare(localeId_, text.c_str(), low_.c_str(), ignoreCase_,
                         static_cast<size_t>(prefixLength_)) == 0;
  }
  switch (code_) {
    case kOpEqual:
    case kOpGreater:
    case kOpGreaterEqual:
    case kOpLess:
    case kOpLessEqual:
    case kOpBetween:
      return ValueSide(text) == 0;
    default:
      return false;
  }
}

}  // namespace tablestore
