/*
 * Moves BLOB blocks between their disk images and cached units, keeps the file header that counts
 * them, and manages the memory of an opened BLOB. The buffered file's cache makes units through
 * NewBuffer and fills and renders them through LoadFromDisk and SaveToDisk; in memory a block's
 * header is kept apart from its data area. Changes to the file header stay in memory under a
 * changed mark until WriteHeader stores them. TBlobBuffer works on neither class: it holds whole
 * values, and asks its charge for room as SetSize, SaveOriginal and Decompress need it.
 */
#include "tablestore/storage/blob_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/table_file_checks.h"
#include "tablestore/storage/table_file_errors.h"
#include "tablestore/storage/table_file_io.h"

namespace tablestore {

namespace {

// Deflate never makes more than 1032 bytes of one (a 258-byte match in two bits); one byte more
// per stored byte leaves room for the literals a stream starts with.
constexpr int64_t kDeflateMostExpansion = 1033;

// The most bytes a stored BLOB of Count compressed bytes can stand for: what deflate can make of
// them, when the engine's own decompression reads them; a decompression hook's format is its own
// and is bounded only by the size a BLOB can have.
int32_t MostDecompressedBytes(int32_t Count) {
  // A hook gets the full 32-bit limit. Otherwise 100 stored bytes allow 103300, and 2100000 would
  // allow 2169300000, which is cut to 2147483647; the product is therefore taken in 64 bits.
  if (DataEngine()->DecompressHandler()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::min<int64_t>(int64_t(Count) * kDeflateMostExpansion,
                                                std::numeric_limits<int32_t>::max()));
}

// Blocks are fetched one at a time, from behind the 512-byte header.
constexpr TCacheGeometry kBlobGeometry = {.AllocationStep = 512,
                                          .PoolCapacity = 32,
                                          .CacheGrowStep = 32,
                                          .MaxReadAhead = 1,
                                          .FirstUnitOffset = kBlobFirstBlockOffset};

}  // namespace

// ---- TBlock ------------------------------------------------------------------------------------

TBlock::TBlock(TBlobFile& Owner) : TBuffer(Owner) {}

// The cast holds because the constructor accepts only a TBlobFile as owner.
TBlobFile& TBlock::File() const {
  return static_cast<TBlobFile&>(Owner());
}

int32_t TBlock::BlockSize() const {
  return File().UnitSize();
}

// A block of 512 bytes holds 494 of data. UnitSize gives 0 for an impossible block size, and the
// lower bound then keeps the capacity from becoming -18.
int32_t TBlock::Capacity() const {
  return std::max(BlockSize() - kBlockHeaderSize, 0);
}

// Called first by the accessors and by SaveToDisk, so that a block refused by LoadFromDisk can
// neither be used nor be written back with its emptied header.
void TBlock::RequireSound() const {
  if (damaged_) File().RaiseBuffersCorrupt();
}

// The base class sizes a new unit to the whole block and zeroes its area; the size is then cut to
// the part behind the block header, which lives in header_.
void TBlock::Clear(int32_t IndexNumber) {
  TBuffer::Clear(IndexNumber);
  header_ = TBlockHeader();
  damaged_ = false;
  SetSize(Capacity());
}

// The size is taken over first because the base class copies only the smaller of the two sizes.
// The modified mark, the unit number and the damage mark come along with the bytes.
void TBlock::Assign(const TBuffer& Source) {
  const auto& source = static_cast<const TBlock&>(Source);
  SetSize(source.DataSize());
  TBuffer::Assign(source);
  header_ = source.header_;
  damaged_ = source.damaged_;
}

void TBlock::LoadFromDisk(const void* Image) {
  const int32_t blockSize = BlockSize();
  // Decryption works in place and the caller's image is const, so the block is copied first. The
  // header is encrypted with the data and can be decoded only afterwards.
  std::vector<uint8_t> image(static_cast<const uint8_t*>(Image),
                             static_cast<const uint8_t*>(Image) + blockSize);
  if (File().Table().IsEncrypted()) File().Table().DecryptBuffer(image.data(), blockSize);
  SetModified(false);
  header_ = TBlockHeader::Decode(image.data());
  SetSize(Capacity());
  // With 512-byte blocks a used length of 494 is accepted and 495 is not. The mark is set before
  // raising, so that a unit that outlives the failure still refuses every use.
  damaged_ = header_.DataLength > Capacity();
  if (damaged_) {
    header_ = TBlockHeader();
    File().RaiseBuffersCorrupt();
  }
  // The whole data area is taken, not just the used length, so the bytes behind it survive a load
  // and a save.
  std::memcpy(Data(), image.data() + kBlockHeaderSize, static_cast<size_t>(Capacity()));
}

void TBlock::SaveToDisk(void* Image) {
  RequireSound();
  const int32_t blockSize = BlockSize();
  auto* out = static_cast<uint8_t*>(Image);
  // After SetDataLength has shrunk the data area, the bytes behind it are not copied below;
  // zeroing first gives them a defined value instead of what the scratch area held.
  std::memset(out, 0, static_cast<size_t>(blockSize));
  header_.Encode(out);
  std::memcpy(out + kBlockHeaderSize, Data(),
              static_cast<size_t>(std::min(DataSize(), Capacity())));
  if (File().Table().IsEncrypted()) File().Table().EncryptBuffer(out, blockSize);
}

template <typename TField, typename TValue>
void TBlock::SetHeaderField(TField TBlockHeader::*Field, TValue Value) {
  RequireSound();
  // The unit is marked modified only when the helper reports a change, so that setting a field to
  // the value it has causes no write.
  if (SetUnitHeaderField(header_, Field, Value)) SetModified(true);
}

int32_t TBlock::GetDataLength() const {
  RequireSound();
  return header_.DataLength;
}

void TBlock::SetDataLength(int32_t Value) {
  RequireSound();
  // The check also protects the narrowing to 16 bits: the largest block, 65535 bytes, has a
  // capacity of 65517.
  if (Value < 0 || Value > Capacity()) RaiseTableError(STORE_INVALIDBLOBLEN, &File().Table());
  SetSize(Value);
  SetHeaderField(&TBlockHeader::DataLength, Value);
}

int32_t TBlock::GetBlobSize() const {
  RequireSound();
  return header_.BlobSize;
}

void TBlock::SetBlobSize(int32_t Value) {
  SetHeaderField(&TBlockHeader::BlobSize, Value);
}

int32_t TBlock::GetBlobVersion() const {
  RequireSound();
  return header_.BlobVersion;
}

void TBlock::SetBlobVersion(int32_t Value) {
  SetHeaderField(&TBlockHeader::BlobVersion, Value);
}

void TBlock::SetPriorBlock(int32_t Value) {
  SetHeaderField(&TBlockHeader::PriorBlock, Value);
}

int32_t TBlock::GetNextBlock() const {
  RequireSound();
  return header_.NextBlock;
}

void TBlock::SetNextBlock(int32_t Value) {
  SetHeaderField(&TBlockHeader::NextBlock, Value);
}

int32_t TBlock::ReadData(int32_t Offset, int32_t Count, void* Destination) const {
  RequireSound();
  if (Count < 0 || Count > Capacity()) RaiseTableError(STORE_INVALIDBLOBLEN, &File().Table());
  if (Offset < 0 || Offset > Capacity()) File().RaiseBuffersCorrupt();
  // With a used length of 100, a read of 50 bytes at 90 gives 10, and one at 120 gives 0. Callers
  // must go by the returned count, since the rest of Destination is left untouched.
  const int32_t count = std::min(Count, std::max(header_.DataLength - Offset, 0));
  if (count > 0) std::memcpy(Destination, Data() + Offset, static_cast<size_t>(count));
  return count;
}

int32_t TBlock::WriteData(int32_t Offset, int32_t Count, const void* Source) {
  RequireSound();
  if (Count < 0 || Count > Capacity()) RaiseTableError(STORE_INVALIDBLOBLEN, &File().Table());
  // Comparing with the capacity less Count avoids adding two numbers that could overflow. At a
  // capacity of 494, 100 bytes fit at offset 394 but not at 395.
  if (Offset < 0 || Offset > Capacity() - Count) File().RaiseBuffersCorrupt();
  if (Offset + Count > DataSize()) SetSize(Offset + Count);
  if (Count > 0) std::memcpy(Data() + Offset, Source, static_cast<size_t>(Count));
  // The used length is set, not just extended: writing 10 bytes at offset 0 of a block that used
  // 300 leaves a used length of 10.
  header_.DataLength = static_cast<uint16_t>(Offset + Count);
  SetModified(true);
  return Count;
}

// ---- TBlobFile ---------------------------------------------------------------------------------

TBlobFile::TBlobFile(IDataTable& Table) : TBufferedFile(Table, kBlobGeometry) {}

TBlobFile::~TBlobFile() = default;

void TBlobFile::Open() {
  if (Opened()) return;
  ReadBlobHeader();
}

void TBlobFile::ReadBlobHeader() {
  header_.Clear();
  // Checked before the file is opened, because UnitSize turns an impossible size into 0 and no
  // block could be located with that.
  RequirePossibleBlockSize();
  OpenAndRead([this] {
    ReadHeader();
    CheckFileHeader(header_, Table());
  });
}

int32_t TBlobFile::OpenWithNewHeader() {
  header_.Clear();
  int32_t blocks = 0;
  RequirePossibleBlockSize();
  OpenAndRead([&] {
    // Only whole blocks count: with 512-byte blocks, a file of 1812 bytes has 1300 behind the
    // header, so 2 blocks, and the next block number is 3. A file shorter than the header counts
    // 0.
    const int64_t bytes = std::max<int64_t>(GetSize() - kBlobFirstBlockOffset, 0);
    // The limit is one below the 32-bit maximum so that the block count plus one still fits.
    blocks = static_cast<int32_t>(std::min<int64_t>(bytes / Table().GetBlobBlockSize(),
                                                    std::numeric_limits<int32_t>::max() - 1));
    header_.StartNew(Engine().SignatureDigest());
    header_.SetNextUnit(blocks + 1);
    header_.SetHeaderChangedMark(true);
  });
  return blocks;
}

void TBlobFile::RequirePossibleBlockSize() {
  if (!IsPossibleBlockSize(Table().GetBlobBlockSize())) {
    RaiseTableError(STORE_HEADERCORRUPT, &Table());
  }
}

void TBlobFile::CreateFile() {
  TBufferedFile::CreateFile();
  header_.StartNew(Engine().SignatureDigest());
  // The fresh header exists only in memory; without the mark an unforced WriteHeader would skip
  // it.
  header_.SetHeaderChangedMark(true);
}

BlobFileHeader TBlobFile::ReadStoredHeader() {
  // Read into a local, so that a failed read leaves header_ as it was.
  BlobFileHeader header;
  ReadFileHeader(*this, Table(), Table().IsEncrypted(), header);
  return header;
}

void TBlobFile::ReadHeader() {
  header_ = ReadStoredHeader();
  header_.SetHeaderChangedMark(false);
}

bool TBlobFile::RefreshHeader() {
  const BlobFileHeader read = ReadStoredHeader();
  // An equal change counter is taken to mean that nothing changed, and the header in memory stays.
  // Otherwise the whole header is replaced, and the mark, which belongs to this user's pending
  // changes, is carried over.
  if (read.ChangeCounter() == header_.ChangeCounter()) return false;
  const bool changed = header_.HeaderChangedMark();
  header_ = read;
  header_.SetHeaderChangedMark(changed);
  return true;
}

// Null means there is nothing to write. Otherwise the counter advances and Stored receives the
// disk form, while the result points to the live header: the base class compares it with a copy,
// to stamp again if it changes before the write.
const TableFileHeader* TBlobFile::StampHeader(bool Force, TableFileHeader& Stored) {
  if (!Force && !header_.HeaderChangedMark()) return nullptr;
  header_.SetChangeCounter(IncrementCounter(header_.ChangeCounter()));
  Stored = StoredFileHeader(Table(), Table().IsEncrypted(), header_);
  return &header_;
}

bool TBlobFile::WriteHeader(bool Force) {
  if (!WriteStampedHeader(Force)) return false;
  // Reached only after the write succeeded; a failure raises before it, so the header stays marked
  // for a later attempt.
  header_.SetHeaderChangedMark(false);
  return true;
}

void TBlobFile::HeaderChanged() {
  header_.SetChangeCounter(IncrementCounter(header_.ChangeCounter()));
  header_.SetHeaderChangedMark(true);
  Table().SetWritten(true);
}

void TBlobFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  // The blocks are cut off first; should that fail, the header still counts them.
  header_.StartEmpty();
  header_.SetHeaderChangedMark(true);
}

