// The information module's components, its tables (created on a first run), opening and
// closing with the settings, positioning on the key path, the Info filter and maintenance.
#include "app/info/info_module.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/common/listings.h"
#include "general/activity_log.h"
#include "general/date_utils.h"
#include "general/general_error.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "general/system_info.h"
#include "platform/data/db_types.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace app {

namespace {

constexpr const char* kSection = "Info_section";
// The database component registers under this name, and the tables and queries find it by the same
// name within the session.
constexpr const char* kDatabaseName = "Dozavodir";

// The text of an exception for a message box.
std::string ErrorMessage(const std::exception& Error) {
  // The program's own exceptions carry their text in Message(); others, such as those of the
  // standard library, give it through what().
  const auto* own = dynamic_cast<const Exception*>(&Error);
  return own != nullptr ? own->Message() : std::string(Error.what());
}

// The date filter is kept in the settings as year-month-day, whatever order dates are shown in,
// so that it reads back as the same day after the order changed or the program started again
// (every start shows dates month first). Empty: no filter.
std::string StoredFilterDateText(TDateTime Date) {
  // Zero means no filter here, as it does in SetInfoFilter and ListFilterText.
  if (Date == 0) return {};
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(Date, year, month, day);
  // Ten characters and the closing zero fit with room to spare.
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{year}, unsigned{month},
                unsigned{day});
  return text;
}

// A stored date filter: year-month-day as StoredFilterDateText writes it, or the month-first
// text (m/d/yyyy) that settings files written before held. False when it is neither.
bool ReadStoredFilterDate(const std::string& Text, TDateTime& Date) {
  // Ten characters with dashes at positions 4 and 7 and digits elsewhere. "2024-03-05" passes,
  // while "03/05/2024" has the right length but fails at its first slash. The check also means
  // that the number conversions below cannot throw.
  bool yearFirst = Text.size() == 10;
  for (size_t i = 0; yearFirst && i < Text.size(); ++i) {
    yearFirst = i == 4 || i == 7 ? Text[i] == '-' : Text[i] >= '0' && Text[i] <= '9';
  }
  if (yearFirst) {
    // A text of the right form can still be no day: "2024-02-30" is refused here and is not tried
    // as month-first.
    return TryEncodeDate(std::stoi(Text.substr(0, 4)), std::stoi(Text.substr(5, 2)),
                         std::stoi(Text.substr(8, 2)), Date);
  }
  // The order is set in a local copy, so the program's own date format stays as it is. "3/5/2024"
  // is read as the fifth of March.
  TFormatSettings monthFirst = GetFormatSettings();
  monthFirst.ShortDateFormat = "MM/dd/yyyy";
  monthFirst.DateSeparator = '/';
  return TryStrToDate(Text, Date, monthFirst);
}

}  // namespace

// The components have to exist before OpenTables uses them. If opening throws, the constructor
// fails and the destructor does not run, so CloseSteps writes nothing to the settings in that
// case.
TInfoModule::TInfoModule(TInfoLinks Links) : TComponent(nullptr), links_(std::move(Links)) {
  SetName("InfoModule");
  CreateComponents();
  state_.PhoneBookPath = general::AppDir + "\\" + kPhoneBookName;
  general::LogActivity("Info started");
  state_.RememberedDate = Date();
  OpenTables(true);
  // The size of a text line, as the table declares it.
  TField* text = info_->FindField("Text_");
  // A table made with another width brings its own size; without a usable one LineWidth keeps its
  // default.
  if (text != nullptr && text->Size() > 0) state_.LineWidth = text->Size();
}

// CloseSteps reports failure by throwing, and an exception that leaves a destructor ends the
// program. It is therefore caught and shown here.
TInfoModule::~TInfoModule() {
  general::LogActivity("Info closed");
  try {
    OpenTables(false);
  } catch (const std::exception& Error) {
    general::LogAndShowError(ErrorMessage(Error));
  }
}

