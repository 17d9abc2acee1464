/*
 * Builds the finance data module and runs its stored tables, in-memory work tables, queries and
 * pick lists from start to shutdown. The constructor creates and wires the components, then
 * FormCreate reads the settings and opens everything through OpenTables, which connects the
 * database, creates or encrypts tables where needed and fills the lists. Event handlers attached
 * at creation then keep labels, formats and read-only marks right on later openings and mark the
 * pick lists stale after a post or delete. StoredTables, filled on opening, drives closing,
 * optimizing, emptying and flushing, so those do nothing before a first opening. FormDestroy
 * undoes it all in reverse, carrying on past a failure and reporting the first one at the end.
 */
#include "app/finance/check_module.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/common/finally.h"
#include "app/finance/check_tables.h"
#include "general/activity_log.h"
#include "general/general_error.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/phone_number.h"
#include "general/settings_file.h"
#include "general/system_info.h"
#include "general/text_utils.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"

namespace finance {

namespace {

// The work of encrypting the tables of a folder, as the status line names it.
constexpr const char* kEncryptingTables = "Encrypting tables";

// The account list's line of the accounts row: bank padded to 9, account padded to 3.
std::string AccountLine(TDataSet& Accounts) {
  // Bank "ABC" and account "1" give "ABC", six blanks, "1" and two blanks, so the account starts
  // at the tenth character, the column FillTransferLists uses too.
  std::string line = Accounts.FieldByName("Bank")->AsString();
  general::PadRight(line, 9);
  std::string account = Accounts.FieldByName("Account")->AsString();
  general::PadRight(account, 3);
  return line + account;
}

// The trade-account list's line: the account line, then a blank and the account number when
// there is one.
std::string StockLine(TDataSet& Accounts) {
  std::string line = AccountLine(Accounts);
  const std::string accNo = Accounts.FieldByName("AccNo")->AsString();
  if (!accNo.empty()) line += " " + accNo;
  return line;
}

std::unique_ptr<TDataSource> MakeSource(TComponent* Owner, const std::string& Name,
                                        TDataSet* DataSet) {
  auto source = std::make_unique<TDataSource>(Owner);
  source->SetName(Name);
  source->SetDataSet(DataSet);
  return source;
}

// Makes the work tables known to an in-memory query under their own component names, so its SQL
// can say "from lumTemp". Clone may be null for a query that needs a single table.
void RegisterWorkTables(app::TDataSetQuery& Query, app::TlumMemTable& Temp,
                        app::TlumMemTable* Clone) {
  for (app::TlumMemTable* table : {&Temp, Clone}) {
    if (table == nullptr) continue;
    sqlquery::TQueryDataSetItem* item = Query.DataSets().Add();
    item->SetDataSet(table);
    if (item->Alias() != table->Name()) item->SetAlias(table->Name());
  }
  // With parameter checking off, a colon in a statement is not taken for a parameter. The date
  // format is fixed here and does not follow the window's option, so statements for these queries
  // must write dates month first.
  Query.SetParamCheck(false);
  Query.SetDateFormat("mm/dd/yyyy");
}

// The library's own exceptions carry their text in Message(); other standard exceptions have only
// what().
std::string ErrorText(const std::exception& Error) {
  const auto* own = dynamic_cast<const Exception*>(&Error);
  return own != nullptr ? own->Message() : std::string(Error.what());
}

}  // namespace

// The order matters: FormCreate opens tables that CreateComponents must have made and wired. If
// FormCreate throws, for instance because no account is active, the object was never complete, so
// the destructor and its FormDestroy do not run and only the members are released.
TCheckModule::TCheckModule(app::IPhoneModules& Phone, ICheckHost& Host)
    : TComponent(nullptr), phone_(Phone), host_(Host) {
  SetName("CheckModule");
  CreateComponents();
  FormCreate();
}

// An exception leaving a destructor would end the program, so what FormDestroy lets through is
// logged and shown here.
TCheckModule::~TCheckModule() {
  try {
    FormDestroy();
  } catch (const std::exception& Error) {
    general::LogAndShowError(ErrorText(Error));
  }
}

// Creates things in order of dependence: the session, the database that takes the session's name,
// the stored tables and queries bound to both, the work tables, and last the sources and handlers
// that point at them.
void TCheckModule::CreateComponents() {
  StoreSession1 = std::make_unique<tablestore::TStoreSession>(this);
  StoreSession1->SetName("StoreSession1");
  StoreSession1->SetAutoSessionName(true);
  StoreSession1->SetLockRetryCount(15);
  StoreSession1->SetLockWaitTime(100);
  // Pessimistic locking takes the row lock at Edit, not at Post. RestartBalance relies on this
  // when it checks a row again after Edit and before it changes it.
  StoreSession1->SetLockProtocol(tablestore::lpPessimistic);
  StoreSession1->SetProgressSteps(20);
  // The module keeps its tables open for as long as it runs, so a later opening is never a
  // table's first and a cursor standing on a row finds no cache miss: every read checks the files
  // for what other copies of the program wrote meanwhile, or an edit of a row another copy
  // changed would be refused as changed by another user.
  StoreSession1->SetStrictChangeDetection(true);
  // Query results and rebuilt tables go to the system's temporary folder, not to the current
  // one.
  std::string privateDir = std::filesystem::temp_directory_path().string();
  std::replace(privateDir.begin(), privateDir.end(), '/', '\\');
  StoreSession1->SetPrivateDir(privateDir);
  StoreDatabase1 = std::make_unique<tablestore::TStoreDatabase>(this);
  StoreDatabase1->SetName("StoreDatabase1");
  // BindToDatabase repeats this name; the two must stay the same or the tables will not find their
  // database.
  StoreDatabase1->SetDatabaseName("Dozavodir");
  StoreDatabase1->SetSessionName(StoreSession1->SessionName());

  auto bind = [this](tablestore::TStoreDBDataSet& DataSet, const std::string& Name) {
    DataSet.SetName(Name);
    BindToDatabase(DataSet);
  };
  // Pairs each member with its table name, so one loop can create, name and bind them. "ChFi"
  // becomes the component "StoreChFi" on the table "ChFi".
  const std::vector<std::pair<std::unique_ptr<app::TStoreTable>*, std::string>> tables = {
      {&StoreChecks, "Checks"}, {&StoreAdvance, "Advance"}, {&StoreTemp, "Temp"},
      {&StoreChFi, "ChFi"},     {&StoreCurency, "Curency"}, {&StoreBudgetList, "BudgetList"},
      {&StorePaidTo, "PaidTo"}, {&StoreBudNam, "BudNam"},   {&StoreUtilRates, "UtilRates"},
  };
  for (const auto& [table, name] : tables) {
    *table = std::make_unique<app::TStoreTable>(this);
    bind(**table, "Store" + name);
    (*table)->SetTableName(name);
  }
  StoreQuery1 = std::make_unique<app::TStoreQuery>(this);
  bind(*StoreQuery1, "StoreQuery1");
  StoreQuery1->SetParamCheck(false);
  StoreQuery1->SetRequestLive(true);
  StoreQuery1->SetMaxRowCount(-1);
  StoreQueryChecks = std::make_unique<app::TStoreQuery>(this);
  bind(*StoreQueryChecks, "StoreQueryChecks");
  StoreQueryChecks->SQL().SetText("select * from checks");
  StoreQueryChecks->SetRequestLive(true);
  // Runs on each opening because the statement, and with it the fields, can change. FindField
  // gives null for a column the statement leaves out, so a narrower select works too.
  StoreQueryChecks->AfterOpen = [](TDataSet* Query) {
    for (const char* name : {"RecNo", "Bank", "Account", "Currency", "Bal"}) {
      if (TField* field = Query->FindField(name)) field->SetReadOnly(true);
    }
  };

  // The fields are laid out before the table is handed back, since the indexes added afterwards
  // name those fields.
  auto memTable = [this](const std::string& Name, const std::vector<TFieldLayout>& Fields) {
    auto table = std::make_unique<app::TlumMemTable>(this);
    table->SetName(Name);
    DefineMemTable(*table, Fields);
    return table;
  };
  lumTemp = memTable("lumTemp", WorkTableFields(false, true, false));
  lumTemp->SetAttachMaxCount(2);
  lumTemp->AddIndex("RecNox", "RecNo", {});
  lumTemp->AddIndex("Dates_Recno1x", "Dates;RecNo", {});
  lumTemp->AddIndex("Budget_datesx", "Budget;Dates", {});
  lumTempClone1 = std::make_unique<app::TlumMemTable>(this);
  lumTempClone1->SetName("lumTempClone1");
  // A second cursor on lumTemp's rows with an order and position of its own. It takes its
  // structure from lumTemp and so gets no field layout here, and lumTemp must exist first.
  lumTempClone1->SetAttachedTo(lumTemp.get());
  lumTempClone1->AddIndex("Dates_Recnox", "Dates;RecNo", {});
  lumTempClone1->SetIndexName("Dates_Recnox");
  lumTemp1 = memTable("lumTemp1", WorkTableFields(true, false, false));
  lumTemp1->AddIndex("BankReconx", "Bank;Account;Dates;RecNo", {});
  // The sorted view holds copies of register rows, so its RecNo keeps theirs.
  lumTempSort = memTable("lumTempSort", WorkTableFields(false, true, true));
  lumTempSort->AddIndex("NSortx", "NSort", {});
  lumDeposit = memTable("lumDeposit", WorkTableFields(true, true, false));

  DataSetQuery1 = std::make_unique<app::TDataSetQuery>(this);
  DataSetQuery1->SetName("DataSetQuery1");
  RegisterWorkTables(*DataSetQuery1, *lumTemp, lumTempClone1.get());
  DataSetQueryTemp = std::make_unique<app::TDataSetQuery>(this);
  DataSetQueryTemp->SetName("DataSetQueryTemp");
  RegisterWorkTables(*DataSetQueryTemp, *lumTemp, lumTempClone1.get());
  DataSetQueryTemp->SQL().SetText("select * from lumTemp");
  DataSetQueryMoney = std::make_unique<app::TDataSetQuery>(this);
  DataSetQueryMoney->SetName("DataSetQueryMoney");
  // The clone is passed as the main table: this query reads the rows through lumTempClone1 and
  // knows no other table.
  RegisterWorkTables(*DataSetQueryMoney, *lumTempClone1, nullptr);
  DataSetQueryMoney->SQL().SetText(
      "select recno,Dates,Withd,Dep,CKnumber,PaidtoFm,Comments\n"
      "from lumTempClone1 order by dates,recno");

  // The sources keep plain pointers to the data sets, so they can only be made once all of those
  // exist.
  dsAdvance = MakeSource(this, "dsAdvance", StoreAdvance.get());
  dsBudNam = MakeSource(this, "dsBudNam", StoreBudNam.get());
  dsCurency = MakeSource(this, "dsCurency", StoreCurency.get());
  dsChFi = MakeSource(this, "dsChFi", StoreChFi.get());
  dsBudgetList = MakeSource(this, "dsBudgetList", StoreBudgetList.get());
  dsChecks = MakeSource(this, "dsChecks", StoreChecks.get());
  dsTemp = MakeSource(this, "dsTemp", lumTemp.get());
  dsPaidTo = MakeSource(this, "dsPaidTo", StorePaidTo.get());
  dslumDeposit = MakeSource(this, "dslumDeposit", lumDeposit.get());
  dsQueryChecks = MakeSource(this, "dsQueryChecks", StoreQueryChecks.get());
  dsSort = MakeSource(this, "dsSort", lumTempSort.get());
  dsDataSetQueryMoney = MakeSource(this, "dsDataSetQueryMoney", DataSetQueryMoney.get());

  // The fixed and neutral budget words are neither deleted nor stored with order 1.
  StoreBudNam->BeforeDelete = [this](TDataSet* DataSet) { BudNamBeforeDelete(DataSet); };
  // SeedNewTable lifts this guard for a moment to store the fixed BLANK row with order 1.
  StoreBudNam->BeforePost = [this](TDataSet* DataSet) { BudNamBeforePost(DataSet); };
  StoreBudNam->OnNewRecord = [this](TDataSet* DataSet) { BudNamNewRecord(DataSet); };
  StoreChFi->OnNewRecord = [this](TDataSet* DataSet) { ChFiNewRecord(DataSet); };
  StorePaidTo->OnNewRecord = [this](TDataSet* DataSet) { ActiveNewRecord(DataSet); };
  StoreCurency->OnNewRecord = [this](TDataSet* DataSet) { CurencyNewRecord(DataSet); };
  // A stored or deleted account or budget word makes the pick lists stale.
  for (app::TStoreTable* table : {StoreChFi.get(), StoreBudNam.get()}) {
    // Only a flag is set here, so a run of posts costs nothing extra; RefreshPickLists does the
    // rebuilding when it is next called.
    table->AfterPost = [this](TDataSet*) { pickListsStale_ = true; };
    table->AfterDelete = [this](TDataSet*) { pickListsStale_ = true; };
  }

  // The phone fields refuse what the normaliser refuses.
  for (app::TStoreTable* table : {StoreChFi.get(), StorePaidTo.get()}) {
    // Validation is attached after opening because the fields may be created only then. FindField
    // skips a name that the table does not have.
    table->AfterOpen = [this](TDataSet* DataSet) {
      for (const char* name : {"PhoneNumber", "RewardsPhone"}) {
        if (TField* field = DataSet->FindField(name)) {
          field->OnValidate = [this](TField* Sender) { ValidatePhone(Sender); };
        }
      }
    };
  }

  // The "Dates" fields are made again on each opening (a new statement on the register query, a
  // refilled work table): each opening gives them the window's label.
  for (TDataSet* dataset : DatesLabelled()) {
    // Added to the handler chain, not assigned, because StoreQueryChecks already has an AfterOpen
    // step that marks fields read-only. The label is read at the time of opening, so a label
    // changed later is the one used.
    AddAfterOpen(*dataset, [this](TDataSet* DataSet) {
      if (datesLabel_.empty()) return;
      if (TField* field = DataSet->FindField("Dates")) field->SetDisplayLabel(datesLabel_);
    });
  }
  // So are the stored tables' fields: each opening gives them their display formats.
  AddAfterOpen(*StoreBudgetList, [](TDataSet* DataSet) {
    ApplyDisplayFormats(*DataSet, StoredTableLayout("BudgetList"));
  });
}

// Puts Step behind whatever AfterOpen handler the data set has, by wrapping a copy of the old one.
// Steps run in the order they were added, and one that throws keeps the later ones from running. A
// plain assignment to AfterOpen after this call would drop the whole chain.
void TCheckModule::AddAfterOpen(TDataSet& DataSet, TDataSetNotifyEvent Step) {
  TDataSetNotifyEvent previous = DataSet.AfterOpen;
  DataSet.AfterOpen = [previous, Step](TDataSet* Opened) {
    if (previous) previous(Opened);
    Step(Opened);
  };
}

// The one list behind both ways of labelling, the step at opening and ApplyDatesLabel for sets
// already open. A data set with a "Dates" field that should follow the window's option belongs
// here.
std::vector<TDataSet*> TCheckModule::DatesLabelled() {
  return {StoreChecks.get(),  StoreAdvance.get(),     StoreBudgetList.get(),
          StoreCurency.get(), StoreQueryChecks.get(), lumTemp.get()};
}

// --- Life cycle ---

void TCheckModule::FormCreate() {
  ThisStatement = false;
  AllRows = true;
  general::LogActivity("Checks started");
  AdvancePosted = false;
  TempSelect = general::AppIni->ReadString(kSection, "temp_select", "");
  FirstRecord = general::AppIni->ReadInteger(kSection, "first_record", 0);
  ChecksBookmark = TBookmark();
  Trans.StatDateHash.clear();
  Trans.StatDateSql.clear();
  AccountListIndex = 0;
  // The lists must exist before OpenTables(true) below, because BuildPickLists fills them without
  // a null check.
  AccountList = std::make_unique<general::TMyStringList>(false);
  StockList = std::make_unique<general::TMyStringList>(false);
  BudgetWordList = std::make_unique<general::TMyStringList>(false);
  DepositList = std::make_unique<general::TMyStringList>(false);
  CreditCardList = std::make_unique<general::TMyStringList>(false);
  PayeeList = std::make_unique<general::TMyStringList>(false);
  // Asked before the tables open, so that the AfterOpen steps already have a label to give.
  datesLabel_ = host_.ApplyDateFormat();
  OpenTables(true);
  StoreChFi->SetIndexName("Activx");
}

void TCheckModule::FormDestroy() {
  general::LogActivity("Checks closed");
  // A transfer still waiting for its second leg is given up before anything else runs.
  CancelTransfer();
  // Keeps the first error while the shutdown goes on, so that a failed delete does not stop the
  // tables from closing or the settings from being written.
  std::string failure;
  // Advance rows still marked 'N' are removed only if this run posted some, and only while there
  // is a connection to delete them through. This has to come before OpenTables(false).
  if (AdvancePosted && StoreDatabase1->Connected()) {
    try {
      app::exec_query(*StoreQuery1, "delete from Advance where DBChecked = 'N'");
    } catch (const std::exception& Error) {
      failure = ErrorText(Error);
    }
  }
  try {
    OpenTables(false);
  } catch (const std::exception& Error) {
    if (failure.empty()) failure = ErrorText(Error);
  }
  general::AppIni->WriteString(kSection, "temp_select", TempSelect);
  general::AppIni->UpdateFile();
  Trans.StatDateHash.clear();
  Trans.StatDateSql.clear();
  TempSelect.clear();
  // Cleared before the lists are freed, so it cannot be left pointing at one of them.
  ListInForce = nullptr;
  AccountList.reset();
  StockList.reset();
  BudgetWordList.reset();
  DepositList.reset();
  CreditCardList.reset();
  PayeeList.reset();
  if (!failure.empty()) general::LogAndShowError(failure);
}

// Keeps the label for later openings and gives it to the data sets open now. An empty label leaves
// the labels on show as they are.
void TCheckModule::SetDatesLabel(const std::string& Label) {
  datesLabel_ = Label;
  ApplyDatesLabel();
}

void TCheckModule::ApplyDatesLabel() {
  if (datesLabel_.empty()) return;
  for (TDataSet* dataset : DatesLabelled()) {
    // A closed set may have no fields yet; it gets the label from its AfterOpen step.
    if (!dataset->Active()) continue;
    if (TField* field = dataset->FindField("Dates")) field->SetDisplayLabel(datesLabel_);
  }
}

// --- Opening and closing ---

void TCheckModule::OpenTables(bool Open) {
  // Closing or reconnecting gives up a transfer waiting for its second leg.
  CancelTransfer();
  ClearTransaction();
  CurrentTable = nullptr;
  CurrentIsStored = false;
  if (Open) {
    // Set only when opening; closing works through the list left by the last opening. The order
    // here is also the order in which the tables are created, opened and optimized.
    StoredTables = {StoreChecks.get(), StoreAdvance.get(), StoreTemp.get(),
                    StoreChFi.get(),   StoreCurency.get(), StoreBudgetList.get(),
                    StorePaidTo.get(), StoreBudNam.get(),  StoreUtilRates.get()};
    // Both steps need closed tables. ConnectDatabase creates the missing files and encrypts plain
    // ones, and AddCurrencyLookups then reads Curency's field definitions and adds fields, which
    // cannot be done once the table is open.
    ConnectDatabase();
    AddCurrencyLookups();
  }
  for (app::TStoreTable* table : StoredTables) {
    // A bookmark marks a place in an open table, so it is given up before the tables change state.
    app::FreeBookmarkRef(*table, ChecksBookmark);
    table->SetActive(Open);
    app::ClearTableFilter(*table);
  }
  // lumTemp stands before its clone, so the clone finds the table it attaches to already open.
  for (app::TlumMemTable* table :
       {lumTemp.get(), lumTempClone1.get(), lumTemp1.get(), lumTempSort.get(), lumDeposit.get()}) {
    table->SetActive(Open);
  }
  if (!Open) {
    for (app::TStoreQuery* query : {StoreQuery1.get(), StoreQueryChecks.get()}) {
      query->Close();
      query->UnPrepare();
    }
    for (app::TDataSetQuery* query :
         {DataSetQuery1.get(), DataSetQueryTemp.get(), DataSetQueryMoney.get()}) {
      query->Close();
    }
    // On closing, the lists are emptied but kept, so a later OpenTables(true) can fill them again.
    // FormDestroy is what frees them.
    ListInForce = nullptr;
    for (general::TMyStringList* list :
         {AccountList.get(), StockList.get(), BudgetWordList.get(), DepositList.get(),
          CreditCardList.get(), PayeeList.get()}) {
      if (list != nullptr) list->ClearStrings();
    }
    return;
  }
  DecideDollarOnly();
  // An empty index name selects the table's primary order.
  StoreAdvance->SetIndexName("");
  StoreChecks->SetIndexName("");
  BuildPickLists();
  ApplyDatesLabel();
}

// Dollars only means that no currency other than "$" has a rate above zero. With "$" at 1 and
// another at 0 the query finds no row and the flag is true; give the other a rate of 1.1 and it is
// false. StoreQuery1 is shared, so it is closed at once.
void TCheckModule::DecideDollarOnly() {
  DollarOnlyFlag = !app::open_query(
      *StoreQuery1, "select * from curency where currency <> " + QuotedStr("$") + " and rate > 0");
  StoreQuery1->Close();
  host_.ShowDollarOnly(DollarOnlyFlag);
}

void TCheckModule::BuildPickLists() {
  for (general::TMyStringList* list : {AccountList.get(), StockList.get(), BudgetWordList.get(),
                                       DepositList.get(), CreditCardList.get(), PayeeList.get()}) {
    list->ClearStrings();
  }
  // True marks this as the opening run, the one that may restart balances and that insists on an
  // active account.
  FillAccountLists(*StoreChFi, true);
  FillBudgetWordList(*StoreBudNam);
  FillTransferLists(*StoreQuery1);
  // The balance restarts above stored accounts; the lists hold them already.
  pickListsStale_ = false;
}

// Fills both lists from one table in two filtered passes: first the active accounts other than the
// 'M', 'c' and 'S' kinds, then the active 'M' and 'S' ones. An active 'c' account therefore
// appears in neither. The filter is cleared at the end, but the cursor has moved.
void TCheckModule::FillAccountLists(app::TStoreTable& Accounts, bool Opening) {
  AccountList->ClearStrings();
  StockList->ClearStrings();
  TDataSet& chFi = Accounts;
  // A table without any rows leaves both lists empty and raises no error, even on opening. The
  // error below is for a table that has rows of which none passes the first filter.
  if (chFi.IsEmpty()) return;
  app::SetTableFilter(Accounts, "Activ = 'Y' and MoneyMkt <> " + QuotedStr("M") +
                                    " and MoneyMkt <> " + QuotedStr("c") + " and MoneyMkt <> " +
                                    QuotedStr("S"));
  if (Opening && chFi.IsEmpty()) {
    general::ErrorFlag = true;
    throw general::EGeneralError("Ch_fi table has no active records!");
  }
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  DecodeDate(Date(), year, month, day);
  if (Opening) Trans.CurrentMonth = month;
  // Accounts due for a restart are only noted during the walk. RestartBalance changes the index
  // and posts, which would move the cursor and could make the loop skip or repeat rows.
  std::vector<std::pair<std::string, std::string>> due;
  for (bool more = app::FirstRecord(chFi); more; more = app::NextRecord(chFi)) {
    AccountList->Add(AccountLine(chFi));
    if (Opening && RestartDue(chFi, month, year)) {
      due.emplace_back(chFi.FieldByName("Bank")->AsString(),
                       chFi.FieldByName("Account")->AsString());
    }
  }
  if (!due.empty()) {
    const std::string index = Accounts.IndexName();
    // Puts the caller's index back even if a restart throws.
    app::TFinally restore([&] { Accounts.SetIndexName(index); });
    for (const auto& [bank, account] : due) RestartBalance(Accounts, bank, account, month, year);
  }
  app::SetTableFilter(Accounts, "Activ = 'Y' and ((MoneyMkt = " + QuotedStr("M") +
                                    ") or (MoneyMkt = " + QuotedStr("S") + "))");
  for (bool more = app::FirstRecord(chFi); more; more = app::NextRecord(chFi)) {
    StockList->Add(StockLine(chFi));
  }
  app::ClearTableFilter(Accounts);
}

// Tells whether an account's balance must start again. A ZeroM starting with 'm' compares the
// stored Month with the current month, one starting with 'y' compares it with the year. With 'm',
// a stored 2 and a current month of 3 it is due; once 3 is stored it is not. A null Month counts
// as due, while an empty or other ZeroM never does.
bool TCheckModule::RestartDue(TDataSet& ChFi, int32_t Month, int32_t Year) {
  const std::string zero = ChFi.FieldByName("ZeroM")->AsString();
  const int32_t restart = zero.empty() ? 0 : zero[0] == 'm' ? Month : zero[0] == 'y' ? Year : 0;
  TField* stored = ChFi.FieldByName("Month");
  return restart != 0 && (stored->IsNull() || stored->AsInteger() != restart);
}

void TCheckModule::RestartBalance(app::TStoreTable& Accounts, const std::string& Bank,
                                  const std::string& Account, int32_t Month, int32_t Year) {
  TDataSet& chFi = Accounts;
  InAccountTransaction(chFi, [&] {
    // The key values below follow this index: active flag, bank, account. An account that was
    // deleted or made inactive meanwhile is not found and is left alone.
    Accounts.SetIndexName("Activx");
    // Found again and locked: the row as stored now, which another copy of the program that
    // started at the same time may have restarted and posted to since this one read it.
    if (!Accounts.FindKey({Variant("Y"), Variant(Bank), Variant(Account)})) return;
    chFi.Edit();
    if (RestartDue(chFi, Month, Year)) {
      const std::string zero = chFi.FieldByName("ZeroM")->AsString();
      // RestartDue was true, so ZeroM starts with 'm' or 'y' and zero[0] exists. Storing the
      // period together with the cleared balance is what keeps the next start from clearing it
      // again.
      chFi.FieldByName("Month")->SetAsInteger(zero[0] == 'm' ? Month : Year);
      chFi.FieldByName("Bal")->Clear();
      chFi.Post();
    } else {
      // Another copy has already restarted this account; Cancel lets go of the row without
      // touching its balance.
      chFi.Cancel();
    }
  });
}

void TCheckModule::FillBudgetWordList(app::TStoreTable& Words) {
  BudgetWordList->ClearStrings();
  TDataSet& budNam = Words;
  if (budNam.IsEmpty()) return;
  Words.SetIndexName("");
  // Keeps the words used for spending, income or a deposit type. The seeded BLANK word has Spent
  // and Income false, so only a DepType could bring it in.
  app::SetTableFilter(Words, "Spent = True or Income = True or DepType > ' '");
  for (bool more = app::FirstRecord(budNam); more; more = app::NextRecord(budNam)) {
    BudgetWordList->Add(budNam.FieldByName("Budget")->AsString());
  }
  app::ClearTableFilter(Words);
}

// Fills the deposit and credit card lists through one query, which is closed after each so the
// next statement can use it. "BLANK" comes first as the choice of no account, but only if there
// are accounts: without any, the list stays empty.
void TCheckModule::FillTransferLists(app::TStoreQuery& Query) {
  auto fill = [&Query](general::TMyStringList& List, const std::string& Sql) {
    List.ClearStrings();
    TDataSet& query = Query;
    if (app::open_query(Query, Sql)) {
      List.Add("BLANK");
      for (bool more = app::FirstRecord(query); more; more = app::NextRecord(query)) {
        // Columns are read by position, so both statements must select Bank first and Account
        // second. Bank "ABC" is padded to 8 and a blank follows, which puts the account at the
        // tenth character.
        std::string line = query.Fields()[0]->AsString();
        general::PadRight(line, 8);
        List.Add(line + " " + query.Fields()[1]->AsString());
      }
    }
    query.Close();
  };
  fill(*DepositList, "select Bank,Account from chFi where (activ = 'Y') and (MoneyMkt = " +
                         QuotedStr("B") + " or MoneyMkt = " + QuotedStr("R") + ")");
  fill(*CreditCardList, "select Bank,Account from chFi where (activ =  'Y') and (MoneyMkt = " +
                            QuotedStr("C") + ")");
}

void TCheckModule::BindToDatabase(tablestore::TStoreDBDataSet& DataSet) {
  DataSet.SetSessionName(StoreSession1->SessionName());
  DataSet.SetDatabaseName("Dozavodir");
}

// Rebuilds the lists through tables and a query of its own, so the module's tables keep their row,
// filter and index while the user works in them. It does nothing unless the lists are stale, exist
// and the database is connected.
void TCheckModule::RefreshPickLists() {
  if (!pickListsStale_ || AccountList == nullptr || !StoreDatabase1->Connected()) return;
  app::TStoreTable accounts(nullptr);
  BindToDatabase(accounts);
  accounts.SetTableName("ChFi");
  accounts.Open();
  // False leaves balances alone and accepts a table without active accounts, since this is not an
  // opening.
  FillAccountLists(accounts, false);
  app::TStoreTable words(nullptr);
  BindToDatabase(words);
  words.SetTableName("BudNam");
  words.Open();
  FillBudgetWordList(words);
  app::TStoreQuery query(nullptr);
  BindToDatabase(query);
  query.SetParamCheck(false);
  FillTransferLists(query);
  // Reset last: if a fill throws, the lists stay stale and the next call tries again.
  pickListsStale_ = false;
}

// Gives Curency two read-only columns looked up by CountryCode in the phone module's country
// table. The fields stay with the table component, so they are added once and not on each opening.
// Without a country table nothing is added and the next opening tries again.
void TCheckModule::AddCurrencyLookups() {
  if (currencyLookups_) return;
  TDataSet* countries = phone_.CountryTable();
  if (countries == nullptr) return;
  // Lookup fields need the table's own fields made persistent first.
  TDataSet& curency = *StoreCurency;
  StoreCurency->FieldDefs().Update();
  for (int32_t i = 0; i < curency.FieldDefs().Count(); ++i) {
    curency.FieldDefs().Items(i)->CreateField(&curency);
  }
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, int32_t>>{{"CountryName", 60}, {"DialingCode", 10}}) {
    // The table is passed as owner and frees the field, hence the plain new.
    auto* field = new ::TStringField(&curency);
    field->SetFieldName(name);
    field->SetSize(size);
    field->SetFieldKind(fkLookup);
    field->SetLookupDataSet(countries);
    field->SetKeyFields("CountryCode");
    field->SetLookupKeyFields("CountryCode");
    field->SetLookupResultField(name);
    // Attached last, when the field's kind, keys and result column are complete.
    field->SetDataSet(&curency);
  }
  currencyLookups_ = true;
}

