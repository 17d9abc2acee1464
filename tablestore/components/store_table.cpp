/*
 * Runs a dataset over one stored table by putting a cursor on it and keeping index choice, key
 * searches, ranges and master link in step with that cursor. Opening goes through CreateCursor,
 * which selects the index, and then CursorOpened, which applies the master range; later index
 * changes go through SetIndex. Work that may also run on a closed table borrows the open cursor or
 * makes a temporary one through OperationCursor, normally under a TDatabaseHold taken first. Field
 * and index definitions are read from such a cursor, with two flags keeping these reads from
 * counting as user edits.
 */
#include "tablestore/components/store_table.h"

#include <string>
#include <vector>

#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_database_binding.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/key_active_index.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// Sets a flag for a scope.
class TFlagScope {
 public:
  // The destructor clears the flag instead of restoring its earlier value, so two scopes on the
  // same flag must not nest: the inner one would end the outer one's protection.
  explicit TFlagScope(bool& Flag) : flag_(Flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

TStoreTable::TStoreTable(TComponent* AOwner)
    : TStoreDBDataSet(AOwner),
      storeFieldDefs_(std::make_unique<TStoreFieldDefs>(this)),
      storeIndexDefs_(std::make_unique<TStoreIndexDefs>(this)),
      masterLink_(std::make_unique<TMasterDataLink>(this)) {
  // The callbacks capture this, which holds because the table owns the link and the link cannot
  // outlive it.
  masterLink_->OnMasterChange = [this](TObject*) { MasterChanged(); };
  masterLink_->OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

// Closing happens here and not in a base destructor because virtual calls reach this class's
// overrides only while its own destructor runs. An exception leaving a destructor would end the
// program, hence the catch-all.
TStoreTable::~TStoreTable() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // A table that goes cannot report a failing close.
  }
  masterLink_->SetDataSource(nullptr);
}

// ---- Properties -------------------------------------------------------------------------------

void TStoreTable::SetTableName(const std::string& Value) {
  // While properties are being loaded the text is taken as it is: no splitting, no state check,
  // and DatabaseName stays untouched.
  if ((ComponentState() & csLoading) != 0) {
    tableName_ = Value;
    return;
  }
  const std::string name = NormalizePathDelimiters(Value);
  // Setting the same bare name again is allowed on an open table. A full path never equals the
  // stored file name, so it goes on to CheckInactive even when it means the same table.
  if (name == tableName_) return;
  CheckInactive();
  const size_t slash = name.find_last_of('\\');
  if (slash != std::string::npos) {
    // "C:\data\orders" has its last backslash at 7, giving database "C:\data" and table "orders".
    // For "\orders" the position is 0, and the length of 1 keeps the root "\" instead of an empty
    // database name.
    SetDatabaseName(name.substr(0, slash == 0 ? 1 : slash));
    tableName_ = name.substr(slash + 1);
  } else {
    tableName_ = name;
  }
  DataEvent(dePropertyChange, 0);
}

void TStoreTable::SetExclusive(bool Value) {
  if (Value == exclusive_) return;
  CheckInactive();
  exclusive_ = Value;
}

void TStoreTable::SetReadOnly(bool Value) {
  if (Value == readOnly_) return;
  CheckInactive();
  readOnly_ = Value;
}

void TStoreTable::SetIndexName(const std::string& Value) {
  SetIndex(Value, false);
}

void TStoreTable::SetIndexFieldNames(const std::string& Value) {
  // An empty field list selects the primary index by name.
  SetIndex(Value, !Value.empty());
}

void TStoreTable::SetMasterSource(TDataSource* Value) {
  // A source that already depends on this table would make master and detail drive each other
  // without end. Null skips the test and simply detaches the link.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(SCircularDataLink, this);
  masterLink_->SetDataSource(Value);
}

bool TStoreTable::GetCanModify() {
  return TStoreDBDataSet::GetCanModify() && !readOnly_;
}

void TStoreTable::MarkDefinitionsOutOfDate() {
  // This class hides the platform's FieldDefs and IndexDefs with its own lists, so the qualified
  // calls reach the other pair. Both pairs must be marked, or one would go on describing the
  // previous table.
  TDataSet::FieldDefs().SetUpdated(false);
  TDataSet::IndexDefs().SetUpdated(false);
  storeFieldDefs_->SetUpdated(false);
  storeIndexDefs_->SetUpdated(false);
}

void TStoreTable::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == dePropertyChange) MarkDefinitionsOutOfDate();
  TStoreDBDataSet::DataEvent(Event, Info);
}

