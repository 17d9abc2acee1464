/*
 * Puts Qt widgets around TDepositLineLogic and serves as its view. User events go to the logic as
 * handler calls, and the logic answers through the view's methods, while captions and visibility
 * reach the widgets through OnChange hooks and bindings. The record dialogs are built afresh in
 * RunDialog, which lends them hooks on the module's table and the logic's menu items and takes
 * these back afterwards. Activation and closing are put off with zero timers, and closed_ keeps
 * later events away from a form that is closing but not yet deleted.
 */
#include "app/finance/deposit_line_form.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/db_controls.h"
#include "app/finance/check_module.h"
#include "app/shell/main_form1.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/rich_edit.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"

namespace finance {

// Set by the constructor and cleared as soon as the window closes, which is before Qt deletes it.
// The destructor clears it too, for a form destroyed without closing.
TDeposit_Line1* Deposit_Line1 = nullptr;

namespace {

// The entry dialog's fields in their rows, with their labels; ReadOnlyDue: kept from change in
// "Posted Record from Advance Table", where only payee, tax, comments, DB, flag and memo change.
struct TEntryField {
  const char* Field;
  const char* Label;
  bool ReadOnlyDue;
};
const std::vector<std::vector<TEntryField>> kEntryRows = {
    {{"Dep", "Deposit", true}, {"Withd", "Withdrawal", true}, {"PaidToFm", "Paid To/Fm", false}},
    {{"CostShar", "Cost Shar", true},
     {"NoShares", "No Shares", true},
     {"Gross", "Gross", true},
     {"Rate", "Rate", true},
     {"Dollars", "Dollars", true},
     {"Bal", "Balance", true},
     {"Budget", "Budget", true},
     {"TaxDed", "Tax", false}},
    {{"Comments", "Comments", false}, {"Comment2", "Comment2", true}},
    {{"Dates", "Dates", true},
     {"Bank", "Repository", true},
     {"Account", "Acc", true},
     {"Currency", "Cu", true}},
    {{"Husband", "H", true},
     {"CKNumber", "CK Number", true},
     {"StatDate", "Stat Date", true},
     {"Checked", "Ch", true},
     {"DBChecked", "DB", false},
     {"Flag", "Flag", false}},
    {{"Memo", "Memo", false}},
};

// NoCheckNumber: the account numbers no checks, so its CK Number takes no input.
std::vector<gui::TRecordViewRow> EntryRows(bool Due, bool NoCheckNumber) {
  std::vector<gui::TRecordViewRow> rows;
  for (const auto& row : kEntryRows) {
    gui::TRecordViewRow shown;
    for (const TEntryField& field : row) {
      const bool unused = NoCheckNumber && std::string(field.Field) == "CKNumber";
      // Either reason makes a field read-only. In a due row "Dep" is locked and "Flag" is not;
      // "CKNumber" is locked in an ordinary entry as well when the account numbers no checks.
      shown.push_back({field.Field, field.Label, (Due && field.ReadOnlyDue) || unused});
    }
    rows.push_back(shown);
  }
  return rows;
}

}  // namespace

// The order matters: the logic comes first because the notes and captions are read from it, then
// the widgets and their hooks, and FormCreate last.
TDeposit_Line1::TDeposit_Line1(TCheckModule& Module, TDepositLineHost Host)
    : QDialog(nullptr), module_(Module) {
  // Closing deletes the object, so it must be made with new, and nothing may use it after the
  // close.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("Deposit_Line1");
  setWindowTitle("Deposit");
  Deposit_Line1 = this;
  logic_ = std::make_unique<TDepositLineLogic>(Module, *this, std::move(Host));

  auto* layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox("Choose a repository and an account");
  GroupBox1->setObjectName("GroupBox1");
  auto* groupLayout = new QVBoxLayout(GroupBox1);
  ListBox1 = new QListWidget;
  ListBox1->setObjectName("ListBox1");
  // A fixed-width font keeps the character columns of the pick lines in line.
  ListBox1->setFont(QFont("Courier New", 10));
  ListBox1->setFlow(QListView::TopToBottom);
  ListBox1->setWrapping(true);
  ListBox1->setResizeMode(QListView::Adjust);
  groupLayout->addWidget(ListBox1);
  layout->addWidget(GroupBox1);
  for (app::TControl* note : logic_->Notes()) {
    auto* label = new QLabel(ToQString(note->Caption()));
    label->setObjectName(ToQString(note->Name()));
    label->setWordWrap(true);
    layout->addWidget(label);
    notes_.push_back(label);
    app::TControl* control = note;
    // The hook holds plain pointers to the note and its label, so the destructor has to remove it.
    note->OnChange = [control, label] {
      label->setText(ToQString(control->Caption()));
      label->setVisible(control->Visible());
    };
    // Called once by hand, since the logic hid the notes in its constructor, before there was a
    // hook to tell the label.
    note->OnChange();
  }
  CloseButton = new QPushButton;
  CloseButton->setObjectName("CloseButton");
  layout->addWidget(CloseButton, 0, Qt::AlignRight);
  bindings_.Control(logic_->CloseButton, CloseButton);
  CloseButton->setText(ToQString(logic_->CloseButton.Caption()));
  logic_->GroupBox1.OnChange = [this] {
    GroupBox1->setTitle(ToQString(logic_->GroupBox1.Caption()));
    GroupBox1->setVisible(logic_->GroupBox1.Visible());
  };
  logic_->GroupBox1.OnChange();

  ListBox1->installEventFilter(this);
  connect(ListBox1, &QListWidget::itemClicked, this,
          gui::Guarded([this](QListWidgetItem*) { logic_->ListClick(); }));
  connect(CloseButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { logic_->CloseClick(); }));
  resize(620, 460);
  // Has to follow the list box and the hooks, because FormCreate fills the list and changes the
  // notes and the group's title. The window title is set afterwards, as FormCreate chooses the
  // caption.
  gui::GuardSlot([this] {
    logic_->FormCreate();
    setWindowTitle(ToQString(logic_->Caption()));
  });
}

