/*
 * Puts Qt widgets around the info line's logic: it builds the window, ties each widget to the
 * logic's control state, and turns clicks, keys and focus changes into calls of the logic's
 * handlers. Most events go through Run, which executes a handler and then syncs the widgets with
 * the state it changed. In the other direction the logic calls back through the view methods for
 * dialogs, list entries, the date picker and the text viewer. Construction must go widgets, logic,
 * binding, menus, signals, then FormCreate. Closing is guarded by shared flags, because some
 * handlers wait in a nested event loop during which the user can close the window.
 */
#include "app/info/info_line_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/printing_form.h"
#include "app/info/info_module.h"
#include "general/general_state.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_list.h"

namespace app {

// Reset on close and again on destruction, each time only if it still points at the window that
// goes, so a newer window's pointer survives the late freeing of an older one.
TInfo_Line1* Info_Line1 = nullptr;

namespace {

// Serves both as the object name and as the name the grid layout is saved and loaded under;
// changing it cuts the window off from layouts already saved.
const char kFormName[] = "Info_Line1";
const char kSearchHint[] = "Type a few characters to find a record";

// The field name doubles as the column's title. Width is counted in characters of the grid's font,
// so the font has to be set before the columns.
gui::TGridColumn Column(const char* Field, int Width, bool ReadOnly = false) {
  gui::TGridColumn column;
  column.FieldName = Field;
  column.Title = Field;
  column.Width = Width;
  column.ReadOnly = ReadOnly;
  return column;
}

// Only the calendar day is carried over; a time of day in Date is dropped.
QDate ToQDate(TDateTime Date) {
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(Date, year, month, day);
  return QDate(year, month, day);
}

// A Size of 0 keeps the default point size. The style hint lets Qt choose another typewriter font
// where Courier New is not installed.
QFont FixedFont(int Size = 0) {
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  if (Size > 0) font.setPointSize(Size);
  return font;
}

// Blocks for Ticks clock ticks while window events are handled.
void WaitWithEvents(int Ticks) {
  // The nested loop handles all events, so the user can press keys or close the window before this
  // returns. A negative count becomes 0, and the timer then ends the loop almost at once instead
  // of leaving it running.
  QEventLoop loop;
  QTimer::singleShot(std::max(0, Ticks) * kTickMs, &loop, &QEventLoop::quit);
  loop.exec();
}

// Sets the label a record dialog shows for a field of Table.
void Label(TDataSet& Table, const char* Field, const char* Text) {
  // A field the table does not have is skipped, which lets RunRecordDialog apply one list of
  // labels to either of its two tables.
  if (TField* field = Table.FindField(Field)) field->SetDisplayLabel(Text);
}

}  // namespace

// The logic receives this window as its view, so the widgets must exist before it is made; the
// binding then needs both the widgets and the logic's controls.
TInfo_Line1::TInfo_Line1(TInfoModule& Info, TPhoneModule& Phone, TDataModulePhone& Telephony,
                         TInfoLineHost Host)
    : QMainWindow(nullptr), wwFilterDialog1(this), info_(Info) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(kFormName);
  setWindowTitle("Info Line");
  if (!Host.WaitWithEvents) {
    // The counter tells closeEvent that a handler is still on the stack. It is a count and not a
    // flag because a key pressed during one wait can start another.
    Host.WaitWithEvents = [this](int Ticks) {
      ++waiting_;
      WaitWithEvents(Ticks);
      --waiting_;
    };
  }
  BuildWidgets();
  logic_ =
      std::make_unique<TInfoLineLogic>(Info, Phone, Telephony, *this, timers_, std::move(Host));
  // The callback reads binding_ when it is called, not here, so it may name the member that is
  // still being assigned.
  binding_ = std::make_unique<TFormBinding>([this] { binding_->Sync(); });
  TInfoLineLogic& logic = *logic_;
  binding_->Widget(logic.wwDBGrid1, wwDBGrid1);
  binding_->Widget(logic.ListBox1, ListBox1);
  binding_->Widget(logic.wwDBGrid2, wwDBGrid2);
  binding_->Widget(logic.wwDBNavigator1, wwDBNavigator1);
  binding_->Widget(logic.wwDBNavigator2, wwDBNavigator2);
  binding_->Widget(logic.wwIncrementalSearch1, wwIncrementalSearch1);
  binding_->Widget(logic.wwIncrementalSearch2, wwIncrementalSearch2);
  binding_->Widget(logic.wwIncrementalSearch3, wwIncrementalSearch3);
  binding_->Button(logic.DateButton, DateButton);
  // The text is replaced only when it differs, since setPlainText would otherwise throw away the
  // scroll position and selection each time just the visibility changed.
  logic.Memo1.OnChange = [this, &logic] {
    if (Memo1->toPlainText() != ToQString(logic.Memo1.Text())) {
      Memo1->setPlainText(ToQString(logic.Memo1.Text()));
    }
    Memo1->setVisible(logic.Memo1.Visible());
    if (logic.Memo1.Visible()) Memo1->raise();
  };
  logic.MediaPlayer1.OnChange = [this, &logic] {
    PlayerFile->setText(ToQString(logic.MediaPlayer1.Caption()));
    MediaPlayer1->setVisible(logic.MediaPlayer1.Visible());
  };
  // These two controls have hand-written handlers, so they are called once here to give the
  // widgets the logic's initial text and visibility.
  logic.Memo1.OnChange();
  logic.MediaPlayer1.OnChange();
  BuildMenus();