// Adds StoreChFi's current row without rebuilding the list, so the caller must be standing on the
// account to add.
void TCheckModule::AddStockToList() {
  StockList->Add(StockLine(*StoreChFi));
}

void TCheckModule::ConnectDatabase() {
  // The directory may only change while the database is closed, and a reconnection can lead to
  // another folder.
  StoreDatabase1->Close();
  StoreDatabase1->SetConnected(false);
  StoreDatabase1->SetDirectory(phone_.DatabaseDirectory());
  StoreSession1->SetActive(true);
  std::string password;
  general::TableStorePassword(password);
  // The session needs the password before any encrypted table is opened; the tables created or
  // encrypted below get the same one.
  StoreSession1->AddPassword(password);
  StoreSession1->Open();
  // A folder whose tables are not encrypted yet has all of them encrypted. That is work of its
  // own: each table is shown while it is done, and the status line ends on the finished
  // message rather than on the last table's name. A table the folder lacks is created
  // encrypted, so a new folder has nothing to encrypt and claims no such work.
  std::vector<app::TStoreTable*> toEncrypt;
  // Advance stands for the whole folder: if it exists and is encrypted, the others are not looked
  // at. The list is made before CreateMissingTables runs, so new tables do not get onto it.
  if (!StoreAdvance->Exists() || !StoreAdvance->GetEncrypted()) {
    for (app::TStoreTable* table : StoredTables) {
      if (table->Exists() && !table->GetEncrypted()) toEncrypt.push_back(table);
    }
  }
  CreateMissingTables(password);
  if (!toEncrypt.empty()) {
    host_.BeginWork(kEncryptingTables);
    try {
      for (app::TStoreTable* table : toEncrypt) {
        host_.ShowStatus("Encrypting " + table->TableName());
        app::EncryptTable(*table, password);
      }
    } catch (...) {
      // The level is closed without a finished message; the error tells what happened.
      host_.EndWork("");
      throw;
    }
    host_.EndWork(kEncryptingTables);
  }
  StoreDatabase1->Open();
  StoreDatabase1->SetConnected(true);
}

