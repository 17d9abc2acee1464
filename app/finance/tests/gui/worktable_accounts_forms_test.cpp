// The work-table and accounts windows on the offscreen screen over the real finance tables,
// opened by the main window with the scripted dialogs: a bank statement reconciled from the
// main window's Reconcile command to the register's stamps, the sorted view's title clicks, the
// update items' rules, Empty Table, the Sums group with Replace; the accounts' filters with their
// field positions, zero balance, a wrong date refused once in the record view and the touch
// tones through the telephony fake.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/finance/check_module.h"
#include "app/finance/check_registration.h"
#include "app/finance/checks_line_form.h"
#include "app/finance/chfi_line_form.h"
#include "app/finance/deposit_line_form.h"
#include "app/finance/finance_windows.h"
#include "app/finance/temp_line_form.h"
#include "app/finance/tests/check_fixture.h"
#include "app/phone/data_module_phone.h"
#include "app/shell/tests/shell_fakes.h"
#include "general/general_state.h"
#include "platform/devices/testing/manual_timers.h"
#include "platform/devices/testing/recording_telephony.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/rich_edit.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"
#include "tablestore/components/store_engine.h"

namespace financetest {
namespace {

using finance::Ch_fi_Line1;
using finance::Temp_Line1;
using Strings = std::vector<std::string>;

class WorkTableAccountsFormsTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    guitest::App();
    shelltest::ShellTest::SetUp();
    std::filesystem::create_directory(dir_.file("Tables"));
    tablestore::StartStoreComponents();
    RegisterAll();
    finance::RegisterCheckModule(modules_);
    finance::RegisterFinanceWindows(modules_);
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
    main_ = &Start();
    main_->Checks4Click();
    ASSERT_NE(main_->CheckModule(), nullptr);
  }
  void TearDown() override {
    if (Temp_Line1 != nullptr) Temp_Line1->close();
    if (Ch_fi_Line1 != nullptr) Ch_fi_Line1->close();
    if (finance::Checks_Line1 != nullptr) finance::Checks_Line1->close();
    guitest::Pump();
    if (main_ != nullptr && main_->Checks4->Checked()) main_->Checks4Click();
    telephony_.reset();
    SetApplicationExceptionHandler(previousHandler_);
    shelltest::ShellTest::TearDown();
    while (tablestore::TStoreEngine::Instance() != nullptr) tablestore::StopStoreComponents();
  }