void TBlobFile::VerifyStructure() {
  if (CheckBlobStructure(header_) != STORE_NONE) RaiseTableError(STORE_HEADERCORRUPT, &Table());
}

bool TBlobFile::VerifyAndRepair(IDataCursor* Cursor, bool VerifyOnly) {
  TCheckReport report(Cursor, VerifyOnly);
  // A negative value means no cut is wanted. The cut needs both a repair run and an offset from
  // the verification, and does not alter the result returned.
  int64_t cutTo = -1;
  const bool sound =
      VerifyBlobHeader(header_, Table().GetBlobBlockSize(), GetSize(), report, cutTo);
  if (!VerifyOnly && cutTo >= 0) CutFileAt(cutTo);
  return sound;
}

void TBlobFile::GetHeader(uint8_t* Out) const {
  std::memcpy(Out, header_.Bytes().data(), BlobFileHeader::kSize);
}

int32_t TBlobFile::GetFreeBlock() const {
  return header_.FreeOrNextUnit();
}

void TBlobFile::SetFreeBlock(int32_t Value) {
  // Compared with the stored chain head, not with GetFreeBlock, which gives the next block number
  // when the chain is empty.
  if (header_.FreeHead() == Value) return;
  header_.SetFreeHead(Value);
  header_.SetHeaderChangedMark(true);
}

