// Record blocks: runs of records read forward and backward from every starting point, records
// reread by their bookmarks, and records added, updated and deleted from blocks, each reporting
// its own outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/record_test_support.h"

namespace tablestore {
namespace {

using testing_support::AppendNote;
using testing_support::CurrentNote;
using testing_support::kNoteId;
using testing_support::Note;
using testing_support::NotesTable;

// Fill byte for blocks before a read. Id() looks for it in a record's first byte, the status byte,
// where the tests in these blocks expect 0, 1 or 2, so a written entry is not mistaken for an
// untouched one.
constexpr uint8_t kUntouched = 0xEE;

// A block of Entries records and bookmarks, marked as never written.
struct Block {
  Block(TDataCursor& Cursor, int32_t Entries)
      : RecordSize(Cursor.GetRecordSize()),
        BookmarkSize(Cursor.GetBookmarkSize()),
        Records(static_cast<size_t>(RecordSize * Entries), kUntouched),
        Bookmarks(static_cast<size_t>(BookmarkSize * Entries), kUntouched) {}
  // Entries count from 1, so entry 1 lies at offset 0 and entry 3 at 2 * RecordSize.
  uint8_t* Record(int32_t Entry) { return Records.data() + (Entry - 1) * RecordSize; }
  // A view into Bookmarks, not a copy: it is valid while the block lives, and a write through it
  // changes the block.
  std::span<uint8_t> Bookmark(int32_t Entry) {
    return std::span(Bookmarks).subspan(static_cast<size_t>((Entry - 1) * BookmarkSize),
                                        static_cast<size_t>(BookmarkSize));
  }
  // The entry's Id: -1 cleared (record and bookmark zeros), -2 never written.
  int32_t Id(TDataCursor& Cursor, int32_t Entry) {
    const uint8_t* record = Record(Entry);
    const std::span<uint8_t> bookmark = Bookmark(Entry);
    // The first byte alone decides, so this must come before the image is handed to the cursor as
    // a record.
    if (record[0] == kUntouched) return -2;
    std::vector<uint8_t> image(record, record + RecordSize);
    // A cleared entry must have both parts zero. A zero record beside a nonzero bookmark gives -3,
    // which no expected list holds, so the comparison in the test fails.
    if (image == std::vector<uint8_t>(image.size(), 0)) {
      return std::all_of(bookmark.begin(), bookmark.end(), [](uint8_t B) { return B == 0; }) ? -1
                                                                                             : -3;
    }
    // Stays 0 when the record has no Id. An entry that carries just a status and a code is not all
    // zeros, so it gets past the cleared check and ends here as 0.
    int32_t id = 0;
    Cursor.GetFieldValue(kNoteId, image, std::span(reinterpret_cast<uint8_t*>(&id), 4));
    return id;
  }
  std::vector<int32_t> Ids(TDataCursor& Cursor) {
    std::vector<int32_t> ids;
    for (int32_t entry = 1; entry <= static_cast<int32_t>(Records.size()) / RecordSize; ++entry) {
      ids.push_back(Id(Cursor, entry));
    }
    return ids;
  }
  // The sizes must stay declared before the vectors: members are initialized in declaration order,
  // and both vectors compute their length from them.
  int32_t RecordSize;
  int32_t BookmarkSize;
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Bookmarks;
};

// Ids run from 1 to Count in the order of appending, so in the read tests an Id is also the note's
// place in the table.
void FillNotes(TDataCursor& Cursor, int32_t Count) {
  for (int32_t id = 1; id <= Count; ++id) {
    AppendNote(Cursor, {id, "n" + std::to_string(id), static_cast<double>(id), "", ""});
  }
}

// Puts the cursor on the note with the Id.
void GoTo(TDataCursor& Cursor, int32_t Id) {
  // Scans from the beginning, so the result does not depend on where the cursor stood. The read
  // that finds the note leaves the cursor on it. FAIL() returns from this function alone; the
  // caller goes on after a miss.
  Cursor.SetToBegin();
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  while (Cursor.GetNextRecord(record) == 0) {
    if (CurrentNote(Cursor).Id == Id) return;
  }
  FAIL() << "no note " << Id;
}

// Each case runs one read on a new table and checks its result, the count handed back and what
// became of every entry. In these cases 0 means the block was filled as asked, 8706 that a forward
// read ran out of records or the bookmarked record was gone, and 8705 that a backward read met the
// beginning.
TEST(RecordBlockTest, ReadBlocksStartWhereTheyShouldAndStopAtTheEnds) {
  using TRead = std::function<uint16_t(TDataCursor&, int32_t&, Block&)>;
  struct Case {
    const char* Name;
    int32_t Notes;
    int32_t Asked;
    TRead Read;
    uint16_t Result;
    int32_t Count;
    // Per entry: an Id, -1 cleared, -2 untouched.
    std::vector<int32_t> Ids;
  };
  const auto first = [](TDataCursor& C, int32_t& N, Block& B) {
    return C.ReadFirstRecordBlock(N, B.Records, B.Bookmarks);
  };
  const auto last = [](TDataCursor& C, int32_t& N, Block& B) {
    return C.ReadLastRecordBlock(N, B.Records, B.Bookmarks);
  };
  // R is the number of records passed over, not the number of the first one read: 5 starts at note
  // 6, and 8 of 10 leaves just notes 9 and 10. R is captured by value because the returned
  // function outlives this call.
  const auto absolute = [](int32_t R) {
    return [R](TDataCursor& C, int32_t& N, Block& B) {
      return C.ReadAbsoluteRecordBlock(R, N, B.Records, B.Bookmarks);
    };
  };
  const std::vector<Case> cases = {
      {"first 10 of 3", 3, 10, first, 8706, 3, {1, 2, 3, -1, -2, -2, -2, -2, -2, -2}},
      {"first 2 of 3", 3, 2, first, 0, 2, {1, 2}},
      // The entries filled at the end are moved to the front; the one that met the beginning
      // is cleared.
      {"last 10 of 3", 3, 10, last, 8705, 3, {1, 2, 3, -2, -2, -2, -1, 1, 2, 3}},
      {"last 2 of 3", 3, 2, last, 0, 2, {2, 3}},
      {"prior 10 from the last of 3",
       3,
       10,
       [](TDataCursor& C, int32_t& N, Block& B) {
         // A prior read fills from the back and, unlike the last read, leaves the entries there:
         // entry 10 gets note 2, entry 9 note 1, and entry 8, which met the beginning, is cleared.
         GoTo(C, 3);
         return C.ReadPriorRecordBlock(N, B.Records, B.Bookmarks);
       },
       8705,
       2,
       {-2, -2, -2, -2, -2, -2, -2, -1, 1, 2}},
      {"next 2 from the second of 10",
       10,
       2,
       [](TDataCursor& C, int32_t& N, Block& B) {
         GoTo(C, 2);
         return C.ReadNextRecordBlock(N, B.Records, B.Bookmarks);
       },
       0,
       2,
       {3, 4}},
      {"absolute 0", 10, 3, absolute(0), 0, 3, {1, 2, 3}},
      {"absolute 5 of 10", 10, 3, absolute(5), 0, 3, {6, 7, 8}},
      {"absolute 8 of 10", 10, 4, absolute(8), 8706, 2, {9, 10, -1, -2}},
      {"none asked", 3, 0, first, 0, 0, {-2}},
      {"bookmark plus 1, back to it",
       10,
       2,
       [](TDataCursor& C, int32_t& N, Block& B) {
         GoTo(C, 4);
         std::vector<uint8_t> mark(static_cast<size_t>(C.GetBookmarkSize()));
         C.GetBookmark(mark);
         // Moves the cursor away from note 4, so that the block can start at note 5 only by way of
         // the bookmark and its offset of 1.
         C.SetToBegin();
         const uint16_t result =
             C.ReadBookmarkRecordBlock(1, mark, N, B.Records, B.Bookmarks, true);
         // The last argument, true, returns the cursor to the bookmarked note, although the block
         // read went on to note 6.
         EXPECT_EQ(CurrentNote(C).Id, 4);
         return result;
       },
       0,
       2,
       {5, 6}},
      {"bookmark of a deleted record",
       3,
       2,
       [](TDataCursor& C, int32_t& N, Block& B) {
         GoTo(C, 2);
         std::vector<uint8_t> mark(static_cast<size_t>(C.GetBookmarkSize()));
         // The bookmark has to be taken while note 2 still exists. Once it is deleted the read
         // finds no starting point and writes nothing: entry 1 is not even cleared, as it would be
         // where a run meets the end.
         C.GetBookmark(mark);
         std::vector<uint8_t> record(C.CurrentRecord(), C.CurrentRecord() + C.GetRecordSize());
         C.DeleteRecord(record, true);
         return C.ReadBookmarkRecordBlock(0, mark, N, B.Records, B.Bookmarks, false);
       },
       8706,
       0,
       {-2, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NotesTable table;
    TDataCursor& cursor = table.Open();
    FillNotes(cursor, c.Notes);
    // Sized by the expected entries, not by the count asked: the case that asks for none still has
    // one entry to show that it was left untouched.
    Block block(cursor, static_cast<int32_t>(c.Ids.size()));
    // Goes in as the number of entries asked for and comes back as the number read.
    int32_t count = c.Asked;
    EXPECT_EQ(c.Read(cursor, count, block), c.Result);
    EXPECT_EQ(count, c.Count);
    EXPECT_EQ(block.Ids(cursor), c.Ids);
    // Each filled entry's bookmark leads back to its record.
    for (int32_t entry = 1; entry <= static_cast<int32_t>(c.Ids.size()); ++entry) {
      // Cleared and untouched entries have no bookmark to follow. For the last 10 of 3, both the
      // moved entries 1 to 3 and the originals in 8 to 10 are checked.
      if (c.Ids[static_cast<size_t>(entry - 1)] <= 0) continue;
      ASSERT_TRUE(cursor.SetToBookmark(block.Bookmark(entry), false));
      EXPECT_EQ(CurrentNote(cursor).Id, c.Ids[static_cast<size_t>(entry - 1)]);
    }
  }
  // An array too small for the count asked is refused before anything moves.
  NotesTable table;
  TDataCursor& cursor = table.Open();
  FillNotes(cursor, 3);
  Block small(cursor, 2);
  int32_t count = 3;
  EXPECT_THROW(cursor.ReadFirstRecordBlock(count, small.Records, small.Bookmarks), ERangeError);
}

// The field values of a note as an add or update block carries them; the memo and the picture
// are the block's BLOB data 1 and 2.
std::vector<uint8_t> NoteValues(TDataCursor& Cursor, const Note& N) {
  // Fields follow each other without gaps, each a presence byte and then a slot of fixed size. A
  // BLOB's slot is its length and its handle, four bytes each, so it takes 9 bytes with the
  // presence byte.
  std::vector<uint8_t> values;
  // An absent value still takes its whole slot, as zeros, so the fields after it keep their
  // places. A value longer than the slot is cut to it.
  const auto put = [&](int32_t Field, const void* Data, size_t Size, bool Present) {
    const size_t slot = Cursor.GetFieldDef(Field).DataSize();
    values.push_back(Present ? 1 : 0);
    std::vector<uint8_t> value(slot, 0);
    if (Present) std::memcpy(value.data(), Data, std::min(Size, slot));
    values.insert(values.end(), value.begin(), value.end());
  };
  // An empty BLOB is written as absent, with handle 0, so it refers to no BLOB data.
  const auto blob = [&](size_t Length, int32_t Handle) {
    values.push_back(Length > 0 ? 1 : 0);
    uint8_t bytes[8];
    WriteLE<int32_t>(bytes, static_cast<int32_t>(Length));
    WriteLE<int32_t>(bytes + 4, Length > 0 ? Handle : 0);
    values.insert(values.end(), bytes, bytes + 8);
  };
  const int32_t id = N.Id.value_or(0);
  put(testing_support::kNoteId, &id, 4, N.Id.has_value());
  // The size includes the terminating zero: "seven" is copied as 6 bytes.
  put(testing_support::kNoteName, N.Name ? N.Name->c_str() : "", N.Name ? N.Name->size() + 1 : 0,
      N.Name.has_value());
  put(testing_support::kNoteAmount, &N.Amount, 8, true);
  blob(N.Text.size(), 1);
  blob(N.Picture.size(), 2);
  return values;
}

// The order must match the handles in NoteValues: text is 1, picture is 2. An empty text keeps its
// place as an empty span. The spans point into N's strings, so N must outlive them.
std::vector<std::span<const uint8_t>> NoteBlobs(const Note& N) {
  return {std::span(reinterpret_cast<const uint8_t*>(N.Text.data()), N.Text.size()),
          std::span(reinterpret_cast<const uint8_t*>(N.Picture.data()), N.Picture.size())};
}

// The code sits in the four bytes after the status byte. A stored record keeps its own number
// there, so read it as a code only for an entry whose operation failed.
int32_t StatusCode(const uint8_t* Record) {
  return ReadLE<int32_t>(Record + 1);
}

TEST(RecordBlockTest, AddedRecordsReportTheirOutcomeWithoutRaising) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  FillNotes(cursor, 1);
  struct Case {
    const char* Name;
    Note N;
    // Cuts the values buffer (0: whole) or damages a BLOB's length.
    size_t Cut;
    int32_t BlobLength;
    uint8_t Status;
    int32_t Code;
  };
  // The cases share one table and depend on their order: the duplicate is refused because the
  // first case added Id 7.
  const std::vector<Case> cases = {
      {"whole", {7, "seven", 7.5, "some words", std::string(800, 'x')}, 0, -1, 0, 0},
      {"duplicate unique key", {7, "again", 1, "", ""}, 0, -1, 2, 9729},
      {"values end inside a slot", {8, "eight", 8, "", ""}, 10, -1, 2, 9985},
      {"BLOB longer than its data", {9, "nine", 9, "abc", ""}, 0, 50, 2, 10029},
  };
  int32_t notes = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> values = NoteValues(cursor, c.N);
    // The Id takes 5 bytes with its presence byte, so a cut at 10 ends inside the name's slot.
    if (c.Cut != 0) values.resize(c.Cut);
    // The two BLOB fields are the last 18 bytes. The text's presence byte is at size - 18, so its
    // length starts at size - 17. The case claims 50 bytes where the data "abc" has 3.
    if (c.BlobLength >= 0) WriteLE<int32_t>(values.data() + values.size() - 17, c.BlobLength);
    const std::vector<std::span<const uint8_t>> blobs = NoteBlobs(c.N);
    std::vector<uint8_t> record = testing_support::NewRecord(cursor);
    std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
    // Starts at a value the call would not report, so a 0 afterwards shows that it was set.
    int32_t count = -1;
    cursor.AddRecordBlock(count, {values, blobs}, bookmark, record);
    EXPECT_EQ(record[0], c.Status);
    if (c.Status == 0) {
      ++notes;
      EXPECT_EQ(count, 1);
      ASSERT_TRUE(cursor.SetToBookmark(bookmark, false));
      EXPECT_EQ(CurrentNote(cursor), c.N);
    } else {
      EXPECT_EQ(count, 0);
      EXPECT_EQ(StatusCode(record.data()), c.Code);
    }
    // A refused record must leave the table's count as it was and no BLOB open, even when the
    // refusal concerns the BLOB itself.
    EXPECT_EQ(cursor.GetTableRecordCount(), notes);
    EXPECT_EQ(cursor.OpenBlobCount(), 0);
  }
}

// The block is read first and then goes stale through a second cursor, so each later step shows
// how an old image, a fresh image or a missing record is reported.
TEST(RecordBlockTest, RefreshUpdateAndDeleteBlocksReportEachRecord) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  FillNotes(cursor, 4);
  Block block(cursor, 4);
  int32_t count = 4;
  ASSERT_EQ(cursor.ReadFirstRecordBlock(count, block.Records, block.Bookmarks), 0);

