/*
 * Shows a report layout as a two-level list, bands above their items, and turns cell edits into
 * checked changes of that layout. A cell's editor writes its text into the list, the list's change
 * signal reaches ItemChanged, and EditItem checks the value and stores it or refuses it. Rows find
 * their item by the name kept in the first column, so they hold no pointers into the layout.
 * Reload rebuilds the list from the layout after a refusal or an opened template, with loading_
 * set so that filling rows is not taken for editing. Layout and template name are references to
 * the owner's objects, which must outlive the window.
 */
#include "app/common/report_designer.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "app/common/report_template.h"
#include "general/activity_log.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/numbers.h"
#include "platform/ui/ui.h"

namespace app {

namespace {

constexpr const char* kFilter = "Report templates (*.rtm)|*.rtm";
constexpr const char* kSection = "Designer";

// Millimetres as the list shows them: at most two decimals, no trailing zeros.
std::string WidthText(double Width) {
  // An edited width passes through this text on its way to EditItem, so it is stored with at most
  // two decimals: 12.50 is sent as 12.5.
  return FormatFloat("0.##", Width);
}

// Relies on the enum having the same order as the header labels and the column numbers in Reload.
TDesignerColumn ColumnOf(int Column) {
  return static_cast<TDesignerColumn>(Column);
}

// The item a row of the list shows (null for a band's row).
const TReportItem* RowItem(const TReportLayout& Layout, const QModelIndex& Index) {
  // Bands are the top-level rows, so a row without a parent has no item.
  if (!Index.parent().isValid()) return nullptr;
  // The key is stored in column 0 alone, whichever cell is asked about.
  QModelIndex name = Index.sibling(Index.row(), 0);
  return Layout.FindItem(FromQString(name.data(Qt::UserRole).toString()));
}

// Editors only where the item has the column: alignment from a list, width as a number.
class TDesignerDelegate : public QStyledItemDelegate {
 public:
  TDesignerDelegate(TReportLayout& Layout, QObject* Parent)
      : QStyledItemDelegate(Parent), layout_(Layout) {}

  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                        const QModelIndex& Index) const override {
    const TReportItem* item = RowItem(layout_, Index);
    TDesignerColumn column = ColumnOf(Index.column());
    // Returning no editor is what keeps a single cell read-only, since the editable flag covers
    // the whole row.
    if (item == nullptr || !TReportDesigner::Editable(*item, column)) return nullptr;
    if (column == TDesignerColumn::kAlignment) {
      auto* box = new QComboBox(Parent);
      for (TItemAlignment alignment :
           {TItemAlignment::kLeft, TItemAlignment::kRight, TItemAlignment::kCenter}) {
        box->addItem(AlignmentName(alignment));
      }
      return box;
    }
    if (column == TDesignerColumn::kWidth) {
      auto* spin = new QDoubleSpinBox(Parent);
      spin->setDecimals(2);
      // The upper limit ignores where the item starts; EditItem makes that check. On a printable
      // width of 190 an item at Left 150 can be given 190 here, but is refused above about 40.
      spin->setRange(0.1, layout_.PrintableWidth());
      return spin;
    }
    return QStyledItemDelegate::createEditor(Parent, Option, Index);
  }

  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
    if (auto* box = qobject_cast<QComboBox*>(Editor)) {
      box->setCurrentText(Index.data().toString());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(Editor)) {
      double width = 0;
      // Text that is not a number leaves the box at its lowest value, 0.1.
      if (TryStrToFloat(FromQString(Index.data().toString()), width)) spin->setValue(width);
    } else {
      QStyledItemDelegate::setEditorData(Editor, Index);
    }
  }

  // Writes to the list's model and not to the layout; the change signal this raises carries the
  // value on to EditItem.
  void setModelData(QWidget* Editor, QAbstractItemModel* Model,
                    const QModelIndex& Index) const override {
    if (auto* box = qobject_cast<QComboBox*>(Editor)) {
      Model->setData(Index, box->currentText());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(Editor)) {
      Model->setData(Index, ToQString(WidthText(spin->value())));
    } else {
      QStyledItemDelegate::setModelData(Editor, Model, Index);
    }
  }

