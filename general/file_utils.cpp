#include "general/file_utils.h"

#include <fcntl.h>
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
#include "platform/rtl/file_lock.h"
#include "platform/rtl/native_path.h"

namespace general {

namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT;

bool IsDelimiter(char C) {
  return C == '\\' || C == '/';
}

[[noreturn]] void RaiseInOut(const std::string& What, const std::string& Name, int Error) {
  throw EInOutError(What + " " + Name + ": " + std::strerror(Error));
}

// Writes all bytes; returns 0 or the error number.
int WriteAll(int Fd, const std::string& Content) {
  const char* data = Content.data();
  std::size_t left = Content.size();
  while (left > 0) {
    ssize_t n = ::write(Fd, data, left);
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
bool PrepareBackup(const std::string& Name, std::string& Full, std::string& Live,
                   std::string& Backup) {
  Full = ExpandFileName(Name);
  Live = NativeFileName(Full);
  struct stat st;
  if (::lstat(Live.c_str(), &st) != 0) return false;
  Backup = NativeFileName(ChangeFileExt(Full, ".bak"));
  ::unlink(Backup.c_str());
  return true;
}

bool MoveToBackup(const std::string& Full, const std::string& Live, const std::string& Backup) {
  if (::rename(Live.c_str(), Backup.c_str()) == 0) return true;
  LogAndShowError("Cannot rename file for backup. File name: " + Full);
  return false;
}

// Keeps the old file as the ".bak" copy before a new one replaces it: as a second name for the
// old file, so that the live name keeps its file until the new one is renamed over it. Where the
// file system has no hard links the old file is moved away, and MovedTo receives the backup's
// path so that it can be put back should the replacement fail.
void KeepBackup(const std::string& Name, std::string& MovedTo) {
  std::string full, live, backup;
  if (!PrepareBackup(Name, full, live, backup)) return;
  if (::link(live.c_str(), backup.c_str()) == 0) return;
  if (MoveToBackup(full, live, backup)) MovedTo = backup;
}

// Makes a rename in the directory of path durable.
void SyncDirectoryOf(const std::string& Path) {
  std::string::size_type slash = Path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates a new file beside target under a name no other writer uses; -1 and errno on failure.
int CreateBeside(const std::string& Target, std::string& Pending) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Pending = PendingNameBeside(Target);
    int fd = ::open(Pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string ChangeFileExt(const std::string& Name, const std::string& Ext) {
  std::string::size_type dot = Name.find_last_of(".\\/");
  if (dot == std::string::npos || Name[dot] != '.') return Name + Ext;
  return Name.substr(0, dot) + Ext;
}

std::string ExpandFileName(const std::string& Name) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(NativeFileName(Name), ec);
  if (ec) return Name;
  return Utf8ToAnsi(full.lexically_normal().string());
}

std::string ExtractDir(const std::string& Name) {
  std::string::size_type last = Name.find_last_of("\\/");
  std::string dir = last == std::string::npos ? std::string() : Name.substr(0, last + 1);
  StripTrailingBackslash(dir);
  return dir;
}

void StripTrailingBackslash(std::string& Text) {
  if (!Text.empty() && IsDelimiter(Text.back())) Text.pop_back();
}

bool FileExists(const std::string& Name) {
  struct stat st;
  return ::stat(NativeFileName(Name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Name) {
  struct stat st;
  return ::stat(NativeFileName(Name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PendingNameBeside(const std::string& Target) {
  static std::atomic<uint32_t> counter{0};
  return Target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool BackupFile(const std::string& Name) {
  std::string full, live, backup;
  if (!PrepareBackup(Name, full, live, backup)) return true;
  return MoveToBackup(full, live, backup);
}

TPendingFile::TPendingFile(const std::string& Name, const std::string& PermissionsOf)
    : name_(Name) {
  std::string target = NativeFileName(Name);
  fd_ = CreateBeside(target, pending_);
  if (fd_ < 0) RaiseInOut("Cannot create a new file for", Name, errno);
  struct stat st;
  std::string model = PermissionsOf.empty() ? target : NativeFileName(PermissionsOf);
  if (::stat(model.c_str(), &st) == 0 && ::fchmod(fd_, st.st_mode & 07777) != 0) {
    int error = errno;
    Discard();
    RaiseInOut("Cannot write", Name, error);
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

void TPendingFile::Write(const std::string& Text) {
  if (fd_ < 0) throw EInOutError("File not open for output: " + name_);
  int error = WriteAll(fd_, Text);
  if (error != 0) RaiseInOut("Cannot write", name_, error);
}

void TPendingFile::Commit(bool Backup) {
  if (fd_ < 0) throw EInOutError("File not open for output: " + name_);
  int error = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) {
    ::unlink(pending_.c_str());
    RaiseInOut("Cannot write", name_, error);
  }
  std::string moved_to;
  if (Backup) KeepBackup(name_, moved_to);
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
  fd_ = ::open(NativeFileName(Name).c_str(), kAppendFlags | O_CLOEXEC, 0666);
  if (fd_ < 0) RaiseInOut("Cannot open for appending", Name, errno);
}

TAppendingFile::~TAppendingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TAppendingFile::Append(const std::string& Text) {
  if (fd_ < 0) throw EInOutError("File not open for output: " + name_);
  if (Text.empty()) return;
  int error = 0;
  // A file moved away since it was opened (the day's log goes to its backup name on a new day)
  // is let go for the one that stands under the name now.
  LockFileUnderName(fd_, NativeFileName(name_), kAppendFlags);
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
  UnlockFile(fd_);
  if (error != 0) RaiseInOut("Cannot write", name_, error);
}

void TAppendingFile::Close() {
  if (fd_ < 0) return;
  int error = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) RaiseInOut("Cannot write", name_, error);
}

void ReplaceFileContent(const std::string& Name, const std::string& Content, bool Backup,
                        const std::string& PermissionsOf) {
  TPendingFile file(Name, PermissionsOf);
  file.Write(Content);
  file.Commit(Backup);
}

bool FileDay(const std::string& Name, double& Day) {
  struct stat st;
  if (::stat(NativeFileName(Name).c_str(), &st) != 0) return false;
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  Day = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return true;
}

}  // namespace general
