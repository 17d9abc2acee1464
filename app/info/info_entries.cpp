// Entries of the information store: the dialog record, the header line, the word wrap, adding
// lines and keys, changing keys, dates and flags over a scope, deleting keys and lines, and
// moving a line to the first place.
#include <exception>
#include <string>

#include "app/common/finally.h"
#include "app/info/info_module.h"
#include "general/date_utils.h"
#include "general/general_error.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace app {

namespace {

std::string BoolWord(bool Value) {
  return Value ? "True" : "False";
}

// The text padded with blanks to Width; a longer text is kept whole.
std::string Padded(std::string Text, int Width) {
  general::PadRight(Text, Width);
  return Text;
}

// Runs Work in one transaction of Database: committed when it returns, rolled back when it
// raises (the failure passes on).
template <typename TWork>
void InTransaction(tablestore::TStoreDatabase& Database, TWork&& Work) {
  Database.StartTransaction();
  try {
    Work();
  } catch (...) {
    Database.Rollback();
    throw;
  }
  Database.Commit();
}

// A header line of a key change that cannot be found: the change is rolled back and reported.
// Not one of the common library's errors, whose creation marks the program for closing.
class EHeaderNotFound : public std::exception {};

}  // namespace

// ---- The dialog record ---------------------------------------------------------------------

void TInfoModule::PrepareEntryRecord(bool UseRememberedDate) {
  SetDataSetBusy(*info_, false);
  TFinally done([this] { SetDataSetBusy(*info_, true); });
  ReadCurrentKeys();
  bool any = !info_->IsEmpty();
  general::WorkDate = UseRememberedDate ? state_.RememberedDate
                      : any             ? info_->FieldByName("Dates")->AsDateTime()
                                        : 0;
  state_.WorkRead = any && info_->FieldByName("IRead")->AsBoolean();
  state_.WorkOwn = any && info_->FieldByName("IOwn")->AsBoolean();
  TlumMemTable& record = *lumTempInfo_;
  EmptyMemTable(record);
  record.Append();
  if (state_.L1) record.FieldByName("Key1")->SetAsString(state_.K1);
  if (state_.L2) record.FieldByName("Key2")->SetAsString(state_.K2);
  if (state_.L3) record.FieldByName("Key3")->SetAsString(state_.K3);
  record.FieldByName("Dates")->SetAsDateTime(general::WorkDate);
  record.FieldByName("IRead")->SetAsBoolean(state_.WorkRead);
  record.FieldByName("IOwn")->SetAsBoolean(state_.WorkOwn);
  record.Post();
}

void TInfoModule::TakeChangeRecord() {
  TlumMemTable& record = *lumTempInfo_;
  if (!record.Active()) record.Open();
  state_.K1 = record.FieldByName("Key1")->AsString();
  state_.K2 = record.FieldByName("Key2")->AsString();
  state_.K3 = record.FieldByName("Key3")->AsString();
  TField* dates = record.FieldByName("Dates");
  general::WorkDate = dates->IsNull() || dates->AsDateTime() == 0 ? Date() : dates->AsDateTime();
  state_.WorkRead = record.FieldByName("IRead")->AsBoolean();
  state_.WorkOwn = record.FieldByName("IOwn")->AsBoolean();
}

void TInfoModule::TakeAddRecord() {
  TakeChangeRecord();
  state_.PendingRichText = lumTempInfo_->FieldByName("RichMemo")->AsString();
  lumTempInfo_->EmptyTable();
}

void TInfoModule::EditPathRow(const std::string& Cross1, const std::string& Cross2,
                              const std::string& Cross3, bool Retarget) {
  TStoreTable& ukey3 = *ukey3_;
  const bool found = ukey3.FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
  if (found) {
    ukey3.Edit();
  } else {
    ukey3.Append();
  }
  if (!found || Retarget) {
    ukey3.FieldByName("Key1")->SetAsString(state_.K1);
    ukey3.FieldByName("Key2")->SetAsString(state_.K2);
    ukey3.FieldByName("Key3")->SetAsString(state_.K3);
    ukey3.FieldByName("Cross1")->SetAsString(Cross1);
    ukey3.FieldByName("Cross2")->SetAsString(Cross2);
    ukey3.FieldByName("Cross3")->SetAsString(Cross3);
  }
  ukey3.FieldByName("IRead")->SetAsBoolean(state_.WorkRead);
  ukey3.FieldByName("IOwn")->SetAsBoolean(state_.WorkOwn);
  ukey3.FieldByName("Dates")->SetAsDateTime(general::WorkDate);
}

