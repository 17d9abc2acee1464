// The application's string lists: the day's activity log, the listing buffer, the saved-query
// lists and the work lists that units hand to each other.
#pragma once

#include <string>

#include "platform/rtl/string_list.h"

namespace general {

// A string list created sorted (duplicates ignored) or unsorted (duplicates accepted). Owns
// its lines; not thread-safe. Saving raises EGeneralError; my_free swallows its failures.
class TMyStringList : public TStringList {
 public:
  explicit TMyStringList(bool Sorted);

  // Empties the list with sorting suspended (and restored, also on failure).
  void ClearStrings();
  // Count - 1.
  int32_t LastIndex() const { return Count() - 1; }
  // Writes the lines to the file: false without doing anything when the name is empty or the
  // list has no lines. The file's folder is created when missing; the new file is written in
  // full beside the old one, the old one becomes the ".bak" copy and the new one takes its
  // place. A failure raises EGeneralError "Error in saving to file: " with the name (code 0)
  // and leaves the old file in place.
  bool SaveWithBackup(const std::string& FileName);
  // SaveWithBackup, then ClearStrings.
  bool SaveWithBackupAndClear(const std::string& FileName);
  // Joins every line without separators, empties the list and puts the text on the clipboard,
  // then beeps unless quiet.
  void CopyAllToClipboard();
};

// ClearStrings, then deletes the list and sets the pointer to null; a failure is logged as
// "Error in TMyStringList.my_free" and swallowed.
void my_free(TMyStringList*& List);

// The shared sorted work list; the same class under the name its users know.
class TMySortedList : public TMyStringList {
 public:
  using TMyStringList::TMyStringList;
};

}  // namespace general
