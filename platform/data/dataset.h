// TDataSet: the platform's abstract dataset, from which every dataset of the system derives.
//
// The framework keeps a window of record buffers (the buffer ring), the dataset state, the
// fields and their definitions, the filter settings, the data sources that listen to the
// dataset, and the event handlers. A descendant supplies the records through the record-buffer
// protocol: it lays out and allocates the buffers (AllocRecordBuffer), fills one with a record
// relative to its own cursor (GetRecord with gmCurrent, gmNext, gmPrior), keeps a bookmark and
// a bookmark flag in each buffer, moves its cursor (InternalFirst, InternalLast,
// InternalGotoBookmark, InternalSetToRecord), reads and writes field values in the buffer the
// current state points at (GetFieldData, SetFieldData) and stores records (InternalPost,
// InternalAddRecord, InternalDelete).
//
// Buffer ring: BufferCount buffers hold the visible window, one more is the scratch buffer
// (TempBuffer) into which the next or prior record is fetched. The framework never sizes a
// buffer itself: descendants own the layout (GetRecordSize is only a 16-bit report).
// Descendants may hand out aliased buffers (the same record image for every buffer): the
// framework only moves buffer pointers, never copies buffer contents.
//
// The calculated-fields area: each calculated or lookup field has one has-value byte followed
// by its native value at Offset; CalcFieldsSize is the sum. Descendants place the area in their
// buffers and read and write it for fields whose FieldNo is below 1.
//
// Ownership: the dataset owns its buffers (through the descendant's Alloc/FreeRecordBuffer),
// its definition collections and the default fields it creates; persistent fields belong to
// their owner and leave the dataset when freed. A concrete descendant's destructor calls
// Destroying() and Close() first: by the time this class's destructor runs, the record-buffer
// protocol is gone. Not thread-safe: one dataset is used by one thread at a time.
//
// Post runs BeforePost, then checks the required fields (but for a new record's auto-increment
// fields, which the descendant fills as it stores the record), then InternalPost (offered to
// OnPostError); Cancel calls InternalCancel in the edit and the insert state alike, so that a
// descendant can release what a new record holds (cancelling a new record also runs the scroll
// events, as another record becomes current).
//
// Failures: misuse raises EDatabaseError (db_consts.h texts, prefixed by the dataset's name
// when it has one). A failing open leaves the dataset closed. Exceptions of descendants pass
// through unchanged; EAbort raised by a Before* handler ends the operation silently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_errors.h"
#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/index_defs.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/variant.h"

