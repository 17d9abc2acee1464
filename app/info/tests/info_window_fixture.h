// Test support of the information windows' logic: the phone side's modules over the recording
// telephone line and manual timers, the information module on the same database, and stand-ins
// for the window's widgets and the main window that record what they were asked to do.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/info/info_line_controller.h"
#include "app/info/info_module.h"
#include "app/phone/tests/phone_fixture.h"
#include "platform/rtl/clock.h"

namespace infotest {

// The widgets of the information window: the record dialogs play OnDialog (cancelled when it
// is unset); everything else is recorded.
class TFakeLineView : public app::IInfoLineView {
 public:
  struct TDialogRun {
    app::TInfoRecordDialog Dialog;
    std::string Caption;
    bool DatePicker;
  };
  std::function<bool(app::TInfoRecordDialog Dialog)> OnDialog;
  std::vector<TDialogRun> Dialogs;
  int FilterRuns = 0;
  int FilterResets = 0;
  bool GridDatePicker = false;
  int Reattaches = 0;
  std::vector<std::string> ListItems;
  int ListColumns = 0;
  int ListFocuses = 0;
  TDateTime Picker = 0;
  int Prints = 0;
  std::string TextTitle;
  int TextSize = 0;
  std::vector<std::string> TextLines;

  bool RunRecordDialog(app::TInfoRecordDialog Dialog, const std::string& Caption,
                       bool DatePicker) override;
  bool RunFilterDialog() override {
    ++FilterRuns;
    return true;
  }
  void ResetFilterDialog() override { ++FilterResets; }
  void SetGridDatePicker(bool On) override { GridDatePicker = On; }
  void ReattachGrid() override { ++Reattaches; }
  void SetListItems(const std::vector<std::string>& Items, int Columns) override {
    ListItems = Items;
    ListColumns = Columns;
  }
  void FocusList() override { ++ListFocuses; }
  TDateTime PickerDate() override { return Picker; }
  void SetPickerDate(TDateTime Date) override { Picker = Date; }
  void PrintGrid() override { ++Prints; }
  void ShowText(const std::string& Title, int Size, const TStrings& Lines) override;
};

// The main window as the information window sees it.
struct TFakeHost {
  std::vector<std::string> Statuses;
  std::string Panel1;
  bool QueryItems = true;
  bool PhoneMenu = true;
  int PrepareDials = 0;
  int MainShows = 0;
  int Helps = 0;
  int Forgets = 0;
  int Countries = 0;
  std::vector<int> EventWaits;
  // Runs inside each wait, as events handled meanwhile do.
  std::function<void()> DuringWait;
  app::TInfoLineHost Links();
};

class InfoWindowTest : public phonetest::PhoneTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The information module on the phone modules' database.
  app::TInfoModule& Info() { return *info_; }
  // The window's logic, made and created (FormCreate) on first use.
  app::TInfoLineLogic& Logic();
  // Adds an entry through the add dialog's record (Text cut into lines).
  void AddEntry(const std::string& K1, const std::string& K2, const std::string& K3,
                const std::string& Text, TDateTime Date = 0);
  // Key1/Key2/Key3/LineNo of the current Info record.
  std::string Current();
  // Info's lines as "Key1/Key2/Key3/LineNo Text_", read with the filter off.
  std::vector<std::string> Lines();
  // The last status line shown.
  std::string LastStatus() const;
  // The error boxes and the information boxes shown, in order.
  std::vector<std::string> Shown(const std::string& Kind) const;

  TDateTime Today = EncodeDate(2025, 3, 2);
  TScopedClock clock_{[this] { return Today + 0.375; }};
  TFakeLineView view_;
  TFakeHost host_;
  std::unique_ptr<app::TInfoModule> info_;
  std::unique_ptr<app::TInfoLineLogic> logic_;
};

}  // namespace infotest
