// ScriptedUi: the IUi of tests. It answers dialogs from a queue the test fills in advance and
// records every call, so that a test can drive a module headless and check what the user
// would have seen.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

// One call the code under test made. Kind is the IUi method's name; the other fields hold
// what applies to it: the caption or title, the message or prompt, the value offered (input
// text, start folder or file, clipboard text), the dialog type, buttons or flags, the cursor
// or sound.
struct UiCall {
  std::string Kind;
  std::string Caption;
  std::string Text;
  std::string Value;
  int32_t Code = 0;
  uint32_t Buttons = 0;
  // The folder an open or save dialog starts in.
  std::string Folder{};
};

// Answers are taken in order. A box with only an OK button (ShowMessage, MessageDlg with
// mbOK, MessageBox with MB_OK) is acknowledged without taking an answer. A dialog that needs
// an answer when none of the right kind is queued raises EInvalidOperation naming the dialog,
// so a test sees the unexpected question. Not thread-safe, like the user interface itself.
class ScriptedUi : public IUi {
 public:
  ScriptedUi() = default;
  ~ScriptedUi() override;

  // The next message box is closed with this button (or, for MessageBox, this ID).
  void AnswerModal(TModalResult Result);
  // The next input, file, folder or password dialog is confirmed with this value; Moved, when
  // set, is where the user left an InputLine box. A list choice takes it as the item picked,
  // which must be one of the list's items.
  void AnswerText(const std::string& Value, TDialogPosition Moved = TDialogPosition());
  void AnswerFont(const TFontChoice& Font);
  // The next password dialog is played by Steps, which acts on the dialog's model as the user
  // would (typing with SetEditText, clicking buttons) and returns true to close it with OK
  // (Enter or the OK button after OKButtonClick), false for Cancel.
  void AnswerPasswordDialog(std::function<bool(TStorePasswordModel&)> Steps);
  // The next login dialog is confirmed with this user name and password.
  void AnswerLogin(const std::string& UserName, const std::string& Password);
  // The next dialog of any kind is cancelled (a message box gives mrCancel / IDCANCEL).
  void AnswerCancel();
  size_t PendingAnswers() const { return answers_.size(); }

  std::vector<UiCall> Calls;
  std::vector<UiCall> CallsOf(const std::string& Kind) const;

  // State the fake keeps: the clipboard, the screen cursor, the terminating flag, and where a
  // centred dialog stands on its screen.
  std::string Clipboard;
  TCursor Cursor = crDefault;
  bool IsTerminated = false;
  TDialogPosition CentredPosition{240, 320};
  // Runs inside each ProcessMessages, to play user input that arrives during a long operation.
  std::function<void()> OnProcessMessages;

  TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                          TMsgDlgButtons Buttons) override;
  void ShowMessage(const std::string& Msg) override;
  int32_t MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) override;
  bool InputQuery(const std::string& Caption, const std::string& Prompt,
                  std::string& Value) override;
  // Recorded as "InputQuery". The answer is typed one character at a time into an editor that
  // refuses each character Check finds Invalid, and OK counts only when Check accepts what
  // stands then; otherwise the box ends as cancelled, as its OK button stays disabled.
  bool InputChecked(const std::string& Caption, const std::string& Prompt, std::string& Value,
                    const TInputCheck& Check) override;
  bool InputLine(const std::string& Caption, const std::string& Prompt, std::string& Value,
                 int32_t MaxLength, TDialogPosition& Position) override;
  bool InputMemo(const std::string& Caption, const std::string& Prompt,
                 std::string& Value) override;
  bool InputPassword(const std::string& Caption, const std::string& Prompt,
                     std::string& Value) override;
  // Recorded with the caption, the items joined by "\n" as Text and the marked choice as Value.
  bool ChooseFromList(const std::string& Caption, const std::vector<std::string>& Items,
                      std::string& Choice) override;
  bool OpenDialog(const TFileDialogOptions& Options, std::string& FileName) override;
  bool SaveDialog(const TFileDialogOptions& Options, std::string& FileName) override;
  bool BrowseForFolder(const std::string& Caption, const std::string& StartFolder,
                       std::string& Folder) override;
  bool FontDialog(const std::string& Title, bool FixedPitchOnly, TFontChoice& Font) override;
  // Recorded with the caption and the user name offered as Value.
  bool LoginDialog(const std::string& Caption, std::string& UserName,
                   std::string& Password) override;
  // Recorded with the dialog's caption; the edit's text when it closed as Value.
  bool StorePasswordDialog(TStorePasswordModel& Model) override;
  std::string ClipboardText() override { return Clipboard; }
  void SetClipboardText(const std::string& Text) override;
  TCursor ScreenCursor() override { return Cursor; }
  void SetScreenCursor(TCursor NewCursor) override;
  void Beep(TBeepSound Sound) override;
  void ProcessMessages() override;
  bool Terminated() override { return IsTerminated; }
  void BringToFront() override;

 private:
  enum class AnswerKind { Modal, Text, Font, Password, Login, Cancel };
  struct Answer {
    AnswerKind kind;
    TModalResult result = mrNone;
    std::string text;
    TDialogPosition moved;
    TFontChoice font;
    std::function<bool(TStorePasswordModel&)> password{};
    // The password of a login answer.
    std::string secret{};
  };
  // Takes the next answer, which must be of the wanted kind or a cancel.
  Answer Take(AnswerKind Wanted, const UiCall& Call);
  // A text dialog: records the call and applies the answer to Value.
  bool TextDialog(UiCall Call, std::string& Value, TDialogPosition* Moved = nullptr);

  std::deque<Answer> answers_;
};
