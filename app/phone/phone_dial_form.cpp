/*
 * Builds the window that edits dialing codes and local area codes, and ties its widgets to the
 * phone module's data sources and to the logic object's menu items. Each activation of the window
 * runs the set-up, which opens the tables and returns to the stored row, unless skip_ says that
 * one of the window's own commands came before it. Closing saves the grid layout, lets the logic
 * put the current row into use and then unhooks the controls; Qt deletes the window afterwards.
 * closed_ keeps late events from starting any of this again.
 */
#include "app/phone/phone_dial_form.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/phone/phone_module.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"

namespace app {

TPhoneForm1* PhoneForm1 = nullptr;

TPhoneForm1& PhoneForm1Instance(TPhoneModule& Phone, TDataModulePhone& Telephony) {
  if (PhoneForm1 == nullptr) PhoneForm1 = new TPhoneForm1(Phone, Telephony);
  return *PhoneForm1;
}

namespace {

// Both the object name and the name the grid layout is loaded and saved under; another value here
// would not find layouts saved before.
const char kFormName[] = "PhoneForm1";
const char kNotesField[] = "Notes";

// The PhoneCodes fields in the grid's order.
const char* const kCodeColumns[] = {
    "PhoneCodesID",   "LongDistance", "International",        "LocalAreaCode",  "Outside",
    "CancelCallWait", "Zip",          "NoRetriesBusy",        "RetryEveryNSec", "Pword1",
    "Pword2",         "Pword3",       "SocialSecurityNumber", "Access",         "HomePhone",
    "AreaDigit",      "Notes"};

// The record view's fields and labels, in its order.
const std::pair<const char*, const char*> kRecordView[] = {
    {"Outside", "Outside"},
    {"International", "International"},
    {"LongDistance", "Long Distance"},
    {"Access", "Access"},
    {"LocalAreaCode", "Local Area Code"},
    {"CancelCallWait", "Cancel Call Wait"},
    {"Zip", "Zip"},
    {"NoRetriesBusy", "No Retries Busy"},
    {"RetryEveryNSec", "Retry Every n Sec"},
    {"Pword1", "Pword1"},
    {"Pword2", "Pword2"},
    {"Pword3", "Pword3"},
    {"SocialSecurityNumber", "Social Security"},
    {"HomePhone", "Home Phone"},
    {"AreaDigit", "Area Digit"},
    {"Notes", "Notes"}};

std::vector<gui::TGridColumn> CodeColumns() {
  std::vector<gui::TGridColumn> columns;
  for (const char* name : kCodeColumns) {
    gui::TGridColumn column;
    column.FieldName = name;
    column.Title = name;
    // The notes are rich text: they are edited in the notes editor's dialog, not in the cell.
    column.ReadOnly = std::string(name) == "PhoneCodesID" || std::string(name) == kNotesField;
    columns.push_back(column);
  }
  return columns;
}

// The label is made without a parent: the layout it is added to gives it to the window, which then
// frees it.
QLabel* Label(const char* Name, const char* Text) {
  auto* label = new QLabel(Text);
  label->setObjectName(Name);
  return label;
}

}  // namespace

TPhoneForm1::TPhoneForm1(TPhoneModule& Phone, TDataModulePhone& Telephony)
    : QMainWindow(nullptr),
      wwRecordViewDialog1(this),
      phone_(Phone),
      logic_(Phone, Telephony, MainForm1) {
  // Qt deletes the window after it closes, so it must be created with new, and a pointer to it
  // must not be kept past the close.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(kFormName);
  setWindowTitle("Phone dial data");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  RecordViewButton = new QPushButton("R");
  RecordViewButton->setObjectName("RecordViewButton");
  RecordViewButton->setToolTip("View dialog");
  RecordViewButton->setMaximumWidth(32);
  top->addWidget(RecordViewButton);
  DBNavigator1 = new gui::TDBNavigator;
  DBNavigator1->setObjectName("DBNavigator1");
  DBNavigator1->SetDataSource(phone_.dsPhoneCodes);
  top->addWidget(DBNavigator1);
  top->addWidget(Label("Label1", "This indicator bar helps edit dialing codes table"));
  top->addStretch();
  ModemButton = new QPushButton("Modem");
  ModemButton->setObjectName("ModemButton");
  ModemButton->setToolTip("Set up the TAPI device");
  top->addWidget(ModemButton);
  layout->addLayout(top);
  wwDBGrid1 = new TwwDBGrid;
  wwDBGrid1->setObjectName("wwDBGrid1");
  wwDBGrid1->SetColumns(CodeColumns());
  wwDBGrid1->SetDataSource(phone_.dsPhoneCodes);
  wwDBGrid1->setFont(QFont("Courier New"));
  layout->addWidget(wwDBGrid1, 3);
  auto* local = new QHBoxLayout;
  DBNavigator2 = new gui::TDBNavigator;
  DBNavigator2->setObjectName("DBNavigator2");
  DBNavigator2->SetDataSource(phone_.dsLocalPhone);
  local->addWidget(DBNavigator2);
  local->addWidget(Label("Label2", "This indicator bar helps edit local codes table"));
  local->addStretch();
  layout->addLayout(local);
  wwDBGrid2 = new TwwDBGrid;
  wwDBGrid2->setObjectName("wwDBGrid2");
  gui::TGridColumn code;
  code.FieldName = "LocalAreaCode";
  code.Title = "LocalAreaCode";
  wwDBGrid2->SetColumns({code});
  wwDBGrid2->SetDataSource(phone_.dsLocalPhone);
  layout->addWidget(wwDBGrid2, 1);
  // The notes editor stays hidden: entering it opens its editing dialog.
  wwDBRichEdit1 = new TwwDBRichEdit;
  wwDBRichEdit1->setObjectName("wwDBRichEdit1");
  wwDBRichEdit1->SetDataSource(phone_.dsPhoneCodes);
  wwDBRichEdit1->SetDataField(kNotesField);
  wwDBRichEdit1->SetEditorDialogCaption(kNotesField);
  wwDBRichEdit1->OnCreateDialog = [this](QDialog& Dialog) { CreateDialog(Dialog); };
  wwDBRichEdit1->setVisible(false);
  layout->addWidget(wwDBRichEdit1);
  setCentralWidget(central);

  wwRecordViewDialog1.SetCaption("Record View");
  wwRecordViewDialog1.SetModal(true);
  wwRecordViewDialog1.SetDataSource(phone_.dsPhoneCodes);
  // Only the field names go to the dialog here. The labels are put on the table's fields in
  // FormActivate, because that needs the table open. PhoneCodesID is not among them.
  std::vector<std::string> fields;
  for (const auto& [field, label] : kRecordView) fields.push_back(field);
  wwRecordViewDialog1.SetFieldNames(fields);

  QMenu* menu = menuBar()->addMenu("Main");
  menu->setObjectName("Main1");
  // Makes the menu action for one logic item. The handler is captured by value because the
  // parameter is gone by the time the action is triggered.
  auto item = [&](TMenuItem& Item, std::function<void()> Handler) {
    QAction* action = menu->addAction(ToQString(Item.Caption()));
    BindItem(Item, action);
    connect(action, &QAction::triggered, this, gui::Guarded([Handler](bool) { Handler(); }));
  };
  item(logic_.Modem1, [this] {
    // Set before the command, so that an activation following it does not run the set-up and move
    // the grid back to the stored row.
    skip_ = true;
    logic_.SetupModem();
  });
  item(logic_.AddSame1, [this] {
    logic_.AddSame1Click();
    wwDBGrid1->viewport()->update();
  });
  connect(ModemButton, &QPushButton::clicked, this, gui::Guarded([this](bool) {
            skip_ = true;
            logic_.SetupModem();
          }));
  connect(RecordViewButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { ViewDialog(); }));
  // Entering the Notes cell (a double click, or Enter on it) enters the hidden notes editor.
  connect(wwDBGrid1, &QAbstractItemView::activated, this,
          gui::Guarded([this](const QModelIndex& Index) {
            const auto& columns = wwDBGrid1->ShownColumns();
            if (Index.column() < 0 || Index.column() >= static_cast<int>(columns.size())) return;
            // Compared by field name, not by position, so the test holds wherever Notes stands
            // among the shown columns.
            if (columns[static_cast<std::size_t>(Index.column())].FieldName == kNotesField) {
              EditEnter();
            }
          }));
  resize(900, 480);
  gui::GuardSlot([this] {
    ApplyIniFontToRichEdits(*this, false);
    wwDBGrid1->LoadLayout(general::AppDir, kFormName);
  });
}

