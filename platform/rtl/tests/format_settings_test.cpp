/*
 * Tests how the settings for date and number text are built from a locale, installed as the
 * process default and overridden for one thread. FloatToStr without a settings argument serves as
 * the probe: it must follow the innermost TThreadFormatSettings of its own thread and, with none
 * alive, the process default. That default and the user's locale are shared by the whole process,
 * so the fixture saves both and puts them back.
 */
#include "platform/rtl/format_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/locale/locale.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"

namespace {

// Puts the process default (and the user's default locale) back after a test that changes them.
class FormatSettingsTest : public testing::Test {
 protected:
  void TearDown() override {
    SetUserDefaultLCID(saved_locale_);
    SetFormatSettings(saved_);
  }

  // Both values are taken while the fixture object is built, before the test body runs; googletest
  // builds a new object for each test.
  TFormatSettings saved_ = GetFormatSettings();
  LCID saved_locale_ = GetUserDefaultLCID();
};

// Differs from the default settings in both separators at once, so a mixture of the two can be
// told apart from either.
TFormatSettings Comma() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  return s;
}

TEST_F(FormatSettingsTest, LocaleTableFormats) {
  const TDateTime moment = EncodeDate(2003, 3, 5) + EncodeTime(14, 7, 9, 0);

  TFormatSettings ansi = GetLocaleFormatSettings(LOCALE_ANSI_STANDARD);
  EXPECT_EQ(ansi.CurrencyString, "");
  EXPECT_EQ(ansi.DecimalSeparator, '.');
  EXPECT_EQ(ansi.DateSeparator, '-');
  EXPECT_EQ(ansi.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(ansi.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(DateTimeToStr(moment, ansi), "2003-03-05 14:07:09");
  EXPECT_EQ(ansi.LongMonthNames[11], "December");

  TFormatSettings us = GetLocaleFormatSettings(LOCALE_ENGLISH_US);
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(DateTimeToStr(moment, us), "3/5/2003 2:07:09 PM");

  TFormatSettings german = GetLocaleFormatSettings(0x0407);
  const LocaleInfo* info = FindLocaleInfo(0x0407);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(german.DecimalSeparator, ',');
  EXPECT_EQ(german.ThousandSeparator, '.');
  EXPECT_EQ(german.DateSeparator, '.');
  EXPECT_EQ(german.LongTimeFormat, "hh:mm:ss");  // two-digit hours, 24-hour clock
  EXPECT_EQ(german.TimeAMString, "AM");          // the locale has none: the default fills it
  EXPECT_EQ(german.TwoDigitYearCenturyWindow, TFormatSettings().TwoDigitYearCenturyWindow);
  // The picture dddddd stands for the long date, so it must give the same text as the locale's own
  // long date format.
  EXPECT_EQ(FormatDateTime("dddddd", moment, german),
            FormatDateTime(info->LongDateFormat, moment, german));
  EXPECT_EQ(FloatToStrF(1234.5, ffCurrency, 15, 2, german), "1.234,50 " + info->CurrencyString);

  EXPECT_THROW(GetLocaleFormatSettings(0x7FFF), EConvertError);
}

TEST_F(FormatSettingsTest, ReloadFollowsTheUserDefaultLocale) {
  TFormatSettings custom;
  // The reload takes its separators from the locale but has to carry this value over from the
  // settings it replaces.
  custom.TwoDigitYearCenturyWindow = 20;
  SetFormatSettings(custom);
  ASSERT_TRUE(SetUserDefaultLCID(0x0407));
  ReloadFormatSettings();
  EXPECT_EQ(GetFormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(GetFormatSettings().TwoDigitYearCenturyWindow, 20);
  EXPECT_EQ(FloatToStr(1.5), "1,5");
}

TEST_F(FormatSettingsTest, SnapshotsSurviveReplacement) {
  SetFormatSettings(TFormatSettings());
  // The shared pointer keeps the replaced settings alive, so before still reads '.' after the
  // default has moved on to ','.
  std::shared_ptr<const TFormatSettings> before = CurrentFormatSettings();
  SetFormatSettings(Comma());
  EXPECT_EQ(before->DecimalSeparator, '.');
  EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
  EXPECT_EQ(GetFormatSettings(), Comma());
}

TEST_F(FormatSettingsTest, ThreadCopiesNestAndStayPrivate) {
  SetFormatSettings(TFormatSettings());
  {
    TThreadFormatSettings outer(Comma());
    EXPECT_EQ(FloatToStr(1.5), "1,5");
    std::string other_thread;
    // The join comes before other_thread is read; the new thread has no copy of its own and so
    // sees the process default.
    std::thread([&] { other_thread = FloatToStr(1.5); }).join();
    EXPECT_EQ(other_thread, "1.5");
    {
      TFormatSettings dash;
      dash.DecimalSeparator = '-';
      TThreadFormatSettings inner(dash);
      EXPECT_EQ(FloatToStr(1.5), "1-5");
    }
    // The end of inner must bring back outer's copy, not the process default, which would give 1.5
    // here.
    EXPECT_EQ(FloatToStr(1.5), "1,5");
    SetFormatSettings(Comma());  // the default changes; the thread keeps its copy
    SetFormatSettings(TFormatSettings());
    EXPECT_EQ(FloatToStr(1.5), "1,5");
  }
  EXPECT_EQ(FloatToStr(1.5), "1.5");
}

TEST_F(FormatSettingsTest, ReadersNeverSeeAHalfChangedDefault) {
  std::atomic<bool> mixed{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto settings = CurrentFormatSettings();
        // Every writer below installs one of these two pairs; a half-made change would show up as
        // ',' with ',' or '.' with '.'.
        bool us = settings->DecimalSeparator == '.' && settings->ThousandSeparator == ',';
        bool comma = settings->DecimalSeparator == ',' && settings->ThousandSeparator == '.';
        if (!us && !comma) mixed = true;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) SetFormatSettings(i % 2 == 0 ? Comma() : TFormatSettings());
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(mixed);
}

}  // namespace
