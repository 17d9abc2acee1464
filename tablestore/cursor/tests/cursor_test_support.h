// Test support of cursors: a table of people with a primary index and secondary indexes over
// its fields, records written straight through the table's data file and their keys added
// through the cursor's B-tree operations (as a cursor's append will), records deleted the same
// way, and the records a cursor walks read back as values.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore::testing_support {

// One record of the people table; a name of nullopt is NULL.
struct Person {
  int32_t Id = 0;
  std::optional<std::string> Name;
  std::string City;
  bool operator==(const Person&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const Person& P) {
  return Out << "{" << P.Id << ", " << (P.Name ? *P.Name : std::string("NULL")) << ", " << P.City
             << "}";
}

// Slots of the people table's indexes.
constexpr uint8_t kByName = 1;
constexpr uint8_t kById = 2;
constexpr uint8_t kByNameNoCase = 3;
constexpr uint8_t kByCityName = 4;
constexpr uint8_t kByIdDescending = 5;

inline IndexDescriptor PeopleIndex(const std::vector<FieldDescriptor>& Fields,
                                   const std::string& Name, const std::vector<int16_t>& Numbers,
                                   bool Unique, bool CaseInsensitive = false,
                                   bool Descending = false) {
  IndexDescriptor index;
  index.SetName(Name);
  index.SetUnique(Unique);
  index.SetCaseInsensitive(CaseInsensitive);
  index.SetDescending(Descending);
  index.SetFieldCount(static_cast<uint8_t>(Numbers.size()));
  int32_t keySize = Unique ? 0 : kKeyRecordIdSize;
  for (size_t i = 0; i < Numbers.size(); ++i) {
    index.SetFieldNumber(static_cast<int32_t>(i), Numbers[i]);
    index.SetFieldDescending(static_cast<int32_t>(i), Descending);
    keySize += 1 + FieldKeySize(Fields.at(static_cast<size_t>(Numbers[i] - 1)));
  }
  index.SetKeySize(static_cast<uint16_t>(keySize));
  return index;
}

// Id INTEGER, Name and City strings of 20: the default primary index on RecordID and the
// secondary indexes ByName, ById (unique), ByNameNoCase, ByCityName and ByIdDescending (unique).
inline TTableDefinition PeopleDefinition(int32_t PageSize = 1024, uint32_t LocaleId = 0) {
  TTableDefinition definition;
  definition.LocaleId = LocaleId;
  definition.IndexPageSize = PageSize;
  definition.BlobBlockSize = 512;
  definition.Description = "People of the tests";
  definition.Fields = {TestField("Id", kFieldTypeInteger), TestField("Name", kFieldTypeString, 20),
                       TestField("City", kFieldTypeString, 20)};
  LayOutTestFields(definition.Fields);
  const std::vector<FieldDescriptor>& fields = definition.Fields;
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  definition.Indexes[kByName] = PeopleIndex(fields, "ByName", {2}, false);
  definition.Indexes[kById] = PeopleIndex(fields, "ById", {1}, true);
  definition.Indexes[kByNameNoCase] = PeopleIndex(fields, "ByNameNoCase", {2}, false, true);
  definition.Indexes[kByCityName] = PeopleIndex(fields, "ByCityName", {3, 2}, false);
  definition.Indexes[kByIdDescending] =
      PeopleIndex(fields, "ByIdDescending", {1}, true, false, true);
  definition.SecondaryIndexCount = 5;
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  return definition;
}

// The record image of a person under the cursor's field layout, with a RecordID.
inline std::vector<uint8_t> PersonImage(const TDataCursor& Cursor, const Person& P,
                                        int32_t RecordId = 0) {
  std::vector<uint8_t> image(static_cast<size_t>(Cursor.GetRecordSize()), 0);
  TDataCursor::SetRecordID(image.data(), RecordId);
  const FieldDescriptor& id = Cursor.GetFieldDefAt(1);
  image[id.Offset()] = 1;
  WriteLE<int32_t>(image.data() + id.Offset() + 1, P.Id);
  const auto text = [&](int32_t Position, const std::optional<std::string>& Value) {
    if (!Value || Value->empty()) return;
    const FieldDescriptor& field = Cursor.GetFieldDefAt(Position);
    image[field.Offset()] = 1;
    std::memcpy(image.data() + field.Offset() + 1, Value->data(),
                std::min<size_t>(Value->size(), field.DataSize() - 1));
  };
  text(2, P.Name);
  text(3, P.City);
  return image;
}

inline Person PersonOf(const TDataCursor& Cursor, const uint8_t* Image) {
  Person person;
  const FieldDescriptor& id = Cursor.GetFieldDefAt(1);
  person.Id = ReadLE<int32_t>(Image + id.Offset() + 1);
  const auto text = [&](int32_t Position) -> std::optional<std::string> {
    const FieldDescriptor& field = Cursor.GetFieldDefAt(Position);
    if (Image[field.Offset()] == 0) return std::nullopt;
    const auto* chars = reinterpret_cast<const char*>(Image + field.Offset() + 1);
    return std::string(chars, strnlen(chars, field.DataSize()));
  };
  person.Name = text(2);
  person.City = text(3).value_or("");
  return person;
}

// Appends the record image (the cursor's layout; its RecordID is given here) through the data
// file (reusing the head of the deleted-record chain) and adds its key to every index through
// the cursor, under the table's write lock; the changes are written and the cursor refreshed.
// Returns the record's slot.
inline int32_t InsertImage(TDataCursor& Cursor, std::vector<uint8_t> Image) {
  TDataTable& table = *Cursor.Table();
  TDataFile& file = *table.GetDataFile();
  Cursor.WriteLockTable();
  const int32_t slot = file.GetFreeRecord();
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
  auto* record = static_cast<TRecord*>(buffer);
  if (slot <= file.LastUnit() && record->GetDeleted()) {
    Cursor.SetFreeRecord(record->GetNextFree());
    record->SetDeleted(false);
    record->SetNextFree(slot);
  }
  TDataCursor::SetRecordID(Image.data(), table.NextRecordID());
  record->SetData(Image.data());
  record->SetRecordID(TDataCursor::GetRecordID(Image.data()));
  std::vector<uint8_t> stored(record->Data(), record->Data() + record->DataSize());
  file.ReleaseBuffer(buffer);
  table.IncRecordCount();
  const uint8_t own = Cursor.GetActiveIndex();
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  for (int32_t index = 0; index <= table.GetIndexCount(); ++index) {
    Cursor.SetActiveIndex(static_cast<uint8_t>(index));
    Cursor.BuildKey(stored.data(), key.data());
    Cursor.AddKey(key.data(), slot);
  }
  Cursor.SetActiveIndex(own);
  Cursor.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true, .IndexChanged = true});
  Cursor.WriteUnlockTable();
  // The writer's own range and visible records take the record in, as an append does.
  Cursor.Refresh();
  return slot;
}

