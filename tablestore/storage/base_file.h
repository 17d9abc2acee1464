// File objects: one object per table file open in the process, shared by every table handle
// that has the file open.
//
// TBaseFile keeps the handles (each with its own position), the open count, the flags set by the
// engine's open-file registry and, for in-memory files, the size and the locked byte ranges.
// TPhysicalFile stands for a file on disk: all its handles share one operating-system handle and
// its file pointer. TMemoryFile keeps the bytes of an in-memory database's file in 64 KB blocks.
//
// File objects are made, found and freed only by the registry (TDataEngine::CreateFile,
// OpenFile, CloseFile, RenameFile, DeleteFile); table handles (TEngineFile) call the operations
// with the handle number the registry gave them.
//
// Threads: every operation takes the object's re-entrant file lock for its whole run. Because
// the handles of a disk file share one file pointer, a caller that seeks and then reads or writes
// holds the lock (Lock / Unlock) across both. The registry takes its own lock before a file's.
//
// Failures: create, open, rename, delete and truncation return a negated engine error code;
// reads and writes return -1 when they fail; an unknown handle number gives 0 and changes
// nothing. Nothing here raises except for lack of memory.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/threads.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

class TDataEngine;

// Origins of TBaseFile::Seek.
constexpr uint16_t kSeekFromStart = 0;
constexpr uint16_t kSeekFromCurrent = 1;
constexpr uint16_t kSeekFromEnd = 2;

class TBaseFile : public TObject {
 public:
  explicit TBaseFile(TDataEngine& Engine);
  ~TBaseFile() override;

  // The logical size.
  virtual int64_t GetSize();
  // Empties the file and adds a handle at position 0: its number, or a negated error code.
  virtual int32_t CreateFile();
  // Adds a handle at position 0: its number, or a negated error code.
  virtual int32_t OpenFile();
  // Removes the handle; nothing for an unknown number.
  virtual void CloseHandle(int32_t Handle);
  // 0, or a negated error code.
  virtual int32_t Rename(const std::string& NewName);
  // Renames the file while its one handle, exclusive, keeps holding it (the registry checks
  // that), never taking the name from another file: 0, or a negated error code.
  virtual int32_t RenameHeld(const std::string& NewName);
  virtual int32_t Delete();
  // Reads up to Count bytes at the handle's position and moves it on: the bytes read, 0 at the
  // end or for an unknown handle, -1 when the read fails.
  virtual int32_t Read(int32_t Handle, void* Buffer, int32_t Count);
  // Reads up to Count bytes at Offset and keeps the handle's position: as Read otherwise.
  virtual int32_t ReadAt(int32_t Handle, int64_t Offset, void* Buffer, int32_t Count);
  // Writes Count bytes at the handle's position and moves it on: the bytes written, or -1.
  // A Count of 0 sets the end of the file at the position: 0, or a negated error code.
  virtual int32_t Write(int32_t Handle, const void* Buffer, int32_t Count);
  // Writes Count bytes (1 or more) at Offset and keeps the handle's position: as Write otherwise.
  virtual int32_t WriteAt(int32_t Handle, int64_t Offset, const void* Buffer, int32_t Count);
  virtual bool Flush();
  // Starts the disk writes of the changed bytes in [Offset, Offset + Count) without waiting for
  // them, so that the next Flush waits for less (nothing here: a file in memory has no disk).
  virtual void StartWrites(int64_t Offset, int64_t Count);
  // Cuts the file at Size whoever else has it open: 0, or -1 (here: not supported).
  virtual int32_t Truncate(int64_t Size);
  // Moves the handle's position (origin kSeekFromStart, kSeekFromCurrent or kSeekFromEnd; from
  // the end the offset is not added); returns the new position, 0 for an unknown handle, -1 for
  // a move beyond the range of positions (the position stays).
  virtual int64_t Seek(int32_t Handle, uint16_t Origin, int64_t Offset);
  // Locks / unlocks a byte range without waiting; locks belong to the file object, not to a
  // handle. A range that overlaps a locked one is refused.
  virtual bool LockRegion(int64_t Offset, int64_t Length);
  // Releases the locked range that starts at Offset (the length is not compared).
  virtual bool UnlockRegion(int64_t Offset, int64_t Length);
  // Releases the locked ranges together (each found by its start, as UnlockRegion): false, and
  // none released, when there are none or one of them is not locked or is named twice.
  virtual bool UnlockRegions(std::span<const TOsRange> Ranges);
  // Releases part of a locked range: the bytes from Offset, Length long, all inside that one
  // range, whose bytes before and after them stay locked as ranges of their own. False, and
  // nothing released, when no locked range takes in all of them.
  virtual bool UnlockRegionPart(int64_t Offset, int64_t Length);

