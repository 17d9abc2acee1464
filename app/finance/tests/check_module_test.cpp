// Opening the finance module: a new folder gets every table with its seed rows, encrypted; an
// existing one is opened as it stands; pick lists, balance restarts and table selection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/finance/check_tables.h"
#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "general/system_info.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "tablestore/components/store_engine.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

TEST_F(CheckModuleTest, AnEmptyFolderGetsEveryTableWithItsSeedRowsEncrypted) {
  finance::TCheckModule& module = Open();
  // The tables are made encrypted: there is no encrypting work to show or to claim.
  EXPECT_EQ(host_.CallsStarting("status Encrypting"), Strings{});
  EXPECT_EQ(host_.CallsStarting("begin"), Strings{});
  EXPECT_EQ(host_.CallsStarting("end"), Strings{});
  // No copy of the tables as they were before their encryption is left behind. The journal of
  // this process's open session is the one other file the folder holds while the module is open.
  const std::string ownJournal = "store-" + std::to_string(getpid()) + "-";
  // Names are collected rather than counted, so a failure shows which file was left.
  Strings leftOver;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "data")) {
    const std::string name = entry.path().filename().string();
    const std::string extension = entry.path().extension().string();
    if (extension == ".jnl" && name.starts_with(ownJournal)) continue;
    // These four are the table store's own files; whatever else turns up, such as a backup of a
    // table, counts as left over.
    if (extension != ".dat" && extension != ".idx" && extension != ".blb" && extension != ".lck") {
      leftOver.push_back(entry.path().filename().string());
    }
  }
  EXPECT_EQ(leftOver, Strings{});
  for (app::TStoreTable* table : module.StoredTables) {
    SCOPED_TRACE(table->TableName());
    EXPECT_TRUE(table->Active());
    // The table is closed for the encryption check and opened again, as the rest of the test reads
    // it.
    table->Close();
    EXPECT_TRUE(table->GetEncrypted());
    table->Open();
  }
  // The indexes the finance windows rely on, newest first where the register reads so.
  struct IndexCase {
    app::TStoreTable* table;
    std::string name, fields, descending;
  };
  // The last column names the fields that run downwards: with CKNumber;Bank;RecNo and only RecNo
  // descending, rows of one check number and bank come highest RecNo first.
  for (const IndexCase& c : std::vector<IndexCase>{
           {module.StoreChecks.get(), "Checknox", "CKNumber;Bank;RecNo", "RecNo"},
           {module.StoreChecks.get(), "Budgetx", "Budget;Dates;RecNo", "Dates;RecNo"},
           {module.StoreAdvance.get(), "Dateax", "DBChecked;Dates", ""},
           {module.StoreChFi.get(), "Activx", "Activ;Bank;Account", ""},
           {module.StoreChFi.get(), "AccNox", "AccNo", ""},
           {module.StorePaidTo.get(), "PaidToFm_Budget", "PaidToFm;Budget", ""},
           {module.StorePaidTo.get(), "Activ_Budget_PaidTox", "Activ;Budget;PaidToFm", ""},
           {module.StoreBudNam.get(), "Orderx", "Ordr", ""},
           {module.StoreCurency.get(), "CountryCodex", "CountryCode", ""},
       }) {
    SCOPED_TRACE(c.name);
    c.table->IndexDefs().Update();
    const tablestore::TStoreIndexDef* index = c.table->IndexDefs().Find(c.name);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Fields(), c.fields);
    EXPECT_EQ(index->DescFields(), c.descending);
  }
  // The seeds are one budget word and one currency, the dollar at rate 1, and with no other
  // currency present DollarOnly holds.
  EXPECT_EQ(Column(*module.StoreBudNam, "Budget"), Strings{"BLANK"});
  EXPECT_EQ(Column(*module.StoreBudNam, "Ordr"), Strings{"1"});
  EXPECT_EQ(Column(*module.StoreBudNam, "Activ"), Strings{"True"});
  EXPECT_EQ(Column(*module.StoreCurency, "Currency"), Strings{"$"});
  EXPECT_EQ(Column(*module.StoreCurency, "Rate"), Strings{"1"});
  EXPECT_EQ(Column(*module.StoreCurency, "NDate"), Strings{"0"});
  EXPECT_TRUE(module.StoreChecks->IsEmpty());
  EXPECT_TRUE(module.DollarOnly());

  // Opened again: the rows stay, nothing is seeded or encrypted again.
  AppendRow(*module.StoreBudNam, {{"Budget", "food"}, {"Ordr", "5"}, {"Activ", "True"}});
  Close();
  host_.Calls.clear();
  finance::TCheckModule& again = Open();
  EXPECT_TRUE(host_.CallsStarting("status Encrypting").empty());
  EXPECT_TRUE(host_.CallsStarting("begin").empty());
  // The primary index lists the words by name, and BLANK appearing once shows that the seed row
  // was not added a second time.
  again.StoreBudNam->SetIndexName("");
  EXPECT_EQ(Column(*again.StoreBudNam, "Budget"), (Strings{"BLANK", "food"}));
  EXPECT_EQ(Column(*again.StoreCurency, "Currency"), Strings{"$"});
}

