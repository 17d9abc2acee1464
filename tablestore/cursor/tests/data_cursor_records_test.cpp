// Reading and editing records: appends, modifications and deletions with their keys, words and
// BLOBs, field values, defaults, constraints, AutoInc values and RecordIDs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/testing/file_bytes.h"
#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/cursor/tests/record_test_support.h"
#include "tablestore/cursor/tests/table_peer.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/table_file_headers.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using testing_support::AppendNote;
using testing_support::CurrentNote;
using testing_support::ErrorCodeOf;
using testing_support::ModifyCurrentNote;
using testing_support::Note;
using testing_support::NotesTable;
using testing_support::RunHelper;

std::vector<Note> AllNotes(TDataCursor& Cursor) {
  std::vector<Note> notes;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(record) == 0)
    notes.push_back(testing_support::NoteOf(Cursor, record.data()));
  return notes;
}

TEST(RecordEditTest, AppendedRecordsReadBackWithTheirBlobs) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  const std::string picture(1000, 'p');
  AppendNote(cursor, {std::nullopt, "first", 1.5, "the first note", picture});
  EXPECT_EQ(CurrentNote(cursor).Name, "first");
  AppendNote(cursor, {std::nullopt, "second", 2.5, "", ""});
  AppendNote(cursor, {40, "third", 3.5, "more words here", "x"});
  const std::vector<Note> expected = {{1, "first", 1.5, "the first note", picture},
                                      {2, "second", 2.5, "", ""},
                                      {40, "third", 3.5, "more words here", "x"}};
  EXPECT_EQ(AllNotes(cursor), expected);
  EXPECT_EQ(cursor.GetTableRecordCount(), 3);
  EXPECT_EQ(cursor.GetLastAutoIncValue(), 40);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  // Another cursor sees them too.
  TDataCursor& other = table.Open();
  EXPECT_EQ(AllNotes(other), expected);
}

TEST(RecordEditTest, ModifyAndDeleteChangeTheRecords) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "one", 1, "alpha beta", "pic"});
  AppendNote(cursor, {std::nullopt, "two", 2, "gamma", ""});
  cursor.SetIndexNumber(testing_support::kNotesByName);
  cursor.SetToBegin();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  ModifyCurrentNote(cursor, {1, "zzz", 10, "delta", std::string(600, 'q')});
  EXPECT_EQ(CurrentNote(cursor).Name, "zzz");
  const std::vector<Note> changed = {{2, "two", 2, "gamma", ""},
                                     {1, "zzz", 10, "delta", std::string(600, 'q')}};
  EXPECT_EQ(AllNotes(cursor), changed);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  cursor.DeleteRecord(record, true);
  const std::vector<Note> left = {{1, "zzz", 10, "delta", std::string(600, 'q')}};
  EXPECT_EQ(AllNotes(cursor), left);
  EXPECT_EQ(cursor.GetTableRecordCount(), 1);
}

