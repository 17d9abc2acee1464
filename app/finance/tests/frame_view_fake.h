// A finance window's widgets as the frame sees them, recording what it was asked: "kept" and
// "plain" (filter dialogs), "reset dialog", "print", "hide list", "titles".
#pragma once

#include <string>
#include <vector>

#include "app/finance/finance_frame.h"

namespace financetest {

class TFakeFrameView : public virtual finance::IFrameView {
 public:
  bool FilterDialogHasConditions() override { return Conditions; }
  bool RunFilterDialogKept() override {
    Calls.push_back("kept");
    Conditions = ConditionsAfterDialog;
    return DialogAnswer;
  }
  bool ExecuteFilterDialog() override {
    Calls.push_back("plain");
    Conditions = ConditionsAfterDialog;
    return DialogAnswer;
  }
  void ResetFilterDialog() override {
    Calls.push_back("reset dialog");
    Conditions = false;
  }
  void PrintGrid() override { Calls.push_back("print"); }
  void SetDatePicker(bool On) override { DatePicker = On; }
  void ShowFieldList(const std::vector<std::string>& Lines) override { FieldList = Lines; }
  void HideFieldList() override { Calls.push_back("hide list"); }
  void RedrawTitles() override { Calls.push_back("titles"); }

  bool Conditions = false;
  bool ConditionsAfterDialog = false;
  bool DialogAnswer = false;
  bool DatePicker = false;
  std::vector<std::string> FieldList;
  std::vector<std::string> Calls;
};

}  // namespace financetest
