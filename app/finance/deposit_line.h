// TDepositLineLogic: the transaction entry form without its widgets. It leads the user through
// a fixed order of pick steps in one list (account, budget word, then payee or the other
// account of a transfer or card payment), opens the record dialog over the one-record table
// lumDeposit, and has the finance module compute and post. In reconcile mode it only takes the
// account and the statement date. Created while future transactions are due, it posts them one
// by one and closes.
//
// Steps, flags, lists, group texts, help notes, captions and menu states live here; what only
// widgets can do (the list box, the record dialogs) goes through IDepositLineView; the main
// window through TDepositLineHost, the waits among them so that tests run without a clock.
// Dialogs and messages go through the installed IUi.
//
// Uses (does not own) the finance module, which outlives it. User-interface thread only. Unlike
// the other finance windows, the form's own handlers catch the failures of computing and
// posting: the message is shown and the entry cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/form_controls.h"

namespace finance {

class TCheckModule;

// The record dialogs of the form.
enum class TDepositDialog {
  Entry,          // the entry dialog over lumDeposit (caption varies)
  AdvanceRecord,  // "Posted Record from Advance Table": a due row, mostly read-only
  NewPayee,       // "Define new payee" over PaidTo
};

class IDepositLineView {
 public:
  virtual ~IDepositLineView() = default;
  // The list box's lines in Columns columns, Selected marked (-1: none).
  virtual void SetListItems(const std::vector<std::string>& Items, int Columns, int Selected) = 0;
  // The marked line, -1 when none.
  virtual int ListIndex() = 0;
  virtual void SetListIndex(int Index) = 0;
  // The list takes the focus, the form in front and active.
  virtual void FocusList() = 0;
  // Runs the dialog modally under Caption; true on OK (the record posted). DatePicker: dates are
  // edited with a date picker. The entry dialog runs BeforeClose (the divide) as it closes.
  virtual bool RunDialog(TDepositDialog Dialog, const std::string& Caption, bool DatePicker,
                         const std::function<void()>& BeforeClose) = 0;
  // Closes the form once the handler running ends (its closing steps follow through FormClose).
  virtual void RequestClose() = 0;
};

// What the form needs of the main window. An empty link is skipped.
struct TDepositLineHost {
  std::function<void(const std::string& Message)> ShowStatus;
  // The main window's Reconcile item.
  std::function<bool()> ReconcileChecked;
  std::function<void(bool Checked)> SetReconcileChecked;
  // The main window's "Use Date Time Picker" item.
  std::function<bool()> DatePickerChecked;
  // The main window's date format reapplied.
  std::function<void()> ApplyDateFormat;
  // Waits Ticks timer ticks, handling window events meanwhile when ProcessMessages.
  std::function<void(int Ticks, bool ProcessMessages)> Wait;
};

class TDepositLineLogic {
 public:
  // List keys the logic tells apart.
  enum TListKey { kKeyOther, kKeyReturn, kKeyEscape };
  // The waits after a posting and before closing, in timer ticks (55 ms each).
  static constexpr int kPostTicks = 3;
  static constexpr int kCloseTicks = 1;
  // The status line after a transfer whose second leg was cancelled or failed: its first leg
  // went back too.
  static constexpr const char* kTransferCancelled = "Transfer cancelled: nothing was posted";
  // What the entry dialog's CK Number shows on an account that numbers no checks, where a
  // number typed would not be stored.
  static constexpr const char* kCheckNumberUnused = "not used for this account";

  TDepositLineLogic(TCheckModule& Module, IDepositLineView& View, TDepositLineHost Host);
  TDepositLineLogic(const TDepositLineLogic&) = delete;
  TDepositLineLogic& operator=(const TDepositLineLogic&) = delete;

  // --- Controls ---
  app::TControl GroupBox1{"GroupBox1"};
  app::TControl CloseButton{"CloseButton"};
  // The help notes: caption holds the text; hidden until needed.
  app::TControl mmddyyyyMemo{"mmddyyyyMemo"};
  app::TControl ddmmyyyyMemo{"ddmmyyyyMemo"};
  app::TControl ManyAdvMemo{"ManyAdvMemo"};
  app::TControl Money_Mkt_Memo{"Money_Mkt_Memo"};
  app::TControl ShekelMemo{"ShekelMemo"};
  app::TControl CarMemo{"CarMemo"};
  app::TControl Utilmemo{"Utilmemo"};
  app::TControl SalaryMemo{"SalaryMemo"};
  app::TControl SLDMemo{"SLDMemo"};
  app::TControl wwDBRichEditDiv{"wwDBRichEditDiv"};

