// The pages of one index's B-tree in the table's index file: reading a page with the checks a
// link from disk needs, allocating and freeing pages through the free-page chain, and moving
// whole entries between pages.
//
// Every page number read from the file (a root, a child, a sibling link, the free-page head) is
// untrusted: it must name a page of the file, and the page must be of the type its link
// promises and belong to an index of this key format; anything else is 8965
// (STORE_INDEXCORRUPT). TPageRef keeps a page pinned in the shared page cache and releases it
// when it goes, so a page is released on every path, failures included.
//
// Ownership: the index file owns the pages; TIndexPages only refers to it and to the cursor used
// for change detection. Not thread-safe: the table serialises the work on its files.
#pragma once

#include <cstdint>
#include <span>

#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/index_file.h"

namespace tablestore {

// What a link promises about the page it leads to.
enum class TPageKind : uint8_t {
  Root,      // type 0 or 3
  Child,     // an entry of a node page: type 1 or 2
  Node,      // a sibling of a node page: type 1
  Leaf,      // a sibling of a leaf page: type 2
  TreePage,  // any page of a tree: type 0 to 3
};

// A page pinned in the cache, released when the reference goes or is reassigned.
class TPageRef {
 public:
  TPageRef() = default;
  TPageRef(TIndexFile& File, TPage* Page) : file_(&File), page_(Page) {}
  ~TPageRef() { Release(); }
  TPageRef(TPageRef&& Other) noexcept : file_(Other.file_), page_(Other.page_) {
    Other.page_ = nullptr;
  }
  TPageRef& operator=(TPageRef&& Other) noexcept;
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;

  void Release();
  explicit operator bool() const { return page_ != nullptr; }
  TPage& operator*() const { return *page_; }
  TPage* operator->() const { return page_; }
  TPage* Get() const { return page_; }
  int32_t Number() const { return page_->UnitNumber(); }

 private:
  TIndexFile* file_ = nullptr;
  TPage* page_ = nullptr;
};

class TIndexPages {
 public:
  // The pages of the index in slot IndexNumber. Cursor (may be nil) is asked about changes by
  // other users when a read misses the cache.
  TIndexPages(TIndexFile& File, uint8_t IndexNumber, IDataCursor* Cursor);

  TIndexFile& File() const { return file_; }
  uint8_t IndexNumber() const { return indexNumber_; }
  const TPageKeyFormat& Format() const { return format_; }
  // The page size less the 13-byte page header.
  int32_t DataAreaSize() const;

  // Reads page Number for a search: false, with no page, when the read found the table changed
  // by another user (the caller restarts its walk).
  bool ReadPage(int32_t Number, TPageKind Kind, TPageRef& Page);
  // Reads page Number for a change under the table's write lock (no change detection).
  TPageRef ReadPage(int32_t Number, TPageKind Kind);
  // ReadPage for a page that is about to change: the file learns the disk's bytes of the page
  // while it can still render them (TBufferedFile::KnowImageBeforeChange).
  TPageRef ReadPageToChange(int32_t Number, TPageKind Kind);
  // A cleared page of the given type for this index: the head of the free-page chain (whose
  // next link becomes the new head), or a new page after the last one.
  TPageRef AllocPage(uint8_t PageType);
  // Puts the page at the head of the free-page chain, its entries and prior link cleared.
  void FreePage(TPageRef& Page);
  // Raises 9479 (STORE_TABLEFULL) unless Pages pages can be allocated, from the free-page chain
  // or by growing the file within the engine's largest file size, so that an operation can fail
  // before it changes anything.
  void RequireRoom(int32_t Pages);

  int32_t RootPage() const { return file_.GetRootPage(indexNumber_); }
  void SetRootPage(int32_t Number) { file_.SetRootPage(indexNumber_, Number); }

  // 8965 with the table's names.
  [[noreturn]] void RaiseCorrupt() const;

 private:
  bool Read(IDataCursor* Cursor, int32_t Number, TPageKind Kind, TPageRef& Page);
  // A page of the free-page chain, whatever it held before.
  TPageRef ReadFreePage(int32_t Number);
  // The next link of a free page: 0, or another page of the file.
  int32_t NextFreePage(const TPage& Page) const;
  void RequireKind(TPage& Page, TPageKind Kind) const;

  TIndexFile& file_;
  uint8_t indexNumber_;
  IDataCursor* cursor_;
  TPageKeyFormat format_;
};

// Whole entries (key, reference, subtree count, D and T) of a page of the same index format:
// Count entries from Entries inserted before 0-based position At, and Count entries removed from
// entry From (1-based) on. Both mark the page changed; the caller recomputes the compression.
void InsertPageEntries(TPage& Page, int32_t At, const uint8_t* Entries, int32_t Count);
void RemovePageEntries(TPage& Page, int32_t From, int32_t Count);

// Fills an empty leaf page with ascending keys and their record references as inserts one after
// the other at its end would (the same entries, D, T and packed size): the first key always,
// each further one while the page is not full, a compressed leaf while its packed size is at
// most MaxPacked, another while it holds fewer than MaxCount entries. Returns the entries taken.
// ERangeError for a page that is no empty leaf or spans of different lengths.
int32_t FillLeafPage(TPage& Page, std::span<const uint8_t* const> Keys,
                     std::span<const int32_t> References, int32_t MaxCount, int32_t MaxPacked);

}  // namespace tablestore
