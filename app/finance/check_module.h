// TCheckModule: the data module of the Checks work area. It owns the finance ledger's session,
// database, stored tables and queries, the in-memory working tables with the queries over
// them, the pick lists the transaction entry form shows, and the state of the transaction
// being entered, which the finance windows read and write through it.
//
// The main window creates the module when the Checks work area opens and frees it when the
// area closes. Construction opens every table (creating the finance tables a new database
// folder lacks) and raises when that fails; destruction closes them. The database folder is
// the phone modules' database directory; the main window is reached only through ICheckHost;
// dialogs go through the installed IUi and "today" comes from the runtime's clock.
//
// The module owns its components (declared in the order the stored-table list follows) and its
// lists. User-interface thread only. Operations report failures as exceptions unless they say
// otherwise; the table store's failures pass on as its exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/common/store_components.h"
#include "app/finance/check_host.h"
#include "app/finance/check_state.h"
#include "app/shell/shell_modules.h"
#include "general/my_string_list.h"
#include "platform/data/data_source.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/variant.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_session.h"

namespace finance {

class TCheckModule : public TComponent, public app::ICheckModule {
 public:
  // Creates the components and opens the tables (FormCreate). Phone and Host must outlive the
  // module.
  TCheckModule(app::IPhoneModules& Phone, ICheckHost& Host);
  // FormDestroy, then the components are freed.
  ~TCheckModule() override;
  TCheckModule(const TCheckModule&) = delete;
  TCheckModule& operator=(const TCheckModule&) = delete;

  // --- ICheckModule ---
  bool DollarOnly() override { return DollarOnlyFlag; }
  void SelectTable(int Code, bool Apply) override;
  app::IStoreQuery& RegisterQuery() override { return *StoreQueryChecks; }
  app::TlumMemTable& WorkTable() override { return *lumTemp; }
  void SetWorkStatement(const std::string& Sql) override { TempSelect = Sql; }
  // Also records whether the result's fields are the work table's, position by position.
  void FillWorkTable(app::IStoreQuery& Query, const std::string& Statement, bool Merge) override;
  void SetDatesLabel(const std::string& Label) override;
  bool AdvanceDue() override;
  bool EmptyFinanceTables() override;
  bool OptimizeTables() override;

  // --- Tables ---
  // Opens (true) or closes every table, query and working table; opening also connects the
  // database, creates missing tables, builds the pick lists and restarts monthly or yearly
  // balances.
  void OpenTables(bool Open);
  // Writes the buffered changes of every stored table to its files.
  void FlushFinanceTables();
  // Resets the transaction state to its starting values.
  void ClearTransaction();
  // Appends the current ChFi account to the trade-account list.
  void AddStockToList();
  // The validation of a phone field: a number the normaliser refuses (it says so) aborts the
  // edit silently and the field keeps its old value.
  void ValidatePhone(TField* Sender);

