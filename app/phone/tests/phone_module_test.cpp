// The phone data module on real tables in a fresh application directory: the database directory
// and its fallback, the first run's tables, the dial parameters in use, the composition of the
// number to dial and of the country prefix, and the maintenance of the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/phone/tests/phone_fixture.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_table.h"
#include "tablestore/testing/old_table_files.h"

namespace phonetest {
namespace {

bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

int32_t RowCount(TDataSet& DataSet) {
  int32_t rows = 0;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) ++rows;
  return rows;
}

// A table of the module's database held open by another user of the directory.
std::unique_ptr<tablestore::TStoreTable> HoldTable(const std::string& Folder,
                                                   const std::string& Name, bool Exclusive) {
  auto table = std::make_unique<tablestore::TStoreTable>(nullptr);
  table->SetDatabaseName(Folder);
  table->SetTableName(Name);
  table->SetExclusive(Exclusive);
  table->Open();
  return table;
}

using PhoneModuleTest = PhoneTest;

TEST_F(PhoneModuleTest, FirstRunMakesTheDefaultDirectoryWithEveryTable) {
  MakeModules();
  EXPECT_TRUE(Has(LogLines(), "Database directory does not exist! " + TablesFolder()));
  EXPECT_EQ(ui_.CallsOf("Beep").size(), 1u);
  EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory", "none"), "none")
      << "the default directory is not stored";
  EXPECT_EQ(Phone().DatabaseDirectory(), TablesFolder());
  for (app::TStoreTable* table :
       {Phone().StoreCountry, Phone().StoreStateCodes, Phone().StoreLocalPhone,
        Phone().StorePhoneTime, Phone().StorePhoneCodes, Phone().StorePhoneNumbers}) {
    SCOPED_TRACE(table->TableName());
    EXPECT_TRUE(table->Exists());
  }
  // One row of empty codes, so that the dial-parameter window has a row to edit.
  app::TStoreTable& codes = *Phone().StorePhoneCodes;
  codes.Open();
  EXPECT_EQ(RowCount(codes), 1);
  codes.First();
  EXPECT_EQ(codes.FieldByName("PhoneCodesID")->AsInteger(), 1);
  EXPECT_EQ(codes.FieldByName("AreaDigit")->AsInteger(), 3);
  EXPECT_EQ(codes.FieldByName("LongDistance")->AsString(), "");
  EXPECT_EQ(Phone().DialCodes().AreaDigit, 3);
  EXPECT_EQ(RowCount(*Phone().StoreCountry), 0);

  // The next start finds the directory and its tables as they are.
  FreeModules();
  general::RunLog->ClearStrings();
  MakeModules();
  EXPECT_FALSE(Has(LogLines(), "Database directory does not exist! " + TablesFolder()));
  Phone().StorePhoneCodes->Open();
  EXPECT_EQ(RowCount(*Phone().StorePhoneCodes), 1);
}

TEST_F(PhoneModuleTest, TheConfiguredDirectoryOrTheDefaultOneIsConnected) {
  struct Case {
    std::string what;
    // Under the test directory, "\\" between its parts; empty: not configured.
    std::string configured;
    bool exists;
    bool fallback;
  };
  const std::vector<Case> cases = {
      {"no setting and no default directory yet", "", false, true},
      {"an existing directory is used unchanged", "Elsewhere", true, false},
      {"a missing directory gives way to the default", "Gone", false, true},
      {"a directory stored with Windows separators is found", "Old\\Style", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    general::RunLog->ClearStrings();
    std::string stored = c.configured.empty() ? "" : dir_.file(c.configured);
    std::string folder = stored;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (c.exists) std::filesystem::create_directories(folder);
    if (c.configured.empty()) {
      general::AppIni->DeleteKey("Main", "Database_directory");
    } else {
      general::AppIni->WriteString("Main", "Database_directory", stored);
    }
    MakeModules();
    EXPECT_EQ(Phone().DatabaseDirectory(), c.fallback ? TablesFolder() : folder);
    EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory", ""),
              c.fallback ? "" : stored);
    EXPECT_EQ(Has(LogLines(), "Database directory does not exist! " + TablesFolder()), c.fallback);
    // The default directory is stored in the native form, never with Windows separators.
    if (c.fallback) {
      EXPECT_EQ(TablesFolder(), general::AppDir + "/Tables");
    }
    FreeModules();
  }
}

// The rows of Country, by name, in the tables of Folder.
std::vector<std::string> CountryNames(const std::string& Folder) {
  tablestore::TStoreTable table(nullptr);
  table.SetDatabaseName(Folder);
  table.SetTableName("Country");
  table.Open();
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next()) {
    names.push_back(table.FieldByName("CountryName")->AsString());
  }
  return names;
}