TEST_F(CheckModuleTest, ATableMissingFromAnEncryptedFolderIsCreatedEncrypted) {
  Open();
  Close();
  std::string password;
  // The tables are encrypted, so the default session must know the password before a table object
  // of the test's own can work on them.
  tablestore::GetDefaultSession()->AddPassword(general::TableStorePassword(password));
  {
    app::TStoreTable temp(nullptr);
    temp.SetDatabaseName(Folder());
    temp.SetTableName("Temp");
    temp.DeleteTable();
  }
  host_.Calls.clear();
  finance::TCheckModule& module = Open();
  EXPECT_EQ(host_.CallsStarting("status Encrypting"), Strings{});
  EXPECT_EQ(host_.CallsStarting("end"), Strings{});
  for (app::TStoreTable* table : module.StoredTables) {
    SCOPED_TRACE(table->TableName());
    EXPECT_TRUE(table->Active());
    table->Close();
    EXPECT_TRUE(table->GetEncrypted());
    table->Open();
  }
}

TEST_F(CheckModuleTest, AFolderOfTablesNotEncryptedYetHasThemAllEncryptedAsOnePieceOfWork) {
  Open();
  Close();
  std::string password;
  tablestore::GetDefaultSession()->AddPassword(general::TableStorePassword(password));
  // The folder as an older program left it: every table plain, a row kept in one of them.
  for (const finance::TTableLayout& layout : finance::StoredTableLayouts()) {
    app::TStoreTable table(nullptr);
    table.SetDatabaseName(Folder());
    table.SetTableName(layout.TableName);
    // Only the two sizes are set. Rebuilding the table with arguments that ask for no encryption
    // makes it plain, which the assertion below confirms for each one.
    app::TAlterTableArguments plain;
    plain.IndexPageSize = 4096;
    plain.BlobBlockSize = 512;
    table.AlterTable(plain);
    ASSERT_FALSE(table.GetEncrypted()) << layout.TableName;
  }
  host_.Calls.clear();
  finance::TCheckModule& module = Open();
  Strings encrypting;
  // The expected lines come from the layouts, so the encryption must follow their order, and a
  // table added there is covered without a change here.
  for (const finance::TTableLayout& layout : finance::StoredTableLayouts()) {
    encrypting.push_back("status Encrypting " + layout.TableName);
  }
  EXPECT_EQ(host_.CallsStarting("status Encrypting"), encrypting);
  // The encryption is one piece of work that ends on its finished message.
  EXPECT_EQ(host_.CallsStarting("begin"), Strings{"begin Encrypting tables"});
  EXPECT_EQ(host_.CallsStarting("end"), Strings{"end Encrypting tables"});
  for (app::TStoreTable* table : module.StoredTables) {
    SCOPED_TRACE(table->TableName());
    table->Close();
    EXPECT_TRUE(table->GetEncrypted());
    table->Open();
  }
  // The seed row kept through both conversions is still the only one: the opening neither lost it
  // nor added it again.
  EXPECT_EQ(Column(*module.StoreBudNam, "Budget"), Strings{"BLANK"});
}

}  // namespace
}  // namespace financetest

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// Accounts of every kind, the restart letters among them.
void AddAccounts(finance::TCheckModule& Module) {
  TDataSet& chFi = *Module.StoreChFi;
  auto account = [&](const std::string& Activ, const std::string& Bank, const std::string& Account,
                     const std::string& Type, const std::string& AccNo, const std::string& ZeroM,
                     const std::string& Month, const std::string& Bal) {
    AppendRow(chFi, {{"Activ", Activ},
                     {"Bank", Bank},
                     {"Account", Account},
                     {"Currency", "$"},
                     {"MoneyMkt", Type},
                     {"AccNo", AccNo},
                     {"ZeroM", ZeroM},
                     {"Month", Month},
                     {"Bal", Bal}});
  };
  // Banks run in alphabetical order, so a column read by the primary index follows these lines.
  // Several rows carry one trait to test: Best has an account number, Dark a lower-case type that
  // fits no list, Elder is not active.
  account("Y", "Acme", "001", "B", "", "", "0", "10");
  account("Y", "Best", "002", "M", "X9", "", "0", "20");
  account("Y", "Coast", "003", "S", "", "", "0", "30");
  account("Y", "Dark", "004", "c", "", "", "0", "40");
  account("N", "Elder", "005", "B", "", "", "0", "50");
  account("Y", "Fargo", "006", "C", "", "", "0", "60");
  // With the clock at March 2024, Giro was last restarted in month 2 and Hanse in 2023, so both
  // are due. Ivory has a capital M, which does not count as a restart letter, and Jade was already
  // restarted in month 3.
  account("Y", "Giro", "007", "R", "", "m", "2", "70");
  account("Y", "Hanse", "008", "B", "", "y", "2023", "80");
  account("Y", "Ivory", "009", "B", "", "M", "1", "90");
  account("Y", "Jade", "010", "B", "", "m", "3", "100");
}