// A cursor with an active filter takes each change into its visible records without looking at
// the others.
TEST(RecordEditTest, ChangesFollowTheActiveFilters) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  cursor.SetIndexNumber(testing_support::kNotesByName);
  cursor.ActivateFilter(cursor.AddFilter(nullptr, "Amount > 5", {}));
  const auto visible = [&] {
    std::vector<std::string> names;
    for (const Note& note : AllNotes(cursor)) names.push_back(note.Name.value_or("NULL"));
    return names;
  };
  AppendNote(cursor, {std::nullopt, "b", 10, "", ""});
  AppendNote(cursor, {std::nullopt, "a", 1, "", ""});
  AppendNote(cursor, {std::nullopt, "c", 20, "", ""});
  EXPECT_EQ(visible(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.SetToEnd();
  ASSERT_EQ(cursor.GetPriorRecord(record), 0);
  ModifyCurrentNote(cursor, {3, "c", 3, "", ""});
  EXPECT_EQ(visible(), (std::vector<std::string>{"b"}));
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  cursor.DeleteRecord(record, true);
  EXPECT_EQ(visible(), std::vector<std::string>());
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
}

// ---- A table of checks: constraints, defaults and a primary index on a field --------------

constexpr int32_t kReq = 1;
constexpr int32_t kMinOne = 2;
constexpr int32_t kReqMin = 3;
constexpr int32_t kFlag = 4;
constexpr int32_t kText = 5;
constexpr int32_t kFixed = 6;
constexpr int32_t kReqText = 7;
constexpr int32_t kDay = 8;
constexpr int32_t kMoment = 9;
constexpr int32_t kCount = 10;

TTableDefinition ChecksDefinition() {
  using testing_support::TestField;
  TTableDefinition definition;
  definition.IndexPageSize = 1024;
  definition.BlobBlockSize = 512;
  definition.Fields = {
      TestField("Req", kFieldTypeInteger),        TestField("MinOne", kFieldTypeInteger),
      TestField("ReqMin", kFieldTypeInteger),     TestField("Flag", kFieldTypeBoolean),
      TestField("Text", kFieldTypeString, 10),    TestField("Fixed", kFieldTypeString, 10),
      TestField("ReqText", kFieldTypeString, 10), TestField("Day", kFieldTypeDate),
      TestField("Moment", kFieldTypeTimestamp),   TestField("Count", kFieldTypeInteger)};
  auto& f = definition.Fields;
  f[kReq - 1].SetRequired(true);
  f[kMinOne - 1].SetMinValue("1");
  f[kReqMin - 1].SetRequired(true);
  f[kReqMin - 1].SetMinValue("1");
  f[kFlag - 1].SetMaxValue("TRUE");
  f[kText - 1].SetDefaultValue("abc");
  f[kFixed - 1].SetSubType(kSubTypeFixedChar);
  f[kReqText - 1].SetRequired(true);
  f[kDay - 1].SetDefaultValue("CURRENT_DATE");
  f[kMoment - 1].SetDefaultValue("current_timestamp");
  f[kCount - 1].SetDefaultValue("42");
  testing_support::LayOutTestFields(f);
  definition.Indexes[kPrimaryIndexSlot] = testing_support::PeopleIndex(f, "", {kReq}, true);
  IndexDescriptor& text = definition.Indexes[kTextIndexSlot];
  text.SetName(kTextIndexName);
  text.SetKeySize(kTextIndexKeySize);
  text.SetCompression(kKeyCompressionBoth);
  text.SetNoCounts(true);
  return definition;
}

class ChecksTable {
 public:
  ChecksTable() {
    database_ = session_.OpenDataDirectory("Db", dir_.dir());
    testing_support::CreateTestTable(*database_, "Checks", ChecksDefinition());
    cursor_ = new TDataCursor(*database_);
    cursor_->SetTableName("Checks");
    cursor_->OpenCursor();
  }
  TDataCursor& Cursor() { return *cursor_; }

  void SetInt(std::vector<uint8_t>& Record, int32_t Field, int32_t Value) {
    cursor_->SetFieldValue(Field, Record,
                           std::span(reinterpret_cast<const uint8_t*>(&Value), sizeof Value));
  }
  void SetBool(std::vector<uint8_t>& Record, int32_t Field, uint16_t Value) {
    cursor_->SetFieldValue(Field, Record,
                           std::span(reinterpret_cast<const uint8_t*>(&Value), sizeof Value));
  }
  void SetText(std::vector<uint8_t>& Record, int32_t Field, const std::string& Value) {
    cursor_->SetFieldValue(
        Field, Record,
        std::span(reinterpret_cast<const uint8_t*>(Value.c_str()), Value.size() + 1));
  }
  void SetNull(std::vector<uint8_t>& Record, int32_t Field) {
    cursor_->SetFieldValue(Field, Record, {});
  }
  // A record that passes every check.
  std::vector<uint8_t> Valid(int32_t Req) {
    std::vector<uint8_t> record = testing_support::NewRecord(*cursor_);
    SetInt(record, kReq, Req);
    SetInt(record, kMinOne, 5);
    SetInt(record, kReqMin, 5);
    SetBool(record, kFlag, 1);
    SetText(record, kReqText, "x");
    return record;
  }
  int32_t Int(const uint8_t* Record, int32_t Field) {
    int32_t value = 0;
    std::vector<uint8_t> image(Record, Record + cursor_->GetRecordSize());
    cursor_->GetFieldValue(Field, image, std::span(reinterpret_cast<uint8_t*>(&value), 4));
    return value;
  }

 private:
  testing_support::SessionEngine engine_{1};
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  TDataDirectory* database_ = nullptr;
  TDataCursor* cursor_ = nullptr;
};

// Appends and deletes that leave the cursor where it was still count in the cursor's records:
// a key found afterwards reads its record, which then changes and goes like any other.
TEST(RecordEditTest, ChangesThatDoNotRepositionKeepTheCursorsCount) {
  ChecksTable table;
  TDataCursor& cursor = table.Cursor();
  for (const int32_t req : {3, 1, 2}) {
    std::vector<uint8_t> record = table.Valid(req);
    cursor.AppendRecord(record, {});
  }
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  std::vector<uint8_t> found(static_cast<size_t>(cursor.GetRecordSize()));
  ASSERT_TRUE(cursor.FindRecordKey(table.Valid(2).data(), found));
  EXPECT_EQ(table.Int(found.data(), kReq), 2);
  table.SetInt(found, kCount, 9);
  cursor.ModifyRecord(found, {});
  ASSERT_TRUE(cursor.FindRecordKey(table.Valid(2).data(), found));
  EXPECT_EQ(table.Int(found.data(), kCount), 9);
  cursor.DeleteRecord(found, false);
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  EXPECT_FALSE(cursor.FindRecordKey(table.Valid(2).data(), found));
  ASSERT_TRUE(cursor.FindRecordKey(table.Valid(3).data(), found));
  EXPECT_EQ(table.Int(found.data(), kReq), 3);
}

TEST(RecordValueTest, BlankStringsAreNullButForFixedCharacters) {
  ChecksTable table;
  TDataCursor& cursor = table.Cursor();
  std::vector<uint8_t> record = table.Valid(1);
  char text[11] = {};
  table.SetText(record, kText, "   ");
  EXPECT_FALSE(
      cursor.GetFieldValue(kText, record, std::span(reinterpret_cast<uint8_t*>(text), 11)));
  table.SetText(record, kText, "ab  ");
  EXPECT_TRUE(cursor.GetFieldValue(kText, record, std::span(reinterpret_cast<uint8_t*>(text), 11)));
  EXPECT_STREQ(text, "ab");
  table.SetText(record, kFixed, "  ");
  EXPECT_TRUE(
      cursor.GetFieldValue(kFixed, record, std::span(reinterpret_cast<uint8_t*>(text), 11)));
  EXPECT_STREQ(text, "  ");
  // A text longer than the field is cut to it.
  table.SetText(record, kText, "0123456789abc");
  cursor.GetFieldValue(kText, record, std::span(reinterpret_cast<uint8_t*>(text), 11));
  EXPECT_STREQ(text, "0123456789");
}

// A field description whose slot does not lie in the record's values is refused before any
// byte is written, whatever the value: 9985, the record as it was.
TEST(RecordValueTest, AFieldOutsideTheRecordIsRefusedWithTheRecordUntouched) {
  ChecksTable table;
  TDataCursor& cursor = table.Cursor();
  const int32_t size = cursor.GetRecordSize();
  const int32_t number = 7;
  const std::string text = "abc";
  struct Case {
    const char* Name;
    int32_t Field;
    int32_t Offset;
    std::span<const uint8_t> Value;
  };
  const std::span<const uint8_t> textValue(reinterpret_cast<const uint8_t*>(text.c_str()),
                                           text.size() + 1);
  const std::span<const uint8_t> numberValue(reinterpret_cast<const uint8_t*>(&number),
                                             sizeof number);
  const Case cases[] = {
      {"a text past the end", kText, size - 2, textValue},
      {"a number past the end", kCount, size - 3, numberValue},
      {"a NULL past the end", kCount, size, {}},
      {"a number in the record header", kCount, 2, numberValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FieldDescriptor field = cursor.GetTableFieldDef(c.Field);
    field.SetOffset(static_cast<uint16_t>(c.Offset));
    std::vector<uint8_t> record = table.Valid(1);
    const std::vector<uint8_t> before = record;
    EXPECT_EQ(ErrorCodeOf([&] { cursor.SetTableFieldValue(field, record, c.Value); }),
              STORE_OUTOFRANGE);
    EXPECT_EQ(record, before);
  }
}

TEST(RecordValueTest, DefaultsComeFromTheTextsAndTheClock) {
  ChecksTable table;
  TDataCursor& cursor = table.Cursor();
  const TDateTime moment = 45000.25;
  TScopedClock clock(moment);
  std::vector<uint8_t> record = testing_support::NewRecord(cursor);
  EXPECT_EQ(table.Int(record.data(), kCount), 42);
  EXPECT_EQ(table.Int(record.data(), kDay), DateTimeToTimeStamp(45000).Date);
  double stamp = 0;
  ASSERT_TRUE(
      cursor.GetFieldValue(kMoment, record, std::span(reinterpret_cast<uint8_t*>(&stamp), 8)));
  EXPECT_EQ(stamp, TimeStampToMSecs(DateTimeToTimeStamp(moment)));
  char text[11] = {};
  cursor.GetFieldValue(kText, record, std::span(reinterpret_cast<uint8_t*>(text), 11));
  EXPECT_STREQ(text, "abc");
  EXPECT_FALSE(cursor.GetFieldValue(kReq, record, {}));
}

TEST(RecordValueTest, ConstraintsRefuseARecordBeforeAnythingIsWritten) {
  ChecksTable table;
  TDataCursor& cursor = table.Cursor();
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
    int32_t Code;
  };
  const std::vector<Case> cases = {
      {"valid", [](std::vector<uint8_t>&) {}, 0},
      {"required and NULL", [&](std::vector<uint8_t>& R) { table.SetNull(R, kReq); }, 9732},
      {"minimum against NULL", [&](std::vector<uint8_t>& R) { table.SetNull(R, kMinOne); }, 9730},
      {"below the minimum", [&](std::vector<uint8_t>& R) { table.SetInt(R, kMinOne, 0); }, 9730},
      {"required before minimum", [&](std::vector<uint8_t>& R) { table.SetNull(R, kReqMin); },
       9732},
      {"maximum TRUE keeps false out", [&](std::vector<uint8_t>& R) { table.SetBool(R, kFlag, 0); },
       9731},
      {"blank required string", [&](std::vector<uint8_t>& R) { table.SetText(R, kReqText, "  "); },
       9732},
  };
  int32_t req = 0;
  int32_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> record = table.Valid(++req);
    c.Change(record);
    EXPECT_EQ(testing_support::ErrorCodeOf([&] { cursor.AppendRecord(record, {}); }), c.Code);
    if (c.Code == 0) ++count;
    EXPECT_EQ(cursor.GetTableRecordCount(), count);
  }
}

