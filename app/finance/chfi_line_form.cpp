#include "app/finance/chfi_line_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/common/printing_form.h"
#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/phone/phone_modules.h"
#include "app/shell/main_form1.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"

namespace finance {

TCh_fi_Line1* Ch_fi_Line1 = nullptr;

TCh_fi_Line1& ChFiLineInstance(TCheckModule& Module, app::IPhoneModules& Phone,
                               app::TDataModulePhone* Telephony, const TChFiLineHost& Host) {
  if (Ch_fi_Line1 == nullptr) Ch_fi_Line1 = new TCh_fi_Line1(Module, Phone, Telephony, Host);
  return *Ch_fi_Line1;
}

void ClearAccountsFilterConditions() {
  if (Ch_fi_Line1 != nullptr) Ch_fi_Line1->ResetFilterDialog();
}

namespace {

const char kFormName[] = "Ch_fi_Line1";
const char kRecordViewCaption[] = "List of Bank Accounts and Balances";

std::vector<gui::TGridColumn> AccountColumns() {
  struct TColumnDef {
    const char* field;
    const char* title;
    bool readOnly;
    bool checkBox;
  };
  const TColumnDef columnDefs[] = {
      {"Activ", "Act", false, true},          {"Bank", "Bank", false, false},
      {"Account", "Acc", false, false},       {"AccNo", "Acc #", false, false},
      {"Currency", "C", false, false},        {"Bal", "Bal", true, false},
      {"MoneyMkt", "Type", false, false},     {"TaxDed", "Tax", false, true},
      {"Pound", "#", false, true},            {"BankName", "Bank Name", false, false},
      {"CountryCode", "Country", false, false}, {"PhoneNumber", "PhoneNumber", false, false},
      {"Comments", "Comments", false, false}, {"Comment", "Comment", false, false},
      {"Husband", "H", false, false},         {"RewardsPhone", "RewardsPhone", false, false},
      {"Joint", "Joint", false, true},        {"CkNo", "Ck No", true, false},
      {"HusNo", "Hus No", false, false},      {"WifeNo", "Wife No", false, false},
      {"CkInx", "CkInx", false, true},        {"Month", "Month", false, false},
      {"CostShar", "Cost Shar", false, false}, {"NoShares", "No Shares", true, false},
      {"StatDate", "Stat Date", false, false}, {"WorthDate", "Worth Date", false, false},
      {"ZeroM", "Zero M", false, false},      {"Zero", "Zero", false, false},
      {"Memo", "Memo", false, false},
  };
  std::vector<gui::TGridColumn> columns;
  for (const TColumnDef& def : columnDefs) {
    gui::TGridColumn column;
    column.FieldName = def.field;
    column.Title = def.title;
    column.ReadOnly = def.readOnly;
    column.CheckBox = def.checkBox;
    if (def.checkBox) column.Width = 3;
    columns.push_back(column);
  }
  return columns;
}

TChFiLineHost AccountsHost(app::TMainForm1& Form) {
  app::TMainForm1* form = &Form;
  TChFiLineHost host;
  host.Frame.ShowMainWindow = [form] { form->ShowMainWindow(); };
  host.Frame.ForgetWindow = [form] {
    if (Ch_fi_Line1 != nullptr) form->ForgetChildForm(Ch_fi_Line1);
  };
  host.PhoneMenuEnabled = [form] { return form->Dialing1->Enabled(); };
  host.PrepareDial = [form] { form->PrepareDial(); };
  host.ShowStatus2 = [form](const std::string& Text) { form->SetStatusText(1, Text); };
  host.ShowTableForm = [form] { form->ShowTableForm(); };
  return host;
}

}  // namespace

void RegisterAccountsWindow(app::TShellModules& Modules) {
  Modules.TableForms[10] = []() -> app::IChildForm* {
    app::TMainForm1* form = app::MainForm1;
    TCheckModule* module = FinanceModule();
    if (Ch_fi_Line1 != nullptr || form == nullptr || module == nullptr) return Ch_fi_Line1;
    app::IPhoneModules* phone = form->PhoneModules();
    if (phone == nullptr) return nullptr;
    // Without the program's own phone modules (a stand-in), the window dials nothing.
    auto* modules = dynamic_cast<app::TPhoneModules*>(phone);
    return &ChFiLineInstance(*module, *phone, modules != nullptr ? &modules->Telephony() : nullptr,
                             AccountsHost(*form));
  };
}

TCh_fi_Line1::TCh_fi_Line1(TCheckModule& Module, app::IPhoneModules& Phone,
                           app::TDataModulePhone* Telephony, TChFiLineHost Host)
    : QMainWindow(nullptr),
      module_(Module),
      filterDialog_(this),
      recordView1_(this),
      recordView2_(this) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(kFormName);
  setWindowTitle("Ch_fi");
  TChFiLineHost host = std::move(Host);
  host.RunRecordView = [this] { recordView1_.Execute(); };
  host.RunInsertDialog = [this] { return recordView2_.Execute(); };
  logic_ = std::make_unique<TChFiLineLogic>(Module, Phone, Telephony, *this, std::move(host));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  wwDBNavigator1 = new gui::TDBNavigator;
  wwDBNavigator1->setObjectName("wwDBNavigator1");
  wwDBNavigator1->SetPageSize(10);
  wwDBNavigator1->SetDataSource(Module.dsChFi.get());
  top->addWidget(wwDBNavigator1);
  wwIncrementalSearch1 = new gui::TIncrementalSearch;
  wwIncrementalSearch1->setObjectName("wwIncrementalSearch1");
  wwIncrementalSearch1->SetDataSource(Module.dsChFi.get());
  app::SearchActiveIndex(*wwIncrementalSearch1, *Module.StoreChFi);
  top->addWidget(wwIncrementalSearch1);
  MainButton = new QPushButton("Main");
  MainButton->setObjectName("MainButton");
  top->addWidget(MainButton);
  top->addStretch(1);
  layout->addLayout(top);
  wwDBGrid1 = new app::TwwDBGrid;
  wwDBGrid1->setObjectName("wwDBGrid1");
  wwDBGrid1->SetColumns(AccountColumns());
  wwDBGrid1->SetDataSource(Module.dsChFi.get());
  if (auto* corner = wwDBGrid1->findChild<QAbstractButton*>()) corner->setText("R");
  layout->addWidget(wwDBGrid1, 1);
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  layout->addWidget(Memo1);
  setCentralWidget(central);
  statusBar();

