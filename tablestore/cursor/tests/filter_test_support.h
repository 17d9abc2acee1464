// Test support of filters: a ledger table whose columns lead indexes of every kind (unique,
// non-unique, case-insensitive, descending, a column in second place only, none), rows written
// through the data file, and the ids a cursor's filtered walk meets.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"

namespace tablestore::testing_support {

// One ledger row; nullopt is NULL.
struct Row {
  int32_t Id = 0;
  std::optional<std::string> Name = std::nullopt;
  std::optional<std::string> City = std::nullopt;
  std::optional<double> Amount = std::nullopt;
  std::optional<std::string> Note = std::nullopt;
  std::optional<int16_t> Qty = std::nullopt;
};

// Slots of the ledger's indexes.
constexpr uint8_t kLedgerByName = 1;
constexpr uint8_t kLedgerById = 2;
constexpr uint8_t kLedgerByNameNoCase = 3;
constexpr uint8_t kLedgerByCityNote = 4;
constexpr uint8_t kLedgerByAmountDown = 5;
constexpr uint8_t kLedgerByQty = 6;

// Locales under which texts sort unlike bytes: letters first, case and accents only where they
// tie ("B" sorts between "b" and "ba", "\xE4" ties with "a"; German, Swedish, English), the phone
// book's "\xE4" as "ae", and collations that read two characters as one letter (Danish "aa" after
// "z", Czech "ch" after "h").
inline constexpr uint32_t kCollationLocales[] = {0x0407, 0x041D, 0x0409, 0x10407, 0x0406, 0x0405};

// Texts that those locales sort apart by letters, case and accents only, or read as one letter or
// as two ("\xDF" as "ss").
inline const std::vector<std::string>& CollationTexts() {
  static const std::vector<std::string> texts = {"a",
                                                 "b",
                                                 "bb",
                                                 "B",
                                                 "c",
                                                 "ba",
                                                 "\xE4",
                                                 "z",
                                                 "Ba",
                                                 "BB",
                                                 "aa",
                                                 "Aa",
                                                 "ch",
                                                 "cz",
                                                 "h",
                                                 "ss",
                                                 "ae",
                                                 "\xC4"
                                                 "rger",
                                                 "\xDF",
                                                 "Chr",
                                                 "\xE4"
                                                 "b",
                                                 "\xE5"};
  return texts;
}

// Id INTEGER, Name, City and Note strings of 20, Amount FLOAT and Qty SMALLINT. With Indexed:
// ByName, ById (unique), ByNameNoCase, ByCityNote, ByAmountDown (descending), ByQty and the words
// of Name in the full-text index; without, only the default primary index, so that every
// condition is tested record by record. Texts compare under LocaleId (0: byte order).
inline TTableDefinition LedgerDefinition(bool Indexed, uint32_t LocaleId = 0) {
  TTableDefinition definition;
  definition.LocaleId = LocaleId;
  definition.IndexPageSize = 1024;
  definition.BlobBlockSize = 512;
  definition.Fields = {
      TestField("Id", kFieldTypeInteger),      TestField("Name", kFieldTypeString, 20),
      TestField("City", kFieldTypeString, 20), TestField("Amount", kFieldTypeFloat),
      TestField("Note", kFieldTypeString, 20), TestField("Qty", kFieldTypeSmallInt)};
  LayOutTestFields(definition.Fields);
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  if (!Indexed) return definition;
  // The words of Name in the full-text index.
  definition.Indexes[kTextIndexSlot].SetFieldCount(1);
  definition.Indexes[kTextIndexSlot].SetFieldNumber(0, 2);
  const std::vector<FieldDescriptor>& fields = definition.Fields;
  definition.Indexes[kLedgerByName] = PeopleIndex(fields, "ByName", {2}, false);
  definition.Indexes[kLedgerById] = PeopleIndex(fields, "ById", {1}, true);
  definition.Indexes[kLedgerByNameNoCase] = PeopleIndex(fields, "ByNameNoCase", {2}, false, true);
  definition.Indexes[kLedgerByCityNote] = PeopleIndex(fields, "ByCityNote", {3, 5}, false);
  definition.Indexes[kLedgerByAmountDown] =
      PeopleIndex(fields, "ByAmountDown", {4}, false, false, true);
  definition.Indexes[kLedgerByQty] = PeopleIndex(fields, "ByQty", {6}, false);
  definition.SecondaryIndexCount = 6;
  return definition;
}

inline std::vector<uint8_t> RowImage(const TDataCursor& Cursor, const Row& R) {
  std::vector<uint8_t> image(static_cast<size_t>(Cursor.GetRecordSize()), 0);
  const auto put = [&](int32_t Position, const void* Value, size_t Size) {
    const FieldDescriptor& field = Cursor.GetFieldDefAt(Position);
    image[field.Offset()] = 1;
    std::memcpy(image.data() + field.Offset() + 1, Value, Size);
  };
  const auto text = [&](int32_t Position, const std::optional<std::string>& Value) {
    if (!Value || Value->empty()) return;
    const FieldDescriptor& field = Cursor.GetFieldDefAt(Position);
    put(Position, Value->data(), std::min<size_t>(Value->size(), field.DataSize() - 1));
  };
  put(1, &R.Id, sizeof R.Id);
  text(2, R.Name);
  text(3, R.City);
  if (R.Amount) put(4, &*R.Amount, sizeof(double));
  text(5, R.Note);
  if (R.Qty) put(6, &*R.Qty, sizeof(int16_t));
  return image;
}

// The record stored in the slot, its physical number in its header.
inline std::vector<uint8_t> StoredRecord(TDataCursor& Cursor, int32_t Slot) {
  std::vector<uint8_t> stored(static_cast<size_t>(Cursor.GetRecordSize()));
  TBuffer* buffer = nullptr;
  TDataFile& file = *Cursor.Table()->GetDataFile();
  file.GetBuffer(nullptr, 0, Slot, false, kReadAheadNone, buffer);
  std::memcpy(stored.data(), buffer->Data(),
              std::min<size_t>(stored.size(), static_cast<size_t>(buffer->DataSize())));
  file.ReleaseBuffer(buffer);
  TDataCursor::SetRecordPhysicalNo(stored.data(), Slot);
  return stored;
}

// Adds (or removes) the words of the record in the slot to the full-text index.
inline void IndexRowWords(TDataCursor& Cursor, int32_t Slot, bool Add) {
  const std::vector<uint8_t> stored = StoredRecord(Cursor, Slot);
  const uint8_t own = Cursor.GetActiveIndex();
  Cursor.WriteLockTable();
  if (Add) {
    Cursor.AddRecordWords(stored.data());
  } else {
    Cursor.RemoveRecordWords(stored.data());
  }
  Cursor.SetActiveIndex(own);
  Cursor.FlushBuffers({.AlsoWhenExclusive = true, .IndexChanged = true});
  Cursor.WriteUnlockTable();
}

// Inserts the row as InsertImage does, with its words in the full-text index.
inline int32_t InsertRow(TDataCursor& Cursor, const Row& R) {
  const int32_t slot = InsertImage(Cursor, RowImage(Cursor, R));
  IndexRowWords(Cursor, slot, true);
  return slot;
}

// Deletes the record as DeletePerson does, with its words.
inline void DeleteRow(TDataCursor& Cursor, int32_t Slot) {
  IndexRowWords(Cursor, Slot, false);
  DeletePerson(Cursor, Slot);
}

inline int32_t RowId(const TDataCursor& Cursor, const uint8_t* Image) {
  int32_t id = 0;
  std::memcpy(&id, Image + Cursor.GetFieldDefAt(1).Offset() + 1, sizeof id);
  return id;
}

// The ids of the cursor's records in its order.
inline std::vector<int32_t> WalkIds(TDataCursor& Cursor) {
  return WalkWith(Cursor, &RowId);
}

// A database with the ledger table, indexed or not, under a locale or none.
class LedgerTable : public TableDatabase {
 public:
  explicit LedgerTable(bool Indexed = true, uint32_t LocaleId = 0)
      : TableDatabase("Ledger", LedgerDefinition(Indexed, LocaleId)) {}
  TDataCursor& Open(bool Exclusive = false, bool SqlSource = false) {
    return TableDatabase::Open(Exclusive, nullptr, SqlSource);
  }
};

}  // namespace tablestore::testing_support