void TInfoModule::PostPathRow(const std::string& Cross1, const std::string& Cross2,
                              const std::string& Cross3, bool Retarget,
                              const std::string& Country) {
  TStoreTable& ukey3 = *ukey3_;
  // A path another copy of the program added since it was looked for is refused as a duplicate:
  // it is looked for again and taken over.
  for (int attempt = 1;; ++attempt) {
    EditPathRow(Cross1, Cross2, Cross3, Retarget);
    if (!Country.empty()) ukey3.FieldByName("CountryCode")->SetAsString(Country);
    try {
      ukey3.Post();
      return;
    } catch (const tablestore::EStoreEngineError& Error) {
      if (Error.ErrorCode() != tablestore::STORE_KEYVIOL || attempt == 2) throw;
      ukey3.Cancel();
    }
  }
}

// ---- Lines ---------------------------------------------------------------------------------

std::string TInfoModule::HeaderLineText() {
  return Padded(state_.K3, 20) + " " + Padded(state_.K2, 20) + " " + Padded(state_.K1, 19) + " " +
         DateToStr(general::WorkDate) + " " + (state_.WorkRead ? "R" : "N") + " " +
         (state_.WorkOwn ? "O" : "D");
}

bool TInfoModule::HighestLine(int& Line) {
  TStoreQuery& lines = *storeQueryAddKeys_;
  lines.Close();
  lines.ParamByName("key1")->SetAsString(state_.K1);
  lines.ParamByName("key2")->SetAsString(state_.K2);
  lines.ParamByName("key3")->SetAsString(state_.K3);
  lines.Open();
  const bool exists = !lines.IsEmpty();
  if (exists) Line = lines.FieldByName("LineNo")->AsInteger();
  lines.Close();
  return exists;
}

void TInfoModule::AppendInfoLine(const std::string& Piece) {
  TStoreTable& info = *info_;
  // Each refused post means another copy of the program added to the entry since its lines
  // were counted; a few of them in a row leave the failure to the caller rather than looping.
  constexpr int kAttempts = 10;
  for (int attempt = 1;; ++attempt) {
    std::string text = state_.LineCounter == 0 ? HeaderLineText() : Trim(Piece);
    if (static_cast<int>(text.size()) > state_.LineWidth) text.resize(state_.LineWidth);
    info.Append();
    info.FieldByName("Key1")->SetAsString(state_.K1);
    info.FieldByName("Key2")->SetAsString(state_.K2);
    info.FieldByName("Key3")->SetAsString(state_.K3);
    info.FieldByName("LineNo")->SetAsInteger(state_.LineCounter);
    info.FieldByName("Text_")->SetAsString(text);
    if (!state_.PendingRichText.empty()) {
      info.FieldByName("Memo")->SetAsString(state_.PendingRichText);
    }
    info.FieldByName("Dates")->SetAsDateTime(general::WorkDate);
    info.FieldByName("IRead")->SetAsBoolean(state_.WorkRead);
    info.FieldByName("IOwn")->SetAsBoolean(state_.WorkOwn);
    try {
      info.Post();
    } catch (const tablestore::EStoreEngineError& Error) {
      if (Error.ErrorCode() != tablestore::STORE_KEYVIOL || attempt == kAttempts) throw;
      info.Cancel();
      // The header another copy wrote meanwhile heads the entry; a text line comes after the
      // lines the other copy added.
      if (state_.LineCounter == 0) return;
      int highest = 0;
      HighestLine(highest);
      state_.LineCounter = highest + 1;
      continue;
    }
    state_.PendingRichText.clear();
    state_.RememberedDate = general::WorkDate;
    return;
  }
}

