// A first day with the program, as a new user meets it, offscreen: the whole program (the main
// window with every area's modules and windows, as main() makes it) started on an empty data
// folder; two accounts and the budget words added in their windows; a deposit, a check, a
// transfer and a future transaction entered in the entry form; the account reconciled against a
// statement; the register printed to PDF through the work table and the report window; a
// SELECT run in the SQL box; an information entry added and found again; and after closing and
// starting again, everything as it was left.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/common/report_form.h"
#include "app/finance/budnam_line_form.h"
#include "app/finance/check_module.h"
#include "app/finance/check_registration.h"
#include "app/finance/chfi_line_form.h"
#include "app/finance/deposit_line_form.h"
#include "app/finance/finance_windows.h"
#include "app/finance/temp_line_form.h"
#include "app/info/info_line_form.h"
#include "app/info/info_module.h"
#include "app/info/info_registration.h"
#include "app/info/info_windows.h"
#include "app/phone/phone_windows.h"
#include "app/shell/main_window_form.h"
#include "app/shell/query_form.h"
#include "app/shell/shell_windows.h"
#include "general/file_utils.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/data/field.h"
#include "platform/devices/testing/manual_timers.h"
#include "platform/devices/testing/recording_telephony.h"
#include "platform/gui/dataset_grid.h"
#include "platform/gui/db_navigator.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/dialog_steps.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/native_path.h"
#include "platform/rtl/testing/temp_dir.h"
#include "platform/ui/testing/scripted_ui.h"

namespace first_day_test {
namespace {

using Strings = std::vector<std::string>;
using guitest::PlayDialogs;
using guitest::TDialogStep;

QPushButton* Button(QDialog& Dialog, QDialogButtonBox::StandardButton Which) {
  auto* box = Dialog.findChild<QDialogButtonBox*>();
  return box != nullptr ? box->button(Which) : nullptr;
}

void Ok(QDialog& Dialog) {
  QPushButton* ok = Button(Dialog, QDialogButtonBox::Ok);
  ASSERT_NE(ok, nullptr) << Dialog.windowTitle().toStdString();
  ok->click();
}

// Types into the dialog's editors of the fields, as the user does, then presses OK.
TDialogStep Fill(std::vector<std::pair<std::string, std::string>> Values) {
  return [Values](QDialog& Dialog) {
    for (const auto& [field, text] : Values) {
      auto* line = Dialog.findChild<QLineEdit*>(QString::fromStdString(field));
      ASSERT_NE(line, nullptr) << field << " in " << Dialog.windowTitle().toStdString();
      line->setFocus();
      line->selectAll();
      QTest::keyClicks(line, QString::fromStdString(text));
    }
    Ok(Dialog);
  };
}

// Ticks the check boxes of the fields in the dialog.
TDialogStep Tick(std::vector<std::string> Fields, TDialogStep Then) {
  return [Fields, Then](QDialog& Dialog) {
    for (const std::string& field : Fields) {
      auto* box = Dialog.findChild<QCheckBox*>(QString::fromStdString(field));
      ASSERT_NE(box, nullptr) << field;
      if (!box->isChecked()) box->click();
    }
    Then(Dialog);
  };
}

class FirstDayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::App();
    SetUi(&ui_);
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
    std::filesystem::create_directories(dir_.file("app"));
  }
  void TearDown() override {
    Stop();
    SetApplicationExceptionHandler(previousHandler_);
    SetUi(nullptr);
  }