  finance::TCheckModule& Module() {
    return dynamic_cast<finance::TCheckModule&>(*main_->CheckModule());
  }
  // The Checks work area closed and opened again, so that the module's pick lists hold the
  // accounts just added.
  void ReopenChecks() {
    main_->Checks4Click();
    main_->Checks4Click();
    ASSERT_NE(main_->CheckModule(), nullptr);
  }
  // The account Acme 001 with the register rows of a month: a withdrawal of 40, a deposit of 100
  // and a withdrawal of 25 after an opening balance of 1000.
  void StatementRows() {
    finance::TCheckModule& module = Module();
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Acme"},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"Bal", "1035"}});
    auto row = [&](const char* Dates, const char* Payee, const char* Withd, const char* Dep,
                   const char* Bal) {
      std::vector<std::pair<std::string, std::string>> values = {
          {"Bank", "Acme"},    {"Account", "001"}, {"Currency", "$"},  {"Dates", Dates},
          {"PaidToFm", Payee}, {"Bal", Bal},       {"Budget", "misc"}, {"Comments", Payee}};
      if (Withd[0] != '\0') values.push_back({"Withd", Withd});
      if (Dep[0] != '\0') values.push_back({"Dep", Dep});
      AppendRow(*module.StoreChecks, values);
    };
    row("02/03/2025", "Grocer", "40", "", "960");
    row("02/10/2025", "Salary", "", "100", "1060");
    row("02/12/2025", "Garage", "25", "", "1035");
  }
  // The main window's Reconcile command: the entry form takes the account Acme and the
  // statement date, then the work table opens in statement mode.
  void Reconcile(const std::string& StatementDate) {
    // Shared with the guard, which may run once this call has returned.
    auto picked = std::make_shared<bool>(false);
    // An entry form that waits without being answered fails the test instead of waiting
    // forever: once the answer below has given up (it polls a thousand times), the form is
    // closed. Counted in turns of the event loop, so that a slow machine only takes longer.
    auto* guard = new QTimer(qApp);
    guard->setInterval(5);
    QObject::connect(guard, &QTimer::timeout, [guard, picked, turns = 0]() mutable {
      if (*picked || finance::Deposit_Line1 == nullptr) {
        guard->deleteLater();
        guard->stop();
      } else if (++turns > 2000) {
        ADD_FAILURE() << "the entry form was not answered";
        finance::Deposit_Line1->close();
        guard->deleteLater();
        guard->stop();
      }
    });
    guard->start();
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      auto* list = Dialog->findChild<QListWidget*>("ListBox1");
      ASSERT_NE(list, nullptr);
      const QList<QListWidgetItem*> found = list->findItems("Acme", Qt::MatchStartsWith);
      ASSERT_FALSE(found.isEmpty());
      list->setCurrentItem(found.front());
      ui_.AnswerText(StatementDate);
      QTest::keyClick(list, Qt::Key_Return);
      *picked = true;
    });
    main_->Checkstatement1->Click();
    ASSERT_TRUE(*picked);
    guitest::Pump();
    ASSERT_NE(Temp_Line1, nullptr);
    Activate(*Temp_Line1);
  }
  // The window takes the activation, as when the user brings it to the front.
  static void Activate(QWidget& Window) {
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&Window, &activate);
  }
  static QAction* Action(QWidget& Window, const char* Name) {
    auto* action = Window.findChild<QAction*>(Name);
    EXPECT_NE(action, nullptr) << Name;
    return action;
  }
  static QMenu* Menu(QWidget& Window, const char* Name) {
    auto* menu = Window.findChild<QMenu*>(Name);
    EXPECT_NE(menu, nullptr) << Name;
    return menu;
  }
  static int ColumnOf(app::TwwDBGrid& Grid, const std::string& Field) {
    const auto& columns = Grid.ShownColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].FieldName == Field) return static_cast<int>(i);
    }
    ADD_FAILURE() << Field;
    return -1;
  }
  // A click on the grid's title of the field.
  static void TitleClick(app::TwwDBGrid& Grid, const std::string& Field) {
    QHeaderView* header = Grid.horizontalHeader();
    const int column = ColumnOf(Grid, Field);
    Grid.scrollTo(Grid.model()->index(0, column));
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }
  static QColor TitleColor(app::TwwDBGrid& Grid, const std::string& Field) {
    return Grid.model()
        ->headerData(ColumnOf(Grid, Field), Qt::Horizontal, Qt::BackgroundRole)
        .value<QColor>();
  }
  // The grid's row showing Text in the field's column; -1 when none.
  static int RowOf(app::TwwDBGrid& Grid, const std::string& Field, const std::string& Text) {
    QAbstractItemModel& model = *Grid.model();
    const int column = ColumnOf(Grid, Field);
    for (int row = 0; row < model.rowCount(); ++row) {
      if (FromQString(model.data(model.index(row, column)).toString()) == Text) return row;
    }
    return -1;
  }
  // Ticks the row of the payee in the grid's check-box column, as a click on the box does.
  static void Tick(app::TwwDBGrid& Grid, const std::string& Payee) {
    const int row = RowOf(Grid, "PaidToFm", Payee);
    ASSERT_GE(row, 0) << Payee;
    const QModelIndex box = Grid.model()->index(row, ColumnOf(Grid, "Checked"));
    Grid.setCurrentIndex(box);
    ASSERT_TRUE(Grid.model()->setData(box, Qt::Checked, Qt::CheckStateRole)) << Payee;
  }
  static std::string PanelText(finance::TTemp_Line1& Window, int Number) {
    return FromQString(Window.Panels.at(static_cast<size_t>(Number - 1))->text());
  }
  // The work table filled by Sql over the register, said to come from Statement.
  void Fill(const std::string& Sql, const std::string& Statement) {
    app::IStoreQuery& query = *Module().StoreQueryChecks;
    ASSERT_TRUE(app::open_query(query, Sql));
    Module().FillWorkTable(query, Sql, false);
    query.DataSet().Close();
    Module().TempSelect = Statement;
  }
  // The work-table window from the main window's Tables menu.
  finance::TTemp_Line1& OpenWorkTable() {
    main_->Temp1->Click();
    EXPECT_NE(Temp_Line1, nullptr);
    Activate(*Temp_Line1);
    return *Temp_Line1;
  }
  void CloseWorkTable() {
    if (Temp_Line1 != nullptr) Temp_Line1->close();
    guitest::Pump();
  }

  // --- Accounts ---
  void Accounts() {
    struct Row {
      const char* active;
      const char* bank;
      const char* type;
      const char* accNo;
      const char* phone;
      const char* pound;
      const char* bal;
    };
    for (const Row& row : {Row{"Y", "Alpha", "", "12-3456-7", "555-1234", "False", "100"},
                           Row{"Y", "Cash", "c", "", "", "False", "20"},
                           Row{"Y", "cash", "c", "", "", "False", "30"},
                           Row{"Y", "IBM", "S", "A-1", "123", "True", "0"},
                           Row{"N", "OLD", "S", "", "", "False", "0"},
                           Row{"Y", "Fund", "M", "99", "555-9999", "True", "5"}}) {
      AppendRow(*Module().StoreChFi, {{"Activ", row.active},
                                      {"Bank", row.bank},
                                      {"Account", "001"},
                                      {"Currency", "$"},
                                      {"MoneyMkt", row.type},
                                      {"AccNo", row.accNo},
                                      {"PhoneNumber", row.phone},
                                      {"Pound", row.pound},
                                      {"Bal", row.bal}});
    }
  }
  // The accounts window over the telephony module on the recording line.
  finance::TCh_fi_Line1& OpenAccounts() {
    telephony_ = std::make_unique<app::TDataModulePhone>(line_, timers_);
    finance::TChFiLineHost host;
    host.PhoneMenuEnabled = [] { return true; };
    host.ShowStatus2 = [this](const std::string& Text) { status2_.push_back(Text); };
    auto& window =
        finance::ChFiLineInstance(Module(), *main_->PhoneModules(), telephony_.get(), host);
    window.show();
    Activate(window);
    return window;
  }
  TDataSet& ChFi() { return *Module().StoreChFi; }
  // Makes the grid's row of the bank current, as a click on it does.
  static void SelectBank(finance::TCh_fi_Line1& Window, const std::string& Bank) {
    const int row = RowOf(*Window.wwDBGrid1, "Bank", Bank);
    ASSERT_GE(row, 0) << Bank;
    Window.wwDBGrid1->setCurrentIndex(Window.wwDBGrid1->model()->index(row, 1));
    ASSERT_EQ(Window.wwDBGrid1->DataSet()->FieldByName("Bank")->AsString(), Bank);
  }
  std::vector<int> Positions() {
    return {ChFi().FieldByName("Bal")->Index(), ChFi().FieldByName("CostShar")->Index(),
            ChFi().FieldByName("NoShares")->Index()};
  }

  app::TMainForm1* main_ = nullptr;
  ApplicationExceptionHandler previousHandler_ = nullptr;
  testing_support::TRecordingTelephony line_;
  std::unique_ptr<app::TDataModulePhone> telephony_;
  Strings status2_;
};