// A data folder copied elsewhere (a backup unpacked under another path) is a set of books of
// its own: what is posted there stays there.
class CopiedDataFolderTest : public PhoneModuleTest {
 protected:
  // A first day in the original data folder, then the library started again over its copy.
  void StartOnACopy() {
    general::FinalizeGeneral();
    general::TGeneralSetup setup;
    setup.ProgramFile = dir_.file("prog");
    setup.DataFolder = original_;
    general::InitializeGeneral(setup);
    MakeModules();
    AddCountry("1", "Original", "1");
    FreeModules();
    general::FinalizeGeneral();
    std::filesystem::copy(original_, copy_, std::filesystem::copy_options::recursive);
    setup.DataFolder = copy_;
    general::InitializeGeneral(setup);
    general::RunLog->ClearStrings();
    ui_.Calls.clear();
  }
  // The settings file of the copy as an earlier version left it: the original's default folder.
  void StoreOriginalsDefault() {
    general::AppIni->WriteString("Main", "Database_directory", original_ + "/Tables");
  }
  const std::string original_ = dir_.file("books");
  const std::string copy_ = dir_.file("books-copy");
};

TEST_F(CopiedDataFolderTest, PostsIntoItsOwnTables) {
  StartOnACopy();
  MakeModules();
  EXPECT_EQ(Phone().DatabaseDirectory(), copy_ + "/Tables");
  AddCountry("2", "Copy", "2");
  EXPECT_TRUE(ui_.CallsOf("ChooseFromList").empty());
  EXPECT_EQ(CountryNames(copy_ + "/Tables"), (std::vector<std::string>{"Original", "Copy"}));
  EXPECT_EQ(CountryNames(original_ + "/Tables"), (std::vector<std::string>{"Original"}));
  FreeModules();
}

TEST_F(CopiedDataFolderTest, SettingsNamingTheOriginalsTablesAsk) {
  struct Case {
    const char* what;
    int answer;  // 0: cancel, 1: this folder's tables, 2: the original's
    bool own;
  };
  const Case cases[] = {
      {"this data folder's tables, offered first", 1, true},
      {"a cancelled question keeps this data folder's tables", 0, true},
      {"the original's tables, chosen", 2, false},
  };
  StartOnACopy();
  const std::string ownItem = "This data folder's tables: " + copy_ + "/Tables";
  const std::string otherItem = "The tables the settings name: " + original_ + "/Tables";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreOriginalsDefault();
    general::AppIni->DeleteKey("Main", "Database_directory_chosen");
    ui_.Calls.clear();
    general::RunLog->ClearStrings();
    if (c.answer == 0) ui_.AnswerCancel();
    if (c.answer > 0) ui_.AnswerText(c.answer == 1 ? ownItem : otherItem);
    MakeModules();
    const std::vector<UiCall> asked = ui_.CallsOf("ChooseFromList");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Text, ownItem + "\n" + otherItem);
    EXPECT_EQ(asked[0].Value, ownItem) << "this data folder's tables are offered";
    EXPECT_EQ(Phone().DatabaseDirectory(), (c.own ? copy_ : original_) + "/Tables");
    EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory", ""),
              c.own ? "" : original_ + "/Tables");
    const std::vector<std::string> log = LogLines();
    const std::string logged =
        c.own ? "Database directory " + original_ +
                    "/Tables belongs to another data folder; this data folder's tables are "
                    "used: " +
                    copy_ + "/Tables"
              : "Database directory of another data folder kept as the settings name it: " +
                    original_ + "/Tables";
    EXPECT_TRUE(Has(log, logged)) << logged;
    FreeModules();
    // The next start keeps what was answered without asking again.
    ui_.Calls.clear();
    MakeModules();
    EXPECT_TRUE(ui_.CallsOf("ChooseFromList").empty());
    EXPECT_EQ(Phone().DatabaseDirectory(), (c.own ? copy_ : original_) + "/Tables");
    FreeModules();
  }
}