  // Starts the program as main() does, with its data folder in the test's folder.
  void Start() {
    general::TGeneralSetup setup;
    setup.ProgramFile = dir_.file("app/quillmar");
    setup.DataFolder = data_;
    general::InitializeGeneral(setup);
    modules_ = std::make_unique<app::TShellModules>();
    app::RegisterShellWindows(*modules_);
    app::RegisterPhoneWindows(*modules_, line_, timers_);
    finance::RegisterCheckModule(*modules_);
    finance::RegisterFinanceWindows(*modules_);
    app::RegisterInfoModule(*modules_);
    app::RegisterInfoWindows(*modules_);
    form_ = std::make_unique<app::TMainWindowForm>(*modules_);
    form_->FormCreate();
    form_->show();
    form_->Logic().FormActivate();
    guitest::Pump();
  }
  // File > Exit, and the end of the program.
  void Stop() {
    if (form_ == nullptr) return;
    if (form_->isVisible()) Menu("Exit1");
    guitest::Pump();
    form_.reset();
    modules_.reset();
    guitest::Pump();
    general::FinalizeGeneral();
  }

  app::TMainForm1& Main() { return form_->Logic(); }
  // Chooses a menu item of the main window.
  void Menu(const std::string& Name) {
    QAction* action = form_->ItemAction(Name);
    ASSERT_NE(action, nullptr) << Name;
    ASSERT_TRUE(action->isEnabled()) << Name;
    action->trigger();
    guitest::Pump();
  }
  finance::TCheckModule& Module() {
    return dynamic_cast<finance::TCheckModule&>(*Main().CheckModule());
  }
  // The values of a field over every row of a dataset, in its order.
  static Strings Column(TDataSet& DataSet, const std::string& Field) {
    Strings values;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
      values.push_back(DataSet.FieldByName(Field)->AsString());
    }
    return values;
  }
  // The balance of the account of the bank.
  std::string Balance(const std::string& Bank) {
    TDataSet& chFi = *Module().StoreChFi;
    for (chFi.First(); !chFi.Eof(); chFi.Next()) {
      if (chFi.FieldByName("Bank")->AsString() == Bank) return chFi.FieldByName("Bal")->AsString();
    }
    return "no account " + Bank;
  }

  // --- The entry form ---

  // Chooses the line of the pick list that starts with Text, with Enter.
  static void Choose(QWidget& Form, const std::string& Text) {
    auto* list = Form.findChild<QListWidget*>("ListBox1");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible()) << "no pick list shows";
    QList<QListWidgetItem*> found =
        list->findItems(QString::fromStdString(Text), Qt::MatchStartsWith);
    ASSERT_FALSE(found.isEmpty()) << Text;
    list->setCurrentItem(found.front());
    QTest::keyClick(list, Qt::Key_Return);
    guitest::Pump();
  }
  // One transaction: the account, the budget word and the date, then Steps for the pick steps
  // and dialogs that follow.
  void Enter(const std::string& Account, const std::string& Word, const std::string& Date,
             std::deque<TDialogStep> Dialogs, const std::string& Then = "") {
    finance::TDeposit_Line1* form = finance::Deposit_Line1;
    ASSERT_NE(form, nullptr);
    Choose(*form, Account);
    ui_.AnswerText(Date);
    PlayDialogs(std::move(Dialogs));
    Choose(*form, Word);
    // A word with payees, or a transfer word, lists them (or the receiving accounts) next.
    if (!Then.empty()) Choose(*form, Then);
    guitest::Pump();
  }

  // The register in its order: bank, payee, amount and check number of each row.
  Strings RegisterRows() {
    TDataSet& checks = *Module().StoreChecks;
    Module().StoreChecks->SetIndexName("");
    Strings rows;
    for (checks.First(); !checks.Eof(); checks.Next()) {
      const std::string withd = checks.FieldByName("Withd")->AsString();
      rows.push_back(checks.FieldByName("Bank")->AsString() + " " +
                     checks.FieldByName("PaidToFm")->AsString() + " " +
                     (withd.empty() ? checks.FieldByName("Dep")->AsString() : withd) + " " +
                     checks.FieldByName("CKNumber")->AsString());
    }
    return rows;
  }
  // The statement date and the tick of each register row, in its order.
  Strings StatementStamps() {
    TDataSet& checks = *Module().StoreChecks;
    Module().StoreChecks->SetIndexName("");
    Strings rows;
    for (checks.First(); !checks.Eof(); checks.Next()) {
      rows.push_back(checks.FieldByName("StatDate")->AsString() + " " +
                     checks.FieldByName("Checked")->AsString());
    }
    return rows;
  }

  // --- Reconciliation, the SQL box, the information window ---

  // File > Reconcile: the entry form asks for the account and the statement date, then the work
  // table opens with the account's rows not yet on a statement.
  void Reconcile(const std::string& Account, const std::string& StatementDate) {
    bool picked = false;
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      auto* list = Dialog->findChild<QListWidget*>("ListBox1");
      ASSERT_NE(list, nullptr);
      const QList<QListWidgetItem*> found =
          list->findItems(QString::fromStdString(Account), Qt::MatchStartsWith);
      ASSERT_FALSE(found.isEmpty()) << Account;
      list->setCurrentItem(found.front());
      ui_.AnswerText(StatementDate);
      QTest::keyClick(list, Qt::Key_Return);
      picked = true;
    });
    Menu("Checkstatement1");
    ASSERT_TRUE(picked);
  }
  // Ticks the statement's rows of the payees in the grid's check-box column, one after another
  // (the rows are found before the first tick).
  static void TickStatementRows(finance::TTemp_Line1& Window, const Strings& Payees) {
    app::TwwDBGrid& grid = *Window.wwDBGrid1;
    const auto& columns = grid.ShownColumns();
    int checked = -1;
    int payee = -1;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].FieldName == "Checked") checked = static_cast<int>(i);
      if (columns[i].FieldName == "PaidToFm") payee = static_cast<int>(i);
    }
    ASSERT_GE(checked, 0);
    ASSERT_GE(payee, 0);
    QAbstractItemModel& model = *grid.model();
    std::vector<int> rows;
    for (const std::string& name : Payees) {
      int found = -1;
      for (int row = 0; row < model.rowCount() && found < 0; ++row) {
        if (model.data(model.index(row, payee)).toString().toStdString() == name) found = row;
      }
      ASSERT_GE(found, 0) << "no statement row of " << name;
      rows.push_back(found);
    }
    for (int row : rows) {
      const QModelIndex box = model.index(row, checked);
      grid.setCurrentIndex(box);
      ASSERT_TRUE(model.setData(box, Qt::Checked, Qt::CheckStateRole)) << row;
    }
  }
  // Query > New Query, the statement typed into the box, and a click on one of its buttons.
  void RunInSqlBox(const std::string& Statement, const std::string& Button) {
    Menu("NewQuery1");
    ASSERT_TRUE(form_->SQLGroupBox1->isVisible());
    form_->Memo1->setFocus();
    form_->Memo1->selectAll();
    QTest::keyClicks(form_->Memo1, QString::fromStdString(Statement));
    auto* button = qobject_cast<QPushButton*>(form_->ControlWidget(Button));
    ASSERT_NE(button, nullptr) << Button;
    QTest::mouseClick(button, Qt::LeftButton);
    guitest::Pump();
  }
  static QAction* Action(QWidget& Window, const char* Name) {
    auto* action = Window.findChild<QAction*>(Name);
    EXPECT_NE(action, nullptr) << Name;
    return action;
  }
  // Keys > Find Key, and the three keys chosen in turn with Enter.
  static void FindEntry(app::TInfo_Line1& Window, const Strings& Keys) {
    Action(Window, "FindKey1")->trigger();
    guitest::Pump();
    for (const std::string& key : Keys) {
      QListWidget& list = *Window.ListBox1;
      ASSERT_TRUE(list.isVisible()) << key;
      bool found = false;
      for (int i = 0; i < list.count() && !found; ++i) {
        if (list.item(i)->text().trimmed().toStdString() != key) continue;
        list.setCurrentRow(i);
        found = true;
      }
      ASSERT_TRUE(found) << key;
      QTest::keyClick(&list, Qt::Key_Return);
      guitest::Pump();
    }
    EXPECT_FALSE(Window.ListBox1->isVisible());
  }
  // The keys of the information entry the window stands on, and its first text line.
  std::string CurrentEntry() {
    auto& module = dynamic_cast<app::TInfoModule&>(*Main().InfoModule());
    app::TStoreTable& table = module.Info();
    if (table.IsEmpty()) return "(empty)";
    const std::string keys = table.FieldByName("Key1")->AsString() + "/" +
                             table.FieldByName("Key2")->AsString() + "/" +
                             table.FieldByName("Key3")->AsString();
    // The window may stand on the header line; the text starts on line 1.
    for (table.First(); !table.Eof(); table.Next()) {
      if (table.FieldByName("LineNo")->AsInteger() == 1) {
        return keys + " " + table.FieldByName("Text_")->AsString();
      }
    }
    return keys + " (no text)";
  }

  testing_support::TempDir dir_;
  const std::string data_ = dir_.file("home/.local/share/quillmar");
  ScriptedUi ui_;
  // Friday, 15 March 2024.
  TScopedClock clock_{EncodeDate(2024, 3, 15) + EncodeTime(10, 0, 0, 0)};
  testing_support::TManualTimerSource timers_;
  testing_support::TRecordingTelephony line_;
  std::unique_ptr<app::TShellModules> modules_;
  std::unique_ptr<app::TMainWindowForm> form_;
  ApplicationExceptionHandler previousHandler_ = nullptr;
};

