// TConfiguration: the database server's settings. The general limits and switches, the client
// addresses allowed and blocked, the users with their passwords and connection limits, the
// databases clients may open by name with each user's rights, the server procedures with the users
// who may run them, and the scheduled events.
//
// The settings live in memory while the server runs; every change is written at once to the
// configuration file (configuration_file.cpp), whose previous version is kept as its backup.
//
// Ownership: the server object owns the configuration; the configuration owns its items.
// Threads: every operation holds the configuration's re-entrant lock for its whole run, so
// connection threads, the event threads and the main thread may call them at once. The lock is
// taken after a server's session or hook lock and before its log lock, never the other way round.
// Failures: operations on unknown or duplicate names answer false and change nothing. A change
// that cannot be saved stays in memory; it is logged and the change raises EConfigurationSave
// (except SetEventLastRun, which only logs), so that an administrator learns of it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/database_rights.h"

namespace tablestore {

class TDataEngine;

// The procedure right.
constexpr int32_t RightExecute = 0;

// The configuration file's version (4.09 times 10000), and the versions that changed its body.
constexpr int64_t kConfigFileVersion = 40900;
constexpr int64_t kConfigProceduresVersion = 40400;
constexpr int64_t kConfigCompressedVersion = 40000;

// Defaults.
inline const std::string kDefaultConfigPassword = "quortemanix";
inline const std::string kDefaultAdminName = "Admin";
inline const std::string kDefaultAdminTitle = "Server Administrator";
inline const std::string kDefaultAdminPassword = "Vornith";
inline const std::string kDefaultAdminDescription =
    "Default Administrator - For security reasons please remove after establishing existing "
    "users and administrators";
constexpr uint16_t kDefaultUserMaxConnections = 100;
constexpr uint16_t kDefaultMaxConnections = 5;
constexpr uint16_t kDefaultConnectionTimeout = 300;
constexpr uint16_t kDefaultDeadSessionInterval = 30;
constexpr uint16_t kDefaultDeadSessionExpiry = 43200;
constexpr uint16_t kDefaultMaxDeadSessions = 64;
constexpr uint16_t kDefaultMaxWaitingPerAddress = 64;

// A change that could not be written to the configuration file; the message is the one logged.
RTL_DECLARE_EXCEPTION(EConfigurationSave, Exception)

// Names sorted and unique ignoring case under the user's locale, each with its item; finding a
// name is a binary search.
template <typename T>
class TConfigNameList {
 public:
  struct Entry {
    std::string Name;
    std::unique_ptr<T> Item;
  };

  // The item of the name, nil when none.
  T* Find(const std::string& Name) const;
  // Adds the item unless the name is present (then the item is dropped); the item added or nil.
  T* Add(const std::string& Name, std::unique_ptr<T> Item);
  bool Remove(const std::string& Name);
  void Clear() { entries_.clear(); }
  const std::vector<Entry>& Entries() const { return entries_; }
  size_t Count() const { return entries_.size(); }
  void AppendNames(std::vector<std::string>& List) const {
    for (const Entry& entry : entries_) List.push_back(entry.Name);
  }