  // --- Entering and posting a transaction (check_posting.cpp) ---
  // The account of the transaction: ChFi on "Activx" at ("Y", bank, account).
  bool LocateAccount();
  // Locates the account, takes its currency and date format and asks the date (Question, the
  // short date format below it); a zero answer is today. False when the account or its
  // currency is missing or the question was cancelled.
  bool AskTransactionDate(const std::string& Question);
  // Loads budget word, currency, account settings and check number into the state and starts a
  // fresh lumDeposit record. False when the account, budget word or currency row is missing;
  // raises for a future trade.
  bool PrepareTransaction();
  // Empties lumDeposit and appends one record from the state (left in insert).
  void NewDepositRecord();
  // The payee list of the budget word; true when the word has payees.
  bool FillPayeeList();
  // The payee chosen (Trans.PaidTo) fills the record's payee fields.
  void ApplyPayee();
  // Checks the other account of a transfer or card payment and fills Comment2 (and, for a card,
  // the payee); raises "Bank could not be found! " with the account when it is missing.
  void SetTransferTarget(const std::string& OtherBank, const std::string& OtherAccount,
                         bool CreditCard);
  void SetHolder(bool Husband);
  void ClearCheckNumber();
  void ApplyCheckNumber();
  // Computes amount, new balance, shares, rate and dollars into the record. UpdateRates plans
  // the rate writes of a foreign currency; they are made by the posting, never here. False
  // (with the message shown) for a trade without shares or price.
  bool ComputeTransaction(bool UpdateRates);
  void ApplyDollars();
  // Computes again and posts the record into Checks (or Advance for a future date) with the
  // account row, the planned rate writes and a due row's mark, all in one transaction of the
  // database: any failure rolls every write back, cancels the edits, refreshes the tables, puts
  // back the state the posting changed and raises. Inside a transfer the first leg's posting is
  // computed and kept, nothing written: the second leg's posting writes both in its transaction,
  // over the account rows as they are then. No table is held while the person enters the second
  // leg, and another run of the program may post meanwhile.
  bool PostTransaction();
  // Starts a transfer: both legs are written together, by the second leg's posting.
  void BeginTransfer();
  // Writes a transfer that ends after its first leg (nothing to mirror): the kept first leg
  // alone, in a transaction of its own, as PostTransaction writes a leg (a failure rolls back,
  // ends the transfer and raises).
  void CommitTransfer();
  // Ends an open transfer (second leg cancelled or failed, form closed) with nothing of it
  // written, and puts back the none-account carry and register row of before it.
  void CancelTransfer();
  bool InTransfer() const { return transferOpen_; }
  // The mirrored transaction on the other account (already current) of a transfer.
  bool PrepareTransfer();
  // The status text of a transfer's first leg, taken as the posting of both wrote it (empty
  // for a future one).
  const std::string& FirstLegMessage() const { return firstLegMessage_; }
  // What the last posting says of the check numbers it wrote: a line for each check whose
  // proposed number the account's counter showed as used once the posting held the tables
  // (another run of the program took it meanwhile), naming the number the check took instead.
  // Emptied when the next posting starts; the entry form shows them on the status line.
  const std::vector<std::string>& CheckNumberNotes() const { return checkNumberNotes_; }
  // Records or refreshes the record's payee in PaidTo; true for a new payee, whose row is left
  // in edit for the new-payee dialog.
  bool LearnPayee();
  // The status text of the current Checks row.
  void PostedMessage(std::string& Text);
  // Removes the current Checks row (the account row current), reversing its effect on the
  // account, in one transaction, on the row and the account as stored then; a failure rolls
  // back, refreshes and raises.
  void DeleteTransaction();
  // Cancels pending edits and filters ChFi back to the usable accounts.
  void CancelTransaction();
  // The current Advance (Future) or Checks row becomes the current account.
  void RememberCurrentAccount(bool Future);
  // Checks on the current ChFi account's latest row.
  void GotoAccountInRegister();
  // Asks for stock accounts and inserts or reactivates them in ChFi.
  void InsertStock();
  // Appends a ChFi row with the current account's settings (left in insert).
  void CopyAccount();

  // --- Future transactions (check_advance.cpp) ---
  // Takes the current (due) Advance row over into lumDeposit and the state; its mark is made
  // by the posting (PostTransaction or PostDueAdvance) or by DeclineDueAdvance. False when the
  // account is missing: the row stays pending and AdvanceDue passes over it.
  bool TakeDueAdvance();
  // Appends the taken-over row to Checks, posts the account's balance and marks the due row, in
  // one transaction (a failure rolls back, leaves the row pending and raises).
  void PostDueAdvance();
  // The taken-over row's dialog was cancelled: the row is marked taken and not offered again.
  void DeclineDueAdvance();
  // Prepares the next monthly copy of the future transaction just posted.
  bool NextMonthAdvance();
  // Writes the projected balances into the Bal of every pending Advance row.
  void FutureBalance();
  // Asks a new amount and sets it into every pending row of the current row's payee.
  bool UpdateAdvanceAmounts(bool Withdrawals);

