/*
 * Reads, caches and writes a table's index file: a header, the descriptor area and then the pages
 * that hold index entries. TIndexFile loads the header first, because its secondary count decides
 * which descriptors are taken, and keeps both in defs_. Each TPage takes its key format from a
 * descriptor in Clear, is unpacked into entries of equal size by LoadFromDisk, is changed in
 * memory and is packed again by SaveToDisk. Changes are tracked separately for pages, header and
 * descriptors, so each part is written on its own. Entry numbers in a page count from 1.
 */
#include "tablestore/storage/index_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/table_file_checks.h"
#include "tablestore/storage/table_file_errors.h"
#include "tablestore/storage/table_file_io.h"

namespace tablestore {

namespace {

constexpr int32_t kMaxPageSize = 65535;
constexpr int64_t kDescriptorAreaOffset = 512;
// The 512-byte header and 32 descriptors of 768 bytes come first: 512 + 24576 = 25088.
constexpr int64_t kFirstPageOffset = 25088;
constexpr int32_t kMaxPageEntries = 65535;

// Pages are fetched one at a time, from the fixed offset behind the descriptor area.
constexpr TCacheGeometry kIndexGeometry = {.AllocationStep = 4096,
                                           .PoolCapacity = 4,
                                           .CacheGrowStep = 4,
                                           .MaxReadAhead = 1,
                                           .FirstUnitOffset = kFirstPageOffset};

}  // namespace

bool IsPossiblePageSize(int32_t PageSize) {
  // A page must have room behind its header, and its size must fit the 16-bit value that UnitSize
  // returns.
  return PageSize > kPageHeaderSize && PageSize <= kMaxPageSize;
}

// ---- TInsertSites ----------------------------------------------------------------------------

void TInsertSites::Note(int32_t Entry) {
  // Without a site that ends right before the new entry, the last site is given up for it.
  int32_t found = kSites - 1;
  for (int32_t i = 0; i < kSites; ++i) {
    if (End[i] != 0 && End[i] == Entry - 1) {
      found = i;
      break;
    }
  }
  // Runs are counted up to a bound that no page's entry count reaches.
  const int32_t run =
      End[found] == Entry - 1 && Entry > 1 ? std::min(Run[found] + 1, kMaxPageEntries) : 1;
  // The site in use moves to the front, so the last place holds the one unused for longest and is
  // the next to be replaced.
  for (int32_t i = found; i > 0; --i) {
    End[i] = End[i - 1];
    Run[i] = Run[i - 1];
  }
  End[0] = Entry;
  Run[0] = run;
  // The insertion pushed later entries up by one, so sites at or behind it follow. With ends 9 and
  // 4, Note(5) continues the run at 4, puts end 5 in front and turns 9 into 10. Free sites have
  // end 0 and are not touched, as entries count from 1.
  for (int32_t i = 1; i < kSites; ++i) {
    if (End[i] >= Entry) ++End[i];
  }
}

// Shares the sites between the two halves of a split page. With LeftCount 10, a site ending at 8
// stays 8 on the left and one ending at 13 becomes 3 on the right; the order by recent use is kept
// in both. Left and Right must be other objects than this one, since they are reset before its
// sites are read.
void TInsertSites::SplitAt(int32_t LeftCount, TInsertSites& Left, TInsertSites& Right) const {
  Left.Forget();
  Right.Forget();
  int32_t onLeft = 0;
  int32_t onRight = 0;
  for (int32_t i = 0; i < kSites; ++i) {
    if (End[i] == 0) continue;
    if (End[i] <= LeftCount) {
      Left.End[onLeft] = End[i];
      Left.Run[onLeft++] = Run[i];
    } else {
      Right.End[onRight] = End[i] - LeftCount;
      Right.Run[onRight++] = Run[i];
    }
  }
}

// ---- TPage -------------------------------------------------------------------------------------

TPage::TPage(TIndexFile& Owner) : TBuffer(Owner) {}

TIndexFile& TPage::File() const {
  return static_cast<TIndexFile&>(Owner());
}

int32_t TPage::PageSize() const {
  return File().UnitSize();
}

void TPage::RaiseDamaged() const {
  File().RaiseBuffersCorrupt();
}

void TPage::RaiseEntryRange() {
  throw ERangeError("Page entry out of range");
}

bool TPage::KeepsCounts() const {
  return IsNodePageType(header_.PageType) && !format_.NoCounts;
}

// An index number outside 0 to 31 leaves the default key format. The format is taken from the
// descriptor here and not followed afterwards, so a page cleared before a definition changed still
// works with the old layout.
void TPage::Clear(int32_t IndexNumber) {
  TBuffer::Clear(IndexNumber);
  header_ = TPageHeader();
  packedSize_ = 0;
  damaged_ = false;
  sites_.Forget();
  format_ = TPageKeyFormat();
  if (IndexNumber >= 0 && IndexNumber < IndexFileHeader::kIndexSlots) {
    format_ = TPageKeyFormat::Of(File().GetIndexDef(IndexNumber));
  }
  SetSize(0);
}

// Source must be a TPage, as the cast is unchecked. Insertion runs are not carried over: the copy
// starts to collect its own.
void TPage::Assign(const TBuffer& Source) {
  const auto& source = static_cast<const TPage&>(Source);
  SetSize(source.DataSize());
  TBuffer::Assign(source);
  header_ = source.header_;
  format_ = source.format_;
  packedSize_ = source.packedSize_;
  damaged_ = source.damaged_;
  sites_.Forget();
}

// Turns a decrypted page image into header and entries, and reports an unusable image by returning
// false rather than raising. On false the header and area may be half filled; LoadFromDisk resets
// them.
bool TPage::Unpack(const uint8_t* Image) {
  header_ = TPageHeader::Decode(Image);
  const int32_t available = PageSize() - kPageHeaderSize;
  packedSize_ = 0;
  if (header_.PageType == kPageRaw) {
    ResizeToPageSize();
    std::memcpy(Data(), Image + kPageHeaderSize, static_cast<size_t>(available));
    return true;
  }
  if (!IsNodePageType(header_.PageType) && !IsLeafPageType(header_.PageType)) return false;
  const int32_t count = header_.Count;
  // The count comes from the file, so it is checked against the fewest bytes that many entries can
  // take before the area is sized by it.
  if (MinPackedBytes(format_, header_.PageType, count) > available) return false;
  SetSize(count * format_.EntrySize());
  const int32_t read = UnpackPageEntries(format_, header_.PageType, Image + kPageHeaderSize,
                                         available, count, Data());
  if (read < 0) return false;
  if (IsCompressedLeaf(format_, header_.PageType)) {
    // A compressed leaf stores its packed length; a length other than the bytes just consumed
    // means that header and entries do not belong together.
    if (header_.PackedSize != read) return false;
    packedSize_ = read;
  }
  return true;
}

void TPage::LoadFromDisk(const void* Image) {
  const int32_t pageSize = PageSize();
  // Decryption works in place, so it is done on a copy and the caller's image stays as read.
  std::vector<uint8_t> image(static_cast<const uint8_t*>(Image),
                             static_cast<const uint8_t*>(Image) + pageSize);
  if (File().Table().IsEncrypted()) File().Table().DecryptBuffer(image.data(), pageSize);
  SetModified(false);
  sites_.Forget();
  damaged_ = !Unpack(image.data());
  // The page is emptied before the error is raised, so no half-unpacked entries remain, and
  // damaged_ stays set until the page is cleared, loaded or assigned again.
  if (damaged_) {
    header_ = TPageHeader();
    SetSize(0);
    File().RaiseBuffersCorrupt();
  }
}

void TPage::SaveToDisk(void* Image) {
  RequireSound();
  const int32_t pageSize = PageSize();
  auto* out = static_cast<uint8_t*>(Image);
  const int32_t available = pageSize - kPageHeaderSize;
  // The packed size is filled in on a copy, and only for a compressed leaf; header_ itself is not
  // altered by saving.
  TPageHeader header = header_;
  header.PackedSize = 0;
  // The entries' bytes, then zeros to the end of the page: each byte of the image is written
  // once, whatever the area held before.
  int32_t written = 0;
  if (header.PageType == kPageRaw) {
    // A raw page's area is a whole page long (ResizeToPageSize), which is more than fits behind
    // the header, so the excess is cut off.
    written = std::min(DataSize(), available);
    std::memcpy(out + kPageHeaderSize, Data(), static_cast<size_t>(written));
  } else {
    written = PackPageEntries(format_, header.PageType, Data(), header.Count, out + kPageHeaderSize,
                              available);
    // An overfull page or an unknown page type has no image.
    if (written < 0) File().RaiseBuffersCorrupt();
    if (IsCompressedLeaf(format_, header.PageType))
      header.PackedSize = static_cast<uint16_t>(written);
  }
  std::memset(out + kPageHeaderSize + written, 0, static_cast<size_t>(available - written));
  header.Encode(out);
  // Encryption comes last because it covers the encoded header too; LoadFromDisk decrypts the
  // whole page before it decodes anything.
  if (File().Table().IsEncrypted()) File().Table().EncryptBuffer(out, pageSize);
}

template <typename TField, typename TValue>
void TPage::SetHeaderField(TField TPageHeader::*Field, TValue Value) {
  RequireSound();
  if (SetUnitHeaderField(header_, Field, Value)) SetModified(true);
}

void TPage::SetPageType(uint8_t Value) {
  SetHeaderField(&TPageHeader::PageType, Value);
}

// Cuts entries off the end or appends zeroed ones: going from 3 to 5 clears entries 4 and 5, which
// could otherwise show old bytes of the area. The packed size is not adjusted here.
void TPage::SetCount(int32_t Count) {
  RequireSound();
  if (Count < 0 || Count > kMaxPageEntries) throw ERangeError("Page entry count out of range");
  const int32_t old = header_.Count;
  if (Count == old) return;
  SetSize(Count * format_.EntrySize());
  if (Count > old) {
    std::memset(Data() + EntryOffset(old + 1), 0,
                static_cast<size_t>(Count - old) * static_cast<size_t>(format_.EntrySize()));
  }
  header_.Count = static_cast<uint16_t>(Count);
  sites_.Forget();
  SetModified(true);
}

int32_t TPage::GetPriorPage() const {
  RequireSound();
  return header_.PriorPage;
}

void TPage::SetPriorPage(int32_t Value) {
  SetHeaderField(&TPageHeader::PriorPage, Value);
}

int32_t TPage::GetNextPage() const {
  RequireSound();
  return header_.NextPage;
}

void TPage::SetNextPage(int32_t Value) {
  SetHeaderField(&TPageHeader::NextPage, Value);
}

int32_t TPage::GetPackedSize() const {
  RequireSound();
  return packedSize_;
}

void TPage::SetKey(int32_t I, const uint8_t* Key) {
  uint8_t* entry = GetKey(I);
  // An equal key leaves the page unmodified and so causes no write. Only the key bytes are
  // replaced; the rest of the entry stays.
  if (std::memcmp(entry, Key, format_.KeySize) == 0) return;
  std::memcpy(entry, Key, format_.KeySize);
  SetModified(true);
}

// Position is the number of entries in front of the new one and comes back as the new entry's
// number. With 5 entries and Position 2, entries 3 to 5 move to 4 to 6, the key becomes entry 3
// and Position returns 3. Key must not point into this page, whose bytes move before the key is
// copied. On a compressed leaf, AdjustCompression or CalcPackedSize has to follow before
// IsOverfull means anything.
void TPage::InsertKey(const uint8_t* Key, int32_t& Position) {
  RequireSound();
  const int32_t count = header_.Count;
  if (Position < 0 || Position > count) throw ERangeError("Page position out of range");
  if (count >= kMaxPageEntries) throw ERangeError("Page entry count out of range");
  const size_t entrySize = static_cast<size_t>(format_.EntrySize());
  SetSize((count + 1) * format_.EntrySize());
  // Taken only after SetSize, since growing may move the area.
  uint8_t* at = Data() + EntryOffset(Position + 1);
  std::memmove(at + entrySize, at, static_cast<size_t>(count - Position) * entrySize);
  std::memset(at, 0, entrySize);
  std::memcpy(at, Key, format_.KeySize);
  header_.Count = static_cast<uint16_t>(count + 1);
  ++Position;
  sites_.Note(Position);
  SetModified(true);
}

void TPage::DeleteKey(int32_t& I) {
  CheckEntry(I);
  const int32_t count = header_.Count;
  const size_t entrySize = static_cast<size_t>(format_.EntrySize());
  uint8_t* at = Data() + EntryOffset(I);
  std::memmove(at, at + entrySize, static_cast<size_t>(count - I) * entrySize);
  header_.Count = static_cast<uint16_t>(count - 1);
  SetSize((count - 1) * format_.EntrySize());
  I = std::min(I, count - 1);
  sites_.Forget();
  SetModified(true);
}

void TPage::SetEntryRef(int32_t I, int32_t Value) {
  CheckEntry(I);
  uint8_t* entry = Data() + EntryOffset(I);
  if (TPageEntry::Reference(format_, entry) == Value) return;
  TPageEntry::SetReference(format_, entry, Value);
  SetModified(true);
}

int32_t TPage::GetEntryCount(int32_t I) const {
  CheckEntry(I);
  // A leaf entry stands for itself alone, so a leaf needs no stored count.
  if (IsLeafPageType(header_.PageType)) return 1;
  return TPageEntry::Count(format_, Data() + EntryOffset(I));
}

void TPage::SetEntryCount(int32_t I, int32_t Value) {
  CheckEntry(I);
  // Leaves and pages of an index without subtree counts have nowhere to keep the value, so the
  // call does nothing there.
  if (!KeepsCounts()) return;
  uint8_t* entry = Data() + EntryOffset(I);
  if (TPageEntry::Count(format_, entry) == Value) return;
  TPageEntry::SetCount(format_, entry, Value);
  SetModified(true);
}

void TPage::IncEntryCount(int32_t I) {
  CheckEntry(I);
  if (!KeepsCounts()) return;
  SetEntryCount(I, TPageEntry::Count(format_, Data() + EntryOffset(I)) + 1);
}

void TPage::DecEntryCount(int32_t I) {
  CheckEntry(I);
  if (!KeepsCounts()) return;
  SetEntryCount(I, TPageEntry::Count(format_, Data() + EntryOffset(I)) - 1);
}

int64_t TPage::TotalCount() const {
  RequireSound();
  // One past the last entry makes CountBefore add up every entry.
  return CountBefore(header_.Count + 1);
}

int64_t TPage::CountBefore(int32_t I) const {
  RequireSound();
  const int32_t last = std::clamp(I - 1, 0, static_cast<int32_t>(header_.Count));
  if (!IsNodePageType(header_.PageType)) return last;
  int64_t total = 0;
  for (int32_t e = 1; e <= last; ++e) total += TPageEntry::Count(format_, Data() + EntryOffset(e));
  return total;
}

// How many uncompressed entries fit behind the header: the key, 4 bytes of reference and, where
// counts are kept, 4 more. A 5-byte key takes 9 bytes on a leaf and 13 on a node page with counts.
int32_t TPage::MaxEntries() const {
  RequireSound();
  const int32_t available = PageSize() - kPageHeaderSize;
  const int32_t entry = format_.KeySize + (KeepsCounts() ? 8 : 4);
  return available / entry;
}

int32_t TPage::GrownAreaSize(int32_t N) const {
  const uint8_t type = header_.PageType;
  if (!damaged_ && format_.KeySize > 0 && (IsNodePageType(type) || IsLeafPageType(type)) &&
      !IsCompressedLeaf(format_, type)) {
    // Room for one entry more than fits, because InsertKey lets a page become overfull before
    // IsOverfull reports it. Reserving it at once spares a growing page repeated moves. The
    // damaged_ test must come first, as MaxEntries requires a sound page.
    const int64_t most = int64_t{MaxEntries() + 1} * format_.EntrySize();
    if (most >= N) return static_cast<int32_t>(most);
  }
  return TBuffer::GrownAreaSize(N);
}

bool TPage::IsOverfull() const {
  RequireSound();
  // How many compressed entries fit depends on their contents, so a compressed leaf is judged by
  // its packed bytes, which must be up to date, and other pages by their count.
  if (IsCompressedLeaf(format_, header_.PageType)) {
    return packedSize_ > PageSize() - kPageHeaderSize;
  }
  return header_.Count > MaxEntries();
}

void TPage::ResizeToPageSize() {
  SetSize(PageSize());
}

void TPage::AdjustCompression(int32_t I, bool Inserted) {
  RequireSound();
  AdjustPageCompression(format_, header_.PageType, Data(), header_.Count, I, Inserted, packedSize_);
  SetModified(true);
}

// Computes the packed size anew from all entries, where AdjustCompression updates it for the
// change at one entry. The page is not marked modified: the entries stay the same, and SaveToDisk
// takes the stored length from its own packing.
void TPage::CalcPackedSize() {
  RequireSound();
  packedSize_ = CalcPagePackedSize(format_, header_.PageType, Data(), header_.Count);
}

// ---- TIndexFile --------------------------------------------------------------------------------

TIndexFile::TIndexFile(IDataTable& Table) : TBufferedFile(Table, kIndexGeometry), defs_(&Table) {}

TIndexFile::~TIndexFile() = default;

void TIndexFile::Open() {
  if (Opened()) return;
  ReadIndexHeader();
}

void TIndexFile::ReadIndexHeader() {
  defs_.Header().Clear();
  defs_.ClearDescriptors();
  RequirePossiblePageSize();
  OpenAndRead([this] {
    ReadHeader();
    CheckFileHeader(defs_.Header(), Table());
    // Checked before the descriptors are read, since a count of 31 would run into the full-text
    // slot.
    if (defs_.GetIndexCount() > kMaxSecondaryIndexes) {
      RaiseTableError(STORE_HEADERCORRUPT, &Table());
    }
    ReadIndexDefs();
  });
}

// Opens a file whose header cannot be used by making a new header in memory, and returns whether
// the descriptors on disk could be kept. InitNew must come before AdoptDescriptorArea, because it
// zeroes the slots and the adopted definitions and their count go under the new header.
bool TIndexFile::OpenWithNewHeader() {
  storedDefs_.clear();
  defs_.Header().Clear();
  defs_.ClearDescriptors();
  bool kept = false;
  RequirePossiblePageSize();
  OpenAndRead([&] {
    defs_.InitNew(Engine().SignatureDigest());
    // A shorter file cannot hold a complete descriptor area.
    if (GetSize() >= kFirstPageOffset) {
      std::vector<uint8_t> area(IndexDefinitions::kDescriptorAreaSize);
      ReadFileArea(*this, Table(), kDescriptorAreaOffset, area.data(),
                   IndexDefinitions::kDescriptorAreaSize);
      if (Table().IsEncrypted()) {
        Table().DecryptBuffer(area.data(), IndexDefinitions::kDescriptorAreaSize);
      }
      kept = defs_.AdoptDescriptorArea(area.data());
    }
    // Set whether or not the definitions were adopted, so that the next WriteIndexDefs brings the
    // file in line with memory.
    defs_.SetDefsChanged(true);
  });
  return kept;
}

void TIndexFile::RequirePossiblePageSize() {
  if (!IsPossiblePageSize(Table().GetIndexPageSize())) {
    RaiseTableError(STORE_HEADERCORRUPT, &Table());
  }
}

void TIndexFile::Close() {
  defs_.ClearDescriptors();
  storedDefs_.clear();
  TBufferedFile::Close();
}

void TIndexFile::CreateFile() {
  storedDefs_.clear();
  TBufferedFile::CreateFile();
  defs_.InitNew(Engine().SignatureDigest());
}

IndexFileHeader TIndexFile::ReadStoredHeader() {
  IndexFileHeader header;
  ReadFileHeader(*this, Table(), Table().IsEncrypted(), header);
  return header;
}

void TIndexFile::ReadHeader() {
  defs_.Header() = ReadStoredHeader();
  // The flag is a byte of the header itself, so the header just read brings along whatever was
  // stored there; it has to be cleared after the assignment, not before.
  defs_.SetHeaderChangedFlag(false);
}

bool TIndexFile::RefreshHeader() {
  const IndexFileHeader read = ReadStoredHeader();
  // Any difference counts, not just a higher value, so a counter that starts over is noticed too.
  // Only the header is replaced; the descriptors in memory stay as they are.
  if (read.ChangeCounter() == defs_.Header().ChangeCounter()) return false;
  defs_.Header() = read;
  defs_.SetHeaderChangedFlag(false);
  return true;
}

// Advances the change counter at each stamp, which is what RefreshHeader elsewhere compares.
// Stored receives the form for the disk, while the result points to the header in memory; null
// means there is nothing to write.
const TableFileHeader* TIndexFile::StampHeader(bool Force, TableFileHeader& Stored) {
  if (!Force && !defs_.HeaderChangedFlag()) return nullptr;
  IndexFileHeader& header = defs_.Header();
  header.SetChangeCounter(IncrementCounter(header.ChangeCounter()));
  Stored = StoredFileHeader(Table(), Table().IsEncrypted(), header);
  return &header;
}

bool TIndexFile::WriteHeader(bool Force) {
  if (!WriteStampedHeader(Force)) return false;
  // Reached only after the write succeeded; if it raises, the flag stays set and a later call
  // tries again.
  defs_.SetHeaderChangedFlag(false);
  return true;
}

void TIndexFile::HeaderChanged() {
  defs_.HeaderChanged();
}

void TIndexFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  defs_.ResetPages();
}