TEST_F(CheckModuleTest, PickListsAndBalanceRestartsFollowTheAccounts) {
  finance::TCheckModule& first = Open();
  // Without accounts the lists stay wholly empty; even the BLANK line of the deposit and card
  // lists is missing.
  for (general::TMyStringList* list : {first.AccountList.get(), first.StockList.get(),
                                       first.DepositList.get(), first.CreditCardList.get()}) {
    EXPECT_EQ(list->Count(), 0);
  }
  AddAccounts(first);
  // food qualifies by Spent and move by its deposit type D; idle has neither and must stay out of
  // BudgetWordList, as does the seeded BLANK.
  AppendRow(*first.StoreBudNam,
            {{"Budget", "food"}, {"Ordr", "3"}, {"Activ", "True"}, {"Spent", "True"}});
  AppendRow(*first.StoreBudNam, {{"Budget", "idle"}, {"Ordr", "4"}, {"Activ", "True"}});
  AppendRow(*first.StoreBudNam,
            {{"Budget", "move"}, {"Ordr", "5"}, {"Activ", "True"}, {"DepType", "D"}});
  Close();
  // Lists and restarts are worked out while the tables open, so the module has to be opened anew
  // to see the rows just added.
  finance::TCheckModule& module = Open();
  // Of the types used here, AccountList takes B, C and R, StockList M and S, DepositList B and R,
  // CreditCardList C. The bank is padded to eight characters and a blank, and the stock list adds
  // the account number when there is one.
  EXPECT_EQ(Lines(*module.AccountList), (Strings{"Acme     001", "Fargo    006", "Giro     007",
                                                 "Hanse    008", "Ivory    009", "Jade     010"}));
  EXPECT_EQ(Lines(*module.StockList), (Strings{"Best     002 X9", "Coast    003"}));
  EXPECT_EQ(Lines(*module.DepositList), (Strings{"BLANK", "Acme     001", "Giro     007",
                                                 "Hanse    008", "Ivory    009", "Jade     010"}));
  EXPECT_EQ(Lines(*module.CreditCardList), (Strings{"BLANK", "Fargo    006"}));
  EXPECT_EQ(Lines(*module.BudgetWordList), (Strings{"food", "move"}));
  EXPECT_EQ(module.StoreChFi->IndexName(), "Activx");
  // "m" restarts once a month, "y" once a year; other letters never.
  module.StoreChFi->SetIndexName("");
  // The balances of Giro and Hanse are cleared to an empty field, not to 0, and Month takes the
  // month number for m and the year for y.
  EXPECT_EQ(Column(*module.StoreChFi, "Bal"),
            (Strings{"10", "20", "30", "40", "50", "60", "", "", "90", "100"}));
  EXPECT_EQ(Column(*module.StoreChFi, "Month"),
            (Strings{"0", "0", "0", "0", "0", "0", "3", "2024", "1", "3"}));
}