  // --- Monthly budget and statistics (check_budget.cpp) ---
  // The budget word's type letter and spent and income flags from BudNam; false (flags kept)
  // when the word is missing, else whether it is a spent or an income word.
  bool LoadBudgetWord();
  // The current Curency row's rate, wallet amounts and letter; false for a rate about zero.
  bool LoadCurrency();
  // Adds the withdrawal and deposit amounts of the budget word into the totals and its
  // BudgetList row of the month (the cash pass only sums the cash spending).
  void AddToBudget(bool CashPass);
  // The month's budget of the current Curency row's currency.
  void BudgetOfCurrency();
  // The budget of the entered date's month: wallet questions on a new month, every currency,
  // the report. False when cancelled or when the "$" currency is missing.
  bool MonthlyBudget();
  // Count, average, sum and deviation of each word over a range of months asked for, of every
  // currency's total (AllCurrencies) or of the dollars; then the report.
  bool BudgetStatistics(bool AllCurrencies);
  // The report of the transaction date's month into the listing buffer; false without rows.
  bool BudgetReport();
  // Makes room in BudNam's order after the current word (BudNam on "Orderx").
  void InsertBudgetOrder();
  // BudNam's guards: the fixed and neutral words are neither deleted nor stored with order 1.
  void BudNamBeforeDelete(TDataSet* DataSet);
  void BudNamBeforePost(TDataSet* DataSet);
  // A word the user adds starts active, as every word the system stores itself: the required
  // box would otherwise be empty and the new row refused until it is ticked.
  void BudNamNewRecord(TDataSet* DataSet);
  // An account or a payee the user adds starts active ("Y"), for the same reason.
  void ActiveNewRecord(TDataSet* DataSet);
  // An account the user adds also starts held by the husband ("H"), as a stock account does, so
  // that its transactions name a holder and a joint account takes the husband's check numbers.
  void ChFiNewRecord(TDataSet* DataSet);
  // A currency the user adds starts with its dates month first (NDate 0), as the home currency:
  // the required date-format field would otherwise be empty and the new row refused.
  void CurencyNewRecord(TDataSet* DataSet);

  // --- Reconciliation (check_reconcile.cpp) ---
  // Loads the current account's candidate rows for the statement dated TransDate into the work
  // table; false when the account is missing.
  bool StartReconcile();
  // Stamps the work table's rows with the statement (ticked) or the next day, writes them back,
  // checks the stored balances and computes the statement's totals. False when the user stopped
  // it at the question on the stored balances (the totals not computed, ErrorFlag set), or when
  // a later step failed or found no rows to go on with (the totals not computed either).
  bool FinishReconcile();
  // The statement's rows in work-table order into lumTempSort, numbered (ThisStatement,
  // AllRows).
  void BuildSortedView();
  // The number of items of the statement, as text, and its closing balance.
  std::string ItemCount;
  Currency StatClosing;

  // --- Work table and small register operations (check_worktable.cpp) ---
  bool LoadMonthToTemp(bool MonthBeforeLast);
  bool SelectFlagged();
  bool AddRegisterRowToTemp(bool EmptyFirst);
  // Whether the work table was last filled with whole register rows, so that writing it back
  // by RecNo cannot clear fields the fill did not carry.
  bool TempHoldsRegisterRows() const { return tempHoldsRegisterRows_; }
  // "Sum", "Min", "Max", "Avg" or "Count" of a column; Text keeps its value without a row.
  void AggregateTempField(const std::string& Aggregate, const std::string& Field,
                          std::string& Text);
  void ReplaceTempColumn(const std::string& Field);
  void UpdateFromTemp(bool Future);
  void SaveTempTable();
  void SaveTempTableAs(const std::string& FileName);
  void RestoreTempTableFrom(const std::string& FileName);
  // The work table filled with the rows of Temp.
  void LoadTempFromTempTable();
  bool WriteTempCsv(const std::string& FileName);
  void CopyTempRecordLine();
  void CopyRegisterRecordLine();
  void OpenRegisterAtAccount();
  // The current payee's number prepared in WorkText for dialing.
  bool DialPayee();
  // The current account's number (or its rewards number) prepared in WorkText; false for a
  // number of 3 characters or fewer. Account number, comment and pound flag go to the state for
  // the touch tones that follow.
  bool DialAccount(bool Rewards);
  // A currency row for the phone modules' current country, its letter asked; false when
  // cancelled or when the letter or the country is in the table already.
  bool AddCountryCurrency();
  // The utility-charge check of the row just posted (Advance for a future transaction).
  void CheckUtilityCharges();