TEST_F(CopiedDataFolderTest, OtherSettingsAreReadWithoutAQuestion) {
  struct Case {
    const char* what;
    std::string stored;
    std::string connected;
    std::string kept;    // the setting afterwards
    std::string chosen;  // the folder last chosen
  };
  StartOnACopy();
  // A folder called Tables whose parent is no data folder: one a person chose.
  std::filesystem::create_directories(dir_.file("chosen/Tables"));
  const Case cases[] = {
      {"this data folder's own tables, as an earlier version wrote them", copy_ + "/Tables",
       copy_ + "/Tables", ""},
      {"the same with a trailing separator", copy_ + "/Tables/", copy_ + "/Tables", ""},
      {"a folder relative to the data folder", "Tables", copy_ + "/Tables", ""},
      {"a folder chosen under Database > Directory", dir_.file("chosen/Tables"),
       dir_.file("chosen/Tables"), dir_.file("chosen/Tables")},
      {"another data folder's tables chosen under Database > Directory", original_ + "/Tables",
       original_ + "/Tables", original_ + "/Tables", original_ + "/Tables"},
      {"the chosen folder written otherwise", original_ + "/Tables/", original_ + "/Tables",
       original_ + "/Tables/", original_ + "/Tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    general::AppIni->WriteString("Main", "Database_directory", c.stored);
    general::AppIni->WriteString("Main", "Database_directory_chosen", c.chosen);
    ui_.Calls.clear();
    MakeModules();
    EXPECT_TRUE(ui_.CallsOf("ChooseFromList").empty());
    EXPECT_EQ(Phone().DatabaseDirectory(), c.connected);
    EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory", ""), c.kept);
    FreeModules();
  }
}

TEST_F(PhoneModuleTest, OnlyTablesOfTheThreeHundredFormatAreUpgradedAtConnect) {
  const std::vector<tablestore::testing_support::OldRecord> records = {
      {1, "Anna", 12345, "", ""}, {2, "Bert", -250, "", "", true}, {3, "Cleo", 5, "", ""}};
  struct Case {
    uint8_t version;
    std::string before;
    std::string after;  // empty: the connection fails on the table it left alone
  };
  const std::vector<Case> cases = {{5, "3.00", "4.00"}, {4, "2.00", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::string folder = dir_.file("Old" + c.before);
    std::filesystem::create_directories(folder);
    tablestore::testing_support::OldTable(c.version, records, "StateCodes").Write(folder);
    general::AppIni->WriteString("Main", "Database_directory", folder);
    auto version = [&folder] {
      tablestore::TStoreTable table(nullptr);
      table.SetDatabaseName(folder);
      table.SetTableName("StateCodes");
      return table.GetVersion();
    };
    ASSERT_EQ(version(), c.before);
    if (c.after.empty()) {
      EXPECT_ANY_THROW(MakeModules());
      EXPECT_EQ(version(), c.before);
      FreeModules();
      continue;
    }
    MakeModules();
    EXPECT_EQ(version(), c.after);
    EXPECT_EQ(RowCount(*Phone().StoreStateCodes), 2);
    // The tables the module made itself are of the current format and stay so.
    EXPECT_EQ(Phone().StoreCountry->GetVersion(), c.after);
    FreeModules();
  }
}

TEST_F(PhoneModuleTest, ADirectoryChosenLaterIsConnectedWithItsOwnTables) {
  MakeModules();
  SetDialCodes({"Outside=9"});
  std::string other = dir_.file("Other");
  std::filesystem::create_directories(other);
  Phone().ConnectDatabaseTo(other);
  EXPECT_EQ(Phone().DatabaseDirectory(), other);
  EXPECT_TRUE(Phone().StorePhoneTime->Active());
  // The new directory's own (new, empty) dial parameters are in use.
  EXPECT_EQ(Phone().DialCodes().Outside, "");
  EXPECT_THROW(Phone().ConnectDatabaseTo(dir_.file("Missing")), Exception);
  EXPECT_EQ(Phone().DatabaseDirectory(), other);
}

// Outside 9, long distance 1, local area code 212, cancel-call-waiting *70 unless a case says.
TEST_F(PhoneModuleTest, ComposePrefixPutsThePrefixesInFront) {
  struct Case {
    std::string what;
    std::string local;
    int32_t areaDigit;
    bool callWait;
    std::string number;
    bool longDistance;
    std::string composed;
    bool isLocal;
  };
  const std::vector<Case> cases = {
      {"a local number loses its area code", "212", 3, false, "212-555-1234", true, "9555-1234",
       true},
      {"a long-distance number", "212", 3, false, "312-555-1234", true, "9-1-312-555-1234", false},
      {"long distance not allowed", "212", 3, false, "312-555-1234", false, "9312-555-1234", false},
      {"a local number without its dash", "212", 3, false, "2125551234", true, "95551234", true},
      {"two area digits still drop three", "21", 2, false, "215551234", true, "9551234", true},
      {"one area digit", "2", 1, false, "212-555-1234", true, "9555-1234", true},
      {"no area digits is never local", "212", 0, false, "212-555-1234", true, "9-1-212-555-1234",
       false},
      {"two area digits against a longer code", "212", 2, false, "215-555-1234", true,
       "9-1-215-555-1234", false},
      {"a number shorter than the code", "212", 3, false, "21", true, "9-1-21", false},
      {"no local area code", "", 3, false, "212-555-1234", true, "9-1-212-555-1234", false},
      {"the long-distance code already there", "212", 3, false, "1-312-555-1234", true,
       "9-1-312-555-1234", false},
      {"call waiting cancelled first", "212", 3, true, "212-555-1234", true, "9*70555-1234", true},
      {"a double dash becomes one", "212", 3, false, "-555-1234", true, "9-1-555-1234", false},
  };
  MakeModules();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDialCodes({"Outside=9", "LongDistance=1", "LocalAreaCode=" + c.local,
                  "AreaDigit=" + std::to_string(c.areaDigit), "CancelCallWait=*70"});
    Telephony().CallWaitOption = c.callWait;
    std::string number = c.number;
    EXPECT_EQ(Phone().ComposePrefix(number, c.longDistance), c.isLocal);
    EXPECT_EQ(number, c.composed);
  }
}

TEST_F(PhoneModuleTest, CountryPrefixComesFromTheCountryTableOnceAndThenFromItsCache) {
  MakeModules();
  AddCountry("GB", "United Kingdom", "44");
  AddCountry("US", "United States", "1");
  AddCountry("XX", "Nowhere", "");
  struct Case {
    std::string country;
    std::string international;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"", "011", "1-"},   {"GB", "011", "011-44-"}, {"US", "011", "1-"},      {"XX", "011", "1-"},
      {"ZZ", "011", "1-"}, {"GB", "", "44-"},        {"GB", "011", "011-44-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country + " " + c.international);
    SetDialCodes({"LongDistance=1", "International=" + c.international});
    Phone().CountryCode = c.country;  // loading the codes clears the current country
    std::string prefix;
    Phone().CountryPrefix(prefix);
    EXPECT_EQ(prefix, c.prefix);
  }
  // A code asked before is not looked up again: a changed row does not show until restart.
  Phone().StoreCountry->SetIndexName("");
  ASSERT_TRUE(Phone().StoreCountry->FindKey({Variant("GB")}));
  Phone().StoreCountry->Edit();
  Phone().StoreCountry->FieldByName("DialingCode")->SetAsString("33");
  Phone().StoreCountry->Post();
  Phone().CountryCode = "GB";
  std::string prefix;
  Phone().CountryPrefix(prefix);
  EXPECT_EQ(prefix, "011-44-");
}

TEST_F(PhoneModuleTest, DialWithPrefixDialsTheComposedNumber) {
  struct Case {
    std::string number;
    bool busy;
    std::string dialed;  // empty: nothing dialed
  };
  const std::vector<Case> cases = {
      {"312-555-1234", false, "9-1-312-555-1234"},
      {"555-1234", false, "9555-1234"},
      {"312-555-1234", true, "9-1-312-555-1234"},
      {"123", false, ""},
  };
  MakeModules();
  SetDialCodes({"Outside=9", "LongDistance=1", "LocalAreaCode=212"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    line_.Calls.clear();
    Telephony().BusyRedialOption = c.busy;
    general::WorkText = c.number;
    std::string result = "stale";
    Phone().DialWithPrefix(result);
    EXPECT_EQ(result, c.dialed);
    auto dials = line_.CallsOf("Dial");
    if (c.dialed.empty()) {
      EXPECT_TRUE(dials.empty());
      continue;
    }
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].Text, c.dialed);
    EXPECT_EQ(dials[0].Voice, !c.busy);
  }
}

