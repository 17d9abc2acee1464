// The transaction entry form's logic over the real finance tables, its dialogs scripted: the
// pick steps by budget type, reconcile mode, keys and clicks, checks, transfers (both legs or
// neither), the divide options, a series of future transactions and the due rows posted at
// creation.
#include "app/finance/deposit_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/data/field.h"

namespace financetest {
namespace {

using finance::TDepositDialog;
using finance::TDepositLineLogic;
using Strings = std::vector<std::string>;

// The form's widgets: the list's lines and mark, and the dialogs played by a script. A dialog
// with no script left fails the test and is cancelled.
class TFakeDepositView : public finance::IDepositLineView {
 public:
  using TScript = std::function<bool(TDepositDialog Dialog, const std::string& Caption)>;
  void SetListItems(const Strings& Items, int Columns, int Selected) override {
    Items_ = Items;
    Columns_ = Columns;
    Index = Selected;
  }
  int ListIndex() override { return Index; }
  void SetListIndex(int Value) override { Index = Value; }
  void FocusList() override { ++Focuses; }
  bool RunDialog(TDepositDialog Dialog, const std::string& Caption, bool,
                 const std::function<void()>& BeforeClose) override {
    Dialogs.push_back(Caption);
    bool ok = false;
    if (Scripts.empty()) {
      ADD_FAILURE() << "unexpected dialog " << Caption;
    } else {
      TScript script = Scripts.front();
      Scripts.pop_front();
      ok = script(Dialog, Caption);
    }
    if (BeforeClose) BeforeClose();
    return ok;
  }
  void RequestClose() override { ++Closes; }

  // Selects the line that starts with Text.
  void Pick(const std::string& Text) {
    for (size_t i = 0; i < Items_.size(); ++i) {
      if (Items_[i].rfind(Text, 0) == 0) {
        Index = static_cast<int>(i);
        return;
      }
    }
    ADD_FAILURE() << "no line " << Text;
  }

  Strings Items_;
  int Columns_ = 0;
  int Index = -1;
  int Focuses = 0;
  int Closes = 0;
  Strings Dialogs;
  std::deque<TScript> Scripts;
};

class DepositTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    finance::TCheckModule& module = Open();
    AppendAccount(*module.StoreChFi, "Cash", "001", "B", "1000", "100");
    AppendAccount(*module.StoreChFi, "Save", "002", "B", "500", "0");
    AppendAccount(*module.StoreChFi, "Card", "003", "C", "0", "0");
    auto word = [&](const char* Word, const char* Type, const char* Spent) {
      AppendRow(*module.StoreBudNam, {{"Budget", Word},
                                      {"Ordr", "5"},
                                      {"Spent", Spent},
                                      {"DepType", Type},
                                      {"Activ", "True"}});
    };
    word("food", "", "True");
    word("bank", "b", "True");
    word("car", "c", "True");
    word("salary", "s", "True");
    word("util", "u", "True");
    word("water", "u", "True");
    word("move", "D", "False");
    word("paycard", "p", "False");
    word("other", "x", "True");
    for (const char* budget : {"food", "bank", "car", "salary", "util"}) {
      AppendRow(*module.StorePaidTo, {{"Activ", "Y"}, {"Budget", budget}, {"PaidToFm", "Shop"}});
    }
    Close();
    Open();
  }
  void TearDown() override { logic_.reset(); }

  TDepositLineLogic& Make(bool Reconcile = false) {
    reconcile_ = Reconcile;
    finance::TDepositLineHost host;
    host.ShowStatus = [this](const std::string& Text) { status_.push_back(Text); };
    host.ReconcileChecked = [this] { return reconcile_; };
    host.SetReconcileChecked = [this](bool On) { reconcile_ = On; };
    host.DatePickerChecked = [] { return false; };
    host.Wait = [this](int Ticks, bool Messages) {
      waits_.push_back(std::to_string(Ticks) + (Messages ? " with messages" : ""));
    };
    logic_ = std::make_unique<TDepositLineLogic>(Module(), view_, host);
    logic_->FormCreate();
    logic_->FormActivate();
    return *logic_;
  }
  // Account step, budget word and date.
  void ChooseWord(const std::string& Bank, const std::string& Word,
                  const std::string& Date = "3/10/2024") {
    view_.Pick(Bank);
    logic_->ListKey(TDepositLineLogic::kKeyReturn);
    ASSERT_EQ(logic_->Step(), 2);
    view_.Pick(Word);
    ui_.AnswerText(Date);
    logic_->ListKey(TDepositLineLogic::kKeyReturn);
  }
  // The entry dialog's OK with the amounts set.
  TFakeDepositView::TScript Enter(const std::string& Withd, const std::string& Dep = "") {
    return [this, Withd, Dep](TDepositDialog, const std::string&) {
      TDataSet& record = *Module().lumDeposit;
      if (!Withd.empty()) record.FieldByName("Withd")->SetAsString(Withd);
      if (!Dep.empty()) record.FieldByName("Dep")->SetAsString(Dep);
      return true;
    };
  }
  static bool Cancel(TDepositDialog, const std::string&) { return false; }
  static bool Ok(TDepositDialog, const std::string&) { return true; }
  Strings Rows(const char* Field) {
    Module().StoreChecks->SetIndexName("");
    return Column(*Module().StoreChecks, Field);
  }
  std::string Balance(const std::string& Bank) {
    Module().StoreChFi->SetIndexName("Activx");
    if (!Module().StoreChFi->FindKey({Variant("Y"), Variant(Bank)})) return "?";
    return Module().StoreChFi->DataSet().FieldByName("Bal")->AsString();
  }

