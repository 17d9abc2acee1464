// TlumCustomMemTable and TlumMemTable: a dataset whose records live in memory, in a record
// store (TlumCommon) that other tables may share by attaching to it, ordered by sorted indexes,
// with searches, key ranges, filters, master-detail links, copying from and to other datasets,
// record versions and transactions, and the stream-format and delta-handler protocols.
//
// A table is the store's view of it (TlumAttachedView, privately: only the store calls it).
//
// Ownership: a table owns its own store unless it is attached to another table (AttachedTo),
// whose store it then uses; it owns its indexes, key buffers, parsed filter and field lists.
// Destroying the owner of a store gives every table still attached to it a new empty store.
// Thread-safety: the dataset itself is used by one thread at a time; every record fetch, field
// read and write, post, delete, search and sort takes the store's lock, so tables attached to
// one store may run on different threads. Failures raise the EMemTableError family or the
// framework's EDatabaseError; a failing operation leaves the records and indexes consistent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memtable/lum_common.h"
#include "memtable/lum_field_list.h"
#include "memtable/lum_index.h"
#include "memtable/lum_types.h"
#include "memtable/mem_table_errors.h"
#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/rtl/streams.h"

namespace memtable {

class TlumCustomDeltaHandler;
class TlumCustomStreamFormat;
class TlumFilter;
class TlumBlobStream;

// Where OnSave and OnLoad data go or come from.
inline constexpr int32_t kStorageDataSet = 0;
inline constexpr int32_t kStorageStream = 1;
inline constexpr int32_t kStorageFile = 3;

// Copy flags of LoadFromDataSet and SaveToDataSet.
inline constexpr uint32_t mtcpoStructure = 1;
inline constexpr uint32_t mtcpoOnlyActiveFields = 2;
inline constexpr uint32_t mtcpoProperties = 4;
inline constexpr uint32_t mtcpoLookup = 8;
inline constexpr uint32_t mtcpoCalculated = 16;
inline constexpr uint32_t mtcpoAppend = 32;
inline constexpr uint32_t mtcpoFieldIndex = 64;
inline constexpr uint32_t mtcpoDontDisableIndexes = 128;
inline constexpr uint32_t mtcpoIgnoreErrors = 256;

// Update flags of UpdateToDataSetEx.
inline constexpr uint32_t mtufEdit = 1;
inline constexpr uint32_t mtufAppend = 2;
inline constexpr uint32_t mtufDontClear = 4;

using TlumProgressEvent = std::function<void(TDataSet*, int32_t Percentage, TlumProgressCode)>;
using TlumAcceptRecordEvent = std::function<void(TDataSet*, bool& Accept)>;
using TlumFieldEvent = std::function<void(TDataSet*, int32_t FieldNo, TField*)>;
using TlumBlobStreamEvent = std::function<void(TDataSet*, TStream& From, TStream& To)>;
using TlumSetupFieldEvent = std::function<void(TDataSet*, TField*, uint8_t& FieldFlags)>;
using TlumSetupFieldPropertiesEvent = std::function<void(TDataSet*, TField*)>;
// The value is Buffer with Size bytes; the handler puts the transformed value into
// ResultBuffer and its length into Size (ResultBuffer starts as a copy of the value).
using TlumCompressFieldEvent = std::function<void(
    TDataSet*, TField*, const uint8_t* Buffer, int32_t& Size, std::vector<uint8_t>& ResultBuffer)>;
using TlumStorageEvent = std::function<void(TDataSet*, int32_t StorageType, TStream* Stream)>;
using TlumCompareFieldsEvent = std::function<void(
    TDataSet*, TField* AFld, const uint8_t* KeyField, const uint8_t* AField, TFieldType FieldType,
    TlumMemTableCompareOptions Options, bool& FullCompare, int32_t& Result)>;
using TlumFilterIndexEvent = std::function<void(TDataSet*, TlumIndex*, bool& Accept)>;

class TlumCustomMemTable : public TDataSet, private TlumAttachedView {
 public:
  explicit TlumCustomMemTable(TComponent* AOwner);
  ~TlumCustomMemTable() override;

