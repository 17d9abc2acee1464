// Altering a table: the way taken (definitions only, indexes only, every record copied), the
// data-lost causes with their names, a stopped alteration keeping the old table, records let go
// by a new unique index only when the hook agrees, without a hook the error and the old table,
// the AutoInc counter, another process holding the table, and failing file operations at every
// point leaving the whole old or the whole new table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "tablestore/cursor/tests/maintenance_test_support.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/file_test_support.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using testing_support::ErrorCodeOf;
using testing_support::ErrorMessageOf;
using testing_support::kNoteAmount;
using testing_support::kNoteId;
using testing_support::kNoteName;
using testing_support::kNotePicture;
using testing_support::kNoteText;
using testing_support::MaintainedNotes;
using testing_support::StoredNote;

// A table's structure as AlterTable takes it: fields and index fields by number.
struct Structure {
  // The handling of LastAutoInc matters most here: StructureOf sets it to -1, and an alteration
  // given that value keeps the table's counter, while a higher number raises it.
  TNewTableSettings Settings;
  std::vector<FieldDescriptor> Fields;
  // Slot 0 is the primary index, slots 1 to IndexCount are the secondary ones, and the text index
  // sits apart at kTextIndexSlot, outside the count.
  std::array<IndexDescriptor, 32> Indexes{};
  int32_t IndexCount = 0;

  // Searches by field number, not by position, so it still finds a field after others were moved
  // or erased. The reference points into Fields and is lost at the next insertion or erasure; a
  // number nobody has throws.
  FieldDescriptor& Field(int16_t Number) {
    for (FieldDescriptor& field : Fields) {
      if (field.FieldNumber() == Number) return field;
    }
    throw std::runtime_error("no such field");
  }
  // Appends after the last secondary index: the count is raised first, so with two indexes present
  // the new one lands in slot 3. Only the name, uniqueness and field numbers are set here, no key
  // size. The numbers are not checked, which lets a test pass one that no field has.
  void AddIndex(const std::string& Name, std::vector<int16_t> Numbers, bool Unique) {
    IndexDescriptor index;
    index.SetName(Name);
    index.SetUnique(Unique);
    for (size_t i = 0; i < Numbers.size(); ++i) {
      index.SetFieldNumber(static_cast<int32_t>(i), Numbers[i]);
    }
    Indexes[static_cast<size_t>(++IndexCount)] = index;
  }
};

// One call of the data-lost hook.
struct Loss {
  // As the tests show: 1 is a key a unique index cannot hold, 2 a required field without a value,
  // 3 a removed field, 4 a value that does not convert. Name is the index for cause 1 and the
  // field for the others.
  uint8_t Cause;
  std::string Name;
  bool operator==(const Loss&) const = default;
};

// Cause is a uint8_t, which a stream would print as a character; the conversion to int makes a
// failed comparison show the number.
std::ostream& operator<<(std::ostream& Out, const Loss& L) {
  return Out << "{" << int{L.Cause} << ", " << L.Name << "}";
}

// A new string field Extra (number 6) with the default text.
void AddExtra(Structure& S, const std::string& Default, bool Required) {
  FieldDescriptor extra = testing_support::TestField("Extra", kFieldTypeString, 10);
  // The notes table has fields 1 to 5, so 6 is the first unused number, and an index over the new
  // field must name it by the same 6.
  extra.SetFieldNumber(6);
  extra.SetDefaultValue(Default);
  extra.SetRequired(Required);
  S.Fields.push_back(extra);
}