  void Transfer(std::vector<TFakeDepositView::TScript> Dialogs);
  // The days of the Dates column as year-month-day.
  static Strings Days(TDataSet& Table) {
    Strings days;
    for (Table.First(); !Table.Eof(); Table.Next()) {
      uint16_t y, m, d;
      DecodeDate(Table.FieldByName("Dates")->AsDateTime(), y, m, d);
      days.push_back(std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d));
    }
    return days;
  }

  TFakeDepositView view_;
  bool reconcile_ = false;
  Strings status_;
  Strings waits_;
  std::unique_ptr<TDepositLineLogic> logic_;
};

TEST_F(DepositTest, CreationSetsCaptionsListAndFont) {
  general::AppIni->WriteBool("Checks_section", "Font", true);
  TDepositLineLogic& logic = Make();
  EXPECT_EQ(logic.Caption(), "Repository transactions");
  EXPECT_EQ(logic.GroupBox1.Caption(), "Choose a repository and an account for transactions ");
  EXPECT_EQ(view_.Items_, (Strings{"Card     003", "Cash     001", "Save     002"}));
  EXPECT_EQ(view_.Columns_, 4);
  EXPECT_EQ(logic.MemoFontName(), "Courier New");
  EXPECT_EQ(logic.MemoFontSize(), 10);
  EXPECT_TRUE(logic.PickOpen());
  EXPECT_EQ(logic.CloseButton.Caption(), "&Close");
  EXPECT_EQ(logic.CloseButton.Hint(), "Close deposit form");
  EXPECT_EQ(logic.Times231.Hint(), "Multipy by 2/3");
  for (app::TControl* note : logic.Notes()) EXPECT_FALSE(note->Visible()) << note->Name();

  general::AppIni->WriteBool("Checks_section", "Font", false);
  TDepositLineLogic& reconcile = Make(true);
  EXPECT_EQ(reconcile.Caption(), "Statement reconciliation");
  EXPECT_EQ(reconcile.GroupBox1.Caption(),
            "Choose a repository and an account for reconciliation ");
  EXPECT_EQ(reconcile.MemoFontName(), "Times New Roman");
  EXPECT_EQ(reconcile.MemoFontSize(), 12);
}

TEST_F(DepositTest, TheBudgetTypeChoosesTheNextStep) {
  struct Case {
    const char* word;
    int step;  // 0: the entry dialog opened
    int columns;
    const char* box;
    const char* first;  // the list's first line
  };
  const std::vector<Case> cases = {
      {"food", 3, 2, "Choose a paid_to", " BLANK"},
      {"bank", 3, 2, "Choose a paid_to", " BLANK"},
      {"car", 3, 2, "Choose a paid_to", " BLANK"},
      {"salary", 3, 2, "Choose a paid_to", " BLANK"},
      {"util", 3, 2, "Choose a paid_to", " BLANK"},
      {"water", 0, 0, "", ""},  // "u" without payees
      {"move", 4, 4, "Choose a repository for the deposit ", "BLANK"},
      {"paycard", 5, 4, "Choose a credit card repository ", "BLANK"},
      {"other", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    view_ = TFakeDepositView();
    TDepositLineLogic& logic = Make();
    if (c.step == 0) view_.Scripts.push_back(Cancel);
    ChooseWord("Cash", c.word);
    if (c.step == 0) {
      EXPECT_EQ(view_.Dialogs, Strings{"Account Number: N-Cash"});
      EXPECT_EQ(logic.Step(), 1);  // cancelled: back at the account step
      continue;
    }
    EXPECT_EQ(logic.Step(), c.step);
    EXPECT_EQ(view_.Columns_, c.columns);
    EXPECT_EQ(logic.GroupBox1.Caption(), c.box);
    ASSERT_FALSE(view_.Items_.empty());
    EXPECT_EQ(view_.Items_.front(), c.first);
    EXPECT_EQ(view_.Index, 0);
  }
}

TEST_F(DepositTest, TheBudgetStepShowsTheAccountAndRemembersTheWord) {
  TDepositLineLogic& logic = Make();
  view_.Pick("Save");
  logic.ListClick();
  EXPECT_EQ(logic.GroupBox1.Caption(), "Choose a budget. Repository is Save     002 ");
  EXPECT_EQ(Module().Trans.Bank, "Save    ");
  EXPECT_EQ(Module().Trans.Account, "002");
  view_.Pick("other");
  const int other = view_.Index;
  view_.Scripts.push_back(Cancel);
  ui_.AnswerText("3/10/2024");
  logic.ListClick();
  EXPECT_EQ(logic.BudgetIndex(), other);
  // The next entry starts on the remembered account and word.
  EXPECT_EQ(view_.Index, 2);
  logic.ListClick();
  EXPECT_EQ(view_.Index, other);
  // A cancelled date question restarts the entry without a message.
  ui_.AnswerCancel();
  logic.ListClick();
  EXPECT_EQ(logic.Step(), 1);
  EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
  // An impossible date is refused with the entry as typed, and the entry restarts: it never
  // becomes another date.
  const TDateTime before = Module().Trans.TransDate;
  logic.ListClick();
  ui_.AnswerText("02/30/2026");
  logic.ListClick();
  EXPECT_EQ(logic.Step(), 1);
  EXPECT_EQ(Module().Trans.TransDate, before);
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text.rfind("Invalid date! 02/30/2026\r", 0), 0u);
}

TEST_F(DepositTest, ReconcileModeClosesAfterTheStatementDate) {
  TDepositLineLogic& logic = Make(true);
  view_.Pick("Save");
  ui_.AnswerText("3/1/2024");
  logic.ListKey(TDepositLineLogic::kKeyReturn);
  EXPECT_TRUE(reconcile_);
  EXPECT_EQ(view_.Closes, 1);
  EXPECT_FALSE(logic.EntryOpen());
  EXPECT_EQ(Module().Trans.TransDate, EncodeDate(2024, 3, 1));

  Make(true);
  view_.Pick("Save");
  ui_.AnswerCancel();
  logic_->ListKey(TDepositLineLogic::kKeyReturn);
  EXPECT_FALSE(reconcile_);
}