TEST_F(PhoneModuleTest, TheStoredDialCodesRowIsInUseAndAStaleOneGivesTheFirstRow) {
  MakeModules();
  SetDialCodes({"Outside=8", "NoRetriesBusy=4", "RetryEveryNSec=30"});
  EXPECT_EQ(line_.MaxAttempts(), 4);
  EXPECT_EQ(line_.RetryWait(), 30);
  Phone().StorePhoneCodes->Open();
  Phone().AddSameDialCodes();
  Phone().StorePhoneCodes->Edit();
  Phone().StorePhoneCodes->FieldByName("Outside")->SetAsString("7");
  Phone().StorePhoneCodes->Post();
  int32_t second = Phone().StorePhoneCodes->FieldByName("PhoneCodesID")->AsInteger();
  EXPECT_EQ(second, 2);
  struct Case {
    int32_t id;
    std::string outside;
  };
  for (const Case& c : std::vector<Case>{{2, "7"}, {1, "8"}, {99, "8"}}) {
    SCOPED_TRACE(c.id);
    general::AppIni->WriteInteger("Phone", "Phone_ID", c.id);
    EXPECT_TRUE(Phone().LoadDialCodes());
    EXPECT_EQ(Phone().DialCodes().Outside, c.outside);
    EXPECT_FALSE(Phone().StorePhoneCodes->Active());
  }
}

TEST_F(PhoneModuleTest, AddSameCopiesTheRowAndTheLastRowCannotBeDeleted) {
  MakeModules();
  SetDialCodes({"Outside=9", "Pword1=secret", "NoRetriesBusy=5", "Notes=call after six"});
  app::TStoreTable& codes = *Phone().StorePhoneCodes;
  codes.Open();
  codes.First();
  // The refusal ends the deletion silently, as every Before handler's abort does.
  EXPECT_THROW(codes.Delete(), EAbort);
  EXPECT_EQ(RowCount(codes), 1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"One record must be present!"});

  codes.First();
  Phone().AddSameDialCodes();
  EXPECT_EQ(RowCount(codes), 2);
  codes.Last();
  EXPECT_EQ(codes.FieldByName("PhoneCodesID")->AsInteger(), 2);
  EXPECT_EQ(codes.FieldByName("Outside")->AsString(), "9");
  EXPECT_EQ(codes.FieldByName("Pword1")->AsString(), "secret");
  EXPECT_EQ(codes.FieldByName("NoRetriesBusy")->AsInteger(), 5);
  EXPECT_EQ(codes.FieldByName("AreaDigit")->AsInteger(), 3);
  EXPECT_EQ(codes.FieldByName("Notes")->AsString(), "call after six");
  // With two rows one may go.
  codes.Delete();
  EXPECT_EQ(RowCount(codes), 1);
  EXPECT_EQ(Errors().size(), 1u);
}