  // --- Menu of the entry dialog ---
  app::TMenuItem Options1{"Options1", "Options", ""};
  app::TMenuItem Husband1{"Husband1", "Husband", ""};
  app::TMenuItem Manyadvtrans1{"Manyadvtrans1", "Many adv trans", ""};
  app::TMenuItem Nock1{"Nock1", "No ck #", ""};
  app::TMenuItem Divide1{"Divide1", "Divide", ""};
  app::TMenuItem Cancel1{"Cancel1", "Cancel", ""};
  app::TMenuItem Div21{"Div21", "Div 2", ""};
  app::TMenuItem Div31{"Div31", "Div 3", ""};
  app::TMenuItem Times231{"Times231", "Times 2/3", ""};

  // The help notes in one list, for showing and hiding them all.
  std::vector<app::TControl*> Notes();

  // --- Handlers ---
  void FormCreate();
  void FormActivate();
  void ListKey(TListKey Key);
  void ListClick();
  // Confirms the selection of the step in force.
  void BankOk();
  // The button, Escape and the hidden retry button (ByUser) and the failures inside an entry.
  void CancelPost(bool ByUser);
  void RestartEntry();
  void Husband1Click();
  void Manyadvtrans1Click();
  void Nock1Click();
  void Cancel1Click();
  void DivideClick(app::TMenuItem& Item);
  // The divide on the entry dialog's closing.
  void ApplyDivide();
  void CloseClick();
  void FormClose();

  // --- State ---
  int Step() const { return step_; }
  const std::string& Caption() const { return caption_; }
  const std::string& GroupBase() const { return groupBase_; }
  const std::string& DialogCaption() const { return dialogCaption_; }
  const std::vector<std::string>& ListItems() const { return listItems_; }
  int ListColumns() const { return listColumns_; }
  bool Closing() const { return closing_; }
  bool KeyTyped() const { return keyTyped_; }
  bool PickOpen() const { return pickOpen_; }
  bool EntryOpen() const { return entryOpen_; }
  bool Due() const { return due_; }
  bool DivideInstalled() const { return divideInstalled_; }
  int BudgetIndex() const { return budgetIndex_; }
  const std::string& OtherBank() const { return otherBank_; }
  const std::string& OtherAccount() const { return otherAccount_; }
  // The memo editor's font.
  const std::string& MemoFontName() const { return memoFont_; }
  int MemoFontSize() const { return memoSize_; }
  bool DatePicker() const { return datePicker_; }
  // The entry dialog open (or last opened) is on an account without check numbers: its CK
  // Number takes no input.
  bool CheckNumberUnused() const { return checkNumberUnused_; }

  // The bank (characters 1-8, blanks kept) and the account (characters 10-12, trimmed) of a
  // pick line.
  static std::string LineBank(const std::string& Line);
  static std::string LineAccount(const std::string& Line);

 private:
  void ResetEntryForm();
  void ShowList(const std::vector<std::string>& Items, int Columns, int Selected);
  void ShowListInForce();
  void OpenAccountStep();
  void HideNotes();
  void PostDue();
  void ConfirmAccount(int Index);
  void ConfirmBudgetWord(int Index);
  void EntryDialog();
  bool RunEntry(const std::string& Caption);
  // Posts the record; false (the message shown) when it failed or raised.
  bool Post();
  void ManyAdvance();
  // The second leg of a transfer, entered while the first is kept unwritten; its posting writes
  // both, and the first leg's message is shown before the second's.
  void TransferLeg();
  void ShowPosted();
  // The check numbers the posting moved past numbers taken meanwhile, said last, so that the
  // status line shows the number to write on the check.
  void ShowCheckNumberNotes();
  void ShowStatus(const std::string& Text);
  void Wait(int Ticks, bool ProcessMessages);
  void CloseForm();

  TCheckModule& module_;
  IDepositLineView& view_;
  TDepositLineHost host_;
  int step_ = 1;
  int budgetIndex_ = 0;
  std::string otherBank_;
  std::string otherAccount_;
  std::string groupBase_;
  std::string caption_ = "Deposit";
  std::string dialogCaption_ = "Deposit";
  std::vector<std::string> listItems_;
  int listColumns_ = 4;
  bool closing_ = false;
  bool keyTyped_ = false;
  bool pickOpen_ = false;
  bool entryOpen_ = false;
  bool due_ = false;
  bool divideInstalled_ = false;
  bool datePicker_ = false;
  bool checkNumberUnused_ = false;
  std::string memoFont_;
  int memoSize_ = 0;
};

}  // namespace finance