// The table's structure now.
Structure StructureOf(MaintainedNotes& Notes) {
  Structure s;
  TDataCursor& cursor = Notes.Notes().Open(true);
  s.Settings.LocaleId = cursor.GetLocaleID();
  s.Settings.Description = cursor.GetTableDescription();
  s.Settings.IndexPageSize = cursor.GetIndexPageSize();
  s.Settings.BlobBlockSize = cursor.GetBlobBlockSize();
  // Asks for no change of the counter; a test that wants another value overwrites it.
  s.Settings.LastAutoInc = -1;
  for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) s.Fields.push_back(cursor.GetFieldDefAt(i));
  s.IndexCount = cursor.GetIndexCount();
  // The bound is inclusive because the count leaves out the primary index: with two secondary
  // indexes the slots 0, 1 and 2 are copied.
  for (int32_t slot = 0; slot <= s.IndexCount; ++slot) {
    s.Indexes[static_cast<size_t>(slot)] = cursor.GetIndexDef(slot);
  }
  // The loop above does not reach this slot. Tests that change the type of an indexed text field
  // must edit this descriptor too.
  s.Indexes[kTextIndexSlot] = cursor.GetIndexDef(kTextIndexSlot);
  cursor.CloseCursor();
  delete &cursor;
  return s;
}

// The RecordID and amount of each record in physical order, whatever the structure.
std::vector<std::pair<int32_t, double>> Amounts(MaintainedNotes& Notes) {
  TDataCursor& cursor = Notes.Notes().Open(false);
  cursor.SetIndexNumber(kNoActiveIndex);
  // Looked up by name because an alteration may move the field, changing both its number and its
  // offset.
  const FieldDescriptor& amount = cursor.FieldDefByName("Amount");
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<std::pair<int32_t, double>> rows;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    double value = 0;
    // The first byte of a field in the record image tells whether it has a value; the number
    // follows it. It is copied bytewise as that address need not be aligned for a double.
    std::memcpy(&value, record.data() + amount.Offset() + 1, sizeof value);
    rows.emplace_back(TDataCursor::GetRecordID(record.data()), value);
  }
  cursor.CloseCursor();
  delete &cursor;
  return rows;
}

// GoogleTest builds a new fixture for each test, so each starts with its own filled table, no
// losses and a progress count of zero. Tests that run several cases in one body make further
// tables of their own and clear the losses between cases.
class AlterTest : public ::testing::Test {
 public:
  AlterTest() { notes_.Fill(6, {4}); }

  Structure Current() { return StructureOf(notes_); }

  // Alters the table; the hook (when Answer is given) records each loss and answers with it.
  void Alter(Structure S, bool Suppress = false,
             std::function<void(const Loss&, bool&, bool&)> Answer = {}) {
    TDataCursor& cursor = notes_.Closed();
    // An empty function counts as false, so without an Answer no hook is set and a loss raises its
    // error instead of being asked about.
    if (Answer) {
      // Answer is captured by copy because the parameter ends with this call while the cursor may
      // still hold the handler; the losses are reached through the fixture, which outlives both.
      cursor.SetDataLostHandler(
          nullptr, [&, Answer](TObject*, TDataCursor&, uint8_t Cause, const std::string& Name,
                               bool& Continue, bool& StopAsking) {
            losses_.push_back({Cause, Name});
            Answer(losses_.back(), Continue, StopAsking);
          });
    }
    // Counts the calls only, whatever the percentage. Zero afterwards is how a test tells that no
    // records were worked through.
    cursor.SetProgressHandler(nullptr, [&](TObject*, TDataCursor&, int32_t) { ++progress_; });
    cursor.AlterTable(S.Settings, Suppress, S.Fields, S.IndexCount, S.Indexes);
    // Reached when the alteration is done or was stopped by the hook, which returns normally. An
    // error leaves this method before the check, so tests of errors check the cursor themselves.
    EXPECT_FALSE(cursor.IsOpen());
  }

  std::vector<std::string> FieldNames() {
    std::vector<std::string> names;
    // The loop binds directly to a member of the temporary that Current() returns, which keeps the
    // whole structure alive until the loop ends.
    for (const FieldDescriptor& field : Current().Fields) names.push_back(field.Name());
    return names;
  }

  MaintainedNotes notes_;
  // Grows over successive alterations in one test; clear it before a case that compares the whole
  // list.
  std::vector<Loss> losses_;
  int32_t progress_ = 0;
};

