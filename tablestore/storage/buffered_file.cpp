#include "tablestore/storage/buffered_file.h"

#include <algorithm>
#include <cstring>

#include "tablestore/storage/base_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/byte_runs.h"
#include "tablestore/storage/spare_nodes.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/table_file_headers.h"
#include "tablestore/storage/unit_areas.h"

namespace tablestore {

namespace {

// Scratch areas grow in this step.
constexpr int64_t kScratchStep = 4096;
// The most bytes moved by one disk read of units: a read-ahead fetches no more.
constexpr int64_t kMaxTransferBytes = 16 * 1024 * 1024;
// The most bytes of one write of units: a longer run of consecutive units takes several writes,
// so that the image they are written from stays small and warm in the processor's caches.
constexpr int64_t kMaxWriteRunBytes = 1024 * 1024;
// Two runs of changed units whose gap on disk is at most this many bytes are written in one write,
// the gap holding the bytes the disk holds there (read with the write's old bytes): a write and a
// read back per run cost a system call each, which a statement that changes scattered rows of a
// table, each one a unit, pays for every other row. Past this, the bytes the gaps hold in memory
// until the write would outweigh what the calls cost.
constexpr int64_t kJoinedRunGapBytes = 512;
// A flush that a sync follows asks the system to start the disk writes of its runs once this many
// bytes are written since the last such request, for all of them at once. Each request is a
// system call and sends its pages to the disk on their own; for a few small runs (a one-row
// commit) the sync that follows at once sends them no later, and together.
constexpr int64_t kStartWritesBytes = 256 * 1024;

int64_t RoundUpScratch(int64_t Bytes) {
  return (Bytes + kScratchStep - 1) / kScratchStep * kScratchStep;
}

// What the scratch held is not kept: the old area goes before the new one is taken, and the new
// one is the size asked for (a vector grown in place takes up to twice that).
void GrowScratch(std::vector<uint8_t>& Scratch, int64_t Bytes) {
  if (static_cast<int64_t>(Scratch.size()) < Bytes) {
    std::vector<uint8_t>().swap(Scratch);
    Scratch.resize(static_cast<size_t>(RoundUpScratch(Bytes)));
  }
}

// Blocks of unit areas left unused are kept for reuse up to what one table's caches may hold.
int64_t KeptAreaLimit() {
  const TDataEngine* engine = DataEngine();
  if (engine == nullptr) return 0;
  const TEngineSettings& settings = engine->Settings;
  return int64_t{settings.MaxTableDataBufferSize} + settings.MaxTableIndexBufferSize +
         settings.MaxTableBlobBufferSize;
}

IDataSession* SessionOf(const IDataTable& Table) {
  IDataDirectory* database = Table.GetDatabase();
  return database == nullptr ? nullptr : database->GetSession();
}

}  // namespace

// ---- TBuffer ------------------------------------------------------------------------------------

// A transaction that adds rows holds a buffer per new record until its commit: each byte of the
// object is held that many times (the store of unit areas rounds it up to a multiple of 16 bytes).
static_assert(sizeof(TBuffer) <= 64);

TBuffer::TBuffer(TBufferedFile& Owner) : owner_(Owner) {
  // SetSize zero-fills the new area (or takes one that is zero already).
  SetSize(Owner.UnitSize());
  areaZeroed_ = true;
}

TBuffer::~TBuffer() {
  TUnitAreas::Shared().Keep(std::move(data_), allocatedSize_, KeptAreaLimit());
}

void* TBuffer::operator new(size_t Size) {
  return TUnitAreas::Shared().Take(static_cast<int32_t>(Size)).Detach();
}

void TBuffer::operator delete(void* Memory, size_t Size) noexcept {
  TUnitAreas::Shared().Keep(TUnitArea::Adopt(Memory), static_cast<int32_t>(Size), KeptAreaLimit());
}

void TBuffer::SetSize(int32_t N) {
  N = std::max(N, 0);
  if (N == dataSize_) return;
  if (N > allocatedSize_) {
    const int32_t grown = std::max(GrownAreaSize(N), N);
    bool zeroed = false;
    TUnitArea area = TUnitAreas::Shared().Take(grown, &zeroed);
    // The bytes held so far move along; the rest starts zero-filled.
    if (allocatedSize_ > 0)
      std::memcpy(area.Data(), data_.Data(), static_cast<size_t>(allocatedSize_));
    if (!zeroed) {
      std::memset(area.Data() + allocatedSize_, 0, static_cast<size_t>(grown - allocatedSize_));
    }
    std::swap(area, data_);
    TUnitAreas::Shared().Keep(std::move(area), allocatedSize_, KeptAreaLimit());
    allocatedSize_ = grown;
  }
  dataSize_ = N;
}

int32_t TBuffer::GrownAreaSize(int32_t N) const {
  const int64_t step = std::max(owner_.AllocationStep(), 1);
  return static_cast<int32_t>((N + step - 1) / step * step);
}

void TBuffer::SetUnitNumber(int32_t Number) {
  unitNumber_ = Number;
  renderIsDisk_ = false;
}

void TBuffer::Assign(const TBuffer& Source) {
  areaZeroed_ = false;
  SetModified(Source.modified_);
  unitNumber_ = Source.unitNumber_;
  std::memcpy(data_.Data(), Source.data_.Data(),
              static_cast<size_t>(std::min(dataSize_, Source.dataSize_)));
}

void TBuffer::SetData(const void* Bytes) {
  areaZeroed_ = false;
  std::memcpy(data_.Data(), Bytes, static_cast<size_t>(dataSize_));
  SetModified(true);
}

void TBuffer::GetData(void* Bytes) const {
  std::memcpy(Bytes, data_.Data(), static_cast<size_t>(dataSize_));
}

void TBuffer::Clear(int32_t /*IndexNumber*/) {
  if (allocatedSize_ > 0 && !areaZeroed_) {
    std::memset(data_.Data(), 0, static_cast<size_t>(allocatedSize_));
  }
  areaZeroed_ = false;
  MarkUnmodified();
}

void TBuffer::ClearBeyondData() {
  if (allocatedSize_ > dataSize_ && !areaZeroed_) {
    std::memset(data_.Data() + dataSize_, 0, static_cast<size_t>(allocatedSize_ - dataSize_));
  }
  areaZeroed_ = false;
  MarkUnmodified();
}

void TBuffer::LoadFromDisk(const void* Image) {
  areaZeroed_ = false;
  std::memcpy(data_.Data(), Image, static_cast<size_t>(dataSize_));
  MarkUnmodified();
}

void TBuffer::SaveToDisk(void* Image) {
  std::memcpy(Image, data_.Data(), static_cast<size_t>(dataSize_));
}

bool TBuffer::EqualsBuffer(const TBuffer& Other) const {
  if (Other.dataSize_ < dataSize_) return false;
  return std::memcmp(data_.Data(), Other.data_.Data(), static_cast<size_t>(dataSize_)) == 0;
}

bool TBuffer::EqualsData(const void* Bytes) const {
  return std::memcmp(data_.Data(), Bytes, static_cast<size_t>(dataSize_)) == 0;
}

// ---- TBufferStack -------------------------------------------------------------------------------

TBufferStack::TBufferStack(TBufferedFile& Owner) : owner_(Owner) {}

TBufferStack::~TBufferStack() = default;

std::unique_ptr<TBuffer> TBufferStack::Pop(int32_t IndexNumber, bool Whole) {
  std::unique_ptr<TBuffer> buffer;
  if (buffers_.empty()) {
    buffer = owner_.NewBuffer();
  } else {
    buffer = std::move(buffers_.back());
    buffers_.pop_back();
  }
  // The unit size may have changed since the buffer was made (a restructured table).
  buffer->SetSize(owner_.UnitSize());
  if (Whole)
    buffer->Clear(IndexNumber);
  else
    buffer->ClearBeyondData();
  buffer->ResetUseCount();
  return buffer;
}

void TBufferStack::Push(std::unique_ptr<TBuffer>& Buffer, bool Always) {
  if (!Buffer) return;
  if (!Always && static_cast<int32_t>(buffers_.size()) >= owner_.PoolCapacity())
    Buffer.reset();
  else
    buffers_.push_back(std::move(Buffer));
  Buffer = nullptr;
}

// ---- TBufferedFile ------------------------------------------------------------------------------

// Marks the file range of a read in progress, so that a flush during the read leaves the units
// in it alone; the range is cleared when the read ends, also on failure.
class TBufferedFile::TReadWindow {
 public:
  TReadWindow(TBufferedFile& File, int64_t Start, int32_t Length) : file_(File) {
    file_.readWindowStart_ = Start;
    file_.readWindowLength_ = Length;
  }
  ~TReadWindow() {
    file_.readWindowStart_ = 0;
    file_.readWindowLength_ = 0;
  }
  TReadWindow(const TReadWindow&) = delete;
  TReadWindow& operator=(const TReadWindow&) = delete;

