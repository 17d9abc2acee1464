/*
 * Gives the finance grid windows their common behaviour over one table, either stored or in
 * memory. The constructor used decides which of the two table pointers is set, and later methods
 * branch on that pointer. Create applies the stored settings once. After that, Activate and the
 * click handlers change the table or the view and bring the menu items, caption and hint into
 * line. The variant's switches select the steps that differ between windows, and CloseSteps undoes
 * the shared state at the end.
 */
#include "app/finance/finance_frame.h"

#include <memory>
#include <utility>

#include "app/common/listings.h"
#include "app/common/my_db_tables.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/settings_file.h"

namespace finance {

// Sets table_ and leaves memTable_ null, which is the test the other methods use to choose their
// branch. The captions and hints are set in both constructors, so a change to them belongs in
// both.
TFinanceFrameLogic::TFinanceFrameLogic(app::IStoreTable& Table, IFrameView& View, TFrameHost Host,
                                       TFrameVariant Variant)
    : table_(&Table), view_(View), host_(std::move(Host)), variant_(std::move(Variant)) {
  MainButton.SetCaption("Main");
  MainButton.SetHint("Go to the Main Form");
  Memo1.SetVisible(false);
  FieldsDefs1.SetHint("Display the field definitions of the table.");
}

TFinanceFrameLogic::TFinanceFrameLogic(app::TlumMemTable& Table, IFrameView& View,
                                       TFrameHost Host, TFrameVariant Variant)
    : memTable_(&Table), view_(View), host_(std::move(Host)), variant_(std::move(Variant)) {
  MainButton.SetCaption("Main");
  MainButton.SetHint("Go to the Main Form");
  Memo1.SetVisible(false);
  FieldsDefs1.SetHint("Display the field definitions of the table.");
}

// Falls back to memTable_ without a test, relying on the constructors having set exactly one
// pointer.
TDataSet& TFinanceFrameLogic::DataSet() {
  if (table_ != nullptr) return table_->DataSet();
  return *memTable_;
}

bool TFinanceFrameLogic::TableFiltered() { return DataSet().Filtered(); }

void TFinanceFrameLogic::SetHighlightedTitle(const std::string& Field) {
  highlightedTitle_ = Field;
  view_.RedrawTitles();
}

// Font1 must be checked before FontHint runs, because the hint is derived from the check. When the
// variant does not store the date picker, the settings file is not consulted and the default
// applies.
void TFinanceFrameLogic::Create(const std::string& FontKey, bool FontDefault) {
  const general::TMemIniFile& ini = *general::AppIni;
  Font1.SetChecked(ini.ReadBool(kSection, FontKey, FontDefault));
  FontHint();
  bool picker = variant_.DatePickerStored
                    ? ini.ReadBool(kSection, "Date_Picker", variant_.DatePickerDefault)
                    : variant_.DatePickerDefault;
  DateTimePicker1.SetChecked(picker);
  view_.SetDatePicker(picker);
}

// The flag is used up by the first activation that finds it set, so one set flag skips one
// activation. The skipped call leaves caption and items as they were.
bool TFinanceFrameLogic::Activate() {
  if (SkipActivation) {
    SkipActivation = false;
    return false;
  }
  FilterDialog1.SetChecked(view_.FilterDialogHasConditions());
  ShowTableState();
  return true;
}

void TFinanceFrameLogic::ShowTableState() {
  if (table_ != nullptr) {
    caption_ = variant_.CaptionPrefix + app::DescribeTable(*table_);
  } else {
    caption_ = variant_.CaptionPrefix + app::DescribeMemTable(*memTable_);
  }
  ClearFilter1.SetEnabled(TableFiltered());
}

void TFinanceFrameLogic::ClearFilter1Click() {
  if (table_ != nullptr) {
    app::ResetTableFilter(*table_);
  } else {
    app::ResetMemTableFilter(*memTable_);
  }
  // The item is disabled without asking the table again. A later ShowTableState enables it once
  // the table reports a filter.
  ClearFilter1.SetChecked(true);
  ClearFilter1.SetEnabled(false);
}

void TFinanceFrameLogic::FilterDialog1Click() {
  // The flag has to be set before the dialog runs, so that the activation following its close
  // finds it.
  if (variant_.SkipBeforeFilterDialog) SkipActivation = true;
  bool ok = variant_.FilterKeptOnCancel ? view_.RunFilterDialogKept() : view_.ExecuteFilterDialog();
  // The dialog's answer counts only with FilterCheckedOnOk. Otherwise a cancelled dialog that
  // still holds conditions leaves the item checked.
  FilterDialog1.SetChecked(variant_.FilterCheckedOnOk ? ok : view_.FilterDialogHasConditions());
  // Refreshed here because an activation skipped through the flag does not do it.
  ShowTableState();
}

void TFinanceFrameLogic::PrintTable1Click() {
  PrintTable1.SetChecked(true);
  view_.PrintGrid();
}

void TFinanceFrameLogic::FieldsDefs1Click() {
  // The toggle's result decides the direction: off hides the box and returns before any field
  // names are collected.
  if (!general::ToggleMenuItem(FieldsDefs1)) {
    Memo1.SetVisible(false);
    view_.HideFieldList();
    return;
  }
  std::vector<std::string> lines;
  if (table_ != nullptr) {
    std::unique_ptr<general::TMyStringList> list = app::StructureToList(*table_);
    for (int32_t i = 0; i < list->Count(); ++i) lines.push_back(list->Strings(i));
  } else {
    TDataSet& data = *memTable_;
    for (int32_t i = 0; i < data.FieldCount(); ++i) lines.push_back(data.Fields()[i]->FieldName());
  }
  lines.insert(lines.end(), variant_.FieldListTail.begin(), variant_.FieldListTail.end());
  Memo1.SetVisible(true);
  view_.ShowFieldList(lines);
}

void TFinanceFrameLogic::HideFieldList(bool UncheckFieldsDefs) {
  Memo1.SetVisible(false);
  view_.HideFieldList();
  if (UncheckFieldsDefs) FieldsDefs1.SetChecked(false);
}

void TFinanceFrameLogic::Font1Click() {
  bool fixed = general::ToggleMenuItem(Font1);
  general::AppIni->WriteBool(kSection, "Ch_fi_Font", fixed);
  FontHint();
}

void TFinanceFrameLogic::FontHint() {
  Font1.SetHint(app::TMainForm1::FontMenuHintText(Font1.Checked()));
}

void TFinanceFrameLogic::DateTimePicker1Click() {
  bool on = general::ToggleMenuItem(DateTimePicker1);
  if (variant_.DatePickerStored) general::AppIni->WriteBool(kSection, "Date_Picker", on);
  view_.SetDatePicker(on);
}

void TFinanceFrameLogic::MainButtonClick() {
  if (host_.ShowMainWindow) host_.ShowMainWindow();
}

TRgb TFinanceFrameLogic::TitleColor(const std::string& Field) const {
  // The test for an empty highlight keeps a column without a field name from matching when no
  // title is highlighted.
  return !highlightedTitle_.empty() && Field == highlightedTitle_ ? kLime : kButtonFace;
}

bool TFinanceFrameLogic::BalanceCellColor(const std::string& Field, const std::string& Text,
                                          bool Selected, TRgb& Color) {
  // The test looks for a minus sign anywhere in the text and parses no number. For "Bal" with
  // "-12.50" the colour is red, or white when selected, and the result is true. With "12.50" the
  // result is false and Color is left untouched.
  if (Field != "Bal" || Text.find('-') == std::string::npos) return false;
  Color = Selected ? kWhite : kRed;
  return true;
}

void TFinanceFrameLogic::CloseSteps() {
  // Cleared directly instead of through SetHighlightedTitle, so the closing window is not asked to
  // repaint its titles.
  highlightedTitle_.clear();
  if (host_.ForgetWindow) host_.ForgetWindow();
  if (variant_.CloseClearsTableFilter) {
    TDataSet& data = DataSet();
    app::SetDataSetBusy(data, false);
    if (table_ != nullptr) {
      app::ClearTableFilter(*table_);
    } else {
      app::ClearMemTableFilter(*memTable_);
    }
    app::SetDataSetBusy(data, true);
  }
  if (variant_.CloseClearsAccountsDialog && host_.ClearAccountsFilterDialog) {
    host_.ClearAccountsFilterDialog();
  }
}

void TFinanceFrameLogic::ClearFilterDialogs() {
  view_.ResetFilterDialog();
  // The dialog's conditions are reset in either case; only variants with this switch also lose the
  // filter set on the table itself.
  if (!variant_.OutsideClearUnfiltersTable) return;
  if (table_ != nullptr) {
    app::ClearTableFilter(*table_);
  } else {
    app::ClearMemTableFilter(*memTable_);
  }
}

}  // namespace finance
