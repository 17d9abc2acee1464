// Deleting a key: node pages merged with or rebalanced against a sibling under the same parent,
// the root shrunk, emptied pages unlinked and freed.
#include <utility>

#include "tablestore/cursor/btree_index.h"

namespace tablestore {

namespace {

int32_t Total(const TPageRef& Page) {
  return static_cast<int32_t>(Page->TotalCount());
}

}  // namespace

void TIndexTree::DeleteTreeKey(const uint8_t* Key) {
  const int32_t root = pages_.RootPage();
  if (root == 0) RaiseCorrupt();
  // Find the entry first; the counts on the way change only once it is known to be there.
  TPageRef page = DescendForChange(root, Key, false);
  const int32_t position = path_.Entry[static_cast<size_t>(path_.Level)];
  if (index_.CompareKeys(page->GetKey(position), Key, index_.KeySize()) != 0) RaiseCorrupt();
  AddToPathCounts(-1);
  DeletePageEntry(page);
}

void TIndexTree::DeletePageEntry(TPageRef& Page) {
  const int32_t level = path_.Level;
  int32_t& entry = path_.Entry[static_cast<size_t>(level)];
  Page->AdjustCompression(entry, false);
  Page->DeleteKey(entry);
  const int32_t count = Page->GetCount();
  if (count > 0) UpdateParentKey(Page->GetKey(entry));
  if (IsNodePageType(Page->GetPageType())) {
    if (level == 1) {
      CollapseRoot(Page);
    } else if (count < Page->MaxEntries() / 2) {
      RebalanceNode(Page);
    }
  } else if (count == 0) {
    RemoveEmptyLeaf(Page);
  }
}

void TIndexTree::RemoveEmptyLeaf(TPageRef& Page) {
  const int32_t level = path_.Level;
  if (level == 1) {
    Page->SetPriorPage(0);
    Page->SetNextPage(0);
    pages_.FreePage(Page);
    pages_.SetRootPage(0);
    return;
  }
  Unlink(*Page, TPageKind::Leaf);
  pages_.FreePage(Page);
  TPageRef parent = ReadParent(level);
  path_.Level = level - 1;
  DeletePageEntry(parent);
  path_.Level = level;
}

void TIndexTree::RebalanceNode(TPageRef& Page) {
  const int32_t level = path_.Level;
  TPageRef parent = ReadParent(level);
  path_.Level = level - 1;
  const int32_t j = path_.Entry[static_cast<size_t>(level - 1)];
  const int32_t siblings = parent->GetCount();
  if (j < 1 || j > siblings || parent->GetEntryRef(j) != Page.Number()) RaiseCorrupt();
  const int32_t maximum = Page->MaxEntries();
  if (siblings == 1) {
    // No sibling under the same parent: an emptied page leaves its parent; one that still has
    // entries stays as it is.
    if (Page->GetCount() == 0) {
      Unlink(*Page, TPageKind::Node);
      pages_.FreePage(Page);
      DeletePageEntry(parent);
    }
  } else if (j > 1) {
    TPageRef prior = ReadSibling(parent->GetEntryRef(j - 1), *Page, true);
    if (Page->GetCount() + prior->GetCount() < maximum) {
      MergeIntoPrior(*Page, *prior);
      pages_.FreePage(Page);
      parent->SetEntryCount(j - 1, Total(prior));
      DeletePageEntry(parent);
    } else {
      BalanceWithPrior(*Page, *prior);
      parent->SetKey(j, Page->GetKey(1));
      parent->SetEntryCount(j, Total(Page));
      parent->SetEntryCount(j - 1, Total(prior));
    }
  } else {
    TPageRef next = ReadSibling(parent->GetEntryRef(2), *Page, false);
    if (Page->GetCount() + next->GetCount() < maximum) {
      MergeIntoNext(*Page, *next);
      pages_.FreePage(Page);
      parent->SetKey(2, next->GetKey(1));
      parent->SetEntryCount(2, Total(next));
      DeletePageEntry(parent);
    } else {
      BalanceWithNext(*Page, *next);
      // A page that was emptied starts with its sibling's first entries now, so its own
      // separator (the first of its parent's) changes too.
      parent->SetKey(1, Page->GetKey(1));
      parent->SetEntryCount(1, Total(Page));
      parent->SetKey(2, next->GetKey(1));
      parent->SetEntryCount(2, Total(next));
      UpdateParentKey(parent->GetKey(1));
    }
  }
  path_.Level = level;
}

void TIndexTree::CollapseRoot(TPageRef& Root) {
  // A root with one entry hands the tree to its child, as often as that leaves a root with one
  // entry; a root with none leaves the index empty.
  while (Root->GetCount() == 1 && IsNodePageType(Root->GetPageType())) {
    TPageRef child = pages_.ReadPageToChange(Root->GetEntryRef(1), TPageKind::Child);
    child->SetPageType(IsNodePageType(child->GetPageType()) ? kPageRootNode : kPageRootLeaf);
    child->SetPriorPage(0);
    child->SetNextPage(0);
    pages_.SetRootPage(child.Number());
    pages_.FreePage(Root);
    Root = std::move(child);
  }
  if (Root->GetCount() == 0) {
    pages_.FreePage(Root);
    pages_.SetRootPage(0);
  }
}

void TIndexTree::Unlink(TPage& Page, TPageKind Kind) {
  const int32_t prior = Page.GetPriorPage();
  const int32_t next = Page.GetNextPage();
  TPageRef before;
  TPageRef after;
  if (prior != 0) {
    before = pages_.ReadPageToChange(prior, Kind);
    if (before->GetNextPage() != Page.UnitNumber()) RaiseCorrupt();
  }
  if (next != 0) {
    after = pages_.ReadPageToChange(next, Kind);
    if (after->GetPriorPage() != Page.UnitNumber()) RaiseCorrupt();
  }
  if (before) before->SetNextPage(next);
  if (after) after->SetPriorPage(prior);
  Page.SetPriorPage(0);
  Page.SetNextPage(0);
}

TPageRef TIndexTree::ReadSibling(int32_t Number, const TPage& Page, bool Prior) {
  // The sibling under the same parent must also be the page's neighbour in the level's chain.
  if (Number != (Prior ? Page.GetPriorPage() : Page.GetNextPage())) RaiseCorrupt();
  TPageRef sibling = pages_.ReadPageToChange(Number, TPageKind::Node);
  const int32_t back = Prior ? sibling->GetNextPage() : sibling->GetPriorPage();
  if (back != Page.UnitNumber() || sibling->GetCount() == 0) RaiseCorrupt();
  return sibling;
}

void TIndexTree::MergeIntoPrior(TPage& Page, TPage& Prior) {
  InsertPageEntries(Prior, Prior.GetCount(), Page.Data(), Page.GetCount());
  Page.SetCount(0);
  const int32_t next = Page.GetNextPage();
  if (next != 0) {
    TPageRef after = pages_.ReadPageToChange(next, TPageKind::Node);
    if (after->GetPriorPage() != Page.UnitNumber()) RaiseCorrupt();
    after->SetPriorPage(Prior.UnitNumber());
  }
  Prior.SetNextPage(next);
  Page.SetPriorPage(0);
  Page.SetNextPage(0);
}

void TIndexTree::MergeIntoNext(TPage& Page, TPage& Next) {
  InsertPageEntries(Next, 0, Page.Data(), Page.GetCount());
  Page.SetCount(0);
  const int32_t prior = Page.GetPriorPage();
  if (prior != 0) {
    TPageRef before = pages_.ReadPageToChange(prior, TPageKind::Node);
    if (before->GetNextPage() != Page.UnitNumber()) RaiseCorrupt();
    before->SetNextPage(Next.UnitNumber());
  }
  Next.SetPriorPage(prior);
  Page.SetPriorPage(0);
  Page.SetNextPage(0);
}

void TIndexTree::BalanceWithPrior(TPage& Page, TPage& Prior) {
  const int32_t total = Prior.GetCount() + Page.GetCount();
  Redistribute(Prior, Page, total - total / 2);
}

void TIndexTree::BalanceWithNext(TPage& Page, TPage& Next) {
  const int32_t total = Page.GetCount() + Next.GetCount();
  Redistribute(Page, Next, total / 2);
}

void TIndexTree::Redistribute(TPage& First, TPage& Second, int32_t FirstKeeps) {
  const int32_t count = First.GetCount();
  if (FirstKeeps < count) {
    InsertPageEntries(Second, 0, First.GetKey(FirstKeeps + 1), count - FirstKeeps);
    First.SetCount(FirstKeeps);
  } else if (FirstKeeps > count) {
    InsertPageEntries(First, count, Second.Data(), FirstKeeps - count);
    RemovePageEntries(Second, 1, FirstKeeps - count);
  }
}

}  // namespace tablestore
