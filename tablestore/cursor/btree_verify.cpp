// The checks of verification and repair. They read pages without change detection (the table
// is held exclusively or write-locked while it is verified) and answer false for a damaged
// tree instead of raising 8965; other failures (reading the file) pass on.
#include <cstring>
#include <utility>
#include <vector>

#include "tablestore/cursor/btree_index.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

template <typename TCheck>
bool FalseWhenCorrupt(TCheck&& Check) {
  try {
    return Check();
  } catch (const EStoreEngineError& e) {
    if (e.ErrorCode() != STORE_INDEXCORRUPT) throw;
    return false;
  }
}

}  // namespace

// Descends from the root as a lookup would, and succeeds only when the leaf holds the key with
// exactly this reference. A tree without a root page fails.
bool TIndexTree::VerifyKeyPath(const uint8_t* Key, int32_t Reference) {
  return FalseWhenCorrupt([&] {
    const int32_t root = pages_.RootPage();
    if (root == 0) return false;
    const size_t keySize = static_cast<size_t>(index_.KeySize());
    TPageRef page = pages_.ReadPage(root, TPageKind::Root);
    for (int32_t level = 1;; ++level) {
      bool found = false;
      const int32_t position = SearchPageExact(*page, Key, index_.KeySize(), found);
      if (IsLeafPageType(page->GetPageType())) {
        return found && page->GetEntryRef(position) == Reference;
      }
      // Bounds the descent, so that child references forming a loop cannot keep it running.
      if (level >= kMaxTreeLevels) return false;
      TPageRef child = pages_.ReadPage(page->GetEntryRef(position), TPageKind::Child);
      // The count is tested first because an empty child has no key 1 to compare. The parent page
      // is still held here, as its key is needed.
      if (child->GetCount() == 0 ||
          std::memcmp(page->GetKey(position), child->GetKey(1), keySize) != 0) {
        return false;
      }
      page = std::move(child);
    }
  });
}

// One walk of VerifyIndexPage: depth first, in key order, so that the pages of each level are
// met in their chain order.
class TIndexTree::TVerifyWalk {
 public:
  // visited_ is indexed directly by page number, hence one element more than the last unit;
  // element 0 stays unused.
  TVerifyWalk(TIndexTree& Tree, bool WholeTree)
      : tree_(Tree),
        wholeTree_(WholeTree),
        visited_(static_cast<size_t>(Tree.pages_.File().LastUnit()) + 1, false) {}

  bool Run(int32_t PageNumber, const uint8_t* ExpectedFirstKey) {
    int64_t total = 0;
    const TPageKind kind = wholeTree_ ? TPageKind::Root : TPageKind::TreePage;
    if (!Check(PageNumber, kind, ExpectedFirstKey, 1, total)) return false;
    // The last page of every level ends its chain.
    for (int32_t depth = 1; wholeTree_ && depth <= kMaxTreeLevels; ++depth) {
      if (lastAtDepth_[static_cast<size_t>(depth)] != 0 &&
          nextOfLast_[static_cast<size_t>(depth)] != 0) {
        return false;
      }
    }
    return true;
  }

 private:
  // Checks the page and everything below it, and leaves the number of leaf entries found in Total,
  // which has meaning only when the result is true.
  bool Check(int32_t Number, TPageKind Kind, const uint8_t* Expected, int32_t Depth,
             int64_t& Total) {
    // The range test must come before visited_ is indexed. A page met twice, through a loop or
    // under two parents, fails.
    if (Depth > kMaxTreeLevels || Number < 1 || Number >= static_cast<int32_t>(visited_.size()) ||
        visited_[static_cast<size_t>(Number)]) {
      return false;
    }
    visited_[static_cast<size_t>(Number)] = true;
    TPageRef page = tree_.pages_.ReadPage(Number, Kind);
    const int32_t count = page->GetCount();
    const int32_t keySize = tree_.index_.KeySize();
    // Expected is null when the caller has no key to hold the page to. For a child it points into
    // the parent's page, which the calling level keeps during the recursion.
    if (count == 0 || (Expected != nullptr &&
                       std::memcmp(page->GetKey(1), Expected, static_cast<size_t>(keySize)) != 0)) {
      return false;
    }
    for (int32_t i = 2; i <= count; ++i) {
      // Keys must rise strictly, so two equal neighbours fail as well.
      if (tree_.index_.CompareKeys(page->GetKey(i - 1), page->GetKey(i), keySize) >= 0) {
        return false;
      }
    }
    // Has to run before the recursion and once per page, because it moves the chain state of this
    // depth forward.
    if (wholeTree_ && !Chained(*page, Depth)) return false;
    if (IsLeafPageType(page->GetPageType())) {
      // The first leaf met sets the depth that every later leaf must share.
      if (leafDepth_ == 0) leafDepth_ = Depth;
      if (Depth != leafDepth_) return false;
      for (int32_t i = 1; i <= count; ++i) {
        const int32_t reference = page->GetEntryRef(i);
        if (reference < 1 || reference > tree_.lastRecordSlot_) return false;
      }
      Total = count;
      return true;
    }
    // Without stored counts there is nothing to compare, but the totals are still summed.
    const bool counted = !tree_.pages_.Format().NoCounts;
    Total = 0;
    for (int32_t i = 1; i <= count; ++i) {
      int64_t below = 0;
      if (!Check(page->GetEntryRef(i), TPageKind::Child, page->GetKey(i), Depth + 1, below)) {
        return false;
      }
      if (counted && page->GetEntryCount(i) != below) return false;
      Total += below;
    }
    return true;
  }

  // The page follows the last page met at its depth, both ways.
  bool Chained(const TPage& Page, int32_t Depth) {
    int32_t& last = lastAtDepth_[static_cast<size_t>(Depth)];
    int32_t& next = nextOfLast_[static_cast<size_t>(Depth)];
    // For the first page of a depth last is 0, so its prior page must be 0 too. If page 9 follows
    // page 5, page 9 must name 5 as prior and page 5 must have named 9 as next.
    if (Page.GetPriorPage() != last || (last != 0 && next != Page.UnitNumber())) return false;
    last = Page.UnitNumber();
    next = Page.GetNextPage();
    return true;
  }

  TIndexTree& tree_;
  bool wholeTree_;
  std::vector<bool> visited_;
  int32_t leafDepth_ = 0;
  // Indexed by depth from 1, with 0 meaning no page met yet. Check refuses depths above
  // kMaxTreeLevels before they are used here.
  std::array<int32_t, kMaxTreeLevels + 2> lastAtDepth_{};
  std::array<int32_t, kMaxTreeLevels + 2> nextOfLast_{};
};

// Each call makes a new walk, so visited pages and chain state never carry over. Starting at the
// root page turns on the chain checks.
bool TIndexTree::VerifyIndexPage(int32_t PageNumber, const uint8_t* ExpectedFirstKey) {
  return FalseWhenCorrupt([&] {
    TVerifyWalk walk(*this, PageNumber == pages_.RootPage());
    return walk.Run(PageNumber, ExpectedFirstKey);
  });
}

}  // namespace tablestore
