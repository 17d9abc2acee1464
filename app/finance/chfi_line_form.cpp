/*
 * Puts the accounts window on the screen and joins its widgets to TChFiLineLogic, which decides
 * what each action does. Opening starts in the factory stored for a table code, which gathers the
 * main window's links and makes the window on first use. The constructor adds the links that need
 * its own dialogs, creates the logic with itself as the view, wires the search box, grid and
 * menus, and only then runs the logic's start-up. Clicks travel from a widget through Run into a
 * logic method, which acts back on the window through the view and the links. The global
 * Ch_fi_Line1 is the shared state: it names the open window and is null when there is none.
 */
#include "app/finance/chfi_line_form.h"

#include <QMenuBar>

#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/phone/phone_modules.h"
#include "app/shell/main_form1.h"
#include "platform/gui/slot_guard.h"

namespace finance {

TCh_fi_Line1* Ch_fi_Line1 = nullptr;

// The arguments count only when the window is created; while one is open they are ignored and that
// window is returned. The global is assigned after the constructor has returned, so code run
// during construction still reads it as null.
TCh_fi_Line1& ChFiLineInstance(TCheckModule& Module, app::IPhoneModules& Phone,
                               app::TDataModulePhone* Telephony, const TChFiLineHost& Host) {
  if (Ch_fi_Line1 == nullptr) Ch_fi_Line1 = new TCh_fi_Line1(Module, Phone, Telephony, Host);
  return *Ch_fi_Line1;
}

// Does nothing when no accounts window is open, so other windows may call it at any time.
void ClearAccountsFilterConditions() {
  if (Ch_fi_Line1 != nullptr) Ch_fi_Line1->ResetFilterDialog();
}

namespace {

const char kFormName[] = "Ch_fi_Line1";
const char kRecordViewCaption[] = "List of Bank Accounts and Balances";

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<TFormColumn>& AccountColumns() {
  // The narrow check-box columns need no more than their box and title.
  static const std::vector<TFormColumn> columns = {
      {"Activ", "Act", 3, true},
      {"Bank", "Bank"},
      {"Account", "Acc"},
      {"AccNo", "Acc #"},
      {"Currency", "C"},
      {"Bal", "Bal", 0, false, true},
      {"MoneyMkt", "Type"},
      {"TaxDed", "Tax", 3, true},
      {"Pound", "#", 3, true},
      {"BankName", "Bank Name"},
      {"CountryCode", "Country"},
      {"PhoneNumber", "PhoneNumber"},
      {"Comments", "Comments"},
      {"Comment", "Comment"},
      {"Husband", "H"},
      {"RewardsPhone", "RewardsPhone"},
      {"Joint", "Joint", 3, true},
      {"CkNo", "Ck No", 0, false, true},
      {"HusNo", "Hus No"},
      {"WifeNo", "Wife No"},
      {"CkInx", "CkInx", 3, true},
      {"Month", "Month"},
      {"CostShar", "Cost Shar"},
      {"NoShares", "No Shares", 0, false, true},
      {"StatDate", "Stat Date"},
      {"WorthDate", "Worth Date"},
      {"ZeroM", "Zero M"},
      {"Zero", "Zero"},
      // Rich text: edited in its editor (a double click), not in the cell.
      {"Memo", "Memo", 0, false, true},
  };
  return columns;
}

// Fills the links that lead to the main window and leaves RunRecordView, RunInsertDialog and
// HideMemoEditor empty, because these need the window itself and its constructor sets them. The
// lambdas keep a plain pointer to Form, which must therefore outlive the window.
TChFiLineHost AccountsHost(app::TMainForm1& Form) {
  app::TMainForm1* form = &Form;
  TChFiLineHost host;
  host.Frame = MainWindowFrameHost([] { return Ch_fi_Line1; });
  host.PhoneMenuEnabled = [form] { return form->Dialing1->Enabled(); };
  host.PrepareDial = [form] { form->PrepareDial(); };
  // Panels count from 0, so index 1 is the second one.
  host.ShowStatus2 = [form](const std::string& Text) { form->SetStatusText(1, Text); };
  host.ShowTableForm = [form] { form->ShowTableForm(); };
  return host;
}

}  // namespace

void RegisterAccountsWindow(app::TShellModules& Modules) {
  Modules.TableForms[10] = []() -> app::IChildForm* {
    app::TMainForm1* form = app::MainForm1;
    TCheckModule* module = FinanceModule();
    // One return serves two cases: an open window is handed back, and when the main form or the
    // finance module is absent the global is null here, so the caller gets null.
    if (Ch_fi_Line1 != nullptr || form == nullptr || module == nullptr) return Ch_fi_Line1;
    app::IPhoneModules* phone = form->PhoneModules();
    if (phone == nullptr) return nullptr;
    // Without the program's own phone modules (a stand-in), the window dials nothing.
    auto* modules = dynamic_cast<app::TPhoneModules*>(phone);
    return &ChFiLineInstance(*module, *phone, modules != nullptr ? &modules->Telephony() : nullptr,
                             AccountsHost(*form));
  };
}

// The base class receives the data source and columns first. The logic needs this window as its
// view, so it is created in the body, and everything that dereferences logic_ follows it.
TCh_fi_Line1::TCh_fi_Line1(TCheckModule& Module, app::IPhoneModules& Phone,
                           app::TDataModulePhone* Telephony, TChFiLineHost Host)
    : TFinanceForm(kFormName, "Ch_fi", Module.dsChFi.get(), AccountColumns(), false),
      recordView2_(this) {
  // The three links set below replace whatever the caller put there, since they must act on this
  // window's own dialogs and editor.
  TChFiLineHost host = std::move(Host);
  host.RunRecordView = [this] { RecordView.Execute(); };
  host.RunInsertDialog = [this] { return recordView2_.Execute(); };
  host.HideMemoEditor = [this] { HideMemoEditor(); };
  logic_ = std::make_unique<TChFiLineLogic>(Module, Phone, Telephony, *this, std::move(host));
  SetFrame(logic_->Frame);

  TChFiLineLogic& l = *logic_;
  wwIncrementalSearch1 = AddSearch(l.wwIncrementalSearch1);
  app::SearchActiveIndex(*wwIncrementalSearch1, *Module.StoreChFi);
  AddMemoEditor("Memo", "Memo Field");
  SetCorner(l.CornerButton.Caption(), l.CornerButton.Hint());
  recordView2_.SetDataSource(Module.dsChFi.get());
  for (app::TwwRecordViewDialog* dialog : {&RecordView, &recordView2_}) {
    dialog->SetCaption(kRecordViewCaption);
    dialog->SetModal(true);
    // The dialog's closing must not redo the window's set-up.
    dialog->OnInitDialog = [this](QDialog&) { logic_->Frame.SkipActivation = true; };
  }
  Bindings().Control(l.Navigator, wwDBNavigator1);
  BuildMenus();

  // Both record views take the date picker setting from the menu item's check mark just before the
  // logic opens one, so they agree with the menu at that moment.
  wwDBGrid1->OnCornerClick = [this] {
    Run([this] {
      for (app::TwwRecordViewDialog* dialog : {&RecordView, &recordView2_}) {
        dialog->enable_date_picker(logic_->Frame.DateTimePicker1.Checked());
      }
      logic_->RecordViewClick();
    });
  };
  wwDBGrid1->OnCalcCellColors = [](TField* Field, gui::TGridCellStyle& Style) {
    if (Field == nullptr || Field->FieldName() != "Bal") return;
    // An empty balance reads as 0, as the balance a Zero balance leaves.
    const bool zero = Field->IsNull() || Field->AsFloat() == 0;
    TRgb color;
    // Selected is always passed as false, so a selected row does not change the colour asked for.
    // When the call returns false the cell keeps the style the grid gave it.
    if (TChFiLineLogic::CellColor(Field->FieldName(), Field->DisplayText(), zero, false, color)) {
      SetCellTextColour(Style, color);
    }
  };
  resize(1000, 560);

  // Comes last because the start-up may touch the search box, menus and grid prepared above.
  Run([this] { logic_->FormCreate(); });
}

// The second record view belongs to this class, so its data source is released here. The virtual
// ClearInstance called from a destructor runs this class's version.
TCh_fi_Line1::~TCh_fi_Line1() {
  Detach();
  recordView2_.SetDataSource(nullptr);
  ClearInstance();
}

// Builds Misc, Phone and Help in the order the items appear on the screen. The item helper wraps
// each handler in Run and copies it into the binding, so it outlives this method.
void TCh_fi_Line1::BuildMenus() {
  TChFiLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  auto item = [this](QMenu* Menu, app::TMenuItem& Item, std::function<void()> Handler) {
    Bindings().Item(Menu, Item, [this, Handler] { Run(Handler); });
  };
  QMenu* misc = menuBar()->addMenu("Misc");
  // The index i ties the menu item to its filter: FilterItem(i) and FilterClick(i) must mean the
  // same entry of Filters(). It is captured by value because the click comes after the loop has
  // ended.
  for (size_t i = 0; i < TChFiLineLogic::Filters().size(); ++i) {
    item(misc, l.FilterItem(i), [this, i] { logic_->FilterClick(i); });
  }
  AddFilterItems(misc);
  item(misc, l.InsertRecord1, [this] { logic_->InsertRecord1Click(); });
  item(misc, l.InsertStock1, [this] { logic_->InsertStock1Click(); });
  item(misc, l.Checks1, [this] { logic_->Checks1Click(); });
  item(misc, f.DateTimePicker1, [this] { logic_->Frame.DateTimePicker1Click(); });
  item(misc, f.Font1, [this] { logic_->Frame.Font1Click(); });
  item(misc, l.Zerobalance1, [this] { logic_->Zerobalance1Click(); });
  QMenu* phone = Bindings().Menu(menuBar(), l.Phone1);
  // Each row pairs an item with the method its click calls, and the order of rows is the order in
  // the menu. A new Phone item needs a row here to appear.
  const std::pair<app::TMenuItem*, void (TChFiLineLogic::*)()> phoneItems[] = {
      {&l.Dial1, &TChFiLineLogic::Dial1Click},
      {&l.Rewards1, &TChFiLineLogic::Rewards1Click},
      {&l.One1, &TChFiLineLogic::One1Click},
      {&l.Hangup1, &TChFiLineLogic::Hangup1Click},
      {&l.Account1, &TChFiLineLogic::Account1Click},
      {&l.Comment1, &TChFiLineLogic::Comment1Click},
      {&l.Last4dig1, &TChFiLineLogic::Last4dig1Click},
      {&l.Modify1, &TChFiLineLogic::Modify1Click},
      {&l.SocialSecno1, &TChFiLineLogic::SocialSecno1Click},
      {&l.Last4Social1, &TChFiLineLogic::Last4Social1Click},
      {&l.Zip1, &TChFiLineLogic::Zip1Click},
      {&l.Pin1, &TChFiLineLogic::Pin1Click},
      {&l.Password21, &TChFiLineLogic::Password21Click},
      {&l.Password31, &TChFiLineLogic::Password31Click},
      {&l.Zero1, &TChFiLineLogic::Zero1Click},
      {&l.Five1, &TChFiLineLogic::Five1Click},
  };
  for (const auto& [phoneItem, handler] : phoneItems) {
    // The member pointer is copied under its own name because C++17 does not let a lambda capture
    // a structured binding directly.
    item(phone, *phoneItem, [this, handler = handler] { ((*logic_).*handler)(); });
  }
  QMenu* help = menuBar()->addMenu("Help");
  item(help, f.FieldsDefs1, [this] { logic_->FieldsDefs1Click(); });
  item(help, l.Setup1, [this] { logic_->Setup1Click(); });
}

// Field is captured by reference, which relies on Run calling the function before it returns.
void TCh_fi_Line1::TitleClicked(const std::string& Field) {
  Run([this, &Field] { logic_->TitleButtonClick(Field); });
}

// Only the window the global names clears it, so destroying another instance leaves the reference
// intact.
void TCh_fi_Line1::ClearInstance() {
  if (Ch_fi_Line1 == this) Ch_fi_Line1 = nullptr;
}

// The base class knows nothing of the second record view, so the setting is passed on to it here.
void TCh_fi_Line1::SetDatePicker(bool On) {
  TFinanceForm::SetDatePicker(On);
  recordView2_.enable_date_picker(On);
}

}  // namespace finance
