// TDataCursor: the pages of an index, the blocks of the BLOB file and the record slots, with the
// free chains of each file. A chain's head names the unit after the last one when the chain is
// empty, and a freed unit that ends the chain links to 0.
#include <algorithm>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/index_file.h"

namespace tablestore {

namespace {

// Whether a link read from a chain names a unit of the file.
bool InFile(int32_t Number, int32_t LastUnit) {
  // Units count from 1, so the end link 0 fails here and callers must test for it first.
  return Number >= 1 && Number <= LastUnit;
}

}  // namespace

TIndexPages TDataCursor::Pages(uint8_t Slot) {
  RequireOpen();
  return TIndexPages(*table_->GetIndexFile(), Slot, this);
}

TPageRef TDataCursor::AllocPage(uint8_t Slot, uint8_t PageType) {
  TPageRef page = Pages(Slot).AllocPage(PageType);
  // Only raw pages are brought to the full page size here; other types come back as TIndexPages
  // made them.
  if (PageType == kPageRaw) page->ResizeToPageSize();
  return page;
}

void TDataCursor::FreePage(uint8_t Slot, TPageRef& Page) {
  Pages(Slot).FreePage(Page);
}

TBlock* TDataCursor::ReadBlobBlock(int32_t Number, bool ReadingBlob) {
  RequireOpen();
  TBlobFile& file = *table_->GetBlobFile();
  // The number may come from a link on disk, so it is checked before a buffer is asked for.
  if (!file.Opened() || !InFile(Number, file.LastUnit())) file.RaiseBuffersCorrupt();
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, Number, ReadingBlob, ReadingBlob ? kReadAheadForward : kReadAheadNone,
                 buffer);
  return static_cast<TBlock*>(buffer);
}

// Null is accepted, so a caller can release without knowing whether it ever got a block.
void TDataCursor::ReleaseBlobBlock(TBlock* Block) {
  if (Block != nullptr) table_->GetBlobFile()->ReleaseBuffer(Block);
}

TBlock* TDataCursor::AllocBlobBlock() {
  RequireOpen();
  TBlobFile& file = *table_->GetBlobFile();
  if (!file.Opened()) file.RaiseBuffersCorrupt();
  const int32_t last = file.LastUnit();
  const int32_t head = file.GetFreeBlock();
  int32_t next = 0;
  TBuffer* buffer = nullptr;
  // The head stands one past the last unit, so nothing is free and the file grows by this block;
  // next stays 0.
  if (head == last + 1) {
    file.GetBuffer(nullptr, 0, head, false, kReadAheadNone, buffer);
  } else {
    if (!InFile(head, last)) file.RaiseBuffersCorrupt();
    file.GetBuffer(nullptr, 0, head, false, kReadAheadNone, buffer);
    next = static_cast<TBlock*>(buffer)->GetNextBlock();
    // The link is checked before the head changes. With last = 10 and head = 4, links 0 and 7
    // pass, while 4 (itself) and 12 raise; the buffer is given back first.
    if (next != 0 && (!InFile(next, last) || next == head)) {
      file.ReleaseBuffer(buffer);
      file.RaiseBuffersCorrupt();
    }
  }
  file.SetFreeBlock(next);
  // Clearing wipes the old link, so next had to be read before this.
  buffer->Clear(0);
  buffer->SetModified(true);
  return static_cast<TBlock*>(buffer);
}

// Puts the block at the head of the free chain, so the block freed last is reused first. The
// buffer is released here, and the caller must not touch Block afterwards.
void TDataCursor::FreeBlobBlock(TBlock* Block) {
  TBlobFile& file = *table_->GetBlobFile();
  const int32_t head = file.GetFreeBlock();
  Block->SetPriorBlock(0);
  // With 10 units, head 11 means an empty chain and gives link 0, while head 4 gives link 4.
  Block->SetNextBlock(head == file.LastUnit() + 1 ? 0 : head);
  Block->SetModified(true);
  file.SetFreeBlock(Block->UnitNumber());
  file.ReleaseBuffer(Block);
}

// Rounds up: with 500 data bytes per block, 1000 bytes take 2 blocks and 1001 take 3. The sum is
// made in 64 bits because a Size near the int32 limit would overflow.
int32_t TDataCursor::BlobBlocksFor(int32_t Size) const {
  const int32_t data = GetBlobBlockDataSize();
  if (Size <= 0 || data <= 0) return 0;
  return static_cast<int32_t>((int64_t{Size} + data - 1) / data);
}

std::vector<int32_t> TDataCursor::FreeRecordSlots() {
  RequireOpen();
  TDataFile& file = *table_->GetDataFile();
  const int32_t last = file.LastUnit();
  std::vector<int32_t> slots;
  int32_t slot = file.GetFreeRecord();
  while (slot != 0 && slot != last + 1) {
    // A chain without a loop holds at most last slots, so a longer one must be circular and raises
    // instead of running forever.
    if (!InFile(slot, last) || static_cast<int32_t>(slots.size()) >= last) {
      file.RaiseBuffersCorrupt();
    }
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
    auto* record = static_cast<TRecord*>(buffer);
    // Both values are copied out before the buffer is released; a slot on the chain that is not
    // marked deleted then raises.
    const bool deleted = record->GetDeleted();
    const int32_t next = record->GetNextFree();
    file.ReleaseBuffer(buffer);
    if (!deleted) file.RaiseBuffersCorrupt();
    slots.push_back(slot);
    slot = next;
  }
  return slots;
}

}  // namespace tablestore
