// The common library's shared state: the settings file, the application directory, the logs,
// the listing buffer, the error and quiet flags, and the work values through which units hand
// results to each other.
//
// One instance of each, used on the user-interface thread only and unprotected. The library
// creates the objects at start-up (InitializeGeneral) and frees them at finalization; other
// units read and write them by name.
#pragma once

#include <string>

namespace general {

class TMemIniFile;
class TMyStringList;
class TMySortedList;
class IMenuItem;

// The settings file, held whole in memory (created at start-up).
extern TMemIniFile* AppIni;
// The application directory, never ending in a delimiter, and the help folder under it.
extern std::string AppDir;
extern std::string HelpDir;
// "major.minor.release.build" of the program; empty when unknown.
extern std::string VersionText;
// Programs the main window configures for opening URLs and images.
extern std::string DefaultBrowser;
extern std::string AltBrowser;
extern std::string ImageViewer;

// The day's activity log and the lines of this run only (unsorted).
extern TMyStringList* DayLog;
extern TMyStringList* RunLog;
// The shared listing buffer and its two heading lines.
extern TMyStringList* PrintList;
extern std::string PrintHeading;
extern std::string PrintStampLine;
// The shared sorted work list.
extern TMySortedList* SortedWork;
// The saved-query file last opened in the text window.
extern std::string SavedQueryFile;

// Shared work values.
extern std::string WorkText;
extern std::string WorkText2;
extern std::string WorkText3;
extern std::string WorkText4;
extern std::string WorkText5;
extern bool WorkFlag;
extern bool WorkFlag2;
extern char WorkChar;
extern double WorkDate;
extern double WorkNumber;
// The menu item a window last marked as current (not owned).
extern IMenuItem* CurrentMenuItem;

// The global error flag: set by every EGeneralError and by the routines that report through it.
extern bool ErrorFlag;
// While set, BeepUnlessQuiet is silent.
extern bool QuietFlag;

}  // namespace general
