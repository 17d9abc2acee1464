#include "general/messages.h"

#include <cstdio>

#include "general/general_state.h"
#include "platform/ui/ui.h"

namespace general {

namespace {

// The cursor SetSqlWaitCursor remembers and SetHourglass replaces.
TCursor g_saved_cursor = crDefault;

}  // namespace

void ShowError(const std::string& message) {
  std::string text = message + "\rVersion: " + VersionText;
  if (!UiInstalled()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  Ui().BringToFront();
  Ui().MessageDlg(text, mtError, MsgDlgButton(mbOK));
}

void LogAndShowError(const std::string& message) {
  LogActivity(message);
  ShowError(message);
}

void LogAndMaybeShowError(const std::string& message) {
  LogActivity(message);
  ErrorFlag = true;
  ShowError(message);
}

void ShowInfo(const std::string& message) {
  LogActivity(message);
  if (!UiInstalled()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return;
  }
  Ui().MessageDlg(message, mtInformation, MsgDlgButton(mbOK));
}

bool Confirm(const std::string& question) {
  bool yes = UiInstalled() && Ui().MessageDlg(question, mtConfirmation, mbYesNo) == mrYes;
  LogActivity(question + (yes ? " Y" : " N"));
  return yes;
}

void BeepUnlessQuiet() {
  if (!QuietFlag && UiInstalled()) Ui().Beep(bsDefault);
}

void WarningBeep() {
  if (UiInstalled()) Ui().Beep(bsExclamation);
}

bool StopRequested() {
  if (!ErrorFlag && UiInstalled() && !Ui().Terminated()) Ui().ProcessMessages();
  bool stop = ErrorFlag;
  ErrorFlag = false;
  return stop;
}

void SetSqlWaitCursor(bool restore) {
  if (!UiInstalled()) return;
  if (restore) {
    Ui().SetScreenCursor(g_saved_cursor);
    return;
  }
  TCursor current = Ui().ScreenCursor();
  if (current == crSQLWait) return;
  g_saved_cursor = current;
  Ui().SetScreenCursor(crSQLWait);
}

void SetHourglass(bool finished) {
  if (finished) {
    BeepUnlessQuiet();
    g_saved_cursor = crDefault;
    if (UiInstalled()) Ui().SetScreenCursor(crDefault);
    return;
  }
  if (!UiInstalled()) return;
  Ui().SetScreenCursor(crHourGlass);
  g_saved_cursor = crHourGlass;
}

void ClipboardSetText(const std::string& text) {
  if (UiInstalled()) Ui().SetClipboardText(text);
}

}  // namespace general
