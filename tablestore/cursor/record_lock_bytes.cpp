/*
 * Locks and unlocks ranges of records through the data file and mirrors what the system granted in
 * three structures that must change together: the runs, the gaps between them and the count of
 * records held. Lock takes a record alone or, once the spans are many, through LockJoining; Unlock
 * and Release give back whole runs or cut pieces out of them. The file call comes first and AddRun
 * or RemoveRun follows only on success, so a refusal leaves the records as they were.
 */
#include "tablestore/cursor/record_lock_bytes.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace tablestore {

namespace {

// How many gaps between spans a lock tries to join, the smallest first, when other users hold
// records in the smaller ones.
constexpr int kJoinTries = 3;

}  // namespace

// Runs do not overlap, so only the last one starting at or before Record can hold it. With runs
// 5..9 and 20..25, record 12 steps back to 5..9, which ends too early: none.
TRecordLockBytes::TRuns::const_iterator TRecordLockBytes::RunHolding(int32_t Record) const {
  auto after = runs_.upper_bound(Record);
  if (after == runs_.begin()) return runs_.end();
  --after;
  return after->second >= Record ? after : runs_.end();
}

bool TRecordLockBytes::Covers(int32_t Record) const {
  return RunHolding(Record) != runs_.end();
}

// Runs 5..9 and 20..25 give the pair (10, 10): ten records from record 10. The end iterator is
// accepted, so callers need not test for a missing prior run.
void TRecordLockBytes::NoteGapAfter(TRuns::const_iterator Run) {
  if (Run == runs_.end()) return;
  const auto next = std::next(Run);
  if (next == runs_.end() || next->first == Run->second + 1) return;
  gaps_.emplace(next->first - Run->second - 1, Run->second + 1);
}

// Rebuilds the pair from the two runs, so it must be called before either of them changes.
void TRecordLockBytes::ForgetGapAfter(TRuns::const_iterator Run) {
  if (Run == runs_.end()) return;
  const auto next = std::next(Run);
  if (next == runs_.end() || next->first == Run->second + 1) return;
  gaps_.erase({next->first - Run->second - 1, Run->second + 1});
}

// Run must overlap no run held. Adding 15..15 between 5..9 and 20..25 replaces the gap (10, 10) by
// (5, 10) and (4, 16).
void TRecordLockBytes::AddRun(TRecordRun Run) {
  const auto next = runs_.lower_bound(Run.First);
  const auto prior = next == runs_.begin() ? runs_.cend() : std::prev(next);
  ForgetGapAfter(prior);
  const auto added = runs_.emplace_hint(next, Run.First, Run.Last);
  NoteGapAfter(prior);
  NoteGapAfter(added);
  held_ += int64_t{Run.Last} - Run.First + 1;
}

// First must be the first record of a run. The gaps on both sides are forgotten before the erase,
// then noted as one.
void TRecordLockBytes::RemoveRun(int32_t First) {
  const auto run = runs_.find(First);
  const auto prior = run == runs_.begin() ? runs_.cend() : std::prev(run);
  ForgetGapAfter(prior);
  ForgetGapAfter(run);
  held_ -= int64_t{run->second} - run->first + 1;
  runs_.erase(run);
  NoteGapAfter(prior);
}

bool TRecordLockBytes::LockRun(TRecordRun Run) {
  if (!file_.LockRecords(Run)) return false;
  AddRun(Run);
  return true;
}

bool TRecordLockBytes::Lock(int32_t Record, int32_t Reach) {
  if (Covers(Record)) return true;
  // Touching runs count as one span: 1..3, 4..4 and 9..9 have one gap, hence two spans.
  const auto spans = static_cast<int32_t>(runs_.empty() ? 0 : gaps_.size() + 1);
  if (Reach == 0 || spans < kMostSpans) return LockRun({Record, Record});
  return LockJoining(Record, Reach);
}

