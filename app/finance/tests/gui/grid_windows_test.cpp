// The future-transactions, payees, currencies and budget windows on the offscreen screen, opened
// by the main window over the real finance and phone modules (scripted dialogs, the recording
// telephone line), the main window's Checks menu, and the register's Alt+T and Alt+R against the
// main window's.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/finance/advance_line_form.h"
#include "app/finance/budget_line_form.h"
#include "app/finance/budnam_line_form.h"
#include "app/finance/check_module.h"
#include "app/finance/check_registration.h"
#include "app/finance/checks_line_form.h"
#include "app/finance/chfi_line_form.h"
#include "app/finance/curency_line_form.h"
#include "app/finance/deposit_line_form.h"
#include "app/finance/finance_windows.h"
#include "app/finance/paidto_line_form.h"
#include "app/finance/tests/check_fixture.h"
#include "app/info/country_form.h"
#include "app/phone/phone_modules.h"
#include "app/phone/phone_windows.h"
#include "app/shell/main_window_form.h"
#include "app/shell/tests/shell_fakes.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/devices/testing/recording_telephony.h"
#include "platform/gui/rich_edit.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"
#include "tablestore/components/store_engine.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// Shared ground for the tests below: the real modules work on stores in a temporary directory,
// while dialogs and the telephone line are scripted or recorded. A test calls OpenChecks first,
// because Module and Phone read from the main window it starts. It then opens a window through a
// menu item, sends it an activation, and checks both the window and the table behind it.
class GridWindowsTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    guitest::App();
    ShellTest::SetUp();
    std::filesystem::create_directory(dir_.file("Tables"));
    tablestore::StartStoreComponents();
    RegisterAll();
    app::RegisterPhoneWindows(modules_, line_, timers_);
    finance::RegisterCheckModule(modules_);
    finance::RegisterFinanceWindows(modules_);
    // Null is passed for the sake of the return value, the handler installed so far, which
    // TearDown puts back. This has to come before the GUI handler is installed, or that one would
    // be saved instead.
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
  }
  void TearDown() override {
    // form_ stays null in tests that never call OpenChecks, such as those driving the real main
    // window, so both it and the open module are tested before quitting.
    if (form_ != nullptr && form_->CheckModule() != nullptr) form_->Quit1Click();
    guitest::Pump();
    // The country window is only hidden when a currency is added from it, so it can still exist
    // here. It goes before the main window does, and deleting null does nothing.
    delete app::Country_line1;
    form_.reset();
    guitest::Pump();
    SetApplicationExceptionHandler(previousHandler_);
    // The shell's state is taken down before the stores. The loop that follows stops the store
    // components until no engine instance is left, so more than one start is undone as well.
    ShellTest::TearDown();
    while (tablestore::TStoreEngine::Instance() != nullptr) tablestore::StopStoreComponents();
  }
  // The main window with the Checks work area open; windows open beside each other.
  app::TMainForm1& OpenChecks() {
    app::TMainForm1& form = Start();
    form.Checks4Click();
    EXPECT_NE(form.CheckModule(), nullptr);
    // With this item off, opening a second window leaves the first one open. The test that checks
    // the accounts window after opening and closing the payees depends on it.
    form.OneWindow1->SetChecked(false);
    return form;
  }
  // Call this only while the Checks work area is open: the module pointer is dereferenced
  // unchecked. A module of another type makes the reference cast throw std::bad_cast.
  finance::TCheckModule& Module() {
    return dynamic_cast<finance::TCheckModule&>(*form_->CheckModule());
  }
  app::TPhoneModule& Phone() {
    return dynamic_cast<app::TPhoneModules&>(*form_->PhoneModules()).Phone();
  }
  // Finds a window's menu action by object name. The check is not fatal, since a fatal assertion
  // cannot be used in a function that returns a value. A missing name is therefore reported and
  // null returned, which callers dereference at once.
  static QAction* Action(QWidget& Window, const char* Name) {
    auto* action = Window.findChild<QAction*>(Name);
    EXPECT_NE(action, nullptr) << Name;
    return action;
  }
  // The activation a window gets when it comes to the front.
  static void Activate(QWidget& Window) {
    // sendEvent delivers the event before it returns, so whatever the window does on activation is
    // finished when the next check runs, with no need to pump the event loop.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&Window, &activate);
  }
  // A click on the grid title that reads Title.
  static void ClickTitle(app::TwwDBGrid& Grid, const QString& Title) {
    auto& model = Grid.Model();
    for (int column = 0; column < model.columnCount(); ++column) {
      if (model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() == Title) {
        // The header's signal is emitted directly, so no mouse position is involved and a column
        // scrolled out of view can be clicked too.
        emit Grid.horizontalHeader()->sectionClicked(column);
        return;
      }
    }
    // Reached only when no column has that title, since a match returns from inside the loop.
    // Without it a renamed title would make the "does nothing" checks pass without testing
    // anything.
    ADD_FAILURE() << "no title " << Title.toStdString();
  }
  // A column without a background value gives an invalid colour, which equals neither the green
  // nor the grey the tests compare with.
  static QColor TitleColour(app::TwwDBGrid& Grid, int Column) {
    return Grid.Model().headerData(Column, Qt::Horizontal, Qt::BackgroundRole).value<QColor>();
  }
  // A pending or taken future transaction of the payee.
  void AddAdvance(const std::string& PaidTo, const std::string& Pending, const std::string& Withd,
                  const std::string& Dates = "04/01/2025") {
    // Pending goes into DBChecked, where "Y" is what the window's opening filter lets through.
    // Dates are written month first, so the default is the first of April.
    AppendRow(*Module().StoreAdvance, {{"Bank", "Acme"},
                                       {"Account", "001"},
                                       {"Currency", "$"},
                                       {"Dates", Dates},
                                       {"PaidToFm", PaidTo},
                                       {"DBChecked", Pending},
                                       {"Withd", Withd}});
  }

  // Registered as the phone module's line in SetUp, so a test can ask it afterwards which calls
  // were placed.
  testing_support::TRecordingTelephony line_;
  ApplicationExceptionHandler previousHandler_;
};

