// TStoreTable: whole-table operations (create, alter, delete, empty, copy, optimize, verify,
// repair, upgrade), the header values of a closed or open table, and the definitions turned
// into the engine's descriptors for a creation or alteration.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_database_binding.h"
#include "tablestore/components/store_table.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {

namespace {

// Slots 0 to 30 take the primary and secondary indexes; slot 31 is the full-text index.
constexpr int32_t kIndexSlots = 31;

// Runs the whole-table operations and reads header values through an engine cursor, with a hold on
// the database kept for the length of the call. Creation and alteration first settle the field and
// index definitions, then turn them into one list of field descriptors and a fixed array of 32
// index slots, which go to the cursor in a single call. Most operations insist on a closed table
// and make a cursor of their own; emptying, copying and the header values also work on an open
// one. The longer operations attach the table's progress, log or data-loss events to the cursor
// before they start it.
TNewTableSettings EngineSettings(const TStoreTableSettings& Settings, const TComponent* Owner) {
  // Both texts are measured before anything is copied, so a text over the limit raises with the
  // table's name as owner and no half-filled settings are returned. A text of exactly
  // kMaxSettingText characters still passes.
  if (Settings.Description.size() > kMaxSettingText) {
    DatabaseErrorFmt(STextTooLong, {"Description"}, Owner);
  }
  if (Settings.Password.size() > kMaxSettingText) {
    DatabaseErrorFmt(STextTooLong, {"Password"}, Owner);
  }
  TNewTableSettings engine;
  engine.LocaleId = Settings.LocaleID;
  engine.UserMajorVersion = Settings.UserMajorVersion;
  engine.UserMinorVersion = Settings.UserMinorVersion;
  engine.Encrypted = Settings.Encrypted;
  engine.Password = Settings.Password;
  engine.Description = Settings.Description;
  engine.IndexPageSize = Settings.IndexPageSize;
  engine.BlobBlockSize = Settings.BlobBlockSize;
  engine.LastAutoInc = Settings.LastAutoIncValue;
  engine.StopWords = Settings.TextIndexStopWords;
  // The two character settings are kept as strings in the component but as sets in the engine, so
  // the order of the characters and repeated ones do not matter.
  engine.SpaceChars = StringToCharSet(Settings.TextIndexSpaceChars);
  engine.IncludeChars = StringToCharSet(Settings.TextIndexIncludeChars);
  return engine;
}

}  // namespace

// ---- Definitions to descriptors ---------------------------------------------------------------

void TStoreTable::SyncFieldDefs() {
  // Definitions already present win over the other sources: nothing is merged into them. An empty
  // list is filled from the data fields and, if these give none, from the platform's own
  // definitions.
  if (storeFieldDefs_->Count() > 0) return;
  TFields& fields = Fields();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TField* field = fields[i];
    // Calculated and lookup fields have no column in the table. A table with only such fields
    // leaves the list empty and so goes on to the platform's definitions below.
    if (field->FieldKind() != fkData) continue;
    storeFieldDefs_->Add(field->FieldNo(), field->FieldName(), field->DataType(), field->Size(),
                         field->Required());
  }
  if (storeFieldDefs_->Count() > 0) return;
  TFieldDefs& platform = TDataSet::FieldDefs();
  for (int32_t i = 0; i < platform.Count(); ++i) {
    auto* def = static_cast<TStoreFieldDef*>(storeFieldDefs_->TCollection::Add());
    def->Assign(platform.Items(i));
  }
}

// The descriptors expect a primary index at position 0, so this moves it there and keeps the
// others in their order: A, B, P, C becomes P, A, B, C. More than one primary index raises before
// the list is touched.
void TStoreTable::MovePrimaryIndexFirst() {
  int32_t primaries = 0;
  int32_t primary = -1;
  for (int32_t i = 0; i < storeIndexDefs_->Count(); ++i) {
    if (!storeIndexDefs_->GetItem(i)->Options().Contains(ixPrimary)) continue;
    ++primaries;
    if (primary < 0) primary = i;
  }
  if (primaries > 1) DatabaseError(SOnePrimaryIndex, this);
  // Covers two cases at once: -1 means that there is no primary index, 0 that it already stands
  // first. The list is rebuilt only from position 1 on.
  if (primary <= 0) return;
  struct TSaved {
    std::string Name, Fields, DescFields;
    TIndexCompression Compression;
    TIndexOptions Options;
  };
  // The definitions are saved by value because Clear below removes the items themselves; pointers
  // to them would be left dangling.
  std::vector<TSaved> saved;
  auto save = [&](const TStoreIndexDef* Def) {
    saved.push_back(
        {Def->Name(), Def->Fields(), Def->DescFields(), Def->Compression(), Def->Options()});
  };
  save(storeIndexDefs_->GetItem(primary));
  for (int32_t i = 0; i < storeIndexDefs_->Count(); ++i) {
    if (i != primary) save(storeIndexDefs_->GetItem(i));
  }
  // Each BeginUpdate needs its EndUpdate, also when Add raises; otherwise the collection would
  // stay in its updating state. Hence the call in the handler and again after it.
  storeIndexDefs_->BeginUpdate();
  try {
    storeIndexDefs_->Clear();
    for (const TSaved& def : saved) {
      storeIndexDefs_->Add(def.Name, def.Fields, def.Compression, def.DescFields, def.Options);
    }
  } catch (...) {
    storeIndexDefs_->EndUpdate();
    throw;
  }
  storeIndexDefs_->EndUpdate();
}