TEST_F(DepositTest, KeysMoveTheSelectionAndOnlyReturnOrAnUntypedClickConfirms) {
  TDepositLineLogic& logic = Make();
  view_.Pick("Save");
  logic.ListKey(TDepositLineLogic::kKeyOther);
  EXPECT_TRUE(logic.KeyTyped());
  logic.ListClick();
  EXPECT_EQ(logic.Step(), 1);
  logic.ListClick();
  EXPECT_EQ(logic.Step(), 2);
  logic.ListKey(TDepositLineLogic::kKeyEscape);
  EXPECT_EQ(logic.Step(), 1);
  EXPECT_EQ(logic.GroupBox1.Caption(), "Choose a repository and an account for transactions ");

  // An empty list in force: a confirmation is ignored.
  Module().AccountList->ClearStrings();
  Make();
  logic_->ListKey(TDepositLineLogic::kKeyReturn);
  logic_->ListClick();
  EXPECT_EQ(logic_->Step(), 1);
}

TEST_F(DepositTest, AccountsAndWordsStoredWhileTheAreaIsOpenAreOffered) {
  TDepositLineLogic& logic = Make();
  // The accounts window, its active filter on, adds an account and retires another; the budget
  // words window adds a word.
  TDataSet& chFi = *Module().StoreChFi;
  app::SetTableFilter(*Module().StoreChFi, "Activ = 'Y'");
  AppendRow(
      chFi,
      {{"Activ", "Y"}, {"Bank", "Home"}, {"Account", "004"}, {"Currency", "$"}, {"MoneyMkt", "B"}});
  ASSERT_TRUE(chFi.Locate("Bank", Variant("Save"), {}));
  chFi.Edit();
  chFi.FieldByName("Activ")->SetAsString("N");
  chFi.Post();
  ASSERT_TRUE(chFi.Locate("Bank", Variant("Card"), {}));
  AppendRow(*Module().StoreBudNam,
            {{"Budget", "rent"}, {"Ordr", "6"}, {"Spent", "True"}, {"Activ", "True"}});
  ASSERT_TRUE(chFi.Locate("Bank", Variant("Cash"), {}));

  // The entry starts again: the lists offer what the tables hold now.
  logic.ListKey(TDepositLineLogic::kKeyEscape);
  EXPECT_EQ(view_.Items_, (Strings{"Card     003", "Cash     001", "Home     004"}));
  // The accounts window's filter and row are left as they were.
  EXPECT_TRUE(chFi.Filtered());
  EXPECT_EQ(chFi.Filter(), "Activ = 'Y'");
  EXPECT_EQ(chFi.FieldByName("Bank")->AsString(), "Cash");
  view_.Pick("Home");
  logic.ListKey(TDepositLineLogic::kKeyReturn);
  ASSERT_EQ(logic.Step(), 2);
  EXPECT_NE(std::find(view_.Items_.begin(), view_.Items_.end(), "rent"), view_.Items_.end());
  logic.ListKey(TDepositLineLogic::kKeyEscape);
  ChooseWord("Cash", "move");
  ASSERT_EQ(logic.Step(), 4);
  EXPECT_EQ(view_.Items_, (Strings{"BLANK", "Cash     001", "Home     004"}));
  logic.ListKey(TDepositLineLogic::kKeyEscape);
}

TEST_F(DepositTest, ACheckIsPostedWithItsNumberAndTheStatus) {
  TDepositLineLogic& logic = Make();
  ChooseWord("Cash", "food");
  view_.Pick("Shop");
  view_.Scripts.push_back(Enter("25"));
  logic.ListKey(TDepositLineLogic::kKeyReturn);
  EXPECT_EQ(view_.Dialogs, Strings{"Account Number: N-Cash"});
  EXPECT_EQ(Rows("Withd"), Strings{"25"});
  EXPECT_EQ(Rows("PaidToFm"), Strings{"Shop"});
  EXPECT_EQ(Rows("CKNumber"), Strings{"101"});
  EXPECT_EQ(Balance("Cash"), "975");
  EXPECT_EQ(Module().StoreChFi->DataSet().FieldByName("CkNo")->AsString(), "101");
  ASSERT_EQ(status_.size(), 1u);
  EXPECT_EQ(status_[0].rfind("Balance = $975.00, ", 0), 0u) << status_[0];
  EXPECT_EQ(waits_, Strings{"3"});
  EXPECT_EQ(logic.Step(), 1);
  EXPECT_TRUE(logic.GroupBox1.Visible());
}

TEST_F(DepositTest, TheBlankPayeeFillsNothing) {
  TDepositLineLogic& logic = Make();
  ChooseWord("Cash", "food");
  view_.Pick(" BLANK");
  view_.Scripts.push_back(Enter("5"));
  logic.ListKey(TDepositLineLogic::kKeyReturn);
  EXPECT_EQ(Rows("PaidToFm"), Strings{""});
}

// A transfer from Cash to Save through the deposit word, its dialogs played by Dialogs, then
// the form closed and the tables opened again.
void DepositTest::Transfer(std::vector<TFakeDepositView::TScript> Dialogs) {
  Make();
  ChooseWord("Cash", "move");
  view_.Pick("Save");
  for (const auto& script : Dialogs) view_.Scripts.push_back(script);
  logic_->ListKey(TDepositLineLogic::kKeyReturn);
  EXPECT_TRUE(view_.Scripts.empty());
  logic_->CloseClick();
  logic_->FormClose();
  logic_.reset();
  Close();
  Open();
}

