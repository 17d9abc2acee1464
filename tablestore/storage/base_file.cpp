/*
 * Implements file objects that are shared by several numbered handles, for files on disk and files
 * held in memory. The base class keeps the handle list and, for memory files, a position per
 * handle, the logical size and the locked byte ranges. The disk class uses the base only for the
 * handle list and passes reads, writes, seeks and locks to one shared operating-system handle. The
 * memory class lets the base do the position and size arithmetic, then copies bytes to or from its
 * blocks. Operations take the re-entrant file lock themselves, so methods can call one another
 * while holding it. A handle number must come from CreateFile or OpenFile before it is used in a
 * read, write or seek.
 */
#include "tablestore/storage/base_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "tablestore/storage/engine_errors.h"

namespace tablestore {

namespace {

// Takes no argument: it depends on the error left by the OS call that just failed, so callers use
// it straight after that call, before another one can replace the error.
int32_t NegatedOsError() {
  return -OsErrorToEngineError();
}

// Errors that refuse writing while the file may still be read (permissions, read-only media).
// Any other failure (an I/O error, too many open files, ...) is the open's own failure: taking
// the file for reading only would let a writer's changes sit in the cache and never reach it.
bool WritingRefused(int32_t Error) {
  return Error == EACCES || Error == EPERM || Error == EROFS || Error == ETXTBSY;
}

}  // namespace

// ---- TBaseFile ----------------------------------------------------------------------------------

TBaseFile::TBaseFile(TDataEngine& Engine) : engine_(Engine) {}

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::GetSize() {
  TFileLockGuard guard(*this);
  return size_;
}

int32_t TBaseFile::OpenCount() {
  TFileLockGuard guard(*this);
  return static_cast<int32_t>(handles_.size());
}

bool TBaseFile::HasHandle(int32_t Handle) {
  TFileLockGuard guard(*this);
  return FindHandle(Handle) != nullptr;
}

// The pointer goes into the handles_ vector, so it holds only until a handle is added or removed;
// keep the file lock while using it.
TBaseFile::THandleEntry* TBaseFile::FindHandle(int32_t Handle) {
  for (auto& entry : handles_) {
    if (entry.Number == Handle) return &entry;
  }
  return nullptr;
}

int32_t TBaseFile::AddHandle() {
  // Numbers are never reused within one object; running out of them is a resource failure.
  if (lastHandle_ == std::numeric_limits<int32_t>::max()) return -STORE_OSEMFILE;
  // The first number is 1, so 0 and negative values never name a handle, and callers can tell a
  // handle from a negated error by its sign.
  handles_.push_back(THandleEntry{++lastHandle_, 0});
  return lastHandle_;
}

int32_t TBaseFile::CreateFile() {
  TFileLockGuard guard(*this);
  const int32_t handle = AddHandle();
  // The size is reset only once the handle exists, so that a failed create leaves the old size
  // standing.
  if (handle > 0) size_ = 0;
  return handle;
}

int32_t TBaseFile::OpenFile() {
  TFileLockGuard guard(*this);
  return AddHandle();
}

// Only the handle and its position go. The locked regions are kept per file object, so closing a
// handle does not release them.
void TBaseFile::CloseHandle(int32_t Handle) {
  TFileLockGuard guard(*this);
  std::erase_if(handles_, [Handle](const THandleEntry& E) { return E.Number == Handle; });
}

int32_t TBaseFile::Rename(const std::string& NewName) {
  TFileLockGuard guard(*this);
  name_ = NewName;
  return 0;
}

int32_t TBaseFile::RenameHeld(const std::string& NewName) {
  return Rename(NewName);
}

int32_t TBaseFile::Delete() {
  return 0;
}

// Built from Seek and Read, which are virtual, so a memory file gets its positional read from here
// too. The lock is held throughout because the handle's position is moved for a moment and then
// put back.
int32_t TBaseFile::ReadAt(int32_t Handle, int64_t Offset, void* Buffer, int32_t Count) {
  TFileLockGuard guard(*this);
  if (FindHandle(Handle) == nullptr) return 0;
  const int64_t position = Seek(Handle, kSeekFromCurrent, 0);
  Seek(Handle, kSeekFromStart, Offset);
  const int32_t read = Read(Handle, Buffer, Count);
  Seek(Handle, kSeekFromStart, position);
  return read;
}

int32_t TBaseFile::WriteAt(int32_t Handle, int64_t Offset, const void* Buffer, int32_t Count) {
  TFileLockGuard guard(*this);
  if (FindHandle(Handle) == nullptr) return 0;
  // A count of 0 must stop here: passed on to Write it would set the end of the file at Offset
  // instead of writing nothing.
  if (Count <= 0) return -1;
  const int64_t position = Seek(Handle, kSeekFromCurrent, 0);
  Seek(Handle, kSeekFromStart, Offset);
  const int32_t written = Write(Handle, Buffer, Count);
  Seek(Handle, kSeekFromStart, position);
  return written;
}

// Only works out the count and moves the position; the buffer is left untouched, and
// TMemoryFile::Read copies the bytes afterwards. With a size of 100 and a position of 90, a
// request for 20 gives 10 and leaves the position at 100.
int32_t TBaseFile::Read(int32_t Handle, void* /*Buffer*/, int32_t Count) {
  TFileLockGuard guard(*this);
  THandleEntry* entry = FindHandle(Handle);
  if (entry == nullptr || Count < 0) return 0;
  if (entry->Position < 0 || entry->Position >= size_) return 0;
  const int64_t available = size_ - entry->Position;
  const int32_t count = available < Count ? static_cast<int32_t>(available) : Count;
  entry->Position += count;
  return count;
}

int32_t TBaseFile::Write(int32_t Handle, const void* /*Buffer*/, int32_t Count) {
  TFileLockGuard guard(*this);
  THandleEntry* entry = FindHandle(Handle);
  if (entry == nullptr) return 0;
  // A position before the start or a negative count cannot be written.
  if (Count < 0 || entry->Position < 0) return Count == 0 ? -STORE_WRITEERR : -1;
  // Compared by subtraction because the sum itself could overflow; Count is known to be 0 or more
  // by now.
  if (entry->Position > std::numeric_limits<int64_t>::max() - Count) return -1;
  // The position becomes the size in either direction: in a file of 100 bytes, position 40 cuts it
  // to 40 and position 200 extends it to 200.
  if (Count == 0) {
    size_ = entry->Position;
    return 0;
  }
  entry->Position += Count;
  if (entry->Position > size_) size_ = entry->Position;
  return Count;
}

bool TBaseFile::Flush() {
  return true;
}

void TBaseFile::StartWrites(int64_t /*Offset*/, int64_t /*Count*/) {}

int32_t TBaseFile::Truncate(int64_t /*Size*/) {
  return -1;
}

int64_t TBaseFile::Seek(int32_t Handle, uint16_t Origin, int64_t Offset) {
  TFileLockGuard guard(*this);
  THandleEntry* entry = FindHandle(Handle);
  if (entry == nullptr) return 0;
  switch (Origin) {
    // Any offset is stored, even a negative one or one past the end. Read then gives 0 bytes and
    // Write refuses a negative position.
    case kSeekFromStart:
      entry->Position = Offset;
      break;
    case kSeekFromCurrent: {
      // A move past the range of positions is refused and leaves the position as it was.
      int64_t moved = 0;
      if (__builtin_add_overflow(entry->Position, Offset, &moved)) return -1;
      entry->Position = moved;
      break;
    }
    case kSeekFromEnd:
      entry->Position = size_;
      break;
    // An unknown origin moves nothing and reports the present position.
    default:
      break;
  }
  return entry->Position;
}

// Steps back from the first region starting after Offset to the last one starting at or before it.
// With regions 0-99 and 200-299, offset 250 finds 200-299, while offset 150 reaches 0-99, which
// ends too early, and gives end().
TBaseFile::TRegions::iterator TBaseFile::RegionHolding(int64_t Offset) {
  auto after = regions_.upper_bound(Offset);
  if (after == regions_.begin()) return regions_.end();
  --after;
  return after->second >= Offset ? after : regions_.end();
}

bool TBaseFile::LockRegion(int64_t Offset, int64_t Length) {
  TFileLockGuard guard(*this);
  if (!OsIsByteRange(Offset, Length)) return false;
  const int64_t end = Offset + Length - 1;
  // The regions never overlap: only the last one starting at or before the end can reach in.
  const auto after = regions_.upper_bound(end);
  // With 100-149 locked, a request for 140-159 is refused because 149 >= 140, while 150-159 is
  // accepted. Adjacent regions stay separate entries, each released by its own start.
  if (after != regions_.begin() && std::prev(after)->second >= Offset) return false;
  regions_.emplace_hint(after, Offset, end);
  return true;
}

bool TBaseFile::UnlockRegion(int64_t Offset, int64_t /*Length*/) {
  TFileLockGuard guard(*this);
  return regions_.erase(Offset) == 1;
}

bool TBaseFile::UnlockRegions(std::span<const TOsRange> Ranges) {
  TFileLockGuard guard(*this);
  if (Ranges.empty()) return false;
  std::vector<int64_t> starts;
  starts.reserve(Ranges.size());
  // Everything is checked before anything is erased, which is what makes the release all or
  // nothing.
  for (const TOsRange& range : Ranges) {
    if (!regions_.contains(range.Offset)) return false;
    starts.push_back(range.Offset);
  }
  // Sorted, the starts show a range named twice: a commit names thousands of records' bytes at
  // once.
  std::sort(starts.begin(), starts.end());
  // A start named twice passes the lookup above both times, since nothing is erased yet; sorting
  // 0, 100, 0 into 0, 0, 100 puts the pair side by side.
  if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) return false;
  for (const int64_t start : starts) regions_.erase(start);
  return true;
}