  // --- The store and its shared settings ---
  TlumCommon& Store() const { return *store_; }
  int32_t AttachIndex() const { return attachIndex_; }
  TlumCustomMemTable* AttachedTo() const { return attachedTo_; }
  void SetAttachedTo(TlumCustomMemTable* Value);
  int32_t AttachMaxCount() const { return store_->AttachMaxCount(); }
  void SetAttachMaxCount(int32_t Value) { store_->SetAttachMaxCount(Value); }
  int32_t AutoIncMinValue() const { return store_->AutoIncMinValue(); }
  void SetAutoIncMinValue(int32_t Value) { store_->SetAutoIncMinValue(Value); }
  TlumPerformance Performance() const { return store_->Performance(); }
  void SetPerformance(TlumPerformance Value) { store_->SetPerformance(Value); }
  TlumVersioningMode VersioningMode() const { return store_->VersioningMode(); }
  void SetVersioningMode(TlumVersioningMode Value) { store_->SetVersioningMode(Value); }
  bool EnableVersioning() const { return store_->EnableVersioning(); }
  void SetEnableVersioning(bool Value) { store_->SetEnableVersioning(Value); }
  bool Standalone() const { return store_->Standalone(); }
  void SetStandalone(bool Value);
  uint32_t LocaleID() const { return store_->LocaleID(); }
  void SetLocaleID(uint32_t Value) { store_->SetLocaleID(Value); }
  uint32_t LanguageID() const { return store_->LanguageID(); }
  void SetLanguageID(uint32_t Value) { store_->SetLanguageID(Value); }
  uint32_t SubLanguageID() const { return store_->SubLanguageID(); }
  void SetSubLanguageID(uint32_t Value) { store_->SetSubLanguageID(Value); }
  uint32_t SortID() const { return store_->SortID(); }
  void SetSortID(uint32_t Value) { store_->SetSortID(Value); }