// Checks the fields of each table that exists and creates the others from their layout. The layout
// has to be defined before CreateTable, and seeding needs the finished table.
void TCheckModule::CreateMissingTables(const std::string& Password) {
  for (app::TStoreTable* table : StoredTables) {
    const TTableLayout& layout = StoredTableLayout(table->TableName());
    if (table->Exists()) {
      CheckStoredTableFields(*table, layout);
      continue;
    }
    DefineStoredTable(*table, layout);
    tablestore::TStoreTableSettings settings;
    settings.Encrypted = true;
    settings.Password = Password;
    settings.BlobBlockSize = app::kEncryptedBlobBlockSize;
    settings.IndexPageSize = app::kEncryptedIndexPageSize;
    table->CreateTable(settings);
    SeedNewTable(*table);
  }
}

// Puts in the rows the program counts on in an otherwise empty table: BLANK in BudNam and "$" in
// Curency. Other tables stay empty. It expects a table just created or emptied, for it does not
// look for an existing row, and it leaves the table closed.
void TCheckModule::SeedNewTable(app::TStoreTable& Table) {
  TDataSet& dataset = Table;
  if (&Table == StoreBudNam.get()) {
    // The fixed row of an empty budget word, which the guard of BudNam would refuse.
    TDataSetNotifyEvent guard = std::exchange(dataset.BeforePost, nullptr);
    // The guard comes back even if the post fails; without it BLANK could later be changed
    // unchecked.
    app::TFinally reinstall([&] { dataset.BeforePost = guard; });
    dataset.Open();
    // Append runs the table's OnNewRecord handler first, so the values set below override its
    // defaults.
    dataset.Append();
    dataset.FieldByName("Budget")->SetAsString("BLANK");
    dataset.FieldByName("Ordr")->SetAsInteger(1);
    dataset.FieldByName("Activ")->SetAsBoolean(true);
    for (const char* name : {"Spent", "Income", "TaxDed", "Business", "NoChNo", "NoTax"}) {
      dataset.FieldByName(name)->SetAsBoolean(false);
    }
    dataset.Post();
    dataset.Close();
  } else if (&Table == StoreCurency.get()) {
    // The home currency.
    dataset.Open();
    dataset.Append();
    dataset.FieldByName("Currency")->SetAsString("$");
    // The home currency counts as 1, the base for the other rates. DecideDollarOnly leaves "$"
    // out, so a freshly seeded table means dollars only.
    dataset.FieldByName("Rate")->SetAsFloat(1);
    dataset.FieldByName("NDate")->SetAsInteger(0);
    dataset.Post();
    dataset.Close();
  }
}

