// The definition, maintenance and table statements (kinds 5 to 17): their preparation, which
// locates the target table and builds the definitions, and one operation per kind: one operation
// of the table layer on the cursor made on the target, after the statement's IF EXISTS or IF NOT
// EXISTS test, with the statement's callbacks relayed from the cursor's hooks while it works.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

constexpr char kPrimaryIndexWord[] = "PRIMARY";

// Closes the target's cursor and takes its relays off when the operation ends, also by an error.
class TCursorSession {
 public:
  explicit TCursorSession(TDataCursor& Cursor) : cursor_(Cursor) {}
  ~TCursorSession() {
    Quietly([this] { cursor_.CloseCursor(); });
    cursor_.SetProgressHandler(nullptr, {});
    cursor_.SetSteppedProgressHandler(nullptr, {});
    cursor_.SetDataLostHandler(nullptr, {});
    cursor_.SetLogHandler(nullptr, {});
  }
  TCursorSession(const TCursorSession&) = delete;
  TCursorSession& operator=(const TCursorSession&) = delete;

 private:
  TDataCursor& cursor_;
};

// The names of the fields to transfer, as the table layer takes them.
std::vector<FieldDescriptor> NamedFields(const std::vector<FieldDescriptor>& Fields) {
  std::vector<FieldDescriptor> named;
  for (const FieldDescriptor& field : Fields) {
    FieldDescriptor name;
    name.SetName(field.Name());
    named.push_back(name);
  }
  return named;
}

}  // namespace

// ---- Preparation -------------------------------------------------------------------------------

void TDataQuery::PrepareDefinition() {
  switch (StatementKind) {
    case kStatementCreateTable:
      BuildCreateTable();
      break;
    case kStatementCreateIndex:
      BuildCreateIndex();
      break;
    case kStatementAlterTable:
      BuildAlterTable();
      break;
    default:
      // A table is renamed within its database: the new name is a bare name as a whole.
      if (StatementKind == kStatementRenameTable) {
        RequireBareTableName(NewTableName.Str(), NewTableName.Str());
      }
      // The statement's table takes the place of an INTO table: a cursor on it, not yet open.
      FreeResult();
      OpenTarget();
      if (StatementKind == kStatementRenameTable) {
        RequireTableNameIn(*TargetDatabase, NewTableName.Str(), NewTableName.Str());
      }
  }
}

// ---- Relays ------------------------------------------------------------------------------------

void TDataQuery::InstallRelays(TDataCursor& Cursor, uint8_t Relays) {
  TQueryStatement* const statement = Statement;
  if ((Relays & kRelayProgress) != 0) {
    Cursor.SetProgressHandler(nullptr, [statement](TObject*, TDataCursor&, int32_t Percent) {
      statement->DoProgress(static_cast<uint16_t>(std::clamp(Percent, 0, 100)));
    });
  }
  if ((Relays & kRelaySteppedProgress) != 0) {
    Cursor.SetSteppedProgressHandler(
        nullptr, [statement](TObject*, TDataCursor&, const std::string& Step, int32_t Percent) {
          statement->DoSteppedProgress(Step, static_cast<uint16_t>(std::clamp(Percent, 0, 100)));
        });
  }
  // A relay that answers nothing would let the table layer drop records that it refuses to drop
  // when nobody is asked: the data-lost relay goes in only when someone is there to answer.
  if ((Relays & kRelayDataLost) != 0 && Statement->DataLostCallback().Assigned()) {
    Cursor.SetDataLostHandler(
        nullptr, [statement](TObject*, TDataCursor&, uint8_t Cause, const std::string& Context,
                             bool& Continue, bool& StopAsking) {
          statement->DoDataLost(Cause, Context, Continue, StopAsking);
        });
  }
  if ((Relays & kRelayLog) != 0) {
    Cursor.SetLogHandler(nullptr, [statement](TObject*, TDataCursor&, const std::string& Text) {
      statement->DoLog(Text);
    });
  }
}

// ---- Shared steps ------------------------------------------------------------------------------

TDataCursor& TDataQuery::TargetCursor() const {
  TDataCursor* const cursor = GetResultCursor();
  if (cursor == nullptr) RaiseError("The SQL statement has not been prepared");
  return *cursor;
}

bool TDataQuery::TargetMissing() const {
  return IfExists && !TargetDatabase->TableExists(TargetCursor().TableName(), false);
}

void TDataQuery::PrepareExclusiveWork(TDataCursor& Cursor) const {
  Cursor.CloseCursor();
  Cursor.SetExclusive(true);
  Cursor.SetTemporary(false);
  Cursor.SetLiveResult(false);
}

