// The SQL box of the main window: statements typed or built from the Query menu run on the
// register query (the Checks work area) or the information query (the Info work area); a
// SELECT with rows is remembered in its saved-query file and shown in its query window, or
// copied into the finance work table.
//
// A statement the user mistyped is the user's to correct: its error is shown and the global
// error flag cleared again, so that the program does not close over it.
#include <cctype>

#include "app/common/my_db_tables.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/saved_queries.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/ui.h"

namespace app {

namespace {

// The text as an SQL string literal: in single quotes, each quote inside doubled.
std::string Quoted(const std::string& Text) {
  std::string out = "'";
  for (char c : Text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string LowerText(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

std::string UpperText(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Text;
}

std::string ErrorText(const std::exception& Error) {
  if (const auto* error = dynamic_cast<const Exception*>(&Error)) return error->Message();
  return Error.what();
}

// Clears the global error flag and ends the busy cursor with a beep, however the command ends;
// the cursor is left alone when something on the way has ended it already (the work-table
// window does, so that Temp beeps once).
class TSqlCommandEnd {
 public:
  TSqlCommandEnd() = default;
  ~TSqlCommandEnd() {
    general::ErrorFlag = false;
    if (!CursorEnded) general::SetHourglass(true);
  }
  TSqlCommandEnd(const TSqlCommandEnd&) = delete;
  TSqlCommandEnd& operator=(const TSqlCommandEnd&) = delete;

  bool CursorEnded = false;
};

}  // namespace

void TMainForm1::ShowSqlBox() {
  SQLGroupBox1.SetVisible(true);
  view_.FocusSqlBox();
}

void TMainForm1::NewQuery1Click() {
  NewQuery1->SetChecked(true);
  Query4->SetChecked(false);
  Memo1.SetText("");
  ShowSqlBox();
}

void TMainForm1::Query4Click() {
  Query4->SetChecked(true);
  NewQuery1->SetChecked(false);
  Memo1.SetText("");
  ShowSqlBox();
}

void TMainForm1::OldQuery1Click() {
  OldQuery1->SetChecked(true);
  NewQuery1->SetChecked(true);
  ReadQuery();
  ShowSqlBox();
}

void TMainForm1::ReadQuery() {
  Memo1.SetText("");
  const general::TMemIniFile& ini = *general::AppIni;
  Memo1.SetText(Checks4->Checked() ? ini.ReadString("Query", "Query", "")
                                   : ini.ReadString("Query_Info", "Query_Info", ""));
}

void TMainForm1::ShowBuiltStatement(TMenuItem& Item, const std::string& Statement) {
  Item.SetChecked(true);
  Memo1.SetText("");
  Memo1.SetText(Statement);
  ShowSqlBox();
}

void TMainForm1::Charity1Click() {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  DecodeDate(Date(), year, month, day);
  ShowBuiltStatement(*Charity1, "select * from checks where budget = " + Quoted("charity") +
                                    " and extract(year from dates) >= " + std::to_string(year - 1) +
                                    " order by paidtofm,dates desc");
}

void TMainForm1::Paidto1Click() {
  std::string payee;
  if (!Ui().InputQuery("Enter paidto for select * from %%", "paidtofm", payee)) {
    Paidto1->SetChecked(false);
    return;
  }
  ShowBuiltStatement(*Paidto1, "select * from checks where Upper(paidtofm) like " +
                                   Quoted("%" + UpperText(payee) + "%") + " order by dates desc");
}

void TMainForm1::Text1Click() {
  general::TMemIniFile& ini = *general::AppIni;
  std::string text = ini.ReadString("Query", "Text", "");
  if (!Ui().InputQuery("Enter text for search", "Previous key was", text)) {
    Text1->SetChecked(false);
    return;
  }
  ini.WriteString("Query", "Text", text);
  std::string search = " TEXTSEARCH(" + Quoted(text) + " in ";
  ShowBuiltStatement(*Text1, "select * from checks where" + search + "Comments) or " + search +
                                 "Comment2) or" + search + "PaidToFm) or " + search + "Memo)" +
                                 " order by dates desc");
}

void TMainForm1::Enter1Click() {
  memoWantsReturns_ = general::ToggleMenuItem(*Enter1);
  general::AppIni->WriteBool("Query", "Enter", memoWantsReturns_);
}

void TMainForm1::DoReturn() {
  memoWantsReturns_ = !memoWantsReturns_;
  Return1.SetCaption(memoWantsReturns_ ? "No Return" : "Return");
  Return1.SetHint(memoWantsReturns_ ? "Enter key enters a return" : "Enter key runs the query");
}

void TMainForm1::copy_to_clipboard() {
  general::WorkText = Memo1.Text();
  if (general::IsBlank(general::WorkText)) return;
  general::ClipboardSetText(Memo1.Text());
  general::CleanText(general::WorkText);
  if (Checks4->Checked()) {
    general::AppIni->WriteString("Query", "Query", general::WorkText);
  } else {
    general::AppIni->WriteString("Query_Info", "Query_Info", general::WorkText);
  }
}

void TMainForm1::CancelSQL() {
  copy_to_clipboard();
  general::WorkText.clear();
  SQLGroupBox1.SetVisible(false);
}

void TMainForm1::OpenButtonClick() {
  RunSelect(false);
}

void TMainForm1::TempButton1Click() {
  RunSelect(true);
}

void TMainForm1::RunSelect(bool Temp) {
  SQLGroupBox1.SetVisible(false);
  copy_to_clipboard();
  std::string statement = general::WorkText;
  if (general::IsBlank(statement)) return;
  TSqlCommandEnd end;
  std::string::size_type blank = statement.find(' ');
  if (blank != std::string::npos && LowerText(statement.substr(0, blank)) != "select") {
    general::LogAndShowError("Use exec for " + statement);
    return;
  }
  general::SetHourglass(false);
  bool registerMode =
      NewQuery1->Checked() || Charity1->Checked() || Paidto1->Checked() || Text1->Checked();
  if (registerMode && finance_) {
    end.CursorEnded = RunRegisterSelect(statement, Temp);
  } else if (Query4->Checked() && info_) {
    RunInfoSelect(statement);
  }
}

bool TMainForm1::RunRegisterSelect(const std::string& Statement, bool Temp) {
  bool rows = false;
  try {
    rows = open_query(finance_->RegisterQuery(), Statement);
  } catch (const std::exception& Error) {
    // The engine's own words say what is wrong (and where, for a statement it cannot read).
    // The status panel cuts a long line at its edge, so the reason is also shown whole.
    const std::string cause = QueryErrorCause(Error);
    ShowStatus("Error in query: " + Statement + ": " + cause);
    general::ShowError("Error in query: " + Statement + "\r" + cause);
    return false;
  }
  SetStatusText(1, "");
  CopytoTemp1->SetEnabled(rows);
  Query2->SetEnabled(rows);
  AppendtoTemp1->SetEnabled(rows && !finance_->WorkTable().IsEmpty());
  if (!rows) {
    ShowStatus("Empty query: " + Statement);
    return false;
  }
  general::AppendUniqueLine(Statement, checkQueryFile_, true);
  if (!Temp) {
    Query2Click();
    return false;
  }
  CopytoTemp1Click();
  return true;
}

void TMainForm1::RunInfoSelect(const std::string& Statement) {
  if (!open_query(info_->InfoQuery(), Statement)) {
    general::LogAndShowError("Empty query: " + Statement);
    return;
  }
  general::AppendUniqueLine(Statement, infoQueryFile_, true);
  ViewInfoQuery();
}

void TMainForm1::ExecButtonClick() {
  SQLGroupBox1.SetVisible(false);
  copy_to_clipboard();
  std::string statement = general::WorkText;
  if (general::IsBlank(statement)) return;
  TSqlCommandEnd end;
  IStoreQuery* query = nullptr;
  const std::string* file = nullptr;
  if (Checks4->Checked() && finance_) {
    query = &finance_->RegisterQuery();
    file = &checkQueryFile_;
  } else if (Query4->Checked() && info_) {
    query = &info_->InfoQuery();
    file = &infoQueryFile_;
  }
  if (query == nullptr) return;
  try {
    if (ConfirmAndExec(*query, statement)) general::AppendUniqueLine(statement, *file, true);
  } catch (const std::exception& Error) {
    general::LogAndShowError(ErrorText(Error));
  }
}

void TMainForm1::FillTemp(TMenuItem& Item, bool Merge) {
  Item.SetChecked(true);
  if (!finance_) return;
  IStoreQuery& query = finance_->RegisterQuery();
  std::string statement = query.SQL().Text();
  general::CleanText(statement);
  finance_->SetWorkStatement(statement);
  finance_->FillWorkTable(query, statement, Merge);
  Temp1Click(false);
}

void TMainForm1::CopytoTemp1Click() {
  FillTemp(*CopytoTemp1, false);
}

void TMainForm1::AppendtoTemp1Click() {
  FillTemp(*AppendtoTemp1, true);
}

void TMainForm1::ViewSavedQueries(TMenuItem& Item, const std::string& Heading,
                                  const std::string& File) {
  Item.SetChecked(true);
  ITextViewer* viewer = modules_.TextViewer ? modules_.TextViewer(true) : nullptr;
  if (viewer != nullptr) viewer->ShowSavedQueries("Select a query", Heading, File);
}

void TMainForm1::ViewSaved1Click() {
  ViewSavedQueries(*ViewSaved1, "Queries for Checks", checkQueryFile_);
}

void TMainForm1::ViewInfoSaved1Click() {
  ViewSavedQueries(*ViewInfoSaved1, "Queries for Info", infoQueryFile_);
}

void TMainForm1::ViewInfoQuery() {
  if (OneWindow1->Checked()) CloseAllForms();
  bool rows = false;
  if (info_) {
    TDataSet& query = info_->InfoQuery().DataSet();
    if (query.Active() && query.IsEmpty()) query.Close();
    rows = query.Active();
  }
  ViewQuery1->SetChecked(rows);
  ViewQuery1->SetEnabled(true);
  if (rows && modules_.InfoQueryForm) ShowChildForm(modules_.InfoQueryForm());
  general::SetHourglass(true);
}

}  // namespace app