void TIndexFile::VerifyStructure() {
  defs_.VerifyStructure();
}

bool TIndexFile::VerifyAndRepair(IDataCursor* Cursor, bool VerifyOnly) {
  TCheckReport report(Cursor, VerifyOnly);
  return defs_.VerifyAndRepair(report);
}

void TIndexFile::ReadIndexDefs() {
  storedDefs_.clear();
  std::vector<uint8_t> area(IndexDefinitions::kDescriptorAreaSize);
  ReadFileArea(*this, Table(), kDescriptorAreaOffset, area.data(),
               IndexDefinitions::kDescriptorAreaSize);
  if (Table().IsEncrypted()) {
    Table().DecryptBuffer(area.data(), IndexDefinitions::kDescriptorAreaSize);
  }
  defs_.DecodeDescriptorArea(area.data());
  // Kept in decrypted form, as the state WriteIndexDefs compares with. It is set only after a
  // complete read and decode, so a failure leaves it empty, which equals no encoded area.
  storedDefs_ = std::move(area);
}

bool TIndexFile::WriteIndexDefs(bool Force) {
  if (!Force && !defs_.DefsChanged()) return false;
  std::vector<uint8_t>& area = encodedDefs_;
  area.resize(IndexDefinitions::kDescriptorAreaSize);
  defs_.EncodeDescriptorArea(area.data());
  // A forced call without a pending change writes only when the bytes differ from those stored. A
  // pending change is written even if the bytes are equal.
  if (!defs_.DefsChanged() && area == storedDefs_) return false;
  // Not known while the write may have been cut short.
  storedDefs_.clear();
  if (Table().IsEncrypted()) {
    // Encrypts a copy, because the plain area is needed below as the new stored state.
    std::vector<uint8_t> image = area;
    Table().EncryptBuffer(image.data(), IndexDefinitions::kDescriptorAreaSize);
    WriteAt(kDescriptorAreaOffset, image.data(), IndexDefinitions::kDescriptorAreaSize);
  } else {
    WriteAt(kDescriptorAreaOffset, area.data(), IndexDefinitions::kDescriptorAreaSize);
  }
  // The area written is the one stored now; the room of the one before is kept for the next.
  storedDefs_.swap(area);
  Table().SetWritten(true);
  if (SessionForcesFlush()) Flush();
  // Cleared last, so an error in the write or the flush leaves the change pending.
  defs_.SetDefsChanged(false);
  return true;
}

