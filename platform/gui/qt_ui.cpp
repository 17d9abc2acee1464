/*
 * Puts the program's questions to the user in modal Qt dialogs and reaches the clipboard, the
 * cursor and the event loop for it. Texts arrive as byte strings, become QString for the widgets
 * and are converted back only once a dialog is accepted, so a cancelled input leaves the caller's
 * values alone. One-line prompts share LineDialog, and opening and saving share FileDialog.
 * DialogParent chooses the owner window from the activations that WatchActivations records. A
 * TQtUi must be made after the QApplication, whose signals its constructor connects to.
 */
#include "platform/gui/qt_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/gui/qt_text.h"
#include "platform/gui/store_password_form.h"
#include "platform/gui/typed_input.h"
#include "platform/gui/window_fit.h"

namespace gui {

namespace {

// Shared by all TQtUi objects; set when the application is about to quit and not cleared again.
bool g_terminated = false;
QString g_applicationTitle;

// The windows in the order they were last active, the latest last; a window closed since is
// gone from it (its pointer null).
std::vector<QPointer<QWidget>>& ActivatedWindows() {
  static std::vector<QPointer<QWidget>> windows;
  return windows;
}

// Follows the window that holds the focus, from the first TQtUi made while the application
// exists on.
void WatchActivations() {
  // One connection per application, however many TQtUi are made. The pointer empties itself when
  // the application is destroyed, so a later one is watched anew.
  static QPointer<QApplication> watched;
  if (qApp == nullptr || watched == qApp) return;
  watched = qApp;
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow* Focus) {
    // No window of the program has the focus, as when the user switches to another one; the order
    // stays.
    if (Focus == nullptr) return;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->windowHandle() != Focus) continue;
      std::vector<QPointer<QWidget>>& windows = ActivatedWindows();
      // Taking the window out before it is added at the end keeps one entry for each: with A, B
      // held, activating A gives B, A. Closed windows are dropped on the way.
      std::erase_if(windows, [top](const QPointer<QWidget>& Window) {
        return Window.isNull() || Window == top;
      });
      windows.push_back(top);
      return;
    }
  });
}

QMessageBox::Icon IconOf(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning:
      return QMessageBox::Warning;
    case mtError:
      return QMessageBox::Critical;
    case mtInformation:
      return QMessageBox::Information;
    case mtConfirmation:
      return QMessageBox::Question;
    case mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

QString CaptionOf(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirm";
    case mtCustom:
      break;
  }
  return ApplicationTitle();
}

struct TButtonMap {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Qt;
  TModalResult Result;
};

// Read in both directions by MessageDlg: to add the buttons and to turn the pressed one into a
// result. mbAll and mbYesToAll share one Qt button, so the way back must also test which of them
// was asked for.
const TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbAll, QMessageBox::YesToAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrNone},
};

// Shows the box modally and returns the button pressed (NoButton when closed otherwise).
QMessageBox::StandardButton RunBox(QMessageBox& Box) {
  Box.exec();
  // Escape counts as a press of the box's escape button, such as Cancel, where Qt finds one.
  QAbstractButton* clicked = Box.clickedButton();
  if (clicked == nullptr) return QMessageBox::NoButton;
  return Box.standardButton(clicked);
}

// A dialog with a prompt above an editor and OK and Cancel below.
class TPromptDialog : public QDialog {
 public:
  TPromptDialog(const std::string& Caption, const std::string& Prompt, QWidget* Editor)
      : QDialog(DialogParent()) {
    setWindowTitle(ToQString(Caption));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(ToQString(Prompt), this);
    label->setWordWrap(true);
    layout->addWidget(label);
    // From here on the dialog owns the editor and deletes it. Callers therefore make it with new
    // and read it before the dialog goes out of scope.
    Editor->setParent(this);
    layout->addWidget(Editor);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
  }
};