// Two copies of the program delete dial-parameter rows at once: however the other copy's
// deletion falls against this copy's, one row is always left.
TEST_F(PhoneModuleTest, TwoCopiesDeletingDialCodesLeaveOneRow) {
  enum When { BeforeThisDeletes, AfterThisCounted, WhileThisCountsAgainToDelete };
  struct Case {
    const char* Name;
    When OtherDeletes;
    // Whose deletion goes through: this copy's or the other copy's.
    bool ThisDeletes;
  };
  const Case cases[] = {
      {"the other copy deletes a row before this copy deletes one", BeforeThisDeletes, false},
      {"the other copy deletes a row after this copy counted the rows", AfterThisCounted, false},
      {"the other copy deletes a row while this copy counts them to delete one",
       WhileThisCountsAgainToDelete, true},
  };
  MakeModules();
  app::TStoreTable& codes = *Phone().StorePhoneCodes;
  app::TStoreQuery& count = *Phone().StoreQueryPhoneCodes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ui_.Calls.clear();
    codes.Open();
    codes.First();
    Phone().AddSameDialCodes();
    ASSERT_EQ(RowCount(codes), 2);
    // The other copy's table (a session of its own) deletes the last row, this copy the first.
    auto other = HoldTable(Phone().DatabaseDirectory(), "PhoneCodes", false);
    bool otherTried = false;
    bool otherDeleted = false;
    auto otherDeletes = [&] {
      if (otherTried) return;
      otherTried = true;
      other->Last();
      try {
        other->Delete();
        otherDeleted = true;
      } catch (const std::exception&) {
        // Refused while this copy deletes: the other copy tells its user.
      }
    };
    if (c.OtherDeletes == BeforeThisDeletes) otherDeletes();
    codes.First();
    if (c.OtherDeletes == AfterThisCounted) {
      codes.BeforeScroll = [&](TDataSet*) { otherDeletes(); };
    }
    // The rows are counted before the deletion, and again as the row is deleted.
    int counts = 0;
    if (c.OtherDeletes == WhileThisCountsAgainToDelete) {
      count.AfterOpen = [&](TDataSet*) {
        if (++counts == 2) otherDeletes();
      };
    }
    if (c.ThisDeletes) {
      EXPECT_NO_THROW(codes.Delete());
      EXPECT_TRUE(Errors().empty());
    } else {
      EXPECT_THROW(codes.Delete(), EAbort);
      EXPECT_EQ(Errors(), std::vector<std::string>{"One record must be present!"});
    }
    codes.BeforeScroll = nullptr;
    count.AfterOpen = nullptr;
    EXPECT_EQ(otherDeleted, !c.ThisDeletes);
    other->Close();
    EXPECT_FALSE(Phone().StoreDatabase1->InTransaction());
    codes.Close();
    codes.Open();
    EXPECT_EQ(RowCount(codes), 1);
    // The row left can still be copied and one of the two deleted afterwards.
    codes.First();
    Phone().AddSameDialCodes();
    codes.Delete();
    EXPECT_EQ(RowCount(codes), 1);
    codes.Close();
  }
}

// The refusal to delete the last dial-parameter row is shown after the deletion's transaction
// ended: while it is open every phone table is held, and another copy recording a call would
// wait for this copy's user to close the message.
struct TFrontWatchingUi : ScriptedUi {
  std::function<void()> OnFront;
  void BringToFront() override {
    if (OnFront) OnFront();
    ScriptedUi::BringToFront();
  }
};

