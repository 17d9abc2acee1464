// The work table's operations on a module opened over a fresh folder: loading months and
// flagged rows, aggregates, column replacement, writing back (only rows of whole register
// fields), saving and restoring through table files, the export and the clipboard lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/data/field.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// The tests add their rows after Open() and rely on RecNo counting up from 1 in the order in which
// the rows are appended. Shown, ReadFile and PathOf turn what the module leaves in the scripted
// user interface and on disk into values that can be compared.
class WorkTableTest : public CheckModuleTest {
 protected:
  // A register row of the "Acme" 001 account.
  void AddCheck(const std::string& Dates, const std::string& Payee, const std::string& Withd,
                const std::string& Dep, const std::string& Flag = "False") {
    // Bank, account, currency and budget are the same in all these rows, so the orderings and
    // selections tested turn on date, payee, RecNo and flag. The comment is derived from the
    // payee: "Grocer" gives "c-Grocer".
    std::vector<std::pair<std::string, std::string>> values = {
        {"Bank", "Acme"},     {"Account", "001"},   {"Currency", "$"},
        {"Dates", Dates},     {"PaidToFm", Payee},  {"Comments", "c-" + Payee},
        {"Budget", "food"},   {"Flag", Flag}};
    // An empty amount leaves its field unset instead of storing 0. Aggregates depends on this: its
    // third row has no withdrawal, and the count over three rows must be 2.
    if (!Withd.empty()) values.push_back({"Withd", Withd});
    if (!Dep.empty()) values.push_back({"Dep", Dep});
    AppendRow(*Module().StoreChecks, values);
  }
  // The texts of the error and information boxes shown, without the version line.
  Strings Shown() const {
    Strings texts;
    for (const UiCall& call : ui_.Calls) {
      if (call.Kind != "MessageDlg" && call.Kind != "ShowMessage") continue;
      // Where a text has no version line, find returns npos and substr keeps the whole text.
      texts.push_back(call.Text.substr(0, call.Text.find("\rVersion: ")));
    }
    return texts;
  }
  std::string ReadFile(const std::filesystem::path& Path) {
    // Binary mode keeps \r\n as the two characters in the file, so the line ends of the export can
    // be compared exactly.
    std::ifstream in(Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Our own path form of a file in the test folder.
  std::string PathOf(const std::string& Relative) {
    // The module is handed backslash paths, while the test's own file checks go through
    // std::filesystem paths built from dir_.
    std::string path = dir_.file(Relative);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
};

TEST_F(WorkTableTest, LoadingMonthsAndFlaggedRows) {
  finance::TCheckModule& module = Open();
  AddCheck("01/10/2024", "January", "1", "");             // RecNo 1
  AddCheck("02/20/2024", "Late Feb", "2", "", "True");    // 2
  AddCheck("02/05/2024", "Early Feb", "3", "", "True");   // 3
  AddCheck("03/01/2024", "March", "4", "", "True");       // 4
  AddCheck("02/07/2024", "Unflagged", "5", "");           // 5

  // Today is 15 March 2024: last month is February, the month before January.
  EXPECT_TRUE(module.LoadMonthToTemp(false));
  // Bank and account are equal here, so the date decides the order: 5, 7 and 20 February, whatever
  // the RecNo order 3, 5, 2.
  EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), (Strings{"Early Feb", "Unflagged", "Late Feb"}));
  EXPECT_TRUE(module.LoadMonthToTemp(true));
  EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), Strings{"January"});
  {
    // With the clock in August, last month is July, which has no rows, so the load must return
    // false and show the query. The clock is changed for this block only.
    TScopedClock august(EncodeDate(2024, 8, 15));
    EXPECT_FALSE(module.LoadMonthToTemp(false));
  }
  // The list must hold exactly one text, which also proves that the two successful loads above
  // showed no box.
  EXPECT_EQ(Shown(), Strings{"No records satisfy the query: \rselect * from checks where "
                             "extract(year from dates) = 2024 and extract(month from dates) = 7 "
                             "order by Bank, Account,dates"});
  ui_.Calls.clear();

  // There is no record 57. The selection has to stop at that check, with its own message instead
  // of the one for an empty query.
  module.FirstRecord = 57;
  EXPECT_FALSE(module.SelectFlagged());
  EXPECT_EQ(Shown(), Strings{"Cannot find first_record 57"});
  ui_.Calls.clear();
  // Record 2 is flagged but lies below 3, and record 5 is not flagged, so records 3 and 4 remain,
  // in date order.
  module.FirstRecord = 3;
  EXPECT_TRUE(module.SelectFlagged());
  EXPECT_EQ(module.lumTemp->RecordCount(), 2);
  EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), (Strings{"Early Feb", "March"}));
  EXPECT_EQ(module.TempSelect,
            "select * from checks where recno >= 3 and (flag = True) order by dates, PaidToFm");
  // Record 5 exists, so the check of the first record passes, but it has no flag and nothing
  // follows it. The query itself therefore comes back empty and is quoted in the message.
  module.FirstRecord = 5;
  EXPECT_FALSE(module.SelectFlagged());
  EXPECT_EQ(Shown(), Strings{"Empty query select * from checks where recno >= 5 and (flag = "
                             "True) order by dates, PaidToFm"});
}