 private:
  TBufferedFile& file_;
};

TBufferedFile::TBufferedFile(IDataTable& Table, const TCacheGeometry& Geometry)
    : table_(Table), geometry_(Geometry), hasCache_(!Table.IsRemote()) {
  if (hasCache_) pool_ = std::make_unique<TBufferStack>(*this);
}

TBufferedFile::~TBufferedFile() {
  // The kind's overrides are gone by now: the cached units are freed, not pooled.
  for (TBuffer* buffer = mostRecent_; buffer != nullptr;) {
    TBuffer* next = buffer->nextRecent_;
    delete buffer;
    buffer = next;
  }
  mostRecent_ = nullptr;
  leastRecent_ = nullptr;
  firstModified_ = 0;
  cachedCount_ = 0;
  unitIndex_.Clear();
  if (Opened()) TEngineFile::Close();
}

std::string TBufferedFile::GetFileName() const {
  return table_.GetTableName();
}

std::string TBufferedFile::GetDatabaseName() const {
  return table_.GetDatabaseName();
}

int32_t TBufferedFile::MaxReadAhead() {
  return geometry_.MaxReadAhead;
}

int64_t TBufferedFile::FirstUnitOffset() {
  return geometry_.FirstUnitOffset;
}

int32_t TBufferedFile::ReadAheadCount(IDataCursor* /*Cursor*/, uint8_t /*Direction*/) {
  return 1;
}

void TBufferedFile::ResetStatistics() {
  statistics_.CacheHits = 0;
  statistics_.ReadRequests = 0;
  statistics_.DiskReads = 0;
  statistics_.DiskWrites = 0;
  statistics_.DiskWriteStarts = 0;
  statistics_.EvictionLooks = 0;
  cacheLimit_ = MaxBufferCount();
  readAheadLimit_ = MaxReadAhead();
}

int32_t TBufferedFile::BufferCountFor(int32_t MaxSize, int32_t MaxCount) {
  const int32_t unitSize = UnitSize();
  if (unitSize == 0) return MaxCount;
  return std::max(1, std::min(MaxSize / unitSize, MaxCount));
}

void TBufferedFile::EmptyFile() {
  if (privateScratch_) {
    DropCache(true);
    table_.SetWritten(true);
    return;
  }
  CutFileAt(FirstUnitOffset());
}

void TBufferedFile::CutFileAt(int64_t Offset) {
  // Units cached before the cut would otherwise be written back behind it.
  ClearBuffers();
  WriteAt(Offset, nullptr, 0);
  if (SessionForcesFlush()) Flush();
  table_.SetWritten(true);
}

bool TBufferedFile::SessionForcesFlush() const {
  IDataSession* session = SessionOf(table_);
  return session != nullptr && session->GetForceBufferFlush();
}

void TBufferedFile::Open() {
  if (Opened()) return;
  ForgetDiskImages();
  TEngineFile::Open();
}

void TBufferedFile::CreateFile() {
  ForgetDiskImages();
  TEngineFile::CreateFile();
}

void TBufferedFile::OpenAndRead(const std::function<void()>& Read) {
  try {
    TBufferedFile::Open();
    Read();
    ResetStatistics();
  } catch (...) {
    Close();
    throw;
  }
}

void TBufferedFile::Close() {
  ClearBuffers();
  ForgetDiskImages();
  TEngineFile::Close();
}

void TBufferedFile::RequireCache() {
  if (!hasCache_) RaiseBuffersCorrupt();
}

// ---- Lookups and the chain ----------------------------------------------------------------------

TBuffer* TBufferedFile::CachedBuffer(int32_t Unit) const {
  return unitIndex_.Find(Unit);
}

std::vector<int32_t> TBufferedFile::RecentUnits() const {
  std::vector<int32_t> units;
  for (const TBuffer* b = mostRecent_; b != nullptr; b = b->nextRecent_)
    units.push_back(b->UnitNumber());
  return units;
}

void TBufferedFile::Unchain(TBuffer* Buffer) {
  const bool chained = Buffer == mostRecent_ || Buffer->priorRecent_ != nullptr;
  if (!chained) return;
  // The rest of the run of modified units up to it stays a run.
  if (Buffer == changedTail_) changedTail_ = Buffer->nextRecent_;
  if (Buffer->priorRecent_ != nullptr)
    Buffer->priorRecent_->nextRecent_ = Buffer->nextRecent_;
  else
    mostRecent_ = Buffer->nextRecent_;
  if (Buffer->nextRecent_ != nullptr)
    Buffer->nextRecent_->priorRecent_ = Buffer->priorRecent_;
  else
    leastRecent_ = Buffer->priorRecent_;
  Buffer->nextRecent_ = nullptr;
  Buffer->priorRecent_ = nullptr;
}

void TBufferedFile::MoveToFront(TBuffer* Buffer) {
  if (Buffer == mostRecent_) return;
  Unchain(Buffer);
  Buffer->nextRecent_ = mostRecent_;
  if (mostRecent_ != nullptr) mostRecent_->priorRecent_ = Buffer;
  mostRecent_ = Buffer;
  if (leastRecent_ == nullptr) leastRecent_ = Buffer;
}

TBuffer* TBufferedFile::FindEvictable() {
  // While every unit passed is modified, the run of them from the least recent end grows.
  bool inRun = true;
  TBuffer* b = changedTail_ != nullptr ? changedTail_->priorRecent_ : leastRecent_;
  for (; b != nullptr; b = b->priorRecent_) {
    ++statistics_.EvictionLooks;
    if (b->Modified()) {
      if (inRun) changedTail_ = b;
    } else if (b->UseCount() == 0) {
      return b;
    } else {
      inRun = false;
    }
  }
  return nullptr;
}

std::unique_ptr<TBuffer> TBufferedFile::RemoveFromCache(TBuffer* Buffer) {
  if (!Buffer->cached_ || unitIndex_.Find(Buffer->UnitNumber()) != Buffer) RaiseBuffersCorrupt();
  // What is known of a unit's disk bytes lasts while it is cached. Forgotten, and the buffer
  // taken out of the list of modified units, while the chain still owns it: either may fail
  // (an allocation, a broken list), and the buffer must then stay where it is owned.
  if (!diskImages_.empty()) {
    const int64_t offset = UnitOffset(Buffer->UnitNumber());
    ForgetDiskImages(offset, offset + UnitSize());
  }
  UnlistModified(Buffer);
  Unchain(Buffer);
  unitIndex_.Erase(Buffer->UnitNumber());
  Buffer->cached_ = false;
  --cachedCount_;
  return std::unique_ptr<TBuffer>(Buffer);
}

// ---- Getting units ------------------------------------------------------------------------------

TBuffer* TBufferedFile::AddNewBuffer(int32_t IndexNumber, int32_t Unit, bool KnownAbsent,
                                     bool WholeClear) {
  std::unique_ptr<TBuffer> buffer;
  if (CachedCount() >= cacheLimit_) {
    TBuffer* victim = FindEvictable();
    // Inside a transaction nothing is written early: the cache grows instead.
    if (victim == nullptr && !table_.InTransaction()) {
      FlushBuffers();
      victim = FindEvictable();
    }
    if (victim != nullptr) {
      buffer = RemoveFromCache(victim);
      buffer->SetSize(UnitSize());
      buffer->SetUnitNumber(Unit);
      if (WholeClear)
        buffer->Clear(IndexNumber);
      else
        buffer->ClearBeyondData();
    } else {
      cacheLimit_ += std::max(CacheGrowStep(), 1);
    }
  }
  if (!buffer) {
    buffer = pool_->Pop(IndexNumber, WholeClear);
    buffer->SetUnitNumber(Unit);
  }
  if (!KnownAbsent && CachedBuffer(Unit) != nullptr) RaiseBuffersCorrupt();
  unitIndex_.Set(Unit, buffer.get());
  // From here on the chain owns the buffer.
  TBuffer* added = buffer.release();
  added->cached_ = true;
  ++cachedCount_;
  MoveToFront(added);
  return added;
}

bool TBufferedFile::GetBuffer(IDataCursor* Cursor, int32_t IndexNumber, int32_t Unit,
                              bool ReadAhead, uint8_t Direction, TBuffer*& Buffer) {
  Buffer = nullptr;
  RequireCache();
  if (Unit <= 0) RaiseBuffersCorrupt();
  if (int64_t{Unit} == int64_t{LastUnit()} + 1) {
    Buffer = AddNextUnit(IndexNumber, Unit, true);
    return true;
  }
  TBuffer* buffer = CachedBuffer(Unit);
  if (buffer != nullptr) {
    MoveToFront(buffer);
    ++statistics_.CacheHits;
  } else {
    IDataSession* session = SessionOf(table_);
    const bool strict = session != nullptr && session->GetStrictChangeDetection();
    if (Cursor != nullptr && !strict && Cursor->CheckForChangesStrict()) return false;
    int32_t count = 1;
    if (ReadAhead && Direction != kReadAheadNone && Cursor != nullptr) {
      // Backward, the units before the first one would be the file's header.
      const int64_t room = Direction == kReadAheadBackward ? Unit : int64_t(LastUnit()) - Unit + 1;
      const int64_t most =
          std::min<int64_t>({room, std::max(readAheadLimit_, 1),
                             kMaxTransferBytes / std::max<int64_t>(UnitSize(), 1)});
      count = static_cast<int32_t>(
          std::clamp<int64_t>(ReadAheadCount(Cursor, Direction), 1, std::max<int64_t>(most, 1)));
    }
    buffer = ReadBuffers(IndexNumber, Unit, Direction, count);
  }
  if (buffer == nullptr || buffer->UnitNumber() != Unit) RaiseBuffersCorrupt();
  buffer->Pin();
  Buffer = buffer;
  return true;
}

TBuffer* TBufferedFile::GetNextUnitBuffer(int32_t IndexNumber) {
  RequireCache();
  const int64_t unit = int64_t{LastUnit()} + 1;
  if (unit > std::numeric_limits<int32_t>::max()) RaiseBuffersCorrupt();
  return AddNextUnit(IndexNumber, static_cast<int32_t>(unit), false);
}

TBuffer* TBufferedFile::AddNextUnit(int32_t IndexNumber, int32_t Unit, bool WholeClear) {
  CheckFileLimit();
  // A unit left behind by an emptied or shrunk file is not the new one.
  if (TBuffer* stale = CachedBuffer(Unit)) {
    if (stale->UseCount() > 0) RaiseBuffersCorrupt();
    std::unique_ptr<TBuffer> removed = RemoveFromCache(stale);
    pool_->Push(removed);
  }
  TBuffer* added = AddNewBuffer(IndexNumber, Unit, true, WholeClear);
  added->Pin();
  ++statistics_.CacheHits;
  IncUnitCount();
  return added;
}

bool TBufferedFile::ShortReadAllowed() const {
  return (Exclusive() || table_.InTransaction()) && table_.GetWritten();
}

TBuffer* TBufferedFile::ReadBuffers(int32_t IndexNumber, int32_t Unit, uint8_t Direction,
                                    int32_t Count) {
  ++statistics_.ReadRequests;
  const int64_t unitSize = UnitSize();
  if (unitSize <= 0) RaiseBuffersCorrupt();
  const bool backward = Direction == kReadAheadBackward;
  const int32_t firstUnit = backward ? Unit - Count + 1 : Unit;
  const int64_t length = unitSize * Count;
  TReadWindow window(*this, FirstUnitOffset() + (firstUnit - 1) * unitSize,
                     static_cast<int32_t>(length));
  GrowScratch(readScratch_, length);
  const int32_t read =
      ReadAt(readWindowStart_, readScratch_.data(), readWindowLength_, ShortReadAllowed());
  ++statistics_.DiskReads;
  statistics_.BytesRead += read;

  // The requested unit is placed last, so that it ends at the front of the chain.
  const auto complete = static_cast<int32_t>(read / unitSize);
  TBuffer* result = nullptr;
  // The units this read loads; a failure takes them all out again, so that no unit whose image
  // was refused, or was taken only half, stays cached as if it were sound.
  std::vector<int32_t> loaded;
  loaded.reserve(static_cast<size_t>(complete));
  const bool checkRenders =
      RendersOldBytes() && table_.GetWriteJournal() != nullptr && !table_.IsEncrypted();
  auto load = [&](TBuffer* Buffer, const uint8_t* Image) {
    Buffer->LoadFromDisk(Image);
    if (!checkRenders) return;
    // A unit rendered otherwise than it was read (entries packed another way, bytes past them)
    // never gives old bytes from its render.
    GrowScratch(renderScratch_, unitSize);
    try {
      Buffer->SaveToDisk(renderScratch_.data());
    } catch (const EStoreEngineError&) {
      return;
    }
    Buffer->renderIsDisk_ =
        std::memcmp(renderScratch_.data(), Image, static_cast<size_t>(unitSize)) == 0;
  };
  auto place = [&](int32_t Index) {
    const int32_t unit = firstUnit + Index;
    const uint8_t* image = readScratch_.data() + Index * unitSize;
    TBuffer* buffer = CachedBuffer(unit);
    if (buffer == nullptr) {
      buffer = AddNewBuffer(IndexNumber, unit);
      loaded.push_back(unit);
      load(buffer, image);
    } else if (buffer->UseCount() == 0 && !buffer->Modified()) {
      loaded.push_back(unit);
      load(buffer, image);
    }
    if (unit == Unit) result = buffer;
  };
  try {
    if (backward) {
      for (int32_t i = 0; i < complete; ++i) place(i);
    } else {
      for (int32_t i = complete - 1; i >= 0; --i) place(i);
    }
  } catch (...) {
    DropUnits(loaded);
    throw;
  }
  return result;
}

void TBufferedFile::DropUnits(const std::vector<int32_t>& Units) {
  for (int32_t unit : Units) {
    // A unit recycled for another one later in the same read is no longer cached under its own
    // number; that other unit is in the list too.
    TBuffer* buffer = CachedBuffer(unit);
    if (buffer == nullptr || buffer->UseCount() > 0) continue;
    std::unique_ptr<TBuffer> removed = RemoveFromCache(buffer);
    pool_->Push(removed);
  }
}

void TBufferedFile::ReleaseBuffer(TBuffer* Buffer) {
  if (Buffer == nullptr) return;
  Buffer->Unpin();
  if (Buffer->UseCount() > 0 || dropped_.empty()) return;
  const auto held = std::find_if(dropped_.begin(), dropped_.end(),
                                 [Buffer](const auto& B) { return B.get() == Buffer; });
  if (held == dropped_.end()) return;
  std::unique_ptr<TBuffer> released = std::move(*held);
  dropped_.erase(held);
  pool_->Push(released);
}

std::unique_ptr<TBuffer> TBufferedFile::AllocBuffer(int32_t IndexNumber) {
  RequireCache();
  return pool_->Pop(IndexNumber);
}

void TBufferedFile::FreeBuffer(std::unique_ptr<TBuffer>& Buffer) {
  if (pool_)
    pool_->Push(Buffer);
  else
    Buffer.reset();
}

// ---- Writing and trimming -----------------------------------------------------------------------

void TBufferedFile::BeforeWriteAt(int64_t Offset, const void* Buffer, int32_t Count) {
  if (IWriteJournal* journal = table_.GetWriteJournal()) {
    journal->BeforeWrite(*this, Offset, Buffer, Count);
  }
  // Until the write succeeds, neither those bytes on disk nor the length are known.
  if (!diskImages_.empty()) {
    ForgetDiskImages(Offset, Count == 0 ? std::numeric_limits<int64_t>::max() : Offset + Count);
  }
  // A write of units other than a run's own (a repair, a cut) leaves them no longer as the
  // cache renders them.
  if (!writingRun_ && hasCache_ && (Count == 0 || Offset + Count > FirstUnitOffset())) {
    ForgetRenderedUnits(Offset, Count == 0 ? std::numeric_limits<int64_t>::max() : Offset + Count);
  }
  sizeBeforeWrite_ = knownSize_;
  knownSize_ = -1;
}

void TBufferedFile::AfterWriteAt(int64_t Offset, const void* Buffer, int32_t Count) {
  if (Count == 0) {
    knownSize_ = Offset;
  } else if (sizeBeforeWrite_ >= 0) {
    knownSize_ = std::max(sizeBeforeWrite_, Offset + Count);
  }
  KnowHeader(Offset, Buffer, Count);
}

template <typename TFill>
void TBufferedFile::KnowDiskBytes(int64_t Offset, int64_t Count, const TFill& Fill) {
  ForgetDiskImages(Offset, Offset + Count);
  TImages one;
  std::vector<uint8_t>& image = NewImage(one, Offset);
  image.resize(static_cast<size_t>(Count));
  Fill(image.data());
  KnowImage(one.extract(one.begin()));
}

void TBufferedFile::AfterReadAt(int64_t Offset, const void* Buffer, int32_t Count) {
  KnowHeader(Offset, Buffer, Count);
  // A journal that keeps the old bytes of a run rendered for the next flush, and does not find
  // them here, reads them back whole: known, they let the flush write only what differs, which
  // may leave a disk page untouched.
  if (renderedRuns_.empty() || Count <= 0 || !hasCache_) return;
  const auto run = renderedRuns_.find(Offset);
  if (run == renderedRuns_.end() || run->second.Bytes.size() != static_cast<size_t>(Count)) return;
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  KnowDiskBytes(Offset, Count,
                [&](uint8_t* Image) { std::memcpy(Image, bytes, static_cast<size_t>(Count)); });
}

void TBufferedFile::KnowHeader(int64_t Offset, const void* Bytes, int32_t Count) {
  if (Offset != 0 || Count < static_cast<int32_t>(TableFileHeader::kSize) || !hasCache_) return;
  const auto* bytes = static_cast<const uint8_t*>(Bytes);
  const auto known = diskImages_.find(0);
  std::vector<uint8_t>& image =
      known != diskImages_.end() ? known->second.Bytes : NewImage(diskImages_, 0);
  image.assign(bytes, bytes + TableFileHeader::kSize);
}

std::vector<uint8_t>& TBufferedFile::NewImage(TImages& Images, int64_t Offset) {
  // A spare does not replace an image of the offset that is there: that one is taken.
  return PlaceSpareNode(Images, spareImages_, Offset)->second.Bytes;
}

void TBufferedFile::SpareImage(TImages::node_type Image) {
  // Images of a few units each, as many as a few commits' runs: the next commits' runs are
  // rendered into them.
  constexpr size_t kSpareImages = 16;
  constexpr size_t kSpareImageBytes = 16 * 1024;
  if (spareImages_.size() < kSpareImages && Image.mapped().Bytes.capacity() <= kSpareImageBytes) {
    spareImages_.push_back(std::move(Image));
  }
}

void TBufferedFile::KnowImage(TImages::node_type Image) {
  // At most this many images of units are known: once there are more, those known before the
  // last half of them are forgotten (each image is passed over by about two such sweeps, so that
  // keeping them costs a small constant per image). Images of every unit a long run of commits
  // wrote would each take fresh memory of their own, and most of them would never be used.
  constexpr uint64_t kKnownImages = 64;
  Image.mapped().Known = ++imagesKnown_;
  diskImages_.insert(std::move(Image));
  if (diskImages_.size() <= kKnownImages + 1) return;
  const uint64_t forgottenUpTo = imagesKnown_ - kKnownImages / 2;
  for (auto image = diskImages_.begin(); image != diskImages_.end();) {
    const auto next = std::next(image);
    // The header's image stays: each write of the file writes it.
    if (image->first != 0 && image->second.Known <= forgottenUpTo) {
      SpareImage(diskImages_.extract(image));
    }
    image = next;
  }
}

TBufferedFile::TKnownBytes TBufferedFile::DiskBytesAt(int64_t Offset) const {
  auto next = diskImages_.upper_bound(Offset);
  if (next != diskImages_.begin()) {
    const auto& [start, image] = *std::prev(next);
    const int64_t end = start + static_cast<int64_t>(image.Bytes.size());
    if (Offset < end) return {image.Bytes.data() + (Offset - start), end - Offset};
  }
  return {nullptr, next == diskImages_.end() ? std::numeric_limits<int64_t>::max() - Offset
                                             : next->first - Offset};
}

int64_t TBufferedFile::CurrentSize() {
  if (knownSize_ < 0) knownSize_ = GetSize();
  return knownSize_;
}

void TBufferedFile::ForgetDiskImages() {
  diskImages_.clear();
  DropRenderedRuns();
  knownSize_ = -1;
  if (hasCache_) ForgetRenderedUnits(0, std::numeric_limits<int64_t>::max());
}

void TBufferedFile::ForgetRenderedUnits(int64_t From, int64_t To) {
  const int64_t unitSize = UnitSize();
  if (unitSize <= 0) return;
  const int64_t first = FirstUnitOffset();
  // A few units are looked up, more are found by a walk of the cache.
  constexpr int64_t kLookedUp = 8;
  const int64_t fromUnit = From <= first ? 1 : (From - first) / unitSize + 1;
  if (To != std::numeric_limits<int64_t>::max() && To > first) {
    const int64_t toUnit = (To - first + unitSize - 1) / unitSize;
    if (toUnit - fromUnit < kLookedUp) {
      for (int64_t unit = fromUnit; unit <= toUnit; ++unit) {
        if (TBuffer* buffer = CachedBuffer(static_cast<int32_t>(unit)))
          buffer->renderIsDisk_ = false;
      }
      return;
    }
  }
  if (To <= first) return;
  for (TBuffer* buffer = mostRecent_; buffer != nullptr; buffer = buffer->nextRecent_) {
    const int64_t start = UnitOffset(buffer->UnitNumber());
    if (start < To && start + unitSize > From) buffer->renderIsDisk_ = false;
  }
}

void TBufferedFile::KnowRenderedImage(TBuffer& Unit) {
  if (!hasCache_ || !Unit.cached_ || rendered_) return;
  if (table_.GetWriteJournal() == nullptr || table_.IsEncrypted()) return;
  const int64_t unitSize = UnitSize();
  const int64_t offset = UnitOffset(Unit.UnitNumber());
  const TKnownBytes known = DiskBytesAt(offset);
  if (known.Bytes != nullptr && known.Length >= unitSize) return;
  KnowDiskBytes(offset, unitSize, [&Unit](uint8_t* Image) { Unit.SaveToDisk(Image); });
}

void TBufferedFile::DropRenderedRuns() {
  renderedRuns_.clear();
  renderRuns_.clear();
  rendered_ = false;
  headerStaged_ = false;
}

const uint8_t* TBufferedFile::StageHeader(bool Force) {
  if (!headerStaged_) {
    stagedSource_ = StampHeader(Force, stagedHeader_);
    headerStaged_ = stagedSource_ != nullptr;
    if (headerStaged_) stagedFrom_ = *stagedSource_;
  }
  return headerStaged_ ? stagedHeader_.Bytes().data() : nullptr;
}

const TableFileHeader* TBufferedFile::StampHeader(bool, TableFileHeader&) {
  return nullptr;
}

bool TBufferedFile::WriteStampedHeader(bool Force) {
  // A header changed since its image was made is stamped again.
  if (headerStaged_ && !(*stagedSource_ == stagedFrom_)) headerStaged_ = false;
  // An image made now lies elsewhere than the staged one: a journal that compared the staged
  // image knows it by its place.
  TableFileHeader stamped;
  const uint8_t* image = stagedHeader_.Bytes().data();
  if (!headerStaged_) {
    if (StampHeader(Force, stamped) == nullptr) return false;
    image = stamped.Bytes().data();
  }
  // The staged image is written once: a failed write leaves the header marked changed, to be
  // stamped again.
  headerStaged_ = false;
  WriteAt(0, image, static_cast<int32_t>(TableFileHeader::kSize));
  table_.SetWritten(true);
  return true;
}

void TBufferedFile::ForgetDiskImages(int64_t From, int64_t To) {
  auto image = diskImages_.upper_bound(From);
  if (image != diskImages_.begin()) {
    const auto before = std::prev(image);
    if (before->first + static_cast<int64_t>(before->second.Bytes.size()) > From) image = before;
  }
  while (image != diskImages_.end() && image->first < To) {
    const auto next = std::next(image);
    SpareImage(diskImages_.extract(image));
    image = next;
  }
}

TBuffer& TBufferedFile::ListedBuffer(int32_t Unit) {
  TBuffer* buffer = unitIndex_.Find(Unit);
  if (buffer == nullptr || !buffer->listedModified_) RaiseBuffersCorrupt();
  return *buffer;
}

void TBufferedFile::ListModified(TBuffer* Buffer) {
  if (Buffer->listedModified_) return;
  if (firstModified_ != 0) ListedBuffer(firstModified_).priorModified_ = Buffer->unitNumber_;
  Buffer->listedModified_ = true;
  Buffer->priorModified_ = 0;
  Buffer->nextModified_ = firstModified_;
  firstModified_ = Buffer->unitNumber_;
}

void TBufferedFile::UnlistModified(TBuffer* Buffer) {
  if (!Buffer->listedModified_) return;
  if (Buffer->priorModified_ != 0) {
    ListedBuffer(Buffer->priorModified_).nextModified_ = Buffer->nextModified_;
  } else {
    firstModified_ = Buffer->nextModified_;
  }
  if (Buffer->nextModified_ != 0) {
    ListedBuffer(Buffer->nextModified_).priorModified_ = Buffer->priorModified_;
  }
  Buffer->listedModified_ = false;
  Buffer->nextModified_ = 0;
  Buffer->priorModified_ = 0;
}

std::vector<TBuffer*> TBufferedFile::WritableUnits(bool FirstOnly) {
  std::vector<TBuffer*> units;
  if (!hasCache_) return units;
#ifndef NDEBUG
  // The debug builds, those of the test suites, check at each use that no modified unit escaped
  // the list, which would leave its change unwritten.
  CheckModifiedListed();
#endif
  // The units of the read in progress, found once: a commit of many rows lists many units.
  const int64_t unitSize = UnitSize();
  const int64_t firstOffset = FirstUnitOffset();
  const auto outsideReadWindow = [&](int32_t Unit) {
    const int64_t offset = firstOffset + int64_t{Unit - 1} * unitSize;
    return offset < readWindowStart_ || offset >= readWindowStart_ + readWindowLength_;
  };
  for (int32_t unit = firstModified_; unit != 0;) {
    TBuffer& buffer = ListedBuffer(unit);
    unit = buffer.nextModified_;
    if (!buffer.Modified()) {
      UnlistModified(&buffer);
    } else if (buffer.UseCount() == 0 && outsideReadWindow(buffer.UnitNumber())) {
      units.push_back(&buffer);
      if (FirstOnly) break;
    }
  }
  return units;
}

std::vector<TBuffer*> TBufferedFile::WritableUnitsInOrder() {
  std::vector<TBuffer*> units = WritableUnits();
  const auto byUnit = [](const TBuffer* A, const TBuffer* B) {
    return A->UnitNumber() < B->UnitNumber();
  };
  // The list holds the unit changed last first: the units of a statement that changed rows in
  // the order of the file come backward, and are turned round rather than sorted.
  if (std::is_sorted(units.rbegin(), units.rend(), byUnit)) {
    std::reverse(units.begin(), units.end());
  } else if (!std::is_sorted(units.begin(), units.end(), byUnit)) {
    // Sorted by numbers held beside the buffers, so that no comparison reads a buffer.
    std::vector<std::pair<int32_t, TBuffer*>> keyed;
    keyed.reserve(units.size());
    for (TBuffer* buffer : units) keyed.emplace_back(buffer->UnitNumber(), buffer);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& A, const auto& B) { return A.first < B.first; });
    for (size_t i = 0; i < keyed.size(); ++i) units[i] = keyed[i].second;
  }
  return units;
}