TEST(RecordEditTest, ADuplicateKeyNamesTheIndexAndLeavesTheTable) {
  ChecksTable table;
  TDataCursor& cursor = table.Cursor();
  std::vector<uint8_t> first = table.Valid(7);
  cursor.AppendRecord(first, {.Reposition = true});
  std::vector<uint8_t> second = table.Valid(7);
  try {
    cursor.AppendRecord(second, {});
    FAIL() << "no key violation";
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 9729);
    EXPECT_NE(std::string(e.what()).find("Primary"), std::string::npos) << e.what();
  }
  EXPECT_EQ(cursor.GetTableRecordCount(), 1);
  EXPECT_EQ(cursor.Table()->GetDataFile()->LastUnit(), 1);

  NotesTable notes;
  TDataCursor& other = notes.Open();
  AppendNote(other, {5, "a", 1, "", ""});
  try {
    AppendNote(other, {5, "b", 1, "", ""});
    FAIL() << "no key violation";
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 9729);
    EXPECT_NE(std::string(e.what()).find("ById"), std::string::npos) << e.what();
  }
  EXPECT_EQ(other.GetTableRecordCount(), 1);
}

TEST(RecordEditTest, AutoIncValuesAreGivenOrKept) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "a", 1, "", ""});
  AppendNote(cursor, {40, "b", 1, "", ""});
  AppendNote(cursor, {std::nullopt, "c", 1, "", ""});
  AppendNote(cursor, {7, "d", 1, "", ""});
  std::vector<int32_t> ids;
  for (const Note& note : AllNotes(cursor)) ids.push_back(note.Id.value_or(-1));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 40, 41, 7}));
  EXPECT_EQ(cursor.GetLastAutoIncValue(), 41);
}

// One cursor opened on tables of the same record size whose AutoInc field lies in different
// places: each table's appends number the field where that table has it, and leave the other
// field as given.
TEST(RecordEditTest, AutoIncValuesGoWhereEachOpenedTableHasTheField) {
  struct Layout {
    const char* Table;
    bool AutoIncFirst;
  };
  const std::vector<std::vector<Layout>> cases = {
      {{"SeqFirst", true}, {"SeqLast", false}},
      {{"SeqLast", false}, {"SeqFirst", true}},
      {{"SeqFirst", true}, {"SeqLast", false}, {"SeqFirst", true}},
  };
  for (const std::vector<Layout>& opened : cases) {
    testing_support::TableDatabase db("Unused", testing_support::AccountsDefinition());
    for (const bool first : {true, false}) {
      FieldDescriptor seq = testing_support::TestField("Seq", kFieldTypeInteger);
      seq.SetSubType(kSubTypeAutoInc);
      const FieldDescriptor amount = testing_support::TestField("Amount", kFieldTypeInteger);
      TTableDefinition definition = testing_support::AccountsDefinition();
      definition.Fields = first ? std::vector{seq, amount} : std::vector{amount, seq};
      testing_support::LayOutTestFields(definition.Fields);
      testing_support::CreateTestTable(db.Database(), first ? "SeqFirst" : "SeqLast", definition);
    }
    TDataCursor cursor(db.Database());
    int32_t given = 0;
    for (const Layout& layout : opened) {
      SCOPED_TRACE(layout.Table);
      cursor.CloseCursor();
      cursor.SetTableName(layout.Table);
      cursor.OpenCursor();
      const int32_t seqAt = layout.AutoIncFirst ? 1 : 2;
      const int32_t amountAt = layout.AutoIncFirst ? 2 : 1;
      std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
      const int32_t before = static_cast<int32_t>(cursor.GetTableRecordCount());
      for (int32_t i = 1; i <= 2; ++i) {
        cursor.InitRecord(record);
        const int32_t value = 100 * ++given;
        cursor.SetFieldValue(amountAt, record,
                             std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value));
        cursor.AppendRecord(record, {});
      }
      std::vector<std::pair<int32_t, int32_t>> rows;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record) == 0) {
        int32_t seqValue = -1;
        int32_t amountValue = -1;
        cursor.GetFieldValue(seqAt, record,
                             std::span(reinterpret_cast<uint8_t*>(&seqValue), sizeof seqValue));
        cursor.GetFieldValue(
            amountAt, record,
            std::span(reinterpret_cast<uint8_t*>(&amountValue), sizeof amountValue));
        rows.emplace_back(seqValue, amountValue);
      }
      ASSERT_EQ(rows.size(), static_cast<size_t>(before + 2));
      for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].first, static_cast<int32_t>(i + 1));
      EXPECT_EQ(rows[rows.size() - 2].second, 100 * (given - 1));
      EXPECT_EQ(rows.back().second, 100 * given);
    }
    cursor.CloseCursor();
  }
}

