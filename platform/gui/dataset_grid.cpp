#include "platform/gui/dataset_grid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <algorithm>

#include "general/activity_log.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/typed_input.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/ini_file.h"
#include "platform/rtl/numbers.h"
#include "platform/ui/ui.h"

namespace gui {

namespace {

// Pixels a column has beyond its characters: the cell's margins.
constexpr int kCellPadding = 12;
// Pixels on either side of the corner button's caption.
constexpr int kCornerMargin = 5;

// The width of a character of a column's text: the font's average, or a digit's when wider (the
// grids show numbers and dates, whose digits are wider than the average letter of many fonts).
int CharWidth(const QFontMetrics& Metrics) {
  return std::max({1, Metrics.averageCharWidth(), Metrics.horizontalAdvance(QLatin1Char('0'))});
}

bool IsDateField(TField* Field) {
  return Field != nullptr && (Field->DataType() == ftDate || Field->DataType() == ftDateTime);
}

std::string LayoutSection(const std::string& FormName, const std::string& GridName) {
  return FormName + "." + GridName;
}

std::string LayoutFile(const std::string& Directory) {
  return Directory + "/" + TDBGrid::kLayoutFileName;
}

}  // namespace

namespace {

// The line a cell editor is typed into: a line editor's own, or a date editor's.
QLineEdit* TypedLine(QWidget* Editor) {
  if (auto* entry = dynamic_cast<TDateEntry*>(Editor)) return entry->lineEdit();
  return qobject_cast<QLineEdit*>(Editor);
}

}  // namespace

// Date cells get a date editor with a calendar, unless the grid turned it off. The grid learns of
// each editor made, changed by the user and destroyed.
class TDBGrid::TDelegate : public QStyledItemDelegate {
 public:
  explicit TDelegate(TDBGrid& Grid) : QStyledItemDelegate(&Grid), grid_(Grid) {}

  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                        const QModelIndex& Index) const override {
    QWidget* editor = nullptr;
    TField* field = grid_.Model().ColumnField(Index.column());
    if (grid_.DatePickerEnabled() && IsDateField(field)) {
      // Typed freely like any cell, with a calendar to pick a day from.
      auto* entry = new TDateEntry(Parent);
      entry->setDisplayFormat(ToQString(CurrentFormatSettings()->ShortDateFormat));
      connect(entry->lineEdit(), &QLineEdit::textEdited, &grid_, [this] { grid_.EditorChanged(); });
      entry->OnCalendarClicked = [this](const QDate&) { grid_.EditorChanged(); };
      editor = entry;
    } else {
      editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
      // A text cell takes no more characters than its field holds (posting the row would cut
      // the rest off without a word) and shows how many it has; a date or amount cell keeps what
      // is typed, and setModelData refuses what is no date or number.
      if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        if (field != nullptr) PrepareFieldEditor(*line, *field);
        connect(line, &QLineEdit::textEdited, &grid_, [this] { grid_.EditorChanged(); });
      }
    }
    if (editor != nullptr) grid_.EditorOpened(editor, Index);
    return editor;
  }

  void destroyEditor(QWidget* Editor, const QModelIndex& Index) const override {
    grid_.EditorClosed(Editor);
    QStyledItemDelegate::destroyEditor(Editor, Index);
  }

  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
    if (auto* entry = dynamic_cast<TDateEntry*>(Editor)) {
      TField* field = grid_.Model().ColumnField(Index.column());
      if (field != nullptr && !field->IsNull()) {
        uint16_t year = 0, month = 0, day = 0;
        DecodeDate(field->AsDateTime(), year, month, day);
        entry->setDate(QDate(year, month, day), false);
      } else {
        entry->lineEdit()->clear();
      }
      return;
    }
    QStyledItemDelegate::setEditorData(Editor, Index);
  }

  void setModelData(QWidget* Editor, QAbstractItemModel* Model,
                    const QModelIndex& Index) const override {
    // An editor the user left unchanged writes nothing, and puts no record into edit.
    if (!grid_.EditorHoldsChange(Editor)) return;
    // A text that is no date or number is refused with the text as typed; the cell keeps its
    // value, and nothing else is written in its place.
    TField* field = grid_.Model().ColumnField(Index.column());
    QLineEdit* line = TypedLine(Editor);
    if (field != nullptr && line != nullptr) {
      const std::string refusal = FieldTextRefusal(*field, FromQString(line->text()));
      if (!refusal.empty()) {
        // Told once the editor has closed, and once however often the editor is committed.
        if (line->property("refusedText").toString() != line->text()) {
          line->setProperty("refusedText", line->text());
          QMetaObject::invokeMethod(
              &grid_, [refusal] { Ui().MessageDlg(refusal, mtError, MsgDlgButton(mbOK)); },
              Qt::QueuedConnection);
        }
        return;
      }
    }
    if (auto* entry = dynamic_cast<TDateEntry*>(Editor)) {
      // A date and time keeps its time: the day alone goes to the model.
      TDateTime day = 0;
      if (field != nullptr && field->DataType() == ftDateTime &&
          TryStrToTypedDate(FromQString(entry->text()), day)) {
        uint16_t year = 0, month = 0, date = 0;
        DecodeDate(day, year, month, date);
        Model->setData(Index, QDate(year, month, date), Qt::EditRole);
        return;
      }
      Model->setData(Index, entry->text(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(Editor, Model, Index);
  }

  // The value the editor holds, as setModelData would write it.
  static QVariant EditorValue(QWidget* Editor) {
    if (auto* entry = dynamic_cast<TDateEntry*>(Editor)) return entry->text();
    const QByteArray name = Editor->metaObject()->userProperty().name();
    return name.isEmpty() ? QVariant() : Editor->property(name.constData());
  }

  // Puts Value back into the editor, as EditorValue reads it.
  static void SetEditorValue(QWidget* Editor, const QVariant& Value) {
    if (auto* entry = dynamic_cast<TDateEntry*>(Editor)) {
      entry->lineEdit()->setText(Value.toString());
      return;
    }
    const QByteArray name = Editor->metaObject()->userProperty().name();
    if (!name.isEmpty()) Editor->setProperty(name.constData(), Value);
  }

 private:
  TDBGrid& grid_;
};

TDBGrid::TDBGrid(QWidget* Parent) : QTableView(Parent), model_(new TDataSetGridModel(this)) {
  setModel(model_);
  setItemDelegate(new TDelegate(*this));
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setWordWrap(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setSectionsClickable(true);
  model_->OnCurrentRowChanged = [this](int Row) { FollowDataSet(Row); };
  model_->OnUpdateData = [this] { CommitEditor(); };
  model_->OnCalcCellColors = [this](TField* Field, TGridCellStyle& Style) {
    if (OnCalcCellColors) OnCalcCellColors(Field, Style);
  };
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, Guarded([this](int Section) {
            if (OnTitleButtonClick) OnTitleButtonClick(model_->ColumnField(Section));
          }));
  cornerButton_ = findChild<QAbstractButton*>();
  if (auto* corner = cornerButton_) {
    // The view's own corner paints no text: the caption is painted here.
    corner->installEventFilter(this);
    connect(corner, &QAbstractButton::clicked, this, Guarded([this](bool) {
              if (OnCornerClick) OnCornerClick();
            }));
  }
  // While the model resets, the view drops its current cell and its editors; the focus the
  // editor gives back makes the view pick its first cell, which is no move of the user's. The
  // current record's row is shown once the reset is done.
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { resetting_ = true; });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    resetting_ = false;
    ApplyWidths();
  });
}

