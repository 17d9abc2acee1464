/*
 * Links the data-aware widgets to the dataset and settings routines. The date-picker switches
 * change one bit of an option word that is read first and written back, so the other options
 * survive. A cancelled filter dialog is undone through ResetFilterDialog, and rich-text editors
 * reach the shared font routine through a small adapter.
 */
#include "app/common/db_controls.h"

#include <QTextCharFormat>

#include "app/common/listings.h"
#include "platform/gui/qt_text.h"

namespace app {

namespace {

// A rich-text editor as the settings' font target.
class TRichEditFont : public IFontTarget {
 public:
  explicit TRichEditFont(gui::TDBRichEdit& Editor) : editor_(Editor) {}
  bool HoldsText() override { return !editor_.document()->isEmpty(); }
  void SetFont(const std::string& Name, int32_t Size) override {
    QFont font(ToQString(Name), Size);
    // The hint matters when the named family is not installed: Qt then leans towards a monospaced
    // substitute, for the proportional setting as well.
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    editor_.setFont(font);
    editor_.document()->setDefaultFont(font);
  }

 private:
  gui::TDBRichEdit& editor_;
};

}  // namespace

void TwwRecordViewDialog::enable_date_picker(bool Flag) {
  app::enable_date_picker(*this, Flag);
}

void enable_date_picker(gui::TRecordViewDialog& Dialog, bool Flag) {
  uint32_t options = Dialog.Options();
  if (Flag) {
    options |= gui::TRecordViewDialog::kDatePickerOption;
  } else {
    options &= ~gui::TRecordViewDialog::kDatePickerOption;
  }
  Dialog.SetOptions(options);
}

void SetGridDatePicker(gui::TDBGrid& Grid, bool Flag) {
  uint32_t options = Grid.EditControlOptions();
  if (Flag) {
    options &= ~gui::TDBGrid::kDisableDatePicker;
  } else {
    options |= gui::TDBGrid::kDisableDatePicker;
  }
  Grid.SetEditControlOptions(options);
}

void ReattachGrid(gui::TDBGrid& Grid) {
  Grid.Reattach();
}

bool RunFilterDialog(gui::TFilterDialog& Dialog) {
  TDataSet* dataset = Dialog.DataSet();
  // Read before the dialog runs, because the cancel path applies an empty filter and then puts
  // this value back.
  bool filtered = dataset != nullptr && dataset->Filtered();
  if (Dialog.Execute()) return true;
  ResetFilterDialog(Dialog);
  if (dataset != nullptr) dataset->SetFiltered(filtered);
  return false;
}

void ResetFilterDialog(gui::TFilterDialog& Dialog) {
  Dialog.ClearFilter();
  Dialog.ApplyFilter();
}

bool FilterDialogActive(gui::TFilterDialog& Dialog) {
  return Dialog.FieldInfoCount() > 0;
}

void ClearRichEdit(gui::TDBRichEdit& Editor) {
  Editor.clear();
  // QTextEdit::clear can keep the current character format when the cursor is already at the
  // start, so bold could carry into new text.
  Editor.setCurrentCharFormat(QTextCharFormat());
}

void ApplyIniFontToRichEdits(QWidget& Form, bool Fixed) {
  for (gui::TDBRichEdit* editor : Form.findChildren<gui::TDBRichEdit*>()) {
    TRichEditFont target(*editor);
    ApplyIniFont(target, Fixed);
  }
}

void SearchActiveIndex(gui::TIncrementalSearch& Search, IStoreTable& Table) {
  // Table is captured by reference and must outlive the handler. The index name is read at each
  // search, so a later change of index counts.
  Search.OnFindNearest = [&Table](const std::string& Text) {
    if (Table.IndexName().empty()) return false;
    Table.FindNearest({Variant(Text)});
    return true;
  };
}

}  // namespace app