  filterDialog_.SetDataSource(Module.dsChFi.get());
  for (app::TwwRecordViewDialog* dialog : {&recordView1_, &recordView2_}) {
    dialog->SetDataSource(Module.dsChFi.get());
    dialog->SetCaption(kRecordViewCaption);
    dialog->SetModal(true);
    // The dialog's closing must not redo the window's set-up.
    dialog->OnInitDialog = [this](QDialog&) { logic_->Frame.SkipActivation = true; };
  }

  TChFiLineLogic& l = *logic_;
  bindings_.Control(l.Frame.MainButton, MainButton);
  bindings_.Control(l.Frame.Memo1, Memo1);
  bindings_.Control(l.Navigator, wwDBNavigator1);
  bindings_.Control(l.wwIncrementalSearch1, wwIncrementalSearch1);
  // The search box also follows the field it searches.
  l.wwIncrementalSearch1.OnChange = [this, show = l.wwIncrementalSearch1.OnChange] {
    show();
    wwIncrementalSearch1->SetSearchField(logic_->wwIncrementalSearch1.Field());
  };
  l.wwIncrementalSearch1.OnChange();
  connect(wwIncrementalSearch1, &QLineEdit::textEdited, this, [this](const QString& Text) {
    if (logic_->wwIncrementalSearch1.UpperCase() && Text != Text.toUpper()) {
      const int at = wwIncrementalSearch1->cursorPosition();
      wwIncrementalSearch1->setText(Text.toUpper());
      wwIncrementalSearch1->setCursorPosition(at);
    }
  });
  if (auto* corner = wwDBGrid1->findChild<QAbstractButton*>()) {
    corner->setToolTip(ToQString(l.CornerButton.Hint()));
  }
  BuildMenus();

