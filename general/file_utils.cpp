#include "general/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool BackupFile(const std::string& name) {
  std::string full = ExpandFileName(name);
  std::string native = NativeFileName(full);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return true;
  std::string backup = NativeFileName(ChangeFileExt(full, ".bak"));
  ::unlink(backup.c_str());
  if (::rename(native.c_str(), backup.c_str()) == 0) return true;
  LogAndShowError("Cannot rename file for backup. File name: " + full);
  return false;
}

std::string PendingFileName(const std::string& name) {
  return name + ".tmp";
}

TPendingFile::TPendingFile(const std::string& name)
    : name_(name), pending_(NativeFileName(PendingFileName(name))) {
  ::unlink(pending_.c_str());
  fd_ = ::open(pending_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) RaiseInOut("Cannot create", PendingFileName(name), errno);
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
  if (error != 0) RaiseInOut("Cannot write", PendingFileName(name_), error);
}

void TPendingFile::Commit(bool backup) {
  if (fd_ < 0) throw EInOutError("File not open for output: " + name_);
  int error = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) {
    ::unlink(pending_.c_str());
    RaiseInOut("Cannot write", PendingFileName(name_), error);
  }
  std::string native = NativeFileName(name_);
  bool moved_old = backup && FileExists(name_) && BackupFile(name_);
  if (::rename(pending_.c_str(), native.c_str()) != 0) {
    error = errno;
    if (moved_old) {
      ::rename(NativeFileName(ChangeFileExt(ExpandFileName(name_), ".bak")).c_str(),
               native.c_str());
    }
    ::unlink(pending_.c_str());
    RaiseInOut("Cannot replace", name_, error);
  }
}

void ReplaceFileContent(const std::string& name, const std::string& content, bool backup) {
  TPendingFile file(name);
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