// The modal one-line prompt behind InputQuery, InputChecked, InputLine and InputPassword. A
// MaxLength of 0 sets no limit, and a null Position neither places the dialog nor records where it
// was. Value and Position are written only after OK.
bool LineDialog(const std::string& Caption, const std::string& Prompt, std::string& Value,
                QLineEdit::EchoMode Echo, int32_t MaxLength, TDialogPosition* Position,
                const TInputCheck& Check = {}) {
  auto* edit = new QLineEdit;
  edit->setEchoMode(Echo);
  // Also cuts the starting text: with a limit of 5, "ABCDEFG" shows as "ABCDE".
  if (MaxLength > 0) edit->setMaxLength(MaxLength);
  edit->setText(ToQString(Value));
  edit->selectAll();
  if (Echo == QLineEdit::Normal) ShowLengthLimit(*edit);
  TPromptDialog dialog(Caption, Prompt, edit);
  if (Check) {
    // A keystroke the check refuses is not taken; OK waits for a text it accepts.
    edit->setValidator(new TCheckValidator(Check, edit));
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    auto follow = [edit, ok] { ok->setEnabled(edit->hasAcceptableInput()); };
    QObject::connect(edit, &QLineEdit::textChanged, ok, follow);
    // The starting text was set before the connection, so its state has to be taken over once by
    // hand.
    follow();
  }
  dialog.resize(std::max(dialog.sizeHint().width(), 360), dialog.sizeHint().height());
  FitWindow(dialog);
  // A negative coordinate stands for no remembered place: with Left -1 and Top 200 the placing is
  // left to Qt.
  if (Position != nullptr && Position->Top >= 0 && Position->Left >= 0) {
    dialog.move(Position->Left, Position->Top);
  }
  edit->setFocus();
  if (dialog.exec() != QDialog::Accepted) return false;
  Value = FromQString(edit->text());
  // x() and y() give the corner of the window frame, the same point move() takes, so the stored
  // values put the next dialog in the same place.
  if (Position != nullptr) {
    Position->Left = dialog.x();
    Position->Top = dialog.y();
  }
  return true;
}

}  // namespace

// The active window comes first, then the one last active that is still visible, then none. After
// a question over the main window has closed, for example, the next dialog goes over the main
// window even if nothing is active yet.
QWidget* DialogParent() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  const std::vector<QPointer<QWidget>>& windows = ActivatedWindows();
  for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
    if (!window->isNull() && (*window)->isVisible()) return *window;
  }
  return nullptr;
}

void SetApplicationTitle(const QString& Title) {
  g_applicationTitle = Title;
}

QString ApplicationTitle() {
  return g_applicationTitle.isEmpty() ? QApplication::applicationName() : g_applicationTitle;
}

TQtUi::TQtUi() {
  // The handler touches only a global, so it may run after this object is gone.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { g_terminated = true; });
  WatchActivations();
}

TQtUi::~TQtUi() {
  // The override belongs to the application, so a wait cursor left on it would outlast this
  // object.
  if (overridePushed_) QApplication::restoreOverrideCursor();
}

TModalResult TQtUi::MessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                               TMsgDlgButtons Buttons) {
  QMessageBox box(IconOf(DlgType), CaptionOf(DlgType), ToQString(Msg), QMessageBox::NoButton,
                  DialogParent());
  for (const TButtonMap& map : kButtons) {
    if ((Buttons & MsgDlgButton(map.Button)) != 0) box.addButton(map.Qt);
  }
  // A box without any requested button still needs one to close it.
  if (box.buttons().isEmpty()) box.addButton(QMessageBox::Ok);
  QMessageBox::StandardButton pressed = RunBox(box);
  // With Yes and No requested, pressing No passes over the mbYes row and returns mrNo from the
  // next. The OK added above is not in Buttons, so the loop does not find it and the last line
  // answers mrOk.
  for (const TButtonMap& map : kButtons) {
    if (map.Qt == pressed && (Buttons & MsgDlgButton(map.Button)) != 0) return map.Result;
  }
  return pressed == QMessageBox::Ok ? mrOk : mrCancel;
}

void TQtUi::ShowMessage(const std::string& Msg) {
  QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), ToQString(Msg), QMessageBox::Ok,
                  DialogParent());
  RunBox(box);
}

int32_t TQtUi::MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The flags hold the icon in the second hexadecimal digit and the button set in the lowest, so
  // each is masked out on its own. An unknown icon shows none; an unknown button set shows OK
  // alone.
  switch (Flags & 0xF0) {
    case MB_ICONERROR:
      icon = QMessageBox::Critical;
      break;
    case MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case MB_ICONWARNING:
      icon = QMessageBox::Warning;
      break;
    case MB_ICONINFORMATION:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (Flags & 0x0F) {
    case MB_OKCANCEL:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case MB_YESNOCANCEL:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
    case MB_YESNO:
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
    default:
      break;
  }
  QMessageBox box(icon, ToQString(Caption), ToQString(Text), buttons, DialogParent());
  switch (RunBox(box)) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      // Reached by Cancel and by a box closed without a button. A box that had only OK has nothing
      // to cancel, so it answers IDOK.
      return (Flags & 0x0F) == MB_OK ? IDOK : IDCANCEL;
  }
}

