// Field lists, their text form, and the comparison of field values and of records.
#include "memtable/lum_field_list.h"

#include <algorithm>
#include <cstring>

#include "memtable/lum_common.h"
#include "memtable/lum_mem_table.h"
#include "memtable/mem_table_errors.h"
#include "platform/data/native_forms.h"
#include "platform/locale/locale.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/bcd.h"

namespace memtable {

namespace {

// The ";"-separated entries of a text, trimmed, empty ones skipped.
std::vector<std::string> SplitEntries(const std::string& Text) {
  std::vector<std::string> entries;
  size_t start = 0;
  // The bound admits start == size, so an empty text makes one pass and "A;" a last one over the
  // empty rest; both yield an empty entry, which is dropped. "Name:DC; ;Date" gives "Name:DC" and
  // "Date".
  while (start <= Text.size()) {
    size_t end = Text.find(';', start);
    if (end == std::string::npos) end = Text.size();
    std::string entry = Trim(std::string_view(Text).substr(start, end - start));
    if (!entry.empty()) entries.push_back(entry);
    start = end + 1;
  }
  return entries;
}

// Letters are ORed together, so order and repetition don't matter, and unknown characters, spaces
// included, are passed over without an error.
uint8_t OptionLetters(std::string_view Letters) {
  uint8_t options = 0;
  for (char c : Letters) {
    switch (c) {
      case 'C':
      case 'c':
        options |= kOptCaseInsensitive;
        break;
      case 'D':
      case 'd':
        options |= kOptDescending;
        break;
      case 'N':
      case 'n':
        options |= kOptIgnoreNullKey;
        break;
      case 'P':
      case 'p':
        options |= kOptPartialKey;
        break;
      case 'L':
      case 'l':
        options |= kOptIgnoreLocale;
        break;
      default:
        break;
    }
  }
  return options;
}

// Both the kind and the type must qualify: BuildFieldList raises a database error for a field
// refused here, before it is added to the list.
bool CanIndex(const TField* Field) {
  switch (Field->FieldKind()) {
    case fkData:
    case fkCalculated:
    case fkLookup:
    case fkInternalCalc:
      break;
    default:
      return false;
  }
  const TFieldType type = Field->DataType();
  return type != ftBytes && type != ftVarBytes && !IsBlobType(type) && IsStorableType(type);
}

// Counts up to the first zero byte but never past Size: the 5 bytes "AB", 0, "xx" give 2, and 5
// bytes without a zero give 5. Null data or a Size of 0 or less gives 0.
size_t BoundedLength(const uint8_t* Data, int32_t Size) {
  if (Data == nullptr || Size <= 0) return 0;
  const void* end = std::memchr(Data, 0, static_cast<size_t>(Size));
  return end == nullptr ? static_cast<size_t>(Size)
                        : static_cast<size_t>(static_cast<const uint8_t*>(end) - Data);
}

// A wide value of Size readable bytes, its byte count bounded by them.
std::u16string WideValue(const uint8_t* Data, int32_t Size) {
  std::u16string text;
  // The first 4 bytes hold the byte count, so a shorter value stays an empty text. The remaining
  // bytes limit the characters: Size 14 allows (14 - 4) / 2 = 5.
  if (Size >= 4) ConvertFromNative(ftWideString, (Size - 4) / 2, Data, &text);
  return text;
}

// Only the sign of the result matters. With kOptIgnoreLocale the texts are compared without
// LocaleID; otherwise the platform comparison decides under that locale.
int32_t CompareText8(std::string_view Key, std::string_view Record, uint32_t LocaleID,
                     uint8_t Options) {
  if ((Options & kOptIgnoreLocale) != 0) {
    return (Options & kOptCaseInsensitive) != 0 ? CompareText(Key, Record)
                                                : CompareStr(Key, Record);
  }
  const uint32_t flags = (Options & kOptCaseInsensitive) != 0 ? NORM_IGNORECASE : 0;
  const int result = CompareStringA(LocaleID, flags, Key, Record);
  // CompareStringA returns 1, 2 or 3 for below, equal or above, and 0 on failure. The 0 must be
  // caught before 2 is subtracted, or a failure would pass for "below".
  if (result == 0) throw EMemTableInvalidLocale(kMsgInvalidLocale);
  return result - 2;
}

int32_t CompareText16(std::u16string_view Key, std::u16string_view Record, uint32_t LocaleID,
                      uint8_t Options) {
  const uint32_t flags = (Options & kOptCaseInsensitive) != 0 ? NORM_IGNORECASE : 0;
  // Unlike CompareText8, ignoring the locale here still makes a locale comparison, with the user's
  // default in place of LocaleID.
  const uint32_t locale = (Options & kOptIgnoreLocale) != 0 ? LOCALE_USER_DEFAULT : LocaleID;
  const int result = CompareStringW(locale, flags, Key, Record);
  if (result == 0) throw EMemTableInvalidLocale(kMsgInvalidLocale);
  return result - 2;
}

// Both values are converted to Currency and ordered by their raw integers, so the comparison is no
// finer than Currency. A value shorter than kBcdSize, or one whose conversion raises, makes the
// pair count as equal.
int32_t CompareBcd(const uint8_t* Key, int32_t KeySize, const uint8_t* Record, int32_t RecordSize) {
  if (KeySize < static_cast<int32_t>(kBcdSize) || RecordSize < static_cast<int32_t>(kBcdSize)) {
    return 0;
  }
  try {
    Currency a = BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Key, kBcdSize)));
    Currency b = BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Record, kBcdSize)));
    return CompareOrder(a.Raw(), b.Raw());
  } catch (const Exception&) {
    return 0;
  }
}

}  // namespace