  // Another cursor deletes note 2 and changes note 3.
  TDataCursor& other = table.Open();
  GoTo(other, 2);
  std::vector<uint8_t> image(other.CurrentRecord(), other.CurrentRecord() + other.GetRecordSize());
  other.DeleteRecord(image, true);
  GoTo(other, 3);
  testing_support::ModifyCurrentNote(other, {3, "changed", 30, "", ""});

  // An update of note 3 from the old image fails; one of note 2 finds it gone.
  const std::vector<uint8_t> values = NoteValues(cursor, {3, "mine", 3, "", ""});
  const std::vector<std::span<const uint8_t>> none;
  // Both failures give code 8708; the status tells them apart, 2 for a record that has changed and
  // 1 for one that is gone.
  for (const auto& [entry, status, code] :
       std::vector<std::tuple<int32_t, uint8_t, int32_t>>{{3, 2, 8708}, {2, 1, 8708}}) {
    // Works on copies, because the call writes its outcome into the record and the block's entries
    // are used again below.
    std::vector<uint8_t> record(block.Record(entry), block.Record(entry) + block.RecordSize);
    std::vector<uint8_t> bookmark(block.Bookmark(entry).begin(), block.Bookmark(entry).end());
    int32_t updated = -1;
    cursor.UpdateRecordBlock(updated, {values, none}, bookmark, record);
    EXPECT_EQ(updated, 0) << entry;
    EXPECT_EQ(record[0], status) << entry;
    EXPECT_EQ(StatusCode(record.data()), code) << entry;
  }

