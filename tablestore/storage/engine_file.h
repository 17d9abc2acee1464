// TEngineFile: one user's handle on a file that the engine shares between all users in the
// process through its open-file registry.
//
// A table's data, index and BLOB files are TEngineFile descendants with a buffer cache
// (TBufferedFile); the lock file of a database and the server's configuration file use a plain
// TEngineFile. The owner sets the name and the open flags, then opens or creates the file; each
// handle keeps its own position in the shared file object.
//
// Ownership: the registry owns the shared file object; the handle only refers to it while open.
// Threads: one handle belongs to one user at a time; a seek and the read or write that follows it
// belong inside EnterFile / LeaveFile, because the handles of a disk file share one file pointer.
// Failures raise EStoreEngineError with the file's name (GetFileName) as the table: the
// registry's refusals with their own codes, short reads 9217, short writes 9218.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/classes.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/data_engine.h"

namespace tablestore {

class TEngineFile : public TObject {
 public:
  TEngineFile();
  ~TEngineFile() override;

  // The name for messages: the file name here; the table kinds answer the table name.
  virtual std::string GetFileName() const;
  // The database named in messages: none for a plain file.
  virtual std::string GetDatabaseName() const;
  // Opens FileName through the registry with the flags; ReadOnly and ReadOnlyAttribute then
  // tell how it was opened. Nothing when the handle is open already. A missing file raises
  // 11010.
  virtual void Open();
  // Closes the handle; the registry drops the file with its last handle (and deletes a
  // temporary one).
  virtual void Close();
  // Creates (empties) FileName exclusively and opens it; refused with 11013 while the file is
  // open anywhere.
  virtual void CreateFile();
  // Refused while the file is open anywhere.
  virtual void Delete();
  virtual void Rename(const std::string& NewName);
  // Renames the file this handle, open exclusively and alone, keeps holding, never taking the
  // name from another file (TDataEngine::RenameHeldFile).
  void RenameHeld(const std::string& NewName);
  // Writes a copy of this open file into a new file in the same store (Level 0 plain, 1 to 9
  // compressed).
  virtual void CopyToFile(const std::string& DestName, int32_t Level,
                          const TCopyProgressHandler& Progress, int32_t Step);
  // Replaces this open file's contents with those of a copy file.
  virtual void CopyFromFile(const std::string& SourceName, const TCopyProgressHandler& Progress,
                            int32_t Step);
  // Appends a copy of this file at the current position of another open file: the whole file
  // (Size kCopyWholeFile) or exactly its first Size bytes (9217 when it is shorter).
  virtual void CopyToOpenFile(TEngineFile& Dest, int32_t Level,
                              const TCopyProgressHandler& Progress, int32_t Step, int64_t Size);
  // Replaces this file's contents with the copy at the current position of another open file,
  // which stands for Size bytes.
  virtual void CopyFromOpenFile(TEngineFile& Source, int64_t Size,
                                const TCopyProgressHandler& Progress, int32_t Step);
  // Moves another open file past the copy at its current position, which stands for Size bytes.
  virtual void SkipInOpenFile(TEngineFile& Source, int64_t Size);
  // Reads at this handle's position: the bytes read. Fewer than Count raise 9217 unless
  // AllowShort is set; a closed file or a negative Count always does.
  virtual int32_t Read(void* Buffer, int32_t Count, bool AllowShort);
  // Writes at this handle's position; fewer than Count bytes, a negative Count or a closed file
  // raise 9218. A Count of 0 ends the file at the position (refused with 11013 while another
  // process has the file open).
  virtual void Write(const void* Buffer, int32_t Count);
  // Has the operating system write its buffers of the file to disk; a failure raises 9218.
  virtual void Flush();
  // Has the operating system start writing the bytes in [Offset, Offset + Count) to disk
  // without waiting for them: the next Flush, which it does not replace, then waits for less.
  void StartWrites(int64_t Offset, int64_t Count);
  // Cuts the file at Size whoever else has it open (a journal's undo of growth that was never
  // committed); a failure raises 9218.
  void TruncateTo(int64_t Size);
  // True after a write through this handle that no Flush has made durable yet.
  bool Unsynced() const { return unsynced_; }

