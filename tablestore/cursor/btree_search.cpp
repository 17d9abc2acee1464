// Searches within one page of the tree.
#include <algorithm>

#include "tablestore/cursor/btree_index.h"

namespace tablestore {

namespace {

// Without an equal entry, Insertion is the first entry greater than the key, so the one before it
// is the last smaller entry. A key below the whole page gives Insertion 1 and is held at entry 1,
// which is then greater than the key.
int32_t LastAtMost(int32_t Insertion, bool Equal, int32_t Found) {
  return Equal ? Found : std::max(Insertion - 1, 1);
}

// The insertion point may be Count + 1 when the whole page is smaller than the key. It is held at
// Count, so the entry returned can still be smaller than the key.
int32_t FirstAtLeast(int32_t Insertion, bool Equal, int32_t Found, int32_t Count) {
  return Equal ? Found : std::min(Insertion, Count);
}

// RecordNo is a running sum: each page on the way down adds what lies before the chosen entry, so
// the caller must pass the same variable from level to level.
void AddCountsBefore(TPage& Page, int32_t Position, int32_t& RecordNo) {
  RecordNo = static_cast<int32_t>(RecordNo + Page.CountBefore(Position));
}

}  // namespace

// The searches below rely on a count of at least 1, because they clamp their results to entries 1
// to count.
int32_t TIndexTree::RequireEntries(TPage& Page) const {
  const int32_t count = Page.GetCount();
  if (count == 0) RaiseCorrupt();
  return count;
}

// Binary search over entries numbered from 1. Returns the matching entry, or the insertion point
// from 1 to Count + 1. With keys 10, 20, 30 and key 25, entry 2 is smaller (lower 3), entry 3 is
// greater (upper 2), and the result is 3.
int32_t TIndexTree::LocateInPage(TPage& Page, const uint8_t* Key, int32_t Length, int32_t Count,
                                 bool& Equal) const {
  int32_t lower = 1;
  int32_t upper = Count;
  Equal = false;
  if (Count <= 0) return lower;
  // The page and the entries searched are checked once; each step then reads its key in place
  // (every change of an index searches a page per level).
  const uint8_t* first = Page.GetKey(1);
  Page.GetKey(Count);
  const auto stride = static_cast<size_t>(Page.KeyFormat().EntrySize());
  while (lower <= upper) {
    const int32_t middle = (lower + upper) / 2;
    const int result =
        index_.CompareKeys(first + static_cast<size_t>(middle - 1) * stride, Key, Length);
    if (result < 0) {
      lower = middle + 1;
    } else if (result == 0) {
      // Should several entries compare equal over Length, this is the one the halving meets first,
      // not necessarily the first of them.
      Equal = true;
      return middle;
    } else {
      upper = middle - 1;
    }
  }
  return lower;
}

// An equal key in a node only shows which child to enter, so Found waits for the leaf.
int32_t TIndexTree::SearchPageExact(TPage& Page, const uint8_t* Key, int32_t Length,
                                    bool& Found) const {
  const int32_t count = RequireEntries(Page);
  bool equal = false;
  const int32_t at = LocateInPage(Page, Key, Length, count, equal);
  Found = equal && IsLeafPageType(Page.GetPageType());
  return LastAtMost(at, equal, at);
}

int32_t TIndexTree::SearchPageNearest(TPage& Page, const uint8_t* Key, bool Nearest,
                                      int32_t& RecordNo, bool& Found) const {
  const int32_t count = RequireEntries(Page);
  bool equal = false;
  const int32_t at = LocateInPage(Page, Key, index_.KeySize(), count, equal);
  const bool leaf = IsLeafPageType(Page.GetPageType());
  // A node takes the last entry not above the key even with Nearest, because that entry's child
  // covers the key. In a leaf with keys 10, 20, 30 and key 25, Nearest gives entry 3, otherwise
  // entry 2.
  const int32_t position =
      leaf && Nearest ? FirstAtLeast(at, equal, at, count) : LastAtMost(at, equal, at);
  Found = equal;
  AddCountsBefore(Page, position, RecordNo);
  return position;
}

int32_t TIndexTree::SearchPageInRange(TPage& Page, const uint8_t* Key, bool Nearest,
                                      const uint8_t* RangeEnd, int32_t& RecordNo,
                                      bool& Found) const {
  const int32_t count = RequireEntries(Page);
  int32_t inRange = 0;
  // Counts the leading entries not beyond RangeEnd, and the search then sees only these. With keys
  // 10, 20, 30, 40, RangeEnd 30 and key 35, inRange is 3 and the position is 3 with or without
  // Nearest.
  while (inRange < count &&
         index_.CompareKeys(Page.GetKey(inRange + 1), RangeEnd, index_.KeySize()) <= 0) {
    ++inRange;
  }
  // When even the first entry lies beyond the range, one entry is kept so that a valid position
  // can be returned.
  inRange = std::max(inRange, 1);
  bool equal = false;
  const int32_t at = LocateInPage(Page, Key, index_.KeySize(), inRange, equal);
  const bool leaf = IsLeafPageType(Page.GetPageType());
  const int32_t position =
      leaf && Nearest ? FirstAtLeast(at, equal, at, inRange) : LastAtMost(at, equal, at);
  Found = equal && leaf;
  AddCountsBefore(Page, position, RecordNo);
  return position;
}

int32_t TIndexTree::SearchPageByRecordNo(TPage& Page, int32_t Wanted, int32_t RangeFirst,
                                         int32_t RangeLast, int32_t& RecordNo, bool& Found,
                                         bool& Eof) const {
  const int32_t count = RequireEntries(Page);
  // Wanted counts from 1 within the range, and target is the same record counted over the index.
  // The sum is taken in 64 bits so that it cannot overflow.
  const int64_t target = int64_t{Wanted} + RangeFirst - 1;
  Found = false;
  Eof = false;
  if (IsLeafPageType(Page.GetPageType())) {
    // RecordNo enters as the number of the page's first entry. With Wanted 5 and RangeFirst 11,
    // target is 15; a leaf starting at 13 gives wanted 3, and RecordNo becomes 15.
    const int64_t wanted = target - RecordNo + 1;
    Found = wanted >= 1 && wanted <= count;
    const int32_t position = static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, count));
    RecordNo += position - 1;
    // Tested on the entry actually taken, after clamping, not on the number asked for.
    Eof = RecordNo > RangeLast;
    return position;
  }
  int64_t before = RecordNo;
  int32_t position = 1;
  // Skips children that end before the target. From RecordNo 1 with counts 4, 6, 5 and target 8,
  // the second child is taken and RecordNo becomes 5. A target past the end falls to the last
  // child.
  for (; position < count; ++position) {
    const int32_t below = Page.GetEntryCount(position);
    if (target < before + below) break;
    before += below;
  }
  RecordNo = static_cast<int32_t>(before);
  return position;
}