bool TBaseFile::UnlockRegionPart(int64_t Offset, int64_t Length) {
  TFileLockGuard guard(*this);
  if (!OsIsByteRange(Offset, Length)) return false;
  const int64_t end = Offset + Length - 1;
  const auto holding = RegionHolding(Offset);
  if (holding == regions_.end() || holding->second < end) return false;
  const int64_t start = holding->first;
  const int64_t last = holding->second;
  // The whole region is taken out and its remains are put back. Releasing 30 bytes at 120 from
  // 100-199 leaves 100-119 and 150-199. The bounds were copied first because erasing ends the
  // iterator's life.
  regions_.erase(holding);
  if (start < Offset) regions_.emplace(start, Offset - 1);
  if (end < last) regions_.emplace(end + 1, last);
  return true;
}

// ---- TPhysicalFile ------------------------------------------------------------------------------

TPhysicalFile::TPhysicalFile(TDataEngine& Engine) : TBaseFile(Engine) {}

// Covers an object destroyed while handles are still open; otherwise CloseHandle has already
// closed the shared handle.
TPhysicalFile::~TPhysicalFile() {
  if (osHandle_ != kOsInvalidFileHandle) OsCloseFile(osHandle_);
}

// Asks the OS each time, because reads and writes of a disk file do not keep the base class's
// size_ up to date.
int64_t TPhysicalFile::GetSize() {
  TFileLockGuard guard(*this);
  return OsFileLength(osHandle_);
}