// Two copies of the program start on the first of the month over one data folder. Right after
// this opening read an account due for its restart, the other one starts (restarting it) and
// posts to it at once: the restart here finds the account restarted already and keeps that
// posting's balance instead of clearing it a second time.
TEST_F(CheckModuleTest, ARestartAtOpeningKeepsWhatASecondOpeningPostedMeanwhile) {
  struct Case {
    std::string bank;
    std::string zeroM;
    std::string lastRestart;
    std::string restart;  // the restart mark after the opening
  };
  const std::vector<Case> cases = {
      {"Giro", "m", "2", "3"},
      {"Hanse", "y", "2023", "2024"},
  };
  finance::TCheckModule& module = Open();
  AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                {"Bank", "Acme"},
                                {"Account", "001"},
                                {"Currency", "$"},
                                {"MoneyMkt", "B"},
                                {"Bal", "10"}});
  for (const Case& c : cases) {
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", c.bank},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"ZeroM", c.zeroM},
                                  {"Month", c.lastRestart},
                                  {"Bal", "70"}});
  }
  // Closing and opening the tables inside the same module object leaves a moment to set the hook;
  // a new module would do its restarts inside its constructor.
  module.OpenTables(false);
  std::unique_ptr<finance::TCheckModule> other;
  std::vector<std::string> posted;
  // Runs when this module lands on a row, which is the point between its read of an account and
  // the restart. The second module restarts the due accounts by being opened, and the hook then
  // posts 50 through it. It is built on the first due row and kept for the next.
  module.StoreChFi->AfterScroll = [&](TDataSet* ChFi) {
    const std::string bank = Trim(ChFi->FieldByName("Bank")->AsString());
    const bool due =
        std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.bank == bank; });
    // The bank is noted before the posting, so landing on the same row again does not post twice.
    if (!due || std::find(posted.begin(), posted.end(), bank) != posted.end()) return;
    posted.push_back(bank);
    if (!other) other = std::make_unique<finance::TCheckModule>(*phone_, host_);
    app::TStoreTable& chFi = *other->StoreChFi;
    chFi.SetIndexName("");
    // A failure here is recorded but leaves only the lambda, not the test.
    ASSERT_TRUE(chFi.FindKey({Variant(bank), Variant("001")}));
    chFi.Edit();
    chFi.FieldByName("Bal")->SetAsString("50");
    chFi.Post();
  };
  module.OpenTables(true);
  // The hook refers to locals of the test, so it is removed before they go.
  module.StoreChFi->AfterScroll = nullptr;
  other.reset();
  EXPECT_EQ(posted.size(), cases.size());
  Close();
  finance::TCheckModule& reopened = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    reopened.StoreChFi->SetIndexName("");
    ASSERT_TRUE(reopened.StoreChFi->FindKey({Variant(c.bank), Variant("001")}));
    // 50 is the other module's posting; a second restart would have left an empty balance. This
    // further opening in the same month restarts nothing either.
    EXPECT_EQ(reopened.StoreChFi->FieldByName("Bal")->AsString(), "50");
    EXPECT_EQ(reopened.StoreChFi->FieldByName("Month")->AsString(), c.restart);
  }
}

