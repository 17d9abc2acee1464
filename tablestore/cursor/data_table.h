// TDataTable: the shared open table, the one object that stands for a table inside one database
// of one session, shared by every cursor opened on it there.
//
// It owns the table's data, index and BLOB files (and with them their buffer caches), counts the
// cursors that use it, holds everything the table has locked (records, the whole table,
// semaphores, and its read, write and transaction locks in the database's lock file), drops
// cached units when another process changed the files, writes or discards cached changes at
// flush, commit and rollback, and carries the password that deciphers the table.
//
// Ownership: the database creates, lists and frees it; the table owns its files, bitmaps and its
// copy of the password (which borrows the cipher context of the session's password object).
// Threads: used by the thread of its session. Between sessions and processes the table is shared
// through the engine's shared file objects, the lock file and byte-range locks on the data file.
// Failures raise EStoreEngineError with the table and database names (see each operation).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/record_lock_bytes.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/records_bitmap.h"

namespace tablestore {

class TDataDirectory;
class TDatabaseJournal;
class TDataTableLocks;

// Everything a new table's files are made from; the definitions are complete (checked, sizes
// and offsets set) when they get here.
struct TTableDefinition {
  // 0 for the code order.
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  // -1 is stored as 0.
  int32_t LastAutoInc = 0;
  std::vector<FieldDescriptor> Fields;
  // Slot 0 the primary index, 1 to SecondaryIndexCount the secondary ones, 31 the full-text one.
  std::array<IndexDescriptor, 32> Indexes{};
  int32_t SecondaryIndexCount = 0;
};

// A lock the table took or released: its lock-file write lock, or a record's lock (Record).
enum class TTableLockCall : uint8_t { WriteLock, WriteUnlock, LockRecord, UnlockRecord };
using TTableLockListener = std::function<void(TTableLockCall Call, int32_t Record)>;

// Which headers TDataTable::FlushBuffers writes even when unchanged, and how.
struct TFlushOptions {
  // Evict clean units down to the cache limits afterwards.
  bool Trim = false;
  bool ForceDataHeader = false;
  // Have the operating system write the files through when anything was written.
  bool ForceOSFlush = false;
  bool ForceBlobHeader = false;
  bool ForceIndexHeader = false;
};

// What TDataTable::DiscardBuffers does besides dropping every cached unit.
struct TDiscardOptions {
  bool Trim = false;
  bool RereadHeaders = false;
  bool RereadIndexDefs = false;
};

// The initial size of the record bitmaps.
constexpr int32_t kInitialLockBitmapSize = 8192;

// What the first open of a table for a repair built anew of index and BLOB files whose headers
// could not be read. Nothing of it is on disk until the repair writes the table.
struct TRebuiltHeaders {
  enum class TIndex : uint8_t {
    Read,
    // A fresh header over the definitions of the descriptor area; the indexes have no pages.
    DefinitionsKept,
    // A fresh header with the default primary and full-text indexes only; the secondary
    // indexes are lost. The indexes have no pages.
    DefaultIndexes,
  };
  TIndex Index = TIndex::Read;
  // The BLOB file's header was made anew over the whole blocks the file holds.
  bool Blob = false;
  int32_t BlobBlocks = 0;
};

class TDataTable : public IDataTable {
 public:
  // A closed table of the database with the flags it will open with.
  TDataTable(TDataDirectory& Database, const std::string& TableName, bool Exclusive, bool Temporary,
             bool ReadOnly);
  // Closes as a last close (outside any transaction), then frees files, bitmaps and password.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- Life cycle and files -------------------------------------------------------------------

