// The password dialog a session shows when a table needs a password that none of the session's
// passwords opens: the dialog's model (platform/ui/store_password_model.h) working on the
// session's password list, shown through the one IUi call for it (the Qt form in the desktop
// build, a scripted player in tests).
//
// The session is not owned. User-interface thread only; a session call that fails passes on.
#pragma once

#include <string>

#include "platform/ui/store_password_model.h"

namespace tablestore {

class TStoreSession;

class TStorePasswordDialog : public IPasswordSession {
 public:
  explicit TStorePasswordDialog(TStoreSession& Session) : session_(Session), model_(*this) {}

  TStorePasswordModel& Model() { return model_; }
  // Shows the dialog modally; true when it closed with OK.
  bool ShowModal();

  void AddPassword(const std::string& Password) override;
  void RemovePassword(const std::string& Password) override;
  void RemoveAllPasswords() override;

 private:
  TStoreSession& session_;
  TStorePasswordModel model_;
};

// Shows a new dialog for Session; true when it closed with OK.
bool PasswordDialog(TStoreSession& Session);

}  // namespace tablestore
