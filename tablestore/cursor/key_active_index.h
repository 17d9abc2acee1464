// The cursor's copy of its active index description, and the key computations made under it.
//
// Every index orders fixed-size byte keys. An ordinary key holds, per key field in index order,
// a null-flag byte (1 with a value) and the value in key form (EncodeKeyField), and, when the
// index is not unique, the record's RecordID (EncodeIntegerKey) so that every key is distinct.
// The full-text key is 68 bytes: 1, the text field's number (EncodeWordKey), the word upper-cased
// and zero-padded to 61 bytes, the RecordID. This unit builds keys, compares them under the index
// (fields in order, strings under the table's locale, descending fields reversed, the RecordID
// part always ascending), and does the key arithmetic that searches and ranges are built from:
// padding a partial key low or high, the smallest and largest key, the next and previous key,
// and the key range of a comparison of the first key field with a constant.
//
// TActiveIndex is a plain value owned by its cursor: pure computations on caller-owned key
// buffers of at least the key size (the cursor's hold 4106 bytes), no page read, no lock. The field
// definitions it points at belong to the cursor and must outlive the description (until the next
// Load or Clear). Not thread-safe; one cursor uses it at a time. Nothing here raises engine errors:
// a description whose fields claim more bytes than its key size is clamped to the key size, so no
// computation reads or writes past it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

// Every key buffer of a cursor holds this many bytes.
constexpr int32_t kKeyBufferSize = 4106;
// The active index number of physical order.
constexpr uint8_t kNoActiveIndex = 255;
// The full-text key: field number at 1, the word at 3 (61 bytes), the RecordID at 64.
constexpr int32_t kTextKeyWordOffset = 3;
constexpr int32_t kTextKeyWordSize = 61;
constexpr int32_t kTextKeyRecordIdOffset = 64;
// Comparison codes of BuildComparisonRange besides the expression engine's operator codes: a
// comparison with a NULL constant (= or LIKE NULL, <> or NOT LIKE NULL).
constexpr uint8_t kRangeIsNull = 1;
constexpr uint8_t kRangeIsNotNull = 2;

class TActiveIndex {
 public:
  // Resolves a key field number (-1 RecordID, -2 RecordHash) to the cursor's field definition;
  // nil when there is none.
  using TFieldLookup = std::function<const FieldDescriptor*(int16_t Number)>;

  TActiveIndex() = default;

  // ---- The description ---------------------------------------------------------------------

  // No index (physical order): number 255, no name, no key, no fields.
  void Clear();
  // Takes slot Number's description (0 primary, 1 to 30 secondary, 31 full-text). The field
  // count is clamped to 128 and to the fields that resolve; a field that would run past the key
  // size ends the key fields. The full-text layout applies to a full-text descriptor with key
  // size 68.
  void Load(uint8_t Number, const IndexDescriptor& Descriptor, const TFieldLookup& Fields);
  // The table's locale and its character order (TDataEngine::GetLocale); identity order and
  // locale 0 until set.
  void SetLocale(uint32_t LocaleId, const TCharOrder& Order);

  uint8_t Number() const { return number_; }
  // Empty for the primary index.
  const std::string& Name() const { return name_; }
  int32_t KeySize() const { return keySize_; }
  int32_t FieldCount() const { return fieldCount_; }
  int16_t FieldNumber(int32_t Position) const { return fields_.at(Position).Number; }
  const FieldDescriptor* FieldDef(int32_t Position) const { return fields_.at(Position).Def; }
  bool FieldDescending(int32_t Position) const { return fields_.at(Position).Descending; }
  // Offset of a key field's null-flag byte in the key, and its bytes with that byte.
  int32_t FieldOffset(int32_t Position) const { return fields_.at(Position).Offset; }
  int32_t FieldSpan(int32_t Position) const { return fields_.at(Position).Span; }
  bool Descending() const { return descending_; }
  bool Unique() const { return unique_; }
  bool CaseInsensitive() const { return caseInsensitive_; }
  uint8_t Compression() const { return compression_; }
  bool FullText() const { return fullText_; }
  // Whether keys compare as one run of bytes: then two keys are equal only when their bytes are.
  bool ComparesAsBytes() const { return plainBytes_; }
  uint32_t LocaleId() const { return localeId_; }
  const TCharOrder& CharOrder() const { return order_; }
  uint8_t LowestChar() const { return order_[0]; }
  uint8_t HighestChar() const { return order_[255]; }

  // ---- Keys --------------------------------------------------------------------------------

  // The key of a record (RecordSize bytes, the cursor's record layout): KeySize bytes at Key,
  // zero-filled first. Raises ERangeError when a key field's slot lies outside the record.
  void BuildKey(const uint8_t* Record, int32_t RecordSize, uint8_t* Key) const;
  // The full-text key of a word of text field FieldNumber in record RecordId (68 bytes at Key):
  // at most 61 characters of the word, upper-cased under the table's locale.
  void BuildTextKey(int16_t FieldNumber, const std::string& Word, int32_t RecordId,
                    uint8_t* Key) const;
  // The significant length of a partial key: the first FieldCount key fields whole, then the
  // null-flag byte and PartialLength characters of the next field when PartialLength > 0.
  // FieldCount is clamped to the key fields and PartialLength to the next field's characters;
  // the RecordID part of a non-unique key is never covered.
  int32_t SignificantLength(int32_t FieldCount, int32_t PartialLength) const;

  // ---- Comparison --------------------------------------------------------------------------