TEST_F(DepositTest, ATransferPostsBothLegs) {
  Transfer({Enter("40"), Ok});
  EXPECT_EQ(Rows("Withd"), (Strings{"40", ""}));
  EXPECT_EQ(Rows("Dep"), (Strings{"", "40"}));
  EXPECT_EQ(Rows("Comment2"), (Strings{"Save 002", "Cash 001"}));
  EXPECT_EQ(Balance("Cash"), "960");
  EXPECT_EQ(Balance("Save"), "540");
  // Each leg's message, in order, once both are posted.
  ASSERT_EQ(status_.size(), 2u);
  EXPECT_EQ(status_[0].rfind("Balance = $960.00, ", 0), 0u) << status_[0];
  EXPECT_EQ(status_[1].rfind("Balance = $540.00, ", 0), 0u) << status_[1];
}

TEST_F(DepositTest, ATransferWhoseSecondLegIsCancelledLeavesNeither) {
  Transfer({Enter("40"), Cancel});
  EXPECT_TRUE(Rows("RecNo").empty());
  EXPECT_EQ(Balance("Cash"), "1000");
  EXPECT_EQ(Balance("Save"), "500");
  // The first leg's message would say it was posted: the status says what happened.
  EXPECT_EQ(status_, Strings{"Transfer cancelled: nothing was posted"});
}

