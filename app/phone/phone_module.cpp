#include "app/phone/phone_module.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/phone/data_module_phone.h"
#include "general/activity_log.h"
#include "general/data_folder.h"
#include "general/file_utils.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "general/system_info.h"
#include "general/text_utils.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/native_path.h"
#include "platform/rtl/numbers.h"
#include "platform/ui/ui.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace app {

TPhoneModule* PhoneModule = nullptr;

namespace {

const char kPhone[] = "Phone";
const char kCountryQuery[] =
    "select DialingCode,CountryCode from Country where CountryCode = :CountryCode";
const char kCountPhoneCodes[] = "select count (*) from phoneCodes";

// The fields and indexes of a table the database does not hold yet.
void DefineTable(TStoreTable& Table) {
  tablestore::TStoreFieldDefs& fields = Table.FieldDefs();
  tablestore::TStoreIndexDefs& indexes = Table.IndexDefs();
  fields.Clear();
  indexes.Clear();
  const std::string name = Table.TableName();
  if (name == "Country") {
    fields.Add(0, "CountryCode", ftString, 2, true);
    fields.Add(0, "CountryName", ftString, 60, true);
    fields.Add(0, "DialingCode", ftString, 10, false);
    fields.Add(0, "Currency", ftString, 2, false);
    fields.Add(0, "Comments", ftString, 60, false);
    indexes.Add("", "CountryCode", tablestore::icNone, {}, TIndexOptions{ixPrimary, ixUnique});
    indexes.Add("CountryNamex", "CountryName");
  } else if (name == "StateCodes") {
    fields.Add(0, "Abbreviation", ftString, 2, false);
    fields.Add(0, "State", ftString, 40, false);
    indexes.Add("", "Abbreviation", tablestore::icNone, {}, TIndexOptions{ixPrimary, ixUnique});
    indexes.Add("Statex", "State");
  } else if (name == "LocalPhone") {
    fields.Add(0, "LocalAreaCode", ftString, 3, true);
  } else if (name == "PhoneTime") {
    fields.Add(0, "SeqNo", ftInteger, 0, true);
    fields.Add(0, "Minutes", ftSmallint, 0, false);
    fields.Add(0, "Husband", ftBoolean, 0, false);
    fields.Add(0, "Weekday", ftBoolean, 0, false);
    fields.Add(0, "Comments", ftString, 30, false);
    fields.Add(0, "CallDate", ftDate, 0, true);
    // Unique, so that a number another copy of the program posted a moment before is refused
    // and the next one taken (PostPhoneTime).
    indexes.Add("", "SeqNo", tablestore::icNone, {}, TIndexOptions{ixPrimary, ixUnique});
    indexes.Add("datex_PhoneTime", "CallDate");
  } else if (name == "PhoneCodes") {
    fields.Add(0, "PhoneCodesID", ftAutoInc, 0, false);
    fields.Add(0, "LongDistance", ftString, 3, false);
    fields.Add(0, "International", ftString, 5, false);
    fields.Add(0, "LocalAreaCode", ftString, 3, false);
    fields.Add(0, "Outside", ftString, 4, false);
    fields.Add(0, "CancelCallWait", ftString, 5, false);
    fields.Add(0, "Zip", ftString, 5, false);
    fields.Add(0, "NoRetriesBusy", ftWord, 0, false);
    fields.Add(0, "RetryEveryNSec", ftWord, 0, false);
    fields.Add(0, "Pword1", ftString, 9, false);
    fields.Add(0, "Pword2", ftString, 9, false);
    fields.Add(0, "Pword3", ftString, 9, false);
    fields.Add(0, "SocialSecurityNumber", ftString, 11, false);
    fields.Add(0, "Access", ftString, 15, false);
    fields.Add(0, "HomePhone", ftString, 14, false);
    fields.Add(0, "AreaDigit", ftWord, 0, false);
    fields.Add(0, "Notes", ftMemo, 0, false);
    indexes.Add("", "PhoneCodesID", tablestore::icNone, {}, TIndexOptions{ixPrimary, ixUnique});
  } else if (name == "PhoneNumbers") {
    fields.Add(0, "PhoneNumber", ftString, 12, true);
    fields.Add(0, "Name", ftString, 30, false);
    fields.Add(0, "PhoneType", ftString, 1, false);
    fields.Add(0, "Valid", ftBoolean, 0, false);
    fields.Add(0, "Memo", ftMemo, 0, false);
  }
}

std::string Text(TDataSet& DataSet, const char* Field) {
  return DataSet.FieldByName(Field)->AsString();
}

int32_t Number(TDataSet& DataSet, const char* Field) {
  TField* field = DataSet.FieldByName(Field);
  return field->IsNull() ? 0 : field->AsInteger();
}

// A table whose row deletions go through Guard, which is handed the deletion itself: what must
// hold when a row goes is checked and the row deleted under one hold of the table.
class TGuardedDeleteTable : public TStoreTable {
 public:
  using TStoreTable::TStoreTable;
  std::function<void(const std::function<void()>& Delete)> Guard;