// Builds session, database, tables, queries, work tables and data sources in this order, since
// each is linked to ones made before it. Nothing is opened here; that is left to OpenSteps.
void TInfoModule::CreateComponents() {
  session_ = std::make_unique<tablestore::TStoreSession>(this);
  session_->SetName("StoreSession1");
  // The session's name is generated, so the components below ask for SessionName() rather than use
  // a fixed text.
  session_->SetAutoSessionName(true);
  // With pessimistic locking a record is locked when its editing begins, so a second user is
  // stopped before typing and not when posting.
  session_->SetLockProtocol(tablestore::lpPessimistic);
  session_->SetLockRetryCount(15);
  session_->SetLockWaitTime(100);
  session_->SetProgressSteps(20);
  // The module keeps its tables open while it lives, so no opening is a table's first and no
  // cache miss need come: every read checks the files for what other copies of the program on
  // the folder wrote meanwhile (an entry, a path or a phone-book key looked for and not seen
  // would be added again and refused as a duplicate).
  session_->SetStrictChangeDetection(true);
  // Result tables of statements go to the system's temporary folder, never into the database
  // directory or wherever the program was started.
  session_->SetPrivateDir(std::filesystem::temp_directory_path().string());
  database_ = std::make_unique<tablestore::TStoreDatabase>(this);
  database_->SetName("StoreDatabase1");
  database_->SetDatabaseName(kDatabaseName);
  database_->SetSessionName(session_->SessionName());

  auto table = [this](const char* Name) {
    auto component = std::make_unique<TStoreTable>(this);
    component->SetName(std::string("StoreTable") + Name);
    component->SetSessionName(session_->SessionName());
    component->SetDatabaseName(kDatabaseName);
    component->SetTableName(Name);
    return component;
  };
  ukey3_ = table("Ukey3");
  phone_ = table("Phone");
  info_ = table("Info");
  dkeys_ = table("DKeys");

  auto query = [this](const char* Name) {
    auto component = std::make_unique<TStoreQuery>(this);
    component->SetName(Name);
    component->SetSessionName(session_->SessionName());
    component->SetDatabaseName(kDatabaseName);
    // Asks for a result that can be edited in place, where the statement allows it.
    component->SetRequestLive(true);
    return component;
  };
  storeQuery1_ = query("StoreQuery1");
  storeInfoQuery_ = query("StoreInfoQuery");
  storeInfoQuery_->SQL().Add("select * from info");
  storeQueryAddKeys_ = query("StoreQueryAddKeys");
  storeQueryAddKeys_->SQL().Add("select LineNo,Key1,Key2,Key3 from Info ");
  storeQueryAddKeys_->SQL().Add("where key1 = :key1 and key2 = :key2 and ");
  storeQueryAddKeys_->SQL().Add("key3 =:key3 order by Key1, Key2, Key3, LineNo desc");

  // The change record in memory. Its key and text sizes equal those of the Info table in
  // CreateMissingTables; a wider field here would accept text the table cannot hold.
  lumTempInfo_ = std::make_unique<TlumMemTable>(this);
  lumTempInfo_->SetName("lumTempInfo");
  for (const char* name : {"Key1", "Key2", "Key3"}) {
    lumTempInfo_->FieldDefs().Add(name, ftString, 20, false);
  }
  lumTempInfo_->FieldDefs().Add("Text_", ftString, 76, false);
  lumTempInfo_->FieldDefs().Add("Dates", ftDate, 0, false);
  lumTempInfo_->FieldDefs().Add("IRead", ftBoolean, 0, false);
  lumTempInfo_->FieldDefs().Add("IOwn", ftBoolean, 0, false);
  lumTempInfo_->FieldDefs().Add("Memo", ftMemo, 0, false);
  lumTempInfo_->FieldDefs().Add("RichMemo", ftMemo, 0, false);
  // The search words. KeywordSearch reads these fields by name, and AnyKey is also kept in the
  // settings between runs.
  lumTempKeys_ = std::make_unique<TlumMemTable>(this);
  lumTempKeys_->SetName("lumTempKeys");
  for (const char* name : {"AnyKey", "Key1", "Key2", "Key3"}) {
    lumTempKeys_->FieldDefs().Add(name, ftString, 20, false);
  }
  lumTempKeys_->FieldDefs().Add("Text_", ftString, 76, false);
  lumTempKeys_->FieldDefs().Add("Memo", ftMemo, 0, false);

  // The source holds on to the data set it is given, so it is linked to members that live as long
  // as the module.
  auto source = [this](const char* Name, TDataSet& DataSet) {
    auto component = std::make_unique<TDataSource>(this);
    component->SetName(Name);
    component->SetDataSet(&DataSet);
    return component;
  };
  dsInfo_ = source("dsInfo", *info_);
  dsPhone_ = source("dsPhone", *phone_);
  dsTemp_ = source("dsTemp", *lumTempInfo_);
  dsTempKeys_ = source("dsTempKeys", *lumTempKeys_);
  dsInfoQuery_ = source("dsInfoQuery", *storeInfoQuery_);
}

