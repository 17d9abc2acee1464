// The saved-query files: one statement per line, sorted and without duplicates when kept in a
// sorted list; every change keeps the previous file as its ".bak" copy.
#pragma once

#include <string>

#include "general/my_string_list.h"

namespace general {

// Empties the list, loads the file when it exists, adds the line (a sorted list ignores a line
// it already holds, ignoring case) and saves the list with a backup, then empties it. Nothing
// is written when the name is empty. The file stays locked from its reading to its
// replacement (other copies of the program save into it too). Raises EGeneralError when the
// file cannot be saved.
void AppendLineToFile(TMyStringList& List, const std::string& Line, const std::string& FileName);

// AppendLineToFile with a work list of its own, created with the sorted flag.
void AppendUniqueLine(const std::string& Line, const std::string& FileName, bool Sorted);

}  // namespace general
