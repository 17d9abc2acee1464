// The B+-tree of one index in the table's index file, as its cursor works on it: page searches,
// inserting a key (page splits, a new root), deleting a key (node pages merged or rebalanced
// with a sibling, the root shrunk, emptied leaves unlinked), subtree counts kept on every path,
// and the checks used by verification and repair.
//
// Node pages hold (separator key, child page, records below the child); the separator is the
// first key of the child. Leaf pages hold (key, physical record number). Pages of one level are
// chained by their prior and next links across parents. A record's logical number is 1 + the
// counts of the entries before the chosen entry on every page of the path from the root.
//
// TIndexTree works on the index whose description it is given (the cursor's active index) and
// on the table's index file; every key it is given holds the index's key size in bytes. It is cheap
// to make and keeps only the descent path of the operation in progress, so a cursor makes one per
// operation. Inserts and deletes run under the table's write lock and read pages without change
// detection; KeyExists, the verifiers and the leaf steps ask the cursor (when given) and repeat
// their walk when another user changed the table. Every page read is released on every path,
// failures included.
//
// Failures raise EStoreEngineError with the table's names: 8965 (STORE_INDEXCORRUPT) for an
// empty page met by a search, a page link that leaves the file or leads to a page of the wrong
// type, a missing parent or sibling, a key missing on delete, a split that cannot fit its
// entries, a descent deeper than 64 levels and a leaf chain that loops; 8962 for a record
// reference outside the data file's slots; 9479 for a root split met below the top of the
// path or a file that cannot grow; 9729 for a key already in the index. Not thread-safe: the
// table serialises the work on its files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tablestore/cursor/btree_pages.h"
#include "tablestore/cursor/key_active_index.h"
#include "tablestore/storage/lib/records_bitmap.h"

namespace tablestore {

// The name errors give the primary index, whose own name is empty.
inline constexpr char kPrimaryIndexName[] = "Primary";
// The deepest descent a tree may need.
constexpr int32_t kMaxTreeLevels = 64;

// The pages chosen on the way from the root to a leaf: for each level (1 the root) the entry
// chosen on that level's page and the page number of that page's parent (0 at level 1). Only
// levels 1 to Level hold values: a descent sets each level as it reaches it, so that a tree
// made for one key's change does not clear 65 levels first.
struct TDescentPath {
  int32_t Level = 0;
  std::array<int32_t, kMaxTreeLevels + 1> Entry;
  std::array<int32_t, kMaxTreeLevels + 1> Parent;
};

// A stretch of an index given by a test of its keys rather than by two keys: Side places a key
// before the stretch (-1), within it (0) or after it (1) and never decreases along the index's
// order; Counts tells which keys within the stretch a scan keeps.
class IKeyStretch {
 public:
  virtual ~IKeyStretch() = default;
  virtual int Side(const uint8_t* Key) const = 0;
  virtual bool Counts(const uint8_t* Key) const = 0;
};

// The stretch of the keys from Low to High (inclusive; no Low: from the first key), each counting.
// The keys are the caller's and must outlive the stretch.
class TKeyRange : public IKeyStretch {
 public:
  TKeyRange(const TActiveIndex& Index, const uint8_t* Low, const uint8_t* High)
      : index_(Index), low_(Low), high_(High) {}
  int Side(const uint8_t* Key) const override {
    if (low_ != nullptr && index_.CompareKeys(Key, low_, index_.KeySize()) < 0) return -1;
    return index_.CompareKeys(Key, high_, index_.KeySize()) > 0 ? 1 : 0;
  }
  bool Counts(const uint8_t* /*Key*/) const override { return true; }

 private:
  const TActiveIndex& index_;
  const uint8_t* low_;
  const uint8_t* high_;
};

// What a step along the leaf chain found.
enum class TLeafStep : uint8_t { Moved, End, Restart };

class TIndexTree {
 public:
  // The index described by Index (whose number names its slot) in File. Cursor (may be nil)
  // gives change detection to searches; LastRecordSlot is the data file's last record slot,
  // the bound of every leaf entry's record reference.
  TIndexTree(TIndexFile& File, const TActiveIndex& Index, IDataCursor* Cursor,
             int32_t LastRecordSlot);

  const TActiveIndex& Index() const { return index_; }
  TIndexPages& Pages() { return pages_; }
  const TDescentPath& Path() const { return path_; }

