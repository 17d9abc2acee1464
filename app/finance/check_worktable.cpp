// The work table's operations: loading register rows into it, column aggregates and bulk
// replacement, writing it back into the register, saving and restoring it as a table file, the
// tab-separated export and clipboard lines; and the small register operations the finance
// windows call beside them.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/common/finally.h"
#include "app/common/listings.h"
#include "app/finance/check_module.h"
#include "app/finance/check_tables.h"
#include "app/finance/utility_charges.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "general/number_utils.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/native_path.h"
#include "platform/rtl/numbers.h"

namespace finance {

namespace {

// Whether the dataset's fields carry the names of the work table's, position by position, and
// no fewer: only such a result fills every field of the rows it brings.
bool SameFieldNames(TDataSet& Source, TDataSet& Table) {
  if (Source.FieldCount() < Table.FieldCount()) return false;
  for (int32_t i = 0; i < Table.FieldCount(); ++i) {
    if (!SameText(Source.Fields()[i]->FieldName(), Table.Fields()[i]->FieldName())) return false;
  }
  return true;
}

double FieldAmount(TDataSet& Row, const char* Name) {
  TField* field = Row.FieldByName(Name);
  return field->IsNull() ? 0 : field->AsFloat();
}

std::string Formatted(const char* Pattern, double Value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, Pattern, Value);
  return buffer;
}

// The clipboard line of a register row: a withdrawal prints positive, a deposit negative.
std::string RecordLine(TDataSet& Row) {
  double amount = FieldAmount(Row, "Withd");
  if (amount == 0) amount = -FieldAmount(Row, "Dep");
  char payee[64];
  std::snprintf(payee, sizeof payee, " %-35s", Row.FieldByName("PaidToFm")->AsString().c_str());
  return "\r" + Row.FieldByName("Dates")->AsString() + payee + Formatted(" $%6.2f", amount) + " " +
         Row.FieldByName("Comments")->AsString();
}

// A table file named by a file name: its folder and the name before the first "." of the file
// name itself (a dotted folder does not cut the name).
struct TTableFile {
  std::string Directory;
  std::string Name;
};

TTableFile TableFileOf(const std::string& FileName) {
  std::string::size_type slash = FileName.find_last_of("\\/");
  std::string base = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  return {general::ExtractDir(FileName), general::TextBeforeDot(base)};
}

// Whether two directory names are the same folder on disk.
bool SameDirectory(const std::string& First, const std::string& Second) {
  std::error_code error;
  bool same = std::filesystem::equivalent(NativeFileName(First), NativeFileName(Second), error);
  return same && !error;
}

}  // namespace

// --- Filling the work table ---

bool TCheckModule::LoadMonthToTemp(bool MonthBeforeLast) {
  general::WorkDate = IncMonth(Date(), MonthBeforeLast ? -2 : -1);
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  DecodeDate(general::WorkDate, year, month, day);
  budgetYear_ = year;
  Trans.CurrentMonth = month;
  const std::string sql =
      "select * from checks where extract(year from dates) = " + general::IntText(year) +
      " and extract(month from dates) = " + general::IntText(month) +
      " order by Bank, Account,dates";
  bool rows = app::FillMemTableFromQuery(*lumTemp, *StoreQuery1, sql, false, true);
  StoreQuery1->Close();
  tempHoldsRegisterRows_ = true;
  RememberTempRows();
  if (!rows) general::LogAndShowError("No records satisfy the query: \r" + sql);
  return rows;
}

bool TCheckModule::SelectFlagged() {
  if (!app::GotoRecordNumber(*StoreChecks, FirstRecord)) {
    general::LogAndShowError("Cannot find first_record " + general::IntText(FirstRecord));
    return false;
  }
  const std::string sql =
      "select * from checks where recno >=" + general::SpacedIntText(FirstRecord) +
      "and (flag = " + "True" + ") order by dates, PaidToFm";
  if (!app::open_query(*StoreQueryChecks, sql)) {
    general::LogAndShowError("Empty query " + sql);
    return false;
  }
  TempSelect = app::QueryText(*StoreQueryChecks);
  app::FillMemTableFromQuery(*lumTempClone1, *StoreQueryChecks, "", false, false);
  tempHoldsRegisterRows_ = true;
  RememberTempRows();
  return true;
}

