/*
 * Works out which folder holds the user's files, interprets a stored database folder against it,
 * and moves entries from one folder to another. Nothing is remembered between calls; the
 * environment and the disk are read afresh. Stored names are first brought to one "/" form and
 * then compared through SameFolder, so different spellings of a folder agree. In a move, a pattern
 * is expanded to names, each name is paired with its backup, and the outcome lands in Moved or
 * Failures.
 */
#include "general/data_folder.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "general/file_utils.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/native_path.h"

namespace general {

namespace {

namespace fs = std::filesystem;

// The variable's value; empty when it is unset or blank.
std::string Variable(const char* Name) {
  const char* value = std::getenv(Name);
  if (value == nullptr || IsBlank(value)) return {};
  return Utf8ToAnsi(value);
}

// The size test keeps a lone "/" intact; stripping it would turn the root into an empty name.
std::string WithoutTrailingDelimiter(std::string Folder) {
  while (Folder.size() > 1 && (Folder.back() == '/' || Folder.back() == '\\')) Folder.pop_back();
  return Folder;
}

// The entries of From that Name stands for: Name itself, or the matches of a wildcard name.
std::vector<std::string> EntriesNamed(const fs::path& From, const std::string& Name) {
  std::vector<std::string> names;
  if (Name.find('*') == std::string::npos) {
    names.push_back(Name);
    return names;
  }
  // A folder that cannot be opened yields an iterator already at its end, so the list comes back
  // empty.
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(From, error)) {
    const std::string name = entry.path().filename().string();
    // FNM_PERIOD lets a leading dot match only a dot written in the pattern, so "*.txt" passes
    // over ".old.txt".
    if (fnmatch(AnsiToUtf8(Name).c_str(), name.c_str(), FNM_PERIOD) == 0) {
      names.push_back(Utf8ToAnsi(name));
    }
  }
  // Directory order is unspecified; sorting gives the moves and their messages a repeatable order.
  std::sort(names.begin(), names.end());
  return names;
}

// Moves one entry; an empty text when it moved, else the reason.
std::string MoveEntry(const fs::path& Source, const fs::path& Target) {
  std::error_code error;
  fs::rename(Source, Target, error);
  if (!error) return {};
  if (error != std::errc::cross_device_link) return error.message();
  // Another file system: a whole copy first, and only then the original goes.
  fs::copy(Source, Target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    // The text is taken now because the clean-up below overwrites error.
    std::string reason = error.message();
    fs::remove_all(Target, error);
    return reason;
  }
  fs::remove_all(Source, error);
  // When the deletion fails the finished copy is kept, and the non-empty text makes the caller
  // record a failure.
  return error ? "the copy is made, the original stays: " + error.message() : std::string();
}

// A stored folder name as a path: "/" between its parts, relative to DataFolder when not
// absolute, no trailing separator; empty stays empty.
std::string StoredFolderPath(const std::string& Stored, const std::string& DataFolder) {
  std::string folder = Trim(Stored);
  // Done before the test for a leading "/", so that "\data" counts as absolute. With DataFolder
  // "/d", the setting "db\Tables\" becomes "/d/db/Tables".
  std::replace(folder.begin(), folder.end(), '\\', '/');
  if (!folder.empty() && folder.front() != '/') folder = DataFolder + "/" + folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string UserDataFolder() {
  std::string named = Variable(kDataFolderVariable);
  if (!named.empty()) return WithoutTrailingDelimiter(ExpandFileName(named));
  std::string dataHome = Variable("XDG_DATA_HOME");
  // With HOME "/home/u/" and no absolute XDG_DATA_HOME, the result is
  // "/home/u/.local/share/quillmar".
  if (dataHome.empty() || dataHome.front() != '/') {
    std::string home = Variable("HOME");
    dataHome = (home.empty() ? std::string("/") : WithoutTrailingDelimiter(home)) + "/.local/share";
  }
  return WithoutTrailingDelimiter(dataHome) + "/" + kDataFolderName;
}

bool SameFolder(const std::string& First, const std::string& Second) {
  std::error_code error;
  auto canonical = [&error](const std::string& Folder) {
    std::string name = NativeFileName(Folder);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // Resolves links and dots in the part of the path that exists and keeps the rest as text, so a
    // folder not yet created can be compared too.
    return std::filesystem::weakly_canonical(name, error);
  };
  return canonical(First) == canonical(Second);
}

TStoredDatabaseFolder ReadStoredDatabaseFolder(const std::string& Stored,
                                               const std::string& DataFolder,
                                               const std::string& SettingsName,
                                               const std::string& Chosen) {
  TStoredDatabaseFolder result;
  const std::string own = DataFolder + "/Tables";
  const std::string folder = StoredFolderPath(Stored, DataFolder);
  if (folder.empty() || SameFolder(folder, own)) {
    result.Folder = own;
    result.Default = true;
    return result;
  }
  result.Folder = folder;
  const std::string::size_type slash = folder.rfind('/');
  // "/d/old/Tables" gives the parent "/d/old"; "/Tables" gives an empty one, for which no other
  // data folder is reported.
  const std::string parent = folder.substr(0, slash);
  const std::string chosen = StoredFolderPath(Chosen, DataFolder);
  // Must come before the search for a settings file, or a folder the person chose would be
  // reported as another data folder's.
  if (!chosen.empty() && SameFolder(folder, chosen)) return result;
  if (folder.substr(slash + 1) == "Tables" && !parent.empty() && !SameFolder(parent, DataFolder) &&
      FileExists(parent + "/" + SettingsName)) {
    result.OtherDataFolder = parent;
  }
  return result;
}

TEarlierDataMove MoveEarlierData(const std::string& From, const std::string& To,
                                 const std::vector<std::string>& Names) {
  TEarlierDataMove result;
  const fs::path from = NativeFileName(From);
  const fs::path to = NativeFileName(To);
  for (const std::string& pattern : Names) {
    // The matches are collected before the first move, so renaming cannot disturb a directory scan
    // in progress.
    for (const std::string& name : EntriesNamed(from, pattern)) {
      std::vector<std::string> entries = {name};
      // "activity.txt" is paired with "activity.bak"; a name that already ends in ".bak" is its
      // own backup and is listed once.
      const std::string backup = ChangeFileExt(name, ".bak");
      if (backup != name) entries.push_back(backup);
      for (const std::string& entry : entries) {
        const fs::path source = from / AnsiToUtf8(entry);
        const fs::path target = to / AnsiToUtf8(entry);
        std::error_code error;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // an entry and is moved.
        if (!fs::exists(fs::symlink_status(source, error))) continue;
        if (std::count(result.Moved.begin(), result.Moved.end(), entry) > 0) continue;
        // The target is tested first because a rename would silently replace a file of that name.
        std::string reason = fs::exists(fs::symlink_status(target, error))
                                 ? "a file of that name is already there"
                                 : MoveEntry(source, target);
        if (reason.empty()) {
          result.Moved.push_back(entry);
        } else {
          result.Failures.push_back("Cannot move " + Utf8ToAnsi(source.string()) + " to " + To +
                                    ": " + reason);
        }
      }
    }
  }
  return result;
}

}  // namespace general
