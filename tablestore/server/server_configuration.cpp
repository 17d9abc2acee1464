/*
 * Answers who may connect, log in, open a database or run a procedure, and applies administrators'
 * edits to the settings in memory. Users, databases, procedures and events each sit in a sorted
 * name list, and every database and procedure carries a further list of rights keyed by user name
 * pattern. An edit takes the lock, finds its item, checks the input, alters memory and ends in
 * Changed(), which saves. Edits look a name up exactly apart from case, whereas permission checks
 * match the user's name against the patterns and take the first hit. Connection counts and the
 * running flag of events share these items but change without a save.
 */
#include "tablestore/server/server_configuration.h"

#include <algorithm>

#include "platform/rtl/ansi_text.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

using TConfigGuard = std::lock_guard<std::recursive_mutex>;

// ---- TConfigNameList ----------------------------------------------------------------------------

template <typename T>
size_t TConfigNameList<T>::LowerBound(const std::string& Name) const {
  // The binary search is valid only while entries_ is ordered by this same AnsiCompareText, which
  // is why Add inserts at the position found here. When every name sorts before Name the result
  // equals entries_.size(), so callers test the range before they look at the entry.
  const auto found = std::lower_bound(
      entries_.begin(), entries_.end(), Name,
      [](const Entry& E, const std::string& N) { return AnsiCompareText(E.Name, N) < 0; });
  return static_cast<size_t>(found - entries_.begin());
}

template <typename T>
T* TConfigNameList<T>::Find(const std::string& Name) const {
  const size_t at = LowerBound(Name);
  // The lower bound is merely the place where Name would go, so a second comparison decides
  // whether the entry there really is that name.
  if (at < entries_.size() && AnsiCompareText(entries_[at].Name, Name) == 0) {
    return entries_[at].Item.get();
  }
  return nullptr;
}

template <typename T>
T* TConfigNameList<T>::Add(const std::string& Name, std::unique_ptr<T> Item) {
  const size_t at = LowerBound(Name);
  // On a duplicate, Item still owns the new object and destroys it on return; the entry already
  // present is untouched.
  if (at < entries_.size() && AnsiCompareText(entries_[at].Name, Name) == 0) return nullptr;
  // The raw pointer is taken before the move below, which leaves Item empty.
  T* added = Item.get();
  // Inserting shifts the entries but not the items, which are separate heap objects, so pointers
  // obtained earlier from Find stay valid.
  entries_.insert(entries_.begin() + static_cast<ptrdiff_t>(at), Entry{Name, std::move(Item)});
  return added;
}

