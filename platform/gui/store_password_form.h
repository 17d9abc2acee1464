// The Qt form of the table store's password dialog: a password edit in a "Password" group with
// Add, Remove and Remove all, then OK (the default button) and Cancel. The form holds no state
// of its own: it shows a TStorePasswordModel (platform/ui) and hands it every change and click.
//
// The model and its session are not owned. User-interface thread only; a failing session call
// goes to the application's exception handler and the dialog stays.
#pragma once

#include <QDialog>

#include "platform/ui/store_password_model.h"

class QLineEdit;
class QPushButton;

namespace gui {

class TStorePasswordForm : public QDialog {
 public:
  TStorePasswordForm(TStorePasswordModel& Model, QWidget* Parent = nullptr);

  QLineEdit* Edit() const { return edit_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* RemoveButton() const { return remove_; }
  QPushButton* RemoveAllButton() const { return removeAll_; }
  QPushButton* OKButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  // Shows the model's text and enabled states.
  void Sync();

  TStorePasswordModel& model_;
  QLineEdit* edit_;
  QPushButton* add_;
  QPushButton* remove_;
  QPushButton* removeAll_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// Shows the form modally over the model; true when it closed with OK.
bool ShowStorePasswordForm(TStorePasswordModel& Model, QWidget* Parent = nullptr);

}  // namespace gui