 protected:
  void InternalDelete() override {
    if (!Guard) {
      TStoreTable::InternalDelete();
      return;
    }
    Guard([this] { TStoreTable::InternalDelete(); });
  }
};

// The default database folder is in force: neither a stored folder nor a chosen one is kept.
void ForgetDatabaseFolder() {
  general::AppIni->DeleteKey("Main", "Database_directory");
  general::AppIni->DeleteKey("Main", "Database_directory_chosen");
}

}  // namespace

TPhoneModule::TPhoneModule(TDataModulePhone& Telephony)
    : TComponent(nullptr), telephony_(Telephony) {
  tablestore::StartStoreComponents();
  try {
    StoreSession1 = new tablestore::TStoreSession(this);
    StoreSession1->SetName("StoreSession1");
    StoreSession1->SetSessionType(tablestore::stLocal);
    StoreSession1->SetLockProtocol(tablestore::lpPessimistic);
    StoreSession1->SetLockRetryCount(15);
    StoreSession1->SetLockWaitTime(100);
    StoreSession1->SetProgressSteps(20);
    // The module keeps its tables open (a prepared query keeps Country open beside its table),
    // so a later opening is never a table's first and no cache miss need come: every read checks
    // the files for what other sessions and other copies of the program wrote meanwhile.
    StoreSession1->SetStrictChangeDetection(true);
    // Query results and rebuilt tables are work files of this run: never in the directory the
    // program happened to start in.
    StoreSession1->SetPrivateDir(std::filesystem::temp_directory_path().string());
    StoreSession1->SetAutoSessionName(true);
    StoreDatabase1 = new tablestore::TStoreDatabase(this);
    StoreDatabase1->SetName("StoreDatabase1");
    StoreDatabase1->SetDatabaseName("Dozavodir");
    auto table = [this](const char* Component, const char* Name, TStoreTable* Made = nullptr) {
      auto* made = Made != nullptr ? Made : new TStoreTable(this);
      made->SetName(Component);
      made->SetSessionName(StoreSession1->SessionName());
      made->SetDatabaseName("Dozavodir");
      made->SetTableName(Name);
      return made;
    };
    StoreCountry = table("StoreCountry", "Country");
    StoreStateCodes = table("StoreStateCodes", "StateCodes");
    StoreLocalPhone = table("StoreLocalPhone", "LocalPhone");
    StorePhoneTime = table("StorePhoneTime", "PhoneTime");
    auto* dialCodes = new TGuardedDeleteTable(this);
    dialCodes->Guard = [this](const std::function<void()>& Delete) { DeleteDialCodes(Delete); };
    StorePhoneCodes = table("StorePhoneCodes", "PhoneCodes", dialCodes);
    StorePhoneNumbers = table("StorePhoneNumbers", "PhoneNumbers");
    auto query = [this](const char* Component) {
      auto* made = new TStoreQuery(this);
      made->SetName(Component);
      made->SetSessionName(StoreSession1->SessionName());
      made->SetDatabaseName("Dozavodir");
      return made;
    };
    StoreQuery1 = query("StoreQuery1");
    StoreQuery1->SetRequestLive(true);
    StoreQueryCountry = query("StoreQueryCountry");
    StoreQueryPhoneCodes = query("StoreQueryPhoneCodes");
    StoreQueryPhoneCodes->SetParamCheck(false);
    StoreQueryPhoneCodes->SQL().SetText(kCountPhoneCodes);
    lumCountry = new TlumMemTable(this);
    lumCountry->SetName("lumCountry");
    lumCountry->FieldDefs().Add("CountryCode", ftString, 2);
    lumCountry->FieldDefs().Add("CountryName", ftString, 60);
    lumCountry->FieldDefs().Add("DialingCode", ftString, 10);
    lumCountry->FieldDefs().Add("Currency", ftString, 2);
    lumCountry->FieldDefs().Add("Comments", ftString, 60);
    auto source = [this](const char* Component, TDataSet* DataSet) {
      auto* made = new TDataSource(this);
      made->SetName(Component);
      made->SetDataSet(DataSet);
      return made;
    };
    dsCountry = source("dsCountry", StoreCountry);
    dsStateCodes = source("dsStateCodes", StoreStateCodes);
    dsPhoneTime = source("dsPhoneTime", StorePhoneTime);
    dsPhoneCodes = source("dsPhoneCodes", StorePhoneCodes);
    dsLocalPhone = source("dsLocalPhone", StoreLocalPhone);
    StorePhoneTime->OnNewRecord = [this](TDataSet*) { PhoneTimeNewRecord(); };
    StorePhoneCodes->BeforeDelete = [this](TDataSet*) { PhoneCodesBeforeDelete(); };

    ConnectDatabase();
    ClearDialCodes();
    lumCountry->AddIndex("CountryCodex", "CountryCode:L", {});
    lumCountry->SetIndexName("CountryCodex");
    OpenTables(true);
    LoadDialCodes();
    set_param(*StoreQueryCountry, kCountryQuery);
  } catch (...) {
    Destroying();
    DestroyComponents();
    tablestore::StopStoreComponents();
    throw;
  }
  PhoneModule = this;
}

