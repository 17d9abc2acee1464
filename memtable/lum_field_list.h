// Field lists with per-field compare options, the text form they are built from, and the
// comparison of field values.
//
// A field-list text names fields separated by ";", each optionally followed by ":" and option
// letters (C case-insensitive, D descending, N ignore null key, P partial key, L ignore
// locale), read ignoring case: "Name:DC;Date". A list remembers where each field's null byte
// sits in a record of its table's store, so comparisons need no lookups.
//
// Plain values; not thread-safe (the store's lock guards the records compared). Failures raise
// the framework's database error for fields that cannot be compared, EMemTableError past 256
// fields and EMemTableInvalidLocale when the locale comparison fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memtable/lum_types.h"
#include "platform/data/field.h"
#include "platform/data/native_forms.h"

namespace memtable {

class TlumCommon;

struct TlumFieldListEntry {
  TField* Field = nullptr;
  int32_t FieldNo = 0;
  // Offset of the field's null byte in a record's data area.
  int32_t Offset = 0;
  uint8_t Options = 0;
  TFieldType DataType = ftUnknown;
  // Bytes of the fixed value after the null byte.
  int32_t ValueSize = 0;
  bool VarLength = false;
  bool Compressed = false;
};

class TlumFieldList {
 public:
  // The entry's number; more than 256 entries raise "Too many fielddefs...".
  int32_t AddField(TField* Field, uint8_t Options);
  void Reset();
  int32_t PositionOf(const TField* Field) const;
  void AssignTo(TlumFieldList& Other) const;
  // ORs this list's option bytes into Other's, entry by entry, over the shorter length.
  void MergeOptions(TlumFieldList& Other) const;
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  const TlumFieldListEntry& operator[](int32_t Index) const { return entries_[Index]; }
  TlumFieldListEntry& operator[](int32_t Index) { return entries_[Index]; }
  // The table whose fields are listed: its comparison and decompression handlers apply.
  TlumCustomMemTable* Table() const { return table_; }
  void SetTable(TlumCustomMemTable* Value) { table_ = Value; }
  // Fills the place, number and storage flags of every entry from the store's layout.
  void FillLayout(const TlumCommon& Store);

 private:
  std::vector<TlumFieldListEntry> entries_;
  TlumCustomMemTable* table_ = nullptr;
};

// Fills List from a field-list text over DataSet's fields.
void BuildFieldList(TlumCustomMemTable* DataSet, TlumFieldList& List, const std::string& Text);
// The field names of a field-list text without their option letters: "Name:DC;Date" gives
// "Name;Date".
std::string FieldListNames(const std::string& Text);
// Sets Option on every entry whose field is named in Text (";"-separated) and clears it on the
// others.
void SetFieldOption(TlumFieldList& List, uint8_t Option, const std::string& Text);
// True when IndexList has at least as many entries and begins with SearchList's fields.
bool FieldListBegins(const TlumFieldList& IndexList, const TlumFieldList& SearchList);

// -1, 0 or 1 as A is below, equal to or above B.
template <class T>
int32_t CompareOrder(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// Bytes of a number-like stored value (integers, Booleans, floats, dates and times) that its
// comparison reads, its native form; 0 for the types compared otherwise (texts, BCD) or not at
// all.
inline int32_t NumericCompareSize(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return NativeDataSize(Type, 0);
    default:
      return 0;
  }
}

// Compares two stored number-like values of Type (NumericCompareSize bytes each): a date or a
// time by its first 4 bytes, a Boolean false before true.
inline int32_t CompareNumeric(TFieldType Type, const uint8_t* X, const uint8_t* Y) {
  switch (Type) {
    case ftSmallint:
      return CompareOrder(LoadLE<int16_t>(X), LoadLE<int16_t>(Y));
    case ftWord:
      return CompareOrder(LoadLE<uint16_t>(X), LoadLE<uint16_t>(Y));
    case ftBoolean:
      return CompareOrder(LoadLE<uint16_t>(X) != 0, LoadLE<uint16_t>(Y) != 0);
    case ftLargeint:
      return CompareOrder(LoadLE<int64_t>(X), LoadLE<int64_t>(Y));
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return CompareOrder(LoadLE<double>(X), LoadLE<double>(Y));
    default:
      return CompareOrder(LoadLE<int32_t>(X), LoadLE<int32_t>(Y));
  }
}

// Compares two stored values of one field type (without their null bytes): negative, 0 or
// positive for key below, equal or above record. KeySize and RecordSize are the bytes readable
// at each value. FullCompare tells whether the values were compared whole.
int32_t CompareFields(const uint8_t* KeyValue, int32_t KeySize, const uint8_t* RecordValue,
                      int32_t RecordSize, TFieldType FieldType, uint32_t LocaleID, uint8_t Options,
                      bool& FullCompare);

}  // namespace memtable