// --- TlumFieldList ---

int32_t TlumFieldList::AddField(TField* Field, uint8_t Options) {
  // Checked before the append, so a refused field leaves the list as it was. The new entry has no
  // offset or storage flags until FillLayout runs.
  if (Count() >= kMaxFields) throw EMemTableError(kMsgTooManyFieldDefs);
  TlumFieldListEntry entry;
  entry.Field = Field;
  entry.Options = Options;
  entry.DataType = Field->DataType();
  entries_.push_back(entry);
  return Count() - 1;
}

// Drops the entries only; the table link stays until SetTable replaces it.
void TlumFieldList::Reset() {
  entries_.clear();
}

// Matches by pointer, not by name. AddField accepts a field twice; the first position is then
// returned, and -1 if the field is absent.
int32_t TlumFieldList::PositionOf(const TField* Field) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (entries_[static_cast<size_t>(i)].Field == Field) return i;
  }
  return -1;
}

// Copies from this list into Other, replacing its entries and its table. The field pointers are
// shared; a list owns no fields.
void TlumFieldList::AssignTo(TlumFieldList& Other) const {
  Other.entries_ = entries_;
  Other.table_ = table_;
}

// Entries are paired by position, whatever their fields, and bits are only added: D here and C in
// Other leave Other with both.
void TlumFieldList::MergeOptions(TlumFieldList& Other) const {
  const size_t n = std::min(entries_.size(), Other.entries_.size());
  for (size_t i = 0; i < n; ++i) Other.entries_[i].Options |= entries_[i].Options;
}

// Copies the layout into the entries, so it must run again whenever fields are added or the
// store's layout changes; comparisons read the copied offsets without checking them.
void TlumFieldList::FillLayout(const TlumCommon& Store) {
  for (TlumFieldListEntry& entry : entries_) {
    TField* field = entry.Field;
    entry.DataType = field->DataType();
    entry.FieldNo = field->FieldNo();
    // Fields numbered from 1 have a place in the store's own layout. The others lie in the
    // calculated area, at the field's offset from CalcStart, and are always fixed in length and
    // uncompressed.
    if (entry.FieldNo >= 1) {
      entry.Offset = Store.FieldOffset(entry.FieldNo);
      entry.VarLength = Store.IsVarLength(entry.FieldNo);
      entry.Compressed = Store.IsCompressed(entry.FieldNo);
      entry.ValueSize = FieldValueSize(entry.DataType, field->Size());
    } else {
      entry.Offset = Store.CalcStart() + field->Offset();
      entry.VarLength = false;
      entry.Compressed = false;
      entry.ValueSize = field->DataSize();
    }
  }
}

// The list is emptied first and the layout filled last, so an exception on an entry leaves the
// earlier entries in place but without offsets.
void BuildFieldList(TlumCustomMemTable* DataSet, TlumFieldList& List, const std::string& Text) {
  List.Reset();
  List.SetTable(DataSet);
  for (const std::string& entry : SplitEntries(Text)) {
    const size_t colon = entry.find(':');
    // Without a colon, substr up to npos takes the whole entry. "Name:DC" gives the name "Name"
    // and the descending and case-insensitive bits.
    const std::string name = Trim(std::string_view(entry).substr(0, colon));
    const uint8_t options =
        colon == std::string::npos ? 0 : OptionLetters(std::string_view(entry).substr(colon + 1));
    TField* field = DataSet->FieldByName(name);
    if (!CanIndex(field)) DatabaseErrorFmt(kMsgCantIndexOnField, {field->DisplayName()});
    // The mark is only set here; rebuilding a list without calculated fields does not clear it.
    if (field->FieldKind() == fkCalculated) DataSet->recalcOnIndex_ = true;
    List.AddField(field, options);
  }
  List.FillLayout(DataSet->Store());
}

