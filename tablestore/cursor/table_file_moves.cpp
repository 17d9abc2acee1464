/*
 * Moves and deletes table files through the process-wide engine, and swaps a whole set of them
 * with rollback. A swap moves existing targets aside, then sources into the freed names, and each
 * of these moves goes through MoveTableFile, which tries a rename before it falls back to a copy.
 * Negative engine results become raised errors, and the swap depends on that: a raised error is
 * what sends it to undo the moves it has recorded.
 */
#include "tablestore/cursor/table_file_moves.h"

#include <exception>
#include <utility>

#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

TDataEngine& Engine() {
  return *DataEngine();
}

void RaiseFileError(uint16_t Code, const std::string& Name) {
  Engine().RaiseError(Code, {.Table = Name});
}

// Engine results below zero are negated error codes: -11013 raises 11013 with the file's name.
void CheckResult(int32_t Result, const std::string& Name) {
  if (Result < 0) RaiseFileError(static_cast<uint16_t>(-Result), Name);
}

// Copies the file to a new one of the new name, written through to the disk, then deletes the
// old one; a failure removes the copy and leaves the old file.
void CopyAndDelete(const std::string& OldName, bool OldInMemory, const std::string& NewName,
                   bool NewInMemory) {
  if (Engine().FileExists(NewName, NewInMemory)) RaiseFileError(STORE_OSEACCES, NewName);
  TEngineFile source;
  source.SetFileName(OldName);
  source.SetInMemory(OldInMemory);
  source.SetExclusive(true);
  source.SetReadOnly(true);
  source.Open();
  TEngineFile dest;
  dest.SetFileName(NewName);
  dest.SetInMemory(NewInMemory);
  try {
    dest.CreateFile();
    source.CopyToOpenFile(dest, 0, nullptr, 0, kCopyWholeFile);
    dest.Flush();
    dest.Close();
    source.Close();
    // Deleting comes last, once the copy is flushed and closed, so an earlier failure still finds
    // the old file in place.
    source.Delete();
  } catch (...) {
    dest.Close();
    source.Close();
    // If the old file is already gone, the copy is the only one left and must stay.
    if (Engine().FileExists(OldName, OldInMemory)) Engine().DeleteFile(NewName, NewInMemory);
    throw;
  }
}

}  // namespace

void DeleteFileIfExists(const std::string& Name, bool InMemory) {
  if (!Engine().FileExists(Name, InMemory)) return;
  CheckResult(Engine().DeleteFile(Name, InMemory), Name);
}

void MoveTableFile(const std::string& OldName, bool OldInMemory, const std::string& NewName,
                   bool NewInMemory) {
  if (OldInMemory == NewInMemory) {
    const int32_t result = Engine().RenameFile(OldName, OldInMemory, NewName);
    if (result == 0) return;
    if (result != -STORE_OSENOTSAM) CheckResult(result, OldName);
  }
  CopyAndDelete(OldName, OldInMemory, NewName, NewInMemory);
}

void SwapInFiles(const std::vector<TFileSwap>& Swaps, bool InMemory,
                 const std::function<std::string(const std::string& Target)>& AsideName,
                 bool KeepAside) {
  // Old files moved aside (target, aside name), and sources put in place.
  std::vector<std::pair<std::string, std::string>> aside;
  std::vector<const TFileSwap*> placed;
  try {
    for (const TFileSwap& swap : Swaps) {
      if (!Engine().FileExists(swap.Target, InMemory)) continue;
      const std::string asideName = AsideName(swap.Target);
      if (KeepAside) DeleteFileIfExists(asideName, InMemory);
      MoveTableFile(swap.Target, InMemory, asideName, InMemory);
      // Recorded only after the move succeeded, so the rollback skips a file that never left its
      // name.
      aside.emplace_back(swap.Target, asideName);
    }
    for (auto swap = Swaps.rbegin(); swap != Swaps.rend(); ++swap) {
      if (swap->Source.empty()) continue;
      MoveTableFile(swap->Source, InMemory, swap->Target, InMemory);
      placed.push_back(&*swap);
    }
  } catch (...) {
    // Sources must leave the target names first, since a move never replaces a file. With swaps
    // for data, index and BLOB and a failure on data, index and then BLOB go back here; the loop
    // below returns BLOB, index and data, so the data file reappears last.
    for (auto swap = placed.rbegin(); swap != placed.rend(); ++swap) {
      Quietly([&] { MoveTableFile((*swap)->Target, InMemory, (*swap)->Source, InMemory); });
    }
    for (auto old = aside.rbegin(); old != aside.rend(); ++old) {
      Quietly([&] { MoveTableFile(old->second, InMemory, old->first, InMemory); });
    }
    throw;
  }
  if (KeepAside) return;
  // The new set is in place; an old file that cannot be deleted now is only litter.
  for (const auto& old : aside) {
    Quietly([&] { DeleteFileIfExists(old.second, InMemory); });
  }
}

}  // namespace tablestore
