// Lines of the information store read as working data: the tokens of a line, the number to
// dial from an entry's line 1, the web or file target of a line with the word after it for the
// clipboard, the text and the ages of entries for the clipboard, and the phone book.
#include <string>
#include <vector>

#include "app/common/finally.h"
#include "app/info/info_module.h"
#include "general/date_utils.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"

namespace app {

namespace {

bool IsSeparator(char Ch) {
  return Ch == ' ' || Ch == ',' || Ch == '.' || Ch == '~';
}

// The end of the first token of Text (a blank appended when the text does not end in a
// separator): the index of its first separator.
size_t TokenEnd(std::string& Text) {
  if (Text.empty() || !IsSeparator(Text.back())) Text += ' ';
  size_t end = 0;
  while (!IsSeparator(Text[end])) ++end;
  return end;
}

}  // namespace

bool TInfoModule::LineToken(int N) {
  general::WorkText.clear();
  if (N < 1 || N > 3 || info_->IsEmpty()) return false;
  std::string text = Trim(info_->FieldByName("Text_")->AsString());
  if (text.empty()) return false;
  size_t end = TokenEnd(text);
  for (int skip = 1; skip < N; ++skip) {
    text = Trim(text.substr(end + 1));
    if (text.empty()) return false;
    end = TokenEnd(text);
  }
  general::WorkText = text.substr(0, end);
  return !general::WorkText.empty();
}

bool TInfoModule::NumberFromLine(int N) {
  ReadCurrentKeys();
  if (!info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3), Variant(1)})) {
    return false;
  }
  ReadGroupCountryCode();
  if (!LineToken(N)) return false;
  std::string number = general::WorkText;
  // The national trunk digit goes when a country code is dialed in front.
  if (!CountryCode().empty() && !number.empty() && number[0] == '0') number.erase(0, 1);
  std::string dial = number;
  bool local = links_.ComposePrefix ? links_.ComposePrefix(dial) : false;
  if (!local) {
    // The country prefix goes between the outside-line code and the number.
    std::string prefix = links_.CountryPrefix ? links_.CountryPrefix() : std::string();
    size_t outside = dial.size() >= number.size() &&
                             dial.compare(dial.size() - number.size(), number.size(), number) == 0
                         ? dial.size() - number.size()
                         : 0;
    dial.insert(outside, prefix);
  }
  if (links_.AccessOn && links_.AccessOn()) {
    dial = (links_.AccessCode ? links_.AccessCode() : std::string()) + "-" + dial;
  }
  general::WorkText = dial;
  info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3), Variant(0)});
  return true;
}

bool TInfoModule::LineTarget(bool UrlMode) {
  general::WorkText.clear();
  ReadCurrentKeys();
  if (info_->IsEmpty()) {
    ShowStatus("Empty String!");
    return false;
  }
  const int startLine = info_->FieldByName("LineNo")->AsInteger();
  const size_t width = static_cast<size_t>(state_.LineWidth);
  TFinally back([this, startLine] {
    info_->FindKey(
        {Variant(state_.K1), Variant(state_.K2), Variant(state_.K3), Variant(startLine)});
  });
  // From a header the entry's first text line is read; an entry without text lines has none,
  // and the next entry's header is not taken for one.
  if (startLine == 0 && (!NextRecord(*info_) || info_->FieldByName("LineNo")->AsInteger() == 0 ||
                         info_->FieldByName("Key1")->AsString() != state_.K1 ||
                         info_->FieldByName("Key2")->AsString() != state_.K2 ||
                         info_->FieldByName("Key3")->AsString() != state_.K3)) {
    ShowStatus("Empty String!");
    return false;
  }
  std::string line = info_->FieldByName("Text_")->AsString();
  std::string target;
  if (!UrlMode) {
    target = Trim(line);
  } else {
    std::string examined = line;
    size_t tilde = examined.find('~');
    const bool afterTilde = tilde != std::string::npos;
    if (afterTilde) examined = Trim(examined.substr(tilde + 1));
    const bool firstShort = line.size() < width;
    // A target that fills its line goes on in the next lines of the entry.
    bool full = line.size() >= width;
    while (examined.find(' ') == std::string::npos && full && NextRecord(*info_)) {
      if (info_->FieldByName("LineNo")->AsInteger() == 0) break;
      std::string next = info_->FieldByName("Text_")->AsString();
      examined += next;
      full = next.size() >= width;
    }
    size_t blank = examined.find(' ');
    target = examined.substr(0, blank);
    if (!target.empty() && target.back() == '.') target.pop_back();
    // The word after the target goes to the clipboard.
    if (blank != std::string::npos) {
      general::ClipboardSetText("");
      std::string rest = examined.substr(blank + 1);
      if (rest.size() >= 2) {
        std::string word = rest.substr(0, rest.find(' '));
        if (!word.empty()) general::ClipboardSetText(word);
      }
    } else if (firstShort && !afterTilde) {
      general::ClipboardSetText("");
    }
  }
  general::WorkText = target;
  ShowStatus(target.empty() ? "Empty String!" : target);
  return !target.empty();
}