// Works on the text alone and looks up no field, so unknown names pass through.
std::string FieldListNames(const std::string& Text) {
  std::string names;
  for (const std::string& entry : SplitEntries(Text)) {
    if (!names.empty()) names += ';';
    names += Trim(std::string_view(entry).substr(0, entry.find(':')));
  }
  return names;
}

// Names in Text are compared whole, ignoring case, so an entry such as "Name:D" does not match the
// field Name. An empty Text clears Option on every entry.
void SetFieldOption(TlumFieldList& List, uint8_t Option, const std::string& Text) {
  const std::vector<std::string> names = SplitEntries(Text);
  for (int32_t i = 0; i < List.Count(); ++i) {
    TlumFieldListEntry& entry = List[i];
    const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& N) {
      return AnsiCompareText(N, entry.Field->FieldName()) == 0;
    });
    if (named) {
      entry.Options |= Option;
    } else {
      entry.Options &= static_cast<uint8_t>(~Option);
    }
  }
}

// Compares field pointers in order and ignores options: A;B;C begins with A;B but not with B;A. An
// empty SearchList always matches.
bool FieldListBegins(const TlumFieldList& IndexList, const TlumFieldList& SearchList) {
  if (IndexList.Count() < SearchList.Count()) return false;
  for (int32_t i = 0; i < SearchList.Count(); ++i) {
    if (IndexList[i].Field != SearchList[i].Field) return false;
  }
  return true;
}

// --- Comparison ---

int32_t CompareFields(const uint8_t* KeyValue, int32_t KeySize, const uint8_t* RecordValue,
                      int32_t RecordSize, TFieldType FieldType, uint32_t LocaleID, uint8_t Options,
                      bool& FullCompare) {
  int32_t result = 0;
  FullCompare = true;
  auto fits = [&](int32_t Bytes) { return KeySize >= Bytes && RecordSize >= Bytes; };
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      // A partial key cuts a longer record text to the key's length: key "Sm" equals record
      // "Smith", while key "Smith" stays above record "Sm". FullCompare turns false even if
      // nothing was cut.
      const bool partial = (Options & kOptPartialKey) != 0;
      FullCompare = !partial;
      const size_t key_length = BoundedLength(KeyValue, KeySize);
      size_t record_length = BoundedLength(RecordValue, RecordSize);
      if (partial && key_length != record_length)
        record_length = std::min(key_length, record_length);
      result =
          CompareText8(std::string_view(reinterpret_cast<const char*>(KeyValue), key_length),
                       std::string_view(reinterpret_cast<const char*>(RecordValue), record_length),
                       LocaleID, Options);
      break;
    }
    case ftWideString: {
      const bool partial = (Options & kOptPartialKey) != 0;
      FullCompare = !partial;
      std::u16string key = WideValue(KeyValue, KeySize);
      std::u16string record = WideValue(RecordValue, RecordSize);
      // The cut counts UTF-16 units of the decoded texts, not stored bytes.
      if (partial && key.size() != record.size())
        record.resize(std::min(key.size(), record.size()));
      result = CompareText16(key, record, LocaleID, Options);
      break;
    }
    case ftBCD:
      result = CompareBcd(KeyValue, KeySize, RecordValue, RecordSize);
      break;
    default: {
      const int32_t size = NumericCompareSize(FieldType);
      // Types without a numeric size, and values too short for theirs, keep the result 0 and so
      // count as equal.
      if (size > 0 && fits(size)) result = CompareNumeric(FieldType, KeyValue, RecordValue);
      break;
    }
  }
  if ((Options & kOptDescending) != 0) result = -result;
  return result;
}

namespace {

// A field's value in a record, ready for comparison.
struct ValueView {
  // Points into the record or into a decompression buffer, so it is valid only while that memory
  // stays unchanged.
  const uint8_t* Data = nullptr;
  int32_t Size = 0;
  bool Null = true;
};

}  // namespace

