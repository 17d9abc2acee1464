// IUi: the one seam through which the application's modules and forms reach the user
// interface services of the platform: message and confirmation boxes, input boxes, file and
// folder dialogs, the font dialog, the clipboard, the screen cursor, beeps and the processing
// of pending window events.
//
// The desktop build installs an implementation over Qt (platform/gui); tests install the
// scripted fake of scripted_ui.h. All texts are Windows-1252. Every call belongs to the
// user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TStorePasswordModel;

// Kinds of message box: the icon and the default caption.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a message box; a set of them is a bit mask of MsgDlgButton values.
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn Button) {
  return 1u << Button;
}
constexpr TMsgDlgButtons mbYesNo = (1u << mbYes) | (1u << mbNo);
constexpr TMsgDlgButtons mbYesNoCancel = (1u << mbYes) | (1u << mbNo) | (1u << mbCancel);
constexpr TMsgDlgButtons mbOKCancel = (1u << mbOK) | (1u << mbCancel);

// The button that closed a modal dialog.
using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;

// Flags and results of the application's plain message box (MessageBox): one button set, or'ed
// with one icon.
constexpr uint32_t MB_OK = 0x00;
constexpr uint32_t MB_OKCANCEL = 0x01;
constexpr uint32_t MB_YESNOCANCEL = 0x03;
constexpr uint32_t MB_YESNO = 0x04;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;

// Screen cursors.
using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crSQLWait = -17;

// The system sounds the application plays.
enum TBeepSound { bsDefault, bsExclamation };

// Where a dialog stands on the screen; -1 in either value means "centred".
struct TDialogPosition {
  int32_t Top = -1;
  int32_t Left = -1;
};

// What an open or save dialog shows. Filter is "description|pattern" pairs joined by "|", as
// "exe|*.exe"; an empty InitialDir starts in the current folder.
struct TFileDialogOptions {
  std::string Title;
  std::string Filter;
  std::string InitialDir;
  std::string DefaultExt;
};

// A font the user picks: its name and size in points.
struct TFontChoice {
  std::string Name;
  int32_t Size = 0;
};

// What an editor makes of the text being typed: a keystroke that makes it Invalid is refused;
// an Intermediate text is kept but cannot be confirmed yet; an Acceptable one can.
enum class TInputState { Invalid, Intermediate, Acceptable };
using TInputCheck = std::function<TInputState(const std::string& Text)>;

class IUi {
 public:
  virtual ~IUi() = default;

  // A modal message box with the kind's icon and caption and the given buttons; returns the
  // button pressed (mrCancel when the box was closed otherwise).
  virtual TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                                  TMsgDlgButtons Buttons) = 0;
  // A box with the message and an OK button.
  virtual void ShowMessage(const std::string& Msg) = 0;
  // A box with a caption of its own, MB_ flags, and an ID result.
  virtual int32_t MessageBox(const std::string& Text, const std::string& Caption,
                             uint32_t Flags) = 0;

  // The platform's standard one-line input box. On OK Value takes the entry and the result is
  // true; on Cancel Value is unchanged.
  virtual bool InputQuery(const std::string& Caption, const std::string& Prompt,
                          std::string& Value) = 0;
  // InputQuery whose editor judges each keystroke with Check: what Check finds Invalid is not
  // taken, and OK waits for an Acceptable text. An implementation without such an editor asks
  // plainly (the default); the caller still checks what comes back.
  virtual bool InputChecked(const std::string& Caption, const std::string& Prompt,
                            std::string& Value, const TInputCheck& Check) {
    (void)Check;
    return InputQuery(Caption, Prompt, Value);
  }
  // The application's one-line box: at most MaxLength characters, shown fully selected, placed
  // at Position (centred when unset). On OK Value takes the entry (untrimmed) and Position the
  // dialog's place, and the result is true; on Cancel nothing changes.
  virtual bool InputLine(const std::string& Caption, const std::string& Prompt, std::string& Value,
                         int32_t MaxLength, TDialogPosition& Position) = 0;
  // The application's multi-line box, centred. On OK Value takes the entry as typed (lines
  // joined by CR LF) and the result is true.
  virtual bool InputMemo(const std::string& Caption, const std::string& Prompt,
                         std::string& Value) = 0;
  // A one-line box whose entry shows as "*" characters.
  virtual bool InputPassword(const std::string& Caption, const std::string& Prompt,
                             std::string& Value) = 0;

  // A list to pick one item from, under Caption, with Choice marked when it is among Items. On
  // OK with an item marked, Choice takes that item and the result is true; on Cancel, or OK with
  // nothing marked, Choice is unchanged and the result is false.
  virtual bool ChooseFromList(const std::string& Caption, const std::vector<std::string>& Items,
                              std::string& Choice) = 0;

  // File dialogs: true with the chosen file's full name.
  virtual bool OpenDialog(const TFileDialogOptions& Options, std::string& FileName) = 0;
  virtual bool SaveDialog(const TFileDialogOptions& Options, std::string& FileName) = 0;
  // The folder selection dialog (file-system folders only), starting at StartFolder: true
  // with the chosen folder's full path.
  virtual bool BrowseForFolder(const std::string& Caption, const std::string& StartFolder,
                               std::string& Folder) = 0;
  // The font dialog, starting with Font; FixedPitchOnly lists only fixed-pitch fonts. True
  // with the chosen font.
  virtual bool FontDialog(const std::string& Title, bool FixedPitchOnly, TFontChoice& Font) = 0;

  // The platform's login dialog for a database server: a user name and a password (shown as "*"),
  // offered with the values given. On OK both take the entries and the result is true; on Cancel
  // nothing changes.
  virtual bool LoginDialog(const std::string& Caption, std::string& UserName,
                           std::string& Password) = 0;

  // The table store's password dialog over Model (store_password_model.h), shown modally; the
  // user's typing and clicks go to the model. True when it closed with OK.
  virtual bool StorePasswordDialog(TStorePasswordModel& Model) = 0;

  // The clipboard's text (empty when it holds none); setting replaces whatever it held.
  virtual std::string ClipboardText() = 0;
  virtual void SetClipboardText(const std::string& Text) = 0;

  virtual TCursor ScreenCursor() = 0;
  virtual void SetScreenCursor(TCursor Cursor) = 0;
  virtual void Beep(TBeepSound Sound) = 0;

  // Handles the window events waiting in the queue (user input among them), then returns.
  virtual void ProcessMessages() = 0;
  // True once the application has begun to close.
  virtual bool Terminated() = 0;
  // Restores a minimised application and brings its window to the front.
  virtual void BringToFront() = 0;
};

// The implementation the process uses. Ui() raises EInvalidOperation when none is installed;
// SetUi(nullptr) removes it. The caller keeps ownership of the object it installs.
IUi& Ui();
void SetUi(IUi* Implementation);
bool UiInstalled();
