// BLOB streams over a memo field of a real table: write modes, positions, sizes, a BLOB shared
// by two streams of one edit, and the writes that are not allowed.
#include "tablestore/components/store_blob_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/fields.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_session.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/tests/record_test_support.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TestTableDefinition;
using testing_support::TTestTable;

// Checks BLOB streams against a real table with one posted record, whose memo holds the eight
// characters "old text". The tests open streams on that memo in the three modes and compare
// positions, sizes, the modified marks and the text read back after a post. They also watch the
// cursor's count of open BLOBs, which has to return to zero after a post, a cancel or a failed
// read. The last test damages blocks on disk and expects an error from each way of reading the
// memo.
class StoreBlobStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::CreateTables(
        components_.Default(), components_.Directory(),
        {{"Notes", TestTableDefinition({{"ID", ftInteger}, {"Notes", ftMemo}})}});
    notes_ = std::make_unique<TTestTable>("Notes");
    notes_->SetDatabaseName(components_.Directory());
    notes_->Open();
    notes_->Append();
    notes_->FieldByName("ID")->SetAsInteger(1);
    notes_->FieldByName("Notes")->SetAsString("old text");
    notes_->Post();
  }

  TField* Memo() { return notes_->FieldByName("Notes"); }
  std::unique_ptr<TStoreBlobStream> Stream(TBlobStreamMode Mode) {
    return std::make_unique<TStoreBlobStream>(Memo(), Mode);
  }
  // Writes Text at Position through a stream of the mode in an edit, posts, and reads back.
  std::string WrittenThrough(TBlobStreamMode Mode, int64_t Position, const std::string& Text) {
    notes_->Edit();
    {
      // The inner block ends the stream's life before Post, so whatever the stream does on its
      // destruction is part of the posted edit.
      auto stream = Stream(Mode);
      stream->Seek(Position, soBeginning);
      stream->Write(Text.data(), static_cast<int64_t>(Text.size()));
    }
    notes_->Post();
    return Memo()->AsString();
  }

  // Declared before the table, so it is built first and destroyed last: the table closes while the
  // engine and its session still exist.
  StartedComponents components_;
  std::unique_ptr<TTestTable> notes_;
};

TEST_F(StoreBlobStreamTest, WritesReplaceOrOverwriteByMode) {
  struct Case {
    TBlobStreamMode mode;
    int64_t position;
    std::string text;
    std::string result;
  };
  // In bmWrite the old text goes, leaving "abc". In bmReadWrite only the bytes written change:
  // "NEW" covers "old" and " text" stays. Writing at 10 behind 8 bytes fills positions 8 and 9
  // with zeros, which gives 8 + 2 + 1 = 11 bytes. The explicit length is needed because a plain
  // literal would end at the first zero.
  const Case cases[] = {
      {bmWrite, 0, "abc", "abc"},
      {bmReadWrite, 0, "NEW", "NEW text"},
      {bmReadWrite, 10, "!", std::string("old text\0\0!", 11)},
  };
  for (const Case& c : cases) {
    // Puts the starting text back, since each case leaves its own result in the record.
    notes_->Edit();
    Memo()->SetAsString("old text");
    notes_->Post();
    EXPECT_EQ(WrittenThrough(c.mode, c.position, c.text), c.result) << c.mode << "/" << c.position;
  }
}

TEST_F(StoreBlobStreamTest, PositionsAndSizes) {
  auto stream = Stream(bmRead);
  EXPECT_EQ(stream->Seek(0, soEnd), 8);
  EXPECT_EQ(stream->Size(), 8);
  EXPECT_EQ(stream->Seek(-3, soCurrent), 5);
  char text[8] = {};
  // From position 5 of 8 only three bytes remain, so a request for 100 returns 3 and stays inside
  // the small buffer.
  EXPECT_EQ(stream->Read(text, 100), 3);
  EXPECT_EQ(std::string(text, 3), "ext");
  // Seek does not limit the position: past the end and even below zero it is taken as given, and
  // reads there return 0 bytes instead of raising.
  EXPECT_EQ(stream->Seek(10, soBeginning), 10);
  EXPECT_EQ(stream->Read(text, 4), 0);
  EXPECT_EQ(stream->Seek(-5, soBeginning), -5);
  EXPECT_EQ(stream->Read(text, 4), 0);
  EXPECT_FALSE(stream->Modified());
}

TEST_F(StoreBlobStreamTest, TheSameSizeChangesNothingAndOtherSizesMarkTheField) {
  notes_->Edit();
  {
    auto stream = Stream(bmReadWrite);
    // Eight is the present size, so neither the stream nor, once the stream is gone, the field is
    // marked.
    stream->SetSize(8);
    EXPECT_FALSE(stream->Modified());
  }
  EXPECT_FALSE(static_cast<TBlobField*>(Memo())->Modified());
  {
    auto stream = Stream(bmReadWrite);
    // Cutting to three bytes keeps the beginning, hence "old" after the post.
    stream->SetSize(3);
    EXPECT_TRUE(stream->Modified());
  }
  EXPECT_TRUE(static_cast<TBlobField*>(Memo())->Modified());
  notes_->Post();
  EXPECT_EQ(Memo()->AsString(), "old");
}