  connect(Main1, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->GoMain(); }); }));
  connect(PlayerStop, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->StopPlaying(); }); }));
  // The row is taken before the command runs, because the command may refill the list, which
  // deletes Item.
  connect(ListBox1, &QListWidget::itemClicked, this, gui::Guarded([this](QListWidgetItem* Item) {
            const int row = ListBox1->row(Item);
            Run([this, row] { logic_->KeyOk(row); });
          }));
  connect(wwDBGrid1, &QAbstractItemView::doubleClicked, this,
          gui::Guarded([this](const QModelIndex&) { Run([this] { logic_->Grid1DblClick(); }); }));
  // Reports the column being left, so it looks up Previous and not Current. Moving from row 3 to
  // row 4 within one column reports nothing, nor does the first cell chosen, which has no
  // predecessor.
  connect(wwDBGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          gui::Guarded([this](const QModelIndex& Current, const QModelIndex& Previous) {
            if (!Previous.isValid() || Current.column() == Previous.column()) return;
            TField* field = wwDBGrid1->Model().ColumnField(Previous.column());
            if (field != nullptr) logic_->Grid1ColExit(field->FieldName());
          }));
  wwDBGrid1->OnCalcCellColors = [](TField* Field, gui::TGridCellStyle& Style) {
    if (Field != nullptr && TInfoLineLogic::BoldCell(Field->AsString())) Style.Bold = true;
  };
  DateTimePicker1->OnDateChanged =
      gui::Guarded([this](const QDate&) { Run([this] { logic_->ChangeDate(); }); });
  DateTimePicker1->OnFormatRenewed =
      gui::Guarded([this] { Run([this] { logic_->DateFormatChanged(); }); });
  // The typed text is copied first, as the command may set the picker and so change the text under
  // it.
  DateTimePicker1->OnEditingFinished = gui::Guarded([this] {
    const std::string typed = FromQString(DateTimePicker1->text());
    Run([this, typed] { logic_->UserInput(typed); });
  });

  resize(900, 560);
  // Guarded on its own so that a failure does not leave the constructor: the Sync below still runs
  // and the window opens with whatever state was reached.
  gui::GuardSlot([this] { logic_->FormCreate(); });
  binding_->Sync();
  wwDBGrid1->LoadLayout(general::AppDir, kFormName);
}

// The binding goes first because it refers to the logic's controls, and the two hand-written
// handlers are cleared before the logic ends. The child widgets are still alive here; the base
// class deletes them afterwards, by then without data sources.
TInfo_Line1::~TInfo_Line1() {
  binding_.reset();
  if (logic_) {
    logic_->Memo1.OnChange = nullptr;
    logic_->MediaPlayer1.OnChange = nullptr;
  }
  logic_.reset();
  DetachData();
  if (Info_Line1 == this) Info_Line1 = nullptr;
}