void TInfoModule::CopyEntryText() {
  ReadCurrentKeys();
  state_.P1 = state_.K1;
  state_.P2 = state_.K2;
  state_.P3 = state_.K3;
  SetDataSetBusy(*info_, false);
  TFinally done([this] {
    state_.K1 = state_.P1;
    state_.K2 = state_.P2;
    state_.K3 = state_.P3;
    info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
    SetDataSetBusy(*info_, true);
    general::SetHourglass(true);
  });
  general::PrintList->ClearStrings();
  if (!info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)})) return;
  bool first = true;
  do {
    const bool header = info_->FieldByName("LineNo")->AsInteger() == 0;
    if (header && !first) {
      if (state_.L1 && state_.L2 && state_.L3) break;
      ReadCurrentKeys();
      if (!state_.L2 && state_.K1 != state_.P1) break;
      if (state_.L2 && !state_.L3 && (state_.K1 != state_.P1 || state_.K2 != state_.P2)) break;
    }
    first = false;
    std::string text = info_->FieldByName("Text_")->AsString();
    if (header) text = text.substr(0, 19);
    general::PrintList->Add(Trim(text) + "\r\n");
  } while (NextRecord(*info_));
}

void TInfoModule::ListAges() {
  ReadCurrentKeys();
  SetDataSetBusy(*info_, false);
  TFinally done([this] {
    general::PrintList->ClearStrings();
    info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
    SetDataSetBusy(*info_, true);
    general::SetHourglass(true);
  });
  general::PrintList->ClearStrings();
  if (info_->FindKey({Variant(state_.K1), Variant(state_.K2)})) {
    const TDateTime today = Date();
    do {
      if (info_->FieldByName("Key1")->AsString() != state_.K1 ||
          info_->FieldByName("Key2")->AsString() != state_.K2) {
        break;
      }
      if (info_->FieldByName("LineNo")->AsInteger() == 0) {
        general::PrintList->Add(info_->FieldByName("Key3")->AsString() + " " +
                                general::AgeText(info_->FieldByName("Dates")->AsDateTime(), today) +
                                "\r\n");
      }
    } while (NextRecord(*info_));
  }
  general::PrintList->CopyAllToClipboard();
}

void TInfoModule::AddToPhoneBook(bool NumberOnly) {
  ReadCurrentKeys();
  SetDataSetBusy(*info_, false);
  TFinally done([this] {
    info_->FindKey({Variant(state_.K1), Variant(state_.K2), Variant(state_.K3)});
    SetDataSetBusy(*info_, true);
  });
  std::string path = state_.K1;
  if (state_.L2) path += "| " + state_.K2;
  if (state_.L2 && state_.L3) path += "| " + state_.K3;
  general::TAppendingFile book(state_.PhoneBookPath);
  book.Append(path + "\r\n");
  book.Close();

  std::string sql =
      "select i.Key3,i.Text_  from Info i, Ukey3 u where i.LineNo = 1 and i.Key1 = u.Cross1 and "
      "i.Key2 = u.Cross2  and i.Key3 = u.Cross3 and u.Key1 = " +
      QuotedStr(state_.K1);
  if (state_.L2) sql += " and u.Key2 = " + QuotedStr(state_.K2);
  if (state_.L2 && state_.L3) sql += " and u.Key3 = " + QuotedStr(state_.K3);
  if (info_->Filtered()) {
    if (state_.ReadOnly) sql += " and i.IRead = True";
    if (state_.OwnOnly) sql += " and i.IOwn = True";
    if (state_.DateFilter != 0)
      sql += " and i.Dates >= " + general::DateSqlLiteral(state_.DateFilter);
  }
  TStoreQuery& query = *storeQuery1_;
  if (!open_query(query, sql)) return;
  std::vector<std::pair<std::string, std::string>> rows;
  for (bool more = FirstRecord(query); more; more = NextRecord(query)) {
    rows.emplace_back(query.Fields()[0]->AsString(), query.Fields()[1]->AsString());
  }
  query.Close();
  TStoreTable& phone = *phone_;
  for (auto& [key3, line] : rows) {
    // The first entry added under a Key3 keeps its place.
    if (phone.FindKey({Variant(key3)})) continue;
    general::CleanPrintable(line);
    if (NumberOnly) line = line.substr(0, line.find_first_of(" ,"));
    phone.Append();
    phone.FieldByName("Key3")->SetAsString(key3);
    phone.FieldByName("Text_")->SetAsString(line);
    phone.Post();
  }
}

}  // namespace app