  // Counts a cursor unless NoCount; the first open opens the files: a missing index file is
  // made anew (IndexRecreated), a lock slot is taken when the table is shared and writable, and
  // any failure closes the files again and passes on with the count unchanged. With
  // RebuildHeaders (a repair) an index or BLOB file whose header or definitions cannot be read
  // opens with new ones in memory instead of failing (RebuiltHeaders).
  void Open(bool NoCount, bool RebuildHeaders = false);
  // Uncounts a cursor; the last close outside a transaction writes or (DiscardTemporary on a
  // temporary table) drops the cached changes of an exclusive table, releases every lock and
  // closes the files. The files are closed also when writing fails, which then passes on.
  void Close(bool DiscardTemporary);
  // A recovery of this process is about to take back the renames of a swap that a dead process
  // made of this table's files: the files the table has open (which it opened after those
  // renames) are to go back to the names they had, which no file open anywhere may be given.
  // CloseFilesForSwapUndo closes them, the table staying open (false, closing nothing, when it
  // is inside a transaction, has written anything since it opened or holds a record or table
  // lock or a semaphore, which live in the data file); afterwards
  // ReopenFilesAfterSwapUndo opens the files that then carry the table's names, a failure
  // leaving them closed.
  bool CloseFilesForSwapUndo();
  void ReopenFilesAfterSwapUndo();
  // Creates the data, index and (with BLOB fields) BLOB files of a new table and leaves them
  // open with one count; a failure deletes what it made and passes on.
  void CreateFiles(const TTableDefinition& Definition);
  // Deletes the data and index files and the BLOB file when they exist (11010 without a data
  // file).
  void DeleteFiles();
  // Renames the existing files to Target's directory with the new name, or with ToBackup to the
  // new name's backup names (an older backup of a name is deleted first). A rename refused as
  // one across file systems copies, flushes and deletes instead. A failure puts the files
  // already renamed back and passes on.
  void RenameFiles(TDataDirectory& Target, const std::string& NewName, bool ToBackup);
  // Empties every open file and drops the cached units.
  void EmptyTable();
  // Empties the index file and drops its cached units.
  void EmptyIndexFile();
  // Writes the cached changes, then copies the index file to the table's index-backup name in
  // Database's directory; Database's journal holds the copy until RestoreIndexFile, so that a
  // crash before then leaves no copy behind.
  void BackupIndexFile(TDataDirectory& Database);
  // Unless KeepCurrent, copies that backup over the index file; with DeleteBackup deletes the
  // backup; otherwise, when Database is not the table's own, moves the backup into the table's
  // directory. The journal then forgets the copy.
  void RestoreIndexFile(TDataDirectory& Database, bool KeepCurrent, bool DeleteBackup);
  // Each file's name: the database path + the table name with its extension forced; the files
  // take the table's exclusive and read-only flags, the database's in-memory flag and, with
  // PropagateTemporary, the temporary flag.
  void SetFileNames(bool PropagateTemporary);
  // The structure check of the files (the index file is skipped when just re-created).
  void VerifyStructure();
  // Checks and, unless VerifyOnly, mends each open file, reporting through the cursor's log;
  // true when every file was sound.
  bool VerifyFiles(IDataCursor* Cursor, bool VerifyOnly);

  // ---- Locks ----------------------------------------------------------------------------------

