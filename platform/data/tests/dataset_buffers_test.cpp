// The buffer ring: a window smaller than the table, resynchronisation, bookmarks, the bookmark
// size changed while open, and a descendant whose buffers are all one record.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/data/db_consts.h"
#include "platform/data/tests/test_dataset.h"

using namespace datatest;

namespace {

std::vector<std::string> Letters(int N) {
  std::vector<std::string> out;
  for (int i = 0; i < N; ++i) out.push_back(std::string(1, static_cast<char>('A' + i)));
  return out;
}

// A link that shows three records at a time and records what it heard.
class GridLink : public TDataLink {
 public:
  int32_t changes = 0;
  int32_t scrolls = 0;
  int32_t last_distance = 0;

 protected:
  void DataSetChanged() override { ++changes; }
  void DataSetScrolled(int32_t Distance) override {
    ++scrolls;
    last_distance = Distance;
  }
};

TEST(DataSetBuffers, WindowSmallerThanTheTableWalksAndScrolls) {
  auto ds = MakePeople(Letters(10));
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  GridLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  EXPECT_EQ(ds->BufferCount(), 3);
  EXPECT_EQ(ds->BufferedRecordCount(), 3);
  EXPECT_EQ(grid.ActiveRecord(), 0);

  ds->MoveBy(2);  // within the window
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "C");
  EXPECT_EQ(grid.ActiveRecord(), 2);
  ds->Next();  // past the window: it scrolls by one
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "D");
  EXPECT_EQ(grid.ActiveRecord(), 2);
  EXPECT_GE(grid.scrolls, 1);
  EXPECT_EQ(grid.last_distance, 1);  // the grid's rows moved on by one

  EXPECT_EQ(ds->MoveBy(100), 6);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "J");
  EXPECT_EQ(ds->MoveBy(-100), -9);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "A");
  grid.SetDataSource(nullptr);
}

TEST(DataSetBuffers, WindowSizeIsBounded) {
  auto ds = MakePeople(Letters(3));
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  GridLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(100000);  // a link may ask for any number of rows
  EXPECT_EQ(ds->BufferCount(), 1024);
  EXPECT_EQ(ds->BufferedRecordCount(), 3);
  grid.SetBufferCount(0);
  EXPECT_EQ(ds->BufferCount(), 1);
  grid.SetDataSource(nullptr);
}

TEST(DataSetBuffers, WindowGrownDuringAnInsertKeepsItsRecords) {
  auto ds = MakePeople(Letters(6));
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  GridLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  ds->First();   // rows A B C; the cursor last fetched C
  ds->Insert();  // rows new A B: the insert pushed C out of the window
  grid.SetBufferCount(4);
  std::vector<std::string> rows;
  for (int32_t i = 0; i < grid.RecordCount(); ++i) {
    grid.SetActiveRecord(i);
    rows.push_back(ds->FieldByName("Name")->AsString());
  }
  grid.SetActiveRecord(0);
  EXPECT_EQ(rows, (std::vector<std::string>{"", "A", "B", "C"}));
  ds->Cancel();
  grid.SetDataSource(nullptr);
}

TEST(DataSetBuffers, ResyncCentresTheCurrentRecord) {
  auto ds = MakePeople(Letters(10));
  ds->SetBufferCount(5);
  ds->MoveBy(6);  // G
  ASSERT_EQ(ds->FieldByName("Name")->AsString(), "G");
  ds->Resync({rmExact, rmCenter});
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "G");
  EXPECT_EQ(ds->ActiveRecord(), 2);  // two records before it, two after
  EXPECT_EQ(ds->BufferedRecordCount(), 5);
  // Near the end the window fills from before the record.
  ds->Last();
  ds->UpdateCursorPos();
  ds->Resync({rmExact, rmCenter});
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "J");
  EXPECT_EQ(ds->ActiveRecord(), 4);
  EXPECT_EQ(ds->BufferedRecordCount(), 5);
}

TEST(DataSetBuffers, ResyncOfADeletedRecordFallsToItsNeighbour) {
  auto ds = MakePeople(Letters(4));
  ds->SetBufferCount(3);
  TBookmark d = (ds->Last(), ds->GetBookmark());
  ds->First();
  ds->Delete();  // A goes; B becomes current
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "B");
  EXPECT_TRUE(ds->BookmarkValid(d));
  ds->GotoBookmark(d);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "D");
}

