// The lock bytes of records that one open table holds in its data file, kept as the runs of
// records it locked them in.
//
// Record n's lock is the byte n places below the top of the data file's record area: a record
// locked, and so held against every other process and every other open table of this process,
// is one whose byte is held. The system keeps a process's byte locks of a file in one list,
// adjacent ranges joined, and walks all of it at every lock call: each call costs as many steps
// as there are separate ranges, besides the call itself. A transaction that changes many records
// scattered over a table would so take time growing with the square of the records. Inside a
// transaction, where the lock bytes are given back together at its end, a table therefore holds
// its bytes in at most kMostSpans separate spans: a record past them is locked together with the
// records between it and the nearest span, or the two spans nearest each other are joined,
// whichever locks fewer records that were not asked for; and a span that grows so takes in, on
// its far side, as many records again as the table holds (up to the next span or the table's
// end), so that a change walking on over the table meets records held already, the calls for
// its records growing only with their logarithm. So every record changed is held from its lock
// to the end of the transaction, as one locked alone would be; until then other users also find
// the records between and beyond such spans locked. Fewer spans than that, and every lock
// outside a transaction, lock each record alone.
//
// Ownership: the open table owns this object, which refers to the table's data file. Threads: as
// the table's. Nothing here raises: every call answers whether the system did what was asked,
// and what it refused to give back stays recorded as held (and is given back by a later call).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tablestore/storage/data_file.h"

namespace tablestore {

class TRecordLockBytes {
 public:
  // The separate spans a transaction's lock bytes are kept in at most.
  static constexpr int32_t kMostSpans = 64;
  // The runs whose bytes one call gives back at most.
  static constexpr size_t kMostRunsAtOnce = 4096;

  explicit TRecordLockBytes(TDataFile& File) : file_(File) {}

  // Whether Record's byte is held.
  bool Covers(int32_t Record) const;
  // Holds Record's byte, locking it when it is not held yet (one try). Reach 0 locks Record
  // alone (outside a transaction); else (inside one) records up to Reach (the table's last as the
  // transaction began) may be taken in with it, as the header says. False when refused.
  bool Lock(int32_t Record, int32_t Reach);
  // Gives back Record's byte, held (alone or within a run); false when it is not held or the
  // system refuses.
  bool Unlock(int32_t Record);
  // Gives back every byte held but those of the records Kept (ascending), runs one next to the
  // other with one call; false when the system refused any of them (those stay held).
  bool Release(const std::vector<int32_t>& Kept);
  // Gives back every byte held, quietly.
  void ReleaseAll() { Release({}); }
  // Forgets the bytes: the file was closed, which gave them back.
  void Forget();
  bool Empty() const { return runs_.empty(); }

 private:
  using TRuns = std::map<int32_t, int32_t>;

  // The run holding Record's byte, runs_.end() when none does.
  TRuns::const_iterator RunHolding(int32_t Record) const;
  // Gives back the records of Part, within one run held, the rest of that run kept; false when
  // the system refused (all stays held).
  bool UnlockPart(TRecordRun Part);
  // Locks the records of Run, none of them held, as one range and records it; false when
  // refused.
  bool LockRun(TRecordRun Run);
  void AddRun(TRecordRun Run);
  void RemoveRun(int32_t First);
  // Records or forgets the gap between the run at Run and the next one (none when they touch).
  void NoteGapAfter(TRuns::const_iterator Run);
  void ForgetGapAfter(TRuns::const_iterator Run);
  // Locks Record, none of whose neighbours' spans holds it, so that the spans stay within
  // kMostSpans: together with the gap to its nearest span and the records beyond it up to Reach,
  // or alone and then the smallest gap between two spans. False when Record itself could not be
  // locked.
  bool LockJoining(int32_t Record, int32_t Reach);
  // Gives back the runs (each a whole run held) with one call, else one by one; false when any
  // stays held.
  bool GiveBack(const std::vector<TRecordRun>& Runs);

  TDataFile& file_;
  // Every range locked, by its first record: the last record of each.
  TRuns runs_;
  // The gaps between spans (records of no run between two runs that do not touch), by length
  // and first record: one fewer than the spans.
  std::set<std::pair<int32_t, int32_t>> gaps_;
  // The records of all runs.
  int64_t held_ = 0;
};

}  // namespace tablestore