// The hooks go first: they point at child widgets, which the base class deletes while it is being
// destroyed.
TDeposit_Line1::~TDeposit_Line1() {
  bindings_.Unbind();
  for (app::TControl* note : logic_->Notes()) note->OnChange = nullptr;
  logic_->GroupBox1.OnChange = nullptr;
  if (Deposit_Line1 == this) Deposit_Line1 = nullptr;
}

void TDeposit_Line1::SetListItems(const std::vector<std::string>& Items, int Columns,
                                  int Selected) {
  ListBox1->clear();
  for (const std::string& item : Items) ListBox1->addItem(ToQString(item));
  // Columns: the lines flow down, then into the next column.
  const int rows = Columns > 1 ? (static_cast<int>(Items.size()) + Columns - 1) / Columns : 0;
  // The row count only decides whether to wrap; the height of the box decides where a column
  // breaks. Ten lines in 4 columns give (10 + 3) / 4 = 3 rows, so the list wraps; an empty or
  // one-column list does not.
  ListBox1->setWrapping(Columns > 1 && rows > 0);
  if (Selected >= 0 && Selected < ListBox1->count()) ListBox1->setCurrentRow(Selected);
}

// Qt keeps the current row apart from the selection, so a current line that is not selected counts
// as none.
int TDeposit_Line1::ListIndex() {
  return ListBox1->currentItem() != nullptr && ListBox1->currentItem()->isSelected()
             ? ListBox1->currentRow()
             : -1;
}

// Moving the current row from code does not emit itemClicked, the signal that confirms a step, so
// marking a line confirms nothing.
void TDeposit_Line1::SetListIndex(int Index) {
  ListBox1->setCurrentRow(Index);
}