 private:
  TReportLayout& layout_;
};

}  // namespace

TReportDesigner::TReportDesigner(TReportLayout& Layout, std::string& TemplateFile, QWidget* Parent)
    : QMainWindow(Parent), layout_(Layout), templateFile_(TemplateFile) {
  setWindowFlag(Qt::Window);
  Items = new QTreeWidget(this);
  Items->setObjectName("Items");
  Items->setColumnCount(7);
  Items->setHeaderLabels(
      {"Band / item", "Kind", "Text", "Field", "Width (mm)", "Alignment", "Format"});
  // The view does not take ownership of a delegate, so the list is made its parent to have it
  // freed.
  Items->setItemDelegate(new TDesignerDelegate(layout_, Items));
  Items->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::SelectedClicked);
  Items->setAlternatingRowColors(true);
  setCentralWidget(Items);
  // This signal also fires when code changes a row, which is why Reload raises loading_ while it
  // fills the list.
  connect(Items, &QTreeWidget::itemChanged, this,
          gui::Guarded([this](QTreeWidgetItem* Row, int Column) { ItemChanged(Row, Column); }));

  QMenu* file = menuBar()->addMenu("&File");
  QAction* open = file->addAction("&Open...");
  open->setObjectName("Open1");
  open->setShortcut(QKeySequence::Open);
  QAction* save = file->addAction("&Save");
  save->setObjectName("Save1");
  save->setShortcut(QKeySequence::Save);
  QAction* saveAs = file->addAction("Save &As...");
  saveAs->setObjectName("SaveAs1");
  file->addSeparator();
  QAction* closeAction = file->addAction("&Close");
  QMenu* report = menuBar()->addMenu("&Report");
  QAction* preview = report->addAction("&Preview");
  preview->setObjectName("Preview1");
  connect(open, &QAction::triggered, this, gui::Guarded([this](bool) { Open1Click(); }));
  connect(save, &QAction::triggered, this, gui::Guarded([this](bool) { Save1Click(); }));
  connect(saveAs, &QAction::triggered, this, gui::Guarded([this](bool) { SaveAs1Click(); }));
  // Needs no guard of its own, as closeEvent guards the saving of the settings.
  connect(closeAction, &QAction::triggered, this, [this](bool) { close(); });
  connect(preview, &QAction::triggered, this, gui::Guarded([this](bool) { Preview1Click(); }));

  templateLabel_ = new QLabel(this);
  templateLabel_->setObjectName("TemplateName");
  statusBar()->addWidget(templateLabel_, 1);
  // Has to follow the creation of templateLabel_, because Reload ends by writing the template name
  // into it.
  Reload();
  LoadSettings();
}

TReportDesigner::~TReportDesigner() = default;

// The one rule for both the delegate, which offers no editor, and EditItem, which refuses the
// value. A line, for example, can have its width changed but neither text nor alignment.
bool TReportDesigner::Editable(const TReportItem& Item, TDesignerColumn Column) {
  bool field = Item.Kind == TItemKind::kField || Item.Kind == TItemKind::kSum;
  switch (Column) {
    case TDesignerColumn::kText:
      return Item.Kind == TItemKind::kLabel;
    case TDesignerColumn::kField:
    case TDesignerColumn::kFormat:
      return field;
    case TDesignerColumn::kWidth:
      return true;
    case TDesignerColumn::kAlignment:
      return Item.Kind != TItemKind::kLine;
    case TDesignerColumn::kName:
    case TDesignerColumn::kKind:
      break;
  }
  return false;
}