TEST_F(AlterTest, ARenamedFieldAndANewDescriptionChangeOnlyTheDefinitions) {
  const std::vector<StoredNote> before = notes_.Stored();
  const std::string data = ::testing_support::ReadFileBytes(notes_.Path("Notes.dat"));
  Structure s = Current();
  s.Field(kNoteName).SetName("Title");
  s.Settings.Description = "Renamed";
  Alter(s);
  EXPECT_EQ(progress_, 0);
  EXPECT_EQ(notes_.Stored(), before);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Id", "Title", "Amount", "Notes", "Picture"}));
  EXPECT_EQ(Current().Settings.Description, "Renamed");
  // The records were not touched: the file differs in its header and definitions only.
  const std::string after = ::testing_support::ReadFileBytes(notes_.Path("Notes.dat"));
  // The sizes must agree before the tails are compared, since each tail is counted from its own
  // end. The file must hold at least 2048 bytes, otherwise the subtraction wraps around and substr
  // throws.
  ASSERT_EQ(after.size(), data.size());
  EXPECT_EQ(after.substr(after.size() - 2048), data.substr(data.size() - 2048));
  // Backups were not suppressed, yet there are none: changing only definitions replaces neither
  // the records nor the indexes.
  EXPECT_FALSE(notes_.Exists("Notes.dbk"));
  EXPECT_FALSE(notes_.Exists("Notes.ibk"));
  EXPECT_TRUE(notes_.Verify());
}

TEST_F(AlterTest, ANewSecondaryIndexIsBuiltAloneAndItsBackupKeptOrNot) {
  for (const bool suppress : {false, true}) {
    SCOPED_TRACE(suppress);
    const std::vector<StoredNote> before = notes_.Stored();
    Structure s = Current();
    // The second pass works on the table the first one left, which already has ByAmount, so it
    // needs another name.
    s.AddIndex(suppress ? "ByAmount2" : "ByAmount", {kNoteAmount}, true);
    Alter(s, suppress);
    EXPECT_EQ(notes_.Stored(), before);
    const std::string name = suppress ? "ByAmount2" : "ByAmount";
    // Read through the new index: the equal count shows that no record lacks a key, the sort order
    // that the keys were built from the amounts.
    std::vector<StoredNote> byAmount = notes_.Stored(&name);
    EXPECT_EQ(byAmount.size(), before.size());
    EXPECT_TRUE(std::is_sorted(byAmount.begin(), byAmount.end(),
                               [](const StoredNote& A, const StoredNote& B) {
                                 return A.Values.Amount < B.Values.Amount;
                               }));
    EXPECT_FALSE(notes_.Exists("Notes.dbk"));
    // The index backup depends on the suppress flag; the data backup checked above is absent
    // either way, because the records are not rewritten.
    EXPECT_EQ(notes_.Exists("Notes.ibk"), !suppress);
    EXPECT_TRUE(notes_.Verify());
    // Otherwise the first pass's backup would still be there when the second checks that none was
    // made. Removing a file that does not exist is no error.
    std::filesystem::remove(notes_.Path("Notes.ibk"));
  }
}