TEST_F(GridWindowsTest, FutureTransactionsShowPendingRowsAndTheDatesTitleMovesTheMainWindow) {
  app::TMainForm1& form = OpenChecks();
  // The rows are added against their date order, May before April, so sorting by date visibly
  // reverses them. The "N" row is there to be hidden by the opening filter.
  AddAdvance("Gas", "Y", "40", "05/01/2025");
  AddAdvance("Gas", "N", "41");
  AddAdvance("Rent", "Y", "500");
  form.ADVANCE1->Click();
  ASSERT_NE(finance::Advance_Line1, nullptr);
  // A QPointer turns null when its object is destroyed, which is how the end of the test tells a
  // deleted window from one merely hidden.
  QPointer<finance::TAdvance_Line1> window = finance::Advance_Line1;
  Activate(*window);
  TDataSet& advance = *Module().StoreAdvance;
  // Column reads through the table's filter, so of the three rows only the two pending ones come
  // back.
  EXPECT_EQ(Column(advance, "DBChecked"), (Strings{"Y", "Y"}));
  EXPECT_EQ(window->wwDBGrid1->Model().rowCount(), 2);
  EXPECT_EQ(window->windowTitle(), "Table: Advance Filter: dbchecked = 'Y'");
  EXPECT_TRUE(Action(*window, "Recno1")->isChecked());
  EXPECT_TRUE(Action(*window, "ClearFilter1")->isEnabled());
  EXPECT_EQ(window->wwDBGrid1->Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            "#");
  // Green marks the title of the order in use. The window opens in record order, so it is the "#"
  // column; after the click on Dates the green moves to column 5 and this one returns to grey.
  EXPECT_EQ(TitleColour(*window->wwDBGrid1, 0), QColor(0, 255, 0));
  EXPECT_FALSE(window->wwIncrementalSearch2->isVisibleTo(window));
  auto* update = window->findChild<QMenu*>("Update1");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->menuAction()->statusTip(), "Update and modify the table");

  ClickTitle(*window->wwDBGrid1, "Dates");
  // The click is carried through to the main window: its table code, its menu item and the table's
  // index all change, not just the grid.
  EXPECT_EQ(form.TableCode(), 6);
  EXPECT_TRUE(form.Dateax1->Checked());
  EXPECT_EQ(Module().StoreAdvance->IndexName(), "Dateax");
  // By date the Rent row of 04/01 now precedes the Gas row of 05/01, and the taken Gas row stays
  // hidden because changing the order keeps the filter.
  EXPECT_EQ(Column(advance, "PaidToFm"), (Strings{"Rent", "Gas"}));
  EXPECT_TRUE(Action(*window, "Dates1")->isChecked());
  EXPECT_TRUE(window->wwIncrementalSearch2->isVisibleTo(window));
  EXPECT_EQ(window->wwIncrementalSearch2->SearchField(), "Dates");
  EXPECT_TRUE(window->wwIncrementalSearch1->UpperCase());
  EXPECT_EQ(TitleColour(*window->wwDBGrid1, 5), QColor(0, 255, 0));
  EXPECT_EQ(TitleColour(*window->wwDBGrid1, 0), QColor(240, 240, 240));
  // Other titles do nothing.
  ClickTitle(*window->wwDBGrid1, "Budget");
  EXPECT_EQ(form.TableCode(), 6);

  // Update withd cancelled changes nothing.
  advance.Last();
  // Answers are queued before the action runs, because the scripted dialog takes one as soon as it
  // is asked. The empty queue afterwards proves that the question was really put.
  ui_.AnswerCancel();
  Action(*window, "Updatewithd1")->trigger();
  EXPECT_EQ(ui_.PendingAnswers(), 0u);
  EXPECT_FALSE(Action(*window, "Updatewithd1")->isChecked());
  // Date order gives 500 for Rent and 40 for Gas. The taken row's 41 is missing because the filter
  // is still on.
  EXPECT_EQ(Column(advance, "Withd"), (Strings{"500", "40"}));

  Action(*window, "ClearFilter1")->trigger();
  // The taken row reappears, making three, and the action disables itself now that there is no
  // filter to clear.
  EXPECT_EQ(Column(advance, "DBChecked").size(), 3u);
  EXPECT_FALSE(Action(*window, "ClearFilter1")->isEnabled());

  window->close();
  // The closed window is not destroyed until events are processed, so the null checks must come
  // after this.
  guitest::Pump();
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(finance::Advance_Line1, nullptr);
  EXPECT_TRUE(form.ChildForms().empty());
  // The filter was already cleared through the menu, so this checks that closing puts none back.
  EXPECT_FALSE(advance.Filtered());
}

class PayeesTest : public GridWindowsTest {
 protected:
  // Three payees chosen so that each view lists them differently. Record order is Zed, Acme, Bob;
  // by name Acme, Bob, Zed; by budget word and then name Bob (food), Acme, Zed (both util). Bob is
  // the only inactive one and Zed the only one without a number.
  void AddPayees() {
    for (const auto& [payee, word, active, phone] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"Zed Power", "util", "Y", ""},
             {"Acme Gas", "util", "Y", "555-1234"},
             {"Bob", "food", "N", "555-9876"}}) {
      AppendRow(*Module().StorePaidTo,
                {{"PaidToFm", payee}, {"Budget", word}, {"Activ", active}, {"PhoneNumber", phone}});
    }
  }
};

