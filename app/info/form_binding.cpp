/*
 * Ties each control or menu item of the headless logic to one Qt widget or action. Binding
 * installs an OnChange handler that copies the control's state to its target, and runs it once at
 * once. Clicks travel the other way: a guarded slot calls the item's Click and then the after_
 * callback. bound_ lists what was bound, for Sync to repaint and the destructor to detach.
 */
#include "app/info/form_binding.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"

namespace app {

QString CaptionText(const std::string& Caption) {
  // Qt takes a single "&" as the mark of a shortcut letter, so "A & B" is passed as "A && B" and
  // shows as "A & B".
  return ToQString(Caption).replace("&", "&&");
}

TFormBinding::TFormBinding(std::function<void()> After) : after_(std::move(After)) {}

TFormBinding::~TFormBinding() {
  // The list holds plain pointers, so the controls must still exist when the binding goes.
  for (TControl* control : bound_) control->OnChange = nullptr;
}

void TFormBinding::Widget(TControl& Control, QWidget* Target) {
  Target->setObjectName(ToQString(Control.Name()));
  bound_.push_back(&Control);
  Control.OnChange = [&Control, Target] {
    Target->setVisible(Control.Visible());
    Target->setEnabled(Control.Enabled());
  };
  Control.OnChange();
}

void TFormBinding::Button(TControl& Control, QPushButton* Target) {
  Target->setObjectName(ToQString(Control.Name()));
  bound_.push_back(&Control);
  Control.OnChange = [&Control, Target] {
    Target->setText(CaptionText(Control.Caption()));
    Target->setToolTip(ToQString(Control.Hint()));
    Target->setStatusTip(ToQString(Control.Hint()));
    Target->setEnabled(Control.Enabled());
    Target->setVisible(Control.Visible());
  };
  Control.OnChange();
  // Target is also the connection's context, so Qt drops the connection when the button is
  // destroyed.
  QObject::connect(Target, &QPushButton::clicked, Target, gui::Guarded([this, &Control](bool) {
                     Control.Click();
                     if (after_) after_();
                   }));
}

void TFormBinding::Label(TControl& Control, QLabel* Target) {
  Target->setObjectName(ToQString(Control.Name()));
  bound_.push_back(&Control);
  Control.OnChange = [&Control, Target] {
    Target->setText(ToQString(Control.Caption()));
    Target->setVisible(Control.Visible());
  };
  Control.OnChange();
}

void TFormBinding::Action(TMenuItem& Item, QAction* Target) {
  Target->setObjectName(ToQString(Item.Name()));
  bound_.push_back(&Item);
  // Read once, so a menu must already be attached to the action when it is bound.
  const bool menu = Target->menu() != nullptr;
  Item.OnChange = [&Item, Target, menu] {
    Target->setText(CaptionText(Item.Caption()));
    Target->setStatusTip(ToQString(Item.Hint()));
    Target->setToolTip(ToQString(Item.Hint()));
    Target->setVisible(Item.Visible());
    // A menu title ignores Available, which counts for plain items alone.
    Target->setEnabled(Item.Enabled() && (menu || Item.Available()));
    if (menu) return;
    // Only a checked item is checkable, so that an unchecked one shows no empty box.
    Target->setCheckable(Item.Checked());
    Target->setChecked(Item.Checked());
  };
  Item.OnChange();
}

QMenu* TFormBinding::Menu(QMenuBar* Bar, TMenuItem& Menu, const std::vector<TMenuItem*>& Items) {
  QMenu* popup = Bar->addMenu(CaptionText(Menu.Caption()));
  Action(Menu, popup->menuAction());
  popup->setObjectName(ToQString(Menu.Name()));
  for (TMenuItem* item : Items) {
    QAction* action = popup->addAction(CaptionText(item->Caption()));
    if (!item->ShortCut().empty()) {
      action->setShortcut(QKeySequence(ToQString(item->ShortCut())));
      action->setShortcutContext(Qt::WindowShortcut);
    }
    Action(*item, action);
    QObject::connect(action, &QAction::triggered, popup, gui::Guarded([this, item, action](bool) {
                       // Qt toggled the check mark; the logic decides it.
                       action->setChecked(item->Checked());
                       item->Click();
                       if (after_) after_();
                     }));
  }
  return popup;
}

void TFormBinding::Sync() {
  for (TControl* control : bound_) {
    if (control->OnChange) control->OnChange();
  }
}

}  // namespace app