TEST_F(PhoneModuleTest, TheRefusalOfTheLastDialCodesHoldsNoTableWhileItShows) {
  MakeModules();
  TFrontWatchingUi watching;
  SetUi(&watching);
  app::TStoreTable& codes = *Phone().StorePhoneCodes;
  codes.Open();
  codes.First();
  Phone().AddSameDialCodes();
  ASSERT_EQ(RowCount(codes), 2);
  // The other copy deletes a row after this copy counted two: this copy's deletion is refused.
  auto other = HoldTable(Phone().DatabaseDirectory(), "PhoneCodes", false);
  bool otherDeleted = false;
  codes.First();
  codes.BeforeScroll = [&](TDataSet*) {
    if (otherDeleted) return;
    otherDeleted = true;
    other->Last();
    other->Delete();
  };
  bool shown = false;
  bool inTransaction = false;
  bool otherCallRefused = false;
  watching.OnFront = [&] {
    shown = true;
    inTransaction = Phone().StoreDatabase1->InTransaction();
    auto times = HoldTable(Phone().DatabaseDirectory(), "PhoneTime", false);
    try {
      times->Append();
      times->FieldByName("SeqNo")->SetAsInteger(77);
      times->FieldByName("CallDate")->SetAsDateTime(EncodeDate(2025, 3, 2));
      times->Post();
    } catch (const std::exception&) {
      otherCallRefused = true;
      times->Cancel();
    }
  };
  EXPECT_THROW(codes.Delete(), EAbort);
  codes.BeforeScroll = nullptr;
  watching.OnFront = nullptr;
  SetUi(&ui_);
  EXPECT_TRUE(otherDeleted);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(inTransaction) << "the message is shown inside the deletion's transaction";
  EXPECT_FALSE(otherCallRefused) << "another copy's call time is refused while the message shows";
  other->Close();
  codes.Close();
}

// Add Same copies the row as it is stored now, also when another copy of the program changed
// it after this copy read it.
TEST_F(PhoneModuleTest, AddSameCopiesWhatAnotherCopyStoredMeanwhile) {
  struct Case {
    const char* Name;
    // The other copy's change of the row; null: it deletes the row.
    std::function<void(TDataSet& Row)> Change;
    std::string Outside;
    int32_t NoRetriesBusy;
    std::string Notes;
  };
  const Case cases[] = {
      {"a text changed", [](TDataSet& Row) { Row.FieldByName("Outside")->SetAsString("7"); }, "7",
       5, "call after six"},
      {"a number changed", [](TDataSet& Row) { Row.FieldByName("NoRetriesBusy")->SetAsInteger(8); },
       "9", 8, "call after six"},
      {"the notes changed",
       [](TDataSet& Row) { Row.FieldByName("Notes")->SetAsString("call before nine"); }, "9", 5,
       "call before nine"},
      {"a text emptied", [](TDataSet& Row) { Row.FieldByName("Outside")->Clear(); }, "", 5,
       "call after six"},
      // Nothing is stored to copy: the row as this copy shows it is added again.
      {"the row deleted", nullptr, "9", 5, "call after six"},
  };
  MakeModules();
  app::TStoreTable& codes = *Phone().StorePhoneCodes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetDialCodes({"Outside=9", "NoRetriesBusy=5", "Notes=call after six"});
    codes.Open();
    codes.First();
    const int32_t copied = codes.FieldByName("PhoneCodesID")->AsInteger();
    // Another row, so that the other copy may delete the first one.
    Phone().AddSameDialCodes();
    ASSERT_TRUE(codes.FindKey({Variant(copied)}));
    {
      auto other = HoldTable(Phone().DatabaseDirectory(), "PhoneCodes", false);
      ASSERT_TRUE(other->FindKey({Variant(copied)}));
      if (c.Change) {
        other->Edit();
        c.Change(*other);
        other->Post();
      } else {
        other->Delete();
      }
    }
    Phone().AddSameDialCodes();
    codes.Last();
    EXPECT_GT(codes.FieldByName("PhoneCodesID")->AsInteger(), copied);
    EXPECT_EQ(codes.FieldByName("Outside")->AsString(), c.Outside);
    EXPECT_EQ(codes.FieldByName("NoRetriesBusy")->AsInteger(), c.NoRetriesBusy);
    EXPECT_EQ(codes.FieldByName("Notes")->AsString(), c.Notes);
    // The next case starts from one row again.
    while (RowCount(codes) > 1) {
      codes.Last();
      codes.Delete();
    }
    codes.Close();
  }
}

TEST_F(PhoneModuleTest, CallTimeRowsTakeTheNextSequenceNumber) {
  MakeModules();
  app::TStoreTable& times = *Phone().StorePhoneTime;
  Phone().OpenPhoneTime();
  EXPECT_EQ(Phone().LastSeqNo, 0);
  for (int32_t minutes : {5, 7}) {
    times.Append();
    times.FieldByName("Minutes")->SetAsInteger(minutes);
    times.FieldByName("CallDate")->SetAsDateTime(EncodeDate(2025, 3, minutes));
    times.Post();
  }
  times.Close();
  Phone().OpenPhoneTime();
  EXPECT_EQ(Phone().LastSeqNo, 2);
  EXPECT_EQ(times.IndexName(), "datex_PhoneTime");
  EXPECT_EQ(times.FieldByName("Minutes")->AsInteger(), 5);
}