// Everything BuildWidgets attached to the module's data sources must be let go here, so a new
// data-aware widget needs a line too. It runs on close and again on destruction; the second pass
// merely sets null again.
void TInfo_Line1::DetachData() {
  wwDBGrid1->SetDataSource(nullptr);
  wwDBGrid2->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  wwDBNavigator2->SetDataSource(nullptr);
  wwDBRichEdit4->SetDataSource(nullptr);
  for (gui::TIncrementalSearch* search :
       {wwIncrementalSearch1, wwIncrementalSearch2, wwIncrementalSearch3}) {
    search->SetDataSource(nullptr);
  }
  wwFilterDialog1.SetDataSource(nullptr);
}

// Runs before the logic exists, so nothing here may use logic_. The order of the addWidget calls
// on the main layout is the order of the parts from top to bottom.
void TInfo_Line1::BuildWidgets() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  DateButton = new QPushButton;
  top->addWidget(DateButton);
  DateTimePicker1 = new gui::TDateEntry;
  DateTimePicker1->setObjectName("DateTimePicker1");
  // Shown as typed dates are read, so that the text left in the field reads back as its date,
  // also after the order of dates changed.
  DateTimePicker1->followFormat([] { return ToQString(GetFormatSettings().ShortDateFormat); });
  top->addWidget(DateTimePicker1);
  wwDBNavigator1 = new gui::TDBNavigator;
  wwDBNavigator1->SetDataSource(&info_.dsInfo());
  top->addWidget(wwDBNavigator1);
  // Search box i works on field Key(i+1): i = 0 searches Key1, i = 2 searches Key3.
  gui::TIncrementalSearch* searches[3];
  for (int i = 0; i < 3; ++i) {
    searches[i] = new gui::TIncrementalSearch;
    searches[i]->SetDataSource(&info_.dsInfo());
    searches[i]->SetSearchField("Key" + std::to_string(i + 1));
    searches[i]->setPlaceholderText(QString("Key%1").arg(i + 1));
    searches[i]->setToolTip(kSearchHint);
    searches[i]->setStatusTip(kSearchHint);
    searches[i]->setMaximumWidth(140);
    // Room for its caption and the start of a key, however crowded the row.
    searches[i]->setMinimumWidth(searches[i]->fontMetrics().horizontalAdvance(QString(8, 'n')) +
                                 16);
    top->addWidget(searches[i]);
  }
  wwIncrementalSearch1 = searches[0];
  wwIncrementalSearch2 = searches[1];
  wwIncrementalSearch3 = searches[2];
  top->addStretch();
  Main1 = new QPushButton("Main");
  Main1->setObjectName("Main1");
  Main1->setToolTip("Go to the Main Form");
  top->addWidget(Main1);
  layout->addLayout(top);

  MediaPlayer1 = new QWidget;
  MediaPlayer1->setObjectName("MediaPlayer1");
  auto* player = new QHBoxLayout(MediaPlayer1);
  player->setContentsMargins(0, 0, 0, 0);
  player->addWidget(new QLabel("Playing:"));
  PlayerFile = new QLabel;
  PlayerFile->setObjectName("PlayerFile");
  player->addWidget(PlayerFile, 1);
  PlayerStop = new QPushButton("Stop");
  PlayerStop->setObjectName("PlayerStop");
  player->addWidget(PlayerStop);
  layout->addWidget(MediaPlayer1);

  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setFont(FixedFont());
  // The event filter is installed on just the widgets whose key, resize, show, hide or focus
  // events eventFilter looks at.
  Memo1->installEventFilter(this);
  layout->addWidget(Memo1);

  wwDBGrid1 = new TwwDBGrid;
  // The font first: the columns' widths are counted in its characters.
  wwDBGrid1->setFont(FixedFont());
  // Memo is read-only in the grid; it is edited through the rich-text box at the bottom, which is
  // bound to the same field.
  wwDBGrid1->SetColumns({Column("Text_", 76), Column("Dates", 10), Column("Memo", 10, true)});
  wwDBGrid1->SetDataSource(&info_.dsInfo());
  wwDBGrid1->installEventFilter(this);
  // Stretch 3 against the phone grid's 2: when both show, the grid gets about three fifths of the
  // height they share. The list box has the same 3, as it takes the grid's place in list mode.
  layout->addWidget(wwDBGrid1, 3);

  ListBox1 = new QListWidget;
  ListBox1->setFont(FixedFont());
  ListBox1->setStyleSheet("QListWidget { background-color: aqua; }");
  // Top to bottom with wrapping fills one column and then starts the next; how many columns fit
  // follows from the cell width set in LayOutList.
  ListBox1->setFlow(QListView::TopToBottom);
  ListBox1->setWrapping(true);
  ListBox1->setResizeMode(QListView::Adjust);
  ListBox1->installEventFilter(this);
  layout->addWidget(ListBox1, 3);

  wwDBNavigator2 = new gui::TDBNavigator;
  wwDBNavigator2->SetDataSource(&info_.dsPhone());
  layout->addWidget(wwDBNavigator2);
  wwDBGrid2 = new TwwDBGrid;
  wwDBGrid2->setFont(FixedFont());
  wwDBGrid2->SetColumns({Column("Key3", 20), Column("Text_", 76)});
  wwDBGrid2->SetDataSource(&info_.dsPhone());
  wwDBGrid2->installEventFilter(this);
  layout->addWidget(wwDBGrid2, 2);

  wwDBRichEdit4 = new TwwDBRichEdit;
  wwDBRichEdit4->setObjectName("wwDBRichEdit4");
  wwDBRichEdit4->SetDataSource(&info_.dsInfo());
  wwDBRichEdit4->SetDataField("Memo");
  // Holds the box to about four text lines, so that it works as a preview and leaves the height to
  // the grids.
  wwDBRichEdit4->setMaximumHeight(4 * fontMetrics().height());
  wwDBRichEdit4->OnCreateDialog = [](QDialog& Dialog) { ApplyIniFontToRichEdits(Dialog, false); };
  wwDBRichEdit4->installEventFilter(this);
  layout->addWidget(wwDBRichEdit4);
  setCentralWidget(central);

  wwFilterDialog1.SetCaption("Filter Dialog");
  wwFilterDialog1.SetDataSource(&info_.dsInfo());
}