// A restart at the opening that fails puts back the index the accounts were read in.
TEST_F(CheckModuleTest, AFailedRestartAtOpeningPutsTheAccountsIndexBack) {
  finance::TCheckModule& module = Open();
  AppendRow(*module.StoreChFi, {{"Activ", "Y"}, {"Bank", "Acme"}, {"Account", "001"},
                                {"Currency", "$"}, {"MoneyMkt", "B"}, {"Bal", "10"}});
  AppendRow(*module.StoreChFi, {{"Activ", "Y"}, {"Bank", "Giro"}, {"Account", "001"},
                                {"Currency", "$"}, {"MoneyMkt", "B"}, {"ZeroM", "m"},
                                {"Month", "2"}, {"Bal", "70"}});
  module.OpenTables(false);
  // The primary index is chosen because it differs from the Activx a successful opening ends on,
  // so the check at the end can tell that the index was put back.
  module.StoreChFi->SetIndexName("");
  // Giro is the only account due, so its restart is the post that fails here. The hook is taken
  // off again before the fixture closes the module.
  module.StoreChFi->BeforePost = [](TDataSet*) { throw Exception("disk full"); };
  EXPECT_ANY_THROW(module.OpenTables(true));
  module.StoreChFi->BeforePost = nullptr;
  EXPECT_EQ(module.StoreChFi->IndexName(), "");
}

TEST_F(CheckModuleTest, NoActiveAccountStopsTheOpening) {
  finance::TCheckModule& first = Open();
  // An accounts table without rows opens, as the first Open shows; one with rows of which none is
  // active does not.
  AppendRow(
      *first.StoreChFi,
      {{"Activ", "N"}, {"Bank", "Old"}, {"Account", "001"}, {"Currency", "$"}, {"MoneyMkt", "B"}});
  Close();
  try {
    Open();
    FAIL() << "opened";
  } catch (const Exception& Error) {
    EXPECT_EQ(Error.Message(), "Ch_fi table has no active records!");
  }
  EXPECT_TRUE(general::ErrorFlag);
}

TEST_F(CheckModuleTest, AStoredTableOfOtherFieldsIsRefusedByName) {
  Open();
  Close();
  std::string password;
  tablestore::GetDefaultSession()->AddPassword(general::TableStorePassword(password));
  {
    // Another program's ChFi: one field fewer.
    app::TStoreTable stranger(nullptr);
    stranger.SetDatabaseName(Folder());
    stranger.SetTableName("ChFi");
    stranger.DeleteTable();
    finance::TTableLayout layout = finance::StoredTableLayout("ChFi");
    // Dropping the last field of the layout is what makes Memo the missing one in the message.
    layout.Fields.pop_back();
    finance::DefineStoredTable(stranger, layout);
    stranger.CreateTable({});
  }
  try {
    Open();
    FAIL() << "opened";
  } catch (const Exception& Error) {
    EXPECT_EQ(Error.Message().find("The table ChFi in "), 0u) << Error.Message();
    EXPECT_NE(Error.Message().find("the field Memo is missing"), std::string::npos);
  }
  app::TStoreTable kept(nullptr);
  kept.SetDatabaseName(Folder());
  kept.SetTableName("ChFi");
  kept.FieldDefs().Update();
  // The refused table is left as it was, with the 28 fields of the shortened layout; it was
  // neither altered nor recreated.
  EXPECT_EQ(kept.FieldDefs().Count(), 28);
}

