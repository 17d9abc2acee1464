// The lock file of a database ("store.lck") and the table-level locks between processes.
//
// The lock file lists the database's table names, which gives each table a lock slot; its byte
// ranges far beyond its end carry the table read, write and transaction locks of every user and
// the whole-database write and transaction locks. TDataDirectoryLocks is the lock file of one
// open database; TDataTableLocks is one table's slot, shared by all opens of the table in the
// process, whose flags say which locks this process holds. Record locks, the lock of a single
// whole table and semaphores live in the data file instead.
//
// A lock is tried with the engine's retry count and wait time (the list's own lock with 32768
// retries 3 milliseconds apart); a reader draws a random byte of the region before every try.
// When the lock file or the database directory is read-only, locking is switched off: every
// lock then succeeds without locking anything, the list is neither read nor written, and the
// database is read-only (LockingDisabled). Any other trouble with the lock file, a damaged list
// included, raises 10221 (reading the list) or 10223 (changing it).
//
// Every lock taken is given back on every path. A release the operating system refuses is tried
// again at once a few times; one still refused raises and keeps its flag, so that the next
// unlock, the next lock of the list or the object's end gives it back. The region stays
// recorded as held meanwhile, as the system holds it: forgetting it would let this process take
// a range that other processes are still refused. The lock file stays open while this object
// holds any region of it.
//
// Ownership: the open database owns its TDataDirectoryLocks, which owns its file and every slot.
// Threads: one database object is used by one thread at a time; several database objects of the
// process on one directory share the lock file's file object, whose ranges refuse each other as
// another process's would. Waiting between tries blocks the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tablestore/storage/engine_file.h"

namespace tablestore {

class IDataDirectory;
class TDataDirectoryLocks;

// The flags of TDataTableLocks::Held.
constexpr uint8_t kHeldRead = 1;
constexpr uint8_t kHeldWrite = 2;
constexpr uint8_t kHeldTransaction = 4;

class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& Owner, int32_t SlotNumber, const std::string& TableName);

  TDataDirectoryLocks& Owner() const { return owner_; }
  // From 1.
  int32_t SlotNumber() const { return slotNumber_; }
  const std::string& TableName() const { return tableName_; }
  uint8_t Held() const { return held_; }

  // False when this process holds any lock of the table already; else takes a read lock (10225
  // when it cannot) and answers true.
  bool ReadLock();
  // Releases a held read lock (10226 when it cannot, and the flag stays).
  void ReadUnlock();
  // False when the table is write-locked already. With WithTransaction the table's transaction
  // byte is taken first unless held; then the whole table region. Answers whether this call took
  // the transaction byte; on failure releases what it took and raises 10227.
  bool WriteLock(bool WithTransaction);
  // Releases a held write lock and, with WithTransaction, the transaction byte (10228). A flag
  // that stands for a whole-database lock (set by WriteLockAll or TransLockAll) is that lock's
  // to give back: nothing is released for it here.
  void WriteUnlock(bool WithTransaction);
  // One try of the write lock without the transaction byte, never waiting: false when anyone
  // else (another process, or another database object of this one) holds a lock of the region.
  // True, taking nothing, when this object holds the write lock already or locking is disabled.
  bool TryWriteLock();
  // False when the transaction byte is held; else takes it (10229) and answers true.
  bool TransLock();
  // Releases a held transaction byte (10230); nothing for the flag of a whole-database lock.
  void TransUnlock();
  // The flags of the locks the slot holds itself, not as part of a whole-database lock (the
  // system refuses a whole-database lock over one of the slot's own of that kind, and the slot
  // takes none under one).
  uint8_t OwnHeld() const;

 private:
  friend class TDataDirectoryLocks;

  int64_t RegionStart() const;
  int64_t TransactionByte() const;
  [[noreturn]] void Raise(uint16_t Code) const;

  TDataDirectoryLocks& owner_;
  int32_t slotNumber_;
  std::string tableName_;
  uint8_t held_ = 0;
  uint16_t readSlot_ = 0;
};

