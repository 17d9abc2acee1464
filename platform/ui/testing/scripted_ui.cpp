/*
 * Plays the user's side of dialogs for tests. The Answer methods append to one queue; a dialog
 * method first records its call, then draws the front entry through Take, which checks that its
 * kind fits. Dialogs that return a text share TextDialog, and their wrappers work on a copy where
 * a late refusal must leave the caller's value alone. Answers therefore have to be queued in the
 * order the dialogs will appear, before the code under test opens them.
 */
#include "platform/ui/testing/scripted_ui.h"

#include <algorithm>

#include "platform/rtl/exceptions.h"
#include "platform/ui/store_password_model.h"

ScriptedUi::~ScriptedUi() {
  // Uninstalls only itself: a different object installed since then stays in place. UiInstalled is
  // asked first so that Ui() is not called with nothing installed.
  if (UiInstalled() && &Ui() == this) SetUi(nullptr);
}

void ScriptedUi::AnswerModal(TModalResult Result) {
  answers_.push_back(Answer{AnswerKind::Modal, Result, {}, {}, {}});
}

void ScriptedUi::AnswerText(const std::string& Value, TDialogPosition Moved) {
  answers_.push_back(Answer{AnswerKind::Text, mrOk, Value, Moved, {}});
}

void ScriptedUi::AnswerFont(const TFontChoice& Font) {
  answers_.push_back(Answer{AnswerKind::Font, mrOk, {}, {}, Font});
}

void ScriptedUi::AnswerCancel() {
  // The result matters here because message boxes return it directly, without looking at the kind.
  answers_.push_back(Answer{AnswerKind::Cancel, mrCancel, {}, {}, {}});
}

std::vector<UiCall> ScriptedUi::CallsOf(const std::string& Kind) const {
  std::vector<UiCall> out;
  for (const UiCall& call : Calls) {
    if (call.Kind == Kind) out.push_back(call);
  }
  return out;
}

ScriptedUi::Answer ScriptedUi::Take(AnswerKind Wanted, const UiCall& Call) {
  if (answers_.empty()) {
    throw EInvalidOperation("No scripted answer for " + Call.Kind + ": " + Call.Text);
  }
  // A copy, since the entry leaves the queue only after the kind check. On a mismatch it stays at
  // the front and PendingAnswers is unchanged.
  Answer answer = answers_.front();
  if (answer.kind != Wanted && answer.kind != AnswerKind::Cancel) {
    throw EInvalidOperation("The scripted answer does not fit " + Call.Kind + ": " + Call.Text);
  }
  answers_.pop_front();
  return answer;
}

TModalResult ScriptedUi::MessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                                    TMsgDlgButtons Buttons) {
  // Recorded before an answer is taken, so the call can still be found in Calls when Take raises.
  Calls.push_back(UiCall{"MessageDlg", "", Msg, "", DlgType, Buttons});
  if (Buttons == MsgDlgButton(mbOK)) return mrOk;
  return Take(AnswerKind::Modal, Calls.back()).result;
}

void ScriptedUi::ShowMessage(const std::string& Msg) {
  Calls.push_back(UiCall{"ShowMessage", "", Msg, "", 0, 0});
}

int32_t ScriptedUi::MessageBox(const std::string& Text, const std::string& Caption,
                               uint32_t Flags) {
  Calls.push_back(UiCall{"MessageBox", Caption, Text, "", 0, Flags});
  // The low four bits select the button set; icon and other flags lie above them and must not hide
  // a plain OK box.
  if ((Flags & 0x0F) == MB_OK) return IDOK;
  // The modal results of OK, Cancel, Yes and No have the values of their IDs.
  return Take(AnswerKind::Modal, Calls.back()).result;
}

bool ScriptedUi::TextDialog(UiCall Call, std::string& Value, TDialogPosition* Moved) {
  // Records the value offered, before the answer replaces it.
  Call.Value = Value;
  Calls.push_back(Call);
  Answer answer = Take(AnswerKind::Text, Calls.back());
  if (answer.kind == AnswerKind::Cancel) return false;
  Value = answer.text;
  // A position with a negative coordinate counts as not moved, so the caller's place survives.
  if (Moved != nullptr && answer.moved.Top >= 0 && answer.moved.Left >= 0) *Moved = answer.moved;
  return true;
}

bool ScriptedUi::InputQuery(const std::string& Caption, const std::string& Prompt,
                            std::string& Value) {
  return TextDialog(UiCall{"InputQuery", Caption, Prompt, "", 0, 0}, Value);
}

bool ScriptedUi::InputChecked(const std::string& Caption, const std::string& Prompt,
                              std::string& Value, const TInputCheck& Check) {
  // A copy, so Value keeps its old content when the box is cancelled or the text is refused.
  std::string answer = Value;
  if (!TextDialog(UiCall{"InputQuery", Caption, Prompt, "", 0, 0}, answer)) return false;
  std::string typed;
  // Typing starts from an empty text, not from the offered value. A refused character is skipped
  // and the rest still tried: if Check finds letters Invalid, "1a2" leaves "12".
  for (char c : answer) {
    if (Check(typed + c) != TInputState::Invalid) typed += c;
  }
  if (Check(typed) != TInputState::Acceptable) return false;
  Value = typed;
  return true;
}

bool ScriptedUi::InputLine(const std::string& Caption, const std::string& Prompt,
                           std::string& Value, int32_t MaxLength, TDialogPosition& Position) {
  // One negative coordinate is enough to centre the box. Without a scripted move, this place is
  // what Position receives on OK.
  TDialogPosition place = Position.Top < 0 || Position.Left < 0 ? CentredPosition : Position;
  std::string entry = Value;
  if (!TextDialog(UiCall{"InputLine", Caption, Prompt, "", MaxLength, 0}, entry, &place)) {
    return false;
  }
  // The edit box takes no more than MaxLength characters.
  if (MaxLength >= 0 && entry.size() > static_cast<size_t>(MaxLength)) entry.resize(MaxLength);
  Value = entry;
  Position = place;
  return true;
}

