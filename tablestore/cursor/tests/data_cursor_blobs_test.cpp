// BLOBs of a cursor: reading and writing the memory copy, sharing and freeing opens, handles, and
// the block chains written at a post (their length, the free chain, compression) and read back
// from damaged block headers.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/record_test_support.h"
#include "tablestore/storage/blob_file.h"

namespace tablestore {
namespace {

using testing_support::AppendNote;
using testing_support::ChangeBlobBlock;
using testing_support::CurrentNote;
using testing_support::ErrorCodeOf;
using testing_support::kNotePicture;
using testing_support::kNoteText;
using testing_support::ModifyCurrentNote;
using testing_support::NewRecord;
using testing_support::Note;
using testing_support::NotesTable;

TBlobFile& BlobFileOf(TDataCursor& Cursor) {
  return *Cursor.Table()->GetBlobFile();
}

int32_t NextBlockOf(TDataCursor& Cursor, int32_t N) {
  TBlobFile& file = BlobFileOf(Cursor);
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, N, false, kReadAheadNone, buffer);
  const int32_t next = static_cast<TBlock*>(buffer)->GetNextBlock();
  file.ReleaseBuffer(buffer);
  return next;
}

// The stored reference of a BLOB field of the record.
int32_t ReferenceOf(TDataCursor& Cursor, int32_t Field, const uint8_t* Record) {
  return ReadLE<int32_t>(Record + Cursor.GetFieldDef(Field).Offset() + 1);
}

// The blocks of the chain that starts at First.
std::vector<int32_t> ChainOf(TDataCursor& Cursor, int32_t First) {
  std::vector<int32_t> chain;
  for (int32_t n = First; n != 0 && chain.size() < 100; n = NextBlockOf(Cursor, n)) {
    chain.push_back(n);
  }
  return chain;
}

// The free chain's length.
int32_t FreeBlocks(TDataCursor& Cursor) {
  TBlobFile& file = BlobFileOf(Cursor);
  const int32_t head = file.GetFreeBlock();
  if (head > file.LastUnit()) return 0;
  return static_cast<int32_t>(ChainOf(Cursor, head).size());
}

std::vector<uint8_t> CurrentImage(TDataCursor& Cursor) {
  return {Cursor.CurrentRecord(), Cursor.CurrentRecord() + Cursor.GetRecordSize()};
}

TEST(BlobChainTest, ChainsFollowTheSizeOfEachSave) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "one", 1, "", std::string(1000, 'p')});
  // 494 data bytes a block: three blocks of 512.
  const int32_t first = ReferenceOf(cursor, kNotePicture, cursor.CurrentRecord());
  EXPECT_EQ(ChainOf(cursor, first).size(), 3u);
  EXPECT_EQ(BlobFileOf(cursor).LastUnit(), 3);
  EXPECT_EQ(ReferenceOf(cursor, kNoteText, cursor.CurrentRecord()), 0);

  // A shorter save keeps the first block and frees the surplus.
  ModifyCurrentNote(cursor, {1, "one", 1, "", std::string(100, 's')});
  EXPECT_EQ(ReferenceOf(cursor, kNotePicture, cursor.CurrentRecord()), first);
  EXPECT_EQ(ChainOf(cursor, first).size(), 1u);
  EXPECT_EQ(FreeBlocks(cursor), 2);
  EXPECT_EQ(CurrentNote(cursor).Picture, std::string(100, 's'));

  // A new BLOB takes the freed blocks before the file grows.
  AppendNote(cursor, {std::nullopt, "two", 2, "", std::string(900, 't')});
  EXPECT_EQ(BlobFileOf(cursor).LastUnit(), 3);
  EXPECT_EQ(FreeBlocks(cursor), 0);

  // Size 0 frees the whole chain; the field is NULL with no reference.
  ModifyCurrentNote(cursor, {2, "two", 2, "", ""});
  const std::vector<uint8_t> image = CurrentImage(cursor);
  EXPECT_EQ(ReferenceOf(cursor, kNotePicture, image.data()), 0);
  EXPECT_EQ(image[cursor.GetFieldDef(kNotePicture).Offset()], 0);
  EXPECT_EQ(FreeBlocks(cursor), 2);
  cursor.SetToBegin();
  std::vector<uint8_t> record(image.size());
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(CurrentNote(cursor).Picture, std::string(100, 's'));

  // Deleting a record frees its chains.
  cursor.DeleteRecord(record, true);
  EXPECT_EQ(FreeBlocks(cursor), 3);
}

TEST(BlobChainTest, ABigBlockHoldsTheWholeBlobAndCompressionStoresLess) {
  {
    NotesTable table(1024);
    TDataCursor& cursor = table.Open();
    AppendNote(cursor, {std::nullopt, "one", 1, "", std::string(1000, 'p')});
    EXPECT_EQ(BlobFileOf(cursor).LastUnit(), 1);
  }
  NotesTable table(512, 6);
  TDataCursor& cursor = table.Open();
  std::string picture;
  for (int i = 0; i < 400; ++i) picture += "abcde";
  AppendNote(cursor, {std::nullopt, "one", 1, "", picture});
  EXPECT_EQ(BlobFileOf(cursor).LastUnit(), 1);
  EXPECT_EQ(CurrentNote(cursor).Picture, picture);
}

