// The buffer cache of a table file: fixed-size units (records of the data file, pages of the
// index file, blocks of the BLOB file) read from and written back to a TEngineFile.
//
// Units are numbered from 1 and stored one after the other from FirstUnitOffset on. The cache
// keeps its buffers in a most-recently-used chain, which owns them, and in an index by unit
// number, reads several neighbouring units in one disk read when the cursor will visit them next
// (forward or backward), writes modified units back in runs of consecutive units, recycles the
// least recently used clean buffer when it is full, and grows instead of writing while the table
// is inside a transaction. The cached units that became modified are also kept in a list of
// their own, so that a flush costs what was changed rather than what is cached. Freed buffers
// wait in a small pool so that their data areas are reused.
//
// The data, index and BLOB files derive from TBufferedFile and their units from TBuffer. Each
// kind gives the fixed shape of its cache as a TCacheGeometry when it is made, and supplies
// through its overrides what it reads from its header or the engine's settings at each use (unit
// size, last unit, cache limit) and the disk images of its units.
//
// Ownership: the file owns every buffer, cached or pooled; GetBuffer hands out a pinned buffer
// that stays owned by the file and is given back with ReleaseBuffer. AllocBuffer hands out an
// owned working copy that goes back with FreeBuffer.
// Threads: all users of one table share its files; the table and session layer serialises the
// work on them. Each seek with its read or write runs inside the shared file object's lock.
// Failures raise EStoreEngineError with the table and database names: the kind's buffers-corrupt
// error, 9217 for a short read, 9218 for a failed write (the units stay modified), 9479 when the
// table is full.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/table_file_headers.h"
#include "tablestore/storage/unit_areas.h"
#include "tablestore/storage/unit_index.h"

namespace tablestore {

class TBufferedFile;

// Directions of TBufferedFile::GetBuffer.
constexpr uint8_t kReadAheadNone = 0;

// One cached unit. The unit kinds override SetUnitNumber to SaveToDisk.
class TBuffer : public TObject {
 public:
  // Sized for the owner's unit.
  explicit TBuffer(TBufferedFile& Owner);
  ~TBuffer() override;

  // A buffer's own memory comes from and goes back to the shared store of unit areas, like its
  // data area: buffers of one kind made one after the other lie one after the other, and none
  // costs a search of the heap's free lists.
  static void* operator new(size_t Size);
  static void operator delete(void* Memory, size_t Size) noexcept;

  virtual void SetUnitNumber(int32_t Number);
  // Copies Modified, the unit number and as much of the data as both hold.
  virtual void Assign(const TBuffer& Source);
  // Copies DataSize bytes in and marks the unit modified.
  virtual void SetData(const void* Bytes);
  // Copies DataSize bytes out.
  virtual void GetData(void* Bytes) const;
  // Zero-fills the whole data area and marks the unit unmodified (the index number matters to
  // pages only). The first Clear of a buffer whose area nothing wrote to since it was made
  // leaves the bytes alone: they are zero already.
  virtual void Clear(int32_t IndexNumber);
  // Clear for a caller that writes each of the first DataSize bytes next: only the area past
  // them is zero-filled.
  void ClearBeyondData();
  // Takes the unit from its disk image (DataSize bytes) and marks it unmodified.
  virtual void LoadFromDisk(const void* Image);
  // Writes the unit's disk image (DataSize bytes). The unit stays modified: the cache marks it
  // written once the write of its run has succeeded.
  virtual void SaveToDisk(void* Image);
  // The first DataSize bytes of both are equal.
  virtual bool EqualsBuffer(const TBuffer& Other) const;
  virtual bool EqualsData(const void* Bytes) const;

  // Makes DataSize N; the area grows in steps of the owner's AllocationStep (the new part
  // zero-filled) and never shrinks.
  void SetSize(int32_t N);
  void Pin() { ++useCount_; }
  // Never below 0.
  void Unpin() {
    if (useCount_ > 0) --useCount_;
  }

