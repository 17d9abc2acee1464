// TDeposit_Line1: the transaction entry form on the screen, a thin form over TDepositLineLogic:
// the group box with the pick list, the Close button, the help notes, and the record dialogs
// (the entry dialog over lumDeposit with its Options and Divide menus, the due-row dialog and
// the new-payee dialog over PaidTo).
//
// One form at a time: the global reference Deposit_Line1 holds it while open; it frees itself
// when closed, clears the reference and has the main window forget it. The finance module must outlive it. User-interface
// thread only; every handler runs as a guarded slot.
#pragma once

#include <QDialog>
#include <memory>

#include "app/finance/deposit_line.h"
#include "app/finance/finance_binding.h"
#include "app/shell/shell_modules.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace finance {

class TDeposit_Line1 : public QDialog, public IDepositLineView, public app::IChildForm {
 public:
  TDeposit_Line1(TCheckModule& Module, TDepositLineHost Host);
  ~TDeposit_Line1() override;

  TDepositLineLogic& Logic() { return *logic_; }

  // --- IChildForm: the main window closes the form with its other windows, before the
  // finance module goes ---
  void ShowForm() override;
  void CloseForm() override { close(); }

  // --- IDepositLineView ---
  void SetListItems(const std::vector<std::string>& Items, int Columns, int Selected) override;
  int ListIndex() override;
  void SetListIndex(int Index) override;
  void FocusList() override;
  bool RunDialog(TDepositDialog Dialog, const std::string& Caption, bool DatePicker,
                 const std::function<void()>& BeforeClose) override;
  void RequestClose() override;

  QGroupBox* GroupBox1;
  QListWidget* ListBox1;
  QPushButton* CloseButton;

 protected:
  bool event(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  // Escape outside the list and the window's close button close the form as "&Close" does.
  void reject() override;

 private:
  TCheckModule& module_;
  std::unique_ptr<TDepositLineLogic> logic_;
  TBindings bindings_;
  std::vector<QLabel*> notes_;
  bool closed_ = false;
  bool activated_ = false;
};

// The entry form while it is open, or none.
extern TDeposit_Line1* Deposit_Line1;

}  // namespace finance