TEST(DataSetBuffers, BookmarksSurviveEditsElsewhere) {
  auto ds = MakePeople(Letters(5));
  ds->MoveBy(3);  // D
  TBookmark d = ds->GetBookmark();
  ASSERT_FALSE(d.Empty());
  ds->First();
  ds->Insert();  // a record before A
  ds->FieldByName("ID")->SetAsInteger(50);
  ds->FieldByName("Name")->SetAsString("New");
  ds->Post();
  ds->Last();
  ds->Delete();  // E goes
  ds->First();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Newer");
  ds->Post();
  ds->GotoBookmark(d);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "D");
  TBookmark first = (ds->First(), ds->GetBookmark());
  EXPECT_EQ(ds->CompareBookmarks(first, d), -1);
  EXPECT_EQ(ds->CompareBookmarks(d, first), 1);
  EXPECT_EQ(ds->CompareBookmarks(nullptr, d), -1);
  EXPECT_EQ(ds->CompareBookmarks(nullptr, nullptr), 0);
  ds->FreeBookmark(d);
  EXPECT_TRUE(d.Empty());
}

TEST(DataSetBuffers, BookmarkOfAnEmptyDatasetIsEmpty) {
  auto ds = MakePeople({});
  EXPECT_TRUE(ds->GetBookmark().Empty());
  ds->GotoBookmark(nullptr);  // no bookmark: nothing happens
  EXPECT_TRUE(ds->IsEmpty());
}

TEST(DataSetBuffers, BookmarkSizeChangedWhileOpen) {
  auto ds = MakePeople(Letters(6));
  ds->SetBufferCount(3);
  ds->MoveBy(4);  // E
  TBookmark narrow = ds->GetBookmark();
  EXPECT_EQ(narrow.Bytes.size(), 4u);
  ds->SetWideBookmarks(true);  // 8-byte bookmarks: buffers made again, window refetched
  EXPECT_EQ(ds->BookmarkSize(), 8);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "E");
  EXPECT_EQ(ds->BufferedRecordCount(), 3);
  TBookmark wide = ds->GetBookmark();
  EXPECT_EQ(wide.Bytes.size(), 8u);
  ds->First();
  ds->GotoBookmark(wide);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "E");
}

TEST(DataSetBuffers, BookmarkSizeChangeThatCannotMakeBuffersClosesTheDataset) {
  auto ds = MakePeople(Letters(3));
  ds->FailNextAlloc();
  EXPECT_THROW(ds->SetWideBookmarks(true), EOutOfMemory);
  EXPECT_FALSE(ds->Active());
  ds->Open();  // and it opens again afterwards
  EXPECT_TRUE(ds->Active());
}

// A descendant that hands out the same record for every buffer: one record, whose buffer
// is shared by the whole window.
class OneRecordDataSet : public TDataSet {
 public:
  OneRecordDataSet() : TDataSet(nullptr) {}
  ~OneRecordDataSet() override {
    Destroying();
    Close();
  }
  int32_t value = 42;
  int32_t frees = 0;
  using TDataSet::SetBufferCount;
  bool GetFieldData(TField* Field, void* Buffer) override {
    (void)Field;
    if (Buffer != nullptr) std::memcpy(Buffer, record_ + 1, 4);
    return true;
  }
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, const void* Buffer) override {
    std::memcpy(record_ + 1, Buffer, 4);
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }
  using TDataSet::SetFieldData;

 protected:
  TRecordBuffer AllocRecordBuffer() override { return record_; }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    ++frees;
    Buffer = nullptr;
  }
  uint16_t GetRecordSize() override { return 5; }
  TGetResult GetRecord(TRecordBuffer, TGetMode GetMode, bool) override {
    if (GetMode == gmNext) position_ = std::min(position_ + 1, 2);
    if (GetMode == gmPrior) position_ = std::max(position_ - 1, 0);
    return position_ == 1 ? grOK : (position_ < 1 ? grBOF : grEOF);
  }
  void GetBookmarkData(TRecordBuffer, void* Data) override { std::memset(Data, 0, 4); }
  void SetBookmarkData(TRecordBuffer, const void*) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = 2; }
  void InternalGotoBookmark(TBookmarkPtr) override { position_ = 1; }
  void InternalSetToRecord(TRecordBuffer) override {}
  void InternalOpen() override {
    std::memcpy(record_ + 1, &value, 4);
    if (FieldDefs().Count() == 0) FieldDefs().Add("V", ftInteger);
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    position_ = 0;
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
  }
  bool IsCursorOpen() override { return position_ >= 0; }
  void InternalInitFieldDefs() override {}
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalAddRecord(TRecordBuffer, bool) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalHandleException() override {}

 private:
  uint8_t record_[5] = {};
  int32_t position_ = -1;
};

TEST(DataSetBuffers, AliasedBuffersAreTolerated) {
  OneRecordDataSet ds;
  ds.Open();
  ds.SetBufferCount(4);
  EXPECT_EQ(ds.FieldByName("V")->AsInteger(), 42);
  ds.First();
  EXPECT_FALSE(ds.Eof());
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  ds.Edit();
  ds.FieldByName("V")->SetAsInteger(7);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("V")->AsInteger(), 7);
  ds.Close();
  EXPECT_EQ(ds.frees, 5);  // four window buffers and the scratch one, all the same record
}

}  // namespace