  TBufferedFile& Owner() const { return owner_; }
  bool Modified() const { return modified_; }
  // A cached unit that becomes modified joins its file's list of modified units; one that stops
  // being modified tells its file (which may have passed it over as not evictable).
  void SetModified(bool Value);
  uint16_t UseCount() const { return useCount_; }
  void ResetUseCount() { useCount_ = 0; }
  int32_t UnitNumber() const { return unitNumber_; }
  // The area may be written through the pointer: it is no longer known to be zero.
  uint8_t* Data() {
    areaZeroed_ = false;
    return data_.Data();
  }
  const uint8_t* Data() const { return data_.Data(); }
  int32_t AllocatedSize() const { return allocatedSize_; }
  int32_t DataSize() const { return dataSize_; }

 protected:
  // The bytes SetSize makes the area when N bytes outgrow it: N rounded up to the owner's
  // AllocationStep. A kind whose units are known to need no more than a bound takes the bound
  // at once instead.
  virtual int32_t GrownAreaSize(int32_t N) const;

 private:
  friend class TBufferedFile;

  // SetModified(false), also for the kinds' Clear and LoadFromDisk.
  void MarkUnmodified();

  // A record's buffer is made for every record a transaction adds and held until its commit, so
  // the members are laid out to keep the object within 64 bytes (its store rounds sizes up to a
  // multiple of 16): the flags share a byte, and the links of the list of modified units are
  // unit numbers, which the file's index turns into buffers.
  TBufferedFile& owner_;
  // From the shared store of unit areas (unit_areas.h), and back to it when the buffer goes.
  TUnitArea data_;
  // The most-recently-used chain: toward less and toward more recently used. Every cached
  // buffer is in it, and the file owns its cached buffers through it.
  TBuffer* nextRecent_ = nullptr;
  TBuffer* priorRecent_ = nullptr;
  int32_t unitNumber_ = 0;
  int32_t allocatedSize_ = 0;
  int32_t dataSize_ = 0;
  // The file's list of cached units that became modified: the unit numbers of this one's
  // neighbours there, 0 for none.
  int32_t nextModified_ = 0;
  int32_t priorModified_ = 0;
  uint16_t useCount_ = 0;
  bool modified_ : 1 = false;
  // Every byte of the area is zero: set when the buffer is made, cleared by the first write to
  // the area (or hand-out of a writable pointer) and by Clear.
  bool areaZeroed_ : 1 = false;
  // In its file's cache (the chain and the index by unit number).
  bool cached_ : 1 = false;
  // In its file's list of modified units.
  bool listedModified_ : 1 = false;
  // The disk holds what SaveToDisk renders of the unit as it stands: set when a run holding it
  // was written, cleared when the unit changes, when the buffer is filled otherwise (cleared,
  // loaded, assigned, given another unit) and when the file's bytes change by other means.
  bool renderIsDisk_ : 1 = false;
};

// The pool of free buffers of one file.
class TBufferStack {
 public:
  explicit TBufferStack(TBufferedFile& Owner);
  ~TBufferStack();
  TBufferStack(const TBufferStack&) = delete;
  TBufferStack& operator=(const TBufferStack&) = delete;

  // The last pooled buffer, or a new one of the owner's kind; cleared (ClearBeyondData unless
  // Whole) and unpinned.
  std::unique_ptr<TBuffer> Pop(int32_t IndexNumber, bool Whole = true);
  // Keeps the buffer, or frees it when the pool is full and Always is not set; nil is ignored.
  void Push(std::unique_ptr<TBuffer>& Buffer, bool Always = false);
  int32_t Count() const { return static_cast<int32_t>(buffers_.size()); }

