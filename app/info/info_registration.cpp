#include "app/info/info_registration.h"

#include <memory>
#include <string>

#include "platform/rtl/exceptions.h"

namespace app {

TInfoLinks InfoLinksFor(TMainForm1& Form) {
  TInfoLinks links;
  links.DatabaseDirectory = [&Form] {
    IPhoneModules* phone = Form.PhoneModules();
    if (phone == nullptr) throw Exception("The Info work area needs the phone modules' database");
    return phone->DatabaseDirectory();
  };
  links.ShowStatus = [&Form](const std::string& Message) { Form.ShowStatus(Message); };
  return links;
}

void RegisterInfoModule(TShellModules& Modules) {
  Modules.InfoModule = []() -> std::unique_ptr<IInfoModule> {
    TMainForm1* form = MainForm1;
    if (form == nullptr || form->PhoneModules() == nullptr) {
      throw Exception("The Info work area needs the phone modules' database");
    }
    return std::make_unique<TInfoModule>(InfoLinksFor(*form));
  };
}

}  // namespace app
