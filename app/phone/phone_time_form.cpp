/*
 * Builds the window's widgets in the constructor, binds each menu action to an item of the logic,
 * and turns Qt's window events into calls on the logic. User actions go through Run, which calls
 * one handler and then copies the sums to the status bar; item changes travel the other way,
 * through the OnChange callbacks set by BindItem. Activation and loss of focus queue their
 * follow-up work on the event loop, so closed_ covers the time between closing and the deferred
 * deletion.
 */
#include "app/phone/phone_time_form.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/phone/phone_module.h"
#include "general/general_state.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

namespace app {

TPhone_time_form* Phone_time_form = nullptr;

// The window comes from new and has no parent, because WA_DeleteOnClose makes Qt delete it after a
// close. The returned reference is therefore good only while the window is open; fetch it again
// instead of storing it.
TPhone_time_form& PhoneTimeInstance(TPhoneModule& Phone) {
  if (Phone_time_form == nullptr) Phone_time_form = new TPhone_time_form(Phone);
  return *Phone_time_form;
}

namespace {

// Serves as the object name and also as the key for loading and saving the grid layout, so both
// calls must keep using the same value.
const char kFormName[] = "Phone_time_form";

std::vector<gui::TGridColumn> TimeColumns() {
  auto column = [](const char* Field, const char* Title, bool CheckBox) {
    gui::TGridColumn result;
    result.FieldName = Field;
    result.Title = Title;
    result.CheckBox = CheckBox;
    return result;
  };
  return {column("SeqNo", "Seq No", false),      column("Minutes", "Minutes", false),
          column("Husband", "Husband", true),    column("Weekday", "Weekday", true),
          column("Comments", "Comments", false), column("CallDate", "Call Date", false)};
}

QDate ToQDate(TDateTime Date) {
  uint16_t year, month, day;
  DecodeDate(Date, year, month, day);
  return QDate(year, month, day);
}

}  // namespace

TPhone_time_form::TPhone_time_form(TPhoneModule& Phone)
    : QMainWindow(nullptr), phone_(Phone), logic_(Phone) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(kFormName);
  setWindowTitle("Phone Time");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  wwDBNavigator1 = new gui::TDBNavigator;
  wwDBNavigator1->setObjectName("wwDBNavigator1");
  wwDBNavigator1->SetDataSource(phone_.dsPhoneTime);
  layout->addWidget(wwDBNavigator1);
  // Typed freely and read as typed, with a calendar to pick a day from: a segmented date editor
  // would drop a fifth digit of a year or put back the date before a 30th of February unseen.
  DateTimePicker1 = new gui::TDateEntry;
  DateTimePicker1->setObjectName("DateTimePicker1");
  // The call date reads as every other date of the program: in its short date format.
  DateTimePicker1->followFormat([] { return ToQString(GetFormatSettings().ShortDateFormat); });
  layout->addWidget(DateTimePicker1);
  wwDBGrid1 = new TwwDBGrid;
  wwDBGrid1->setObjectName("wwDBGrid1");
  wwDBGrid1->SetColumns(TimeColumns());
  wwDBGrid1->SetDataSource(phone_.dsPhoneTime);
  layout->addWidget(wwDBGrid1);
  setCentralWidget(central);
  fcStatusBar1 = new gui::TStatusPanels(this, {34, 33, 33});
  fcStatusBar1->setObjectName("fcStatusBar1");
  setStatusBar(fcStatusBar1);

  QMenu* menu = menuBar()->addMenu("Phone");
  menu->setObjectName("Phone1");
  // Item is captured by reference in BindItem, so it must be a member of logic_, not a temporary.
  auto item = [&](TMenuItem& Item, void (TPhoneTimeLogic::*Handler)()) {
    QAction* action = menu->addAction(ToQString(Item.Caption()));
    if (!Item.ShortCut().empty()) action->setShortcut(QKeySequence(ToQString(Item.ShortCut())));
    BindItem(Item, action);
    connect(action, &QAction::triggered, this,
            gui::Guarded([this, Handler](bool) { Run(Handler); }));
  };
  item(logic_.Husband1, &TPhoneTimeLogic::Husband1Click);
  item(logic_.Addtime1, &TPhoneTimeLogic::Addtime1Click);
  // StartDay1Click takes a bool and does not fit the handler type; the null pointer tells Run to
  // call it with true.
  item(logic_.StartDay1, nullptr);
  item(logic_.GetSums1, &TPhoneTimeLogic::GetSums1Click);
  item(logic_.EmptyTable1, &TPhoneTimeLogic::EmptyTable1Click);
  resize(720, 420);

