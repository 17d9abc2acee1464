// The full-text index as records change: the words of names and memos become keys, each record
// keeps exactly its own words, and the engine's text hooks shape them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/record_test_support.h"

namespace tablestore {
namespace {

using testing_support::AppendNote;
using testing_support::kNoteName;
using testing_support::kNoteText;
using testing_support::Note;
using testing_support::NotesTable;

// The keys of the full-text index (one per word, field and record), walked by a cursor of
// their own.
int32_t WordKeys(NotesTable& Table) {
  TDataCursor& cursor = Table.Open();
  cursor.SetIndexNumber(kTextIndexSlot);
  cursor.SetToBegin();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  int32_t keys = 0;
  while (cursor.GetNextRecord(record) == 0) ++keys;
  cursor.CloseCursor();
  return keys;
}

// Whether every word of Text is a key of the field for the record the cursor stands on.
bool Indexed(TDataCursor& Cursor, int32_t Field, const std::string& Text) {
  const uint8_t* record = Cursor.CurrentRecord();
  return Cursor.VerifyWords(static_cast<int16_t>(Field), Cursor.GetFieldDef(Field).Name(),
                            TDataCursor::GetRecordPhysicalNo(record),
                            TDataCursor::GetRecordID(record), Text);
}

TEST(FullTextTest, TheWordsOfNamesAndMemosBecomeKeys) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  const std::string longWord(70, 'q');
  AppendNote(cursor, {std::nullopt, "don't", 1, "Database data the " + longWord, ""});
  // A character of neither set is dropped inside the word; a long word keeps 61 characters;
  // stop words are left out.
  EXPECT_TRUE(Indexed(cursor, kNoteName, "dont"));
  EXPECT_FALSE(Indexed(cursor, kNoteName, "don"));
  EXPECT_TRUE(Indexed(cursor, kNoteText, std::string(61, 'q')));
  EXPECT_FALSE(Indexed(cursor, kNoteText, std::string(60, 'q')));
  EXPECT_TRUE(Indexed(cursor, kNoteText, "DATABASE data"));
  EXPECT_FALSE(Indexed(cursor, kNoteName, "database"));
  EXPECT_EQ(WordKeys(table), 4);

  const std::string memo = "Database data DATA other";
  const auto search = [&](const std::string& Search) {
    return cursor.TextSearch(kNoteText, "Notes", static_cast<int32_t>(memo.size()), memo.c_str(),
                             static_cast<int32_t>(Search.size()), Search.c_str());
  };
  EXPECT_TRUE(search("data*"));
  EXPECT_TRUE(search("the"));
  EXPECT_FALSE(search("base*"));
  EXPECT_EQ(cursor.TextOccurs(kNoteText, "Notes", static_cast<int32_t>(memo.size()), memo.c_str(),
                              5, "data*"),
            3);
}

TEST(FullTextTest, EachRecordKeepsExactlyItsOwnWords) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "first", 1, "alpha shared", ""});
  AppendNote(cursor, {std::nullopt, "second", 2, "beta shared", ""});
  EXPECT_EQ(WordKeys(table), 6);

  // A modify replaces only the words that changed.
  testing_support::ModifyCurrentNote(cursor, {2, "second", 2, "gamma shared", ""});
  EXPECT_TRUE(Indexed(cursor, kNoteText, "gamma shared"));
  EXPECT_FALSE(Indexed(cursor, kNoteText, "beta"));
  EXPECT_EQ(WordKeys(table), 6);

  cursor.SetToBegin();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  cursor.DeleteRecord(record, true);
  EXPECT_EQ(WordKeys(table), 3);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_TRUE(Indexed(cursor, kNoteText, "gamma shared"));
  EXPECT_TRUE(Indexed(cursor, kNoteName, "second"));

  // An old word whose key is missing means a damaged index.
  EXPECT_EQ(testing_support::ErrorCodeOf([&] {
              cursor.UpdateWords(kNoteText, "Notes",
                                 TDataCursor::GetRecordPhysicalNo(cursor.CurrentRecord()), 2, 2,
                                 "never indexed", "");
            }),
            8965);
}

TEST(FullTextTest, TheTextHooksShapeTheWordsAndAFailingHookChangesNothing) {
  NotesTable table;
  TDataEngine& engine = *DataEngine();
  struct Restore {
    TDataEngine& Engine;
    ~Restore() {
      Engine.SetTextIndexFilterHandler({});
      Engine.SetTextIndexTokenFilterHandler({});
    }
  } restore{engine};
  TDataCursor& cursor = table.Open();
  engine.SetTextIndexTokenFilterHandler(
      [](const std::string&, const std::string&, const std::string& Word, bool& Include) {
        if (Word == "secret") Include = false;
        if (Word == "boom") throw std::runtime_error("token hook failed");
      });
  engine.SetTextIndexFilterHandler(
      [](const std::string&, const std::string& Field, std::string& Text) {
        if (Field == "Name") throw std::runtime_error("text hook failed");
        Text += " extra";
      });
  AppendNote(cursor, {std::nullopt, "plain", 1, "open secret boom", ""});
  engine.SetTextIndexFilterHandler({});
  engine.SetTextIndexTokenFilterHandler({});
  EXPECT_TRUE(Indexed(cursor, kNoteName, "plain"));
  EXPECT_TRUE(Indexed(cursor, kNoteText, "open boom extra"));
  EXPECT_FALSE(Indexed(cursor, kNoteText, "secret"));
  EXPECT_EQ(WordKeys(table), 4);
}

}  // namespace
}  // namespace tablestore
