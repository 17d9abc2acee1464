// Test support of the crash readers: the walks of a table in physical order, by RecordID and by
// name, every BLOB read, told in one line, so that a reader in another process can say what it
// saw and the test can compare it with the tables before and after the work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/crash_test_support.h"

namespace tablestore::testing_support {

// The records of the three walks, each with its RecordID, hash and values, as one text's FNV-1a
// digest behind the number of records of each walk.
inline std::string WalkDigest(const std::vector<std::vector<StoredNote>>& Walks) {
  std::ostringstream text;
  std::string counts;
  for (const std::vector<StoredNote>& walk : Walks) {
    counts += std::to_string(walk.size()) + "/";
    for (const StoredNote& note : walk) {
      text << note << "|";
      for (uint8_t byte : note.Hash) text << static_cast<int>(byte) << ",";
      text << "\n";
    }
    text << "--\n";
  }
  uint64_t digest = 1469598103934665603ULL;
  for (const char c : text.str()) {
    digest = (digest ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return counts + hex;
}

// The walks of a table as ReadCrashState found them.
inline std::string WalkDigest(const CrashTableState& State) {
  return WalkDigest({State.Physical, State.ByRecordId, State.ByName});
}

// The walks of the cursor's table now, each forward.
inline std::string WalkDigest(TDataCursor& Cursor) {
  std::vector<std::vector<StoredNote>> walks;
  for (const uint8_t index :
       std::initializer_list<uint8_t>{kNoActiveIndex, kPrimaryIndexSlot, kNotesByName}) {
    Cursor.SetIndexNumber(index);
    walks.push_back(WalkNotes(Cursor, false));
  }
  return WalkDigest(walks);
}

}  // namespace tablestore::testing_support