bool ScriptedUi::InputMemo(const std::string& Caption, const std::string& Prompt,
                           std::string& Value) {
  return TextDialog(UiCall{"InputMemo", Caption, Prompt, "", 0, 0}, Value);
}

bool ScriptedUi::InputPassword(const std::string& Caption, const std::string& Prompt,
                               std::string& Value) {
  return TextDialog(UiCall{"InputPassword", Caption, Prompt, "", 0, 0}, Value);
}

void ScriptedUi::AnswerPasswordDialog(std::function<bool(TStorePasswordModel&)> Steps) {
  Answer answer;
  answer.kind = AnswerKind::Password;
  answer.password = std::move(Steps);
  answers_.push_back(std::move(answer));
}

void ScriptedUi::AnswerLogin(const std::string& UserName, const std::string& Password) {
  Answer answer;
  answer.kind = AnswerKind::Login;
  answer.text = UserName;
  answer.secret = Password;
  answers_.push_back(std::move(answer));
}

bool ScriptedUi::LoginDialog(const std::string& Caption, std::string& UserName,
                             std::string& Password) {
  Calls.push_back(UiCall{"LoginDialog", Caption, "", UserName, 0, 0});
  // The scripted password is not recorded; Calls shows only the user name offered.
  const Answer answer = Take(AnswerKind::Login, Calls.back());
  if (answer.kind != AnswerKind::Login) return false;
  UserName = answer.text;
  Password = answer.secret;
  return true;
}

bool ScriptedUi::StorePasswordDialog(TStorePasswordModel& Model) {
  Calls.push_back(UiCall{"StorePasswordDialog", TStorePasswordModel::kCaption, "", "", 0, 0});
  const Answer answer = Take(AnswerKind::Password, Calls.back());
  // The kind is tested first because a cancel answer holds no steps, and calling an empty
  // std::function throws.
  const bool ok = answer.kind == AnswerKind::Password && answer.password(Model);
  // Filled in after the steps have run, so it shows what they left in the edit.
  Calls.back().Value = Model.EditText();
  return ok;
}

bool ScriptedUi::ChooseFromList(const std::string& Caption, const std::vector<std::string>& Items,
                                std::string& Choice) {
  std::string listed;
  for (const std::string& item : Items) listed += (listed.empty() ? "" : "\n") + item;
  std::string picked = Choice;
  if (!TextDialog(UiCall{"ChooseFromList", Caption, listed, "", 0, 0}, picked)) return false;
  // The comparison is exact, including case. The answer is already used up when this raises, but
  // Choice is unchanged.
  if (std::find(Items.begin(), Items.end(), picked) == Items.end()) {
    throw EInvalidOperation("The scripted choice is not in the list of " + Caption + ": " + picked);
  }
  Choice = picked;
  return true;
}

bool ScriptedUi::OpenDialog(const TFileDialogOptions& Options, std::string& FileName) {
  return TextDialog(
      UiCall{"OpenDialog", Options.Title, Options.Filter, "", 0, 0, Options.InitialDir}, FileName);
}

bool ScriptedUi::SaveDialog(const TFileDialogOptions& Options, std::string& FileName) {
  return TextDialog(
      UiCall{"SaveDialog", Options.Title, Options.Filter, "", 0, 0, Options.InitialDir}, FileName);
}

bool ScriptedUi::BrowseForFolder(const std::string& Caption, const std::string& StartFolder,
                                 std::string& Folder) {
  // The start folder is passed as the value, so it is recorded as offered and never written back
  // to the caller.
  std::string chosen = StartFolder;
  bool ok = TextDialog(UiCall{"BrowseForFolder", Caption, "", "", 0, 0}, chosen);
  // Unlike the other text dialogs, a cancel clears the caller's variable instead of leaving it.
  Folder = ok ? chosen : std::string();
  return ok;
}

bool ScriptedUi::FontDialog(const std::string& Title, bool FixedPitchOnly, TFontChoice& Font) {
  // The font offered is split over the record: name in Text, size in Value, and Code 1 when only
  // fixed-pitch fonts are wanted.
  Calls.push_back(
      UiCall{"FontDialog", Title, Font.Name, std::to_string(Font.Size), FixedPitchOnly ? 1 : 0, 0});
  Answer answer = Take(AnswerKind::Font, Calls.back());
  if (answer.kind == AnswerKind::Cancel) return false;
  Font = answer.font;
  return true;
}

void ScriptedUi::SetClipboardText(const std::string& Text) {
  Calls.push_back(UiCall{"SetClipboardText", "", "", Text, 0, 0});
  Clipboard = Text;
}

void ScriptedUi::SetScreenCursor(TCursor NewCursor) {
  Calls.push_back(UiCall{"SetScreenCursor", "", "", "", NewCursor, 0});
  Cursor = NewCursor;
}

void ScriptedUi::Beep(TBeepSound Sound) {
  Calls.push_back(UiCall{"Beep", "", "", "", Sound, 0});
}

void ScriptedUi::ProcessMessages() {
  Calls.push_back(UiCall{"ProcessMessages", "", "", "", 0, 0});
  // Runs after the recording, so calls made by the hook follow this one in Calls.
  if (OnProcessMessages) OnProcessMessages();
}

void ScriptedUi::BringToFront() {
  Calls.push_back(UiCall{"BringToFront", "", "", "", 0, 0});
}