void TReportDesigner::Reload() {
  // Setting texts, fonts and flags below raises itemChanged for rows already in the list; without
  // this flag each would be handled as a user's edit.
  loading_ = true;
  Items->clear();
  for (const TReportBand& band : layout_.Bands) {
    auto* bandRow = new QTreeWidgetItem(Items);
    bandRow->setText(0, ToQString(std::string(BandName(band.Kind))));
    bandRow->setText(1, "Band");
    QFont bold = bandRow->font(0);
    bold.setBold(true);
    bandRow->setFont(0, bold);
    for (const TReportItem& item : band.Items) {
      auto* row = new QTreeWidgetItem(bandRow);
      // ItemChanged and RowItem look the item up by this value, so it must be the name FindItem
      // knows.
      row->setData(0, Qt::UserRole, ToQString(item.Name));
      row->setText(0, ToQString(item.Name));
      row->setText(1, ItemKindName(item.Kind));
      row->setText(2, ToQString(item.Text));
      row->setText(3, ToQString(item.Field));
      row->setText(4, ToQString(WidthText(item.Width)));
      row->setText(5, item.Kind == TItemKind::kLine ? "" : AlignmentName(item.Alignment));
      row->setText(6, ToQString(item.Format));
      // Item rows alone get the flag; band rows stay without it.
      row->setFlags(row->flags() | Qt::ItemIsEditable);
    }
  }
  Items->expandAll();
  for (int i = 0; i < Items->columnCount(); ++i) Items->resizeColumnToContents(i);
  loading_ = false;
  ShowTemplateName();
}

void TReportDesigner::ShowTemplateName() {
  std::string title = kCaption;
  if (!templateFile_.empty()) title += " - " + templateFile_;
  setWindowTitle(ToQString(title));
  templateLabel_->setText(ToQString(templateFile_.empty() ? "Built-in layout" : templateFile_));
}

// Each value is checked before the layout's owner is told of a change. An unknown item name gives
// false without a box, while the other refusals name the item and the reason.
bool TReportDesigner::EditItem(const std::string& ItemName, TDesignerColumn Column,
                               const std::string& Value) {
  TReportItem* item = layout_.FindItem(ItemName);
  if (item == nullptr) return false;
  // Returns false so that a check can show its box and leave the method in one statement.
  auto refuse = [&](const std::string& Why) {
    Ui().MessageDlg(ItemName + ": " + Why, mtError, MsgDlgButton(mbOK));
    return false;
  };
  if (!Editable(*item, Column)) return refuse("this value cannot be changed");
  if (Value.find_first_of("\r\n") != std::string::npos) return refuse("one line only");
  // The size is counted in bytes, not in characters.
  if (Value.size() > kMaxTemplateText) return refuse("the text is too long");
  switch (Column) {
    case TDesignerColumn::kText:
      item->Text = Value;
      break;
    case TDesignerColumn::kField:
      if (Trim(Value).empty()) return refuse("a field is needed");
      item->Field = Trim(Value);
      break;
    case TDesignerColumn::kWidth: {
      double width = 0;
      // Written as a negated comparison so that a NaN is refused too. The 0.01 leaves room for
      // rounding: at Left 150 on a width of 190, 40 passes and 40.02 does not.
      if (!TryStrToFloat(Value, width) || !(width >= 0.1) ||
          item->Left + width > layout_.PrintableWidth() + 0.01) {
        return refuse("the width must be a number that keeps the item on the page");
      }
      item->Width = width;
      break;
    }
    case TDesignerColumn::kAlignment:
      if (!AlignmentOfName(Value, item->Alignment)) return refuse("unknown alignment " + Value);
      break;
    case TDesignerColumn::kFormat:
      try {
        // A trial run whose result is dropped; it is there to raise the conversion error for a
        // format that cannot be read.
        FormatFloat(Value, 1);
      } catch (const EConvertError&) {
        return refuse("the format cannot be read: " + Value);
      }
      item->Format = Value;
      break;
    case TDesignerColumn::kName:
    // Editable has already refused these two columns; the cases keep the switch complete.
    case TDesignerColumn::kKind:
      return false;
  }
  // Reached for accepted edits only, after the item holds the new value.
  if (OnLayoutChanged) OnLayoutChanged();
  return true;
}

void TReportDesigner::ItemChanged(QTreeWidgetItem* Row, int Column) {
  if (loading_ || Row->parent() == nullptr) return;
  std::string name = FromQString(Row->data(0, Qt::UserRole).toString());
  bool applied = false;
  try {
    applied = EditItem(name, ColumnOf(Column), FromQString(Row->text(Column)));
  } catch (...) {
    // The list is brought back in line with the layout before the exception goes on, since the
    // cell already shows the typed text.
    Reload();
    throw;
  }
  // The list shows what the layout holds, refused edits undone.
  if (!applied) Reload();
}