TEST_F(WorkTableTest, Aggregates) {
  finance::TCheckModule& module = Open();
  AddCheck("02/01/2024", "A", "10.25", "");
  AddCheck("02/02/2024", "B", "20.5", "");
  AddCheck("02/03/2024", "C", "", "7");  // no withdrawal: left out
  ASSERT_TRUE(module.LoadMonthToTemp(false));

  // The two withdrawals add up to 30.75. Their average is 15.375, which the money form rounds to
  // 15.38.
  struct Case {
    bool Money;
    const char* Aggregate;
    const char* Expected;
  };
  const Case cases[] = {
      {true, "Sum", "Sum = $30.75"},  {true, "Avg", "Avg = $15.38"},
      {true, "Count", "Count = 2"},   {true, "Min", "Min = $10.25"},
      {false, "Sum", "Sum = 30.75"},  {false, "Max", "Max = 20.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Aggregate);
    // WorkFlag2 selects the money form: the same sum reads $30.75 when it is set and 30.75 when it
    // is not. Count stays a bare number even in the money form.
    general::WorkFlag2 = c.Money;
    // The starting text shows that the result replaces what was in the string and is not appended
    // to it.
    std::string text = "before";
    module.AggregateTempField(c.Aggregate, "Withd", text);
    EXPECT_EQ(text, c.Expected);
  }
  // A failed aggregate is answered with its text and leaves no error state behind.
  general::WorkFlag2 = true;
  // A column that does not exist and a text column that cannot be summed must give the same
  // answer.
  for (const char* field : {"NoSuchField", "PaidToFm"}) {
    SCOPED_TRACE(field);
    std::string text;
    module.AggregateTempField("Sum", field, text);
    EXPECT_EQ(text, "Non-numeric field!");
    EXPECT_FALSE(general::ErrorFlag);
  }
}

TEST_F(WorkTableTest, ReplacingAColumn) {
  finance::TCheckModule& module = Open();
  AddCheck("02/01/2024", "A", "1", "");
  AddCheck("02/02/2024", "B", "2", "");
  ASSERT_TRUE(module.LoadMonthToTemp(false));
  TDataSet& temp = *module.lumTemp;
  // The cursor is left on the second row, whose budget becomes "rent". ReplaceTempColumn takes the
  // value from the current row, so the first row's "food" has to change as well.
  temp.First();
  temp.Next();
  temp.Edit();
  temp.FieldByName("Budget")->SetAsString("rent");
  temp.Post();
  module.ReplaceTempColumn("Budget");
  EXPECT_EQ(Column(temp, "Budget"), (Strings{"rent", "rent"}));
  // RecNo and a name that is no column change nothing.
  module.ReplaceTempColumn("RecNo");
  module.ReplaceTempColumn("Nothing");
  // Had RecNo been copied from the current row like Budget, both rows would now carry the same
  // number and could no longer be told apart when written back.
  EXPECT_EQ(Column(temp, "RecNo"), (Strings{"1", "2"}));
}

TEST_F(WorkTableTest, OnlyWholeRegisterRowsAreWrittenBack) {
  finance::TCheckModule& module = Open();
  AddCheck("02/01/2024", "A", "1", "");
  AddCheck("02/02/2024", "B", "2", "");
  app::IStoreQuery& query = *module.StoreQueryChecks;
  TDataSet& temp = *module.lumTemp;
  // FirstRecord and NextRecord report whether there is a row to stand on, so the loop also ends
  // properly on an empty table. The value 99 occurs nowhere in the register, which makes a
  // write-back visible.
  auto changeWithdrawals = [&] {
    for (bool more = app::FirstRecord(temp); more; more = app::NextRecord(temp)) {
      temp.Edit();
      temp.FieldByName("Withd")->SetAsFloat(99);
      temp.Post();
    }
  };

  // A result of other columns: its rows lack the payees, so nothing goes back.
  ASSERT_TRUE(app::open_query(query, "select RecNo, Withd from checks"));
  // FillWorkTable gets the query already opened, together with its text. TempHoldsRegisterRows
  // then tells whether the rows carry the register's whole set of fields, and UpdateFromTemp must
  // respect that answer.
  module.FillWorkTable(query, "select RecNo, Withd from checks", false);
  EXPECT_FALSE(module.TempHoldsRegisterRows());
  changeWithdrawals();
  module.UpdateFromTemp(false);
  // The work table now holds 99 in both rows, yet the register must keep 1 and 2 because the rows
  // were partial.
  EXPECT_EQ(Column(*module.StoreChecks, "Withd"), (Strings{"1", "2"}));
  EXPECT_EQ(Column(*module.StoreChecks, "PaidToFm"), (Strings{"A", "B"}));

  // Whole rows go back by RecNo; a row no longer in the register is skipped.
  ASSERT_TRUE(app::open_query(query, "select * from checks"));
  module.FillWorkTable(query, "select * from checks", false);
  EXPECT_TRUE(module.TempHoldsRegisterRows());
  changeWithdrawals();
  // This row has a RecNo that the register does not contain. The count of 2 below shows that the
  // write-back updates matching rows and does not insert new ones.
  temp.Append();
  temp.FieldByName("RecNo")->SetAsInteger(77);
  temp.FieldByName("Bank")->SetAsString("Ghost");
  temp.Post();
  module.UpdateFromTemp(false);
  EXPECT_EQ(Column(*module.StoreChecks, "Withd"), (Strings{"99", "99"}));
  EXPECT_EQ(Column(*module.StoreChecks, "PaidToFm"), (Strings{"A", "B"}));
  EXPECT_EQ(module.StoreChecks->RecordCount(), 2);
  EXPECT_EQ(module.CurrentTable, module.StoreChecks.get());
}

TEST_F(WorkTableTest, SavingAndRestoringThroughTableFiles) {
  finance::TCheckModule& module = Open();
  AddCheck("02/01/2024", "A", "1", "");
  AddCheck("02/02/2024", "B", "2", "");
  ASSERT_TRUE(module.LoadMonthToTemp(false));
  // The folder name contains a dot on purpose. Cutting the whole path at its first dot would yield
  // "reports" instead of the table "tax" in the folder "reports.2023".
  std::filesystem::create_directory(dir_.path() / "reports.2023");
  const std::string file = PathOf("reports.2023/tax.dat");

  // The table is named by the file name before its dot, in the file's folder.
  module.SaveTempTableAs(file);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "reports.2023" / "tax.dat"));
  EXPECT_EQ(Column(*module.StoreTemp, "PaidToFm"), (Strings{"A", "B"}));

  module.lumTemp->EmptyTable();
  // Saving the emptied work table empties the stored Temp too, so the rows restored next can only
  // come from the tax table.
  module.SaveTempTable();
  EXPECT_TRUE(module.StoreTemp->IsEmpty());
  module.RestoreTempTableFrom(file);
  EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), (Strings{"A", "B"}));
  EXPECT_EQ(Column(*module.StoreTemp, "PaidToFm"), (Strings{"A", "B"}));
  // After working with a table in another folder, StoreTemp must again be bound to its own
  // database and name, because later saves go through it.
  EXPECT_EQ(module.StoreTemp->DatabaseName(), "Dozavodir");
  EXPECT_EQ(module.StoreTemp->TableName(), "Temp");

  // Saved again under the same name, the table holds the new rows.
  module.lumTemp->First();
  // Row A is removed before the second save. Restoring B alone proves that the save replaces the
  // old table; appending would have brought A back.
  module.lumTemp->Delete();
  module.SaveTempTableAs(file);
  module.RestoreTempTableFrom(file);
  EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), Strings{"B"});
  // Both rows are loaded and saved again so that the copy onto itself starts from a Temp with
  // known contents.
  ASSERT_TRUE(module.LoadMonthToTemp(false));
  module.SaveTempTable();

  // Naming Temp itself copies nothing onto itself: the rows stay.
  module.SaveTempTableAs(Folder() + "\\temp.dat");
  // The two names differ in case, "temp.dat" and "Temp.dat", and both must be recognised as the
  // Temp table itself.
  module.RestoreTempTableFrom(Folder() + "\\Temp.dat");
  EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), (Strings{"A", "B"}));

  // A table of other fields is refused before anything is copied.
  module.StoreCurency->CopyTable(PathOf("reports.2023"), "rates");
  // So is a table that is not there; Temp stays as it was either way.
  for (const char* refused : {"reports.2023/rates.dat", "reports.2023/missing.dat"}) {
    SCOPED_TRACE(refused);
    // The first name is a real table with the fields of the currency table, the second does not
    // exist. Both must throw, and the checks that follow require Temp to be open, correctly named
    // and unchanged, with no error state left.
    EXPECT_ANY_THROW(module.RestoreTempTableFrom(PathOf(refused)));
    EXPECT_TRUE(module.StoreTemp->Active());
    EXPECT_EQ(module.StoreTemp->DatabaseName(), "Dozavodir");
    EXPECT_EQ(module.StoreTemp->TableName(), "Temp");
    EXPECT_EQ(Column(*module.StoreTemp, "PaidToFm"), (Strings{"A", "B"}));
    EXPECT_FALSE(general::ErrorFlag);
  }
}

