/*
 * Gives one table store file, on disk or in memory, an object that holds an engine handle and
 * raises failures as engine errors. Opening and creating both end in TakeHandle, which stores the
 * file object and handle that later reads, writes, copies and locks use until Close returns the
 * handle. Engine calls report failure as a negated error code, which CheckResult raises with the
 * database and file name. Read and Write work at the handle's position, while ReadAt and WriteAt
 * take an offset and call hooks around the transfer. The region lock calls answer false instead of
 * raising.
 */
#include "tablestore/storage/engine_file.h"

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/base_file.h"

namespace tablestore {

TEngineFile::TEngineFile() = default;

TEngineFile::~TEngineFile() {
  // The registry must not keep a handle nobody can close; a failure here has no one to tell.
  if (handle_ > 0 && file_ != nullptr && DataEngine() != nullptr)
    DataEngine()->CloseFile(file_, inMemory_, handle_);
}

// Throws when no engine exists, so the destructor tests DataEngine() itself: an exception leaving
// a destructor would end the program.
TDataEngine& TEngineFile::Engine() const {
  TDataEngine* engine = DataEngine();
  if (engine == nullptr) throw EInvalidOperation("The table store engine object does not exist");
  return *engine;
}

std::string TEngineFile::GetFileName() const {
  return fileName_;
}

std::string TEngineFile::GetDatabaseName() const {
  return std::string();
}

void TEngineFile::RaiseFileError(uint16_t Code) const {
  Engine().RaiseError(Code, {.Database = GetDatabaseName(), .Table = GetFileName()});
}

// Zero and positive results pass, so a handle can be checked too. A result of -11010 is raised as
// 11010, STORE_OSENOENT.
void TEngineFile::CheckResult(int32_t Result) const {
  if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result));
}

void TEngineFile::Open() {
  // An open file keeps its handle, so changed open options take effect only after Close.
  if (opened_ && file_ != nullptr) return;
  if (!Exists()) RaiseFileError(STORE_OSENOENT);
  readOnlyAttribute_ = false;
  TakeHandle(Engine().OpenFile(fileName_, {.InMemory = inMemory_,
                                           .Exclusive = exclusive_,
                                           .Temporary = temporary_,
                                           .Hidden = hidden_,
                                           .ReadOnly = readOnly_,
                                           .Beneath = beneath_}));
}

void TEngineFile::TakeHandle(const TFileOpenResult& Opened) {
  // Must come first: a failed open or create raises here, before the members change.
  CheckResult(Opened.Handle);
  file_ = Opened.File;
  handle_ = Opened.Handle;
  // LiveFile compares this count with the current one to learn whether file_ may have been freed
  // since.
  freedBefore_ = FileObjectsFreed();
  readOnly_ = Opened.ReadOnly;
  readOnlyAttribute_ = Opened.ReadOnlyByAttribute;
  opened_ = true;
}

void TEngineFile::Close() {
  if (handle_ > 0 && file_ != nullptr) Engine().CloseFile(file_, inMemory_, handle_);
  file_ = nullptr;
  handle_ = 0;
  opened_ = false;
}

void TEngineFile::CreateAs(bool CreateNew) {
  // TakeHandle overwrites the stored handle, so a file that is still open must be closed before
  // this call.
  TakeHandle(Engine().CreateFile(fileName_, {.InMemory = inMemory_,
                                             .Temporary = temporary_,
                                             .Hidden = hidden_,
                                             .CreateNew = CreateNew,
                                             .Beneath = beneath_}));
}

void TEngineFile::CreateFile() {
  CreateAs(false);
}

void TEngineFile::CreateNewFile() {
  CreateAs(true);
}

void TEngineFile::Delete() {
  CheckResult(Engine().DeleteFile(fileName_, inMemory_));
}

void TEngineFile::Rename(const std::string& NewName) {
  CheckResult(Engine().RenameFile(fileName_, inMemory_, NewName));
  // Reached only when the rename succeeded; after a failure the object keeps its old name.
  fileName_ = NewName;
}

void TEngineFile::RenameHeld(const std::string& NewName) {
  if (file_ == nullptr) RaiseFileError(STORE_OSENOENT);
  CheckResult(Engine().RenameHeldFile(file_, inMemory_, NewName));
  fileName_ = NewName;
}