void TInfoModule::WrapTextLines() {
  const size_t width = static_cast<size_t>(state_.LineWidth);
  std::string rest = Trim(state_.TextToAdd);
  auto append = [this](const std::string& Piece) {
    ++state_.LineCounter;
    AppendInfoLine(Piece);
  };
  while (!general::IsBlank(rest)) {
    if (rest.size() <= width) {
      append(rest);
      return;
    }
    // The last blank within the first Width characters ends the line.
    size_t blank = rest.rfind(' ', width - 1);
    if (blank == std::string::npos) break;
    if (blank > 0) append(rest.substr(0, blank));
    rest.erase(0, blank + 1);
  }
  // A word longer than a line: the rest is cut every Width characters.
  while (!general::IsBlank(rest)) {
    append(rest.substr(0, width));
    rest.erase(0, std::min(width, rest.size()));
  }
}

void TInfoModule::AddKeyText() {
  TakeAddRecord();
  if (state_.K1.empty() || state_.K2.empty() || state_.K3.empty()) return;
  // The highest line of the entry, when it exists.
  state_.LineCounter = 0;
  const bool exists = HighestLine(state_.LineCounter);
  // The entry's own path.
  PostPathRow(state_.K1, state_.K2, state_.K3, true, CountryCode());
  // The header of a new entry, then the text.
  SetDataSetBusy(*info_, false);
  TFinally done([this] {
    info_->Refresh();
    info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
    SetDataSetBusy(*info_, true);
  });
  if (!exists) AppendInfoLine("");
  // The text as the lines hold it: control characters (line ends, tabs) become blanks and runs
  // of blanks one blank, whatever the window handed over.
  general::CleanText(state_.TextToAdd);
  if (!general::IsBlank(state_.TextToAdd)) WrapTextLines();
}

// ---- Changing keys -------------------------------------------------------------------------

std::string TInfoModule::ScopeCondition(const std::string& Prefix, const std::string& Q1,
                                        const std::string& Q2, const std::string& Q3) {
  std::string text = " where " + Prefix + "1 = " + Q1;
  if (state_.L2) text += " and " + Prefix + "2 = " + Q2;
  if (state_.L3) text += " and " + Prefix + "3 = " + Q3;
  return text;
}