TEST_F(CheckModuleTest, RegisterIndexesPutAnAccountsLatestRowFirst) {
  finance::TCheckModule& module = Open();
  TDataSet& checks = *module.StoreChecks;
  // The dates are entered out of order so that the two indexes differ: RecNo 1, 2 and 3 fall on 1,
  // 5 and 3 March. Bankx gives 3, 2, 1 by row number and BankDatex 2, 3, 1 by date, both downwards
  // within the bank, with Best after Acme.
  for (const char* date : {"03/01/2024", "03/05/2024", "03/03/2024"}) {
    AppendRow(checks, {{"Bank", "Acme"}, {"Account", "001"}, {"Currency", "$"}, {"Dates", date}});
  }
  AppendRow(checks,
            {{"Bank", "Best"}, {"Account", "001"}, {"Currency", "$"}, {"Dates", "03/09/2024"}});
  module.StoreChecks->SetIndexName("Bankx");
  EXPECT_EQ(Column(checks, "RecNo"), (Strings{"3", "2", "1", "4"}));
  module.StoreChecks->SetIndexName("BankDatex");
  EXPECT_EQ(Column(checks, "RecNo"), (Strings{"2", "3", "1", "4"}));
  // New rows take the defaults.
  EXPECT_EQ(Column(checks, "DBChecked"), (Strings{"Y", "Y", "Y", "Y"}));
  EXPECT_EQ(Column(checks, "Husband"), (Strings{"H", "H", "H", "H"}));
}

TEST_F(CheckModuleTest, SelectTableChoosesTableIndexAndMenuItem) {
  finance::TCheckModule& module = Open();
  struct Case {
    int code;
    bool apply;
    TDataSet* table;
    bool stored;
    std::string index;
    Strings calls;
  };
  // The cases run in order and build on each other: 13 must find the accounts table chosen by 10,
  // and 15 the checks table chosen by 3.
  const std::vector<Case> cases = {
      {2, true, module.StoreChecks.get(), true, "Bankx", {"code 2", "check Bankx"}},
      {6, true, module.StoreAdvance.get(), true, "Dateax", {"code 6", "check Dateax"}},
      {8, true, module.StoreBudNam.get(), true, "Orderx", {"code 8", "check Orderx"}},
      {10, true, module.StoreChFi.get(), true, "", {"code 10", "check CH_FI"}},
      // The work table: the stored table stays, marked not current.
      {13, true, module.StoreChFi.get(), false, "", {"code 13", "check Temp"}},
      {3, true, module.StoreChecks.get(), true, "Budgetx", {"code 3", "check Budgetx"}},
      // Codes 14 to 16 keep the table, give it its primary index and check nothing.
      {15, true, module.StoreChecks.get(), true, "", {"code 15"}},
      {4, false, module.StoreChecks.get(), true, "Cdatex", {"code 4", "check Cdatex"}},
      {17, true, nullptr, true, "", {"code 17", "check Query"}},
      {18, true, nullptr, true, "", {"code 18", "check Phone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    host_.Calls.clear();
    module.SelectTable(c.code, c.apply);
    EXPECT_EQ(module.CurrentTable, c.table);
    EXPECT_EQ(module.CurrentIsStored, c.stored);
    // Codes 17 and 18 leave no current table; the cast of a null pointer gives null, so they have
    // no index to compare.
    if (auto* stored = dynamic_cast<app::TStoreTable*>(c.table)) {
      EXPECT_EQ(stored->IndexName(), c.index);
    }
    EXPECT_EQ(host_.Calls, c.calls);
  }
}

}  // namespace
}  // namespace financetest