void TDataQuery::WorkOnTarget(uint8_t Relays, const std::function<void(TDataCursor&)>& Work) {
  TDataCursor& cursor = TargetCursor();
  if (TargetMissing()) return;
  const TCursorSession session(cursor);
  PrepareExclusiveWork(cursor);
  InstallRelays(cursor, Relays);
  Work(cursor);
}

void TDataQuery::TransferOnTarget(
    const std::function<int32_t(TDataCursor&, const std::string&,
                                const std::vector<FieldDescriptor>&)>& Transfer) {
  TDataCursor& cursor = TargetCursor();
  if (TargetMissing()) return;
  const std::string file = TransferFileName();
  if (Exclusive) CheckMayHoldWriters(cursor.Database());
  const TCursorSession session(cursor);
  cursor.CloseCursor();
  cursor.SetExclusive(Exclusive);
  cursor.OpenCursor();
  const std::vector<FieldDescriptor> fields = TransferFields(cursor);
  InstallRelays(cursor, kRelayProgress);
  RowsAffected = Transfer(cursor, file, fields);
}

TNewTableSettings TDataQuery::NewTableSettings(bool WithTextParams) const {
  TNewTableSettings settings;
  settings.LocaleId = LocaleId;
  settings.UserMajorVersion = static_cast<uint16_t>(UserMajorVersion);
  settings.UserMinorVersion = UserMinorVersion;
  settings.Encrypted = Encrypted;
  settings.Password = Password.Str();
  settings.Description = Description.Str();
  settings.IndexPageSize = IndexPageSize;
  settings.BlobBlockSize = BlobBlockSize;
  settings.LastAutoInc = LastAutoInc;
  if (WithTextParams) {
    settings.SpaceChars = SpaceChars;
    settings.IncludeChars = IncludeChars;
  }
  settings.StopWords = StopWordsGiven ? &StopWords : nullptr;
  settings.Overwrite = false;
  return settings;
}

std::array<IndexDescriptor, 32> TDataQuery::IndexSlots() const {
  std::array<IndexDescriptor, 32> slots{};
  for (size_t slot = 0; slot < IndexDescs.size() && slot < kTextIndexSlot; ++slot) {
    slots[slot] = IndexDescs[slot];
  }
  if (TextIndexDesc != nullptr) slots[kTextIndexSlot] = *TextIndexDesc;
  return slots;
}

// ---- CREATE TABLE, ALTER TABLE, CREATE INDEX ---------------------------------------------------

void TDataQuery::ExecuteCreateTable() {
  if (IfNotExists && TargetDatabase->TableExists(TargetCursor().TableName(), false)) return;
  WorkOnTarget(0, [this](TDataCursor& Cursor) {
    // The table layer completes the descriptors in place; the prepared ones stay for the next
    // run.
    std::vector<FieldDescriptor> fields = FieldDescs;
    std::array<IndexDescriptor, 32> indexes = IndexSlots();
    Cursor.CreateTable(NewTableSettings(true), fields, IndexCount, indexes);
  });
}

void TDataQuery::ExecuteAlterTable() {
  WorkOnTarget(kRelayProgress | kRelayDataLost, [this](TDataCursor& Cursor) {
    std::vector<FieldDescriptor> fields = FieldDescs;
    std::array<IndexDescriptor, 32> indexes = IndexSlots();
    // Stop words and both character sets go together, and only when STOP WORDS was written: the
    // table keeps its own otherwise.
    TNewTableSettings settings = NewTableSettings(StopWordsGiven);
    Cursor.AlterTable(settings, NoBackup, fields, IndexCount, indexes,
                      Statement->ProgressCallback().Assigned(),
                      Statement->DataLostCallback().Assigned());
  });
}

void TDataQuery::ExecuteCreateIndex() {
  TDataCursor& cursor = TargetCursor();
  const TCursorSession session(cursor);
  cursor.CloseCursor();
  cursor.SetExclusive(false);
  cursor.OpenCursor();
  if (IfNotExists && cursor.IndexNameExists(IndexDescs.front().Name())) return;
  cursor.CloseCursor();
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  InstallRelays(cursor, kRelayProgress | kRelayDataLost);
  cursor.AddSecondaryIndex(IndexDescs.front());
}

void TDataQuery::ExecuteDropIndex() {
  TDataCursor& cursor = TargetCursor();
  const TCursorSession session(cursor);
  PrepareExclusiveWork(cursor);
  cursor.OpenCursor();
  if (SameText(IndexName.View(), kPrimaryIndexWord)) {
    if (IfExists && cursor.HasDefaultPrimaryIndex()) return;
    cursor.DeleteIndex("");
    return;
  }
  if (IfExists && !cursor.IndexNameExists(IndexName.Str())) return;
  cursor.DeleteIndex(IndexName.Str());
}