  connect(MainButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->Frame.MainButtonClick(); }); }));
  wwDBGrid1->OnTitleButtonClick = [this](TField* Field) {
    if (Field != nullptr) Run([this, Field] { logic_->TitleButtonClick(Field->FieldName()); });
  };
  wwDBGrid1->OnCornerClick = [this] {
    Run([this] {
      for (app::TwwRecordViewDialog* dialog : {&recordView1_, &recordView2_}) {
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
    if (TChFiLineLogic::CellColor(Field->FieldName(), Field->DisplayText(), zero, false, color)) {
      SetCellTextColour(Style, color);
    }
  };
  resize(1000, 560);

  Run([this] { logic_->FormCreate(); });
}

TCh_fi_Line1::~TCh_fi_Line1() {
  bindings_.Unbind();
  wwDBGrid1->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  wwIncrementalSearch1->SetDataSource(nullptr);
  if (Ch_fi_Line1 == this) Ch_fi_Line1 = nullptr;
}

void TCh_fi_Line1::BuildMenus() {
  TChFiLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  auto item = [this](QMenu* Menu, app::TMenuItem& Item, std::function<void()> Handler) {
    bindings_.Item(Menu, Item, [this, Handler] { Run(Handler); });
  };
  QMenu* misc = menuBar()->addMenu("Misc");
  for (size_t i = 0; i < TChFiLineLogic::Filters().size(); ++i) {
    item(misc, l.FilterItem(i), [this, i] { logic_->FilterClick(i); });
  }
  item(misc, f.ClearFilter1, [this] { logic_->Frame.ClearFilter1Click(); });
  item(misc, f.FilterDialog1, [this] { logic_->Frame.FilterDialog1Click(); });
  item(misc, f.PrintTable1, [this] { logic_->Frame.PrintTable1Click(); });
  item(misc, l.InsertRecord1, [this] { logic_->InsertRecord1Click(); });
  item(misc, l.InsertStock1, [this] { logic_->InsertStock1Click(); });
  item(misc, l.Checks1, [this] { logic_->Checks1Click(); });
  item(misc, f.DateTimePicker1, [this] { logic_->Frame.DateTimePicker1Click(); });
  item(misc, f.Font1, [this] { logic_->Frame.Font1Click(); });
  item(misc, l.Zerobalance1, [this] { logic_->Zerobalance1Click(); });
  QMenu* phone = bindings_.Menu(menuBar(), l.Phone1);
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
    item(phone, *phoneItem, [this, handler = handler] { ((*logic_).*handler)(); });
  }
  QMenu* help = menuBar()->addMenu("Help");
  item(help, f.FieldsDefs1, [this] { logic_->FieldsDefs1Click(); });
  item(help, l.Setup1, [this] { logic_->Setup1Click(); });
}

void TCh_fi_Line1::Run(const std::function<void()>& Handler) {
  gui::GuardSlot(Handler);
  ShowCaption();
}

void TCh_fi_Line1::ShowCaption() {
  if (logic_ && !logic_->Frame.Caption().empty()) {
    setWindowTitle(ToQString(logic_->Frame.Caption()));
  }
}

void TCh_fi_Line1::ShowForm() {
  show();
  raise();
  activateWindow();
}

void TCh_fi_Line1::ClearFilterDialogs() {
  gui::GuardSlot([this] { logic_->Frame.ClearFilterDialogs(); });
}

bool TCh_fi_Line1::FilterDialogHasConditions() { return app::FilterDialogActive(filterDialog_); }
bool TCh_fi_Line1::RunFilterDialogKept() { return app::RunFilterDialog(filterDialog_); }
bool TCh_fi_Line1::ExecuteFilterDialog() { return filterDialog_.Execute(); }
void TCh_fi_Line1::ResetFilterDialog() { app::ResetFilterDialog(filterDialog_); }

void TCh_fi_Line1::PrintGrid() { app::PrintingFormInstance().PrintGrid(wwDBGrid1); }

void TCh_fi_Line1::SetDatePicker(bool On) {
  app::SetGridDatePicker(*wwDBGrid1, On);
  recordView1_.enable_date_picker(On);
  recordView2_.enable_date_picker(On);
}

void TCh_fi_Line1::ShowFieldList(const std::vector<std::string>& Lines) {
  QStringList lines;
  for (const std::string& line : Lines) lines << ToQString(line);
  Memo1->setPlainText(lines.join('\n'));
  if (!Lines.empty()) Memo1->raise();
}

void TCh_fi_Line1::HideFieldList() { Memo1->hide(); }

void TCh_fi_Line1::RedrawTitles() {
  if (!logic_) return;
  PaintTitles(*wwDBGrid1, logic_->Frame);
}

bool TCh_fi_Line1::event(QEvent* Event) {
  if (!closed_ && logic_ && Event->type() == QEvent::WindowActivate) {
    Run([this] { logic_->FormActivate(); });
  }
  return QMainWindow::event(Event);
}

void TCh_fi_Line1::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  closed_ = true;
  gui::GuardSlot([this] { logic_->FormClose(); });
  if (Ch_fi_Line1 == this) Ch_fi_Line1 = nullptr;
}

}  // namespace finance