TPhoneModule::~TPhoneModule() {
  if (PhoneModule == this) PhoneModule = nullptr;
  try {
    ClearDialCodes();
    OpenTables(false);
  } catch (...) {
    // Closing what is left cannot be refused; the components go with the module.
  }
  Destroying();
  DestroyComponents();
  tablestore::StopStoreComponents();
}

std::vector<TStoreTable*> TPhoneModule::Tables() const {
  return {StoreCountry,   StoreStateCodes, StoreLocalPhone,
          StorePhoneTime, StorePhoneCodes, StorePhoneNumbers};
}

// --- Connecting ---

void TPhoneModule::ConnectDatabase() {
  const std::string fallback = general::AppDir + kTablesFolder;
  const general::TStoredDatabaseFolder stored = general::ReadStoredDatabaseFolder(
      general::AppIni->ReadString("Main", "Database_directory", ""), general::AppDir,
      general::ProgramBaseName() + ".ini",
      general::AppIni->ReadString("Main", "Database_directory_chosen", ""));
  // The default folder is never stored: a copy of the data folder then posts into its own
  // tables, not into those of the folder it was copied from.
  if (stored.Default) ForgetDatabaseFolder();
  std::string folder = stored.Default ? fallback : stored.Folder;
  if (!stored.OtherDataFolder.empty()) folder = ChooseTablesOfCopy(stored.Folder, fallback);
  if (!general::DirectoryExists(folder)) {
    general::LogActivity("Database directory does not exist! " + fallback);
    general::WarningBeep();
    ForgetDatabaseFolder();
    folder = fallback;
    // The first run: the tables are made below in a directory of their own.
    std::error_code error;
    std::filesystem::create_directories(NativeFileName(folder), error);
  }
  Connect(NativeFileName(folder));
}

std::string TPhoneModule::ChooseTablesOfCopy(const std::string& Other, const std::string& Own) {
  const std::string ownItem = "This data folder's tables: " + Own;
  const std::string otherItem = "The tables the settings name: " + Other;
  std::string choice = ownItem;
  Ui().ChooseFromList("The settings name another data folder's tables. Which tables to use?",
                      {ownItem, otherItem}, choice);
  if (choice == otherItem) {
    // Kept as chosen: the question is not asked again.
    general::AppIni->WriteString("Main", "Database_directory_chosen", Other);
    general::LogActivity(
        "Database directory of another data folder kept as the settings name it: " + Other);
    return Other;
  }
  ForgetDatabaseFolder();
  general::LogActivity(
      "Database directory " + Other +
      " belongs to another data folder; this data folder's tables are used: " + Own);
  return Own;
}

