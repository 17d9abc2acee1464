// The application's data-aware controls under the names its windows use, and the routines of
// the dataset utilities that take them: the record-view dialog's date-picker switch, the grid's
// date editor switch and reattaching, running, resetting and asking the filter dialog, clearing
// a rich-text editor, the fonts of a window's rich-text editors from the settings file, and an
// incremental search over a stored table's active index.
//
// The controls are the platform's Qt widgets (platform/gui) with no state of their own; the
// routines take the platform types, so that any of them serves. User-interface thread only.
#pragma once

#include <QWidget>

#include "app/common/store_datasets.h"
#include "platform/gui/dataset_grid.h"
#include "platform/gui/filter_dialog.h"
#include "platform/gui/incremental_search.h"
#include "platform/gui/record_view_dialog.h"
#include "platform/gui/rich_edit.h"

namespace app {

class TwwDBGrid : public gui::TDBGrid {
 public:
  using gui::TDBGrid::TDBGrid;
};

class TwwDBRichEdit : public gui::TDBRichEdit {
 public:
  using gui::TDBRichEdit::TDBRichEdit;
};

class TwwFilterDialog : public gui::TFilterDialog {
 public:
  using gui::TFilterDialog::TFilterDialog;
};

class TwwRecordViewDialog : public gui::TRecordViewDialog {
 public:
  using gui::TRecordViewDialog::TRecordViewDialog;
  // Sets (true) or clears the date-picker option, bit 13 (0x2000) of the options.
  void enable_date_picker(bool Flag);
};

void enable_date_picker(gui::TRecordViewDialog& Dialog, bool Flag);
// True clears, false sets the grid's edit-control option that turns the date editor off.
void SetGridDatePicker(gui::TDBGrid& Grid, bool Flag);
// Detaches the grid from its data source, attaches it again and shows it.
void ReattachGrid(gui::TDBGrid& Grid);
// Runs the dialog; when it is cancelled, its conditions are cleared and applied and the
// dataset's filtering switch is put back as it was before. The dialog's answer.
bool RunFilterDialog(gui::TFilterDialog& Dialog);
// Clears the dialog's conditions, then applies that.
void ResetFilterDialog(gui::TFilterDialog& Dialog);
// True when the dialog holds a condition on at least one field.
bool FilterDialogActive(gui::TFilterDialog& Dialog);
// Empties the editor, its character style back to the default (a bound memo is not changed).
void ClearRichEdit(gui::TDBRichEdit& Editor);
// The fixed or proportional font of the settings file on every rich-text editor of the window
// that holds no text.
void ApplyIniFontToRichEdits(QWidget& Form, bool Fixed);
// Makes the search go to the nearest key of the table's active index, when one is set (the
// primary index orders by record number, where a typed text means nothing).
void SearchActiveIndex(gui::TIncrementalSearch& Search, IStoreTable& Table);

}  // namespace app
