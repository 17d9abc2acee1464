// The key lists of the information store (one key level at a time, all cross targets, the
// keyword search), the choice of a list entry, the way from a path through Ukey3 to its entry,
// the old-key memory, the group's country code and the cross keys.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "app/common/listings.h"
#include "app/info/info_module.h"
#include "general/date_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/datetime.h"

namespace app {

namespace {

// The same section name stands in info_module.cpp. Both files read and write keya1 to keya3 in it,
// so the two constants have to stay equal.
constexpr const char* kSection = "Info_section";
// First line of a key list, which stands for no particular key. ChooseListItem receives it as
// entry 0.
constexpr const char* kBlank = " BLANK";

}  // namespace

// Gives the filter options as an addition to an existing where clause, hence the " and" before
// each condition. It asks whether the Info table is filtered now, so a list is narrowed only while
// the grid is. With ReadOnly and OwnOnly set the result is "  and IRead = True and IOwn = True";
// without a filter it is a single space.
std::string TInfoModule::ListFilterText() {
  std::string text = " ";
  if (!info_->Filtered()) return text;
  if (state_.ReadOnly) text += " and IRead = True";
  if (state_.OwnOnly) text += " and IOwn = True";
  if (state_.DateFilter != 0) text += " and Dates >= " + general::DateSqlLiteral(state_.DateFilter);
  return text;
}

// Runs the statement in storeQuery1_ and turns its rows into list entries. KeyList starts with the
// blank line, so KeyList[n] belongs to ListRows[n - 1]. Columns limits what an entry shows, while
// ListRows keeps every field. When the query does not open, both lists stay as the caller left
// them. On success the query stays open until ChooseListItem or another statement closes it.
bool TInfoModule::FillKeyList(const std::string& Sql, int Columns) {
  if (!open_query(*storeQuery1_, Sql)) {
    general::LogAndShowError("Key not found! " + Sql);
    return false;
  }
  state_.KeyList = {kBlank};
  state_.ListRows.clear();
  TStoreQuery& query = *storeQuery1_;
  const int columns = std::min(Columns, query.FieldCount());
  for (bool more = FirstRecord(query); more; more = NextRecord(query)) {
    std::string entry;
    std::vector<std::string> row;
    for (int i = 0; i < query.FieldCount(); ++i) {
      row.push_back(query.Fields()[i]->AsString());
      if (i < columns) {
        entry += (i > 0 ? " " : "") + FieldText(query, i, 0, TListingForm::kStoreQuery);
      }
    }
    state_.KeyList.push_back(entry);
    state_.ListRows.push_back(std::move(row));
  }
  return true;
}

// Goes one key level deeper and lists the keys found there: level 1 needs no key, level 2 uses K1,
// level 3 uses K1 and K2. Each statement joins the keys of the paths with the keys of their
// targets, and the union drops what occurs in both.
bool TInfoModule::ListKeyLevel() {
  // Only the three key levels have a list of their own.
  if (state_.ListLevel >= 3) return false;
  ++state_.ListLevel;
  // FillKeyList does not touch the lists when its query fails, so they are reset here. Otherwise
  // the entries of the level above would remain under the new level number.
  state_.KeyList = {kBlank};
  state_.ListRows.clear();
  // QuotedStr doubles an apostrophe inside a key, so that a key such as it's stays one SQL
  // literal.
  const std::string q1 = QuotedStr(state_.K1);
  const std::string q2 = QuotedStr(state_.K2);
  std::string sql;
  switch (state_.ListLevel) {
    case 1:
      sql =
          "select distinct Cross1 from Ukey3 union select distinct Key1 from Ukey3 order by Cross1";
      break;
    case 2:
      sql = "select distinct Cross2 from Ukey3 where Cross1 = " + q1 +
            " union select distinct Key2 from Ukey3 where Key1 = " + q1 + " order by Cross2";
      break;
    default: {
      const std::string f = ListFilterText();
      // By date, the rows carry the date as a second column because the statement sorts by it.
      // Distinct then works on the pair, so a key with two dates gives two entries.
      if (state_.DateFind) {
        // A path found by its own keys lists its own Key3, which leads to its entry; a path
        // found by its target's keys lists the target's Key3.
        sql = "select distinct Key3, dates from Ukey3 where Key1 = " + q1 + " and Key2 = " + q2 +
              f + " union select distinct Cross3, dates from Ukey3 where Cross1 = " + q1 +
              " and Cross2 = " + q2 + f + " order by Dates desc";
      } else {
        // The filter text is added to both halves, since each select of a union has a where clause
        // of its own.
        sql = "select distinct Cross3 from Ukey3 where Cross1 = " + q1 + " and Cross2 = " + q2 + f +
              " union select distinct Key3 from Ukey3 where Key1 = " + q1 + " and Key2 = " + q2 +
              f + " order by Cross3";
      }
      break;
    }
  }
  // One column is shown: in the list by date the date stays in ListRows and out of the entry text.
  return FillKeyList(sql, 1);
}

// Lists the targets of all paths, whatever keys are chosen. Level 4 tells ChooseListItem that a
// row holds a whole path in the order Key3, Key1, Key2; the select has to keep that order.
bool TInfoModule::ListCrossKeys() {
  state_.ListLevel = 4;
  state_.KeyList = {kBlank};
  state_.ListRows.clear();
  bool found = FillKeyList(
      "select distinct Cross3,Cross1,Cross2 from Ukey3 order by Cross3,Cross1,Cross2", 3);
  if (found) general::SetSqlWaitCursor(true);
  return found;
}

// Builds one TEXTSEARCH condition for each word given in the work table and lists the matching
// Info paths. In "or" mode a filled AnyKey is searched for in all five columns; otherwise each
// field is searched for in its own column. Without a word no statement runs and the result is
// false.
bool TInfoModule::KeywordSearch() {
  state_.ListLevel = 4;
  TlumMemTable& keys = *lumTempKeys_;
  std::vector<std::string> words(5);
  if (keys.Active() && !keys.IsEmpty()) {
    std::string any = keys.FieldByName("AnyKey")->AsString();
    if (state_.KeywordOr && !any.empty()) {
      words.assign(5, any);
    } else {
      // The order has to match kColumns below, because words and columns are paired by index.
      words = {keys.FieldByName("Key1")->AsString(), keys.FieldByName("Key2")->AsString(),
               keys.FieldByName("Key3")->AsString(), keys.FieldByName("Text_")->AsString(),
               keys.FieldByName("Memo")->AsString()};
    }
  }
  // The bracket after each name closes the one opened by "TEXTSEARCH(" in the loop.
  static const char* const kColumns[] = {"Key1)", "Key2)", "Key3)", "Text_)", "Memo)"};
  std::string condition;
  for (int i = 0; i < 5; ++i) {
    if (words[i].empty()) continue;
    // Both connectives are four characters long, "or" by means of a second space. This lets the
    // erase below remove the first one without knowing which it was.
    condition += state_.KeywordOr ? "  or" : " and";
    condition += " TEXTSEARCH(" + QuotedStr(words[i]) + " in " + kColumns[i];
  }
  if (condition.empty()) return false;
  condition.erase(0, 4);
  const std::string sql =
      "select distinct Key3, Key1, Key2 from info where" + condition + " order by key3, key1, key2";
  if (!FillKeyList(sql, 3)) return false;
  general::SetSqlWaitCursor(true);
  return true;
}

// Takes entry N of the list into the key path. Entry 3 is row 2, because the blank line comes
// first. The blank entry 0 clears the flag of its level, which widens the scope ScopeText reports,
// and still takes the first row's key. An empty list refuses entry 0 too.
void TInfoModule::ChooseListItem(int N) {
  const int rows = static_cast<int>(state_.ListRows.size());
  const int row = N >= 1 ? N - 1 : 0;
  if (N < 0 || row >= rows) {
    general::LogAndShowError("No such entry in the key list: " + std::to_string(N));
    return;
  }
  const int level = state_.ListLevel;
  if (N == 0) {
    if (level == 1) state_.L1 = false;
    if (level == 2) state_.L2 = false;
    if (level == 3) state_.L3 = false;
  }
  const std::vector<std::string>& values = state_.ListRows[row];
  // A row with fewer columns than asked for gives an empty key instead of a read past its end.
  auto column = [&values](size_t Index) {
    return Index < values.size() ? values[Index] : std::string();
  };
  if (level == 4) {
    state_.K3 = column(0);
    state_.K1 = column(1);
    state_.K2 = column(2);
  } else if (level >= 1 && level <= 3) {
    std::string& key = level == 1 ? state_.K1 : level == 2 ? state_.K2 : state_.K3;
    // The key being replaced is saved before the new one is assigned, so that GoToOldKey can
    // return to it.
    general::AppIni->WriteString(kSection, "keya" + std::to_string(level), key);
    key = column(0);
  }
  // The row was copied into ListRows, so the query that filled the list is no longer needed.
  storeQuery1_->Close();
}

// A group is all paths with the same Key1 and Key2. Two values are enough for the search, as they
// are the leading fields of the Ukey3 index. SetCountryCode writes the code to every row of the
// group.
void TInfoModule::ReadGroupCountryCode() {
  if (ukey3_->FindKey({Variant(state_.K1), Variant(state_.K2)})) {
    CountryCode() = Trim(ukey3_->FieldByName("CountryCode")->AsString());
  } else {
    CountryCode().clear();
  }
}

// Moves the Info table to the entry the chosen path leads to, using as many keys as are filled.
// The targets are sorted and the first one is taken. Without Key1 the table goes to its first
// record; when the query does not open, it stays where it is.
void TInfoModule::LocateCrossTarget() {
  const std::string q1 = QuotedStr(state_.K1);
  const std::string q2 = QuotedStr(state_.K2);
  const std::string q3 = QuotedStr(state_.K3);
  TStoreQuery& query = *storeQuery1_;
  if (state_.K1.empty()) {
    FirstRecord(*info_);
  } else if (state_.K2.empty()) {
    if (open_query(query,
                   "select distinct Cross1 from Ukey3 where Key1 = " + q1 + " order by Cross1")) {
      // The value is copied before the query closes, as its fields have no record to read
      // afterwards.
      std::string cross1 = query.Fields()[0]->AsString();
      query.Close();
      info_->FindKey({Variant(cross1)});
    }
  } else if (state_.K3.empty()) {
    if (open_query(query, "select distinct Cross1,Cross2 from Ukey3 where Key1 = " + q1 +
                              " and Key2 = " + q2 + " order by Cross1, Cross2")) {
      std::string cross1 = query.Fields()[0]->AsString();
      std::string cross2 = query.Fields()[1]->AsString();
      query.Close();
      info_->FindKey({Variant(cross1), Variant(cross2)});
    }
  } else if (open_query(query, "select distinct Cross1,Cross2,Cross3 from Ukey3 where Key1 = " +
                                   q1 + " and Key2 = " + q2 + " and Key3 = " + q3 +
                                   " order by Cross1, Cross2, Cross3")) {
    std::string cross1 = query.Fields()[0]->AsString();
    std::string cross2 = query.Fields()[1]->AsString();
    std::string cross3 = query.Fields()[2]->AsString();
    query.Close();
    ReadGroupCountryCode();
    info_->FindKey({Variant(cross1), Variant(cross2), Variant(cross3)});
  }
}

// Exchanges the current place with a remembered one. K1 to K3 come from the settings, or from O1
// to O3 where a setting is missing, and then O1 to O3 take the keys of the current Info record.
// With a/b/c stored and the table on x/y/z, the old keys become x/y/z and the table moves to the
// target of a/b/c.
void TInfoModule::GoToOldKey(bool Saved) {
  const char* prefix = Saved ? "sel_olda" : "keya";
  state_.K1 = general::AppIni->ReadText(kSection, std::string(prefix) + "1", state_.O1);
  state_.K2 = general::AppIni->ReadText(kSection, std::string(prefix) + "2", state_.O2);
  state_.K3 = general::AppIni->ReadText(kSection, std::string(prefix) + "3", state_.O3);
  // This has to happen before LocateCrossTarget moves the table, or the place being left would be
  // lost.
  bool any = info_->Active() && !info_->IsEmpty();
  state_.O1 = any ? info_->FieldByName("Key1")->AsString() : std::string();
  state_.O2 = any ? info_->FieldByName("Key2")->AsString() : std::string();
  state_.O3 = any ? info_->FieldByName("Key3")->AsString() : std::string();
  if (links_.OldKeysChanged) links_.OldKeysChanged();
  LocateCrossTarget();
}

// A setting that does not exist falls back to the current key, so OpenSteps calls this before
// ResetKeys empties the path.
void TInfoModule::LoadOldKeys() {
  state_.O1 = general::AppIni->ReadText(kSection, "keya1", state_.K1);
  state_.O2 = general::AppIni->ReadText(kSection, "keya2", state_.K2);
  state_.O3 = general::AppIni->ReadText(kSection, "keya3", state_.K3);
  if (links_.OldKeysChanged) links_.OldKeysChanged();
}

// Key3 is left out on purpose of the condition: the code belongs to the whole group that
// ReadGroupCountryCode looks up.
void TInfoModule::SetCountryCode() {
  exec_query(*storeQuery1_, "update Ukey3 set CountryCode = " + QuotedStr(CountryCode()) +
                                " where Key1 = " + QuotedStr(state_.K1) +
                                " and Key2 = " + QuotedStr(state_.K2));
}

void TInfoModule::AddCrossKey() {
  // A path with an empty key could never be chosen in the key lists.
  TlumMemTable& record = *lumTempInfo_;
  // The fields are read only while this is true, so a closed or empty work table is refused
  // without a look at its record. A key of blanks counts as empty.
  bool complete = record.Active() && !record.IsEmpty();
  for (const char* name : {"Key1", "Key2", "Key3"}) {
    if (complete && Trim(record.FieldByName(name)->AsString()).empty()) complete = false;
  }
  if (!complete) {
    general::LogAndShowError("A cross key needs Key1, Key2 and Key3!");
    return;
  }
  // The path is copied before TakeChangeRecord runs, so that PostPathRow is given the keys that
  // stood here before the change record was taken.
  state_.P1 = state_.K1;
  state_.P2 = state_.K2;
  state_.P3 = state_.K3;
  TakeChangeRecord();
  // A path that exists keeps where it leads; only its flags and date change.
  PostPathRow(state_.P1, state_.P2, state_.P3, false, "");
}

// Removes the other paths that lead to the current Info entry. The rows are selected by their
// target, that is by the keys of the Info record.
bool TInfoModule::DeleteCrossKeys() {
  if (!general::Confirm("Delete Cross: " + state_.K1 + " " + state_.K2 + " " + state_.K3 + "?")) {
    return false;
  }
  bool any = info_->Active() && !info_->IsEmpty();
  std::string c1 = any ? info_->FieldByName("Key1")->AsString() : std::string();
  std::string c2 = any ? info_->FieldByName("Key2")->AsString() : std::string();
  std::string c3 = any ? info_->FieldByName("Key3")->AsString() : std::string();
  // The first condition spares the entry's own path. For the entry a/b/c, the row x/y/z leading to
  // a/b/c goes, and the row a/b/c leading to itself stays.
  exec_query(*storeQuery1_,
             "delete from Ukey3 where (Key1 <> Cross1 or Key2 <> Cross2 or Key3 <> Cross3) and "
             "(Cross1 = " +
                 QuotedStr(c1) + " and Cross2 = " + QuotedStr(c2) +
                 " and Cross3 = " + QuotedStr(c3) + ")");
  return false;
}

}  // namespace app