  // 10258 for record 0, a record held already, or one not obtained after the retries. While the
  // table is locked nothing happens. Returns whether another process changed the table; the
  // read lock taken here stays held for the caller (ReadUnlock). Inside a transaction, a record
  // beyond the end the data file had when the transaction started (one the transaction
  // appended) is held in this table's sets only: no other process can reach it before the
  // commit, which takes the lock in the data file for such a record still held then.
  bool LockRecord(int32_t Record);
  // Inside a transaction the unlock is deferred to its end. 10242 for a record not held.
  void UnlockRecord(int32_t Record);
  // Unlocks every locked (or, with DeferredOnly, every deferred) record, from the last to the
  // first, then the table lock (or a deferred table unlock). Outside a transaction the records
  // held next to one another are given back in the data file with one call for each run.
  void UnlockAllRecords(bool DeferredOnly);
  // 10241 for a table locked already, holding records, or not obtained after the retries.
  bool LockTable();
  // Inside a transaction the unlock is deferred. 10242 when the table is not locked.
  void UnlockTable();
  // Semaphores 1 to 1024: true when locked / unlocked.
  bool LockSemaphore(int32_t Number);
  bool UnlockSemaphore(int32_t Number);
  void ReleaseSemaphores();
  // The lock file's table locks (nothing, false, without a lock slot or while the table is
  // locked): each lock returns whether another process changed the table. The read lock is one
  // for every cursor of the open table; while a cursor's operation on the table is under way
  // (BeginOperation), ReadUnlock leaves it held: a read nested in that operation (a filter
  // handler reading the table through another cursor) must not give back the lock the walk
  // around it relies on. The outermost operation's end gives it back, or the table's write
  // lock, which ends it.
  bool ReadLock();
  void ReadUnlock();
  // A cursor's navigation or read of the table begins or ends (TDataCursor::Synchronized).
  void BeginOperation() { ++operations_; }
  void EndOperation() { --operations_; }
  // Inside a transaction whose transaction lock this table holds, nothing: no change reaches
  // the files before the commit, which takes the write regions itself, and the transaction lock
  // keeps every other writer out, so a write lock around each change would only keep the
  // readers of other processes from the committed data they read meanwhile.
  bool WriteLock();
  void WriteUnlock();
  // Rereads the headers; drops the units of every file whose header another process changed.
  // When one changed, or the headers were read while nothing kept other writers out, undoes what
  // a dead process left in the database's journals and takes the headers again; answers whether
  // anything changed. Called with a lock of the table held: Fresh is the one the caller has just
  // taken for this access (a wait for a recovery gives it back meanwhile; a write lock says the
  // caller is about to write, which names the lock error of a wait that does not end), none when
  // the lock was held before (it is kept, as every other lock of the database).
  bool CheckForChanges(TFreshLock Fresh = TFreshLock::None);
  void MarkRecordLocked(int32_t Record);
  bool IsRecordLocked(int32_t Record) const;
  bool IsRecordUnlockDeferred(int32_t Record) const;
  bool IsTableLocked() const { return tableLocked_ || tableUnlockDeferred_; }
  // Hears each write lock and record lock taken and each released (a record's release inside a
  // transaction as it is deferred), in their order, for the tests of the order in which record
  // changes lock; none by default.
  void SetLockListener(TTableLockListener Listener) { lockListener_ = std::move(Listener); }
  bool IsSemaphoreLocked(int32_t Number) const { return semaphores_.IsSet(Number); }

  // ---- Writing --------------------------------------------------------------------------------

  // Nothing on a read-only table; inside a transaction only marks the chosen headers changed.
  // Otherwise writes the modified units, the changed (or forced) headers and definitions of each
  // open file, flushing the operating system's buffers when asked or when the session says so.
  void FlushBuffers(const TFlushOptions& Options);
  // Raises the cached change counter of each chosen open file and flags its header for writing.
  void MarkHeadersChanged(bool Data, bool Blob, bool Index);
  void DiscardBuffers(const TDiscardOptions& Options);
  void FlushOSBuffers();

  // ---- Transactions ---------------------------------------------------------------------------

  void StartTransaction();
  // The table's share of a commit, in steps that the database takes table by table: CommitKeep
  // has the database's journal keep the old bytes of every write the commit makes (a table-list
  // table takes its write lock first and keeps it), so that the journal writes those of all the
  // commit's tables at once, and tells whether the table has anything to write; CommitWrite writes
  // the cached changes; CommitStartSync has the disk start on the files written, when ForceFlush
  // or the session says so, and CommitSync then syncs them, once every table is written and every
  // table's disk writes are under way. Once the journal holds the commit whole, CommitEnd leaves
  // the transaction: it frees the write and transaction locks, trims the cache and lets the
  // deferred unlocks take effect. After a failure, which the journal undid, CommitFailed frees the
  // write lock and leaves the table in the transaction, its changes pending, for a retry or a
  // rollback.
  bool CommitKeep();
  void CommitWrite(bool ForceFlush);
  void CommitStartSync(bool ForceFlush);
  void CommitSync(bool ForceFlush);
  void CommitEnd();
  void CommitFailed();
  // Drops the cached changes, rereads the headers and leaves the transaction.
  void Rollback();
  // Outside a transaction: the deferred record and table unlocks that a refused unlock at the
  // end of an earlier one left pending are made.
  void GiveBackLeftLocks();

  // ---- Passwords ------------------------------------------------------------------------------

  // Takes the first session password whose cipher opens the stored value, asking the session's
  // password hook while none does (10498 when it declines).
  void CheckPassword(const TMD5Digest& Digest) override;
  // The header's password value for the session password of the text (asking the hook while
  // the session has none; 10498 when it declines); the table's password becomes it.
  TMD5Digest BuildPasswordDigest(const std::string& Password);
  // Stores the table-wide values; Info's password value is built from Password for an encrypted
  // table and zero otherwise.
  void SetTableInfo(TTableInfo Info, const std::string& Password);
  // 10498 for an encrypted table without a password.
  void EncryptBuffer(void* Buffer, int32_t Count) override;
  void DecryptBuffer(void* Buffer, int32_t Count) override;
  std::string GetTablePassword() const { return password_.Text(); }

