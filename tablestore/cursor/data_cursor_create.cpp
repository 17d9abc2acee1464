// TDataCursor: creating a table from field and index definitions, and the structure checks that
// creation, restructuring and SQL results share.
//
// Every check runs before a file is made, so that a refused structure leaves nothing behind. A
// table replaced through Overwrite is built under a temporary name and swapped in whole, so that
// a failed creation leaves the old table as it was.
#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/blob_block_format.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

namespace {

// Counted after trimming, so a password of blanks alone has length 0 and is refused.
constexpr int32_t kMaxPasswordLength = 128;
constexpr int32_t kMinIndexPageSize = 1024;
constexpr int32_t kMaxIndexPageSize = 16384;
// Stands for the primary index in error messages only; its descriptor is stored with an empty
// name.
constexpr const char* kPrimaryIndexText = "Primary";

// Rounds up to a multiple of 8: 1017 and 1020 both give 1024, while 1016 stays 1016. Zero and
// negative sizes come back unchanged and fail the range checks later.
int32_t RoundSizeUpTo8(int32_t Value) {
  // A size too large to round stays as it is: the structure check refuses it.
  return Value > 0 && Value <= INT32_MAX - 7 ? (Value + 7) / 8 * 8 : Value;
}

// The types whose size comes from the definition. For the others ValidateFieldDefinitions sets the
// size to 0.
bool HasDeclaredSize(const FieldDescriptor& Field) {
  const uint8_t type = Field.FieldType();
  return type == kFieldTypeString || type == kFieldTypeBytes || type == kFieldTypeVarBytes;
}

// Searches by the field's own number, not by its position. The result points into the caller's
// span and lasts no longer than it; null means that no field has the number.
const FieldDescriptor* FieldByNumber(std::span<const FieldDescriptor> Fields, int16_t Number) {
  for (const FieldDescriptor& field : Fields) {
    if (field.FieldNumber() == Number) return &field;
  }
  return nullptr;
}

// The entries of an index's field list before its end: a 0 followed by another 0, or a 0 in
// the last position. -1 when a 0 is followed by a field number (a gap).
int32_t FieldListLength(const IndexDescriptor& Index) {
  // {3, 5, 0, 0, ...} gives 2, {3, 0, 5, ...} gives -1, and a list of zeros gives 0. In {3, 0, 0,
  // 5, ...} the two zeros end the list at 1, and the 5 is cleared afterwards.
  for (int32_t i = 0; i < IndexDescriptor::kMaxFields; ++i) {
    if (Index.FieldNumber(i) != 0) continue;
    // The test for the last position comes first, so that the entry after it is never read.
    if (i + 1 == IndexDescriptor::kMaxFields || Index.FieldNumber(i + 1) == 0) return i;
    return -1;
  }
  return IndexDescriptor::kMaxFields;
}

// The numbers after the list's end are no part of it: they are cleared, so that the stored list
// holds nothing a verification of the table would take for a broken entry.
void ClearFieldsAfter(IndexDescriptor& Index, int32_t Length) {
  // Length must not be negative: callers raise the error for a gap before they come here.
  for (int32_t i = Length; i < IndexDescriptor::kMaxFields; ++i) Index.SetFieldNumber(i, 0);
}

}  // namespace

// ---- Structure checks
// --------------------------------------------------------------------------------

void TDataCursor::ValidateTableStructure(uint32_t LocaleId, bool Encrypted,
                                         const std::string& Password, int32_t IndexPageSize,
                                         int32_t BlobBlockSize, std::span<FieldDescriptor> Fields,
                                         int32_t SecondaryIndexCount,
                                         std::span<IndexDescriptor, 32> Indexes,
                                         bool AllowComputed) {
  if (Encrypted) {
    const size_t length = Trim(Password).size();
    if (length < 1 || length > static_cast<size_t>(kMaxPasswordLength)) {
      RaiseError(STORE_INVALIDPASSWORD);
    }
  }
  // Locale 0 is accepted without asking the engine.
  if (LocaleId != 0 && !TDataEngine::IsValidLocaleId(LocaleId)) RaiseError(STORE_CANNOTLOADLDDRV);
  if (Fields.empty() || Fields.size() > static_cast<size_t>(kMaxTableFields)) {
    RaiseError(STORE_FLDLIMIT);
  }
  if (IndexPageSize < kMinIndexPageSize || IndexPageSize > kMaxIndexPageSize) {
    RaiseError(STORE_INDEXLIMIT);
  }
  if (SecondaryIndexCount < 0 || SecondaryIndexCount > kMaxSecondaryIndexes) {
    RaiseError(STORE_INDEXLIMIT);
  }
  if (BlobBlockSize < kMinBlockSize || BlobBlockSize > kMaxBlockSize) {
    RaiseError(STORE_BLOBLIMIT);
  }
  // Fields go first: the index check finds a field by its number and takes the first match, which
  // is only right once the numbers are known to be unique.
  ValidateFieldDefinitions(true, Fields, AllowComputed);
  ValidateIndexDefinitions(LocaleId, IndexPageSize, SecondaryIndexCount, Indexes, Fields);
}