 private:
  TBufferedFile& owner_;
  std::vector<std::unique_ptr<TBuffer>> buffers_;
};

// The fixed shape of one kind's cache, given to TBufferedFile when the file is made.
struct TCacheGeometry {
  // The step in which unit data areas grow.
  int32_t AllocationStep = 0;
  // How many free buffers the pool keeps for reuse.
  int32_t PoolCapacity = 0;
  // How much the cache grows when nothing can be evicted.
  int32_t CacheGrowStep = 0;
  // The most units one read-ahead may fetch, and the offset of unit 1, for a kind where they are
  // fixed (index and BLOB files). A kind that derives them at each use (the data file, from its
  // cache limit and its field count) overrides MaxReadAhead and FirstUnitOffset instead.
  int32_t MaxReadAhead = 1;
  int64_t FirstUnitOffset = 0;
};

// The counters of a file's cache.
struct TBufferStatistics {
  int32_t CacheHits = 0;
  int32_t ReadRequests = 0;
  int32_t DiskReads = 0;
  int64_t BytesRead = 0;
  int32_t DiskWrites = 0;
  // Requests to start disk writes ahead of a sync (FlushBuffers with StartDiskWrites).
  int32_t DiskWriteStarts = 0;
  // Cached units looked at in searches for a unit to evict.
  int64_t EvictionLooks = 0;
};

class TBufferedFile : public TEngineFile {
 public:
  // A file of the table with its kind's cache geometry; a remote table's file keeps no cache.
  TBufferedFile(IDataTable& Table, const TCacheGeometry& Geometry);
  ~TBufferedFile() override;

  // ---- What each kind of file supplies ----------------------------------------------------------

  // A new unit of this kind.
  virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
  // Raises this kind's buffers-corrupt error.
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  // Raises 9479 when the file may not grow by another unit.
  virtual void CheckFileLimit() = 0;
  // Counts one more unit in the header and marks the header changed.
  virtual void IncUnitCount() = 0;
  // The cache's limit after an open.
  virtual int32_t MaxBufferCount() = 0;
  // The most units one read-ahead may fetch: the geometry's value here.
  virtual int32_t MaxReadAhead();
  virtual uint16_t UnitSize() = 0;
  // The offset of unit 1: the geometry's value here.
  virtual int64_t FirstUnitOffset();
  // True for a kind whose units' old bytes a write journal may take from their renders before
  // they change (KnowImageBeforeChange): a unit read from disk while the table has a write
  // journal is then rendered at once, and known to render as the disk holds it when it does.
  virtual bool RendersOldBytes() const { return false; }
  virtual int32_t LastUnit() = 0;
  virtual int32_t ChangeCounter() = 0;
  // How many units to read ahead from the cursor's position: 1 here.
  virtual int32_t ReadAheadCount(IDataCursor* Cursor, uint8_t Direction);
  // Zeroes the counters (bytes read go on counting), sets the cache's limit to MaxBufferCount
  // and then the read-ahead limit to MaxReadAhead.
  virtual void ResetStatistics();
  virtual void ReadHeader() = 0;
  // Writes the header when Force is set or it changed (the image StageHeader made, when it made
  // one); true when written.
  virtual bool WriteHeader(bool Force) = 0;
  // Makes now the stored image of the header that the next WriteHeader(Force) writes (its change
  // counter moved and stamped, as that write does) and keeps it for that write, so that a write
  // journal can compare it with the disk's header before the flush and keep only the bytes it
  // changes. Nil when that write writes nothing, or the kind makes no image ahead. Dropped,
  // unwritten, by DropRenderedRuns and ClearBuffers (a failure before the write: the header,
  // still marked changed, is stamped again by its next write), and by a change of the header
  // before the write, which then stamps it again.
  const uint8_t* StageHeader(bool Force);
  virtual void HeaderChanged() = 0;
  // Discards every cached unit and ends the file behind its header (flushing the operating
  // system's buffers when the session asks for it); the table is marked as written to. The
  // kinds also reset their headers. A private scratch file is emptied in the cache only.
  virtual void EmptyFile();
  virtual void VerifyStructure() = 0;
  virtual bool VerifyAndRepair(IDataCursor* Cursor, bool VerifyOnly) = 0;
  // Rereads the header from disk; true when another user changed it.
  virtual bool RefreshHeader() = 0;

  // Opens the file; nothing when it is open already.
  void Open() override;
  // Discards the cached units without writing them, then closes.
  void Close() override;
  // Creates (empties) the file, forgetting what was known of its disk.
  void CreateFile() override;

  // ---- The cache --------------------------------------------------------------------------------