// A new unique index over a field whose values repeat: each record after the first of a value
// is reported (cause 1, the index's name); continuing lets it go. Without a hook the alteration
// raises the key violation and the table keeps every record and its old indexes.
TEST_F(AlterTest, RecordsANewUniqueIndexCannotHoldAreLetGoOnlyWhenTheHookAgrees) {
  for (const bool hook : {true, false}) {
    SCOPED_TRACE(hook);
    MaintainedNotes notes;
    notes.Fill(5);
    TDataCursor& cursor = notes.Notes().Open(true);
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    // Notes 4 and 5 get one name: a unique index over the names cannot hold the second.
    cursor.SetIndexNumber(kNoActiveIndex);
    cursor.SetToBegin();
    // The walk is in physical order, so changing a name, which is a key of ByName, cannot move the
    // record to another place in the walk.
    while (cursor.GetNextRecord(record) == 0) {
      testing_support::Note note = testing_support::NoteOf(cursor, record.data());
      if (note.Amount >= 4) {
        note.Name = "Same";
        testing_support::ModifyCurrentNote(cursor, note);
      }
    }
    cursor.CloseCursor();
    delete &cursor;
    losses_.clear();
    TDataCursor& alter = notes.Closed();
    if (hook) {
      alter.SetDataLostHandler(nullptr, [&](TObject*, TDataCursor&, uint8_t Cause,
                                            const std::string& Name, bool&, bool&) {
        // Continue is left as it came, and the record is let go all the same: agreeing is the
        // preset answer once a hook is set.
        losses_.push_back({Cause, Name});
      });
    }
    Structure s = StructureOf(notes);
    // Taken after the names were changed, so it is the state an alteration that fails must return
    // to.
    const std::vector<StoredNote> before = notes.Stored();
    s.AddIndex("UniqueName", {kNoteName}, true);
    const std::string error = ErrorMessageOf(
        [&] { alter.AlterTable(s.Settings, true, s.Fields, s.IndexCount, s.Indexes); });
    if (hook) {
      EXPECT_EQ(error, "");
      // Of the two notes named Same the first keeps its key and only the second is reported, so 5
      // - 1 = 4 records remain and the indexes go from 2 to 3.
      EXPECT_EQ(losses_, (std::vector<Loss>{{1, "UniqueName"}}));
      EXPECT_EQ(notes.Stored().size(), 4U);
      EXPECT_EQ(StructureOf(notes).IndexCount, 3);
    } else {
      EXPECT_EQ(error,
                "Store Engine Error # 9729 Duplicate key found in the index 'UniqueName' of the "
                "table 'Notes'");
      EXPECT_FALSE(alter.IsOpen());
      EXPECT_EQ(notes.Stored(), before);
      EXPECT_EQ(StructureOf(notes).IndexCount, 2);
      // Reading through each old index shows that its keys are still complete, which the records
      // alone would not. The loop variable is a std::string because Stored takes a pointer to one.
      for (const std::string index : {"ByName", "ById"}) {
        EXPECT_EQ(notes.Stored(&index).size(), before.size()) << index;
      }
    }
    std::vector<std::string> faults;
    EXPECT_TRUE(notes.Verify(&faults)) << (faults.empty() ? "" : faults[0]);
  }
}

TEST_F(AlterTest, StoppingAfterARecordWasLetGoLeavesTheTableAndItsIndexesAsTheyWere) {
  TDataCursor& cursor = notes_.Notes().Open(true);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.SetIndexNumber(kNoActiveIndex);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    testing_support::Note note = testing_support::NoteOf(cursor, record.data());
    // With one name for all, the first record fits the unique index and each later one is a
    // duplicate, giving the hook more than one question.
    note.Name = "Same";
    testing_support::ModifyCurrentNote(cursor, note);
  }
  cursor.CloseCursor();
  const std::vector<StoredNote> before = notes_.Stored();
  Structure s = Current();
  s.AddIndex("UniqueName", {kNoteName}, true);
  // Let the first one go, then stop.
  Alter(s, false, [](const Loss&, bool& Continue, bool&) {
    // The count must last from one question to the next: the first gives 1 < 2 and continues, the
    // second gives 2 < 2 and stops.
    static int calls = 0;
    Continue = ++calls < 2;
  });
  EXPECT_EQ(losses_.size(), 2U);
  // The record already let go at the first question is back too, since stopping discards the new
  // state as a whole.
  EXPECT_EQ(notes_.Stored(), before);
  EXPECT_EQ(Current().IndexCount, 2);
  EXPECT_TRUE(notes_.Verify());
}