// The pointers stay owned by the module. Opening, closing, optimizing and emptying all go through
// this list, so a new table has to be added here as well as in CreateComponents.
std::vector<TStoreTable*> TInfoModule::Tables() {
  return {ukey3_.get(), phone_.get(), info_.get(), dkeys_.get()};
}

// Returns a reference, so assigning to the result writes to the linked string when there is one
// and to the module's own state otherwise.
std::string& TInfoModule::CountryCode() {
  return links_.CountryCode != nullptr ? *links_.CountryCode : state_.CountryCode;
}

// Without a linked status display the message goes to the activity log.
void TInfoModule::ShowStatus(const std::string& Message) {
  if (links_.ShowStatus) {
    links_.ShowStatus(Message);
  } else {
    general::LogActivity(Message);
  }
}

// ---- Tables --------------------------------------------------------------------------------

void TInfoModule::CreateMissingTables() {
  // Creates a table from the definitions Define adds, using a temporary component. A table that
  // exists is left alone, even if its fields differ from those below.
  auto create = [this](const std::string& Name, auto&& Define) {
    TStoreTable table(nullptr);
    table.SetSessionName(session_->SessionName());
    table.SetDatabaseName(kDatabaseName);
    table.SetTableName(Name);
    if (table.Exists()) return;
    Define(table);
    table.CreateTable({});
    general::LogActivity("Table created: " + Name);
  };
  // Adds three numbered key fields: the prefix "Cross" gives Cross1, Cross2 and Cross3.
  auto keys = [](TStoreTable& Table, const char* Prefix, bool Required) {
    for (int i = 1; i <= 3; ++i) {
      Table.FieldDefs().Add(0, Prefix + std::to_string(i), ftString, 20, Required);
    }
  };
  const TIndexOptions primary{ixPrimary, ixUnique};
  // A row maps a path, Key1 to Key3, to its target, Cross1 to Cross3. The unique index allows each
  // path once, while many paths may lead to the same target.
  create("Ukey3", [&](TStoreTable& Table) {
    keys(Table, "Key", false);
    keys(Table, "Cross", false);
    Table.FieldDefs().Add(0, "CountryCode", ftFixedChar, 2, false);
    Table.FieldDefs().Add(0, "IRead", ftBoolean, 0, false);
    Table.FieldDefs().Add(0, "IOwn", ftBoolean, 0, false);
    Table.FieldDefs().Add(0, "Dates", ftDate, 0, false);
    Table.IndexDefs().Add("", "Key1;Key2;Key3", tablestore::icNone, {}, primary);
  });
  create("Phone", [&](TStoreTable& Table) {
    Table.FieldDefs().Add(0, "Key3", ftString, 20, true);
    Table.FieldDefs().Add(0, "Text_", ftString, 76, false);
    Table.IndexDefs().Add("", "Key3", tablestore::icNone, {}, primary);
  });
  create("Info", [&](TStoreTable& Table) {
    keys(Table, "Key", true);
    Table.FieldDefs().Add(0, "LineNo", ftSmallint, 0, true);
    Table.FieldDefs().Add(0, "Text_", ftString, 76, false);
    Table.FieldDefs().Add(0, "Dates", ftDate, 0, false);
    Table.FieldDefs().Add(0, "IRead", ftBoolean, 0, false);
    Table.FieldDefs().Add(0, "IOwn", ftBoolean, 0, false);
    Table.FieldDefs().Add(0, "Memo", ftMemo, 0, false);
    Table.IndexDefs().Add("", "Key1;Key2;Key3;LineNo", tablestore::icNone, {}, primary);
  });
  create("DKeys", [&](TStoreTable& Table) {
    Table.FieldDefs().Add(0, "keys", ftString, 62, false);
    Table.IndexDefs().Add("keysx", "keys");
  });
}