  // The unit, pinned, in Buffer. Direction is kReadAheadNone, kReadAheadForward or
  // kReadAheadBackward; with ReadAhead the cursor says how many neighbours to read with it.
  // The unit after the last one is created, cleared, without reading. False, with no buffer,
  // when the cursor found the table changed by another user on a miss: the caller starts its
  // step over.
  bool GetBuffer(IDataCursor* Cursor, int32_t IndexNumber, int32_t Unit, bool ReadAhead,
                 uint8_t Direction, TBuffer*& Buffer);
  // GetBuffer for the unit after the last one, for a caller that writes each of its DataSize
  // bytes before anything reads it: those bytes are not zero-filled first (they hold what the
  // buffer held before) and the unit is not marked modified.
  TBuffer* GetNextUnitBuffer(int32_t IndexNumber);
  // Unpins a buffer of GetBuffer; nil is ignored. A buffer dropped from the cache while it was
  // held goes to the pool with its last release.
  void ReleaseBuffer(TBuffer* Buffer);
  // A cleared, unpinned working buffer of this kind that is not cached.
  std::unique_ptr<TBuffer> AllocBuffer(int32_t IndexNumber);
  void FreeBuffer(std::unique_ptr<TBuffer>& Buffer);
  // Writes every modified, unpinned unit outside the read in progress, one write per run of
  // consecutive units, runs a small gap apart written together with the disk's bytes of the gap
  // (read once for the write), from the images RenderPendingRuns made, where it made them; true
  // when something was written. With StartDiskWrites, the system is asked to start the disk writes
  // of the runs written so far (StartWrites) each time another 256 KB of them is written, for a
  // flush that a sync of the file follows: the disk then works while the next runs are written, and
  // the sync waits for less. A flush of less than that leaves its writes to the sync.
  bool FlushBuffers(bool StartDiskWrites = false);
  // Renders the disk images of the runs a FlushBuffers now would write that start before Below,
  // one run at a time in file order (Image holds the Count bytes of the run at Offset, valid until
  // that flush), so that a write journal can compare them with the old bytes. The next
  // FlushBuffers writes these images instead of rendering the units again, and knows them
  // afterwards as the disk's (DiskBytesAt); nothing may change a unit in between. Dropped by that
  // flush, by ClearBuffers and by DropRenderedRuns (the flush does not come: a failure).
  // Planned, when given, learns the bytes of all those runs before the first is visited.
  void RenderPendingRuns(
      int64_t Below,
      const std::function<void(int64_t Offset, const uint8_t* Image, int64_t Count)>& Visit,
      const std::function<void(int64_t Bytes)>& Planned = {});
  void DropRenderedRuns();
  // The byte ranges (offset, length) a FlushBuffers now would write: one per run of modified,
  // unpinned units, in file order. A write journal keeps their old bytes in one go.
  std::vector<std::pair<int64_t, int64_t>> PendingWriteRanges();
  // A FlushBuffers now would write a unit: PendingWriteRanges is not empty.
  bool HasPendingWrites();
  // Starts (On) or ends keeping the numbers of the units written: a write journal keeps them for
  // the length of a scope.
  void TrackWrittenUnits(bool On);
  // After a write journal put the file back as it was: the units written since tracking began
  // that are still cached are modified again, and the header and the definitions are marked
  // for writing, so that a later flush writes them all again. False when a unit written is no
  // longer cached: the cache then lacks changes that the file no longer holds.
  bool RemarkWrittenUnits();
  // Marks the definition area (field or index definitions) for writing; nothing here.
  virtual void MarkDefinitionsChanged();
  // Drops every cached unit without writing it. Their buffers go to the pool, except those a
  // caller still holds pinned: they wait, out of the cache, for their last ReleaseBuffer, so a
  // held buffer is never freed or handed out again under its holder.
  void ClearBuffers();
  // Evicts clean units until the cache is back within MaxBufferCount (writing changes first,
  // except inside a transaction), then sets the limit to the larger of the count and
  // MaxBufferCount.
  void TrimBuffers();
  // Discards every cached unit and ends the file at Offset (flushing the operating system's
  // buffers when the session asks for it); the table is marked as written to.
  void CutFileAt(int64_t Offset);
  // The file of a statement's private result, emptied and refilled at each execution, that no
  // one else reads and that goes when it closes: EmptyFile then leaves the disk alone (the header
  // in the cache says the file is empty, and every unit past its end is made anew, never read)
  // and keeps the buffers of the discarded units in the pool, however many, for the next filling.
  void SetPrivateScratch(bool Value) { privateScratch_ = Value; }
  // The table's session asks for the operating system's buffers to be flushed after writes of
  // definitions and cuts.
  bool SessionForcesFlush() const;
  // FirstUnitOffset + LastUnit x UnitSize.
  int64_t GetPhysicalSize() { return PhysicalSizeWith(LastUnit()); }
  // The file's size when it holds Units units: FirstUnitOffset + Units x UnitSize.
  int64_t PhysicalSizeWith(int32_t Units) {
    return FirstUnitOffset() + int64_t{Units} * UnitSize();
  }
  // The owning table's name and its database's name, for messages.
  std::string GetFileName() const override;
  std::string GetDatabaseName() const override;