TDBGrid::~TDBGrid() {
  model_->OnCurrentRowChanged = nullptr;
  model_->OnUpdateData = nullptr;
  model_->SetDataSource(nullptr);
}

void TDBGrid::SetCornerCaption(const QString& Caption) {
  cornerCaption_ = Caption;
  // The row indicators' column keeps the caption's width even while the grid has no row, so
  // that the corner button can be seen and clicked.
  verticalHeader()->setMinimumWidth(
      Caption.isEmpty() ? 0 : fontMetrics().horizontalAdvance(Caption) + 2 * kCornerMargin);
  if (cornerButton_ != nullptr) cornerButton_->update();
}

bool TDBGrid::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == cornerButton_ && Event->type() == QEvent::Paint && !cornerCaption_.isEmpty()) {
    QStyleOptionHeader option;
    option.initFrom(cornerButton_);
    option.rect = cornerButton_->rect();
    option.position = QStyleOptionHeader::OnlyOneSection;
    option.state |= cornerButton_->isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    option.text = cornerCaption_;
    option.textAlignment = Qt::AlignCenter;
    QPainter painter(cornerButton_);
    cornerButton_->style()->drawControl(QStyle::CE_Header, &option, &painter, cornerButton_);
    return true;
  }
  return QTableView::eventFilter(Watched, Event);
}

void TDBGrid::SetDataSource(TDataSource* Source) {
  model_->SetDataSource(Source);
}

void TDBGrid::SetColumns(const std::vector<TGridColumn>& Columns) {
  model_->SetColumns(Columns);
}