// The result is true whenever the call returns; a failure comes out as an exception from the
// steps.
bool TInfoModule::OpenTables(bool Open) {
  if (Open) {
    OpenSteps();
  } else {
    CloseSteps();
  }
  return true;
}

// Opens everything in a fixed order: database, missing tables, upgrades, settings, tables, saved
// place. Errors from the table opening onward are logged and replaced by one general EDataBase;
// those of earlier steps reach the caller unchanged.
void TInfoModule::OpenSteps() {
  // 1. The session and the database on the phone module's directory.
  database_->Close();
  // The directory is set while the database is closed, which is why the step begins with closing
  // it.
  std::string directory =
      links_.DatabaseDirectory ? links_.DatabaseDirectory() : general::AppDir + "/Tables";
  database_->SetDirectory(directory);
  session_->SetActive(true);
  std::string password;
  // The session gets the password before the first table is touched.
  session_->AddPassword(general::TableStorePassword(password));
  session_->Open();
  database_->Open();
  // Needs the open database, and has to come before the version check, which asks every table.
  CreateMissingTables();
  // 2. Tables of the old format version are upgraded.
  for (TStoreTable* table : Tables()) {
    // The upgrade runs before step 6 opens the tables, while they are still closed.
    if (table->GetVersion() == "3.00") table->UpgradeTable();
  }
  // 3. The old keys.
  LoadOldKeys();
  // 4, 5. The key path reset, the filter options.
  ResetKeys();
  state_.ReadOnly = general::AppIni->ReadBool(kSection, "Read_only", false);
  state_.OwnOnly = general::AppIni->ReadBool(kSection, "Own_only", false);
  const std::string storedFilter = general::AppIni->ReadText(kSection, "Date_filter", "");
  state_.DateFilter = 0;
  // ReadStoredFilterDate understands both the present and the older form. What it refuses must not
  // keep the module from opening.
  if (!storedFilter.empty() && !ReadStoredFilterDate(storedFilter, state_.DateFilter)) {
    // Not a date the filter can use: the opening goes on without it.
    general::LogActivity("Date filter dropped, not a date: " + storedFilter);
    state_.DateFilter = 0;
  }
  try {
    // 6. Every table unfiltered and open, the work tables open.
    for (TStoreTable* table : Tables()) {
      // The filters are removed first, so that the saved path is looked up among all records. Info
      // gets its filter back in SetInfoFilter below.
      ClearTableFilter(*table);
      table->Open();
    }
    lumTempInfo_->Open();
    lumTempKeys_->Open();
    // 7. The last keyword.
    std::string keyword = general::AppIni->ReadText(kSection, "TempKeys", "");
    // An empty keyword adds no row, so the work table stays empty and KeywordSearch finds no words
    // in it.
    if (!keyword.empty()) {
      lumTempKeys_->Append();
      lumTempKeys_->FieldByName("AnyKey")->SetAsString(keyword);
      lumTempKeys_->Post();
    }
    // 8..12. The saved path, its group's country code, the filter, the position.
    state_.K1 = general::AppIni->ReadText(kSection, "key1", "");
    state_.K2 = general::AppIni->ReadText(kSection, "key2", "");
    state_.K3 = general::AppIni->ReadText(kSection, "key3", "");
    // The whole path is looked up here, unlike in ReadGroupCountryCode: a saved path that is gone
    // leaves the country code empty, even if its group still has rows.
    if (ukey3_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)})) {
      CountryCode() = Trim(ukey3_->FieldByName("CountryCode")->AsString());
    } else {
      CountryCode().clear();
    }
    info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
    // The filter comes before the positioning because it can hide the saved entry. PositionOnKeys
    // then settles on a record that is visible and reads the path back from it.
    SetInfoFilter();
    PositionOnKeys();
  } catch (const std::exception& Error) {
    general::LogActivity(ErrorMessage(Error));
    general::SetHourglass(true);
    // The cause is in the activity log; the caller gets only this general text.
    throw general::EDataBase("Error in opening tables!");
  }
}