// ---- Whole tables ------------------------------------------------------------------------------

void TDataQuery::ExecuteEmptyTable() {
  WorkOnTarget(0, [this](TDataCursor& Cursor) {
    Cursor.OpenCursor();
    RowsAffected = Cursor.GetRecordCount();
    Cursor.EmptyTable();
  });
}

void TDataQuery::ExecuteOptimizeTable() {
  WorkOnTarget(kRelayProgress, [this](TDataCursor& Cursor) {
    RowsAffected =
        Cursor.OptimizeTable(IndexName.Str(), NoBackup, Statement->ProgressCallback().Assigned());
  });
}

void TDataQuery::ExecuteVerifyTable() {
  WorkOnTarget(kRelaySteppedProgress | kRelayLog, [this](TDataCursor& Cursor) {
    Cursor.RepairTable(true, false, Statement->SteppedProgressCallback().Assigned(),
                       Statement->LogCallback().Assigned(), false);
  });
}

void TDataQuery::ExecuteRepairTable() {
  WorkOnTarget(kRelaySteppedProgress | kRelayLog, [this](TDataCursor& Cursor) {
    Cursor.RepairTable(false, false, Statement->SteppedProgressCallback().Assigned(),
                       Statement->LogCallback().Assigned(), ForceIndexRebuild);
  });
}

void TDataQuery::ExecuteUpgradeTable() {
  WorkOnTarget(kRelaySteppedProgress | kRelayLog, [this](TDataCursor& Cursor) {
    Cursor.UpgradeTable(Statement->SteppedProgressCallback().Assigned(),
                        Statement->LogCallback().Assigned());
  });
}

void TDataQuery::ExecuteDropTable() {
  WorkOnTarget(0, [](TDataCursor& Cursor) { Cursor.DeleteTable(); });
}

void TDataQuery::ExecuteRenameTable() {
  WorkOnTarget(0, [this](TDataCursor& Cursor) { Cursor.RenameTable(NewTableName.Str()); });
}

// ---- EXPORT and IMPORT -------------------------------------------------------------------------

std::string TDataQuery::TransferFileName() const {
  const std::string name = Trim(NormalizePathDelimiters(FileName.Str()));
  if (!Statement->GetSession().IsServerClientSession()) return name;
  // A remote client reaches the server's files only inside its database's directory.
  const std::string file = ConfinedClientFile(*TargetDatabase, name);
  if (file.empty()) {
    RaiseError("The file " + FileName.Str() + " is not inside the directory of the " +
               TargetDatabase->GetDatabaseName() + " database");
  }
  return file;
}

std::vector<FieldDescriptor> TDataQuery::TransferFields(const TDataCursor& Cursor) const {
  std::vector<FieldDescriptor> fields;
  if (Columns != nullptr) {
    const int32_t count = std::min(Columns->Count(), kMaxFieldDescs);
    for (int32_t i = 0; i < count; ++i) {
      fields.push_back(Cursor.FieldDefByName(Columns->Strings(i)));
    }
  } else {
    const int32_t count = std::min(Cursor.GetFieldCount(), kMaxFieldDescs);
    for (int32_t i = 1; i <= count; ++i) fields.push_back(Cursor.GetFieldDef(i));
  }
  return NamedFields(fields);
}

void TDataQuery::ExecuteExportTable() {
  TransferOnTarget([this](TDataCursor& Cursor, const std::string& File,
                          const std::vector<FieldDescriptor>& Fields) {
    if (!MayReplaceClientFile(Cursor.Database()) && OsFileExists(File)) {
      RaiseError("The file " + FileName.Str() + " exists, and the user may not replace it");
    }
    return Cursor.ExportTable(File, Delimiter, Fields, DateFormat.Str(), TimeFormat.Str(),
                              DecimalSeparator, WithHeaders,
                              Statement->ProgressCallback().Assigned());
  });
}

void TDataQuery::ExecuteImportTable() {
  TransferOnTarget([this](TDataCursor& Cursor, const std::string& File,
                          const std::vector<FieldDescriptor>& Fields) {
    return Cursor.ImportTable(File, Delimiter, Fields, DateFormat.Str(), TimeFormat.Str(),
                              DecimalSeparator, WithHeaders,
                              Statement->ProgressCallback().Assigned());
  });
}

}  // namespace tablestore
