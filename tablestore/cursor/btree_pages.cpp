/*
 * Reads, allocates and frees the pages of one index, and shifts or fills the entries on them. Both
 * ReadPage forms go through Read, which checks the number, pins the buffer and then checks what
 * the page is. AllocPage, FreePage and RequireRoom share the file's free-page head, where
 * LastUnit() + 1 stands for an empty chain. An operation calls RequireRoom before its first change
 * and AllocPage afterwards. InsertPageEntries and RemovePageEntries move raw bytes and leave the
 * packed size to the caller, while FillLeafPage works it out itself.
 */
#include "tablestore/cursor/btree_pages.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/table_file_errors.h"

namespace tablestore {

// ---- TPageRef ----------------------------------------------------------------------------------

TPageRef& TPageRef::operator=(TPageRef&& Other) noexcept {
  // Moving a reference onto itself would otherwise release the page it still holds.
  if (this != &Other) {
    // Release goes first because it needs the old file_ to give the old page back.
    Release();
    file_ = Other.file_;
    page_ = Other.page_;
    Other.page_ = nullptr;
  }
  return *this;
}

void TPageRef::Release() {
  if (page_ != nullptr) file_->ReleaseBuffer(page_);
  // Clearing the pointer makes a second Release, or the destructor after it, do nothing.
  page_ = nullptr;
}

// ---- TIndexPages -------------------------------------------------------------------------------

TIndexPages::TIndexPages(TIndexFile& File, uint8_t IndexNumber, IDataCursor* Cursor)
    : file_(File),
      indexNumber_(IndexNumber),
      cursor_(Cursor),
      format_(TPageKeyFormat::Of(File.GetIndexDef(IndexNumber))) {}

int32_t TIndexPages::DataAreaSize() const {
  return file_.UnitSize() - kPageHeaderSize;
}

void TIndexPages::RaiseCorrupt() const {
  RaiseTableError(STORE_INDEXCORRUPT, &file_.Table());
}

void TIndexPages::RequireKind(TPage& Page, TPageKind Kind) const {
  const uint8_t type = Page.GetPageType();
  bool fits = false;
  switch (Kind) {
    case TPageKind::Root:
      fits = type == kPageRootNode || type == kPageRootLeaf;
      break;
    case TPageKind::Child:
      fits = type == kPageNode || type == kPageLeaf;
      break;
    case TPageKind::Node:
      fits = type == kPageNode;
      break;
    case TPageKind::Leaf:
      fits = type == kPageLeaf;
      break;
    case TPageKind::TreePage:
      fits = IsNodePageType(type) || IsLeafPageType(type);
      break;
  }
  // A page cached for another index has entries of another size.
  const TPageKeyFormat& format = Page.KeyFormat();
  // The key format is compared along with the kind, since entry offsets on the page are computed
  // from it.
  if (!fits || format.KeySize != format_.KeySize || format.Unique != format_.Unique ||
      format.NoCounts != format_.NoCounts || format.Compression != format_.Compression) {
    RaiseCorrupt();
  }
}

bool TIndexPages::Read(IDataCursor* Cursor, int32_t Number, TPageKind Kind, TPageRef& Page) {
  // A read never appends: the page after the last one is not part of any tree.
  if (Number < 1 || Number > file_.LastUnit()) RaiseCorrupt();
  TBuffer* buffer = nullptr;
  if (!file_.GetBuffer(Cursor, indexNumber_, Number, false, kReadAheadNone, buffer)) {
    // The caller's old page is dropped too, so a walk that must restart holds no pin from before
    // the change.
    Page.Release();
    return false;
  }
  // The pin gets its owner before RequireKind can raise, so a rejected page is still released.
  // Page keeps its former page until the new one is accepted.
  TPageRef read(file_, static_cast<TPage*>(buffer));
  RequireKind(*read, Kind);
  Page = std::move(read);
  return true;
}

bool TIndexPages::ReadPage(int32_t Number, TPageKind Kind, TPageRef& Page) {
  return Read(cursor_, Number, Kind, Page);
}

TPageRef TIndexPages::ReadPage(int32_t Number, TPageKind Kind) {
  TPageRef page;
  Read(nullptr, Number, Kind, page);
  return page;
}

TPageRef TIndexPages::ReadPageToChange(int32_t Number, TPageKind Kind) {
  TPageRef page = ReadPage(Number, Kind);
  file_.KnowImageBeforeChange(*page);
  return page;
}

// No kind check here: a freed page keeps its old type, and that may come from another index.
TPageRef TIndexPages::ReadFreePage(int32_t Number) {
  if (Number < 1 || Number > file_.LastUnit()) RaiseCorrupt();
  TBuffer* buffer = nullptr;
  file_.GetBuffer(nullptr, indexNumber_, Number, false, kReadAheadNone, buffer);
  return TPageRef(file_, static_cast<TPage*>(buffer));
}

int32_t TIndexPages::NextFreePage(const TPage& Page) const {
  const int32_t next = Page.GetNextPage();
  // Zero ends the chain. A page linked to itself is refused, as it would be handed out again while
  // in use.
  if (next != 0 && (next < 1 || next > file_.LastUnit() || next == Page.UnitNumber())) {
    RaiseCorrupt();
  }
  return next;
}

TPageRef TIndexPages::AllocPage(uint8_t PageType) {
  const int32_t head = file_.GetFreePage();
  TPageRef page;
  int32_t next = 0;
  // With 40 as the last page, a head of 41 means nothing is free. Page 41 is then requested
  // directly, because ReadFreePage refuses numbers past the end, and the head becomes 0.
  if (head == file_.LastUnit() + 1) {
    TBuffer* buffer = nullptr;
    file_.GetBuffer(nullptr, indexNumber_, head, false, kReadAheadNone, buffer);
    page = TPageRef(file_, static_cast<TPage*>(buffer));
  } else {
    page = ReadFreePage(head);
    // The link must be read before Clear below resets the page.
    next = NextFreePage(*page);
  }
  file_.SetFreePage(next);
  page->Clear(indexNumber_);
  page->SetPageType(PageType);
  page->SetModified(true);
  return page;
}

void TIndexPages::FreePage(TPageRef& Page) {
  const int32_t head = file_.GetFreePage();
  // An empty chain reads as the page after the last one; the freed page then ends the chain.
  const int32_t next = head == file_.LastUnit() + 1 ? 0 : head;
  // Checked before the page is touched, so a bad head leaves it as it was.
  if (next < 0 || next > file_.LastUnit()) RaiseCorrupt();
  Page->SetCount(0);
  Page->CalcPackedSize();
  Page->SetPriorPage(0);
  Page->SetNextPage(next);
  Page->SetModified(true);
  // The number is taken while the page is still pinned; after Release the reference has no page to
  // ask.
  file_.SetFreePage(Page.Number());
  Page.Release();
}

void TIndexPages::RequireRoom(int32_t Pages) {
  const TDataEngine* engine = DataEngine();
  const int64_t unitSize = file_.UnitSize();
  // Without an engine there is no size limit to compare with, so the check is skipped.
  if (engine == nullptr || unitSize <= 0) return;
  // The file takes a new page while it ends within the largest file size.
  const int64_t fitting = (engine->Limits().MaxTableFileSize - file_.FirstUnitOffset()) / unitSize;
  // The extra one follows from testing the size before growth: if 10 pages fit and the last is 8,
  // pages 9, 10 and 11 can be taken, so room is 3.
  int64_t room = std::max<int64_t>(fitting - file_.LastUnit() + 1, 0);
  int32_t next = file_.GetFreePage();
  // The chain is walked just far enough to cover the shortage, so plentiful growth room costs no
  // page reads. Each step adds one to room, which also bounds the loop.
  while (room < Pages && next != file_.LastUnit() + 1 && next != 0) {
    const TPageRef page = ReadFreePage(next);
    next = NextFreePage(*page);
    ++room;
  }
  if (room < Pages) RaiseTableError(STORE_TABLEFULL, &file_.Table());
}

// ---- Entries -----------------------------------------------------------------------------------

void InsertPageEntries(TPage& Page, int32_t At, const uint8_t* Entries, int32_t Count) {
  if (Count <= 0) return;
  const size_t entrySize = static_cast<size_t>(Page.KeyFormat().EntrySize());
  const int32_t count = Page.GetCount();
  Page.SetCount(count + Count);
  uint8_t* at = Page.Data() + static_cast<size_t>(At) * entrySize;
  // The ranges can overlap, hence memmove. With 5 entries, At 2 and Count 3, the last three shift
  // by three places and the new ones fill the gap.
  std::memmove(at + static_cast<size_t>(Count) * entrySize, at,
               static_cast<size_t>(count - At) * entrySize);
  std::memcpy(at, Entries, static_cast<size_t>(Count) * entrySize);
  Page.SetModified(true);
}

void RemovePageEntries(TPage& Page, int32_t From, int32_t Count) {
  if (Count <= 0) return;
  const size_t entrySize = static_cast<size_t>(Page.KeyFormat().EntrySize());
  const int32_t count = Page.GetCount();
  uint8_t* from = Page.Data() + static_cast<size_t>(From - 1) * entrySize;
  // Closes the gap: with 6 entries, From 2 and Count 3, the last 6 - 1 - 3 = 2 entries move down
  // to places 2 and 3.
  std::memmove(from, from + static_cast<size_t>(Count) * entrySize,
               static_cast<size_t>(count - (From - 1) - Count) * entrySize);
  Page.SetCount(count - Count);
  Page.SetModified(true);
}

int32_t FillLeafPage(TPage& Page, std::span<const uint8_t* const> Keys,
                     std::span<const int32_t> References, int32_t MaxCount, int32_t MaxPacked) {
  const TPageKeyFormat& format = Page.KeyFormat();
  if (Page.GetCount() != 0 || !IsLeafPageType(Page.GetPageType()) ||
      Keys.size() != References.size()) {
    throw ERangeError("Only an empty leaf page is filled with sorted keys");
  }
  const bool compressed = IsCompressedLeaf(format, Page.GetPageType());
  // How many keys the page takes, and the D and T of each on a compressed leaf: counted from the
  // keys themselves, so the page's entries are written once.
  std::vector<uint8_t> counted;
  int32_t packed = 0;
  size_t taken = 0;
  for (; taken < Keys.size(); ++taken) {
    // The packed size is tested before a key is added, so the last key taken may exceed MaxPacked:
    // at 895 of 900 a key of 20 still goes in, and the next one stops at 915. LoadLeaves therefore
    // passes a limit that already reserves room for one entry.
    if (taken > 0 && (compressed ? packed > MaxPacked : static_cast<int64_t>(taken) >= MaxCount)) {
      break;
    }
    if (!compressed) continue;
    uint8_t d = 0;
    uint8_t t = 0;
    // The first key has no predecessor on this page, even when the caller's list began on an
    // earlier one.
    CountKeyCompression(format, taken > 0 ? Keys[taken - 1] : nullptr, Keys[taken], d, t);
    packed += PackedEntrySize(format, d, t);
    counted.push_back(d);
    counted.push_back(t);
  }
  Page.SetCount(static_cast<int32_t>(taken));
  const auto entrySize = static_cast<size_t>(format.EntrySize());
  uint8_t* entry = Page.Data();
  for (size_t i = 0; i < taken; ++i, entry += entrySize) {
    std::memcpy(entry, Keys[i], format.KeySize);
    TPageEntry::SetReference(format, entry, References[i]);
    // Key i has its D at 2 * i and its T right after, in the order they were pushed.
    if (compressed) TPageEntry::SetCompression(format, entry, counted[2 * i], counted[2 * i + 1]);
  }
  Page.CalcPackedSize();
  return static_cast<int32_t>(taken);
}

}  // namespace tablestore
