/*
 * Drives the call-time window: it asks for call lengths, stores each as a PhoneTime row and totals
 * the minutes of the current billing cycle. FormCreate loads the start day, opens the table and
 * leaves the first prompt pending; FormActivate reports that, and RunPendingStart then runs
 * Addtime1Click. Rows take the call date, weekday flag and Husband1 check held here, while the
 * sums go through the phone module's StoreQuery1 into panels_. FormClose closes both the table and
 * that query.
 */
#include "app/phone/phone_time.h"

#include <cmath>

#include "app/common/my_db_tables.h"
#include "app/phone/phone_module.h"
#include "general/date_utils.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"

namespace app {

namespace {

const char kPhone[] = "Phone";
const char kCaption[] = "Phone Time";

bool IsWeekday(TDateTime Date) {
  // DayOfWeek numbers Sunday 1 and Saturday 7, so 2 to 6 is Monday to Friday.
  int32_t day = DayOfWeek(Date);
  return day >= 2 && day <= 6;
}

}  // namespace

TPhoneTimeLogic::TPhoneTimeLogic(TPhoneModule& Phone) : phone_(Phone) {
  Husband1.SetChecked(true);
  Husband1.SetHint("If checked, husband making the calls.");
  Addtime1.SetHint("Add minutes spoken");
  StartDay1.SetHint("Give the start day of the billing cycle");
  GetSums1.SetHint("Get the number of minutes spoken");
  EmptyTable1.SetHint("Empties the table");
}

// Takes the start day in Today's month, or in the month before when that day is still to come:
// with start day 15, 10 March gives 15 February and 20 March gives 15 March. An unset day, 0,
// counts as 1.
TDateTime TPhoneTimeLogic::CycleStart(TDateTime Today, int32_t StartDay) {
  uint16_t year, month, day;
  DecodeDate(Today, year, month, day);
  TDateTime start = EncodeDate(year, month, StartDay > 0 ? StartDay : 1);
  if (start > std::floor(Today)) start = IncMonth(start, -1);
  return start;
}

void TPhoneTimeLogic::FormCreate() {
  startPending_ = true;
  Set_call_date(Date());
  startDay_ = general::AppIni->ReadInteger(kPhone, "start_day", 0);
  // The settings file may have been edited by hand: a day no month is sure to have counts as
  // not set rather than making every cycle start an invalid date.
  if (startDay_ < 1 || startDay_ > kMaxStartDay) startDay_ = 0;
  StartDay1Click(false);
  phone_.OpenPhoneTime();
  if (startDay_ > 0) GetSums1Click();
}

bool TPhoneTimeLogic::FormActivate() {
  return startPending_;
}

void TPhoneTimeLogic::RunPendingStart() {
  if (!startPending_) return;
  // Cleared before the prompts open, so that a call made while they are showing returns at once
  // instead of starting a second series.
  startPending_ = false;
  Addtime1Click();
}

void TPhoneTimeLogic::Set_call_date(TDateTime Date) {
  callDate_ = std::floor(Date);
  weekday_ = IsWeekday(callDate_);
}

// Blank text means today; text that does not parse leaves the earlier call date and weekday flag
// in force.
bool TPhoneTimeLogic::TypeCallDate(const std::string& Text) {
  TDateTime date = 0;
  if (general::IsBlank(Text)) {
    date = Date();
  } else if (!TryStrToTypedDate(Trim(Text), date)) {
    TOwnDialog own(*this);
    general::LogAndShowError("Invalid date! " + Text);
    return false;
  }
  Set_call_date(date);
  return true;
}

void TPhoneTimeLogic::Husband1Click() {
  Husband1.SetChecked(!Husband1.Checked());
}

void TPhoneTimeLogic::Addtime1Click() {
  TDataSet& times = *phone_.StorePhoneTime;
  {
    TOwnDialog own(*this);
    int32_t minutes = 0;
    // Each accepted length becomes one posted row, and the loop runs until the prompt is declined.
    while (general::InputIntegerInRange(kCaption, "Give the length of the call", minutes, 0,
                                        kMaxMinutes)) {
      times.Append();
      times.FieldByName("CallDate")->SetAsDateTime(callDate_);
      times.FieldByName("Minutes")->SetAsInteger(minutes);
      times.FieldByName("Husband")->SetAsBoolean(Husband1.Checked());
      times.FieldByName("Weekday")->SetAsBoolean(weekday_);
      phone_.PostPhoneTime();
    }
  }
  times.Refresh();
  GetSums1Click();
}

void TPhoneTimeLogic::StartDay1Click(bool FromMenu) {
  if (FromMenu) {
    TOwnDialog own(*this);
    int32_t day = startDay_;
    if (general::InputIntegerInRange(kCaption, StartDay1.Hint(), day, 1, kMaxStartDay) &&
        day != startDay_) {
      startDay_ = day;
      general::AppIni->WriteInteger(kPhone, "start_day", day);
    }
  }
  if (startDay_ > 0) StartDay1.SetCaption(std::to_string(startDay_) + " Start Day");
  GetSums1.SetEnabled(startDay_ > 0);
}

std::string TPhoneTimeLogic::SumOf(const std::string& Sql) {
  // The query is shared, so it is closed after each sum; one that fails to open gives empty text.
  TStoreQuery& query = *phone_.StoreQuery1;
  std::string sum;
  if (open_query(query, Sql)) sum = QueryFieldText(query, 0);
  query.Close();
  return sum;
}

void TPhoneTimeLogic::GetSums1Click() {
  const std::string from = general::DateSqlLiteral(CycleStart(Date(), startDay_));
  panels_[1] =
      SumOf("select sum(minutes) from PhoneTime where weekday = True and calldate >= " + from) +
      " weekday minutes";
  panels_[2] =
      SumOf("select sum(minutes) from PhoneTime where calldate >= " + from) + " total minutes";
}

void TPhoneTimeLogic::EmptyTable1Click() {
  // Holds the error text until the tables are open again, so that they do not stay closed while
  // the message waits for the user.
  std::string failure;
  {
    TOwnDialog own(*this);
    if (!general::Confirm("Empty Phone Time Table?")) return;
  }
  try {
    phone_.OpenTables(false);
    phone_.StorePhoneTime->EmptyTable();
  } catch (const std::exception& Error) {
    const auto* own = dynamic_cast<const Exception*>(&Error);
    failure = own != nullptr ? own->Message() : std::string(Error.what());
  }
  // Reopened in every case: the window and the other modules go on with open tables.
  phone_.OpenTables(true);
  phone_.OpenPhoneTime();
  if (!failure.empty()) {
    TOwnDialog own(*this);
    general::LogAndShowError(failure);
  }
}

void TPhoneTimeLogic::FormClose() {
  phone_.StorePhoneTime->Close();
  phone_.StoreQuery1->Close();
}

}  // namespace app
