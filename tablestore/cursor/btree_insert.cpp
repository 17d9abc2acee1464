// Inserting a key: descent, page splits and a new root.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tablestore/cursor/btree_index.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/table_file_errors.h"

namespace tablestore {

namespace {

// The inserts in a row at one place of a page that tell a growing group from keys in random
// order: fewer also meet random keys often enough on small pages to cut them unevenly.
constexpr int32_t kGrowingRun = 6;

void RecalcAfterFrontChange(TPage& Page) {
  // The first entry has no predecessor to share leading bytes with.
  Page.AdjustCompression(1, true);
  Page.CalcPackedSize();
}

void MoveLastToFront(TPage& Left, TPage& Right) {
  const int32_t count = Left.GetCount();
  InsertPageEntries(Right, 0, Left.GetKey(count), 1);
  Left.SetCount(count - 1);
  Left.CalcPackedSize();
  RecalcAfterFrontChange(Right);
}

void MoveFirstToEnd(TPage& Right, TPage& Left) {
  InsertPageEntries(Left, Left.GetCount(), Right.GetKey(1), 1);
  RemovePageEntries(Right, 1, 1);
  Left.AdjustCompression(Left.GetCount(), true);
  Left.CalcPackedSize();
  RecalcAfterFrontChange(Right);
}

}  // namespace

void TIndexTree::InsertTreeKey(const uint8_t* Key, int32_t Reference) {
  const int32_t root = pages_.RootPage();
  if (root == 0) return InsertIntoEmpty(Key, Reference);
  // Find the place first; the counts on the way change only once the key is known to be new.
  TPageRef page = DescendForChange(root, Key, true);
  if (LeafHolds(*page, Key)) RaiseKeyViolation();
  InsertIntoLeaf(page, Key, Reference);
}

bool TIndexTree::FindInsertPlace(const uint8_t* Key) {
  placeKept_ = false;
  placeLeaf_ = 0;
  const int32_t root = pages_.RootPage();
  if (root != 0) {
    const TPageRef page = DescendForChange(root, Key, true);
    if (LeafHolds(*page, Key)) return false;
    placeLeaf_ = page.Number();
  }
  placeKept_ = true;
  return true;
}

void TIndexTree::InsertAtPlace(const uint8_t* Key, int32_t Reference) {
  if (!placeKept_) RaiseCorrupt();
  placeKept_ = false;
  if (placeLeaf_ == 0) {
    if (pages_.RootPage() != 0) RaiseCorrupt();
    return InsertIntoEmpty(Key, Reference);
  }
  TPageRef page =
      pages_.ReadPageToChange(placeLeaf_, path_.Level == 1 ? TPageKind::Root : TPageKind::Child);
  InsertIntoLeaf(page, Key, Reference);
}

void TIndexTree::LoadSortedKeys(std::span<const uint8_t* const> Keys,
                                std::span<const int32_t> References) {
  if (Keys.size() != References.size() || pages_.RootPage() != 0) RaiseCorrupt();
  for (size_t i = 1; i < Keys.size(); ++i) {
    if (index_.CompareKeys(Keys[i - 1], Keys[i], index_.KeySize()) >= 0) RaiseKeyViolation();
  }
  for (const int32_t reference : References) RequireRecordRef(reference);
  std::vector<TLoadedPage> level = LoadLeaves(Keys, References);
  for (int32_t levels = 1; level.size() > 1; ++levels) {
    if (levels == kMaxTreeLevels) RaiseTableError(STORE_TABLEFULL, &pages_.File().Table());
    const std::vector<TLoadedPage> below = std::move(level);
    level = LoadNodes(below);
  }
}

std::vector<TIndexTree::TLoadedPage> TIndexTree::LoadLeaves(std::span<const uint8_t* const> Keys,
                                                            std::span<const int32_t> References) {
  std::vector<TLoadedPage> made;
  TPageRef page;
  for (size_t i = 0; i < Keys.size();) {
    NextLoadedPage(page, kPageLeaf);
    const int32_t taken = FillLeafPage(*page, Keys.subspan(i), References.subspan(i),
                                       page->MaxEntries(), FullPackedSize());
    made.push_back({Keys[i], page.Number(), taken});
    i += static_cast<size_t>(taken);
  }
  if (made.size() == 1) MakeLoadedRoot(page, kPageRootLeaf);
  return made;
}

std::vector<TIndexTree::TLoadedPage> TIndexTree::LoadNodes(const std::vector<TLoadedPage>& Below) {
  std::vector<TLoadedPage> made;
  TPageRef page;
  for (const TLoadedPage& child : Below) {
    if (!page || FullForInsert(*page)) {
      NextLoadedPage(page, kPageNode);
      made.push_back({child.FirstKey, page.Number(), 0});
    }
    int32_t position = page->GetCount();
    page->InsertKey(child.FirstKey, position);
    page->SetEntryRef(position, child.Number);
    page->SetEntryCount(position, static_cast<int32_t>(child.Count));
    page->AdjustCompression(position, true);
    made.back().Count += child.Count;
  }
  if (made.size() == 1) MakeLoadedRoot(page, kPageRootNode);
  return made;
}

void TIndexTree::NextLoadedPage(TPageRef& Page, uint8_t PageType) {
  TPageRef next = pages_.AllocPage(PageType);
  if (Page) {
    Page->SetNextPage(next.Number());
    next->SetPriorPage(Page.Number());
  }
  Page = std::move(next);
}

void TIndexTree::MakeLoadedRoot(const TPageRef& Page, uint8_t PageType) {
  Page->SetPageType(PageType);
  pages_.SetRootPage(Page.Number());
}

bool TIndexTree::LeafHolds(TPage& Leaf, const uint8_t* Key) const {
  const int32_t position = path_.Entry[static_cast<size_t>(path_.Level)];
  return position > 0 && index_.CompareKeys(Leaf.GetKey(position), Key, index_.KeySize()) == 0;
}

void TIndexTree::InsertIntoEmpty(const uint8_t* Key, int32_t Reference) {
  TPageRef page = pages_.AllocPage(kPageRootLeaf);
  int32_t position = 0;
  page->InsertKey(Key, position);
  page->SetEntryRef(1, Reference);
  page->AdjustCompression(1, true);
  pages_.SetRootPage(page.Number());
}

void TIndexTree::InsertIntoLeaf(TPageRef& Leaf, const uint8_t* Key, int32_t Reference) {
  // The pages the splits will take must be there before anything changes.
  const int32_t needed = PagesForInsert(*Leaf);
  if (needed > 0) pages_.RequireRoom(needed);
  AddToPathCounts(1);
  InsertPageEntry(Leaf, Key, 0, Reference);
}

bool TIndexTree::FullForInsert(TPage& Page) const {
  if (!IsCompressedLeaf(pages_.Format(), Page.GetPageType())) {
    return Page.GetCount() + 1 > Page.MaxEntries();
  }
  return Page.GetPackedSize() > FullPackedSize();
}

int32_t TIndexTree::FullPackedSize() const {
  const TPageKeyFormat& format = pages_.Format();
  const bool leading =
      format.Compression == kKeyCompressionLeading || format.Compression == kKeyCompressionBoth;
  const int32_t growth = PackedEntrySize(format, 0, 0) +
                         (leading ? std::min<int32_t>(kMaxCompressedRun, format.KeySize) : 0);
  return pages_.DataAreaSize() - growth;
}

int32_t TIndexTree::PagesForInsert(TPage& Leaf) {
  int32_t needed = 0;
  for (int32_t level = path_.Level; level >= 1; --level) {
    const bool full =
        level == path_.Level
            ? FullForInsert(Leaf)
            : FullForInsert(*pages_.ReadPage(PageAtLevel(level),
                                             level == 1 ? TPageKind::Root : TPageKind::Node));
    if (!full) return needed;
    ++needed;
  }
  // The root splits too and a new root is made.
  return needed + 1;
}

void TIndexTree::InsertPageEntry(TPageRef& Page, const uint8_t* Key, int32_t Count,
                                 int32_t Reference) {
  const int32_t level = path_.Level;
  int32_t& entry = path_.Entry[static_cast<size_t>(level)];
  Page->InsertKey(Key, entry);
  Page->SetEntryRef(entry, Reference);
  Page->SetEntryCount(entry, Count);
  Page->AdjustCompression(entry, true);
  UpdateParentKey(Page->GetKey(entry));
  if (!Page->IsOverfull()) return;

  const uint8_t type = Page->GetPageType();
  const bool wasRoot = type == kPageRootNode || type == kPageRootLeaf;
  TPageRef right = pages_.AllocPage(IsNodePageType(type) ? kPageNode : kPageLeaf);
  SplitPage(*Page, *right, entry);
  if (wasRoot) {
    if (level != 1) RaiseTableError(STORE_TABLEFULL, &pages_.File().Table());
    NewRoot(Page, right);
    return;
  }
  TPageRef parent = ReadParent(level);
  path_.Level = level - 1;
  parent->SetEntryCount(path_.Entry[static_cast<size_t>(level - 1)],
                        static_cast<int32_t>(Page->TotalCount()));
  const std::vector<uint8_t> rightKey(right->GetKey(1), right->GetKey(1) + index_.KeySize());
  InsertPageEntry(parent, rightKey.data(), static_cast<int32_t>(right->TotalCount()),
                  right.Number());
  path_.Level = level;
}

void TIndexTree::NewRoot(TPageRef& Left, TPageRef& Right) {
  TPageRef root = pages_.AllocPage(kPageRootNode);
  int32_t position = 0;
  for (TPageRef* child : {&Left, &Right}) {
    root->InsertKey((*child)->GetKey(1), position);
    root->SetEntryRef(position, child->Number());
    root->SetEntryCount(position, static_cast<int32_t>((*child)->TotalCount()));
  }
  pages_.SetRootPage(root.Number());
}

void TIndexTree::SplitPage(TPage& Left, TPage& Right, int32_t NewEntry) {
  const int32_t count = Left.GetCount();
  if (count < 2) RaiseCorrupt();
  // Keys that arrive in order at a few places of the page (groups of equal leading keys, each
  // growing at its end) never come back to the entries they pass: once the new entry follows a
  // run of such inserts, the page is cut right after the end of one of the growing places (the
  // one nearest the middle), so that no group's passed entries are cut off from it, or, when
  // the only growing place ends the page, before the new entry alone. Keys that arrive in order
  // at one end of the level (ascending: at the end of its last page; descending: at the front
  // of its first page) keep the other entries together on one full page and the new entry alone
  // on the other, where the next keys go. Anywhere else halves by count leave room on both
  // sides for the keys still to come.
  int32_t moved = count / 2;
  const TInsertSites sites = Left.InsertSites();
  if (sites.End[0] == NewEntry && sites.Run[0] >= kGrowingRun) {
    int32_t cut = 0;
    for (int32_t i = 0; i < TInsertSites::kSites; ++i) {
      const int32_t end = sites.End[i];
      if (end == 0 || end >= count || sites.Run[i] < kGrowingRun) continue;
      if (cut == 0 || std::abs(end - count / 2) < std::abs(cut - count / 2)) cut = end;
    }
    moved = cut == 0 ? 1 : count - cut;
  } else if (NewEntry == count && Left.GetNextPage() == 0) {
    moved = 1;
  } else if (NewEntry == 1 && Left.GetPriorPage() == 0) {
    moved = count - 1;
  }
  const int32_t kept = count - moved;
  const bool node = IsNodePageType(Left.GetPageType());
  InsertPageEntries(Right, 0, Left.GetKey(kept + 1), moved);
  Left.SetCount(kept);
  const uint8_t type = node ? kPageNode : kPageLeaf;
  Left.SetPageType(type);
  Right.SetPageType(type);

  const int32_t next = Left.GetNextPage();
  if (next != 0) {
    TPageRef after = pages_.ReadPageToChange(next, node ? TPageKind::Node : TPageKind::Leaf);
    if (after->GetPriorPage() != Left.UnitNumber()) RaiseCorrupt();
    after->SetPriorPage(Right.UnitNumber());
  }
  Right.SetNextPage(next);
  Left.SetNextPage(Right.UnitNumber());
  Right.SetPriorPage(Left.UnitNumber());

  Left.CalcPackedSize();
  RecalcAfterFrontChange(Right);
  if (IsCompressedLeaf(pages_.Format(), type)) {
    // Halves by count may still not fit by packed size: shift entries across until both do.
    const int32_t area = pages_.DataAreaSize();
    if (Left.GetPackedSize() > area) {
      while (Left.GetPackedSize() > area && Left.GetCount() > 1) MoveLastToFront(Left, Right);
    } else {
      while (Right.GetPackedSize() > area && Right.GetCount() > 1) MoveFirstToEnd(Right, Left);
    }
  }
  if (Left.IsOverfull() || Right.IsOverfull()) RaiseCorrupt();
  // Each site of the inserts goes with its entry.
  sites.SplitAt(Left.GetCount(), Left.InsertSites(), Right.InsertSites());
}

void TIndexTree::UpdateParentKey(const uint8_t* Key) {
  int32_t level = path_.Level;
  int32_t entry = path_.Entry[static_cast<size_t>(level)];
  while (level > 1 && entry == 1) {
    TPageRef parent = ReadParent(level);
    --level;
    entry = std::max(path_.Entry[static_cast<size_t>(level)], 1);
    parent->SetKey(entry, Key);
  }
}

}  // namespace tablestore