void TInfo_Line1::BuildMenus() {
  for (const TInfoLineLogic::TMenu& menu : logic_->MenuBar()) {
    binding_->Menu(menuBar(), *menu.Menu, menu.Items);
  }
}

// A command that throws passes straight to the caller and skips the Sync, so callers that are
// event handlers wrap it in a guard.
void TInfo_Line1::Run(const std::function<void()>& Command) {
  Command();
  binding_->Sync();
}

void TInfo_Line1::ShowForm() {
  gui::ShowWindow(*this);
}

void TInfo_Line1::CloseForm() {
  close();
}

// The keyword dialogs edit lumTempKeys, the other two lumTempInfo. The field list decides which
// fields appear and in what order; the posted values stay in the table for the logic to read.
bool TInfo_Line1::RunRecordDialog(TInfoRecordDialog Dialog, const std::string& Caption,
                                  bool DatePicker) {
  const bool keys =
      Dialog == TInfoRecordDialog::KeywordOr || Dialog == TInfoRecordDialog::KeywordAnd;
  TDataSource& source = keys ? info_.dsTempKeys() : info_.dsTemp();
  // The casts give both branches one common type, which the conditional needs to yield a
  // reference.
  TDataSet& table = keys ? static_cast<TDataSet&>(info_.lumTempKeys())
                         : static_cast<TDataSet&>(info_.lumTempInfo());
  // Labels are set again on each run because Memo's depends on the dialog: "Memo" for keywords,
  // "Text" for an entry.
  Label(table, "Dates", "Date");
  Label(table, "Memo", keys ? "Memo" : "Text");
  Label(table, "IRead", "Relevant");
  Label(table, "IOwn", "Own");
  Label(table, "AnyKey", "Any Key");
  std::vector<std::string> fields;
  switch (Dialog) {
    case TInfoRecordDialog::Add:
      fields = {"Key1", "Key2", "Key3", "Dates", "Memo", "IRead", "IOwn", "RichMemo"};
      break;
    // Memo and RichMemo are left out, so this dialog changes an entry's keys, date and marks but
    // not its text.
    case TInfoRecordDialog::Change:
      fields = {"Key1", "Key2", "Key3", "Dates", "IRead", "IOwn"};
      break;
    case TInfoRecordDialog::KeywordOr:
      fields = {"AnyKey", "Key1", "Key2", "Key3", "Text_", "Memo"};
      break;
    case TInfoRecordDialog::KeywordAnd:
      fields = {"Key1", "Key2", "Key3", "Text_", "Memo"};
      break;
  }
  TwwRecordViewDialog dialog(this);
  dialog.SetDataSource(&source);
  dialog.SetCaption(Caption);
  dialog.SetFieldNames(fields);
  dialog.SetModal(true);
  dialog.enable_date_picker(DatePicker);
  dialog.OnInitDialog = [](QDialog& Window) {
    Window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  };
  return dialog.Execute();
}