void TStoreTable::DefChanged(TPersistent* Sender) {
  (void)Sender;
  // Changes made while definitions are read from the table or cleared are not user edits; counting
  // them would store the definitions with the component after a mere refresh.
  if (!loadingDefs_ && !clearingDefs_) storeDefs_ = true;
}

// ---- Opening ----------------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TStoreTable::CreateTempCursor(bool Open, bool Exclusive) {
  if (tableName_.empty()) DatabaseError(SMissingTableName, this);
  // The database pointers are used unchecked, so the caller must have the database held or open
  // before coming here.
  auto cursor = std::make_unique<TDataCursor>(*Database()->EngineDatabase());
  cursor->SetTableName(tableName_);
  cursor->SetExclusive(Exclusive);
  if (Open) cursor->OpenCursor();
  return cursor;
}

TDataCursor* TStoreTable::OperationCursor(std::unique_ptr<TDataCursor>& Temp, bool Open,
                                          bool Exclusive) {
  // With the table open, Open and Exclusive have no effect and Temp stays null, which is how
  // callers know there is nothing of their own to close. Otherwise the returned pointer is valid
  // only as long as Temp.
  if (Cursor() != nullptr && Cursor()->IsOpen()) return Cursor();
  Temp = CreateTempCursor(Open, Exclusive);
  return Temp.get();
}

TDataCursor* TStoreTable::CreateCursor() {
  if (tableName_.empty()) DatabaseError(SMissingTableName, this);
  if (DesignTimeMemoryTable()) {
    // A table laid out in the designer lives in memory while it is open there.
    if (storeFieldDefs_->Count() == 0) DatabaseError(SDesignMemoryTableFields, this);
    if (!Database()->EngineDatabase()->TableExists(tableName_, false)) {
      TStoreTableSettings settings;
      settings.UserMajorVersion = 1;
      try {
        // The creating cursor is not opened, since the table does not exist yet, and it is gone at
        // the end of this block, before the reading cursor below asks for the table.
        std::unique_ptr<TDataCursor> creator = CreateTempCursor(false, true);
        CreateTableOn(*creator, settings);
      } catch (const Exception&) {
        // Opening reports what is wrong with the table.
      }
    }
  }
  // The definitions may date from an earlier opening; marking them first makes GetIndexParams
  // below match a field list against the table's present indexes.
  storeIndexDefs_->SetUpdated(false);
  TDataSet::IndexDefs().SetUpdated(false);
  std::unique_ptr<TDataCursor> cursor = CreateTempCursor(true, exclusive_);
  // The engine opens the table read-only when it must; a table asked to be read-only stays so
  // through GetCanModify.
  readOnly_ = readOnly_ || cursor->ReadOnly();
  const std::string index = GetIndexParams(indexText_, indexByFields_);
  if (!index.empty()) cursor->SetIndexName(index);
  // Ownership passes to the caller only here, so a failing index lookup or selection above still
  // frees the cursor.
  return cursor.release();
}

void TStoreTable::FreeCursor() {
  // The dataset's cursor must go first, because the deletion asks for the table exclusively. The
  // next opening in the designer then builds the table anew from the definitions.
  TStoreDBDataSet::FreeCursor();
  if (!DesignTimeMemoryTable()) return;
  try {
    CreateTempCursor(false, true)->DeleteTable();
  } catch (const Exception&) {
    // A table that cannot be deleted stays in memory until the database closes.
  }
}

void TStoreTable::CursorOpened() {
  GetIndexParams(indexText_, indexByFields_);
  CheckMasterRange();
}

std::string TStoreTable::GetIndexParams(const std::string& Text, bool ByFields) {
  if (Text.empty()) return {};
  storeIndexDefs_->Update();
  if (!ByFields) return Text;
  // A field list that no index begins with raises inside FindIndexForFields, so the result is used
  // without a null test.
  return storeIndexDefs_->FindIndexForFields(Text)->Name();
}

void TStoreTable::SetIndex(const std::string& Text, bool ByFields) {
  if (Active()) CheckBrowseMode();
  if (Text == indexText_ && ByFields == indexByFields_) return;
  if (Active()) {
    // The switch comes before the new text is stored, so an unknown index raises with the
    // properties still naming the old one. The master range is set again afterwards because its
    // values belong to the fields of the active index.
    SwitchToIndex(GetIndexParams(Text, ByFields));
    CheckMasterRange();
  }
  indexText_ = Text;
  indexByFields_ = ByFields;
  if (Active()) Resync({});
}

// ---- Definitions ------------------------------------------------------------------------------

TDataCursor* TStoreTable::DefinitionsCursor(std::unique_ptr<TDataCursor>& TempCursor) {
  return OperationCursor(TempCursor, true, false);
}