bool TCheckModule::AddRegisterRowToTemp(bool EmptyFirst) {
  // A row already there is found by its RecNo, whatever order the window shows.
  const std::string index = lumTemp->IndexName();
  lumTemp->SetIndexName("RecNox");
  app::TFinally restore([&] { lumTemp->SetIndexName(index); });
  const std::set<int32_t> kept = EmptyFirst ? std::set<int32_t>() : TempKeys();
  bool added = app::CopyTableRowToMemTable(*lumTemp, *StoreChecks, EmptyFirst);
  if (EmptyFirst) tempHoldsRegisterRows_ = true;
  if (added) RememberTempRows(kept);
  return added;
}

void TCheckModule::FillWorkTable(app::IStoreQuery& Query, const std::string& Statement,
                                 bool Merge) {
  // A merge copies by position and refuses a result of other fields; a replacing load takes
  // whatever fields the result has, so what it brought is recorded.
  const bool whole = SameFieldNames(Query.DataSet(), *lumTemp);
  const std::set<int32_t> kept = Merge ? TempKeys() : std::set<int32_t>();
  app::FillMemTableFromQuery(*lumTemp, Query, Statement, Merge, false);
  if (!Merge) tempHoldsRegisterRows_ = whole;
  RememberTempRows(kept);
}

void TCheckModule::RememberTempRows(const std::set<int32_t>& Kept) {
  tempLoaded_.Remember(*lumTempClone1, Kept);
}

std::set<int32_t> TCheckModule::TempKeys() {
  return app::TLoadedRows::Keys(*lumTempClone1);
}

// --- Columns ---

void TCheckModule::AggregateTempField(const std::string& Aggregate, const std::string& Field,
                                      std::string& Text) {
  const std::string sql =
      "select " + Aggregate + " (" + Field + ") from lumTempClone1 where " + Field + " <> 0";
  // A failed statement is answered here; the error state its exception leaves would close the
  // program, so it is put back as it was.
  const bool errorBefore = general::ErrorFlag;
  try {
    if (!app::open_query(*DataSetQuery1, sql)) return;
    TDataSet& query = *DataSetQuery1;
    TField* value = query.Fields()[0];
    std::string text = Aggregate + " = ";
    if (Aggregate == "Avg" && general::WorkFlag2) {
      text +=
          FloatToStrF(general::RoundToPlaces(2, value->AsFloat()).ToDouble(), ffCurrency, 15, 2);
    } else {
      if (general::WorkFlag2 && Aggregate != "Count") text += "$";
      text += value->AsString();
    }
    general::ClipboardSetText(value->AsString());
    query.Close();
    Text = text;
  } catch (const std::exception&) {
    general::ErrorFlag = errorBefore;
    DataSetQuery1->Close();
    Text = "Non-numeric field!";
  }
}

void TCheckModule::ReplaceTempColumn(const std::string& Field) {
  TDataSet& temp = *lumTemp;
  TField* column = temp.FindField(Field);
  if (column == nullptr || column->Index() == 0) return;
  const Variant value = column->Value();
  const bool reposition = lumTemp->AutoReposition();
  temp.DisableControls();
  app::TFinally restore([&] {
    if (app::IsEditing(temp)) temp.Cancel();
    lumTemp->SetAutoReposition(reposition);
    temp.First();
    temp.Refresh();
    temp.EnableControls();
  });
  lumTemp->SetAutoReposition(false);
  for (bool more = app::FirstRecord(temp); more; more = app::NextRecord(temp)) {
    temp.Edit();
    column->SetValue(value);
    temp.Post();
  }
}