TEST_F(PayeesTest, TheStoredViewIsSetUpAndAnotherLetterSetsUpNone) {
  app::TMainForm1& form = OpenChecks();
  AddPayees();
  app::TStoreTable& paidTo = *Module().StorePaidTo;
  // One stored letter and what the window must look like after opening with it. A null Item means
  // that none of the three view actions is checked.
  struct Case {
    const char* Stored;
    const char* Item;
    const char* Index;
    bool Filtered;
    bool SecondBox;
    Strings Payees;
  };
  // For "A" no index is used and the filter drops the inactive Bob, leaving Zed and Acme in record
  // order. "B" and "P" show all three payees through an index instead of a filter.
  const Case cases[] = {
      {"A", "Active1", "", true, true, {"Zed Power", "Acme Gas"}},
      {"B", "Budpaid1", "Budget_PaidTox", false, true, {"Bob", "Acme Gas", "Zed Power"}},
      {"P", "Paidto1", "PaidToFm_Budget", false, false, {"Acme Gas", "Bob", "Zed Power"}},
      // No view: the table stays as the main window's table code left it, unfiltered in
      // record order.
      {"X", nullptr, "", false, true, {"Zed Power", "Acme Gas", "Bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored);
    // The letter is written before the click because the opening window takes its view from the
    // setting. Each round closes its window at the end, so the next one starts from its own
    // letter.
    general::AppIni->WriteString("Checks_section", "Paid_to_field", c.Stored);
    form.PAID_TO1->Click();
    ASSERT_NE(finance::Paid_to_Line1, nullptr);
    QPointer<finance::TPaid_to_Line1> window = finance::Paid_to_Line1;
    Activate(*window);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // title varies, as a filter adds its text there.
    EXPECT_EQ(window->windowTitle().toStdString().rfind("Table: PaidTo", 0), 0u);
    EXPECT_EQ(paidTo.IndexName(), c.Index);
    EXPECT_EQ(paidTo.Filtered(), c.Filtered);
    EXPECT_EQ(Column(paidTo, "PaidToFm"), c.Payees);
    EXPECT_EQ(window->wwIncrementalSearch2->isVisibleTo(window), c.SecondBox);
    for (const char* item : {"Active1", "Budpaid1", "Paidto1"}) {
      EXPECT_EQ(Action(*window, item)->isChecked(),
                c.Item != nullptr && std::string(item) == c.Item)
          << item;
    }
    // Opening must leave the stored letter as it was, even the unknown "X".
    EXPECT_EQ(general::AppIni->ReadString("Checks_section", "Paid_to_field", ""), c.Stored);
    window->close();
    guitest::Pump();
    EXPECT_TRUE(window.isNull());
    // Matters most for "A", the one case that opens with a filter: closing has to remove it so
    // that the table is whole for its next user.
    EXPECT_FALSE(paidTo.Filtered());
  }
}

TEST_F(PayeesTest, LastPaidToLandsOnTheChecksPayeeAndDialingWithoutANumberPlacesNoCall) {
  app::TMainForm1& form = OpenChecks();
  AddPayees();
  AppendRow(*Module().StoreChecks, {{"Bank", "Acme"},
                                    {"Account", "001"},
                                    {"Currency", "$"},
                                    {"Dates", "02/10/2025"},
                                    {"Budget", "util"},
                                    {"PaidToFm", "Zed Power"},
                                    {"Withd", "60"}});
  // The item works from the current check, so the table is put on the one just added.
  Module().StoreChecks->Last();
  // Starts from the view the item does not use, so the later "B" can only come from the item
  // itself.
  general::AppIni->WriteString("Checks_section", "Paid_to_field", "A");
  ASSERT_TRUE(form.LastPaidto1->Available());
  form.LastPaidto1->Click();
  ASSERT_NE(finance::Paid_to_Line1, nullptr);
  finance::TPaid_to_Line1& window = *finance::Paid_to_Line1;
  TDataSet& paidTo = *Module().StorePaidTo;
  // Acme Gas shares the word "util" and sorts before Zed Power, so landing on Zed shows that the
  // payee was matched and not only the budget word.
  EXPECT_EQ(paidTo.FieldByName("PaidToFm")->AsString(), "Zed Power");
  EXPECT_TRUE(Action(window, "Budpaid1")->isChecked());
  EXPECT_EQ(Module().StorePaidTo->IndexName(), "Budget_PaidTox");
  EXPECT_EQ(general::AppIni->ReadString("Checks_section", "Paid_to_field", ""), "B");
  EXPECT_FALSE(form.LastPaidto1->Checked());
  EXPECT_EQ(form.TableCode(), 12);
  // The second box of this view searches the payee's name.
  EXPECT_EQ(window.wwIncrementalSearch2->SearchField(), "PaidToFm");

  // Zed Power has no number.
  Action(window, "DialPhone1")->trigger();
  // The item is checked although nothing was dialed, so its check mark says nothing about a call.
  // The disabled hang-up item and the empty recorder show that none was placed.
  EXPECT_TRUE(Action(window, "DialPhone1")->isChecked());
  EXPECT_FALSE(Action(window, "HangUp1")->isEnabled());
  EXPECT_FALSE(Action(window, "DialCode1")->isEnabled());
  EXPECT_TRUE(line_.CallsOf("Dial").empty());
}

TEST_F(GridWindowsTest, AddCountryOpensTheCountryWindowFirstAndThenAddsItsCountry) {
  app::TMainForm1& form = OpenChecks();
  for (const auto& [code, name, dialing] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"DE", "Germany", "49"},
                                                                      {"FR", "France", "33"}}) {
    AppendRow(*Phone().StoreCountry,
              {{"CountryCode", code}, {"CountryName", name}, {"DialingCode", dialing}});
  }
  form.CURENCY1->Click();
  ASSERT_NE(finance::Curency_Line1, nullptr);
  finance::TCurency_Line1& window = *finance::Curency_Line1;
  Activate(window);
  EXPECT_EQ(window.windowTitle(), "Table: Curency");
  TDataSet& curency = *Module().StoreCurency;
  // Taken before the first attempt, so the comparison after it proves that no row was added while
  // the country window was closed.
  const Strings before = Column(curency, "Currency");
  ASSERT_EQ(app::Country_line1, nullptr);

  // Closed: the user is shown the countries to pick from; nothing is added.
  Action(window, "AddCountry1")->trigger();
  ASSERT_NE(app::Country_line1, nullptr);
  EXPECT_TRUE(app::Country_line1->isVisible());
  EXPECT_TRUE(Action(window, "ViewCountries1")->isChecked());
  // The first trigger opens the country window through the view action and leaves this one
  // unchecked. Only the second, which really adds a currency, checks it.
  EXPECT_FALSE(Action(window, "AddCountry1")->isChecked());
  EXPECT_EQ(Column(curency, "Currency"), before);

  // Open, on France: the window closes and France's currency is added.
  ASSERT_TRUE(Phone().StoreCountry->Locate("CountryCode", Variant(std::string("FR")), {}));
  // Answers the question for the new currency's symbol. The text becomes the row's Currency, while
  // the country code and name come from the country record the table stands on.
  ui_.AnswerText("E");
  Action(window, "AddCountry1")->trigger();
  EXPECT_EQ(ui_.PendingAnswers(), 0u);
  // The window is hidden and not destroyed: the pointer is still valid here, and TearDown deletes
  // it.
  EXPECT_FALSE(app::Country_line1->isVisible());
  EXPECT_TRUE(Action(window, "AddCountry1")->isChecked());
  ASSERT_TRUE(curency.Locate("Currency", Variant(std::string("E")), {}));
  EXPECT_EQ(curency.FieldByName("CountryCode")->AsString(), "FR");
  EXPECT_EQ(curency.FieldByName("CountryName")->AsString(), "France");

  // Print Table lists the currencies in the table display window.
  const int listings = display_->Listings;
  Action(window, "PrintTable1")->trigger();
  // The count is compared with the one taken just before, so listings made earlier in the test do
  // not matter.
  EXPECT_EQ(display_->Listings, listings + 1);
}

