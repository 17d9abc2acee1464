// Reading and editing records: appends, modifications and deletions with their keys, words and
// BLOBs, field values, defaults, constraints, AutoInc values and RecordIDs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/cursor/tests/record_test_support.h"

namespace tablestore {
namespace {

using testing_support::AppendNote;
using testing_support::CurrentNote;
using testing_support::ErrorCodeOf;
using testing_support::ModifyCurrentNote;
using testing_support::Note;
using testing_support::NotesTable;

std::vector<Note> AllNotes(TDataCursor& Cursor) {
  std::vector<Note> notes;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(record) == 0) notes.push_back(testing_support::NoteOf(Cursor, record.data()));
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
  const std::vector<Note> changed = {{2, "two", 2, "gamma", ""}, {1, "zzz", 10, "delta", std::string(600, 'q')}};
  EXPECT_EQ(AllNotes(cursor), changed);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  cursor.DeleteRecord(record, true);
  const std::vector<Note> left = {{1, "zzz", 10, "delta", std::string(600, 'q')}};
  EXPECT_EQ(AllNotes(cursor), left);
  EXPECT_EQ(cursor.GetTableRecordCount(), 1);
}

}  // namespace
}  // namespace tablestore
