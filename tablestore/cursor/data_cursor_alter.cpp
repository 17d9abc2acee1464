// TDataCursor: a new structure for an existing table. The new structure is compared with the
// old one and the cheapest way is taken: a full restructure that copies every record into a new
// table (values carried across changed types, every value that cannot be carried reported to the
// data-lost hook), an index-only restructure that rebuilds the changed indexes in place, or a
// change of the definitions and header values alone.
//
// Without a data-lost hook nobody may agree to a loss: a record that a key or a constraint refuses,
// or a value that does not convert, stops the alteration with an error and the old table stays as
// it was. Only the values of fields the new structure leaves out go without asking.
//
// Fields of the two structures are matched by field number. A full restructure builds the new
// table in the work database and puts it in place of the old one only once the copy ended with
// Continue set; an index-only restructure keeps a copy of the index file until it ends and
// restores it when stopped or failed, and removes the records it let go only then, so that the
// data and index files always match.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/work_database.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/locale_string_list.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The data-lost causes.
constexpr uint8_t kLostOther = 0;
// The name passed to the hook depends on the cause: the index's name for this one, a field's name
// for the three below, and an empty name for kLostOther.
constexpr uint8_t kLostKey = 1;
constexpr uint8_t kLostConstraint = 2;
constexpr uint8_t kLostField = 3;
constexpr uint8_t kLostValue = 4;

// 1021 gives 1028 / 8 = 128, so 1024, while 1024 gives 1031 / 8 = 128 and stays 1024. A value so
// large that adding 7 would overflow is returned unchanged.
int32_t RoundUpTo8(int32_t Value) {
  return Value > INT32_MAX - 7 ? Value : (Value + 7) / 8 * 8;
}

bool SameTextIgnoringCase(const std::string& A, const std::string& B) {
  return CompareText(A, B) == 0;
}

// The answers of the data-lost hook during one restructure.
struct TLossState {
  // Set by the hook. Once it is false the loops over fields and records end, the record at hand is
  // not written, and the caller undoes what was built.
  bool MayContinue = true;
  // Once true the hook is not called again and MayContinue keeps its last answer, so later losses
  // pass silently.
  bool StopAsking = false;
};

// A cursor of its own on a table, freed (and so closed) with the scope.
class TScopedCursor {
 public:
  // The cursor is only created and given its table name here; opening it is left to the user of
  // the scope.
  TScopedCursor(TDataDirectory& Database, const std::string& TableName)
      : cursor_(new TDataCursor(Database)) {
    cursor_->SetTableName(TableName);
  }
  ~TScopedCursor() { delete cursor_; }
  TScopedCursor(const TScopedCursor&) = delete;
  TScopedCursor& operator=(const TScopedCursor&) = delete;
  TDataCursor* operator->() const { return cursor_; }
  TDataCursor& operator*() const { return *cursor_; }

 private:
  TDataCursor* cursor_;
};

}  // namespace

// ---- Comparisons
// ---------------------------------------------------------------------------------

bool TDataCursor::CompareFieldDefinitions(const FieldDescriptor& Old, const FieldDescriptor& New) {
  // The result is true when the definitions differ. The number is compared too, so two fields that
  // trade places count as changed even if nothing else about them did.
  if (Old.FieldNumber() != New.FieldNumber() || Old.FieldType() != New.FieldType()) return true;
  // Turning a plain integer into an auto-increment field counts as a change. The other way round
  // does not by itself, as the subtype is not compared below.
  if (New.FieldType() == kFieldTypeInteger && New.SubType() == kSubTypeAutoInc &&
      Old.SubType() == 0) {
    return true;
  }
  // The name is not among the things compared, so renaming a field alone leads to no copying of
  // records; WriteDefinitions stores the new name. Default, minimum and maximum texts that differ
  // only in case count as equal.
  return Old.DataSize() != New.DataSize() || Old.Scale() != New.Scale() ||
         Old.Required() != New.Required() || Old.CharCase() != New.CharCase() ||
         Old.CompressionLevel() != New.CompressionLevel() ||
         !SameTextIgnoringCase(Old.DefaultValue(), New.DefaultValue()) ||
         !SameTextIgnoringCase(Old.MinValue(), New.MinValue()) ||
         !SameTextIgnoringCase(Old.MaxValue(), New.MaxValue());
}

