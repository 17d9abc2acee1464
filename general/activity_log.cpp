/*
 * Turns a message into one time-stamped line and hands that same line to the day log, the run log
 * and a single replaceable listener, skipping whichever is not set.
 */
#include "general/activity_log.h"

#include "general/general_state.h"
#include "general/my_string_list.h"
#include "general/text_utils.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_settings.h"

namespace general {

namespace {

// Built on the first call, so it can be set even during static initialisation.
TActivityListener& Listener() {
  static TActivityListener listener;
  return listener;
}

}  // namespace

std::string LogStamp(TDateTime Moment) {
  static const TFormatSettings kFixed;  // "/" and ":" as separators, "AM" and "PM"
  return FormatDateTime("mm/dd/yyyy hh:nn:ss.zzz AM/PM ", Moment, kFixed);
}

void LogActivity(const std::string& Message) {
  if (IsBlank(Message)) return;
  // CleanText edits its argument in place, so it gets a copy.
  std::string text = Message;
  CleanText(text);
  std::string line = LogStamp(Now()) + text;
  if (DayLog != nullptr) DayLog->Add(line);
  if (RunLog != nullptr) RunLog->Add(line);
  if (Listener()) Listener()(line);
}

void SetActivityListener(TActivityListener NewListener) {
  Listener() = std::move(NewListener);
}

}  // namespace general
