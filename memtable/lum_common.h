// TlumCommon: the record store behind in-memory tables.
//
// A store holds the records of one or more attached tables: the record layout computed from
// its owner's field definitions, the slots (a free slot holds nil; released slots are reused
// last-in first-out), serial numbers, record versions and transaction levels, auto-increment
// counters, the locale of string comparison, the attach list of tables and one re-entrant lock.
//
// The store reaches the tables attached to it only through TlumAttachedView (lum_attached_view.h).
//
// Ownership: the owner table creates the store and frees it; the store owns the stored records
// and their older versions and value buffers, and keeps the versioning state (older version,
// transaction level) of each record beside it rather than in every record's header. Attached tables
// are not owned. Thread-safety: every operation that touches records or the attach list takes the
// lock (unless Standalone); callers that use several operations as one step hold the lock around
// them (TlumStoreLock). Failures raise the EMemTableError family (mem_table_errors.h) and leave the
// store as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "memtable/lum_attached_view.h"
#include "memtable/lum_record_pool.h"
#include "memtable/lum_types.h"
#include "platform/data/field.h"
#include "platform/data/native_forms.h"

namespace memtable {

class TlumFieldList;

// The records compared by CompareRecords stop early by mode: 0 lexicographic, 1 at the first
// field below, 2 at the first field above (range tests), 3 and 4 the non-strict forms. The
// lexicographic order stops at a field compared over the key's length only (a partial key), as
// the fields after it do not order the records; a search that must match every field uses
// cmEveryField, which goes on past such a field and gives 0 only when all fields match.
enum TlumCompareMode : uint8_t {
  cmLexical = 0,
  cmBelow = 1,
  cmAbove = 2,
  cmBelowOrEqual = 3,
  cmAboveOrEqual = 4,
  cmEveryField = 5,
};

class TlumCommon {
 public:
  explicit TlumCommon(TlumAttachedView* Owner);
  ~TlumCommon();
  TlumCommon(const TlumCommon&) = delete;
  TlumCommon& operator=(const TlumCommon&) = delete;

  // The store's lock is re-entrant: a thread that holds it may take it again (every field
  // write and post takes it, and so do the store operations they call).
  void Acquire() const {
    if (!standalone_) EnterLock();
  }
  void Release() const {
    if (!standalone_) LeaveLock();
  }

  TlumAttachedView* Owner() const { return owner_; }

  // --- Layout ---
  // Computes the layout from the owner's field definitions.
  void LayoutRecord(int32_t FieldCount);
  int32_t FieldCount() const { return fieldCount_; }
  int32_t FieldOffset(int32_t FieldNo) const { return fieldOffsets_[FieldNo - 1]; }
  // The layout's flags of a field with its modified bit (kFieldModified).
  uint8_t FieldFlags(int32_t FieldNo) const;
  // Field numbers outside the layout (calculated fields have none) have no flags.
  bool IsVarLength(int32_t FieldNo) const { return HasFlag(FieldNo, kFieldVarLength); }
  bool IsCompressed(int32_t FieldNo) const { return HasFlag(FieldNo, kFieldCompressed); }
  // The modified bits are kept apart from the layout's flags: any table sets them, on its own
  // thread, under the lock, while the layout is read without it (it changes only while no other
  // table is open).
  void SetFieldModified(int32_t FieldNo);
  bool FieldModified(int32_t FieldNo) const;
  void ResetModifiedBits();
  int32_t FixedSize() const { return fixedSize_; }
  int32_t CalcStart() const { return calcStart_; }
  int32_t CalcSize() const { return calcSize_; }
  int32_t BookmarkStart() const { return bookmarkStart_; }
  int32_t BookmarkAreaSize() const { return bookmarkSize_; }
  int32_t VarStart() const { return varStart_; }
  int32_t VarCount() const { return varCount_; }
  // The data area of a record buffer, which ends with the bookmark area, and its allocation.
  int32_t DataSize() const { return dataSize_; }
  int32_t RecordSize() const { return recordSize_; }
  // The data area of a stored record: everything before the bookmark area.
  int32_t StoredDataSize() const { return storedDataSize_; }