int32_t TlumCommon::CompareRecords(const TlumFieldList& List, int32_t MaxFields,
                                   const TlumRecord* KeyRecord, const TlumRecord* OtherRecord,
                                   bool IgnoreNull, bool Partial, TlumCompareMode Mode) const {
  int32_t count = List.Count();
  // MaxFields limits the comparison to the leading fields: of 3 entries, 2 compares two, while 0,
  // a negative number or 5 compares all three.
  if (MaxFields > 0 && MaxFields < count) count = MaxFields;
  TlumCustomMemTable* table = List.Table();
  int32_t result = 0;
  bool full = true;
  // Only a compressed field with a decompression handler needs room of its own.
  std::vector<uint8_t> key_plain;
  // Each side has its own buffer, since both views of a field are in use at the same time.
  std::vector<uint8_t> other_plain;
  auto read = [&](const TlumRecord* Record, const TlumFieldListEntry& Entry, ValueView& View,
                  std::vector<uint8_t>& Plain) {
    const uint8_t* p = Record->Body() + Entry.Offset;
    View.Null = p[0] == 0;
    if (View.Null) return;
    if (!Entry.VarLength) {
      View.Data = p + 1;
      View.Size = Entry.ValueSize;
      return;
    }
    const uint8_t* buffer = VarValue(Record, Entry.Offset);
    // A nonzero null byte is not enough for a variable-length field: without a buffer the value
    // still counts as null.
    View.Null = buffer == nullptr;
    if (View.Null) return;
    View.Data = VarBufferData(buffer);
    View.Size = VarBufferSize(buffer);
    if (Entry.Compressed && table != nullptr && table->OnDecompressField) {
      // The handler gets a buffer preloaded with the compressed bytes. Its reported size is
      // clamped to what Plain really holds, and Data is taken afterwards because the handler may
      // have reallocated it.
      Plain.assign(View.Data, View.Data + View.Size);
      int32_t size = View.Size;
      table->OnDecompressField(table, Entry.Field, View.Data, size, Plain);
      View.Size = std::clamp<int32_t>(size, 0, static_cast<int32_t>(Plain.size()));
      View.Data = Plain.data();
    }
  };
  for (int32_t i = 0; i < count; ++i) {
    const TlumFieldListEntry& entry = List[i];
    uint8_t options = entry.Options;
    // The bound-testing modes need the plain order of values, so descending counts only in lexical
    // order.
    if (Mode != cmLexical) options &= static_cast<uint8_t>(~kOptDescending);
    if (Partial) options |= kOptPartialKey;
    ValueView key;
    ValueView other;
    read(KeyRecord, entry, key, key_plain);
    // The field is skipped before the other record is read. The result of the previous field stays
    // and may become the return value.
    if (key.Null && (IgnoreNull || (options & kOptIgnoreNullKey) != 0)) continue;
    read(OtherRecord, entry, other, other_plain);
    full = true;
    if (!key.Null && !other.Null) {
      if (table != nullptr && table->OnCompareFields) {
        // Cleared so that a handler which sets nothing reports equality. Its result is used as it
        // stands; the descending bit is only passed to it in the options.
        result = 0;
        table->OnCompareFields(table, entry.Field, key.Data, other.Data, entry.DataType,
                               TlumMemTableCompareOptions::FromBits(options), full, result);
      } else {
        result = CompareFields(key.Data, key.Size, other.Data, other.Size, entry.DataType,
                               localeId_, options, full);
      }
    } else if (!key.Null) {
      // Null sorts below every value, and above it when descending; two nulls are equal.
      result = (options & kOptDescending) != 0 ? -1 : 1;
    } else if (!other.Null) {
      result = (options & kOptDescending) != 0 ? 1 : -1;
    } else {
      result = 0;
    }
    // Lexical order stops at the first difference, the other modes at the first field that meets
    // their condition. Field results 1 then -1 return 1 in cmLexical but -1 in cmBelow.
    switch (Mode) {
      case cmLexical:
        // After a partial match the later fields say nothing about order, so the comparison ends
        // there even when equal.
        if (result != 0 || !full) return result;
        break;
      case cmBelow:
        if (result < 0) return result;
        break;
      case cmAbove:
        if (result > 0) return result;
        break;
      case cmBelowOrEqual:
        if (result <= 0) return result;
        break;
      case cmAboveOrEqual:
        if (result >= 0) return result;
        break;
      case cmEveryField:
        if (result != 0) return result;
        break;
    }
  }
  // No field ended the loop: this is the result of the last field compared, or 0 if there was
  // none.
  return result;
}

}  // namespace memtable