bool TBlobFile::IsValidBlockNumber(int32_t N) const {
  return IsValidUnitNumber(N, header_.NextUnit());
}

void TBlobFile::ReadRemoteHeader() {
  // The reply goes to a local first, so that a failure while taking it leaves the current header
  // whole.
  BlobFileHeader header;
  TakeReplyParam(Table(), header.Bytes().data(), BlobFileHeader::kSize);
  header_ = header;
}

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() {
  return std::make_unique<TBlock>(*this);
}

void TBlobFile::RaiseBuffersCorrupt() {
  RaiseTableError(STORE_MEMOCORRUPT, &Table());
}

// AddNextUnit calls this before it caches or counts the new block, so a refusal leaves both the
// cache and the block count unchanged.
void TBlobFile::CheckFileLimit() {
  if (GetPhysicalSize() > Engine().Limits().MaxTableFileSize) {
    RaiseTableError(STORE_TABLEFULL, &Table());
  }
}

// Advancing the next number is what makes a new block part of the file: LastUnit follows from it.
// The number is stored in the header, hence the mark.
void TBlobFile::IncUnitCount() {
  header_.SetNextUnit(IncrementCounter(header_.NextUnit()));
  header_.SetHeaderChangedMark(true);
}

int32_t TBlobFile::MaxBufferCount() {
  const TEngineSettings& settings = Engine().Settings;
  return BufferCountFor(settings.MaxTableBlobBufferSize, settings.MaxTableBlobBufferCount);
}

