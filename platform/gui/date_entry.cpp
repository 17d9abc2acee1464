#include "platform/gui/date_entry.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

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
  // As wide as a date needs, however much room its row leaves.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  edit_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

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
  FitFormat();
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
  FitFormat();
  ShowText();
}

void TDateEntry::followFormat(std::function<QString()> Format) {
  followed_ = std::move(Format);
  setDisplayFormat(followed_());
}

void RenewDateEntryFormats() {
  // Gathered first: a window that hears of its entry's renewal may make or free widgets.
  std::vector<QPointer<TDateEntry>> entries;
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* entry = dynamic_cast<TDateEntry*>(widget);
    if (entry != nullptr && entry->followed_) entries.emplace_back(entry);
  }
  for (const QPointer<TDateEntry>& entry : entries) {
    if (entry.isNull()) continue;
    entry->setDisplayFormat(entry->followed_());
    if (entry->OnFormatRenewed) entry->OnFormatRenewed();
  }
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

void TDateEntry::FitFormat() {
  // Wide enough for the widest date of the format: every month name and every day name.
  const QFontMetrics metrics(edit_->font());
  int widest = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 22; day <= 28; ++day) {
      const QString text = locale().toString(QDate(2000, month, day), format_);
      widest = std::max(widest, metrics.horizontalAdvance(text));
    }
  }
  const QMargins margins = edit_->textMargins() + edit_->contentsMargins();
  const int frame = 2 * edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit_);
  // The line edit keeps a few pixels of its own on each side of the text and the cursor.
  constexpr int kInnerMargins = 8;
  edit_->setMinimumWidth(widest + margins.left() + margins.right() + frame + kInnerMargins);
}

}  // namespace gui