  // Moves this handle's position (kSeekFromStart, kSeekFromCurrent, kSeekFromEnd); the new
  // position, 0 when no file is open.
  int64_t Seek(uint16_t Origin, int64_t Offset);
  // Read and Write at Offset, each one positional transfer where the file is on disk; this
  // handle's position is kept. A Count of 0 to WriteAt ends the file at Offset (and leaves the
  // position there).
  int32_t ReadAt(int64_t Offset, void* Buffer, int32_t Count, bool AllowShort);
  void WriteAt(int64_t Offset, const void* Buffer, int32_t Count);
  // Reads up to Count bytes at Offset and keeps this handle's position (one positional read
  // where the file is on disk): the bytes read, fewer only at the end of the file. A failure
  // raises 9217.
  int32_t ReadAtKeepingPosition(int64_t Offset, void* Buffer, int32_t Count);
  // The file's size; the position is kept.
  int64_t GetSize();
  // Registered as open, or present in its store.
  bool Exists();
  // Creates the file only when no file of the name exists (refused with 11013 otherwise), and
  // opens it: the lock file is made so, so that two processes that find it missing at once keep
  // one table list.
  void CreateNewFile();
  // The shared file object's lock, around a seek and the read or write that follows it.
  void EnterFile();
  void LeaveFile();
  // Locks (Lock true) or unlocks a byte range of the shared file object; false when refused or
  // when no file is open (also when the engine stopped since it was opened: its file object is
  // gone, and its locks with it). The locks belong to the file object, not to this handle.
  bool LockRegion(bool Lock, int64_t Offset, int64_t Length);
  // Unlocks the ranges together (TBaseFile::UnlockRegions); false when refused or when no file
  // is open.
  bool UnlockRegions(std::span<const TOsRange> Ranges);
  // Unlocks part of one locked range (TBaseFile::UnlockRegionPart); false when refused or when no
  // file is open.
  bool UnlockRegionPart(int64_t Offset, int64_t Length);

  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool Value) { inMemory_ = Value; }
  TBaseFile* File() const { return file_; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& Value) { fileName_ = Value; }
  int32_t Handle() const { return handle_; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value) { exclusive_ = Value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value) { readOnly_ = Value; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  bool Opened() const { return opened_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool Value) { hidden_ = Value; }
  // A file a client names, which must lie inside this folder: opened and created without
  // following a symbolic link anywhere below it (TBaseFile::Beneath). Empty: by its name.
  const std::string& Beneath() const { return beneath_; }
  void SetBeneath(const std::string& Value) { beneath_ = Value; }

 protected:
  // Called by WriteAt before it writes the Count bytes of Buffer at Offset (a Count of 0: before
  // it cuts the file there): a table file's journal keeps what the write will overwrite. Nothing
  // here.
  virtual void BeforeWriteAt(int64_t Offset, const void* Buffer, int32_t Count);
  // Called by WriteAt once the write (or the cut) succeeded, and by ReadAt after it read Count
  // bytes at Offset into Buffer: those bytes are then the disk's, which a table file keeps of its
  // header. Nothing here.
  virtual void AfterWriteAt(int64_t Offset, const void* Buffer, int32_t Count);
  virtual void AfterReadAt(int64_t Offset, const void* Buffer, int32_t Count);
  // Raises the engine error with this file's name and database.
  [[noreturn]] void RaiseFileError(uint16_t Code) const;
  // Raises a negative registry result as its engine error; nothing for a result of 0 or more.
  void CheckResult(int32_t Result) const;
  TDataEngine& Engine() const;

 private:
  // The shared file object; nil when no file is open or the engine freed its file objects since
  // the open (a region call through it then answers false instead of touching a freed object).
  TBaseFile* LiveFile() const;
  void CreateAs(bool CreateNew);
  // Takes the registry's result of an open or create: raised when negative, else the handle.
  void TakeHandle(const TFileOpenResult& Opened);
  // The file handed to a stream copy, open.
  static TBaseFile& OpenFileOf(const TEngineFile& Other, uint16_t Code);

  bool inMemory_ = false;
  TBaseFile* file_ = nullptr;
  std::string fileName_;
  int32_t handle_ = 0;
  // FileObjectsFreed when the file was opened.
  uint64_t freedBefore_ = 0;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool opened_ = false;
  bool temporary_ = false;
  bool hidden_ = false;
  bool unsynced_ = false;
  std::string beneath_;
};

// Holds the shared file object's lock of a handle (EnterFile / LeaveFile) for the life of the
// guard: around a seek and the read or write that follows it.
class TEngineFileGuard {
 public:
  explicit TEngineFileGuard(TEngineFile& File) : file_(File) { file_.EnterFile(); }
  ~TEngineFileGuard() { file_.LeaveFile(); }
  TEngineFileGuard(const TEngineFileGuard&) = delete;
  TEngineFileGuard& operator=(const TEngineFileGuard&) = delete;

 private:
  TEngineFile& file_;
};

}  // namespace tablestore
