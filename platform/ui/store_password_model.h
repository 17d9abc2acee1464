// The table store's password dialog without widgets: the text of its edit, which buttons are
// enabled, and what each button does to the session's password list. A form (Qt in the desktop
// build) shows the model and hands it the user's actions; tests drive the model directly.
//
// The edit's text is the password being typed. Add and Remove are enabled exactly when it holds
// text; OK when it holds text or a password was added during this showing. Add adds the text to
// the session, Remove removes it (both clear the edit and ask for the focus); Remove all empties
// the session's list and keeps the dialog open; OK adds the text (an empty one changes nothing
// in the session) and closes with OK. Cancel adds nothing; passwords added before stay.
//
// The session is not owned. Not thread-safe: one dialog on the user-interface thread.
#pragma once

#include <functional>
#include <string>

// The password list of a session, as the dialog uses it.
class IPasswordSession {
 public:
  virtual ~IPasswordSession() = default;
  virtual void AddPassword(const std::string& Password) = 0;
  virtual void RemovePassword(const std::string& Password) = 0;
  virtual void RemoveAllPasswords() = 0;
};

class TStorePasswordModel {
 public:
  static constexpr const char* kCaption = "Enter password";

  explicit TStorePasswordModel(IPasswordSession& Session) : session_(Session) {}

  const std::string& EditText() const { return editText_; }
  // The edit changed (EditChange).
  void SetEditText(const std::string& Text);
  bool AddEnabled() const { return !editText_.empty(); }
  bool RemoveEnabled() const { return !editText_.empty(); }
  bool OKEnabled() const { return !editText_.empty() || added_; }
  bool PasswordAdded() const { return added_; }

  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  // The text goes to the session; the caller closes the dialog with OK.
  void OKButtonClick();

  // Runs when the model wants the focus in the edit.
  std::function<void()> OnFocusEdit;

 private:
  void FocusEdit();

  IPasswordSession& session_;
  std::string editText_;
  bool added_ = false;
};
