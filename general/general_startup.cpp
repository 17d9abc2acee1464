#include "general/general_startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "general/data_folder.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "general/system_info.h"
#include "general/text_file.h"
#include "platform/rtl/app_paths.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/file_lock.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/native_path.h"

namespace general {

// The shared state (declared in general_state.h).
TMemIniFile* AppIni = nullptr;
std::string AppDir;
std::string HelpDir;
std::string VersionText;
std::string DefaultBrowser;
std::string AltBrowser;
std::string ImageViewer;
TMyStringList* DayLog = nullptr;
TMyStringList* RunLog = nullptr;
TMyStringList* PrintList = nullptr;
std::string PrintHeading;
std::string PrintStampLine;
TMySortedList* SortedWork = nullptr;
std::string SavedQueryFile;
std::string WorkText;
std::string WorkText2;
std::string WorkText3;
std::string WorkText4;
std::string WorkText5;
bool WorkFlag = true;
bool WorkFlag2 = false;
char WorkChar = ' ';
double WorkDate = 0;
double WorkNumber = 0;
IMenuItem* CurrentMenuItem = nullptr;
bool ErrorFlag = false;
bool QuietFlag = false;

namespace {

int g_init_count = 0;
std::string g_base_name;
std::unique_ptr<TNewDialogFilter> g_filter;

// The program's directory; the user's home when it no longer exists; a root directory gives
// an empty text, so that names joined with "\" lie directly in the root.
std::string ApplicationDirectory(const std::string& ProgramFile) {
  std::string dir = ExtractDir(ProgramFile);
  if (!DirectoryExists(dir.empty() ? "/" : dir)) {
    const char* home = std::getenv("HOME");
    dir = Utf8ToAnsi(home != nullptr ? home : "/");
    StripTrailingBackslash(dir);
  }
  return dir;
}

std::string BaseNameOf(const std::string& ProgramFile) {
  std::string::size_type slash = ProgramFile.find_last_of("\\/");
  std::string name = slash == std::string::npos ? ProgramFile : ProgramFile.substr(slash + 1);
  std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Makes the data folder (only its owner may look inside: it holds the user's money) and moves
// into it what an earlier build wrote beside the program: the settings file, the logs and the
// names the program gives. Raises EInOutError when the folder cannot be made.
TEarlierDataMove MakeDataFolder(const std::string& ProgramDir,
                                const std::vector<std::string>& EarlierData) {
  std::error_code error;
  const std::string folder = NativeFileName(AppDir);
  std::filesystem::create_directories(folder, error);
  if (error || !DirectoryExists(AppDir)) {
    throw EInOutError("Cannot create the data folder " + AppDir + ": " + error.message());
  }
  ::chmod(folder.c_str(), 0700);
  std::vector<std::string> names = {g_base_name + ".ini", kActivityLogName, kCrashLogName};
  names.insert(names.end(), EarlierData.begin(), EarlierData.end());
  return MoveEarlierData(ProgramDir, AppDir, names);
}

// Writes the move to the activity log and shows what could not be moved. A database folder the
// settings file names inside the program's directory follows the folder that moved.
void ReportMove(const std::string& ProgramDir, const TEarlierDataMove& Move) {
  for (const std::string& name : Move.Moved) {
    const std::string stored = AppIni->ReadString("Main", "Database_directory", "");
    if (!stored.empty() && SameFolder(stored, ProgramDir + "/" + name)) {
      AppIni->WriteString("Main", "Database_directory", AppDir + "/" + name);
    }
  }
  if (!Move.Moved.empty()) {
    std::string names;
    for (const std::string& name : Move.Moved) names += (names.empty() ? "" : ", ") + name;
    LogActivity("Data of an earlier version moved from " + ProgramDir + " to " + AppDir + ": " +
                names);
  }
  for (const std::string& failure : Move.Failures) LogAndShowError(failure);
}

bool DatedBeforeToday(const std::string& FileName) {
  double day = 0;
  return FileDay(FileName, day) && day < Date();
}

void OpenSettingsFile() {
  AppIni = new TMemIniFile(g_base_name);
  if (FileExists(AppIni->FileName())) return;
  AppIni->UpdateFile();
  if (FileExists(AppIni->FileName())) return;
  TTextFile file;
  AssignWrite(file, AppIni->FileName(), false);
  file.Close();
}

// Loads today's log into DayLog and adds the empty line that separates this run's lines.
void LoadDayLog(const std::string& LogName) {
  DayLog->LoadFromFile(LogName);
  DayLog->Add("");
}

// Moves an earlier day's log aside, or loads today's, under the lock that copies saving their
// lines at exit hold (see SaveDayLog): a log judged of an earlier day is moved before another
// copy can replace it with today's, and today's is read whole. A log that no longer stands
// once the lock is sought (another copy starting has moved it) is left so, not made anew; one
// that cannot be opened for writing is dealt with unlocked, as nothing else could change it.
void TakeUpDayLog(const std::string& LogName) {
  int fd = -1;
  try {
    LockFileUnderName(fd, NativeFileName(LogName), O_RDWR);
  } catch (const EInOutError&) {
    if (!FileExists(LogName)) return;
  }
  // Closing the descriptor lets the lock go, also when the log cannot be read.
  struct TRelease {
    int Fd;
    ~TRelease() {
      if (Fd >= 0) ::close(Fd);
    }
  } release{fd};
  if (DatedBeforeToday(LogName)) {
    BackupFile(LogName);
  } else if (FileExists(LogName)) {
    LoadDayLog(LogName);
  }
}

void FixDateFormats() {
  TFormatSettings settings = GetFormatSettings();
  settings.ShortDateFormat = "MM/dd/yyyy";
  settings.LongDateFormat = "dddd, MMMM dd, yyyy";
  settings.LongTimeFormat = "hh:mm:ss AMPM";
  settings.ShortTimeFormat = "hh:mm AMPM";
  SetFormatSettings(settings);
}

void Startup(const TGeneralSetup& Setup) {
  ErrorFlag = false;
  QuietFlag = false;
  DefaultBrowser.clear();
  AltBrowser.clear();
  ImageViewer.clear();
  SetTimeServers(Setup.TimeServers ? *Setup.TimeServers : DefaultTimeServers());
  SetClockSetter(Setup.ClockSetter);

  g_filter = std::make_unique<TNewDialogFilter>();
  ResetInputLinePosition();
  VersionText = LoadVersionText();

  std::string program = Setup.ProgramFile.empty() ? ParamStr(0) : Setup.ProgramFile;
  const std::string programDir = ApplicationDirectory(program);
  g_base_name = BaseNameOf(program);

  RunLog = new TMyStringList(false);
  DayLog = new TMyStringList(false);
  AppDir = programDir;
  TEarlierDataMove moved;
  if (!Setup.DataFolder.empty() && !SameFolder(Setup.DataFolder, programDir)) {
    AppDir = Setup.DataFolder;
    if (!DirectoryExists(AppDir)) moved = MakeDataFolder(programDir, Setup.EarlierData);
  }
  OpenSettingsFile();
  // What ships with the program stays beside it.
  HelpDir = programDir + "\\Help\\";

  std::string crash_log = AppDir + "\\" + kCrashLogName;
  if (DatedBeforeToday(crash_log)) BackupFile(crash_log);
  TakeUpDayLog(AppDir + "\\" + kActivityLogName);

  ReportMove(programDir, moved);

  FixDateFormats();
  PrintList = new TMyStringList(false);
  SortedWork = new TMySortedList(true);
  PrintHeading.clear();
  PrintStampLine.clear();
  SavedQueryFile.clear();
  WorkFlag = true;
  WorkFlag2 = false;
  WorkChar = ' ';
  WorkDate = 0;
  WorkNumber = 0;
  CurrentMenuItem = nullptr;
}

void SaveSettings() {
  if (AppIni == nullptr) return;
  try {
    AppIni->UpdateFileAndBackup();
  } catch (const std::exception& e) {
    LogActivity(e.what());
  }
  delete AppIni;
  AppIni = nullptr;
}

void SaveDayLog() {
  std::string day_log = AppDir + "\\" + kActivityLogName;
  try {
    // Other copies of the program running on this data folder save their lines into the same
    // file: it stays locked from its reading here to its replacement, so that no copy writes a
    // log read before another's lines were in it. A run that cannot reach two lines without a
    // file of today leaves the file alone and needs no lock (taking it would create the file).
    const bool existed = FileExists(day_log);
    std::optional<TFileNameLock> lock;
    if (RunLog->Count() >= 2 || existed) lock.emplace(NativeFileName(day_log));
    // An empty file under the lock is no log of today: the one the lock made where none stood,
    // or where another copy starting moved an earlier day's log aside while this one waited.
    struct stat st;
    const bool no_log = lock.has_value() && ::fstat(lock->Fd(), &st) == 0 && st.st_size == 0;
    DayLog->ClearStrings();
    double day = 0;
    if (!no_log && FileDay(day_log, day) && day >= Date()) LoadDayLog(day_log);
    DayLog->AddStrings(*RunLog);
    // The previous file becomes the backup; an empty one would take the place of the backup of
    // an earlier day.
    if (DayLog->Count() >= 2) ReplaceFileContent(day_log, DayLog->Text(), !no_log);
  } catch (...) {
    // The program always ends; a log that cannot be saved is lost.
  }
  my_free(DayLog);
  my_free(RunLog);
}

// Frees whatever start-up created, without saving anything.
void FreeState() {
  delete AppIni;
  AppIni = nullptr;
  my_free(DayLog);
  my_free(RunLog);
  my_free(PrintList);
  TMyStringList* sorted = SortedWork;
  my_free(sorted);
  SortedWork = nullptr;
  g_filter.reset();
}

void Finalize() {
  SaveSettings();
  SaveDayLog();
  PrintHeading.clear();
  PrintStampLine.clear();
  SavedQueryFile.clear();
  WorkText.clear();
  WorkText2.clear();
  WorkText3.clear();
  WorkText4.clear();
  WorkText5.clear();
  FreeState();
}

}  // namespace

void InitializeGeneral(const TGeneralSetup& Setup) {
  if (g_init_count++ > 0) return;
  try {
    Startup(Setup);
  } catch (...) {
    g_init_count = 0;
    FreeState();
    throw;
  }
}

void FinalizeGeneral() {
  if (g_init_count == 0 || --g_init_count > 0) return;
  Finalize();
}

std::string ProgramBaseName() {
  return g_base_name;
}

int TNewDialogFilter::LogStep(TStrings& AdditionalInformation) {
  if (RunLog != nullptr) AdditionalInformation.AddStrings(*RunLog);
  return 1;
}

TNewDialogFilter* CrashFilter() {
  return g_filter.get();
}

}  // namespace general
