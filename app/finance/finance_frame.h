// TFinanceFrameLogic: what the finance work area's grid windows (register, work table,
// accounts, future transactions, payees, currencies) share, without widgets: the skip-activation
// flag that lets a window's own modal dialog close without redoing the window's set-up, the
// caption and filter items of an activation, Clear Filter and the two kinds of filter dialog,
// Print Table, the field list, the Font item's hint, the date picker, the colours of grid titles
// and balance cells, and the closing steps the windows share.
//
// A window's logic owns one frame and fills its TFrameVariant with the ways the window differs.
// What only widgets can do goes through IFrameView; the main window through TFrameHost.
// The table is a stored table or the in-memory work table (exactly one of the two). Settings
// are read and written in the finance section of the application's settings file.
//
// Uses (does not own) the table, the view and the host's links, which outlive it.
// User-interface thread only; failures propagate to the caller (the Qt form hands them to the
// application's exception handler).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/store_datasets.h"
#include "app/shell/form_controls.h"

namespace app {
class TlumMemTable;
}

namespace finance {

// What only the window's widgets can do.
class IFrameView {
 public:
  virtual ~IFrameView() = default;
  // The window's filter dialog holds a condition on at least one field.
  virtual bool FilterDialogHasConditions() = 0;
  // The dialog kept on cancel: a cancel clears its conditions and puts the table's previous
  // filtering back. True on OK.
  virtual bool RunFilterDialogKept() = 0;
  // The plain dialog: shown, its answer returned.
  virtual bool ExecuteFilterDialog() = 0;
  // Clears the filter dialog's conditions and applies that (the dialog's filter goes).
  virtual void ResetFilterDialog() = 0;
  // The text viewer lists the window's grid.
  virtual void PrintGrid() = 0;
  // The drop-down date picker for date cells of the grid and the record view, on or off.
  virtual void SetDatePicker(bool On) = 0;
  // The field-list box shows Lines in front, or is hidden.
  virtual void ShowFieldList(const std::vector<std::string>& Lines) = 0;
  virtual void HideFieldList() = 0;
  // The grid repaints its titles (the highlighted one changed).
  virtual void RedrawTitles() = 0;
};

// What the frame needs of the main window. An empty link is skipped.
struct TFrameHost {
  // Shows the main window and brings it to the front.
  std::function<void()> ShowMainWindow;
  // The main window drops the window from its list of open child windows.
  std::function<void()> ForgetWindow;
  // The finance module's accounts filter dialog loses its conditions.
  std::function<void()> ClearAccountsFilterDialog;
};

// How one window differs from the others.
struct TFrameVariant {
  // The filter dialog kept on cancel (register, work table, accounts) or the plain one.
  bool FilterKeptOnCancel = true;
  // The skip-activation flag is set before the filter dialog runs.
  bool SkipBeforeFilterDialog = false;
  // "Filter Dialog" is checked when the dialog ended with OK (accounts) instead of when it
  // holds conditions.
  bool FilterCheckedOnOk = false;
  // Lines appended to the field list of Fields Defs.
  std::vector<std::string> FieldListTail;
  // Closing removes the table's filter inside a busy bracket.
  bool CloseClearsTableFilter = false;
  // Closing clears the accounts filter dialog's conditions.
  bool CloseClearsAccountsDialog = false;
  // The outside clearing (ClearFinanceFilterDialogs) also unfilters the table.
  bool OutsideClearUnfiltersTable = false;
  // The date picker's state is stored under "Date_Picker" (and read from it at creation,
  // DatePickerDefault when unset).
  bool DatePickerStored = true;
  bool DatePickerDefault = false;
  // The caption starts with this text (the work table's "Temp").
  std::string CaptionPrefix;
};

// A colour of the grid's painting.
struct TRgb {
  int R = 0;
  int G = 0;
  int B = 0;
  bool operator==(const TRgb&) const = default;
};

class TFinanceFrameLogic {
 public:
  static constexpr const char* kSection = "Checks_section";
  // The colour of the highlighted title, and the button face of the others.
  static constexpr TRgb kLime{0, 255, 0};
  static constexpr TRgb kButtonFace{240, 240, 240};
  static constexpr TRgb kRed{255, 0, 0};
  static constexpr TRgb kWhite{255, 255, 255};

  // A frame over a stored table or over the in-memory table.
  TFinanceFrameLogic(app::IStoreTable& Table, IFrameView& View, TFrameHost Host,
                     TFrameVariant Variant);
  TFinanceFrameLogic(app::TlumMemTable& Table, IFrameView& View, TFrameHost Host,
                     TFrameVariant Variant);
  TFinanceFrameLogic(const TFinanceFrameLogic&) = delete;
  TFinanceFrameLogic& operator=(const TFinanceFrameLogic&) = delete;

  // --- Items and controls the frame looks after ---
  app::TMenuItem ClearFilter1{"ClearFilter1", "Clear Filter", ""};
  app::TMenuItem FilterDialog1{"FilterDialog1", "Filter Dialog", ""};
  app::TMenuItem PrintTable1{"PrintTable1", "Print Table", ""};
  app::TMenuItem FieldsDefs1{"FieldsDefs1", "Fields Defs", ""};
  app::TMenuItem Font1{"Font1", "Font", ""};
  app::TMenuItem DateTimePicker1{"DateTimePicker1", "Use Date Time picker", ""};
  app::TControl MainButton{"MainButton"};
  // The field-list box (visible while shown).
  app::TControl Memo1{"Memo1"};

  // The window's caption.
  const std::string& Caption() const { return caption_; }

  // The skip-activation flag: set just before a modal dialog of the window's own opens.
  bool SkipActivation = false;
  // The field whose title is painted as the current order.
  const std::string& HighlightedTitle() const { return highlightedTitle_; }
  void SetHighlightedTitle(const std::string& Field);

  // The Font item's check from the setting Key (Default when unset) and its hint; the date
  // picker's state from its setting and applied.
  void Create(const std::string& FontKey, bool FontDefault);
  // The start of an activation: false (the flag cleared) when it is to be skipped; otherwise
  // "Filter Dialog", the caption and "Clear Filter" are set and the window's own set-up follows.
  bool Activate();
  // The caption and "Clear Filter" from the table's state.
  void ShowTableState();
  void ClearFilter1Click();
  void FilterDialog1Click();
  // The register stores its record number before; the caller detaches what must not run.
  void PrintTable1Click();
  void FieldsDefs1Click();
  // A click on the window hides the field list (UncheckFieldsDefs: the item too).
  void HideFieldList(bool UncheckFieldsDefs);
  // The Font item toggled and stored under "Ch_fi_Font", its hint renewed.
  void Font1Click();
  void FontHint();
  // The date-picker item toggled, applied and (when so) stored.
  void DateTimePicker1Click();
  void MainButtonClick();
  // The colour of a grid title, and of a Bal cell showing Text (Selected: highlighted); an
  // empty result for other cells keeps the grid's own colour.
  TRgb TitleColor(const std::string& Field) const;
  static bool BalanceCellColor(const std::string& Field, const std::string& Text, bool Selected,
                               TRgb& Color);
  // The shared closing steps, after the window's own.
  void CloseSteps();
  // The main window's outside clearing of the filter conditions.
  void ClearFilterDialogs();

 private:
  bool TableFiltered();
  TDataSet& DataSet();

  app::IStoreTable* table_ = nullptr;
  app::TlumMemTable* memTable_ = nullptr;
  IFrameView& view_;
  TFrameHost host_;
  TFrameVariant variant_;
  std::string caption_;
  std::string highlightedTitle_;
};

}  // namespace finance
