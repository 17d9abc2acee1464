// TDataCursor: the walks of the active index's B-tree: descents from the root to a leaf entry,
// steps along the leaf level within the range and over the visible records, and the first and
// last entries of the range. A page read that meets a change by another user makes the walk
// report Restart; its caller starts over (the cursor has been put back on its record by then).
#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"

namespace tablestore {

// Moves a TWalk, made of a leaf page, an entry number and a logical number, through the active
// index, and leaves the cursor's stored position alone until TakePosition copies the walk into it.
// A walk starts from that position (ReadPositionPage) or from one end of the range (EdgeEntry),
// and Step carries it on by single moves until a visible entry or an end turns up. The leaf steps
// of a walk share one budget, passed by reference. These methods hand Restart straight up and do
// not try again.
TIndexTree TDataCursor::WalkTree() {
  RequireOpen();
  if (activeIndex_ > kTextIndexSlot) throw EInvalidOperation("The cursor has no active index");
  return TIndexTree(*table_->GetIndexFile(), *index_, this, table_->GetDataFile()->LastUnit());
}

// Both bounds belong to the range: with a start of 10 and an end of 20, the keys 10 and 20 give 0,
// 9 gives -1 and 21 gives 1. Without a range each key counts as inside.
int TDataCursor::CompareWithRange(const uint8_t* Key) const {
  if (!rangeActive_) return 0;
  const int32_t size = index_->KeySize();
  if (index_->CompareKeys(Key, rangeStart_.data(), size) < 0) return -1;
  if (index_->CompareKeys(Key, rangeEnd_.data(), size) > 0) return 1;
  return 0;
}

bool TDataCursor::InRange(const uint8_t* Key) const {
  return CompareWithRange(Key) == 0;
}

// A filter that is switched on but has no result yet hides every record; with the filter off the
// result is not consulted.
bool TDataCursor::Visible(int32_t Reference) const {
  return !filtered_ || (filterResult_ && filterResult_->IsSet(Reference));
}

bool TDataCursor::EntryVisible(TWalk& Walk) const {
  return InRange(Walk.Page->GetKey(Walk.Entry)) && Visible(Walk.Page->GetEntryRef(Walk.Entry));
}

TDataCursor::TFound TDataCursor::ReadPositionPage(TIndexTree& Tree, TWalk& Walk) {
  if (pos_.Page == 0) return TFound::None;
  if (!Tree.Pages().ReadPage(pos_.Page, TPageKind::TreePage, Walk.Page)) return TFound::Restart;
  const int32_t count = Walk.Page->GetCount();
  // The count test also guards the clamp below, whose upper bound must not fall under 1.
  if (!IsLeafPageType(Walk.Page->GetPageType()) || count == 0) Tree.Pages().RaiseCorrupt();
  // The leaf may have shrunk since the position was stored: entry 12 of a leaf that now holds 9
  // becomes entry 9.
  Walk.Entry = std::clamp(pos_.Entry, 1, count);
  Walk.LogicalNo = pos_.LogicalNo;
  return TFound::Found;
}

// Looks only at what the index file has buffered and reads nothing; nil tells the caller that the
// leaf cannot be used this way.
TPage* TDataCursor::CachedPositionLeaf() const {
  if (activeIndex_ > kTextIndexSlot || pos_.Page == 0 || pos_.Bof || pos_.Eof) return nullptr;
  TIndexFile& file = *table_->GetIndexFile();
  if (pos_.Page > file.LastUnit()) return nullptr;
  auto* page = static_cast<TPage*>(file.PeekBuffer(pos_.Page));
  if (page == nullptr || !IsLeafPageType(page->GetPageType())) return nullptr;
  // The page number alone does not show that the buffered page can be read as one of the active
  // index, so its key format must match in size, uniqueness and compression.
  const TPageKeyFormat& format = page->KeyFormat();
  if (format.KeySize != index_->KeySize() || format.Unique != index_->Unique() ||
      format.Compression != index_->Compression()) {
    return nullptr;
  }
  return page;
}

// Walk.Entry must be an entry of the page, as its reference and key are copied; currentKey_ must
// have room for a whole key.
void TDataCursor::TakePosition(const TWalk& Walk, bool Eof) {
  TPage& page = *Walk.Page;
  pos_.Page = Walk.Page.Number();
  pos_.Entry = Walk.Entry;
  pos_.LogicalNo = Walk.LogicalNo;
  pos_.PhysicalNo = page.GetEntryRef(Walk.Entry);
  pos_.Bof = false;
  pos_.Eof = Eof;
  pos_.InGap = false;
  std::memcpy(currentKey_.data(), page.GetKey(Walk.Entry), static_cast<size_t>(index_->KeySize()));
}

TDataCursor::TStep TDataCursor::StepNext(TIndexTree& Tree, TWalk& Walk, int32_t& Budget) {
  if (Walk.Entry < Walk.Page->GetCount()) {
    ++Walk.Entry;
    ++Walk.LogicalNo;
    return TStep::Moved;
  }
  // Only the last entry of a leaf gets here. On End or Restart the entry and logical numbers keep
  // their values, since they change only after a move.
  switch (Tree.StepLeaf(Walk.Page, true, Budget)) {
    case TLeafStep::Moved:
      Walk.Entry = 1;
      ++Walk.LogicalNo;
      return TStep::Moved;
    case TLeafStep::End:
      return TStep::End;
    case TLeafStep::Restart:
      break;
  }
  return TStep::Restart;
}

TDataCursor::TStep TDataCursor::StepPrior(TIndexTree& Tree, TWalk& Walk, int32_t& Budget) {
  if (Walk.Entry > 1) {
    --Walk.Entry;
    --Walk.LogicalNo;
    return TStep::Moved;
  }
  switch (Tree.StepLeaf(Walk.Page, false, Budget)) {
    case TLeafStep::Moved:
      // The prior leaf is entered from its right edge, so the walk goes on at its last entry.
      Walk.Entry = Walk.Page->GetCount();
      --Walk.LogicalNo;
      return TStep::Moved;
    case TLeafStep::End:
      return TStep::End;
    case TLeafStep::Restart:
      break;
  }
  return TStep::Restart;
}

TDataCursor::TStep TDataCursor::Step(TIndexTree& Tree, TWalk& Walk, bool Forward, int32_t& Budget) {
  for (;;) {
    const TStep step = Forward ? StepNext(Tree, Walk, Budget) : StepPrior(Tree, Walk, Budget);
    if (step != TStep::Moved) return step;
    if (rangeActive_) {
      const int side = CompareWithRange(Walk.Page->GetKey(Walk.Entry));
      // Only the bound that lies ahead ends the walk; hidden entries before it are passed one at a
      // time.
      if ((Forward && side > 0) || (!Forward && side < 0)) return TStep::Outside;
      if (Visible(Walk.Page->GetEntryRef(Walk.Entry))) return TStep::Moved;
      continue;
    }
    if (!filtered_) return TStep::Moved;
    // Without a range only the filter result decides: the page's invisible entries are passed
    // over in one look at the page, and the walk goes on from its last (first) entry.
    const int32_t found =
        Walk.Page->FindEntryByRef(Walk.Entry + (Forward ? -1 : 1), Forward,
                                  [this](int32_t Reference) { return Visible(Reference); });
    // Without a hit the walk is put on the page's edge, so that the next single move leaves the
    // page: from entry 3 of 40 going forward, it lands on 40 and the logical number grows by 37.
    const int32_t reached = found != 0 ? found
                            : Forward  ? std::max(Walk.Page->GetCount(), Walk.Entry)
                                       : std::min(1, Walk.Entry);
    Walk.LogicalNo += reached - Walk.Entry;
    Walk.Entry = reached;
    if (found != 0) return TStep::Moved;
  }
}

TDataCursor::TStep TDataCursor::SettleAtEnd(TIndexTree& Tree, TWalk& Walk, bool Forward,
                                            int32_t& Budget) {
  // The entry the walk stands on is tested first, because Step moves before it looks. If it does
  // not qualify, the search runs back, against Forward.
  if (EntryVisible(Walk)) return TStep::Moved;
  return Step(Tree, Walk, !Forward, Budget);
}

TDataCursor::TFound TDataCursor::EdgeEntry(TIndexTree& Tree, TWalk& Walk, bool First,
                                           bool VisibleOnly) {
  TFound found;
  int32_t budget = Tree.StepBudget();
  if (rangeActive_) {
    const uint8_t* bound = First ? rangeStart_.data() : rangeEnd_.data();
    found = Descend(Tree, Walk, [&](TPage& Page, int32_t& RecordNo) {
      return First ? Tree.SearchPageLowerBound(Page, bound, RecordNo)
                   : Tree.SearchPageUpperBound(Page, bound, RecordNo);
    });
    if (found != TFound::Found) return found;
    // Every entry of the leaf lies outside the bound: the range begins on the next leaf (ends
    // on the prior one).
    const int side = CompareWithRange(Walk.Page->GetKey(Walk.Entry));
    if ((First && side < 0) || (!First && side > 0)) {
      const TStep step = First ? StepNext(Tree, Walk, budget) : StepPrior(Tree, Walk, budget);
      if (step == TStep::Restart) return TFound::Restart;
      if (step != TStep::Moved) return TFound::None;
    }
    // Catches a range that holds no entry: with a range of 10 to 20 and only the keys 5 and 30 in
    // the index, neither edge search can end on a key inside it.
    if (CompareWithRange(Walk.Page->GetKey(Walk.Entry)) != 0) return TFound::None;
  } else {
    found = Descend(Tree, Walk, [&](TPage& Page, int32_t& RecordNo) {
      return First ? Tree.SearchPageFirst(Page, RecordNo) : Tree.SearchPageLast(Page, RecordNo);
    });
    if (found != TFound::Found) return found;
  }
  if (!VisibleOnly || Visible(Walk.Page->GetEntryRef(Walk.Entry))) return TFound::Found;
  // First doubles as the direction, so the search runs inward from either edge. End and Outside
  // both mean that no entry of the range is visible, hence None.
  switch (Step(Tree, Walk, First, budget)) {
    case TStep::Moved:
      return TFound::Found;
    case TStep::Restart:
      return TFound::Restart;
    default:
      return TFound::None;
  }
}

}  // namespace tablestore