  IDataTable& Table() const { return table_; }
  // False for a remote table's file.
  bool HasCache() const { return hasCache_; }
  const TBufferStatistics& Statistics() const { return statistics_; }
  int32_t CachedCount() const { return cachedCount_; }
  // The cache's current limit.
  int32_t CacheLimit() const { return cacheLimit_; }
  int32_t ReadAheadLimit() const { return readAheadLimit_; }
  // The cached units from the most to the least recently used.
  std::vector<int32_t> RecentUnits() const;
  // The cached buffer of a unit, nil when not cached; neither pins nor counts.
  TBuffer* CachedBuffer(int32_t Unit) const;
  // The cached buffer of a unit for a look that ends before the cache is used again, nil when
  // not cached: counted as a hit, but neither pinned nor moved to the front of the chain, so
  // that a scan over many units leaves the order of the chain as it found it.
  TBuffer* PeekBuffer(int32_t Unit) {
    TBuffer* buffer = unitIndex_.Find(Unit);
    if (buffer != nullptr) ++statistics_.CacheHits;
    return buffer;
  }

  // For a scan that looks at cached units one after the other from Unit on, reading each one's
  // buffer and the first DataBytes bytes of its data: has the processor fetch the buffer of a
  // unit further ahead and those bytes of a nearer one (its buffer fetched by an earlier call),
  // so that neither waits for memory when the scan comes to it. A buffer or those bytes may lie
  // across two cache lines: every line they touch is fetched. Neither counts, pins nor moves
  // anything; units that are not cached are passed over. Always inlined: a function that only
  // fetches counts as one without effect to the optimiser, which drops its calls.
  [[gnu::always_inline]] void PrefetchAhead(int32_t Unit, int32_t DataBytes) const {
    constexpr int32_t kBufferDistance = 32;
    constexpr int32_t kDataDistance = 16;
    constexpr int32_t kLine = 64;
    if (Unit > std::numeric_limits<int32_t>::max() - kBufferDistance) return;
    if (const TBuffer* far = unitIndex_.Find(Unit + kBufferDistance)) {
      const auto* bytes = reinterpret_cast<const char*>(far);
      __builtin_prefetch(bytes);
      __builtin_prefetch(bytes + sizeof(TBuffer) - 1);
    }
    if (const TBuffer* near = unitIndex_.Find(Unit + kDataDistance)) {
      const uint8_t* data = near->Data();
      const int32_t bytes = std::min(DataBytes, near->DataSize());
      if (data == nullptr || bytes <= 0) return;
      for (int32_t offset = 0; offset < bytes; offset += kLine) __builtin_prefetch(data + offset);
      __builtin_prefetch(data + bytes - 1);
    }
  }

  // ---- What the file knows of its disk
  // -----------------------------------------------------------