TEST_F(WorkTableAccountsFormsTest, AStatementIsReconciledFromTheMainWindowToTheRegister) {
  StatementRows();
  ReopenChecks();
  Reconcile("02/28/2025");
  finance::TTemp_Line1& window = *Temp_Line1;
  EXPECT_TRUE(window.Logic().StatementMode());
  EXPECT_TRUE(window.DoneButton->isVisibleTo(&window));
  EXPECT_EQ(window.DoneButton->text(), "Done");
  EXPECT_TRUE(window.CheckLabel->isVisibleTo(&window));
  EXPECT_EQ(window.CheckLabel->text(),
            "Check items appearing in statement. Press Done when finished.");
  EXPECT_FALSE(window.CloseButton->isVisibleTo(&window));
  EXPECT_EQ(guitest::LayoutProblems(window), guitest::NoProblems()) << "checking off";
  for (const char* menu : {"Operations1", "Misc1", "Sums1", "Reconcile1"}) {
    EXPECT_FALSE(Menu(window, menu)->menuAction()->isEnabled()) << menu;
  }
  ASSERT_EQ(window.wwDBGrid1->model()->rowCount(), 3);
  // Title clicks do nothing while the statement is checked off.
  TitleClick(*window.wwDBGrid1, "Withd");
  EXPECT_EQ(TitleColor(*window.wwDBGrid1, "Withd"), QColor(240, 240, 240));

  // The second tick is still being edited when Done is pressed: it counts all the same.
  Tick(*window.wwDBGrid1, "Grocer");
  Tick(*window.wwDBGrid1, "Salary");
  QTest::mouseClick(window.DoneButton, Qt::LeftButton);
  EXPECT_EQ(PanelText(window, 1), "Total withd = $40.00");
  EXPECT_EQ(PanelText(window, 2), "Total dep = $100.00");
  EXPECT_EQ(PanelText(window, 3), "Balance = $1,060.00");
  EXPECT_EQ(PanelText(window, 4), "2 items");
  EXPECT_EQ(ui_.Clipboard, "1060.00");
  EXPECT_EQ(window.DoneButton->text(), "Save");
  EXPECT_FALSE(window.CheckLabel->isVisibleTo(&window));
  EXPECT_TRUE(window.CloseButton->isVisibleTo(&window));
  EXPECT_TRUE(window.SortButton->isVisibleTo(&window));
  EXPECT_TRUE(Menu(window, "Reconcile1")->menuAction()->isEnabled());
  EXPECT_EQ(guitest::LayoutProblems(window), guitest::NoProblems()) << "the statement's totals";
  // The unticked row now carries the next statement's stamp: its date shows on yellow.
  QAbstractItemModel& model = *window.wwDBGrid1->model();
  const int dates = ColumnOf(*window.wwDBGrid1, "Dates");
  const int garage = RowOf(*window.wwDBGrid1, "PaidToFm", "Garage");
  const int grocer = RowOf(*window.wwDBGrid1, "PaidToFm", "Grocer");
  ASSERT_GE(garage, 0);
  ASSERT_GE(grocer, 0);
  EXPECT_EQ(model.data(model.index(garage, dates), Qt::BackgroundRole).value<QColor>(),
            QColor(255, 255, 0));
  EXPECT_FALSE(model.data(model.index(grocer, dates), Qt::BackgroundRole).isValid());

  QTest::mouseClick(window.DoneButton, Qt::LeftButton);
  guitest::Pump();
  EXPECT_EQ(Temp_Line1, nullptr);
  EXPECT_FALSE(main_->Checkstatement1->Checked());
  // The register carries the statement's stamps: the ticked rows this statement's date, the
  // other the day after.
  TDataSet& checks = *Module().StoreChecks;
  Module().StoreChecks->SetIndexName("");
  EXPECT_EQ(Column(checks, "PaidToFm"), (Strings{"Grocer", "Salary", "Garage"}));
  EXPECT_EQ(Column(checks, "Checked"), (Strings{"True", "True", "False"}));
  EXPECT_EQ(Column(checks, "StatDate"), (Strings{"02/28/2025", "02/28/2025", "03/01/2025"}));

  // The next statement offers the row left unticked, and only that one.
  Reconcile("03/31/2025");
  ASSERT_NE(Temp_Line1, nullptr);
  EXPECT_EQ(Column(*Module().lumTemp, "PaidToFm"), (Strings{"Garage"}));
}