// While the person enters a transfer's second leg, another copy of the program (an opening of
// its own) posts a deposit of 7 to one of the two accounts: it is neither kept waiting nor
// refused, and the transfer then posts over the balances as that copy left them.
// While the second leg of a transfer of 40 from Cash to Save is entered, another copy of the
// program posts to the same accounts: a deposit, a check, or a transfer of its own from Cash
// whose second leg it entered meanwhile. Both postings stand, each leg written as it was
// entered; a check number the other copy took is never written twice: the first leg takes the
// next free one and the status line says so last.
TEST_F(DepositTest, WhileTheSecondLegIsEnteredAnotherCopyPostsToTheSameAccounts) {
  using TModule = finance::TCheckModule;
  // The other copy's entry of 7 on an account: a deposit, a withdrawal (a check), or a transfer
  // to Save.
  struct TOther {
    const char* bank;
    const char* account;
    bool withdrawal = false;
    bool transfer = false;
  };
  struct Case {
    const char* what;
    TOther other;
    // The balances after both, the account's last check number, the register's rows
    // ("withd|dep|check number|comment2|budget|day") and the status lines, in order.
    const char* cash;
    const char* save;
    const char* ckNo;
    Strings rows;
    Strings status;
  };
  const std::string taken =
      "Check posted as number 102: number 101 of Cash 001 was taken meanwhile by another run of "
      "the program";
  const Strings mine = {"40||101|Save 002|move|2024-3-10", "|40||Cash 001|move|2024-3-10"};
  const Strings mineMoved = {"40||102|Save 002|move|2024-3-10", "|40||Cash 001|move|2024-3-10"};
  const std::vector<Case> cases = {
      {"a deposit on the first leg's account",
       {"Cash", "001"},
       "967",
       "540",
       "101",
       {"|7|||food|2024-3-12", mine[0], mine[1]},
       {"Balance = $967.00", "Balance = $540.00"}},
      {"a deposit on the second leg's account",
       {"Save", "002"},
       "960",
       "547",
       "101",
       {"|7|||food|2024-3-12", mine[0], mine[1]},
       {"Balance = $960.00", "Balance = $547.00"}},
      {"a check on the first leg's account",
       {"Cash", "001", true},
       "953",
       "540",
       "102",
       {"7||101||food|2024-3-12", mineMoved[0], mineMoved[1]},
       {"Balance = $953.00", "Balance = $540.00", taken}},
      {"a transfer from the first leg's account",
       {"Cash", "001", true, true},
       "953",
       "547",
       "102",
       {"7||101|Save 002|move|2024-3-12", "|7||Cash 001|move|2024-3-12", mineMoved[0],
        mineMoved[1]},
       {"Balance = $953.00", "Balance = $547.00", taken}},
  };
  // Prepares the other copy's entry of Word on Bank Account.
  auto prepare = [](TModule& Other, const char* Bank, const char* Account, const char* Word) {
    Other.Trans.Bank = Bank;
    Other.Trans.Account = Account;
    Other.Trans.BudgetWord = Word;
    Other.Trans.TransDate = EncodeDate(2024, 3, 12);
    if (!Other.PrepareTransaction()) throw std::runtime_error("not prepared");
    Other.ApplyCheckNumber();
  };
  auto post = [](TModule& Other) {
    if (!Other.ComputeTransaction(true) || !Other.PostTransaction()) {
      throw std::runtime_error("not posted");
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    status_.clear();
    view_.Dialogs.clear();
    std::string otherPosting;
    auto otherPosts = [&](TDepositDialog, const std::string&) {
      try {
        TModule other(*phone_, host_);
        prepare(other, c.other.bank, c.other.account, c.other.transfer ? "move" : "food");
        other.lumDeposit->FieldByName(c.other.withdrawal ? "Withd" : "Dep")->SetAsString("7");
        if (c.other.transfer) {
          // Its first leg kept while its second is entered, as this copy's is.
          other.SetTransferTarget("Save", "002", false);
          other.BeginTransfer();
          post(other);
          other.Trans.Comment2 = "Cash 001";
          other.Trans.Bank = "Save";
          other.Trans.Account = "002";
          if (!other.PrepareTransfer()) throw std::runtime_error("second leg not prepared");
        }
        post(other);
        otherPosting = "posted";
      } catch (const std::exception& Error) {
        otherPosting = Error.what();
      }
      return true;
    };
    Transfer({Enter("40"), otherPosts});
    EXPECT_EQ(otherPosting, "posted");
    EXPECT_EQ(view_.Dialogs, (Strings{"Account Number: N-Cash", "Account Number: N-Save"}));
    Strings rows;
    TDataSet& checks = *Module().StoreChecks;
    Module().StoreChecks->SetIndexName("");
    const Strings days = Days(checks);
    size_t day = 0;
    for (checks.First(); !checks.Eof(); checks.Next()) {
      std::string row;
      for (const char* field : {"Withd", "Dep", "CKNumber", "Comment2", "Budget"}) {
        row += checks.FieldByName(field)->AsString() + "|";
      }
      rows.push_back(row + days[day++]);
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(Balance("Cash"), c.cash);
    EXPECT_EQ(Balance("Save"), c.save);
    Module().StoreChFi->SetIndexName("");
    ASSERT_TRUE(Module().StoreChFi->FindKey({Variant("Cash"), Variant("001")}));
    EXPECT_EQ(Module().StoreChFi->DataSet().FieldByName("CkNo")->AsString(), c.ckNo);
    ASSERT_EQ(status_.size(), c.status.size());
    for (size_t i = 0; i < status_.size(); ++i) {
      EXPECT_EQ(status_[i].rfind(c.status[i], 0), 0u) << status_[i];
    }
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
    SetUp();
  }
}

// The first leg is written with the second: when another copy of the program closed the first
// leg's account while the second leg was entered, neither leg is written and the person is told.
TEST_F(DepositTest, AFirstLegThatCannotBeWrittenAfterTheSecondIsEnteredCancelsTheTransfer) {
  auto otherClosesCash = [&](TDepositDialog, const std::string&) {
    finance::TCheckModule other(*phone_, host_);
    app::TStoreTable& chFi = *other.StoreChFi;
    chFi.SetIndexName("");
    EXPECT_TRUE(chFi.FindKey({Variant("Cash"), Variant("001")}));
    chFi.Edit();
    chFi.FieldByName("Activ")->SetAsString("N");
    chFi.Post();
    return true;
  };
  Transfer({Enter("40"), otherClosesCash});
  EXPECT_TRUE(Rows("RecNo").empty());
  EXPECT_EQ(Balance("Save"), "500");
  const std::vector<UiCall> shown = ui_.CallsOf("MessageDlg");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text.rfind("Bank could not be found! Cash 001", 0), 0u) << shown[0].Text;
  EXPECT_EQ(status_, Strings{"Transfer cancelled: nothing was posted"});
}

// The second leg of a transfer starts from what the first leg leaves: on another account of the
// same foreign currency it proposes and keeps the rate the first leg was given (not the stored
// one), and on the first leg's own account it proposes the balance and check numbers after the
// first leg, so that a second leg turned into a check takes the next number, not the first's.
TEST_F(DepositTest, TheSecondLegStartsFromWhatTheFirstLegLeaves) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* date;
    std::vector<TFakeDepositView::TScript> dialogs;
    // Bal, CKNumber and Rate of the second leg as its dialog opens.
    std::string proposed;
    // Bank, CKNumber, Withd, Dep, Bal, Rate and Dollars of each row, in Checks then Advance.
    Strings rows;
    // The balance and check numbers (CkNo, HusNo, WifeNo) of the accounts afterwards.
    Strings accounts;
  };
  std::string proposed;
  auto second = [&](TFakeDepositView::TScript Then) -> TFakeDepositView::TScript {
    return [this, &proposed, Then](TDepositDialog Dialog, const std::string& Caption) {
      proposed.clear();
      TDataSet& record = *Module().lumDeposit;
      for (const char* field : {"Bal", "CKNumber", "Rate"}) {
        proposed += std::string(field) + "=" + record.FieldByName(field)->AsString() + " ";
      }
      return Then(Dialog, Caption);
    };
  };
  auto set = [this](std::vector<std::pair<std::string, std::string>> Values,
                    bool Wife = false) -> TFakeDepositView::TScript {
    return [this, Values, Wife](TDepositDialog, const std::string&) {
      if (Wife) logic_->Husband1Click();
      TDataSet& record = *Module().lumDeposit;
      for (const auto& [field, value] : Values) {
        if (value.empty()) {
          record.FieldByName(field)->Clear();
        } else {
          record.FieldByName(field)->SetAsString(value);
        }
      }
      return true;
    };
  };
  const std::vector<Case> cases = {
      {"same foreign currency",
       "Shek",
       "Shek2",
       "3/10/2024",
       {set({{"Withd", "350"}, {"Rate", "3.6"}}), Ok, second(Ok)},
       "Bal=650 CKNumber=41 Rate=3.6 ",
       {"Shek 31 350  1650 3.6 -97.2222", "Shek2   350 650 3.6 97.2222"},
       {"Shek 1650 31  ", "Shek2 650 40  "}},
      {"same account, a check first",
       "Cash",
       "Cash",
       "3/10/2024",
       {Enter("40"), second(Ok)},
       "Bal=1000 CKNumber=102 Rate= ",
       {"Cash 101 40  960  ", "Cash   40 1000  "},
       {"Cash 1000 101  "}},
      {"same account, a deposit first",
       "Cash",
       "Cash",
       "3/10/2024",
       {Enter("", "40"), second(Ok)},
       "Bal=1000 CKNumber=101 Rate= ",
       {"Cash   40 1040  ", "Cash 101 40  1000  "},
       {"Cash 1000 101  "}},
      {"same account, the second leg a check of its own",
       "Cash",
       "Cash",
       "3/10/2024",
       {Enter("40"), second(set({{"Dep", ""}, {"Withd", "10"}}))},
       "Bal=1000 CKNumber=102 Rate= ",
       {"Cash 101 40  960  ", "Cash 102 10  950  "},
       {"Cash 950 102  "}},
      {"same joint account, the wife's check first",
       "Joint",
       "Joint",
       "3/10/2024",
       {set({{"Withd", "40"}}, true), second(Ok)},
       "Bal=800 CKNumber=201 Rate= ",
       {"Joint 301 40  760  ", "Joint   40 800  "},
       {"Joint 800 301 200 301"}},
      {"same account, in the future",
       "Cash",
       "Cash",
       "3/20/2024",
       {Enter("40"), second(Ok)},
       "Bal=1040 CKNumber=102 Rate= ",
       {"Cash 101 40  1000  ", "Cash   40 1040  "},
       {"Cash 1000 101  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      finance::TCheckModule& module = Module();
      auto account = [&](const char* Bank, const char* Account, const char* Currency,
                         const char* Balance,
                         std::vector<std::pair<std::string, std::string>> More) {
        std::vector<std::pair<std::string, std::string>> values = {
            {"Activ", "Y"},       {"Bank", Bank},       {"Account", Account},
            {"Currency", Currency}, {"MoneyMkt", "B"}, {"Bal", Balance},
            {"AccNo", std::string("N-") + Bank},        {"Husband", "H"}};
        for (const auto& value : More) values.push_back(value);
        AppendRow(*module.StoreChFi, values);
      };
      account("Shek", "004", "S", "2000", {{"CkNo", "30"}});
      account("Shek2", "005", "S", "300", {{"CkNo", "40"}});
      account("Joint", "007", "$", "800",
              {{"Joint", "True"}, {"HusNo", "200"}, {"WifeNo", "300"}, {"CkNo", "50"}});
      AppendRow(*module.StoreCurency,
                {{"Currency", "S"}, {"Rate", "3.5"}, {"NDate", "0"}, {"Dates", "03/01/2024"}});
      Close();
      Open();
    }
    proposed.clear();
    Make();
    ChooseWord(c.from, "move", c.date);
    view_.Pick(c.to);
    for (const auto& script : c.dialogs) view_.Scripts.push_back(script);
    logic_->ListKey(TDepositLineLogic::kKeyReturn);
    EXPECT_TRUE(view_.Scripts.empty());
    logic_->CloseClick();
    logic_->FormClose();
    logic_.reset();
    Close();
    finance::TCheckModule& module = Open();
    EXPECT_EQ(proposed, c.proposed);
    Strings rows;
    for (app::TStoreTable* table : {module.StoreChecks.get(), module.StoreAdvance.get()}) {
      table->SetIndexName("");
      TDataSet& data = *table;
      for (data.First(); !data.Eof(); data.Next()) {
        std::string row;
        for (const char* field : {"Bank", "CKNumber", "Withd", "Dep", "Bal", "Rate", "Dollars"}) {
          row += (row.empty() ? "" : " ") + data.FieldByName(field)->AsString();
        }
        rows.push_back(row);
      }
    }
    EXPECT_EQ(rows, c.rows);
    Strings accounts;
    module.StoreChFi->SetIndexName("");
    TDataSet& chFi = *module.StoreChFi;
    for (chFi.First(); !chFi.Eof(); chFi.Next()) {
      const std::string bank = chFi.FieldByName("Bank")->AsString();
      if (bank != c.from && bank != c.to) continue;
      std::string account = bank;
      for (const char* field : {"Bal", "CkNo", "HusNo", "WifeNo"}) {
        account += " " + chFi.FieldByName(field)->AsString();
      }
      accounts.push_back(account);
    }
    EXPECT_EQ(accounts, c.accounts);
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
    SetUp();
  }
}