void TPhoneModule::ConnectDatabaseTo(const std::string& Folder) {
  if (!general::DirectoryExists(Folder)) {
    throw Exception("Database directory does not exist! " + Folder);
  }
  OpenTables(false);
  Connect(Folder);
  OpenTables(true);
  LoadDialCodes();
}

void TPhoneModule::Connect(const std::string& Folder) {
  StoreDatabase1->Close();
  StoreSession1->Close();
  directory_.clear();
  StoreDatabase1->SetDirectory(Folder);
  StoreSession1->SetActive(true);
  std::string password;
  StoreSession1->AddPassword(general::TableStorePassword(password));
  StoreSession1->Open();
  StoreDatabase1->Open();
  directory_ = Folder;
  for (TStoreTable* table : Tables()) {
    if (table->Exists() && table->GetVersion() == "3.00") table->UpgradeTable();
  }
  CreateMissingTables();
}

std::string TPhoneModule::DatabaseDirectory() const {
  return directory_;
}

void TPhoneModule::CreateMissingTables() {
  for (TStoreTable* table : Tables()) {
    if (table->Exists()) continue;
    DefineTable(*table);
    table->CreateTable({});
    table->FieldDefs().Clear();
    table->IndexDefs().Clear();
    if (table == StorePhoneCodes) AddEmptyDialCodes();
  }
}

void TPhoneModule::AddEmptyDialCodes() {
  // Without a row the dial-parameter window could never add one: OpenDialCodes closes an
  // empty PhoneCodes.
  bool wasOpen = StorePhoneCodes->Active();
  if (!wasOpen) StorePhoneCodes->Open();
  if (StorePhoneCodes->IsEmpty()) {
    StorePhoneCodes->Append();
    StorePhoneCodes->FieldByName("AreaDigit")->SetAsInteger(3);
    StorePhoneCodes->Post();
  }
  if (!wasOpen) StorePhoneCodes->Close();
}

// --- Tables ---

void TPhoneModule::OpenTables(bool Open) {
  if (Open) {
    for (TStoreTable* table : Tables()) {
      ClearTableFilter(*table);
      table->Open();
    }
    lumCountry->Open();
    return;
  }
  for (TStoreTable* table : Tables()) table->Close();
  lumCountry->Close();
  for (TStoreQuery* query : {StoreQuery1, StoreQueryCountry, StoreQueryPhoneCodes}) {
    query->Close();
    query->UnPrepare();
  }
}

void TPhoneModule::FlushTables() {
  for (TStoreTable* table : Tables()) {
    if (table->Active()) table->FlushBuffers();
  }
}

void TPhoneModule::HoldTablesWhile(const std::function<void()>& Work) {
  tablestore::TDataDirectory* database = StoreDatabase1->EngineDatabase();
  if (database == nullptr) throw Exception("The tables are not connected");
  database->HoldTablesUnchanged(Work);
}

bool TPhoneModule::OptimizeTables() {
  bool result = false;
  // A table that raised was not optimized: the run as a whole failed, whatever came after.
  bool failed = false;
  OpenTables(false);
  for (TStoreTable* table : Tables()) {
    const std::string name = table->TableName();
    try {
      general::LogActivity("Optimizing " + name);
      if (table->VerifyTable()) {
        table->OptimizeTable("", true);
        general::LogActivity("Table Optimized: " + name);
        result = true;
        continue;
      }
      table->RepairTable(true);
      if (!table->VerifyTable()) {
        result = false;
        general::WarningBeep();
        general::LogActivity("Repair error, table: " + name + " Unable to repair!");
        break;
      }
      general::LogActivity("Verify error, table: " + name + " Repaired");
      table->OptimizeTable("", true);
    } catch (const std::exception&) {
      failed = true;
      general::LogAndShowError("Unable to optimize. Be sure other apps are closed!");
    }
  }
  OpenTables(true);
  return result && !failed;
}