TEST_F(StoreBlobStreamTest, TwoStreamsOfOneEditShareTheOpenBlob) {
  TDataCursor& cursor = *notes_->Cursor();
  notes_->Edit();
  { Stream(bmWrite)->Write("first", 5); }
  EXPECT_EQ(cursor.OpenBlobCount(), 1);
  {
    // Opens no second BLOB but joins the open one, so it sees the unposted "first" and its end
    // lies at 5.
    auto second = Stream(bmReadWrite);
    EXPECT_EQ(cursor.OpenBlobCount(), 1);
    second->Seek(0, soEnd);
    second->Write("+second", 7);
  }
  notes_->Post();
  EXPECT_EQ(Memo()->AsString(), "first+second");
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
}

TEST_F(StoreBlobStreamTest, WritesThatAreNotAllowed) {
  {
    auto reader = Stream(bmRead);
    // A stream opened for reading refuses a write by returning 0. The write modes below are
    // refused earlier, when the stream is constructed.
    EXPECT_EQ(reader->Write("x", 1), 0);
    EXPECT_FALSE(reader->Modified());
  }
  // No edit has been started, so the constructor itself raises.
  EXPECT_EQ(Raised([&] { Stream(bmWrite); }), SNotEditMode);
  Memo()->SetReadOnly(true);
  notes_->Edit();
  EXPECT_EQ(Raised([&] { Stream(bmReadWrite); }), "Field 'Notes' cannot be modified");
  notes_->Cancel();
  Memo()->SetReadOnly(false);
  // The refused streams left nothing behind: the text is unchanged and no BLOB is open.
  EXPECT_EQ(Memo()->AsString(), "old text");
  EXPECT_EQ(notes_->Cursor()->OpenBlobCount(), 0);
}

TEST_F(StoreBlobStreamTest, WithoutACurrentRecordNothingIsOpened) {
  // Removes the only record, so the stream has no record to read from. It is still constructed,
  // but stays unopened and behaves as empty.
  notes_->Delete();
  ASSERT_TRUE(notes_->IsEmpty());
  auto stream = Stream(bmRead);
  EXPECT_FALSE(stream->Opened());
  char byte = 0;
  EXPECT_EQ(stream->Read(&byte, 1), 0);
  EXPECT_EQ(stream->Size(), 0);
}

TEST_F(StoreBlobStreamTest, AMemoWhoseBlocksAreGoneIsCorruptNotChangedByAnotherUser) {
  // The memo's blocks hold no version of it however often the record is read again: every way
  // of reading the field raises the damage, none passes for an empty memo.
  notes_->Edit();
  // Long enough to need more than one block, which the damage to block 2 relies on.
  Memo()->SetAsString(std::string(1500, 'm'));
  notes_->Post();
  struct Damage {
    const char* what;
    int32_t block;
    std::function<void(TBlock&)> change;
  };
  const Damage damages[] = {
      {"a first block of another version", 1, [](TBlock& B) { B.SetBlobVersion(77); }},
      {"a later block of another version", 2, [](TBlock& B) { B.SetBlobVersion(77); }},
      {"a first block of zeros", 1,
       [](TBlock& B) {
         B.SetBlobVersion(0);
         B.SetBlobSize(0);
         B.SetNextBlock(0);
         B.SetDataLength(0);
       }},
  };
  TDataCursor& cursor = *notes_->Cursor();
  std::vector<uint8_t> data;
  const std::pair<const char*, std::function<void()>> reads[] = {
      {"field data", [&] { notes_->GetBlobFieldData(Memo()->FieldNo(), data); }},
      {"a stream", [&] { Stream(bmRead); }},
      {"the field's text", [&] { Memo()->AsString(); }},
  };
  // The block as another process would find it: on disk. Changed under the write lock, whose
  // taking may drop the cache.
  const auto change = [&](int32_t N, const std::function<void(TBlock&)>& Change) {
    cursor.Table()->WriteLock();
    testing_support::ChangeBlobBlock(cursor, N, Change);
    // Flushed before the lock is released, so the changed block is on disk by the time the reads
    // below take place.
    cursor.Table()->FlushBuffers({});
    cursor.Table()->WriteUnlock();
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // The intact block is copied inside the same locked change, just before it is damaged, and is
    // put back at the end of the round.
    TBlock saved(*cursor.Table()->GetBlobFile());
    change(d.block, [&](TBlock& Block) {
      saved.Assign(Block);
      d.change(Block);
    });
    for (const auto& [what, read] : reads) {
      EXPECT_EQ(Raised(read), "engine 8963") << what;
      // A read that fails must also close what it had opened, or the next way of reading would
      // join a BLOB left open.
      EXPECT_EQ(cursor.OpenBlobCount(), 0) << what;
    }
    // Only the failing field data read is given this buffer, so no part of the damaged memo may
    // have reached it.
    EXPECT_TRUE(data.empty());
    change(d.block, [&](TBlock& Block) { Block.Assign(saved); });
    // Proves that the restored block makes the memo whole again, so the next damage starts from a
    // good one.
    EXPECT_EQ(Memo()->AsString(), std::string(1500, 'm'));
  }
}

}  // namespace
}  // namespace tablestore
