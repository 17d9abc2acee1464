// TDBGrid: the data-aware grid of the windows, a QTableView over a TDataSetGridModel.
//
// The view row and the current record follow each other; an edit in place goes to the current
// record and is posted when the user leaves the row (Escape cancels it). Typing into a cell puts
// the record into edit, and a post from elsewhere (the navigator, say) takes the text of the
// open cell first; a record moved or cancelled from elsewhere closes the cell unwritten, and a
// cell opened and left unchanged writes nothing (a date cell keeps its empty date). Date
// cells get a date editor unless the edit-control option kDisableDatePicker is set; Ctrl+Delete
// deletes the record after the user confirms, unless deleting is switched off (a window whose
// records are removed only through an operation of its own). A click on a column title reports the
// column's field; the title of one column can be highlighted; the button in the top left corner may
// carry a caption. Columns carry their title, width and read-only switch; Booleans (and "Y"/"N"
// texts) show as check boxes. The column layout is saved per form and grid in the settings file
// "wwdbgrid" of the application directory; an entry that cannot be read is skipped with a line in
// the activity log.
//
// Owned by its parent widget; it owns its model. The data source is not owned. User-interface
// thread only; failures in its handlers go to the application's exception handler.
#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/dataset_grid_model.h"

class QAbstractButton;

namespace gui {

class TDBGrid : public QTableView {
 public:
  // The edit-control option that turns the date editor off.
  static constexpr uint32_t kDisableDatePicker = 8;
  // The settings file of column layouts, in the application directory.
  static constexpr const char* kLayoutFileName = "wwdbgrid";

  explicit TDBGrid(QWidget* Parent = nullptr);
  ~TDBGrid() override;

  TDataSetGridModel& Model() const { return *model_; }
  TDataSource* DataSource() const { return model_->DataSource(); }
  void SetDataSource(TDataSource* Source);
  TDataSet* DataSet() const { return model_->DataSet(); }

  void SetColumns(const std::vector<TGridColumn>& Columns);
  const std::vector<TGridColumn>& ShownColumns() const { return model_->ShownColumns(); }

  uint32_t EditControlOptions() const { return editControlOptions_; }
  void SetEditControlOptions(uint32_t Value) { editControlOptions_ = Value; }
  bool DatePickerEnabled() const { return (editControlOptions_ & kDisableDatePicker) == 0; }

  // Rows as high as LineCount lines of text, word-wrapped (1: one line, no wrapping).
  void SetRowLines(int LineCount);

  // Highlights the title of the field's column (lime or fuchsia, say); an invalid colour
  // removes the highlight. Others, when valid, is the colour of every other title.
  void HighlightTitle(const std::string& FieldName, const QColor& Color,
                      const QColor& Others = QColor());

  // The text painted on the corner button (OnCornerClick), empty at first.
  const QString& CornerCaption() const { return cornerCaption_; }
  void SetCornerCaption(const QString& Caption);
  // The corner button, or null when the view has none.
  QAbstractButton* CornerButton() const { return cornerButton_; }

  // Detaches the grid from its data source and attaches it again, then shows it.
  void Reattach();

  // The text between the parts of a stored column (field, width, read-only, title); ";" unless
  // set.
  const std::string& LayoutDelimiter() const { return layoutDelimiter_; }
  void SetLayoutDelimiter(const std::string& Value) {
    layoutDelimiter_ = Value.empty() ? ";" : Value;
  }

  // The layout of the grid's columns, stored under "<Form>.<Grid>" in the layout file of
  // Directory. Loading applies the stored columns whose fields exist; nothing stored, or
  // nothing usable, keeps the columns as they are.
  void SaveLayout(const std::string& Directory, const std::string& FormName) const;
  void LoadLayout(const std::string& Directory, const std::string& FormName);

  // Asks, deletes the current record on Yes (the Ctrl+Delete key does this); nothing when
  // deleting is off.
  void DeleteCurrentRecord();
  bool AllowDelete() const { return allowDelete_; }
  void SetAllowDelete(bool Value) { allowDelete_ = Value; }

  // Writes the text of the open cell editor to its field when the editor is on the current
  // record and the user changed it since it opened or was last written; a value the field
  // refuses raises. The dataset asks for it before a post.
  void CommitEditor();

  std::function<void(TField* Field)> OnTitleButtonClick;
  std::function<void()> OnCornerClick;
  // Colours and bold of a cell; runs with the dataset on the cell's record.
  std::function<void(TField* Field, TGridCellStyle& Style)> OnCalcCellColors;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
  void closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) override;

 private:
  class TDelegate;
  friend class TDelegate;

  // The delegate's reports on the cell editor it made, changed by the user, or destroyed.
  void EditorOpened(QWidget* Editor, const QModelIndex& Index);
  void EditorChanged();
  void EditorClosed(QWidget* Editor);
  // Whether Editor holds a value of the user's to write to its field: an editor opened and left
  // unchanged has none (a date editor shows a date even over an empty field).
  bool EditorHoldsChange(const QWidget* Editor) const;
  void FollowDataSet(int Row);
  void ApplyWidths();

  TDataSetGridModel* model_;
  QAbstractButton* cornerButton_ = nullptr;
  QString cornerCaption_;
  uint32_t editControlOptions_ = 0;
  int rowLines_ = 1;
  bool allowDelete_ = true;
  bool following_ = false;
  bool resetting_ = false;
  std::string layoutDelimiter_ = ";";
  // The open cell editor and its cell, if any.
  QPointer<QWidget> editor_;
  QPersistentModelIndex editorIndex_;
  // The user changed the open editor since it opened or its value was last written.
  bool editorChanged_ = false;
};

}  // namespace gui