  // --- Components, in component order ---
  std::unique_ptr<tablestore::TStoreSession> StoreSession1;
  std::unique_ptr<tablestore::TStoreDatabase> StoreDatabase1;
  std::unique_ptr<app::TStoreTable> StoreChecks;
  std::unique_ptr<app::TStoreTable> StoreAdvance;
  std::unique_ptr<app::TStoreTable> StoreTemp;
  std::unique_ptr<app::TStoreTable> StoreChFi;
  std::unique_ptr<app::TStoreTable> StoreCurency;
  std::unique_ptr<app::TStoreTable> StoreBudgetList;
  std::unique_ptr<app::TStoreTable> StorePaidTo;
  std::unique_ptr<app::TStoreTable> StoreBudNam;
  std::unique_ptr<app::TStoreTable> StoreUtilRates;
  // The scratch query for every statement the module builds, and the register query.
  std::unique_ptr<app::TStoreQuery> StoreQuery1;
  std::unique_ptr<app::TStoreQuery> StoreQueryChecks;
  // The work table, its attached clone, the future balances, the sorted statement view and the
  // one-row record of the transaction being entered.
  std::unique_ptr<app::TlumMemTable> lumTemp;
  std::unique_ptr<app::TlumMemTable> lumTempClone1;
  std::unique_ptr<app::TlumMemTable> lumTemp1;
  std::unique_ptr<app::TlumMemTable> lumTempSort;
  std::unique_ptr<app::TlumMemTable> lumDeposit;
  // Statements over the work table (lumTemp and lumTempClone1 registered by those names).
  std::unique_ptr<app::TDataSetQuery> DataSetQuery1;
  std::unique_ptr<app::TDataSetQuery> DataSetQueryTemp;
  std::unique_ptr<app::TDataSetQuery> DataSetQueryMoney;
  // The data sources the finance windows bind to.
  std::unique_ptr<TDataSource> dsAdvance, dsBudNam, dsCurency, dsChFi, dsBudgetList, dsChecks,
      dsTemp, dsPaidTo, dslumDeposit, dsQueryChecks, dsSort, dsDataSetQueryMoney;

  // --- Pick lists (unsorted, duplicates kept) ---
  std::unique_ptr<general::TMyStringList> AccountList;
  std::unique_ptr<general::TMyStringList> StockList;
  std::unique_ptr<general::TMyStringList> BudgetWordList;
  std::unique_ptr<general::TMyStringList> DepositList;
  std::unique_ptr<general::TMyStringList> CreditCardList;
  std::unique_ptr<general::TMyStringList> PayeeList;
  // AccountList or StockList: the list the entry form's account step shows; null when closed.
  general::TMyStringList* ListInForce = nullptr;
  // Builds the account, trade-account, budget-word, deposit-account and credit-card lists again
  // when an account or a budget word was stored or deleted since they were built, so that a
  // list shown next offers what the tables hold now. Reads the tables through cursors of its
  // own: the rows, filters and places the windows show are left as they are.
  void RefreshPickLists();

  // --- State ---
  // The transaction being entered and the sums of the budget and reconciliation runs.
  TTransactionState Trans;
  // The stored tables in component order.
  std::vector<app::TStoreTable*> StoredTables;
  // The table the finance windows show, and whether it is a stored table (false for the work
  // table and the report).
  TDataSet* CurrentTable = nullptr;
  bool CurrentIsStored = false;
  // The register window's saved place in Checks; freed whenever the tables open or close.
  TBookmark ChecksBookmark;
  // The register row last posted or opened ("rec_no"), the first row of the flagged list
  // ("first_record") and the remembered entry of the account pick list.
  int32_t RegisterRecNo = 0;
  int32_t FirstRecord = 0;
  int32_t AccountListIndex = 0;
  // The statement that last filled the work table ("temp_select").
  std::string TempSelect;
  // Options of the sorted statement view.
  bool ThisStatement = false;
  bool AllRows = true;
  // No currency other than "$" has a rate above 0 (DecideDollarOnly).
  bool DollarOnlyFlag = false;
  // Sets DollarOnlyFlag from the currencies as they stand and tells the host (the main window
  // enables the budget orders it allows). Run when the tables open and again
  // by the budget, so that a currency added or given a rate during the session counts at once.
  void DecideDollarOnly();
  // A future transaction was prepared (or a monthly copy made) in this session: destruction
  // deletes the taken-over rows of Advance.
  bool AdvancePosted = false;
  bool NewBudgetMonth = false;

  // The settings section of the module.
  static constexpr const char* kSection = "Checks_section";

 protected:
  app::IPhoneModules& Phone() { return phone_; }
  ICheckHost& Host() { return host_; }