void TCheckModule::UpdateFromTemp(bool Future) {
  app::TStoreTable* target = Future ? StoreAdvance.get() : StoreChecks.get();
  CurrentTable = target;
  CurrentIsStored = true;
  // Rows loaded from a result of other fields would clear the register fields they lack.
  if (!tempHoldsRegisterRows_) return;
  // Only the fields changed in the work table are written, each row locked and read afresh;
  // a row changed elsewhere in those fields, or held locked, leaves the table as it was.
  try {
    StartPosting();
    app::CopyMemTableToTable(*lumTemp, *target, true, 1, &tempLoaded_);
    CommitPosting();
  } catch (...) {
    RollBackPosting();
    throw;
  }
  target->FlushBuffers();
}

// --- Temp ---

void TCheckModule::SaveTempTable() {
  if (!app::EmptyTableClosed(*StoreTemp)) {
    throw EDatabaseError("The table Temp could not be emptied");
  }
  if (!StoreTemp->Active()) StoreTemp->Open();
  app::CopyMemTableToTable(*lumTemp, *StoreTemp, false, 0);
}

void TCheckModule::SaveTempTableAs(const std::string& FileName) {
  SaveTempTable();
  app::FirstRecord(*StoreTemp);
  const TTableFile file = TableFileOf(FileName);
  // Temp itself already holds the rows; a copy onto itself would destroy them.
  if (SameText(file.Name, "Temp") && SameDirectory(file.Directory, StoreDatabase1->Directory())) {
    return;
  }
  StoreTemp->CopyTable(file.Directory, file.Name);
}

void TCheckModule::RestoreTempTableFrom(const std::string& FileName) {
  const TTableFile file = TableFileOf(FileName);
  const bool own =
      SameText(file.Name, "Temp") && SameDirectory(file.Directory, StoreDatabase1->Directory());
  auto backToTemp = [this] {
    StoreTemp->Close();
    StoreTemp->SetDatabaseName("Dozavodir");
    StoreTemp->SetTableName("Temp");
  };
  try {
    StoreTemp->Close();
    if (!own) {
      StoreTemp->SetDatabaseName(file.Directory);
      StoreTemp->SetTableName(file.Name);
      // A table of other fields would replace Temp with rows the work table cannot hold.
      CheckStoredTableFields(*StoreTemp, StoredTableLayout("Temp"));
      StoreTemp->CopyTable(StoreDatabase1->Directory(), "Temp");
    }
    backToTemp();
    StoreTemp->Open();
    LoadTempFromTempTable();
  } catch (...) {
    backToTemp();
    // Temp stays usable for the next save when its own files are sound.
    try {
      StoreTemp->Open();
    } catch (const std::exception&) {
      // The failure below is the one reported.
    }
    throw;
  }
}

void TCheckModule::LoadTempFromTempTable() {
  app::LoadMemTableFromTable(*lumTemp, *StoreTemp);
  tempHoldsRegisterRows_ = true;
  // The saved rows are what a write-back compares with: the register may have moved on since.
  RememberTempRows();
}

// --- Export and clipboard ---

bool TCheckModule::WriteTempCsv(const std::string& FileName) {
  general::TMyStringList& list = *general::PrintList;
  TDataSet& temp = *lumTemp;
  list.ClearStrings();
  list.Add("Date\tPaid_to_from\tSpent\tDeposit\tComments\tBudget");
  app::SetBusyState(temp, false, true);
  app::TFinally restore([&] {
    app::FirstRecord(temp);
    app::SetBusyState(temp, true, true);
    list.ClearStrings();
  });
  for (bool more = app::FirstRecord(temp); more; more = app::NextRecord(temp)) {
    list.Add(
        temp.FieldByName("Dates")->AsString() + "\t" + temp.FieldByName("PaidToFm")->AsString() +
        "\t" + Formatted(" %6.2f", FieldAmount(temp, "Withd")) + "\t" +
        Formatted(" %6.2f", FieldAmount(temp, "Dep")) + "\t" +
        temp.FieldByName("Comments")->AsString() + "\t" + temp.FieldByName("Budget")->AsString());
  }
  return list.SaveWithBackup(FileName);
}

void TCheckModule::CopyTempRecordLine() {
  general::WorkText = RecordLine(*lumTemp);
  general::ClipboardSetText(general::WorkText);
}