bool TPhoneModule::EmptyPhoneTables() {
  bool emptied = true;
  try {
    OpenTables(false);
    StoreDatabase1->CloseDataSets();
    for (TStoreTable* table : Tables()) {
      const std::string name = table->TableName();
      if (name == "Country" || name == "StateCodes") continue;
      table->EmptyTable();
    }
    AddEmptyDialCodes();
  } catch (const std::exception&) {
    emptied = false;
  }
  // Reopened in every case: a closed table would make every later lookup raise.
  try {
    OpenTables(true);
    LoadDialCodes();
  } catch (const std::exception&) {
    emptied = false;
  }
  if (!emptied) general::LogAndShowError("Error in emptying phone tables!");
  return emptied;
}

// --- Dial parameters ---

bool TPhoneModule::OpenDialCodes() {
  int32_t id = general::AppIni->ReadInteger(kPhone, "Phone_ID", 1);
  if (!StorePhoneCodes->Active()) StorePhoneCodes->Open();
  if (StorePhoneCodes->FindKey({Variant(id)})) return true;
  if (FirstRecord(*StorePhoneCodes)) return true;
  StorePhoneCodes->Close();
  return false;
}

bool TPhoneModule::LoadDialCodes() {
  bool found = OpenDialCodes();
  ClearDialCodes();
  if (!found) return false;
  try {
    TDataSet& codes = *StorePhoneCodes;
    dialCodes_.AreaDigit = Number(codes, "AreaDigit");
    dialCodes_.LongDistance = Text(codes, "LongDistance");
    dialCodes_.HomePhone = Text(codes, "HomePhone");
    dialCodes_.Access = Text(codes, "Access");
    dialCodes_.International = Text(codes, "International");
    dialCodes_.LocalAreaCode = Text(codes, "LocalAreaCode");
    dialCodes_.Outside = Text(codes, "Outside");
    dialCodes_.CancelCallWait = Text(codes, "CancelCallWait");
    dialCodes_.Zip = Text(codes, "Zip");
    dialCodes_.Pword1 = Text(codes, "Pword1");
    dialCodes_.Pword2 = Text(codes, "Pword2");
    dialCodes_.Pword3 = Text(codes, "Pword3");
    dialCodes_.SocialSecurityNumber = Text(codes, "SocialSecurityNumber");
    telephony_.ApdTapiDevice1.SetMaxAttempts(Number(codes, "NoRetriesBusy"));
    telephony_.ApdTapiDevice1.SetRetryWait(Number(codes, "RetryEveryNSec"));
    StorePhoneCodes->Close();
  } catch (const std::exception&) {
    general::LogAndShowError("Unable to close PhoneCodes");
  }
  return true;
}

void TPhoneModule::ClearDialCodes() {
  dialCodes_ = TDialCodes();
  CountryCode.clear();
  CountryName.clear();
}

// --- Composing the number ---

bool TPhoneModule::ComposePrefix(std::string& Number, bool LongDistanceAllowed) {
  bool local = false;
  const std::string& area = dialCodes_.LocalAreaCode;
  if (!area.empty()) {
    std::size_t digits = dialCodes_.AreaDigit >= 0 && dialCodes_.AreaDigit <= 2
                             ? static_cast<std::size_t>(dialCodes_.AreaDigit)
                             : 3;
    // The whole local area code must match, so an area-digit count of 0 is never local.
    local = Number.compare(0, std::min(digits, Number.size()), area) == 0;
  }
  if (local) Number.erase(0, Number.size() >= 4 && Number[3] == '-' ? 4 : 3);
  std::string prefix = dialCodes_.Outside;
  if (telephony_.CallWaitOption) prefix += dialCodes_.CancelCallWait;
  if (LongDistanceAllowed && !local) {
    if (!general::IsBlank(prefix)) prefix += '-';
    const std::string& longDistance = dialCodes_.LongDistance;
    if (!general::IsBlank(longDistance) && Number.rfind(longDistance, 0) != 0) {
      prefix += longDistance + "-";
    }
  }
  if (!prefix.empty()) Number = prefix + Number;
  std::string::size_type at = Number.find("--");
  if (at != std::string::npos) Number.erase(at, 1);
  return local;
}