 private:
  void CreateComponents();
  // Puts a dataset on the module's session and its folder's database.
  void BindToDatabase(tablestore::TStoreDBDataSet& DataSet);
  void FormCreate();
  void FormDestroy();
  // Connects the database to the phone modules' folder, creating the finance tables it lacks,
  // and encrypts the tables of a folder whose Advance is not encrypted yet.
  void ConnectDatabase();
  // Creates each finance table the folder lacks, encrypted under Password, with its seed rows,
  // and checks the fields of each one it has.
  void CreateMissingTables(const std::string& Password);
  // The fixed rows of a new or emptied BudNam ("BLANK") and Curency ("$").
  void SeedNewTable(app::TStoreTable& Table);
  void BuildPickLists();
  // The account and trade-account lists from the accounts table Accounts. At the opening
  // (Opening) an empty list of usable accounts is refused and the monthly or yearly balances
  // restart.
  void FillAccountLists(app::TStoreTable& Accounts, bool Opening);
  // Whether the account row ChFi is due for its monthly ("m") or yearly ("y") restart in this
  // Month or Year.
  static bool RestartDue(TDataSet& ChFi, int32_t Month, int32_t Year);
  // The restart of the active account Bank Account in one transaction, checked again on the
  // row as stored: one already restarted elsewhere keeps its balance.
  void RestartBalance(app::TStoreTable& Accounts, const std::string& Bank,
                      const std::string& Account, int32_t Month, int32_t Year);
  // The budget-word list from the budget words table Words.
  void FillBudgetWordList(app::TStoreTable& Words);
  // The deposit-account and credit-card lists through the query Query.
  void FillTransferLists(app::TStoreQuery& Query);
  // The currencies' country name and dialing code, looked up in the phone modules' countries
  // table by CountryCode; made once, when the phone modules keep that table.
  void AddCurrencyLookups();
  void ApplyDatesLabel();
  // The datasets whose "Dates" field shows the window's date-format label.
  std::vector<TDataSet*> DatesLabelled();
  // Step runs after every opening of DataSet, after what ran there before.
  static void AddAfterOpen(TDataSet& DataSet, TDataSetNotifyEvent Step);

  // The record being entered, in edit or insert.
  TDataSet& Record();
  // What a posting writes, computed from the record before anything is written. Proposed: the
  // check number is the one the module proposed, not one typed over it.
  struct TPostingPlan {
    Currency Amount;
    int32_t NextCheckNo = 0;
    bool NoCheckNo = false;
    bool Proposed = false;
  };
  // The record computed again (ComputeTransaction without rate updates), made ready and posted
  // in lumDeposit; false when it cannot be computed.
  bool PreparePosting(TPostingPlan& Plan);
  // Writes the prepared record into Checks or Advance with its account row, the planned rate
  // writes and the check number, inside the open transaction; the last check number written.
  // A proposed check number that the account's counter shows as used by then is moved past it
  // (into Plan and the record) and noted.
  int32_t WritePosting(TPostingPlan& Plan);
  // The number a proposed check takes when the account's Counter holds Stored (the number
  // proposed unless the counter reached it meanwhile, then the next free one), noted when it
  // moves.
  int32_t FreeCheckNumber(const TPostingPlan& Plan, int32_t Stored);
  // The state of a posted entry once its transaction is committed.
  void FinishPosting(const TPostingPlan& Plan, int32_t LastCheckNo);

  // The tables a posting writes, in one transaction.
  void StartPosting();
  void CommitPosting();
  // Rolls back, cancels the edits and refreshes the written tables; never raises.
  void RollBackPosting();
  // The rate writes ComputeTransaction planned, made inside the posting.
  void WriteRates();
  // The mark of the due row taken over (DBChecked "N" or its next date); false, the row left
  // alone, when it is no longer pending at the date taken over.
  bool MarkDueRow();
  // The refusal of a due row that was taken over elsewhere meanwhile.
  std::string DueRowTakenMessage() const;
  // Runs Work, which changes an account row, in the posting's transaction: its own, committed
  // after Work, unless one is open already. When Work fails its own is rolled back; inside an
  // open one only the edit of Edited is cancelled, and the transaction's owner rolls back.
  void InAccountTransaction(TDataSet& Edited, const std::function<void()>& Work);
  // The active account row of Bank and Account found again and put in edit, inside the
  // posting's transaction: the row as stored then, with whatever another run of the program
  // posted to it since this one read it. Raises "Bank could not be found! " when it is gone.
  TDataSet& EditAccountAsStored(const std::string& Bank, const std::string& Account);
  // The account's balance after a present transaction of Amount, from the account row ChFi; for
  // a trade the worth at Trans.CostShar of the shares held after it, which go into Trans.Gross.
  Currency BalanceAfter(TDataSet& ChFi, Currency Amount);

