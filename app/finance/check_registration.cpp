#include "app/finance/check_registration.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "app/finance/check_module.h"
#include "platform/rtl/exceptions.h"

namespace finance {

namespace {

// Keeps the host of a registered module; a base made before the module and freed after it.
struct THostHolder {
  explicit THostHolder(app::TMainForm1& Form) : Host(Form) {}
  TMainFormCheckHost Host;
};

// The module with the host it was made with.
class TRegisteredCheckModule : private THostHolder, public TCheckModule {
 public:
  TRegisteredCheckModule(app::IPhoneModules& Phone, app::TMainForm1& Form)
      : THostHolder(Form), TCheckModule(Phone, THostHolder::Host) {}
};

}  // namespace

std::string TMainFormCheckHost::ApplyDateFormat() {
  form_.ApplyDateFormat();
  return form_.USDate1->Checked() ? "Dates mm/dd" : "Dates dd/mm";
}

void TMainFormCheckHost::SetMonthFirstDates(bool MonthFirst) {
  form_.USDate1->SetChecked(MonthFirst);
  form_.ApplyDateFormat();
}

void TMainFormCheckHost::SetTableCode(int Code) {
  form_.SetTableCode(Code);
}

app::TMenuItem* TMainFormCheckHost::ItemByCaption(const std::string& Name) const {
  // The Tables menu first: its "Query" is the table of the last query, not the information
  // tables' SQL command of the same caption.
  const std::vector<app::TMainForm1::TMenu>& bar = form_.MenuBar();
  std::vector<const app::TMainForm1::TMenu*> menus;
  for (const app::TMainForm1::TMenu& menu : bar) {
    const bool tables =
        std::find(menu.Items.begin(), menu.Items.end(), form_.CHECKS1) != menu.Items.end();
    menus.insert(tables ? menus.begin() : menus.end(), &menu);
  }
  for (const app::TMainForm1::TMenu* menu : menus) {
    for (app::TMenuItem* item : menu->Items) {
      if (item->Caption() == Name) return item;
    }
  }
  return nullptr;
}

void TMainFormCheckHost::CheckMenuItem(const std::string& Name) {
  if (app::TMenuItem* item = ItemByCaption(Name)) item->SetChecked(true);
}

bool TMainFormCheckHost::MenuItemChecked(const std::string& Name) {
  app::TMenuItem* item = ItemByCaption(Name);
  return item != nullptr && item->Checked();
}

void TMainFormCheckHost::ShowDollarOnly(bool DollarOnly) {
  app::TMenuItem* total = ItemByCaption("Budget Total");
  if (total == nullptr) return;
  if (!DollarOnly) {
    total->SetEnabled(true);
    return;
  }
  if (total->Checked()) {
    if (app::TMenuItem* dollar = ItemByCaption("Budget Dollar")) dollar->SetChecked(true);
  }
  total->SetEnabled(false);
}

void RegisterCheckModule(app::TShellModules& Modules) {
  Modules.CheckModule = []() -> std::unique_ptr<app::ICheckModule> {
    app::TMainForm1* form = app::MainForm1;
    if (form == nullptr || form->PhoneModules() == nullptr) {
      throw Exception("The Checks work area needs the phone modules' database");
    }
    return std::make_unique<TRegisteredCheckModule>(*form->PhoneModules(), *form);
  };
}

}  // namespace finance