TEST(BlobChainTest, DamagedBlockHeadersAreRefusedAndTheFieldKeepsItsValue) {
  struct Case {
    const char* Name;
    // Block 1 to 3 of the chain of 1000 bytes.
    int32_t Block;
    std::function<void(TBlock&)> Damage;
    int32_t Code;
  };
  const std::vector<Case> cases = {
      {"chain runs back into itself", 2, [](TBlock& B) { B.SetNextBlock(1); }, 8963},
      {"next block beyond the file", 1, [](TBlock& B) { B.SetNextBlock(99); }, 8963},
      {"negative next block", 1, [](TBlock& B) { B.SetNextBlock(-5); }, 8963},
      {"length beyond what the file holds", 1, [](TBlock& B) { B.SetBlobSize(100000); }, 8963},
      {"chain ends before the length", 1, [](TBlock& B) { B.SetBlobSize(1400); }, 8711},
      // The record as stored still names the chain and its stamp: no other user rewrote it.
      {"first block of another version", 1, [](TBlock& B) { B.SetBlobVersion(77); }, 8963},
      {"later block of another version", 3, [](TBlock& B) { B.SetBlobVersion(77); }, 8963},
      {"first block of zeros", 1,
       [](TBlock& B) {
         B.SetBlobVersion(0);
         B.SetBlobSize(0);
         B.SetNextBlock(0);
         B.SetDataLength(0);
       },
       8963},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NotesTable table;
    TDataCursor& cursor = table.Open();
    AppendNote(cursor, {std::nullopt, "one", 1, "", std::string(1000, 'p')});
    ASSERT_EQ(ChainOf(cursor, ReferenceOf(cursor, kNotePicture, cursor.CurrentRecord())),
              (std::vector<int32_t>{1, 2, 3}));
    ChangeBlobBlock(cursor, c.Block, c.Damage);
    std::vector<uint8_t> record = CurrentImage(cursor);
    const std::vector<uint8_t> before = record;
    EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenBlob(kNotePicture, record, kBlobOpenRead); }), c.Code);
    EXPECT_EQ(record, before);
    EXPECT_EQ(cursor.OpenBlobCount(), 0);
  }
}

TEST(BlobChainTest, ABlobRewrittenOrDeletedSinceItsRecordWasReadIsAChangeOfAnotherUser) {
  // The record read before another cursor of the table rewrote its BLOB or deleted it.
  struct Case {
    const char* Name;
    std::function<void(TDataCursor&)> Change;
  };
  const Case cases[] = {
      {"rewritten",
       [](TDataCursor& C) {
         ModifyCurrentNote(C, {std::nullopt, "one", 1, "", "new"});
       }},
      {"deleted", [](TDataCursor& C) { C.DeleteRecord(CurrentImage(C), false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NotesTable table;
    TDataCursor& mine = table.Open();
    AppendNote(mine, {std::nullopt, "one", 1, "", std::string(1000, 'p')});
    std::vector<uint8_t> record = CurrentImage(mine);
    TDataCursor& theirs = table.Open();
    theirs.SetToBegin();
    std::vector<uint8_t> current(static_cast<size_t>(theirs.GetRecordSize()));
    ASSERT_EQ(theirs.GetNextRecord(current), 0);
    c.Change(theirs);
    EXPECT_EQ(ErrorCodeOf([&] { mine.OpenBlob(kNotePicture, record, kBlobOpenRead); }), 8708);
    EXPECT_EQ(mine.OpenBlobCount(), 0);
  }
}

TEST(BlobAccessTest, ReadsAndWritesWorkOnTheMemoryCopy) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  std::vector<uint8_t> record = NewRecord(cursor);
  EXPECT_EQ(cursor.OpenBlob(kNotePicture, record, kBlobOpenReadWrite), 0);
  cursor.PutBlob(kNotePicture, record, 0, 10, "0123456789");
  char out[16] = {};
  struct Read {
    int32_t Offset;
    int32_t Count;
    int32_t Copied;
  };
  for (const Read& r : {Read{9, 10, 1}, Read{10, 10, 0}, Read{0, 4, 4}, Read{50, 1, 0}}) {
    EXPECT_EQ(cursor.GetBlob(kNotePicture, record, r.Offset, r.Count, out), r.Copied) << r.Offset;
  }
  // A write past the end grows the BLOB with zeros in the gap.
  cursor.PutBlob(kNotePicture, record, 20, 5, "abcde");
  ASSERT_EQ(cursor.GetBlobSize(kNotePicture, record), 25);
  std::string all(25, '?');
  cursor.GetBlob(kNotePicture, record, 0, 25, all.data());
  EXPECT_EQ(all, std::string("0123456789") + std::string(10, '\0') + "abcde");
  cursor.TruncateBlob(kNotePicture, record, 3);
  EXPECT_EQ(cursor.GetBlobSize(kNotePicture, record), 3);

  const int32_t big = std::numeric_limits<int32_t>::max();
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"negative offset", [&] { cursor.GetBlob(kNotePicture, record, -1, 1, out); }},
      {"negative count", [&] { cursor.GetBlob(kNotePicture, record, 0, -1, out); }},
      {"sum beyond int32", [&] { cursor.GetBlob(kNotePicture, record, big, 1, out); }},
      {"negative write offset", [&] { cursor.PutBlob(kNotePicture, record, -1, 1, "x"); }},
      {"negative write count", [&] { cursor.PutBlob(kNotePicture, record, 0, -1, "x"); }},
      {"write beyond int32", [&] { cursor.PutBlob(kNotePicture, record, big, 2, "xy"); }},
      {"negative size", [&] { cursor.TruncateBlob(kNotePicture, record, -1); }},
  };
  for (const auto& [name, call] : refused) EXPECT_EQ(ErrorCodeOf(call), 9998) << name;
  EXPECT_EQ(cursor.GetBlobSize(kNotePicture, record), 3);
  cursor.FreeBlob(kNotePicture, record);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
}