TEST_F(WorkTableTest, ExportAndClipboardLines) {
  finance::TCheckModule& module = Open();
  const std::filesystem::path out = dir_.path() / "out.tsv";
  const std::string outName = PathOf("out.tsv");
  // An empty work table exports its heading only.
  EXPECT_TRUE(module.WriteTempCsv(outName));
  EXPECT_EQ(ReadFile(out), "Date\tPaid_to_from\tSpent\tDeposit\tComments\tBudget\r\n");

  AddCheck("02/01/2024", "Grocer", "12.5", "");
  AddCheck("02/02/2024", "Employer", "", "50");
  ASSERT_TRUE(module.LoadMonthToTemp(false));
  EXPECT_TRUE(module.WriteTempCsv(outName));
  // Amounts are padded to seven characters, so 12.5 becomes "  12.50", and an amount that was
  // never set is written as "   0.00".
  EXPECT_EQ(ReadFile(out),
            "Date\tPaid_to_from\tSpent\tDeposit\tComments\tBudget\r\n"
            "02/01/2024\tGrocer\t  12.50\t   0.00\tc-Grocer\tfood\r\n"
            "02/02/2024\tEmployer\t   0.00\t  50.00\tc-Employer\tfood\r\n");
  // The second export found out.tsv already there, and a backup must exist afterwards. PrintList
  // has to be empty again, ready for other users of this shared list.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "out.bak"));
  EXPECT_EQ(general::PrintList->Count(), 0);

  module.lumTemp->Last();
  module.CopyTempRecordLine();
  // A deposit appears as a negative amount and a withdrawal as a positive one, six characters wide
  // after the currency sign: 50 in Deposit gives "$-50.00", 12.5 in Withd gives "$ 12.50".
  EXPECT_EQ(general::WorkText,
            "\r02/02/2024 Employer                            $-50.00 c-Employer");
  EXPECT_EQ(ui_.Clipboard, general::WorkText);
  module.StoreChecks->First();
  module.CopyRegisterRecordLine();
  EXPECT_EQ(general::WorkText, "\r02/01/2024 Grocer                              $ 12.50 c-Grocer");
}