bool TDataCursor::CompareIndexDefinitions(const IndexDescriptor& Old, const IndexDescriptor& New,
                                          std::span<const FieldDescriptor> NewFields) {
  // Looks a field up by its number in the new structure, giving null when no field has it.
  const auto newField = [&](int16_t Number) -> const FieldDescriptor* {
    for (const FieldDescriptor& field : NewFields) {
      if (field.FieldNumber() == Number) return &field;
    }
    return nullptr;
  };
  // A difference found here or in the loop does not end the method early: the remaining fields are
  // still looked up, so an index that names an unknown field raises its error even if it has
  // already been found to differ.
  bool differs = Old.KeySize() != New.KeySize() || Old.FieldCount() != New.FieldCount() ||
                 Old.CaseInsensitive() != New.CaseInsensitive() || Old.Unique() != New.Unique() ||
                 Old.Compression() != New.Compression();
  // The first zero ends the list of indexed fields, so entries behind it are not looked at.
  for (int32_t i = 0; i < New.FieldCount() && i < IndexDescriptor::kMaxFields; ++i) {
    const int16_t number = New.FieldNumber(i);
    if (number == 0) break;
    // The old definition references its fields by position, the new one by number.
    const int16_t oldPosition = Old.FieldNumber(i);
    // Negative entries are not references to fields, so they are compared as they stand, and a
    // negative entry against a positive one is a difference.
    if (number < 0 || oldPosition < 0) {
      if (number != oldPosition || Old.FieldDescending(i) != New.FieldDescending(i)) {
        differs = true;
      }
      continue;
    }
    const FieldDescriptor* field = newField(number);
    if (field == nullptr) RaiseError(STORE_INVALIDFIELDNAME, std::to_string(number));
    // The old index has no valid field in this place, for example because it has fewer fields than
    // the new one. This check also keeps GetFieldDef within 1 to the field count.
    if (oldPosition < 1 || oldPosition > GetTableFieldCount()) {
      differs = true;
      continue;
    }
    // If the new index names field number 3 and the old one position 2, they match only when the
    // field at position 2 has number 3, with the same direction and an unchanged definition. A
    // changed field thus marks each index that uses it.
    const FieldDescriptor& old = table_->GetFieldDef(oldPosition);
    if (old.FieldNumber() != number || Old.FieldDescending(i) != New.FieldDescending(i) ||
        CompareFieldDefinitions(old, *field)) {
      differs = true;
    }
  }
  return differs;
}

// ---- Definitions of a freshly built table ------------------------------------------------------

void TDataCursor::FieldNumbersToPositions(IndexDescriptor& Index) const {
  // Zero ends the list and negative entries stay as they are. A number that no field has is also
  // left unchanged, so the index must name fields of this table.
  for (int32_t i = 0; i < IndexDescriptor::kMaxFields; ++i) {
    const int16_t number = Index.FieldNumber(i);
    if (number == 0) break;
    if (number < 0) continue;
    for (int32_t position = 1; position <= GetTableFieldCount(); ++position) {
      if (table_->GetFieldDef(position).FieldNumber() == number) {
        Index.SetFieldNumber(i, static_cast<int16_t>(position));
        break;
      }
    }
  }
}

// Makes each field's number equal to its position, which a freshly built table needs once its
// records are in: until then CopyRecord finds the fields by their original numbers.
void TDataCursor::RenumberFields() {
  RequireOpen();
  TIndexFile& indexes = *table_->GetIndexFile();
  const int32_t count = table_->GetIndexCount();
  // The indexes must be converted before the fields get new numbers. With fields numbered 1, 3, 4,
  // an index on number 3 becomes one on position 2; were the fields renumbered first, number 3
  // would find the field that used to be 4.
  for (int32_t slot = 0; slot <= kTextIndexSlot; ++slot) {
    // Goes over slot 0, the secondary indexes 1 to count, and the full-text slot, leaving out the
    // unused slots between them.
    if (slot > count && slot != kTextIndexSlot) continue;
    IndexDescriptor index = table_->GetIndexDef(slot);
    FieldNumbersToPositions(index);
    indexes.UpdateIndexDef(slot, index);
  }
  TDataFile& data = *table_->GetDataFile();
  for (int32_t position = 1; position <= GetTableFieldCount(); ++position) {
    FieldDescriptor field = table_->GetFieldDef(position);
    field.SetFieldNumber(static_cast<int16_t>(position));
    data.UpdateFieldDef(position, field);
  }
  // The cursor's own view of the fields was loaded with the old numbers, so it is read again.
  LoadFieldDefs();
}

// Used by the index restructure for slots that are new or whose pages were just freed, before
// their keys are built again. UpdateIndexDefinition serves indexes whose contents stay.
void TDataCursor::SetIndexDefinition(int32_t Slot, const IndexDescriptor& Definition) {
  RequireOpen();
  table_->GetIndexFile()->SetIndexDef(Slot, Definition);
  // What the cursor holds about its active index comes from the definition, so it is loaded again
  // when that very slot changes.
  if (activeIndex_ == Slot) LoadIndexInfo();
}

void TDataCursor::UpdateIndexDefinition(int32_t Slot, const IndexDescriptor& Definition) {
  RequireOpen();
  table_->GetIndexFile()->UpdateIndexDef(Slot, Definition);
  if (activeIndex_ == Slot) LoadIndexInfo();
}