  // ---- Page searches (positions 1-based; 8965 on a page without entries) --------------------

  // The last entry whose key <= Key over Length bytes, or 1; Found only for an equal key on a
  // leaf page.
  int32_t SearchPageExact(TPage& Page, const uint8_t* Key, int32_t Length, bool& Found) const;
  // Node page: the last entry <= Key, or 1. Leaf page: with Nearest the first entry >= Key (the
  // last when all are smaller), without it the last entry <= Key, or 1. Adds the counts before
  // the position to RecordNo; Found on an equal key.
  int32_t SearchPageNearest(TPage& Page, const uint8_t* Key, bool Nearest, int32_t& RecordNo,
                            bool& Found) const;
  // As SearchPageNearest among the entries that do not sort after RangeEnd (at least entry 1),
  // scanning from entry 1; Found only on a leaf.
  int32_t SearchPageInRange(TPage& Page, const uint8_t* Key, bool Nearest, const uint8_t* RangeEnd,
                            int32_t& RecordNo, bool& Found) const;
  // The entry whose subtree holds logical number RangeFirst + Wanted - 1, RecordNo (the number
  // before the page) growing by the counts before it. On a leaf Found tells that the entry is
  // that number, and Eof that it lies past RangeLast.
  int32_t SearchPageByRecordNo(TPage& Page, int32_t Wanted, int32_t RangeFirst, int32_t RangeLast,
                               int32_t& RecordNo, bool& Found, bool& Eof) const;
  // Entry 1 (RecordNo unchanged) / the last entry (RecordNo + the counts before it).
  int32_t SearchPageFirst(TPage& Page, int32_t& RecordNo) const;
  int32_t SearchPageLast(TPage& Page, int32_t& RecordNo) const;
  // Node page: the last entry <= Key, or 1; leaf page: the first entry >= Key (the last when all
  // are smaller). Adds the counts before the position.
  int32_t SearchPageLowerBound(TPage& Page, const uint8_t* Key, int32_t& RecordNo) const;
  // The last entry <= Key, or 1. Adds the counts before the position.
  int32_t SearchPageUpperBound(TPage& Page, const uint8_t* Key, int32_t& RecordNo) const;
  // Node page: the last entry before the stretch, or 1; leaf page: the first entry not before it
  // (the last when all are). Adds the counts before the position.
  int32_t SearchPageStretchStart(TPage& Page, const IKeyStretch& Stretch, int32_t& RecordNo) const;
  // The last entry not after the stretch, or 1. Adds the counts before the position.
  int32_t SearchPageStretchEnd(TPage& Page, const IKeyStretch& Stretch, int32_t& RecordNo) const;
  // The last entry <= Key, or 0 when every entry is greater.
  int32_t SearchPageForInsert(TPage& Page, const uint8_t* Key) const;
  // The last entry <= Key, or 1.
  int32_t SearchPageForDelete(TPage& Page, const uint8_t* Key) const;

  // ---- The tree ------------------------------------------------------------------------------

  // Inserts the key with its record reference. A key already in the index raises 9729 before
  // any page changes (callers check unique indexes first; this guards the tree).
  void AddKey(const uint8_t* Key, int32_t Reference);
  // Removes the key; 8965 when it is not in the index.
  void RemoveKey(const uint8_t* Key);
  // Removes OldKey (8965 when absent), then inserts NewKey with the reference; a NewKey that
  // another entry holds raises 9729 before anything changes.
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t Reference);
  // The key is in the index (compared over the whole key size); false for an empty index.
  bool KeyExists(const uint8_t* Key);
  bool SearchKeyExact(const uint8_t* Key) { return KeyExists(Key); }
  // The unique flag of the index in a slot of the index file.
  bool IsIndexUnique(int32_t Slot) const { return pages_.File().GetIndexDef(Slot).Unique(); }
  // 9729 naming the active index ("Primary" for the primary index) and the table.
  [[noreturn]] void RaiseKeyViolation() const;

