// The transaction entry form on the offscreen screen, end to end over the real finance tables:
// the pick list driven with keys, the date question scripted, the entry dialog filled in and
// confirmed with its buttons; a check, transfers (both legs, neither, a zero one), a first
// check from a fresh folder, one box for each refused amount or date, and the form in front
// after a refused date (with the program's own dialogs).
#include "app/finance/deposit_line_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

#include "app/finance/tests/check_fixture.h"
#include "platform/data/field.h"
#include "platform/gui/qt_ui.h"
#include "platform/gui/rich_edit.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/dialog_steps.h"
#include "platform/gui/testing/gui_test_support.h"

namespace financetest {
namespace {

using finance::TDeposit_Line1;
using Strings = std::vector<std::string>;
using guitest::PlayDialogs;
using guitest::TDialogStep;

QPushButton* Button(QDialog& Dialog, QDialogButtonBox::StandardButton Which) {
  auto* box = Dialog.findChild<QDialogButtonBox*>();
  return box != nullptr ? box->button(Which) : nullptr;
}

// The entry dialog: Field typed in as the user does, then OK.
TDialogStep Type(const std::string& Field, const std::string& Text,
                 std::vector<std::string>* Captions = nullptr) {
  return [Field, Text, Captions](QDialog& Dialog) {
    if (Captions != nullptr) Captions->push_back(Dialog.windowTitle().toStdString());
    auto* line = Dialog.findChild<QLineEdit*>(QString::fromStdString(Field));
    ASSERT_NE(line, nullptr) << Field;
    line->selectAll();
    QTest::keyClicks(line, QString::fromStdString(Text));
    Button(Dialog, QDialogButtonBox::Ok)->click();
  };
}

void Ok(QDialog& Dialog) {
  Button(Dialog, QDialogButtonBox::Ok)->click();
}
void Cancel(QDialog& Dialog) {
  Button(Dialog, QDialogButtonBox::Cancel)->click();
}

class EntryFormTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    guitest::App();
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
    finance::TCheckModule& module = Open();
    AppendAccount(*module.StoreChFi, "Cash", "001", "B", "1000", "100");
    AppendAccount(*module.StoreChFi, "Save", "002", "B", "500", "0");
    auto word = [&](const char* Word, const char* Type) {
      AppendRow(*module.StoreBudNam, {{"Budget", Word},
                                      {"Ordr", "5"},
                                      {"Spent", "True"},
                                      {"DepType", Type},
                                      {"Activ", "True"}});
    };
    word("food", "");
    word("move", "D");
    AppendRow(*module.StorePaidTo, {{"Activ", "Y"}, {"Budget", "food"}, {"PaidToFm", "Shop"}});
    Close();
    Open();
  }
  void TearDown() override {
    CloseForm();
    SetApplicationExceptionHandler(previousHandler_);
  }

  TDeposit_Line1& Form() {
    finance::TDepositLineHost host;
    host.ShowStatus = [this](const std::string& Text) { status_.push_back(Text); };
    host.ReconcileChecked = [] { return false; };
    host.Wait = [](int, bool) {};
    auto* form = new TDeposit_Line1(Module(), host);
    form->show();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(form, &activate);
    guitest::Pump();
    return *form;
  }
  void CloseForm() {
    if (finance::Deposit_Line1 != nullptr) finance::Deposit_Line1->close();
    guitest::Pump();
  }
  // Marks the list's line that starts with Text and presses Return.
  static void Choose(TDeposit_Line1& Form, const std::string& Text) {
    QListWidget& list = *Form.ListBox1;
    for (int i = 0; i < list.count(); ++i) {
      if (list.item(i)->text().toStdString().rfind(Text, 0) == 0) {
        list.setCurrentRow(i);
        QTest::keyClick(&list, Qt::Key_Return);
        return;
      }
    }
    ADD_FAILURE() << "no line " << Text;
  }
  Strings Rows(const char* Field) {
    Module().StoreChecks->SetIndexName("");
    return Column(*Module().StoreChecks, Field);
  }
  std::string Balance(const std::string& Bank) {
    Module().StoreChFi->SetIndexName("Activx");
    if (!Module().StoreChFi->FindKey({Variant("Y"), Variant(Bank)})) return "?";
    return Module().StoreChFi->DataSet().FieldByName("Bal")->AsString();
  }
  // A transfer of Amount from Cash to Save, the second leg's dialog played by SecondLeg (none
  // for a zero amount); then the form is closed and the tables opened again.
  void Transfer(const std::string& Amount, std::deque<TDialogStep> SecondLeg) {
    TDeposit_Line1& form = Form();
    Choose(form, "Cash");
    ui_.AnswerText("3/10/2024");
    Choose(form, "move");
    std::deque<TDialogStep> dialogs = {Type("Withd", Amount)};
    for (TDialogStep& step : SecondLeg) dialogs.push_back(step);
    PlayDialogs(dialogs);
    Choose(form, "Save");
    guitest::Pump();
    CloseForm();
    Close();
    Open();
  }

