// Test support of table maintenance (optimize, alter, upgrade): the notes table with a private
// directory of its own, cursors made for one operation, the records as the table holds them in
// physical order (with RecordIDs and hashes), and a verification of the whole table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/record_test_support.h"

namespace tablestore::testing_support {

// One record as maintenance must keep it.
struct StoredNote {
  int32_t RecordId = 0;
  TMD5Digest Hash{};
  Note Values;
  bool operator==(const StoredNote&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const StoredNote& N) {
  return Out << "#" << N.RecordId << " " << N.Values;
}

// The notes table; the session's private directory is a directory of its own beside it.
class MaintainedNotes {
 public:
  MaintainedNotes() {
    std::filesystem::create_directory(table_.Path("private"));
    table_.Session().SetPrivateDir(table_.Path("private"));
  }

  NotesTable& Notes() { return table_; }
  // The files of the table's folder that belong to no table: neither the notes table's own (its
  // files and backups), nor the lock file, the database's journal or the private directory. A
  // rebuild builds its new table there and must leave nothing of it behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(table_.Directory())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Notes.", 0) == 0 || name == "store.lck" || name == "private" ||
          entry.path().extension() == ".jnl") {
        continue;
      }
      left.push_back(name);
    }
    return left;
  }
  TDataDirectory& Database() { return table_.Database(); }
  std::string Path(const std::string& Name) const { return table_.Path(Name); }
  bool Exists(const std::string& Name) const { return std::filesystem::exists(Path(Name)); }

  // A closed exclusive cursor on the table, which goes with the database.
  TDataCursor& Closed() {
    auto* cursor = new TDataCursor(table_.Database());
    cursor->SetTableName("Notes");
    cursor->SetExclusive(true);
    return *cursor;
  }

  // Appends notes 1 to Count (named in reverse order of their numbers) and deletes those whose
  // number is in Deleted.
  void Fill(int32_t Count, const std::vector<int32_t>& Deleted = {}) {
    TDataCursor& cursor = table_.Open(true);
    for (int32_t i = 1; i <= Count; ++i) {
      AppendNote(cursor, NoteNumber(i));
    }
    for (const int32_t number : Deleted) {
      cursor.SetIndexNumber(kNoActiveIndex);
      cursor.SetToBegin();
      std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
      while (cursor.GetNextRecord(record) == 0) {
        if (NoteOf(cursor, record.data()).Amount == number) {
          cursor.DeleteRecord(record, false);
          break;
        }
      }
    }
    cursor.CloseCursor();
  }

  static Note NoteNumber(int32_t I) {
    return {std::nullopt, "Name " + std::to_string(100 - I), static_cast<double>(I),
            "memo of note " + std::to_string(I) + std::string(static_cast<size_t>(40 * I), 'm'),
            std::string(static_cast<size_t>(250 * (I % 4)), static_cast<char>('a' + I % 26))};
  }

  // The records in physical order, and with Index in that index's order.
  std::vector<StoredNote> Stored(const std::string* Index = nullptr) {
    TDataCursor& cursor = table_.Open(false);
    if (Index != nullptr) {
      cursor.SetIndexName(*Index);
    } else {
      cursor.SetIndexNumber(kNoActiveIndex);
    }
    std::vector<StoredNote> notes;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      notes.push_back({TDataCursor::GetRecordID(record.data()),
                       TDataCursor::GetRecordHash(record.data()), NoteOf(cursor, record.data())});
    }
    cursor.CloseCursor();
    delete &cursor;
    return notes;
  }

  // Verifies the whole table; the fault lines it wrote go to Faults.
  bool Verify(std::vector<std::string>* Faults = nullptr) {
    TDataCursor& cursor = Closed();
    std::vector<std::string> lines;
    cursor.SetLogHandler(
        nullptr, [&](TObject*, TDataCursor&, const std::string& Text) { lines.push_back(Text); });
    const bool sound = cursor.RepairTable(true, false, false, false, false);
    delete &cursor;
    if (Faults != nullptr && lines.size() >= 2) Faults->assign(lines.begin() + 1, lines.end() - 1);
    return sound;
  }

  // The table's last RecordID and last AutoInc value.
  std::pair<int32_t, int32_t> Counters() {
    TDataCursor& cursor = table_.Open(false);
    const std::pair<int32_t, int32_t> counters(cursor.GetLastRecordID(),
                                               cursor.GetLastAutoIncValue());
    cursor.CloseCursor();
    delete &cursor;
    return counters;
  }

 private:
  NotesTable table_;
};

}  // namespace tablestore::testing_support
