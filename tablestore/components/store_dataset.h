// The dataset face of the table store: TStoreBaseDataSet, the common base of every dataset whose
// records are the engine's record images, and TStoreDataSet, a dataset over exactly one engine
// cursor (TDataCursor) that implements the platform's record-buffer protocol on top of it.
//
// A record buffer of TStoreDataSet holds, end to end, the cursor's record image, the calculated
// fields (a has-value byte before each value), 8 bytes of record information (int32 record
// number, the bookmark flag at +4) and the cursor's bookmark (store_key_buffers.h). Field values
// travel between the platform's fields and the record image in the engine's stored form, which
// is the platform's native buffer form.
//
// Ownership: the subclass opens the cursor (CreateCursor) and the dataset frees it when it closes
// (FreeCursor). Not thread-safe: one thread uses a dataset. Engine failures pass on as
// EStoreEngineError; misuse raises EDatabaseError with the texts of store_consts.h. A record
// changed, deleted or locked by another session fails Edit (the locked re-read), Post or Delete
// with the engine's error, the dataset staying in its state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "tablestore/components/store_defs.h"
#include "tablestore/components/store_key_buffers.h"
#include "tablestore/components/store_maintenance_events.h"

namespace tablestore {

class TDataCursor;
class TFilter;
class TStoreBlobStream;

class TStoreBaseDataSet : public TDataSet {
 public:
  explicit TStoreBaseDataSet(TComponent* AOwner);

  // The cursor whose records the dataset shows; nil while it has none.
  TDataCursor* Cursor() const { return cursor_; }
  // The record image field access uses in the current state; nil when the state has none.
  virtual TRecordBuffer GetActiveRecordBuffer() = 0;

 protected:
  friend class TStoreBlobStream;

  // Adds one platform field definition for a column (nothing for a column without a platform
  // type; an auto-increment column is never required).
  virtual void AddFieldDef(const TFieldDefValues& Values);
  // The definitions of the cursor's columns, hidden columns left out: each through AddFieldDef.
  void AddCursorFieldDefs();
  // The record image of a buffer as the cursor takes it.
  std::span<uint8_t> RecordSpan(TRecordBuffer Buffer) const;
  // Frees the BLOB the field of Buffer holds open, when it holds one.
  void FreeOpenBlob(int32_t FieldNo, TRecordBuffer Buffer);
  // Reads the whole BLOB of the field in Buffer into Data (one attempt); the size read.
  int32_t ReadWholeBlob(int32_t FieldNo, TRecordBuffer Buffer, std::vector<uint8_t>& Data);

  TDataCursor* cursor_ = nullptr;
};

class TStoreDataSet : public TStoreBaseDataSet {
 public:
  explicit TStoreDataSet(TComponent* AOwner);
  ~TStoreDataSet() override;

  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  void SetAutoDisplayLabels(bool Value);
  // An appended or inserted record starts as a copy of the record current when it began, its
  // BLOBs copied too.
  bool CopyOnAppend() const { return copyOnAppend_; }
  void SetCopyOnAppend(bool Value) { copyOnAppend_ = Value; }
  // Records a remote cursor fetches in one request; values of 0 or less are ignored. While open
  // the cursor takes the value at once.
  int32_t RemoteReadSize() const { return remoteReadSize_; }
  void SetRemoteReadSize(int32_t Value);
  // A block read of Value records (above 0) also makes a remote cursor fetch that many at once.
  void SetBlockReadSize(int32_t Value) override;

  // Writes what the cursor's table caches: its buffers when the table is open exclusively and
  // outside a transaction, then always the operating system's buffers. Requires an open dataset.
  void FlushBuffers();
  // The cursor's record count; 0 without a cursor. Requires an open dataset.
  virtual int32_t GetCursorRecordCount();

  // The active index as the dataset sees it.
  const TStoreIndexInfo& IndexInfo() const { return indexInfo_; }

  TRecordBuffer GetActiveRecordBuffer() override;
  bool BookmarkValid(TBookmarkPtr Bookmark) override;
  int32_t CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  bool IsSequenced() override;
  void SetRecNo(int32_t Value) override;
  void Post() override;
  void Cancel() override;