int32_t TPhysicalFile::CreateFile() {
  TFileLockGuard guard(*this);
  // The shared handle is held by open handles: the registry refuses this before it gets here.
  if (osHandle_ != kOsInvalidFileHandle) return -STORE_OSEACCES;
  TOsFileHandle created = kOsInvalidFileHandle;
  if (!Beneath().empty()) {
    created = OsCreateFileBeneath(Beneath(), Name(), CreateNew());
  } else {
    created = CreateNew() ? OsCreateNewFile(Name(), Temporary(), Hidden())
                          : OsCreateFile(Name(), Temporary(), Hidden());
  }
  if (created == kOsInvalidFileHandle) return NegatedOsError();
  // The file is opened before a handle number is taken, and osHandle_ is set only when both have
  // succeeded. If no number is left, the new OS handle is closed and the object stays closed.
  const int32_t handle = TBaseFile::CreateFile();
  if (handle < 0) {
    OsCloseFile(created);
    return handle;
  }
  osHandle_ = created;
  osHandleReadOnly_ = false;
  SetReadOnly(false);
  SetReadOnlyByAttribute(false);
  return handle;
}

int32_t TPhysicalFile::OpenFile() {
  TFileLockGuard guard(*this);
  // Only the first handle opens the file on disk; later ones skip to the end and just add a
  // number.
  if (osHandle_ == kOsInvalidFileHandle) {
    SetReadOnlyByAttribute(false);
    const int32_t state = OsFileReadOnlyState(Name());
    if (state < 0) return NegatedOsError();
    if (state == 1) {
      SetReadOnly(true);
      SetReadOnlyByAttribute(true);
    }
    const auto open = [this](bool AsReadOnly) {
      return Beneath().empty() ? OsOpenFile(Name(), AsReadOnly, Exclusive(), Temporary(), Hidden())
                               : OsOpenFileBeneath(Beneath(), Name(), AsReadOnly, Exclusive());
    };
    // Read-only may already be set here, by the registry or by the file's attribute. In that case
    // a failure is final, as there is no weaker mode left to try.
    TOsFileHandle opened = open(ReadOnly());
    if (opened == kOsInvalidFileHandle) {
      // An EACCES on a read-write open leads to a second try for reading only; running out of file
      // descriptors, for example, is returned at once.
      if (ReadOnly() || !WritingRefused(OsGetLastError())) return NegatedOsError();
      // Writing refused: the file may still be read.
      opened = open(true);
      if (opened == kOsInvalidFileHandle) return NegatedOsError();
      SetReadOnly(true);
    }
    const int32_t handle = TBaseFile::OpenFile();
    if (handle < 0) {
      OsCloseFile(opened);
      return handle;
    }
    osHandle_ = opened;
    // Kept apart from the ReadOnly flag, which the registry may set anew before a later open,
    // while the mode of the shared handle stays fixed until it is closed.
    osHandleReadOnly_ = ReadOnly();
    return handle;
  }
  // Another handle of this object holds the file: a writer asking for it through a handle that
  // can only read is told the file is read-only, so that it never writes and fails later.
  if (osHandleReadOnly_) SetReadOnly(true);
  return TBaseFile::OpenFile();
}

