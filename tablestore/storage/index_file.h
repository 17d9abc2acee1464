// The index file of a table (".idx"): the definitions of up to 32 indexes and the pages of their
// B-trees.
//
// TIndexFile is the buffered file of the index file and TPage its cached unit, one page. In memory
// a page holds its entries unpacked (key, reference, subtree count, D and T bytes); on disk a
// compressed leaf page holds them packed under its index's key compression. The cursor layer
// searches, inserts, splits and balances with the page operations here; this file keeps the
// definitions, the header and the page images.
//
// Ownership: the open table owns its index file; the file owns its header, its descriptors and,
// through its cache, every TPage. Threads: the table serialises the work on its files. Failures
// raise EStoreEngineError with the table and database names: a page whose image cannot be read
// (impossible type, count, packed size, D or T) raises 8965 when it is read and on every later
// use of the cached unit, instead of being read past.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tablestore/storage/buffered_file.h"
#include "tablestore/storage/index_definitions.h"
#include "tablestore/storage/index_page_format.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

class TIndexFile;

// Index numbers a page may be cleared for without taking an index's key format.
constexpr int32_t kNoIndex = 255;
constexpr int32_t kNoIndexWorking = 128;

// The places on an index page where inserts arrived, kept in memory only and never written:
// up to kSites of them, the most recent first, each with the entry its last insert made and
// how many inserts in a row it took, each making the entry right after the one before (a group
// of equal leading keys growing at its end). Nothing relies on them being right: a split reads
// them to choose where to cut, and a page without them splits in halves.
struct TInsertSites {
  static constexpr int32_t kSites = 8;
  // The entry of each site (0: no site) and its run of inserts.
  std::array<int32_t, kSites> End{};
  std::array<int32_t, kSites> Run{};

  // An insert made entry Entry: the site whose entry it follows moves on to it (a new site
  // starts when none does, the least recent one dropped), and the sites at or after Entry
  // move one entry on.
  void Note(int32_t Entry);
  void Forget() {
    End.fill(0);
    Run.fill(0);
  }
  // A page split keeping its first LeftCount entries: each site goes with its entry, to Left
  // or, renumbered, to Right (both forgotten first), in the same order.
  void SplitAt(int32_t LeftCount, TInsertSites& Left, TInsertSites& Right) const;
};

class TPage : public TBuffer {
 public:
  explicit TPage(TIndexFile& Owner);

  // Clears the page and takes the key format of the index (none for kNoIndex and
  // kNoIndexWorking).
  void Clear(int32_t IndexNumber) override;
  void Assign(const TBuffer& Source) override;
  void LoadFromDisk(const void* Image) override;
  void SaveToDisk(void* Image) override;

  const TPageKeyFormat& KeyFormat() const { return format_; }
  uint16_t KeySize() const { return format_.KeySize; }

  uint8_t GetPageType() const {
    RequireSound();
    return header_.PageType;
  }
  void SetPageType(uint8_t Value);
  int32_t GetCount() const {
    RequireSound();
    return header_.Count;
  }
  // Resizes the entry area to Count entries; new entries are zero.
  void SetCount(int32_t Count);
  int32_t GetPriorPage() const;
  void SetPriorPage(int32_t Value);
  int32_t GetNextPage() const;
  void SetNextPage(int32_t Value);
  int32_t GetPackedSize() const;

