// Key comparison under the active index.
#include <algorithm>

#include "tablestore/cursor/key_active_index.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

const char* Chars(const uint8_t* Bytes) {
  return reinterpret_cast<const char*>(Bytes);
}

}  // namespace

// Compares in order of weight: the first three bytes, the 61 word characters, then the RecordID.
// Keys of different text fields are decided before a word is looked at, and equal words order by
// RecordID.
int TActiveIndex::CompareTextKeys(const uint8_t* A, const uint8_t* B) const {
  int result = CompareBytes(A, B, kTextKeyWordOffset, false);
  if (result != 0) return result;
  const uint8_t* wordA = A + kTextKeyWordOffset;
  const uint8_t* wordB = B + kTextKeyWordOffset;
  result = localeId_ != 0
               ? LocaleCompare(localeId_, Chars(wordA), Chars(wordB), false, kTextKeyWordSize)
               : CompareBytes(wordA, wordB, kTextKeyWordSize, false);
  if (result != 0) return result;
  return CompareBytes(A + kTextKeyRecordIdOffset, B + kTextKeyRecordIdOffset,
                      kTextIndexKeySize - kTextKeyRecordIdOffset, false);
}

// s advances by field spans and Offset is not read, so the key fields must lie back to back from
// byte 0. Length may end inside a field: with a 21-byte string field first and Length 6, the flag
// and 5 characters are compared, s becomes 6 and the loop ends.
int TActiveIndex::CompareFieldKeys(const uint8_t* A, const uint8_t* B, int32_t Length) const {
  if (fullText_) return CompareTextKeys(A, B);
  const int32_t length = std::clamp(Length, 0, keySize_);
  int32_t s = 0;
  for (int32_t i = 0; i < fieldCount_ && s < length; ++i) {
    const TKeyField& field = fields_[static_cast<size_t>(i)];
    int result = 0;
    if (field.String && localeId_ != 0) {
      // The null flag is no character, so it is compared as a byte before the locale sees the
      // text; a null and a value are decided here.
      result = CompareBytes(A + s, B + s, 1, field.Descending);
      if (result != 0) return result;
      // A length that ends right after the null-flag byte leaves no character to compare.
      const int32_t chars = std::min(field.Span - 1, length - s - 1);
      if (chars > 0) {
        result = LocaleCompare(localeId_, Chars(A + s + 1), Chars(B + s + 1), false,
                               static_cast<size_t>(chars));
        if (result != 0) return field.Descending ? -result : result;
      }
      s += chars + 1;
    } else {
      const int32_t bytes = std::min(field.Span, length - s);
      result = CompareBytes(A + s, B + s, static_cast<size_t>(bytes), field.Descending);
      if (result != 0) return result;
      s += bytes;
    }
  }
  // Bytes remain here only when the key fields ran out first: fields ending at 5 with Length 9
  // leave 4 bytes.
  if (s >= length) return 0;
  // The RecordID part of a non-unique key orders equal values by RecordID, always ascending.
  return CompareBytes(A + s, B + s, static_cast<size_t>(length - s), false);
}

int TActiveIndex::CompareRecordNumbers(int32_t A, int32_t B) {
  return CompareIntegers(A, B);
}

}  // namespace tablestore