  // ---- IDataTable -----------------------------------------------------------------------------

  std::string GetTableName() const override { return name_; }
  IDataDirectory* GetDatabase() const override;
  std::string GetDatabaseName() const override;
  TDataFile* GetDataFile() const override { return dataFile_.get(); }
  TIndexFile* GetIndexFile() const override { return indexFile_.get(); }
  TBlobFile* GetBlobFile() const override { return blobFile_.get(); }
  TDataTableLocks* GetTableLocks() const override { return lockSlot_; }
  int32_t GetLockSlotNumber() const override;
  bool IsExclusive() const override { return exclusive_; }
  bool InTransaction() const override { return inTransaction_; }
  bool GetWritten() const override { return changed_; }
  void SetWritten(bool Value) override { changed_ = Value; }
  bool IsRemote() const override;
  IWriteJournal* GetWriteJournal() const override;
  int32_t GetBlobBlockSize() const override { return dataFile_->GetBlobBlockSize(); }
  int32_t GetBlobBlockDataSize() const override { return GetBlobBlockSize() - 18; }
  int32_t GetIndexPageSize() const override { return dataFile_->GetIndexPageSize(); }
  int32_t GetIndexPageDataSize() const override { return GetIndexPageSize() - 13; }
  int32_t GetFieldCount() const override { return dataFile_->GetFieldCount(); }
  bool IsEncrypted() const override { return dataFile_->GetEncrypted(); }
  const FieldDescriptor& GetFieldDef(int32_t Position) const override {
    return dataFile_->GetFieldDef(Position);
  }
  const FieldDescriptor* FindFieldDef(int32_t Number) const override {
    return dataFile_->FindFieldDef(Number);
  }
  const IndexDescriptor& GetIndexDef(int32_t N) const override {
    return indexFile_->GetIndexDef(N);
  }
  // The next value of the session's last reply, which must be exactly Capacity bytes (15002
  // otherwise, and for a table that is not remote).
  int32_t ReadReplyParam(void* Buffer, int32_t Capacity) override;
  // A remote table's structure from the reply that opened its first cursor: its read-only and
  // files-read-only bytes (the second forcing the first), then the data header with the field
  // definitions, the index header with the index definitions, and the BLOB header.
  void ReadRemoteTableInfo();

  // ---- Properties and header values -----------------------------------------------------------