  // Runs after the items are bound, so changes to them reach the actions, and before CallDate is
  // read for the picker.
  gui::GuardSlot([this] { logic_.FormCreate(); });
  // Filled before OnDateChanged is assigned, so this first date cannot come back through
  // Set_call_date.
  DateTimePicker1->setDate(ToQDate(logic_.CallDate()), false);
  DateTimePicker1->OnDateChanged = gui::Guarded([this](const QDate& Date) {
    logic_.Set_call_date(EncodeDate(Date.year(), Date.month(), Date.day()));
  });
  // A typed date is shown again as read; a refused one stays as typed, to be mended.
  DateTimePicker1->OnEditingFinished = gui::Guarded([this] {
    if (logic_.TypeCallDate(FromQString(DateTimePicker1->text()))) {
      DateTimePicker1->setDate(ToQDate(logic_.CallDate()), false);
    }
  });
  ShowSums();
  wwDBGrid1->LoadLayout(general::AppDir, kFormName);
}

// The callbacks hold plain QAction pointers and the grid and navigator hang on the module's data
// source, so both ties are cut before the members and child widgets are destroyed. A window
// deleted without a close is detached here too.
TPhone_time_form::~TPhone_time_form() {
  for (auto& [item, action] : actions_) item->OnChange = nullptr;
  wwDBGrid1->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  // By now the reference may already name a newer window, since closing clears it before this
  // object is deleted.
  if (Phone_time_form == this) Phone_time_form = nullptr;
}

void TPhone_time_form::BindItem(TMenuItem& Item, QAction* Action) {
  Action->setObjectName(ToQString(Item.Name()));
  actions_.emplace_back(&Item, Action);
  Item.OnChange = [&Item, Action] {
    Action->setText(ToQString(Item.Caption()));
    Action->setStatusTip(ToQString(Item.Hint()));
    Action->setEnabled(Item.Enabled());
    // An unchecked item is not checkable either, so clicking it cannot make Qt tick the action by
    // itself.
    Action->setCheckable(Item.Checked());
    Action->setChecked(Item.Checked());
  };
  Item.OnChange();
}

// An exception from the handler skips ShowSums and goes to the guard around the slot.
void TPhone_time_form::Run(void (TPhoneTimeLogic::*Handler)()) {
  if (Handler == nullptr) {
    logic_.StartDay1Click(true);
  } else {
    (logic_.*Handler)();
  }
  ShowSums();
}

void TPhone_time_form::ShowSums() {
  // Panel 0 is left out because the status tips in event() write it.
  for (int panel : {1, 2}) fcStatusBar1->SetPanelText(panel, logic_.StatusText(panel));
  fcStatusBar1->repaint();
}

void TPhone_time_form::ShowForm() {
  gui::ShowWindow(*this);
}

bool TPhone_time_form::event(QEvent* Event) {
  switch (Event->type()) {
    case QEvent::StatusTip:
      fcStatusBar1->SetPanelText(0, FromQString(static_cast<QStatusTipEvent*>(Event)->tip()));
      // Stops here because QMainWindow would show the tip as a temporary status bar message, over
      // the panels.
      return true;
    case QEvent::WindowActivate:
      if (!closed_ && logic_.FormActivate()) {
        // The first call length is asked once the window is up, at the next idle moment.
        QTimer::singleShot(0, this, gui::Guarded([this] {
                             // The window may have been closed, but not yet deleted, since the
                             // timer was queued.
                             if (closed_) return;
                             logic_.RunPendingStart();
                             ShowSums();
                           }));
      }
      break;
    case QEvent::WindowDeactivate:
      if (!closed_ && logic_.CloseOnDeactivate()) {
        // Queued so that the window does not close while it is still handling its own event. Two
        // queued closes do no harm: closeEvent returns early on the second.
        QTimer::singleShot(0, this, [this] { close(); });
      }
      break;
    default:
      break;
  }
  return QMainWindow::event(Event);
}

void TPhone_time_form::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  closed_ = true;
  gui::GuardSlot([this] {
    wwDBGrid1->SaveLayout(general::AppDir, kFormName);
    logic_.FormClose();
  });
  // Cleared now and not at deletion, so that a PhoneTimeInstance call in between creates a new
  // window instead of returning this one.
  if (Phone_time_form == this) Phone_time_form = nullptr;
  wwDBGrid1->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
}

}  // namespace app