// 0 stands for an impossible block size; the base class refuses to read units of that size.
uint16_t TBlobFile::UnitSize() {
  const int32_t blockSize = Table().GetBlobBlockSize();
  return IsPossibleBlockSize(blockSize) ? static_cast<uint16_t>(blockSize) : 0;
}

// Block numbers start at 1, so a next number of 1 means no blocks and gives 0, as does a header
// whose next number is still 0.
int32_t TBlobFile::LastUnit() {
  return header_.NextUnit() > 0 ? header_.NextUnit() - 1 : 0;
}

int32_t TBlobFile::ChangeCounter() {
  return header_.ChangeCounter();
}

int32_t TBlobFile::ReadAheadCount(IDataCursor* Cursor, uint8_t /*Direction*/) {
  return Cursor != nullptr ? Cursor->GetBlobReadAheadCount() : 1;
}

// ---- TBlobBuffer -------------------------------------------------------------------------------

TBlobBuffer::TBlobBuffer(IDataCursor* Cursor) : cursor_(Cursor) {}

TBlobBuffer::~TBlobBuffer() = default;

// Bytes is the total the buffer would hold, data and saved copy together, not the growth. Without
// a charge nothing is limited.
void TBlobBuffer::Cover(int64_t Bytes) {
  if (charge_ != nullptr && !charge_->TryCover(Bytes)) charge_->RaiseNoRoom();
}