void TPhysicalFile::CloseHandle(int32_t Handle) {
  TFileLockGuard guard(*this);
  TBaseFile::CloseHandle(Handle);
  // OpenCount takes the file lock again, which works because the lock is re-entrant. Closing an
  // unknown number while others are open therefore leaves the OS handle alone.
  if (OpenCount() == 0 && osHandle_ != kOsInvalidFileHandle) {
    OsCloseFile(osHandle_);
    osHandle_ = kOsInvalidFileHandle;
    osHandleReadOnly_ = false;
  }
}

int32_t TPhysicalFile::Rename(const std::string& NewName) {
  TFileLockGuard guard(*this);
  // The name on disk changes first, so after a failure Name() still gives the old name.
  if (!OsRenameFile(Name(), NewName)) return NegatedOsError();
  SetName(NewName);
  return 0;
}

int32_t TPhysicalFile::RenameHeld(const std::string& NewName) {
  TFileLockGuard guard(*this);
  if (!OsRenameHeldFile(osHandle_, Name(), NewName)) return NegatedOsError();
  SetName(NewName);
  return 0;
}

int32_t TPhysicalFile::Delete() {
  TFileLockGuard guard(*this);
  return OsDeleteFile(Name()) ? 0 : NegatedOsError();
}

// The handle number is only checked for being open. The bytes come from the shared file pointer,
// so another handle's seek or read moves where this one starts unless the caller holds the lock
// from its own seek on.
int32_t TPhysicalFile::Read(int32_t Handle, void* Buffer, int32_t Count) {
  TFileLockGuard guard(*this);
  if (FindHandle(Handle) == nullptr) return 0;
  return OsReadFile(osHandle_, Buffer, Count);
}

int32_t TPhysicalFile::ReadAt(int32_t Handle, int64_t Offset, void* Buffer, int32_t Count) {
  TFileLockGuard guard(*this);
  if (FindHandle(Handle) == nullptr) return 0;
  return OsReadFileAt(osHandle_, Offset, Buffer, Count);
}

