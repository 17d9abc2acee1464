/*
 * Runs the password dialog on a model that calls back into this class: each add or remove call is
 * forwarded to the session at once, and nothing here undoes it when ShowModal returns false.
 */
#include "tablestore/components/store_password_dialog.h"

#include "platform/ui/ui.h"
#include "tablestore/components/store_session.h"

namespace tablestore {

bool TStorePasswordDialog::ShowModal() {
  return Ui().StorePasswordDialog(model_);
}

void TStorePasswordDialog::AddPassword(const std::string& Password) {
  session_.AddPassword(Password);
}

void TStorePasswordDialog::RemovePassword(const std::string& Password) {
  session_.RemovePassword(Password);
}

void TStorePasswordDialog::RemoveAllPasswords() {
  session_.RemoveAllPasswords();
}

bool PasswordDialog(TStoreSession& Session) {
  TStorePasswordDialog dialog(Session);
  return dialog.ShowModal();
}

}  // namespace tablestore