 private:
  // The first entry not before Name.
  size_t LowerBound(const std::string& Name) const;
  std::vector<Entry> entries_;
};

struct TConfigUser {
  // Only the built-in user has one; kept in the file, read by no request.
  std::string Title;
  // Compared byte for byte.
  std::string Password;
  std::string Description;
  bool Administrator = false;
  uint16_t MaxConnections = kDefaultUserMaxConnections;
  // Connections the user holds now; not stored.
  uint16_t Connections = 0;
};

// Rights of the users whose names match a pattern.
struct TConfigRights {
  int32_t Rights = 0;
};

struct TConfigDatabase {
  // As given, with "\" between the parts; neither expanded nor given a trailing delimiter.
  std::string Directory;
  // In memory only.
  std::string Description;
  TConfigNameList<TConfigRights> Users;
  // The rights of the first user pattern, in sorted order, that matches the user; 0 when none.
  int32_t GetUserRights(const std::string& UserName) const;
};

struct TConfigProcedure {
  // In memory only.
  std::string Description;
  TConfigNameList<TConfigRights> Users;
  int32_t GetUserRights(const std::string& UserName) const;
};

// RunKind values of a scheduled event.
constexpr uint8_t kRunOnce = 0;
constexpr uint8_t kRunHourly = 1;
constexpr uint8_t kRunDaily = 2;
constexpr uint8_t kRunWeekly = 3;
constexpr uint8_t kRunMonthly = 4;

// The timetable of a scheduled event, as administrators set it.
struct TEventSchedule {
  std::string Description;
  uint8_t RunKind = kRunOnce;
  // Only the date parts count.
  TDateTime StartDate = 0;
  TDateTime EndDate = 0;
  // Only the time parts count, to the millisecond.
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  uint16_t Interval = 0;
  // Sunday first.
  std::array<uint8_t, 7> WeekDays{};
  // 1 to 31 a day of the month; 32 to 36 the first to fourth and last Weekday; 0 none.
  uint8_t MonthDay = 0;
  // 1 Sunday to 7 Saturday.
  uint8_t Weekday = 0;
  // January first.
  std::array<uint8_t, 12> Months{};
};

struct TConfigEvent {
  TEventSchedule Schedule;
  // The last run that completed; 0 when none did.
  TDateTime LastRun = 0;
  // Set while a run is in progress; not stored.
  bool Running = false;
};

// The general settings, as GetConfig answers them and SetConfig takes them.
struct TConfigSettings {
  bool DenyLogins = false;
  uint16_t MaxConnections = kDefaultMaxConnections;
  uint16_t ConnectionTimeout = kDefaultConnectionTimeout;
  uint16_t DeadSessionInterval = kDefaultDeadSessionInterval;
  uint16_t DeadSessionExpiry = kDefaultDeadSessionExpiry;
  uint16_t MaxDeadSessions = kDefaultMaxDeadSessions;
  std::string TempDirectory;
  std::vector<std::string> AllowedAddresses;
  std::vector<std::string> BlockedAddresses;
  // The most connections of one client address that may wait to log in on a port at once
  // (TServerListener). Not in the administration's settings block: stored in the file after
  // everything else, so that a file without it gives the default and older readers pass it by.
  uint16_t MaxWaitingPerAddress = kDefaultMaxWaitingPerAddress;
};

// The directory made absolute against the current directory, with "\" between the parts.
std::string ExpandDirectoryName(const std::string& Directory);

// Where a log entry of the configuration goes: category and message (event kind 14).
using TConfigLogProc = std::function<void(uint8_t Category, const std::string& Message)>;

class TConfiguration {
 public:
  // The defaults of the fields, the default password and its cipher (made by the engine), empty
  // lists. Log receives the configuration's log entries.
  TConfiguration(TDataEngine& Engine, TConfigLogProc Log);
  ~TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // ---- File (configuration_file.cpp) ----------------------------------------------------------

  void SetFileName(const std::string& Value);
  const std::string& FileName() const { return fileName_; }
  // The backup's name: the file name with ".scf" replaced by ".scb", or ".scb" appended.
  std::string BackupFileName() const;
  // Stores a password that differs from the current one ignoring case, with a new cipher.
  void SetPassword(const std::string& Value);
  // Reads the file: missing, the defaults; unreadable, the backup, or else the defaults, with a
  // kind-14 error entry. Modified is cleared.
  void LoadConfiguration();
  // Writes the file when Modified is set; false (and a kind-14 entry) when it could not.
  bool SaveConfiguration();
  // Creates a TempDirectory that is missing; the system's temporary directory when it cannot.
  void CheckTempDirectory();
  bool Modified() const;

  // ---- General settings -----------------------------------------------------------------------

  TConfigSettings GetConfig() const;
  void SetConfig(const TConfigSettings& Settings);
  bool DenyLogins() const;
  uint16_t MaxConnections() const;
  uint16_t ConnectionTimeout() const;
  uint16_t DeadSessionInterval() const;
  uint16_t DeadSessionExpiry() const;
  uint16_t MaxDeadSessions() const;
  uint16_t MaxWaitingPerAddress() const;
  std::string TempDirectory() const;

  // ---- Connections and logins -----------------------------------------------------------------

  // Matches a pattern of the allowed list and none of the blocked list.
  bool IsAddressAllowed(const std::string& Address) const;
  bool CheckPassword(const std::string& UserName, const std::string& Password) const;
  bool IsAdministrator(const std::string& UserName) const;
  // One more connection of the user, unless that exceeds its limit or the user is unknown.
  bool IncUserConnections(const std::string& UserName);
  void DecUserConnections(const std::string& UserName);
  // The connections the user holds now; -1 for an unknown user.
  int32_t UserConnections(const std::string& UserName) const;

  // ---- Users ----------------------------------------------------------------------------------

  void GetUserNames(std::vector<std::string>& List) const;
  bool AddUser(const std::string& Name, const std::string& Password, uint16_t MaxConnections,
               bool Administrator, const std::string& Description);
  bool ModifyUser(const std::string& Name, const std::string& Password, uint16_t MaxConnections,
                  bool Administrator, const std::string& Description);
  bool SetUserPassword(const std::string& Name, const std::string& Password);
  bool DeleteUser(const std::string& Name);
  bool GetUser(const std::string& Name, std::string& Password, std::string& Description,
               bool& Administrator, uint16_t& MaxConnections) const;