class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(IDataDirectory& Database);
  // Gives back the locks this object and its slots still hold, then closes the file.
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Creates the lock file with the database's tables when it is missing (made whole under another
  // name and put in place by a rename that replaces nothing, so that no opener finds it
  // half-written and processes that find it missing at once keep one list), opens it shared (up
  // to 11 attempts 100 milliseconds apart) and reads the list. A file without a whole list (a
  // power cut tore it) is made anew when no one else has it open, else waited for (up to 11
  // times about 100 milliseconds, the file let go meanwhile) and then refused with 10221.
  // Nothing when it is open with its list read.
  void Open();
  // The table's slot, appended to the list when the table is new to it; 9480 once 4096 tables
  // are listed, 10223 before the lock file was opened.
  TDataTableLocks& GetTableLocks(const std::string& TableName);
  // The whole-database transaction lock, and every slot's transaction flag (10229 / 10230).
  // Nothing when this object holds it already: a rollback's release of it was refused.
  void TransLockAll();
  void TransUnlockAll();
  // The whole-database write lock, and every slot's write flag (10229 / 10230), a read lock a
  // slot holds given back first. Nothing when this object holds it already: a commit whose
  // release of it was refused is retried.
  void WriteLockAll();
  void WriteUnlockAll();
  // Both whole-database locks at the end of a commit, given back together where one call can
  // (else as WriteUnlockAll, then TransUnlockAll).
  void WriteAndTransUnlockAll();
  // The whole-database locks this object holds (kHeldWrite, kHeldTransaction).
  uint8_t HeldAll() const { return heldAll_; }
  // The journal-recovery region, one region's size below every table region (nothing is stored
  // there). Whoever undoes what a dead process left in a journal holds all of it (TryRecoveryLock)
  // from before it opens the journal until the journal is deleted, and lets the journal go before
  // the region: two recoveries never run at once, and no recoverer holds a journal while anyone
  // else holds a byte of the region. An opener that finds journals held looks at them again under
  // one byte of the region (TryRecoveryLook, a byte drawn at random as a reader's, drawn again a
  // few times when another looker has it; EndRecoveryLook gives it back): a journal held during
  // that look is held by its owner, who is alive. Lookers never keep each other out; a recoverer
  // that finds the region looked at tries again later, as when a table lock stands in its way.
  // The region keeps no reader or writer out by itself: the recoverer also holds the write lock
  // of every table the journal names while it undoes it, and whoever waits for a recovery holds
  // not the read or write lock it has just taken meanwhile; the locks of enclosing operations it
  // keeps, and a recovery that needs one of them waits (TDataDirectory::RecoverJournals).
  // TryRecoveryLock and TryRecoveryLook make one try each and never wait: false when the region
  // is held (by a recoverer, for a look; by a recoverer or a looker, for a recovery). Both are
  // true, taking nothing, while locking is disabled. RecoveryUnlock and EndRecoveryLook raise
  // 10224 when the release is refused (a look still held is then given back by the next look or
  // the object's end).
  bool TryRecoveryLock();
  void RecoveryUnlock();
  bool TryRecoveryLook();
  void EndRecoveryLook();
  // The journal-owner region, below the recovery region: the maker of a journal holds the byte of
  // its process and number ("store-<process>-<number>.jnl") from right after it made the journal
  // until it has deleted it or let it go. The system gives back all the locks a process holds on
  // its handle of the lock file at once, its table locks and the recovery region included: a
  // journal held while its owner's byte is free is one whose process is dying (its journal goes
  // in a moment, whenever the system closes it) or one a recoverer holds, never a live owner's.
  // TryJournalOwnerLock makes one try and never waits (true, taking nothing, while locking is
  // disabled); JournalOwnerUnlock raises 10224 when the release is refused. JournalOwnerHeld
  // tells whether anyone (another process, another database of this one) holds the byte, by one
  // try of it, given back at once; true while locking is disabled. A maker that meets that try
  // is refused the byte and takes another number.
  bool TryJournalOwnerLock(uint32_t Process, uint32_t Number);
  void JournalOwnerUnlock(uint32_t Process, uint32_t Number);
  bool JournalOwnerHeld(uint32_t Process, uint32_t Number);

  // True when locking is switched off: the lock file or the directory is read-only, and so is
  // the database.
  bool LockingDisabled() const { return lockingDisabled_; }
  IDataDirectory& Database() const { return database_; }
  TEngineFile& LockFile() { return lockFile_; }
  int32_t SlotCount() const { return static_cast<int32_t>(slots_.size()); }
  TDataTableLocks& Slot(int32_t Number) const {
    return *slots_.at(static_cast<size_t>(Number - 1));
  }
  int32_t ChangeCounter() const { return changeCounter_; }

  // Tries Lock up to Retries + 1 times, WaitTime milliseconds apart; true when one succeeded.
  static bool TryWithRetries(uint16_t Retries, uint16_t WaitTime,
                             const std::function<bool()>& Lock);
  // A random byte of a reader's region, 1 to 65534.
  static uint16_t DrawReadSlot();

 private:
  friend class TDataTableLocks;

  // What became of a creation of the lock file.
  enum class TMade : uint8_t {
    // Made with the current table list, this object's slots.
    Built,
    // Another creator was first: its list is to be read.
    Found,
    // The folder may not be written by this process.
    Refused,
  };

  [[noreturn]] void Raise(uint16_t Code) const;
  // Creates the file with the current table list: made whole under a name of this creator's own
  // and put in place by a rename that replaces nothing; where the file system cannot do that, by
  // CreateInPlace.
  TMade CreateLockFile();
  // Creates the file under its own name exclusively, writes the list and syncs it.
  TMade CreateInPlace();
  // Forgets the slots and the list read: a list that was never put in place.
  void ForgetList();
  void DisableLocking();
  // Reads the list if it changed; false when the file holds no whole list (no header, a length
  // that runs past the file or past any list, a name that runs past the list, fewer names than
  // the slots known): the caller decides what that means.
  bool ReadList();
  // Writes the list of the slots to File, which holds the first Known of them already: the new
  // names first, synced, then the counter and length, synced.
  void WriteList(TEngineFile& File, int32_t Known);
  // Makes the list anew from the database's tables, under the list's write lock, when provably
  // nobody else has it: no lock object of this process holds it, and no other process has the
  // file open. False, changing nothing, otherwise.
  bool RebuildListAlone();
  // Counts this object among the process's holders of the list (once its open succeeded), and
  // tells whether any lock object of the process holds the list of this file.
  void HoldList();
  bool ListHeldInProcess() const;
  void BuildListFromTables();
  void AppendSlot(const std::string& TableName);
  TDataTableLocks* FindSlot(const std::string& TableName) const;
  // The first byte of the list's own lock region.
  static int64_t ListLockStart();
  void ListReadLock();
  void ListReadUnlock();
  void ListWriteLock();
  void ListWriteUnlock();
  // Runs Work under the list's write lock, which is released whatever Work raises. A failure of
  // the engine other than a full database passes on as 10223; any other failure as it is.
  void UnderListWriteLock(const std::function<void()>& Work);
  // Inside a handler: raises the failure being handled as UnderListWriteLock passes it on.
  [[noreturn]] void RaiseListWriteFailure() const;
  // Reads the list at open: a file without a whole list gets the current table list when this
  // opener is provably alone with it (RebuildListAlone). False when it is not.
  bool ReadListAtOpen();
  // Sets (Value) or clears the flags of the whole-database locks in Flag, held or given back, on
  // every slot and in heldAll_.
  void SetHeldAll(uint8_t Flag, bool Value);
  struct TLockSpan {
    int64_t Start;
    int64_t Length;
  };
  // The whole-database transaction region (Flag kHeldTransaction) or write region (kHeldWrite).
  static TLockSpan AllSlotsSpan(uint8_t Flag);
  // Locks (Lock) or releases the whole-database region of Flag and sets or clears Flag on every
  // slot; a refusal raises Code.
  void LockAllSlots(bool Lock, uint8_t Flag, uint16_t Code);
  // Releases a region this object holds, trying a refused release again a few times; false
  // when the system still refuses it.
  bool GiveBack(int64_t Start, int64_t Length);
  // Releases two regions this object holds with one call to the system, tried once: false, and
  // both still held, when the process's lock file handle holds another range between them or the
  // call is refused (the caller then gives them back one by one).
  bool GiveBackTogether(const TOsRange& First, const TOsRange& Second);
  // Releases the list's own locks still held; false while one of them is still refused.
  bool GiveBackListLocks();
  // Releases, quietly, every lock this object and its slots hold, clearing the flag of each one
  // given back; false while one is still refused.
  bool ReleaseHeldLocks();

  IDataDirectory& database_;
  TEngineFile lockFile_;
  int32_t changeCounter_ = 0;
  bool listRead_ = false;
  // The file object this object counts itself a holder of the list of (HoldList), nil before.
  const TBaseFile* heldList_ = nullptr;
  // The byte drawn for the list's read lock, and the list's locks held (kHeldRead, kHeldWrite).
  uint16_t readSlot_ = 0;
  uint8_t listHeld_ = 0;
  // The byte of the recovery region a look holds (TryRecoveryLook), 0 when none.
  uint16_t lookSlot_ = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> slots_;
  bool lockingDisabled_ = false;
  // The whole-database locks this object holds (kHeldWrite, kHeldTransaction).
  uint8_t heldAll_ = 0;
};

}  // namespace tablestore