// An append hands its record to the new slot as the slot is made; the record names the slot it
// was made for, and a slot never takes one made for another.
TEST(RecordEditTest, ANewSlotTakesOnlyTheRecordMadeForIt) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "first", 1, "", ""});
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.InitRecord(record);
  TDataCursor::SetRecordID(record.data(), 77);
  TDataCursor::SetRecordPhysicalNo(record.data(), 5);
  EXPECT_EQ(ErrorCodeOf([&] { cursor.AllocRecordSlot(record.data()); }), 8962)
      << "the next slot is 2, the record is for slot 5";
  TDataCursor::SetRecordPhysicalNo(record.data(), 3);
  ASSERT_EQ(cursor.AllocRecordSlot(record.data()), 3) << "slot 2 went to the refused record";
  TDataFile& file = *cursor.Table()->GetDataFile();
  EXPECT_EQ(file.LastUnit(), 3);
  const auto storedId = [&](int32_t Slot) {
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, Slot, false, kReadAheadNone, buffer);
    const int32_t id = static_cast<TRecord*>(buffer)->GetRecordID();
    file.ReleaseBuffer(buffer);
    return id;
  };
  EXPECT_EQ(storedId(3), 77);
  EXPECT_EQ(storedId(2), 0) << "the refused record went nowhere";
}

// After the last RecordID 2147483647 the IDs start again at 1, skipping those live records
// hold: through the RecordID index (notes) or by looking at the records (checks).
TEST(RecordEditTest, RecordIdsWrapAroundPastLiveRecords) {
  auto idOf = [](TDataCursor& Cursor) {
    int32_t id = 0;
    std::vector<uint8_t> image(Cursor.CurrentRecord(),
                               Cursor.CurrentRecord() + Cursor.GetRecordSize());
    Cursor.GetTableFieldValue(kRecordIdFieldNumber, image,
                              std::span(reinterpret_cast<uint8_t*>(&id), 4));
    return id;
  };
  {
    NotesTable table;
    TDataCursor& cursor = table.Open();
    AppendNote(cursor, {std::nullopt, "a", 1, "", ""});
    EXPECT_EQ(idOf(cursor), 1);
    cursor.Table()->SetLastRecordID(2147483646);
    AppendNote(cursor, {std::nullopt, "b", 1, "", ""});
    EXPECT_EQ(idOf(cursor), 2147483647);
    AppendNote(cursor, {std::nullopt, "c", 1, "", ""});
    EXPECT_EQ(idOf(cursor), 2);
  }
  ChecksTable table;
  TDataCursor& cursor = table.Cursor();
  std::vector<uint8_t> record = table.Valid(1);
  cursor.AppendRecord(record, {.Reposition = true});
  EXPECT_EQ(idOf(cursor), 1);
  cursor.Table()->SetLastRecordID(2147483646);
  for (int32_t req = 2; req <= 4; ++req) {
    record = table.Valid(req);
    cursor.AppendRecord(record, {.Reposition = true});
  }
  EXPECT_EQ(idOf(cursor), 3);
}

// The RecordIDs of an index, walked forward or backward.
std::vector<int32_t> RecordIdsIn(TDataCursor& Cursor, uint8_t Index, bool Forward) {
  Cursor.SetIndexNumber(Index);
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  if (Forward) {
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0)
      ids.push_back(TDataCursor::GetRecordID(record.data()));
  } else {
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(record) == 0)
      ids.push_back(TDataCursor::GetRecordID(record.data()));
  }
  return ids;
}

// The one search of the RecordID index that chooses an appended record's ID also places its
// key. Appends among deletes, refused appends, another cursor's appends, IDs that wrap past live
// records and a cursor that keeps the IDs it is given leave every index whole and in order both
// ways once the table is opened again.
TEST(RecordEditTest, AppendsAmongOtherChangesKeepEveryIndexInOrder) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  TDataCursor& other = table.Open();
  std::set<int32_t> live;
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (int32_t i = 1; i <= 240; ++i) {
    const std::string name = "n" + std::to_string(i % 17);
    AppendNote(cursor, {std::nullopt, name, 1, "", ""});
    const int32_t id = TDataCursor::GetRecordID(cursor.CurrentRecord());
    live.insert(id);
    // The IDs wrap: the next ones start again at 1 and pass over the records that hold them.
    if (i == 120) cursor.Table()->SetLastRecordID(2147483645);
    if (i == 130) EXPECT_LT(id, 1000) << "the IDs wrapped";
    if (i % 7 == 0) {
      AppendNote(other, {std::nullopt, "o" + name, 2, "", ""});
      live.insert(TDataCursor::GetRecordID(other.CurrentRecord()));
    }
    if (i % 5 == 0) {
      // Refused by the unique index on Id after the RecordID was chosen.
      const std::optional<int32_t> taken = CurrentNote(cursor).Id;
      EXPECT_EQ(ErrorCodeOf([&] { AppendNote(cursor, {taken, name, 3, "", ""}); }), 9729) << i;
      cursor.FreeAllBlobs(true);
    }
    if (i % 11 == 0) {
      // The fourth record by RecordID goes: the first ones stay for the wrapped IDs to pass.
      other.SetIndexNumber(kPrimaryIndexSlot);
      other.SetToBegin();
      for (int32_t n = 0; n < 4; ++n) ASSERT_EQ(other.GetNextRecord(record), 0);
      live.erase(TDataCursor::GetRecordID(record.data()));
      other.DeleteRecord(record, false);
    }
    if (i % 13 == 0) {
      // A cursor that keeps the RecordIDs it is given is refused a live one.
      std::vector<uint8_t> kept = testing_support::NewRecord(cursor);
      testing_support::FillNote(cursor, kept, {std::nullopt, name, 4, "", ""});
      TDataCursor::SetRecordID(kept.data(), *live.rbegin());
      cursor.SetKeepRecordID(true);
      EXPECT_EQ(ErrorCodeOf([&] { cursor.AppendRecord(kept, {.ComputeHash = true}); }), 9729) << i;
      cursor.SetKeepRecordID(false);
      cursor.FreeAllBlobs(true);
    }
  }
  EXPECT_EQ(*live.rbegin(), 2147483647);
  cursor.CloseCursor();
  other.CloseCursor();

  TDataCursor verifier(table.Database());
  verifier.SetTableName("Notes");
  verifier.SetExclusive(true);
  EXPECT_TRUE(verifier.RepairTable(true, false, false, false, false));
  TDataCursor& reopened = table.Open();
  const std::vector<int32_t> ascending(live.begin(), live.end());
  EXPECT_EQ(RecordIdsIn(reopened, kPrimaryIndexSlot, true), ascending);
  EXPECT_EQ(RecordIdsIn(reopened, kPrimaryIndexSlot, false),
            std::vector<int32_t>(ascending.rbegin(), ascending.rend()));
  for (const uint8_t index : {testing_support::kNotesByName, testing_support::kNotesById}) {
    std::vector<int32_t> forward = RecordIdsIn(reopened, index, true);
    std::vector<int32_t> backward = RecordIdsIn(reopened, index, false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward) << int{index};
    std::sort(forward.begin(), forward.end());
    EXPECT_EQ(forward, ascending) << int{index};
  }
}