void TBufferedFile::CheckModifiedListed() {
  for (const TBuffer* buffer = mostRecent_; buffer != nullptr; buffer = buffer->nextRecent_) {
    if (buffer->Modified() && !buffer->listedModified_) RaiseBuffersCorrupt();
  }
}

std::vector<std::pair<int64_t, int64_t>> TBufferedFile::PendingWriteRanges() {
  const int64_t unitSize = UnitSize();
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const TBuffer* buffer : WritableUnitsInOrder()) {
    const int64_t start = UnitOffset(buffer->UnitNumber());
    if (!ranges.empty() && ranges.back().first + ranges.back().second == start) {
      ranges.back().second += unitSize;
    } else {
      ranges.emplace_back(start, unitSize);
    }
  }
  return ranges;
}

bool TBufferedFile::HasPendingWrites() {
  return !WritableUnits(true).empty();
}

void TBufferedFile::TrackWrittenUnits(bool On) {
  trackWrites_ = On;
  writtenUnits_.clear();
}

bool TBufferedFile::RemarkWrittenUnits() {
  bool whole = true;
  for (const auto& [first, count] : writtenUnits_) {
    for (int32_t i = 0; i < count; ++i) {
      if (TBuffer* buffer = CachedBuffer(first + i)) {
        buffer->SetModified(true);
      } else {
        whole = false;
      }
    }
  }
  HeaderChanged();
  MarkDefinitionsChanged();
  return whole;
}

