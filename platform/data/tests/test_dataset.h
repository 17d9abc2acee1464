// A small dataset over rows held in a vector, to drive the framework in tests.
//
// Each row has a unique id (its bookmark, so bookmarks survive inserts and deletes elsewhere)
// and one slot per column: a has-value byte followed by the column's native form; BLOB
// columns keep their bytes beside the slots; a new row's empty auto-increment columns take its
// id, as a store numbers the records it stores. The cursor, the walk and the filtering are those
// of every row dataset (platform/data/testing/row_dataset.h); a master link keeps only the rows
// whose detail fields equal the master's fields.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/testing/row_dataset.h"

namespace datatest {

// A row as stored: id, fixed slots, BLOB values by column number.
struct TestRow {
  int32_t Id = -1;
  std::vector<uint8_t> Slots;
  std::map<int32_t, std::optional<std::string>> Blobs;
};

class TTestDataSet : public TRowDataSet {
 public:
  explicit TTestDataSet(TComponent* AOwner = nullptr);
  ~TTestDataSet() override;

  // Rows as stored (the test may look at them directly).
  const std::vector<TestRow>& Rows() const { return rows_; }
  void SetReadOnly(bool Value) { readOnly_ = Value; }
  // Bookmarks of 8 bytes (id and a contents generation) instead of 4; allowed while open.
  void SetWideBookmarks(bool Value);
  // Make the next N posts fail with "Record locked by another user".
  void FailNextPosts(int32_t N) { failPosts_ = N; }
  // Make the next AllocRecordBuffer fail (BookmarkSize tests).
  void FailNextAlloc() { failAlloc_ = true; }
  // Make the next fetch of a prior record fail with "Fetch failed".
  void FailNextPriorFetch() { failPriorFetch_ = true; }
  // How many times InternalCancel was called.
  int32_t CancelCalls() const { return cancelCalls_; }
  // How many times CloseBlob was called.
  int32_t CloseBlobCalls() const { return closeBlobCalls_; }
  // How many times GetRecord was called (window tests).
  int32_t GetRecordCalls() const { return getRecordCalls_; }

  // Master-detail.
  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* Value);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& Value) { masterLink_.SetFieldNames(Value); }
  void SetDetailFields(const std::string& Value) { detailFields_ = Value; }
  int32_t MasterChanges() const { return masterChanges_; }
  TDataSource* GetDataSource() override { return masterLink_.DataSource(); }

  // Exposed framework internals for the tests.
  using TDataSet::ActiveRecord;
  using TDataSet::BookmarkSize;
  using TDataSet::BufferedRecordCount;
  using TDataSet::CalcFieldsSize;
  using TDataSet::RestoreState;
  using TDataSet::SetBufferCount;
  using TDataSet::SetTempState;

  bool BookmarkValid(TBookmarkPtr Bookmark) override;
  int32_t CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) override;
  bool GetFieldData(TField* Field, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void CloseBlob(TField*) override { ++closeBlobCalls_; }
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  TUpdateStatus UpdateStatus() override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  uint16_t GetRecordSize() override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(TBookmarkPtr Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalInitFieldDefs() override {}
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalCancel() override { ++cancelCalls_; }
  bool GetCanModify() override { return !readOnly_; }
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  bool FindRecord(bool Restart, bool GoForward) override;

  int32_t RowTotal() const override { return static_cast<int32_t>(rows_.size()); }
  bool RowShows(int32_t Index) override { return Visible(Index, false); }
  void FillRow(TRowBuffer* B, int32_t Index) override;

 private:
  struct Buffer;
  static Buffer* AsBuffer(TRecordBuffer B);
  Buffer* ActiveRecordBuffer();
  int32_t RowIndexOf(int32_t Id) const;
  bool Visible(int32_t Index, bool ForceFilter);
  void StoreBuffer(const Buffer* B, TestRow& Row);
  // Gives a new row's empty auto-increment columns the row's id.
  void NumberNewRow(TestRow& Row);
  void MasterChanged();
  void Refilter();

  std::vector<TestRow> rows_;
  std::vector<int32_t> offsets_;  // by column number: the slot's has-value byte
  int32_t slotsSize_ = 0;
  int32_t nextId_ = 1;
  int32_t generation_ = 1;
  bool open_ = false;
  bool readOnly_ = false;
  bool wideBookmarks_ = false;
  bool failAlloc_ = false;
  bool failPriorFetch_ = false;
  int32_t cancelCalls_ = 0;
  int32_t closeBlobCalls_ = 0;
  int32_t failPosts_ = 0;
  int32_t getRecordCalls_ = 0;
  Buffer* filterBuffer_ = nullptr;
  Buffer* oldBuffer_ = nullptr;
  TMasterDataLink masterLink_;
  std::string detailFields_;
  int32_t masterChanges_ = 0;
};

}  // namespace datatest

namespace datatest {

// A dataset with the columns ID (integer), Name (string of 10), Amount (currency) and the
// given rows (ID i + 1, Name names[i], Amount (i + 1) * 10), open, on its first record.
std::unique_ptr<TTestDataSet> MakePeople(const std::vector<std::string>& Names,
                                         TComponent* Owner = nullptr);

// The Name column of every record from the first, walking with Next.
std::vector<std::string> NamesInOrder(TDataSet& DataSet);

// The message of the database or conversion error Action raises (a date field's text that is no
// date raises the latter); "(nothing raised)" when it raises none.
std::string ThrownMessage(const std::function<void()>& Action);

}  // namespace datatest