// Appends that defer their primary keys: a statement's private result that keeps the RecordIDs
// it is given takes the keys only when they are built, in order, into an empty index or one
// that holds keys; emptying it forgets the keys still waiting. Its headers are marked changed
// (their change counters move) then too, not at each append. A result that chooses RecordIDs
// defers its keys while every record it holds waits for its key (the next ID is then the one
// after the last), but once it holds keys its RecordID index picks the next ID and takes each
// key at once. A table of the database takes each key, and marks the headers, at once.
TEST(RecordEditTest, DeferredPrimaryKeysGoInWhenBuilt) {
  const struct {
    const char* Name;
    bool Private;
    bool KeepIds;
    bool Deferred;
    bool DeferredBesideKeys;
  } cases[] = {
      {"a private result keeping its RecordIDs", true, true, true, true},
      {"a private result choosing RecordIDs", true, false, true, false},
      {"a table of the database", false, true, false, false},
  };
  const auto ids = [](int32_t From, int32_t To) {
    std::vector<int32_t> out;
    for (int32_t id = From; id <= To; ++id) out.push_back(id);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    NotesTable table;
    TDataCursor cursor(table.Database());
    cursor.SetTableName("Notes");
    cursor.SetExclusive(true);
    cursor.SetLiveResult(c.Private);
    cursor.SetTemporary(c.Private);
    cursor.OpenCursor();
    cursor.SetKeepRecordID(c.KeepIds);
    // RecordIDs From down to To, against the index's order when they are kept.
    const auto append = [&](int32_t From, int32_t To) {
      for (int32_t id = From; id >= To; --id) {
        std::vector<uint8_t> record = testing_support::NewRecord(cursor);
        testing_support::FillNote(cursor, record,
                                  {std::nullopt, "n" + std::to_string(id), 1, "", ""});
        TDataCursor::SetRecordID(record.data(), id);
        cursor.AppendRecord(record, {.ComputeHash = true, .DeferPrimaryKey = true});
      }
    };
    const auto counters = [&] {
      return std::pair(cursor.Table()->GetDataFile()->ChangeCounter(),
                       cursor.Table()->GetIndexFile()->ChangeCounter());
    };
    const auto before = counters();
    append(30, 1);
    EXPECT_EQ(RecordIdsIn(cursor, kPrimaryIndexSlot, true).size(), c.Deferred ? 0U : 30U);
    const auto appended = counters();
    EXPECT_EQ(appended.first == before.first, c.Deferred) << "the data header";
    EXPECT_EQ(appended.second == before.second, c.Deferred) << "the index header";
    cursor.BuildDeferredKeys();
    const auto built = counters();
    EXPECT_NE(built.first, before.first) << "the data header, once the keys are in";
    EXPECT_NE(built.second, before.second) << "the index header, once the keys are in";
    EXPECT_EQ(RecordIdsIn(cursor, kPrimaryIndexSlot, true), ids(1, 30));
    append(60, 31);
    EXPECT_EQ(RecordIdsIn(cursor, kPrimaryIndexSlot, true).size(),
              c.DeferredBesideKeys ? 30U : 60U);
    cursor.BuildDeferredKeys();
    const std::vector<int32_t> all = ids(1, 60);
    EXPECT_EQ(RecordIdsIn(cursor, kPrimaryIndexSlot, true), all) << "into an index holding keys";
    EXPECT_EQ(RecordIdsIn(cursor, kPrimaryIndexSlot, false),
              std::vector<int32_t>(all.rbegin(), all.rend()));
    append(70, 61);
    cursor.EmptyTable();
    append(3, 1);
    cursor.BuildDeferredKeys();
    // Chosen RecordIDs go on from the last one.
    const std::vector<int32_t> left = RecordIdsIn(cursor, kPrimaryIndexSlot, true);
    EXPECT_EQ(left.size(), 3U) << "after emptying";
    EXPECT_TRUE(std::is_sorted(left.begin(), left.end()));
    if (c.KeepIds) {
      EXPECT_EQ(left, ids(1, 3));
    }
    EXPECT_EQ(cursor.GetTableRecordCount(), 3);
  }
}

TEST(RecordEditTest, ReadingWithoutARecordClearsTheBuffer) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()), 0xAB);
  EXPECT_EQ(cursor.GetCurrentRecord(record, false), 8709);
  EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));
  EXPECT_EQ(cursor.CloneCurrentRecord(record), 8709);
}