// --- State, tables, maintenance ---

void TCheckModule::ClearTransaction() {
  Trans.Reset();
}

// Turns a table code into the current table, its index and the host's menu check. Code 3 with
// Apply gives Checks ordered by Budgetx and checks the "Budgetx" item. Without Apply the current
// table stays, but its index, the host's code and the menu check still follow Code.
void TCheckModule::SelectTable(int Code, bool Apply) {
  if (Apply) {
    // Codes 13 and 19 have no stored table: CurrentTable keeps its value, but the index step below
    // is skipped. Code 17 clears the table, and the null check there skips the step as well.
    CurrentIsStored = Code != 13 && Code != 19;
    switch (Code) {
      case 1:
      case 2:
      case 3:
      case 4:
        CurrentTable = StoreChecks.get();
        break;
      case 5:
      case 6:
        CurrentTable = StoreAdvance.get();
        break;
      case 7:
      case 8:
        CurrentTable = StoreBudNam.get();
        break;
      case 9:
        CurrentTable = StoreBudgetList.get();
        break;
      case 10:
        CurrentTable = StoreChFi.get();
        break;
      case 11:
        CurrentTable = StoreCurency.get();
        break;
      case 12:
        CurrentTable = StorePaidTo.get();
        break;
      case 17:
        CurrentTable = nullptr;
        break;
      case 18:
        CurrentTable = phone_.PhoneCodesTable();
        break;
      default:
        break;
    }
  }
  if (CurrentIsStored && CurrentTable != nullptr) {
    // The table of code 18 comes from the phone module and may be of another type; the cast
    // decides whether it has an index to set.
    if (auto* stored = dynamic_cast<app::TStoreTable*>(CurrentTable)) {
      switch (Code) {
        case 2:
          stored->SetIndexName("Bankx");
          break;
        case 3:
          stored->SetIndexName("Budgetx");
          break;
        case 4:
          stored->SetIndexName("Cdatex");
          break;
        case 6:
          stored->SetIndexName("Dateax");
          break;
        case 8:
          stored->SetIndexName("Orderx");
          break;
        default:
          stored->SetIndexName("");
          break;
      }
    }
  }
  host_.SetTableCode(Code);
  // Indexed by table code, 0 to 19. Codes with an empty name, such as 14 to 16, have no menu item,
  // and the range test below keeps other codes out of the array.
  static const char* const kItems[] = {"",        "CHECKS",  "Bankx",   "Budgetx", "Cdatex",
                                       "ADVANCE", "Dateax",  "BUD_NAM", "Orderx",  "BUDGET",
                                       "CH_FI",   "CURENCY", "PAID_TO", "Temp",    "",
                                       "",        "",        "Query",   "Phone",   "Report"};
  if (Code >= 1 && Code <= 19 && kItems[Code][0] != '\0') host_.CheckMenuItem(kItems[Code]);
}

