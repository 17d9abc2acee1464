/*
 * Reads and writes a file through a shared memory mapping at a moving position. The constructor
 * opens the file, grows it when needed and maps it at once or leaves that to the first Read or
 * Write. Both check the range against Size() before copying at position_ and advancing it, so
 * successive calls run on through the file.
 */
#include "sqlquery/mem_map_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

[[noreturn]] void FailMapping(const char* Message) {
  throw EDataSetQueryError(Message);
}

int OpenFlags(uint16_t Mode) {
  // O_TRUNC empties an existing file, so in this mode the size found afterwards is 0 and maxSize_
  // alone gives the growth.
  if (Mode == kMemMapCreate) return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (Mode == kMemMapReadOnly) return O_RDONLY | O_CLOEXEC;
  return O_RDWR | O_CLOEXEC;
}

}  // namespace

TMemMapFile::TMemMapFile(std::string FileName, bool MapNow, int32_t MaxSize, uint16_t Mode)
    : fileName_(std::move(FileName)), maxSize_(MaxSize), mode_(Mode) {
  fd_ = ::open(fileName_.c_str(), OpenFlags(Mode), 0600);
  if (fd_ < 0) FailMapping("Failed to open or create file");
  struct stat info {};
  const bool sized =
      ::fstat(fd_, &info) == 0 && info.st_size <= std::numeric_limits<int32_t>::max();
  fileSize_ = sized ? static_cast<int32_t>(info.st_size) : 0;
  // The mapping needs a size of its own, a file at least that large (a read-only file cannot
  // grow) and no more than the 32-bit offsets the stores keep. The file grows with its disk space
  // reserved: a write through the mapping into a hole the disk cannot fill would kill the process
  // instead of raising.
  bool mappable = sized && maxSize_ >= 0 && Size() > 0;
  // A 1000-byte file with maxSize_ 4096 is extended to 4096 bytes, its contents kept; one already
  // that large is left alone.
  if (mappable && maxSize_ > fileSize_) {
    mappable = mode_ != kMemMapReadOnly && ::posix_fallocate(fd_, 0, maxSize_) == 0;
  }
  // A throwing constructor never reaches the destructor, so the descriptor is closed here.
  if (!mappable) {
    ::close(fd_);
    fd_ = -1;
    FailMapping("Failed to create file mapping");
  }
  if (MapNow) {
    try {
      MapView();
    } catch (...) {
      ::close(fd_);
      fd_ = -1;
      throw;
    }
  }
}

TMemMapFile::~TMemMapFile() {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
}

void TMemMapFile::MapView() {
  const int protection = mode_ == kMemMapReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  void* view = ::mmap(nullptr, static_cast<size_t>(Size()), protection, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) FailMapping("Failed to map view of file");
  view_ = static_cast<uint8_t*>(view);
}

void TMemMapFile::Unmap() {
  // The length must equal the one mapped, so Size() may not change while a view exists.
  if (view_ != nullptr) ::munmap(view_, static_cast<size_t>(Size()));
  view_ = nullptr;
}

void TMemMapFile::CheckRange(int32_t Count) const {
  // The sum is made in 64 bits because position 2147483647 plus 1 would overflow 32. A range
  // ending exactly at Size() passes.
  if (Count < 0 || position_ < 0 || static_cast<int64_t>(position_) + Count > Size()) {
    FailMapping("Position beyond EOF");
  }
}

void TMemMapFile::Read(void* Buffer, int32_t Count) {
  CheckRange(Count);
  if (view_ == nullptr) MapView();
  std::memcpy(Buffer, view_ + position_, static_cast<size_t>(Count));
  position_ += Count;
}

void TMemMapFile::Write(const void* Buffer, int32_t Count) {
  CheckRange(Count);
  // Storing into a view mapped PROT_READ would raise a signal, not an exception.
  if (mode_ == kMemMapReadOnly) FailMapping("Failed to map view of file");
  if (view_ == nullptr) MapView();
  std::memcpy(view_ + position_, Buffer, static_cast<size_t>(Count));
  position_ += Count;
  // Keeps the furthest end written: 10 bytes at 0, then 4 at 2, leave it at 10.
  if (position_ > virtualSize_) virtualSize_ = position_;
}

std::string GetTemporaryFileName(const std::string& Prefix) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  std::string name = (folder / (Prefix + "XXXXXX")).string();
  // Fills in the X characters within name and creates the file, which stays on disk, empty, to
  // hold the name.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw EDataSetQueryError("Cannot create a temporary file in " + folder.string());
  }
  ::close(fd);
  return name;
}

}  // namespace sqlquery