  // Entry I (1-based): its key, followed by the rest of the unpacked entry.
  uint8_t* GetKey(int32_t I) {
    CheckEntry(I);
    return Data() + EntryOffset(I);
  }
  void SetKey(int32_t I, const uint8_t* Key);
  // Inserts an entry with the key at the 0-based Position and moves Position on.
  void InsertKey(const uint8_t* Key, int32_t& Position);
  // Removes entry I; I is cut to the new count.
  void DeleteKey(int32_t& I);
  // The record number (leaf) or child page (node) of entry I; 0 on an empty page.
  int32_t GetEntryRef(int32_t I) const {
    RequireSound();
    if (header_.Count == 0) return 0;
    CheckEntry(I);
    return ReadLE<int32_t>(Data() + EntryOffset(I) + format_.KeySize);
  }
  // The nearest entry after From (Forward) or before it whose reference Wanted accepts, 0 when
  // none on this page; From may lie one beyond either end. For walks that skip many entries:
  // the page is checked once, not at each entry.
  template <typename TWanted>
  int32_t FindEntryByRef(int32_t From, bool Forward, TWanted&& Wanted) const {
    RequireSound();
    const int32_t count = header_.Count;
    const auto size = static_cast<size_t>(format_.EntrySize());
    const uint8_t* entries = Data();
    const auto reference = [&](int32_t I) {
      return ReadLE<int32_t>(entries + static_cast<size_t>(I - 1) * size + format_.KeySize);
    };
    if (Forward) {
      for (int32_t i = std::max(From, 0) + 1; i <= count; ++i) {
        if (Wanted(reference(i))) return i;
      }
    } else {
      for (int32_t i = std::min(From, count + 1) - 1; i >= 1; --i) {
        if (Wanted(reference(i))) return i;
      }
    }
    return 0;
  }
  void SetEntryRef(int32_t I, int32_t Value);
  // The records below entry I: 1 on a leaf page.
  int32_t GetEntryCount(int32_t I) const;
  // These three change nothing on a leaf page or a page without subtree counts.
  void SetEntryCount(int32_t I, int32_t Value);
  void IncEntryCount(int32_t I);
  void DecEntryCount(int32_t I);
  // The records below the page, and below entries 1 to I - 1.
  int64_t TotalCount() const;
  int64_t CountBefore(int32_t I) const;
  int32_t MaxEntries() const;
  bool IsOverfull() const;
  // A data area of the whole page size, for raw pages.
  void ResizeToPageSize();
  // Keeps D, T and the packed size right around entry I: after inserting it (Inserted) or
  // before deleting it.
  void AdjustCompression(int32_t I, bool Inserted);
  void CalcPackedSize();

  // Where inserts went on the page, kept beside it in memory (see TInsertSites). Changes other
  // than InsertKey that move entries (a delete, a new count) forget them, and a page read from
  // disk or copied starts without any.
  const TInsertSites& InsertSites() const { return sites_; }
  TInsertSites& InsertSites() { return sites_; }

 protected:
  // An uncompressed node or leaf page splits as soon as it holds one entry more than its disk
  // page takes, so its entries never need more than that many: the area takes them at once
  // instead of growing past them in the file's steps.
  int32_t GrownAreaSize(int32_t N) const override;

 private:
  TIndexFile& File() const;
  int32_t PageSize() const;
  // Raises 8965 for a page whose image could not be read.
  void RequireSound() const {
    if (damaged_) RaiseDamaged();
  }
  void RaiseDamaged() const;
  size_t EntryOffset(int32_t I) const {
    return static_cast<size_t>(I - 1) * static_cast<size_t>(format_.EntrySize());
  }
  // Raises ERangeError for an entry outside 1 to the count.
  void CheckEntry(int32_t I) const {
    RequireSound();
    if (I < 1 || I > header_.Count) RaiseEntryRange();
  }
  [[noreturn]] static void RaiseEntryRange();
  bool KeepsCounts() const;
  // Takes the header and entries from a deciphered image; false when the image is damaged.
  bool Unpack(const uint8_t* Image);
  template <typename TField, typename TValue>
  void SetHeaderField(TField TPageHeader::*Field, TValue Value);

  TPageHeader header_;
  TPageKeyFormat format_;
  int32_t packedSize_ = 0;
  bool damaged_ = false;
  TInsertSites sites_;
};

class TIndexFile : public TBufferedFile {
 public:
  explicit TIndexFile(IDataTable& Table);
  ~TIndexFile() override;

  // ---- The file --------------------------------------------------------------------------------

  // Reads and checks the header and the descriptors. Refused with 8961 for a page size of 13 or
  // less or above 65535 or more than 30 secondary indexes, 12035 / 12036 for another version
  // and 12036 for a foreign signature; any failure closes the file. The data file is open
  // first: the page size and the cipher come from it.
  void Open() override;
  // Opens a file whose header could not be read (cut short, or refused by Open), for a repair:
  // the header in memory is a fresh one (version 6, no pages, no free pages), and the
  // definitions are those of the descriptor area when the file holds it whole and they pass the
  // quick check, else none. Nothing is written: the header and the definitions are marked
  // changed, for the repair to write once it has rebuilt the indexes. True when the definitions
  // were kept. A page size the index file cannot have raises 8961; any failure closes the file.
  bool OpenWithNewHeader();
  void Close() override;
  // Creates the file with a fresh header and zero descriptors in memory.
  void CreateFile() override;
  void ReadHeader() override;
  bool WriteHeader(bool Force) override;
  const TableFileHeader* StampHeader(bool Force, TableFileHeader& Stored) override;
  void HeaderChanged() override;
  bool RefreshHeader() override;
  // Cuts the pages off; the definitions and the change counter stay.
  void EmptyFile() override;
  bool RendersOldBytes() const override { return true; }
  void VerifyStructure() override;
  bool VerifyAndRepair(IDataCursor* Cursor, bool VerifyOnly) override;