  // What this file knows from memory of the bytes on disk from Offset on: Bytes, nil where it
  // knows nothing, and Length, how far that answer holds (to the end of the known image, or to
  // the next one): its header as last read or written, and the last runs of units it wrote, or
  // read back whole before the flush that writes them, from images RenderPendingRuns made, while
  // their units stay cached. A write forgets what it overwrites before it is made, ClearBuffers
  // (the file changed under the cache, or the cache is dropped) all but the header, which the next
  // read of it renews. A write journal takes the old bytes of a write from here where it can.
  struct TKnownBytes {
    const uint8_t* Bytes = nullptr;
    int64_t Length = 0;
  };
  TKnownBytes DiskBytesAt(int64_t Offset) const;
  // The file's length as its own writes left it since it last asked the operating system, which
  // it asks when it does not know (after an open, a ClearBuffers, a failed write).
  int64_t CurrentSize();
  // Forgets all it knows of its disk: the file was changed by other means than its writes (a
  // journal put old bytes back and cut it).
  void ForgetDiskImages();
  // Called before a cached unit changes: when the disk holds what the unit renders now (the
  // cache wrote it, or read it and found that it renders as read, and nothing changed it since)
  // and a write journal will want the old bytes of its next write, which the file does not know,
  // renders them, so that the journal need not read them back from the file. Not for an
  // encrypted table's units.
  void KnowImageBeforeChange(TBuffer& Unit) {
    // Most units a change reads are changed already, or were never known to render as the disk.
    if (Unit.renderIsDisk_ && !Unit.modified_) KnowRenderedImage(Unit);
  }

  // The kind's cache geometry and its parts.
  const TCacheGeometry& Geometry() const { return geometry_; }
  int32_t AllocationStep() const { return geometry_.AllocationStep; }
  int32_t PoolCapacity() const { return geometry_.PoolCapacity; }
  int32_t CacheGrowStep() const { return geometry_.CacheGrowStep; }

 protected:
  // Tells the table's write journal, when it has one, of the write, and forgets what it knew of
  // the bytes it overwrites and of the length until it succeeded.
  void BeforeWriteAt(int64_t Offset, const void* Buffer, int32_t Count) override;
  // The kind's part of WriteHeader and StageHeader: when Force is set or its header changed,
  // moves its change counter (and stamps it) as a write of the header does, gives the image
  // stored on disk in Stored and returns its header in memory; nil when the header is not
  // written. Nil here.
  virtual const TableFileHeader* StampHeader(bool Force, TableFileHeader& Stored);
  // For the kinds' WriteHeader: writes the image StageHeader made, else the one StampHeader
  // makes now, and marks the table as written to; false when there is none to write.
  bool WriteStampedHeader(bool Force);
  // Knows the length the write left, and the header as written or read.
  void AfterWriteAt(int64_t Offset, const void* Buffer, int32_t Count) override;
  void AfterReadAt(int64_t Offset, const void* Buffer, int32_t Count) override;
  // max(1, min(MaxSize div UnitSize, MaxCount)); MaxCount for a unit size of 0: the cache limit
  // of a kind from the engine's byte and count limits.
  int32_t BufferCountFor(int32_t MaxSize, int32_t MaxCount);
  // Opens the file, runs Read (the kind's header and definitions) and resets the statistics; a
  // failure of any of them closes the file again and passes on.
  void OpenAndRead(const std::function<void()>& Read);

 private:
  // Clears the read window when the read ends, also on failure.
  class TReadWindow;
  friend class TBuffer;