int32_t TPhysicalFile::Write(int32_t Handle, const void* Buffer, int32_t Count) {
  TFileLockGuard guard(*this);
  if (FindHandle(Handle) == nullptr) return 0;
  // The end is set at the shared file pointer, so the caller must have placed it with Seek under
  // the same hold of the lock.
  if (Count == 0) return OsSetEndOfFile(osHandle_) ? 0 : NegatedOsError();
  return OsWriteFile(osHandle_, Buffer, Count);
}

int32_t TPhysicalFile::WriteAt(int32_t Handle, int64_t Offset, const void* Buffer, int32_t Count) {
  TFileLockGuard guard(*this);
  if (FindHandle(Handle) == nullptr) return 0;
  if (Count <= 0) return -1;
  return OsWriteFileAt(osHandle_, Offset, Buffer, Count);
}

bool TPhysicalFile::Flush() {
  TFileLockGuard guard(*this);
  return OsFlushFile(osHandle_);
}

void TPhysicalFile::StartWrites(int64_t Offset, int64_t Count) {
  TFileLockGuard guard(*this);
  // A refusal changes nothing: the Flush that follows writes the bytes all the same.
  OsStartFileWrites(osHandle_, Offset, Count);
}

// Cuts at the size given, without using the file pointer, unlike a Write of 0 bytes.
int32_t TPhysicalFile::Truncate(int64_t Size) {
  TFileLockGuard guard(*this);
  return OsTruncateFile(osHandle_, Size) ? 0 : -1;
}

int64_t TPhysicalFile::Seek(int32_t Handle, uint16_t Origin, int64_t Offset) {
  TFileLockGuard guard(*this);
  if (FindHandle(Handle) == nullptr) return 0;
  // The offset is dropped for a seek from the end, so that disk and memory files both land exactly
  // at the end.
  return OsSeekFile(osHandle_, Origin == kSeekFromEnd ? 0 : Offset, Origin);
}

// Disk locks go to the OS layer with the shared handle; the base class's region map stays unused
// for them.
bool TPhysicalFile::LockRegion(int64_t Offset, int64_t Length) {
  TFileLockGuard guard(*this);
  return OsLockFile(osHandle_, Offset, Length);
}

bool TPhysicalFile::UnlockRegion(int64_t Offset, int64_t Length) {
  TFileLockGuard guard(*this);
  return OsUnlockFile(osHandle_, Offset, Length);
}

bool TPhysicalFile::UnlockRegions(std::span<const TOsRange> Ranges) {
  TFileLockGuard guard(*this);
  return OsUnlockFileRanges(osHandle_, Ranges);
}

bool TPhysicalFile::UnlockRegionPart(int64_t Offset, int64_t Length) {
  TFileLockGuard guard(*this);
  return OsUnlockFilePart(osHandle_, Offset, Length);
}

// ---- TMemoryFile --------------------------------------------------------------------------------

TMemoryFile::TMemoryFile(TDataEngine& Engine) : TBaseFile(Engine) {}

TMemoryFile::~TMemoryFile() = default;

bool TMemoryFile::SetCapacity(int64_t Bytes) {
  TFileLockGuard guard(*this);
  if (Bytes <= 0) {
    // Without blocks the file has no bytes: a read must never look for them.
    blocks_.clear();
    SetSize(0);
    // Called after the blocks are freed, so the owner's count drops only once the memory is really
    // given back.
    if (charge_) charge_->TryCover(0);
    return true;
  }
  // Rounds up to whole blocks: 65536 bytes need 1 block, 65537 need 2.
  const int64_t blocks = (Bytes + kBlockSize - 1) / kBlockSize;
  if (static_cast<int64_t>(blocks_.size()) >= blocks) return true;
  // The charge is asked for the new total, not for the increase, and before any block is
  // allocated.
  if (charge_ && !charge_->TryCover(blocks * kBlockSize)) return false;
  try {
    while (static_cast<int64_t>(blocks_.size()) < blocks)
      blocks_.push_back(std::make_unique<TBlock>());  // value-initialised: zero-filled
  } catch (const std::bad_alloc&) {
    // Blocks added before the failure are kept, so the charge is set to what is now held. The
    // logical size has not changed, so the file reads as before.
    if (charge_) charge_->TryCover(Capacity());
    return false;
  }
  return true;
}