  Strings status_;
  ApplicationExceptionHandler previousHandler_ = nullptr;
};

TEST_F(EntryFormTest, ACheckPostsItsRowBalanceAndCheckNumber) {
  TDeposit_Line1& form = Form();
  EXPECT_EQ(form.windowTitle(), "Repository transactions");
  EXPECT_EQ(form.GroupBox1->title(), "Choose a repository and an account for transactions ");
  Choose(form, "Cash");
  EXPECT_EQ(form.GroupBox1->title(), "Choose a budget. Repository is Cash     001 ");
  ui_.AnswerText("3/10/2024");
  Choose(form, "food");
  EXPECT_EQ(form.GroupBox1->title(), "Choose a paid_to");
  Strings captions;
  PlayDialogs({Type("Withd", "25", &captions)});
  Choose(form, "Shop");
  EXPECT_EQ(captions, Strings{"Account Number: N-Cash"});
  EXPECT_EQ(Rows("Withd"), Strings{"25"});
  EXPECT_EQ(Rows("PaidToFm"), Strings{"Shop"});
  EXPECT_EQ(Rows("CKNumber"), Strings{"101"});
  EXPECT_EQ(Rows("Bal"), Strings{"975"});
  EXPECT_EQ(Balance("Cash"), "975");
  EXPECT_EQ(Module().StoreChFi->DataSet().FieldByName("CkNo")->AsString(), "101");
  ASSERT_EQ(status_.size(), 1u);
  EXPECT_EQ(status_[0].rfind("Balance = $975.00, ", 0), 0u) << status_[0];
  // The entry starts again at the account step.
  EXPECT_EQ(form.Logic().Step(), 1);
  EXPECT_TRUE(form.GroupBox1->isVisibleTo(&form));
}

