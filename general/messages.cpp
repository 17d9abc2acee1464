/*
 * Sends notices, questions, beeps, cursor changes and clipboard text to the user interface, with a
 * check for an installed one so that the callers also run headless. The logging routines write
 * their log line before the box opens. Two values outlast a call: ErrorFlag, which
 * LogAndMaybeShowError sets and StopRequested consumes, and the remembered cursor that the two
 * cursor routines share.
 */
#include "general/messages.h"

#include <cstdio>

#include "general/general_state.h"
#include "platform/ui/ui.h"

namespace general {

namespace {

// The cursor SetSqlWaitCursor remembers and SetHourglass replaces.
TCursor g_saved_cursor = crDefault;

}  // namespace

void ShowError(const std::string& Message) {
  std::string text = Message + "\rVersion: " + VersionText;
  if (!UiInstalled()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  Ui().BringToFront();
  Ui().MessageDlg(text, mtError, MsgDlgButton(mbOK));
}

void LogAndShowError(const std::string& Message) {
  LogActivity(Message);
  ShowError(Message);
}

void LogAndMaybeShowError(const std::string& Message) {
  LogActivity(Message);
  ErrorFlag = true;
  ShowError(Message);
}

void ShowInfo(const std::string& Message) {
  LogActivity(Message);
  if (!UiInstalled()) {
    std::fprintf(stderr, "%s\n", Message.c_str());
    return;
  }
  Ui().MessageDlg(Message, mtInformation, MsgDlgButton(mbOK));
}

bool Confirm(const std::string& Question) {
  // Any result but mrYes counts as No, and that answer is what the log line shows.
  bool yes = UiInstalled() && Ui().MessageDlg(Question, mtConfirmation, mbYesNo) == mrYes;
  LogActivity(Question + (yes ? " Y" : " N"));
  return yes;
}

void BeepUnlessQuiet() {
  if (!QuietFlag && UiInstalled()) Ui().Beep(bsDefault);
}

void WarningBeep() {
  if (UiInstalled()) Ui().Beep(bsExclamation);
}

bool StopRequested() {
  // Handlers run here may set ErrorFlag, so it is read only afterwards.
  if (!ErrorFlag && UiInstalled() && !Ui().Terminated()) Ui().ProcessMessages();
  bool stop = ErrorFlag;
  // One request stops one operation: the next call returns false unless the flag is set again.
  ErrorFlag = false;
  return stop;
}

void SetSqlWaitCursor(bool Restore) {
  if (!UiInstalled()) return;
  if (Restore) {
    Ui().SetScreenCursor(g_saved_cursor);
    return;
  }
  TCursor current = Ui().ScreenCursor();
  // A repeated call must not remember crSQLWait itself, or restoring would leave the wait cursor
  // showing.
  if (current == crSQLWait) return;
  g_saved_cursor = current;
  Ui().SetScreenCursor(crSQLWait);
}

void SetHourglass(bool Finished) {
  if (Finished) {
    BeepUnlessQuiet();
    g_saved_cursor = crDefault;
    if (UiInstalled()) Ui().SetScreenCursor(crDefault);
    return;
  }
  if (!UiInstalled()) return;
  Ui().SetScreenCursor(crHourGlass);
  // A database wait inside a long operation thus restores the hourglass, not the default cursor.
  g_saved_cursor = crHourGlass;
}

void ClipboardSetText(const std::string& Text) {
  if (UiInstalled()) Ui().SetClipboardText(Text);
}

}  // namespace general