TBaseFile& TEngineFile::OpenFileOf(const TEngineFile& Other, uint16_t Code) {
  // Raised on Other, so the error names the file that is not open. In CopyToOpenFile a closed Dest
  // gives STORE_WRITEERR with the name of Dest.
  if (Other.file_ == nullptr) Other.RaiseFileError(Code);
  return *Other.file_;
}

void TEngineFile::CopyToFile(const std::string& DestName, int32_t Level,
                             const TCopyProgressHandler& Progress, int32_t Step) {
  TBaseFile& source = OpenFileOf(*this, STORE_READERR);
  CheckResult(Engine().CopyToFile(source, handle_, DestName, inMemory_, Level, Progress, Step));
}

void TEngineFile::CopyFromFile(const std::string& SourceName, const TCopyProgressHandler& Progress,
                               int32_t Step) {
  TBaseFile& dest = OpenFileOf(*this, STORE_WRITEERR);
  const int32_t result =
      Engine().CopyFromFile(dest, handle_, SourceName, inMemory_, Progress, Step);
  // This failure names the file by its full name.
  if (result < 0) {
    Engine().RaiseError(static_cast<uint16_t>(-result),
                        {.Database = GetDatabaseName(), .Table = fileName_});
  }
}

void TEngineFile::CopyToOpenFile(TEngineFile& Dest, int32_t Level,
                                 const TCopyProgressHandler& Progress, int32_t Step, int64_t Size) {
  TBaseFile& source = OpenFileOf(*this, STORE_READERR);
  TBaseFile& dest = OpenFileOf(Dest, STORE_WRITEERR);
  CheckResult(
      Engine().CopyToOpenFile(source, handle_, dest, Dest.handle_, Level, Progress, Step, Size));
}

void TEngineFile::CopyFromOpenFile(TEngineFile& Source, int64_t Size,
                                   const TCopyProgressHandler& Progress, int32_t Step) {
  TBaseFile& dest = OpenFileOf(*this, STORE_WRITEERR);
  TBaseFile& source = OpenFileOf(Source, STORE_READERR);
  CheckResult(
      Engine().CopyFromOpenFile(dest, handle_, source, Source.handle_, Size, Progress, Step));
}

void TEngineFile::SkipInOpenFile(TEngineFile& Source, int64_t Size) {
  TBaseFile& source = OpenFileOf(Source, STORE_READERR);
  CheckResult(Engine().SkipInOpenFile(source, Source.handle_, Size));
}

int32_t TEngineFile::Read(void* Buffer, int32_t Count, bool AllowShort) {
  if (file_ == nullptr || Count < 0) RaiseFileError(STORE_READERR);
  const int32_t read = file_->Read(handle_, Buffer, Count);
  // If 60 of 100 bytes arrive, this raises STORE_READERR, or returns 60 when AllowShort is set.
  if (read < 0 || (read < Count && !AllowShort)) RaiseFileError(STORE_READERR);
  return read;
}

void TEngineFile::Write(const void* Buffer, int32_t Count) {
  // A negative count would otherwise pass for the -1 of a failed write.
  if (file_ == nullptr || Count < 0) RaiseFileError(STORE_WRITEERR);
  const int32_t written = file_->Write(handle_, Buffer, Count);
  // Writing zero bytes cuts the file at the handle's position. Here a result of -10241 raises
  // STORE_LOCKED, while -1 raises STORE_WRITEERR.
  if (Count == 0) {
    // A refused truncation says why; a failed one is a write error.
    if (written < 0) RaiseFileError(written == -1 ? STORE_WRITEERR : uint16_t(-written));
    return;
  }
  if (written != Count) RaiseFileError(STORE_WRITEERR);
}

void TEngineFile::Flush() {
  if (file_ == nullptr) RaiseFileError(STORE_WRITEERR);
  if (!file_->Flush()) RaiseFileError(STORE_WRITEERR);
  // Cleared only after a successful flush, so a failed one leaves the file marked as unsynced.
  unsynced_ = false;
}

void TEngineFile::StartWrites(int64_t Offset, int64_t Count) {
  if (file_ != nullptr) file_->StartWrites(Offset, Count);
}