TEST_F(AlterTest, AFieldThatCannotBeCarriedIsReportedWithItsNameOncePerRecord) {
  struct Case {
    const char* What;
    std::function<void(Structure&)> Change;
    std::vector<Loss> Losses;
    // Written to the hook's output at the first question. When true, later losses are accepted
    // without a call, so one entry in Losses stands for all records.
    bool StopAsking;
    // The records the table keeps; -1: all of them, as they were.
    int Kept = -1;
  };
  const Case cases[] = {
      {"a removed field",
       [](Structure& S) { S.Fields.erase(S.Fields.begin() + (kNotePicture - 1)); },
       {{3, "Picture"}, {3, "Picture"}, {3, "Picture"}, {3, "Picture"}, {3, "Picture"}},
       false},
      {"a removed field, asked once",
       [](Structure& S) { S.Fields.erase(S.Fields.begin() + (kNotePicture - 1)); },
       {{3, "Picture"}},
       true},
      {"a text that is no date",
       [](Structure& S) {
         FieldDescriptor& name = S.Field(kNoteName);
         name.SetFieldType(kFieldTypeDate);
         name.SetSize(0);
         // The index on the name goes with it.
         S.Indexes[testing_support::kNotesByName] = S.Indexes[testing_support::kNotesById];
         // ById was copied into the slot of ByName, so the secondary indexes still run without a
         // gap and the count drops to 1.
         S.IndexCount = 1;
         // A date cannot stay in the text index, so that is narrowed to the text field alone, and
         // the entry beyond the new count is cleared.
         S.Indexes[kTextIndexSlot].SetFieldCount(1);
         S.Indexes[kTextIndexSlot].SetFieldNumber(0, kNoteText);
         S.Indexes[kTextIndexSlot].SetFieldNumber(1, 0);
       },
       {{4, "Name"}, {4, "Name"}, {4, "Name"}, {4, "Name"}, {4, "Name"}},
       false},
      {"a BLOB that becomes a number",
       [](Structure& S) {
         FieldDescriptor& picture = S.Field(kNotePicture);
         picture.SetFieldType(kFieldTypeInteger);
         // The subtype and size described the BLOB and are reset along with the type.
         picture.SetSubType(0);
         picture.SetSize(0);
       },
       // Note 4 has no picture.
       {{4, "Picture"}, {4, "Picture"}, {4, "Picture"}, {4, "Picture"}},
       false},
      {"a required field without a value",
       [&](Structure& S) { AddExtra(S, "", true); },
       {{2, "Extra"}, {2, "Extra"}, {2, "Extra"}, {2, "Extra"}, {2, "Extra"}},
       false,
       0},
      {"a unique index over one value",
       [&](Structure& S) {
         // The default fills the new field of all five records with one value. The unique index
         // then holds the first record, and the other four are reported and dropped, which leaves
         // 1.
         AddExtra(S, "same", false);
         S.AddIndex("ByExtra", {6}, true);
       },
       {{1, "ByExtra"}, {1, "ByExtra"}, {1, "ByExtra"}, {1, "ByExtra"}},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    MaintainedNotes notes;
    notes.Fill(5);
    losses_.clear();
    Structure s = StructureOf(notes);
    // Amounts rather than whole notes are compared, because the altered table may lack a field or
    // have one of another type.
    const std::vector<std::pair<int32_t, double>> before = Amounts(notes);
    c.Change(s);
    TDataCursor& alter = notes.Closed();
    alter.SetDataLostHandler(nullptr, [&](TObject*, TDataCursor&, uint8_t Cause,
                                          const std::string& Name, bool&, bool& StopAsking) {
      losses_.push_back({Cause, Name});
      StopAsking = c.StopAsking;
    });
    alter.AlterTable(s.Settings, true, s.Fields, s.IndexCount, s.Indexes);
    EXPECT_EQ(losses_, c.Losses);
    // Causes 3 and 4 cost only the value and the record stays; causes 1 and 2 cost the record
    // itself, hence the explicit counts 1 and 0.
    if (c.Kept < 0) {
      EXPECT_EQ(Amounts(notes), before);
    } else {
      EXPECT_EQ(Amounts(notes).size(), static_cast<size_t>(c.Kept));
    }
    EXPECT_TRUE(notes.Verify());
  }
}

// Without a hook nobody may agree to a loss: a value that does not convert, a constraint or a
// new unique key the records break raise the first record's error, and the table keeps its
// structure, its records and its indexes, with no part-built table left behind. Only the values
// of a removed field go unasked.
TEST_F(AlterTest, WithoutAHookALossRaisesItsErrorAndTheOldTableStays) {
  const std::string prefix = "Store Engine Error # ";
  struct Case {
    const char* What;
    std::function<void(Structure&)> Change;
    // The message raised; empty: the alteration is done.
    std::string Error;
  };
  const Case cases[] = {
      {"a text that is no date",
       [](Structure& S) {
         FieldDescriptor& name = S.Field(kNoteName);
         name.SetFieldType(kFieldTypeDate);
         name.SetSize(0);
         S.Indexes[testing_support::kNotesByName] = S.Indexes[testing_support::kNotesById];
         S.IndexCount = 1;
         S.Indexes[kTextIndexSlot].SetFieldCount(1);
         S.Indexes[kTextIndexSlot].SetFieldNumber(0, kNoteText);
         S.Indexes[kTextIndexSlot].SetFieldNumber(1, 0);
       },
       prefix +
           "10000 Invalid field definition specified for the field 'Name' in the table 'Notes'"},
      {"a BLOB that becomes a number",
       [](Structure& S) {
         FieldDescriptor& picture = S.Field(kNotePicture);
         picture.SetFieldType(kFieldTypeInteger);
         picture.SetSubType(0);
         picture.SetSize(0);
       },
       prefix + "10000 Invalid field definition specified for the field 'Picture' in the table "
                "'Notes'"},
      {"a required field without a value", [](Structure& S) { AddExtra(S, "", true); },
       prefix + "9732 A value must be provided for the field 'Extra' in the table 'Notes'"},
      {"a maximum the amounts pass", [](Structure& S) { S.Field(kNoteAmount).SetMaxValue("3"); },
       prefix + "9731 The value for the field 'Amount' in the table 'Notes' is above the maximum "
                "allowable value"},
      {"a unique index over one value",
       [](Structure& S) {
         AddExtra(S, "same", false);
         S.AddIndex("ByExtra", {6}, true);
       },
       prefix + "9729 Duplicate key found in the index 'ByExtra' of the table 'Notes'"},
      {"a removed field",
       [](Structure& S) { S.Fields.erase(S.Fields.begin() + (kNotePicture - 1)); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    MaintainedNotes notes;
    notes.Fill(5);
    const std::vector<StoredNote> before = notes.Stored();
    const std::vector<std::pair<int32_t, double>> amounts = Amounts(notes);
    Structure s = StructureOf(notes);
    c.Change(s);
    TDataCursor& alter = notes.Closed();
    // ErrorMessageOf gives an empty text when nothing is raised, so the same comparison covers the
    // removed field, the one case that succeeds.
    EXPECT_EQ(ErrorMessageOf(
                  [&] { alter.AlterTable(s.Settings, true, s.Fields, s.IndexCount, s.Indexes); }),
              c.Error);
    EXPECT_FALSE(alter.IsOpen());
    // No part-built table is left beside the table.
    EXPECT_EQ(notes.Leftovers(), std::vector<std::string>{});
    if (c.Error.empty()) {
      // Five fields less Picture. The notes cannot be compared whole any more, so the next check
      // uses the amounts.
      EXPECT_EQ(StructureOf(notes).Fields.size(), 4U);
      EXPECT_EQ(Amounts(notes), amounts);
    } else {
      EXPECT_EQ(notes.Stored(), before);
      // Each check answers one of the cases: the type of Name for the date, the maximum of Amount
      // for the limit, the counts for the added field and index.
      Structure kept = StructureOf(notes);
      EXPECT_EQ(kept.Fields.size(), 5U);
      EXPECT_EQ(kept.Field(kNoteName).FieldType(), kFieldTypeString);
      EXPECT_EQ(kept.Field(kNoteAmount).MaxValue(), "");
      EXPECT_EQ(kept.IndexCount, 2);
      for (const std::string index : {"ByName", "ById"}) {
        EXPECT_EQ(notes.Stored(&index).size(), before.size()) << index;
      }
    }
    std::vector<std::string> faults;
    EXPECT_TRUE(notes.Verify(&faults)) << (faults.empty() ? "" : faults[0]);
  }
}

TEST_F(AlterTest, AnIndexOverAFieldNumberTheStructureLacksIsRefused) {
  const std::vector<StoredNote> before = notes_.Stored();
  Structure s = Current();
  // The field numbers run from 1 to 5, so 9 belongs to none. This tries it in an added index, the
  // second attempt in an existing one.
  s.AddIndex("ByNothing", {9}, false);
  EXPECT_NE(ErrorCodeOf([&] { Alter(s); }), 0);
  // Read afresh, as the structure still holds the faulty index; this also shows that the refused
  // alteration left the table usable.
  s = Current();
  s.Indexes[testing_support::kNotesByName].SetFieldNumber(0, 9);
  EXPECT_NE(ErrorCodeOf([&] { Alter(s); }), 0);
  EXPECT_EQ(notes_.Stored(), before);
  EXPECT_EQ(Current().IndexCount, 2);
}

TEST_F(AlterTest, ClearingContinueKeepsTheOldTable) {
  const std::vector<StoredNote> before = notes_.Stored();
  Structure s = Current();
  // StructureOf lists the fields in the order of their numbers, so number n is at position n - 1.
  // This holds only until the first erasure or move.
  s.Fields.erase(s.Fields.begin() + (kNotePicture - 1));
  Alter(s, false, [](const Loss&, bool& Continue, bool&) { Continue = false; });
  // One entry although the table has more records: the first refusal ends the alteration and
  // nothing further is asked.
  EXPECT_EQ(losses_, (std::vector<Loss>{{3, "Picture"}}));
  EXPECT_EQ(notes_.Stored(), before);
  EXPECT_EQ(FieldNames().size(), 5U);
  EXPECT_FALSE(notes_.Exists("Notes.dbk"));
  EXPECT_TRUE(notes_.Verify());
}

TEST_F(AlterTest, AFullRestructureKeepsRecordIdsAndRenumbersTheFields) {
  const std::vector<StoredNote> before = notes_.Stored();
  const auto counters = notes_.Counters();
  Structure s = Current();
  // Amount moves first and Name is cut to 10 characters; the index on the name follows it.
  FieldDescriptor amount = s.Field(kNoteAmount);
  // The descriptor was copied out first, since erasing it ends any reference to it. It keeps its
  // old number after the move, which ties the field to its stored values and to the index
  // definitions.
  s.Fields.erase(s.Fields.begin() + (kNoteAmount - 1));
  s.Fields.insert(s.Fields.begin(), amount);
  s.Field(kNoteName).SetSize(10);
  Alter(s);
  // Shortening a text field is not reported as a loss, even where a name is cut.
  EXPECT_TRUE(losses_.empty());
  EXPECT_GT(progress_, 0);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Amount", "Id", "Name", "Notes", "Picture"}));
  Structure now = Current();
  for (int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(now.Fields[static_cast<size_t>(i)].FieldNumber(), i + 1);
  // Name was field 2 and is third in the new order, so the index, given with the old number, must
  // come back with 3.
  EXPECT_EQ(now.Indexes[testing_support::kNotesByName].FieldNumber(0), 3);
  EXPECT_EQ(notes_.Counters(), counters);
  EXPECT_TRUE(notes_.Exists("Notes.dbk"));
  EXPECT_TRUE(notes_.Verify());
  TDataCursor& cursor = notes_.Notes().Open(false);
  cursor.SetIndexNumber(kNoActiveIndex);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<std::pair<int32_t, std::string>> rows;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    // Zero-filled and larger than the field's 10 characters, so the text always ends in a zero.
    // The 3 below is the new number of Name.
    char name[16] = {};
    cursor.GetFieldValue(3, record, std::span(reinterpret_cast<uint8_t*>(name), sizeof name));
    rows.emplace_back(TDataCursor::GetRecordID(record.data()), name);
  }
  ASSERT_EQ(rows.size(), before.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, before[i].RecordId);
    // Names of up to 9 characters must come back whole, longer ones as their first 9. The notes
    // must all have a name, as it is dereferenced unchecked.
    EXPECT_EQ(rows[i].second, before[i].Values.Name->substr(0, 9));
  }
}

TEST_F(AlterTest, TheAutoIncCounterIsKeptOrRaised) {
  const int32_t counter = notes_.Counters().second;
  Structure s = Current();
  s.Settings.Description = "Kept";
  Alter(s);
  EXPECT_EQ(notes_.Counters().second, counter);
  // The structure read before the first alteration still fits, because only the description has
  // changed since.
  s.Settings.LastAutoInc = counter + 50;
  Alter(s);
  EXPECT_EQ(notes_.Counters().second, counter + 50);
}

TEST_F(AlterTest, AnotherProcessHoldingTheTableOpenGetsItRefused) {
  Structure s = Current();
  s.Fields.erase(s.Fields.begin() + (kNotePicture - 1));
  const std::string before = ::testing_support::ReadFileBytes(notes_.Path("Notes.dat"));
  testing_support::THelperProcess other({"table-hold", notes_.Notes().Directory(), "Notes"});
  // Waiting for this line makes sure that the other process has the table open before the
  // alteration is tried; without it the outcome would depend on timing.
  ASSERT_EQ(other.ReadLine(), "ready");
  EXPECT_EQ(ErrorCodeOf([&] { Alter(s); }), STORE_OSEACCES);
  other.Release();
  EXPECT_EQ(other.Wait(), testing_support::kHelperGranted);
  // The whole file is compared, so not even the header may have been written before the refusal.
  EXPECT_EQ(::testing_support::ReadFileBytes(notes_.Path("Notes.dat")), before);
}

// Each file operation of a full and of an index-only alteration fails once in turn (a rename
// also as one across file systems): the table opens and verifies afterwards with all its
// records, in the old or in the new structure.
TEST_F(AlterTest, AFailingFileOperationAtAnyPointLeavesAWholeTable) {
  const size_t count = notes_.Stored().size();
  for (const bool full : {true, false}) {
    for (const int error : {EIO, EXDEV}) {
      // The error for a move across file systems is injected into renames only; EIO goes to every
      // kind of operation the plan knows.
      const uint32_t operations = error == EXDEV ? osfoRename : osfoAll;
      // There is no fixed bound: each round lets one more operation through before the failure,
      // and the loop ends with the first round in which none was hit.
      for (int64_t calls = 0;; ++calls) {
        SCOPED_TRACE(std::string(full ? "full" : "index-only") + ", " + std::to_string(error) +
                     " after " + std::to_string(calls) + " calls");
        // Read again in each round, since the previous one may have left the old or the new
        // structure.
        Structure s = Current();
        if (full) {
          // Switches between 30 and 25 so that each round asks for a real change of the record
          // layout, whichever size the last round left.
          s.Field(kNoteName).SetSize(s.Field(kNoteName).Size() == 30 ? 25 : 30);
        } else if (s.IndexCount == 2) {
          // Adds the index when it is absent; the branch below drops it by lowering the count, so
          // again there is always something to alter.
          s.AddIndex("ByAmount", {kNoteAmount}, false);
        } else {
          s.IndexCount = 2;
        }
        bool failed = false;
        {
          // The plan covers the alteration alone. Reading the structure before and verifying the
          // table after run outside this scope, without injected failures.
          testing_support::TScopedFaultPlan plan(
              TOsFaultPlan{.FailAfter = calls, .Error = error, .Operations = operations});
          try {
            // Alternates the backup flag, even rounds suppressing the backups, so that both ways
            // meet failures.
            Alter(s, calls % 2 == 0);
          } catch (const std::exception&) {
            // The table must be whole all the same.
          }
          // Asked of the fault layer, as a missing exception does not prove that no operation
          // failed: an alteration may get over one. It is read while the plan is still in scope.
          failed = OsFaultFailureCount() > 0;
        }
        // A fatal check, because later rounds build on this table; it ends the test instead of
        // looping on with a damaged one.
        ASSERT_EQ(notes_.Stored().size(), count);
        std::vector<std::string> faults;
        ASSERT_TRUE(notes_.Verify(&faults)) << (faults.empty() ? "" : faults[0]);
        if (!failed) break;
      }
    }
  }
}

}  // namespace
}  // namespace tablestore
