#include "general/saved_queries.h"

#include <filesystem>
#include <optional>

#include "general/file_utils.h"
#include "general/general_error.h"
#include "platform/rtl/file_lock.h"
#include "platform/rtl/native_path.h"

namespace general {

void AppendLineToFile(TMyStringList& List, const std::string& Line, const std::string& FileName) {
  List.ClearStrings();
  if (FileName.empty()) return;
  // Other copies of the program save into the same list: it stays locked from its reading to
  // its replacement, so that a line one of them saved meanwhile is not written over.
  std::optional<TFileNameLock> lock;
  try {
    // The list's folder may not exist yet: saving would make it.
    const std::string dir = ExtractDir(FileName);
    if (!dir.empty()) std::filesystem::create_directories(NativeFileName(dir));
    lock.emplace(NativeFileName(FileName));
  } catch (const std::exception& e) {
    throw EGeneralError(std::string(e.what()) + "\rError in saving to file: " + FileName, 0);
  }
  List.LoadFromFile(FileName);
  List.Add(Line);
  List.SaveWithBackupAndClear(FileName);
}

void AppendUniqueLine(const std::string& Line, const std::string& FileName, bool Sorted) {
  TMyStringList* list = new TMySortedList(Sorted);
  try {
    AppendLineToFile(*list, Line, FileName);
  } catch (...) {
    my_free(list);
    throw;
  }
  my_free(list);
}

}  // namespace general
