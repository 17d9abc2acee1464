// TlumAttachedView: what a record store (TlumCommon) asks of the tables attached to it.
//
// A store keeps its records for every table attached to it, and after a change to the records
// brings each open table in step: its cursor when the store is emptied, its indexes when a
// record is stored, changed or deleted. The store sees those tables only through this
// interface, which the in-memory table implements: the store is built beneath the table and
// never calls into the rest of it. The store's owner, the table that made it, also gives the
// field definitions that the record layout is computed from.
//
// Ownership: the store does not own its views; a table takes itself off the attach list before
// it goes. Thread-safety: the store calls every operation under its own lock, on the thread of
// the table whose operation it serves (the origin), which may be another table's. The index
// upkeep for another table's change (MaintainIndexes, RebuildIndexes with Origin false,
// MarkIndexesDirty, ForgetInIndexes) reads and writes only what the lock guards: the records,
// the layout and the table's indexes, never its cursor or dataset state, so that tables attached
// to one store may run on different threads. Closing, refreshing, emptying the cursor and
// bringing the indexes in step with their definitions are uses of the table itself, made on the
// calling thread. Failures of an operation pass through the store to its caller.
#pragma once

#include <cstdint>
#include <vector>

#include "memtable/lum_references.h"
#include "memtable/lum_types.h"

class TDataSet;

namespace memtable {

// A record moved within an index by the upkeep of an edit: taken out of References at From
// (-1: it was not listed) and put in at To (-1: not yet, or not listed any more). Undone in
// reverse order, the moves leave every index as it was.
struct TlumIndexMove {
  TlumReferences* References;
  TlumRecord* Record;
  int32_t From;
  int32_t To;
};

class TlumAttachedView {
 public:
  // --- The table as a dataset ---
  // Whether it is open, closing and refreshing it, and the owner's field definitions and
  // fields for the layout.
  virtual TDataSet& ViewDataSet() = 0;
  // Bytes of the calculated-field area in a record (the owner's, for the layout).
  virtual int32_t CalcAreaSize() = 0;
  // Offers a field's layout flags (variable-length, compressed) to the table's setup handler,
  // which may change them; nothing when the table has none.
  virtual void SetupField(int32_t FieldNo, uint8_t& FieldFlags) = 0;

  // --- Keeping an open table in step with the records ---
  // The store is about to be emptied: the table leaves any edit, drops its buffered records,
  // empties its indexes and stands before the first record.
  virtual void ResetCursorForEmpty() = 0;
  // Origin: the rebuild serves this table's own operation, and keeps its cursor within the
  // current index; else only the references are rebuilt.
  virtual void RebuildIndexes(bool Origin) = 0;
  virtual void MarkIndexesDirty() = 0;
  // Brings the indexes in step with the table's index definitions.
  virtual void SyncIndexes() = 0;
  // Keeps every index of the table in step with one change (kStatusInserted, kStatusModified or
  // kStatusDeleted) of the stored Record; NewRecord holds the new values of a modify; Origin
  // tells whether the change was made on this table, and Position is then its cursor position
  // (-1 on the others). The moves of an edit are noted in Moves, so that a failure on another
  // table can undo them.
  virtual void MaintainIndexes(uint8_t Operation, TlumRecord* Record, bool Origin, int32_t Position,
                               TlumRecord* NewRecord, std::vector<TlumIndexMove>& Moves) = 0;
  // Takes a record out of every index of the table.
  virtual void ForgetInIndexes(const TlumRecord* Record) = 0;

  // --- The store itself ---
  // The store is going (its owner is destroyed): the table closes and makes a store of its own.
  virtual void OwnerStoreGone() = 0;

 protected:
  ~TlumAttachedView() = default;
};

}  // namespace memtable