  // ---- Databases ------------------------------------------------------------------------------

  // With OnlyReadable and a user who is not an administrator, only the databases the user may
  // read.
  void GetDatabaseNames(const std::string& UserName, bool OnlyReadable,
                        std::vector<std::string>& List) const;
  bool AddDatabase(const std::string& Name, const std::string& Description, bool& DirectoryInvalid,
                   const std::string& Directory);
  bool ModifyDatabase(const std::string& Name, const std::string& Description,
                      bool& DirectoryInvalid, const std::string& Directory);
  bool DeleteDatabase(const std::string& Name);
  bool GetDatabase(const std::string& Name, std::string& Description, std::string& Directory) const;
  bool GetDatabaseUserNames(const std::string& Name, std::vector<std::string>& List) const;
  bool AddDatabaseUser(const std::string& Database, const std::string& User, int32_t Rights);
  bool ModifyDatabaseUser(const std::string& Database, const std::string& User, int32_t Rights);
  bool DeleteDatabaseUser(const std::string& Database, const std::string& User);
  bool GetDatabaseUser(const std::string& Database, const std::string& User, int32_t& Rights) const;
  // The full path of the database's directory, unless the database is unknown or the user is
  // not an administrator and may not read it.
  bool GetDatabasePath(const std::string& UserName, const std::string& Name,
                       std::string& Directory) const;
  int32_t GetDatabaseRights(const std::string& UserName, const std::string& Name) const;
  // Rights 0 to 10.
  static int32_t AllRights();

  // ---- Procedures -----------------------------------------------------------------------------

  void GetProcedureNames(const std::string& UserName, bool OnlyAllowed,
                         std::vector<std::string>& List) const;
  bool AddProcedure(const std::string& Name, const std::string& Description);
  bool ModifyProcedure(const std::string& Name, const std::string& Description);
  bool DeleteProcedure(const std::string& Name);
  bool GetProcedure(const std::string& Name, std::string& Description) const;
  bool GetProcedureUserNames(const std::string& Name, std::vector<std::string>& List) const;
  bool AddProcedureUser(const std::string& Procedure, const std::string& User, int32_t Rights);
  bool ModifyProcedureUser(const std::string& Procedure, const std::string& User, int32_t Rights);
  bool DeleteProcedureUser(const std::string& Procedure, const std::string& User);
  bool GetProcedureUser(const std::string& Procedure, const std::string& User,
                        int32_t& Rights) const;
  bool IsProcedureAllowed(const std::string& UserName, const std::string& Procedure) const;

  // ---- Events ---------------------------------------------------------------------------------

  void GetEventNames(std::vector<std::string>& List) const;
  // LastRun starts at 0.
  bool AddEvent(const std::string& Name, const TEventSchedule& Schedule);
  // LastRun stays.
  bool ModifyEvent(const std::string& Name, const TEventSchedule& Schedule);
  bool DeleteEvent(const std::string& Name);
  bool GetEvent(const std::string& Name, TConfigEvent& Event) const;
  // Without saving.
  bool SetEventRunning(const std::string& Name, bool Running);
  // Saves; a failed save is only logged.
  bool SetEventLastRun(const std::string& Name, TDateTime LastRun);

 private:
  // Modified := true and save; raises EConfigurationSave when the save failed.
  void Changed();
  void ApplyDefaults();
  void ClearLists();
  bool CheckDirectory(const std::string& Directory) const;
  void Log(uint8_t Category, const std::string& Message) const;

  // Reads one configuration file into the lists; false with the reason when it cannot.
  bool ReadFile(const std::string& Name, std::string& Failure);
  // The file's bytes for the current settings.
  std::vector<uint8_t> WriteFile() const;

  TDataEngine& engine_;
  TConfigLogProc log_;
  mutable std::recursive_mutex lock_;
  std::string password_;
  std::vector<uint8_t> cipher_;
  std::string fileName_;
  // The file could not be read when it was loaded; its backup is then replaced at most once,
  // by that file.
  bool loadFailed_ = false;
  bool backupReplaced_ = false;
  bool modified_ = false;
  // The text logged for the last save that failed.
  std::string lastSaveFailure_;

  TConfigSettings settings_;
  TConfigNameList<TConfigUser> users_;
  TConfigNameList<TConfigDatabase> databases_;
  TConfigNameList<TConfigProcedure> procedures_;
  TConfigNameList<TConfigEvent> events_;
};

}  // namespace tablestore