// Verifies, if need be repairs, and then packs each stored table, stopping at the first that
// fails. True means that at least one table passed its first check and was optimized and that none
// failed; a repaired table leaves the result as it was.
bool TCheckModule::OptimizeTables() {
  bool result = false;
  for (app::TStoreTable* table : StoredTables) {
    const std::string name = table->TableName();
    bool wasOpen = false;
    try {
      host_.ShowStatus("Optimizing " + name);
      wasOpen = table->Active();
      // Maintenance needs the table to itself, so the module's own cursor is closed first and put
      // back afterwards to the state noted in wasOpen.
      table->Close();
      if (table->VerifyTable()) {
        table->OptimizeTable("", true);
        host_.ShowStatus("Table Optimized: " + name);
        result = true;
      } else {
        table->RepairTable(true);
        if (!table->VerifyTable()) {
          result = false;
          general::WarningBeep();
          general::LogAndShowError("Repair error, table: " + name + " Unable to repair!");
          table->SetActive(wasOpen);
          break;
        }
        host_.ShowStatus("Verify error, table: " + name + " Repaired");
        table->OptimizeTable("", true);
      }
      table->SetActive(wasOpen);
    } catch (const std::exception&) {
      // A failed run never counts as optimized; the table goes back to how it was.
      result = false;
      try {
        table->SetActive(wasOpen);
      } catch (const std::exception&) {
        // The message below covers this table too.
      }
      general::LogAndShowError("Unable to optimize. Be sure other apps are closed!");
      break;
    }
  }
  return result;
}