  // -1, 0 or 1 as A sorts before, equal to or after B over their first Length bytes (clamped to
  // the key size); the full-text index always compares its 68 bytes.
  int CompareKeys(const uint8_t* A, const uint8_t* B, int32_t Length) const {
    // Most indexes compare as one run of bytes: that case costs one memcmp, here, since every
    // step of a tree search makes a comparison.
    if (!plainBytes_) return CompareFieldKeys(A, B, Length);
    if (A == nullptr) return 1;
    if (B == nullptr) return -1;
    const int32_t length = Length < 0 ? 0 : (Length > keySize_ ? keySize_ : Length);
    // Eight bytes at a time: most keys differ within their first eight, and a search step then
    // calls no memcmp. Two unequal runs order as their bytes read as big-endian numbers do.
    int32_t at = 0;
    for (; at + 8 <= length; at += 8) {
      const uint64_t a = ReadBE<uint64_t>(A + at);
      const uint64_t b = ReadBE<uint64_t>(B + at);
      if (a != b) return a < b ? -1 : 1;
    }
    if (at == length) return 0;
    const int compared = std::memcmp(A + at, B + at, static_cast<size_t>(length - at));
    return (compared > 0) - (compared < 0);
  }
  static int CompareRecordNumbers(int32_t A, int32_t B);

  // ---- Key arithmetic ----------------------------------------------------------------------

  // Pads every key-field byte at position From onward, and the RecordID part whatever From is,
  // so that the key becomes the lowest (highest) key agreeing with it before From.
  void FillKeyLow(uint8_t* Key, int32_t From) const;
  void FillKeyHigh(uint8_t* Key, int32_t From) const;
  // The smallest (largest) key of the index.
  void FillMinKey(uint8_t* Key) const;
  void FillMaxKey(uint8_t* Key) const;
  // The next (previous) possible key after (before) every key sharing the first N bytes.
  void IncrementKey(uint8_t* Key, int32_t N) const;
  void DecrementKey(uint8_t* Key, int32_t N) const;
  // The next (previous) character in the locale's order, skipping the characters the locale
  // holds equal to C; the highest (lowest) character at the end of the order.
  uint8_t NextChar(uint8_t C) const;
  uint8_t PriorChar(uint8_t C) const;
  // Turns the comparison Op of the first key field (of type FieldType, key size FieldKeySize)
  // with a constant into the inclusive key range [Low, High]. On entry Low holds the constant in
  // key form after its null-flag byte; PrefixLength > 0 compares only that many characters.
  // Codes: kRangeIsNull, kRangeIsNotNull, and the operator codes =, <>, >, <, >=, <=, BETWEEN
  // (Low and High hold the bounds) and NOT BETWEEN. For <> and NOT BETWEEN the caller takes
  // instead the keys outside [Low, High]. Returns false, with Low above High, when nothing can
  // satisfy the comparison: greater than the largest or less than the smallest value.
  // An ordering of a text field (and BETWEEN) holds for a NULL text as for the empty text: when
  // the range holds the empty text it holds the NULL keys too.
  bool BuildComparisonRange(uint8_t Op, uint8_t FieldType, uint8_t* High, uint8_t* Low,
                            int32_t PrefixLength, int32_t FieldKeySize) const;

 private:
  struct TKeyField {
    int16_t Number = 0;
    const FieldDescriptor* Def = nullptr;
    bool Descending = false;
    // Compared and padded as characters under the locale.
    bool String = false;
    int32_t Offset = 0;
    int32_t Span = 0;
  };
  // How the byte at a key position is padded, stepped and carried.
  struct TByteRole {
    bool String = false;
    bool Descending = false;
  };

  void ComputeLayout();
  void UpdatePlainBytes();
  int CompareTextKeys(const uint8_t* A, const uint8_t* B) const;
  // CompareKeys of an index whose keys do not compare as plain bytes.
  int CompareFieldKeys(const uint8_t* A, const uint8_t* B, int32_t Length) const;
  void FillKey(uint8_t* Key, int32_t From, bool High) const;
  void FillLimitKey(uint8_t* Key, bool Max) const;
  // Widens the range [Low, High] of an ordering of the first key field, a text, by the NULL keys
  // when it holds the empty text.
  void TakeNullTexts(uint8_t* High, uint8_t* Low) const;
  uint8_t PadByte(const TByteRole& Role, bool High) const;
  TByteRole RoleAt(int32_t Position) const;
  bool SameChar(uint8_t A, uint8_t B) const;
  // Steps the key up (IncrementKey) or down (DecrementKey); returns the position where the
  // carry stopped (0 when it ran through every byte after the first).
  int32_t StepKey(uint8_t* Key, int32_t N, bool Up) const;

  uint8_t number_ = kNoActiveIndex;
  std::string name_;
  int32_t keySize_ = 0;
  int32_t fieldCount_ = 0;
  std::array<TKeyField, IndexDescriptor::kMaxFields> fields_{};
  // The entries of fields_ from here on are default ones.
  int32_t touchedFields_ = 0;
  // Where the key fields end and the RecordID part begins.
  int32_t fieldsEnd_ = 0;
  bool descending_ = false;
  bool unique_ = false;
  bool caseInsensitive_ = false;
  uint8_t compression_ = 0;
  bool fullText_ = false;
  uint32_t localeId_ = 0;
  TCharOrder order_ = IdentityOrder();
  // Every key field compares byte by byte in ascending order (none descending, no string in a
  // table locale), so whole keys compare as one run of bytes.
  bool plainBytes_ = true;
  // The position of each character in order_.
  std::array<uint8_t, 256> rank_ = IdentityOrder();

  static TCharOrder IdentityOrder();
};

}  // namespace tablestore
