/*
 * Makes the information window and the query viewer on demand and links them to the main window.
 * RegisterInfoWindows stores two factory functions in the shell's module table; a factory returns
 * the window its global pointer already holds, or builds one from the modules the main form has at
 * that moment. The windows call back through host structs of lambdas that capture a raw form
 * pointer, so the form must outlive them.
 */
#include "app/info/info_windows.h"

#include "app/info/country_form.h"
#include "app/info/info_line_form.h"
#include "app/info/info_module.h"
#include "app/info/info_query_form.h"
#include "app/phone/phone_modules.h"
#include "app/shell/main_form1.h"

namespace app {

namespace {

IChildForm* InfoWindow() {
  TMainForm1* form = MainForm1;
  // With no main form the global is returned as it stands, which is null unless a window already
  // exists.
  if (Info_Line1 != nullptr || form == nullptr) return Info_Line1;
  auto* info = dynamic_cast<TInfoModule*>(form->InfoModule());
  auto* phone = dynamic_cast<TPhoneModules*>(form->PhoneModules());
  // dynamic_cast gives null for an absent module and for one of another type, so both cases end
  // without a window.
  if (info == nullptr || phone == nullptr) return nullptr;
  Info_Line1 = new TInfo_Line1(*info, phone->Phone(), phone->Telephony(), InfoLineHostFor(*form));
  return Info_Line1;
}

IChildForm* InfoQueryWindow() {
  TMainForm1* form = MainForm1;
  if (Info_Query != nullptr || form == nullptr) return Info_Query;
  auto* info = dynamic_cast<TInfoModule*>(form->InfoModule());
  if (info == nullptr) return nullptr;
  TInfoQueryHost host;
  host.CloseWorkQuery = [info] { info->StoreQuery1().Close(); };
  host.ForgetWindow = [form] {
    // The global is read when the window closes, because the window does not exist yet while its
    // host is being filled.
    if (Info_Query != nullptr) form->ForgetChildForm(Info_Query);
  };
  host.ShowMainWindow = [form] { form->ShowMainWindow(); };
  Info_Query = new TInfo_Query(*info, std::move(host));
  return Info_Query;
}

}  // namespace

TInfoLineHost InfoLineHostFor(TMainForm1& Form) {
  TMainForm1* form = &Form;
  TInfoLineHost host;
  host.ShowStatus = [form](const std::string& Message) { form->ShowStatus(Message); };
  host.StatusText1 = [form] { return form->StatusText(1); };
  host.SetStatusText1 = [form](const std::string& Text) { form->SetStatusText(1, Text); };
  host.EnableQueryItems = [form](bool Enabled) {
    form->Query4->SetEnabled(Enabled);
    form->ViewQuery1->SetEnabled(Enabled);
  };
  host.PhoneMenuEnabled = [form] { return form->Dialing1->Enabled(); };
  host.PrepareDial = [form] { form->PrepareDial(); };
  host.ShowMainWindow = [form] { form->ShowMainWindow(); };
  host.ShowHelp = [form] { form->Help1Click(); };
  host.ForgetWindow = [form] {
    if (Info_Line1 != nullptr) form->ForgetChildForm(Info_Line1);
  };
  host.ShowCountries = [] { ShowCountryWindow(); };
  return host;
}

void RegisterInfoWindows(TShellModules& Modules) {
  Modules.InfoForm = InfoWindow;
  Modules.InfoQueryForm = InfoQueryWindow;
}

}  // namespace app