// Checks the fields and also completes them in place: names are trimmed and cut, sizes, data sizes
// and offsets are set. It raises at the first bad field, so after an error the fields may be
// partly changed.
void TDataCursor::ValidateFieldDefinitions(bool AssignOffsets, std::span<FieldDescriptor> Fields,
                                           bool AllowComputed) {
  int32_t offset = kRecordHeaderSize;
  for (size_t n = 0; n < Fields.size(); ++n) {
    FieldDescriptor& field = Fields[n];
    const std::string name = Trim(field.Name()).substr(0, FieldDescriptor::kMaxNameLength);
    field.SetName(name);
    // The empty test must precede the look at the first character. RecordID and RecordHash are
    // refused in any letter case, as names of the system's own.
    if (name.empty() || SameText(name, "RecordID") || SameText(name, "RecordHash") ||
        !IsIdentStartChar(name[0])) {
      RaiseError(STORE_INVALIDFIELDNAME, name);
    }
    // Later fields have not been normalized yet, so the other name is trimmed and cut here in the
    // same way. Two names that differ only beyond kMaxNameLength therefore count as duplicates.
    for (size_t other = 0; other < Fields.size(); ++other) {
      if (other == n) continue;
      const std::string otherName =
          Trim(Fields[other].Name()).substr(0, FieldDescriptor::kMaxNameLength);
      if (SameText(name, otherName)) RaiseError(STORE_INVALIDFIELDNAME, name);
      // Index definitions refer to fields by number, so a number used twice would make them
      // ambiguous.
      if (Fields[other].FieldNumber() == field.FieldNumber()) {
        RaiseError(STORE_INVALIDFLDTYPE, name);
      }
    }
    if (field.FieldType() == 0) RaiseError(STORE_INVALIDFLDTYPE, name);
    if (HasDeclaredSize(field)) {
      const bool wide =
          field.FieldType() == kFieldTypeString && field.SubType() == kSubTypeWideString;
      const int32_t limit = wide ? kMaxWideStringSize : kMaxStringSize;
      if (field.Size() < 1 || field.Size() > limit) RaiseError(STORE_INVALIDFLDTYPE, name);
    } else {
      field.SetSize(0);
    }
    for (const std::string& text : {field.DefaultValue(), field.MinValue(), field.MaxValue()}) {
      if (!IsValidFieldValueText(text, field.FieldType())) {
        RaiseError(STORE_INVALIDVCHKSTRUCT, name);
      }
    }
    // Level 0 passes for every type; any other level needs a blob field and must not exceed the
    // maximum.
    if (field.CompressionLevel() != 0 &&
        (field.FieldType() != kFieldTypeBlob || field.CompressionLevel() > kMaxCompressionLevel)) {
      RaiseError(STORE_INVALIDFLDTYPE, name);
    }
    // CreateTable passes false here, which is why CopyTable clears the calculated flag on the
    // fields it hands over.
    if (field.Calculated() && !AllowComputed) RaiseError(STORE_INVALIDFLDTYPE, name);
    if (field.FieldType() != kFieldTypeBcd) field.SetDecimals(0);
    // Must run before the offsets are assigned, since the next offset is derived from the data
    // size.
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    // A stored field takes its data size plus one leading byte, which is 0 for a NULL. A field
    // with 4 data bytes at offset N puts the next one at N + 5. Computed fields take no room and
    // keep the offset they came with.
    if (AssignOffsets && !field.Calculated()) {
      field.SetOffset(static_cast<uint16_t>(offset));
      offset += field.DataSize() + 1;
    }
  }
}