void TBlobBuffer::Provide(size_t N) {
  const size_t room = data_.capacity();
  if (N <= room) return;
  // A BLOB written piece by piece gets twice its room at each growth, so that the pieces are
  // copied a bounded number of times; when the charge has no room for that, exactly N.
  size_t wanted = std::max(N, std::min(2 * room, size_t{std::numeric_limits<int32_t>::max()}));
  const auto saved = int64_t(saved_.capacity());
  if (charge_ != nullptr && !charge_->TryCover(saved + int64_t(wanted))) {
    wanted = N;
    Cover(saved + int64_t(wanted));
  }
  data_.reserve(wanted);
}

// A refused growth raises in Provide, before the modified mark or the data is touched. Shrinking
// keeps the room, so growing back within it asks the charge nothing.
void TBlobBuffer::SetSize(int32_t N) {
  if (N < 0) throw ERangeError("BLOB size out of range");
  if (N == Size()) return;
  // The room comes first: within it the resize allocates nothing.
  Provide(static_cast<size_t>(N));
  modified_ = true;
  data_.resize(static_cast<size_t>(N), 0);
}

void TBlobBuffer::AddRef() {
  ++openCount_;
}

void TBlobBuffer::Release() {
  if (openCount_ > 0) --openCount_;
}

void TBlobBuffer::SaveOriginal() {
  // The copy reuses the saved room when it is large enough, so the larger of that room and the
  // data's size is counted. Data with room for 200 and size 150, beside a saved room of 100, asks
  // for 350.
  Cover(int64_t(data_.capacity()) + int64_t(std::max(saved_.capacity(), data_.size())));
  saved_ = data_;
}

void TBlobBuffer::Compress() {
  if (field_.CompressionLevel() == 0 || data_.empty()) return;
  // The result is assigned only once the engine has returned it, so a failure leaves the plain
  // data in place. The modified mark is not touched, as the BLOB's value is the same.
  data_ = DataEngine()->Compress(data_.data(), Size(), field_.CompressionLevel());
}

void TBlobBuffer::Decompress() {
  if (field_.CompressionLevel() == 0 || data_.empty()) return;
  std::vector<uint8_t> plain =
      DataEngine()->Decompress(data_.data(), Size(), MostDecompressedBytes(Size()));
  // The decompressed form's length is known only once it is made; it is counted before the
  // buffer keeps it, and a refused one is dropped with the compressed form.
  if (charge_ != nullptr &&
      !charge_->TryCover(int64_t(plain.capacity()) + int64_t(saved_.capacity()))) {
    // Swapping with an empty vector gives the memory back at once; clear would keep the room
    // allocated.
    std::vector<uint8_t>().swap(data_);
    charge_->RaiseNoRoom();
  }
  data_ = std::move(plain);
}

}  // namespace tablestore
