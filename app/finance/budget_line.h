// The two budget windows without their widgets: TBudgetLineLogic ("Budget Line") over the
// monthly budget and statistics rows of BudgetList, and TBudNamLineLogic ("Bud_nam Line") over
// the budget words of BudNam, shown by word (table code 7) or in their report order (code 8),
// where a word can be made room for in the order.
//
// Neither window opens a dialog that would skip its next activation. Each uses (does not own)
// the finance module and the view, which outlive it. User-interface thread only; failures
// propagate to the caller (the Qt form hands them to the application's exception handler).
#pragma once

#include <functional>
#include <string>

#include "app/finance/finance_frame.h"
#include "app/finance/search_box.h"
#include "app/shell/form_controls.h"

namespace finance {

class TCheckModule;

struct TBudgetLineHost {
  TFrameHost Frame;
  // The main window shows the listing made of the table in the table display window.
  std::function<void()> ShowTableDisplay;
};

class TBudgetLineLogic {
 public:
  TBudgetLineLogic(TCheckModule& Module, IFrameView& View, TBudgetLineHost Host);
  TBudgetLineLogic(const TBudgetLineLogic&) = delete;
  TBudgetLineLogic& operator=(const TBudgetLineLogic&) = delete;

  TFinanceFrameLogic Frame;
  app::TControl CornerButton{"CornerButton"};
  TSearchBox wwIncrementalSearch1{"wwIncrementalSearch1"};
  TSearchBox wwIncrementalSearch2{"wwIncrementalSearch2"};

  void FormActivate();
  void FormClick() { Frame.HideFieldList(false); }
  void PrintTable1Click();
  void FormClose() { Frame.CloseSteps(); }

 private:
  TCheckModule& module_;
  TBudgetLineHost host_;
};

struct TBudNamLineHost {
  TFrameHost Frame;
  // The main window's current table code.
  std::function<int()> TableCode;
  // The window is shown again (after Insert).
  std::function<void()> ShowWindow;
  // The rich-text editor hidden.
  std::function<void()> HideRichEditor;
};

class TBudNamLineLogic {
 public:
  TBudNamLineLogic(TCheckModule& Module, IFrameView& View, TBudNamLineHost Host);
  TBudNamLineLogic(const TBudNamLineLogic&) = delete;
  TBudNamLineLogic& operator=(const TBudNamLineLogic&) = delete;

  TFinanceFrameLogic Frame;
  app::TControl CornerButton{"CornerButton"};
  TSearchBox wwIncrementalSearch1{"wwIncrementalSearch1"};
  app::TMenuItem Budget1{"Budget1", "Budget", ""};
  app::TMenuItem Order1{"Order1", "Order", ""};
  app::TMenuItem Insert1{"Insert1", "Insert", ""};
  // Help: the budget explanation.
  app::TMenuItem Budget2{"Budget2", "Budget", ""};

  void FormCreate();
  void FormActivate();
  void FormDeact();
  void Budget1Click() { SelectView(7); }
  void Order1Click() { SelectView(8); }
  // Only the titles "Budget" and "Ordr" act.
  void TitleButtonClick(const std::string& Field);
  // Makes room in the order after the current word.
  void Insert1Click();
  void FieldsDefs1Click();
  void Budget2Click();
  void FormClose();

 private:
  void SelectView(int Code);
  void SetUpView();

  TCheckModule& module_;
  TBudNamLineHost host_;
};

}  // namespace finance
