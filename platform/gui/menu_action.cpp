/*
 * Wraps QActions as menu items and shows their hints in a status bar. SetHint stores the hint as
 * the action's status tip; hovering the action reads it from there and writes it to panel 0
 * through SetPanelText. MakeRadioGroup ties separate actions together so that checking one
 * unchecks the others.
 */
#include "platform/gui/menu_action.h"

#include "platform/gui/qt_text.h"

namespace gui {

TStatusPanels::TStatusPanels(QWidget* Parent, const std::vector<int>& Percentages)
    : QStatusBar(Parent), percentages_(Percentages) {
  setSizeGripEnabled(false);
  for (size_t i = 0; i < Percentages.size(); ++i) {
    auto* label = new QLabel(this);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setObjectName(QString("panel%1").arg(i));
    addWidget(label, Percentages[i]);
    panels_.push_back(label);
  }
}

void TStatusPanels::SetPanelText(int Index, const std::string& Text) {
  if (Index < 0 || Index >= PanelCount()) return;
  panels_[static_cast<size_t>(Index)]->setText(ToQString(Text));
}

std::string TStatusPanels::PanelText(int Index) const {
  if (Index < 0 || Index >= PanelCount()) return {};
  return FromQString(panels_[static_cast<size_t>(Index)]->text());
}

void TStatusPanels::resizeEvent(QResizeEvent* Event) {
  QStatusBar::resizeEvent(Event);
  // Four pixels less than each share: at a width of 800 a 25 percent panel gets 800 * 25 / 100 - 4
  // = 196.
  for (size_t i = 0; i < panels_.size(); ++i) {
    panels_[i]->setMinimumWidth(width() * percentages_[i] / 100 - 4);
  }
}

TActionMenuItem::TActionMenuItem(QAction* Action, TStatusPanels* Panels) : action_(Action) {
  if (Panels != nullptr) {
    // Captures the action and not this adapter, which may go first; Panels as context ends the
    // connection when the status bar is destroyed.
    QObject::connect(Action, &QAction::hovered, Panels, [Action, Panels] {
      Panels->SetPanelText(0, FromQString(Action->statusTip()));
    });
  }
}

void TActionMenuItem::SetChecked(bool Value) {
  // Qt ignores setChecked on an action that is not checkable.
  if (!action_->isCheckable()) action_->setCheckable(true);
  action_->setChecked(Value);
}

std::string TActionMenuItem::Caption() const {
  return FromQString(action_->text());
}

void TActionMenuItem::SetCaption(const std::string& Value) {
  action_->setText(ToQString(Value));
}

std::string TActionMenuItem::Hint() const {
  return FromQString(action_->statusTip());
}

void TActionMenuItem::SetHint(const std::string& Value) {
  action_->setStatusTip(ToQString(Value));
  action_->setToolTip(ToQString(Value));
}

QActionGroup* MakeRadioGroup(QObject* Parent, const std::vector<QAction*>& Items) {
  auto* group = new QActionGroup(Parent);
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* item : Items) {
    item->setCheckable(true);
    group->addAction(item);
  }
  return group;
}

}  // namespace gui