namespace financetest {
namespace {

TEST_F(CheckModuleTest, EmptyingSparesTheBudgetWordsAndPutsTheHomeCurrencyBack) {
  finance::TCheckModule& module = Open();
  AppendRow(*module.StoreBudNam, {{"Budget", "food"}, {"Ordr", "3"}, {"Activ", "True"}});
  AppendRow(*module.StoreCurency, {{"Currency", "E"}, {"Rate", "3"}, {"NDate", "1"}});
  AppendRow(
      *module.StoreChFi,
      {{"Activ", "Y"}, {"Bank", "Cash"}, {"Account", "001"}, {"Currency", "$"}, {"MoneyMkt", "B"}});
  // The rates are spared like the budget words, so r1 must still be there after the emptying.
  AppendRow(*module.StoreUtilRates, {{"Rate", "r1"}});
  ASSERT_TRUE(module.EmptyFinanceTables());
  // Emptying leaves the database disconnected, so the module is opened anew before the tables are
  // read.
  EXPECT_FALSE(module.StoreDatabase1->Connected());
  Close();
  finance::TCheckModule& reopened = Open();
  EXPECT_TRUE(reopened.StoreChFi->IsEmpty());
  EXPECT_EQ(Column(*reopened.StoreCurency, "Currency"), (Strings{"$"}));
  reopened.StoreBudNam->SetIndexName("");
  EXPECT_EQ(Column(*reopened.StoreBudNam, "Budget"), (Strings{"BLANK", "food"}));
  EXPECT_EQ(Column(*reopened.StoreUtilRates, "Rate"), (Strings{"r1"}));
}

TEST_F(CheckModuleTest, OptimizingKeepsEachTablesOpenStateAndFailsOnALockedTable) {
  finance::TCheckModule& module = Open();
  AppendRow(*module.StoreChecks,
            {{"Bank", "Cash"}, {"Account", "001"}, {"Currency", "$"}, {"Dates", "03/01/2024"}});
  // Temp is closed on purpose: it is still optimized, as the count of messages shows, but must be
  // closed again afterwards, while Checks comes back open.
  module.StoreTemp->Close();
  host_.Calls.clear();
  EXPECT_TRUE(module.OptimizeTables());
  EXPECT_EQ(host_.CallsStarting("status Table Optimized: ").size(), module.StoredTables.size());
  EXPECT_FALSE(module.StoreTemp->Active());
  EXPECT_TRUE(module.StoreChecks->Active());
  EXPECT_EQ(Column(*module.StoreChecks, "Bank"), (Strings{"Cash"}));

  // Another user holds BudgetList exclusively: the run stops there, unsuccessful.
  app::TStoreTable holder(nullptr);
  holder.SetDatabaseName(Folder());
  holder.SetTableName("BudgetList");
  holder.SetExclusive(true);
  std::string password;
  tablestore::GetDefaultSession()->AddPassword(general::TableStorePassword(password));
  // The module must let go of BudgetList first, or its own open table would stand in the way of
  // the exclusive opening.
  module.StoreBudgetList->Close();
  holder.Open();
  host_.Calls.clear();
  EXPECT_FALSE(module.OptimizeTables());
  EXPECT_EQ(ui_.CallsOf("MessageDlg")
                .back()
                .Text.find("Unable to optimize. Be sure other apps are closed!"),
            0u);
  // The last table announced is the held one, so nothing after it was tried. Checks, handled
  // earlier, is open again.
  EXPECT_EQ(host_.CallsStarting("status Optimizing ").back(), "status Optimizing BudgetList");
  holder.Close();
  EXPECT_TRUE(module.StoreChecks->Active());
  EXPECT_FALSE(module.StoreBudgetList->Active());
}

TEST_F(CheckModuleTest, ADamagedTableIsRepairedWhileOptimizing) {
  finance::TCheckModule& module = Open();
  for (const char* date : {"03/01/2024", "03/02/2024", "03/03/2024"}) {
    AppendRow(*module.StoreChecks,
              {{"Bank", "Cash"}, {"Account", "001"}, {"Currency", "$"}, {"Dates", date}});
  }
  // Closed first, so that the file holds the rows and no open table writes over the change.
  Close();
  // A byte of the last row's stored data changed behind the table store's back.
  {
    std::fstream file(dir_.path() / "data" / "Checks.dat",
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(size - 40);
    char byte = 0;
    file.read(&byte, 1);
    // An exclusive or with a nonzero value changes the byte whatever it held. Reading it moved the
    // position on, so the write seeks back first.
    byte ^= 0x5a;
    file.seekp(size - 40);
    file.write(&byte, 1);
  }
  // The opening still succeeds; the change comes to light when the table is verified during
  // optimizing.
  finance::TCheckModule& damaged = Open();
  host_.Calls.clear();
  EXPECT_TRUE(damaged.OptimizeTables());
  const Strings shown = host_.CallsStarting("status ");
  ASSERT_GE(shown.size(), 4u);
  // For the damaged table the repair message stands in place of the optimized one, and the run
  // goes on to Advance.
  EXPECT_EQ(Strings(shown.begin(), shown.begin() + 4),
            (Strings{"status Optimizing Checks", "status Verify error, table: Checks Repaired",
                     "status Optimizing Advance", "status Table Optimized: Advance"}));
  // Open as before, and sound again.
  EXPECT_TRUE(damaged.StoreChecks->Active());
  damaged.StoreChecks->Close();
  EXPECT_TRUE(damaged.StoreChecks->VerifyTable());
}

TEST_F(CheckModuleTest, APhoneNumberTheNormaliserRefusesIsNotStored) {
  finance::TCheckModule& module = Open();
  AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                {"Bank", "Cash"},
                                {"Account", "001"},
                                {"Currency", "$"},
                                {"PhoneNumber", "555 1234"}});
  TDataSet& chFi = *module.StoreChFi;
  chFi.Edit();
  // The refusal comes when the field is set, not when the row is posted, so the old number stays
  // and the row is still being edited: the rewards number, whose letters are accepted, can be set
  // and posted. The one dialog counted at the end belongs to the refusal.
  EXPECT_THROW(chFi.FieldByName("PhoneNumber")->SetAsString("555 12!4"), EAbort);
  EXPECT_EQ(chFi.FieldByName("PhoneNumber")->AsString(), "555 1234");
  chFi.FieldByName("RewardsPhone")->SetAsString("1-800-FLOWERS");
  chFi.Post();
  EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
}

}  // namespace
}  // namespace financetest