TEST(BlobAccessTest, OpensAreSharedCountedAndChecked) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  AppendNote(cursor, {std::nullopt, "one", 1, "", "stored"});
  std::vector<uint8_t> record = CurrentImage(cursor);
  const int32_t reference = ReferenceOf(cursor, kNotePicture, record.data());
  char out[8] = {};

  // Nothing is open: the reference is no handle.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.GetBlob(kNotePicture, record, 0, 1, out); }), 10030);
  EXPECT_EQ(ErrorCodeOf([&] { cursor.FreeBlob(kNotePicture, record); }), 10030);

  // Read only: writes and truncation change nothing and raise nothing.
  EXPECT_EQ(cursor.OpenBlob(kNotePicture, record, kBlobOpenRead), 6);
  cursor.PutBlob(kNotePicture, record, 0, 3, "XYZ");
  cursor.TruncateBlob(kNotePicture, record, 1);
  std::string data(6, '?');
  cursor.GetBlob(kNotePicture, record, 0, 6, data.data());
  EXPECT_EQ(data, "stored");

  // Opened twice, freed once: still open; the second free restores the reference.
  EXPECT_EQ(cursor.OpenBlob(kNotePicture, record, kBlobOpenRead), 6);
  EXPECT_EQ(cursor.OpenBlobCount(), 1);
  cursor.FreeBlob(kNotePicture, record);
  EXPECT_LT(ReferenceOf(cursor, kNotePicture, record.data()), 0);
  EXPECT_EQ(cursor.GetBlobSize(kNotePicture, record), 6);
  cursor.FreeBlob(kNotePicture, record);
  EXPECT_EQ(ReferenceOf(cursor, kNotePicture, record.data()), reference);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);

  // A handle that is not open here cannot be opened.
  std::vector<uint8_t> stale = record;
  WriteLE<int32_t>(stale.data() + cursor.GetFieldDef(kNotePicture).Offset() + 1, -12345);
  EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenBlob(kNotePicture, stale, kBlobOpenRead); }), 9998);

  // A writer takes over a BLOB the engine opened for itself: freeing the auto-free BLOBs
  // leaves it open, and one free closes it.
  cursor.OpenBlob(kNotePicture, record, kBlobOpenRead, {.AutoFree = true});
  cursor.OpenBlob(kNotePicture, record, kBlobOpenReadWrite);
  cursor.FreeAllBlobs(false);
  EXPECT_EQ(cursor.OpenBlobCount(), 1);
  cursor.FreeBlob(kNotePicture, record);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);

  // An auto-free BLOB goes with the others of its kind.
  cursor.OpenBlob(kNotePicture, record, kBlobOpenRead, {.AutoFree = true});
  cursor.FreeAllBlobs(false);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
}

TEST(BlobAccessTest, ACursorHoldsAtMost128Blobs) {
  NotesTable table;
  TDataCursor& cursor = table.Open();
  std::vector<std::vector<uint8_t>> records;
  for (int32_t i = 0; i < kMaxOpenBlobs; ++i) {
    records.push_back(NewRecord(cursor));
    cursor.OpenBlob(kNotePicture, records.back(), kBlobOpenReadWrite);
  }
  std::vector<uint8_t> more = NewRecord(cursor);
  const std::vector<uint8_t> before = more;
  EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenBlob(kNotePicture, more, kBlobOpenReadWrite); }), 9494);
  EXPECT_EQ(more, before);
  cursor.FreeAllBlobs(true);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  cursor.OpenBlob(kNotePicture, more, kBlobOpenReadWrite);
  EXPECT_EQ(cursor.OpenBlobCount(), 1);
}

}  // namespace
}  // namespace tablestore