TEST_F(GridWindowsTest, TheCurrenciesRecordViewLabelsItsFields) {
  app::TMainForm1& form = OpenChecks();
  form.CURENCY1->Click();
  ASSERT_NE(finance::Curency_Line1, nullptr);
  finance::TCurency_Line1& window = *finance::Curency_Line1;
  Activate(window);
  // The record view needs a row to show. The test adds none, so it relies on the currencies
  // already in the table when the window opens.
  ASSERT_GT(window.wwDBGrid1->Model().rowCount(), 0);
  Strings labels;
  // Registered before the corner click, because the modal dialog holds up that call until
  // something closes it.
  guitest::WhenModalOpens([&labels](QWidget* Dialog) {
    // The labels in the order of their fields down the dialog.
    std::vector<std::pair<int, std::string>> shown;
    for (QLabel* label : Dialog->findChildren<QLabel*>()) {
      // A buddy ties a label to the field it names; labels without one are not field labels and
      // are left out.
      if (label->buddy() == nullptr) continue;
      // The field's position is mapped to the dialog, since fields inside different containers
      // would otherwise give heights that cannot be compared.
      shown.emplace_back(label->buddy()->mapTo(Dialog, QPoint()).y(), label->text().toStdString());
    }
    std::sort(shown.begin(), shown.end());
    for (const auto& entry : shown) labels.push_back(entry.second);
    // Cancelling lets the corner click return and leaves the record unchanged.
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  window.wwDBGrid1->OnCornerClick();
  // The date keeps the label that shows the date order.
  const std::string dates = Module().StoreCurency->DataSet().FieldByName("Dates")->DisplayName();
  // The date's label is read from the field instead of being written out here, because it depends
  // on the date order in force.
  EXPECT_EQ(labels, (Strings{"Currency", "CurrencyName", dates, "Rate", "Cash Wal $", "Cash Walp",
                             "NDate", "Country Code", "Dialing Code", "Country"}));
}

TEST_F(GridWindowsTest, BudgetWordsOpenInTheirOrderMakeRoomAndCloseUnfiltered) {
  app::TMainForm1& form = OpenChecks();
  TDataSet& words = *Module().StoreBudNam;
  // Names run against the order: order 2 gets "w10" and order 10 gets "w2", so sorting by word and
  // sorting by order cannot be confused. Order 1 is not added here; the table already holds it.
  for (int order = 2; order <= 10; ++order) {
    AppendRow(words, {{"Budget", "w" + std::to_string(12 - order)},
                      {"Ordr", std::to_string(order)},
                      {"Activ", "True"},
                      {"Spent", "True"}});
  }
  form.Orderx1->Click();
  ASSERT_NE(finance::Bud_nam_Line1, nullptr);
  QPointer<finance::TBud_nam_Line1> window = finance::Bud_nam_Line1;
  Activate(*window);
  EXPECT_EQ(Module().StoreBudNam->IndexName(), "Orderx");
  // The search box belongs to the view by word. It is hidden in this order and comes back when the
  // Budget title is clicked below.
  EXPECT_FALSE(window->wwIncrementalSearch1->isVisibleTo(window));
  EXPECT_TRUE(Action(*window, "Order1")->isChecked());
  EXPECT_EQ(TitleColour(*window->wwDBGrid1, 1), QColor(0, 255, 0));
  EXPECT_EQ(Action(*window, "Insert1")->toolTip(), "Increases order by 1 for rest of items");

  // Titles other than Budget and Ordr do nothing.
  for (const char* title : {"Spent", "Dep Type", "Active"}) {
    // Table code 8 and the green title in column 1 both stand for the order view, so a title that
    // wrongly changed the view would show in at least one of the three checks.
    ClickTitle(*window->wwDBGrid1, title);
    EXPECT_EQ(Module().StoreBudNam->IndexName(), "Orderx") << title;
    EXPECT_EQ(form.TableCode(), 8) << title;
    EXPECT_EQ(TitleColour(*window->wwDBGrid1, 1), QColor(0, 255, 0)) << title;
  }

  ASSERT_TRUE(words.Locate("Ordr", Variant(5), {}));
  Action(*window, "Insert1")->trigger();
  EXPECT_TRUE(Action(*window, "Insert1")->isChecked());
  // Inserting at 5 leaves the current row alone and adds one to each order after it: 6 to 10
  // become 7 to 11. The free place is 6, and no row is created in it.
  EXPECT_EQ(Column(words, "Ordr"), (Strings{"1", "2", "3", "4", "5", "7", "8", "9", "10", "11"}));

  ClickTitle(*window->wwDBGrid1, "Budget");
  EXPECT_EQ(form.TableCode(), 7);
  EXPECT_TRUE(form.BUD_NAM1->Checked());
  EXPECT_TRUE(window->wwIncrementalSearch1->isVisibleTo(window));
  EXPECT_TRUE(Action(*window, "Budget1")->isChecked());

  // Closing either window leaves its table unfiltered.
  app::SetTableFilter(*Module().StoreBudNam, "Ordr > 5");
  // The filter was set straight on the table just before, so only the closing can be what removes
  // it.
  window->close();
  guitest::Pump();
  EXPECT_TRUE(window.isNull());
  EXPECT_FALSE(words.Filtered());

  AppendRow(*Module().StoreBudgetList,
            {{"Dates", "02/01/2025"}, {"Budget", "w2"}, {"Dollars", "5"}});
  form.BUDGET1->Click();
  ASSERT_NE(finance::Budget_Line1, nullptr);
  QPointer<finance::TBudget_Line1> list = finance::Budget_Line1;
  // Set after the window opens but before its activation, so the title has to pick up a filter
  // that the window did not choose itself. It matches no row, the only one being for "w2".
  app::SetTableFilter(*Module().StoreBudgetList, "Budget = 'none'");
  Activate(*list);
  EXPECT_EQ(list->windowTitle(), "Table: BudgetList Filter: Budget = 'none'");
  EXPECT_EQ(list->wwDBGrid1->Model().headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
            "Eff $");
  const int listings = display_->Listings;
  Action(*list, "PrintTable1")->trigger();
  EXPECT_EQ(display_->Listings, listings + 1);
  list->close();
  guitest::Pump();
  EXPECT_TRUE(list.isNull());
  EXPECT_FALSE(Module().StoreBudgetList->Filtered());
  EXPECT_TRUE(form.ChildForms().size() <= 1u) << "the display window at most";
}

TEST_F(PayeesTest, ClosingThePayeesClearsTheAccountsFilterConditions) {
  app::TMainForm1& form = OpenChecks();
  AddPayees();
  AppendRow(
      *Module().StoreChFi,
      {{"Activ", "Y"}, {"Bank", "Acme"}, {"Account", "001"}, {"Currency", "$"}, {"MoneyMkt", "B"}});
  form.CH_FI1->Click();
  ASSERT_NE(finance::Ch_fi_Line1, nullptr);
  finance::TCh_fi_Line1& accounts = *finance::Ch_fi_Line1;
  guitest::WhenModalOpens([](QWidget* Dialog) {
    auto* list = Dialog->findChild<QListWidget*>("FieldList");
    for (int i = 0; i < list->count(); ++i) {
      // The field name is kept in the item's user data, so the choice does not depend on the text
      // shown in the list.
      if (list->item(i)->data(Qt::UserRole).toString() == "Bank") list->setCurrentRow(i);
    }
    QTest::keyClicks(Dialog->findChild<QLineEdit*>("Value"), "Ac");
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  Action(accounts, "FilterDialog1")->trigger();
  // Fatal on purpose: if no condition had been entered, the last check of the test would pass
  // without proving anything.
  ASSERT_TRUE(accounts.FilterDialogHasConditions());

  form.PAID_TO1->Click();
  ASSERT_NE(finance::Paid_to_Line1, nullptr);
  finance::Paid_to_Line1->close();
  guitest::Pump();
  // The accounts window stayed open all the while, yet closing the payees window empties its
  // filter dialog: the two windows are coupled here.
  EXPECT_FALSE(accounts.FilterDialogHasConditions());
}

TEST_F(PayeesTest, ANotesCellOpensItsEditorAndEveryTitleReadsWhole) {
  app::TMainForm1& form = OpenChecks();
  AddPayees();
  general::AppIni->WriteString("Checks_section", "Paid_to_field", "P");
  form.PAID_TO1->Click();
  ASSERT_NE(finance::Paid_to_Line1, nullptr);
  finance::TPaid_to_Line1& window = *finance::Paid_to_Line1;
  // The showing's own activation done first.
  guitest::Pump();
  Activate(window);
  app::TwwDBGrid& grid = *window.wwDBGrid1;
  gui::TDataSetGridModel& model = grid.Model();
  for (int column = 0; column < model.columnCount(); ++column) {
    const QString title = model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // A title is cut off when its column is narrower than its text, so each width is compared with
    // the text's width in the grid's font.
    EXPECT_GE(grid.columnWidth(column), grid.fontMetrics().horizontalAdvance(title))
        << title.toStdString();
  }
  const int notesColumn = model.columnCount() - 1;
  ASSERT_EQ(model.headerData(notesColumn, Qt::Horizontal, Qt::DisplayRole).toString(), "Notes");
  // The "P" view sorts by payee as Acme Gas, Bob, Zed Power, so row 1 is Bob. A row other than the
  // first shows that the editor works on the chosen record.
  const QModelIndex notes = model.index(1, notesColumn);
  // Notes cannot be typed into the cell itself; a double click opens the editor dialog instead.
  EXPECT_FALSE(model.flags(notes) & Qt::ItemIsEditable);
  grid.setCurrentIndex(notes);
  TDataSet& paidTo = *Module().StorePaidTo;
  // Selecting a cell has to move the table's current record as well, since the editor writes to
  // that record and not to a grid cell.
  ASSERT_EQ(paidTo.FieldByName("PaidToFm")->AsString(), "Bob");
  std::string caption;
  bool skipping = false;
  // The callback runs while the double-click signal is being emitted, so the locals it captures by
  // reference are still alive.
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    caption = Dialog->windowTitle().toStdString();
    // The dialog's closing is not to redo the window's set-up.
    skipping = window.Logic().Frame.SkipActivation;
    QTest::keyClicks(Dialog->findChild<gui::TDBRichEdit*>("EditorDialogEdit"), "calls back");
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  emit grid.doubleClicked(notes);
  EXPECT_EQ(caption, "Notes");
  EXPECT_TRUE(skipping);
  // The dialog's OK leaves the new text in a record still being edited; posting stores it. The
  // payee is then read again to show that the table stayed on Bob.
  paidTo.Post();
  EXPECT_EQ(paidTo.FieldByName("PaidToFm")->AsString(), "Bob");
  EXPECT_EQ(paidTo.FieldByName("Notes")->AsString(), "calls back");
}

TEST_F(GridWindowsTest, EachWindowsCornerButtonReadsItsCaptionAndItsFilterDialogItsField) {
  app::TMainForm1& form = OpenChecks();
  struct Case {
    app::TMenuItem* item;
    const char* window;
    const char* corner;
    // The field whose condition the filter dialog opens on; null: not asked.
    const char* field;
  };
  // Each window's corner caption, and the field its filter dialog first selects. Two windows have
  // no field here, and for them the dialog is not opened.
  const Case cases[] = {
      {form.CHECKS1, "Checks_Line1", "R", "Currency"},
      {form.Temp1, "Temp_Line1", "R", "Currency"},
      {form.CH_FI1, "Ch_fi_Line1", "R", nullptr},
      {form.ADVANCE1, "Advance_Line1", "R", "DBChecked"},
      {form.PAID_TO1, "Paid_to_Line1", "R", "Activ"},
      {form.CURENCY1, "Curency_Line1", "X", nullptr},
      {form.BUDGET1, "Budget_Line1", "X", "Budget"},
      {form.BUD_NAM1, "Bud_nam_Line1", "X", "Activ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    c.item->Click();
    QPointer<QWidget> window;
    // The windows have different types and global pointers, so one loop can treat them alike only
    // by looking them up by object name.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == c.window) window = top;
    }
    ASSERT_FALSE(window.isNull());
    Activate(*window);
    auto* grid = window->findChild<app::TwwDBGrid*>("wwDBGrid1");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->CornerCaption(), c.corner);
    if (c.field != nullptr) {
      std::string shown;
      guitest::WhenModalOpens([&shown](QWidget* Dialog) {
        auto* fields = Dialog->findChild<QListWidget*>("FieldList");
        // Without a list or a selected item the text stays empty, so the comparison fails with a
        // message instead of the callback crashing on null.
        if (fields != nullptr && fields->currentItem() != nullptr) {
          shown = fields->currentItem()->data(Qt::UserRole).toString().toStdString();
        }
        Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
      });
      Action(*window, "FilterDialog1")->trigger();
      EXPECT_EQ(shown, c.field);
    }
    window->close();
    guitest::Pump();
    EXPECT_TRUE(window.isNull());
  }
}

// The corner's caption is painted, and the corner shows while the grid has no row: the button
// looks different with and without its caption.
TEST_F(GridWindowsTest, TheCornerCaptionIsPaintedOnTheButtonOfAnEmptyGrid) {
  app::TMainForm1& form = OpenChecks();
  form.BUDGET1->Click();
  ASSERT_NE(finance::Budget_Line1, nullptr);
  finance::TBudget_Line1& window = *finance::Budget_Line1;
  // The button must be shown and laid out before its size means anything or its picture can be
  // taken.
  window.show();
  guitest::Pump();
  QAbstractButton* corner = window.wwDBGrid1->CornerButton();
  ASSERT_NE(corner, nullptr);
  ASSERT_EQ(window.wwDBGrid1->Model().rowCount(), 0);
  EXPECT_TRUE(corner->isVisible());
  EXPECT_GE(corner->width(), corner->fontMetrics().horizontalAdvance("X"));
  EXPECT_GT(corner->height(), 0);
  const QImage captioned = corner->grab().toImage();
  // Clearing the caption is the only change between the two pictures, so any difference between
  // them is the painted caption.
  window.wwDBGrid1->SetCornerCaption("");
  const QImage plain = corner->grab().toImage();
  EXPECT_NE(captioned, plain);
}

// On a 1280 x 800 screen each finance window opens whole, placed on the screen, with its
// captions uncut; the entry form among them.
TEST_F(GridWindowsTest, EachWindowOpensWholeOnASmallScreen) {
  app::TMainForm1& form = OpenChecks();
  const std::pair<app::TMenuItem*, const char*> windows[] = {
      {form.CHECKS1, "Checks_Line1"},       {form.Temp1, "Temp_Line1"},
      {form.CH_FI1, "Ch_fi_Line1"},         {form.ADVANCE1, "Advance_Line1"},
      {form.PAID_TO1, "Paid_to_Line1"},     {form.CURENCY1, "Curency_Line1"},
      {form.BUDGET1, "Budget_Line1"},       {form.BUD_NAM1, "Bud_nam_Line1"},
      {form.Transaction1, "Deposit_Line1"},
  };
  for (const auto& [item, name] : windows) {
    SCOPED_TRACE(name);
    item->Click();
    QPointer<QWidget> window;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // Visibility is asked for as well as the name, so a hidden window left under the same name
      // is not picked up.
      if (top->objectName() == name && top->isVisible()) window = top;
    }
    ASSERT_FALSE(window.isNull());
    // Lets the opening finish, so that the layout and position are measured in their settled
    // state.
    guitest::Pump();
    EXPECT_EQ(guitest::LayoutProblems(*window), guitest::NoProblems());
    const QRect screen = window->screen()->availableGeometry();
    // geometry() leaves out the window frame, so this covers the window's contents, not its title
    // bar and borders. The numbers are printed on failure to show which edge went over.
    EXPECT_TRUE(screen.contains(window->geometry()))
        << window->geometry().x() << "," << window->geometry().y() << " "
        << window->geometry().width() << "x" << window->geometry().height();
    window->close();
    guitest::Pump();
  }
}

// The real main window over the finance module, for the keys it shares with the register.
class MainWindowShortcutsTest : public GridWindowsTest {
 protected:
  // Drives the real main window in place of form_, which stays null here. A fatal failure in SetUp
  // skips the test body but still runs TearDown, so that has to cope with a work area that never
  // opened.
  void SetUp() override {
    GridWindowsTest::SetUp();
    main_ = std::make_unique<app::TMainWindowForm>(modules_);
    main_->FormCreate();
    main_->show();
    main_->Logic().Checks4Click();
    ASSERT_NE(main_->Logic().CheckModule(), nullptr);
  }
  void TearDown() override {
    // Child windows go first and are pumped away, then the work area, then the main window, and
    // last the base class, whose modules the main window was built on.
    if (finance::Deposit_Line1 != nullptr) finance::Deposit_Line1->close();
    if (finance::Checks_Line1 != nullptr) finance::Checks_Line1->close();
    guitest::Pump();
    // The same item opens and closes the work area, so it is clicked only while checked; otherwise
    // this would open it again.
    if (main_ != nullptr && main_->Logic().Checks4->Checked()) main_->Logic().Checks4Click();
    main_.reset();
    GridWindowsTest::TearDown();
  }
  static void BringToFront(QWidget& Window) {
    Window.activateWindow();
    // A shortcut goes to the active window, so the key must wait for the activation. The assertion
    // ends only this helper: the test itself carries on after a failure.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
  }

  std::unique_ptr<app::TMainWindowForm> main_;
};

TEST_F(MainWindowShortcutsTest, AltTInTheRegisterRunsTheRegistersTransactionItem) {
  main_->Logic().CHECKS1->Click();
  ASSERT_NE(finance::Checks_Line1, nullptr);
  finance::TChecks_Line1& window = *finance::Checks_Line1;
  BringToFront(window);
  // The main window has the same shortcut, so what the key does depends on which window is in
  // front. The register's item closes the register, and that tells the two apart.
  QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
  guitest::Pump();
  // The register's item: checked, the register closed, the entry form open.
  EXPECT_EQ(finance::Checks_Line1, nullptr);
  EXPECT_NE(finance::Deposit_Line1, nullptr);
}

TEST_F(MainWindowShortcutsTest, AltRInTheRegisterRunsTheRegistersReconcileItem) {
  main_->Logic().CHECKS1->Click();
  ASSERT_NE(finance::Checks_Line1, nullptr);
  finance::TChecks_Line1& window = *finance::Checks_Line1;
  BringToFront(window);
  std::string caption;
  // Only the title is kept and the dialog is closed unanswered, so no reconciliation is started.
  // It is set up before the key press because the dialog holds up whatever opened it.
  guitest::WhenModalOpens([&caption](QWidget* Dialog) {
    caption = Dialog->windowTitle().toStdString();
    Dialog->close();
  });
  QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier);
  guitest::Pump();
  // The register closed and the reconciliation's entry form asked for the account.
  EXPECT_EQ(finance::Checks_Line1, nullptr);
  EXPECT_EQ(caption, "Statement reconciliation");
}

TEST_F(MainWindowShortcutsTest, AltTInTheMainWindowRunsItsOwnTransactionItem) {
  // Windows open beside each other.
  main_->Logic().OneWindow1->SetChecked(false);
  // Same key as in the register test but with the main window in front. The register must survive
  // this time, which it could not if its own item had run.
  main_->Logic().CHECKS1->Click();
  ASSERT_NE(finance::Checks_Line1, nullptr);
  BringToFront(*main_);
  QTest::keyClick(main_.get(), Qt::Key_T, Qt::AltModifier);
  guitest::Pump();
  // The main window's item leaves the register open beside the entry form.
  EXPECT_NE(finance::Checks_Line1, nullptr);
  EXPECT_NE(finance::Deposit_Line1, nullptr);
  EXPECT_TRUE(main_->Logic().Transaction1->Checked());
}

class ChecksMenuTest : public GridWindowsTest {
 protected:
  // A bank, the food word and two February checks on it.
  void AddFebruary() {
    // Two checks of 25 in one month, under a word marked as active and spent, give the month
    // reports something to show. The account's balance of 1000 is what the future balance counts
    // down from.
    finance::TCheckModule& module = Module();
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Acme"},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"Bal", "1000"}});
    AppendRow(*module.StoreBudNam,
              {{"Budget", "food"}, {"Ordr", "3"}, {"Activ", "True"}, {"Spent", "True"}});
    for (const char* dates : {"02/03/2025", "02/20/2025"}) {
      AppendRow(*module.StoreChecks, {{"Bank", "Acme"},
                                      {"Account", "001"},
                                      {"Currency", "$"},
                                      {"Dates", dates},
                                      {"Budget", "food"},
                                      {"PaidToFm", "Shop"},
                                      {"Withd", "25"}});
    }
  }
};

TEST_F(ChecksMenuTest, MonthlyBudgetCancelledRunsNothingAndARunShowsItsReport) {
  app::TMainForm1& form = OpenChecks();
  AddFebruary();
  for (app::TMenuItem* item :
       {form.FutureBalance1, form.MonthlyBudget1, form.PriorMonthBudget1, form.LastMonth1,
        form.PrevMonth1, form.Statistics1, form.Statistics2}) {
    EXPECT_TRUE(item->Available()) << item->Name();
  }
  // US dates are switched off first, so the checks below prove that the budget item turns them on
  // again before it asks for a date.
  form.USDate1->SetChecked(false);
  form.ApplyDateFormat();

  ui_.AnswerCancel();
  form.MonthlyBudget1->Click();
  // The recorder keeps earlier questions too, so the latest is taken with back().
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Caption, "Give the date of the budget");
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Text, "MM/dd/yyyy");
  EXPECT_TRUE(form.USDate1->Checked());
  // Cancelling leaves the item unchecked, the prior month item disabled, and no listing or budget
  // row. The completed run below reverses the first three.
  EXPECT_FALSE(form.MonthlyBudget1->Checked());
  EXPECT_FALSE(form.PriorMonthBudget1->Enabled());
  EXPECT_EQ(display_->Listings, 0);
  EXPECT_TRUE(Module().StoreBudgetList->IsEmpty());

  // Two questions follow each other, so two answers are queued in the order they are asked: first
  // the date, then the wallet.
  ui_.AnswerText("02/10/2025");
  // The wallet of the new month: left as it was.
  ui_.AnswerText("");
  form.MonthlyBudget1->Click();
  EXPECT_EQ(ui_.PendingAnswers(), 0u);
  EXPECT_TRUE(form.MonthlyBudget1->Checked());
  EXPECT_TRUE(form.PriorMonthBudget1->Enabled());
  EXPECT_FALSE(general::QuietFlag);
  EXPECT_EQ(display_->Listings, 1);
  EXPECT_NE(general::PrintList->Text().find("food"), std::string::npos);
  // Any day of the month will do: the entered 10 February is kept as the first of that month.
  EXPECT_EQ(Module().Trans.EnteredDate, EncodeDate(2025, 2, 1));
}

