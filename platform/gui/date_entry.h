// A date field the user types into freely, with a calendar that drops down from its button.
//
// Unlike a segment-validated date editor it never rewrites what the user typed: the text is
// handed over as it stands (editingFinished, text()) so that the window's own parser can
// refuse a wrong date with a message instead of the field quietly turning it into another
// date. The date shown is the last one set or picked in the calendar.
#pragma once

#include <QDate>
#include <QString>
#include <QWidget>
#include <functional>

class QCalendarWidget;
class QLineEdit;
class QToolButton;

namespace gui {

class TDateEntry : public QWidget {
 public:
  explicit TDateEntry(QWidget* Parent = nullptr);

  // The date last set or picked; typing alone does not change it.
  QDate date() const { return date_; }
  // Shows Date in the display format; OnDateChanged hears of it when the date differs and
  // Notify is set.
  void setDate(const QDate& Date, bool Notify = true);
  // A Qt date format ("M/d/yyyy"); the text is shown again in it.
  void setDisplayFormat(const QString& Format);
  QString displayFormat() const { return format_; }
  // Takes the display format from Format now and again at each RenewDateEntryFormats, so that
  // the field shows its date in the order of dates in force and the text it hands over reads
  // back in that order as the same date. The date is kept; a text being typed is replaced by it.
  void followFormat(std::function<QString()> Format);
  // The text as the user left it.
  QString text() const;

  QLineEdit* lineEdit() const { return edit_; }
  QCalendarWidget* calendarWidget() const { return calendar_; }
  // Drops the calendar down below the field, on the shown date.
  void showCalendar();

  // A new date set or picked in the calendar.
  std::function<void(const QDate&)> OnDateChanged;
  // A day picked in the calendar, clicked or chosen with Enter (after the date took it).
  std::function<void(const QDate&)> OnCalendarClicked;
  // Enter pressed or the field left, as a line edit reports it.
  std::function<void()> OnEditingFinished;
  // The display format was taken again (RenewDateEntryFormats), the date shown in it.
  std::function<void()> OnFormatRenewed;

 private:
  void ShowText();
  // Keeps the field wide enough to show any date in the display format whole.
  void FitFormat();

  QLineEdit* edit_;
  QToolButton* button_;
  QWidget* popup_;
  QCalendarWidget* calendar_;
  QDate date_;
  QString format_ = QStringLiteral("M/d/yyyy");
  std::function<QString()> followed_;

  friend void RenewDateEntryFormats();
};

// Every date entry of the application that follows a format (followFormat) takes it again:
// called when the order of dates changed.
void RenewDateEntryFormats();

}  // namespace gui
