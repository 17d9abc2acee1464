// The record a trigger sees: TStoreRecordDataSet presents the one record image the engine is
// about to write (or has written) as a dataset, so that trigger handlers read and change its
// fields through ordinary field objects; TStoreRecord holds that dataset and is what the engine
// component hands to its trigger events.
//
// The dataset borrows everything: the cursor and both record images belong to the engine, and
// every platform buffer is the record image itself. A field written in the edit, insert or
// set-key state goes straight into the engine's record (Cancel does not undo it); a write in any
// other state is dropped without an error. Not thread-safe: it runs on the thread of the record
// operation. Engine failures pass on as EStoreEngineError.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tablestore/components/store_dataset.h"

namespace tablestore {

class TStoreRecordDataSet : public TStoreBaseDataSet {
 public:
  explicit TStoreRecordDataSet(TComponent* AOwner);
  ~TStoreRecordDataSet() override;

  // Set from outside; never opened or freed here.
  void SetCursor(TDataCursor* Value) { cursor_ = Value; }
  void SetRecordBuffers(uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
  uint8_t* RecordBuffer() const { return recordBuffer_; }

  TRecordBuffer GetActiveRecordBuffer() override;
  bool GetFieldData(TField* Field, void* Buffer) override;
  bool GetFieldData(int32_t FieldNo, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  void SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) override;
  bool GetIsIndexField(TField* Field) override;
  int32_t GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Data) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void CloseBlob(TField* Field) override;

 protected:
  virtual void ClearFieldDefs();

  bool GetCanModify() override { return true; }
  int32_t GetRecordCount() override { return 1; }
  int32_t GetRecNo() override;

  TRecordBuffer AllocRecordBuffer() override { return recordBuffer_; }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override { Buffer = nullptr; }
  uint16_t GetRecordSize() override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void GetBookmarkData(TRecordBuffer, void*) override {}
  void SetBookmarkData(TRecordBuffer, const void*) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  // The one record is current again after the engine showed another image.
  void InternalRefresh() override { position_ = 1; }
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = 2; }
  void InternalGotoBookmark(TBookmarkPtr) override {}
  void InternalSetToRecord(TRecordBuffer) override {}
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalAddRecord(TRecordBuffer, bool) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalHandleException() override;

 private:
  // 0 before the record, 1 on it, 2 after it.
  int32_t position_ = 0;
  TStoreIndexInfo indexInfo_;
  uint8_t* recordBuffer_ = nullptr;
  uint8_t* oldRecordBuffer_ = nullptr;
};

class TStoreRecord : public TObject {
 public:
  TStoreRecord();
  ~TStoreRecord() override;
  TStoreRecord(const TStoreRecord&) = delete;
  TStoreRecord& operator=(const TStoreRecord&) = delete;

  TStoreRecordDataSet& DataSet() { return *dataset_; }
  // Shows the record: refreshes the open dataset, or opens it.
  void SetRecord(TDataCursor* Cursor, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
  void Edit();
  // Ends an edit: posts a modified record, cancels another.
  void FinishEdit();

 private:
  std::unique_ptr<TStoreRecordDataSet> dataset_;
};

}  // namespace tablestore
