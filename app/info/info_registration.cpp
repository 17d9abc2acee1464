/*
 * Connects the information module to the program by wrapping calls on the phone modules and main
 * window in its links. The registered factory gathers these links each time it is called and hands
 * the new module to its caller.
 */
#include "app/info/info_registration.h"

#include <memory>
#include <string>

#include "app/phone/phone_modules.h"
#include "platform/rtl/exceptions.h"

namespace app {

namespace {

constexpr const char* kNoPhoneModules = "The Info work area needs the phone modules' database";

}  // namespace

TInfoLinks InfoLinksFor(TPhoneModule& Phone, TDataModulePhone& Telephony) {
  TInfoLinks links;
  links.DatabaseDirectory = [&Phone] { return Phone.DatabaseDirectory(); };
  links.ComposePrefix = [&Phone](std::string& Number) {
    return Phone.ComposePrefix(Number, false);
  };
  links.CountryPrefix = [&Phone] {
    std::string prefix;
    Phone.CountryPrefix(prefix);
    return prefix;
  };
  links.AccessOn = [&Telephony] { return Telephony.AccessOption; };
  links.AccessCode = [&Phone] { return Phone.DialCodes().Access; };
  // A pointer, not a copy: a country code set on either side is seen by the other.
  links.CountryCode = &Phone.CountryCode;
  return links;
}

TInfoLinks InfoLinksFor(TMainForm1& Form) {
  TInfoLinks links;
  IPhoneModules* phone = Form.PhoneModules();
  if (auto* own = dynamic_cast<TPhoneModules*>(phone)) {
    links = InfoLinksFor(own->Phone(), own->Telephony());
  } else if (phone != nullptr) {
    // With another implementation, number composition, prefixes and access code stay empty, and
    // the module keeps its own country code.
    links.DatabaseDirectory = [phone] { return phone->DatabaseDirectory(); };
  } else {
    throw Exception(kNoPhoneModules);
  }
  // Set after the branches, because the first one replaces the whole links object.
  links.ShowStatus = [&Form](const std::string& Message) { Form.ShowStatus(Message); };
  return links;
}

void RegisterInfoModule(TShellModules& Modules) {
  Modules.InfoModule = []() -> std::unique_ptr<IInfoModule> {
    // MainForm1 is read when the factory runs, so registration may come before the window exists.
    TMainForm1* form = MainForm1;
    if (form == nullptr || form->PhoneModules() == nullptr) throw Exception(kNoPhoneModules);
    return std::make_unique<TInfoModule>(InfoLinksFor(*form));
  };
}

}  // namespace app