template <typename T>
bool TConfigNameList<T>::Remove(const std::string& Name) {
  const size_t at = LowerBound(Name);
  if (at >= entries_.size() || AnsiCompareText(entries_[at].Name, Name) != 0) return false;
  // Erasing the entry destroys its item, so a pointer that Find gave for this name must not be
  // used afterwards.
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
  return true;
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations listed here. A list of a new item type needs its own line.
template class TConfigNameList<TConfigUser>;
template class TConfigNameList<TConfigRights>;
template class TConfigNameList<TConfigDatabase>;
template class TConfigNameList<TConfigProcedure>;
template class TConfigNameList<TConfigEvent>;

namespace {

// Gives the rights of the first pattern that matches and never combines several. If "*" with
// rights 1 sorts ahead of "bob" with rights 3, bob gets 1. A matching entry with rights 0 also
// ends the search, so it can deny what a later pattern would grant.
int32_t FirstMatchingRights(const TConfigNameList<TConfigRights>& Users,
                            const std::string& UserName) {
  for (const auto& entry : Users.Entries()) {
    if (MatchesWildcard(UserName, entry.Name)) return entry.Item->Rights;
  }
  return 0;
}

// An empty pattern list matches nothing.
bool MatchesAny(const std::vector<std::string>& Patterns, const std::string& Address) {
  return std::any_of(Patterns.begin(), Patterns.end(),
                     [&](const std::string& P) { return MatchesWildcard(Address, P); });
}

}  // namespace

std::string ExpandDirectoryName(const std::string& Directory) {
  const std::string path = NormalizePathDelimiters(Directory);
  // A path that starts with a backslash counts as absolute and is returned without the current
  // directory.
  if (!path.empty() && path[0] == '\\') return path;
  // With the current directory "\srv\db", the name "data" becomes "\srv\db\data". An empty name
  // gives the current directory itself with a trailing backslash. The result depends on the
  // current directory at the moment of the call.
  return AddTrailingBackslash(NormalizePathDelimiters(OsGetCurrentDirectory())) + path;
}

int32_t TConfigDatabase::GetUserRights(const std::string& UserName) const {
  return FirstMatchingRights(Users, UserName);
}

int32_t TConfigProcedure::GetUserRights(const std::string& UserName) const {
  return FirstMatchingRights(Users, UserName);
}

// ---- TConfiguration -----------------------------------------------------------------------------

TConfiguration::TConfiguration(TDataEngine& Engine, TConfigLogProc Log)
    : engine_(Engine), log_(std::move(Log)) {
  // TConfigSettings leaves TempDirectory empty, so it is filled here. The address lists stay
  // empty, which means IsAddressAllowed refuses every address until settings are loaded or set.
  settings_.TempDirectory = OsGetTempPath();
  SetPassword(kDefaultConfigPassword);
}

TConfiguration::~TConfiguration() = default;

void TConfiguration::Log(uint8_t Category, const std::string& Message) const {
  // The log procedure may be empty, and calling an empty std::function would throw.
  if (log_) log_(Category, Message);
}

bool TConfiguration::Modified() const {
  TConfigGuard guard(lock_);
  return modified_;
}

// The last step of an edit, run with the caller's lock held. Nothing is rolled back when the save
// fails: after such an exception from AddUser the user exists in memory, and repeating the call
// answers false as a duplicate.
void TConfiguration::Changed() {
  // The flag must be set before saving, because SaveConfiguration writes only when it is set.
  modified_ = true;
  if (!SaveConfiguration()) throw EConfigurationSave(lastSaveFailure_);
}

// Empties the lists but leaves the scalar settings as they are. Connection counts and running
// flags vanish with their items.
void TConfiguration::ClearLists() {
  settings_.AllowedAddresses.clear();
  settings_.BlockedAddresses.clear();
  users_.Clear();
  databases_.Clear();
  procedures_.Clear();
  events_.Clear();
}

// Resets settings and lists without taking the lock or touching modified_, so both are up to the
// caller.
void TConfiguration::ApplyDefaults() {
  ClearLists();
  settings_ = TConfigSettings();
  // The fresh settings have an empty TempDirectory and, as in the constructor, need the system's.
  settings_.TempDirectory = OsGetTempPath();
  // Without this pattern the allowed list would be empty and every client address would be
  // refused.
  settings_.AllowedAddresses.push_back("*");
  // The user list was just cleared, so this account is the only one that can log in and administer
  // a server running on the defaults.
  auto admin = std::make_unique<TConfigUser>();
  admin->Title = kDefaultAdminTitle;
  admin->Password = kDefaultAdminPassword;
  admin->Description = kDefaultAdminDescription;
  admin->Administrator = true;
  admin->MaxConnections = kDefaultUserMaxConnections;
  users_.Add(kDefaultAdminName, std::move(admin));
}

void TConfiguration::CheckTempDirectory() {
  TConfigGuard guard(lock_);
  if (OsDirectoryExists(settings_.TempDirectory)) return;
  // The fallback replaces the setting in memory only; modified_ is not set, so the substitution by
  // itself causes no save.
  if (!OsForceDirectories(settings_.TempDirectory)) settings_.TempDirectory = OsGetTempPath();
}

// ---- General settings ---------------------------------------------------------------------------

TConfigSettings TConfiguration::GetConfig() const {
  TConfigGuard guard(lock_);
  return settings_;
}

// Replaces the whole block, including both address lists and MaxWaitingPerAddress. A caller that
// wants to change one value should start from the copy that GetConfig returns, or the other fields
// are overwritten.
void TConfiguration::SetConfig(const TConfigSettings& Settings) {
  TConfigGuard guard(lock_);
  settings_ = Settings;
  Changed();
}

bool TConfiguration::DenyLogins() const {
  TConfigGuard guard(lock_);
  return settings_.DenyLogins;
}

uint16_t TConfiguration::MaxConnections() const {
  TConfigGuard guard(lock_);
  return settings_.MaxConnections;
}

uint16_t TConfiguration::ConnectionTimeout() const {
  TConfigGuard guard(lock_);
  return settings_.ConnectionTimeout;
}

uint16_t TConfiguration::DeadSessionInterval() const {
  TConfigGuard guard(lock_);
  return settings_.DeadSessionInterval;
}

uint16_t TConfiguration::DeadSessionExpiry() const {
  TConfigGuard guard(lock_);
  return settings_.DeadSessionExpiry;
}

uint16_t TConfiguration::MaxWaitingPerAddress() const {
  TConfigGuard guard(lock_);
  return settings_.MaxWaitingPerAddress;
}

uint16_t TConfiguration::MaxDeadSessions() const {
  TConfigGuard guard(lock_);
  return settings_.MaxDeadSessions;
}

std::string TConfiguration::TempDirectory() const {
  TConfigGuard guard(lock_);
  // The string is copied while the lock is still held, so a concurrent SetConfig cannot change it
  // under the caller.
  return settings_.TempDirectory;
}

// ---- Connections and logins ---------------------------------------------------------------------

bool TConfiguration::IsAddressAllowed(const std::string& Address) const {
  TConfigGuard guard(lock_);
  return MatchesAny(settings_.AllowedAddresses, Address) &&
         !MatchesAny(settings_.BlockedAddresses, Address);
}

// The user name is found ignoring case but the password must match exactly. An unknown user and a
// wrong password give the same answer.
bool TConfiguration::CheckPassword(const std::string& UserName, const std::string& Password) const {
  TConfigGuard guard(lock_);
  const TConfigUser* user = users_.Find(UserName);
  return user != nullptr && user->Password == Password;
}

bool TConfiguration::IsAdministrator(const std::string& UserName) const {
  // Permission checks in this class call this method while they already hold the lock, which works
  // only because the mutex is re-entrant.
  TConfigGuard guard(lock_);
  const TConfigUser* user = users_.Find(UserName);
  return user != nullptr && user->Administrator;
}

// Reserves one connection; each success needs a later DecUserConnections. Test and increment
// happen under one lock, so two logins cannot both take the last place.
bool TConfiguration::IncUserConnections(const std::string& UserName) {
  TConfigGuard guard(lock_);
  TConfigUser* user = users_.Find(UserName);
  // The sum is computed as int, so it cannot wrap at 65535. With a limit of 5 and 4 held, 5 > 5 is
  // false and the connection is granted; the next one gives 6 > 5 and is refused. A limit of 0
  // refuses every connection.
  if (user == nullptr || user->Connections + 1 > user->MaxConnections) return false;
  ++user->Connections;
  return true;
}

void TConfiguration::DecUserConnections(const std::string& UserName) {
  TConfigGuard guard(lock_);
  TConfigUser* user = users_.Find(UserName);
  // A user deleted while connected is simply ignored. One deleted and added again starts at 0,
  // where an unchecked decrement would wrap the unsigned count to 65535.
  if (user != nullptr && user->Connections > 0) --user->Connections;
}

int32_t TConfiguration::UserConnections(const std::string& UserName) const {
  TConfigGuard guard(lock_);
  const TConfigUser* user = users_.Find(UserName);
  return user == nullptr ? -1 : user->Connections;
}

// ---- Users --------------------------------------------------------------------------------------

void TConfiguration::GetUserNames(std::vector<std::string>& List) const {
  TConfigGuard guard(lock_);
  // Names are appended in sorted order; whatever List already holds is kept.
  users_.AppendNames(List);
}

bool TConfiguration::AddUser(const std::string& Name, const std::string& Password,
                             uint16_t MaxConnections, bool Administrator,
                             const std::string& Description) {
  TConfigGuard guard(lock_);
  // Checked first so that a duplicate neither builds an item nor triggers a save. The lock is held
  // throughout, so the Add below cannot meet a duplicate.
  if (users_.Find(Name) != nullptr) return false;
  auto user = std::make_unique<TConfigUser>();
  user->Password = Password;
  user->MaxConnections = MaxConnections;
  user->Administrator = Administrator;
  user->Description = Description;
  users_.Add(Name, std::move(user));
  Changed();
  return true;
}

bool TConfiguration::ModifyUser(const std::string& Name, const std::string& Password,
                                uint16_t MaxConnections, bool Administrator,
                                const std::string& Description) {
  TConfigGuard guard(lock_);
  TConfigUser* user = users_.Find(Name);
  if (user == nullptr) return false;
  // The fields are changed in place, so the title and the current connection count survive. A
  // limit lowered below that count closes nothing here; it only makes IncUserConnections refuse
  // until enough connections end.
  user->Password = Password;
  user->MaxConnections = MaxConnections;
  user->Administrator = Administrator;
  user->Description = Description;
  Changed();
  return true;
}

bool TConfiguration::SetUserPassword(const std::string& Name, const std::string& Password) {
  TConfigGuard guard(lock_);
  TConfigUser* user = users_.Find(Name);
  if (user == nullptr) return false;
  user->Password = Password;
  Changed();
  return true;
}

bool TConfiguration::DeleteUser(const std::string& Name) {
  TConfigGuard guard(lock_);
  // Only the account goes. Rights entries in databases and procedures are independent name
  // patterns and stay.
  if (!users_.Remove(Name)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetUser(const std::string& Name, std::string& Password,
                             std::string& Description, bool& Administrator,
                             uint16_t& MaxConnections) const {
  TConfigGuard guard(lock_);
  const TConfigUser* user = users_.Find(Name);
  // On false the output parameters keep the values the caller passed in.
  if (user == nullptr) return false;
  Password = user->Password;
  Description = user->Description;
  Administrator = user->Administrator;
  MaxConnections = user->MaxConnections;
  return true;
}

// ---- Databases ----------------------------------------------------------------------------------

int32_t TConfiguration::AllRights() {
  // Sets every bit from 0 up to RightRestore. With RightRestore at 10 this is (1 << 11) - 1 =
  // 2047.
  return (int32_t(1) << (RightRestore + 1)) - 1;
}

void TConfiguration::GetDatabaseNames(const std::string& UserName, bool OnlyReadable,
                                      std::vector<std::string>& List) const {
  TConfigGuard guard(lock_);
  // Worked out once, so that the rights patterns are evaluated only when the result really has to
  // be filtered.
  const bool all = !OnlyReadable || IsAdministrator(UserName);
  for (const auto& entry : databases_.Entries()) {
    if (all || (entry.Item->GetUserRights(UserName) & RightBit(RightRead)) != 0) {
      List.push_back(entry.Name);
    }
  }
}

// This is more than a test: a missing directory is created. An empty name passes without touching
// the disk.
bool TConfiguration::CheckDirectory(const std::string& Directory) const {
  if (Directory.empty()) return true;
  const std::string full = ExpandDirectoryName(Directory);
  return OsDirectoryExists(full) || OsForceDirectories(full);
}

bool TConfiguration::AddDatabase(const std::string& Name, const std::string& Description,
                                 bool& DirectoryInvalid, const std::string& Directory) {
  TConfigGuard guard(lock_);
  DirectoryInvalid = false;
  // The name is checked before the directory, so a duplicate creates no directory.
  // DirectoryInvalid tells the two causes of false apart: it stays false for a duplicate and is
  // true for a directory that could not be created.
  if (databases_.Find(Name) != nullptr) return false;
  DirectoryInvalid = !CheckDirectory(Directory);
  if (DirectoryInvalid) return false;
  auto database = std::make_unique<TConfigDatabase>();
  database->Description = Description;
  // The path is stored unexpanded, so a relative one is resolved by GetDatabasePath at each call.
  database->Directory = NormalizePathDelimiters(Directory);
  databases_.Add(Name, std::move(database));
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabase(const std::string& Name, const std::string& Description,
                                    bool& DirectoryInvalid, const std::string& Directory) {
  TConfigGuard guard(lock_);
  DirectoryInvalid = false;
  TConfigDatabase* database = databases_.Find(Name);
  if (database == nullptr) return false;
  // Validation comes before the first assignment, so a bad directory leaves the description
  // unchanged too.
  DirectoryInvalid = !CheckDirectory(Directory);
  if (DirectoryInvalid) return false;
  database->Description = Description;
  database->Directory = NormalizePathDelimiters(Directory);
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabase(const std::string& Name) {
  TConfigGuard guard(lock_);
  // Drops the entry together with its rights list; the directory on disk is not touched.
  if (!databases_.Remove(Name)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetDatabase(const std::string& Name, std::string& Description,
                                 std::string& Directory) const {
  TConfigGuard guard(lock_);
  const TConfigDatabase* database = databases_.Find(Name);
  if (database == nullptr) return false;
  Description = database->Description;
  // This is the directory as stored; GetDatabasePath gives the expanded one.
  Directory = database->Directory;
  return true;
}

bool TConfiguration::GetDatabaseUserNames(const std::string& Name,
                                          std::vector<std::string>& List) const {
  TConfigGuard guard(lock_);
  const TConfigDatabase* database = databases_.Find(Name);
  if (database == nullptr) return false;
  // These names are the patterns as entered, not the accounts they match.
  database->Users.AppendNames(List);
  return true;
}

namespace {

// User may be a pattern. Its place in the list follows from the sort order, not from the order of
// adding, and that place decides which pattern wins in FirstMatchingRights.
bool AddRightsEntry(TConfigNameList<TConfigRights>& Users, const std::string& User,
                    int32_t Rights) {
  auto entry = std::make_unique<TConfigRights>();
  entry->Rights = Rights;
  return Users.Add(User, std::move(entry)) != nullptr;
}

// Finds the entry by its own text without applying wildcards: the entry "*" is reached only by the
// name "*". The new rights replace the old ones and are not merged with them.
bool SetRightsEntry(TConfigNameList<TConfigRights>& Users, const std::string& User,
                    int32_t Rights) {
  TConfigRights* entry = Users.Find(User);
  if (entry == nullptr) return false;
  entry->Rights = Rights;
  return true;
}

bool GetRightsEntry(const TConfigNameList<TConfigRights>& Users, const std::string& User,
                    int32_t& Rights) {
  const TConfigRights* entry = Users.Find(User);
  if (entry == nullptr) return false;
  Rights = entry->Rights;
  return true;
}

}  // namespace

bool TConfiguration::AddDatabaseUser(const std::string& Database, const std::string& User,
                                     int32_t Rights) {
  TConfigGuard guard(lock_);
  TConfigDatabase* database = databases_.Find(Database);
  // An unknown database and a user already listed both give false; the left test must come first,
  // since it guards the null pointer.
  if (database == nullptr || !AddRightsEntry(database->Users, User, Rights)) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabaseUser(const std::string& Database, const std::string& User,
                                        int32_t Rights) {
  TConfigGuard guard(lock_);
  TConfigDatabase* database = databases_.Find(Database);
  if (database == nullptr || !SetRightsEntry(database->Users, User, Rights)) return false;
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabaseUser(const std::string& Database, const std::string& User) {
  TConfigGuard guard(lock_);
  TConfigDatabase* database = databases_.Find(Database);
  if (database == nullptr || !database->Users.Remove(User)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetDatabaseUser(const std::string& Database, const std::string& User,
                                     int32_t& Rights) const {
  TConfigGuard guard(lock_);
  const TConfigDatabase* database = databases_.Find(Database);
  // Reports what this one entry holds, which can differ from the effective rights that
  // GetDatabaseRights works out through the patterns.
  return database != nullptr && GetRightsEntry(database->Users, User, Rights);
}

bool TConfiguration::GetDatabasePath(const std::string& UserName, const std::string& Name,
                                     std::string& Directory) const {
  TConfigGuard guard(lock_);
  const TConfigDatabase* database = databases_.Find(Name);
  if (database == nullptr) return false;
  // Administrators skip the rights list altogether. For others, a database they may not read gives
  // the same false as an unknown one.
  if (!IsAdministrator(UserName) &&
      (database->GetUserRights(UserName) & RightBit(RightRead)) == 0) {
    return false;
  }
  Directory = ExpandDirectoryName(database->Directory);
  return true;
}

int32_t TConfiguration::GetDatabaseRights(const std::string& UserName,
                                          const std::string& Name) const {
  TConfigGuard guard(lock_);
  // Administrators are answered before the lookup, so they get AllRights() even for a name that is
  // not configured, where others get 0.
  if (IsAdministrator(UserName)) return AllRights();
  const TConfigDatabase* database = databases_.Find(Name);
  return database == nullptr ? 0 : database->GetUserRights(UserName);
}

// ---- Procedures ---------------------------------------------------------------------------------

void TConfiguration::GetProcedureNames(const std::string& UserName, bool OnlyAllowed,
                                       std::vector<std::string>& List) const {
  TConfigGuard guard(lock_);
  const bool all = !OnlyAllowed || IsAdministrator(UserName);
  for (const auto& entry : procedures_.Entries()) {
    // RightExecute is number 0 of the procedure rights, and database rights are numbered from 0 as
    // well, so a mask from one kind must not be tested against the other.
    if (all || (entry.Item->GetUserRights(UserName) & RightBit(RightExecute)) != 0) {
      List.push_back(entry.Name);
    }
  }
}

bool TConfiguration::AddProcedure(const std::string& Name, const std::string& Description) {
  TConfigGuard guard(lock_);
  if (procedures_.Find(Name) != nullptr) return false;
  auto procedure = std::make_unique<TConfigProcedure>();
  procedure->Description = Description;
  procedures_.Add(Name, std::move(procedure));
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedure(const std::string& Name, const std::string& Description) {
  TConfigGuard guard(lock_);
  TConfigProcedure* procedure = procedures_.Find(Name);
  if (procedure == nullptr) return false;
  procedure->Description = Description;
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedure(const std::string& Name) {
  TConfigGuard guard(lock_);
  // The procedure's rights list is destroyed with it, so adding the same name again starts with no
  // users.
  if (!procedures_.Remove(Name)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedure(const std::string& Name, std::string& Description) const {
  TConfigGuard guard(lock_);
  const TConfigProcedure* procedure = procedures_.Find(Name);
  if (procedure == nullptr) return false;
  Description = procedure->Description;
  return true;
}

bool TConfiguration::GetProcedureUserNames(const std::string& Name,
                                           std::vector<std::string>& List) const {
  TConfigGuard guard(lock_);
  const TConfigProcedure* procedure = procedures_.Find(Name);
  if (procedure == nullptr) return false;
  procedure->Users.AppendNames(List);
  return true;
}

bool TConfiguration::AddProcedureUser(const std::string& Procedure, const std::string& User,
                                      int32_t Rights) {
  TConfigGuard guard(lock_);
  TConfigProcedure* procedure = procedures_.Find(Procedure);
  if (procedure == nullptr || !AddRightsEntry(procedure->Users, User, Rights)) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedureUser(const std::string& Procedure, const std::string& User,
                                         int32_t Rights) {
  TConfigGuard guard(lock_);
  TConfigProcedure* procedure = procedures_.Find(Procedure);
  if (procedure == nullptr || !SetRightsEntry(procedure->Users, User, Rights)) return false;
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedureUser(const std::string& Procedure, const std::string& User) {
  TConfigGuard guard(lock_);
  TConfigProcedure* procedure = procedures_.Find(Procedure);
  if (procedure == nullptr || !procedure->Users.Remove(User)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedureUser(const std::string& Procedure, const std::string& User,
                                      int32_t& Rights) const {
  TConfigGuard guard(lock_);
  const TConfigProcedure* procedure = procedures_.Find(Procedure);
  return procedure != nullptr && GetRightsEntry(procedure->Users, User, Rights);
}

bool TConfiguration::IsProcedureAllowed(const std::string& UserName,
                                        const std::string& Procedure) const {
  TConfigGuard guard(lock_);
  const TConfigProcedure* procedure = procedures_.Find(Procedure);
  // Here the lookup precedes the administrator test, unlike GetDatabaseRights, so an unknown
  // procedure is refused to administrators too.
  if (procedure == nullptr) return false;
  if (IsAdministrator(UserName)) return true;
  return (procedure->GetUserRights(UserName) & RightBit(RightExecute)) != 0;
}

// ---- Events -------------------------------------------------------------------------------------

void TConfiguration::GetEventNames(std::vector<std::string>& List) const {
  TConfigGuard guard(lock_);
  events_.AppendNames(List);
}

bool TConfiguration::AddEvent(const std::string& Name, const TEventSchedule& Schedule) {
  TConfigGuard guard(lock_);
  if (events_.Find(Name) != nullptr) return false;
  auto event = std::make_unique<TConfigEvent>();
  event->Schedule = Schedule;
  events_.Add(Name, std::move(event));
  Changed();
  return true;
}

bool TConfiguration::ModifyEvent(const std::string& Name, const TEventSchedule& Schedule) {
  TConfigGuard guard(lock_);
  TConfigEvent* event = events_.Find(Name);
  if (event == nullptr) return false;
  // Only the timetable is replaced; LastRun and Running stay, so an edit during a run does not
  // clear the running flag.
  event->Schedule = Schedule;
  Changed();
  return true;
}

bool TConfiguration::DeleteEvent(const std::string& Name) {
  TConfigGuard guard(lock_);
  if (!events_.Remove(Name)) return false;
  Changed();
  return true;
}

bool TConfiguration::GetEvent(const std::string& Name, TConfigEvent& Event) const {
  TConfigGuard guard(lock_);
  const TConfigEvent* event = events_.Find(Name);
  if (event == nullptr) return false;
  // The caller gets a copy of the whole record, which later changes to the event do not reach.
  Event = *event;
  return true;
}

bool TConfiguration::SetEventRunning(const std::string& Name, bool Running) {
  TConfigGuard guard(lock_);
  TConfigEvent* event = events_.Find(Name);
  if (event == nullptr) return false;
  // The flag is not stored in the file, so neither modified_ nor a save is needed.
  event->Running = Running;
  return true;
}

bool TConfiguration::SetEventLastRun(const std::string& Name, TDateTime LastRun) {
  TConfigGuard guard(lock_);
  TConfigEvent* event = events_.Find(Name);
  if (event == nullptr) return false;
  event->LastRun = LastRun;
  // Changed() is avoided because it would throw when the save fails. The flag still has to be set
  // here, or SaveConfiguration would write nothing.
  modified_ = true;
  SaveConfiguration();
  // True means only that the event exists; it says nothing about whether the save succeeded.
  return true;
}

}  // namespace tablestore
