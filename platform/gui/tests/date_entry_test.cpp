#include "platform/gui/date_entry.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "platform/gui/testing/gui_test_support.h"

namespace gui {
namespace {

// A day picked in the dropped-down calendar, with the mouse or from the keyboard, becomes the
// field's date, reaches the window and closes the calendar.
TEST(DateEntryTest, APickedDayIsTakenWhateverWayItIsPicked) {
  guitest::App();
  const struct {
    const char* Way;
    std::function<void(QCalendarWidget&, const QDate&)> Pick;
  } ways[] = {
      {"click", [](QCalendarWidget& Calendar, const QDate& Day) { emit Calendar.clicked(Day); }},
      {"Enter",
       [](QCalendarWidget& Calendar, const QDate& Day) {
         Calendar.setSelectedDate(Day);
         QWidget* view = Calendar.findChild<QWidget*>("qt_calendar_calendarview");
         ASSERT_NE(view, nullptr);
         QTest::keyClick(view, Qt::Key_Return);
       }},
  };
  for (const auto& way : ways) {
    TDateEntry entry;
    entry.setDate(QDate(2004, 3, 1), false);
    std::vector<QDate> changed;
    std::vector<QDate> picked;
    entry.OnDateChanged = [&](const QDate& Date) { changed.push_back(Date); };
    entry.OnCalendarClicked = [&](const QDate& Date) { picked.push_back(Date); };
    entry.show();
    entry.showCalendar();
    const QDate day(2004, 3, 17);
    way.Pick(*entry.calendarWidget(), day);
    EXPECT_EQ(entry.date(), day) << way.Way;
    EXPECT_EQ(entry.text(), "3/17/2004") << way.Way;
    EXPECT_EQ(changed, std::vector<QDate>{day}) << way.Way;
    EXPECT_EQ(picked, std::vector<QDate>{day}) << way.Way;
    EXPECT_FALSE(entry.calendarWidget()->isVisible()) << way.Way << ": the calendar stays open";
  }
}

// Squeezed by its neighbours, the field still shows the widest date of its format whole.
TEST(DateEntryTest, TheFieldShowsTheWholeDateWhateverItsFormat) {
  guitest::App();
  const struct {
    const char* Format;
    QDate Date;
  } cases[] = {{"M/d/yyyy", QDate(2026, 12, 13)},
               {"MM/dd/yyyy", QDate(2026, 12, 28)},
               {"dddd, MMMM d, yyyy", QDate(2026, 9, 30)}};
  for (const auto& c : cases) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* entry = new TDateEntry;
    auto* greedy = new QLineEdit;
    greedy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    greedy->setMinimumWidth(600);
    row->addWidget(entry);
    row->addWidget(greedy, 1);
    entry->setDisplayFormat(c.Format);
    entry->setDate(c.Date, false);
    window.resize(100, 40);
    window.show();
    guitest::Pump();
    QLineEdit& edit = *entry->lineEdit();
    // The text, and the frame and margins around it.
    const int needed = edit.fontMetrics().horizontalAdvance(edit.text()) + 8;
    EXPECT_GE(edit.width(), needed) << c.Format << ": " << edit.text().toStdString();
  }
}

// Given more room than a date needs (a row with little else in it), the field stays as wide as
// its dates.
TEST(DateEntryTest, TheFieldDoesNotStretchAcrossARoomyRow) {
  guitest::App();
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* entry = new TDateEntry;
  row->addWidget(new QLabel("Date filter:"));
  row->addWidget(entry);
  entry->setDisplayFormat("MM/dd/yyyy");
  window.resize(1200, 40);
  window.show();
  guitest::Pump();
  EXPECT_LE(entry->width(), entry->sizeHint().width());
  EXPECT_LT(entry->width(), 300);
}

}  // namespace
}  // namespace gui
