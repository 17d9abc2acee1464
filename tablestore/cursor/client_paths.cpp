// Confinement of the names a server client sends: see client_paths.h.
#include "tablestore/cursor/client_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/native_path.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/database_rights.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/journal_format.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/lock_file_format.h"

namespace tablestore {

namespace {

// The extensions of a table's files: data, index and BLOB files, their backup and upgrade copies.
std::vector<std::string> TableFileExtensions() {
  const TEngineSettings& settings = DataEngine()->Settings;
  return {settings.TableDataExtension,        settings.TableIndexExtension,
          settings.TableBlobExtension,        settings.TableDataBackupExtension,
          settings.TableIndexBackupExtension, settings.TableBlobBackupExtension,
          settings.TableDataUpgradeExtension, settings.TableIndexUpgradeExtension,
          settings.TableBlobUpgradeExtension};
}

bool EndsWithText(const std::string& Name, const std::string& Ending) {
  return Name.size() >= Ending.size() &&
         AnsiCompareText(Name.substr(Name.size() - Ending.size()), Ending) == 0;
}

// True when the file's own name is one the database keeps for itself: the lock file (and a new
// one being made), a table's files, the journals and the lists of repairs beside them (a
// journal a client could write would be undone into the tables, or refuse them all; one it
// could read holds old bytes of tables it may not read).
bool IsDatabaseFile(const std::string& Name) {
  // The lock file, and a new one being made under its name and a suffix.
  if (AnsiCompareText(Name.substr(0, kLockFileName.size()), kLockFileName) == 0 &&
      (Name.size() == kLockFileName.size() || Name[kLockFileName.size()] == '-')) {
    return true;
  }
  if (EndsWithText(Name, kJournalExtension) ||
      EndsWithText(Name, kJournalExtension + kRepairedListSuffix)) {
    return true;
  }
  const size_t dot = Name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = Name.substr(dot);
  for (const std::string& tableExtension : TableFileExtensions()) {
    if (AnsiCompareText(extension, tableExtension) == 0) return true;
  }
  return false;
}

// The real path of an existing file or directory (every symbolic link resolved); empty when it
// does not exist or cannot be resolved.
std::string RealPath(const std::string& NativePath) {
  char resolved[PATH_MAX];
  return realpath(NativePath.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// True when the entry itself (not what it may point at) exists.
bool EntryExists(const std::string& NativePath, bool& IsLink) {
  struct stat entry {};
  if (lstat(NativePath.c_str(), &entry) != 0) return false;
  IsLink = S_ISLNK(entry.st_mode);
  return true;
}

// True when the real path lies at or below the real directory.
bool IsWithin(const std::string& Real, const std::string& RealDirectory) {
  if (Real.empty() || RealDirectory.empty()) return false;
  if (Real == RealDirectory) return true;
  const std::string prefix = RealDirectory.back() == '/' ? RealDirectory : RealDirectory + "/";
  return Real.compare(0, prefix.size(), prefix) == 0;
}

// The directory a client's names resolve against: the database's, or for "Memory" the
// session's private one.
std::string ClientDirectory(const TDataDirectory& Database) {
  return Database.IsMemoryDatabase() ? Database.Session().GetPrivateDir() : Database.GetDirectory();
}

// True when the file of the system's name stays inside the real directory on disk: the longest
// part of its path that exists resolves (through any symbolic link) to a place inside it, and
// the file itself, when it exists, is no symbolic link (never followed: neither to read, nor to
// create or overwrite what it points at).
bool StaysInside(const std::string& File, const std::string& RealDirectory) {
  std::string native = NativeFileName(File);
  bool isLink = false;
  if (EntryExists(native, isLink) && isLink) return false;
  for (;;) {
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    native.erase(slash);
    if (EntryExists(native, isLink)) return IsWithin(RealPath(native), RealDirectory);
  }
}

}  // namespace

bool IsBareTableName(const std::string& Name) {
  return !Name.empty() && Name != "." && !HasControlCharacter(Name) && !HasPathInfo(Name) &&
         Name.find("..") == std::string::npos;
}

std::string ConfinedClientFile(const TDataDirectory& Database, const std::string& FileName) {
  if (HasControlCharacter(FileName)) return {};
  const std::string name = Trim(NormalizePathDelimiters(FileName));
  if (name.empty() || name.front() == '\\' || name.find(':') != std::string::npos) return {};
  // The private folder of a session ("Memory") holds its own files only, no folder below it.
  if (Database.IsMemoryDatabase() && name.find('\\') != std::string::npos) return {};
  // Every part of the path stays below the directory.
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(name.find('\\', start), name.size());
    const std::string part = Trim(name.substr(start, end - start));
    if (part == "..") return {};
    if (end == name.size()) {
      if (part.empty() || IsDatabaseFile(part)) return {};
      break;
    }
    start = end + 1;
  }
  const std::string directory = ClientDirectory(Database);
  const std::string file = AddTrailingBackslash(directory) + name;
  // A symbolic link on the way may lead out of the directory, which may itself be one.
  if (!StaysInside(file, RealPath(NativeFileName(directory)))) return {};
  return file;
}

bool ConfinedClientTable(const TDataDirectory& Database, const std::string& TableName) {
  if (!IsBareTableName(TableName)) return false;
  if (Database.IsMemoryDatabase()) return true;
  const std::string directory = ClientDirectory(Database);
  const std::string realDirectory = RealPath(NativeFileName(directory));
  const std::string base = AddTrailingBackslash(directory) + Trim(TableName);
  for (const std::string& extension : TableFileExtensions()) {
    if (!StaysInside(base + extension, realDirectory)) return false;
  }
  return true;
}

bool MayReplaceClientFile(const TDataDirectory& Database) {
  if (!Database.Session().IsServerClientSession()) return true;
  const int32_t rights = Database.UserRights();
  return MayChangeRecords(rights) || (rights & RightBit(RightCreate)) != 0;
}

void ConfineClientFile(TEngineFile& File, const TDataDirectory& Database) {
  if (Database.Session().IsServerClientSession()) File.SetBeneath(ClientDirectory(Database));
}

TDataDirectory* OpenClientDatabase(TDataSession& Session, const std::string& Name, int32_t Right) {
  std::string directory;
  Session.DoGetDatabasePath(Name, directory);
  TDataDirectory* database = Session.OpenDataDirectory(Name, directory);
  try {
    int32_t rights = 0;
    Session.DoGetDatabaseRights(Name, rights);
    database->SetUserRights(rights);
    if (Right >= 0) Session.DoCheckDatabaseRight(*database, Right);
  } catch (...) {
    Session.CloseDataDirectory(database, false);
    throw;
  }
  return database;
}

}  // namespace tablestore
