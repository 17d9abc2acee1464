// Start-up and finalization of the common library: the first code of the application that runs
// and the last that stops.
//
// Start-up fixes the application directory (the user's data folder, made on the first start
// with what an earlier build left beside the program moved into it), opens the settings file,
// rotates the crash log and the day's activity log, fixes the date and time formats and creates the
// shared lists; finalization writes the settings file and its backup and saves the day's activity
// log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "general/time_client.h"

class TStrings;

namespace general {

// What the program (or a test) hands to the library at start-up. The user interface is the one
// installed with SetUi (platform/ui).
struct TGeneralSetup {
  // The program file; empty: the running executable. Its name without extension is the
  // settings file's base name; its directory holds the help folder.
  std::string ProgramFile;
  // The folder for everything the program writes (AppDir: the settings file, the logs, the
  // saved queries, the default "Tables" folder, ...), made when it is missing; empty: the
  // program's directory. The program passes the user's data folder (data_folder.h).
  std::string DataFolder;
  // Names of what an earlier build wrote in the program's directory besides the settings file
  // and the logs (which are always included), moved into DataFolder when that folder is made
  // (MoveEarlierData); the move is written to the activity log.
  std::vector<std::string> EarlierData;
  // The time servers; unset: the public defaults.
  std::optional<TTimeServerList> TimeServers;
  // The routine that sets the clock; empty: the system clock.
  TClockSetter ClockSetter;
};

// The crash log of the crash reporter, rotated at start-up like the activity log.
inline constexpr const char* kCrashLogName = "ExcMagic.Log";

// Runs start-up on the first call; later calls only count. Raises when the data folder cannot
// be made or the settings file exists but cannot be read.
void InitializeGeneral(const TGeneralSetup& Setup);

// Runs finalization when the count returns to 0. Never raises: the program always ends.
void FinalizeGeneral();

// The settings file's base name (the program file's name without extension).
std::string ProgramBaseName();

// Hands the activity lines of this run to a crash report. Created at start-up; each step
// reports success (1) to the reporter.
class TNewDialogFilter {
 public:
  // The handling and message steps change nothing.
  int HandleStep() { return 1; }
  int MessageStep() { return 1; }
  // Adds the lines of RunLog to the report's additional information.
  int LogStep(TStrings& AdditionalInformation);
};

// The filter of the running library; null outside start-up..finalization.
TNewDialogFilter* CrashFilter();

}  // namespace general
