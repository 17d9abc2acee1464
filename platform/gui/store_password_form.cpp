/*
 * Builds a dialog of fixed size over a password model and keeps the two in step. Typing and the
 * Add, Remove and Remove all clicks go to the model first, then Sync copies its text and button
 * states back into the widgets. OK tells the model and closes; Cancel closes without telling it.
 * The model outlives the dialog, so the focus callback set on it must be taken off once the dialog
 * is done.
 */
#include "platform/gui/store_password_form.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"

namespace gui {

TStorePasswordForm::TStorePasswordForm(TStorePasswordModel& Model, QWidget* Parent)
    : QDialog(Parent), model_(Model) {
  setWindowTitle(TStorePasswordModel::kCaption);
  // The controls stand where they are put; the width also holds the title whole.
  setFixedSize(std::max(275, TitleBarWidth(windowTitle())), 131);
  auto* group = new QGroupBox("Password", this);
  group->setGeometry(8, 8, 257, 81);
  edit_ = new QLineEdit(group);
  edit_->setObjectName("Edit");
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setGeometry(16, 18, 225, 21);
  add_ = new QPushButton("&Add", group);
  add_->setObjectName("AddButton");
  add_->setGeometry(16, 46, 65, 25);
  remove_ = new QPushButton("&Remove", group);
  remove_->setObjectName("RemoveButton");
  remove_->setGeometry(88, 46, 65, 25);
  removeAll_ = new QPushButton("Re&move all", group);
  removeAll_->setObjectName("RemoveAllButton");
  removeAll_->setGeometry(160, 46, 81, 25);
  ok_ = new QPushButton("&OK", this);
  ok_->setObjectName("OKButton");
  ok_->setGeometry(109, 98, 75, 25);
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("CancelButton");
  cancel_->setGeometry(190, 98, 75, 25);
  // Qt makes a dialog's push buttons auto-default, so the focused one would take Enter; with that
  // turned off, Enter stays with OK.
  for (QPushButton* button : {add_, remove_, removeAll_, cancel_}) button->setAutoDefault(false);

  // Captures the form, so it must not be called once the form is gone; ShowStorePasswordForm
  // clears it.
  model_.OnFocusEdit = [this] { edit_->setFocus(); };
  // textEdited comes from the user's typing and not from setText, so the write in Sync does not
  // come back here.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& Text) {
    model_.SetEditText(FromQString(Text));
    Sync();
  });
  connect(add_, &QPushButton::clicked, this, Guarded([this](bool) {
            model_.AddButtonClick();
            Sync();
          }));
  connect(remove_, &QPushButton::clicked, this, Guarded([this](bool) {
            model_.RemoveButtonClick();
            Sync();
          }));
  connect(removeAll_, &QPushButton::clicked, this, Guarded([this](bool) {
            model_.RemoveAllButtonClick();
            Sync();
          }));
  connect(ok_, &QPushButton::clicked, this, Guarded([this](bool) {
            model_.OKButtonClick();
            // Not reached when the model throws: the guard takes the exception and the dialog
            // stays open.
            accept();
          }));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  setTabOrder(edit_, add_);
  setTabOrder(add_, remove_);
  setTabOrder(remove_, removeAll_);
  setTabOrder(removeAll_, ok_);
  setTabOrder(ok_, cancel_);
  edit_->setFocus();
  Sync();
}

void TStorePasswordForm::Sync() {
  QString text = ToQString(model_.EditText());
  // setText moves the cursor to the end, so equal text is left alone; otherwise typing in the
  // middle would lose its place.
  if (edit_->text() != text) edit_->setText(text);
  add_->setEnabled(model_.AddEnabled());
  remove_->setEnabled(model_.RemoveEnabled());
  ok_->setEnabled(model_.OKEnabled());
}

bool ShowStorePasswordForm(TStorePasswordModel& Model, QWidget* Parent) {
  TStorePasswordForm form(Model, Parent != nullptr ? Parent : QApplication::activeWindow());
  bool ok = form.exec() == QDialog::Accepted;
  Model.OnFocusEdit = nullptr;
  return ok;
}

}  // namespace gui
