// TPhoneTimeLogic: the call-time window "Phone Time" without its widgets. It records how many
// minutes each telephone call took (one PhoneTime row per answer) and sums the minutes of the
// current billing cycle, all calls and weekday calls apart, into two status panels.
//
// The window closes as soon as another window takes the focus; a dialog of its own (Add time,
// Start Day, Empty Table) takes the focus too, and must not close it: the logic marks its own
// dialogs so that the Qt form can tell one case from the other.
//
// Uses (does not own) the phone data module, which outlives it. User-interface thread only.
// Dialogs go through the installed IUi; "today" comes from the runtime's clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/shell/form_controls.h"
#include "platform/rtl/datetime.h"

namespace app {

class TPhoneModule;

class TPhoneTimeLogic {
 public:
  static constexpr int32_t kMaxMinutes = 1440;
  static constexpr int32_t kMaxStartDay = 28;

  explicit TPhoneTimeLogic(TPhoneModule& Phone);
  TPhoneTimeLogic(const TPhoneTimeLogic&) = delete;
  TPhoneTimeLogic& operator=(const TPhoneTimeLogic&) = delete;

  // Menu Phone.
  TMenuItem Husband1{"Husband1", "Husband", ""};
  TMenuItem Addtime1{"Addtime1", "Add time", "Alt+A"};
  TMenuItem StartDay1{"StartDay1", "Start Day", ""};
  TMenuItem GetSums1{"GetSums1", "Get Minutes", ""};
  TMenuItem EmptyTable1{"EmptyTable1", "Empty Table", ""};

  // Status panels: 0 hints, 1 weekday minutes, 2 total minutes.
  const std::string& StatusText(int Panel) const { return panels_.at(Panel); }

  void FormCreate();
  // True while the first activation's Add time is still to run: the form then runs
  // RunPendingStart once the window has shown (at its next idle moment).
  bool FormActivate();
  void RunPendingStart();
  // The date picker changed.
  void Set_call_date(TDateTime Date);
  // A call date typed into the date picker: read as typed (TryStrToTypedDate), a blank text as
  // today. A text that is no date is refused with "Invalid date! " and the text, as a dialog of
  // the window's own, and the call date stays. True when the call date took it.
  bool TypeCallDate(const std::string& Text);
  void Husband1Click();
  void Addtime1Click();
  // FromMenu false only refreshes the item from the stored start day.
  void StartDay1Click(bool FromMenu);
  void GetSums1Click();
  void EmptyTable1Click();
  // Closes PhoneTime and the live query.
  void FormClose();
  // Whether losing the focus closes the window: not while a dialog of its own is up.
  bool CloseOnDeactivate() const { return ownDialogs_ == 0; }

  TDateTime CallDate() const { return callDate_; }
  bool Weekday() const { return weekday_; }
  int32_t StartDay() const { return startDay_; }
  bool StartPending() const { return startPending_; }

  // The first day of the billing cycle that Today lies in: the start day (day 1 for 0) of
  // Today's month, or of the month before when that date lies after Today.
  static TDateTime CycleStart(TDateTime Today, int32_t StartDay);

 private:
  // Marks a dialog of the window's own for its lifetime.
  class TOwnDialog {
   public:
    explicit TOwnDialog(TPhoneTimeLogic& Logic) : logic_(Logic) { ++logic_.ownDialogs_; }
    ~TOwnDialog() { --logic_.ownDialogs_; }
    TOwnDialog(const TOwnDialog&) = delete;
    TOwnDialog& operator=(const TOwnDialog&) = delete;

   private:
    TPhoneTimeLogic& logic_;
  };

  // The first column of the live query's row for Sql, empty when there is none.
  std::string SumOf(const std::string& Sql);

  TPhoneModule& phone_;
  std::array<std::string, 3> panels_;
  TDateTime callDate_ = 0;
  bool weekday_ = false;
  int32_t startDay_ = 0;
  bool startPending_ = false;
  int ownDialogs_ = 0;
};

}  // namespace app