// Only header values are taken over. The stop words and character sets among the settings are not
// written here; the index restructure stores them with SetTextIndexParams and SaveTextIndexParams.
void TDataCursor::SetTableInfo(const TNewTableSettings& Settings) {
  RequireOpen();
  TTableInfo info;
  info.LocaleId = Settings.LocaleId;
  info.UserMajorVersion = Settings.UserMajorVersion;
  info.LastAutoInc = Settings.LastAutoInc;
  info.BlobBlockSize = Settings.BlobBlockSize;
  info.IndexPageSize = Settings.IndexPageSize;
  info.Description = Settings.Description;
  info.Encrypted = Settings.Encrypted;
  info.UserMinorVersion = Settings.UserMinorVersion;
  table_->SetTableInfo(info, Settings.Password);
}

// ---- Alter
// ---------------------------------------------------------------------------------------

// One alteration of the cursor's table.
class TAlterRun {
 public:
  // Settings, fields and indexes are held by reference and not copied, so they must outlive the
  // run. Run also changes the settings, which is why AlterTable passes a copy of its own.
  TAlterRun(TDataCursor& Cursor, TNewTableSettings& Settings, bool SuppressBackups,
            std::span<FieldDescriptor> Fields, int32_t SecondaryIndexCount,
            std::span<IndexDescriptor, 32> Indexes)
      : cursor_(Cursor),
        settings_(Settings),
        suppressBackups_(SuppressBackups),
        fields_(Fields),
        indexCount_(SecondaryIndexCount),
        indexes_(Indexes) {}