void TBufferedFile::MarkDefinitionsChanged() {}

void TBufferedFile::RenderRun(const TWriteSpan& Run, uint8_t* Image) {
  const int64_t unitSize = UnitSize();
  if (!Run.Whole()) ReadGaps(Run, Image);
  for (TBuffer* unit : Run.Units)
    unit->SaveToDisk(Image + int64_t{unit->UnitNumber() - Run.First} * unitSize);
}

void TBufferedFile::ReadGaps(const TWriteSpan& Run, uint8_t* Image) {
  const int64_t offset = UnitOffset(Run.First);
  // PendingRuns joins runs only over gaps inside the file: the span reaches past its end only
  // with changed units, which need no disk bytes.
  const int64_t onDisk = std::min(int64_t{UnitSize()} * Run.Count, CurrentSize() - offset);
  ReadAt(offset, Image, static_cast<int32_t>(onDisk), false);
  // Known, they let the journal take the old bytes from here and the write cover only what
  // differs (a rendered run's read is known by AfterReadAt already).
  const TKnownBytes known = DiskBytesAt(offset);
  if (known.Bytes == nullptr || known.Length < onDisk) {
    KnowDiskBytes(offset, onDisk,
                  [&](uint8_t* Into) { std::memcpy(Into, Image, static_cast<size_t>(onDisk)); });
  }
}