// This and the next three methods share their names with free functions. The app:: prefix is
// required, since inside the class the plain name finds the member.
bool TInfo_Line1::RunFilterDialog() {
  return app::RunFilterDialog(wwFilterDialog1);
}

void TInfo_Line1::ResetFilterDialog() {
  app::ResetFilterDialog(wwFilterDialog1);
}

void TInfo_Line1::SetGridDatePicker(bool On) {
  app::SetGridDatePicker(*wwDBGrid1, On);
}

void TInfo_Line1::ReattachGrid() {
  app::ReattachGrid(*wwDBGrid1);
}

// At least one column is kept because LayOutList divides by the count. Selecting the first entry
// does not emit itemClicked, so filling the list never triggers KeyOk.
void TInfo_Line1::SetListItems(const std::vector<std::string>& Items, int Columns) {
  ListBox1->clear();
  for (const std::string& item : Items) ListBox1->addItem(ToQString(item));
  listColumns_ = std::max(1, Columns);
  LayOutList();
  if (ListBox1->count() > 0) ListBox1->setCurrentRow(0);
}

// With a viewport of 884 pixels and 4 columns, a cell is 884 / 4 - 4 = 217 wide. At 300 pixels the
// result would be 71, so the minimum of 80 applies and only 3 columns fit.
void TInfo_Line1::LayOutList() {
  // The entries run down the columns, each column a share of the width.
  const int width = std::max(80, ListBox1->viewport()->width() / listColumns_ - 4);
  ListBox1->setGridSize(QSize(width, ListBox1->fontMetrics().height() + 2));
}

void TInfo_Line1::FocusList() {
  ListBox1->setFocus();
}

TDateTime TInfo_Line1::PickerDate() {
  const QDate date = DateTimePicker1->date();
  return EncodeDate(date.year(), date.month(), date.day());
}

void TInfo_Line1::SetPickerDate(TDateTime Date) {
  DateTimePicker1->setDate(ToQDate(Date), false);
}

void TInfo_Line1::PrintGrid() {
  PrintingFormInstance().PrintGrid(wwDBGrid1);
}

// The viewer's old text is cleared before the new lines are added. The font is set on the document
// as well as on the editor, so that added lines take it too.
void TInfo_Line1::ShowText(const std::string& Title, int Size, const TStrings& Lines) {
  TPrintingForm& form = PrintingFormInstance();
  form.setWindowTitle(ToQString(Title));
  ClearRichEdit(form.Editor());
  form.Editor().setFont(FixedFont(Size));
  form.Editor().document()->setDefaultFont(FixedFont(Size));
  for (int32_t i = 0; i < Lines.Count(); ++i) form.AddLine(Lines.Strings(i));
  form.ShowViewer();
}