  // --- Records ---
  // A fresh record buffer of the current size, with its bookmark area; Zeroed false leaves its
  // data area to the caller.
  TlumRecord* AllocRecord(bool Zeroed = true);
  void FreeRecord(TlumRecord* Record, bool FreeValues, bool FreeOlder);
  // Copies the position, slot, serial and status, the fixed part, and the null bytes of the
  // variable-length fields (To keeps its value buffers). The versions stay with From.
  void CopyHeaderAndFixed(const TlumRecord* From, TlumRecord* To);
  // A copy to be stored, or kept as an older version of a stored record: it ends before the
  // bookmark area (StoredDataSize), which only a record buffer has. The copy has Record's older
  // version and level.
  TlumRecord* DuplicateRecord(const TlumRecord* Record, bool WithValues);
  // Hands From's value buffers to To and copies From's header and fixed part, except that To
  // keeps its own slot and serial, and its versions.
  void MoveValues(TlumRecord* From, TlumRecord* To);
  void FreeValues(TlumRecord* Record);
  // Address of a field's null byte in the record; nil when the record has no data area or the
  // field has no place in the layout.
  uint8_t* FieldPointer(const TlumRecord* Record, const TField* Field) const {
    if (Record == nullptr || Field == nullptr) return nullptr;
    const int32_t number = Field->FieldNo();
    if (number >= 1) {
      if (number > maxFieldNo_) return nullptr;
      return Record->Body() + fieldOffsets_[number - 1];
    }
    return CalcFieldPointer(Record, Field);
  }
  // The value buffer of a variable-length field (Offset: its slot in the data area): the
  // record's own, or for a buffer copy without one but with a value, the stored record's with
  // the same slot and serial. Nil when the field is null. A copy whose stored record is gone
  // raises the invalid-record error.
  const uint8_t* VarValue(const TlumRecord* Record, int32_t Offset) const;

  // --- Versions ---
  // The previous version of a stored record or of a version (a complete copy), nil when none.
  // Record buffers have none: a post hands the versions over from the stored record.
  TlumRecord* Older(const TlumRecord* Record) const;
  void SetOlder(const TlumRecord* Record, TlumRecord* Older);
  // The transaction level of a record's last change. Every level up to 0 reads as 0: only
  // the levels of open transactions (1 and above) are told apart by a commit or rollback.
  int32_t Level(const TlumRecord* Record) const;
  void SetLevel(const TlumRecord* Record, int32_t Level);
  // The oldest version of the stored record with this slot and serial, the record itself when
  // it has none; raises the invalid-record error when the record is gone.
  TlumRecord* OldestVersion(int32_t Slot, int32_t Serial) const;

  // --- Slots ---
  void StoreRecord(TlumRecord* Record);
  void ReleaseSlot(TlumRecord* Record);
  int32_t SlotCount() const;
  // The record in a slot, or nil for a free or unknown slot.
  TlumRecord* RecordAt(int32_t Slot) const;
  // The stored record with this slot and serial, or nil when it is gone.
  TlumRecord* FindStored(int32_t Slot, int32_t Serial) const;
  // As FindStored, raising the invalid-record error when it is gone.
  TlumRecord* StoredRecord(int32_t Slot, int32_t Serial) const;
  void EmptyStore();
  int32_t NextSlot() const { return nextSlot_; }
  int32_t NextSerial() const { return nextSerial_; }
  // Moves the serial counter, so that the limit of the counter can be reached without storing
  // two billion records.
  void SetNextSerial(int32_t Value);
  const std::vector<int32_t>& FreeSlots() const { return freeSlots_; }
  uint32_t DataIdentity() const { return dataIdentity_; }
  int32_t DeletedMarks() const { return deletedMarks_; }
  void AddDeletedMark() { ++deletedMarks_; }

  // --- Comparison (the rules are in lum_field_list.h) ---
  int32_t CompareRecords(const TlumFieldList& List, int32_t MaxFields, const TlumRecord* KeyRecord,
                         const TlumRecord* OtherRecord, bool IgnoreNull, bool Partial,
                         TlumCompareMode Mode) const;

  // --- Attach list ---
  // Adds the table, closed, and returns its attach index.
  int32_t AddAttached(TlumAttachedView* Table);
  // Notes whether an attached table is open: the table says so under the lock whenever its
  // state changes (a state set for a moment, as while an old value is read, is no change). The
  // store visits the open tables by these notes and never reads a table's dataset state, which
  // the table's own thread changes without the lock.
  void SetAttachedOpen(const TlumAttachedView* Table, bool Open);
  void RemoveAttached(TlumAttachedView* Table);
  int32_t AttachIndexOf(const TlumAttachedView* Table) const;
  // Notes that Table, open, is the one table the attach list holds and has room for: until
  // EndSoleUse (or the table's removal) no other table can attach, as while a table is open
  // (AddAttached and SetAttachMaxCount raise), so nothing but Table reaches the records and
  // Table's reads and writes of its own cursor need not take the lock. False, and nothing noted,
  // when the list holds or has room for another table.
  bool ClaimSoleUse(const TlumAttachedView* Table);
  void EndSoleUse(const TlumAttachedView* Table);
  const std::vector<TlumAttachedView*>& Attached() const { return attached_; }
  bool AnyAttachedActive() const;
  void CloseAttached(TlumAttachedView* Except);
  void RefreshAttached(TlumAttachedView* Except);
  void EmptyForAll();
  // Origin: the table whose operation the rebuild serves, which keeps its cursor within its
  // indexes; the others' references only are rebuilt.
  void RebuildAttachedIndexes(const TlumAttachedView* Origin);
  void MarkAttachedIndexesDirty();
  void SyncAttachedIndexes();
  // Operation: kStatusInserted, kStatusModified or kStatusDeleted; Record: the stored record;
  // NewRecord: the buffer with the new values of a modify.
  void MaintainAttachedIndexes(TlumAttachedView* Origin, uint8_t Operation, int32_t Position,
                               TlumRecord* Record, TlumRecord* NewRecord);
  // Takes a record out of every index of every open attached table: an insert whose upkeep
  // failed half-way leaves the indexes as they were before it.
  void ForgetInIndexes(const TlumRecord* Record);