void TBufferedFile::WriteRun(const TWriteSpan& Run) {
  const int64_t length = int64_t{UnitSize()} * Run.Count;
  const int64_t offset = UnitOffset(Run.First);
  auto rendered = renderedRuns_.find(offset);
  if (rendered != renderedRuns_.end() &&
      static_cast<int64_t>(rendered->second.Bytes.size()) != length) {
    renderedRuns_.erase(rendered);
    rendered = renderedRuns_.end();
  }
  try {
    const uint8_t* image = nullptr;
    if (rendered != renderedRuns_.end()) {
      image = rendered->second.Bytes.data();
    } else {
      GrowScratch(writeScratch_, length);
      RenderRun(Run, writeScratch_.data());
      image = writeScratch_.data();
    }
    // Where the file knows what its disk holds there, only the bytes from the first that
    // differ to the last are written (none when none differ): those around them are there
    // already.
    int64_t from = 0;
    int64_t to = length;
    const TKnownBytes known = DiskBytesAt(offset);
    if (known.Bytes != nullptr && known.Length >= length) {
      const auto count = static_cast<size_t>(length);
      from = static_cast<int64_t>(FirstDifferingByte(known.Bytes, image, count));
      to = from == length ? from
                          : static_cast<int64_t>(EndOfDifferingBytes(known.Bytes, image, count));
    }
    if (from < to) {
      writingRun_ = true;
      WriteAt(offset + from, image + from, static_cast<int32_t>(to - from));
      writingRun_ = false;
    }
  } catch (...) {
    writingRun_ = false;
    // The changes are still pending: a later flush writes them.
    for (TBuffer* buffer : Run.Units) buffer->SetModified(true);
    throw;
  }
  // Each stretch of consecutive units is kept by its first and its count, not each unit (a
  // commit of many rows writes a few runs of many units). Kept before the run is marked clean:
  // should that fail, the run stays pending and a later flush writes it again.
  if (trackWrites_) {
    for (TBuffer* buffer : Run.Units) {
      const int32_t unit = buffer->UnitNumber();
      if (!writtenUnits_.empty() &&
          writtenUnits_.back().first + writtenUnits_.back().second == unit) {
        ++writtenUnits_.back().second;
      } else {
        writtenUnits_.emplace_back(unit, 1);
      }
    }
  }
  // The units of the gaps were written as the disk held them: what they render is unchanged.
  for (TBuffer* buffer : Run.Units) {
    buffer->SetModified(false);
    buffer->renderIsDisk_ = true;
  }
  // A run the journal saw is what the disk holds now, for the next commit's journal.
  if (rendered != renderedRuns_.end()) {
    ForgetDiskImages(offset, offset + length);
    KnowImage(renderedRuns_.extract(rendered));
  }
  table_.SetWritten(true);
  ++statistics_.DiskWrites;
}