// The budget statistics report starts with the rate in force, which a posting in a foreign
// currency leaves as the month's average rate it wrote. A transfer leaves it as its legs posted
// in turn do: a second leg in dollars keeps the average the first leg left, one in a foreign
// currency the rate it was given.
TEST_F(DepositTest, ATransferLeavesTheRateInForceAsItsLegsPostedInTurn) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    std::vector<TFakeDepositView::TScript> dialogs;
    // The first line of the statistics report.
    const char* rateLine;
  };
  // 350 shekels at 3.6; the dialog that shows the dollars follows.
  const TFakeDepositView::TScript shekels = [this](TDepositDialog, const std::string&) {
    TDataSet& record = *Module().lumDeposit;
    record.FieldByName("Withd")->SetAsString("350");
    record.FieldByName("Rate")->SetAsString("3.6");
    return true;
  };
  const std::vector<Case> cases = {
      {"shekels to dollars: the month's average", "Shek", "Cash", {shekels, Ok, Ok}, "RATE = 3.45"},
      {"shekels to shekels: the second leg's rate",
       "Shek",
       "Shek2",
       {shekels, Ok, Ok},
       "RATE = 3.6"},
      {"dollars to shekels: the second leg's rate",
       "Cash",
       "Shek",
       {Enter("100"), Ok},
       "RATE = 3.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      finance::TCheckModule& module = Open();
      for (const auto& [bank, account] : {std::pair{"Shek", "004"}, std::pair{"Shek2", "005"}}) {
        AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                      {"Bank", bank},
                                      {"Account", account},
                                      {"Currency", "S"},
                                      {"MoneyMkt", "B"},
                                      {"Bal", "2000"},
                                      {"AccNo", std::string("N-") + bank}});
      }
      AppendRow(*module.StoreCurency,
                {{"Currency", "S"}, {"Rate", "3.5"}, {"NDate", "0"}, {"Dates", "03/01/2024"}});
      // March's average rate so far, and a word's budget in two months for the statistics.
      AppendRow(*module.StoreBudgetList,
                {{"Dates", "03/01/2024"}, {"Budget", "rate"}, {"Shekels", "3.3"}});
      for (const char* month : {"02/01/2024", "03/01/2024"}) {
        AppendRow(
            *module.StoreBudgetList,
            {{"Dates", month}, {"Budget", "food"}, {"Dollars", "100"}, {"BudgetTotal", "100"}});
      }
      Close();
      Open();
    }
    Make();
    ChooseWord(c.from, "move");
    view_.Pick(c.to);
    for (const auto& script : c.dialogs) view_.Scripts.push_back(script);
    logic_->ListKey(TDepositLineLogic::kKeyReturn);
    EXPECT_TRUE(view_.Scripts.empty());
    EXPECT_EQ(Rows("Budget"), (Strings{"move", "move"}));
    logic_->CloseClick();
    logic_->FormClose();
    logic_.reset();
    ui_.AnswerText("03/20/2024");
    ui_.AnswerText("02/05/2024");
    ASSERT_TRUE(Module().BudgetStatistics(true));
    EXPECT_EQ(Lines(*general::PrintList).front(), c.rateLine);
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
    SetUp();
  }
}

