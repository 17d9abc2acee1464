// TDataDirectory: transactions over the database's open tables.
//
// A table-list transaction takes each table's own transaction lock, in ascending lock-slot order
// so that two processes locking overlapping sets cannot deadlock; an all-tables transaction takes
// the whole database's transaction lock. While one runs the tables keep their changes cached;
// commit writes them (an all-tables commit under the write regions of every slot), rollback drops
// them.
#include <algorithm>

#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

std::vector<TDataTable*> TDataDirectory::ListedTables() const {
  std::vector<TDataTable*> tables;
  tables.reserve(tables_.size());
  for (const auto& table : tables_) tables.push_back(table.get());
  return tables;
}

void TDataDirectory::LockAllForTransactions() {
  locks_->TransLockAll();
  allTransLocked_ = true;
}

void TDataDirectory::UnlockAllForTransactions() {
  locks_->TransUnlockAll();
  allTransLocked_ = false;
}

std::exception_ptr TDataDirectory::RollbackTables(const std::vector<TDataTable*>& Tables,
                                                  bool LastFirst) {
  std::exception_ptr failure;
  const auto rollback = [&failure](TDataTable* Table) {
    KeepingFirstFailure(failure, [Table] { Table->Rollback(); });
  };
  if (LastFirst) {
    std::for_each(Tables.rbegin(), Tables.rend(), rollback);
  } else {
    std::for_each(Tables.begin(), Tables.end(), rollback);
  }
  return failure;
}

void TDataDirectory::GiveBackLeftLocks() {
  if (backupRunning_) return;
  GiveBackLeftLocksNow();
}

void TDataDirectory::GiveBackLeftLocksNow() {
  if (remote_ || inTransaction_) return;
  for (const auto& table : tables_) Quietly([&table] { table->GiveBackLeftLocks(); });
  for (int32_t slot = 1; slot <= locks_->SlotCount(); ++slot) {
    TDataTableLocks& locks = locks_->Slot(slot);
    if ((locks.OwnHeld() & (kHeldTransaction | kHeldWrite)) == kHeldTransaction) {
      Quietly([&locks] { locks.TransUnlock(); });
    }
  }
  if ((locks_->HeldAll() & kHeldWrite) != 0) Quietly([this] { locks_->WriteUnlockAll(); });
  if (allTransLocked_) Quietly([this] { UnlockAllForTransactions(); });
}

void TDataDirectory::StartTransaction(const std::vector<std::string>* Tables, bool NoRequest) {
  if (readOnly_ || inTransaction_) return;
  if (remote_ && !NoRequest) RemoteStartTransaction(Tables);
  GiveBackLeftLocks();
  if (Tables != nullptr && !Tables->empty()) {
    StartTableListTransaction(*Tables);
  } else {
    StartAllTablesTransaction();
  }
  inTransaction_ = true;
}

void TDataDirectory::StartTableListTransaction(const std::vector<std::string>& Tables) {
  try {
    for (const std::string& name : Tables) {
      int32_t position = 0;
      if (!FindOpenTable(name, position)) OpenTable(name, {.NoCount = true});
    }
  } catch (...) {
    FreeClosedTables();
    throw;
  }
  std::vector<TDataTable*> ordered = ListedTables();
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](TDataTable* A, TDataTable* B) { return CompareTableLockSlot(*A, *B) < 0; });
  transactionTables_ = ordered;
  tableListTransaction_ = true;
  try {
    for (TDataTable* table : ordered) table->StartTransaction();
  } catch (...) {
    RollbackTables(ordered, true);
    transactionTables_.clear();
    tableListTransaction_ = false;
    Quietly([this] { FreeClosedTables(); });
    throw;
  }
}

void TDataDirectory::StartAllTablesTransaction() {
  tableListTransaction_ = false;
  // While a backup or restore of this object runs, the lock is its own: refused as taken.
  if (backupRunning_) RaiseTableError(STORE_TRANSLOCK, "");
  if (!remote_) LockAllForTransactions();
  const std::vector<TDataTable*> tables = ListedTables();
  try {
    for (TDataTable* table : tables) table->StartTransaction();
  } catch (...) {
    RollbackTables(tables, false);
    if (!remote_) Quietly([this] { UnlockAllForTransactions(); });
    throw;
  }
}