  // --- Transactions ---
  void CommitLevel();
  void RollbackLevel();
  void IncLevel();
  void DecLevel();
  int32_t TransactionLevel() const;

  // --- Properties ---
  bool Standalone() const { return standalone_; }
  void SetStandalone(bool Value);
  TlumPerformance Performance() const { return performance_; }
  void SetPerformance(TlumPerformance Value);
  TlumVersioningMode VersioningMode() const { return versioningMode_; }
  void SetVersioningMode(TlumVersioningMode Value);
  bool EnableVersioning() const { return enableVersioning_; }
  void SetEnableVersioning(bool Value);
  int32_t AutoIncMinValue() const { return autoIncMin_; }
  void SetAutoIncMinValue(int32_t Value);
  int32_t AutoIncLast() const { return autoIncLast_; }
  void SetAutoIncLast(int32_t Value);
  int32_t AttachMaxCount() const;
  void SetAttachMaxCount(int32_t Value);
  uint32_t LocaleID() const;
  void SetLocaleID(uint32_t Value);
  uint32_t LanguageID() const;
  void SetLanguageID(uint32_t Value);
  uint32_t SubLanguageID() const;
  void SetSubLanguageID(uint32_t Value);
  uint32_t SortID() const;
  void SetSortID(uint32_t Value);
  // Set by the thread holding the lock, read by every attached table on its own thread without
  // the lock: hence atomic. A table's events are held whichever thread holds the store.
  bool EventsHeld() const { return eventsHeld_.load(std::memory_order_relaxed); }
  void SetEventsHeld(bool Value) { eventsHeld_.store(Value, std::memory_order_relaxed); }