// The call-time window of this copy of the program and that of another copy on the same
// tables: every call time is kept, numbered after the table's last row, however the other
// copy's rows fall between this window's opening, its adding and its posting.
TEST_F(PhoneModuleTest, CallTimesOfTwoCopiesAreAllKept) {
  enum When { BeforeAdding, WhileAdding, WhilePosting };
  struct Case {
    const char* Name;
    When OtherPosts;
    int32_t OtherRows;
  };
  const Case cases[] = {
      {"the other copy adds a call before this window adds one", BeforeAdding, 1},
      {"the other copy adds two calls before this window adds one", BeforeAdding, 2},
      {"the other copy adds a call while this window adds one", WhileAdding, 1},
      {"the other copy posts a call with the number this window is posting", WhilePosting, 1},
  };
  MakeModules();
  app::TStoreTable& times = *Phone().StorePhoneTime;
  // SeqNo and Minutes of every row, in the table's primary order.
  auto rows = [&] {
    std::vector<std::pair<int32_t, int32_t>> all;
    times.SetIndexName("");
    times.Open();
    for (times.First(); !times.Eof(); times.Next()) {
      all.emplace_back(times.FieldByName("SeqNo")->AsInteger(),
                       times.FieldByName("Minutes")->AsInteger());
    }
    times.Close();
    return all;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto before = rows();
    const int32_t last = before.empty() ? 0 : before.back().first;
    Phone().OpenPhoneTime();
    // The other copy's window (a session of its own), opened at the same time, numbers after
    // the same last row.
    auto other = HoldTable(Phone().DatabaseDirectory(), "PhoneTime", false);
    auto otherAdds = [&] {
      for (int32_t row = 1; row <= c.OtherRows; ++row) {
        other->Append();
        other->FieldByName("SeqNo")->SetAsInteger(last + row);
        other->FieldByName("Minutes")->SetAsInteger(20);
        other->FieldByName("CallDate")->SetAsDateTime(EncodeDate(2025, 3, 2));
        other->Post();
      }
    };
    if (c.OtherPosts == BeforeAdding) otherAdds();
    times.Append();
    times.FieldByName("Minutes")->SetAsInteger(7);
    times.FieldByName("CallDate")->SetAsDateTime(EncodeDate(2025, 3, 3));
    if (c.OtherPosts == WhileAdding) otherAdds();
    // Once, before the first post only. The handler stays set while it runs: clearing it there
    // would free the running closure.
    bool posted = false;
    if (c.OtherPosts == WhilePosting) {
      times.BeforePost = [&](TDataSet*) {
        if (posted) return;
        posted = true;
        otherAdds();
      };
    }
    ASSERT_NO_THROW(Phone().PostPhoneTime());
    times.BeforePost = nullptr;
    other->Close();
    times.Close();

    const auto after = rows();
    ASSERT_EQ(after.size(), before.size() + 1 + c.OtherRows);
    EXPECT_EQ(after.back(), std::make_pair(last + c.OtherRows + 1, 7))
        << "this window's call comes after the other copy's";
  }
}

// Rows another part of the program posts through the process's default session into the
// module's tables are there for what the module reads afterwards, whatever cursors of its own
// session keep the table open meanwhile.
TEST_F(PhoneModuleTest, RowsPostedInTheDefaultSessionAreSeenByTheModuleAfterwards) {
  struct Case {
    const char* Name;
    // The names of the Country rows the module reads, Code that of the row posted.
    std::function<std::vector<std::string>(app::TPhoneModule&, const std::string& Code)> Read;
  };
  auto names = [](TDataSet& Countries) {
    std::vector<std::string> all;
    for (Countries.First(); !Countries.Eof(); Countries.Next()) {
      all.push_back(Countries.FieldByName("CountryName")->AsString());
    }
    return all;
  };
  const Case cases[] = {
      {"a table of the module's session opened afterwards",
       [&](app::TPhoneModule& Module, const std::string&) {
         tablestore::TStoreTable table(nullptr);
         table.SetSessionName(Module.StoreSession1->SessionName());
         table.SetDatabaseName("Dozavodir");
         table.SetTableName("Country");
         table.Open();
         return names(table);
       }},
      {"the module's own table opened again",
       [&](app::TPhoneModule& Module, const std::string&) {
         Module.StoreCountry->Close();
         Module.StoreCountry->Open();
         return names(*Module.StoreCountry);
       }},
      {"the module's own open table read again",
       [&](app::TPhoneModule& Module, const std::string&) { return names(*Module.StoreCountry); }},
      {"the country lookup of the module",
       [&](app::TPhoneModule& Module, const std::string& Code) {
         Module.CountryCode = Code;
         Module.LookupCountryName();
         return std::vector<std::string>{Module.CountryName};
       }},
  };
  MakeModules();
  AddCountry("GB", "United Kingdom", "44");
  int32_t added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "Posted elsewhere " + std::to_string(++added);
    {
      auto elsewhere = HoldTable(Phone().DatabaseDirectory(), "Country", false);
      elsewhere->Append();
      elsewhere->FieldByName("CountryCode")->SetAsString(std::to_string(added));
      elsewhere->FieldByName("CountryName")->SetAsString(name);
      elsewhere->Post();
    }
    EXPECT_TRUE(Has(c.Read(Phone(), std::to_string(added)), name))
        << "the row posted in the default session";
  }
}