  void InsertTreeKey(const uint8_t* Key, int32_t Reference);
  void DeleteTreeKey(const uint8_t* Key);
  // The two halves of InsertTreeKey, for a caller whose one search both decides on a key and
  // places it: FindInsertPlace finds where Key goes and keeps that descent (false, keeping
  // nothing, when the index holds the key); InsertAtPlace then inserts the key found absent with
  // its record reference. Nothing may change the index in between (the caller holds the
  // table's write lock and changes no other key of it); 8965 without a kept place.
  bool FindInsertPlace(const uint8_t* Key);
  void InsertAtPlace(const uint8_t* Key, int32_t Reference);
  // Fills an empty index with the keys, which ascend strictly, each with its record reference
  // (the same count of both): the leaves filled in order as far as inserts would fill them, then
  // each node level over the one below, up to the root. 8965 when the index is not empty, 9729
  // for a key not above the one before; a failure (9479 among them) leaves the pages made so far.
  void LoadSortedKeys(std::span<const uint8_t* const> Keys, std::span<const int32_t> References);
  // The packed size beyond which a compressed leaf takes no further insert: an insert may add a
  // whole key, and the entry after it may lose its leading duplicates.
  int32_t FullPackedSize() const;

  // ---- Leaf pages ----------------------------------------------------------------------------

  // How many entries from Position on (forward, or backward for any other direction) carry
  // record references that run consecutively, at most Maximum, within the page; 0 for a
  // position outside the page.
  int32_t CountConsecutiveRecords(TPage& Page, int32_t Maximum, int32_t Position,
                                  int32_t Direction) const;
  // Sets the record of each entry from Position on while its key <= EndKey; true when the page
  // ran out first, false when an entry beyond EndKey was met. A reference outside the data
  // file's slots raises 8962.
  bool SetPageRangeBits(TPage& Page, const uint8_t* EndKey, int32_t Position,
                        TRecordsBitmap& Bitmap) const;
  // As SetPageRangeBits for a stretch: sets the record of each entry from Position on that lies
  // within the stretch and counts, until an entry after it (false) or the page's end (true).
  bool SetPageStretchBits(TPage& Page, const IKeyStretch& Stretch, int32_t Position,
                          TRecordsBitmap& Bitmap) const;
  // As SetPageStretchBits, handing each record to Take(reference) instead of setting a bit.
  template <typename TTake>
  bool TakePageStretch(TPage& Page, const IKeyStretch& Stretch, int32_t Position,
                       TTake&& Take) const {
    const int32_t count = Page.GetCount();
    // A leaf's keys are in order: when its last key is within the stretch, so are all the
    // others, and only the keys that count are left to pick.
    const bool wholePage = count >= 1 && Stretch.Side(Page.GetKey(count)) <= 0;
    for (int32_t i = Position < 1 ? 1 : Position; i <= count; ++i) {
      const uint8_t* key = Page.GetKey(i);
      if (!wholePage && Stretch.Side(key) > 0) return false;
      if (!Stretch.Counts(key)) continue;
      const int32_t reference = Page.GetEntryRef(i);
      RequireRecordRef(reference);
      Take(reference);
    }
    return true;
  }
  // Moves Page to the next (Forward) or prior leaf along the chain, checking the link and its
  // back link. Budget counts the pages a walk may still visit; it starts at the file's page
  // count (StepBudget) so that a chain that loops ends in 8965.
  TLeafStep StepLeaf(TPageRef& Page, bool Forward, int32_t& Budget);
  int32_t StepBudget() const;
  // 8962 unless the reference names a record slot of the data file.
  void RequireRecordRef(int32_t Reference) const;

  // ---- Verification --------------------------------------------------------------------------

  // Descends to Key: every node entry on the way must equal its child's first key, and the
  // leaf entry must be Key with Reference. False for an empty index or any fault found.
  bool VerifyKeyPath(const uint8_t* Key, int32_t Reference);
  // Checks the subtree below PageNumber: ExpectedFirstKey (nil: none) is its first key; every
  // page is a tree page of this index with entries in ascending order; a node entry's key is its
  // child's first key and its count the child's total; leaves lie at one depth, are chained in
  // order in both directions and refer to record slots of the data file; no page is met twice
  // and no path is deeper than 64 levels.
  bool VerifyIndexPage(int32_t PageNumber, const uint8_t* ExpectedFirstKey);

 private:
  class TVerifyWalk;