TEST(RecordEditTest, AModifyThatChangesNoKeyWritesNoIndexPage) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "same", 1, "the same words", "pic"});
  TIndexFile& index = *cursor.Table()->GetIndexFile();
  const int32_t writes = index.Statistics().DiskWrites;
  ModifyCurrentNote(cursor, {1, "same", 99, "the same words", "another picture"});
  EXPECT_EQ(index.Statistics().DiskWrites, writes);
  EXPECT_EQ(CurrentNote(cursor).Amount, 99);
  ModifyCurrentNote(cursor, {1, "changed", 99, "the same words", "another picture"});
  EXPECT_GT(index.Statistics().DiskWrites, writes);
}

// An append changes index pages and the index header, never the index definitions: the file's
// 24576 bytes of descriptors are not written again. A mark in a descriptor slot that no index
// uses (never read) shows whether they were.
TEST(RecordEditTest, AnAppendLeavesTheStoredIndexDefinitionsAlone) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "first", 1, "some words", ""});
  const std::string path = table.Path("Notes.idx");
  constexpr size_t kUnusedSlot = 512 + 20 * IndexDescriptor::kSize;
  std::string bytes = ::testing_support::ReadFileBytes(path);
  ASSERT_GT(bytes.size(), kUnusedSlot + 4);
  bytes.replace(kUnusedSlot, 4, "mark");
  ::testing_support::WriteFileBytes(path, bytes);

  AppendNote(cursor, {std::nullopt, "second", 2, "more words", ""});
  EXPECT_EQ(::testing_support::ReadFileBytes(path).substr(kUnusedSlot, 4), "mark");
  const std::vector<Note> expected = {{1, "first", 1, "some words", ""},
                                      {2, "second", 2, "more words", ""}};
  EXPECT_EQ(AllNotes(table.Open()), expected);
}

// A record goes into a unit that may have held another: a deleted record's slot, or a buffer
// that held a record rolled back (deleted, there, before the rollback). Nothing of the old bytes
// may reach the file: each record stored is active with its own number in bytes 1 to 4, its
// text slot holds nothing past the text's end, and the padding behind the last slot is zero.
TEST(RecordEditTest, RecordsStoredInUsedUnitsHoldOnlyTheirOwnBytes) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  const std::string longName(30, 'L');
  for (int32_t n = 1; n <= 6; ++n) AppendNote(cursor, {n, longName, 1.0 * n, "", ""});
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (const int32_t id : {2, 4, 6}) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0 &&
           testing_support::NoteOf(cursor, record.data()).Id != id) {
    }
    cursor.DeleteRecord(record, true);
  }
  table.Database().StartTransaction(nullptr);
  for (int32_t n = 7; n <= 11; ++n) AppendNote(cursor, {n, longName, 1.0 * n, "", ""});
  while (cursor.GetTableRecordCount() > 0) {
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    cursor.DeleteRecord(record, true);
  }
  table.Database().Rollback();
  for (int32_t n = 12; n <= 17; ++n) AppendNote(cursor, {n, "s", 1.0 * n, "", ""});
  ASSERT_EQ(cursor.GetTableRecordCount(), 9);

  const FieldDescriptor& name = cursor.GetTableFieldDef(testing_support::kNoteName);
  size_t slotsEnd = 0;
  for (int32_t n = 1; n <= cursor.GetTableFieldCount(); ++n) {
    const FieldDescriptor& def = cursor.GetTableFieldDef(n);
    slotsEnd = std::max<size_t>(slotsEnd, size_t{def.Offset()} + 1 + def.DataSize());
  }
  const auto size = static_cast<size_t>(cursor.GetRecordSize());
  TDataFile& file = *cursor.Table()->GetDataFile();
  const std::string bytes = ::testing_support::ReadFileBytes(table.Path("Notes.dat"));
  const auto first = static_cast<size_t>(file.FirstUnitOffset());
  ASSERT_EQ(bytes.size(), first + 9 * size) << "the deleted slots are taken first";
  const auto zeroFrom = [](std::string_view Bytes) {
    return Bytes.find_first_not_of('\0') == std::string_view::npos;
  };
  for (int32_t number = 1; number <= 9; ++number) {
    const std::string_view stored(bytes.data() + first + (number - 1) * size, size);
    EXPECT_EQ(stored[kRecordStatusOffset], 0) << number;
    EXPECT_EQ(ReadLE<int32_t>(reinterpret_cast<const uint8_t*>(stored.data()) + 1), number);
    const std::string_view slot = stored.substr(name.Offset(), size_t{name.DataSize()} + 1);
    const size_t end = slot.find('\0', 1);
    ASSERT_NE(end, std::string_view::npos) << number;
    EXPECT_TRUE(zeroFrom(slot.substr(end))) << "past the text of record " << number;
    EXPECT_TRUE(zeroFrom(stored.substr(slotsEnd))) << "the padding of record " << number;
  }
}

TEST(RecordEditTest, ACloneCopiesTheBlobsAndLeavesAutoIncNull) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "one", 1, "some text", std::string(700, 'c')});
  std::vector<uint8_t> copy(static_cast<size_t>(cursor.GetRecordSize()));
  ASSERT_EQ(cursor.CloneCurrentRecord(copy), 0);
  EXPECT_FALSE(cursor.GetFieldValue(testing_support::kNoteId, copy, {}));
  EXPECT_EQ(cursor.OpenBlobCount(), 2);
  cursor.AppendRecord(copy, {.Reposition = true, .ComputeHash = true});
  EXPECT_EQ(CurrentNote(cursor), (Note{2, "one", 1, "some text", std::string(700, 'c')}));
  const std::vector<Note> both = {{1, "one", 1, "some text", std::string(700, 'c')},
                                  {2, "one", 1, "some text", std::string(700, 'c')}};
  EXPECT_EQ(AllNotes(cursor), both);
  // Each has chains of its own: a block of text and two of picture.
  EXPECT_EQ(cursor.Table()->GetBlobFile()->LastUnit(), 6);
}