// Checks and completes the index descriptors in place: names, field counts and key sizes are
// written back. The key indexes are handled first, then the text index, which has its own slot and
// its own rules.
void TDataCursor::ValidateIndexDefinitions(uint32_t /*LocaleId*/, int32_t IndexPageSize,
                                           int32_t SecondaryIndexCount,
                                           std::span<IndexDescriptor, 32> Indexes,
                                           std::span<const FieldDescriptor> Fields) {
  // The count leaves out the primary index, hence the <=: a count of 0 still checks slot 0, a
  // count of 2 checks slots 0, 1 and 2.
  for (int32_t slot = 0; slot <= SecondaryIndexCount; ++slot) {
    IndexDescriptor& index = Indexes[static_cast<size_t>(slot)];
    const bool secondary = slot != kPrimaryIndexSlot;
    std::string name;
    if (secondary) {
      name = Trim(index.Name()).substr(0, IndexDescriptor::kMaxNameLength);
      index.SetName(name);
      if (name.empty() || !IsIdentStartChar(name[0])) RaiseError(STORE_INVALIDINDEXNAME, {}, name);
      // Comparing with the earlier slots is enough: their names are already trimmed and cut, and
      // each later slot will compare itself with this one. The primary index has no name to clash
      // with.
      for (int32_t other = 1; other < slot; ++other) {
        if (SameText(name, Indexes[static_cast<size_t>(other)].Name())) {
          RaiseError(STORE_INDEXEXISTS, {}, name);
        }
      }
    } else {
      name = kPrimaryIndexText;
      index.SetName("");
      index.SetUnique(true);
      // A primary index whose first entry is 0 is replaced as a whole, even if numbers follow, so
      // it is not reported as a gap.
      if (index.FieldNumber(0) == 0) index = IndexDescriptor::DefaultPrimary();
    }
    const int32_t length = FieldListLength(index);
    // System fields are looked up before the table's own, so a key index may also use them.
    const TActiveIndex::TFieldLookup lookup = [&](int16_t Number) -> const FieldDescriptor* {
      const FieldDescriptor* system = TDataFile::SystemFieldDef(Number);
      return system != nullptr ? system : FieldByNumber(Fields, Number);
    };
    for (int32_t i = 0; i < std::max(length, 0); ++i) {
      const int16_t number = index.FieldNumber(i);
      const FieldDescriptor* field = lookup(number);
      if (field == nullptr) RaiseError(STORE_INVALIDIDXDESC, std::to_string(number), name);
      if (field->FieldType() == kFieldTypeBlob) {
        RaiseError(STORE_SEARCHCOLREQD, field->Name(), name);
      }
    }
    // Has to come before the cast below, which would turn -1 into a count of 255.
    if (length < 0) RaiseError(STORE_INVALIDIDXDESC, "0", name);
    index.SetFieldCount(static_cast<uint8_t>(length));
    ClearFieldsAfter(index, length);
    // The limits hold for the whole key, with the RecordID that a non-unique key carries; an
    // index without fields has no key.
    const int32_t keySize = ComputeIndexKeySize(index, secondary, lookup);
    if (keySize < 1 || !IndexKeySizeFits(keySize, secondary, IndexPageSize)) {
      RaiseError(STORE_INVALIDKEY, {}, name);
    }
    index.SetKeySize(static_cast<uint16_t>(keySize));
  }
  // The name, key size and flags are fixed here, whatever the caller passed. Unlike the key
  // indexes, the text index may have no fields: a length of 0 passes and is stored as a count of
  // 0.
  IndexDescriptor& text = Indexes[kTextIndexSlot];
  text.SetName(kTextIndexName);
  text.SetKeySize(kTextIndexKeySize);
  text.SetCompression(kKeyCompressionBoth);
  text.SetNoCounts(true);
  const int32_t length = FieldListLength(text);
  for (int32_t i = 0; i < std::max(length, 0); ++i) {
    const int16_t number = text.FieldNumber(i);
    // Looks only among the table's own fields, so a system field number is refused here.
    const FieldDescriptor* field = FieldByNumber(Fields, number);
    if (field == nullptr) RaiseError(STORE_INVALIDIDXDESC, std::to_string(number), kTextIndexName);
    const bool memo = field->FieldType() == kFieldTypeBlob && field->SubType() == kSubTypeMemo;
    if (field->FieldType() != kFieldTypeString && !memo) {
      RaiseError(STORE_SEARCHCOLREQD, field->Name(), kTextIndexName);
    }
  }
  if (length < 0) RaiseError(STORE_INVALIDIDXDESC, "0", kTextIndexName);
  text.SetFieldCount(static_cast<uint8_t>(length));
  ClearFieldsAfter(text, length);
}

// ---- Creation
// ----------------------------------------------------------------------------------------

