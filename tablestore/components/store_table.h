// TStoreTable: the dataset over one stored table. It opens a cursor on the table named by
// TableName in the database named by DatabaseName, selects the active index by name
// (IndexName) or by a field list (IndexFieldNames), searches by key (FindKey, FindNearest),
// restricts itself to a key range, follows a master dataset through a key range on its active
// index, and carries the table's field and index definitions (readable while it is closed).
//
// Owns its definitions and its master link; the cursor is the dataset's (store_dataset.h). Not
// thread-safe. Misuse raises EDatabaseError ("Missing table name", "No index for fields '%s'",
// "Circular data links are not allowed"); cursor failures (no such table, locked, unknown
// index) pass on as EStoreEngineError and leave the table closed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/rtl/string_list.h"
#include "tablestore/components/store_db_dataset.h"
#include "tablestore/components/store_defs.h"

namespace tablestore {

// The table-wide settings of TStoreTable::CreateTable and AlterTable. The character sets are
// texts whose characters make the set (empty: the engine's defaults); TextIndexFields names the
// full-text fields, ";"-separated. LastAutoIncValue -1: a new table starts at 0, an altered one
// keeps its counter. Description and Password take at most 255 characters.
struct TStoreTableSettings {
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
  // Nil: the engine's default stop words (for an alteration: the table's own).
  const TStrings* TextIndexStopWords = nullptr;
  std::string TextIndexFields;
  int32_t LastAutoIncValue = -1;
  int32_t BlobBlockSize = 512;
  int32_t IndexPageSize = 4096;
  std::string Description;
  std::string Password;
  bool Encrypted = false;
};

class TStoreTable : public TStoreDBDataSet {
 public:
  explicit TStoreTable(TComponent* AOwner);
  ~TStoreTable() override;