  // A refresh rereads the others and reports note 2 gone.
  Block refreshed = block;
  cursor.RefreshRecordBlock(4, refreshed.Records, refreshed.Bookmarks);
  // The gone note's entry is cleared but for its outcome (no Id).
  EXPECT_EQ(refreshed.Ids(cursor), (std::vector<int32_t>{1, 0, 3, 4}));
  EXPECT_EQ(refreshed.Record(2)[0], 1);
  EXPECT_EQ(StatusCode(refreshed.Record(2)), 8708);
  EXPECT_EQ(testing_support::NoteOf(cursor, refreshed.Record(3)).Name, "changed");

  // Updating from the refreshed image succeeds.
  {
    std::vector<uint8_t> record(refreshed.Record(3), refreshed.Record(3) + block.RecordSize);
    std::vector<uint8_t> bookmark(refreshed.Bookmark(3).begin(), refreshed.Bookmark(3).end());
    int32_t updated = 0;
    cursor.UpdateRecordBlock(updated, {values, none}, bookmark, record);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(CurrentNote(cursor).Name, "mine");
  }

  // A delete block whose note 2 is gone deletes the others.
  int32_t deleted = -1;
  // The update above made every earlier image of note 3 old again, so the block is reread before
  // its images are used for deleting.
  cursor.RefreshRecordBlock(4, block.Records, block.Bookmarks);
  cursor.DeleteRecordBlock(4, deleted, block.Bookmarks, block.Records);
  EXPECT_EQ(deleted, 3);
  // Status 1 marks the entries deleted here as well as the one already gone; entry 2 is told apart
  // by its code.
  for (int32_t entry = 1; entry <= 4; ++entry) EXPECT_EQ(block.Record(entry)[0], 1) << entry;
  EXPECT_EQ(StatusCode(block.Record(2)), 8708);
  EXPECT_EQ(cursor.GetTableRecordCount(), 0);
}

}  // namespace
}  // namespace tablestore