TEST_F(WorkTableAccountsFormsTest, TickingARowLeavesTheOtherRowsShown) {
  StatementRows();
  ReopenChecks();
  Reconcile("02/28/2025");
  app::TwwDBGrid& grid = *Temp_Line1->wwDBGrid1;
  Temp_Line1->resize(1000, 600);
  guitest::Pump();
  QAbstractItemModel& model = *grid.model();
  const int payees = ColumnOf(grid, "PaidToFm");
  auto shown = [&] {
    Strings texts;
    for (int row = 0; row < model.rowCount(); ++row) {
      texts.push_back(FromQString(model.data(model.index(row, payees)).toString()));
    }
    return texts;
  };
  const Strings before = shown();
  ASSERT_EQ(before, (Strings{"Grocer", "Salary", "Garage"}));
  // A click on the "C" box of the second row, then on the first row's.
  const QModelIndex box = model.index(1, ColumnOf(grid, "Checked"));
  guitest::ClickCheckBox(grid, box);
  guitest::Pump();
  EXPECT_EQ(model.data(box, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(shown(), before);
  const QModelIndex other = model.index(0, ColumnOf(grid, "Checked"));
  guitest::ClickCheckBox(grid, other);
  guitest::Pump();
  EXPECT_EQ(shown(), before);
  EXPECT_EQ(model.data(box, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(other, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(Column(*Module().lumTemp, "Checked"), (Strings{"True", "True", "False"}));
}

TEST_F(WorkTableAccountsFormsTest, ReconAgainOpensTheLastStatementAgainWhenConfirmed) {
  StatementRows();
  ReopenChecks();
  Reconcile("02/28/2025");
  Tick(*Temp_Line1->wwDBGrid1, "Grocer");
  Tick(*Temp_Line1->wwDBGrid1, "Salary");
  QTest::mouseClick(Temp_Line1->DoneButton, Qt::LeftButton);
  QTest::mouseClick(Temp_Line1->DoneButton, Qt::LeftButton);
  guitest::Pump();
  ASSERT_EQ(Temp_Line1, nullptr);
  EXPECT_TRUE(main_->ReconAgain1->Enabled());

  // Not confirmed: nothing opens.
  ui_.AnswerModal(mrNo);
  main_->ReconAgain1->Click();
  EXPECT_EQ(ui_.CallsOf("MessageDlg").back().Text, "Reconcile again Acme 001 02/28/2025?");
  EXPECT_EQ(Temp_Line1, nullptr);
  EXPECT_FALSE(main_->ReconAgain1->Checked());

  // Confirmed: the same statement, with the rows it stamped, without the entry form.
  ui_.AnswerModal(mrYes);
  main_->ReconAgain1->Click();
  guitest::Pump();
  EXPECT_TRUE(main_->ReconAgain1->Checked());
  EXPECT_EQ(finance::Deposit_Line1, nullptr);
  ASSERT_NE(Temp_Line1, nullptr);
  Activate(*Temp_Line1);
  EXPECT_TRUE(Temp_Line1->Logic().StatementMode());
  EXPECT_EQ(Module().Trans.StatDate, EncodeDate(2025, 2, 28));
  EXPECT_EQ(Column(*Module().lumTemp, "PaidToFm"), (Strings{"Grocer", "Salary", "Garage"}));
}

TEST_F(WorkTableAccountsFormsTest, TheSortedViewSortsOnItsTitlesUntilSumIsChosen) {
  StatementRows();
  ReopenChecks();
  Reconcile("02/28/2025");
  finance::TTemp_Line1& window = *Temp_Line1;
  Tick(*window.wwDBGrid1, "Grocer");
  Tick(*window.wwDBGrid1, "Salary");
  QTest::mouseClick(window.DoneButton, Qt::LeftButton);
  ASSERT_EQ(window.DoneButton->text(), "Save");

  QTest::mouseClick(window.SortButton, Qt::LeftButton);
  EXPECT_TRUE(window.wwDBGrid2->isVisibleTo(&window));
  EXPECT_FALSE(window.wwDBGrid1->isVisibleTo(&window));
  EXPECT_FALSE(window.DoneButton->isVisibleTo(&window));
  EXPECT_EQ(window.wwDBNavigator1->DataSource(), Module().dsSort.get());
  EXPECT_EQ(window.wwDBGrid2->model()->headerData(0, Qt::Horizontal).toString(), "N");
  TDataSet& sorted = *Module().lumTempSort;
  ASSERT_EQ(Column(sorted, "PaidToFm"), (Strings{"Grocer", "Salary", "Garage"}));
  struct Case {
    const char* field;
    Strings payees;
    QColor title;
  };
  const std::vector<Case> cases = {
      {"Withd", {"Salary", "Garage", "Grocer"}, QColor(0, 255, 0)},
      {"Withd", {"Grocer", "Garage", "Salary"}, QColor(255, 0, 255)},
      {"Withd", {"Salary", "Garage", "Grocer"}, QColor(0, 255, 0)},
      {"PaidToFm", {"Garage", "Grocer", "Salary"}, QColor(0, 255, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TitleClick(*window.wwDBGrid2, c.field);
    EXPECT_EQ(Column(sorted, "PaidToFm"), c.payees);
    EXPECT_EQ(TitleColor(*window.wwDBGrid2, c.field), c.title);
  }
  // The Garage row belongs to the next statement: its date shows on yellow here too.
  const int garage = RowOf(*window.wwDBGrid2, "PaidToFm", "Garage");
  QAbstractItemModel& model = *window.wwDBGrid2->model();
  EXPECT_EQ(
      model.data(model.index(garage, ColumnOf(*window.wwDBGrid2, "Dates")), Qt::BackgroundRole)
          .value<QColor>(),
      QColor(255, 255, 0));

  // Sum chosen while the sorted grid shows: its titles compute the sum instead of sorting.
  ASSERT_TRUE(Menu(window, "Sums1")->menuAction()->isEnabled());
  Action(window, "Sum1")->trigger();
  TitleClick(*window.wwDBGrid2, "Withd");
  EXPECT_EQ(Column(sorted, "PaidToFm"), (Strings{"Garage", "Grocer", "Salary"}));
  EXPECT_EQ(PanelText(window, 1).rfind("Sum = ", 0), 0u) << PanelText(window, 1);
  EXPECT_NE(PanelText(window, 1).find("65"), std::string::npos) << PanelText(window, 1);
}

TEST_F(WorkTableAccountsFormsTest, TheUpdateItemsFollowTheStatementAndTheRows) {
  StatementRows();
  struct Case {
    const char* name;
    std::string sql;  // empty: the work table emptied
    std::string statement;
    bool advance;
    bool checks;
  };
  const std::string all = "select * from checks";
  const std::vector<Case> cases = {
      {"checks", all, "select * from Checks where x", false, true},
      {"advance", all, "select * from ADVANCE where x", true, false},
      {"both words", all, "select * from advance, checks", true, true},
      {"neither", all, "select * from lumTemp", false, true},
      {"no rows", "", "select * from advance", false, false},
      {"a subset of the columns", "select RecNo, Withd from checks", "select * from checks", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.sql.empty() ? all : c.sql, c.statement);
    if (c.sql.empty()) app::EmptyMemTable(*Module().lumTemp);
    finance::TTemp_Line1& window = OpenWorkTable();
    EXPECT_EQ(Action(window, "UpdateAdvance1")->isEnabled(), c.advance);
    EXPECT_EQ(Action(window, "UpdateChecks1")->isEnabled(), c.checks);
    EXPECT_EQ(FromQString(window.SQLlabel->text()), c.statement);
    EXPECT_EQ(window.SQLlabel->toolTip(), "Query used to populate the table");
    EXPECT_TRUE(window.CloseButton->isVisibleTo(&window));
    EXPECT_FALSE(window.DoneButton->isVisibleTo(&window));
    EXPECT_FALSE(window.wwDBGrid2->isVisibleTo(&window));
    EXPECT_FALSE(window.wwDBGrid3->isVisibleTo(&window));
    EXPECT_FALSE(window.SortButton->isVisibleTo(&window));
    CloseWorkTable();
  }
}

TEST_F(WorkTableAccountsFormsTest, EmptyTableAsksAndLeavesTheUpdateItemsOff) {
  StatementRows();
  Fill("select * from checks", "select * from checks");
  finance::TTemp_Line1& window = OpenWorkTable();
  EXPECT_EQ(window.windowTitle().left(5), "Temp ");
  ASSERT_TRUE(Action(window, "UpdateChecks1")->isEnabled());
  ui_.AnswerModal(mrNo);
  Action(window, "EmptyTable1")->trigger();
  EXPECT_EQ(Module().lumTemp->RecordCount(), 3);
  EXPECT_TRUE(Action(window, "UpdateChecks1")->isEnabled());
  ui_.AnswerModal(mrYes);
  Action(window, "EmptyTable1")->trigger();
  EXPECT_EQ(ui_.CallsOf("MessageDlg").back().Text.rfind("Empty the temp table?", 0), 0u);
  EXPECT_EQ(Module().lumTemp->RecordCount(), 0);
  EXPECT_EQ(window.wwDBGrid1->model()->rowCount(), 0);
  EXPECT_FALSE(Action(window, "UpdateChecks1")->isEnabled());
  EXPECT_FALSE(Action(window, "UpdateAdvance1")->isEnabled());
  // Another activation keeps them off.
  Activate(window);
  EXPECT_FALSE(Action(window, "UpdateChecks1")->isEnabled());
}

TEST_F(WorkTableAccountsFormsTest, SumsIsOneGroupAndReplaceSetsAColumnFromTheCurrentRow) {
  StatementRows();
  Fill("select * from checks", "select * from checks");
  finance::TTemp_Line1& window = OpenWorkTable();
  const char* const items[] = {"Sum1", "Min1", "Max1", "Avg1", "Count1", "Replace1"};
  for (const char* chosen : items) {
    SCOPED_TRACE(chosen);
    Action(window, chosen)->trigger();
    for (const char* item : items) {
      EXPECT_EQ(Action(window, item)->isChecked(), std::string(item) == chosen) << item;
    }
  }
  struct Case {
    const char* item;
    const char* title;
    std::string panel;  // the first status panel after the click
  };
  const std::vector<Case> cases = {
      {"Sum1", "Withd", "Sum = $65"},
      {"Count1", "Withd", "Count = 2"},
      // A text column counts for nothing unless Replace is chosen.
      {"Max1", "Comments", "Count = 2"},
      {"Max1", "Withd", "Max = $40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.title);
    if (!Action(window, c.item)->isChecked()) Action(window, c.item)->trigger();
    TitleClick(*window.wwDBGrid1, c.title);
    EXPECT_EQ(PanelText(window, 1), c.panel);
  }
  EXPECT_EQ(TitleColor(*window.wwDBGrid1, "Withd"), QColor(0, 255, 0));

  Action(window, "Replace1")->trigger();
  window.wwDBGrid1->setCurrentIndex(
      window.wwDBGrid1->model()->index(RowOf(*window.wwDBGrid1, "PaidToFm", "Salary"), 0));
  TitleClick(*window.wwDBGrid1, "Comments");
  EXPECT_EQ(Column(*Module().lumTemp, "Comments"), (Strings{"Salary", "Salary", "Salary"}));
  const Strings recNos = Column(*Module().lumTemp, "RecNo");
  TitleClick(*window.wwDBGrid1, "RecNo");
  EXPECT_EQ(Column(*Module().lumTemp, "RecNo"), recNos);
}

TEST_F(WorkTableAccountsFormsTest, TheMainWindowOpensTheAccountsWindowForItsTableCode) {
  Accounts();
  main_->CH_FI1->Click();
  ASSERT_NE(Ch_fi_Line1, nullptr);
  finance::TCh_fi_Line1& window = *Ch_fi_Line1;
  Activate(window);
  EXPECT_NE(window.windowTitle().indexOf("Filter: Activ = 'Y' and MoneyMkt <> 'c'"), -1)
      << FromQString(window.windowTitle());
  EXPECT_TRUE(Action(window, "Active1")->isChecked());
  EXPECT_EQ(window.wwDBGrid1->model()->columnCount(), 29);
  EXPECT_EQ(window.wwDBGrid1->model()->headerData(0, Qt::Horizontal).toString(), "Act");
  EXPECT_EQ(window.wwIncrementalSearch1->toolTip(), "Give Active: N or Y.");
  EXPECT_EQ(window.wwDBNavigator1->toolTip(),
            "Hit indicator button if you want to insert a record.");
  // Without the program's telephony module nothing dials: the tone items stay off.
  EXPECT_FALSE(Action(window, "Account1")->isEnabled());
  window.close();
  guitest::Pump();
  EXPECT_EQ(Ch_fi_Line1, nullptr);
  EXPECT_FALSE(ChFi().Filtered());
}

TEST_F(WorkTableAccountsFormsTest, EachAccountsFilterShowsItsRowsWithItsFieldPositions) {
  Accounts();
  finance::TCh_fi_Line1& window = OpenAccounts();
  struct Case {
    const char* item;
    const char* hint;
    Strings banks;
    std::vector<int> positions;
  };
  const std::vector<Case> cases = {
      {"Stocks1", "Choose only active stocks and mutual funds", {"Fund", "IBM"}, {7, 5, 6}},
      {"ActiveandUnused1",
       "Active with unused",
       {"Alpha", "Cash", "Fund", "IBM", "cash"},
       {5, 20, 21}},
      {"AllStocks1", "View all stocks, including inactive stocks", {"IBM", "OLD"}, {7, 5, 6}},
      {"Banks1",
       "Choose only  active banks and credit cards",
       {"Alpha", "Cash", "cash"},
       {5, 20, 21}},
      {"Active1",
       "Choose only active records (or choose all).",
       {"Alpha", "Fund", "IBM"},
       {5, 20, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    QAction* action = Action(window, c.item);
    EXPECT_EQ(FromQString(action->statusTip()), c.hint);
    action->trigger();
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(Action(window, "ClearFilter1")->isEnabled());
    Module().StoreChFi->SetIndexName("");
    EXPECT_EQ(Column(ChFi(), "Bank"), c.banks);
    EXPECT_EQ(Positions(), c.positions);
  }

  // Banks twice: the second choice takes the filter away.
  Action(window, "Banks1")->trigger();
  Action(window, "Banks1")->trigger();
  EXPECT_FALSE(Action(window, "Banks1")->isChecked());
  EXPECT_FALSE(ChFi().Filtered());
  EXPECT_EQ(ChFi().RecordCount(), 6);
  EXPECT_FALSE(Action(window, "ClearFilter1")->isEnabled());
}

TEST_F(WorkTableAccountsFormsTest, OnlyAPseudoAccountsBalanceIsZeroed) {
  Accounts();
  finance::TCh_fi_Line1& window = OpenAccounts();
  Action(window, "ActiveandUnused1")->trigger();
  struct Case {
    const char* bank;
    const char* message;
    bool zeroed;
  };
  for (const Case& c : {Case{"Cash", "Cannot zero balances of real banks!", false},
                        Case{"cash", "Zero the balance for bank cash?", true}}) {
    SCOPED_TRACE(c.bank);
    ui_.Calls.clear();
    SelectBank(window, c.bank);
    if (c.zeroed) ui_.AnswerModal(mrYes);
    Action(window, "Zerobalance1")->trigger();
    const auto boxes = ui_.CallsOf("MessageDlg");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.rfind(c.message, 0), 0u) << boxes[0].Text;
    EXPECT_EQ(ChFi().FieldByName("Bal")->IsNull(), c.zeroed);
    EXPECT_EQ(Action(window, "Zerobalance1")->isChecked(), c.zeroed);
    // A balance of 0 is drawn in blue, any other positive one in the grid's colour.
    guitest::Pump();
    QAbstractItemModel& model = *window.wwDBGrid1->model();
    const QVariant pen = model.data(
        model.index(RowOf(*window.wwDBGrid1, "Bank", c.bank), ColumnOf(*window.wwDBGrid1, "Bal")),
        Qt::ForegroundRole);
    if (c.zeroed) {
      EXPECT_EQ(pen.value<QColor>(), QColor(0, 0, 255));
    } else {
      EXPECT_FALSE(pen.isValid());
    }
  }
}

// The record view of an account (the grid's corner button) refuses a statement date that does
// not exist at OK, clicked as a person clicks it, with one box; the dialog stays and the account
// keeps its date.
TEST_F(WorkTableAccountsFormsTest, TheRecordViewRefusesAWrongStatementDateWithOneBox) {
  Accounts();
  finance::TCh_fi_Line1& window = OpenAccounts();
  SelectBank(window, "Alpha");
  ui_.Calls.clear();
  bool stayed = false;
  size_t boxes = 0;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    auto* entry = Dialog->findChild<QWidget*>("StatDate");
    ASSERT_NE(entry, nullptr);
    auto* line = entry->findChild<QLineEdit*>();
    if (line == nullptr) line = qobject_cast<QLineEdit*>(entry);
    ASSERT_NE(line, nullptr);
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, "02/30/2026");
    auto* buttons = Dialog->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    stayed = Dialog->isVisible();
    boxes = ui_.CallsOf("MessageDlg").size();
    buttons->button(QDialogButtonBox::Cancel)->click();
  });
  window.wwDBGrid1->OnCornerClick();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(boxes, 1u);
  const auto shown = ui_.CallsOf("MessageDlg");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text.rfind("Invalid date! 02/30/2026", 0), 0u) << shown[0].Text;
  EXPECT_EQ(ChFi().FieldByName("Bank")->AsString(), "Alpha");
  EXPECT_TRUE(ChFi().FieldByName("StatDate")->IsNull());
}

TEST_F(WorkTableAccountsFormsTest, ClosingEditsEmptiesAndHidesTheMemoEditorKeepingTheMemo) {
  Accounts();
  ASSERT_TRUE(ChFi().Locate("Bank", Variant(std::string("Alpha")), {}));
  ChFi().Edit();
  ChFi().FieldByName("Memo")->SetAsString("call before noon");
  ChFi().Post();
  finance::TCh_fi_Line1& window = OpenAccounts();
  SelectBank(window, "Alpha");
  ASSERT_NE(window.wwDBRichEdit1, nullptr);
  gui::TDBRichEdit& editor = *window.wwDBRichEdit1;
  EXPECT_EQ(FromQString(editor.toPlainText()), "call before noon");

  // A Memo cell opens the editor's dialog instead of an edit in the cell.
  app::TwwDBGrid& grid = *window.wwDBGrid1;
  const QModelIndex memo =
      grid.model()->index(RowOf(grid, "Bank", "Alpha"), ColumnOf(grid, "Memo"));
  EXPECT_FALSE(grid.model()->flags(memo) & Qt::ItemIsEditable);
  std::string caption;
  guitest::WhenModalOpens([&caption](QWidget* Dialog) {
    caption = FromQString(Dialog->windowTitle());
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  emit grid.doubleClicked(memo);
  EXPECT_EQ(caption, "Memo Field");

  // Fields Defs closes the edits first: the editor is emptied and hidden, the memo stays.
  editor.show();
  Action(window, "FieldsDefs1")->trigger();
  EXPECT_TRUE(editor.toPlainText().isEmpty());
  EXPECT_FALSE(editor.isVisibleTo(&window));
  ChFi().Edit();
  ChFi().FieldByName("Comment")->SetAsString("branch");
  ChFi().Post();
  EXPECT_EQ(ChFi().FieldByName("Bank")->AsString(), "Alpha");
  EXPECT_EQ(ChFi().FieldByName("Memo")->AsString(), "call before noon");
}

TEST_F(WorkTableAccountsFormsTest, ToneItemsOpenWithADialedNumberAndSendTheAccountData) {
  Accounts();
  finance::TCh_fi_Line1& window = OpenAccounts();
  const char* const tones[] = {"Hangup1",      "Account1",     "Comment1", "Last4dig1",
                               "SocialSecno1", "Last4Social1", "Zip1",     "Pin1",
                               "Password21",   "Password31",   "One1",     "Zero1"};
  for (const char* item : tones) EXPECT_FALSE(Action(window, item)->isEnabled()) << item;
  // A number of 3 characters dials nothing.
  SelectBank(window, "IBM");
  Action(window, "Dial1")->trigger();
  EXPECT_TRUE(line_.CallsOf("Dial").empty());
  EXPECT_FALSE(Action(window, "Dial1")->isChecked());
  EXPECT_FALSE(Action(window, "Account1")->isEnabled());

  SelectBank(window, "Alpha");
  Action(window, "Dial1")->trigger();
  ASSERT_EQ(line_.CallsOf("Dial").size(), 1u);
  EXPECT_TRUE(Action(window, "Dial1")->isChecked());
  for (const char* item : tones) EXPECT_TRUE(Action(window, item)->isEnabled()) << item;
  struct Case {
    const char* item;
    Strings sent;
  };
  const std::vector<Case> cases = {
      // The last 4 characters are taken before the dashes go: 12-3456-7 gives 5, 6 and 7.
      {"Last4dig1", {"567"}},
      {"Account1", {"1234567"}},
      {"One1", {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    line_.TonesSent.clear();
    Action(window, c.item)->trigger();
    EXPECT_EQ(line_.TonesSent, c.sent);
  }

  // The "#" of the account's flag follows its number.
  SelectBank(window, "Fund");
  Action(window, "Dial1")->trigger();
  line_.TonesSent.clear();
  Action(window, "Account1")->trigger();
  EXPECT_EQ(line_.TonesSent, Strings{"99#"});
  EXPECT_EQ(status2_.back(), "99#");

  Action(window, "Hangup1")->trigger();
  EXPECT_FALSE(Action(window, "Hangup1")->isEnabled());
  for (const char* item : tones) EXPECT_FALSE(Action(window, item)->isEnabled()) << item;
}

}  // namespace
}  // namespace financetest
