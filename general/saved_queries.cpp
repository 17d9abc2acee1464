#include "general/saved_queries.h"

#include "general/file_utils.h"

namespace general {

void AppendLineToFile(TMyStringList& list, const std::string& line, const std::string& file_name) {
  list.ClearStrings();
  if (!file_name.empty() && FileExists(file_name)) list.LoadFromFile(file_name);
  list.Add(line);
  list.SaveWithBackupAndClear(file_name);
}

void AppendUniqueLine(const std::string& line, const std::string& file_name, bool sorted) {
  TMyStringList* list = new TMySortedList(sorted);
  try {
    AppendLineToFile(*list, line, file_name);
  } catch (...) {
    my_free(list);
    throw;
  }
  my_free(list);
}

}  // namespace general
