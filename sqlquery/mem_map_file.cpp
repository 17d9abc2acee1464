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

[[noreturn]] void Fail(const char* message) {
  throw EDataSetQueryError(message);
}

int OpenFlags(uint16_t mode) {
  if (mode == kMemMapCreate) return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (mode == kMemMapReadOnly) return O_RDONLY | O_CLOEXEC;
  return O_RDWR | O_CLOEXEC;
}

}  // namespace

TMemMapFile::TMemMapFile(std::string file_name, bool map_now, int32_t max_size, uint16_t mode)
    : file_name_(std::move(file_name)), max_size_(max_size), mode_(mode) {
  fd_ = ::open(file_name_.c_str(), OpenFlags(mode), 0600);
  if (fd_ < 0) Fail("Failed to open or create file");
  struct stat info {};
  const bool sized =
      ::fstat(fd_, &info) == 0 && info.st_size <= std::numeric_limits<int32_t>::max();
  file_size_ = sized ? static_cast<int32_t>(info.st_size) : 0;
  // The mapping needs a size of its own, a file at least that large (a read-only file cannot
  // grow) and no more than the 32-bit offsets the stores keep. The file grows with its disk space
  // reserved: a write through the mapping into a hole the disk cannot fill would kill the process
  // instead of raising.
  bool mappable = sized && max_size_ >= 0 && Size() > 0;
  if (mappable && max_size_ > file_size_) {
    mappable = mode_ != kMemMapReadOnly && ::posix_fallocate(fd_, 0, max_size_) == 0;
  }
  if (!mappable) {
    ::close(fd_);
    fd_ = -1;
    Fail("Failed to create file mapping");
  }
  if (map_now) {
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
  if (view == MAP_FAILED) Fail("Failed to map view of file");
  view_ = static_cast<uint8_t*>(view);
}

void TMemMapFile::Unmap() {
  if (view_ != nullptr) ::munmap(view_, static_cast<size_t>(Size()));
  view_ = nullptr;
}

void TMemMapFile::CheckRange(int32_t count) const {
  if (count < 0 || position_ < 0 || static_cast<int64_t>(position_) + count > Size()) {
    Fail("Position beyond EOF");
  }
}

void TMemMapFile::Read(void* buffer, int32_t count) {
  CheckRange(count);
  if (view_ == nullptr) MapView();
  std::memcpy(buffer, view_ + position_, static_cast<size_t>(count));
  position_ += count;
}

void TMemMapFile::Write(const void* buffer, int32_t count) {
  CheckRange(count);
  if (mode_ == kMemMapReadOnly) Fail("Failed to map view of file");
  if (view_ == nullptr) MapView();
  std::memcpy(view_ + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  if (position_ > virtual_size_) virtual_size_ = position_;
}

std::string GetTemporaryFileName(const std::string& prefix) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  std::string name = (folder / (prefix + "XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw EDataSetQueryError("Cannot create a temporary file in " + folder.string());
  }
  ::close(fd);
  return name;
}

}  // namespace sqlquery
