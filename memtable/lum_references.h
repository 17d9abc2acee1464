// TlumReferences: the ordered record references of one index, read by position like an array.
//
// An index lists every record of a table, and each insert, edit or delete takes one reference
// out of it or puts one in at a place inside it. In one array that moves every reference after
// the place, so deleting most records one by one (a DELETE ... WHERE, a loop of Delete) costs
// the square of their number. The references are therefore kept in runs of at most a few
// thousand: a change moves the references of one run and the starts of the runs after it.
// A list filled or sorted at once is held as the one array it came in, read as before, and is
// cut into runs by the first change inside it; a list only appended to has full runs and finds
// a position by a shift; after changes inside it, by a binary search of the run starts. When
// deletes have left many runs nearly empty the list is joined again, so that the runs stay few
// for the references held.
//
// Thread-safety: none of its own; the index's table guards it with the store's lock, and reads
// change nothing, so that readers under that lock never race one another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "memtable/lum_types.h"

namespace memtable {

class TlumReferences {
 public:
  // The number of references in a run when a list is cut; a run grows to twice that before it
  // is split.
  static constexpr size_t kRunShift = 10;
  static constexpr size_t kRunSize = size_t{1} << kRunShift;

  TlumReferences() = default;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  TlumRecord* operator[](size_t Position) const {
    const auto [run, offset] = Locate(Position);
    return runs_[run][offset];
  }
  void Set(size_t Position, TlumRecord* Record) {
    const auto [run, offset] = Locate(Position);
    runs_[run][offset] = Record;
  }

  void clear() {
    runs_.clear();
    starts_.clear();
    count_ = 0;
    full_ = true;
  }

  void push_back(TlumRecord* Record) {
    if (runs_.empty() || runs_.back().size() >= kRunSize) {
      if (!runs_.empty() && runs_.back().size() != kRunSize) full_ = false;
      runs_.emplace_back();
      runs_.back().reserve(kRunSize);
      starts_.push_back(count_);
    }
    runs_.back().push_back(Record);
    ++count_;
  }

  // Puts Record in before Position (at the end when Position is the count).
  void insert(size_t Position, TlumRecord* Record) {
    if (Position >= count_) {
      push_back(Record);
      return;
    }
    const auto [run, offset] = LocateToChange(Position);
    Run& into = runs_[run];
    into.insert(into.begin() + static_cast<std::ptrdiff_t>(offset), Record);
    ++count_;
    for (size_t r = run + 1; r < starts_.size(); ++r) ++starts_[r];
    full_ = false;
    if (into.size() >= 2 * kRunSize) Split(run);
  }

  // Takes out the reference at Position.
  void erase(size_t Position) {
    const auto [run, offset] = LocateToChange(Position);
    Run& from = runs_[run];
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(offset));
    --count_;
    for (size_t r = run + 1; r < starts_.size(); ++r) --starts_[r];
    // Only the last run may be short in a list whose positions are found by a shift.
    if (run + 1 < runs_.size()) full_ = false;
    if (from.empty()) {
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run));
      starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(run));
    }
    if (runs_.size() > 4 * (count_ >> kRunShift) + 4) Assign(Take());
  }

  // Takes out every reference to Record.
  void Remove(const TlumRecord* Record) {
    bool any = false;
    for (const Run& run : runs_)
      any = any || std::find(run.begin(), run.end(), Record) != run.end();
    if (!any) return;
    TlumRecordList flat = Take();
    std::erase(flat, Record);
    Assign(std::move(flat));
  }

  // Every reference in order, as one array, taken out of the list, which is left empty.
  TlumRecordList Take() {
    TlumRecordList flat;
    if (runs_.size() == 1) {
      flat = std::move(runs_.front());
    } else {
      flat = Flat();
    }
    clear();
    return flat;
  }

  // Every reference in order, as one array.
  TlumRecordList Flat() const {
    TlumRecordList flat;
    flat.reserve(count_);
    for (const Run& run : runs_) flat.insert(flat.end(), run.begin(), run.end());
    return flat;
  }

  // Holds the references of Flat, in its order, as that one array.
  void Assign(TlumRecordList&& Flat) {
    clear();
    if (Flat.empty()) return;
    count_ = Flat.size();
    runs_.push_back(std::move(Flat));
    starts_.push_back(0);
  }

  // The first position from From on that holds Record, or the count when none does.
  size_t Find(const TlumRecord* Record, size_t From) const {
    if (From >= count_) return count_;
    for (size_t run = Locate(From).first; run < runs_.size(); ++run) {
      const Run& refs = runs_[run];
      const size_t skip = From > starts_[run] ? From - starts_[run] : 0;
      const auto at =
          std::find(refs.begin() + static_cast<std::ptrdiff_t>(skip), refs.end(), Record);
      if (at != refs.end()) return starts_[run] + static_cast<size_t>(at - refs.begin());
    }
    return count_;
  }

  // Calls Visit (Record) for each reference in order.
  template <class Visitor>
  void ForEach(Visitor&& Visit) const {
    for (const Run& run : runs_) {
      for (TlumRecord* record : run) Visit(record);
    }
  }

 private:
  using Run = TlumRecordList;

  std::pair<size_t, size_t> Locate(size_t Position) const {
    if (runs_.size() == 1) return {0, Position};
    if (full_) return {Position >> kRunShift, Position & (kRunSize - 1)};
    const size_t run =
        static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), Position) -
                            starts_.begin()) -
        1;
    return {run, Position - starts_[run]};
  }

  // Locates a position to change the list there: a run longer than a split leaves (a list held
  // as the array it came in) is cut into full runs first.
  std::pair<size_t, size_t> LocateToChange(size_t Position) {
    const auto [run, offset] = Locate(Position);
    if (runs_[run].size() < 2 * kRunSize) return {run, offset};
    Cut(run);
    return Locate(Position);
  }

  // Cuts a long run into runs of kRunSize, the last of them holding the rest.
  void Cut(size_t RunIndex) {
    Run whole = std::move(runs_[RunIndex]);
    const size_t first = starts_[RunIndex];
    std::vector<Run> pieces;
    std::vector<size_t> starts;
    for (size_t start = 0; start < whole.size(); start += kRunSize) {
      const size_t end = std::min(whole.size(), start + kRunSize);
      pieces.emplace_back(whole.begin() + static_cast<std::ptrdiff_t>(start),
                          whole.begin() + static_cast<std::ptrdiff_t>(end));
      starts.push_back(first + start);
    }
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(RunIndex));
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(RunIndex));
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(RunIndex),
                 std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(RunIndex), starts.begin(),
                   starts.end());
    full_ = true;
    for (size_t r = 0; r + 1 < runs_.size(); ++r) full_ = full_ && runs_[r].size() == kRunSize;
  }

  // Cuts a run that grew too long in two halves.
  void Split(size_t RunIndex) {
    Run& run = runs_[RunIndex];
    const size_t half = run.size() / 2;
    Run upper(run.begin() + static_cast<std::ptrdiff_t>(half), run.end());
    run.resize(half);
    const size_t start = starts_[RunIndex] + half;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(RunIndex) + 1, std::move(upper));
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(RunIndex) + 1, start);
  }

  std::vector<Run> runs_;
  // The position of the first reference of each run.
  std::vector<size_t> starts_;
  size_t count_ = 0;
  // Every run but the last holds exactly kRunSize references (where there are several).
  bool full_ = true;
};

}  // namespace memtable