  void ReadIndexDefs();
  // Writes the descriptor area when forced or changed; true when written. A forced write of an
  // area whose bytes the file holds already (as last read or written here) is left out: every
  // flush of an index change forces it, and rewriting the same 24576 bytes would make each
  // append write (and a commit journal keep) far more than the append changed.
  bool WriteIndexDefs(bool Force);
  void MarkDefinitionsChanged() override;
  // A copy of the 512-byte header as it stands in memory.
  void GetHeader(uint8_t* Out) const;
  bool IsHeaderChanged() const { return defs_.HeaderChangedFlag(); }
  bool DefsChanged() const { return defs_.DefsChanged(); }

  // ---- Header values and definitions (IndexDefinitions) ----------------------------------------

  const IndexFileHeader& Header() const { return defs_.Header(); }
  int32_t GetRootPage(int32_t N) const { return defs_.GetRootPage(N); }
  void SetRootPage(int32_t N, int32_t Value) { defs_.SetRootPage(N, Value); }
  int32_t GetAuxPage(int32_t N) const { return defs_.GetAuxPage(N); }
  void SetAuxPage(int32_t N, int32_t Value) { defs_.SetAuxPage(N, Value); }
  int32_t GetFreePage() const { return defs_.GetFreePage(); }
  void SetFreePage(int32_t Value) { defs_.SetFreePage(Value); }
  int32_t GetIndexCount() const { return defs_.GetIndexCount(); }
  void SetIndexCount(int32_t Value) { defs_.SetIndexCount(Value); }
  bool IsValidPageNumber(int32_t N) const { return defs_.IsValidPageNumber(N); }
  const IndexDescriptor& GetIndexDef(int32_t N) const { return defs_.GetIndexDef(N); }
  // Changes at every write of a definition (IndexDefinitions::Stamp).
  uint64_t IndexDefsStamp() const { return defs_.Stamp(); }
  bool IsDefaultPrimaryIndex() const { return defs_.IsDefaultPrimaryIndex(); }
  bool IndexNameExists(const std::string& Name) const { return defs_.IndexNameExists(Name); }
  void SetPrimaryIndexDef(const IndexDescriptor& Definition) {
    defs_.SetPrimaryIndexDef(Definition);
  }
  void AddIndexDef(const IndexDescriptor& Definition) { defs_.AddIndexDef(Definition); }
  void SetIndexDef(int32_t N, const IndexDescriptor& Definition) {
    defs_.SetIndexDef(N, Definition);
  }
  void UpdateIndexDef(int32_t N, const IndexDescriptor& Definition) {
    defs_.UpdateIndexDef(N, Definition);
  }
  void DeleteIndexDef(int32_t N, bool Remove) { defs_.DeleteIndexDef(N, Remove); }

  // ---- Remote tables ---------------------------------------------------------------------------

  // The header, descriptors 0 to the secondary count and the full-text descriptor, from the
  // table's reply.
  void ReadRemoteHeader();

  // ---- The cache's values ----------------------------------------------------------------------

  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileLimit() override;
  void IncUnitCount() override;
  int32_t MaxBufferCount() override;
  uint16_t UnitSize() override;
  int32_t LastUnit() override;
  int32_t ChangeCounter() override;

 private:
  void ReadIndexHeader();
  // 8961 for a page size the file cannot have (the data header's).
  void RequirePossiblePageSize();
  // Reads (and deciphers) the header as stored.
  IndexFileHeader ReadStoredHeader();

  IndexDefinitions defs_;
  // The descriptor area as the file holds it (deciphered), as last read or written; empty when
  // not known (a new or closed file, or one a write journal put back).
  std::vector<uint8_t> storedDefs_;
  // The room the descriptor area is encoded in for a write, kept: every flush that forces the
  // index header asks, and most find the area unchanged.
  std::vector<uint8_t> encodedDefs_;
};

// The page sizes an index file can have: more than the 13-byte page header, at most 65535.
bool IsPossiblePageSize(int32_t PageSize);

}  // namespace tablestore