bool TRecordLockBytes::LockJoining(int32_t Record, int32_t Reach) {
  const auto next = runs_.upper_bound(Record);
  const auto prior = next == runs_.begin() ? runs_.cend() : std::prev(next);
  // The records between Record and the span below it and the one above it.
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  const int64_t below = prior != runs_.end() ? int64_t{Record} - prior->second - 1 : kNone;
  const int64_t above = next != runs_.end() ? int64_t{next->first} - Record - 1 : kNone;
  const int64_t smallest = gaps_.empty() ? kNone : gaps_.begin()->first;
  // Joining the neighbour must cost no more unasked records than closing the smallest gap
  // anywhere.
  if (std::min(below, above) <= smallest) {
    // Joined to the nearer span, and on beyond Record as far again as the table holds.
    const int64_t beyond = std::max<int64_t>(held_, 1);
    TRecordRun joined{};
    if (below <= above) {
      // With 100 records held, a span ending at 500, the next starting at 550 and a large Reach,
      // record 510 gives min(610, Reach, 549) and locks 501..549. A Record past Reach still takes
      // itself in.
      const int64_t end = std::min({int64_t{Record} + beyond, std::max<int64_t>(Reach, Record),
                                    next != runs_.end() ? next->first - int64_t{1} : kNone});
      joined = {prior->second + 1, static_cast<int32_t>(end)};
    } else {
      const int64_t start = std::max({int64_t{Record} - beyond, int64_t{1},
                                      prior != runs_.end() ? prior->second + int64_t{1} : 1});
      joined = {static_cast<int32_t>(start), next->first - 1};
    }
    // Refused when another user holds a record in between or beyond: then only up to Record,
    // then alone.
    if (LockRun(joined)) return true;
    const TRecordRun close =
        below <= above ? TRecordRun{prior->second + 1, Record} : TRecordRun{Record, next->first - 1};
    // An equal range was refused just now, so it is not asked for again.
    if (close.First != joined.First || close.Last != joined.Last) {
      if (LockRun(close)) return true;
    }
  }
  if (!LockRun({Record, Record})) return false;
  // The set is sorted by length and a refusal leaves it unchanged, so tries walks from the
  // smallest gap up. If none can be locked the answer is still true, as Record itself is held.
  for (int tries = 0; tries < kJoinTries && tries < static_cast<int>(gaps_.size()); ++tries) {
    const auto [length, first] = *std::next(gaps_.begin(), tries);
    if (LockRun({first, first + length - 1})) break;
  }
  return true;
}

bool TRecordLockBytes::Unlock(int32_t Record) {
  const auto run = RunHolding(Record);
  if (run == runs_.end()) return false;
  const TRecordRun whole{run->first, run->second};
  if (whole.First == whole.Last) {
    if (!file_.UnlockRecord(Record)) return false;
    RemoveRun(whole.First);
    return true;
  }
  return UnlockPart({Record, Record});
}

// Part.First must lie in a held run. Giving back 14..15 of 10..20 leaves the runs 10..13 and
// 16..20.
bool TRecordLockBytes::UnlockPart(TRecordRun Part) {
  const auto run = RunHolding(Part.First);
  const TRecordRun whole{run->first, run->second};
  if (!file_.UnlockRecordsPart(Part)) return false;
  RemoveRun(whole.First);
  if (whole.First < Part.First) AddRun({whole.First, Part.First - 1});
  if (Part.Last < whole.Last) AddRun({Part.Last + 1, whole.Last});
  return true;
}

bool TRecordLockBytes::GiveBack(const std::vector<TRecordRun>& Runs) {
  if (file_.UnlockRecordRuns(Runs)) {
    for (const TRecordRun run : Runs) RemoveRun(run.First);
    return true;
  }
  // Asked one at a time, a refused run no longer keeps the others held.
  bool all = true;
  for (const TRecordRun run : Runs) {
    if (file_.UnlockRecordRuns(std::span(&run, 1))) {
      RemoveRun(run.First);
    } else {
      all = false;
    }
  }
  return all;
}

bool TRecordLockBytes::Release(const std::vector<int32_t>& Kept) {
  // From the last record down: its byte is the lowest, where the system's walk of the process's
  // ranges starts.
  std::vector<TRecordRun> held;
  // A copy, because giving back changes runs_ during the walk.
  held.reserve(runs_.size());
  for (auto run = runs_.crbegin(); run != runs_.crend(); ++run) {
    held.push_back({run->first, run->second});
  }
  bool released = true;
  std::vector<TRecordRun> together;
  const auto giveBackTogether = [&] {
    if (together.empty()) return;
    // GiveBack stands before && so that an earlier failure does not skip it.
    released = GiveBack(together) && released;
    together.clear();
  };
  const auto giveBackPart = [&](TRecordRun Part) { released = UnlockPart(Part) && released; };
  // Moves down in step with the runs, which is why Kept must be ascending.
  auto kept = Kept.crbegin();
  for (const TRecordRun run : held) {
    while (kept != Kept.crend() && *kept > run.Last) ++kept;
    if (kept == Kept.crend() || *kept < run.First) {
      // Runs one next to the other go with one call.
      if (!together.empty() &&
          (together.back().First != run.Last + 1 || together.size() >= kMostRunsAtOnce)) {
        giveBackTogether();
      }
      together.push_back(run);
      continue;
    }
    giveBackTogether();
    // The records between those kept go, a call for each stretch.
    int32_t top = run.Last;
    for (; kept != Kept.crend() && *kept >= run.First; ++kept) {
      // For run 6..9 with 7 kept, this gives back 8..9 and the line after the loop gives back
      // 6..6; a kept record at the top leaves nothing above it.
      if (*kept < top) giveBackPart({*kept + 1, top});
      top = *kept - 1;
    }
    if (top >= run.First) giveBackPart({run.First, top});
  }
  giveBackTogether();
  return released;
}

// All three go together, since Lock counts spans from gaps_ and LockJoining sizes its reach from
// held_.
void TRecordLockBytes::Forget() {
  runs_.clear();
  gaps_.clear();
  held_ = 0;
}

}  // namespace tablestore