bool TQtUi::InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  return LineDialog(Caption, Prompt, Value, QLineEdit::Normal, 0, nullptr);
}

bool TQtUi::InputChecked(const std::string& Caption, const std::string& Prompt, std::string& Value,
                         const TInputCheck& Check) {
  return LineDialog(Caption, Prompt, Value, QLineEdit::Normal, 0, nullptr, Check);
}

bool TQtUi::InputLine(const std::string& Caption, const std::string& Prompt, std::string& Value,
                      int32_t MaxLength, TDialogPosition& Position) {
  return LineDialog(Caption, Prompt, Value, QLineEdit::Normal, MaxLength, &Position);
}

bool TQtUi::StorePasswordDialog(TStorePasswordModel& Model) {
  return ShowStorePasswordForm(Model);
}

bool TQtUi::InputPassword(const std::string& Caption, const std::string& Prompt,
                          std::string& Value) {
  return LineDialog(Caption, Prompt, Value, QLineEdit::Password, 0, nullptr);
}

// Starts in the user name field, or in the password field when a name is already given. Both
// values are written only after OK.
bool TQtUi::LoginDialog(const std::string& Caption, std::string& UserName, std::string& Password) {
  auto* fields = new QWidget;
  auto* form = new QFormLayout(fields);
  auto* user = new QLineEdit(ToQString(UserName));
  auto* password = new QLineEdit(ToQString(Password));
  password->setEchoMode(QLineEdit::Password);
  form->addRow(QObject::tr("User name:"), user);
  form->addRow(QObject::tr("Password:"), password);
  // The dialog takes over the whole panel, so both editors live until it goes out of scope.
  TPromptDialog dialog(Caption, "", fields);
  dialog.resize(std::max(dialog.sizeHint().width(), 360), dialog.sizeHint().height());
  (UserName.empty() ? user : password)->setFocus();
  if (dialog.exec() != QDialog::Accepted) return false;
  UserName = FromQString(user->text());
  Password = FromQString(password->text());
  return true;
}

bool TQtUi::InputMemo(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  auto* edit = new QPlainTextEdit;
  edit->setPlainText(ToQString(Value));
  TPromptDialog dialog(Caption, Prompt, edit);
  dialog.resize(480, 320);
  // Wider when the caption needs it, and within the screen.
  FitWindow(dialog);
  edit->setFocus();
  if (dialog.exec() != QDialog::Accepted) return false;
  QString text = edit->toPlainText();
  // Qt separates lines with a bare line feed, while the caller gets CR LF: "a\nb" is returned as
  // "a\r\nb".
  text.replace("\n", "\r\n");
  Value = FromQString(text);
  return true;
}

TQtFileFilter TranslateFileFilter(const std::string& Filter) {
  TQtFileFilter result;
  QStringList parts = ToQString(Filter).split('|');
  // Steps by pairs; a last description without a pattern is left out.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    QString patterns = parts[i + 1].trimmed();
    bool executable = patterns.compare("*.exe", Qt::CaseInsensitive) == 0;
    if (executable) patterns = "*";
    patterns.replace(';', ' ');
    result.NameFilters.append(description + " (" + patterns + ")");
    result.ExecutableOnly.push_back(executable);
  }
  return result;
}