namespace financetest {
namespace {

TEST_F(CheckModuleTest, CurrenciesLookUpTheirCountry) {
  app::TlumMemTable countries(nullptr);
  countries.FieldDefs().Add("CountryCode", ftString, 2);
  countries.FieldDefs().Add("CountryName", ftString, 60);
  countries.FieldDefs().Add("DialingCode", ftString, 10);
  countries.Open();
  AppendRow(countries, {{"CountryCode", "IL"}, {"CountryName", "Israel"}, {"DialingCode", "972"}});
  // Set before the module opens and cleared after it closes, since the table is a local that ends
  // before the fixture.
  phone_->Countries = &countries;
  finance::TCheckModule& module = Open();
  // Only the country code is given with the currency; name and dialing code are looked up by that
  // code in the phone modules' country table.
  AppendRow(*module.StoreCurency, {{"Currency", "S"}, {"NDate", "1"}, {"CountryCode", "IL"}});
  module.StoreCurency->SetIndexName("");
  ASSERT_TRUE(module.StoreCurency->FindKey({Variant("S")}));
  EXPECT_EQ(module.StoreCurency->FieldByName("CountryName")->AsString(), "Israel");
  EXPECT_EQ(module.StoreCurency->FieldByName("DialingCode")->AsString(), "972");
  // Closed and opened again within the module, the fields stay.
  module.OpenTables(false);
  module.OpenTables(true);
  module.StoreCurency->SetIndexName("");
  ASSERT_TRUE(module.StoreCurency->FindKey({Variant("S")}));
  EXPECT_EQ(module.StoreCurency->FieldByName("CountryName")->AsString(), "Israel");
  Close();
  phone_->Countries = nullptr;
}

}  // namespace
}  // namespace financetest