TEST_F(FirstDayTest, AFirstDayFromAnEmptyFolderIsAllThereAfterARestart) {
  // --- The first start: straight into the main window (no modem), the data folder made.
  Start();
  EXPECT_TRUE(ui_.CallsOf("ChooseFromList").empty()) << "no modem dialog without a modem";
  EXPECT_EQ(general::AppDir, data_);
  EXPECT_TRUE(general::DirectoryExists(data_ + "/Tables"));
  EXPECT_EQ(general::AppIni->ReadString("Phone", "SelectedDevice", ""), "No modem");
  EXPECT_EQ(Main().Directory1->Hint(),
            "Change the database directory. Current directory: " + data_ + "/Tables");

  Menu("Checks4");
  ASSERT_NE(Main().CheckModule(), nullptr);

  // --- Two accounts, in the accounts window's record view: the first into the empty table, the
  // second as a copy of it (Misc > Insert Record).
  Menu("CH_FI1");
  ASSERT_NE(finance::Ch_fi_Line1, nullptr);
  finance::TCh_fi_Line1& accounts = *finance::Ch_fi_Line1;
  PlayDialogs({Fill({{"Bank", "Cash"},
                     {"Account", "001"},
                     {"Currency", "$"},
                     {"MoneyMkt", "B"},
                     {"CkNo", "100"}})});
  accounts.wwDBGrid1->CornerButton()->click();
  guitest::Pump();
  PlayDialogs({Fill({{"Bank", "Save"}, {"Account", "002"}, {"CkNo", "0"}})});
  QAction* insert = accounts.findChild<QAction*>("InsertRecord1");
  ASSERT_NE(insert, nullptr);
  insert->trigger();
  guitest::Pump();
  EXPECT_EQ(Column(*Module().StoreChFi, "Bank"), (Strings{"Cash", "Save"}));
  accounts.close();
  guitest::Pump();

  // --- The budget words: income, spending, and a transfer word of Dep Type "D".
  Menu("BUD_NAM1");
  ASSERT_NE(finance::Bud_nam_Line1, nullptr);
  finance::TBud_nam_Line1& words = *finance::Bud_nam_Line1;
  struct Word {
    const char* Name;
    const char* Order;
    const char* Flag;  // a check box to tick, or a Dep Type
    bool DepType;
  };
  for (const Word& word : {Word{"salary", "2", "Income", false}, Word{"food", "3", "Spent", false},
                           Word{"move", "4", "D", true}}) {
    SCOPED_TRACE(word.Name);
    words.wwDBNavigator1->BtnClick(gui::nbInsert);
    std::vector<std::pair<std::string, std::string>> values = {{"Budget", word.Name},
                                                               {"Ordr", word.Order}};
    if (word.DepType) values.push_back({"DepType", word.Flag});
    TDialogStep fill = Fill(values);
    PlayDialogs({word.DepType ? fill : Tick({word.Flag}, fill)});
    words.wwDBGrid1->CornerButton()->click();
    guitest::Pump();
  }
  words.close();
  guitest::Pump();
  // The pick lists are made when the work area opens.
  Menu("Checks4");
  Menu("Checks4");

  // --- The day's transactions, in the entry form.
  Menu("Transaction1");
  ASSERT_NE(finance::Deposit_Line1, nullptr);
  finance::TDeposit_Line1& entry = *finance::Deposit_Line1;
  // A deposit, whose payee is then defined.
  Enter("Cash", "salary", "3/15/2024", {Fill({{"Dep", "2000"}, {"PaidToFm", "Employer"}}), Ok});
  // A check, numbered after the account's last one.
  Enter("Cash", "food", "3/15/2024",
        {Fill({{"Withd", "25.50"}, {"PaidToFm", "Grocer"}, {"Comments", "weekly shopping"}}), Ok});
  // A transfer: the receiving account, then both legs.
  Enter("Cash", "move", "3/15/2024", {Fill({{"Withd", "200"}}), Ok}, "Save");
  // A future transaction, to the payee the check made known.
  Enter("Cash", "food", "5/15/2024", {Fill({{"Withd", "60"}})}, "Grocer");
  QTest::mouseClick(entry.CloseButton, Qt::LeftButton);
  guitest::Pump();

  EXPECT_EQ(Balance("Cash"), "1774.5");
  EXPECT_EQ(Balance("Save"), "200");
  const Strings registerRows = {"Cash Employer 2000 ", "Cash Grocer 25.5 101", "Cash  200 102",
                                "Save  200 "};
  EXPECT_EQ(RegisterRows(), registerRows);
  EXPECT_EQ(Column(*Module().StoreAdvance, "Dates"), (Strings{"05/15/2024"}));
  EXPECT_EQ(Column(*Module().StoreAdvance, "Withd"), (Strings{"60"}));

  // --- The statement of 15 March shows the deposit and the check, not yet the transfer.
  Reconcile("Cash", "3/15/2024");
  ASSERT_NE(finance::Temp_Line1, nullptr);
  finance::TTemp_Line1& statement = *finance::Temp_Line1;
  EXPECT_EQ(Column(*Module().lumTemp, "PaidToFm"), (Strings{"Employer", "Grocer", ""}));
  TickStatementRows(statement, {"Employer", "Grocer"});
  QTest::mouseClick(statement.DoneButton, Qt::LeftButton);
  guitest::Pump();
  EXPECT_EQ(statement.Panels.at(2)->text().toStdString(), "Balance = $1,974.50");
  EXPECT_EQ(statement.Panels.at(3)->text().toStdString(), "2 items");
  QTest::mouseClick(statement.DoneButton, Qt::LeftButton);
  guitest::Pump();
  EXPECT_EQ(finance::Temp_Line1, nullptr);
  // The rows left out move to the next statement; the other account's row keeps its date.
  const Strings stamps = {"03/15/2024 True", "03/15/2024 True", "03/16/2024 False",
                          "03/15/2024 False"};
  EXPECT_EQ(StatementStamps(), stamps);

  // --- A SELECT in the SQL box shows its rows; Temp copies them into the work table.
  const std::string select = "select * from checks where Bank = 'Cash' order by RecNo";
  RunInSqlBox(select, "OpenButton");
  ASSERT_NE(app::Query_Line1, nullptr);
  EXPECT_EQ(app::Query_Line1->wwDBGrid1->model()->rowCount(), 3);
  RunInSqlBox(select, "TempButton1");
  EXPECT_EQ(Column(*Module().lumTemp, "PaidToFm"), (Strings{"Employer", "Grocer", ""}));

  // --- The register printed to PDF from the report window, the comment whole.
  Menu("Report1");
  ASSERT_NE(app::ReportForm1, nullptr);
  const std::string pdf = dir_.file("march.pdf");
  ui_.AnswerText(pdf);
  app::ReportForm1->Exporttopdf1->trigger();
  guitest::Pump();
  ASSERT_FALSE(ui_.CallsOf("SaveDialog").empty());
  EXPECT_EQ(ui_.CallsOf("SaveDialog").back().Folder, data_) << "the PDF is offered the data folder";
  const std::string text = guitest::PdfText(pdf);
  for (const char* printed : {"Employer", "Grocer", "weekly shopping", "salary", "food", "move",
                              "2,000.00", "25.50", "200.00"}) {
    EXPECT_NE(text.find(printed), std::string::npos) << printed << " in\n" << text;
  }
  app::ReportForm1->close();
  guitest::Pump();

  // --- An information entry, added and found again through the key lists.
  Menu("Info1");
  ASSERT_NE(app::Info_Line1, nullptr);
  app::TInfo_Line1& info = *app::Info_Line1;
  PlayDialogs({[](QDialog& Dialog) {
    for (const auto& [key, text] :
         {std::pair{"Key1", "People"}, std::pair{"Key2", "Smith"}, std::pair{"Key3", "John"}}) {
      auto* edit = Dialog.findChild<QLineEdit*>(key);
      ASSERT_NE(edit, nullptr) << key;
      edit->setFocus();
      QTest::keyClicks(edit, text);
      emit edit->editingFinished();
    }
    auto* memo = Dialog.findChild<QWidget*>("Memo");
    ASSERT_NE(memo, nullptr);
    QTest::keyClicks(memo, "555-0101 plumber, comes on Tuesdays");
    Ok(Dialog);
  }});
  Action(info, "AddOne1")->trigger();
  guitest::Pump();
  FindEntry(info, {"People", "Smith", "John"});
  EXPECT_EQ(CurrentEntry(), "People/Smith/John 555-0101 plumber, comes on Tuesdays");

  // --- Exit, start again: everything is as it was left.
  Stop();
  Start();
  EXPECT_TRUE(ui_.CallsOf("ChooseFromList").empty());
  Menu("Checks4");
  EXPECT_EQ(Column(*Module().StoreChFi, "Bank"), (Strings{"Cash", "Save"}));
  EXPECT_EQ(Balance("Cash"), "1774.5");
  EXPECT_EQ(Balance("Save"), "200");
  EXPECT_EQ(RegisterRows(), registerRows);
  EXPECT_EQ(StatementStamps(), stamps);
  Module().StoreBudNam->SetIndexName("");
  for (const char* word : {"salary", "food", "move"}) {
    const Strings words = Column(*Module().StoreBudNam, "Budget");
    EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
  }
  EXPECT_EQ(Column(*Module().StoreAdvance, "Dates"), (Strings{"05/15/2024"}));
  std::ifstream saved(data_ + "/query_checks.sql");
  const std::string savedQueries{std::istreambuf_iterator<char>(saved), {}};
  EXPECT_NE(savedQueries.find(select), std::string::npos) << savedQueries;
  Menu("Info1");
  ASSERT_NE(app::Info_Line1, nullptr);
  FindEntry(*app::Info_Line1, {"People", "Smith", "John"});
  EXPECT_EQ(CurrentEntry(), "People/Smith/John 555-0101 plumber, comes on Tuesdays");
}

}  // namespace
}  // namespace first_day_test