// The logic's items and the Qt actions are destroyed at different moments: the items with the
// members, the actions later with the QMainWindow base. Clearing OnChange first keeps an item from
// calling into an action through a stale pointer. Detach runs here too, for a window destroyed
// without a close event.
TPhoneForm1::~TPhoneForm1() {
  for (auto& [item, action] : actions_) item->OnChange = nullptr;
  Detach();
  if (PhoneForm1 == this) PhoneForm1 = nullptr;
}

// The data sources belong to the phone module and outlive the window, so the controls let go of
// them before they are destroyed. It can run twice, from closeEvent and from the destructor; the
// second run only sets null again.
void TPhoneForm1::Detach() {
  wwDBGrid1->SetDataSource(nullptr);
  wwDBGrid2->SetDataSource(nullptr);
  DBNavigator1->SetDataSource(nullptr);
  DBNavigator2->SetDataSource(nullptr);
  wwDBRichEdit1->SetDataSource(nullptr);
  wwRecordViewDialog1.SetDataSource(nullptr);
}

// Makes the action mirror the item: each change of the item copies caption, hint and check mark to
// the action, and the call at the end sets the first state. The action is checkable only while the
// item is checked, so a click on an unchecked one does not make Qt toggle a mark by itself.
// Checkable is set before checked, since a check has no effect on an action that is not checkable.
void TPhoneForm1::BindItem(TMenuItem& Item, QAction* Action) {
  Action->setObjectName(ToQString(Item.Name()));
  actions_.emplace_back(&Item, Action);
  Item.OnChange = [&Item, Action] {
    Action->setText(ToQString(Item.Caption()));
    Action->setStatusTip(ToQString(Item.Hint()));
    Action->setToolTip(ToQString(Item.Hint()));
    Action->setCheckable(Item.Checked());
    Action->setChecked(Item.Checked());
  };
  Item.OnChange();
}

