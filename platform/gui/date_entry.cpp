#include "platform/gui/date_entry.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace gui {

TDateEntry::TDateEntry(QWidget* Parent)
    : QWidget(Parent),
      edit_(new QLineEdit(this)),
      button_(new QToolButton(this)),
      popup_(new QWidget(this, Qt::Popup)),
      calendar_(new QCalendarWidget(popup_)),
      date_(QDate::currentDate()) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(edit_);
  row->addWidget(button_);
  button_->setArrowType(Qt::DownArrow);
  button_->setFocusPolicy(Qt::NoFocus);
  setFocusProxy(edit_);

  auto* popupLayout = new QVBoxLayout(popup_);
  popupLayout->setContentsMargins(0, 0, 0, 0);
  popupLayout->addWidget(calendar_);

  connect(button_, &QToolButton::clicked, this, &TDateEntry::showCalendar);
  connect(edit_, &QLineEdit::editingFinished, this, [this] {
    if (OnEditingFinished) OnEditingFinished();
  });
  // A day picked with the mouse or with Enter becomes the date and closes the calendar.
  const auto pick = [this](const QDate& Date) {
    popup_->hide();
    setDate(Date);
    if (OnCalendarClicked) OnCalendarClicked(Date);
  };
  connect(calendar_, &QCalendarWidget::clicked, this, pick);
  connect(calendar_, &QCalendarWidget::activated, this, pick);
  ShowText();
}

void TDateEntry::setDate(const QDate& Date, bool Notify) {
  if (!Date.isValid()) return;
  const bool changed = Date != date_;
  date_ = Date;
  ShowText();
  if (changed && Notify && OnDateChanged) OnDateChanged(date_);
}

void TDateEntry::setDisplayFormat(const QString& Format) {
  format_ = Format;
  ShowText();
}

QString TDateEntry::text() const {
  return edit_->text();
}

void TDateEntry::showCalendar() {
  calendar_->setSelectedDate(date_);
  popup_->adjustSize();
  popup_->move(mapToGlobal(QPoint(0, height())));
  popup_->show();
  calendar_->setFocus();
}

void TDateEntry::ShowText() {
  edit_->setText(locale().toString(date_, format_));
}

}  // namespace gui
