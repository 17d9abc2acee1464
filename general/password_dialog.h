// The database password dialog: asks for a password twice and hands the confirmed text back
// through the shared work values (WorkText, WorkFlag).
//
// TMyPasswordDlg is the dialog's state machine without widgets: the window (or a test) copies
// the edit box's text into PasswordEditText before an event and shows Label1Caption and
// PasswordEditText afterwards. RunPasswordDialog drives it through the user-interface layer.
#pragma once

#include <string>

namespace general {

// One dialog run. The caller owns the object; FormClose tells whether the window may close
// (when it may, the dialog has cleared both entries and a window would free itself). Runs on the
// user-interface thread only.
class TMyPasswordDlg {
 public:
  TMyPasswordDlg() { FormCreate(); }

  std::string Label1Caption;
  std::string PasswordEditText;

  void FormCreate();
  // OK: the first press takes the first entry and keeps the dialog open for the second; the
  // second compares the two entries.
  void PasswordOK();
  void PasswordCancel();
  // The close query after OK or Cancel: false keeps the dialog open for the second entry.
  bool FormClose();

  bool FirstEntry() const { return firstEntry_; }
  bool Done() const { return done_; }
  // True after the first OK: the window moves the focus back to the edit box.
  bool FocusEditRequested() const { return focusEdit_; }

 private:
  bool firstEntry_ = true;
  bool done_ = false;
  bool focusEdit_ = false;
  std::string entry1_;
  std::string entry2_;
};

// How a dialog run ended: the same non-empty text typed twice; OK pressed without that (two
// different texts, or an empty first entry); or Cancel. A caller that asks again until it has a
// password must stop on Cancel, or the user could never leave.
enum class TPasswordOutcome { kConfirmed, kNotConfirmed, kCancelled };

// Shows the dialog with the given prompt (empty keeps "Enter password:") until it closes. On
// return WorkFlag is true and WorkText holds the password when the same non-empty text was typed
// twice; otherwise WorkFlag is false and WorkText is empty.
TPasswordOutcome RunPasswordDialog(const std::string& Prompt);

}  // namespace general