// Saves the state and then closes what OpenSteps opened. The values are collected while the tables
// are open, since afterwards there is no record to read them from.
void TInfoModule::CloseSteps() {
  // 1. The last keyword.
  if (lumTempKeys_->Active()) {
    lumTempKeys_->First();
    if (!lumTempKeys_->IsEmpty()) {
      std::string keyword = lumTempKeys_->FieldByName("AnyKey")->AsString();
      // An empty keyword is not written, so the last one used stays in the settings.
      if (!keyword.empty()) general::AppIni->WriteString(kSection, "TempKeys", keyword);
    }
  }
  // 2. The old keys and the filter options.
  if (info_->Active()) {
    // Brings the path up to the record the user is on. It is written as key1 to key3 in step 4,
    // when the table is already closed.
    ReadCurrentKeys();
    general::AppIni->WriteString(kSection, "keya1", state_.O1);
    general::AppIni->WriteString(kSection, "keya2", state_.O2);
    general::AppIni->WriteString(kSection, "keya3", state_.O3);
    general::AppIni->WriteBool(kSection, "Read_only", state_.ReadOnly);
    general::AppIni->WriteBool(kSection, "Own_only", state_.OwnOnly);
    // Without a date filter this stores an empty text, which OpenSteps reads as no filter.
    general::AppIni->WriteString(kSection, "Date_filter", StoredFilterDateText(state_.DateFilter));
    general::AppIni->UpdateFile();
  }
  try {
    // 3. Everything closed.
    for (TStoreTable* table : Tables()) table->Close();
    lumTempInfo_->Close();
    lumTempKeys_->Close();
    for (TStoreQuery* query :
         {storeQuery1_.get(), storeInfoQuery_.get(), storeQueryAddKeys_.get()}) {
      query->Close();
      query->UnPrepare();
    }
    // 4. The path for the next opening.
    general::AppIni->WriteString(kSection, "key1", state_.K1);
    general::AppIni->WriteString(kSection, "key2", state_.K2);
    general::AppIni->WriteString(kSection, "key3", state_.K3);
    // Only after the path has been written; done earlier, it would save empty keys.
    ResetKeys();
  } catch (const std::exception& Error) {
    general::LogActivity(ErrorMessage(Error));
    general::SetHourglass(true);
    throw general::EDataBase("Error in closing tables!");
  }
}

// ---- Key path ------------------------------------------------------------------------------

void TInfoModule::ReadCurrentKeys() {
  // With a closed table the path keeps its last value instead of being emptied.
  if (!info_->Active()) return;
  // An empty table has no keys to read: the path is empty then.
  state_.K1 = info_->FieldByName("Key1")->AsString();
  state_.K2 = info_->FieldByName("Key2")->AsString();
  state_.K3 = info_->FieldByName("Key3")->AsString();
}

// Forgets the lists and the path as well as the scope. ResetKeyScope alone leaves the current path
// in place.
void TInfoModule::ResetKeys() {
  state_.KeyList.clear();
  state_.ListRows.clear();
  state_.K1.clear();
  state_.K2.clear();
  state_.K3.clear();
  ResetKeyScope();
}

void TInfoModule::ResetKeyScope() {
  // A true flag means that the key of this level limits the scope; ChooseListItem clears it when
  // the blank entry is chosen.
  state_.L1 = state_.L2 = state_.L3 = true;
  state_.P1.clear();
  state_.P2.clear();
  state_.P3.clear();
  state_.TextToAdd.clear();
  state_.PendingRichText.clear();
  // The next ListKeyLevel raises this to 1 and so starts again with the first keys.
  state_.ListLevel = 0;
}

// Also refreshes K1 to K3 from the Info record, so a call replaces a path that was chosen but not
// yet gone to. The most specific key comes first: the path a, b, c gives "c; b; a".
std::string TInfoModule::KeyPathText() {
  ReadCurrentKeys();
  return state_.K3 + "; " + state_.K2 + "; " + state_.K1;
}

// Names what the scope flags cover. The highest cleared level decides: with L1 cleared the answer
// is "Everything", whatever L2 and L3 are. With only L2 cleared and K1 equal to a it is "All key2;
// a".
std::string TInfoModule::ScopeText() {
  // Called even when its text is not used, because it also refreshes the keys the lines below put
  // together.
  std::string text = KeyPathText();
  if (state_.L1 && state_.L2 && state_.L3) return text;
  if (!state_.L1) return "Everything";
  if (!state_.L2) return "All key2; " + state_.K1;
  return "All key3; " + state_.K2 + "; " + state_.K1;
}

