// Moving table files and putting new ones in place of old ones, by name, through the engine's
// file registries (so that a file open anywhere in the process, or in another process, is never
// moved, replaced or deleted under its users: such a step is refused with 11013).
//
// MoveTableFile renames, and copies across stores or file systems where a rename cannot go.
// SwapInFiles puts a whole set of new files (a restored or rebuilt table) in place of the old
// ones so that the set is either wholly new or wholly old afterwards: the old files go aside
// first, the new ones take their names, and the old ones are deleted (or kept as backups) last;
// a failed step puts every old file back.
//
// Free functions over the process-wide engine object; they raise EStoreEngineError with the file
// name as the table.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tablestore {

// Deletes the file when it exists.
void DeleteFileIfExists(const std::string& Name, bool InMemory);

// Gives a closed file a new name, never replacing a file of that name (11013). Between the disk
// and the in-memory store, and where the operating system refuses a rename across file systems
// (11025), the file is copied, flushed and then deleted instead; a failure of that leaves the
// file where it was.
void MoveTableFile(const std::string& OldName, bool OldInMemory, const std::string& NewName,
                   bool NewInMemory);

// One file of a set: Source takes the name Target. An empty Source only removes the target.
struct TFileSwap {
  std::string Target;
  std::string Source;
};

// Puts every Source in place of its Target, all in one store. Existing targets first move to the
// names AsideName gives, in the order of Swaps; then the sources take the targets' names, in the
// reverse order, so that a table's data file, which every caller lists first of its table's
// files, leaves its name first and takes the new one last: another process that opens the table
// (by its data file) meanwhile finds no table, or the whole new one. Then the old files are
// deleted, or with KeepAside kept under their aside names (an older file of such a name is
// deleted first). After a failed step every source is back under its own name and every target
// under its name, and the failure passes on.
void SwapInFiles(const std::vector<TFileSwap>& Swaps, bool InMemory,
                 const std::function<std::string(const std::string& Target)>& AsideName,
                 bool KeepAside);

}  // namespace tablestore