void TDBGrid::ApplyWidths() {
  const auto& columns = model_->ShownColumns();
  const int charWidth = CharWidth(fontMetrics());
  for (size_t i = 0; i < columns.size(); ++i) {
    int chars = columns[i].Width;
    if (chars <= 0) {
      TField* field = model_->ColumnField(static_cast<int>(i));
      chars = field != nullptr ? std::min<int>(field->DisplayWidth(), 40) : 10;
      chars = std::max<int>(chars, static_cast<int>(columns[i].Title.size()));
    }
    int width = chars * charWidth + kCellPadding;
    // A column of a set width keeps it; any other shows its whole title, whose letters may be
    // wider than the font's average.
    if (columns[i].Width <= 0) {
      width = std::max(width, horizontalHeader()->sectionSizeHint(static_cast<int>(i)));
    }
    setColumnWidth(static_cast<int>(i), width);
  }
  FollowDataSet(model_->CurrentRow());
}

void TDBGrid::SetRowLines(int LineCount) {
  rowLines_ = std::max(1, LineCount);
  setWordWrap(rowLines_ > 1);
  model_->SetWordWrap(rowLines_ > 1);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() * rowLines_ + 6);
}

void TDBGrid::HighlightTitle(const std::string& FieldName, const QColor& Color,
                             const QColor& Others) {
  model_->SetTitleHighlight(FieldName, Color, Others);
}

void TDBGrid::Reattach() {
  TDataSource* source = model_->DataSource();
  model_->SetDataSource(nullptr);
  model_->SetDataSource(source);
  show();
}

void TDBGrid::EditorOpened(QWidget* Editor, const QModelIndex& Index) {
  editor_ = Editor;
  editorIndex_ = Index;
  // Only the line and date editors report the user's changes; any other writes what it holds.
  editorChanged_ = TypedLine(Editor) == nullptr;
}

bool TDBGrid::EditorHoldsChange(const QWidget* Editor) const {
  return Editor != editor_ || editorChanged_;
}

void TDBGrid::EditorChanged() {
  if (editor_ == nullptr) return;
  editorChanged_ = true;
  // The record goes into edit as the user changes its cell, so that the navigator offers to
  // post or cancel it. The view rewrites its editors from the record as the record's state
  // changes: what the user typed is put back.
  QWidget* editor = editor_;
  const QVariant typed = TDelegate::EditorValue(editor);
  QLineEdit* line = TypedLine(editor);
  const int cursor = line != nullptr ? line->cursorPosition() : 0;
  GuardSlot([this] { model_->EditRow(editorIndex_.row()); });
  if (editor_ != editor || TDelegate::EditorValue(editor) == typed) return;
  const QSignalBlocker quiet(editor);
  TDelegate::SetEditorValue(editor, typed);
  if (line != nullptr) line->setCursorPosition(cursor);
}

void TDBGrid::EditorClosed(QWidget* Editor) {
  if (Editor != editor_) return;
  editor_ = nullptr;
  editorIndex_ = QPersistentModelIndex();
  editorChanged_ = false;
}

void TDBGrid::CommitEditor() {
  if (editor_ == nullptr || !editorChanged_ || !editorIndex_.isValid() ||
      editorIndex_.row() != model_->CurrentRow()) {
    return;
  }
  // A text that is no date or number stops the post that took it along.
  QLineEdit* line = TypedLine(editor_);
  TField* field = model_->ColumnField(editorIndex_.column());
  if (line != nullptr && field != nullptr) {
    const std::string refusal = FieldTextRefusal(*field, FromQString(line->text()));
    if (!refusal.empty()) throw EDatabaseError(refusal);
  }
  model_->WriteCell(editorIndex_, TDelegate::EditorValue(editor_), Qt::EditRole);
  // The field holds what the editor does now.
  editorChanged_ = false;
}

void TDBGrid::closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) {
  const bool reverted = Hint == QAbstractItemDelegate::RevertModelCache && Editor == editor_;
  QTableView::closeEditor(Editor, Hint);
  // Escape in a cell whose typing only put the record into edit leaves the record as it was.
  TDataSet* dataset = DataSet();
  if (reverted && dataset != nullptr && dataset->State() == dsEdit && !dataset->Modified()) {
    GuardSlot([dataset] { dataset->Cancel(); });
  }
}

void TDBGrid::FollowDataSet(int Row) {
  if (following_) return;
  // The record moved from elsewhere: an editor on another row would write its text there when
  // it closes. What it held was taken by the post that came with the move, if any.
  if (editor_ != nullptr && editorIndex_.row() != Row) {
    QTableView::closeEditor(editor_, QAbstractItemDelegate::NoHint);
  }
  following_ = true;
  if (Row < 0) {
    selectionModel()->clearCurrentIndex();
  } else {
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (column >= model_->columnCount()) column = 0;
    if (model_->columnCount() > 0) {
      QModelIndex target = model_->index(Row, column);
      selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
      scrollTo(target);
    }
  }
  following_ = false;
}