  // Filters run on the cursor: the Filter expression and OnFilterRecord each as one cursor
  // filter, in force while Filtered is on. A Filter that does not parse raises the cursor's
  // error when it is put in force; the dataset stays as it was.
  void SetFilterText(const std::string& Value) override;
  void SetFiltered(bool Value) override;
  void SetFilterOptions(::TFilterOptions Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  // Through the cursor's Locate (an index serving the fields when there is one).
  bool Locate(const std::string& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override;
  // The dataset's window does not move.
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override;

  // Data transfer: delimited text files (a file name and the formats at most 255 characters)
  // and the engine's table streams. Here they require an open dataset and work on its cursor;
  // the table component also works on a closed table. An empty entry of FieldNames skips its
  // column of the file; with ReadHeaders the file's first line names the fields and FieldNames
  // is not used. An open dataset shows the imported or loaded records and keeps its record.
  virtual void ImportTable(const std::string& FileName, char Delimiter, bool ReadHeaders,
                           const std::vector<std::string>& FieldNames,
                           const std::string& DateFormat, const std::string& TimeFormat,
                           char DecimalSeparator);
  // Without FieldNames every field; an unknown name is the cursor's error.
  virtual void ExportTable(const std::string& FileName, char Delimiter, bool WriteHeaders,
                           const std::vector<std::string>& FieldNames,
                           const std::string& DateFormat, const std::string& TimeFormat,
                           char DecimalSeparator);
  // Appends the records of a whole table stream (read from position 0).
  virtual void LoadFromStream(TStream& Stream);
  // Replaces the stream's contents with the table stream of the dataset's records.
  virtual void SaveToStream(TStream& Stream);

  // Reports of long operations (store_maintenance_events.h).
  TSteppedProgressEvent OnVerifyProgress;
  TLogEvent OnVerifyLog;
  TSteppedProgressEvent OnRepairProgress;
  TLogEvent OnRepairLog;
  TSteppedProgressEvent OnUpgradeProgress;
  TLogEvent OnUpgradeLog;
  TProgressEvent OnIndexProgress;
  TProgressEvent OnCopyProgress;
  TProgressEvent OnOptimizeProgress;
  TProgressEvent OnAlterProgress;
  TDataLostEvent OnDataLost;
  TProgressEvent OnImportProgress;
  TProgressEvent OnExportProgress;
  TProgressEvent OnLoadFromStreamProgress;
  TProgressEvent OnSaveToStreamProgress;

  bool GetFieldData(TField* Field, void* Buffer) override;
  bool GetFieldData(int32_t FieldNo, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  void SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) override;
  bool GetIsIndexField(TField* Field) override;
  // Reads the whole BLOB of the active record; a record another session changed meanwhile is
  // read again (at most ten attempts, the last failure raised).
  int32_t GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Data) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void CloseBlob(TField* Field) override;

 protected:
  // The transfer steps on a cursor: the dataset's own (then it is re-synchronised) or one the
  // subclass opened for the operation.
  void ImportIntoCursor(TDataCursor& Cursor, const std::string& FileName, char Delimiter,
                        bool ReadHeaders, const std::vector<std::string>& FieldNames,
                        const std::string& DateFormat, const std::string& TimeFormat,
                        char DecimalSeparator);
  void ExportFromCursor(TDataCursor& Cursor, const std::string& FileName, char Delimiter,
                        bool WriteHeaders, const std::vector<std::string>& FieldNames,
                        const std::string& DateFormat, const std::string& TimeFormat,
                        char DecimalSeparator);
  void LoadIntoCursor(TDataCursor& Cursor, TStream& Stream);
  void SaveFromCursor(TDataCursor& Cursor, TStream& Stream);

  // The subclass opens and returns its cursor (nil: "Error creating table handle").
  virtual TDataCursor* CreateCursor() { return nullptr; }
  // Closes and frees the cursor.
  virtual void FreeCursor();
  // Clears the platform field definitions.
  virtual void ClearFieldDefs();
  // Runs after the cursor opened and the buffers are laid out, before the first record.
  virtual void CursorOpened() {}
  // Every data field whose column has a description shows it (AutoDisplayLabels on).
  virtual void ApplyDisplayLabels();
  // Every data field's origin becomes its column's origin text.
  virtual void ApplyFieldOrigins();
  // Reads the active index's information from the cursor.
  void GetIndexInfo();
  // Leaves the set-key state: Commit keeps the key buffer, else the saved copy returns.
  void EndKeyEditing(bool Commit);
  // Makes the named index active (empty: the primary index): the range goes, the record
  // buffers are made again for the index's bookmark size (a failure there closes the dataset
  // and passes on) and the index information is read again. The caller fetches the window.
  void SwitchToIndex(const std::string& IndexName);
  // The field at key position Index of the active index.
  TField* GetIndexField(int32_t Index);
  void SetIndexFieldFrom(int32_t Index, TField* Source);
  // Zeroes the key buffer and clears its record image; returns the buffer.
  uint8_t* InitKeyBuffer(TStoreKeyIndex Kind);
  // Fills key buffer KeyIndex with one value for each leading key field.
  void SetKeyFields(TStoreKeyIndex KeyIndex, const std::vector<Variant>& Values);
  // The range start takes the master fields' values (one per leading key field) and the range
  // end becomes the same.
  void SetLinkRanges(const std::vector<TField*>& MasterFields);
  // Puts the prepared range in force; false (no cursor call) when it is the one in force.
  bool ApplyRange();
  // Removes the range in force, keeping the prepared one; false when none was in force.
  bool ResetRange();
  void ActivateFilters();
  void DeactivateFilters();
  // Takes the dataset's filters off the cursor (for a cursor that outlives the dataset's use).
  void DropFilters();
  // The filters in force for a search on an unfiltered dataset.
  void SetFindFiltersActive(bool Active);
  void SetFilterData(const std::string& Text, ::TFilterOptions Options);
  // Puts the cursor on the first record whose KeyFields hold KeyValues; true when found. The
  // window is not fetched.
  bool LocateRecord(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  bool FindRecord(bool Restart, bool GoForward) override;
  TStoreKeyBuffers& KeyBuffers() { return keyBuffers_; }
  TStoreKeyIndex CurrentKey() const { return currentKey_; }
  void SetCurrentKey(TStoreKeyIndex Value) { currentKey_ = Value; }
  const TStoreRecordLayout& Layout() const { return layout_; }
  // The record field access uses in the filter state (a filter's candidate record).
  void SetFilterRecordBuffer(TRecordBuffer Value) { filterRecordBuffer_ = Value; }

  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void DoBeforeClose() override;
  void DoBeforeInsert() override;
  void DoOnNewRecord() override;
  bool GetCanModify() override { return canModify_; }
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void InitRecord(TRecordBuffer Buffer) override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer Buffer) override;

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  uint16_t GetRecordSize() override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(TBookmarkPtr Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalHandleException() override;

 private:
  int32_t RecordNumberOf(TRecordBuffer Buffer) const;
  void SetRecordNumber(TRecordBuffer Buffer, int32_t Value);
  bool FilterCountsOff() const;
  // The open cursor is a statement's live result: its source table's cursor.
  bool LiveQueryResult() const;
  void ReadLayout();
  TFilter* CreateExpressionFilter(const std::string& Text, ::TFilterOptions Options);
  TFilter* CreateCallbackFilter();
  // Puts Value in Slot, dropping the filter there; active when the filters are in force.
  void SetFilterHandle(TFilter*& Slot, TFilter* Value);
  // OnFilterRecord's answer for a record of the cursor.
  bool FilterRecord(const uint8_t* Record);
  // Whether a transfer's Cursor is the dataset's own open cursor, which must then be in browse
  // mode.
  bool IsOwnTransferCursor(const TDataCursor& Cursor);
  // Runs a transfer's Work, given whether Event is assigned, with the progress forwarder of
  // Event on Cursor. On the dataset's own cursor (Own) the dataset's position follows the
  // cursor's afterwards, also when Work raises; with Reread the cursor and the dataset's
  // records are read again too, since the transfer changed them.
  void RunTransfer(TDataCursor& Cursor, bool Own, const TProgressEvent& Event, bool Reread,
                   const std::function<void(bool Progress)>& Work);

  bool canModify_ = false;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
  int32_t remoteReadSize_ = 1;
  TStoreRecordLayout layout_;
  TStoreIndexInfo indexInfo_;
  TStoreKeyBuffers keyBuffers_;
  TStoreKeyIndex currentKey_ = kiLookup;
  std::vector<uint8_t> oldValues_;
  // The record handed to OnFilterRecord while the filter state is in force.
  TRecordBuffer filterRecordBuffer_ = nullptr;
  // The candidate record of the callback filter, copied out of the cursor.
  std::vector<uint8_t> filterRecord_;
  // The cursor's filters of Filter and of OnFilterRecord (owned by the cursor).
  TFilter* expressionFilter_ = nullptr;
  TFilter* callbackFilter_ = nullptr;
  bool findFiltersActive_ = false;
  // The bookmark of the record current when an insert began (CopyOnAppend); empty when none.
  std::vector<uint8_t> copySource_;
};

}  // namespace tablestore