void TStoreTable::InitFieldDefs() {
  // The hold is declared before the temporary cursor and so destroyed after it; the cursor never
  // outlives the hold, even when reading fails. The other methods with a hold keep this order.
  TDatabaseHold hold(*this, kHoldFieldDefs);
  if (tableName_.empty()) DatabaseError(SMissingTableName, this);
  std::unique_ptr<TDataCursor> temporary;
  TDataCursor* cursor = DefinitionsCursor(temporary);
  ClearFieldDefs();
  // Field positions start at 1. Hidden fields are left out of the definitions.
  for (int32_t position = 1; position <= cursor->GetFieldCount(); ++position) {
    const FieldDescriptor& descriptor = cursor->GetFieldDef(position);
    if (descriptor.Hidden()) continue;
    AddFieldDef(FieldDescriptorToDef(descriptor));
  }
  storeFieldDefs_->SetUpdated(true);
  if (temporary) temporary->CloseCursor();
}

void TStoreTable::ClearFieldDefs() {
  TFlagScope clearing(clearingDefs_);
  TStoreDBDataSet::ClearFieldDefs();
  storeFieldDefs_->Clear();
}

void TStoreTable::AddFieldDef(const TFieldDefValues& Values) {
  TFlagScope loading(loadingDefs_);
  TStoreDBDataSet::AddFieldDef(Values);
  storeFieldDefs_->Add(Values.FieldNo, Values.Name, Values.DataType, Values.Size, Values.Required,
                       Values.DefaultValue, Values.MinValue, Values.MaxValue, Values.Description,
                       Values.CharCase, Values.Compression);
}

void TStoreTable::UpdateIndexDefs() {
  if (storeIndexDefs_->Updated()) return;
  TDatabaseHold hold(*this, kHoldIndexDefs);
  // This refresh stays outside the loadingDefs_ scope below, as AddFieldDef uses the same flag and
  // would clear it on leaving.
  storeFieldDefs_->Update();
  std::unique_ptr<TDataCursor> temporary;
  TDataCursor* cursor = DefinitionsCursor(temporary);
  std::vector<std::string> names;
  for (int32_t position = 1; position <= cursor->GetFieldCount(); ++position) {
    // Hidden fields are included here, unlike in InitFieldDefs, so that position p is always
    // names[p - 1]: the field at position 3 is names[2] even if position 1 is hidden.
    names.push_back(cursor->GetFieldDef(position).Name());
  }
  {
    TFlagScope loading(loadingDefs_);
    storeIndexDefs_->Clear();
    // The full-text slot is not listed.
    for (int32_t slot = 0; slot <= cursor->GetIndexCount(); ++slot) {
      const TIndexDefValues values = IndexDescriptorToDef(cursor->GetIndexDef(slot), slot, names);
      storeIndexDefs_->Add(values.Name, values.Fields, values.Compression, values.DescFields,
                           values.Options);
    }
  }
  storeIndexDefs_->SetUpdated(true);
  if (temporary) temporary->CloseCursor();
}

// ---- Key searches and ranges ------------------------------------------------------------------

bool TStoreTable::FindKey(const std::vector<Variant>& Values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, Values);
  return GotoKey();
}

void TStoreTable::FindNearest(const std::vector<Variant>& Values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, Values);
  GotoNearest();
}