// Puts the Info table on the first line of an entry at or after the path, using the keys that are
// filled. The path is read back at the end, so K1 to K3 may differ afterwards from what was asked
// for.
void TInfoModule::PositionOnKeys() {
  if (state_.K1.empty()) {
    FirstRecord(*info_);
  } else if (state_.K2.empty()) {
    info_->FindNearest({Variant(state_.K1)});
  } else if (state_.K3.empty()) {
    info_->FindNearest({Variant(state_.K1), Variant(state_.K2)});
  } else {
    info_->FindNearest({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
  }
  bool header = false;
  if (!info_->IsEmpty() && !info_->Eof()) {
    header = info_->FieldByName("LineNo")->AsInteger() == 0;
    while (!header && NextRecord(*info_)) {
      header = info_->FieldByName("LineNo")->AsInteger() == 0;
    }
  }
  // No entry begins between here and the end, so the table falls back to its first record.
  if (!header) FirstRecord(*info_);
  ReadCurrentKeys();
}

// Turns the three filter options into the filter of the Info table, or removes it when none is
// set. ListFilterText follows this filter, so the key lists change only after this has run.
void TInfoModule::SetInfoFilter() {
  if (!state_.ReadOnly && !state_.OwnOnly && state_.DateFilter == 0) {
    ClearTableFilter(*info_);
    return;
  }
  std::string text;
  if (state_.ReadOnly) text += "IRead = True";
  if (state_.OwnOnly) text += " AND IOwn = True";
  if (state_.DateFilter != 0) text += " AND Dates >= " + general::DateSqlLiteral(state_.DateFilter);
  // Without ReadOnly the text begins with a connective of five characters: " AND IOwn = True"
  // becomes "IOwn = True".
  if (text.compare(0, 5, " AND ") == 0) text.erase(0, 5);
  TrySetTableFilter(*info_, text);
}

// ---- Maintenance ---------------------------------------------------------------------------

bool TInfoModule::OptimizeTables() {
  bool result = false;
  TStoreTable* current = nullptr;
  bool wasOpen = false;
  try {
    for (TStoreTable* table : Tables()) {
      // Remembered for the handler below, which has to know which table was being worked on when
      // an exception came.
      current = table;
      const std::string name = table->TableName();
      ShowStatus("Optimizing " + name);
      wasOpen = table->Active();
      table->Close();
      if (table->VerifyTable()) {
        table->OptimizeTable("", true);
        ShowStatus("Table Optimized: " + name);
        result = true;
      } else {
        table->RepairTable(true);
        // The second check tells whether the repair worked; only a table that passes goes on to be
        // optimized.
        if (!table->VerifyTable()) {
          general::WarningBeep();
          ShowStatus("Repair error, table: " + name + " Unable to repair!");
          if (wasOpen) table->Open();
          return false;
        }
        ShowStatus("Verify error, table: " + name + " Repaired");
        table->OptimizeTable("", true);
      }
      if (wasOpen) table->Open();
      // This table is finished, so a later error must not lead the handler back to it.
      current = nullptr;
    }
  } catch (const std::exception& Error) {
    general::LogActivity(ErrorMessage(Error));
    // The table that failed is put back as it was, so the module stays usable.
    if (current != nullptr && wasOpen && !current->Active()) {
      // Opening can fail for the same reason as the work did. That second error is only logged, so
      // that the message below still appears.
      try {
        current->Open();
      } catch (const std::exception& Reopen) {
        general::LogActivity(ErrorMessage(Reopen));
      }
    }
    general::LogAndShowError("Unable to optimize. Be sure other apps are closed!");
    return false;
  }
  return result;
}

// Deletes all records of the four tables. The database is closed first, so that no table is in use
// while it is emptied. Nothing is opened again here; the module needs OpenTables(true) before
// further use. If one table fails, those before it are already empty.
bool TInfoModule::EmptyInfoTables() {
  try {
    database_->Close();
    for (TStoreTable* table : Tables()) table->EmptyTable();
    return true;
  } catch (const std::exception& Error) {
    general::LogAndShowError(ErrorMessage(Error));
    return false;
  }
}

}  // namespace app