 private:
  // The calling thread's tag: the address of a thread-local byte, unique among living threads.
  static const void* ThreadTag() {
    static thread_local char tag;
    return &tag;
  }
  // A nested take by the owner only counts; only the outermost take and release touch the
  // lock word. Another thread never finds its own tag in lockOwner_, so the relaxed read
  // suffices. The lock word is 0 when free, 1 when held, 2 when held with threads waiting; an
  // uncontended take and release are one atomic operation each, made inline.
  void EnterLock() const {
    const void* self = ThreadTag();
    if (lockOwner_.load(std::memory_order_relaxed) == self) {
      ++lockDepth_;
      return;
    }
    uint32_t state = 0;
    if (!lockWord_.compare_exchange_strong(state, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
      WaitForLock(state);
    }
    lockOwner_.store(self, std::memory_order_relaxed);
    lockDepth_ = 1;
  }
  void LeaveLock() const {
    if (--lockDepth_ != 0) return;
    lockOwner_.store(nullptr, std::memory_order_relaxed);
    // Sequentially consistent, so that the check for waiters cannot pass a waiter's mark. Once
    // the word is 0 another thread may take the lock and free the store: the wake-up that
    // follows must not touch the store, so it hands only the word's address to the kernel.
    if (lockWord_.exchange(0, std::memory_order_seq_cst) == 2) WakeLockWaiter(&lockWord_);
  }
  // The contended take: marks the lock as waited for and sleeps until it is free.
  void WaitForLock(uint32_t State) const;
  // Wakes one thread sleeping in WaitForLock on the word at this address, without reading it.
  static void WakeLockWaiter(const std::atomic<uint32_t>* Word);
  bool HasFlag(int32_t FieldNo, uint8_t Flag) const {
    return FieldNo >= 1 && FieldNo <= kMaxFields && (fieldFlags_[FieldNo - 1] & Flag) != 0;
  }
  uint8_t* CalcFieldPointer(const TlumRecord* Record, const TField* Field) const;
  // A record of DataBytes of data area with a fresh header; the data area is left as it is.
  TlumRecord* AllocBlock(int32_t DataBytes);
  void NewDataIdentity();
  void RecomputeLocaleID();
  // Frees a chain of versions with their values; the caller holds the lock.
  void FreeChain(TlumRecord* Record);
  // Gives a record's memory back (values and versions already dealt with); its entry among the
  // versions goes with it, so that a block handed out again starts without one. The caller holds
  // the lock.
  void Release(TlumRecord* Record);
  // The stored records whose last change was made at the current transaction level.
  std::vector<TlumRecord*> ChangedAtCurrentLevel() const;
  // Calls Visit on every open attached table.
  template <class Operation>
  void ForEachOpen(const Operation& Visit) const;

  mutable std::atomic<uint32_t> lockWord_{0};
  mutable std::atomic<const void*> lockOwner_{nullptr};
  mutable int32_t lockDepth_ = 0;
  TlumRecordPool pool_;
  bool standalone_ = false;
  TlumAttachedView* owner_;

  TlumRecordList recordSlots_;
  std::vector<int32_t> freeSlots_;
  // The versioning state of the records that have one: an older version, or a level above 0.
  struct TlumVersioning {
    TlumRecord* older = nullptr;
    int32_t level = 0;
  };
  std::unordered_map<const TlumRecord*, TlumVersioning> versions_;
  int32_t fieldCount_ = 0;
  // The highest field number the layout places.
  int32_t maxFieldNo_ = 0;
  int32_t fieldOffsets_[kMaxFields] = {};
  uint8_t fieldFlags_[kMaxFields] = {};
  // The modified bits by field number (SetFieldModified), guarded by the lock.
  bool fieldModified_[kMaxFields] = {};
  int32_t fixedSize_ = 0;
  int32_t calcStart_ = 0;
  int32_t calcSize_ = 0;
  int32_t bookmarkStart_ = 0;
  int32_t bookmarkSize_ = 0;
  int32_t varStart_ = 0;
  int32_t varCount_ = 0;
  int32_t storedDataSize_ = 0;
  int32_t dataSize_ = 0;
  int32_t recordSize_ = 0;

  uint32_t localeId_ = 1024;
  uint32_t languageId_ = 0;
  uint32_t subLanguageId_ = 1;
  uint32_t sortId_ = 0;
  uint32_t dataIdentity_ = 0;
  int32_t autoIncMin_ = 0;
  int32_t autoIncLast_ = 0;
  int32_t deletedMarks_ = 0;
  int32_t nextSlot_ = 0;
  int32_t nextSerial_ = 0;
  TlumPerformance performance_ = mtpfFast;
  std::vector<TlumAttachedView*> attached_;
  // Beside each entry of attached_: whether that table is open (SetAttachedOpen).
  std::vector<uint8_t> attachedOpen_;
  // The table that claimed sole use, or nil.
  const TlumAttachedView* soleUser_ = nullptr;
  int32_t attachMaxCount_ = 1;
  TlumVersioningMode versioningMode_ = mtvm1SinceCheckPoint;
  bool enableVersioning_ = false;
  int32_t transactionLevel_ = 0;
  std::atomic<bool> eventsHeld_{false};
};

// Holds a store's lock for a scope.
class TlumStoreLock {
 public:
  explicit TlumStoreLock(const TlumCommon& Store) : store_(Store) { store_.Acquire(); }
  ~TlumStoreLock() { store_.Release(); }
  TlumStoreLock(const TlumStoreLock&) = delete;
  TlumStoreLock& operator=(const TlumStoreLock&) = delete;

 private:
  const TlumCommon& store_;
};

// Holds a store's lock for a scope when Needed, so that a table that is its store's sole user
// (TlumCommon::ClaimSoleUse) reads and writes its cursor's fields without it.
class TlumStoreLockUnless {
 public:
  TlumStoreLockUnless(const TlumCommon& Store, bool SoleUse) : store_(SoleUse ? nullptr : &Store) {
    if (store_ != nullptr) store_->Acquire();
  }
  ~TlumStoreLockUnless() {
    if (store_ != nullptr) store_->Release();
  }
  TlumStoreLockUnless(const TlumStoreLockUnless&) = delete;
  TlumStoreLockUnless& operator=(const TlumStoreLockUnless&) = delete;

 private:
  const TlumCommon* store_;
};

// Bytes of a fixed field's value (without its null byte) by the platform's field type. A record
// keeps each value in its native form, a date or a time in an 8-byte place.
inline int32_t FieldValueSize(TFieldType Type, int32_t Size) {
  if (Type == ftDate || Type == ftTime) return 8;
  return NativeDataSize(Type, Size);
}

}  // namespace memtable