  void Run() {
    TDataTable& table = *cursor_.table_;
    // A value of -1 means that the table's last auto-increment value is kept.
    if (settings_.LastAutoInc == -1) settings_.LastAutoInc = table.GetLastAutoInc();
    // The full-text parameters: the given ones, else the table's.
    const TLocaleStringList& oldWords = cursor_.GetTextIndexStopWords();
    // Order, duplicate handling and locale are set before the words are added, so that each word
    // is placed by the new locale's rules and a repeated word is dropped.
    words_.SetSorted(true);
    words_.SetDuplicates(dupIgnore);
    words_.SetLocaleId(settings_.LocaleId);
    const TStrings& source = settings_.StopWords != nullptr
                                 ? *settings_.StopWords
                                 : static_cast<const TStrings&>(oldWords);
    for (int32_t i = 0; i < source.Count(); ++i) words_.Add(source.Strings(i));
    // From here the settings point at a member of this run, so the list is valid only as long as
    // the run exists.
    settings_.StopWords = &words_;
    const TCharSet none{};
    // An empty set means that none was given, and the table's own set is kept.
    if (settings_.SpaceChars == none) settings_.SpaceChars = cursor_.GetTextIndexSpaceChars();
    if (settings_.IncludeChars == none) {
      settings_.IncludeChars = cursor_.GetTextIndexIncludeChars();
    }
    // The order of the tests matters. A full restructure builds the indexes as well, and the index
    // comparison after it can rely on the fields of both structures being the same, position by
    // position.
    if (NeedsFullRestructure()) {
      FullRestructure();
    } else if (NeedsIndexRebuild()) {
      IndexRestructure();
    } else {
      // The definitions go to both the data file and the index file, so they are held together as
      // one change that ends only after the flush.
      TJournalHold hold(cursor_.database_.Journal(), cursor_.tableName_);
      WriteDefinitions();
      cursor_.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true, .IndexChanged = true});
      hold.Finish();
    }
  }

 private:
  TDataTable& Table() const { return *cursor_.table_; }

  bool NeedsFullRestructure() const {
    const TDataTable& table = Table();
    const TDataFile& data = *table.GetDataFile();
    // The password counts only when the new structure is encrypted. The page and block sizes
    // arrive already rounded up to a multiple of 8, so asking for 1021 where the table has 1024 is
    // no change.
    if (settings_.Encrypted != data.GetEncrypted() ||
        (settings_.Encrypted && settings_.Password != table.GetTablePassword()) ||
        settings_.IndexPageSize != data.GetIndexPageSize() ||
        settings_.BlobBlockSize != data.GetBlobBlockSize() ||
        settings_.LocaleId != data.GetLocaleId() ||
        static_cast<int32_t>(fields_.size()) != table.GetFieldCount()) {
      return true;
    }
    // The field counts are known to be equal here, so position - 1 stays inside fields_. Table
    // positions start at 1 and the span at 0.
    for (int32_t position = 1; position <= table.GetFieldCount(); ++position) {
      if (TDataCursor::CompareFieldDefinitions(table.GetFieldDef(position),
                                               fields_[static_cast<size_t>(position - 1)])) {
        return true;
      }
    }
    return false;
  }

  bool TextParamsChanged() {
    // Compares with what the cursor holds at the moment, so it must be asked before
    // SetTextIndexParams stores the new values.
    return !StringListsEqual(settings_.LocaleId, &words_, &cursor_.GetTextIndexStopWords()) ||
           settings_.SpaceChars != cursor_.GetTextIndexSpaceChars() ||
           settings_.IncludeChars != cursor_.GetTextIndexIncludeChars();
  }

  bool IndexChanged(int32_t Slot) {
    // The table's current definition is one side of the comparison, so the answer is only useful
    // before the slot is given its new definition.
    return cursor_.CompareIndexDefinitions(Table().GetIndexDef(Slot),
                                           indexes_[static_cast<size_t>(Slot)], fields_);
  }

  bool NeedsIndexRebuild() {
    if (indexCount_ != Table().GetIndexCount() || TextParamsChanged()) return true;
    // The counts are equal at this point, so each slot exists in both structures.
    for (int32_t slot = 0; slot <= indexCount_; ++slot) {
      if (IndexChanged(slot)) return true;
    }
    return IndexChanged(kTextIndexSlot);
  }

  // The definitions and header values of a structure whose records and indexes stay.
  void WriteDefinitions() {
    TDataFile& data = *Table().GetDataFile();
    // Reached only when no full restructure was needed, so fields_ has exactly one entry for each
    // position of the table, with the same number and type.
    for (int32_t position = 1; position <= Table().GetFieldCount(); ++position) {
      data.UpdateFieldDef(position, fields_[static_cast<size_t>(position - 1)]);
    }
    for (int32_t slot = 0; slot <= indexCount_; ++slot) {
      cursor_.UpdateIndexDefinition(slot, indexes_[static_cast<size_t>(slot)]);
    }
    cursor_.UpdateIndexDefinition(kTextIndexSlot, indexes_[kTextIndexSlot]);
    cursor_.SetTableInfo(settings_);
    // The cursor has to see the new definitions, such as changed field names, from here on.
    cursor_.LoadFieldDefs();
  }

  // Asks the hook (unless told to stop asking). Without a hook only a field the new structure
  // leaves out goes on; a value that does not convert raises 10000 naming its field, a refused
  // record its key violation or constraint Error under this table's name (a full restructure
  // meets them in the table it builds), and any other failure passes on (Lost is then called
  // while it is handled).
  void Lost(uint8_t Cause, const std::string& Name, uint16_t Error = STORE_NONE) {
    if (!cursor_.dataLost_.Assigned()) {
      // RaiseError does not come back, so the cases without a break do not run into the next one.
      switch (Cause) {
        case kLostField:
          return;
        case kLostValue:
          cursor_.RaiseError(STORE_INVALIDFLDTYPE, Name);
        case kLostKey:
          cursor_.RaiseError(STORE_KEYVIOL, {}, Name);
        case kLostConstraint:
          cursor_.RaiseError(Error, Name);
        default:
          std::rethrow_exception(std::current_exception());
      }
    }
    // The current answers go in and the hook may change both. Returning from here does not mean
    // that the work goes on: callers must look at MayContinue.
    if (!loss_.StopAsking) cursor_.DoDataLost(Cause, Name, loss_.MayContinue, loss_.StopAsking);
  }

  // ---- The full restructure

  void FullRestructure() {
    TWorkDatabase work(cursor_.database_);
    TDataDirectory& workDatabase = work.Database();
    const std::string builtName = workDatabase.MakeWorkTableName();
    const std::string& key = cursor_.tableName_;
    // The build is entered in the journal before the table exists, and giveUp ends the entry only
    // after deleting the table, so the entry stands as long as there may be something to clear
    // away.
    workDatabase.JournalBuiltTable(key, builtName);
    const auto giveUp = [&] {
      // The part-built table is no one's.
      Quietly([&] { workDatabase.DeleteTable(builtName); });
      Quietly([&] { workDatabase.EndBuild(key); });
    };
    {
      // The new password is lent to the session only for this block, in which the new table is
      // created and opened.
      const TPasswordLoan loan(cursor_.database_.Session(), settings_.Encrypted,
                               settings_.Password);
      try {
        BuildNewTable(workDatabase, builtName);
      } catch (...) {
        giveUp();
        throw;
      }
    }
    // The old table must be closed before its files are replaced. The built table is closed too by
    // now, because the scoped cursor in BuildNewTable has ended, so giveUp can delete it.
    cursor_.CloseCursor();
    if (!loss_.MayContinue) {
      giveUp();
      return;
    }
    // The complete table takes the old one's place, all files together.
    std::string placedName = builtName;
    // A table built in another database is first moved into the cursor's own database under a
    // temporary name, so that the replacement itself takes place within one database.
    if (&workDatabase != &cursor_.database_) {
      placedName = cursor_.database_.MakeTempTableName();
      workDatabase.RenameTable(builtName, cursor_.database_, false, placedName);
    }
    try {
      // The old files are kept as a backup unless that was suppressed or the database is in
      // memory.
      cursor_.database_.ReplaceTable(placedName, cursor_.tableName_,
                                     !suppressBackups_ && !cursor_.database_.IsMemoryDatabase());
    } catch (...) {
      // The table may already have been moved, so it is deleted under the name it was placed with
      // and not the one it was built with.
      Quietly([&] { cursor_.database_.DeleteTable(placedName); });
      Quietly([&] { cursor_.database_.EndBuild(key); });
      throw;
    }
  }

  void BuildNewTable(TDataDirectory& WorkDatabase, const std::string& BuiltName) {
    TScopedCursor built(WorkDatabase, BuiltName);
    built->SetExclusive(true);
    TNewTableSettings settings = settings_;
    settings.Overwrite = true;
    // CreateTable gets copies of the settings, indexes and fields, so the definitions given to the
    // run stay as they were.
    std::array<IndexDescriptor, 32> indexes{};
    std::copy(indexes_.begin(), indexes_.end(), indexes.begin());
    std::vector<FieldDescriptor> fields(fields_.begin(), fields_.end());
    built->CreateTable(settings, fields, indexCount_, indexes);
    // A copied record is not a new one: triggers stay off, the record keeps its ID, and the fields
    // are addressed by number. These are set before the cursor opens.
    built->SetNoTriggers(true);
    built->SetKeepRecordID(true);
    built->SetNumberedFields(true);
    built->OpenCursor();
    built->SetIndexNumber(kNoActiveIndex);
    CopyRecords(*built);
    // When stopped, the part-built table is left unfinished on purpose; the scoped cursor closes
    // it and FullRestructure deletes it.
    if (!loss_.MayContinue) return;
    built->RenumberFields();
    // The value is only ever raised. If the copied records have brought it to 80 and the settings
    // say 50, it stays at 80, so the next number cannot repeat one in use.
    if (built->GetLastAutoIncValue() < settings_.LastAutoInc) {
      built->SetLastAutoIncValue(settings_.LastAutoInc);
    }
    // Carries on from the old table's last ID and not from the highest one copied, so the IDs of
    // deleted records are not given out again.
    built->SetLastRecordID(Table().GetLastRecordID());
    built->CloseCursor();
  }

  void CopyRecords(TDataCursor& Built) {
    TDataFile& data = *Table().GetDataFile();
    const int32_t last = data.LastUnit();
    TProgressReporter progress(cursor_);
    std::vector<uint8_t> old(static_cast<size_t>(cursor_.recordSize_), 0);
    std::vector<uint8_t> record(static_cast<size_t>(Built.GetRecordSize()), 0);
    std::vector<uint8_t> bytes;
    // Goes through the slots in physical order and without an index, so live records keep their
    // order and deleted ones leave no gaps in the new table.
    for (int32_t slot = 1; slot <= last && loss_.MayContinue; ++slot) {
      TBuffer* buffer = nullptr;
      data.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
      const bool deleted = static_cast<TRecord*>(buffer)->GetDeleted();
      const auto size = static_cast<size_t>(std::min(buffer->DataSize(), cursor_.recordSize_));
      std::copy_n(buffer->Data(), size, old.begin());
      // The vector is used again for each slot, so a slot shorter than a record would otherwise
      // end with bytes of the record before it.
      std::fill(old.begin() + static_cast<std::ptrdiff_t>(size), old.end(), 0);
      // The buffer is given back before the record is written, so only the copied bytes and the
      // deleted flag may be used from here on.
      data.ReleaseBuffer(buffer);
      if (!deleted) {
        CopyRecord(Built, old, record, bytes);
        // Blobs opened for this record are freed on both cursors before the next one, so they do
        // not pile up over the table.
        cursor_.FreeAllBlobs(false);
        Built.FreeAllBlobs(false);
      }
      progress.Report(slot, last);
    }
    if (loss_.MayContinue) progress.Finish();
  }

  void CopyRecord(TDataCursor& Built, std::vector<uint8_t>& Old, std::vector<uint8_t>& Record,
                  std::vector<uint8_t>& Bytes) {
    // A field that is not carried below keeps what InitRecord gives it. This holds for fields that
    // are new, null in the old record, or reported as lost.
    Built.InitRecord(Record);
    for (int32_t position = 1; position <= Table().GetFieldCount() && loss_.MayContinue;
         ++position) {
      const FieldDescriptor& from = Table().GetFieldDef(position);
      const TCursorField* found = Built.FindField(from.FieldNumber());
      const FieldDescriptor* to = found != nullptr ? &found->Def : nullptr;
      if (to == nullptr) {
        // Asked for each live record and not once for the table, until the hook asks to stop
        // asking.
        Lost(kLostField, from.Name());
        continue;
      }
      // The first byte of a field tells whether it has a value, with zero for null; the value
      // itself starts one byte later, as CarryValue reads it.
      if (Old[from.Offset()] == 0) continue;
      if (from.FieldType() == kFieldTypeBlob) {
        if (to->FieldType() != kFieldTypeBlob) {
          Lost(kLostValue, from.Name());
          continue;
        }
        // The old blob is addressed by position and the new one by field number, because the built
        // table still has its numbered fields. The whole blob passes through Bytes, which is used
        // again for the next one.
        const int32_t size = cursor_.OpenBlob(position, Old, kBlobOpenRead, {.AutoFree = true});
        Bytes.resize(static_cast<size_t>(size));
        if (size > 0) cursor_.GetBlob(position, Old, 0, size, Bytes.data());
        Built.OpenBlob(to->FieldNumber(), Record, kBlobOpenReadWrite, {.AutoFree = true});
        Built.TruncateBlob(to->FieldNumber(), Record, 0);
        if (size > 0) Built.PutBlob(to->FieldNumber(), Record, 0, size, Bytes.data());
        continue;
      }
      if (!CarryValue(Built, from, *to, Old.data(), Record)) Lost(kLostValue, from.Name());
    }
    // A hook that refused a lost value also refuses the record, so nothing is appended.
    if (!loss_.MayContinue) return;
    TDataCursor::SetRecordID(Record.data(), TDataCursor::GetRecordID(Old.data()));
    try {
      // Auto-increment values are kept as copied, so references to them from other tables still
      // hold.
      Built.AppendRecord(Record, {.KeepAutoInc = true, .ComputeHash = true});
    } catch (const EStoreEngineError& e) {
      // The refused record's blobs are freed before the hook is asked, since the cursor goes on to
      // the next record if the answer is to continue. The refused record is then simply missing
      // from the new table.
      Quietly([&] { Built.FreeAllBlobs(false); });
      switch (e.ErrorCode()) {
        case STORE_KEYVIOL:
          Lost(kLostKey, e.IndexName());
          break;
        case STORE_MINVALERR:
        case STORE_MAXVALERR:
        case STORE_REQDERR:
          Lost(kLostConstraint, e.FieldName(), e.ErrorCode());
          break;
        default:
          Lost(kLostOther, {});
      }
    } catch (const std::exception&) {
      Quietly([&] { Built.FreeAllBlobs(false); });
      Lost(kLostOther, {});
    }
  }

  // The old field's value in the type, size and scale of the new field; false when it does not
  // convert.
  bool CarryValue(TDataCursor& Built, const FieldDescriptor& From, const FieldDescriptor& To,
                  const uint8_t* Old, std::vector<uint8_t>& Record) {
    // The value is converted in place, so the buffer must hold the old form, the new form and the
    // text a conversion may need, whichever is largest.
    const size_t room = std::max<size_t>(
        {From.DataSize(), To.DataSize(), static_cast<size_t>(kConversionTextRoom)});
    std::vector<uint8_t> value(room, 0);
    std::copy_n(Old + From.Offset() + 1, From.DataSize(), value.begin());
    if (!ConvertFieldValue(From.FieldType(), From.DataSize(), From.Scale(), value, To.Scale(),
                           To.DataSize(), To.FieldType())) {
      return false;
    }
    // The last byte of a string field belongs to the terminator. In a field of 21 bytes, byte 20
    // is cleared and at most 20 bytes of text remain.
    if (To.FieldType() == kFieldTypeString && To.DataSize() > 0) value[To.DataSize() - 1] = 0;
    Built.WriteFieldValue(To, Record.data(), std::span<const uint8_t>(value.data(), room), false);
    return true;
  }

  // ---- The index-only restructure

  void IndexRestructure() {
    TWorkDatabase work(cursor_.database_);
    TDataDirectory& workDatabase = work.Database();
    // The copy is made before the first change to the index file, as every way of giving up below
    // depends on it.
    Table().BackupIndexFile(workDatabase);
    // The indexes rebuilt in place, the records let go and the definitions are one change: a
    // crash before its end undoes all of it, whatever flushed in between.
    TJournalHold hold(cursor_.database_.Journal(), cursor_.tableName_);
    // Slots of records refused by a rebuilt unique index. They are only collected at first,
    // because the alteration may still be stopped and must then leave the data file as it was.
    std::vector<int32_t> let;
    bool textMarked = false;
    std::vector<uint8_t> marked(kTextIndexSlot + 1, 0);
    try {
      const int32_t oldCount = Table().GetIndexCount();
      // With 5 old and 3 new secondary indexes, slots 5 and 4 are removed here, and slots 0 to 3
      // are compared below.
      for (int32_t slot = oldCount; slot > indexCount_; --slot) cursor_.RemoveIndexPages(slot);
      for (int32_t slot = 0; slot <= indexCount_; ++slot) {
        // With 2 old and 4 new secondary indexes, slots 3 and 4 have no old side to compare, so
        // they are defined and marked without freeing any pages. The comparison must come before
        // SetIndexDefinition, which replaces its old side.
        if (slot <= std::min(oldCount, indexCount_) && !IndexChanged(slot)) continue;
        if (slot <= oldCount) cursor_.FreeSlotPages(static_cast<uint8_t>(slot));
        cursor_.SetIndexDefinition(slot, indexes_[static_cast<size_t>(slot)]);
        marked[static_cast<size_t>(slot)] = 1;
      }
      // Changed stop words or character sets change which words are found in a text, so the
      // full-text index is rebuilt even if its definition is the same.
      if (TextParamsChanged() || IndexChanged(kTextIndexSlot)) {
        cursor_.FreeSlotPages(kTextIndexSlot);
        cursor_.SetIndexDefinition(kTextIndexSlot, indexes_[kTextIndexSlot]);
        cursor_.SetTextIndexParams(&words_, settings_.SpaceChars, settings_.IncludeChars);
        textMarked = true;
      }
      cursor_.SetIndexCount(indexCount_);
      RebuildMarked(marked, textMarked, let);
    } catch (...) {
      RestoreIndexFile(workDatabase);
      throw;
    }
    // A stop by the hook is no error. No record has been deleted yet, so putting the index file
    // back restores the old state, and the hold can end normally.
    if (!loss_.MayContinue) {
      RestoreIndexFile(workDatabase);
      hold.Finish();
      return;
    }
    std::vector<uint8_t> record(static_cast<size_t>(cursor_.recordSize_), 0);
    try {
      // The records let go leave the table now that the new indexes are kept.
      for (const int32_t slot : let) {
        // Only slot numbers were collected, so each record is read again before it is deleted.
        cursor_.ReadSlot(slot, record.data());
        DeleteLetGo(record.data(), marked, textMarked);
      }
      WriteDefinitions();
      cursor_.SaveTextIndexParams();
      cursor_.FlushBuffers({.AlsoWhenExclusive = true,
                            .DataChanged = true,
                            .IndexChanged = true,
                            .BlobChanged = Table().HasBlobFields()});
    } catch (...) {
      RestoreIndexFile(workDatabase);
      throw;
    }
    hold.Finish();
    // The first flag says that the new index file stays, while the helper RestoreIndexFile passes
    // false to bring the old one back. This comes after the hold has ended, so the copy is there
    // until the change is complete.
    Table().RestoreIndexFile(workDatabase, true,
                             suppressBackups_ || cursor_.database_.IsMemoryDatabase());
  }

  // A record let go holds keys only in the indexes that were not rebuilt, and words only when
  // the full-text index was not rebuilt.
  void DeleteLetGo(const uint8_t* Record, const std::vector<uint8_t>& Marked, bool TextMarked) {
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    {
      // Puts the cursor's active index back at the end of this block, after the loop has switched
      // through the others.
      TDataCursor::TIndexRestore restore(cursor_);
      for (int32_t index = 0; index <= indexCount_; ++index) {
        // IndexRecord checks the unique indexes before it adds a key, so a refused record never
        // got one in the rebuilt indexes and there is nothing to remove.
        if (Marked[static_cast<size_t>(index)] != 0) continue;
        cursor_.SetActiveIndex(static_cast<uint8_t>(index));
        cursor_.BuildKey(Record, key.data());
        cursor_.RemoveKey(key.data());
      }
    }
    Table().DecRecordCount();
    // The blobs are cleared in a copy, so Record stays as read and still gives the physical number
    // for FreeRecordSlot at the end.
    std::vector<uint8_t> image(Record, Record + cursor_.recordSize_);
    if (Table().HasBlobFields()) {
      cursor_.ClearRecordBlobs(image.data());
      cursor_.StampModifiedBlobs(image.data());
      cursor_.WriteModifiedBlobs();
      cursor_.FreeAllBlobs(false);
    }
    if (!TextMarked) cursor_.RemoveRecordWords(image.data());
    cursor_.FreeRecordSlot(TDataCursor::GetRecordPhysicalNo(Record));
  }

  void RestoreIndexFile(TDataDirectory& WorkDatabase) {
    // The buffers go first, so that no page of the half-changed indexes lives on over the restored
    // file.
    Quietly([&] { Table().DiscardBuffers({.RereadHeaders = true, .RereadIndexDefs = true}); });
    Quietly([&] { Table().RestoreIndexFile(WorkDatabase, false, true); });
    Quietly([&] {
      // Both flags are cleared so that the text parameters set for the new structure are neither
      // taken as current nor saved later.
      cursor_.textParamsLoaded_ = false;
      cursor_.textParamsChanged_ = false;
      cursor_.LoadFieldDefs();
    });
  }

  void RebuildMarked(const std::vector<uint8_t>& Marked, bool TextMarked,
                     std::vector<int32_t>& Let) {
    bool any = TextMarked;
    for (int32_t slot = 0; slot <= indexCount_; ++slot)
      any = any || Marked[static_cast<size_t>(slot)];
    // When indexes were only removed and the others are unchanged, nothing is marked and the pass
    // over all records is spared.
    if (!any) return;
    TDataFile& data = *Table().GetDataFile();
    const int32_t last = data.LastUnit();
    TProgressReporter progress(cursor_);
    std::vector<uint8_t> record(static_cast<size_t>(cursor_.recordSize_), 0);
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    for (int32_t slot = 1; slot <= last && loss_.MayContinue; ++slot) {
      TBuffer* buffer = nullptr;
      data.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
      const bool deleted = static_cast<TRecord*>(buffer)->GetDeleted();
      const auto size = static_cast<size_t>(std::min(buffer->DataSize(), cursor_.recordSize_));
      std::copy_n(buffer->Data(), size, record.begin());
      data.ReleaseBuffer(buffer);
      if (!deleted) {
        try {
          IndexRecord(slot, record.data(), Marked, TextMarked, key);
        } catch (const EStoreEngineError& e) {
          // IndexRecord may have failed with one of the indexes active, so the cursor is brought
          // back to none before the hook is asked.
          cursor_.SetActiveIndex(kNoActiveIndex);
          Quietly([&] { cursor_.FreeAllBlobs(false); });
          if (e.ErrorCode() == STORE_KEYVIOL) {
            // Without a hook this raises, and IndexRestructure puts the old index file back.
            Lost(kLostKey, e.IndexName());
            if (loss_.MayContinue) Let.push_back(slot);
          } else {
            Lost(kLostOther, {});
          }
        } catch (const std::exception&) {
          cursor_.SetActiveIndex(kNoActiveIndex);
          Quietly([&] { cursor_.FreeAllBlobs(false); });
          Lost(kLostOther, {});
        }
      }
      progress.Report(slot, last);
    }
    if (loss_.MayContinue) progress.Finish();
  }

  void IndexRecord(int32_t Slot, const uint8_t* Record, const std::vector<uint8_t>& Marked,
                   bool TextMarked, std::vector<uint8_t>& Key) {
    // All marked unique indexes are checked before any key is added. Otherwise a record accepted
    // by index 1 and refused by index 2 would leave a key in index 1 that points at a record about
    // to be deleted.
    for (int32_t index = 0; index <= indexCount_; ++index) {
      if (Marked[static_cast<size_t>(index)] == 0 || !cursor_.IsIndexUnique(index)) continue;
      cursor_.SetActiveIndex(static_cast<uint8_t>(index));
      cursor_.BuildKey(Record, Key.data());
      // Records come in slot order, so the first holder of a key stays. If slots 4 and 9 have the
      // same key, 4 is kept and 9 is refused.
      if (cursor_.KeyExists(Key.data())) cursor_.RaiseKeyViolation();
    }
    for (int32_t index = 0; index <= indexCount_; ++index) {
      if (Marked[static_cast<size_t>(index)] == 0) continue;
      cursor_.SetActiveIndex(static_cast<uint8_t>(index));
      cursor_.BuildKey(Record, Key.data());
      cursor_.AddKey(Key.data(), Slot);
    }
    cursor_.SetActiveIndex(kNoActiveIndex);
    if (TextMarked) {
      cursor_.RebuildRecordWords(Record);
      cursor_.FreeAllBlobs(false);
    }
  }

  TDataCursor& cursor_;
  // Refers to AlterTable's own copy, which Run completes with the table's values.
  TNewTableSettings& settings_;
  bool suppressBackups_;
  std::span<FieldDescriptor> fields_;
  int32_t indexCount_;
  std::span<IndexDescriptor, 32> indexes_;
  // The stop words in use for the whole run, sorted by the new locale; settings_ points to it.
  TLocaleStringList words_;
  // The hook's answers, shared by all records and fields of the run.
  TLossState loss_;
};

