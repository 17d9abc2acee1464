#include "general/file_utils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "general/messages.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/native_path.h"

namespace general {

namespace {

bool IsDelimiter(char c) {
  return c == '\\' || c == '/';
}

[[noreturn]] void RaiseInOut(const std::string& what, const std::string& name, int error) {
  throw EInOutError(what + " " + name + ": " + std::strerror(error));
}

// Writes all bytes; returns 0 or the error number.
int WriteAll(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The file's full name, its system path and the system path of its ".bak" name; false when the
// file does not exist. An older backup is deleted.
bool PrepareBackup(const std::string& name, std::string& full, std::string& live,
                   std::string& backup) {
  full = ExpandFileName(name);
  live = NativeFileName(full);
  struct stat st;
  if (::lstat(live.c_str(), &st) != 0) return false;
  backup = NativeFileName(ChangeFileExt(full, ".bak"));
  ::unlink(backup.c_str());
  return true;
}

bool MoveToBackup(const std::string& full, const std::string& live, const std::string& backup) {
  if (::rename(live.c_str(), backup.c_str()) == 0) return true;
  LogAndShowError("Cannot rename file for backup. File name: " + full);
  return false;
}

// Keeps the old file as the ".bak" copy before a new one replaces it: as a second name for the
// old file, so that the live name keeps its file until the new one is renamed over it. Where the
// file system has no hard links the old file is moved away, and moved_to receives the backup's
// path so that it can be put back should the replacement fail.
void KeepBackup(const std::string& name, std::string& moved_to) {
  std::string full, live, backup;
  if (!PrepareBackup(name, full, live, backup)) return;
  if (::link(live.c_str(), backup.c_str()) == 0) return;
  if (MoveToBackup(full, live, backup)) moved_to = backup;
}

// Makes a rename in the directory of path durable.
void SyncDirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates a new file beside target under a name no other writer uses; -1 and errno on failure.
int CreateBeside(const std::string& target, std::string& pending) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    pending = PendingNameBeside(target);
    int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  std::string::size_type dot = name.find_last_of(".\\/");
  if (dot == std::string::npos || name[dot] != '.') return name + ext;
  return name.substr(0, dot) + ext;
}

std::string ExpandFileName(const std::string& name) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(NativeFileName(name), ec);
  if (ec) return name;
  return Utf8ToAnsi(full.lexically_normal().string());
}

std::string ExtractDir(const std::string& name) {
  std::string::size_type last = name.find_last_of("\\/");
  std::string dir = last == std::string::npos ? std::string() : name.substr(0, last + 1);
  StripTrailingBackslash(dir);
  return dir;
}

void StripTrailingBackslash(std::string& text) {
  if (!text.empty() && IsDelimiter(text.back())) text.pop_back();
}

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(NativeFileName(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
  struct stat st;
  return ::stat(NativeFileName(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PendingNameBeside(const std::string& target) {
  static std::atomic<uint32_t> counter{0};
  return target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool BackupFile(const std::string& name) {
  std::string full, live, backup;
  if (!PrepareBackup(name, full, live, backup)) return true;
  return MoveToBackup(full, live, backup);
}

TPendingFile::TPendingFile(const std::string& name, const std::string& permissions_of)
    : name_(name) {
  std::string target = NativeFileName(name);
  fd_ = CreateBeside(target, pending_);
  if (fd_ < 0) RaiseInOut("Cannot create a new file for", name, errno);
  struct stat st;
  std::string model = permissions_of.empty() ? target : NativeFileName(permissions_of);
  if (::stat(model.c_str(), &st) == 0 && ::fchmod(fd_, st.st_mode & 07777) != 0) {
    int error = errno;
    Discard();
    RaiseInOut("Cannot write", name, error);
  }
}

TPendingFile::~TPendingFile() {
  Discard();
}

void TPendingFile::Discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(pending_.c_str());
}

void TPendingFile::Write(const std::string& text) {
  if (fd_ < 0) throw EInOutError("File not open for output: " + name_);
  int error = WriteAll(fd_, text);
  if (error != 0) RaiseInOut("Cannot write", name_, error);
}

void TPendingFile::Commit(bool backup) {
  if (fd_ < 0) throw EInOutError("File not open for output: " + name_);
  int error = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) {
    ::unlink(pending_.c_str());
    RaiseInOut("Cannot write", name_, error);
  }
  std::string moved_to;
  if (backup) KeepBackup(name_, moved_to);
  std::string target = NativeFileName(name_);
  if (::rename(pending_.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(pending_.c_str());
    if (!moved_to.empty()) ::rename(moved_to.c_str(), target.c_str());
    RaiseInOut("Cannot replace", name_, error);
  }
  SyncDirectoryOf(target);
}

TAppendingFile::TAppendingFile(const std::string& Name) : name_(Name) {
  fd_ = ::open(NativeFileName(Name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) RaiseInOut("Cannot open for appending", Name, errno);
}

TAppendingFile::~TAppendingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TAppendingFile::Append(const std::string& Text) {
  if (fd_ < 0) throw EInOutError("File not open for output: " + name_);
  if (Text.empty()) return;
  int error = 0;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) RaiseInOut("Cannot lock", name_, errno);
  }
  // Appenders hold the lock while they write, so the end found here stays the start of this
  // piece: a piece the system took only in part is cut back to it.
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    error = errno;
  } else {
    error = WriteAll(fd_, Text);
    if (error != 0) {
      // Should even the cut fail, the reason of the failed write is the one reported.
      [[maybe_unused]] const int cut = ::ftruncate(fd_, st.st_size);
    }
  }
  ::flock(fd_, LOCK_UN);
  if (error != 0) RaiseInOut("Cannot write", name_, error);
}

void TAppendingFile::Close() {
  if (fd_ < 0) return;
  int error = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) RaiseInOut("Cannot write", name_, error);
}

void ReplaceFileContent(const std::string& name, const std::string& content, bool backup,
                        const std::string& permissions_of) {
  TPendingFile file(name, permissions_of);
  file.Write(content);
  file.Commit(backup);
}

bool FileDay(const std::string& name, double& day) {
  struct stat st;
  if (::stat(NativeFileName(name).c_str(), &st) != 0) return false;
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  day = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return true;
}

}  // namespace general
