// String lists: the abstract TStrings and the list that stores its lines, TStringList.
//
// A line is Windows-1252 text with an optional object pointer beside it. Lists read and write
// whole texts (lines ended by CR LF on output; CR LF, LF or CR on input), comma- or
// otherwise-delimited texts, name=value lines, files and streams. A sorted TStringList keeps
// its lines in the order of CompareStrings (the user's locale, ignoring case), finds a line by
// binary search and handles duplicates as Duplicates says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

class TStream;

// The list of lines. Not thread-safe: one owner uses it at a time. Bad indexes raise
// EStringListError "List index out of bounds (%d)"; file and stream failures are the
// streams' exceptions (EFOpenError, EFCreateError, EReadError, EWriteError).
//
// OnChanging and OnChange fire before and after each change of the lines, or once around a
// BeginUpdate/EndUpdate bracket (at its first BeginUpdate and last EndUpdate).
class TStrings : public TPersistent {
 public:
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  virtual int32_t Count() const = 0;
  std::string Strings(int32_t Index) const { return Get(Index); }
  void SetStrings(int32_t Index, const std::string& S) { Put(Index, S); }
  TObject* Objects(int32_t Index) const { return GetObject(Index); }
  void SetObjects(int32_t Index, TObject* AObject) { PutObject(Index, AObject); }

  // Adds a line (at the end, or at its place in a sorted list) and returns its index.
  virtual int32_t Add(const std::string& S);
  virtual int32_t AddObject(const std::string& S, TObject* AObject);
  virtual void Insert(int32_t Index, const std::string& S) = 0;
  void InsertObject(int32_t Index, const std::string& S, TObject* AObject);
  virtual void Delete(int32_t Index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int32_t Index1, int32_t Index2);
  // Takes the line out and inserts it again at NewIndex.
  virtual void Move(int32_t CurIndex, int32_t NewIndex);
  void AddStrings(const TStrings& Strings);
  // Copies another TStrings' lines and objects; any other source goes to the base.
  void Assign(TPersistent* Source) override;

  // The index of the first line equal to S by CompareStrings, -1 when none.
  virtual int32_t IndexOf(const std::string& S) const;
  // The index of the first "name=value" line whose name equals Name by CompareStrings.
  int32_t IndexOfName(const std::string& Name) const;
  int32_t IndexOfObject(TObject* AObject) const;

  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the lines with those of Value; CR LF, LF and a lone CR each end a line, and a
  // final line needs no ending.
  void SetText(const std::string& Value);

  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char Value) { delimiter_ = Value; }
  char QuoteChar() const { return quoteChar_; }
  void SetQuoteChar(char Value) { quoteChar_ = Value; }
  // The lines joined by Delimiter; a line holding a blank or control character, the quote
  // character or the delimiter is quoted (quotes inside doubled); a list of one empty line
  // gives two quote characters.
  std::string DelimitedText() const;
  // Replaces the lines with the items of Value. Items are separated by the delimiter or by
  // blanks (codes up to 32) outside quotes; a quoted item may hold anything; two delimiters in
  // a row give an empty item, as does a delimiter at the very end.
  void SetDelimitedText(const std::string& Value);
  // DelimitedText with "," and '"'.
  std::string CommaText() const;
  void SetCommaText(const std::string& Value);

  // The name of a "name=value" line (empty when it has no "=").
  std::string Names(int32_t Index) const;
  // The value of the first line named Name, empty when there is none.
  std::string Values(const std::string& Name) const;
  // Sets the value of the line named Name, adding "Name=Value" when there is none; an empty
  // Value deletes the line.
  void SetValues(const std::string& Name, const std::string& Value);

  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;
  // Reads from the stream's position to its end; writes Text at the stream's position.
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;

  virtual int32_t Capacity() const { return Count(); }
  virtual void SetCapacity(int32_t) {}

  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const { return updateCount_; }

 protected:
  virtual std::string Get(int32_t Index) const = 0;
  virtual void Put(int32_t Index, const std::string& S);
  virtual TObject* GetObject(int32_t) const { return nullptr; }
  virtual void PutObject(int32_t, TObject*) {}
  // Compares two lines for IndexOf, IndexOfName and sorting: the user's locale ignoring case.
  virtual int CompareStrings(const std::string& S1, const std::string& S2) const;
  // Called at the first BeginUpdate (true) and the last EndUpdate (false).
  virtual void SetUpdateState(bool Updating);
  // Fire OnChanging / OnChange unless an update bracket is open.
  virtual void Changing();
  virtual void Changed();

 private:
  std::string JoinDelimited(char Delimiter, char QuoteChar) const;
  void SplitDelimited(const std::string& Value, char Delimiter, char QuoteChar);

  char delimiter_ = ',';
  char quoteChar_ = '"';
  int32_t updateCount_ = 0;
};