// Empties the stored tables except BudNam and UtilRates, whose contents are kept, and gives
// Curency its "$" row again. The database is left closed, so the caller has to reopen the tables
// before going on. A failure returns false, and the tables emptied before it stay empty.
bool TCheckModule::EmptyFinanceTables() {
  try {
    StoreDatabase1->Close();
    for (app::TStoreTable* table : StoredTables) {
      const std::string name = table->TableName();
      if (SameText(name, "BudNam") || SameText(name, "UtilRates")) continue;
      table->EmptyTable();
      SeedNewTable(*table);
    }
    StoreDatabase1->Close();
  } catch (const std::exception& Error) {
    general::LogAndShowError("The finance tables could not be emptied: " + ErrorText(Error));
    return false;
  }
  return true;
}

void TCheckModule::FlushFinanceTables() {
  for (app::TStoreTable* table : StoredTables) {
    if (table->Active()) table->FlushBuffers();
  }
}

// Only the verdict counts: the normaliser works on a local copy and the field keeps the text as
// entered. EAbort is the library's silent exception, so it stops the change without an error box
// of its own.
void TCheckModule::ValidatePhone(TField* Sender) {
  std::string number = Sender->AsString();
  if (!general::NormalizePhoneNumber(number)) throw EAbort();
}

}  // namespace finance
