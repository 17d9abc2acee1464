#include "general/saved_queries.h"

#include "general/file_utils.h"

namespace general {

void AppendLineToFile(TMyStringList& List, const std::string& Line, const std::string& FileName) {
  List.ClearStrings();
  if (!FileName.empty() && FileExists(FileName)) List.LoadFromFile(FileName);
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