class TDataSource;

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TDataSetErrorEvent = std::function<void(TDataSet*, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool&)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  // --- Opening and closing ---
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive; }
  virtual void SetActive(bool Value);
  TDataSetState State() const { return state_; }
  // Raise "Cannot perform this operation on a closed (open) dataset" unless closed (open).
  virtual void CheckActive();
  virtual void CheckInactive();

  // --- Navigation ---
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves Distance records (negative: backwards); returns how many it moved.
  int32_t MoveBy(int32_t Distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return activeRecord_ >= recordCount_; }
  int32_t RecordCount() { return GetRecordCount(); }
  int32_t RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int32_t Value) { (void)Value; }
  void Refresh();
  // True when RecNo tells the position among RecordCount records.
  virtual bool IsSequenced() { return true; }

  // --- Editing ---
  void Append();
  void Insert();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  // Deletes the current record; the next one becomes current, or the previous one at the end.
  void Delete();
  // A new record with the given values (in field order; Unassigned leaves a field as the new
  // record has it, Null clears it), posted at once. More values than fields raise "Field index
  // out of range".
  void AppendRecord(const std::vector<Variant>& Values);
  void InsertRecord(const std::vector<Variant>& Values);
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }
  // Sends the controls' pending values to the fields (deUpdateRecord); edit modes only.
  void UpdateRecord();
  // Posts a modified edit or cancels an unmodified one; a set-key state is posted.
  void CheckBrowseMode();
  virtual TUpdateStatus UpdateStatus();

  // --- Bookmarks ---
  TBookmark GetBookmark();
  // The active record's bookmark into Bookmark (left empty when there is none), reusing the
  // memory Bookmark holds: a caller that takes one bookmark after another allocates once.
  void CopyBookmark(TBookmark& Bookmark);
  void GotoBookmark(TBookmarkPtr Bookmark);
  // Reading a record by its bookmark without going to it: while a bookmark read is open, the
  // fields read the values of the bookmark's record, and the cursor, the window of records and
  // the controls stay where they were; no scroll event runs. A second open moves the read to
  // another record. Open answers false and changes nothing when this dataset cannot read that
  // way now (the caller then goes to the bookmark); for a bookmark of a record that is gone it
  // raises as GotoBookmark does. The dataset stays in browse mode while the read is open; Close
  // ends it (closing none is harmless). This base cannot.
  virtual bool OpenBookmarkRead(TBookmarkPtr Bookmark) {
    (void)Bookmark;
    return false;
  }
  virtual void CloseBookmarkRead() {}
  void FreeBookmark(TBookmark& Bookmark) { Bookmark.Bytes.clear(); }
  TBookmark Bookmark() { return GetBookmark(); }
  void SetBookmark(const TBookmark& Value) { GotoBookmark(Value); }
  virtual bool BookmarkValid(TBookmarkPtr Bookmark);
  // -1, 0 or 1; a nil bookmark sorts first.
  virtual int32_t CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2);

  // --- Controls ---
  // Counted: only the last EnableControls notifies the data sources, once (a layout change when
  // the layout changed or the dataset was closed meanwhile, else a data-set change).
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }

  // --- Filters and searches ---
  // The setters store the settings; descendants that filter override them to apply them.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& Value) { SetFilterText(Value); }
  virtual void SetFilterText(const std::string& Value);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool Value);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions Value);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& Value);
  bool FindFirst();
  bool FindNext();
  bool FindPrior();
  bool FindLast();
  bool Found() const { return found_; }
  void SetFound(bool Value) { found_ = Value; }
  // The first record whose KeyFields (";"-separated) equal KeyValues (one value, or a Variant
  // array with one element per field); loCaseInsensitive compares texts ignoring case,
  // loPartialKey compares texts over the key's length. Found: the record becomes current.
  virtual bool Locate(const std::string& KeyFields, const Variant& KeyValues,
                      TLocateOptions Options);
  // The values of ResultFields (one value, or an array for several) of the record Locate
  // would find; Null when none. The dataset does not move.
  virtual Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                         const std::string& ResultFields);

  // --- Fields ---
  TFields& Fields() { return fields_; }
  int32_t FieldCount() const { return fields_.Count(); }
  TField* FieldByName(const std::string& FieldName);
  TField* FindField(const std::string& FieldName);
  TField* FieldByNumber(int32_t FieldNo);
  // The fields named in FieldNames (";"-separated) appended to List; an unknown name raises.
  void GetFieldList(std::vector<TField*>& List, const std::string& FieldNames);
  // The names of the fields, or of the definitions while no fields exist.
  std::vector<std::string> GetFieldNames();
  Variant FieldValues(const std::string& FieldNames);
  void SetFieldValues(const std::string& FieldNames, const Variant& Value);
  bool DefaultFields() const { return defaultFields_; }
  TFieldDefs& FieldDefs() { return *fieldDefs_; }
  TIndexDefs& IndexDefs() { return *indexDefs_; }
  // The definitions flattened: object fields' children follow their parent, array elements
  // repeat ("Arr[0]", "Arr[1]"...); each with its full name and column number (the running
  // number, or for flat definitions the definition's own FieldNo).
  std::vector<TFieldDefListEntry> FieldDefList();
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool Value) { autoCalcFields_ = Value; }

  // --- Field data (the fields call these; descendants override the virtual ones) ---
  virtual bool GetFieldData(TField* Field, void* Buffer);
  virtual bool GetFieldData(int32_t FieldNo, void* Buffer);
  // NativeFormat false: the field-side form, converted through DataConvert.
  virtual bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat);
  virtual void SetFieldData(TField* Field, const void* Buffer);
  virtual void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat);
  // Converts between the native buffer form and the field-side form of Field's type.
  virtual void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative);
  // The whole BLOB of column FieldNo in the current record; returns its size.
  virtual int32_t GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Data);
  // A stream on a BLOB field of the current record; nil when the dataset has no BLOBs.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  virtual void CloseBlob(TField* Field);
  // The descendant's record image of the active record into Buffer; false when none.
  virtual bool GetCurrentRecord(TRecordBuffer Buffer);
  virtual Variant GetStateFieldValue(TDataSetState AState, TField* Field);
  virtual void SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value);
  virtual bool GetIsIndexField(TField* Field);
  virtual TFieldClass GetFieldClass(TFieldType FieldType);
  // Calculates the calculated and lookup fields of Buffer (calc-fields state).
  void GetCalcFields(TRecordBuffer Buffer);
  // Translates text between the character sets of the data and the program (a copy here).
  virtual int32_t Translate(const char* Src, char* Dest, bool ToOem);

  // --- Master-detail and data sources ---
  // The master's data source, nil here.
  virtual TDataSource* GetDataSource();
  // The master and detail fields of a master-detail link; empty here.
  virtual void GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                   std::vector<TField*>& DetailFields);
  // True when DataSource's dataset, or a master above it, is this dataset.
  bool IsLinkedTo(TDataSource* DataSource);
  // Handles a notification and passes it to the data sources (unless the controls are
  // disabled or a temporary state is in force).
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

  // --- The buffer ring, for descendants and their helpers ---
  // The most records a window holds, whatever the links ask for.
  static constexpr int32_t kMaxBufferCount = 1024;
  int32_t BufferCount() const { return bufferCount_; }
  TRecordBuffer ActiveBuffer() const { return Buffers(activeRecord_); }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer TempBuffer() const { return Buffers(recordCount_); }
  void Resync(TResyncMode Mode);
  void UpdateCursorPos();
  void CursorPosChanged() { currentRecord_ = -1; }
  int32_t BlockReadSize() const { return blockReadSize_; }
  // Block reading: fetching without notifying the controls (value above 0: on).
  virtual void SetBlockReadSize(int32_t Value);

  // --- Events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;
  friend class TDefCollection;
  friend class TDataSource;
  friend class TDataLink;

  // --- The record-buffer protocol (descendants implement) ---
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  // The record size as a 16-bit report; the framework never sizes a buffer from it.
  virtual uint16_t GetRecordSize() = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, void* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const void* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(TBookmarkPtr Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  // Stores Buffer as a new record (AppendRecord, InsertRecord); Append: at the end.
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalHandleException() = 0;

  // --- Overridable steps with a default ---
  // Opens the descendant's cursor (InfoQuery: only to read the field definitions).
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  // Brings the field definitions up to date from the open cursor, or from a cursor opened for
  // the purpose.
  virtual void InitFieldDefs();
  // Brings the index definitions up to date; nothing here.
  virtual void UpdateIndexDefs() {}
  // A definition collection changed; nothing here.
  virtual void DefChanged(TPersistent* Sender) { (void)Sender; }
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void ClearCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  virtual void CalculateFields(TRecordBuffer Buffer);
  // The values of FieldNames (one value, or an array for several) of the record in Buffer, its
  // calculated fields computed first: what a descendant's Lookup returns for the record it
  // found without moving (fetched into TempBuffer, say). The calculation and the reads run in
  // one stretch of the calc-fields state with CalcBuffer on Buffer, so the descendant serves
  // every field from it; state and CalcBuffer are as before afterwards.
  Variant BufferFieldValues(TRecordBuffer Buffer, const std::string& FieldNames);
  virtual void DoOnNewRecord();
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoOnCalcFields();
  virtual bool GetCanModify() { return true; }
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  // FindFirst/FindNext/FindPrior/FindLast; false here (a dataset that can search overrides).
  virtual bool FindRecord(bool Restart, bool GoForward);
  virtual int32_t GetNextRecords();
  virtual int32_t GetPriorRecords();
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // --- Fields for descendants ---
  // Creates a field for every definition (default fields, owned by the dataset).
  void CreateFields();
  // Frees the default fields.
  void DestroyFields();
  // Binding: each data field takes FieldNo from the definition of its name (its own type
  // wins); calculated and lookup fields get FieldNo -1 and their Offset in the calculated
  // area. Unbinding resets both.
  void BindFields(bool Binding);
  void SetDefaultFields(bool Value) { defaultFields_ = Value; }
  int32_t CalcFieldsSize() const { return calcFieldsSize_; }
  bool InternalCalcFields() const { return internalCalcFields_; }
  void CheckRequiredFields();
  void CheckCanModify();
  // Runs Operation, offering each database failure to ErrorEvent: daFail re-raises, daAbort
  // aborts silently, daRetry runs the operation again.
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);

  // --- State ---
  void SetState(TDataSetState Value);
  // Enters a temporary state (calc-fields, filter, old-value...) without telling the controls;
  // returns the previous one for RestoreState. The modified flag starts clear in it and is
  // restored with the state.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetModified(bool Value) { modified_ = Value; }

  // --- Buffer ring internals ---
  int32_t BookmarkSize() const { return bookmarkSize_; }
  // Changes the bookmark size; while open the buffers are made again (a failure closes the
  // dataset and passes on) and the window is fetched again.
  void SetBookmarkSize(int32_t Value);
  // The buffer list: Value buffers (BufferCount + 1 when in use, 0 to free them all).
  void SetBufListSize(int32_t Value);
  // The window's size, from 1 to kMaxBufferCount.
  void SetBufferCount(int32_t Value);
  // The largest buffer count the data links ask for (at least 1).
  void UpdateBufferCount();
  int32_t ActiveRecord() const { return activeRecord_; }
  int32_t CurrentRecord() const { return currentRecord_; }
  // Records held in the window.
  int32_t BufferedRecordCount() const { return recordCount_; }
  // The buffer at Index in the list; nil outside it.
  TRecordBuffer Buffers(int32_t Index) const {
    if (Index < 0 || Index >= static_cast<int32_t>(buffers_.size())) return nullptr;
    return buffers_[static_cast<size_t>(Index)];
  }
  void SetCurrentRecord(int32_t Index);
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  // The record in hand is done with (posted, cancelled, deleted): every BLOB field written since
  // it was fetched is closed (CloseBlob) and no longer modified.
  void FreeFieldBuffers();
  // Whether a field of the list may have a default expression: a field joining the list or
  // given one sets it; a descendant that walked the fields for them and found none clears it.
  bool MayHaveDefaultExpressions() const { return defaultExpressions_; }
  void SetMayHaveDefaultExpressions(bool Value) { defaultExpressions_ = Value; }

 private:
  friend class TFields;
  // Holds the calc-fields state with CalcBuffer on a record for a scope.
  class TCalcBufferScope;
  void DoInternalOpen();
  void BeginInsertAppend();
  // Where the active record stands: what a search or a failed insert comes back to.
  struct TWindowPlace {
    TBookmark Bookmark;
    int32_t Active = 0;
    bool Bof = true;
    bool Eof = true;
  };
  // The place of the active record; its bookmark's bytes go into Storage, whose memory is
  // reused when it has room.
  TWindowPlace CurrentPlace(std::vector<uint8_t> Storage = {});
  // Fetches the window again around Place's record (the first record when it has no bookmark),
  // with that record at its old position in the window and Bof and Eof as they were.
  void ReturnTo(const TWindowPlace& Place);
  // Insert and Append: Prepare lays out the new record's buffer in the window (Previous is where
  // the active record stood); a failure there puts the window back.
  void StartNewRecord(const std::function<void(const TWindowPlace&)>& Prepare);
  // Enters the insert state and runs OnNewRecord; should that fail, the new record is released
  // and the window put back at Previous.
  void EndInsertAppend(const TWindowPlace& Previous);
  // Lets the descendant release what a new record holds (InternalCancel) when the record is
  // given up because of another failure; a failure here goes to InternalHandleException.
  void ReleaseNewRecord();
  // ReturnTo after a failed start of an insert or append; when that fails too the window is
  // left empty rather than showing a half-made record.
  void RestoreWindow(const TWindowPlace& Previous);
  void InternalInsertRecord(const std::vector<Variant>& Values, bool Append);
  void SetFields(const std::vector<Variant>& Values);
  void MoveBuffer(int32_t CurIndex, int32_t NewIndex);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void NotifyDataSources(TDataEvent Event, intptr_t Info);
  void UpdateCalcFieldsAfterChange(TField* Field);
  void AddField(TField* Field);
  void RemoveField(TField* Field);
  void FieldListChanged();
  // The generic record scan behind Locate and Lookup: the position of the first matching
  // record is left current and true returned, or the position is restored.
  bool ScanForRecord(const std::vector<TField*>& Fields, const std::vector<Variant>& Values,
                     TLocateOptions Options);
  bool RecordMatches(const std::vector<TField*>& Fields, const std::vector<Variant>& Values,
                     TLocateOptions Options);
  std::vector<Variant> KeyValueList(const Variant& KeyValues, size_t Count);
  static void CallEvent(const TDataSetNotifyEvent& Event, TDataSet* Self);

  TDataSetState state_ = dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool defaultFields_ = false;
  bool internalOpenComplete_ = false;
  bool streamedActive_ = false;
  bool autoCalcFields_ = true;
  bool internalCalcFields_ = false;
  int32_t calcFieldsSize_ = 0;
  int32_t bookmarkSize_ = 0;
  // Whether a BLOB field of the tree may hold a written value (TBlobField::Modified) that
  // FreeFieldBuffers has to close; set by every write of one and whenever fields join.
  bool blobsWritten_ = true;
  // Whether a field of the list may be required (a check that found none clears it; a field
  // joining or made required sets it).
  bool requiredFields_ = true;
  bool defaultExpressions_ = true;
  // The memory of the last new record's saved place, kept so that the next Insert or Append
  // does not allocate a bookmark again.
  std::vector<uint8_t> spareBookmark_;
  int32_t blockReadSize_ = 0;

  // Buffer ring.
  std::vector<TRecordBuffer> buffers_;
  int32_t bufferCount_ = 0;
  int32_t recordCount_ = 0;
  int32_t activeRecord_ = 0;
  int32_t currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;

  // Controls.
  int32_t disableCount_ = 0;
  int32_t tempStateDepth_ = 0;
  std::vector<bool> tempModified_;
  TDataSetState disableState_ = dsInactive;
  // The layout changed (or the dataset closed) while the controls were disabled: enabling them
  // must tell the links to rebuild, not only to repaint.
  bool layoutChangePending_ = false;
  std::vector<TDataSource*> dataSources_;

  // Filters.
  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;

  TFields fields_;
  std::unique_ptr<TFieldDefs> fieldDefs_;
  std::unique_ptr<TIndexDefs> indexDefs_;
};

// A dataset's bookmark read for a scope: Open moves the read to a bookmark's record, and the read
// ends with the scope. When the dataset cannot read a record that way, Open ends the read it had
// open and answers false, so that the caller's GotoBookmark is what the fields then read.
class TBookmarkReadScope {
 public:
  explicit TBookmarkReadScope(TDataSet* DataSet) : dataset_(DataSet) {}
  ~TBookmarkReadScope() { Close(); }
  TBookmarkReadScope(const TBookmarkReadScope&) = delete;
  TBookmarkReadScope& operator=(const TBookmarkReadScope&) = delete;

  bool Open(TBookmarkPtr Bookmark) {
    if (dataset_->OpenBookmarkRead(Bookmark)) {
      open_ = true;
      return true;
    }
    Close();
    return false;
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    dataset_->CloseBookmarkRead();
  }

 private:
  TDataSet* dataset_;
  bool open_ = false;
};
