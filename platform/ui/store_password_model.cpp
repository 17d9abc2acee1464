/*
 * Carries the dialog's button clicks to the session's password list and asks for the focus after
 * those that leave it open.
 */
#include "platform/ui/store_password_model.h"

void TStorePasswordModel::SetEditText(const std::string& Text) {
  editText_ = Text;
}

void TStorePasswordModel::FocusEdit() {
  if (OnFocusEdit) OnFocusEdit();
}

void TStorePasswordModel::AddButtonClick() {
  session_.AddPassword(editText_);
  // Stays set even when that password is removed later, so OK remains enabled with an empty edit.
  added_ = true;
  editText_.clear();
  FocusEdit();
}

void TStorePasswordModel::RemoveButtonClick() {
  session_.RemovePassword(editText_);
  editText_.clear();
  FocusEdit();
}

void TStorePasswordModel::RemoveAllButtonClick() {
  session_.RemoveAllPasswords();
  FocusEdit();
}

void TStorePasswordModel::OKButtonClick() {
  session_.AddPassword(editText_);
}