// The trigger hooks and the trigger-error hook see each change in order; a failed change leaves
// no lock behind, and the hook may retry it (the edit's old record kept) or abort it.
TEST(RecordEditTest, TriggersRunAroundEachChangeAndTheErrorHookDecides) {
  NotesTable table;
  std::vector<std::string> calls;
  TDataEngine& engine = *DataEngine();
  std::vector<uint8_t> pending;
  std::vector<uint8_t> actions;
  engine.SetTriggerHandler([&](uint8_t Kind, IDataSession*, IDataDirectory*, IDataCursor* Cursor,
                               IDataTable*, const uint8_t*, const uint8_t*, TTriggerContext&) {
    auto* cursor = static_cast<TDataCursor*>(Cursor);
    calls.push_back("trigger " + std::to_string(Kind) +
                    (cursor->Table()->IsRecordLocked(1) ? " locked" : ""));
  });
  engine.SetTriggerErrorHandler([&](uint8_t Kind, IDataSession*, IDataDirectory*, IDataCursor*,
                                    IDataTable*, const uint8_t*, TTriggerContext&,
                                    const std::exception& Error, uint8_t& Action) {
    const auto* error = dynamic_cast<const EStoreEngineError*>(&Error);
    calls.push_back("error " + std::to_string(Kind) + " " +
                    std::to_string(error != nullptr ? error->ErrorCode() : 0));
    Action = actions.empty() ? kTriggerActionFail : actions.front();
    if (!actions.empty()) actions.erase(actions.begin());
    if (Action == kTriggerActionRetry) {
      // Mend the record before the retry: a key of its own.
      const int32_t id = 3;
      std::memcpy(pending.data() + 1 + 25, &id, 4);
    }
  });
  struct Restore {
    TDataEngine& Engine;
    ~Restore() {
      Engine.SetTriggerHandler({});
      Engine.SetTriggerErrorHandler({});
    }
  } restore{engine};

  TDataSession& session = table.Session();
  session.SetLockProtocol(lpOptimistic);
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {1, "a", 1, "", ""});
  AppendNote(cursor, {2, "b", 1, "", ""});
  EXPECT_EQ(calls, (std::vector<std::string>{"trigger 0", "trigger 1", "trigger 0", "trigger 1"}));
  calls.clear();

  // An insert that fails: the error hook runs once, the failure passes on, no lock is left.
  EXPECT_EQ(testing_support::ErrorCodeOf([&] { AppendNote(cursor, {1, "c", 1, "", ""}); }), 9729);
  EXPECT_EQ(calls, (std::vector<std::string>{"trigger 0", "error 0 9729"}));
  EXPECT_FALSE(cursor.Table()->IsRecordLocked(3));
  EXPECT_EQ(RunHelper({"table-probe", table.Directory(), "Notes", "write"}), 0);
  calls.clear();

  // A modify that fails, retried with a mended record: the old record is kept for the retry's
  // version check, so it succeeds.
  cursor.SetIndexNumber(testing_support::kNotesById);
  cursor.SetToBegin();
  pending.assign(cursor.CurrentRecord(), cursor.CurrentRecord() + cursor.GetRecordSize());
  ASSERT_EQ(cursor.GetNextRecord(pending), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(pending, true), 0);
  const int32_t clash = 2;
  std::memcpy(pending.data() + 1 + 25, &clash, 4);
  actions = {kTriggerActionRetry};
  cursor.ModifyRecord(pending, {.Unlock = true, .Reposition = true});
  EXPECT_EQ(calls,
            (std::vector<std::string>{"trigger 2", "error 1 9729", "trigger 2", "trigger 3"}));
  EXPECT_EQ(CurrentNote(cursor).Id, 3);
  calls.clear();

  // Abort: a silent abort, the record kept.
  std::vector<uint8_t> stale(static_cast<size_t>(cursor.GetRecordSize()), 0);
  actions = {kTriggerActionAbort};
  EXPECT_THROW(cursor.DeleteRecord(stale, true), EAbort);
  EXPECT_EQ(calls, (std::vector<std::string>{"trigger 4", "error 3 8708"}));
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
}