// Works block by block: 10 bytes from offset 65530 are 6 from the end of block 0 and 4 from the
// start of block 1. Nothing checks the range here; callers must keep it within the capacity.
void TMemoryFile::CopyOut(int64_t Start, void* Buffer, int32_t Count) const {
  auto* out = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    const auto block = static_cast<size_t>(Start / kBlockSize);
    const auto offset = static_cast<int32_t>(Start % kBlockSize);
    const int32_t piece = std::min(Count, kBlockSize - offset);
    std::memcpy(out, blocks_[block]->data() + offset, static_cast<size_t>(piece));
    out += piece;
    Start += piece;
    Count -= piece;
  }
}

void TMemoryFile::CopyIn(int64_t Start, const void* Buffer, int32_t Count) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    const auto block = static_cast<size_t>(Start / kBlockSize);
    const auto offset = static_cast<int32_t>(Start % kBlockSize);
    const int32_t piece = std::min(Count, kBlockSize - offset);
    std::memcpy(blocks_[block]->data() + offset, in, static_cast<size_t>(piece));
    in += piece;
    Start += piece;
    Count -= piece;
  }
}

// Stops at the capacity, since past it there are no blocks to clear.
void TMemoryFile::ZeroRange(int64_t Start, int64_t End) {
  End = std::min(End, Capacity());
  while (Start < End) {
    const auto block = static_cast<size_t>(Start / kBlockSize);
    const auto offset = static_cast<int32_t>(Start % kBlockSize);
    const int64_t piece = std::min<int64_t>(End - Start, kBlockSize - offset);
    std::memset(blocks_[block]->data() + offset, 0, static_cast<size_t>(piece));
    Start += piece;
  }
}

int32_t TMemoryFile::CreateFile() {
  TFileLockGuard guard(*this);
  SetCapacity(0);
  return TBaseFile::CreateFile();
}

int32_t TMemoryFile::Read(int32_t Handle, void* Buffer, int32_t Count) {
  TFileLockGuard guard(*this);
  const int32_t count = TBaseFile::Read(Handle, Buffer, Count);
  // The base Read has already moved the position on, so the start is the new position less the
  // count: 100 - 10 = 90. The range lies inside the blocks because Write grows them before the
  // size.
  if (count > 0) CopyOut(Seek(Handle, kSeekFromCurrent, 0) - count, Buffer, count);
  return count;
}

int32_t TMemoryFile::Write(int32_t Handle, const void* Buffer, int32_t Count) {
  TFileLockGuard guard(*this);
  if (!HasHandle(Handle)) return 0;
  // Size and position are noted before the base Write changes both; the zero fill and the copy
  // below need the old values.
  const int64_t oldSize = Size();
  const int64_t start = Seek(Handle, kSeekFromCurrent, 0);
  // Positions and sizes stay below 2^31.
  if (start < 0 || Count < 0 || start > std::numeric_limits<int32_t>::max() - Count)
    return Count == 0 ? -STORE_WRITEERR : -1;
  const int64_t end = start + Count;
  // The blocks come first, so that a failed allocation leaves the file as it was.
  if (end > oldSize && !SetCapacity(end)) return Count == 0 ? -STORE_OSENOMEM : -1;
  // Moves the position and sets the new size; no bytes have been copied yet.
  const int32_t count = TBaseFile::Write(Handle, Buffer, Count);
  if (count < 0) return count;
  if (Count == 0) {
    // A cut to 0 frees every block; a cut elsewhere keeps them.
    if (end == 0) SetCapacity(0);
  }
  // Bytes between the old end and the new data read as zeros, also where a shorter cut kept
  // older bytes in a block.
  if (start > oldSize) ZeroRange(oldSize, start);
  // Comes after the gap is cleared. If 100 bytes were cut to 50 and 10 are now written at 80,
  // bytes 50-79 are zeroed, 80-89 get the data and the size becomes 90.
  if (count > 0) CopyIn(start, Buffer, count);
  return count;
}

}  // namespace tablestore