void TDeposit_Line1::FocusList() {
  // The pick step the person goes on with is in front, also when the entry restarts after a
  // message box that closed over no window (a refused date).
  if (isVisible() && !isActiveWindow()) gui::ShowWindow(*this);
  ListBox1->setFocus();
}

// Builds the dialog for the record asked for, runs it and returns its answer. The entry dialog
// alone gets the divide hook and the menu bar; the due row shares its field layout, and the new
// payee has its own fields.
bool TDeposit_Line1::RunDialog(TDepositDialog Dialog, const std::string& Caption, bool DatePicker,
                               const std::function<void()>& BeforeClose) {
  app::TwwRecordViewDialog dialog(this);
  dialog.SetCaption(Caption);
  dialog.SetModal(true);
  dialog.enable_date_picker(DatePicker);
  // Not null only while the divide hook is set, which tells the clean-up below whether there is
  // one to remove.
  TDataSet* divided = nullptr;
  if (Dialog == TDepositDialog::NewPayee) {
    dialog.SetDataSource(module_.dsPaidTo.get());
    dialog.SetRows(OneFieldRows({{"Activ", "Activ"},
                                 {"Budget", "Budget"},
                                 {"PaidToFm", "Paid To/Fm"},
                                 {"BudgetAlt", "Budget Alt"},
                                 {"For", "For"},
                                 {"Comments", "Comments"},
                                 {"PhoneNumber", "Phone"},
                                 {"TaxDed", "Tax"},
                                 {"NoCkNo", "No Ck"},
                                 {"LastDate", "LastDate"},
                                 {"UseOnce", "Once"},
                                 {"Flag", "Flag"},
                                 {"Notes", "Notes"}}));
  } else {
    dialog.SetDataSource(module_.dslumDeposit.get());
    // The dialog kind is tested too, because CheckNumberUnused keeps the answer of the last entry
    // dialog and says nothing about a due row.
    const bool unused = Dialog == TDepositDialog::Entry && logic_->CheckNumberUnused();
    dialog.SetRows(EntryRows(Dialog == TDepositDialog::AdvanceRecord, unused));
  }
  TBindings menus;
  if (Dialog == TDepositDialog::Entry) {
    // The divide acts as OK closes the dialog, before the record is posted.
    divided = module_.lumDeposit.get();
    // The hook sits on the module's shared table, not on the dialog. Left in place, it would run
    // on later posts of that table as well.
    divided->BeforePost = [BeforeClose](TDataSet*) {
      if (BeforeClose) BeforeClose();
    };
    // Holds menus by reference, which is sound only because the dialog runs and ends inside this
    // method.
    dialog.OnInitDialog = [this, &menus](QDialog& Window) {
      auto* bar = new QMenuBar(&Window);
      TDepositLineLogic& l = *logic_;
      QMenu* options = bar->addMenu("Options");
      menus.Item(options, l.Husband1, [this] { logic_->Husband1Click(); });
      menus.Item(options, l.Manyadvtrans1, [this] { logic_->Manyadvtrans1Click(); });
      menus.Item(options, l.Nock1, [this] { logic_->Nock1Click(); });
      QMenu* divide = bar->addMenu("Divide");
      menus.Item(divide, l.Cancel1, [this] { logic_->Cancel1Click(); });
      menus.Item(divide, l.Div21, [this] { logic_->DivideClick(logic_->Div21); });
      menus.Item(divide, l.Div31, [this] { logic_->DivideClick(logic_->Div31); });
      menus.Item(divide, l.Times231, [this] { logic_->DivideClick(logic_->Times231); });
      if (Window.layout() != nullptr) Window.layout()->setMenuBar(bar);
    };
  }
  // The memo editor in the form's memo font; when the editor's own dialog opens, empty
  // rich-text editors get the fixed font of the settings.
  std::function<void(QDialog&)> menusInit = dialog.OnInitDialog;
  // Wraps the menu hook set above instead of replacing it. For the other dialogs menusInit is
  // empty and is skipped.
  dialog.OnInitDialog = [this, menusInit, Dialog](QDialog& Window) {
    if (menusInit) menusInit(Window);
    auto* checkNumber = Window.findChild<QLineEdit*>("CKNumber");
    // The pointer is null when the window has no line edit of that name, and the hint is then left
    // out.
    if (Dialog == TDepositDialog::Entry && logic_->CheckNumberUnused() && checkNumber != nullptr) {
      // Said on the field, where the user would type a number that would not be kept.
      checkNumber->setPlaceholderText(TDepositLineLogic::kCheckNumberUnused);
      checkNumber->setToolTip(TDepositLineLogic::kCheckNumberUnused);
    }
    for (auto* memo : Window.findChildren<gui::TDBRichEdit*>()) {
      if (memo->objectName() == "Memo") {
        QFont font(ToQString(logic_->MemoFontName()), logic_->MemoFontSize());
        memo->setFont(font);
        memo->document()->setDefaultFont(font);
      }
      memo->OnCreateDialog = [&Window](QDialog& Editor) {
        app::ApplyIniFontToRichEdits(Window, true);
        app::ApplyIniFontToRichEdits(Editor, true);
      };
    }
  };
  bool ok = false;
  // The hooks are removed on both ways out, since the table and the logic's menu items outlive
  // this dialog. The failure itself goes on to the caller.
  try {
    ok = dialog.Execute();
  } catch (...) {
    if (divided != nullptr) divided->BeforePost = nullptr;
    menus.Unbind();
    throw;
  }
  if (divided != nullptr) divided->BeforePost = nullptr;
  menus.Unbind();
  return ok;
}