  TDataDirectory& Database() const { return database_; }
  TDataSession& Session() const;
  void SetTableName(const std::string& Value) { name_ = Value; }
  int16_t OpenCount() const { return openCount_; }
  int16_t UserOpenCount() const { return userOpenCount_; }
  void IncUserOpenCount() { ++userOpenCount_; }
  // Never below 0.
  void DecUserOpenCount() {
    if (userOpenCount_ > 0) --userOpenCount_;
  }
  bool Opened() const { return opened_; }
  void SetExclusive(bool Value) { exclusive_ = Value; }
  bool ReadOnly() const { return readOnly_; }
  bool FilesReadOnly() const { return filesReadOnly_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  // A statement's own result, open temporary and exclusive: no other process sees its files and
  // they go when it closes, so a crash leaves nothing anyone reads. Its writes are not journaled
  // and emptying it writes nothing at once.
  bool PrivateResult() const { return privateResult_; }
  void SetPrivateResult(bool Value);
  // The database's journal, nil for a remote or private result table.
  TDatabaseJournal* Journal() const;
  bool IndexRecreated() const { return indexRecreated_; }
  const TRebuiltHeaders& RebuiltHeaders() const { return rebuiltHeaders_; }
  bool HasBlobFields() const { return dataFile_->GetBlobFieldCount() > 0; }

  int32_t GetRecordCount() const { return dataFile_->GetRecordCount(); }
  void SetRecordCount(int32_t Value) { dataFile_->SetRecordCount(Value); }
  void IncRecordCount() { dataFile_->IncRecordCount(); }
  void DecRecordCount() { dataFile_->DecRecordCount(); }
  int32_t GetBlobFieldCount() const { return dataFile_->GetBlobFieldCount(); }
  int32_t GetRecordSize() const { return dataFile_->GetRecordSize(); }
  uint32_t GetLocaleId() const { return dataFile_->GetLocaleId(); }
  int32_t GetLastRecordID() const { return dataFile_->GetLastRecordID(); }
  void SetLastRecordID(int32_t Value) { dataFile_->SetLastRecordID(Value); }
  int32_t NextRecordID() { return dataFile_->IncLastRecordID(); }
  int32_t GetLastAutoInc() const { return dataFile_->GetLastAutoInc(); }
  void SetLastAutoInc(int32_t Value) { dataFile_->SetLastAutoInc(Value); }
  int32_t NextBlobVersion() { return dataFile_->NextBlobVersion(); }
  int32_t GetFreeRecord() const { return dataFile_->GetFreeRecord(); }
  void SetFreeRecord(int32_t Value) { dataFile_->SetFreeRecord(Value); }
  int32_t GetIndexCount() const { return indexFile_->GetIndexCount(); }
  // Changes at every write of an index definition: a description made from GetIndexDef(N) holds
  // while the stamp it was made under is the current one.
  uint64_t IndexDefsStamp() const { return indexFile_->IndexDefsStamp(); }
  int32_t GetRootPage(int32_t N) const { return indexFile_->GetRootPage(N); }
  void SetRootPage(int32_t N, int32_t Value) { indexFile_->SetRootPage(N, Value); }
  int32_t GetAuxPage(int32_t N) const { return indexFile_->GetAuxPage(N); }
  void SetAuxPage(int32_t N, int32_t Value) { indexFile_->SetAuxPage(N, Value); }
  int32_t GetFreePage() const { return indexFile_->GetFreePage(); }
  void SetFreePage(int32_t Value) { indexFile_->SetFreePage(Value); }
  int32_t GetFreeBlock() const { return blobFile_->GetFreeBlock(); }
  void SetFreeBlock(int32_t Value) { blobFile_->SetFreeBlock(Value); }

 private:
  [[noreturn]] void RaiseError(uint16_t Code) const;
  void FirstOpen(bool RebuildHeaders);
  // CheckForChanges without the journals' recovery.
  bool RefreshFromFiles();
  void OpenIndexFile(bool RebuildHeaders);
  void OpenBlobFile(bool RebuildHeaders);
  // Everything a last close does after the cached changes were written or dropped.
  void ReleaseAndCloseFiles();
  // Releases every record, table and semaphore lock and the lock-file locks, quietly.
  void ReleaseAllLocksQuietly();
  void CloseFilesQuietly();
  // Writes the cached changes whether or not the table is in a transaction, and ends them in the
  // database's journal; a failure puts the files back as they were (the journal's undo) and
  // passes on.
  void WriteCachedChanges(const TFlushOptions& Options);
  // Writes each open file's header, modified units and definitions, syncing each file written
  // when asked (or when the session says so): the old bytes kept and written to the journal
  // first (KeepOldBytes), then the files written (WriteKeptFiles) and synced (SyncWrittenFiles).
  void WriteFiles(const TFlushOptions& Options);
  // Has the database's journal keep, without writing them yet, the old bytes of every header and
  // run of units that WriteKeptFiles will write; true when a file has something to write.
  bool KeepOldBytes(const TFlushOptions& Options);
  void WriteKeptFiles(const TFlushOptions& Options);
  // Asks the disk to start writing every file written since its last sync (no wait), so that
  // the syncs of SyncWrittenFiles overlap.
  void StartSyncs();
  void SyncWrittenFiles();
  // Forgets the images the journal had rendered for writes that did not come.
  void DropRenderedRuns();
  // At a rollback in a table-list transaction: the slot's write lock, when a commit's refused
  // release left it held, then its transaction byte.
  void GiveBackTransactionLocks();
  void TrimFiles();
  // Grows the record bitmaps to at least the data file's units + 1 and Record (a step of records
  // at a time), and the span of the held records to Record: called before Record joins one of
  // the held sets.
  void SizeRecordBitmaps(int32_t Record = 0);
  // The records of one of the held sets (lockedRecords_, deferredUnlocks_, unsharedLocks_),
  // ascending, searched for in their span only.
  std::vector<int32_t> HeldRecords(const TRecordsBitmap& Bitmap) const;
  // Forgets the span once none of the held sets holds a record.
  void NarrowHeldSpan();
  // Whether UnlockRecord would give back Record's lock in the data file now: a record held, outside
  // a transaction, whose lock is not this table's alone, in a table not locked whole.
  bool LockedInDataFile(int32_t Record) const;
  // The records held whose locks are taken in the data file, ascending.
  std::vector<int32_t> RecordsLockedInDataFile() const;
  // Whether this table's writes take its transaction byte: outside transactions, unless the
  // database holds every transaction byte already.
  bool WritesTakeTransactionByte() const;
  bool HasLockFileLocks() const;
  // Gives back the read lock the table's slot holds before it takes its write lock.
  void EndReadLockForWrite();
  // Whether this table holds its transaction lock (its own byte or, through the database, every
  // slot's).
  bool HoldsTransactionLock() const;
  // Whether what this process holds keeps every other process from writing the table's files
  // now: an exclusive open, the table lock, or a lock of the table in the lock file.
  bool WritersKeptOut() const;
  // Whether Record lies past the data file's end as of transactionLastUnit_, where no other
  // process or session can reach it while the transaction (or the write lock) lasts.
  bool UnreachableByOthers(int32_t Record) const;
  // At the end of a commit or of the write lock: the records still held that only this table's
  // sets held take their locks in the data file, now that others can reach them.
  void ShareHeldRecordLocks();
  // The open files, the BLOB file only with BLOB fields.
  std::vector<TBufferedFile*> OpenFiles() const;
  // A name of this table's files in a directory, with its extension forced to Extension.
  std::string FileNameIn(const TDataDirectory& Directory, const std::string& Extension) const;

  TDataDirectory& database_;
  int16_t openCount_ = 0;
  int16_t userOpenCount_ = 0;
  std::string name_;
  bool opened_ = false;
  bool exclusive_;
  bool readOnly_;
  // The read-only flag asked for at creation (the database's); the open files may add theirs.
  bool askedReadOnly_;
  bool filesReadOnly_ = false;
  bool temporary_;
  bool privateResult_ = false;
  TDataTableLocks* lockSlot_ = nullptr;
  TRecordsBitmap lockedRecords_;
  TRecordsBitmap deferredUnlocks_;
  // The records of the two sets above whose lock is not taken in the data file (LockRecord).
  TRecordsBitmap unsharedLocks_;
  // Every record of the three sets above lies from heldFirst_ to heldLast_ (0: none), so that a
  // commit of a few records of a large table does not search all its records for them.
  int32_t heldFirst_ = 0;
  int32_t heldLast_ = 0;
  // The data file's last unit when the transaction started, or (outside one) the write lock.
  int32_t transactionLastUnit_ = 0;
  bool tableLocked_ = false;
  bool tableUnlockDeferred_ = false;
  // The cursors' operations on the table under way, nested ones included.
  int32_t operations_ = 0;
  TRecordsBitmap semaphores_;
  TTableLockListener lockListener_;
  std::unique_ptr<TDataFile> dataFile_;
  std::unique_ptr<TIndexFile> indexFile_;
  std::unique_ptr<TBlobFile> blobFile_;
  // The record lock bytes this table holds in the data file.
  TRecordLockBytes recordBytes_;
  bool indexRecreated_ = false;
  TRebuiltHeaders rebuiltHeaders_;
  bool inTransaction_ = false;
  // The headers in memory were read while nothing kept other writers out (at the first open, or
  // when they were read again unlocked): a writer may have been half way through a commit, its
  // header written first, and may have died since without moving its change counter again, or
  // a recovery and later commits may have brought the counters back to the values read. The next
  // lock searches for dead writers' journals and takes the headers anew, whatever the counters
  // say. Also set while that search runs, so that a failure of it leaves the headers untrusted.
  bool headersUnverified_ = false;
  bool changed_ = false;
  // The BLOB file was open when CloseFilesForSwapUndo closed the files.
  bool reopenBlobFile_ = false;
  TDataPassword password_;
};

}  // namespace tablestore