void TInfoModule::ChangeKeys() {
  if (!state_.L1) return;
  general::SetSqlWaitCursor(false);
  if (!state_.L2) state_.L3 = false;
  // A renamed level must keep a key: an empty one could never be listed or chosen again.
  TlumMemTable& record = *lumTempInfo_;
  const int renamed = !state_.L2 ? 1 : state_.L3 ? 3 : 2;
  for (int i = 1; i <= renamed; ++i) {
    const std::string name = "Key" + std::to_string(i);
    if (!record.Active() || record.IsEmpty() ||
        Trim(record.FieldByName(name)->AsString()).empty()) {
      general::LogAndShowError("The new " + name + " is empty! Nothing was changed.");
      return;
    }
  }
  state_.P1 = state_.K1;
  state_.P2 = state_.K2;
  state_.P3 = state_.K3;
  TakeChangeRecord();
  const std::string o1 = QuotedStr(state_.P1), o2 = QuotedStr(state_.P2), o3 = QuotedStr(state_.P3);
  const std::string n1 = QuotedStr(state_.K1), n2 = QuotedStr(state_.K2), n3 = QuotedStr(state_.K3);
  const std::string d = general::DateSqlLiteral(general::WorkDate);
  const std::string r = BoolWord(state_.WorkRead);
  const std::string w = BoolWord(state_.WorkOwn);
  const std::string cc =
      CountryCode().empty() ? std::string() : ", CountryCode = " + QuotedStr(CountryCode());
  auto scope = [&](const std::string& Prefix) {
    if (!state_.L2) return " " + Prefix + "1 = " + n1 + " where " + Prefix + "1 = " + o1;
    if (state_.L3) {
      return " " + Prefix + "1 = " + n1 + ", " + Prefix + "2 = " + n2 + ", " + Prefix +
             "3 = " + n3 + " where " + Prefix + "1 = " + o1 + " and " + Prefix + "2 = " + o2 +
             " and " + Prefix + "3 = " + o3;
    }
    return " " + Prefix + "1 = " + n1 + ", " + Prefix + "2 = " + n2 + " where " + Prefix +
           "1 = " + o1 + " and " + Prefix + "2 = " + o2;
  };
  std::string headers = "select * from Info where LineNo = 0 and Key1 = " + n1;
  if (state_.L2) headers += " and Key2 = " + n2;
  if (state_.L3) headers += " and Key3 = " + n3;

  // The headers are rewritten also where the Info filter hides them.
  ClearTableFilter(*info_);
  std::string lostPath;
  try {
    InTransaction(*database_, [&] {
      exec_query(*storeQuery1_, "update Ukey3 set IRead = " + r + ", IOwn = " + w + cc +
                                    ", Dates = " + d + ", " + scope("Key"));
      exec_query(*storeQuery1_, "update Ukey3 set IRead = " + r + cc + ",IOwn = " + w +
                                    ",Dates = " + d + ", " + scope("Cross"));
      std::string info = "update Info set IRead = " + r + ", IOwn = " + w;
      if (state_.L3) info += ", Dates = " + d;
      exec_query(*storeQuery1_, info + "," + scope("Key"));
      // The header lines under the new path take the new keys.
      std::vector<std::vector<std::string>> paths;
      TStoreQuery& query = *storeQuery1_;
      if (open_query(query, headers)) {
        for (bool more = FirstRecord(query); more; more = NextRecord(query)) {
          paths.push_back({query.FieldByName("Key1")->AsString(),
                           query.FieldByName("Key2")->AsString(),
                           query.FieldByName("Key3")->AsString()});
        }
        query.Close();
      }
      for (const auto& path : paths) {
        state_.K1 = path[0];
        state_.K2 = path[1];
        state_.K3 = path[2];
        if (!info_->FindKey({Variant(path[0]), Variant(path[1]), Variant(path[2])})) {
          lostPath = path[2] + "; " + path[1] + "; " + path[0];
          throw EHeaderNotFound();
        }
        general::WorkDate = info_->FieldByName("Dates")->AsDateTime();
        state_.WorkRead = info_->FieldByName("IRead")->AsBoolean();
        state_.WorkOwn = info_->FieldByName("IOwn")->AsBoolean();
        info_->Edit();
        info_->FieldByName("Text_")->SetAsString(
            HeaderLineText().substr(0, static_cast<size_t>(state_.LineWidth)));
        info_->Post();
      }
    });
  } catch (const std::exception& Error) {
    // Nothing of the change stays: the old path is current again.
    if (info_->State() == dsEdit || info_->State() == dsInsert) info_->Cancel();
    state_.K1 = state_.P1;
    state_.K2 = state_.P2;
    state_.K3 = state_.P3;
    SetInfoFilter();
    info_->Refresh();
    PositionOnKeys();
    if (dynamic_cast<const EHeaderNotFound*>(&Error) == nullptr) throw;
    general::LogAndShowError("Keys not changed, a header line was not found: " + lostPath);
    return;
  }
  if (state_.L3) state_.RememberedDate = general::WorkDate;
  SetInfoFilter();
  if (!state_.L2) state_.K2.clear();
  if (!state_.L3) state_.K3.clear();
  info_->FlushBuffers();
  ukey3_->FlushBuffers();
  info_->Refresh();
  PositionOnKeys();
}

// ---- Deleting ------------------------------------------------------------------------------

