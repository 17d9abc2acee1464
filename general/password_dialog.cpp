/*
 * Runs the two-entry password check as a loop of input, event and close query. Each OK or Cancel
 * leaves its result in WorkFlag and WorkText, and FormClose reads WorkFlag with done_ to decide
 * whether another entry is needed.
 */
#include "general/password_dialog.h"

#include "general/general_state.h"
#include "general/messages.h"
#include "platform/ui/ui.h"

namespace general {

namespace {

const char kCaption[] = "Password Dialog";

}  // namespace

void TMyPasswordDlg::FormCreate() {
  done_ = false;
  firstEntry_ = true;
  focusEdit_ = false;
  Label1Caption = "Enter password:";
  entry1_.clear();
  entry2_.clear();
}

void TMyPasswordDlg::PasswordOK() {
  if (firstEntry_) {
    firstEntry_ = false;
    Label1Caption = "Enter password again:";
    entry1_ = PasswordEditText;
    focusEdit_ = true;
    PasswordEditText.clear();
    WorkText = entry1_;
    // An empty first entry leaves WorkFlag false, so FormClose ends the dialog without asking
    // again.
    WorkFlag = !WorkText.empty();
    return;
  }
  done_ = true;
  entry2_ = PasswordEditText;
  bool same = entry1_ == entry2_;
  if (!same) LogAndShowError("Passwords are not the same!");
  PasswordEditText.clear();
  WorkText = same ? entry1_ : std::string();
  WorkFlag = same && !WorkText.empty();
}

void TMyPasswordDlg::PasswordCancel() {
  WorkFlag = false;
  // The first entry is unconfirmed: no caller may find it in the work text.
  WorkText.clear();
}

bool TMyPasswordDlg::FormClose() {
  // True only between a non-empty first OK and the second one; Cancel clears WorkFlag and so gets
  // past this.
  if (WorkFlag && !done_) return false;
  entry1_.clear();
  entry2_.clear();
  if (!WorkFlag) WorkText.clear();
  return true;
}

TPasswordOutcome RunPasswordDialog(const std::string& Prompt) {
  TMyPasswordDlg dialog;
  // Replaces the label the constructor set; the first OK changes it again for the second entry.
  if (!Prompt.empty()) dialog.Label1Caption = Prompt;
  bool cancelled = false;
  do {
    std::string entry;
    cancelled = !Ui().InputPassword(kCaption, dialog.Label1Caption, entry);
    if (cancelled) {
      dialog.PasswordCancel();
    } else {
      dialog.PasswordEditText = entry;
      dialog.PasswordOK();
    }
  } while (!dialog.FormClose());
  // WorkFlag is false after a mismatch as well, so only the local flag tells Cancel apart.
  if (cancelled) return TPasswordOutcome::kCancelled;
  return WorkFlag ? TPasswordOutcome::kConfirmed : TPasswordOutcome::kNotConfirmed;
}

}  // namespace general