TEST_F(PhoneModuleTest, CountryNameAndTheCountryNumberFollowTheCurrentCountry) {
  MakeModules();
  AddCountry("GB", "United Kingdom", "44");
  AddCountry("FR", "France", "33");
  Phone().CountryCode = "FR";
  Phone().LookupCountryName();
  EXPECT_EQ(Phone().CountryName, "France");
  Phone().CountryCode = "QQ";
  Phone().LookupCountryName();
  EXPECT_EQ(Phone().CountryName, "");

  SetDialCodes({"LongDistance=1", "International=011"});
  general::AppIni->WriteString("Phone", "Phone_number", "20 7946 0000");
  Phone().StoreCountry->SetIndexName("");
  ASSERT_TRUE(Phone().StoreCountry->FindKey({Variant("GB")}));
  ui_.AnswerText("20-7946-0018");
  EXPECT_TRUE(Phone().AskCountryNumber());
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Caption, "Dial to United Kingdom");
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Value, "20 7946 0000");
  EXPECT_EQ(general::WorkText, "011-44-20-7946-0018");
  EXPECT_EQ(Phone().CountryCode, "GB");
  ui_.AnswerCancel();
  EXPECT_FALSE(Phone().AskCountryNumber());
  EXPECT_EQ(general::WorkText, "011-44-20-7946-0018");
}

TEST_F(PhoneModuleTest, EmptyingKeepsCountriesAndStatesAndReopensEveryTable) {
  MakeModules();
  AddCountry("GB", "United Kingdom", "44");
  Phone().StoreLocalPhone->AppendRecord({Variant("212")});
  Phone().StorePhoneTime->Append();
  Phone().StorePhoneTime->FieldByName("CallDate")->SetAsDateTime(EncodeDate(2025, 3, 1));
  Phone().StorePhoneTime->Post();
  Phone().StorePhoneCodes->Open();
  Phone().AddSameDialCodes();
  SetDialCodes({"Outside=9"});

  EXPECT_TRUE(Phone().EmptyPhoneTables());
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(RowCount(*Phone().StoreCountry), 1);
  EXPECT_EQ(RowCount(*Phone().StoreLocalPhone), 0);
  EXPECT_EQ(RowCount(*Phone().StorePhoneTime), 0);
  EXPECT_EQ(Phone().DialCodes().Outside, "");
  Phone().StorePhoneCodes->Open();
  EXPECT_EQ(RowCount(*Phone().StorePhoneCodes), 1);
  EXPECT_EQ(Phone().StorePhoneCodes->FieldByName("AreaDigit")->AsInteger(), 3);
}

TEST_F(PhoneModuleTest, AFailedEmptyingStillReopensTheTables) {
  MakeModules();
  Phone().StoreLocalPhone->AppendRecord({Variant("212")});
  auto held = HoldTable(Phone().DatabaseDirectory(), "PhoneTime", false);
  EXPECT_FALSE(Phone().EmptyPhoneTables());
  EXPECT_EQ(Errors(), std::vector<std::string>{"Error in emptying phone tables!"});
  held.reset();
  for (app::TStoreTable* table :
       {Phone().StoreCountry, Phone().StoreStateCodes, Phone().StoreLocalPhone,
        Phone().StorePhoneTime, Phone().StorePhoneNumbers}) {
    SCOPED_TRACE(table->TableName());
    EXPECT_TRUE(table->Active());
  }
  EXPECT_TRUE(Phone().OpenDialCodes());
}

TEST_F(PhoneModuleTest, OptimizeReportsEachTableAndARaisingTableFailsTheRun) {
  MakeModules();
  EXPECT_TRUE(Phone().OptimizeTables());
  std::vector<std::string> lines = LogLines();
  for (const char* name :
       {"Country", "StateCodes", "LocalPhone", "PhoneTime", "PhoneCodes", "PhoneNumbers"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Has(lines, std::string("Optimizing ") + name));
    EXPECT_TRUE(Has(lines, std::string("Table Optimized: ") + name));
  }
  EXPECT_TRUE(Phone().StoreCountry->Active());

  // The first table raises, every one after it is sound: the run still failed.
  general::RunLog->ClearStrings();
  auto held = HoldTable(Phone().DatabaseDirectory(), "Country", false);
  EXPECT_FALSE(Phone().OptimizeTables());
  EXPECT_EQ(Errors(),
            std::vector<std::string>{"Unable to optimize. Be sure other apps are closed!"});
  lines = LogLines();
  EXPECT_FALSE(Has(lines, "Table Optimized: Country"));
  EXPECT_TRUE(Has(lines, "Table Optimized: PhoneNumbers"));
  held.reset();
  EXPECT_TRUE(Phone().StorePhoneNumbers->Active());
}

}  // namespace
}  // namespace phonetest
