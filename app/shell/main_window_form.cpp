#include "app/shell/main_window_form.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "platform/gui/date_entry.h"
#include "platform/gui/menu_action.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/qt_ui.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_shortcuts.h"
#include "platform/rtl/format_settings.h"

namespace app {

namespace {

// Day 0 of TDateTime.
const QDate kDayZero(1899, 12, 30);

QDate ToQDate(TDateTime Date) {
  return kDayZero.addDays(static_cast<qint64>(std::floor(Date)));
}

TDateTime FromQDate(const QDate& Date) {
  return static_cast<TDateTime>(kDayZero.daysTo(Date));
}

// A caption as a menu shows it: an "&" stands for itself, not for a mnemonic.
QString MenuText(const std::string& Caption) {
  return ToQString(Caption).replace("&", "&&");
}

// The picture of the main window: a bank check beside a card of the information store.
QPixmap MainPicture() {
  QPixmap picture(250, 110);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 90, 60), 2));
  painter.setBrush(QColor(214, 236, 214));
  painter.drawRoundedRect(QRectF(6, 24, 164, 80), 6, 6);
  painter.setPen(QPen(QColor(40, 90, 60), 1));
  for (int y : {52, 68, 84}) painter.drawLine(18, y, 118, y);
  QFont font = painter.font();
  font.setBold(true);
  font.setPointSize(22);
  painter.setFont(font);
  painter.drawText(QRectF(122, 38, 40, 40), Qt::AlignCenter, "$");
  painter.setPen(QPen(QColor(60, 60, 120), 2));
  painter.setBrush(QColor(236, 236, 250));
  painter.drawRoundedRect(QRectF(182, 6, 62, 78), 4, 4);
  painter.setPen(QPen(QColor(60, 60, 120), 1));
  for (int y : {22, 36, 50, 64}) painter.drawLine(190, y, 236, y);
  return picture;
}

}  // namespace

TMainWindowForm::TMainWindowForm(const TShellModules& Modules)
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName("MainForm1");
  setWindowTitle("Information and Checks");
  logic_ = std::make_unique<TMainForm1>(*this, timers_, Modules);
  BuildWindow();
  BuildMenus();
}

TMainWindowForm::~TMainWindowForm() {
  // The bindings point into the window; the logic outlives no widget.
  for (auto& [control, widget] : widgets_) control->OnChange = nullptr;
  for (auto& [item, action] : actions_) item->OnChange = nullptr;
  logic_->OnStatusChange = nullptr;
}

