/*
 * Keeps lists of text lines with object pointers and converts them to and from plain text,
 * delimited text, files and streams. TStrings builds its operations on virtual primitives such as
 * Count, Get, Insert and Delete, and both parsers end in Clear followed by one Add per item, so a
 * descendant's own placing and duplicate rules apply to loaded text too. TStringList supplies the
 * primitives over one vector of text and object pairs; its edits check their arguments, call
 * Changing, alter the vector and call Changed. Operations made of several edits hold an update
 * bracket, which reduces their events to one pair. The binary search in Find depends on the vector
 * being in CompareStrings order while the sorted flag is set.
 */
#include "platform/rtl/string_list.h"

#include <algorithm>
#include <numeric>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

[[noreturn]] void StringListIndexError(int32_t Index) {
  throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
}

[[noreturn]] void SortedListError() {
  throw EStringListError("Operation not allowed on sorted string list");
}

// The cast matters where char is signed: the Windows-1252 letter 0xE9 would be -23 there and would
// pass for a blank.
bool IsBlank(char C) {
  return static_cast<unsigned char>(C) <= ' ';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStrings

int32_t TStrings::Add(const std::string& S) {
  int32_t index = Count();
  Insert(index, S);
  return index;
}

// The object goes to the index Add returned, because a descendant may place the line elsewhere
// than at the end.
int32_t TStrings::AddObject(const std::string& S, TObject* AObject) {
  int32_t index = Add(S);
  PutObject(index, AObject);
  return index;
}

void TStrings::InsertObject(int32_t Index, const std::string& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

// The fallback for lists without a replace of their own. The object is read before Delete, which
// would otherwise lose it.
void TStrings::Put(int32_t Index, const std::string& S) {
  TObject* object = GetObject(Index);
  TStringsUpdateBracket bracket(*this);
  Delete(Index);
  InsertObject(Index, S, object);
}

void TStrings::Exchange(int32_t Index1, int32_t Index2) {
  std::string s1 = Get(Index1), s2 = Get(Index2);
  TObject* o1 = GetObject(Index1);
  TObject* o2 = GetObject(Index2);
  TStringsUpdateBracket bracket(*this);
  Put(Index1, s2);
  PutObject(Index1, o2);
  Put(Index2, s1);
  PutObject(Index2, o1);
}

// NewIndex counts positions after the removal: with A, B, C, moving 0 to 2 gives B, C, A. It must
// be below the Count before the removal, so that it is at most the Count after it and Insert can
// accept it as the end. Both indexes are checked before Delete, so a bad one leaves the lines as
// they were.
void TStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  std::string s = Get(CurIndex);
  TObject* object = GetObject(CurIndex);
  if (NewIndex < 0 || NewIndex >= Count()) StringListIndexError(NewIndex);
  TStringsUpdateBracket bracket(*this);
  Delete(CurIndex);
  InsertObject(NewIndex, s, object);
}

void TStrings::AddStrings(const TStrings& Strings) {
  TStringsUpdateBracket bracket(*this);
  for (int32_t i = 0; i < Strings.Count(); ++i) AddObject(Strings.Get(i), Strings.GetObject(i));
}

void TStrings::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TStrings*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Without this check, assigning a list to itself would clear the source before it is copied.
  if (source == this) return;
  TStringsUpdateBracket bracket(*this);
  Clear();
  AddStrings(*source);
}

int32_t TStrings::IndexOf(const std::string& S) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (CompareStrings(Get(i), S) == 0) return i;
  }
  return -1;
}

int32_t TStrings::IndexOfName(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    std::string line = Get(i);
    size_t equals = line.find('=');
    if (equals != std::string::npos && CompareStrings(line.substr(0, equals), Name) == 0) return i;
  }
  return -1;
}

int32_t TStrings::IndexOfObject(TObject* AObject) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (GetObject(i) == AObject) return i;
  }
  return -1;
}

// The last line gets its CR LF too, which keeps a list of one empty line ("\r\n") distinct from an
// empty list (""). A line that itself holds a line break comes back from SetText as several lines.
std::string TStrings::Text() const {
  std::string text;
  for (int32_t i = 0; i < Count(); ++i) {
    text += Get(i);
    text += "\r\n";
  }
  return text;
}

// Cuts at each CR or LF: "a\r\n\nb" gives "a", an empty line and "b". Text that stops right after
// a line ending adds no further empty line, since the loop ends when start reaches the size.
void TStrings::SetText(const std::string& Value) {
  TStringsUpdateBracket bracket(*this);
  Clear();
  size_t start = 0;
  while (start < Value.size()) {
    size_t end = Value.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      Add(Value.substr(start));
      break;
    }
    Add(Value.substr(start, end - start));
    start = end + 1;
    if (Value[end] == '\r' && start < Value.size() && Value[start] == '\n') ++start;
  }
}