// Fills the three outputs that CreateTable and AlterTable of the cursor take. The slot of an index
// follows from its position: with a primary index and two others the slots are 0, 1, 2 and
// Secondary is 2; with three indexes and no primary they are 1, 2, 3 and Secondary is 3.
void TStoreTable::BuildTableDescriptors(TDataCursor& Cursor, const TStoreTableSettings& Settings,
                                        std::vector<FieldDescriptor>& Fields,
                                        std::array<IndexDescriptor, 32>& Indexes,
                                        int32_t& Secondary) {
  // The limits first: nothing is built for definitions the engine has no room for.
  if (storeFieldDefs_->Count() > kMaxCursorFields) Cursor.RaiseError(STORE_FLDLIMIT);
  // Has to come before the test of item 0, which looks for a primary index only there.
  MovePrimaryIndexFirst();
  const int32_t count = storeIndexDefs_->Count();
  const bool primary = count > 0 && storeIndexDefs_->GetItem(0)->Options().Contains(ixPrimary);
  // Without a primary index slot 0 stays unused, so 30 definitions fit instead of 31. One more
  // would land in slot 31 and be overwritten by the full-text index.
  if (count > (primary ? kIndexSlots : kIndexSlots - 1)) Cursor.RaiseError(STORE_INDEXLIMIT);

  Fields.clear();
  for (int32_t i = 0; i < storeFieldDefs_->Count(); ++i) {
    Fields.push_back(BuildFieldDescriptor(storeFieldDefs_->GetItem(i)->Values()));
  }
  // Clears all slots, so those without a definition, among them slot 0 of a table with no primary
  // index, hold a default descriptor.
  Indexes.fill(IndexDescriptor());
  const int32_t first = primary ? 0 : 1;
  for (int32_t i = 0; i < count; ++i) {
    const TStoreIndexDef* def = storeIndexDefs_->GetItem(i);
    Indexes[static_cast<size_t>(first + i)] =
        BuildIndexDescriptor(def->Name(), false, def->Compression(), def->DescFields(),
                             def->Options(), def->Fields(), *storeFieldDefs_);
  }
  // The full-text index is described even when no text fields are set, and it is not counted in
  // Secondary.
  Indexes[kIndexSlots] = BuildIndexDescriptor(kTextIndexName, true, icFull, {}, {},
                                              Settings.TextIndexFields, *storeFieldDefs_);
  Secondary = primary ? count - 1 : count;
}

// ---- Creation and alteration ------------------------------------------------------------------

void TStoreTable::CreateTableOn(TDataCursor& Cursor, const TStoreTableSettings& Settings) {
  const TNewTableSettings engine = EngineSettings(Settings, this);
  std::vector<FieldDescriptor> fields;
  std::array<IndexDescriptor, 32> indexes;
  int32_t secondary = 0;
  BuildTableDescriptors(Cursor, Settings, fields, indexes, secondary);
  Cursor.CreateTable(engine, fields, secondary, indexes);
}

void TStoreTable::CreateTable(const TStoreTableSettings& Settings) {
  CheckInactive();
  SyncFieldDefs();
  // The hold is declared before the cursor here and in the methods below. Locals are destroyed in
  // reverse order, so the cursor goes while the database is still held.
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> cursor = CreateTempCursor(false, true);
  CreateTableOn(*cursor, Settings);
}

void TStoreTable::AlterTable(const TStoreTableSettings& Settings, bool NoBackups) {
  CheckInactive();
  // Definitions never given nor read describe the table as it is: an alteration of the
  // settings alone keeps every column and index.
  bool persistent = false;
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    persistent = persistent || Fields()[i]->FieldKind() == fkData;
  }
  // Must run before SyncFieldDefs, which would otherwise fill the list from the platform's
  // definitions and leave nothing to update. With persistent data fields the update is skipped,
  // and the columns are taken from those fields.
  if (storeFieldDefs_->Count() == 0 && !persistent) storeFieldDefs_->Update();
  // An empty list that has been read counts as a deliberate answer: it stays empty, and the table
  // is altered to have no primary or secondary indexes.
  if (storeIndexDefs_->Count() == 0 && !storeIndexDefs_->Updated()) storeIndexDefs_->Update();
  SyncFieldDefs();
  const TNewTableSettings engine = EngineSettings(Settings, this);
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> cursor = CreateTempCursor(false, true);
  std::vector<FieldDescriptor> fields;
  std::array<IndexDescriptor, 32> indexes;
  int32_t secondary = 0;
  BuildTableDescriptors(*cursor, Settings, fields, indexes, secondary);
  // The forwarders refer to the cursor, so they are declared after it and go before it. They have
  // to live until the cursor's call returns, since the events arrive during that call.
  TReportForwarders forwarders(*this, *cursor);
  const bool progress = forwarders.Progress(OnAlterProgress);
  const bool dataLost = forwarders.DataLost(OnDataLost);
  cursor->AlterTable(engine, NoBackups, fields, secondary, indexes, progress, dataLost);
}