bool TQtUi::FileDialog(const TFileDialogOptions& Options, bool Save, std::string& FileName) {
  QFileDialog dialog(DialogParent(), ToQString(Options.Title), ToQString(Options.InitialDir));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!Options.DefaultExt.empty()) dialog.setDefaultSuffix(ToQString(Options.DefaultExt));
  TQtFileFilter filter = TranslateFileFilter(Options.Filter);
  if (!filter.NameFilters.isEmpty()) {
    dialog.setNameFilters(filter.NameFilters);
    // Lists only executable files while a marked filter is selected. Directories stay listed in
    // both cases so that the user can move between them. A filter text that is not found gives
    // index -1 and counts as unmarked.
    auto apply = [&dialog, filter](const QString& Selected) {
      qsizetype index = filter.NameFilters.indexOf(Selected);
      bool executable = index >= 0 && filter.ExecutableOnly[static_cast<size_t>(index)];
      dialog.setFilter(executable ? QDir::AllDirs | QDir::Files | QDir::Executable
                                  : QDir::AllDirs | QDir::Files);
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, apply);
    // filterSelected comes only when the user changes the filter, so the first one is applied
    // here.
    apply(filter.NameFilters.front());
  }
  if (!FileName.empty()) dialog.selectFile(ToQString(FileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = FromQString(dialog.selectedFiles().front());
  return true;
}

bool TQtUi::ChooseFromList(const std::string& Caption, const std::vector<std::string>& Items,
                           std::string& Choice) {
  auto* list = new QListWidget;
  for (const std::string& item : Items) {
    list->addItem(ToQString(item));
    // Of several items equal to Choice, the last becomes the current one.
    if (item == Choice) list->setCurrentRow(list->count() - 1);
  }
  QDialog dialog(DialogParent());
  dialog.setWindowTitle(ToQString(Caption));
  auto* layout = new QVBoxLayout(&dialog);
  // The caption also heads the list: a title bar may cut it short, or not be there at all.
  auto* heading = new QLabel(ToQString(Caption));
  heading->setWordWrap(true);
  heading->setBuddy(list);
  layout->addWidget(heading);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  // Wide enough for the caption in the title bar too.
  FitWindow(dialog);
  list->setFocus();
  if (dialog.exec() != QDialog::Accepted) return false;
  int row = list->currentRow();
  // OK without a current row, as with an empty list, is answered like Cancel.
  if (row < 0 || row >= static_cast<int>(Items.size())) return false;
  // Taken from Items by row, not from the label, so the bytes come back without conversion.
  Choice = Items[static_cast<size_t>(row)];
  return true;
}

bool TQtUi::OpenDialog(const TFileDialogOptions& Options, std::string& FileName) {
  return FileDialog(Options, false, FileName);
}

bool TQtUi::SaveDialog(const TFileDialogOptions& Options, std::string& FileName) {
  return FileDialog(Options, true, FileName);
}

bool TQtUi::BrowseForFolder(const std::string& Caption, const std::string& StartFolder,
                            std::string& Folder) {
  QString chosen = QFileDialog::getExistingDirectory(
      DialogParent(), ToQString(Caption), ToQString(StartFolder),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return false;
  Folder = FromQString(chosen);
  return true;
}

bool TQtUi::FontDialog(const std::string& Title, bool FixedPitchOnly, TFontChoice& Font) {
  QFontDialog dialog(QFont(ToQString(Font.Name), Font.Size > 0 ? Font.Size : 10), DialogParent());
  dialog.setWindowTitle(ToQString(Title));
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  if (FixedPitchOnly) dialog.setOption(QFontDialog::MonospacedFonts);
  if (dialog.exec() != QDialog::Accepted) return false;
  QFont chosen = dialog.selectedFont();
  Font.Name = FromQString(chosen.family());
  // pointSize is -1 for a font sized in pixels; the size passed in is then kept.
  Font.Size = chosen.pointSize() > 0 ? chosen.pointSize() : Font.Size;
  return true;
}

std::string TQtUi::ClipboardText() {
  return FromQString(QApplication::clipboard()->text());
}

void TQtUi::SetClipboardText(const std::string& Text) {
  QApplication::clipboard()->setText(ToQString(Text));
}

// Keeps at most one cursor on Qt's override stack. Going from crHourGlass to crSQLWait changes the
// entry in place, so the single restore on crDefault is enough, however many cursors were set
// before. Cursors other than the two waiting ones show as an arrow.
void TQtUi::SetScreenCursor(TCursor Cursor) {
  cursor_ = Cursor;
  if (Cursor == crDefault) {
    if (overridePushed_) QApplication::restoreOverrideCursor();
    overridePushed_ = false;
    return;
  }
  QCursor shape(Cursor == crHourGlass || Cursor == crSQLWait ? Qt::WaitCursor : Qt::ArrowCursor);
  if (overridePushed_) {
    QApplication::changeOverrideCursor(shape);
  } else {
    QApplication::setOverrideCursor(shape);
    overridePushed_ = true;
  }
}

void TQtUi::Beep(TBeepSound Sound) {
  (void)Sound;
  QApplication::beep();
}

void TQtUi::ProcessMessages() {
  // Slots and timers can run before this returns, so a caller must expect state it shares with
  // them to have changed.
  QCoreApplication::processEvents();
}

bool TQtUi::Terminated() {
  // closingDown also covers an application being destroyed without its event loop having announced
  // the end.
  return g_terminated || QCoreApplication::closingDown();
}

void TQtUi::BringToFront() {
  // The window the person works in, also when the dialog that was active last (a question now
  // answered) has closed and no window is active yet: not the main window over it.
  QWidget* window = DialogParent();
  // With no window active or remembered, a visible main window is taken; of several, the last one
  // listed.
  if (window == nullptr) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->inherits("QMainWindow")) window = top;
    }
  }
  if (window == nullptr) return;
  // Raising alone does not bring back a minimized window.
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace gui
