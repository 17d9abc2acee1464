#include "general/file_operations.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "general/file_utils.h"
#include "general/messages.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/native_path.h"

namespace fs = std::filesystem;

namespace general {

namespace {

// Local time as seconds since the epoch, from a date rounded down to two seconds; false for a
// date the system cannot represent.
bool LocalFileTime(TDateTime Date, time_t& Seconds) {
  const TDateTime earliest = EncodeDate(1980, 1, 2);
  if (Date < earliest) Date = earliest;
  uint16_t y, mo, d, h, mi, s, ms;
  try {
    DecodeDate(Date, y, mo, d);
    DecodeTime(Date, h, mi, s, ms);
  } catch (const EConvertError&) {
    return false;
  }
  std::tm local{};
  local.tm_year = y - 1900;
  local.tm_mon = mo - 1;
  local.tm_mday = d;
  local.tm_hour = h;
  local.tm_min = mi;
  local.tm_sec = s - s % 2;
  local.tm_isdst = -1;
  Seconds = mktime(&local);
  return Seconds != static_cast<time_t>(-1);
}

bool HasExtension(const std::string& Name, const std::string& Ext) {
  std::string::size_type dot = Name.rfind('.');
  return dot != std::string::npos && SameText(Name.substr(dot + 1), Ext);
}

// Percent-encodes a UTF-8 path for the trash's restore information.
std::string EncodePath(const std::string& Path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Path) {
    if (std::isalnum(c) || std::strchr("/-_.~", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

fs::path TrashDirectory() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return fs::path(data_home) / "Trash";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".local/share/Trash";
}

// Now as the trash's restore information writes it, whatever the user's time separator.
std::string DeletionDate() {
  static const TFormatSettings kIso;  // ":" between the parts of the time
  return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", Now(), kIso);
}

// Reserves a unique name in the trash by creating its restore information exclusively.
bool ReserveTrashName(const fs::path& Trash, const fs::path& Original, std::string& Name) {
  std::string base = Original.filename().string();
  for (int n = 1; n < 10000; ++n) {
    Name = n == 1 ? base : base + "." + std::to_string(n);
    fs::path info = Trash / "info" / (Name + ".trashinfo");
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::string text = "[Trash Info]\nPath=" + EncodePath(Original.string()) +
                       "\nDeletionDate=" + DeletionDate() + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    std::error_code ec;
    bool taken = fs::exists(Trash / "files" / Name, ec);
    if (written && !taken && !ec) return true;
    std::error_code ignored;
    fs::remove(info, ignored);
    if (!written || ec) return false;
  }
  return false;
}

bool MoveToTrash(const fs::path& Entry) {
  std::error_code ec;
  fs::path trash = TrashDirectory();
  fs::create_directories(trash / "files", ec);
  fs::create_directories(trash / "info", ec);
  std::string name;
  fs::path original = fs::absolute(Entry, ec);
  if (ec || !ReserveTrashName(trash, original, name)) return false;
  fs::path target = trash / "files" / name;
  fs::rename(original, target, ec);
  std::error_code ignored;
  if (ec == std::errc::cross_device_link) {
    // On another file system the entry is copied into the trash, then deleted where it was.
    ec.clear();
    fs::copy(original, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) {
      // A complete copy stays restorable from the trash even when deleting the rest fails.
      fs::remove_all(original, ec);
      return !ec;
    }
    fs::remove_all(target, ignored);
  }
  if (ec) {
    fs::remove(trash / "info" / (name + ".trashinfo"), ignored);
    return false;
  }
  return true;
}

// Copies a file so that the target name always holds a whole file, the earlier copy until the
// new one is complete: the copy is made beside the target and renamed over it.
bool CopyReplacing(const fs::path& From, const fs::path& To) {
  std::error_code ec;
  fs::path pending;
  for (int attempt = 0; attempt < 100; ++attempt) {
    pending = PendingNameBeside(To.string());
    fs::copy_file(From, pending, fs::copy_options::none, ec);
    if (ec != std::errc::file_exists) break;
  }
  if (ec == std::errc::file_exists) return false;  // every name was taken: none of them is ours
  if (!ec) fs::rename(pending, To, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(pending, ignored);
  }
  return !ec;
}

// The glob pattern of a name with "*" wildcards. "*" is the only wildcard of the system's names,
// so glob's other special characters match themselves, and letters match in either case, as the
// system finds names ignoring case.
std::string GlobPattern(const std::string& Native) {
  std::string pattern;
  for (char c : Native) {
    std::string lower = LowerCase(std::string(1, c));
    std::string upper = UpperCase(lower);
    if (lower != upper) {
      pattern += "[" + lower + upper + "]";
      continue;
    }
    if (c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

bool DeleteEntry(const fs::path& Entry, bool Undo) {
  if (Undo) return MoveToTrash(Entry);
  std::error_code ec;
  fs::remove_all(Entry, ec);
  return !ec;
}

}  // namespace

bool SetFileDate(const std::string& FileName, TDateTime Date) {
  int fd = ::open(NativeFileName(FileName).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    LogAndShowError("Error in opening " + FileName);
    return false;
  }
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = 0;
  int error = 0;
  if (!LocalFileTime(Date, times[1].tv_sec)) {
    error = EINVAL;
  } else if (futimens(fd, times) != 0) {
    error = errno;
  }
  ::close(fd);
  if (error == 0) return true;
  LogAndShowError("Error in changing date of " + FileName + SpacedIntText(error) +
                  std::strerror(error));
  return false;
}

bool CopyFilesByExt(const std::string& Source, const std::string& Target, const std::string& Ext) {
  fs::path from = NativeFileName(Source);
  fs::path to = NativeFileName(Target);
  if (!DirectoryExists(Target)) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) throw EInOutError("Cannot create " + Target + ": " + ec.message());
  }
  if (!DirectoryExists(Source) || !DirectoryExists(Target)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error) || !HasExtension(it->path().filename().string(), Ext)) {
      continue;
    }
    if (!CopyReplacing(it->path(), to / it->path().filename())) return false;
  }
  return !ec;
}

bool DeleteToRecycleBin(const std::string& Name, bool Undo) {
  std::string native = NativeFileName(Name);
  if (Name.find('*') == std::string::npos) {
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) return false;
    return DeleteEntry(native, Undo);
  }
  glob_t found{};
  int rc = glob(GlobPattern(native).c_str(), GLOB_NOSORT, nullptr, &found);
  bool ok = rc == 0 && found.gl_pathc > 0;
  for (std::size_t i = 0; ok && i < found.gl_pathc; ++i) ok = DeleteEntry(found.gl_pathv[i], Undo);
  globfree(&found);
  return ok;
}

}  // namespace general