TEST_F(ChecksMenuTest, LastMonthOpensTheWorkTableAndFutureBalanceTheFutureTransactionsByDate) {
  app::TMainForm1& form = OpenChecks();
  AddFebruary();
  form.LastMonth1->Click();
  EXPECT_TRUE(form.LastMonth1->Checked());
  EXPECT_EQ(form.TableCode(), 13);
  EXPECT_TRUE(form.Temp1->Checked());
  // Both February checks are copied to the work table that the item opens.
  EXPECT_EQ(Module().lumTemp->RecordCount(), 2);

  // Added with May before April, so the date order asked for by the future balance has to differ
  // from record order.
  AddAdvance("Gas", "Y", "40", "05/01/2025");
  AddAdvance("Rent", "Y", "500", "04/01/2025");
  form.FutureBalance1->Click();
  EXPECT_TRUE(form.FutureBalance1->Checked());
  EXPECT_EQ(form.TableCode(), 6);
  EXPECT_TRUE(form.Dateax1->Checked());
  ASSERT_NE(finance::Advance_Line1, nullptr);
  Activate(*finance::Advance_Line1);
  EXPECT_TRUE(Action(*finance::Advance_Line1, "Dates1")->isChecked());
  EXPECT_EQ(Column(*Module().StoreAdvance, "PaidToFm"), (Strings{"Rent", "Gas"}));
  // The balance runs down in date order from the account's 1000: Rent leaves 1000 - 500 = 500,
  // then Gas 500 - 40 = 460. In record order Gas would come first and leave 960.
  EXPECT_EQ(Column(*Module().StoreAdvance, "Bal"), (Strings{"500", "460"}));
}

}  // namespace
}  // namespace financetest
