#include "general/my_string_list.h"

#include <filesystem>

#include "general/file_utils.h"
#include "general/general_error.h"
#include "general/messages.h"
#include "platform/rtl/native_path.h"

namespace general {

TMyStringList::TMyStringList(bool sorted) {
  SetDuplicates(sorted ? dupIgnore : dupAccept);
  SetSorted(sorted);
}

void TMyStringList::ClearStrings() {
  if (Count() == 0) return;
  bool sorted = Sorted();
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

bool TMyStringList::SaveWithBackup(const std::string& file_name) {
  if (file_name.empty() || Count() == 0) return false;
  try {
    std::string dir = ExtractDir(file_name);
    if (!dir.empty()) std::filesystem::create_directories(NativeFileName(dir));
    ReplaceFileContent(file_name, Text(), /*backup=*/true);
  } catch (const std::exception& e) {
    throw EGeneralError(std::string(e.what()) + "\rError in saving to file: " + file_name, 0);
  }
  return true;
}

bool TMyStringList::SaveWithBackupAndClear(const std::string& file_name) {
  bool saved = SaveWithBackup(file_name);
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

void my_free(TMyStringList*& list) {
  try {
    if (list != nullptr) list->ClearStrings();
    delete list;
  } catch (...) {
    LogActivity("Error in TMyStringList.my_free");
  }
  list = nullptr;
}

}  // namespace general
