// Confinement of the names a server client sends: see client_paths.h.
#include "tablestore/cursor/client_paths.h"

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/lock_file_format.h"

namespace tablestore {

namespace {

// True when the file's own name is one the database keeps for itself.
bool IsDatabaseFile(const std::string& Name) {
  if (AnsiCompareText(Name, kLockFileName) == 0) return true;
  const size_t dot = Name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = Name.substr(dot);
  const TEngineSettings& settings = DataEngine()->Settings;
  for (const std::string* tableExtension :
       {&settings.TableDataExtension, &settings.TableIndexExtension,
        &settings.TableBlobExtension, &settings.TableDataBackupExtension,
        &settings.TableIndexBackupExtension, &settings.TableBlobBackupExtension,
        &settings.TableDataUpgradeExtension, &settings.TableIndexUpgradeExtension,
        &settings.TableBlobUpgradeExtension}) {
    if (AnsiCompareText(extension, *tableExtension) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsBareTableName(const std::string& Name) {
  return !HasPathInfo(Name) && Name.find("..") == std::string::npos;
}

std::string ConfinedClientFile(const TDataDirectory& Database, const std::string& FileName) {
  const std::string name = Trim(NormalizePathDelimiters(FileName));
  if (name.empty() || name.front() == '\\' || name.find(':') != std::string::npos) return {};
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
  const std::string directory = Database.IsMemoryDatabase()
                                    ? Database.Session().GetPrivateDir()
                                    : Database.GetDirectory();
  return AddTrailingBackslash(directory) + name;
}

TDataDirectory* OpenClientDatabase(TDataSession& Session, const std::string& Name,
                                   int32_t Right) {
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
