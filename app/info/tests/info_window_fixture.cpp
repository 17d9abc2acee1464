#include "app/info/tests/info_window_fixture.h"

#include "app/info/info_registration.h"
#include "general/general_state.h"
#include "platform/rtl/string_list.h"

namespace infotest {

bool TFakeLineView::RunRecordDialog(app::TInfoRecordDialog Dialog, const std::string& Caption,
                                    bool DatePicker) {
  // Recorded first, so that OnDialog already finds its own run at the end of Dialogs.
  Dialogs.push_back({Dialog, Caption, DatePicker});
  return OnDialog ? OnDialog(Dialog) : false;
}

void TFakeLineView::ShowText(const std::string& Title, int Size, const TStrings& Lines) {
  TextTitle = Title;
  TextSize = Size;
  TextLines.clear();
  for (int32_t i = 0; i < Lines.Count(); ++i) TextLines.push_back(Lines.Strings(i));
}

app::TInfoLineHost TFakeHost::Links() {
  // The callbacks hold a pointer to this host, so it must outlive them and stay at its address.
  app::TInfoLineHost links;
  links.ShowStatus = [this](const std::string& Message) { Statuses.push_back(Message); };
  links.StatusText1 = [this] { return Panel1; };
  links.SetStatusText1 = [this](const std::string& Text) { Panel1 = Text; };
  links.EnableQueryItems = [this](bool Enabled) { QueryItems = Enabled; };
  links.PhoneMenuEnabled = [this] { return PhoneMenu; };
  links.PrepareDial = [this] { ++PrepareDials; };
  links.ShowMainWindow = [this] { ++MainShows; };
  links.ShowHelp = [this] { ++Helps; };
  links.ForgetWindow = [this] { ++Forgets; };
  links.ShowCountries = [this] { ++Countries; };
  // The ticks are only noted, without a real wait; DuringWait can call back into the logic while
  // it is still inside the wait.
  links.WaitWithEvents = [this](int Ticks) {
    EventWaits.push_back(Ticks);
    if (DuringWait) DuringWait();
  };
  return links;
}

void InfoWindowTest::SetUp() {
  PhoneTest::SetUp();
  MakeModules();
  app::TInfoLinks links = app::InfoLinksFor(Phone(), Telephony());
  // Replaced before the module is made, so that its messages join the window's in one list.
  links.ShowStatus = [this](const std::string& Message) { host_.Statuses.push_back(Message); };
  info_ = std::make_unique<app::TInfoModule>(links);
}

void InfoWindowTest::TearDown() {
  // The logic works on info_, and info_ on the phone modules, so they go in this order.
  logic_.reset();
  info_.reset();
  PhoneTest::TearDown();
}

app::TInfoLineLogic& InfoWindowTest::Logic() {
  if (!logic_) {
    // logic_ is set before FormCreate runs, so a nested call gets this object instead of making a
    // second one.
    logic_ = std::make_unique<app::TInfoLineLogic>(*info_, Phone(), Telephony(), view_, timers_,
                                                   host_.Links());
    logic_->FormCreate();
  }
  return *logic_;
}

void InfoWindowTest::AddEntry(const std::string& K1, const std::string& K2, const std::string& K3,
                              const std::string& Text, TDateTime Date) {
  info_->PrepareEntryRecord(false);
  app::TlumMemTable& record = info_->lumTempInfo();
  record.Edit();
  record.FieldByName("Key1")->SetAsString(K1);
  record.FieldByName("Key2")->SetAsString(K2);
  record.FieldByName("Key3")->SetAsString(K3);
  // A date of 0, the default argument, means the fixture's Today, so a test cannot store 0 itself.
  record.FieldByName("Dates")->SetAsDateTime(Date == 0 ? Today : Date);
  record.Post();
  info_->State().TextToAdd = Text;
  info_->AddKeyText();
}

std::string InfoWindowTest::Current() {
  app::TStoreTable& table = info_->Info();
  if (table.IsEmpty()) return "(empty)";
  return table.FieldByName("Key1")->AsString() + "/" + table.FieldByName("Key2")->AsString() + "/" +
         table.FieldByName("Key3")->AsString() + "/" + table.FieldByName("LineNo")->AsString();
}

std::vector<std::string> InfoWindowTest::Lines() {
  app::TStoreTable& table = info_->Info();
  std::vector<std::string> lines;
  const bool filtered = table.Filtered();
  table.SetFiltered(false);
  for (table.First(); !table.Eof(); table.Next()) {
    lines.push_back(Current() + " " + table.FieldByName("Text_")->AsString());
  }
  table.SetFiltered(filtered);
  // The earlier position is not kept: the first record under the restored filter becomes current.
  table.First();
  return lines;
}

std::string InfoWindowTest::LastStatus() const {
  return host_.Statuses.empty() ? std::string() : host_.Statuses.back();
}

// Kind is "error", "info" or "message"; another value gives an empty list.
std::vector<std::string> InfoWindowTest::Shown(const std::string& Kind) const {
  std::vector<std::string> shown;
  for (const UiCall& call : ui_.Calls) {
    if (Kind == "error" && call.Kind == "MessageDlg" && call.Code == mtError) {
      // Keeps the text up to the first carriage return; without one, find gives npos and the whole
      // text is taken.
      shown.push_back(call.Text.substr(0, call.Text.find('\r')));
    } else if (Kind == "info" && call.Kind == "MessageDlg" && call.Code == mtInformation) {
      shown.push_back(call.Text);
    } else if (Kind == "message" && call.Kind == "ShowMessage") {
      shown.push_back(call.Text);
    }
  }
  return shown;
}

}  // namespace infotest