void TDataCursor::AlterTable(const TNewTableSettings& Settings, bool SuppressBackups,
                             std::span<FieldDescriptor> Fields, int32_t SecondaryIndexCount,
                             std::span<IndexDescriptor, 32> Indexes, bool HasProgressHandler,
                             bool HasDataLostHandler) {
  // Comes before the checks, so that a failed check further down finds the commit already done.
  CommitBeforeRestructure();
  RequireClosed();
  RequireExclusive();
  RequireWritable();
  database_.CheckWritable(tableName_);
  TNewTableSettings settings = Settings;
  // Rounded before both the validation and the comparison with the table, so that all later steps
  // see the sizes that will be stored.
  settings.IndexPageSize = RoundUpTo8(settings.IndexPageSize);
  settings.BlobBlockSize = RoundUpTo8(settings.BlobBlockSize);
  ValidateTableStructure(settings.LocaleId, settings.Encrypted, settings.Password,
                         settings.IndexPageSize, settings.BlobBlockSize, Fields,
                         SecondaryIndexCount, Indexes, false);
  // The two handler flags are used only on this path. A local run asks the cursor's own data-lost
  // hook directly.
  if (IsRemote()) {
    RemoteAlterTable(settings, SuppressBackups, Fields, SecondaryIndexCount, Indexes,
                     HasProgressHandler, HasDataLostHandler);
    return;
  }
  try {
    OpenCursor();
    // The records are read by physical slot, so no index is needed, and none is active while its
    // pages may be freed.
    SetIndexNumber(kNoActiveIndex);
    TAlterRun run(*this, settings, SuppressBackups, Fields, SecondaryIndexCount, Indexes);
    run.Run();
  } catch (...) {
    // The cursor was closed when the call began and is closed again when it fails; the error
    // passed on is the one that stopped the alteration.
    Quietly([this] { CloseCursor(); });
    throw;
  }
  // A full restructure has already closed the cursor to replace the files, so this call may meet
  // one that is closed.
  CloseCursor();
}

}  // namespace tablestore