bool TReportDesigner::OpenTemplate(const std::string& FileName) {
  try {
    // Read into a local first, so a template that fails partway leaves the layout untouched.
    // Assigning to layout_ then changes the owner's object in place.
    TReportLayout read = LoadReportTemplate(FileName);
    layout_ = read;
  } catch (const ETemplateError& Error) {
    general::LogAndShowError(Error.Message());
    return false;
  }
  // The name changes only once the layout has been replaced, so a later Save cannot write the old
  // layout over the file that failed to open.
  templateFile_ = FileName;
  Reload();
  if (OnLayoutChanged) OnLayoutChanged();
  return true;
}

void TReportDesigner::Open1Click() {
  std::string file;
  TFileDialogOptions options{"Open report template", kFilter, general::ExtractDir(templateFile_),
                             "rtm"};
  if (!Ui().OpenDialog(options, file)) return;
  OpenTemplate(file);
}

void TReportDesigner::SaveTo(const std::string& FileName) {
  // Comes first because a failed save throws, and the window then keeps its former template name.
  SaveReportTemplate(layout_, FileName);
  templateFile_ = FileName;
  ShowTemplateName();
}

void TReportDesigner::Save1Click() {
  if (templateFile_.empty()) {
    SaveAs1Click();
    return;
  }
  SaveTo(templateFile_);
}

void TReportDesigner::SaveAs1Click() {
  std::string file = templateFile_;
  TFileDialogOptions options{"Save report template", kFilter, general::ExtractDir(templateFile_),
                             "rtm"};
  if (!Ui().SaveDialog(options, file)) return;
  // The size test keeps substr within range for short names. Case is ignored, so a name ending in
  // the extension in capitals is not given a second one.
  if (file.size() < 4 || !SameText(file.substr(file.size() - 4), kTemplateExtension)) {
    file += kTemplateExtension;
  }
  SaveTo(file);
}

void TReportDesigner::Preview1Click() {
  if (OnPreview) OnPreview();
}

void TReportDesigner::LoadSettings() {
  general::TMemIniFile ini(kSettingsName);
  const char* keys[] = {"Left", "Top", "Width", "Height"};
  // Left and Top start at -1, meaning no stored place; the other two are the default size.
  int32_t values[4] = {-1, -1, 900, 520};
  const int32_t lowest[4] = {0, 0, 200, 150};
  for (int i = 0; i < 4; ++i) {
    std::string text = ini.ReadString(kSection, keys[i], "");
    // A missing entry takes its default silently, while one that is present but unusable is also
    // logged.
    if (text.empty()) continue;
    int32_t value = 0;
    // Entries are judged one by one: a Width of 100 is under its limit of 200 and falls back to
    // 900, while a good Height beside it is still used.
    if (!TryStrToInt(text, value) || value < lowest[i] || value > 20000) {
      general::LogActivity(std::string(kSettingsName) + ".ini " + kSection + " " + keys[i] +
                           " not usable: " + text);
      continue;
    }
    values[i] = value;
  }
  resize(values[2], values[3]);
  // Moved only when both coordinates were usable; otherwise the placing is left to the system.
  if (values[0] >= 0 && values[1] >= 0) move(values[0], values[1]);
}

void TReportDesigner::SaveSettings() {
  general::TMemIniFile ini(kSettingsName);
  // x and y include the window frame and width and height do not, which matches what move and
  // resize expect when LoadSettings applies them.
  ini.WriteInteger(kSection, "Left", x());
  ini.WriteInteger(kSection, "Top", y());
  ini.WriteInteger(kSection, "Width", width());
  ini.WriteInteger(kSection, "Height", height());
  ini.UpdateFile();
}

void TReportDesigner::closeEvent(QCloseEvent* Event) {
  // Guarded separately so that a failure to save the settings does not stop the window from
  // closing.
  gui::GuardSlot([this] { SaveSettings(); });
  QMainWindow::closeEvent(Event);
}

}  // namespace app