// Handles list keys, list resizing, keyboard focus when a part hides, and entering the memo.
// Except for key presses in the list, events go on to the base class even after being acted on.
bool TInfo_Line1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ListBox1 && Event->type() == QEvent::KeyPress && !closed_) {
    const int key = static_cast<QKeyEvent*>(Event)->key();
    const TInfoLineLogic::TListKey kind = key == Qt::Key_Return || key == Qt::Key_Enter
                                              ? TInfoLineLogic::kKeyEnter
                                          : key == Qt::Key_Escape ? TInfoLineLogic::kKeyEscape
                                                                  : TInfoLineLogic::kKeyOther;
    // The row is -1 when no entry is selected and is passed on as it is.
    const int row = ListBox1->currentRow();
    gui::GuardSlot([this, kind, row] { Run([this, kind, row] { logic_->DoKeyDown(kind, row); }); });
    // A close during the key's wait left the window to be freed now that the wait is over.
    if (deleteAfterWait_ && waiting_ == 0) {
      // With one key's wait inside another's, the inner call still sees a count of 1 and leaves
      // the window alone; the outer one sees 0 and frees it. Returning true keeps the key from the
      // list of a closed window.
      deleteAfterWait_ = false;
      deleteLater();
      return true;
    }
    // Enter is the list's own: it chooses and nothing else happens.
    return kind == TInfoLineLogic::kKeyEnter;
  }
  // The cell width is a share of the viewport's width, so it has to be worked out again for the
  // list to keep its column count.
  if (Watched == ListBox1 && Event->type() == QEvent::Resize) LayOutList();
  // A part of the window that hides with the keyboard (the key list going back to the table,
  // the phone grid or the field list closing) hands it to the Info grid: left to itself the
  // keyboard would fall to the next part that takes it, the memo below, and open its editor.
  if (Event->type() == QEvent::Hide && !closed_ &&
      (Watched == ListBox1 || Watched == wwDBGrid2 || Watched == Memo1)) {
    auto* widget = static_cast<QWidget*>(Watched);
    if (widget->hasFocus()) {
      if (wwDBGrid1->isVisible()) {
        wwDBGrid1->setFocus(Qt::OtherFocusReason);
      } else {
        // The grid comes back a moment later in the same command; it takes the keyboard then.
        widget->clearFocus();
        gridTakesFocus_ = true;
      }
    }
  }
  if (Watched == wwDBGrid1 && Event->type() == QEvent::Show && gridTakesFocus_) {
    // Cleared before use, so that only the first showing after the hide takes the keyboard and
    // later ones leave it where it is.
    gridTakesFocus_ = false;
    wwDBGrid1->setFocus(Qt::OtherFocusReason);
  }
  // Entering the memo's editor (by the mouse or the keyboard, not by a window coming back)
  // opens the full rich-text editor.
  if (Watched == wwDBRichEdit4 && Event->type() == QEvent::FocusIn && !closed_) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(Event)->reason();
    if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
        reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
      // The modal editor is opened only after the focus change has finished. The window may close
      // in between, hence the second check of closed_; if it is freed first, Qt drops the timer
      // with its context object.
      QTimer::singleShot(0, this, gui::Guarded([this] {
                           if (!closed_) wwDBRichEdit4->ExecuteEditorDialog();
                         }));
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}

// The logic_ check covers events that arrive while the window is being built or torn down. Leaving
// the window runs the logic's close-button handler, which hides the phone grid and field list and
// posts Info.
bool TInfo_Line1::event(QEvent* Event) {
  if (!closed_ && logic_) {
    if (Event->type() == QEvent::WindowActivate) {
      gui::GuardSlot([this] { Run([this] { logic_->FormActivate(); }); });
    } else if (Event->type() == QEvent::WindowDeactivate &&
               QApplication::activeModalWidget() == nullptr) {
      // A message box over the window (say the error of a failed post) is not the user leaving
      // it: posting again there would only raise the same error in a second box.
      gui::GuardSlot([this] { Run([this] { logic_->CloseButtonClick(); }); });
    }
  }
  return QMainWindow::event(Event);
}

void TInfo_Line1::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  // Set before FormClose so that hide and deactivation events raised during the close no longer
  // reach the logic, and a second close does nothing.
  closed_ = true;
  gui::GuardSlot([this] {
    wwDBGrid1->SaveLayout(general::AppDir, kFormName);
    logic_->FormClose();
  });
  // The information module may be freed before the window is (it is deleted later).
  DetachData();
  if (Info_Line1 == this) Info_Line1 = nullptr;
  // Closed from inside a key's wait: the key's handler is still running on the window, which
  // is freed once it returns.
  if (waiting_ > 0) {
    // Left on, the attribute would make Qt schedule the deletion itself, and the nested wait loop
    // could carry it out while the key's handler still uses the window.
    setAttribute(Qt::WA_DeleteOnClose, false);
    deleteAfterWait_ = true;
  }
}

}  // namespace app
