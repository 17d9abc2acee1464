// The information module's tables, opening and closing with the settings, positioning on the
// saved path, the Info filter and the maintenance of its tables.
#include <algorithm>
#include <string>

#include "app/info/tests/date_order.h"
#include "app/info/tests/info_test_support.h"
#include "general/date_utils.h"
#include "general/general_error.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_settings.h"
#include "tablestore/storage/store_engine_error.h"

namespace infotest {
namespace {

// Takes the information module through opening, use and closing, and checks its tables, settings,
// ini entries and log lines. Seed or Open gives a test its module, M() and S() reach the module
// and its settings, and Close ends it. Settings are written on closing and read on opening, so a
// test plants ini entries before an opening and checks them after a Close. The day log, the ini
// settings, the date order and ErrorFlag are shared beyond one module, so tests clear or restore
// what would mislead a later step.
constexpr const char* kSection = "Info_section";

// Matches part of a line anywhere in the log, so a line left by an earlier opening also counts.
bool Logged(const std::string& Text) {
  for (int32_t i = 0; i < general::DayLog->Count(); ++i) {
    if (general::DayLog->Strings(i).find(Text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(InfoTest, FirstOpeningCreatesTheTablesAndStartsWithoutAPath) {
  app::TInfoModule& module = Open();
  EXPECT_TRUE(Logged("Info started"));
  for (app::TStoreTable* table : module.Tables()) {
    EXPECT_TRUE(table->Active()) << table->TableName();
    EXPECT_TRUE(table->IsEmpty()) << table->TableName();
  }
  EXPECT_EQ(S().LineWidth, 76);
  EXPECT_EQ(module.Ukey3().FieldByName("CountryCode")->Size(), 2);
  // The joined string is empty only if all three keys are.
  EXPECT_EQ(S().K1 + S().K2 + S().K3, "");
  EXPECT_TRUE(S().L1 && S().L2 && S().L3);
  EXPECT_EQ(S().ListLevel, 0);
  EXPECT_EQ(S().PhoneBookPath, general::AppDir + "\\phone_book.txt");
  EXPECT_EQ(module.StoreQueryAddKeys().SQL().Count(), 3);
  // Descending LineNo puts the highest line of an entry first.
  EXPECT_EQ(module.StoreQueryAddKeys().SQL().Strings(2),
            "key3 =:key3 order by Key1, Key2, Key3, LineNo desc");
  EXPECT_EQ(module.StoreInfoQuery().SQL().Text(), "select * from info\r\n");

  // The primary indexes are unique: a second header of an entry is refused.
  Add({"Books", "Novel", "Emma", "", EncodeDate(2024, 1, 1)});
  app::TStoreTable& info = module.Info();
  EXPECT_ANY_THROW(info.AppendRecord(
      {Variant("Books"), Variant("Novel"), Variant("Emma"), Variant(0), Variant("again")}));
  // The refused row may still be pending in the table; cancelling discards it before the module
  // closes.
  info.Cancel();
  Close();
  EXPECT_TRUE(Logged("Info closed"));
}

TEST_F(InfoTest, SettingsComeBackOnTheNextOpening) {
  Seed({{"Books", "Novel", "Emma", "", EncodeDate(2024, 1, 1)},
        {"People", "Friends", "Ann", "555-1234", EncodeDate(2024, 2, 1), true}});
  ASSERT_TRUE(M().Info().FindKey({Variant("People"), Variant("Friends"), Variant("Ann")}));
  // Takes the path from the row Info stands on, so the find has to come first; Close then saves it
  // as key1 to key3.
  M().ReadCurrentKeys();
  M().CountryCode() = "UK";
  M().SetCountryCode();
  // Emptied so that the "UK" read after reopening can only come from what SetCountryCode stored.
  M().CountryCode().clear();
  S().O1 = "Books";
  S().O2 = "Novel";
  S().O3 = "Emma";
  S().ReadOnly = true;
  S().OwnOnly = false;
  S().DateFilter = EncodeDate(2024, 1, 15);
  app::TlumMemTable& keys = M().lumTempKeys();
  keys.Append();
  keys.FieldByName("AnyKey")->SetAsString("smith");
  keys.Post();
  Close();

  EXPECT_EQ(general::AppIni->ReadString(kSection, "key1", ""), "People");
  EXPECT_EQ(general::AppIni->ReadString(kSection, "key3", ""), "Ann");
  // The keya entries hold O1 to O3, apart from the current path in key1 to key3.
  EXPECT_EQ(general::AppIni->ReadString(kSection, "keya3", ""), "Emma");
  EXPECT_EQ(general::AppIni->ReadString(kSection, "TempKeys", ""), "smith");

  Open();
  EXPECT_EQ(S().K1 + "/" + S().K2 + "/" + S().K3, "People/Friends/Ann");
  EXPECT_EQ(S().O1 + "/" + S().O2 + "/" + S().O3, "Books/Novel/Emma");
  EXPECT_TRUE(S().ReadOnly);
  EXPECT_DOUBLE_EQ(S().DateFilter, EncodeDate(2024, 1, 15));
  EXPECT_EQ(M().CountryCode(), "UK");
  EXPECT_EQ(M().lumTempKeys().FieldByName("AnyKey")->AsString(), "smith");
  // Opening must apply the restored settings to the table as well as load them: ReadOnly and the
  // date give a filter that is not empty.
  EXPECT_TRUE(M().Info().Filtered());
}

TEST_F(InfoTest, ASavedPathThatVanishedPositionsOnTheNextEntry) {
  Seed({{"Books", "Novel", "Emma", "a line"}, {"People", "Friends", "Ann", "a line"}});
  struct Case {
    std::string K1, K2, K3, Expected;
  };
  // Books/Novel/Zola sorts after Emma, so the next entry is People/Friends/Ann. Nothing follows
  // Zoo, so the position falls back to the first entry, which is also where an empty path leads.
  // The final 0 is the header line.
  for (const Case& c :
       {Case{"Books", "Novel", "Zola", "People/Friends/Ann/0"},
        Case{"Books", "", "", "Books/Novel/Emma/0"}, Case{"Zoo", "", "", "Books/Novel/Emma/0"},
        Case{"", "", "", "Books/Novel/Emma/0"}}) {
    // Closing writes the module's own path, so it must come before the planted keys or it would
    // overwrite them.
    Close();
    general::AppIni->WriteString(kSection, "key1", c.K1);
    general::AppIni->WriteString(kSection, "key2", c.K2);
    general::AppIni->WriteString(kSection, "key3", c.K3);
    Open();
    EXPECT_EQ(Current(), c.Expected) << c.K1 << "/" << c.K2 << "/" << c.K3;
    // The keys in the settings must follow the row actually reached, not keep the vanished path.
    EXPECT_EQ(S().K1 + "/" + S().K2 + "/" + S().K3 + "/0", c.Expected);
  }
}

TEST_F(InfoTest, FilterTexts) {
  Open();
  struct Case {
    bool ReadOnly, OwnOnly;
    TDateTime Date;
    std::string Expected;
  };
  const TDateTime march1 = EncodeDate(2024, 3, 1);
  // Only the conditions in force are joined by AND, and a date of 0 adds none. With all three off
  // the text is empty and filtering is switched off.
  for (const Case& c :
       {Case{true, true, march1, "IRead = True AND IOwn = True AND Dates >= '2024-03-01'"},
        Case{false, true, 0, "IOwn = True"}, Case{false, false, march1, "Dates >= '2024-03-01'"},
        Case{true, false, 0, "IRead = True"}, Case{false, false, 0, ""}}) {
    S().ReadOnly = c.ReadOnly;
    S().OwnOnly = c.OwnOnly;
    S().DateFilter = c.Date;
    // Changing the settings does not touch the table; this call turns them into its filter.
    M().SetInfoFilter();
    EXPECT_EQ(M().Info().Filter(), c.Expected);
    EXPECT_EQ(M().Info().Filtered(), !c.Expected.empty());
  }
}

TEST_F(InfoTest, AStoredDateFilterThatIsNoDateIsDroppedAndTheOpeningGoesOn) {
  // Read month first, 31 would have to be the month, so the text is no date.
  general::AppIni->WriteString(kSection, "Date_filter", "31/12/2024");
  Open();
  EXPECT_EQ(S().DateFilter, 0);
  EXPECT_FALSE(M().Info().Filtered());
  EXPECT_TRUE(Logged("Date filter dropped, not a date: 31/12/2024"));
}

TEST_F(InfoTest, TheDateFilterKeepsItsDayWhicheverOrderDatesAreShownIn) {
  struct Case {
    bool typedDayFirst;
    const char* typed;
    bool usedDayFirst;  // the order in force when the filter is used, then closed
    TDateTime kept;
    const char* stored;
  };
  const Case cases[] = {
      {true, "03/05/2026", false, EncodeDate(2026, 5, 3), "2026-05-03"},
      {true, "25/12/2026", false, EncodeDate(2026, 12, 25), "2026-12-25"},
      {true, "03/05/2026", true, EncodeDate(2026, 5, 3), "2026-05-03"},
      {false, "03/05/2026", true, EncodeDate(2026, 3, 5), "2026-03-05"},
      {false, "12/25/2026", true, EncodeDate(2026, 12, 25), "2026-12-25"},
      {false, "12/25/2026", false, EncodeDate(2026, 12, 25), "2026-12-25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) +
                 (c.typedDayFirst ? " typed day first" : " typed month first") +
                 (c.usedDayFirst ? ", used day first" : ", used month first"));
    ShowDatesDayFirst(c.typedDayFirst);
    Open();
    // The text is turned into a date under the order it was typed in; from here on only the date
    // value counts.
    TDateTime typed = 0;
    ASSERT_TRUE(TryStrToDate(c.typed, typed));
    S().DateFilter = typed;
    const std::string expected = "Dates >= " + general::DateSqlLiteral(c.kept);
    // Switched between typing and use. If the filter went through display text here, 3 May typed
    // as 03/05/2026 would come back as 5 March, and 25/12/2026 would be no date at all.
    ShowDatesDayFirst(c.usedDayFirst);
    M().SetInfoFilter();
    EXPECT_EQ(M().Info().Filter(), expected);
    // The list queries get the same condition with a leading "and", to follow conditions already
    // in their where clause.
    EXPECT_EQ(M().ListFilterText(), "  and " + expected);
    Close();
    EXPECT_EQ(general::AppIni->ReadString(kSection, "Date_filter", ""), c.stored);
    // Every start shows dates month first.
    ShowDatesDayFirst(false);
    Open();
    EXPECT_DOUBLE_EQ(S().DateFilter, c.kept);
    EXPECT_EQ(M().Info().Filter(), expected);
    Close();
  }
}

TEST_F(InfoTest, AStoredDateFilterReadsAsItsDayOrIsDropped) {
  struct Case {
    const char* stored;
    TDateTime kept;  // 0: dropped with a log line
  };
  const Case cases[] = {
      {"2026-05-03", EncodeDate(2026, 5, 3)},
      {"2026-12-25", EncodeDate(2026, 12, 25)},
      // Settings files written before hold the text as dates were shown, read month first.
      {"03/05/2026", EncodeDate(2026, 3, 5)},
      {"12/25/2026", EncodeDate(2026, 12, 25)},
      {"25/12/2026", 0},
      {"2026-02-30", 0},
      {"2026-5-3", 0},
      {"2026-05-03x", 0},
      {"", 0},
  };
  // Both orders must give the same results, since the stored text is read without regard to how
  // dates are shown.
  for (bool dayFirst : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.stored) + (dayFirst ? " read day first" : " read month first"));
      ShowDatesDayFirst(dayFirst);
      general::AppIni->WriteString(kSection, "Date_filter", c.stored);
      // Without this, lines of earlier cases would count. The empty text searches for the bare
      // message, which any earlier drop would match.
      general::DayLog->Clear();
      Open();
      EXPECT_DOUBLE_EQ(S().DateFilter, c.kept);
      EXPECT_EQ(M().Info().Filtered(), c.kept != 0);
      // An empty entry means no filter and is passed over silently; only text that fails to read
      // is logged.
      EXPECT_EQ(Logged(std::string("Date filter dropped, not a date: ") + c.stored),
                c.kept == 0 && *c.stored != 0);
      Close();
    }
  }
  ShowDatesDayFirst(false);
}

TEST_F(InfoTest, OptimizeWithEveryTableSound) {
  Seed({{"Books", "Novel", "Emma", "a line"}});
  EXPECT_TRUE(M().OptimizeTables());
  // The whole list is compared, so the order of the tables and the pair of messages for each are
  // fixed too.
  EXPECT_EQ(statuses_,
            (Strings{"Optimizing Ukey3", "Table Optimized: Ukey3", "Optimizing Phone",
                     "Table Optimized: Phone", "Optimizing Info", "Table Optimized: Info",
                     "Optimizing DKeys", "Table Optimized: DKeys"}));
  for (app::TStoreTable* table : M().Tables()) EXPECT_TRUE(table->Active());
  // The header and its one text line survive the rebuild.
  EXPECT_EQ(InfoRows().size(), 2u);
}

TEST_F(InfoTest, OptimizeThatRaisesGivesFalseAndLeavesTheTableOpen) {
  Open();
  // Another user holds Phone open, so it cannot be rebuilt.
  tablestore::TStoreTable other(nullptr);
  other.SetDatabaseName(folder_);
  other.SetTableName("Phone");
  other.Open();
  EXPECT_FALSE(M().OptimizeTables());
  // Phone is the table that failed, yet it must be open again afterwards, as must Info, which
  // comes later in the order.
  EXPECT_TRUE(M().Phone().Active());
  EXPECT_TRUE(M().Info().Active());
  auto errors = components_.ui.CallsOf("MessageDlg");
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().Text.find("Unable to optimize. Be sure other apps are closed!"),
            std::string::npos);
  other.Close();
}

TEST_F(InfoTest, EmptyingEmptiesEveryTable) {
  Seed({{"Books", "Novel", "Emma", "a line"}});
  // A second path to the same entry gives the tables a row beyond those of the entry's own path.
  AddPath("Old", "Path", "Emma", "Books", "Novel", "Emma");
  EXPECT_TRUE(M().EmptyInfoTables());
  for (app::TStoreTable* table : M().Tables()) {
    // Opened first so that IsEmpty can be asked whether or not emptying left the table closed.
    table->Open();
    EXPECT_TRUE(table->IsEmpty()) << table->TableName();
  }
}

// A table another user holds for itself stops the opening at the format check, with the table
// store's own error; nothing is left open, and the next opening works.
TEST_F(InfoTest, ATableHeldElsewhereFailsTheOpeningWithTheTableStoresError) {
  // This first opening creates Info, so that there is a table to hold.
  Open();
  Close();
  tablestore::TStoreTable other(nullptr);
  other.SetDatabaseName(folder_);
  other.SetTableName("Info");
  // Must be set before Open, which takes the table in the mode set by then.
  other.SetExclusive(true);
  other.Open();
  EXPECT_THROW(Open(), tablestore::EStoreEngineError);
  EXPECT_EQ(module_, nullptr);
  other.Close();
  // Cleared so that the failed opening does not weigh on the next one.
  general::ErrorFlag = false;
  Open();
  EXPECT_TRUE(M().Info().Active());
}

// An Info table of another layout opens but cannot be read as the entries' table: the opening
// stops with the module's own error, which marks the program for closing.
TEST_F(InfoTest, AnInfoTableOfAnotherLayoutFailsTheOpeningWithTheModulesError) {
  // Made before the module's first opening, which therefore finds an Info table in place with a
  // single Note field.
  tablestore::TStoreTable other(nullptr);
  other.SetDatabaseName(folder_);
  other.SetTableName("Info");
  other.FieldDefs().Add(0, "Note", ftString, 10, false);
  other.CreateTable({});
  try {
    Open();
    // Reached only if no error was raised; without it the missing error itself would go
    // unreported.
    ADD_FAILURE() << "opened";
  } catch (const general::EDataBase& Error) {
    EXPECT_EQ(Error.Message(), "Error in opening tables!");
  }
  EXPECT_TRUE(general::ErrorFlag);
  EXPECT_EQ(module_, nullptr);
  // The flag outlives this test, so it is put back for those that follow.
  general::ErrorFlag = false;
}

}  // namespace
}  // namespace infotest