  const std::string& TableName() const { return tableName_; }
  // A name with a directory sets DatabaseName to the directory and keeps the file name.
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value);
  // Also true after the engine opened the table read-only.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);
  // Two views of one text: an index name, or a ";"-separated field list an index begins with.
  std::string IndexName() const { return indexByFields_ ? std::string() : indexText_; }
  void SetIndexName(const std::string& Value);
  std::string IndexFieldNames() const { return indexByFields_ ? indexText_ : std::string(); }
  void SetIndexFieldNames(const std::string& Value);
  static std::string EngineVersion() { return "4.09"; }
  // Definitions a user edited are kept with the component.
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool Value) { storeDefs_ = Value; }
  TStoreFieldDefs& FieldDefs() { return *storeFieldDefs_; }
  void SetFieldDefs(TStoreFieldDefs& Value) { storeFieldDefs_->Assign(&Value); }
  TStoreIndexDefs& IndexDefs() { return *storeIndexDefs_; }
  void SetIndexDefs(TStoreIndexDefs& Value) { storeIndexDefs_->Assign(&Value); }

  TDataSource* MasterSource() const { return masterLink_->DataSource(); }
  void SetMasterSource(TDataSource* Value);
  const std::string& MasterFields() const { return masterLink_->FieldNames(); }
  void SetMasterFields(const std::string& Value) { masterLink_->SetFieldNames(Value); }

  // Key searches on the active index with one value for each leading key field.
  bool FindKey(const std::vector<Variant>& Values);
  void FindNearest(const std::vector<Variant>& Values);
  bool GotoKey();
  void GotoNearest();
  // Ranges prepared in the range key buffers; ApplyRange goes to the first record when the
  // range changed.
  void ApplyRange();
  void CancelRange();
  // True while open; otherwise whether the database holds the table.
  bool Exists();

  // Whole-table operations. Each holds the database while it runs and works on the table's own
  // cursor or on one made for it, freed (and the hold let go) on every path; cursor failures
  // pass on as EStoreEngineError. Those that need a closed table raise the platform's "Cannot
  // perform this operation on an open dataset" first.
  //
  // Creates the table from FieldDefs (filled from the persistent fields when empty) and
  // IndexDefs (a definition marked ixPrimary other than the first is moved first; none marked:
  // a primary index without fields). More than 1023 field definitions (engine 9492) or more
  // index definitions than the 31 slots (30 without a primary; engine 9487) are refused, as
  // are two primary indexes, before anything is written. An existing table is not replaced.
  void CreateTable(const TStoreTableSettings& Settings);
  // Gives the closed table the structure of the definitions (fields matched by number) and the
  // settings; NoBackups deletes the old files instead of keeping them as backups.
  void AlterTable(const TStoreTableSettings& Settings, bool NoBackups);
  void DeleteTable();
  // Open or closed; an open table shows no record afterwards.
  void EmptyTable();
  // A copy with the indexes under NewTableName in NewDatabaseName (empty: the same database).
  void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName);
  // Rebuilt in the order of the index (empty: the primary index).
  void OptimizeTable(const std::string& IndexName, bool NoBackups);
  // True when the table is sound.
  bool VerifyTable();
  // True when the repair run found the table sound.
  bool RepairTable(bool ForceIndexRebuild);
  void UpgradeTable();
  // Header values, read from a closed table's files without opening it.
  std::string GetVersion();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  uint32_t GetLocaleID();
  bool GetEncrypted();
  // Whether the definitions are kept with the component: asked for and not empty.
  bool FieldDefsStored() const;
  bool IndexDefsStored() const;

  // Transfer on the open table's cursor, or on the closed table through a cursor opened for
  // the operation (not exclusively); the database is held meanwhile.
  void ImportTable(const std::string& FileName, char Delimiter, bool ReadHeaders,
                   const std::vector<std::string>& FieldNames, const std::string& DateFormat,
                   const std::string& TimeFormat, char DecimalSeparator) override;
  void ExportTable(const std::string& FileName, char Delimiter, bool WriteHeaders,
                   const std::vector<std::string>& FieldNames, const std::string& DateFormat,
                   const std::string& TimeFormat, char DecimalSeparator) override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;

  void DataEvent(TDataEvent Event, intptr_t Info) override;
  TDataSource* GetDataSource() override { return masterLink_->DataSource(); }
  void GetDetailLinkFields(std::vector<TField*>& MasterFields,
                           std::vector<TField*>& DetailFields) override;

 protected:
  void DefChanged(TPersistent* Sender) override;
  void DoOnNewRecord() override;
  bool GetCanModify() override;
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void AddFieldDef(const TFieldDefValues& Values) override;
  TDataCursor* CreateCursor() override;
  void ClearFieldDefs() override;
  void CursorOpened() override;
  void FreeCursor() override;

 private:
  // The index name the text selects: the text, or the index a field list begins with.
  std::string GetIndexParams(const std::string& Text, bool ByFields);
  void SetIndex(const std::string& Text, bool ByFields);
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  // The open cursor, or a cursor opened for reading the table's definitions (TempCursor).
  TDataCursor* DefinitionsCursor(std::unique_ptr<TDataCursor>& TempCursor);
  // A cursor on TableName in the held database ("Missing table name" without one), exclusive
  // as asked, opened or not; a failed open frees it.
  std::unique_ptr<TDataCursor> CreateTempCursor(bool Open, bool Exclusive);
  // The open table's cursor, or a temporary cursor (kept in Temp) made as asked.
  TDataCursor* OperationCursor(std::unique_ptr<TDataCursor>& Temp, bool Open, bool Exclusive);
  void MarkDefinitionsOutOfDate();
  // An empty FieldDefs takes the persistent data fields, else the platform's definitions.
  void SyncFieldDefs();
  // The descriptors of the definitions for a creation or alteration on Cursor (whose errors
  // report the limits); Secondary is the number of secondary indexes.
  void BuildTableDescriptors(TDataCursor& Cursor, const TStoreTableSettings& Settings,
                             std::vector<FieldDescriptor>& Fields,
                             std::array<IndexDescriptor, 32>& Indexes, int32_t& Secondary);
  // The definition marked primary goes first; two marked primary are refused.
  void MovePrimaryIndexFirst();
  void CreateTableOn(TDataCursor& Cursor, const TStoreTableSettings& Settings);
  // In the designer, over the in-memory database.
  bool DesignTimeMemoryTable();

  bool storeDefs_ = false;
  bool loadingDefs_ = false;
  bool clearingDefs_ = false;
  std::unique_ptr<TStoreFieldDefs> storeFieldDefs_;
  std::unique_ptr<TStoreIndexDefs> storeIndexDefs_;
  std::unique_ptr<TMasterDataLink> masterLink_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool indexByFields_ = false;
  std::string tableName_;
  std::string indexText_;
};

}  // namespace tablestore