void TDBGrid::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QTableView::currentChanged(Current, Previous);
  if (following_ || resetting_ || !Current.isValid()) return;
  if (Previous.isValid() && Current.row() == Previous.row()) return;
  following_ = true;
  GuardSlot([&] { model_->MoveToRow(Current.row()); });
  following_ = false;
  // A post that failed leaves the dataset where it was: show that row again.
  int row = model_->CurrentRow();
  if (row >= 0 && row != Current.row()) FollowDataSet(row);
}

void TDBGrid::DeleteCurrentRecord() {
  TDataSet* dataset = DataSet();
  if (!allowDelete_ || dataset == nullptr || dataset->IsEmpty() || !dataset->CanModify()) return;
  if (Ui().MessageDlg("Delete record?", mtConfirmation, mbOKCancel) != mrOk) return;
  dataset->Delete();
}

void TDBGrid::keyPressEvent(QKeyEvent* Event) {
  TDataSet* dataset = DataSet();
  if (Event->key() == Qt::Key_Escape && dataset != nullptr &&
      (dataset->State() == dsEdit || dataset->State() == dsInsert)) {
    GuardSlot([dataset] { dataset->Cancel(); });
    return;
  }
  if (Event->key() == Qt::Key_Delete && (Event->modifiers() & Qt::ControlModifier) != 0) {
    GuardSlot([this] { DeleteCurrentRecord(); });
    return;
  }
  QTableView::keyPressEvent(Event);
}

void TDBGrid::SaveLayout(const std::string& Directory, const std::string& FormName) const {
  TMemIniFile ini(LayoutFile(Directory));
  std::string section = LayoutSection(FormName, FromQString(objectName()));
  ini.EraseSection(section);
  const auto& columns = model_->ShownColumns();
  ini.WriteInteger(section, "Count", static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    // The characters the column holds, without its margins, so that reading the layout back
    // gives the same width.
    const int charWidth = CharWidth(fontMetrics());
    const int text = columnWidth(static_cast<int>(i)) - kCellPadding;
    const int chars = std::max(1, (text + charWidth / 2) / charWidth);
    const std::string& d = layoutDelimiter_;
    std::string entry = columns[i].FieldName + d + std::to_string(chars) + d +
                        (columns[i].ReadOnly ? "1" : "0") + d + columns[i].Title;
    ini.WriteString(section, "Column" + std::to_string(i), entry);
  }
  ini.UpdateFile();
}

void TDBGrid::LoadLayout(const std::string& Directory, const std::string& FormName) {
  std::string section = LayoutSection(FormName, FromQString(objectName()));
  std::vector<TGridColumn> loaded;
  try {
    TMemIniFile ini(LayoutFile(Directory));
    int32_t count = ini.ReadInteger(section, "Count", 0);
    if (count <= 0) return;
    count = std::min<int32_t>(count, 1000);
    TDataSet* dataset = DataSet();
    for (int32_t i = 0; i < count; ++i) {
      std::string key = "Column" + std::to_string(i);
      std::string entry = ini.ReadString(section, key, "");
      std::vector<std::string> parts;
      size_t start = 0;
      for (int part = 0; part < 3; ++part) {
        size_t end = entry.find(layoutDelimiter_, start);
        if (end == std::string::npos) break;
        parts.push_back(entry.substr(start, end - start));
        start = end + layoutDelimiter_.size();
      }
      int32_t width = 0;
      bool usable = parts.size() == 3 && TryStrToInt(parts[1], width) && width >= 0 &&
                    width <= 500 && (parts[2] == "0" || parts[2] == "1") &&
                    (dataset == nullptr || dataset->FindField(parts[0]) != nullptr);
      if (!usable) {
        general::LogActivity("Grid layout " + section + " " + key + " skipped: " + entry);
        continue;
      }
      TGridColumn column;
      column.FieldName = parts[0];
      column.Width = width;
      column.ReadOnly = parts[2] == "1";
      column.Title = entry.substr(start);
      TField* field = dataset == nullptr ? nullptr : dataset->FindField(column.FieldName);
      column.CheckBox = field != nullptr && field->DataType() == ftBoolean;
      for (const TGridColumn& shown : model_->ShownColumns()) {
        if (shown.FieldName == column.FieldName) {
          column.CheckBox = shown.CheckBox;
          column.CheckedText = shown.CheckedText;
          column.UncheckedText = shown.UncheckedText;
        }
      }
      loaded.push_back(column);
    }
  } catch (const Exception& Error) {
    general::LogActivity("Grid layout " + section + " not read: " + Error.Message());
    return;
  }
  if (!loaded.empty()) SetColumns(loaded);
}

}  // namespace gui