TEST_F(WorkTableTest, TheRegisterAtAnAccountAndARowCopied) {
  finance::TCheckModule& module = Open();
  // The account row carries the same bank, account number and currency as the rows from AddCheck,
  // so the register can be opened at that account.
  AppendRow(*module.StoreChFi, {{"Activ", "Y"}, {"Bank", "Acme"}, {"Account", "001"},
                                {"Currency", "$"}, {"MoneyMkt", "B"}});
  AddCheck("02/01/2024", "A", "1", "");
  AddCheck("02/02/2024", "B", "2", "");
  module.OpenRegisterAtAccount();
  EXPECT_EQ(module.CurrentTable, module.StoreChecks.get());
  EXPECT_EQ(module.StoreChecks->IndexName(), "Bankx");
  // The account's latest row.
  EXPECT_EQ(module.RegisterRecNo, 2);
  // The position is kept in the settings as well as in RegisterRecNo. The register window goes to
  // this "rec_no" when it is activated.
  EXPECT_EQ(general::AppIni->ReadInteger(finance::TCheckModule::kSection, "rec_no", 0), 2);

  EXPECT_TRUE(module.AddRegisterRowToTemp(true));
  EXPECT_FALSE(module.AddRegisterRowToTemp(false));  // already there
  // Under the index in use, Next leads from the latest row B to the older row A. The work table
  // keeps the order of copying, hence B before A.
  module.StoreChecks->Next();
  EXPECT_TRUE(module.AddRegisterRowToTemp(false));
  EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), (Strings{"B", "A"}));
}