// The trigger hooks and the table's lock calls, heard in one list, show each change's steps in
// order: the trigger before it, the write lock, the record lock, their release in reverse order
// (on failure too), then the trigger after it or the trigger-error hook. An edit's own record
// lock (pessimistic) lasts from its start to its post or cancel, also after a failed post.
TEST(RecordEditTest, EachChangeLocksAndCallsItsTriggersInOrder) {
  std::vector<std::string> calls;
  NotesTable table;
  NotesTable own;
  TDataEngine& engine = *DataEngine();
  engine.SetTriggerHandler([&](uint8_t Kind, IDataSession*, IDataDirectory*, IDataCursor*,
                               IDataTable*, const uint8_t*, const uint8_t*, TTriggerContext&) {
    calls.push_back("trigger " + std::to_string(Kind));
  });
  engine.SetTriggerErrorHandler([&](uint8_t Kind, IDataSession*, IDataDirectory*, IDataCursor*,
                                    IDataTable*, const uint8_t*, TTriggerContext&,
                                    const std::exception& Error, uint8_t& Action) {
    const auto* error = dynamic_cast<const EStoreEngineError*>(&Error);
    calls.push_back("error " + std::to_string(Kind) + " " +
                    std::to_string(error != nullptr ? error->ErrorCode() : 0));
    Action = kTriggerActionFail;
  });
  struct Restore {
    TDataEngine& Engine;
    ~Restore() {
      Engine.SetTriggerHandler({});
      Engine.SetTriggerErrorHandler({});
    }
  } restore{engine};
  const auto listen = [&](TDataCursor& Cursor) {
    Cursor.Table()->SetLockListener([&](TTableLockCall Call, int32_t Record) {
      switch (Call) {
        case TTableLockCall::WriteLock:
          calls.emplace_back("write lock");
          break;
        case TTableLockCall::WriteUnlock:
          calls.emplace_back("write unlock");
          break;
        case TTableLockCall::LockRecord:
          calls.push_back("lock " + std::to_string(Record));
          break;
        case TTableLockCall::UnlockRecord:
          calls.push_back("unlock " + std::to_string(Record));
          break;
      }
    });
  };

  TDataCursor& cursor = table.Open();
  TDataCursor& other = table.Open();
  listen(cursor);
  std::vector<uint8_t> edit;
  std::vector<uint8_t> stale;
  const auto current = [&] {
    return std::vector<uint8_t>(cursor.CurrentRecord(),
                                cursor.CurrentRecord() + cursor.GetRecordSize());
  };
  struct Case {
    const char* Name;
    std::function<void()> Change;
    std::vector<std::string> Calls;
    int32_t Code;
    // Whether the edit holds record 2's lock afterwards.
    bool Held = false;
  };
  const std::vector<Case> cases = {
      {"append",
       [&] {
         AppendNote(cursor, {1, "a", 1, "", ""});
       },
       {"trigger 0", "write lock", "lock 1", "unlock 1", "write unlock", "trigger 1"},
       0},
      {"append of a key taken",
       [&] {
         AppendNote(cursor, {1, "b", 1, "", ""});
       },
       {"trigger 0", "write lock", "lock 2", "unlock 2", "write unlock", "error 0 9729"},
       9729},
      {"append into the slot the failure left free",
       [&] {
         AppendNote(cursor, {2, "b", 1, "", ""});
       },
       {"trigger 0", "write lock", "lock 2", "unlock 2", "write unlock", "trigger 1"},
       0},
      {"pessimistic edit start",
       [&] {
         edit = current();
         cursor.GetCurrentRecord(edit, true);
       },
       {"lock 2"},
       0,
       true},
      {"pessimistic modify",
       [&] {
         testing_support::FillNote(cursor, edit, {2, "c", 1, "", ""});
         cursor.ModifyRecord(edit, {.Unlock = true, .Reposition = true});
       },
       {"trigger 2", "write lock", "unlock 2", "write unlock", "trigger 3"},
       0},
      {"pessimistic modify to a key taken",
       [&] {
         edit = current();
         cursor.GetCurrentRecord(edit, true);
         testing_support::FillNote(cursor, edit, {1, "c", 1, "", ""});
         cursor.ModifyRecord(edit, {.Unlock = true, .Reposition = true});
       },
       {"lock 2", "trigger 2", "write lock", "write unlock", "error 1 9729"},
       9729,
       true},
      {"cancel after the failure", [&] { cursor.CancelRecord(); }, {"unlock 2"}, 0},
      {"optimistic modify",
       [&] {
         table.Session().SetLockProtocol(lpOptimistic);
         ModifyCurrentNote(cursor, {2, "d", 1, "", ""});
       },
       {"trigger 2", "write lock", "lock 2", "unlock 2", "write unlock", "trigger 3"},
       0},
      {"optimistic modify to a key taken",
       [&] {
         ModifyCurrentNote(cursor, {1, "e", 1, "", ""});
       },
       {"trigger 2", "write lock", "lock 2", "unlock 2", "write unlock", "error 1 9729"},
       9729},
      {"optimistic modify of a record another cursor changed",
       [&] {
         edit = current();
         stale = edit;
         cursor.GetCurrentRecord(edit, true);
         other.SetToEnd();
         std::vector<uint8_t> image(edit.size());
         ASSERT_EQ(other.GetPriorRecord(image), 0);
         ModifyCurrentNote(other, {2, "other", 1, "", ""});
         calls.clear();
         testing_support::FillNote(cursor, edit, {2, "f", 1, "", ""});
         cursor.ModifyRecord(edit, {.Unlock = true, .Reposition = true});
       },
       {"trigger 2", "write lock", "write unlock", "error 1 8708"},
       8708},
      {"delete from an image another cursor changed",
       [&] { cursor.DeleteRecord(stale, true); },
       {"trigger 4", "write lock", "write unlock", "error 3 8708"},
       8708},
      {"delete",
       [&] { cursor.DeleteRecord(current(), true); },
       {"trigger 4", "write lock", "lock 2", "unlock 2", "write unlock", "trigger 5"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    calls.clear();
    EXPECT_EQ(ErrorCodeOf(c.Change), c.Code);
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(cursor.Table()->IsRecordLocked(2), c.Held);
  }
  EXPECT_EQ(AllNotes(cursor), (std::vector<Note>{{1, "a", 1, "", ""}}));
  cursor.Table()->SetLockListener({});

  // An exclusive cursor takes no lock at all.
  TDataCursor& exclusive = own.Open(true);
  listen(exclusive);
  calls.clear();
  AppendNote(exclusive, {1, "a", 1, "", ""});
  ModifyCurrentNote(exclusive, {1, "b", 1, "", ""});
  exclusive.DeleteRecord(
      std::vector<uint8_t>(exclusive.CurrentRecord(),
                           exclusive.CurrentRecord() + exclusive.GetRecordSize()),
      true);
  EXPECT_EQ(calls, (std::vector<std::string>{"trigger 0", "trigger 1", "trigger 2", "trigger 3",
                                             "trigger 4", "trigger 5"}));
  exclusive.Table()->SetLockListener({});
}

// Two processes: the helper changes the notes while this process holds an image of them.
TEST(RecordEditTest, ChangesOfAnotherProcessAreNoticed) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "one", 1, "words", std::string(600, 'p')});
  const std::string dir = table.Directory();

  // A pessimistic edit holds the record lock: the other process is refused.
  std::vector<uint8_t> record(cursor.CurrentRecord(),
                              cursor.CurrentRecord() + cursor.GetRecordSize());
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  testing_support::ProcessPeer other(dir, "Notes");
  EXPECT_EQ(other.TryRecordLock(1), STORE_RECLOCKFAILED);
  cursor.CancelRecord();
  EXPECT_EQ(other.TryRecordLock(1), 0);

  // The other process posts first: an optimistic modify of the older image fails.
  table.Session().SetLockProtocol(lpOptimistic);
  const std::vector<uint8_t> stale = record;
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  ASSERT_EQ(RunHelper({"note-edit", dir, "2", "other picture"}), 0);
  EXPECT_EQ(testing_support::ErrorCodeOf(
                [&] { cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true}); }),
            8708);

  // The stale image's BLOB was rewritten by the other process.
  std::vector<uint8_t> old = stale;
  EXPECT_EQ(testing_support::ErrorCodeOf(
                [&] { cursor.OpenBlob(testing_support::kNotePicture, old, kBlobOpenRead); }),
            8708);

  // Deleting with the stale image fails and keeps the record.
  cursor.SetToBegin();
  std::vector<uint8_t> fresh(record.size());
  ASSERT_EQ(cursor.GetNextRecord(fresh), 0);
  EXPECT_EQ(testing_support::ErrorCodeOf([&] { cursor.DeleteRecord(stale, true); }), 8708);
  EXPECT_EQ(cursor.GetTableRecordCount(), 1);
  EXPECT_EQ(CurrentNote(cursor), (Note{1, "one", 2, "words", "other picture"}));
  cursor.DeleteRecord(fresh, true);
  EXPECT_EQ(cursor.GetTableRecordCount(), 0);
}

}  // namespace
}  // namespace tablestore