void TIndexFile::MarkDefinitionsChanged() {
  // The file may no longer hold what was last written.
  storedDefs_.clear();
  defs_.SetDefsChanged(true);
}

void TIndexFile::GetHeader(uint8_t* Out) const {
  std::memcpy(Out, defs_.Header().Bytes().data(), IndexFileHeader::kSize);
}

// Takes the header, slots 0 to the secondary count and then the full-text slot, in the order the
// reply holds them: a count of 3 means slots 0 to 3 and 31, five descriptors. All of it goes into
// local storage first, so an error on the way leaves the present definitions alone. The header is
// assigned before decoding, which relies on its count.
void TIndexFile::ReadRemoteHeader() {
  IndexFileHeader header;
  TakeReplyParam(Table(), header.Bytes().data(), IndexFileHeader::kSize);
  if (header.IndexCount() > kMaxSecondaryIndexes) RaiseTableError(STORE_HEADERCORRUPT, &Table());
  std::vector<uint8_t> area(IndexDefinitions::kDescriptorAreaSize);
  const auto take = [&](int32_t Slot) {
    TakeReplyParam(Table(), area.data() + static_cast<size_t>(Slot) * IndexDescriptor::kSize,
                   IndexDescriptor::kSize);
  };
  for (int32_t n = 0; n <= header.IndexCount(); ++n) take(n);
  take(kTextIndexSlot);
  defs_.Header() = header;
  defs_.DecodeDescriptorArea(area.data());
}