TEST_F(WorkTableTest, UtilityChargesOfTheRowJustPosted) {
  finance::TCheckModule& module = Open();
  // The rate file carries the payee's name. Both expected charges equal 10.00 plus 0.20 times
  // Gross: 150 gives 30.00 + 10.00 = 40.00, and 100 gives 20.00 + 10.00 = 30.00.
  std::ofstream(dir_.file("Power Co.TXT"), std::ios::binary) << "5 0 10.00\n0 0 0.20\n0 0 0\n";
  struct Case {
    bool Future;
    const char* Gross;
    const char* Message;
  };
  const Case cases[] = {{false, "150", "Charges should be: 40.00"},
                        {true, "100", "Charges should be: 30.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Future);
    ui_.Calls.clear();
    // The casts give both branches one common reference type, so AppendRow works on the chosen
    // table itself.
    AppendRow(c.Future ? static_cast<TDataSet&>(*module.StoreAdvance)
                       : static_cast<TDataSet&>(*module.StoreChecks),
              {{"Bank", "Acme"}, {"Account", "001"}, {"Currency", "$"}, {"Dates", "02/01/2024"},
               {"PaidToFm", "Power Co"}, {"Gross", c.Gross}, {"Comment2", "50"}});
    // Trans.Future must match the table just appended to, since it decides whose current row is
    // read. Were the register read in the second case, its Gross of 150 would give 40.00 instead
    // of 30.00.
    module.Trans.Future = c.Future;
    module.CheckUtilityCharges();
    EXPECT_EQ(Shown(), Strings{c.Message});
  }
}

}  // namespace
}  // namespace financetest