  // Where Key would go among the entries: the 1-based insertion point after every smaller
  // entry, or an equal entry (Equal) where the binary search met one.
  int32_t LocateInPage(TPage& Page, const uint8_t* Key, int32_t Length, int32_t Count,
                       bool& Equal) const;
  int32_t RequireEntries(TPage& Page) const;
  [[noreturn]] void RaiseCorrupt() const { pages_.RaiseCorrupt(); }
  void ClearPath();
  void DescendTo(int32_t ParentPage);
  // The number of the node page at a level above the current one.
  int32_t PageAtLevel(int32_t Level) const;
  // Descends from Root to the leaf where Key is (ForInsert: where it goes), recording the path
  // and changing nothing. The leaf's path entry is the search's answer on it: for an insert
  // the entry after which the key goes (0: before every entry).
  TPageRef DescendForChange(int32_t Root, const uint8_t* Key, bool ForInsert);
  // The leaf at the end of the path holds Key at the path's entry (a descent for an insert).
  bool LeafHolds(TPage& Leaf, const uint8_t* Key) const;
  // Inserts the key with its reference: as the first entry of a new root leaf, or into the
  // leaf at the end of the path (the counts on the path raised, the splits made).
  void InsertIntoEmpty(const uint8_t* Key, int32_t Reference);
  void InsertIntoLeaf(TPageRef& Leaf, const uint8_t* Key, int32_t Reference);
  // Adds Delta to the count of the chosen entry of every node page above the current level.
  void AddToPathCounts(int32_t Delta);
  TPageRef ReadParent(int32_t Level);

  // The page may not take one more entry without a split.
  bool FullForInsert(TPage& Page) const;
  // The pages an insert into Leaf at the end of the path may allocate: one per splitting page
  // from the leaf up, and a new root when the root splits.
  int32_t PagesForInsert(TPage& Leaf);
  void InsertPageEntry(TPageRef& Page, const uint8_t* Key, int32_t Count, int32_t Reference);
  // Moves entries of the overfull Left, whose entry NewEntry was just inserted, to the empty new
  // page Right, chained after it.
  void SplitPage(TPage& Left, TPage& Right, int32_t NewEntry);
  void UpdateParentKey(const uint8_t* Key);
  void NewRoot(TPageRef& Left, TPageRef& Right);
  // A page LoadSortedKeys made on a level: its first key, number and records below it.
  struct TLoadedPage {
    const uint8_t* FirstKey;
    int32_t Number;
    int64_t Count;
  };
  // Lays the entries in order out on new pages of one level, chained, each filled as inserts
  // would fill it, and makes the only one the root: the keys on leaves, then the pages of the
  // level below on nodes.
  std::vector<TLoadedPage> LoadLeaves(std::span<const uint8_t* const> Keys,
                                      std::span<const int32_t> References);
  std::vector<TLoadedPage> LoadNodes(const std::vector<TLoadedPage>& Below);
  // A new page of the type after Page (none for the first), linked both ways, becomes Page.
  void NextLoadedPage(TPageRef& Page, uint8_t PageType);
  void MakeLoadedRoot(const TPageRef& Page, uint8_t PageType);

  void DeletePageEntry(TPageRef& Page);
  void RemoveEmptyLeaf(TPageRef& Page);
  void RebalanceNode(TPageRef& Page);
  void CollapseRoot(TPageRef& Root);
  // Takes the page out of its level's chain (its neighbours linked to each other) and clears
  // its links.
  void Unlink(TPage& Page, TPageKind Kind);
  // The node page before (Prior) or after the page, which must be its neighbour in the chain.
  TPageRef ReadSibling(int32_t Number, const TPage& Page, bool Prior);
  void MergeIntoPrior(TPage& Page, TPage& Prior);
  void MergeIntoNext(TPage& Page, TPage& Next);
  void BalanceWithPrior(TPage& Page, TPage& Prior);
  void BalanceWithNext(TPage& Page, TPage& Next);
  // Deals the entries of First then Second out again: FirstKeeps to First, the rest to Second.
  void Redistribute(TPage& First, TPage& Second, int32_t FirstKeeps);

  const TActiveIndex& index_;
  TIndexPages pages_;
  int32_t lastRecordSlot_;
  TDescentPath path_;
  // The place FindInsertPlace kept: the leaf at the end of path_, 0 for an empty index.
  bool placeKept_ = false;
  int32_t placeLeaf_ = 0;
};

}  // namespace tablestore
