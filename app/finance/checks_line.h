// TChecksLineLogic: the register window "Checks Line" without its widgets. One grid row per
// transaction of the register table Checks, ordered by the index the user picks with a column
// title; two search boxes jump to a record by the fields of that index. From it the user deletes
// the latest record of an account, builds SELECT statements for the main window's SQL box,
// keeps a bookmark (held by the finance module, so it outlives the window), copies rows into the
// work table, marks the start of a flagged list, copies a record line and optimizes the tables.
//
// The shared behaviour of the finance grid windows is the frame's (finance_frame.h). What only
// widgets can do goes through IChecksLineView; the main window through TChecksLineHost; dialogs
// through the installed IUi.
//
// Uses (does not own) the finance module, which outlives it. User-interface thread only;
// failures propagate to the caller (the Qt form hands them to the application's exception
// handler).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/finance/finance_frame.h"
#include "app/shell/form_controls.h"

namespace finance {

class TCheckModule;

class IChecksLineView : public virtual IFrameView {
 public:
  // Detaches the grid from its data source, attaches it again and shows it.
  virtual void ReattachGrid() = 0;
  // The keyboard focus to the grid.
  virtual void FocusGrid() = 0;
};

// What the register needs of the main window. An empty link is skipped.
struct TChecksLineHost {
  TFrameHost Frame;
  // The table code the window was opened with (1 to 4 choose the search boxes).
  std::function<int()> TableCode;
  // The statement into the main window's SQL box, not run: Query unchecked, New Query checked,
  // the main window shown, the box cleared, given the statement, shown and focused.
  std::function<void(const std::string& Statement)> HandToSqlBox;
  // The main window's Transaction and Reconcile commands, and its Temp command (the work-table
  // window).
  std::function<void()> Transaction;
  std::function<void()> Reconcile;
  std::function<void()> OpenWorkTable;
  // Closes the window (its closing steps follow through FormClose).
  std::function<void()> CloseWindow;
};

// One row of the search-mode table: what a title click (or a table code) chooses.
struct TSearchMode {
  int Mode = 0;
  // The field whose title chooses it.
  const char* Title = "";
  // The index of Checks (empty: primary order); mode 2 switches to "BankDatex" with BankDate.
  const char* Index = "";
  const char* FirstField = "";
  // Empty: the second box is hidden.
  const char* SecondField = "";
  bool DateMode = false;
};

class TChecksLineLogic {
 public:
  TChecksLineLogic(TCheckModule& Module, IChecksLineView& View, TChecksLineHost Host);
  TChecksLineLogic(const TChecksLineLogic&) = delete;
  TChecksLineLogic& operator=(const TChecksLineLogic&) = delete;

  // The search modes, 1 to 8; null for a title that chooses none.
  static const TSearchMode* ModeOfTitle(const std::string& Field);
  static const TSearchMode& ModeAt(int Mode);

  TFinanceFrameLogic Frame;

  // --- Controls ---
  app::TControl wwIncrementalSearch1{"wwIncrementalSearch1"};
  app::TControl wwIncrementalSearch2{"wwIncrementalSearch2"};

  // --- Menus ---
  app::TMenuItem Transaction1{"Transaction1", "Transaction", "Alt+T"};
  app::TMenuItem Reconcile1{"Reconcile1", "Reconcile ", "Alt+R"};
  app::TMenuItem BankDate1{"BankDate1", "BankDate", ""};
  app::TMenuItem Delete1{"Delete1", "Delete", ""};
  app::TMenuItem Select1{"Select1", "Select", ""};
  app::TMenuItem SelectPayee1{"SelectPayee1", "Select Payee", ""};
  app::TMenuItem Selectcomment1{"Selectcomment1", "Select comment", ""};
  app::TMenuItem WriteRecord1{"WriteRecord1", "Write Record", "Alt+W"};
  app::TMenuItem ViewTable1{"ViewTable1", "View Table", ""};
  app::TMenuItem Optimize1{"Optimize1", "Optimize", ""};
  app::TMenuItem SetBookmark1{"SetBookmark1", "Set Bookmark", ""};
  app::TMenuItem GotoBookmark1{"GotoBookmark1", "Go to Bookmark", ""};
  app::TMenuItem AddtoTemp1{"AddtoTemp1", "Add to Temp", ""};
  app::TMenuItem NewTemp1{"NewTemp1", "New Temp", ""};
  app::TMenuItem FirstRecord1{"FirstRecord1", "First Record", ""};
  app::TMenuItem Flagged1{"Flagged1", "Flagged", ""};

  // --- Handlers ---
  void FormCreate();
  // An activation (skipped right after a dialog of the window's own).
  void FormActivate();
  void TitleClick(const std::string& Field);
  void Transaction1Click();
  void Reconcile1Click();
  void BankDate1Click();
  void Delete1Click();
  void Select1Click();
  void SelectPayee1Click();
  void Selectcomment1Click();
  // Print Table and View Table: "rec_no" stored first; the caller keeps the deactivation
  // handler detached while the viewer runs.
  void PrintTable1Click(app::TMenuItem& Item);
  void WriteRecord1Click();
  void Optimize1Click();
  void SetBookmark1Click();
  void GotoBookmark1Click();
  void AddtoTemp1Click(bool EmptyFirst);
  void FirstRecord1Click();
  void Flagged1Click();
  // The search boxes.
  void Search1Enter();
  void Search1Exit();
  void Search2Exit();
  void Search2Return();
  // Entering a grid column.
  void GridColEnter();
  void FormDeactivate();
  void FormClose();

  int SearchMode() const { return mode_; }
  bool DateMode() const { return dateMode_; }
  const std::string& FirstSearchField() const { return firstField_; }
  const std::string& SecondSearchField() const { return secondField_; }
  const std::string& FirstKey() const { return firstKey_; }
  const std::string& SecondKey() const { return secondKey_; }

 private:
  void ApplyMode(const TSearchMode& Mode, const std::string& Title);
  // Second box: an exact search for (first key, Text) by the date mode.
  void SearchSecond(const std::string& Text);
  // Asks Question; false when cancelled.
  static bool Ask(const std::string& Question, std::string& Answer);
  void HandOver(app::TMenuItem& Item, const std::string& Statement);
  void FlaggedHint();

  TCheckModule& module_;
  IChecksLineView& view_;
  TChecksLineHost host_;
  int mode_ = 1;
  bool dateMode_ = false;
  std::string firstField_ = "RecNo";
  std::string secondField_;
  std::string firstKey_;
  std::string secondKey_;
};

}  // namespace finance
