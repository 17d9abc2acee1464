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
bool LocalFileTime(TDateTime date, time_t& seconds) {
  const TDateTime earliest = EncodeDate(1980, 1, 2);
  if (date < earliest) date = earliest;
  uint16_t y, mo, d, h, mi, s, ms;
  try {
    DecodeDate(date, y, mo, d);
    DecodeTime(date, h, mi, s, ms);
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
  seconds = mktime(&local);
  return seconds != static_cast<time_t>(-1);
}

bool HasExtension(const std::string& name, const std::string& ext) {
  std::string::size_type dot = name.rfind('.');
  return dot != std::string::npos && SameText(name.substr(dot + 1), ext);
}

// Percent-encodes a UTF-8 path for the trash's restore information.
std::string EncodePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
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
bool ReserveTrashName(const fs::path& trash, const fs::path& original, std::string& name) {
  std::string base = original.filename().string();
  for (int n = 1; n < 10000; ++n) {
    name = n == 1 ? base : base + "." + std::to_string(n);
    fs::path info = trash / "info" / (name + ".trashinfo");
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::string text = "[Trash Info]\nPath=" + EncodePath(original.string()) +
                       "\nDeletionDate=" + DeletionDate() + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    std::error_code ec;
    bool taken = fs::exists(trash / "files" / name, ec);
    if (written && !taken && !ec) return true;
    std::error_code ignored;
    fs::remove(info, ignored);
    if (!written || ec) return false;
  }
  return false;
}

bool MoveToTrash(const fs::path& entry) {
  std::error_code ec;
  fs::path trash = TrashDirectory();
  fs::create_directories(trash / "files", ec);
  fs::create_directories(trash / "info", ec);
  std::string name;
  fs::path original = fs::absolute(entry, ec);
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
bool CopyReplacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::path pending;
  for (int attempt = 0; attempt < 100; ++attempt) {
    pending = PendingNameBeside(to.string());
    fs::copy_file(from, pending, fs::copy_options::none, ec);
    if (ec != std::errc::file_exists) break;
  }
  if (ec == std::errc::file_exists) return false;  // every name was taken: none of them is ours
  if (!ec) fs::rename(pending, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(pending, ignored);
  }
  return !ec;
}

// The glob pattern of a name with "*" wildcards. "*" is the only wildcard of the system's names,
// so glob's other special characters match themselves, and letters match in either case, as the
// system finds names ignoring case.
std::string GlobPattern(const std::string& native) {
  std::string pattern;
  for (char c : native) {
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

bool DeleteEntry(const fs::path& entry, bool undo) {
  if (undo) return MoveToTrash(entry);
  std::error_code ec;
  fs::remove_all(entry, ec);
  return !ec;
}

}  // namespace

bool SetFileDate(const std::string& file_name, TDateTime date) {
  int fd = ::open(NativeFileName(file_name).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    LogAndShowError("Error in opening " + file_name);
    return false;
  }
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = 0;
  int error = 0;
  if (!LocalFileTime(date, times[1].tv_sec)) {
    error = EINVAL;
  } else if (futimens(fd, times) != 0) {
    error = errno;
  }
  ::close(fd);
  if (error == 0) return true;
  LogAndShowError("Error in changing date of " + file_name + SpacedIntText(error) +
                  std::strerror(error));
  return false;
}

bool CopyFilesByExt(const std::string& source, const std::string& target, const std::string& ext) {
  fs::path from = NativeFileName(source);
  fs::path to = NativeFileName(target);
  if (!DirectoryExists(target)) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) throw EInOutError("Cannot create " + target + ": " + ec.message());
  }
  if (!DirectoryExists(source) || !DirectoryExists(target)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error) || !HasExtension(it->path().filename().string(), ext)) {
      continue;
    }
    if (!CopyReplacing(it->path(), to / it->path().filename())) return false;
  }
  return !ec;
}

bool DeleteToRecycleBin(const std::string& name, bool undo) {
  std::string native = NativeFileName(name);
  if (name.find('*') == std::string::npos) {
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) return false;
    return DeleteEntry(native, undo);
  }
  glob_t found{};
  int rc = glob(GlobPattern(native).c_str(), GLOB_NOSORT, nullptr, &found);
  bool ok = rc == 0 && found.gl_pathc > 0;
  for (std::size_t i = 0; ok && i < found.gl_pathc; ++i) ok = DeleteEntry(found.gl_pathv[i], undo);
  globfree(&found);
  return ok;
}

}  // namespace general