void TCheckModule::CopyRegisterRecordLine() {
  general::WorkText = RecordLine(*StoreChecks);
  general::ClipboardSetText(general::WorkText);
}

// --- Register ---

void TCheckModule::OpenRegisterAtAccount() {
  TDataSet& chFi = *StoreChFi;
  Trans.Bank = chFi.FieldByName("Bank")->AsString();
  Trans.Account = chFi.FieldByName("Account")->AsString();
  SelectTable(2, true);
  if (StoreChecks->FindKey({Variant(Trans.Bank), Variant(Trans.Account)})) {
    RegisterRecNo = StoreChecks->FieldByName("RecNo")->AsInteger();
    general::AppIni->WriteInteger(kSection, "rec_no", RegisterRecNo);
  }
}

// --- Dialing and currencies ---

bool TCheckModule::DialPayee() {
  app::PostIfEditing(*StorePaidTo);
  general::WorkText = StorePaidTo->FieldByName("PhoneNumber")->AsString();
  return phone_.ComposeForDial(true);
}

bool TCheckModule::DialAccount(bool Rewards) {
  TDataSet& chFi = *StoreChFi;
  general::WorkText = chFi.FieldByName(Rewards ? "RewardsPhone" : "PhoneNumber")->AsString();
  if (general::WorkText.size() <= 3) return false;
  if (general::WorkText[0] == '0') general::WorkText.erase(0, 1);
  phone_.ComposePrefix(general::WorkText, true);
  Trans.AccNo = chFi.FieldByName("AccNo")->AsString();
  Trans.AccountComment = chFi.FieldByName("Comment")->AsString();
  Trans.Pound = chFi.FieldByName("Pound")->AsBoolean();
  // The account's country becomes the current one, whose dialing prefix the dial window
  // offers; the number itself is dialed as the prefixes above made it.
  const std::string country = chFi.FieldByName("CountryCode")->AsString();
  if (!general::IsBlank(country)) {
    phone_.SetCountryCode(country);
    std::string prefix;
    phone_.CountryPrefix(prefix);
  }
  phone_.HangUp();
  return true;
}

bool TCheckModule::AddCountryCurrency() {
  TDataSet* countries = phone_.CountryTable();
  if (countries == nullptr || countries->IsEmpty()) return false;
  const std::string name = countries->FieldByName("CountryName")->AsString();
  const std::string code = countries->FieldByName("CountryCode")->AsString();
  phone_.SetCountryName(name);
  phone_.SetCountryCode(code);
  std::string answer;
  // The box takes one character, the currency's letter: a longer answer is never cut to its
  // first character unseen.
  if (!general::InputNonBlank("Add country " + name, "Give unique currency character", answer,
                              StoreCurency->FieldByName("Currency")->Size())) {
    return false;
  }
  const std::string letter = Trim(answer).substr(0, 1);
  TDataSet& curency = *StoreCurency;
  app::TFinally primary([this] { StoreCurency->SetIndexName(""); });
  StoreCurency->SetIndexName("");
  if (StoreCurency->FindKey({Variant(letter)})) {
    general::LogAndShowError(letter + " is already present in the currency table");
    return false;
  }
  // The country's name and dialing code are looked up by its code, so only the code is kept.
  StoreCurency->SetIndexName("CountryCodex");
  if (StoreCurency->FindKey({Variant(code)})) {
    general::ShowInfo(name + " is already present in the currency table");
    return false;
  }
  curency.Append();
  curency.FieldByName("Currency")->SetAsString(letter);
  curency.FieldByName("CountryCode")->SetAsString(code);
  curency.FieldByName("NDate")->SetAsInteger(0);
  curency.Post();
  host_.ShowStatus(name + " added");
  general::BeepUnlessQuiet();
  return true;
}

void TCheckModule::CheckUtilityCharges() {
  TDataSet& posted =
      Trans.Future ? static_cast<TDataSet&>(*StoreAdvance) : static_cast<TDataSet&>(*StoreChecks);
  app::CheckUtilityCharges(app::ReadUtilityBill(posted));
}

}  // namespace finance