void TMainWindowForm::BuildWindow() {
  TMainForm1& logic = *logic_;
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setSpacing(8);

  auto* purpose = new QLabel("MANAGES BANK ACCOUNTS, FINANCIAL DATA, AND PERSONAL INFORMATION");
  purpose->setObjectName("Label1");
  purpose->setAlignment(Qt::AlignCenter);
  QFont bold = purpose->font();
  bold.setBold(true);
  purpose->setFont(bold);
  layout->addWidget(purpose);

  auto* version = new QLabel;
  version->setAlignment(Qt::AlignCenter);
  BindLabel(logic.Label7, version);
  layout->addWidget(version);

  auto* clock = new QLabel;
  clock->setAlignment(Qt::AlignCenter);
  QFont large = clock->font();
  large.setPointSize(large.pointSize() + 6);
  large.setBold(true);
  clock->setFont(large);
  BindLabel(logic.Label5, clock);
  layout->addWidget(clock);

  auto* picture = new QLabel;
  picture->setPixmap(MainPicture());
  picture->setAlignment(Qt::AlignCenter);
  BindLabel(logic.Image1, picture);
  layout->addWidget(picture);

  SQLGroupBox1 = new QGroupBox(ToQString(logic.SQLGroupBox1.Caption()));
  SQLGroupBox1->setObjectName("SQLGroupBox1");
  auto* box = new QVBoxLayout(SQLGroupBox1);
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setTabChangesFocus(true);
  QFont fixed("Courier New");
  fixed.setStyleHint(QFont::TypeWriter);
  Memo1->setFont(fixed);
  Memo1->installEventFilter(this);
  box->addWidget(Memo1);
  auto* sqlButtons = new QHBoxLayout;
  for (TControl* control : {&logic.OpenButton, &logic.TempButton1, &logic.ExecButton,
                            &logic.Return1, &logic.BitBtn2, &logic.CopyButton}) {
    auto* button = new QPushButton;
    BindButton(*control, button);
    sqlButtons->addWidget(button);
  }
  box->addLayout(sqlButtons);
  widgets_.emplace_back(&logic.SQLGroupBox1, SQLGroupBox1);
  logic.SQLGroupBox1.OnChange = [this, &logic] {
    SQLGroupBox1->setTitle(ToQString(logic.SQLGroupBox1.Caption()));
    SQLGroupBox1->setVisible(logic.SQLGroupBox1.Visible());
  };
  logic.SQLGroupBox1.OnChange();
  widgets_.emplace_back(&logic.Memo1, Memo1);
  logic.Memo1.OnChange = [this, &logic] {
    QString text = ToQString(logic.Memo1.Text());
    if (Memo1->toPlainText() == text) return;
    QSignalBlocker block(Memo1);
    Memo1->setPlainText(text);
  };
  connect(Memo1, &QPlainTextEdit::textChanged, this,
          [this, &logic] { logic.Memo1.SetText(FromQString(Memo1->toPlainText())); });
  layout->addWidget(SQLGroupBox1, 1);
  // The labels keep to the top and the buttons to the bottom whatever shows between them.
  layout->addStretch();

  DateTimePicker1 = new gui::TDateEntry;
  DateTimePicker1->setObjectName("DateTimePicker1");
  SetPickerShortFormat(false);
  DateTimePicker1->OnCalendarClicked =
      gui::Guarded([this](const QDate& Date) { logic_->CalendarChange(FromQDate(Date)); });
  // Typed text is read as a date only in the short format, when Enter is pressed in the picker
  // (eventFilter); the long format's text is for reading: it takes no typing.
  DateTimePicker1->lineEdit()->installEventFilter(this);
  auto* pickerRow = new QHBoxLayout;
  pickerRow->addStretch();
  pickerRow->addWidget(DateTimePicker1);
  pickerRow->addStretch();
  layout->addLayout(pickerRow);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (TControl* control :
       {&logic.ExitButton, &logic.EStopButton, &logic.Quit2, &logic.PrevButton}) {
    auto* button = new QPushButton;
    BindButton(*control, button);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  layout->addLayout(buttons);
  setCentralWidget(central);

  fcStatusBar1 = new gui::TStatusPanels(this, {45, 45, 10});
  fcStatusBar1->setObjectName("fcStatusBar1");
  setStatusBar(fcStatusBar1);
  logic.OnStatusChange = [this, &logic](int Panel) {
    fcStatusBar1->SetPanelText(Panel, logic.StatusText(Panel));
  };
  resize(760, 560);
}

void TMainWindowForm::BuildMenus() {
  // The menu's shortcuts reach every window; a window that gives a key a meaning of its own
  // (the register's Alt+T, say) keeps it while it is in front.
  gui::InstallWindowShortcuts();
  for (const TMainForm1::TMenu& menu : logic_->MenuBar()) {
    QMenu* popup = menuBar()->addMenu(MenuText(menu.Menu->Caption()));
    popup->setObjectName(ToQString(menu.Menu->Name()));
    BindItem(*menu.Menu, popup->menuAction());
    for (TMenuItem* item : menu.Items) {
      QAction* action = popup->addAction(MenuText(item->Caption()));
      if (!item->ShortCut().empty()) {
        action->setShortcut(QKeySequence(ToQString(item->ShortCut())));
        action->setShortcutContext(Qt::ApplicationShortcut);
      }
      BindItem(*item, action);
      connect(action, &QAction::triggered, this, gui::Guarded([this, item, action](bool) {
                // Qt toggled the check mark of a checked item; the logic decides it.
                action->setChecked(item->Checked());
                if (item->OnClick) item->OnClick();
                SyncItems();
              }));
    }
    // Commands a module took on after the menus were made show as soon as the menu opens.
    connect(popup, &QMenu::aboutToShow, this, [this] { SyncItems(); });
  }
}

void TMainWindowForm::BindItem(TMenuItem& Item, QAction* Action) {
  Action->setObjectName(ToQString(Item.Name()));
  actions_.emplace_back(&Item, Action);
  bool menu = Action->menu() != nullptr;
  Item.OnChange = [&Item, Action, menu] {
    Action->setText(MenuText(Item.Caption()));
    Action->setStatusTip(ToQString(Item.Hint()));
    Action->setVisible(Item.Visible());
    // A menu is enabled by its state; an item also needs a command behind it.
    Action->setEnabled(Item.Enabled() && (menu || Item.Available()));
    if (menu) return;
    // Only a checked item is checkable, so that an unchecked one shows no empty box.
    Action->setCheckable(Item.Checked());
    Action->setChecked(Item.Checked());
  };
  Item.OnChange();
}

void TMainWindowForm::SyncItems() {
  for (auto& [item, action] : actions_) item->OnChange();
}

void TMainWindowForm::BindButton(TControl& Control, QPushButton* Button) {
  Button->setObjectName(ToQString(Control.Name()));
  widgets_.emplace_back(&Control, Button);
  Control.OnChange = [&Control, Button] {
    Button->setText(ToQString(Control.Caption()).replace("&", "&&"));
    Button->setToolTip(ToQString(Control.Hint()));
    Button->setStatusTip(ToQString(Control.Hint()));
    Button->setEnabled(Control.Enabled());
    Button->setVisible(Control.Visible());
  };
  Control.OnChange();
  connect(Button, &QPushButton::clicked, this, gui::Guarded([&Control](bool) { Control.Click(); }));
}

void TMainWindowForm::BindLabel(TControl& Control, QLabel* Label) {
  Label->setObjectName(ToQString(Control.Name()));
  widgets_.emplace_back(&Control, Label);
  bool picture = !Label->pixmap().isNull();
  Control.OnChange = [&Control, Label, picture] {
    if (!picture) Label->setText(ToQString(Control.Caption()));
    Label->setVisible(Control.Visible());
  };
  Control.OnChange();
}

void TMainWindowForm::FormCreate() {
  gui::GuardSlot([this] { logic_->FormCreate(); });
  SyncItems();
}

QWidget* TMainWindowForm::ControlWidget(const std::string& Name) const {
  for (const auto& [control, widget] : widgets_) {
    if (control->Name() == Name) return widget;
  }
  return nullptr;
}

QAction* TMainWindowForm::ItemAction(const std::string& Name) const {
  for (const auto& [item, action] : actions_) {
    if (item->Name() == Name) return action;
  }
  return nullptr;
}

// --- IMainView ---

void TMainWindowForm::CloseWindow() {
  close();
}

void TMainWindowForm::SetWindowEnabled(bool Enabled) {
  setEnabled(Enabled);
}

void TMainWindowForm::ShowWindow() {
  if (closed_) return;
  show();
  raise();
  activateWindow();
}

void TMainWindowForm::Minimize() {
  showMinimized();
}

void TMainWindowForm::SetApplicationTitle(const std::string& Title) {
  gui::SetApplicationTitle(ToQString(Title));
}

void TMainWindowForm::FocusSqlBox() {
  Memo1->setFocus();
}

void TMainWindowForm::Repaint() {
  fcStatusBar1->repaint();
}

void TMainWindowForm::SetPickerDate(TDateTime Date) {
  DateTimePicker1->setDate(ToQDate(Date), false);
}

void TMainWindowForm::SetPickerShortFormat(bool Short) {
  pickerShort_ = Short;
  // The picker shows the short or the long format in force, and follows it when the order of
  // dates changes (DateFormatChanged), so that its text reads back as the date it shows. Only
  // the short format reads what is typed, when Enter is pressed; every keystroke is kept as
  // typed and a text that is no date is refused then with a message (UserInput). The long
  // format only shows the date (picked in the calendar): there a keystroke would mean nothing.
  DateTimePicker1->lineEdit()->setReadOnly(!Short);
  DateTimePicker1->followFormat([this] {
    const TFormatSettings settings = GetFormatSettings();
    return ToQString(pickerShort_ ? settings.ShortDateFormat : settings.LongDateFormat);
  });
}

void TMainWindowForm::DateFormatChanged() {
  gui::RenewDateEntryFormats();
}

// --- Events ---

bool TMainWindowForm::event(QEvent* Event) {
  // Hints go to the first status panel, never over the panels as a passing message.
  if (Event->type() == QEvent::StatusTip) {
    fcStatusBar1->SetPanelText(0, FromQString(static_cast<QStatusTipEvent*>(Event)->tip()));
    return true;
  }
  return QMainWindow::event(Event);
}

void TMainWindowForm::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (shown_) return;
  shown_ = true;
  // The first showing activates the window as the program's main window, even where no window
  // manager reports the activation.
  QTimer::singleShot(0, this, [this] {
    if (!closed_) gui::GuardSlot([this] { logic_->FormActivate(); });
  });
}

