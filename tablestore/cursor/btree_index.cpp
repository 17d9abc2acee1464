// The tree's descent path and its key operations.
#include "tablestore/cursor/btree_index.h"

#include <algorithm>

#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/table_file_errors.h"

namespace tablestore {

TIndexTree::TIndexTree(TIndexFile& File, const TActiveIndex& Index, IDataCursor* Cursor,
                       int32_t LastRecordSlot)
    : index_(Index), pages_(File, Index.Number(), Cursor), lastRecordSlot_(LastRecordSlot) {
  // Keys are compared and copied at the description's size; pages must hold keys of that size.
  if (pages_.Format().KeySize != Index.KeySize()) RaiseCorrupt();
}

void TIndexTree::ClearPath() {
  path_.Level = 1;
  path_.Entry[1] = 0;
  path_.Parent[1] = 0;
}

void TIndexTree::DescendTo(int32_t ParentPage) {
  if (path_.Level >= kMaxTreeLevels) RaiseCorrupt();
  ++path_.Level;
  path_.Entry[static_cast<size_t>(path_.Level)] = 0;
  path_.Parent[static_cast<size_t>(path_.Level)] = ParentPage;
}

int32_t TIndexTree::PageAtLevel(int32_t Level) const {
  return Level == 1 ? pages_.RootPage() : path_.Parent[static_cast<size_t>(Level + 1)];
}

TPageRef TIndexTree::ReadParent(int32_t Level) {
  const int32_t parent = path_.Parent[static_cast<size_t>(Level)];
  if (Level <= 1 || parent == 0) RaiseCorrupt();
  return pages_.ReadPageToChange(parent, Level == 2 ? TPageKind::Root : TPageKind::Node);
}

TPageRef TIndexTree::DescendForChange(int32_t Root, const uint8_t* Key, bool ForInsert) {
  ClearPath();
  TPageRef page = pages_.ReadPageToChange(Root, TPageKind::Root);
  for (;;) {
    const int32_t position =
        ForInsert ? SearchPageForInsert(*page, Key) : SearchPageForDelete(*page, Key);
    int32_t& entry = path_.Entry[static_cast<size_t>(path_.Level)];
    if (IsLeafPageType(page->GetPageType())) {
      entry = position;
      return page;
    }
    // A key below every separator goes into the first child (and lowers its separator); the
    // path records the entry actually descended into, so that a split files the new page
    // right after it.
    entry = std::max(position, 1);
    const int32_t child = page->GetEntryRef(entry);
    DescendTo(page.Number());
    page = pages_.ReadPageToChange(child, TPageKind::Child);
  }
}

void TIndexTree::AddToPathCounts(int32_t Delta) {
  for (int32_t level = 1; level < path_.Level; ++level) {
    TPageRef node =
        pages_.ReadPageToChange(PageAtLevel(level), level == 1 ? TPageKind::Root : TPageKind::Node);
    const int32_t entry = path_.Entry[static_cast<size_t>(level)];
    if (Delta > 0) {
      node->IncEntryCount(entry);
    } else {
      node->DecEntryCount(entry);
    }
  }
}

bool TIndexTree::KeyExists(const uint8_t* Key) {
  for (;;) {
    const int32_t root = pages_.RootPage();
    if (root == 0) return false;
    TPageRef page;
    bool read = pages_.ReadPage(root, TPageKind::Root, page);
    for (int32_t level = 1; read; ++level) {
      bool found = false;
      const int32_t position = SearchPageExact(*page, Key, index_.KeySize(), found);
      if (IsLeafPageType(page->GetPageType())) return found;
      if (level >= kMaxTreeLevels) RaiseCorrupt();
      read = pages_.ReadPage(page->GetEntryRef(position), TPageKind::Child, page);
    }
  }
}

void TIndexTree::AddKey(const uint8_t* Key, int32_t Reference) {
  InsertTreeKey(Key, Reference);
}

void TIndexTree::RemoveKey(const uint8_t* Key) {
  // The descent finds the key on the path a lookup takes and refuses a missing one as damage
  // before it changes anything: a lookup first would walk the same path twice.
  DeleteTreeKey(Key);
}

void TIndexTree::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t Reference) {
  if (!KeyExists(OldKey)) RaiseCorrupt();
  // A new key that another entry holds is refused while the old one is still in place, so that
  // a refused change leaves the index as it was.
  if (index_.CompareKeys(OldKey, NewKey, index_.KeySize()) != 0 && KeyExists(NewKey)) {
    RaiseKeyViolation();
  }
  DeleteTreeKey(OldKey);
  InsertTreeKey(NewKey, Reference);
}

void TIndexTree::RaiseKeyViolation() const {
  const std::string& name = index_.Name();
  RaiseTableError(STORE_KEYVIOL, &pages_.File().Table(), {},
                  name.empty() ? kPrimaryIndexName : name);
}

}  // namespace tablestore