  // The file lock: held by a caller across a seek and the read or write that follows it.
  void Lock() { fileLock_.Enter(); }
  void Unlock() { fileLock_.Leave(); }

  TDataEngine& Engine() const { return engine_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& Value) { name_ = Value; }
  // Flags set by the registry before CreateFile or OpenFile; ReadOnly and ReadOnlyByAttribute
  // tell after OpenFile how the file was opened.
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value) { exclusive_ = Value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value) { readOnly_ = Value; }
  bool ReadOnlyByAttribute() const { return readOnlyByAttribute_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool Value) { hidden_ = Value; }
  // Asks CreateFile to refuse (11013) a file that exists already instead of emptying it: the
  // lock file is created so, so that two processes creating it at once keep one table list.
  bool CreateNew() const { return createNew_; }
  void SetCreateNew(bool Value) { createNew_ = Value; }
  // A file that someone else names and that must lie inside this folder: a disk file is opened
  // and created part by part from it, never through a symbolic link (OsOpenFileBeneath). Empty:
  // opened by its name.
  const std::string& Beneath() const { return beneath_; }
  void SetBeneath(const std::string& Value) { beneath_ = Value; }

  int32_t OpenCount();
  // True when the handle number is one of this file's open handles.
  bool HasHandle(int32_t Handle);

 protected:
  struct THandleEntry {
    int32_t Number;
    int64_t Position;
  };

  // The entry of an open handle, nil for an unknown number. Call under the file lock.
  THandleEntry* FindHandle(int32_t Handle);
  // Appends a handle at position 0 and returns its number (negated error when the numbers are
  // used up). Call under the file lock.
  int32_t AddHandle();
  void SetReadOnlyByAttribute(bool Value) { readOnlyByAttribute_ = Value; }
  int64_t Size() const { return size_; }
  void SetSize(int64_t Value) { size_ = Value; }

  TCriticalSection fileLock_;

 private:
  // The last byte of each locked region, by its first: a long transaction holds a lock of each
  // record it changed, so that regions are found by search, and added and taken away without
  // moving the others.
  using TRegions = std::map<int64_t, int64_t>;
  // The locked region that holds the byte at Offset, regions_.end() when none does.
  TRegions::iterator RegionHolding(int64_t Offset);

  TDataEngine& engine_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyByAttribute_ = false;
  bool temporary_ = false;
  bool hidden_ = false;
  bool createNew_ = false;
  std::string beneath_;
  std::string name_;
  int64_t size_ = 0;
  TRegions regions_;
  std::vector<THandleEntry> handles_;
  int32_t lastHandle_ = 0;
};

// Holds a file object's lock for the life of the guard.
class TFileLockGuard {
 public:
  explicit TFileLockGuard(TBaseFile& File) : file_(File) { file_.Lock(); }
  ~TFileLockGuard() { file_.Unlock(); }
  TFileLockGuard(const TFileLockGuard&) = delete;
  TFileLockGuard& operator=(const TFileLockGuard&) = delete;

 private:
  TBaseFile& file_;
};

// A file on disk. All handles share one operating-system handle, opened with the first handle
// and closed with the last.
class TPhysicalFile : public TBaseFile {
 public:
  explicit TPhysicalFile(TDataEngine& Engine);
  ~TPhysicalFile() override;

