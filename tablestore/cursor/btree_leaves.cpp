// Work on leaf pages: runs of consecutive records, range bitmaps and steps along the chain.
#include <algorithm>
#include <utility>

#include "tablestore/cursor/btree_index.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/table_file_errors.h"

namespace tablestore {

// Slots run from 1 to lastRecordSlot_, so zero and negative references are refused as well.
// LoadSortedKeys checks its whole list here before it allocates a page, so a bad reference leaves
// the index empty.
void TIndexTree::RequireRecordRef(int32_t Reference) const {
  if (Reference < 1 || Reference > lastRecordSlot_) {
    RaiseTableError(STORE_FILECORRUPT, &pages_.File().Table());
  }
}

// Counts entries from Position on whose references keep rising by one going forward, or falling by
// one going backward. References 7, 8, 9, 12 read forward from entry 1 give 3, because 12 is not 7
// + 3. A Position off the page or a Maximum below 1 gives 0.
int32_t TIndexTree::CountConsecutiveRecords(TPage& Page, int32_t Maximum, int32_t Position,
                                            int32_t Direction) const {
  const int32_t count = Page.GetCount();
  if (Position < 1 || Position > count || Maximum < 1) return 0;
  const int32_t step = Direction == kReadAheadForward ? 1 : -1;
  // Held in 64 bits so that adding the run cannot overflow near the largest reference.
  const int64_t first = Page.GetEntryRef(Position);
  int32_t run = 1;
  for (int32_t i = Position + step; run < Maximum && i >= 1 && i <= count; i += step) {
    if (Page.GetEntryRef(i) != first + int64_t{step} * run) break;
    ++run;
  }
  return run;
}

bool TIndexTree::SetPageRangeBits(TPage& Page, const uint8_t* EndKey, int32_t Position,
                                  TRecordsBitmap& Bitmap) const {
  return SetPageStretchBits(Page, TKeyRange(index_, nullptr, EndKey), Position, Bitmap);
}

bool TIndexTree::SetPageStretchBits(TPage& Page, const IKeyStretch& Stretch, int32_t Position,
                                    TRecordsBitmap& Bitmap) const {
  return TakePageStretch(Page, Stretch, Position,
                         [&Bitmap](int32_t Reference) { Bitmap.SetBit(Reference); });
}

int32_t TIndexTree::StepBudget() const {
  return pages_.File().LastUnit();
}

// Page changes on Moved alone; End and Restart leave the caller on the leaf it had.
TLeafStep TIndexTree::StepLeaf(TPageRef& Page, bool Forward, int32_t& Budget) {
  const int32_t from = Page.Number();
  const int32_t link = Forward ? Page->GetNextPage() : Page->GetPriorPage();
  if (link == 0) return TLeafStep::End;
  // A walk that visits more pages than the file has, or a page linked to itself, loops.
  if (--Budget < 0 || link == from) RaiseCorrupt();
  TPageRef reached;
  if (!pages_.ReadPage(link, TPageKind::Leaf, reached)) return TLeafStep::Restart;
  const int32_t back = Forward ? reached->GetPriorPage() : reached->GetNextPage();
  if (back != from || reached->GetCount() == 0) RaiseCorrupt();
  // The old leaf stays pinned until the new one has passed its checks.
  Page = std::move(reached);
  return TLeafStep::Moved;
}

}  // namespace tablestore