// Searches with whatever the lookup buffer holds, which FindKey fills just before. On a miss the
// result is false with neither a resync nor the after-scroll event, although the before-scroll
// event has already fired.
bool TStoreTable::GotoKey() {
  CheckBrowseMode();
  if (Cursor() == nullptr) return false;
  DoBeforeScroll();
  CursorPosChanged();
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  Cursor()->BuildKey(KeyBuffers().RecordImage(kiLookup), key.data());
  const bool found = Cursor()->FindKey(true, key, {}, 0, false, KeyBuffers().FieldCount(kiLookup));
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

void TStoreTable::GotoNearest() {
  CheckBrowseMode();
  if (Cursor() == nullptr) return;
  DoBeforeScroll();
  CursorPosChanged();
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  Cursor()->BuildKey(KeyBuffers().RecordImage(kiLookup), key.data());
  // The fifth argument asks for the nearest record instead of an exact match. The result is
  // ignored and the resync goes without rmExact, since the record reached need not carry the key.
  Cursor()->FindKey(true, key, {}, 0, true, KeyBuffers().FieldCount(kiLookup));
  Resync({rmCenter});
  DoAfterScroll();
}

void TStoreTable::ApplyRange() {
  CheckBrowseMode();
  if (TStoreDataSet::ApplyRange()) First();
}

void TStoreTable::CancelRange() {
  CheckBrowseMode();
  // The engine cursor is first brought to the current record, so that the resync after lifting the
  // range can stay there instead of jumping to the start as ApplyRange does.
  UpdateCursorPos();
  if (ResetRange()) Resync({});
}

bool TStoreTable::Exists() {
  if (Active()) return true;
  // A missing name answers false here, where the cursor operations raise an error.
  if (tableName_.empty()) return false;
  TDatabaseHold hold(*this, kHoldMaintenance);
  if (Database() == nullptr || Database()->EngineDatabase() == nullptr) return false;
  return Database()->EngineDatabase()->TableExists(tableName_, false);
}

// ---- Master and detail ------------------------------------------------------------------------

void TStoreTable::CheckMasterRange() {
  if (!masterLink_->Active() || masterLink_->Fields().empty()) return;
  SetLinkRanges(masterLink_->Fields());
  // The base version is called on purpose: this class's ApplyRange would also move to the first
  // record, while the callers, opening and SetIndex, position the dataset themselves.
  TStoreDataSet::ApplyRange();
}

void TStoreTable::MasterChanged() {
  // Runs when the master moves to another record; a pending edit of the detail is settled before
  // its range changes under it.
  CheckBrowseMode();
  SetLinkRanges(masterLink_->Fields());
  ApplyRange();
}

void TStoreTable::MasterDisabled() {
  CancelRange();
}

void TStoreTable::DoOnNewRecord() {
  if (masterLink_->Active()) {
    const std::vector<TField*>& fields = masterLink_->Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      // Master fields pair with index fields by position: with "Region;CustNo" the first index
      // field takes Region and the second CustNo, so the new record falls inside the linked range.
      // This precedes the inherited step, which can therefore still see or replace the values.
      SetIndexFieldFrom(static_cast<int32_t>(i), fields[i]);
    }
  }
  TStoreDBDataSet::DoOnNewRecord();
}

void TStoreTable::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                      std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* source = masterLink_->DataSource();
  if (source == nullptr || source->DataSet() == nullptr || masterLink_->FieldNames().empty()) {
    return;
  }
  source->DataSet()->GetFieldList(MasterFields, masterLink_->FieldNames());
  storeIndexDefs_->Update();
  TStoreIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    index = storeIndexDefs_->Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    // Unlike FindIndexForFields in GetIndexParams, this lookup may give null, and the primary
    // index is then used, as it is when no index is set.
    index = storeIndexDefs_->GetIndexForFields(IndexFieldNames(), false);
  }
  if (index == nullptr) {
    for (int32_t i = 0; i < storeIndexDefs_->Count(); ++i) {
      if (storeIndexDefs_->GetItem(i)->Options().Contains(ixPrimary)) {
        index = storeIndexDefs_->GetItem(i);
        break;
      }
    }
  }
  // All fields of the index are listed, so the two lists can differ in length: master field
  // "OrderNo" with an index on "OrderNo;LineNo" gives one master and two detail fields.
  if (index != nullptr) GetFieldList(DetailFields, index->Fields());
}

// ---- Data transfer ----------------------------------------------------------------------------

void TStoreTable::ImportTable(const std::string& FileName, char Delimiter, bool ReadHeaders,
                              const std::vector<std::string>& FieldNames,
                              const std::string& DateFormat, const std::string& TimeFormat,
                              char DecimalSeparator) {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  TDataCursor* cursor = OperationCursor(temporary, true, false);
  ImportIntoCursor(*cursor, FileName, Delimiter, ReadHeaders, FieldNames, DateFormat, TimeFormat,
                   DecimalSeparator);
}

void TStoreTable::ExportTable(const std::string& FileName, char Delimiter, bool WriteHeaders,
                              const std::vector<std::string>& FieldNames,
                              const std::string& DateFormat, const std::string& TimeFormat,
                              char DecimalSeparator) {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  TDataCursor* cursor = OperationCursor(temporary, true, false);
  ExportFromCursor(*cursor, FileName, Delimiter, WriteHeaders, FieldNames, DateFormat, TimeFormat,
                   DecimalSeparator);
}

void TStoreTable::LoadFromStream(TStream& Stream) {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  // The temporary cursor is a named local because the loader works on a reference to it; it is
  // freed on return, before the hold is let go.
  LoadIntoCursor(*OperationCursor(temporary, true, false), Stream);
}

void TStoreTable::SaveToStream(TStream& Stream) {
  TDatabaseHold hold(*this, kHoldMaintenance);
  std::unique_ptr<TDataCursor> temporary;
  SaveFromCursor(*OperationCursor(temporary, true, false), Stream);
}

}  // namespace tablestore