void TEngineFile::TruncateTo(int64_t Size) {
  if (file_ == nullptr || file_->Truncate(Size) != 0) RaiseFileError(STORE_WRITEERR);
  unsynced_ = true;
}

int64_t TEngineFile::Seek(uint16_t Origin, int64_t Offset) {
  if (file_ == nullptr) return 0;
  return file_->Seek(handle_, Origin, Offset);
}

int32_t TEngineFile::ReadAt(int64_t Offset, void* Buffer, int32_t Count, bool AllowShort) {
  const int32_t read = ReadAtKeepingPosition(Offset, Buffer, Count);
  if (read < Count && !AllowShort) RaiseFileError(STORE_READERR);
  // The hook gets the number of bytes read, not the number asked for, and does not run when the
  // read raised.
  AfterReadAt(Offset, Buffer, read);
  return read;
}

// Returns a short count without raising and skips AfterReadAt; ReadAt adds both.
int32_t TEngineFile::ReadAtKeepingPosition(int64_t Offset, void* Buffer, int32_t Count) {
  if (file_ == nullptr || Count < 0) RaiseFileError(STORE_READERR);
  const int32_t read = file_->ReadAt(handle_, Offset, Buffer, Count);
  if (read < 0) RaiseFileError(STORE_READERR);
  return read;
}

void TEngineFile::BeforeWriteAt(int64_t /*Offset*/, const void* /*Buffer*/, int32_t /*Count*/) {}

void TEngineFile::AfterWriteAt(int64_t /*Offset*/, const void* /*Buffer*/, int32_t /*Count*/) {}

void TEngineFile::AfterReadAt(int64_t /*Offset*/, const void* /*Buffer*/, int32_t /*Count*/) {}

void TEngineFile::WriteAt(int64_t Offset, const void* Buffer, int32_t Count) {
  BeforeWriteAt(Offset, Buffer, Count);
  // Set before writing, so the mark stays when the write raises after part of the data may have
  // reached the file.
  unsynced_ = true;
  if (Count == 0) {
    // Ending the file takes the position.
    {
      // Seek and Write depend on the same handle position; if it moved between them, the file
      // would be cut at the wrong place. The block ends the guard before AfterWriteAt runs.
      TEngineFileGuard guard(*this);
      Seek(kSeekFromStart, Offset);
      Write(Buffer, Count);
    }
    AfterWriteAt(Offset, Buffer, Count);
    return;
  }
  if (file_ == nullptr || Count < 0) RaiseFileError(STORE_WRITEERR);
  if (file_->WriteAt(handle_, Offset, Buffer, Count) != Count) RaiseFileError(STORE_WRITEERR);
  AfterWriteAt(Offset, Buffer, Count);
}

int64_t TEngineFile::GetSize() {
  // Zero therefore means either an empty file or no open file.
  if (file_ == nullptr) return 0;
  return file_->GetSize();
}

bool TEngineFile::Exists() {
  return Engine().FileExists(fileName_, inMemory_);
}

// The lock belongs to the file object, so file_ must stay the same until LeaveFile, or the wrong
// lock or none is released.
void TEngineFile::EnterFile() {
  if (file_ != nullptr) file_->Lock();
}

void TEngineFile::LeaveFile() {
  if (file_ != nullptr) file_->Unlock();
}

// The count does not tell which object was freed. If it was 5 at opening and is 6 now, the result
// is null even when another file was the one freed, because file_ can no longer be relied on.
TBaseFile* TEngineFile::LiveFile() const {
  return freedBefore_ == FileObjectsFreed() ? file_ : nullptr;
}

bool TEngineFile::LockRegion(bool Lock, int64_t Offset, int64_t Length) {
  TBaseFile* file = LiveFile();
  // False covers both a file object that may be gone and a refused lock; neither raises.
  if (file == nullptr) return false;
  return Lock ? file->LockRegion(Offset, Length) : file->UnlockRegion(Offset, Length);
}

bool TEngineFile::UnlockRegions(std::span<const TOsRange> Ranges) {
  TBaseFile* file = LiveFile();
  return file != nullptr && file->UnlockRegions(Ranges);
}

bool TEngineFile::UnlockRegionPart(int64_t Offset, int64_t Length) {
  TBaseFile* file = LiveFile();
  return file != nullptr && file->UnlockRegionPart(Offset, Length);
}

}  // namespace tablestore