// A failure out of the second leg's dialog cancels the transfer: the kept first leg is not
// written with the next entry, which posts alone.
TEST_F(DepositTest, AFailureOutOfTheSecondLegsDialogCancelsTheTransfer) {
  TDepositLineLogic& logic = Make();
  ChooseWord("Cash", "move");
  view_.Pick("Save");
  view_.Scripts.push_back(Enter("40"));
  view_.Scripts.push_back([](TDepositDialog, const std::string&) -> bool {
    throw std::runtime_error("dialog failed");
  });
  EXPECT_THROW(logic.ListKey(TDepositLineLogic::kKeyReturn), std::runtime_error);
  EXPECT_FALSE(Module().InTransfer());
  EXPECT_EQ(logic.Step(), 1);
  ChooseWord("Cash", "food");
  view_.Pick("Shop");
  view_.Scripts.push_back(Enter("25"));
  logic.ListKey(TDepositLineLogic::kKeyReturn);
  logic.CloseClick();
  logic.FormClose();
  logic_.reset();
  Close();
  Open();
  EXPECT_EQ(Rows("Withd"), Strings{"25"});
  EXPECT_EQ(Balance("Cash"), "975");
  EXPECT_EQ(Balance("Save"), "500");
}

TEST_F(DepositTest, AFutureTransferInASeriesKeepsTheRowsPostedBeforeACancel) {
  // Today is 15 March 2024: a transfer dated 15 May with "Many adv trans" posts its first leg
  // into the future transactions; cancelling a monthly copy drops only that copy.
  struct Case {
    const char* name;
    int copiesConfirmed;
    Strings days;
  };
  const std::vector<Case> cases = {
      {"first copy cancelled", 0, {"2024-5-15"}},
      {"second copy cancelled", 1, {"2024-5-15", "2024-6-15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataSet& advance = *Module().StoreAdvance;
    while (!advance.IsEmpty()) {
      advance.First();
      advance.Delete();
    }
    Make();
    ChooseWord("Cash", "move", "5/15/2024");
    view_.Pick("Save");
    view_.Scripts.push_back([&](TDepositDialog, const std::string&) {
      logic_->Manyadvtrans1Click();
      Module().lumDeposit->FieldByName("Withd")->SetAsString("40");
      return true;
    });
    for (int i = 0; i < c.copiesConfirmed; ++i) view_.Scripts.push_back(Ok);
    view_.Scripts.push_back(Cancel);
    logic_->ListKey(TDepositLineLogic::kKeyReturn);
    EXPECT_TRUE(view_.Scripts.empty());
    Module().StoreAdvance->SetIndexName("");
    EXPECT_EQ(Days(advance), c.days);
    EXPECT_EQ(Column(advance, "Withd"), Strings(c.days.size(), "40"));
    EXPECT_TRUE(Rows("RecNo").empty());
    EXPECT_EQ(Balance("Cash"), "1000");
    EXPECT_EQ(Balance("Save"), "500");
  }
}

TEST_F(DepositTest, AZeroTransferPostsOneLeg) {
  Transfer({Enter("0")});
  EXPECT_EQ(Rows("RecNo").size(), 1u);
  EXPECT_EQ(Balance("Cash"), "1000");
  EXPECT_EQ(Balance("Save"), "500");
}

TEST_F(DepositTest, AnUnknownTransferAccountKeepsTheStep) {
  Module().DepositList->Add("Nowhere  009");
  Make();
  ChooseWord("Cash", "move");
  view_.Pick("Nowhere");
  EXPECT_THROW(logic_->ListKey(TDepositLineLogic::kKeyReturn), std::exception);
  EXPECT_EQ(logic_->Step(), 4);
  EXPECT_TRUE(view_.Dialogs.empty());
}

TEST_F(DepositTest, DivideActsOnTheDepositElseTheWithdrawalAsTheDialogCloses) {
  struct Case {
    const char* name;
    int item;  // 0 Div 2, 1 Div 3, 2 Times 2/3, 3 Div 2 then Cancel
    const char* withd;
    const char* dep;
    const char* withdAfter;
    const char* depAfter;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"div 2 of a withdrawal", 0, "10", "", "5", "", "Divide by 2"},
      // Nothing to divide: the posting stores its zero amount as a deposit.
      {"div 2, both empty", 0, "", "", "", "0", "Divide by 2"},
      {"div 3 of a deposit", 1, "", "9", "", "3", "Divide by 3"},
      {"times 2/3", 2, "9", "", "6", "", "Multipy by 2/3"},
      {"cancelled", 3, "10", "", "10", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    TDepositLineLogic& logic = *logic_;
    app::TMenuItem* items[] = {&logic.Div21, &logic.Div31, &logic.Times231, &logic.Div21};
    logic.DivideClick(*items[c.item]);
    if (c.item == 3) logic.Cancel1Click();
    EXPECT_EQ(logic.DivideInstalled(), c.item != 3);
    EXPECT_EQ(logic.wwDBRichEditDiv.Visible(), c.item != 3);
    if (c.item != 3) {
      EXPECT_EQ(logic.wwDBRichEditDiv.Caption(), c.note);
    }
    view_.Scripts.push_back([&](TDepositDialog, const std::string&) {
      TDataSet& record = *Module().lumDeposit;
      if (c.withd[0] != 0) record.FieldByName("Withd")->SetAsString(c.withd);
      if (c.dep[0] != 0) record.FieldByName("Dep")->SetAsString(c.dep);
      return true;
    });
    ChooseWord("Cash", "other");
    EXPECT_TRUE(view_.Scripts.empty());
    Module().StoreChecks->SetIndexName("");
    TDataSet& checks = *Module().StoreChecks;
    checks.Last();
    EXPECT_EQ(checks.FieldByName("Withd")->AsString(), c.withdAfter);
    EXPECT_EQ(checks.FieldByName("Dep")->AsString(), c.depAfter);
  }
}

TEST_F(DepositTest, ManyFutureTransactionsPostMonthByMonthUntilCancelled) {
  TDepositLineLogic& logic = Make();
  view_.Scripts.push_back([&](TDepositDialog, const std::string&) {
    EXPECT_TRUE(logic.Manyadvtrans1.Visible());
    EXPECT_TRUE(logic.ManyAdvMemo.Visible());
    logic.Manyadvtrans1Click();
    Module().lumDeposit->FieldByName("Withd")->SetAsString("30");
    return true;
  });
  view_.Scripts.push_back(Ok);
  view_.Scripts.push_back(Ok);
  view_.Scripts.push_back(Cancel);
  ChooseWord("Cash", "other", "5/15/2024");
  EXPECT_EQ(view_.Dialogs, (Strings{"Account Number: N-Cash", "Posted Advanced Record",
                                    "Posted Advanced Record", "Posted Advanced Record"}));
  Module().StoreAdvance->SetIndexName("");
  EXPECT_EQ(Days(*Module().StoreAdvance), (Strings{"2024-5-15", "2024-6-15", "2024-7-15"}));
  EXPECT_TRUE(Rows("RecNo").empty());
  EXPECT_TRUE(status_.empty());
}

TEST_F(DepositTest, DueRowsAreShownOneByOneThenTheFormCloses) {
  for (const char* date : {"3/1/2024", "3/5/2024"}) {
    AppendRow(*Module().StoreAdvance, {{"Bank", "Cash"},
                                       {"Account", "001"},
                                       {"Currency", "$"},
                                       {"Dates", date},
                                       {"Withd", "10"},
                                       {"DBChecked", "Y"},
                                       {"Budget", "other"}});
  }
  view_.Scripts.push_back(Ok);
  view_.Scripts.push_back(Cancel);
  TDepositLineLogic& logic = Make();
  EXPECT_EQ(view_.Dialogs,
            (Strings{"Posted Record from Advance Table", "Posted Record from Advance Table"}));
  EXPECT_EQ(view_.Closes, 1);
  EXPECT_FALSE(logic.Due());
  EXPECT_FALSE(logic.Nock1.Visible());
  Rows("RecNo");
  EXPECT_EQ(Days(*Module().StoreChecks), Strings{"2024-3-1"});
  EXPECT_EQ(status_.size(), 1u);
  // Reopened, nothing is due: the account step.
  view_ = TFakeDepositView();
  Make();
  EXPECT_TRUE(view_.Dialogs.empty());
  EXPECT_TRUE(logic_->PickOpen());
}

TEST_F(DepositTest, ClosingCancelsAndFlushes) {
  TDepositLineLogic& logic = Make();
  ChooseWord("Cash", "food");
  logic.CloseClick();
  EXPECT_TRUE(logic.Closing());
  EXPECT_EQ(view_.Closes, 1);
  logic.FormClose();
  EXPECT_EQ(waits_, Strings{"1 with messages"});
  EXPECT_TRUE(logic.GroupBase().empty());
  EXPECT_EQ(logic.Step(), 1);
  // A closing form confirms nothing.
  logic.ListClick();
  EXPECT_EQ(logic.Step(), 1);
}

// A fresh folder: one account, no budget words; the empty word posts as "BLANK".
class FreshFolderDepositTest : public CheckModuleTest {};

TEST_F(FreshFolderDepositTest, AFirstCheckWithNoBudgetWordsPosts) {
  AppendRow(*Open().StoreChFi, {{"Activ", "Y"},
                                {"Bank", "Cash"},
                                {"Account", "001"},
                                {"Currency", "$"},
                                {"MoneyMkt", "B"},
                                {"Bal", "100"}});
  Close();
  finance::TCheckModule& module = Open();
  ASSERT_EQ(module.BudgetWordList->Count(), 0);
  TFakeDepositView view;
  finance::TDepositLineHost host;
  TDepositLineLogic logic(module, view, host);
  logic.FormCreate();
  logic.FormActivate();
  view.Index = 0;
  logic.ListKey(TDepositLineLogic::kKeyReturn);
  ASSERT_EQ(logic.Step(), 2);
  EXPECT_TRUE(view.Items_.empty());
  view.Scripts.push_back([&](TDepositDialog, const std::string&) {
    module.lumDeposit->FieldByName("Withd")->SetAsString("12");
    return true;
  });
  ui_.AnswerText("3/10/2024");
  logic.ListKey(TDepositLineLogic::kKeyReturn);
  EXPECT_TRUE(view.Scripts.empty());
  module.StoreChecks->SetIndexName("");
  EXPECT_EQ(Column(*module.StoreChecks, "Withd"), Strings{"12"});
  EXPECT_EQ(Column(*module.StoreChecks, "Bal"), Strings{"88"});
}

TEST(DepositLines, BankAndAccountOfAPickLine) {
  EXPECT_EQ(TDepositLineLogic::LineBank("Cash     001"), "Cash    ");
  EXPECT_EQ(TDepositLineLogic::LineAccount("Cash     001"), "001");
  EXPECT_EQ(TDepositLineLogic::LineAccount("Cash     1  "), "1");
  EXPECT_EQ(TDepositLineLogic::LineAccount("Cash"), "");
  EXPECT_EQ(TDepositLineLogic::LineBank("Cash"), "Cash");
}

}  // namespace
}  // namespace financetest