// Nothing precedes entry 1, so RecordNo stays as it is.
int32_t TIndexTree::SearchPageFirst(TPage& Page, int32_t& /*RecordNo*/) const {
  RequireEntries(Page);
  return 1;
}

int32_t TIndexTree::SearchPageLast(TPage& Page, int32_t& RecordNo) const {
  const int32_t count = RequireEntries(Page);
  AddCountsBefore(Page, count, RecordNo);
  return count;
}

// In a leaf whose keys are all smaller this still lands on the last entry, so a caller that needs
// a key at or above Key must compare.
int32_t TIndexTree::SearchPageLowerBound(TPage& Page, const uint8_t* Key, int32_t& RecordNo) const {
  bool found = false;
  return SearchPageNearest(Page, Key, true, RecordNo, found);
}

int32_t TIndexTree::SearchPageUpperBound(TPage& Page, const uint8_t* Key, int32_t& RecordNo) const {
  bool found = false;
  return SearchPageNearest(Page, Key, false, RecordNo, found);
}

namespace {

// The first entry for which Past holds, Past being false up to some entry and true from there on;
// Count + 1 when it holds for none.
template <typename TPast>
int32_t PartitionPoint(int32_t Count, TPast&& Past) {
  int32_t lower = 1;
  int32_t upper = Count + 1;
  while (lower < upper) {
    // Past is asked only about entries 1 to Count, since middle stays below upper.
    const int32_t middle = lower + (upper - lower) / 2;
    if (Past(middle)) {
      upper = middle;
    } else {
      lower = middle + 1;
    }
  }
  return lower;
}

}  // namespace

int32_t TIndexTree::SearchPageStretchStart(TPage& Page, const IKeyStretch& Stretch,
                                           int32_t& RecordNo) const {
  const int32_t count = RequireEntries(Page);
  // The first entry not before the stretch; a node's entry holds its child's first key, so the
  // stretch may begin inside the child of the entry before it.
  const int32_t first =
      PartitionPoint(count, [&](int32_t Entry) { return Stretch.Side(Page.GetKey(Entry)) >= 0; });
  // If entry 3 is the first not before the stretch, a leaf answers 3 and a node 2.
  const int32_t position =
      IsLeafPageType(Page.GetPageType()) ? std::min(first, count) : std::max(first - 1, 1);
  AddCountsBefore(Page, position, RecordNo);
  return position;
}

int32_t TIndexTree::SearchPageStretchEnd(TPage& Page, const IKeyStretch& Stretch,
                                         int32_t& RecordNo) const {
  const int32_t count = RequireEntries(Page);
  const int32_t after =
      PartitionPoint(count, [&](int32_t Entry) { return Stretch.Side(Page.GetKey(Entry)) > 0; });
  // Leaf and node agree here: the last entry not past the stretch is also the child where the
  // stretch ends.
  const int32_t position = std::max(after - 1, 1);
  AddCountsBefore(Page, position, RecordNo);
  return position;
}

int32_t TIndexTree::SearchPageForInsert(TPage& Page, const uint8_t* Key) const {
  const int32_t count = RequireEntries(Page);
  // Keys given in ascending order (a result's rows by RecordID, an import in key order) go
  // after the last entry of every page on the way: one comparison instead of a search.
  if (index_.CompareKeys(Page.GetKey(count), Key, index_.KeySize()) < 0) return count;
  bool equal = false;
  const int32_t at = LocateInPage(Page, Key, index_.KeySize(), count, equal);
  // The new key belongs after the returned entry. With keys 10, 20, 30, key 25 gives 2 and key 5
  // gives 0, which is deliberately not raised to 1.
  return equal ? at : at - 1;
}

// Equality is not reported, so the entry returned may hold another key.
int32_t TIndexTree::SearchPageForDelete(TPage& Page, const uint8_t* Key) const {
  const int32_t count = RequireEntries(Page);
  bool equal = false;
  const int32_t at = LocateInPage(Page, Key, index_.KeySize(), count, equal);
  return LastAtMost(at, equal, at);
}

}  // namespace tablestore