std::vector<TBufferedFile::TWriteSpan> TBufferedFile::PendingRuns() {
  std::vector<TWriteSpan> runs;
  if (!hasCache_) return runs;
  // Runs of consecutive units are found in unit order.
  const std::vector<TBuffer*> flushList = WritableUnitsInOrder();
  const int64_t unitSize = std::max<int64_t>(UnitSize(), 1);
  const int64_t maxUnits = std::max<int64_t>(kMaxWriteRunBytes / unitSize, 1);
  const int64_t maxGapUnits = UnitSize() == 0 ? 0 : kJoinedRunGapBytes / unitSize;
  // The file's length, asked for only when a gap might be joined.
  int64_t size = -1;
  for (TBuffer* buffer : flushList) {
    const int32_t unit = buffer->UnitNumber();
    if (!runs.empty()) {
      TWriteSpan& run = runs.back();
      const int64_t gap = int64_t{unit} - (run.First + run.Count);
      const int64_t count = int64_t{unit} - run.First + 1;
      if (count <= maxUnits && gap <= maxGapUnits) {
        // A gap is joined only where the disk holds its bytes.
        if (gap > 0 && size < 0) size = CurrentSize();
        if (gap == 0 || UnitOffset(unit) <= size) {
          run.Count = static_cast<int32_t>(count);
          run.Units.push_back(buffer);
          continue;
        }
      }
    }
    runs.push_back({unit, 1, {buffer}});
  }
  return runs;
}