void TInfoModule::DeleteKey() {
  if (!state_.L1) {
    if (general::Confirm("Emptying all the tables?") &&
        general::Confirm("All the tables will be emptied! Be sure you have a backup!")) {
      EmptyTableClosed(*ukey3_);
      EmptyTableClosed(*phone_);
      EmptyTableClosed(*info_);
    }
    return;
  }
  if (!general::Confirm("Deleting " + ScopeText())) return;
  general::SetSqlWaitCursor(false);
  SetDataSetBusy(*info_, false);
  TFinally done([this] {
    SetDataSetBusy(*info_, true);
    general::SetHourglass(true);
  });
  if (!state_.L2) state_.L3 = false;
  state_.P1 = state_.K1;
  state_.P2 = state_.K2;
  state_.P3 = state_.K3;
  const std::string o1 = QuotedStr(state_.P1), o2 = QuotedStr(state_.P2), o3 = QuotedStr(state_.P3);
  InTransaction(*database_, [&] {
    exec_query(*storeQuery1_, "delete from Ukey3 " + ScopeCondition("Key", o1, o2, o3));
    exec_query(*storeQuery1_, "delete from Ukey3 " + ScopeCondition("Cross", o1, o2, o3));
    exec_query(*storeQuery1_, "delete from Info" + ScopeCondition("Key", o1, o2, o3));
  });
  if (!state_.L2) state_.K2.clear();
  if (!state_.L3) state_.K3.clear();
  info_->Refresh();
  PositionOnKeys();
}

void TInfoModule::DeleteLines(bool Rest) {
  ReadCurrentKeys();
  SetDataSetBusy(*info_, false);
  try {
    if (!info_->IsEmpty()) {
      int last = info_->FieldByName("LineNo")->AsInteger();
      info_->Delete();
      // After a deletion the next record is current, or the previous one at the end: only
      // lines of the same entry numbered after the last one deleted go.
      while (Rest && !info_->IsEmpty() && !info_->Eof()) {
        int line = info_->FieldByName("LineNo")->AsInteger();
        if (line <= last || info_->FieldByName("Key1")->AsString() != state_.K1 ||
            info_->FieldByName("Key2")->AsString() != state_.K2 ||
            info_->FieldByName("Key3")->AsString() != state_.K3) {
          break;
        }
        last = line;
        info_->Delete();
      }
    }
  } catch (...) {
    // A line that cannot be deleted (held by another user) ends the table work as well.
    SetDataSetBusy(*info_, true);
    general::SetHourglass(true);
    throw;
  }
  RenumberFirstLine();
}

void TInfoModule::DeleteLine() {
  DeleteLines(false);
}

void TInfoModule::DeleteRestOfEntry() {
  DeleteLines(true);
}

void TInfoModule::RenumberFirstLine() {
  TFinally done([this] {
    SetDataSetBusy(*info_, true);
    general::SetHourglass(true);
  });
  const int lowest = QueryScalar(
      *storeQuery1_, "select LineNo from Info where Key1 = " + QuotedStr(state_.K1) +
                         " and Key2 = " + QuotedStr(state_.K2) +
                         " and Key3 = " + QuotedStr(state_.K3) + " and LineNo > 0 order by LineNo");
  if (lowest > 1 && info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3),
                                    Variant(lowest)})) {
    SetLineNumber(1);
  }
  info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
}

void TInfoModule::MakeFirstLine() {
  const int n = state_.LineCounter;
  if (n < 2 || info_->IsEmpty()) return;
  SetDataSetBusy(*info_, false);
  TFinally done([this] {
    info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
    SetDataSetBusy(*info_, true);
    general::SetHourglass(true);
  });
  ReadCurrentKeys();
  ClearTableFilter(*info_);
  if (!info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3), Variant(n)})) {
    return;
  }
  auto line = [this](int Number) {
    return info_->FindKey(
        {Variant(state_.K1), Variant(state_.K2), Variant(state_.K3), Variant(Number)});
  };
  // The lines are renumbered together or not at all: no line is left numbered -1.
  InTransaction(*database_, [&] {
    SetLineNumber(-1);
    for (int m = n - 1; m >= 1; --m) {
      if (line(m)) SetLineNumber(m + 1);
    }
    if (line(-1)) SetLineNumber(1);
  });
}

void TInfoModule::SetLineNumber(int Number) {
  info_->Edit();
  info_->FieldByName("LineNo")->SetAsInteger(Number);
  info_->Post();
}

}  // namespace app