std::string TStrings::DelimitedText() const {
  return JoinDelimited(delimiter_, quoteChar_);
}

void TStrings::SetDelimitedText(const std::string& Value) {
  SplitDelimited(Value, delimiter_, quoteChar_);
}

std::string TStrings::CommaText() const {
  return JoinDelimited(',', '"');
}

void TStrings::SetCommaText(const std::string& Value) {
  SplitDelimited(Value, ',', '"');
}

std::string TStrings::JoinDelimited(char Delimiter, char QuoteChar) const {
  // A single empty line would otherwise join to an empty string, which SplitDelimited reads as no
  // lines. With more lines the delimiters already show the empty ones: "a" and an empty line give
  // "a,".
  if (Count() == 1 && Get(0).empty()) return std::string(2, QuoteChar);
  std::string text;
  for (int32_t i = 0; i < Count(); ++i) {
    std::string line = Get(i);
    bool quote = std::any_of(line.begin(), line.end(), [&](char C) {
      return IsBlank(C) || C == QuoteChar || C == Delimiter;
    });
    if (i > 0) text += Delimiter;
    text += quote ? AnsiQuotedStr(line, QuoteChar) : line;
  }
  return text;
}

// Each pass starts on a non-blank character, takes one item and then at most one delimiter. An
// unquoted item is empty only when the pass starts on a delimiter, which is then consumed, so the
// loop always advances. With a comma, "a, b c,,d" gives a, b, c, an empty item and d. A quoted
// item without its closing quote runs to the end of Value.
void TStrings::SplitDelimited(const std::string& Value, char Delimiter, char QuoteChar) {
  TStringsUpdateBracket bracket(*this);
  Clear();
  size_t p = 0;
  const size_t n = Value.size();
  auto skip_blanks = [&] {
    while (p < n && IsBlank(Value[p])) ++p;
  };
  skip_blanks();
  while (p < n) {
    std::string item;
    if (Value[p] == QuoteChar) {
      // A quoted item runs to the next single quote character; a doubled one stands for itself.
      ++p;
      while (p < n) {
        if (Value[p] == QuoteChar) {
          if (p + 1 < n && Value[p + 1] == QuoteChar) {
            item += QuoteChar;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += Value[p++];
      }
    } else {
      size_t start = p;
      while (p < n && !IsBlank(Value[p]) && Value[p] != Delimiter) ++p;
      item = Value.substr(start, p - start);
    }
    Add(item);
    skip_blanks();
    if (p < n && Value[p] == Delimiter) {
      ++p;
      // The end is tested before blanks are skipped: "a," gives a second, empty item, but "a, "
      // gives only "a".
      if (p == n) Add(std::string());
      skip_blanks();
    }
  }
}

std::string TStrings::Names(int32_t Index) const {
  std::string line = Get(Index);
  size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

std::string TStrings::Values(const std::string& Name) const {
  int32_t index = IndexOfName(Name);
  if (index < 0) return std::string();
  std::string line = Get(index);
  // IndexOfName matches only lines with "=", so find succeeds here. The first "=" splits the line:
  // "a=b=c" has the value "b=c".
  return line.substr(line.find('=') + 1);
}

// A replaced line takes the spelling of Name: setting COLOR to 2 turns "Color=1" into "COLOR=2",
// as names are matched ignoring case.
void TStrings::SetValues(const std::string& Name, const std::string& Value) {
  int32_t index = IndexOfName(Name);
  if (Value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  if (index < 0) {
    Add(Name + "=" + Value);
  } else {
    Put(index, Name + "=" + Value);
  }
}

void TStrings::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TStrings::SaveToFile(const std::string& FileName) const {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// The text is read in full before SetText clears anything, so a failed read leaves the old lines
// in place. A position past the end counts as zero bytes left and empties the list.
void TStrings::LoadFromStream(TStream& Stream) {
  int64_t size = Stream.Size() - Stream.Position();
  std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  Stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  SetText(text);
}

void TStrings::SaveToStream(TStream& Stream) const {
  std::string text = Text();
  Stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Brackets nest: only the step from 0 to 1 calls SetUpdateState(true), and only the step back to 0
// calls it with false.
void TStrings::BeginUpdate() {
  if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, which keeps the count from going
  // negative.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

int TStrings::CompareStrings(const std::string& S1, const std::string& S2) const {
  return AnsiCompareText(S1, S2);
}

void TStrings::SetUpdateState(bool Updating) {
  // The bracket is already counted: fire directly.
  if (Updating) {
    if (OnChanging) OnChanging(this);
  } else {
    if (OnChange) OnChange(this);
  }
}

void TStrings::Changing() {
  if (updateCount_ == 0 && OnChanging) OnChanging(this);
}

void TStrings::Changed() {
  if (updateCount_ == 0 && OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------------------------
// TStringList

void TStringList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) StringListIndexError(Index);
}

int32_t TStringList::Add(const std::string& S) {
  return AddObject(S, nullptr);
}

// An unsorted list appends without looking at duplicates. In a sorted one Find replaces index with
// the place for S; under dupAccept that is the first equal line, so the new line goes in front of
// its equals.
int32_t TStringList::AddObject(const std::string& S, TObject* AObject) {
  int32_t index = Count();
  if (sorted_ && Find(S, index)) {
    switch (duplicates_) {
      case dupIgnore:
        // The line already held keeps its own object; AObject is dropped.
        return index;
      case dupError:
        throw EStringListError("String list does not allow duplicates");
      case dupAccept:
        break;
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Insert(int32_t Index, const std::string& S) {
  if (sorted_) SortedListError();
  if (Index < 0 || Index > Count()) StringListIndexError(Index);
  InsertItem(Index, S, nullptr);
}

// The caller vouches for Index, from 0 to Count inclusive, and for the sort order; neither is
// checked here.
void TStringList::InsertItem(int32_t Index, const std::string& S, TObject* AObject) {
  Changing();
  items_.insert(items_.begin() + Index, Item{S, AObject});
  Changed();
}

void TStringList::Delete(int32_t Index) {
  CheckIndex(Index);
  Changing();
  items_.erase(items_.begin() + Index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list fires no events.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  items_.shrink_to_fit();
  Changed();
}

void TStringList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  std::swap(items_[Index1], items_[Index2]);
  Changed();
}

int32_t TStringList::IndexOf(const std::string& S) const {
  if (!sorted_) return TStrings::IndexOf(S);
  int32_t index = 0;
  return Find(S, index) ? index : -1;
}

// Narrows low and high until low is the first line not below S. For "b" in a, b, b, c under
// dupAccept, mid 1 matches and high becomes 0, then mid 0 is below and low becomes 1, the result.
// An empty list skips the loop and gives index 0. The answer means something only when the lines
// are in CompareStrings order.
bool TStringList::Find(const std::string& S, int32_t& Index) const {
  bool found = false;
  int32_t low = 0, high = Count() - 1;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    int c = CompareStrings(items_[mid].text, S);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        // Without duplicates the first equal line met is the one; with them, go on to the first.
        if (duplicates_ != dupAccept) low = mid;
      }
    }
  }
  Index = low;
  return found;
}

void TStringList::Sort() {
  CustomSort([](TStringList& List, int32_t A, int32_t B) {
    return List.CompareStrings(List.items_[A].text, List.items_[B].text);
  });
}

// Compare receives positions in the unchanged list and must give a consistent ordering, as
// std::stable_sort requires. For c, a, b the order becomes 1, 2, 0, and the lines are then moved
// out in that sequence. An exception from Compare leaves the lines untouched, because only the
// positions have moved by then.
void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  if (sorted_ || Count() < 2) return;
  // Sort positions while the lines stay where Compare reads them, then rearrange once.
  std::vector<int32_t> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t A, int32_t B) { return Compare(*this, A, B) < 0; });
  Changing();
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int32_t i : order) sorted.push_back(std::move(items_[i]));
  items_.swap(sorted);
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (Value == sorted_) return;
  // The sort must come before the flag is set, as CustomSort returns at once on a sorted list.
  // Equal lines already present stay, whatever Duplicates says.
  if (Value) Sort();
  sorted_ = Value;
}

void TStringList::SetCapacity(int32_t NewCapacity) {
  if (NewCapacity < Count()) {
    throw EStringListError("List capacity out of bounds (" + std::to_string(NewCapacity) + ")");
  }
  if (NewCapacity > Capacity()) {
    items_.reserve(NewCapacity);
  } else if (NewCapacity < Capacity()) {
    // A vector's reserve does not shrink it, so the lines are moved into a new one with the
    // smaller reservation. The lines stay the same, so no events fire.
    std::vector<Item> smaller;
    smaller.reserve(NewCapacity);
    for (Item& item : items_) smaller.push_back(std::move(item));
    items_.swap(smaller);
  }
}

std::string TStringList::Get(int32_t Index) const {
  CheckIndex(Index);
  return items_[Index].text;
}

void TStringList::Put(int32_t Index, const std::string& S) {
  if (sorted_) SortedListError();
  CheckIndex(Index);
  Changing();
  items_[Index].text = S;
  Changed();
}

TObject* TStringList::GetObject(int32_t Index) const {
  CheckIndex(Index);
  return items_[Index].object;
}

// Allowed on a sorted list, unlike Put, because objects play no part in the order.
void TStringList::PutObject(int32_t Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  items_[Index].object = AObject;
  Changed();
}
