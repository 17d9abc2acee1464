// BLOB streams over a memo field of a real table: write modes, positions, sizes, a BLOB shared
// by two streams of one edit, and the writes that are not allowed.
#include "tablestore/components/store_blob_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
      auto stream = Stream(Mode);
      stream->Seek(Position, soBeginning);
      stream->Write(Text.data(), static_cast<int64_t>(Text.size()));
    }
    notes_->Post();
    return Memo()->AsString();
  }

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
  const Case cases[] = {
      {bmWrite, 0, "abc", "abc"},
      {bmReadWrite, 0, "NEW", "NEW text"},
      {bmReadWrite, 10, "!", std::string("old text\0\0!", 11)},
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(stream->Read(text, 100), 3);
  EXPECT_EQ(std::string(text, 3), "ext");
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
    stream->SetSize(8);
    EXPECT_FALSE(stream->Modified());
  }
  EXPECT_FALSE(static_cast<TBlobField*>(Memo())->Modified());
  {
    auto stream = Stream(bmReadWrite);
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
    EXPECT_EQ(reader->Write("x", 1), 0);
    EXPECT_FALSE(reader->Modified());
  }
  EXPECT_EQ(Raised([&] { Stream(bmWrite); }), SNotEditMode);
  Memo()->SetReadOnly(true);
  notes_->Edit();
  EXPECT_EQ(Raised([&] { Stream(bmReadWrite); }), "Field 'Notes' cannot be modified");
  notes_->Cancel();
  Memo()->SetReadOnly(false);
  EXPECT_EQ(Memo()->AsString(), "old text");
  EXPECT_EQ(notes_->Cursor()->OpenBlobCount(), 0);
}

TEST_F(StoreBlobStreamTest, WithoutACurrentRecordNothingIsOpened) {
  notes_->Delete();
  ASSERT_TRUE(notes_->IsEmpty());
  auto stream = Stream(bmRead);
  EXPECT_FALSE(stream->Opened());
  char byte = 0;
  EXPECT_EQ(stream->Read(&byte, 1), 0);
  EXPECT_EQ(stream->Size(), 0);
}

TEST_F(StoreBlobStreamTest, ABlobOfAnotherVersionIsAnErrorAfterTenReads) {
  // The memo's block claims another version however often the record is read again.
  TDataCursor& cursor = *notes_->Cursor();
  testing_support::ChangeBlobBlock(cursor, 1, [](TBlock& Block) { Block.SetBlobVersion(77); });
  cursor.Table()->WriteLock();
  cursor.Table()->FlushBuffers({});
  cursor.Table()->WriteUnlock();
  std::vector<uint8_t> data;
  struct Case {
    const char* what;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"field data", [&] { notes_->GetBlobFieldData(Memo()->FieldNo(), data); }},
      {"a stream", [&] { Stream(bmRead); }},
      {"the field's text", [&] { Memo()->AsString(); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Raised(c.read), "engine 8708") << c.what;
    EXPECT_EQ(cursor.OpenBlobCount(), 0) << c.what;
  }
  EXPECT_TRUE(data.empty());
}

}  // namespace
}  // namespace tablestore