void TPhoneModule::CountryPrefix(std::string& Prefix) {
  Prefix = dialCodes_.LongDistance;
  if (!general::IsBlank(CountryCode)) {
    std::string dialing;
    if (lumCountry->FindKey({Variant(CountryCode)})) {
      dialing = Text(*lumCountry, "DialingCode");
    } else {
      StoreQueryCountry->Close();
      StoreQueryCountry->ParamByName("CountryCode")->SetAsString(CountryCode);
      StoreQueryCountry->Open();
      if (!StoreQueryCountry->IsEmpty()) {
        dialing = Text(*StoreQueryCountry, "DialingCode");
        lumCountry->Append();
        lumCountry->FieldByName("DialingCode")->SetAsString(dialing);
        lumCountry->FieldByName("CountryCode")->SetAsString(CountryCode);
        lumCountry->Post();
      }
      StoreQueryCountry->Close();
    }
    // A country without a dialing code keeps the long-distance prefix.
    if (!general::IsBlank(dialing)) {
      Prefix = dialing;
      if (dialing != dialCodes_.LongDistance && !general::IsBlank(dialCodes_.International)) {
        Prefix = dialCodes_.International + "-" + dialing;
      }
    }
  }
  if (!general::IsBlank(Prefix)) Prefix += '-';
}

void TPhoneModule::DialWithPrefix(std::string& Result) {
  Result.clear();
  std::string& number = general::WorkText;
  if (number.size() < 4) return;
  ComposePrefix(number, number.size() > 8);
  telephony_.DialNumber(number, !telephony_.BusyRedialOption, Result);
}

bool TPhoneModule::ComposeForDial(bool LongDistanceAllowed) {
  telephony_.HangUp();
  if (general::WorkText.size() <= 3) return false;
  ComposePrefix(general::WorkText, LongDistanceAllowed);
  return true;
}

bool TPhoneModule::AskCountryNumber() {
  CountryName = Text(*StoreCountry, "CountryName");
  CountryCode = Text(*StoreCountry, "CountryCode");
  std::string number = general::AppIni->ReadString(kPhone, "Phone_number", "");
  if (!Ui().InputQuery("Dial to " + CountryName, "Give the phone number", number)) return false;
  std::string prefix;
  CountryPrefix(prefix);
  general::WorkText = prefix + number;
  return true;
}

void TPhoneModule::LookupCountryName() {
  CountryName.clear();
  if (general::IsBlank(CountryCode)) return;
  std::string index = StoreCountry->IndexName();
  StoreCountry->SetIndexName("");
  if (StoreCountry->FindKey({Variant(CountryCode)}))
    CountryName = Text(*StoreCountry, "CountryName");
  StoreCountry->SetIndexName(index);
}

// --- Call times and dial-parameter rows ---

void TPhoneModule::OpenPhoneTime() {
  StorePhoneTime->SetIndexName("");
  StorePhoneTime->Open();
  StorePhoneTime->Last();
  LastSeqNo = StorePhoneTime->IsEmpty() ? 0 : Number(*StorePhoneTime, "SeqNo");
  StorePhoneTime->SetIndexName("datex_PhoneTime");
  StorePhoneTime->First();
}

int32_t TPhoneModule::LastStoredSeqNo() {
  // A cursor of its own in the primary order: the window's table is adding a row and stays
  // where it is.
  TStoreTable times(nullptr);
  times.SetSessionName(StoreSession1->SessionName());
  times.SetDatabaseName("Dozavodir");
  times.SetTableName("PhoneTime");
  times.Open();
  times.Last();
  return times.IsEmpty() ? 0 : Number(times, "SeqNo");
}

void TPhoneModule::PhoneTimeNewRecord() {
  LastSeqNo = std::max(LastSeqNo, LastStoredSeqNo()) + 1;
  StorePhoneTime->FieldByName("SeqNo")->SetAsInteger(LastSeqNo);
}

