/*
 * Gives the main form a recorded world: modules append each step to one shared event list, windows
 * and the view count what they are asked, and tables live in memory. RegisterAll fills modules_
 * with factories, Make hands them to the form, and Start takes the form through its opening steps,
 * during which it can ask for modules. The form owns the modules it receives while the fixture
 * keeps plain pointers to them, so those pointers are good only while the form holds the module.
 * Child windows belong to the fixture and outlive the form.
 */
#include "app/shell/tests/shell_fakes.h"

#include "general/general_state.h"
#include "platform/data/fields.h"
#include "platform/rtl/app_paths.h"

namespace shelltest {

// Counts each request, including refused ones. Closed turns true only when the close query agrees
// and the close handler has run, so Closes 1 with Closed false means the form refused.
void TFakeView::CloseWindow() {
  ++Closes;
  if (Form != nullptr && Form->close_query()) {
    Form->CloseForm();
    Closed = true;
  }
}

void TFakeView::SetWindowEnabled(bool Enabled) {
  WindowEnabled = Enabled;
  // Keeps the sequence as well as the last state: disabling and enabling again leaves
  // WindowEnabled as it was, but adds two entries here.
  EnabledChanges.push_back(Enabled);
}

// A refusal is counted but leaves Open and the main window's list alone. The null check is needed
// because the child can outlive the main form.
void TFakeChild::CloseForm() {
  ++CloseRequests;
  if (Refuses) return;
  Open = false;
  if (app::MainForm1 != nullptr) app::MainForm1->ForgetChildForm(this);
}

// Replaces all that was shown before. An empty Heading and FileName tell a test that plain lines,
// not a saved-query file, were shown last. The lines are copied, so they stay readable after the
// caller's list is gone.
void TFakeViewer::ShowLines(const std::string& NewCaption, const TStrings& NewLines) {
  Caption = NewCaption;
  Heading.clear();
  FileName.clear();
  Lines.clear();
  for (int32_t i = 0; i < NewLines.Count(); ++i) Lines.push_back(NewLines.Strings(i));
}

// Keeps the file name without opening the file, and drops lines left from ShowLines.
void TFakeViewer::ShowSavedQueries(const std::string& NewCaption, const std::string& NewHeading,
                                   const std::string& NewFileName) {
  Caption = NewCaption;
  Heading = NewHeading;
  FileName = NewFileName;
  Lines.clear();
}

// Events refers to the caller's list, which must outlive this object because the destructor writes
// to it too.
TFakePhone::TFakePhone(TEvents& Log, std::string Folder)
    : Events(Log), Directory(std::move(Folder)) {
  Events.push_back("phone created");
}

TFakePhone::~TFakePhone() {
  Events.push_back("phone freed");
}

void TFakePhone::ConnectDatabase(const std::string& Folder) {
  // Recorded before the refusal, so the list shows the attempt even when it raises; Directory then
  // keeps the earlier folder.
  Events.push_back("phone connect " + Folder);
  if (Folder == RefusedFolder) throw Exception("Cannot open the tables in " + Folder);
  Directory = Folder;
}

void TFakePhone::HoldTablesWhile(const std::function<void()>& Work) {
  if (HoldRefused) throw Exception("Store Engine Error # 10229 the tables are in use");
  Events.push_back("phone hold");
  Work();
  // Not reached when Work raises, so a hold without a release in the events means that the work
  // failed.
  Events.push_back("phone release");
}

bool TFakePhone::EmptyPhoneTables() {
  Events.push_back("phone empty");
  return EmptyResult;
}

bool TFakePhone::OptimizeTables() {
  Events.push_back("phone optimize");
  return OptimizeResult;
}

// Has to run before the dataset opens. The finance fake gives its register and its work table this
// same layout, so a row copied from one finds its fields in the other.
void AddTransactionFields(TDataSet& DataSet) {
  TFieldDefs& defs = DataSet.FieldDefs();
  defs.Add("RecNo", ftInteger);
  defs.Add("Bank", ftString, 8);
  defs.Add("Account", ftString, 3);
  defs.Add("Currency", ftString, 1);
  defs.Add("Dates", ftDate);
  defs.Add("CKNumber", ftSmallint);
  defs.Add("StatDate", ftDate);
  defs.Add("Checked", ftBoolean);
  defs.Add("DBChecked", ftString, 1);
  defs.Add("PaidToFm", ftString, 35);
  defs.Add("Comments", ftString, 35);
  defs.Add("Comment2", ftString, 9);
  defs.Add("Withd", ftCurrency);
  defs.Add("Dep", ftCurrency);
  defs.Add("Bal", ftCurrency);
  defs.Add("Budget", ftString, 8);
  defs.Add("TaxDed", ftBoolean);
  defs.Add("Husband", ftString, 1);
  defs.Add("CostShar", ftFloat);
  defs.Add("Rate", ftFloat);
  defs.Add("NoShares", ftFloat);
  defs.Add("Dollars", ftCurrency);
  defs.Add("Gross", ftFloat);
  defs.Add("Flag", ftBoolean);
  defs.Add("Memo", ftMemo);
}

TFakeCheckModule::TFakeCheckModule(TEvents& Log) : Events(Log) {
  AddTransactionFields(Checks);
  Checks.OpenWithPrimary();
  // The name given here is the one statements use after "from"; a table that is not registered
  // makes the query fail.
  Query.Register(Checks, "checks");
  Work.SetName("lumTemp");
  AddTransactionFields(Work);
  Work.Open();
  // The index has to exist before the next line can select it by name.
  Work.AddIndex("RecNox", "RecNo", {});
  Work.SetIndexName("RecNox");
  Events.push_back("finance created");
}

TFakeCheckModule::~TFakeCheckModule() {
  Events.push_back("finance freed");
}

// Leaves a line such as "select 17 apply", or "select 17" when Apply is false.
void TFakeCheckModule::SelectTable(int Code, bool Apply) {
  Events.push_back("select " + std::to_string(Code) + (Apply ? " apply" : ""));
}

bool TFakeCheckModule::EmptyFinanceTables() {
  Events.push_back("finance empty");
  return EmptyResult;
}

bool TFakeCheckModule::OptimizeTables() {
  Events.push_back("finance optimize");
  if (OptimizeRaises) throw Exception("finance tables locked");
  return OptimizeResult;
}

// RecNo doubles as the day in May 2024, so it must stay within 1 to 31; record 3 is dated 3 May.
// Fields not set here keep what Append gives them.
void TFakeCheckModule::AddCheck(int RecNo, const std::string& PaidTo, const std::string& Budget,
                                double Withd) {
  Checks.Append();
  Checks.FieldByName("RecNo")->SetAsInteger(RecNo);
  Checks.FieldByName("Bank")->SetAsString("First");
  Checks.FieldByName("Account")->SetAsString("001");
  Checks.FieldByName("Currency")->SetAsString("$");
  Checks.FieldByName("Dates")->SetAsDateTime(EncodeDate(2024, 5, RecNo));
  Checks.FieldByName("PaidToFm")->SetAsString(PaidTo);
  Checks.FieldByName("Budget")->SetAsString(Budget);
  Checks.FieldByName("Withd")->SetAsFloat(Withd);
  Checks.Post();
}

TFakeInfoModule::TFakeInfoModule(TEvents& Log) : Events(Log) {
  TFieldDefs& defs = Info.FieldDefs();
  defs.Add("Key1", ftString, 20);
  defs.Add("Key2", ftString, 20);
  defs.Add("Key3", ftString, 20);
  defs.Add("LineNo", ftInteger);
  defs.Add("Text_", ftString, 76);
  Info.OpenWithPrimary();
  Query.Register(Info, "info");
  // The two rows differ in Key3 and in the text made from it, so a condition on Key3 picks exactly
  // one.
  for (const char* key : {"Smith", "Jones"}) {
    Info.Append();
    Info.FieldByName("Key1")->SetAsString("People");
    Info.FieldByName("Key2")->SetAsString("Friends");
    Info.FieldByName("Key3")->SetAsString(key);
    Info.FieldByName("LineNo")->SetAsInteger(0);
    Info.FieldByName("Text_")->SetAsString(std::string(key) + " header");
    Info.Post();
  }
  Events.push_back("info created");
}

TFakeInfoModule::~TFakeInfoModule() {
  Events.push_back("info freed");
}

bool TFakeInfoModule::EmptyInfoTables() {
  Events.push_back("info empty");
  return EmptyResult;
}

bool TFakeInfoModule::OptimizeTables() {
  Events.push_back("info optimize");
  return OptimizeResult;
}

// A date counts whole days and a time is a fraction of one, so the sum adds 0.375 for nine
// o'clock.
TDateTime StartMoment() {
  return EncodeDate(2025, 3, 2) + EncodeTime(9, 0, 0, 0);
}

void ShellTest::SetUp() {
  apptest::AppTest::SetUp();
  // Starts without arguments. A test that wants a module opened at start replaces this before
  // calling Start.
  SetCommandLine(dir_.file("prog"), {});
  view_.PickerDate = 0;
}

void ShellTest::TearDown() {
  // The form goes first, while the library of the base fixture is still up and events_ can take
  // the "freed" lines of its modules.
  form_.reset();
  ResetCommandLine();
  apptest::AppTest::TearDown();
}

// Finds a table window by the name RegisterAll gave it. The result is null for a code outside 1 to
// 19 or before registration.
TFakeChild* ShellTest::Window(int Code) {
  for (auto& window : windows_) {
    if (window->Name == "code " + std::to_string(Code)) return window.get();
  }
  return nullptr;
}

void ShellTest::RegisterAll() {
  modules_.PhoneModules = [this]() -> std::unique_ptr<app::IPhoneModules> {
    auto phone = std::make_unique<TFakePhone>(events_, dir_.file("Tables"));
    phone_ = phone.get();
    return phone;
  };
  modules_.CheckModule = [this]() -> std::unique_ptr<app::ICheckModule> {
    // Tested when the form asks for the module, so the flag may be set after RegisterAll.
    if (financeFails_) throw Exception("Error in opening tables!");
    auto finance = std::make_unique<TFakeCheckModule>(events_);
    if (configureFinance_) configureFinance_(*finance);
    finance_ = finance.get();
    return finance;
  };
  modules_.InfoModule = [this]() -> std::unique_ptr<app::IInfoModule> {
    auto info = std::make_unique<TFakeInfoModule>(events_);
    info_ = info.get();
    return info;
  };
  for (int code = 1; code <= 19; ++code) {
    windows_.push_back(std::make_unique<TFakeChild>("code " + std::to_string(code)));
    // The factory captures the window's own address. Growth of windows_ moves the owning pointers
    // but not the windows, so the address stays good.
    TFakeChild* window = windows_.back().get();
    modules_.TableForms[code] = [window] { return window; };
  }
  windows_.push_back(std::make_unique<TFakeChild>("info"));
  infoWindow_ = windows_.back().get();
  modules_.InfoForm = [this] { return infoWindow_; };
  windows_.push_back(std::make_unique<TFakeChild>("info query"));
  infoQueryWindow_ = windows_.back().get();
  modules_.InfoQueryForm = [this] { return infoQueryWindow_; };
  windows_.push_back(std::make_unique<TFakeChild>("display"));
  display_ = windows_.back().get();
  modules_.TableDisplay = [this] { return display_; };
  modules_.TextViewer = [this](bool) { return &viewer_; };
  modules_.EntryForm = [this](app::TMenuItem& Sender) {
    events_.push_back("entry form " + Sender.Name());
  };
}

app::TMainForm1& ShellTest::Make() {
  form_ = std::make_unique<app::TMainForm1>(view_, timers_, modules_);
  // The view needs the form to answer CloseWindow; before this assignment a first form's close
  // request is merely counted.
  view_.Form = form_.get();
  return *form_;
}

app::TMainForm1& ShellTest::Start() {
  app::TMainForm1& form = Make();
  form.FormCreate();
  form.FormActivate();
  // Manual timers do not run by themselves, so work the form put off to a zero-interval timer is
  // done here, before the test goes on.
  Fire(0);
  return form;
}

}  // namespace shelltest