  // Due Advance rows that could not be taken over; AdvanceDue passes over them until the
  // tables are opened again.
  std::set<int32_t> passedOver_;
  // The rate writes planned by ComputeTransaction with update rates.
  struct TRatePlan {
    bool Active = false;
    bool WriteCurrency = false;
    double Rate = 0;
    TDateTime Month = 0;
  } ratePlan_;
  // A transfer leg prepared for posting: the transaction state, the record's values, the
  // planned rate writes, the check number read, and the plan.
  struct TPostingLeg {
    TTransactionState Trans;
    std::vector<Variant> Record;
    TRatePlan RatePlan;
    int32_t CheckNoRead = 0;
    TPostingPlan Plan;
  };
  TPostingLeg TakeLeg(const TPostingPlan& Plan);
  void PutBackLeg(const TPostingLeg& Leg);
  // Puts the kept first leg back and writes it inside the open transaction, taking its status
  // text; the last check number written, and in Plan its plan as written.
  int32_t WriteFirstLeg(TPostingPlan& Plan);
  // Forgets the transfer: nothing of it is kept any longer.
  void DropTransfer();
  // The account row's check-number field an entry counts on: CkNo, or the holder's counter on
  // a joint account.
  static const char* CheckCounter(const TTransactionState& State);
  // The account's last check number once the entry is posted over Stored, the number now in
  // its counter.
  static int32_t LastCheckNoAfter(const TPostingPlan& Plan, int32_t CheckNoRead, int32_t Stored);
  // The account row (current in ChFi) is the kept first leg's: the second leg of a transfer to
  // the same account starts from it as that leg leaves it.
  bool OnKeptLegAccount(TDataSet& ChFi);
  // The balance and a check-number counter of the account row current in ChFi, as the kept
  // first leg of a transfer leaves them once written.
  Currency AccountBalance(TDataSet& ChFi);
  int32_t AccountCheckNo(TDataSet& ChFi, const char* Counter);
  // The none-account carry and register row of before an open transfer, put back when the
  // transfer is rolled back.
  Currency transferCarry_;
  int32_t transferRecNo_ = 0;
  // The due row taken over, until it is posted or declined (RecNo 0: none).
  int32_t dueRecNo_ = 0;
  // Its date when it was taken over.
  TDateTime dueDate_ = 0;
  // The account's last check number (the holder's on a joint account) as the entry read it.
  int32_t checkNoRead_ = 0;
  // The check number the module put into the record (0: none): NewDepositRecord, SetHolder and
  // ApplyCheckNumber propose the account's next one, NextMonthAdvance the next of a series; a
  // number typed over it, and a due row's own, are kept as they are.
  int32_t proposedCheckNo_ = 0;
  std::vector<std::string> checkNumberNotes_;
  // A transfer is open; its first leg is kept for the second leg's posting.
  bool transferOpen_ = false;
  std::optional<TPostingLeg> firstLeg_;
  // The second leg's account is a "none" account to restart at zero: the restart is written
  // with both legs.
  bool noneRestartKept_ = false;
  std::string firstLegMessage_;

  // The last fill of the work table carried the work table's fields position by position.
  bool tempHoldsRegisterRows_ = true;
  // The work table's rows as they came in, by RecNo: writing back writes only what changed
  // since, and refuses a row that was changed elsewhere in the same fields.
  app::TLoadedRows tempLoaded_;
  // Takes the copies of the rows that came into the work table: all of them, or with Kept
  // (the RecNos it held before a merge) those not among them.
  void RememberTempRows(const std::set<int32_t>& Kept = {});
  std::set<int32_t> TempKeys();
  // The year of the budget month.
  int32_t budgetYear_ = 0;

  app::IPhoneModules& phone_;
  ICheckHost& host_;
  std::string datesLabel_;
  bool currencyLookups_ = false;
  // An account or a budget word was stored or deleted since the pick lists were built.
  bool pickListsStale_ = false;
};

}  // namespace finance