// Holds one BeginUpdate/EndUpdate bracket on a list for its own lifetime, so that the bracket
// also closes when the work inside it fails.
class TStringsUpdateBracket {
 public:
  explicit TStringsUpdateBracket(TStrings& List) : list_(List) { list_.BeginUpdate(); }
  ~TStringsUpdateBracket() { list_.EndUpdate(); }
  TStringsUpdateBracket(const TStringsUpdateBracket&) = delete;
  TStringsUpdateBracket& operator=(const TStringsUpdateBracket&) = delete;

 private:
  TStrings& list_;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList;

// Compares lines Index1 and Index2 of List for CustomSort: below, equal to or above zero.
using TStringListSortCompare =
    std::function<int(TStringList& List, int32_t Index1, int32_t Index2)>;

// The list that stores its lines. Sorted lists refuse Insert and SetStrings with
// EStringListError "Operation not allowed on sorted string list"; adding a line a sorted list
// already holds is ignored (dupIgnore), accepted (dupAccept) or refused with EStringListError
// "String list does not allow duplicates" (dupError). The objects are not owned.
class TStringList : public TStrings {
 public:
  TStringList() = default;

  int32_t Count() const override { return static_cast<int32_t>(items_.size()); }
  int32_t Add(const std::string& S) override;
  int32_t AddObject(const std::string& S, TObject* AObject) override;
  void Insert(int32_t Index, const std::string& S) override;
  void Delete(int32_t Index) override;
  void Clear() override;
  void Exchange(int32_t Index1, int32_t Index2) override;
  int32_t IndexOf(const std::string& S) const override;

  // Binary search of a sorted list: true when a line equal to S exists. Index receives the
  // line found (with dupAccept the first of the equal lines) or the place S would go.
  virtual bool Find(const std::string& S, int32_t& Index) const;
  // Orders the lines by CompareStrings; does nothing while Sorted (the list is in order).
  virtual void Sort();
  // Orders the lines with Compare (equal lines keep their order); does nothing while Sorted.
  void CustomSort(const TStringListSortCompare& Compare);

  bool Sorted() const { return sorted_; }
  // Turning sorting on sorts the lines first.
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }

  int32_t Capacity() const override { return static_cast<int32_t>(items_.capacity()); }
  // A capacity below Count raises EStringListError "List capacity out of bounds (%d)".
  void SetCapacity(int32_t NewCapacity) override;

  // CompareStrings for sort functions outside the class.
  int CompareLines(const std::string& S1, const std::string& S2) const {
    return CompareStrings(S1, S2);
  }

 protected:
  std::string Get(int32_t Index) const override;
  void Put(int32_t Index, const std::string& S) override;
  TObject* GetObject(int32_t Index) const override;
  void PutObject(int32_t Index, TObject* AObject) override;
  // Inserts without the sorted check: the place is already right.
  virtual void InsertItem(int32_t Index, const std::string& S, TObject* AObject);

 private:
  struct Item {
    std::string text;
    TObject* object;
  };
  void CheckIndex(int32_t Index) const;

  std::vector<Item> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = dupIgnore;
};