  // The file's length on disk; the shared file pointer stays where it is.
  int64_t GetSize() override;
  int32_t CreateFile() override;
  int32_t OpenFile() override;
  void CloseHandle(int32_t Handle) override;
  int32_t Rename(const std::string& NewName) override;
  // OsRenameHeldFile.
  int32_t RenameHeld(const std::string& NewName) override;
  int32_t Delete() override;
  int32_t Read(int32_t Handle, void* Buffer, int32_t Count) override;
  // One positional read: the shared file pointer is not moved.
  int32_t ReadAt(int32_t Handle, int64_t Offset, void* Buffer, int32_t Count) override;
  // A truncation is refused (11013) while another process has the file open.
  int32_t Write(int32_t Handle, const void* Buffer, int32_t Count) override;
  // One positional write: the shared file pointer is not moved.
  int32_t WriteAt(int32_t Handle, int64_t Offset, const void* Buffer, int32_t Count) override;
  bool Flush() override;
  void StartWrites(int64_t Offset, int64_t Count) override;
  int32_t Truncate(int64_t Size) override;
  int64_t Seek(int32_t Handle, uint16_t Origin, int64_t Offset) override;
  bool LockRegion(int64_t Offset, int64_t Length) override;
  bool UnlockRegion(int64_t Offset, int64_t Length) override;
  // One system call for them all (OsUnlockFileRanges), refused when the OS layer cannot.
  bool UnlockRegions(std::span<const TOsRange> Ranges) override;
  bool UnlockRegionPart(int64_t Offset, int64_t Length) override;

  // The shared operating-system handle, kOsInvalidFileHandle while closed.
  TOsFileHandle OsHandle() const { return osHandle_; }

 private:
  TOsFileHandle osHandle_ = kOsInvalidFileHandle;
  // The shared handle was opened for reading only: every later opener is told so.
  bool osHandleReadOnly_ = false;
};

// What the blocks of an in-memory file are counted in, for as long as the file lives: a server
// counts the in-memory databases of its clients in their users' shares of its memory. The file
// asks before its blocks grow, so that what is refused is never held; the owner's object gives
// its count back when it is destroyed, with the file.
class TMemoryFileCharge {
 public:
  virtual ~TMemoryFileCharge() = default;
  // Whether the file may hold Bytes in all (less than it holds gives the rest back); counted
  // then. False (nothing counted) when there is no room for them.
  virtual bool TryCover(int64_t Bytes) = 0;
  // Whether Bytes more than what the owner counts now would still fit.
  virtual bool HasRoom(int64_t Bytes) const = 0;
  // Raises the owner's refusal of a growth there is no room for.
  [[noreturn]] virtual void RaiseNoRoom() const = 0;
};

// A file of an in-memory database: its bytes in zero-filled blocks of 65536 bytes. Positions and
// sizes stay below 2^31.
class TMemoryFile : public TBaseFile {
 public:
  static constexpr int32_t kBlockSize = 65536;

  explicit TMemoryFile(TDataEngine& Engine);
  ~TMemoryFile() override;

  // The count its blocks are kept in; nil when none counts them. Set once, before the file is
  // first created or opened.
  TMemoryFileCharge* Charge() const { return charge_.get(); }
  void SetCharge(std::unique_ptr<TMemoryFileCharge> Value) { charge_ = std::move(Value); }

  int32_t CreateFile() override;
  int32_t Read(int32_t Handle, void* Buffer, int32_t Count) override;
  int32_t Write(int32_t Handle, const void* Buffer, int32_t Count) override;

  // Bytes above 0 grow the blocks to cover them (rounded up to whole blocks; never shrinks);
  // 0 or less frees every block and so empties the file. False when the memory cannot be had or
  // the charge has no room for it (the file then as it was).
  bool SetCapacity(int64_t Bytes);
  int64_t Capacity() const { return static_cast<int64_t>(blocks_.size()) * kBlockSize; }

 private:
  using TBlock = std::array<uint8_t, kBlockSize>;

  // Copies between the blocks and a buffer, starting at a file offset inside the capacity.
  void CopyOut(int64_t Start, void* Buffer, int32_t Count) const;
  void CopyIn(int64_t Start, const void* Buffer, int32_t Count);
  void ZeroRange(int64_t Start, int64_t End);

  std::vector<std::unique_ptr<TBlock>> blocks_;
  std::unique_ptr<TMemoryFileCharge> charge_;
};

}  // namespace tablestore