// ---- The cache's values ------------------------------------------------------------------------

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() {
  return std::make_unique<TPage>(*this);
}

void TIndexFile::RaiseBuffersCorrupt() {
  RaiseTableError(STORE_INDEXCORRUPT, &Table());
}

void TIndexFile::CheckFileLimit() {
  if (GetPhysicalSize() > Engine().Limits().MaxTableFileSize) {
    RaiseTableError(STORE_TABLEFULL, &Table());
  }
}

void TIndexFile::IncUnitCount() {
  IndexFileHeader& header = defs_.Header();
  header.SetNextUnit(IncrementCounter(header.NextUnit()));
  // Only marks the header as changed; the change counter moves when the header is stamped for
  // writing.
  defs_.SetHeaderChangedFlag(true);
}

int32_t TIndexFile::MaxBufferCount() {
  const TEngineSettings& settings = Engine().Settings;
  return BufferCountFor(settings.MaxTableIndexBufferSize, settings.MaxTableIndexBufferCount);
}

uint16_t TIndexFile::UnitSize() {
  const int32_t pageSize = Table().GetIndexPageSize();
  // An impossible size gives 0 instead of being cut to 16 bits, where 70000 would pass as 4464.
  return IsPossiblePageSize(pageSize) ? static_cast<uint16_t>(pageSize) : 0;
}

int32_t TIndexFile::LastUnit() {
  const int32_t next = defs_.Header().NextUnit();
  // The header keeps the next page number, so 8 means that page 7 is the last, and 1 means that
  // there are no pages. A next number of 0 or below also gives 0.
  return next > 0 ? next - 1 : 0;
}

int32_t TIndexFile::ChangeCounter() {
  return defs_.Header().ChangeCounter();
}

}  // namespace tablestore