  void MoveToFront(TBuffer* Buffer);
  void Unchain(TBuffer* Buffer);
  // Adds a cached buffer to the list of modified units (nothing when it is listed) or takes it
  // out.
  void ListModified(TBuffer* Buffer);
  void UnlistModified(TBuffer* Buffer);
  // The cached buffer of a unit the list of modified units links to; raises the buffers-corrupt
  // error when it is not cached.
  TBuffer& ListedBuffer(int32_t Unit);
  // The units a flush writes now: the listed ones that are modified, unpinned and outside the
  // read in progress, in no order; FirstOnly stops at the first. The listed units that are no
  // longer modified leave the list.
  std::vector<TBuffer*> WritableUnits(bool FirstOnly = false);
  // WritableUnits in unit order.
  std::vector<TBuffer*> WritableUnitsInOrder();
  // Raises the buffers-corrupt error when a modified cached unit is missing from the list.
  void CheckModifiedListed();
  // Takes a buffer for the unit, cleared, at the front of the chain and in the cache list.
  // KnownAbsent: the caller has just made sure that the unit is not cached (an eviction here
  // recycles a cached unit, never adds one), so the index is not searched for it again.
  // WholeClear: the buffer is cleared whole, else only beyond its data (ClearBeyondData).
  TBuffer* AddNewBuffer(int32_t IndexNumber, int32_t Unit, bool KnownAbsent = false,
                        bool WholeClear = true);
  // The unit after the last one, as GetBuffer and GetNextUnitBuffer give it.
  TBuffer* AddNextUnit(int32_t IndexNumber, int32_t Unit, bool WholeClear);
  // The least recently used cached unit that is neither modified nor pinned, nil when none.
  TBuffer* FindEvictable();
  // A cached unit stopped being modified: the run of modified units the search for a unit to
  // evict passes over may have a gap now.
  void ForgetChangedTail() { changedTail_ = nullptr; }
  // Takes a cached buffer out of the index and the chain.
  std::unique_ptr<TBuffer> RemoveFromCache(TBuffer* Buffer);
  TBuffer* ReadBuffers(int32_t IndexNumber, int32_t Unit, uint8_t Direction, int32_t Count);
  // Takes the units out of the cache (those still cached and unpinned) and pools their buffers.
  void DropUnits(const std::vector<int32_t>& Units);
  // ClearBuffers; PoolAll keeps every buffer in the pool.
  void DropCache(bool PoolAll);
  bool ShortReadAllowed() const;
  // What one write of a flush covers: Count units from First, of which Units (in unit order)
  // are the modified ones; the units between them (the gaps, none when Whole) are written as the
  // disk holds them.
  struct TWriteSpan {
    int32_t First = 0;
    int32_t Count = 0;
    std::vector<TBuffer*> Units;
    bool Whole() const { return static_cast<int32_t>(Units.size()) == Count; }
  };
  void WriteRun(const TWriteSpan& Run);
  // The writes a flush makes now, in file order: each run of consecutive modified units, joined
  // with the next one across a gap of at most kJoinedRunGapBytes that lies inside the file.
  std::vector<TWriteSpan> PendingRuns();
  // Writes the disk image of the run into Image: each modified unit's render at its place, the
  // gaps as read from the disk.
  void RenderRun(const TWriteSpan& Run, uint8_t* Image);
  // Reads the disk's bytes under the run into Image (those before the file's end) and knows them
  // as the disk's (DiskBytesAt).
  void ReadGaps(const TWriteSpan& Run, uint8_t* Image);
  void RequireCache();
  // Keeps the header's image when the Count bytes at Offset hold it.
  void KnowHeader(int64_t Offset, const void* Bytes, int32_t Count);
  // Forgets the images that overlap [From, To).
  void ForgetDiskImages(int64_t From, int64_t To);
  // Clears renderIsDisk_ of the cached units that lie in [From, To) in part or whole.
  void ForgetRenderedUnits(int64_t From, int64_t To);
  // KnowImageBeforeChange for a clean unit known to render as the disk holds it.
  void KnowRenderedImage(TBuffer& Unit);
  // Knows the Count bytes at Offset, which Fill(image) writes, as what the disk holds there.
  template <typename TFill>
  void KnowDiskBytes(int64_t Offset, int64_t Count, const TFill& Fill);
  // An image of the bytes at an offset (diskImages_, renderedRuns_), and its number in the order
  // in which the file's images became known as the disk's.
  struct TImage {
    std::vector<uint8_t> Bytes;
    uint64_t Known = 0;
  };
  using TImages = std::map<int64_t, TImage>;
  // The image at Offset in Images, made from a spare one when there is one (its bytes any).
  std::vector<uint8_t>& NewImage(TImages& Images, int64_t Offset);
  // Keeps an image that is no longer needed as a spare, when few are and it is small.
  void SpareImage(TImages::node_type Image);
  // Knows the rendered image as what the disk holds now.
  void KnowImage(TImages::node_type Image);
  int64_t UnitOffset(int32_t Unit) { return FirstUnitOffset() + int64_t{Unit - 1} * UnitSize(); }