// ---- Whole tables -----------------------------------------------------------------------------

void TStoreTable::DeleteTable() {
  CheckInactive();
  TDatabaseHold hold(*this, kHoldMaintenance);
  // The temporary cursor lives to the end of this statement, so it is gone before the hold is
  // released.
  CreateTempCursor(false, true)->DeleteTable();
}

void TStoreTable::EmptyTable() {
  if (Active()) {
    // An open table is emptied through its own cursor, so an edit in progress has to be settled
    // first.
    CheckBrowseMode();
    TDatabaseHold hold(*this, kHoldMaintenance);
    Cursor()->EmptyTable();
    // Bound controls show the empty table.
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  TDatabaseHold hold(*this, kHoldMaintenance);
  CreateTempCursor(true, true)->EmptyTable();
}

void TStoreTable::CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName) {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  // The table may be open or closed here. A cursor made just for the copy is owned by temporary,
  // which must therefore outlive the plain pointer.
  TDataCursor* cursor = OperationCursor(temporary, true, false);
  TReportForwarders forwarders(*this, *cursor);
  const bool progress = forwarders.Progress(OnCopyProgress);
  cursor->CopyTable(NewDatabaseName, NewTableName, true, progress);
}

void TStoreTable::OptimizeTable(const std::string& IndexName, bool NoBackups) {
  CheckInactive();
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> cursor = CreateTempCursor(false, true);
  TReportForwarders forwarders(*this, *cursor);
  const bool progress = forwarders.Progress(OnOptimizeProgress);
  cursor->OptimizeTable(IndexName, NoBackups, progress);
}

bool TStoreTable::VerifyTable() {
  CheckInactive();
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> cursor = CreateTempCursor(false, true);
  TReportForwarders forwarders(*this, *cursor);
  const bool progress = forwarders.SteppedProgress(OnVerifyProgress);
  const bool log = forwarders.Log(OnVerifyLog);
  // Verification is the engine's repair routine with its first argument true; RepairTable below
  // passes false there. No index rebuild is forced, and the result is the engine's own.
  return cursor->RepairTable(true, false, progress, log, false);
}

bool TStoreTable::RepairTable(bool ForceIndexRebuild) {
  CheckInactive();
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> cursor = CreateTempCursor(false, true);
  TReportForwarders forwarders(*this, *cursor);
  const bool progress = forwarders.SteppedProgress(OnRepairProgress);
  const bool log = forwarders.Log(OnRepairLog);
  return cursor->RepairTable(false, false, progress, log, ForceIndexRebuild);
}

void TStoreTable::UpgradeTable() {
  CheckInactive();
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> cursor = CreateTempCursor(false, true);
  TReportForwarders forwarders(*this, *cursor);
  const bool progress = forwarders.SteppedProgress(OnUpgradeProgress);
  const bool log = forwarders.Log(OnUpgradeLog);
  cursor->UpgradeTable(progress, log);
}

// ---- Header values ----------------------------------------------------------------------------

std::string TStoreTable::GetVersion() {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  return OperationCursor(temporary, false, false)->GetTableVersionText();
}

uint16_t TStoreTable::GetUserMajorVersion() {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  return OperationCursor(temporary, false, false)->GetUserMajorVersion();
}

uint16_t TStoreTable::GetUserMinorVersion() {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  return OperationCursor(temporary, false, false)->GetUserMinorVersion();
}

uint32_t TStoreTable::GetLocaleID() {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  return OperationCursor(temporary, false, false)->GetLocaleID();
}

bool TStoreTable::GetEncrypted() {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  return OperationCursor(temporary, false, false)->GetTableEncrypted();
}

// Stored only when the table is told to keep its definitions and there is at least one to keep;
// the same holds for the indexes.
bool TStoreTable::FieldDefsStored() const {
  return storeDefs_ && storeFieldDefs_->Count() > 0;
}

bool TStoreTable::IndexDefsStored() const {
  return storeDefs_ && storeIndexDefs_->Count() > 0;
}

// ---- In-memory tables in the designer ---------------------------------------------------------

bool TStoreTable::DesignTimeMemoryTable() {
  // The order of the tests matters: each pointer is checked before the next call goes through it,
  // and outside the designer the database is not looked at.
  return (ComponentState() & csDesigning) != 0 && Database() != nullptr &&
         Database()->EngineDatabase() != nullptr &&
         Database()->EngineDatabase()->IsMemoryDatabase();
}

}  // namespace tablestore