void TMainWindowForm::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  if (Event->type() == QEvent::ActivationChange && isActiveWindow() && !closed_) {
    gui::GuardSlot([this] { logic_->FormActivate(); });
  }
}

void TMainWindowForm::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  closed_ = true;
  gui::GuardSlot([this] {
    logic_->close_query();
    logic_->CloseForm();
  });
  if (OnClosed) OnClosed();
}

void TMainWindowForm::mousePressEvent(QMouseEvent* Event) {
  bool shift = (Event->modifiers() & Qt::ShiftModifier) != 0;
  gui::GuardSlot([this, shift] { logic_->SetTimeCaption(shift); });
  QMainWindow::mousePressEvent(Event);
}

bool TMainWindowForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(Watched, Event);
  auto* key = static_cast<QKeyEvent*>(Event);
  bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (enter && Watched == Memo1 && !logic_->MemoWantsReturns()) {
    gui::GuardSlot([this] { logic_->OpenButton.Click(); });
    return true;
  }
  if (enter && Watched == DateTimePicker1->lineEdit() && pickerShort_) {
    gui::GuardSlot([this] { logic_->UserInput(FromQString(DateTimePicker1->text())); });
    return true;
  }
  return QMainWindow::eventFilter(Watched, Event);
}

}  // namespace app