// Appends the person as InsertImage does.
inline int32_t InsertPerson(TDataCursor& Cursor, const Person& P) {
  return InsertImage(Cursor, PersonImage(Cursor, P));
}

// Removes the record's keys from every index and puts its slot on the deleted-record chain.
inline void DeletePerson(TDataCursor& Cursor, int32_t Slot) {
  TDataTable& table = *Cursor.Table();
  TDataFile& file = *table.GetDataFile();
  Cursor.WriteLockTable();
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, Slot, false, kReadAheadNone, buffer);
  auto* record = static_cast<TRecord*>(buffer);
  std::vector<uint8_t> stored(record->Data(), record->Data() + record->DataSize());
  const int32_t head = file.GetFreeRecord();
  record->SetDeleted(true);
  record->SetNextFree(head == file.LastUnit() + 1 ? 0 : head);
  file.ReleaseBuffer(buffer);
  Cursor.SetFreeRecord(Slot);
  table.DecRecordCount();
  const uint8_t own = Cursor.GetActiveIndex();
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  for (int32_t index = 0; index <= table.GetIndexCount(); ++index) {
    Cursor.SetActiveIndex(static_cast<uint8_t>(index));
    Cursor.BuildKey(stored.data(), key.data());
    Cursor.RemoveKey(key.data());
  }
  Cursor.SetActiveIndex(own);
  Cursor.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true, .IndexChanged = true});
  Cursor.WriteUnlockTable();
  Cursor.Refresh();
}

// What Of makes of each record the cursor meets from its beginning to its end (GetNextRecord).
template <typename T>
std::vector<T> WalkWith(TDataCursor& Cursor, T (*Of)(const TDataCursor&, const uint8_t*)) {
  std::vector<T> values;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(record) == 0) values.push_back(Of(Cursor, record.data()));
  return values;
}

// The people the cursor meets from its beginning to its end, or from its end to its beginning
// (GetPriorRecord).
inline std::vector<Person> WalkForward(TDataCursor& Cursor) {
  return WalkWith(Cursor, &PersonOf);
}

inline std::vector<Person> WalkBackward(TDataCursor& Cursor) {
  std::vector<Person> people;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.SetToEnd();
  while (Cursor.GetPriorRecord(record) == 0) people.push_back(PersonOf(Cursor, record.data()));
  return people;
}

inline std::vector<int32_t> Ids(const std::vector<Person>& People) {
  std::vector<int32_t> ids;
  for (const Person& person : People) ids.push_back(person.Id);
  return ids;
}

// The person the cursor stands on.
inline Person Current(const TDataCursor& Cursor) {
  return PersonOf(Cursor, Cursor.CurrentRecord());
}

// A database in a temporary directory with the people table, and cursors on it.
class PeopleTable : public TableDatabase {
 public:
  explicit PeopleTable(int32_t PageSize = 1024, uint32_t LocaleId = 0, uint16_t Retries = 1)
      : TableDatabase("People", PeopleDefinition(PageSize, LocaleId), Retries) {}

  // Inserts people 1 to Count, named after their number in reverse order of their ids, each in
  // one of three cities.
  std::vector<int32_t> Fill(TDataCursor& Cursor, int32_t Count) {
    std::vector<int32_t> slots;
    for (int32_t id = 1; id <= Count; ++id) slots.push_back(InsertPerson(Cursor, Numbered(id)));
    return slots;
  }
  static Person Numbered(int32_t Id) {
    char name[16];
    std::snprintf(name, sizeof name, "N%04d", 10000 - Id);
    static const char* const kCities[] = {"Bern", "Oslo", "Rome"};
    return {Id, std::string(name), kCities[Id % 3]};
  }
};

}  // namespace tablestore::testing_support
