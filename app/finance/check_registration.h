// The finance module's place in the program: the main window as the module's host, and the
// registration of the module's factory with the main window's modules.
#pragma once

#include <string>

#include "app/finance/check_host.h"
#include "app/shell/main_form1.h"
#include "app/shell/shell_modules.h"

namespace finance {

// The main window as the finance module sees it. Menu items are named by their caption (the
// Tables items, "Flag"); an unknown name is ignored. Holds the window, which outlives it.
class TMainFormCheckHost : public ICheckHost {
 public:
  explicit TMainFormCheckHost(app::TMainForm1& Form) : form_(Form) {}
  void ShowStatus(const std::string& Message) override { form_.ShowStatus(Message); }
  void BeginWork(const std::string& Message) override { form_.BeginWork(Message, true); }
  void EndWork(const std::string& Message) override { form_.EndWork(Message); }
  std::string ApplyDateFormat() override;
  void SetMonthFirstDates(bool MonthFirst) override;
  void SetTableCode(int Code) override;
  void CheckMenuItem(const std::string& Name) override;
  bool MenuItemChecked(const std::string& Name) override;
  void ShowDollarOnly(bool DollarOnly) override;

 private:
  app::TMenuItem* ItemByCaption(const std::string& Name) const;

  app::TMainForm1& form_;
};

// Sets the factory of the finance module: made on the main window (MainForm1) and its phone
// modules, which must exist by then (else it raises).
void RegisterCheckModule(app::TShellModules& Modules);

}  // namespace finance