void TPhoneModule::PostPhoneTime() {
  // Each failed post means another copy took the number in between; a few of them in a row
  // leave the failure to the caller rather than looping.
  constexpr int kAttempts = 10;
  for (int attempt = 1;; ++attempt) {
    // Rows another copy posted since this one was given its number come before it.
    if (LastStoredSeqNo() >= StorePhoneTime->FieldByName("SeqNo")->AsInteger()) {
      PhoneTimeNewRecord();
    }
    try {
      StorePhoneTime->Post();
      return;
    } catch (const tablestore::EStoreEngineError& Error) {
      if (Error.ErrorCode() != tablestore::STORE_KEYVIOL || attempt == kAttempts) throw;
    }
  }
}

int32_t TPhoneModule::StoredDialCodesCount() {
  int32_t count = 0;
  StoreQueryPhoneCodes->Close();
  StoreQueryPhoneCodes->Open();
  if (!StoreQueryPhoneCodes->IsEmpty()) count = Number(*StoreQueryPhoneCodes, "Count Of *");
  StoreQueryPhoneCodes->Close();
  return count;
}

void TPhoneModule::RefuseLastDialCodes() {
  general::LogAndShowError("One record must be present!");
  throw EAbort();
}

void TPhoneModule::PhoneCodesBeforeDelete() {
  if (StoredDialCodesCount() <= 1) RefuseLastDialCodes();
}

void TPhoneModule::DeleteDialCodes(const std::function<void()>& Delete) {
  // The count before the deletion was taken outside any hold of the table: another copy of the
  // program may have deleted a row since, and two copies that both counted two rows would
  // leave none. The rows are counted again and the row deleted in one transaction, which no
  // other copy's deletion can come between.
  // The refusal is shown once the transaction has ended: while it is open every phone table
  // is held, and another copy would wait for this copy's user to close the message.
  tablestore::TStoreDatabase& database = *StoreDatabase1;
  const bool own = !database.InTransaction();
  if (own) {
    const std::vector<std::string> tables{StorePhoneCodes->TableName()};
    database.StartTransaction(&tables);
  }
  bool last = false;
  try {
    last = StoredDialCodesCount() <= 1;
    if (!last) Delete();
    if (own) database.Commit();
  } catch (...) {
    if (own && database.InTransaction()) {
      try {
        database.Rollback();
      } catch (const std::exception&) {
        // The failure that ended the deletion is the one the caller hears of.
      }
    }
    throw;
  }
  if (last) RefuseLastDialCodes();
}

void TPhoneModule::AddSameDialCodes() {
  TDataSet& codes = *StorePhoneCodes;
  // A row being edited is stored first, as appending would store it, and then copied.
  if (IsEditing(codes)) codes.Post();
  // The row as it is stored now, read by a cursor of its own: the window's buffer may be older
  // than another copy of the program's change of the row. A row deleted meanwhile is copied as
  // the window shows it.
  TStoreTable stored(nullptr);
  stored.SetSessionName(StoreSession1->SessionName());
  stored.SetDatabaseName("Dozavodir");
  stored.SetTableName(StorePhoneCodes->TableName());
  stored.Open();
  const bool found =
      !codes.IsEmpty() && stored.FindKey({Variant(codes.FieldByName("PhoneCodesID")->AsInteger())});
  TDataSet& source = found ? static_cast<TDataSet&>(stored) : codes;
  std::vector<std::string> texts;
  for (int32_t i = 1; i < codes.FieldCount(); ++i) {
    texts.push_back(source.FieldByName(codes.Fields()[i]->FieldName())->AsString());
  }
  stored.Close();
  codes.Append();
  for (int32_t i = 1; i < codes.FieldCount(); ++i) {
    const std::string& text = texts[static_cast<std::size_t>(i - 1)];
    if (text.empty()) continue;
    TField* field = codes.Fields()[i];
    switch (field->DataType()) {
      case ftString:
      case ftMemo:
      case ftFixedChar:
        field->SetAsString(text);
        break;
      case ftSmallint:
      case ftInteger:
      case ftWord:
        field->SetAsInteger(StrToInt(text));
        break;
      default:
        break;
    }
  }
  codes.Post();
}

}  // namespace app