void TDataCursor::CreateTable(const TNewTableSettings& Settings, std::span<FieldDescriptor> Fields,
                              int32_t SecondaryIndexCount, std::span<IndexDescriptor, 32> Indexes) {
  try {
    CommitBeforeRestructure();
    // The cursor takes the new table: it cannot hold another one meanwhile.
    RequireClosed();
    RequireExclusive();
    RequireWritable();
    // Rounding precedes validation, so the limits are applied to the sizes really used: a page
    // size of 1020 is accepted as 1024, and 16385 becomes 16392 and is refused.
    const int32_t pageSize = RoundSizeUpTo8(Settings.IndexPageSize);
    const int32_t blockSize = RoundSizeUpTo8(Settings.BlobBlockSize);
    ValidateTableStructure(Settings.LocaleId, Settings.Encrypted, Settings.Password, pageSize,
                           blockSize, Fields, SecondaryIndexCount, Indexes, false);
    // With Overwrite set but no such table present, the new one is built directly under its own
    // name, and the journal and swap steps below are skipped.
    const bool exists = database_.TableExists(tableName_, false);
    if (exists && !Settings.Overwrite) RaiseError(STORE_TABLEEXISTS);
    if (IsRemote()) {
      // The copy carries the rounded sizes to the server. Fields and Indexes were already
      // completed in place by the validation.
      TNewTableSettings settings = Settings;
      settings.IndexPageSize = pageSize;
      settings.BlobBlockSize = blockSize;
      RemoteCreateTable(settings, Fields, SecondaryIndexCount, Indexes);
      return;
    }
    // A table replaced is built beside it and swapped in once complete.
    const std::string buildName = exists ? database_.MakeWorkTableName() : tableName_;
    if (exists) database_.CheckTableUnused(tableName_);
    TTableDefinition definition;
    definition.LocaleId = Settings.LocaleId;
    definition.UserMajorVersion = Settings.UserMajorVersion;
    definition.UserMinorVersion = Settings.UserMinorVersion;
    definition.Encrypted = Settings.Encrypted;
    definition.Password = Settings.Password;
    definition.Description = Settings.Description;
    definition.IndexPageSize = pageSize;
    definition.BlobBlockSize = blockSize;
    definition.LastAutoInc = Settings.LastAutoInc;
    // Taken after validation, so the definition holds the normalized names, offsets and key sizes.
    definition.Fields.assign(Fields.begin(), Fields.end());
    std::copy(Indexes.begin(), Indexes.end(), definition.Indexes.begin());
    definition.SecondaryIndexCount = SecondaryIndexCount;
    // A crash before the new table takes the old one's place leaves no part of it behind.
    if (exists) database_.JournalBuiltTable(tableName_, buildName);
    // Ends the build that JournalBuiltTable announced; without an old table none was announced.
    // The later handlers call it after deleting the work table, so the journal entry stays until
    // that attempt is over.
    const auto giveUp = [&] {
      if (exists) Quietly([&] { database_.EndBuild(tableName_); });
    };
    try {
      table_ = database_.CreateTable(buildName, definition, temporary_);
    } catch (...) {
      giveUp();
      throw;
    }
    // The cursor counts as open on the new table from here on, without going through OpenCursor,
    // so that the text index parameters can be written through it.
    open_ = true;
    readOnly_ = false;
    notLockable_ = false;
    localeId_ = table_->GetLocaleId();
    try {
      TLocaleStringList words;
      TCharSet spaces{};
      TCharSet includes{};
      TDataEngine::GetTextIndexDefaults(words, spaces, includes);
      // A null list keeps the engine's default stop words, while an empty list replaces them with
      // none.
      if (Settings.StopWords != nullptr) {
        words.Clear();
        for (int32_t i = 0; i < Settings.StopWords->Count(); ++i) {
          words.Add(Settings.StopWords->Strings(i));
        }
      }
      // An empty set means that the caller gave none, so the default characters stay.
      const TCharSet none{};
      if (Settings.SpaceChars != none) spaces = Settings.SpaceChars;
      if (Settings.IncludeChars != none) includes = Settings.IncludeChars;
      SetTextIndexParams(&words, spaces, includes);
      // The table must be closed before it can be swapped in. Closing stays inside the try so that
      // its failure also discards the new table. The caller gets a closed cursor and opens it
      // himself, as CopyTable does.
      CloseCursor();
    } catch (...) {
      // The cursor lets go of the table before its files are deleted. Without an old table,
      // buildName is the table's own name, so the unfinished table is removed there too.
      Quietly([this] { CloseCursor(true); });
      Quietly([&] { database_.DeleteTable(buildName); });
      giveUp();
      throw;
    }
    if (exists) {
      try {
        database_.ReplaceTable(buildName, tableName_, false);
      } catch (...) {
        Quietly([&] { database_.DeleteTable(buildName); });
        giveUp();
        throw;
      }
    }
  } catch (...) {
    // An error escaping from this cleanup would take the place of the one being rethrown, hence
    // Quietly.
    Quietly([this] { CloseCursor(); });
    throw;
  }
}

}  // namespace tablestore