TEST_F(EntryFormTest, TheCheckNumberSaysWhereTheAccountNumbersNoChecks) {
  // Save numbers no checks: a number typed there would not be stored, so the field takes none
  // and says why; Cash numbers its checks and offers the next one.
  struct Case {
    const char* account;
    bool readOnly;
    const char* shown;
    const char* placeholder;
  };
  const Case cases[] = {{"Cash", false, "101", ""},
                        {"Save", true, "", "not used for this account"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    TDeposit_Line1& form = Form();
    Choose(form, c.account);
    ui_.AnswerText("3/10/2024");
    bool readOnly = !c.readOnly;
    std::string shown = "?";
    std::string placeholder = "?";
    PlayDialogs({[&](QDialog& Dialog) {
      auto* line = Dialog.findChild<QLineEdit*>("CKNumber");
      ASSERT_NE(line, nullptr);
      readOnly = line->isReadOnly();
      shown = line->text().toStdString();
      placeholder = line->placeholderText().toStdString();
      Cancel(Dialog);
    }});
    Choose(form, "food");
    Choose(form, "Shop");
    guitest::Pump();
    EXPECT_EQ(readOnly, c.readOnly);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(placeholder, c.placeholder);
    CloseForm();
  }
}

// What is no number or no date is refused at OK, clicked as a person clicks it, with one box
// naming it as typed; the dialog stays with it to be mended.
TEST_F(EntryFormTest, ARefusedAmountOrDateShowsOneBoxAndTheEntryStaysOpen) {
  struct Case {
    const char* field;
    const char* typed;
    const char* refusal;
    const char* mended;
  };
  const Case cases[] = {
      {"Withd", "12a.b5x", "Invalid number! 12a.b5x", "7"},
      {"Dates", "02/30/2026", "Invalid date! 02/30/2026", "03/10/2024"},
      {"StatDate", "02/30/2026", "Invalid date! 02/30/2026", "03/10/2024"},
  };
  TDeposit_Line1& form = Form();
  size_t rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ui_.Calls.clear();
    Choose(form, "Cash");
    ui_.AnswerText("3/10/2024");
    Choose(form, "food");
    std::string typed, refused;
    size_t boxes = 0;
    PlayDialogs({[&](QDialog& Dialog) {
      // Active, as the dialog a person types into.
      Dialog.activateWindow();
      guitest::Pump();
      ASSERT_EQ(QApplication::activeWindow(), &Dialog);
      auto* line = Dialog.findChild<QLineEdit*>(c.field);
      ASSERT_NE(line, nullptr);
      line->setFocus();
      line->selectAll();
      // What is typed stays as typed: no letter is dropped to make a number of the rest.
      QTest::keyClicks(line, c.typed);
      typed = line->text().toStdString();
      QTest::mouseClick(Button(Dialog, QDialogButtonBox::Ok), Qt::LeftButton);
      refused = Dialog.isVisible() ? line->text().toStdString() : "closed";
      boxes = ui_.CallsOf("MessageDlg").size();
      line->setFocus();
      line->selectAll();
      QTest::keyClicks(line, c.mended);
      if (std::string(c.field) != "Withd") {
        auto* withd = Dialog.findChild<QLineEdit*>("Withd");
        withd->setFocus();
        QTest::keyClicks(withd, "7");
      }
      QTest::mouseClick(Button(Dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    }});
    Choose(form, "Shop");
    EXPECT_EQ(typed, c.typed);
    EXPECT_EQ(refused, c.typed);
    const auto shown = ui_.CallsOf("MessageDlg");
    EXPECT_EQ(boxes, 1u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text.rfind(c.refusal, 0), 0u) << shown[0].Text;
    EXPECT_EQ(Rows("Withd"), Strings(++rows, "7"));
  }
}

// A refused date restarts the entry at the account step with the form in front and its list
// focused. The refusal's box opens while no window is active (the date's question has just
// closed): it belongs to the form, and the form, not the main window behind it, comes to the
// front with it and stays there once it is closed.
TEST_F(EntryFormTest, AfterARefusedDateTheFormIsInFrontAtTheAccountStep) {
  gui::TQtUi dialogs;
  struct TRestored {
    ScriptedUi& scripted;
    ~TRestored() { SetUi(&scripted); }
  } restored{ui_};
  SetUi(&dialogs);
  QMainWindow main;
  main.setWindowTitle("Information and Checks");
  main.show();
  main.activateWindow();
  guitest::Pump();
  TDeposit_Line1& form = Form();
  form.activateWindow();
  guitest::Pump();
  ASSERT_EQ(QApplication::activeWindow(), &form);
  Choose(form, "Cash");
  std::string refusal;
  QWidget* owner = nullptr;
  PlayDialogs({[](QDialog& Question) {
                 auto* line = Question.findChild<QLineEdit*>();
                 ASSERT_NE(line, nullptr);
                 line->selectAll();
                 QTest::keyClicks(line, "02/30/2026");
                 QTest::keyClick(line, Qt::Key_Return);
               },
               [&](QDialog& Box) {
                 if (auto* box = qobject_cast<QMessageBox*>(&Box)) {
                   refusal = box->text().toStdString();
                 }
                 owner = Box.parentWidget();
                 QTest::keyClick(&Box, Qt::Key_Return);
               }});
  Choose(form, "food");
  guitest::Pump();
  EXPECT_EQ(refusal.rfind("Invalid date! 02/30/2026", 0), 0u) << refusal;
  EXPECT_EQ(owner, &form);
  EXPECT_EQ(form.Logic().Step(), 1);
  EXPECT_EQ(QApplication::activeWindow(), &form);
  EXPECT_TRUE(form.ListBox1->hasFocus());
  EXPECT_TRUE(Rows("RecNo").empty());
}

TEST_F(EntryFormTest, ATransferPostsBothLegs) {
  Transfer("40", {Ok});
  EXPECT_EQ(Rows("Withd"), (Strings{"40", ""}));
  EXPECT_EQ(Rows("Dep"), (Strings{"", "40"}));
  EXPECT_EQ(Rows("Comment2"), (Strings{"Save 002", "Cash 001"}));
  EXPECT_EQ(Balance("Cash"), "960");
  EXPECT_EQ(Balance("Save"), "540");
}

TEST_F(EntryFormTest, ATransferWhoseSecondLegIsCancelledLeavesNeither) {
  Transfer("40", {Cancel});
  EXPECT_TRUE(Rows("RecNo").empty());
  EXPECT_EQ(Balance("Cash"), "1000");
  EXPECT_EQ(Balance("Save"), "500");
}

TEST_F(EntryFormTest, AZeroTransferPostsOneLeg) {
  Transfer("0", {});
  EXPECT_EQ(Rows("RecNo").size(), 1u);
  EXPECT_EQ(Balance("Cash"), "1000");
  EXPECT_EQ(Balance("Save"), "500");
}

// The label standing before the editor of Field, and the editor's height on the dialog.
std::string LabelOf(QDialog& Dialog, const char* Field) {
  auto* editor = Dialog.findChild<QWidget*>(Field);
  if (editor == nullptr) return "no editor";
  for (QLabel* label : Dialog.findChildren<QLabel*>()) {
    if (label->buddy() == editor) return label->text().toStdString();
  }
  return "no label";
}
int RowOf(QDialog& Dialog, const char* Field) {
  auto* editor = Dialog.findChild<QWidget*>(Field);
  return editor == nullptr ? -1 : editor->mapTo(&Dialog, editor->rect().center()).y();
}

TEST_F(EntryFormTest, TheEntryDialogHasItsFieldsInRowsAndTheMemoFont) {
  TDeposit_Line1& form = Form();
  Choose(form, "Cash");
  ui_.AnswerText("3/10/2024");
  Choose(form, "food");
  Strings labels;
  std::vector<int> rows;
  QFont memoFont;
  PlayDialogs({[&](QDialog& Dialog) {
    for (const char* field :
         {"Dep", "Withd", "PaidToFm", "CostShar", "Bal", "TaxDed", "Comments", "Dates", "Bank",
          "Account", "Currency", "Husband", "CKNumber", "DBChecked", "Memo"}) {
      labels.push_back(LabelOf(Dialog, field));
      rows.push_back(RowOf(Dialog, field));
    }
    memoFont = Dialog.findChild<gui::TDBRichEdit*>("Memo")->document()->defaultFont();
    Cancel(Dialog);
  }});
  Choose(form, "Shop");
  EXPECT_EQ(labels, (Strings{"Deposit", "Withdrawal", "Paid To/Fm", "Cost Shar", "Balance", "Tax",
                             "Comments", "Dates", "Repository", "Acc", "Cu", "H", "CK Number", "DB",
                             "Memo"}));
  ASSERT_EQ(rows.size(), 15u);
  // Rows: deposit to payee; the share fields to tax; comments; dates to currency; holder to
  // flag; memo.
  EXPECT_EQ(rows[0], rows[2]);
  EXPECT_LT(rows[2], rows[3]);
  EXPECT_EQ(rows[3], rows[5]);
  EXPECT_LT(rows[5], rows[6]);
  EXPECT_LT(rows[6], rows[7]);
  EXPECT_EQ(rows[7], rows[10]);
  EXPECT_LT(rows[10], rows[11]);
  EXPECT_EQ(rows[11], rows[13]);
  EXPECT_LT(rows[13], rows[14]);
  EXPECT_EQ(memoFont.family(), "Times New Roman");
  EXPECT_EQ(memoFont.pointSize(), 12);
  EXPECT_TRUE(Rows("RecNo").empty());
}

TEST_F(EntryFormTest, ADueRowChangesOnlyInItsPayeeTaxCommentsDbFlagAndMemo) {
  AppendRow(*Module().StoreAdvance, {{"Bank", "Cash"},
                                     {"Account", "001"},
                                     {"Currency", "$"},
                                     {"Dates", "3/1/2024"},
                                     {"Withd", "10"},
                                     {"DBChecked", "Y"},
                                     {"Budget", "food"}});
  std::string caption;
  Strings editable;
  PlayDialogs({[&](QDialog& Dialog) {
    caption = Dialog.windowTitle().toStdString();
    for (QLineEdit* line : Dialog.findChildren<QLineEdit*>()) {
      if (!line->isReadOnly()) editable.push_back(line->objectName().toStdString());
    }
    for (QCheckBox* box : Dialog.findChildren<QCheckBox*>()) {
      if (box->isEnabled()) editable.push_back(box->objectName().toStdString());
    }
    if (Dialog.findChild<gui::TDBRichEdit*>("Memo")->isEnabled()) editable.push_back("Memo");
    Type("Comments", "paid")(Dialog);
  }});
  Form();
  guitest::Pump();
  std::sort(editable.begin(), editable.end());
  EXPECT_EQ(caption, "Posted Record from Advance Table");
  EXPECT_EQ(editable, (Strings{"Comments", "DBChecked", "Flag", "Memo", "PaidToFm", "TaxDed"}));
  EXPECT_EQ(Rows("Comments"), Strings{"paid"});
  EXPECT_EQ(Rows("Withd"), Strings{"10"});
  // The form closed itself.
  EXPECT_EQ(finance::Deposit_Line1, nullptr);
}

class FreshFolderEntryFormTest : public EntryFormTest {
 protected:
  void SetUp() override {
    guitest::App();
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
  }
};

TEST_F(FreshFolderEntryFormTest, AFirstCheckWithNoBudgetWordsPosts) {
  AppendRow(*Open().StoreChFi, {{"Activ", "Y"},
                                {"Bank", "Cash"},
                                {"Account", "001"},
                                {"Currency", "$"},
                                {"MoneyMkt", "B"},
                                {"Bal", "100"}});
  // The work area opened again.
  Close();
  ASSERT_EQ(Open().BudgetWordList->Count(), 0);
  TDeposit_Line1& form = Form();
  Choose(form, "Cash");
  ASSERT_EQ(form.ListBox1->count(), 0);
  ui_.AnswerText("3/10/2024");
  PlayDialogs({Type("Withd", "12")});
  QTest::keyClick(form.ListBox1, Qt::Key_Return);
  EXPECT_EQ(Rows("Withd"), Strings{"12"});
  EXPECT_EQ(Rows("Bal"), Strings{"88"});
}

}  // namespace
}  // namespace financetest