  IDataTable& table_;
  const TCacheGeometry geometry_;
  bool hasCache_;
  std::vector<uint8_t> readScratch_;
  int32_t readWindowLength_ = 0;
  int64_t readWindowStart_ = 0;
  std::vector<uint8_t> writeScratch_;
  // A unit's render, to compare with what was read (RendersOldBytes).
  std::vector<uint8_t> renderScratch_;
  TBuffer* mostRecent_ = nullptr;
  TBuffer* leastRecent_ = nullptr;
  // The most recent unit of the run of modified units at the least recently used end of the
  // chain that the last search for a unit to evict passed over, nil when none is known: every
  // unit from leastRecent_ to it is modified, so the next search starts after it instead of
  // passing them all again, which made reading many units past a tail of changes the cache
  // keeps (a transaction's, or a private result's last rows) cost that tail for every unit.
  // Units leave the run only by being unchained (the run stays whole) or by being no longer
  // modified (the run is forgotten); new units join the chain at the front only.
  TBuffer* changedTail_ = nullptr;
  // The cached units that became modified since they were last passed by a flush (TBuffer's
  // listedModified_), by the unit number of the first, 0 when none: every modified cached unit
  // is in it; a unit written or cleared since stays until the next flush or write-range request
  // passes it.
  int32_t firstModified_ = 0;
  // How many buffers are cached: those of the chain, which owns them.
  int32_t cachedCount_ = 0;
  // The cached buffer of each cached unit, so that a hit costs no search.
  TUnitIndex unitIndex_;
  int32_t cacheLimit_ = 0;
  std::unique_ptr<TBufferStack> pool_;
  // Units dropped by ClearBuffers while pinned, until their last release.
  std::vector<std::unique_ptr<TBuffer>> dropped_;
  TBufferStatistics statistics_;
  int32_t readAheadLimit_ = 1;
  bool trackWrites_ = false;
  // The runs written while tracking: the first unit of each and its count.
  std::vector<std::pair<int32_t, int32_t>> writtenUnits_;
  bool privateScratch_ = false;
  // What the file knows of its disk (DiskBytesAt), by offset; the images never overlap. Besides
  // the header, only the images of the units written last are kept (KnowImage): a unit written
  // again soon (a page on the path of every insert) finds its disk bytes here, while one written
  // once does not hold its image for as long as it stays cached.
  TImages diskImages_;
  // How many images became known so far.
  uint64_t imagesKnown_ = 0;
  // The images of RenderPendingRuns, by offset, and the runs it found, until the flush that
  // writes them (rendered_ while they stand).
  TImages renderedRuns_;
  // Images forgotten, kept with their room for the next ones.
  std::vector<TImages::node_type> spareImages_;
  std::vector<TWriteSpan> renderRuns_;
  bool rendered_ = false;
  // While WriteRun writes a run: its write is the one write that leaves its units' renders on
  // disk.
  bool writingRun_ = false;
  // The header image StageHeader made, while headerStaged_, and the kind's header in memory
  // then (where it is, and what it held): one that changed since is stamped again.
  TableFileHeader stagedHeader_;
  bool headerStaged_ = false;
  const TableFileHeader* stagedSource_ = nullptr;
  TableFileHeader stagedFrom_;
  // The file's length when known (CurrentSize), else -1; during a write, what it was before.
  int64_t knownSize_ = -1;
  int64_t sizeBeforeWrite_ = -1;
};

inline void TBuffer::MarkUnmodified() {
  if (modified_ && cached_) owner_.ForgetChangedTail();
  modified_ = false;
  renderIsDisk_ = false;
}

inline void TBuffer::SetModified(bool Value) {
  if (!Value) return MarkUnmodified();
  modified_ = true;
  renderIsDisk_ = false;
  if (!listedModified_ && cached_) owner_.ListModified(this);
}

}  // namespace tablestore
