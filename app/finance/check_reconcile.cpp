// Reconciliation of one account's register rows against a bank statement: the candidate rows
// into the work table, then (after the user ticked the rows on the statement) the statement
// dates stamped and written back, the stored balances checked and the statement's totals
// computed; and the statement's rows listed in order with a running number.
#include "app/common/finally.h"
#include "app/finance/check_module.h"
#include "general/date_utils.h"
#include "general/general_error.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/text_utils.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

namespace finance {

namespace {

// A null field counts as 0, so the balance formulas can add and subtract columns that a row leaves
// empty.
double Value(TDataSet& Row, const char* Name) {
  TField* field = Row.FieldByName(Name);
  return field->IsNull() ? 0 : field->AsFloat();
}

// Reads the sums by column position, as they have no name of their own. SQL gives null for a sum
// over no rows, which becomes 0 here.
double Value(TDataSet& Row, int32_t Position) {
  TField* field = Row.Fields()[Position];
  return field->IsNull() ? 0 : field->AsFloat();
}

std::string Money(Currency Amount) {
  return FloatToStrF(Amount.ToDouble(), ffCurrency, 15, 2);
}

// A statement over the work table that fails, or a step that finds no row to go on with, ends
// the reconciliation unfinished: the busy cursor goes back with a beep and no totals are shown.
class TStepFailed {};

}  // namespace

// Fixes the statement date from Trans.TransDate, so that must be set before the call, and leaves
// in Trans the quoted names and date literals that FinishReconcile builds its SQL from. The result
// is false only when LocateAccount fails; an account with no candidate rows still gives true.
bool TCheckModule::StartReconcile() {
  Trans.Bank = Trim(Trans.Bank);
  Trans.Account = Trim(Trans.Account);
  Trans.BankQuoted = QuotedStr(Trans.Bank);
  Trans.AccountQuoted = QuotedStr(Trans.Account);
  if (!LocateAccount()) return false;
  TDataSet& chFi = *StoreChFi;
  Trans.CkInx = chFi.FieldByName("CkInx")->AsBoolean();
  Trans.StatDate = Trans.TransDate;
  // The day after the statement serves as the stamp of rows left open. A statement of 31 January
  // gives 1 February.
  Trans.StatDateNext = Trans.StatDate + 1;
  Trans.StatDateHash = general::DateHashLiteral(Trans.StatDate);
  Trans.StatDateSql = general::DateSqlLiteral(Trans.StatDate);
  const std::string order = Trans.CkInx ? "CKnumber, dates" : "dates";
  app::EmptyMemTable(*lumTempSort);
  app::EmptyMemTable(*lumTempClone1);

  const std::string account =
      "Bank = " + Trans.BankQuoted + " and Account = " + Trans.AccountQuoted;
  // For a statement of 31 January this takes an unticked row dated 20 January, and also a row
  // already stamped 31 January or later, ticked or not, so a statement can be worked through
  // again. An unticked row dated 5 February with an earlier stamp stays out.
  const std::string candidates = "select * from checks where (" + account + ") and ((dates <= " +
                                 Trans.StatDateSql + " and checked = " + "False" +
                                 ") or (Statdate >= " + Trans.StatDateSql + ")) order by " + order;
  tempHoldsRegisterRows_ = true;
  if (app::FillMemTableFromQuery(*lumTemp, *StoreQuery1, candidates, false, true)) {
    StoreQuery1->Close();
    RememberTempRows();
    TempSelect = candidates;
    chFi.Edit();
    chFi.FieldByName("StatDate")->SetAsDateTime(Trans.StatDate);
    chFi.Post();
    app::exec_query(*DataSetQuery1, "update lumTempClone1 set statdate = " + Trans.StatDateHash);
    // A row dated after the statement cannot be on it, so a tick it brought along from the
    // register is taken off.
    app::exec_query(*DataSetQuery1,
                    "update lumTempClone1 set checked = False where dates > " + Trans.StatDateHash);
  } else {
    app::FillMemTableFromQuery(*lumTemp, *StoreQuery1,
                               "select * from checks where " + account + " and statdate >= " +
                                   Trans.StatDateSql + " order by " + order,
                               false, true);
    StoreQuery1->Close();
    RememberTempRows();
  }
  lumTemp->SortOn(Trans.CkInx ? "CKNumber;Dates" : "Dates", {});
  lumTemp->First();
  lumTemp->Refresh();
  return true;
}

// Stamps and writes back the user's ticks, reloads the rows from the first affected record on,
// compares the balances and then adds up the totals. StartReconcile must have run, since the
// literals in Trans come from there. The result is false when a step fails or the user declines to
// continue; by then the stamps may already be written back, and this method does not undo them.
bool TCheckModule::FinishReconcile() {
  TDataSet& temp = *lumTemp;
  TDataSet& query = *StoreQuery1;
  TDataSet& work = *DataSetQuery1;
  // Declared before the other guard and thus run after it, on each way out. The steps below change
  // the work table's order and position, and this gives the caller a known index and the first
  // row.
  app::TFinally atEnd([&] {
    lumTemp->SetIndexName("Dates_Recno1x");
    temp.First();
    temp.Refresh();
  });
  // Runs a statement over the work table; a failure ends the reconciliation.
  auto overTemp = [&](const std::string& Sql) {
    // Only EMyQuery is turned into TStepFailed; other exceptions pass through to the caller.
    try {
      app::exec_query(*DataSetQuery1, Sql);
    } catch (const general::EMyQuery&) {
      throw TStepFailed();
    }
  };
  auto openOverTemp = [&](const std::string& Sql) {
    try {
      return app::open_query(*DataSetQuery1, Sql);
    } catch (const general::EMyQuery&) {
      throw TStepFailed();
    }
  };

  // The busy cursor ends with a beep however the reconciliation ends.
  general::SetHourglass(false);
  app::TFinally cursor([] { general::SetHourglass(true); });
  try {
    ItemCount = "0";
    // The blank stays when the account is not found, and the account is then handled as an
    // ordinary one with withdrawals and deposits.
    char type = ' ';
    if (LocateAccount()) type = general::FirstCharOrSpace(StoreChFi->FieldByName("MoneyMkt")->AsString());
    Trans.StockAccount = type == 'M' || type == 'S';
    const bool stock = Trans.StockAccount;
    const std::string nextHash = general::DateHashLiteral(Trans.StatDateNext);

    // Two neighbouring stamps keep the groups apart: with a statement of 31 January, ticked rows
    // get 31 January and unticked ones 1 February. A test for "= statement date" then finds the
    // ticked rows alone, while ">= statement date" finds both. Both updates must come before
    // UpdateFromTemp, which takes the stamps to the register.
    overTemp("update lumTempClone1 set statdate = " + Trans.StatDateHash + " where checked = " +
             "True");
    overTemp("update lumTempClone1 set statdate = " + nextHash + " where checked = " + "False");
    UpdateFromTemp(false);

    // The balance before the statement's first row (in record-number order).
    const std::string account =
        "Bank = " + Trans.BankQuoted + " and Account = " + Trans.AccountQuoted;
    const std::string opening =
        std::string(stock ? "select recno,statdate,gross,Noshares"
                          : "select recno,statdate,bal,withd,dep") +
        ",Bank,Account,checked from checks where " + account + " and (statdate >= " +
        Trans.StatDateSql + ")" + " order by recno";
    if (!app::open_query(*StoreQuery1, opening)) throw TStepFailed();
    const int32_t firstRecNo = query.FieldByName("recno")->AsInteger();
    // A stored balance already includes its own row, so that row's amounts are taken back out.
    // With Bal 120, Dep 20 and no Withd the opening is 120 + 0 - 20 = 100.
    Trans.StatOpening = Currency::FromDouble(
        stock ? Value(query, "Gross") - Value(query, "NoShares")
              : Value(query, "Bal") + Value(query, "Withd") - Value(query, "Dep"));
    query.Close();

    // The reload takes the account's rows from that record on whatever their date, tick or stamp,
    // because a running balance can only be followed through rows without gaps.
    if (!app::FillMemTableFromQuery(*lumTemp, *StoreQuery1,
                                    "select * from checks where " + account + " and recno >= " +
                                        general::IntText(firstRecNo),
                                    false, true)) {
      query.Close();
      RememberTempRows();
      throw TStepFailed();
    }
    query.Close();
    RememberTempRows();
    // The reload may bring unticked rows that were not candidates and carry other stamps. This
    // restamping stays in the work table.
    overTemp("update lumTempClone1 set statdate = " + nextHash + " where checked = " + "False");

    // The stored balances must follow from the first row's by the rows' amounts.
    lumTemp->SetIndexName("RecNox");
    temp.First();
    double computed = stock ? Value(temp, "Gross") - Value(temp, "NoShares")
                            : Value(temp, "Bal") + Value(temp, "Withd") - Value(temp, "Dep");
    temp.Last();
    const double stored = stock ? Value(temp, "Gross") : Value(temp, "Bal");
    if (stock) {
      if (!openOverTemp("select sum(noshares) from lumTempClone1")) throw TStepFailed();
      computed += Value(work, 0);
    } else {
      if (!openOverTemp("select sum(withd),sum(dep) from lumTempClone1")) throw TStepFailed();
      // From a start of 100, with withdrawals of 30 and deposits of 50, the result is 120, which
      // the last row's Bal should match. The sums include the first row, which is why its amounts
      // were taken out of the start.
      computed = computed - Value(work, 0) + Value(work, 1);
    }
    work.Close();
    Trans.ComputedClosing = Currency::FromDouble(computed);
    Trans.StoredClosing = Currency::FromDouble(stored);
    const Currency drift = Trans.ComputedClosing - Trans.StoredClosing;
    // A difference of exactly one cent still passes; 0.0101 brings up the question.
    if (drift.ToDouble() > 0.01 || drift.ToDouble() < -0.01) {
      general::ErrorFlag = true;
      if (!general::Confirm("Error in balances: " + Money(Trans.ComputedClosing) + " " +
                            Money(Trans.StoredClosing) + " " + Money(drift) + " Continue? ")) {
        // Declining leaves ErrorFlag set and StatClosing as it was before the call.
        return false;
      }
      general::ErrorFlag = false;
    }

    // The ticked rows up to the statement date.
    const std::string cleared =
        " from lumTempClone1 where checked = True and dates <= " + Trans.StatDateHash;
    Trans.DepAmount = Currency();
    ItemCount.clear();
    if (stock) {
      // Share movements carry their sign in one column, so the net goes into DepAmount and the
      // withdrawals must be zero for the closing formula.
      Trans.WithdAmount = Currency();
      if (openOverTemp("select sum(noshares),count(gross)" + cleared)) {
        Trans.DepAmount = Currency::FromDouble(Value(work, 0));
        ItemCount = work.Fields()[1]->AsString();
      }
    } else {
      if (!openOverTemp("select sum(withd),sum(dep),count(bal)" + cleared)) throw TStepFailed();
      Trans.WithdAmount = Currency::FromDouble(Value(work, 0));
      Trans.DepAmount = Currency::FromDouble(Value(work, 1));
      ItemCount = work.Fields()[2]->AsString();
    }
    work.Close();
    // Must be computed here, as the next block overwrites both amounts. These sums took ticked
    // rows up to the date whatever their stamp; the next ones take only rows stamped with this
    // statement.
    StatClosing = Trans.StatOpening - Trans.WithdAmount + Trans.DepAmount;

    // The totals of the rows stamped with this statement.
    if (openOverTemp("select * from lumTempClone1 where statdate >= " + Trans.StatDateHash)) {
      work.Close();
      lumTemp->SortOn(
          std::string("StatDate;") + (Trans.CkInx ? "CKNumber;Dates;RecNo" : "Dates;RecNo"), {});
      const std::string stamped = " from lumTempClone1 where StatDate = " + Trans.StatDateHash;
      Trans.DepAmount = Currency();
      if (stock) {
        if (openOverTemp("select sum(noshares),count(bal)" + stamped)) {
          const double shares = Value(work, 0);
          // A net of -5 shares is shown as a withdrawal of 5, a net of 5 as a deposit of 5.
          if (shares < 0) {
            Trans.WithdAmount = Currency::FromDouble(-shares);
          } else {
            Trans.DepAmount = Currency::FromDouble(shares);
          }
          ItemCount = work.Fields()[1]->AsString();
        }
      } else if (openOverTemp("select sum(withd),sum(dep),count(bal)" + stamped)) {
        Trans.WithdAmount = Currency::FromDouble(Value(work, 0));
        Trans.DepAmount = Currency::FromDouble(Value(work, 1));
        ItemCount = work.Fields()[2]->AsString();
      }
      work.Close();
    }
  } catch (const TStepFailed&) {
    query.Close();
    work.Close();
    return false;
  }
  return true;
}

// Walks lumTemp in its current order and appends the rows that pass the two filters to
// lumTempSort, so the caller must sort lumTemp first.
void TCheckModule::BuildSortedView() {
  TDataSet& sorted = *lumTempSort;
  TDataSet& temp = *lumTemp;
  general::SetHourglass(false);
  lumTempSort->SetIndexName("");
  app::EmptyMemTable(*lumTempSort);
  lumTempSort->SetAutoReposition(false);
  // Also runs when a copy raises: the half-filled row is cancelled before the index and
  // repositioning are switched back on.
  app::TFinally atEnd([&] {
    if (app::IsEditing(sorted)) sorted.Cancel();
    lumTempSort->SetAutoReposition(true);
    lumTempSort->SetIndexName("NSortx");
    sorted.First();
    general::SetHourglass(true);
  });
  // Fields before NSort are copied by position, so both tables must share their order up to there.
  // Memo is copied by name further down.
  const int32_t copied = sorted.FindField("NSort")->Index();
  int32_t number = 0;
  for (bool more = app::FirstRecord(temp); more; more = app::NextRecord(temp)) {
    TField* stamp = temp.FieldByName("StatDate");
    const TDateTime statDate = stamp->IsNull() ? 0 : stamp->AsDateTime();
    // An empty stamp reads as 0 and is dropped as too early. For 31 January, ThisStatement keeps
    // that stamp alone; otherwise open rows stamped 1 February are listed too.
    if (ThisStatement ? statDate != Trans.StatDate : statDate < Trans.StatDate) continue;
    if (!AllRows && temp.FieldByName("DBChecked")->AsString() != "Y") continue;
    sorted.Append();
    for (int32_t i = 0; i < copied; ++i) {
      TField* from = temp.Fields()[i];
      if (!from->IsNull()) sorted.Fields()[i]->SetAsString(from->AsString());
    }
    // Counted after the filters, so the listed rows run 1, 2, 3 without gaps.
    sorted.FieldByName("NSort")->SetAsInteger(++number);
    TField* memo = temp.FieldByName("Memo");
    if (!memo->IsNull()) sorted.FieldByName("Memo")->SetAsString(memo->AsString());
    sorted.Post();
  }
}

}  // namespace finance