void TDataDirectory::CommitTables(const std::vector<TDataTable*>& Tables, bool ForceFlush) {
  TDatabaseJournal* journal = remote_ ? nullptr : journal_.get();
  if (journal != nullptr) journal->SetDurable(ForceFlush || session_.GetForceBufferFlush());
  const std::vector<const IDataTable*> scope(Tables.begin(), Tables.end());
  try {
    // The old bytes of every table go to the journal in one write (synced once for a flushed
    // commit) before the first table write; the files are synced once all are written.
    bool kept = false;
    for (auto table = Tables.rbegin(); table != Tables.rend(); ++table) {
      kept = (*table)->CommitKeep() || kept;
    }
    if (kept && journal != nullptr) journal->WritePrepared();
    for (auto table = Tables.rbegin(); table != Tables.rend(); ++table) {
      (*table)->CommitWrite(ForceFlush);
    }
    for (auto table = Tables.rbegin(); table != Tables.rend(); ++table) {
      (*table)->CommitStartSync(ForceFlush);
    }
    for (auto table = Tables.rbegin(); table != Tables.rend(); ++table) {
      (*table)->CommitSync(ForceFlush);
    }
    // The commit point: every table's changes are in its files, and the journal says so.
    if (journal != nullptr) journal->Commit(scope);
  } catch (...) {
    // No table keeps part of the commit: what was written goes back, and the transaction runs
    // on with its changes pending, for a retry or a rollback.
    if (journal != nullptr && !journal->Undo(scope)) recoveryDue_ = true;
    for (TDataTable* table : Tables) Quietly([table] { table->CommitFailed(); });
    throw;
  }
  for (auto table = Tables.rbegin(); table != Tables.rend(); ++table) (*table)->CommitEnd();
}

void TDataDirectory::Commit(bool ForceFlush, bool NoRequest) {
  if (readOnly_ || !inTransaction_) return;
  if (remote_ && !NoRequest) RemoteCommit(ForceFlush);
  if (tableListTransaction_) {
    CommitTables(transactionTables_, ForceFlush);
  } else {
    const std::vector<TDataTable*> tables = ListedTables();
    if (!remote_) locks_->WriteLockAll();
    try {
      CommitTables(tables, ForceFlush);
    } catch (...) {
      // The transaction runs on, still holding the database's transaction lock.
      if (!remote_) Quietly([this] { locks_->WriteUnlockAll(); });
      throw;
    }
    if (!remote_) {
      locks_->WriteAndTransUnlockAll();
      allTransLocked_ = false;
    }
  }
  inTransaction_ = false;
  tableListTransaction_ = false;
  transactionTables_.clear();
  GiveBackLeftLocks();
  FreeClosedTables();
}

void TDataDirectory::Rollback(bool NoRequest) {
  if (readOnly_ || !inTransaction_) return;
  if (remote_ && !NoRequest) RemoteRollback();
  std::exception_ptr failure;
  if (tableListTransaction_) {
    failure = RollbackTables(transactionTables_, true);
  } else {
    failure = RollbackTables(ListedTables(), true);
    if (!remote_) {
      // A commit whose release at its end was refused left the write lock held too. Each is
      // given back whatever the other does.
      if ((locks_->HeldAll() & kHeldWrite) != 0) {
        KeepingFirstFailure(failure, [this] { locks_->WriteUnlockAll(); });
      }
      KeepingFirstFailure(failure, [this] { UnlockAllForTransactions(); });
    }
  }
  inTransaction_ = false;
  tableListTransaction_ = false;
  transactionTables_.clear();
  GiveBackLeftLocks();
  KeepingFirstFailure(failure, [this] { FreeClosedTables(); });
  if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::CommitPending() {
  if (inTransaction_) Commit(true);
}

void TDataDirectory::FreeClosedTables() {
  std::exception_ptr failure;
  const std::vector<TDataTable*> tables = ListedTables();
  for (auto entry = tables.rbegin(); entry != tables.rend(); ++entry) {
    TDataTable* table = *entry;
    if (table->OpenCount() > 0 || table->InTransaction()) continue;
    KeepingFirstFailure(failure, [this, table] { CloseTable(table, {.DiscardTemporary = true}); });
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tablestore