void TDeposit_Line1::ShowForm() {
  gui::ShowWindow(*this);
}

// The timer has the form as its context, so it does not fire once the form is gone.
void TDeposit_Line1::RequestClose() {
  // Closing from inside a handler of the form waits for the handler to end.
  QTimer::singleShot(0, this, [this] { close(); });
}

bool TDeposit_Line1::event(QEvent* Event) {
  // Only the first activation counts; Qt sends the event again when the window becomes active
  // after a dialog.
  if (!closed_ && Event->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    // The account step or the due rows run once the form has shown.
    QTimer::singleShot(0, this, gui::Guarded([this] {
                         // Tested again, because the form may have closed between the activation
                         // and this call.
                         if (!closed_) logic_->FormActivate();
                       }));
  }
  return QDialog::event(Event);
}

// Return and Escape are used up here, so QDialog does not also press a default button or reject.
// Other keys are only noted and go on to the list, which moves its selection by them.
bool TDeposit_Line1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ListBox1 && Event->type() == QEvent::KeyPress && !closed_) {
    auto* key = static_cast<QKeyEvent*>(Event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      gui::GuardSlot([this] { logic_->ListKey(TDepositLineLogic::kKeyReturn); });
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      gui::GuardSlot([this] { logic_->ListKey(TDepositLineLogic::kKeyEscape); });
      return true;
    }
    logic_->ListKey(TDepositLineLogic::kKeyOther);
  }
  return QDialog::eventFilter(Watched, Event);
}

// Does not call the base class: Escape outside the list closes the form by the same steps as the
// Close button.
void TDeposit_Line1::reject() {
  if (closed_) return;
  gui::GuardSlot([this] { logic_->CloseClick(); });
}

// The base handler is not called either, since it would go through reject while the form is
// already closing.
void TDeposit_Line1::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  // Set before FormClose, which may wait while handling window events; keys and activations
  // arriving in that wait must find the form closed.
  closed_ = true;
  gui::GuardSlot([this] { logic_->FormClose(); });
  if (Deposit_Line1 == this) Deposit_Line1 = nullptr;
  if (app::MainForm1 != nullptr) app::MainForm1->ForgetChildForm(this);
}

}  // namespace finance