void TPhoneForm1::ShowForm() {
  gui::ShowWindow(*this);
  // The window system may not activate a window that shows: the set-up runs all the same.
  if (!isActiveWindow()) gui::GuardSlot([this] { FormActivate(); });
}

void TPhoneForm1::CloseForm() {
  close();
}

void TPhoneForm1::FormActivate() {
  // One activation uses up the skip. Without it, coming back from the notes dialog with row 3
  // current and Phone_ID 1 would put the cursor on row 1.
  if (skip_) {
    skip_ = false;
    return;
  }
  logic_.FormActivate();
  TDataSet& codes = *phone_.StorePhoneCodes;
  // OpenDialCodes closes PhoneCodes again when it has no rows, and then there are no fields to
  // label.
  if (!codes.Active()) return;
  for (const auto& [field, label] : kRecordView) {
    if (TField* found = codes.FindField(field)) found->SetDisplayLabel(label);
  }
}

// Execute returns when the modal dialog ends. The close that follows runs closeEvent, so the row
// last shown becomes the one in use.
void TPhoneForm1::ViewDialog() {
  skip_ = true;
  wwRecordViewDialog1.Execute();
  close();
}

void TPhoneForm1::EditEnter() {
  skip_ = true;
  wwDBRichEdit1->ExecuteEditorDialog();
}

void TPhoneForm1::CreateDialog(QDialog& Dialog) {
  ApplyIniFontToRichEdits(Dialog, false);
}

void TPhoneForm1::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  // Qt sends ActivationChange both when the window gains and when it loses activation, hence the
  // isActiveWindow test. After the close, a set-up would reopen the tables FormClose has just
  // closed.
  if (Event->type() == QEvent::ActivationChange && isActiveWindow() && !closed_) {
    gui::GuardSlot([this] { FormActivate(); });
  }
}

void TPhoneForm1::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  // Set before the work below, so that a second close event or an activation arriving meanwhile
  // does nothing.
  closed_ = true;
  gui::GuardSlot([this] {
    wwDBGrid1->SaveLayout(general::AppDir, kFormName);
    logic_.FormClose(this);
  });
  // Cleared now and not left to the destructor: deletion comes later, from the event loop, and
  // until then PhoneForm1Instance would hand out the closed window instead of making a new one.
  if (PhoneForm1 == this) PhoneForm1 = nullptr;
  Detach();
}

}  // namespace app
