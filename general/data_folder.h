// The user's data folder: where the program keeps what it writes (the settings file, the
// activity and crash logs, the saved queries, the phone book, the grid layouts, the rate files
// and the default "Tables" folder), apart from the program's own folder, which holds only what
// ships with the program (the help page) and may be rebuilt or deleted at any time.
//
// Texts are the system's (Windows-1252, "/" between the parts). Pure functions over the
// environment and the file system; user-interface thread only, like the rest of the library.
#pragma once

#include <string>
#include <vector>

namespace general {

// The environment variable that names the data folder outright (tests, several data sets).
inline constexpr const char* kDataFolderVariable = "QUILLMAR_HOME";
// The data folder's name under the user's data home.
inline constexpr const char* kDataFolderName = "quillmar";

// The data folder, without a trailing delimiter: $QUILLMAR_HOME when set and not blank (made
// absolute against the working directory); else $XDG_DATA_HOME/quillmar when XDG_DATA_HOME is an
// absolute path (a relative one is ignored, as the desktop's convention says); else
// $HOME/.local/share/quillmar.
std::string UserDataFolder();

// True when both names lead to the same folder (either separator, a trailing one or not).
bool SameFolder(const std::string& First, const std::string& Second);

// What the stored database folder (settings "Main", "Database_directory") names, seen from the
// data folder DataFolder, whose default database folder is DataFolder + "/Tables". The default
// is never stored, so that a copy of a data folder uses its own tables.
struct TStoredDatabaseFolder {
  // The folder named, "/" between its parts; a relative setting is read against DataFolder.
  std::string Folder;
  // The setting is empty or names DataFolder's own "Tables", however written.
  bool Default = false;
  // Set when the setting names the "Tables" of another data folder, one that holds a settings
  // file SettingsName of its own: the default an earlier version wrote in the data folder this
  // one was copied from, unless the person chose that folder (Chosen). The other data folder,
  // "/" between its parts.
  std::string OtherDataFolder;
};
// Chosen is the folder the person last chose (settings "Main", "Database_directory_chosen",
// written by Database > Directory and by the answer that keeps another data folder's tables),
// read as Stored is: a setting naming it is kept as chosen, without a question.
TStoredDatabaseFolder ReadStoredDatabaseFolder(const std::string& Stored,
                                               const std::string& DataFolder,
                                               const std::string& SettingsName,
                                               const std::string& Chosen = "");

// What MoveEarlierData did: the names moved, and one message per name that could not be.
struct TEarlierDataMove {
  std::vector<std::string> Moved;
  std::vector<std::string> Failures;
};

// Moves each of Names that exists in the folder From into the folder To (which must exist), and
// its ".bak" backup beside it when there is one. A name may hold "*" wildcards (matched with the
// letter case given) and may be a folder, moved whole. A move across file systems copies, then
// deletes the original only when the copy is complete; a copy that fails is removed again and
// the original stays. A name that already exists in To is not moved. Never raises.
TEarlierDataMove MoveEarlierData(const std::string& From, const std::string& To,
                                 const std::vector<std::string>& Names);

}  // namespace general
