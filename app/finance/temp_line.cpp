/*
 * Drives the work-table window without widgets: handlers change controls and menu items, call the
 * finance module for the data work and reach the grids, dialogs and main window through host
 * links. FormCreate sets the starting state, and FormActivate then chooses between statement mode
 * and normal use from the main window's reconcile item. In statement mode the Done button leads
 * through reconciling to saving; otherwise title clicks give statistics. Title clicks in the
 * sorted grid sort it, with the highlighted title and descending_ as shared state. FormDeactivate
 * and FormClose store the current record number and release the reconcile item.
 */
#include "app/finance/temp_line.h"

#include <filesystem>
#include <utility>

#include "app/common/my_db_tables.h"
#include "app/finance/check_module.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

namespace finance {

namespace {

constexpr const char* kSection = TFinanceFrameLogic::kSection;

TFrameVariant WorkTableVariant() {
  TFrameVariant variant;
  variant.FilterKeptOnCancel = true;
  variant.SkipBeforeFilterDialog = true;
  variant.OutsideClearUnfiltersTable = true;
  variant.CloseClearsAccountsDialog = true;
  variant.DatePickerStored = true;
  // Agrees with the default of true that DateButtonClick uses when no Date_Picker setting is
  // stored.
  variant.DatePickerDefault = true;
  variant.CaptionPrefix = "Temp ";
  return variant;
}

// Decides which columns can give a statistic; a title click on another type, such as text or a
// date, is ignored unless Replace1 is checked.
bool NumericField(TFieldType Type) {
  return Type == ftSmallint || Type == ftInteger || Type == ftWord || Type == ftFloat ||
         Type == ftCurrency || Type == ftBCD;
}

std::string FolderOf(const std::string& File) {
  return std::filesystem::path(File).parent_path().string();
}

}  // namespace

// Frame is declared before host_, so it takes Host.Frame before Host is moved from. Changing the
// order of those members would give the frame an emptied host.
TTempLineLogic::TTempLineLogic(TCheckModule& Module, IFrameView& View, TTempLineHost Host)
    : Frame(*Module.lumTemp, View, Host.Frame, WorkTableVariant()),
      module_(Module),
      view_(View),
      host_(std::move(Host)) {
  SqlLabel.SetHint("Query used to populate the table");
  CheckLabel.SetCaption(kCheckLabel);
  DoneButton.SetCaption("Done");
  CloseButton.SetCaption("Close");
  CloseButton.SetHint("Go to the Main Form");
  DateButton.SetCaption("Date");
  DateButton.SetHint("Set or cancel the date time picker");
  SortButton.SetCaption("Sort");
  SortButton.SetHint("View the records sorted as you wish, by clicking on a title.");
  Select1.SetHint("Select * from Temp where ... order by dates");
  UpdateAdvance1.SetHint("Updates Advance from this table");
  UpdateChecks1.SetHint("Updates Checks from this table");
  Frame.DateTimePicker1.SetCaption("DateTimePicker");
  Frame.PrintTable1.SetHint("View the table display and optionally print");
  PrintMoney1.SetHint("Print money part of each record");
  EmptyTable1.SetHint("Empty the temp table");
  Save1.SetHint("Saves this memory table to the disk table Temp");
  SaveAs1.SetHint("Save table. E.g., for a tax report");
  Restore1.SetHint("Restores temp table from another location");
  RestorefromTemp1.SetHint("Restores the memory table from the disk table Temp");
  WriteRecord1.SetHint("Write the record to the clipboard");
  PrimaryIndex1.SetHint("If checked, primary index is used.");
  PrimaryIndex1.SetChecked(true);
  ViewSort1.SetHint("View the Sorted table");
  DBchecked1.SetHint("If checked, db_checked items are shown when View Sort");
  DBchecked1.SetChecked(true);
  ThisStatement1.SetHint("If checked, only this statement shown when View Sort");
  Sum1.SetHint("If checked, click on a numeric field to find the sum.");
  Min1.SetHint("If checked, it get the min of the variables of the selected field");
  Max1.SetHint("If checked, it get the max of the variables of the selected field");
  Avg1.SetHint("If checked, it get the average of the non-zero variables of the selected field");
  Count1.SetHint("If checked, it get the count of the non-zero variables of the selected field");
  Replace1.SetHint("Replace all records with the value of this field.");
  // ShowStatistic relies on this grouping: it acts on the first checked item it finds, so two
  // checked items would hide one of them.
  app::TMenuItem::MakeRadioGroup({&Sum1, &Min1, &Max1, &Avg1, &Count1, &Replace1});
}

void TTempLineLogic::SetPanel(int Number, const std::string& Text) {
  // Panels are numbered from 1, so panel 4 is index 3. Numbers outside 1 to 4 make at() throw; 0
  // does so as well, because -1 becomes a huge size_t.
  panels_.at(static_cast<size_t>(Number - 1)) = Text;
}

// Looks at the current record, not only at the table: a closed or empty table counts as no rows,
// and so does a record whose RecNo is null or 0.
bool TTempLineLogic::HasRows() {
  TDataSet& temp = *module_.lumTemp;
  if (!temp.Active() || temp.IsEmpty()) return false;
  TField* recNo = temp.FieldByName("RecNo");
  return !recNo->IsNull() && recNo->AsInteger() != 0;
}

void TTempLineLogic::SetUpdateItems() {
  const bool rows = HasRows() && module_.TempHoldsRegisterRows();
  const std::string statement = LowerCase(module_.TempSelect);
  // The statement text decides the target. One that names only advance enables only Update
  // Advance, one that names both tables enables both, and one that names neither falls back to
  // Update Checks. Without register rows both stay disabled.
  UpdateAdvance1.SetEnabled(rows && statement.find("advance") != std::string::npos);
  UpdateChecks1.SetEnabled(rows && (statement.find("checks") != std::string::npos ||
                                    !UpdateAdvance1.Enabled()));
}

void TTempLineLogic::FormCreate() {
  SortButton.SetVisible(false);
  descending_ = false;
  Reconcile1.SetEnabled(false);
  // Until an activation has gone through, FormDeactivate has nothing to undo and must not write a
  // record number.
  deactivationAttached_ = false;
  Frame.SkipActivation = false;
  Frame.SetHighlightedTitle("");
  tableFolder_ = general::AppIni->ReadString(kSection, "temp_save", general::AppDir);
  Frame.Create("Ch_fi_Font", true);
  SetDatePicker(Frame.DateTimePicker1.Checked());
  SqlLabel.SetCaption(module_.TempSelect);
  CheckLabel.SetCaption(kCheckLabel);
  SetUpdateItems();
  // The click handler toggles the item, so the starting index follows from one toggle of the
  // checked state set in the constructor.
  PrimaryIndex1Click();
  // The window shows register rows: the column statistics read as money.
  general::WorkFlag2 = true;
}

void TTempLineLogic::FormActivate() {
  // When the frame declines the activation, the mode, the buttons and the deactivation mark all
  // stay as they were.
  if (!Frame.Activate()) return;
  deactivationAttached_ = true;
  statementMode_ = host_.ReconcileChecked && host_.ReconcileChecked();
  // Done and Close are never both shown here: statement mode leaves by way of Done, and the menus
  // that could change or replace the rows are disabled meanwhile.
  DoneButton.SetVisible(statementMode_);
  CheckLabel.SetVisible(statementMode_);
  CloseButton.SetVisible(!statementMode_);
  Operations1.SetEnabled(!statementMode_);
  Misc1.SetEnabled(!statementMode_);
  Sums1.SetEnabled(!statementMode_);
}

void TTempLineLogic::DoneButtonClick() {
  if (host_.AttachMainGrid) host_.AttachMainGrid(false);
  // The caption is the state of this two-step button. With "Done" a press reconciles and turns the
  // caption to "Save"; with "Save" the next press writes the rows to Checks, attaches the grid
  // again and closes the window.
  if (DoneButton.Caption() == "Save") {
    module_.UpdateFromTemp(false);
    if (host_.AttachMainGrid) host_.AttachMainGrid(true);
    if (host_.CloseWindow) host_.CloseWindow();
    return;
  }
  DoneButton.SetCaption("Save");
  general::SetHourglass(false);
  CheckLabel.SetVisible(false);
  // A reconciliation stopped at the balance question, or failed, leaves the window as it was
  // before the press: the next press checks the balances again instead of saving unchecked.
  auto unfinished = [this] {
    DoneButton.SetCaption("Done");
    CheckLabel.SetVisible(true);
    if (host_.AttachMainGrid) host_.AttachMainGrid(true);
    general::SetHourglass(true);
  };
  bool finished = false;
  try {
    finished = module_.FinishReconcile();
  } catch (...) {
    unfinished();
    // The window is put back first, and the failure still reaches the caller.
    throw;
  }
  if (!finished) {
    unfinished();
    return;
  }
  const TTransactionState& trans = module_.Trans;
  // Stock accounts count in thousandths, so 12.5 reads 12.500; other accounts are shown as
  // currency with two decimals.
  auto number = [&trans](double Value) {
    return trans.StockAccount ? FloatToStrF(Value, ffFixed, 15, 3)
                              : FloatToStrF(Value, ffCurrency, 15, 2);
  };
  const double balance = module_.StatClosing.ToDouble();
  SetPanel(1, "Total withd = " + number(trans.WithdAmount.ToDouble()));
  SetPanel(2, "Total dep = " + number(trans.DepAmount.ToDouble()));
  SetPanel(3, "Balance = " + number(balance));
  // The clipboard gets the plain number without a currency sign, so that it can be pasted into a
  // calculation: 1234.5 is copied with two decimals and no grouping.
  general::ClipboardSetText(FloatToStrF(balance, ffFixed, 15, 2));
  SetPanel(4, module_.ItemCount + " items");
  SqlLabel.SetCaption(module_.TempSelect);
  // FormActivate hid Close for statement mode; once the statement is stamped the user may leave
  // without saving, or go on to the sorted view.
  CloseButton.SetVisible(true);
  SortButton.SetVisible(true);
  Reconcile1.SetEnabled(true);
  if (host_.AttachMainGrid) host_.AttachMainGrid(true);
  general::SetHourglass(true);
}

TRgb TTempLineLogic::TitleColor(const std::string& Field) const {
  // An empty highlighted title means that no title is marked, so an empty Field must not match it
  // and turn fuchsia.
  if (!Frame.HighlightedTitle().empty() && Field == Frame.HighlightedTitle() && descending_) {
    return kFuchsia;
  }
  return Frame.TitleColor(Field);
}

bool TTempLineLogic::DatesCellColor(bool Sorted, const std::string& Field, TDateTime RowStatDate,
                                    TRgb& Color) const {
  if (Field != "Dates" || (!Sorted && !statementMode_)) return false;
  // Only a later date is marked: a row stamped with the current statement's own date keeps the
  // grid's colour, and Color is left untouched on every false return.
  if (RowStatDate <= module_.Trans.StatDate) return false;
  Color = kYellow;
  return true;
}

void TTempLineLogic::ShowStatistic(const std::string& Field) {
  struct TChoice {
    app::TMenuItem* Item;
    const char* Aggregate;
  };
  for (const TChoice& choice : {TChoice{&Sum1, "Sum"}, TChoice{&Avg1, "Avg"},
                                TChoice{&Count1, "Count"}, TChoice{&Min1, "Min"},
                                TChoice{&Max1, "Max"}}) {
    if (!choice.Item->Checked()) continue;
    // The panel's present text goes in as the starting value, so it stays on show if the aggregate
    // does not change it.
    std::string text = Panel(1);
    module_.AggregateTempField(choice.Aggregate, Field, text);
    SetPanel(1, text);
    return;
  }
  if (Replace1.Checked()) module_.ReplaceTempColumn(Field);
}

void TTempLineLogic::TitleButtonClick(bool Sorted, const std::string& Field) {
  // In statement mode a main grid title does nothing, since clicks there belong to checking items
  // off. Otherwise the click goes on to the statistic below.
  if (!Sorted) {
    if (statementMode_) return;
  } else if (!Sum1.Checked() || !sortedShown_) {
    // The sorted grid sorts on its titles unless a statistic was chosen for it.
    descending_ = Field == Frame.HighlightedTitle() ? !descending_ : false;
    Frame.SetHighlightedTitle(Field);
    memtable::TlumMemTableCompareOptions options;
    if (descending_) options.Include(memtable::mtcoDescending);
    module_.lumTempSort->SortOn(Field, options);
    return;
  }
  TField* field = module_.lumTemp->FindField(Field);
  if (field == nullptr) return;
  // Replace works on a column of any type, while the statistics need numbers.
  if (!Replace1.Checked() && !NumericField(field->DataType())) return;
  Frame.SetHighlightedTitle(Field);
  ShowStatistic(Field);
}

void TTempLineLogic::ViewSort1Click() {
  Frame.SetHighlightedTitle("");
  DoneButton.SetVisible(false);
  // With the title and direction cleared, the first title click in the new view sorts ascending.
  descending_ = false;
  SortButton.SetVisible(true);
  module_.BuildSortedView();
  Sums1.SetEnabled(true);
  general::BeepUnlessQuiet();
  sortedShown_ = true;
  if (host_.ShowGrid) host_.ShowGrid("sorted");
}

void TTempLineLogic::DBchecked1Click() {
  // Only the module's flag changes here; a sorted grid already on show is not rebuilt by this
  // click.
  module_.AllRows = general::ToggleMenuItem(DBchecked1);
}

void TTempLineLogic::ThisStatement1Click() {
  module_.ThisStatement = general::ToggleMenuItem(ThisStatement1);
}

void TTempLineLogic::SumsItemClick(app::TMenuItem& Item) { general::ToggleMenuItem(Item); }

void TTempLineLogic::UpdateChecks1Click() {
  if (!general::Confirm("Update checks table?")) return;
  UpdateChecks1.SetChecked(true);
  general::SetHourglass(false);
  module_.UpdateFromTemp(false);
  SetPanel(1, "Checks updated");
  general::SetHourglass(true);
}

void TTempLineLogic::UpdateAdvance1Click() {
  UpdateAdvance1.SetChecked(true);
  general::SetHourglass(false);
  // The argument picks the target table: true writes to Advance, false to Checks, as the Save
  // press in DoneButtonClick also does.
  module_.UpdateFromTemp(true);
  SetPanel(1, "Advance updated");
  general::SetHourglass(true);
}

void TTempLineLogic::EmptyTable1Click() {
  if (!general::Confirm("Empty the temp table?")) return;
  app::EmptyMemTable(*module_.lumTemp);
  // An empty table has nothing to write back, so both items go off, just as SetUpdateItems would
  // leave them.
  UpdateAdvance1.SetEnabled(false);
  UpdateChecks1.SetEnabled(false);
}

// Keeps the stored setting, the view and both hints in step. The menu item's check mark is the
// caller's part: DateTimePicker1Click toggles it, and DateButtonClick sets it.
void TTempLineLogic::SetDatePicker(bool On) {
  general::AppIni->WriteBool(kSection, "Date_Picker", On);
  view_.SetDatePicker(On);
  const std::string hint =
      std::string("Change date time picker. ") + (On ? "Is enabled" : "Is not enabled");
  DateButton.SetHint(hint);
  Frame.DateTimePicker1.SetHint(hint);
}

void TTempLineLogic::DateTimePicker1Click() {
  SetDatePicker(general::ToggleMenuItem(Frame.DateTimePicker1));
}

void TTempLineLogic::DateButtonClick() {
  // Starts from the stored setting, not from the menu item: a stored true gives false, which
  // unchecks the item and makes the hints end in "Is not enabled".
  const bool on = !general::AppIni->ReadBool(kSection, "Date_Picker", true);
  Frame.DateTimePicker1.SetChecked(on);
  SetDatePicker(on);
}

void TTempLineLogic::Select1Click() {
  std::string answer = general::WorkText;
  if (!general::InputLine("Give where for select * from Temp where...", "", answer)) return;
  Select1.SetChecked(true);
  // An answer of recno > 5 gives SELECT * FROM TEMP WHERE RECNO > 5 ORDER BY DATES. This method
  // only sets the text and does not open the query.
  module_.DataSetQueryTemp->SQL().SetText(
      UpperCase("Select * from Temp where " + answer + " order by dates"));
}

void TTempLineLogic::PrintMoney1Click() {
  TDataSet& money = *module_.DataSetQueryMoney;
  // Closing and opening again makes the query run anew, so the listing reflects the table as it is
  // now. An empty result leaves the present grid on show and prints nothing.
  money.Close();
  money.Open();
  if (money.IsEmpty()) return;
  if (host_.ShowGrid) host_.ShowGrid("money");
  if (host_.PrintMoneyGrid) host_.PrintMoneyGrid();
}

void TTempLineLogic::MoneyGridButtonClick() {
  if (host_.ShowGrid) host_.ShowGrid("main");
}

void TTempLineLogic::Createcsvfile1Click() {
  std::string file;
  const std::string folder = general::AppIni->ReadString(kSection, "SaveDialog", general::AppDir);
  // A missing dialog link counts as a cancelled dialog: nothing is written and the stored folder
  // stays.
  if (!host_.CsvDialog || !host_.CsvDialog(folder, file)) return;
  general::SetHourglass(false);
  general::AppIni->WriteString(kSection, "SaveDialog", FolderOf(file));
  bool written = false;
  try {
    written = module_.WriteTempCsv(file);
  } catch (...) {
    general::SetHourglass(true);
    throw;
  }
  Createcsvfile1.SetChecked(written);
  if (written) {
    if (host_.ShowStatus) host_.ShowStatus("File created! " + file);
  } else if (host_.ClearStatus2) {
    host_.ClearStatus2();
  }
  general::SetHourglass(true);
}

void TTempLineLogic::Save1Click() {
  module_.SaveTempTable();
  Save1.SetChecked(true);
}

void TTempLineLogic::TableFileClick(bool Save) {
  // Set before the dialog opens, because its closing can activate the window again, and that must
  // not redo the set-up.
  Frame.SkipActivation = true;
  std::string file;
  if (!host_.TableDialog || !host_.TableDialog(Save, tableFolder_, file)) return;
  // Save As and Restore share this folder, and FormCreate reads it back from the same setting in
  // the next window.
  tableFolder_ = FolderOf(file);
  general::AppIni->WriteString(kSection, "temp_save", tableFolder_);
  if (Save) {
    module_.SaveTempTableAs(file);
    SaveAs1.SetChecked(true);
  } else {
    module_.RestoreTempTableFrom(file);
    Restore1.SetChecked(true);
  }
}

void TTempLineLogic::RestorefromTemp1Click() {
  RestorefromTemp1.SetChecked(true);
  module_.LoadTempFromTempTable();
}

void TTempLineLogic::WriteRecord1Click() { module_.CopyTempRecordLine(); }

void TTempLineLogic::PrimaryIndex1Click() {
  module_.lumTemp->SetIndexName(general::ToggleMenuItem(PrimaryIndex1) ? "RecNox" : "");
}

void TTempLineLogic::RecordViewOpening() {
  // Brings the main window's reconcile item in line with this window's mode before the record view
  // takes over.
  if (host_.SetReconcile) host_.SetReconcile(statementMode_);
  Frame.SkipActivation = true;
}

void TTempLineLogic::FormDeactivate() {
  if (!deactivationAttached_) return;
  // Cleared before the work, so that a hide followed by a close stores the record number once; the
  // next accepted activation sets it again.
  deactivationAttached_ = false;
  if (HasRows()) {
    module_.RegisterRecNo = module_.lumTemp->FieldByName("RecNo")->AsInteger();
    general::AppIni->WriteInteger(kSection, "rec_no", module_.RegisterRecNo);
  }
  if (host_.SetReconcile) host_.SetReconcile(false);
}

void TTempLineLogic::FormClose() {
  // Goes first, while the current record can still be read for the stored record number.
  FormDeactivate();
  Frame.SetHighlightedTitle("");
  // The index is put back whatever PrimaryIndex1 says, so the module's table does not keep this
  // window's choice.
  module_.lumTemp->SetIndexName("RecNox");
  app::EmptyMemTable(*module_.lumTempSort);
  // Needed although FormDeactivate does it too, because that method returns early when the window
  // was already deactivated.
  if (host_.SetReconcile) host_.SetReconcile(false);
  Frame.CloseSteps();
}

}  // namespace finance
