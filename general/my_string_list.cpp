/*
 * Adds emptying, saving with a backup and a clipboard export to the base string list. The
 * constructor's single flag sets both order and duplicate handling, and saving-and-clearing,
 * copying and my_free all empty the list through ClearStrings.
 */
#include "general/my_string_list.h"

#include <filesystem>

#include "general/file_utils.h"
#include "general/general_error.h"
#include "general/messages.h"
#include "platform/rtl/native_path.h"

namespace general {

TMyStringList::TMyStringList(bool Sorted) {
  SetDuplicates(Sorted ? dupIgnore : dupAccept);
  SetSorted(Sorted);
}

void TMyStringList::ClearStrings() {
  if (Count() == 0) return;
  bool sorted = Sorted();
  // The loop overwrites lines by index, which must not compete with a sorted list's own ordering.
  SetSorted(false);
  try {
    for (int32_t i = 0; i < Count(); ++i) SetStrings(i, std::string());
    Clear();
  } catch (...) {
    SetSorted(sorted);
    throw;
  }
  SetSorted(sorted);
}

bool TMyStringList::SaveWithBackup(const std::string& FileName) {
  if (FileName.empty() || Count() == 0) return false;
  try {
    std::string dir = ExtractDir(FileName);
    if (!dir.empty()) std::filesystem::create_directories(NativeFileName(dir));
    ReplaceFileContent(FileName, Text(), /*backup=*/true);
  } catch (const std::exception& e) {
    throw EGeneralError(std::string(e.what()) + "\rError in saving to file: " + FileName, 0);
  }
  return true;
}

bool TMyStringList::SaveWithBackupAndClear(const std::string& FileName) {
  bool saved = SaveWithBackup(FileName);
  // Reached also when nothing was saved, as with an empty name; if saving throws, the lines stay
  // in the list.
  ClearStrings();
  return saved;
}

void TMyStringList::CopyAllToClipboard() {
  std::string joined;
  for (int32_t i = 0; i < Count(); ++i) joined += Strings(i);
  ClearStrings();
  ClipboardSetText(joined);
  BeepUnlessQuiet();
}

// A null pointer passes through, so a second call on the same variable does nothing.
void my_free(TMyStringList*& List) {
  try {
    if (List != nullptr) List->ClearStrings();
    delete List;
  } catch (...) {
    LogActivity("Error in TMyStringList.my_free");
  }
  List = nullptr;
}

}  // namespace general