void TBufferedFile::RenderPendingRuns(
    int64_t Below,
    const std::function<void(int64_t Offset, const uint8_t* Image, int64_t Count)>& Visit,
    const std::function<void(int64_t Bytes)>& Planned) {
  renderedRuns_.clear();
  const int64_t unitSize = UnitSize();
  // The flush that follows writes these runs: they are found once.
  renderRuns_ = PendingRuns();
  rendered_ = true;
  if (Planned) {
    int64_t bytes = 0;
    for (const TWriteSpan& run : renderRuns_) {
      if (UnitOffset(run.First) >= Below) break;
      bytes += unitSize * run.Count;
    }
    Planned(bytes);
  }
  for (const TWriteSpan& run : renderRuns_) {
    const int64_t offset = UnitOffset(run.First);
    if (offset >= Below) break;
    std::vector<uint8_t>& image = NewImage(renderedRuns_, offset);
    image.resize(static_cast<size_t>(unitSize * run.Count));
    RenderRun(run, image.data());
    Visit(offset, image.data(), static_cast<int64_t>(image.size()));
  }
}

bool TBufferedFile::FlushBuffers(bool StartDiskWrites) {
  const std::vector<TWriteSpan> runs = rendered_ ? std::move(renderRuns_) : PendingRuns();
  renderRuns_.clear();
  rendered_ = false;
  try {
    // The span of the runs written since the last start of disk writes, and their bytes.
    int64_t spanFrom = -1;
    int64_t spanTo = 0;
    int64_t unstarted = 0;
    for (const TWriteSpan& run : runs) {
      WriteRun(run);
      if (!StartDiskWrites) continue;
      const int64_t offset = UnitOffset(run.First);
      const int64_t count = int64_t{UnitSize()} * run.Count;
      if (spanFrom < 0) spanFrom = offset;
      spanTo = offset + count;
      unstarted += count;
      if (unstarted >= kStartWritesBytes) {
        StartWrites(spanFrom, spanTo - spanFrom);
        ++statistics_.DiskWriteStarts;
        spanFrom = -1;
        unstarted = 0;
      }
    }
  } catch (...) {
    renderedRuns_.clear();
    throw;
  }
  renderedRuns_.clear();
  return !runs.empty();
}