  // --- Table properties ---
  bool DesignActivation() const { return designActivation_; }
  void SetDesignActivation(bool Value) { designActivation_ = Value; }
  bool AttachedAutoRefresh() const { return attachedAutoRefresh_; }
  void SetAttachedAutoRefresh(bool Value) { attachedAutoRefresh_ = Value; }
  TlumCustomDeltaHandler* DeltaHandler() const { return deltaHandler_; }
  void SetDeltaHandler(TlumCustomDeltaHandler* Value);
  bool EnableIndexes() const { return enableIndexes_; }
  // Switched back on while open, the indexes that missed changes are rebuilt at once.
  void SetEnableIndexes(bool Value);
  bool AutoAddIndexes() const { return autoAddIndexes_; }
  void SetAutoAddIndexes(bool Value) { autoAddIndexes_ = Value; }
  bool AutoReposition() const { return autoReposition_; }
  void SetAutoReposition(bool Value) { autoReposition_ = Value; }
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& Value);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& Value);
  bool RecalcOnIndex() const { return recalcOnIndex_; }
  void SetRecalcOnIndex(bool Value) { recalcOnIndex_ = Value; }
  bool RecalcOnFetch() const { return recalcOnFetch_; }
  void SetRecalcOnFetch(bool Value) { recalcOnFetch_ = Value; }
  const std::string& SortFields() const { return sortFields_; }
  void SetSortFields(const std::string& Value) { sortFields_ = Value; }
  TlumMemTableCompareOptions SortOptions() const { return sortOptions_; }
  void SetSortOptions(TlumMemTableCompareOptions Value) { sortOptions_ = Value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value) { readOnly_ = Value; }
  TlumProgressCodes ProgressFlags() const { return progressFlags_; }
  void SetProgressFlags(TlumProgressCodes Value) { progressFlags_ = Value; }
  int32_t LoadLimit() const { return loadLimit_; }
  void SetLoadLimit(int32_t Value) { loadLimit_ = Value; }
  int32_t SaveLimit() const { return saveLimit_; }
  void SetSaveLimit(int32_t Value) { saveLimit_ = Value; }
  int32_t LoadCount() const { return loadCount_; }
  int32_t SaveCount() const { return saveCount_; }
  bool LoadedCompletely() const { return loadedCompletely_; }
  bool SavedCompletely() const { return savedCompletely_; }
  bool RangeIgnoreNullKeyValues() const { return rangeIgnoreNull_; }
  void SetRangeIgnoreNullKeyValues(bool Value) { rangeIgnoreNull_ = Value; }
  // Always "4.08b"; a value written is kept and never read.
  std::string Version() const { return "4.08b"; }
  void SetVersion(const std::string& Value) { version_ = Value; }

  // Persistence and stored data (the stream formats).
  const std::string& PersistentFile() const { return persistentFile_; }
  void SetPersistentFile(const std::string& Value) { persistentFile_ = Value; }
  bool Persistent() const { return persistent_; }
  void SetPersistent(bool Value) { persistent_ = Value; }
  bool PersistentBackup() const { return persistentBackup_; }
  void SetPersistentBackup(bool Value) { persistentBackup_ = Value; }
  const std::string& PersistentBackupExt() const { return persistentBackupExt_; }
  void SetPersistentBackupExt(const std::string& Value) { persistentBackupExt_ = Value; }
  bool StoreDataOnForm() const { return storeDataOnForm_; }
  void SetStoreDataOnForm(bool Value) { storeDataOnForm_ = Value; }
  TlumCustomStreamFormat* DefaultFormat() const { return defaultFormat_; }
  void SetDefaultFormat(TlumCustomStreamFormat* Value);
  TlumCustomStreamFormat* CommaTextFormat() const { return commaTextFormat_; }
  void SetCommaTextFormat(TlumCustomStreamFormat* Value);
  TlumCustomStreamFormat* PersistentFormat() const { return persistentFormat_; }
  void SetPersistentFormat(TlumCustomStreamFormat* Value);
  TlumCustomStreamFormat* AllDataFormat() const { return allDataFormat_; }
  void SetAllDataFormat(TlumCustomStreamFormat* Value);
  TlumCustomStreamFormat* FormFormat() const { return formFormat_; }
  void SetFormFormat(TlumCustomStreamFormat* Value);
  // The form's binary property "Data": written from the open table with FormFormat when
  // StoreDataOnForm; read data is loaded after the next open.
  void WriteFormData(TStream& Stream);
  void ReadFormData(TStream& Stream);

  // Master-detail.
  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* Value);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& Value);
  const std::string& DetailFields() const { return detailFields_; }
  void SetDetailFields(const std::string& Value);

  // --- Events ---
  TlumProgressEvent OnProgress;
  TlumAcceptRecordEvent OnLoadRecord, OnSaveRecord;
  TlumFieldEvent OnLoadField, OnSaveField;
  TlumBlobStreamEvent OnCompressBlobStream, OnDecompressBlobStream;
  TlumSetupFieldEvent OnSetupField;
  TlumSetupFieldPropertiesEvent OnSetupFieldProperties;
  TlumCompressFieldEvent OnCompressField, OnDecompressField;
  TlumStorageEvent OnSave, OnLoad;
  TlumCompareFieldsEvent OnCompareFields;
  TlumFilterIndexEvent OnFilterIndex;

  // --- Indexes ---
  TlumIndexes& Indexes() const { return *indexes_; }
  TlumIndex* CurrentIndex() const { return currentIndex_; }
  TlumIndex* SortIndex() const { return sortIndex_; }
  void AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options);
  void AddIndexWithStatus(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                          uint32_t StatusSet);
  void DeleteIndexDef(const std::string& Name);
  void SwitchToIndex(TlumIndex* Index);
  void SyncIndexes() override;
  void SortOn(const std::string& FieldNames, TlumMemTableCompareOptions Options);

  // --- Searching, ranges, filters ---
  bool FindKey(const std::vector<Variant>& KeyValues);
  bool GotoKey();
  bool Locate(const std::string& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override;
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override;
  // The record's position in the current index, or -1.
  int32_t LocateRecord(const std::string& KeyFields, const Variant& KeyValues,
                       TLocateOptions Options);
  void SetKeyValues(TlumRecord* Record, const std::string& FieldNames, const Variant& Values);
  void SetRecordFieldValue(TlumRecord* Record, TField* Field, const Variant& Value);
  // Shows only the records whose current-index fields lie between the two keys, each field
  // bounded on its own; the values go to the index fields in order (fewer leave the rest null).
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  void CancelRange();
  bool RangeActive() const { return rangeActive_; }
  bool IsVisible(TlumRecord* Record, bool Force);
  bool EvaluateFilter(TlumRecord* Record);
  bool RecordCheckInForce() const { return recordCheck_; }
  void SetFilterText(const std::string& Value) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  void SetFilterOptions(TFilterOptions Value) override;

  // --- Bulk operations, versions and transactions ---
  virtual int32_t CopyRecords(TDataSet* Source, TDataSet* Destination, bool IgnoreErrors,
                              int32_t Limit);
  virtual void LoadFromDataSet(TDataSet* Source, uint32_t Flags);
  virtual void SaveToDataSet(TDataSet* Destination, uint32_t Flags);
  virtual int32_t UpdateToDataSetEx(TDataSet* Destination, const std::string& KeyFields,
                                    uint32_t Flags);
  virtual int32_t UpdateToDataSet(TDataSet* Destination, const std::string& KeyFields);
  void CopyStructure(TDataSet* Source, uint32_t Flags);
  void EmptyTable();
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual void LockStore();
  virtual void UnlockStore();

  // --- Stream formats ---
  virtual void SaveWithFormat(TStream& Stream, TlumCustomStreamFormat* Format);
  virtual void LoadWithFormat(TStream& Stream, TlumCustomStreamFormat* Format);
  void SaveToFile(const std::string& FileName, TlumCustomStreamFormat* Format);
  void LoadFromFile(const std::string& FileName, TlumCustomStreamFormat* Format);
  void LoadFromStream(TStream& Stream, TlumCustomStreamFormat* Format);

  // --- Overrides of the dataset ---
  void SetActive(bool Value) override;
  bool GetFieldData(TField* Field, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void CloseBlob(TField* Field) override;
  bool BookmarkValid(TBookmarkPtr Bookmark) override;
  // The record is copied into a buffer of the table's own, as the cursor fetches one (values of
  // variable length are looked up in the store when read, so a read after the record was
  // deleted raises the invalid-record error). Not while a filter, range or master link decides
  // what is visible, nor with calculated or lookup fields, which are computed only on a fetch.
  bool OpenBookmarkRead(TBookmarkPtr Bookmark) override;
  void CloseBookmarkRead() override;
  int32_t CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) override;
  TUpdateStatus UpdateStatus() override;
  bool GetIsIndexField(TField* Field) override;
  TDataSource* GetDataSource() override { return masterLink_.DataSource(); }
  void DataEvent(TDataEvent Event, intptr_t Info) override;
  void SetRecNo(int32_t Value) override;
  bool IsSequenced() override { return !Filtered(); }
  void SetBlockReadSize(int32_t Value) override;

  // --- Cursor operations ---
  virtual void CursorToBOF();
  virtual void CursorToEOF();
  virtual bool NextVisibleRecord(bool Force);
  virtual bool PriorVisibleRecord(bool Force);
  virtual void UpdateRecordCheckFlag();
  virtual void DoFilterRecord(TDataSet* DataSet, bool& Accept);
  virtual void MasterChanged();
  virtual void MasterDisabled();
  virtual void Progress(int32_t Percentage, TlumProgressCode Code);
  int32_t CursorPosition() const { return position_; }

 protected:
  friend class TlumIndex;
  friend class TlumIndexes;
  friend class TlumBlobStream;
  friend class TlumCustomDeltaHandler;
  friend class TlumCustomStreamFormat;
  friend class TlumFilter;
  friend void BuildFieldList(TlumCustomMemTable*, TlumFieldList&, const std::string&);

  // --- The record-buffer protocol ---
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
  bool IsCursorOpen() override { return cursorOpen_; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalHandleException() override;
  void ClearCalcFields(TRecordBuffer Buffer) override;

  void DoAfterOpen() override;
  void DoBeforeClose() override;
  void DoBeforeInsert() override;
  void DoOnNewRecord() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;
  // Loads write through ReadOnly: it binds the user, not the table itself.
  bool GetCanModify() override { return !readOnly_ || internalWrite_; }
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  bool FindRecord(bool Restart, bool GoForward) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The store's view of the table.
  TDataSet& ViewDataSet() override { return *this; }
  int32_t CalcAreaSize() override { return CalcFieldsSize(); }
  void SetupField(int32_t FieldNo, uint8_t& FieldFlags) override;
  void ResetCursorForEmpty() override;
  void RebuildIndexes(bool Origin) override { indexes_->RebuildIndexes(Origin); }
  void MarkIndexesDirty() override { indexes_->MarkIndexesDirty(); }
  void MaintainIndexes(uint8_t Operation, TlumRecord* Record, bool Origin, int32_t Position,
                       TlumRecord* NewRecord, std::vector<TlumIndexMove>& Moves) override {
    indexes_->Maintain(Operation, Record, Origin, Position, NewRecord, Moves);
  }
  void ForgetInIndexes(const TlumRecord* Record) override;
  void OwnerStoreGone() override;
  // Every view of a store is a table (nil stays nil).
  static TlumCustomMemTable* TableOf(TlumAttachedView* View) {
    return static_cast<TlumCustomMemTable*>(View);
  }

  // Lifecycle helpers.
  void CreateOwnStore();
  void RemakeFieldDefsFromFields();
  void FindAutoIncField();
  void BuildLinkFieldLists();
  void FreeKeyBuffers();
  void RunBeforeCloseWork();
  void CopyFieldsOfAttachedTo(TlumCustomMemTable* Source);
  // A field of From's class, name, size, kind and lookup settings on this table; nil for a type
  // without a field class.
  TField* MakeFieldLike(TField* From);
  void SavePersistentFile();
  void LoadPersistentData();

  // Records and buffers.
  TlumRecord* ActiveRecordFor(TDataSetState State);
  TlumRecord* RecordAtPosition(int32_t Position) const;
  uint8_t* BookmarkSlot(TlumRecord* Buffer) const;
  TlumRecord* StoredRecordOf(const TlumRecord* Buffer) const;
  // The position of a stored record in the current index: the cursor position when it still
  // lists that record, else where the record is found now (-1 when it is not listed).
  int32_t PositionOfStored(const TlumRecord* Stored);
  void FetchRecord(TlumRecord* Buffer, int32_t Position);
  // Writes a field's value in the native form (nil: null) and marks the field modified.
  void WriteFieldValue(TlumRecord* Record, TField* Field, const void* Buffer);
  void StoreVarValue(uint8_t* Slot, TField* Field, const uint8_t* Data);
  void ClampPosition();
  TlumRecord* KeyBuffer(int32_t Index);
  void RecalcRecord(TlumRecord* Record);
  bool InRange(TlumRecord* Record);
  bool MatchesMaster(TlumRecord* Record);
  // Writes the master's key values into the master key buffer, into the detail fields or, when
  // there are none, the current index's fields; nothing while the link has no master fields.
  void LoadMasterKey();

  // Posting.
  void PostEdit(TlumRecord* Buffer);
  void PostInsert(TlumRecord* Buffer);
  // Stores a copy of a new record's buffer and places it in the indexes (Position: the place in
  // the row order of this table, -1 at the end).
  void StoreNewRecord(TlumRecord* Buffer, int32_t Position);
  int32_t InsertPositionBeforeCurrent() const;

  // Indexes.
  void RemakeIndexesFromDefs();
  // The index work of SyncIndexes, under the lock; true when the current index changed.
  bool SyncIndexesWithDefs();
  void ApplyIndexSelection();

  // Copying.
  void CopyFieldProperties(TDataSet* Source);
  static void CopyFieldProperties(TField* From, TField* To);
  int32_t UpdateRecords(TDataSet* Destination, const std::string& KeyFields, uint32_t Flags);
  // Runs Work with the controls of both off, Destination open and in browse mode and this table
  // open on its first record; Destination goes to its first record and is closed again when it
  // was closed.
  void WithDestination(TDataSet* Destination, const std::function<void()>& Work);
  // The fields of Destination and, for each, the field of Source with its name that can give
  // it a value (nil when none).
  static std::vector<TField*> MapFields(TDataSet* Source, TDataSet* Destination, bool AutoIncRule);

  TlumCommon* store_ = nullptr;
  std::unique_ptr<TlumCommon> ownStore_;
  int32_t attachIndex_ = 0;
  TlumCustomMemTable* attachedTo_ = nullptr;
  std::unique_ptr<TlumIndexes> indexes_;
  TlumIndex* currentIndex_ = nullptr;
  TlumIndex* sortIndex_ = nullptr;
  TlumFieldList currentFieldList_;
  TlumFieldList detailFieldList_;
  TlumRecord* keyBuffers_[4] = {nullptr, nullptr, nullptr, nullptr};
  TlumRecord* currentKeyBuffer_ = nullptr;
  TlumRecord* filterRecord_ = nullptr;
  TlumRecord* overrideRecord_ = nullptr;
  // The copy of the record an open bookmark read reads (overrideRecord_ then points to it);
  // kept for the next read and freed with the key buffers.
  TlumRecord* readBuffer_ = nullptr;
  int32_t position_ = -1;
  int32_t lastPosition_ = -1;
  int32_t recNoBeforeInsert_ = -1;
  bool recordCheck_ = false;
  bool cursorOpen_ = false;
  // The table is open as its store's sole user (TlumCommon::ClaimSoleUse): the reads and writes
  // of its own cursor's fields and its record fetches take no lock.
  bool soleUse_ = false;
  bool internalWrite_ = false;
  bool streamLoad_ = false;
  bool beforeCloseDone_ = false;
  bool inAfterOpen_ = false;
  bool rangeActive_ = false;
  bool rangeIgnoreNull_ = true;
  TField* autoIncField_ = nullptr;
  std::unique_ptr<TlumFilter> filter_;
  TMasterDataLink masterLink_;
  bool linkEnabled_ = true;
  std::string detailFields_;

  bool designActivation_ = true;
  bool attachedAutoRefresh_ = true;
  bool enableIndexes_ = true;
  bool autoAddIndexes_ = false;
  bool autoReposition_ = false;
  bool recalcOnIndex_ = false;
  bool recalcOnFetch_ = true;
  bool readOnly_ = false;
  std::string indexFieldNames_;
  std::string indexName_;
  std::string sortFields_;
  TlumMemTableCompareOptions sortOptions_;
  TlumProgressCodes progressFlags_{mtpcLoad, mtpcSave, mtpcCopy};
  int32_t loadLimit_ = -1;
  int32_t saveLimit_ = -1;
  int32_t loadCount_ = -1;
  int32_t saveCount_ = -1;
  bool loadedCompletely_ = false;
  bool savedCompletely_ = false;
  std::string version_;
  TlumCustomDeltaHandler* deltaHandler_ = nullptr;

  std::string persistentFile_;
  bool persistent_ = false;
  bool persistentBackup_ = false;
  std::string persistentBackupExt_ = ".bak";
  bool persistentSaved_ = false;
  bool storeDataOnForm_ = false;
  std::unique_ptr<TMemoryStream> formData_;
  TlumCustomStreamFormat* defaultFormat_ = nullptr;
  TlumCustomStreamFormat* commaTextFormat_ = nullptr;
  TlumCustomStreamFormat* persistentFormat_ = nullptr;
  TlumCustomStreamFormat* allDataFormat_ = nullptr;
  TlumCustomStreamFormat* formFormat_ = nullptr;
};

// The table as the application's data modules configure it; it adds nothing.
class TlumMemTable : public TlumCustomMemTable {
 public:
  explicit TlumMemTable(TComponent* AOwner = nullptr) : TlumCustomMemTable(AOwner) {}
};

}  // namespace memtable