void TBufferedFile::ClearBuffers() {
  DropCache(false);
}

void TBufferedFile::DropCache(bool PoolAll) {
  // The units' disk bytes and the length may have changed under the cache; the header's is
  // renewed by the next read of it.
  ForgetDiskImages(static_cast<int64_t>(TableFileHeader::kSize),
                   std::numeric_limits<int64_t>::max());
  DropRenderedRuns();
  knownSize_ = -1;
  if (!hasCache_) return;
  TBuffer* chain = mostRecent_;
  mostRecent_ = nullptr;
  leastRecent_ = nullptr;
  changedTail_ = nullptr;
  firstModified_ = 0;
  cachedCount_ = 0;
  unitIndex_.Clear();
  while (chain != nullptr) {
    std::unique_ptr<TBuffer> buffer(chain);
    chain = buffer->nextRecent_;
    // Should the pool or the list of held buffers fail to grow, the buffers not yet placed are
    // freed with the one in hand.
    const auto freeRest = [&chain]() noexcept {
      while (chain != nullptr) delete std::exchange(chain, chain->nextRecent_);
    };
    buffer->nextRecent_ = nullptr;
    buffer->priorRecent_ = nullptr;
    buffer->cached_ = false;
    buffer->listedModified_ = false;
    buffer->nextModified_ = 0;
    buffer->priorModified_ = 0;
    try {
      if (buffer->UseCount() > 0)
        dropped_.push_back(std::move(buffer));
      else
        pool_->Push(buffer, PoolAll);
    } catch (...) {
      freeRest();
      throw;
    }
  }
}

void TBufferedFile::TrimBuffers() {
  if (!hasCache_) return;
  const int32_t limit = MaxBufferCount();
  while (CachedCount() > limit) {
    TBuffer* victim = FindEvictable();
    // Inside a transaction nothing is written early: only clean units go.
    if (victim == nullptr && !table_.InTransaction()) {
      FlushBuffers();
      victim = FindEvictable();
    }
    if (victim == nullptr) break;
    std::unique_ptr<TBuffer> evicted = RemoveFromCache(victim);
    pool_->Push(evicted);
  }
  cacheLimit_ = std::max(CachedCount(), limit);
}

}  // namespace tablestore
