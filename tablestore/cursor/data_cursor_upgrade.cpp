// TDataCursor: the upgrade of a table in one of the older formats (versions 0 to 5) to the
// current one. The old files are read as untrusted input: every count, offset and chain is
// checked before it is used (8961). The new data, index and BLOB files are built complete in the
// work database (each record's BLOB copied into a chain of blocks of the new size, with the
// record's stamp), moved next to the old ones under a temporary name and then swapped in
// together (the old files kept under the upgrade-copy names), so that a failure leaves the whole
// old table; a forced, restamping repair finishes the new one, and a record it has to go past
// fails the upgrade with its error.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/old_table_format.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/table_file_moves.h"
#include "tablestore/cursor/table_upgrade_format.h"
#include "tablestore/cursor/work_database.h"
#include "tablestore/storage/blob_block_format.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

namespace of = old_format;

namespace {

// Offset of the version byte in the old data header. UpgradeTable tests it before anything else is
// decoded, and TUpgradeRun picks the layout of the definitions by it.
constexpr size_t kOldVersionAt = 8;
// Index page size of the new table. ReadIndexArea checks the key sizes against the same constant,
// so a key that passes there fits the pages Definition asks for.
constexpr int32_t kUpgradedPageSize = 4096;
// A BLOB field's value in the old record: four bytes of block reference, then four bytes of stamp.
constexpr int32_t kBlobSlotValue = 8;

std::string UpgradeTimeText() {
  return DateTimeToStr(Now());
}

// A length byte and its characters, within the area.
std::string ShortText(const uint8_t* Area, size_t AreaSize) {
  // The length byte comes from the file, so it is cut to what the area can hold: a length of 200
  // in an area of 51 bytes gives 50 characters.
  const size_t length = std::min<size_t>(Area[0], AreaSize - 1);
  return std::string(reinterpret_cast<const char*>(Area + 1), length);
}

// An old file of the table, open for reading only.
class TOldFile {
 public:
  // The modes are set before Open is called. Exclusive use keeps the file from changing while it
  // is copied, and reading only keeps the old table as it was if the upgrade fails.
  TOldFile(const std::string& Name, bool InMemory) {
    file_.SetFileName(Name);
    file_.SetInMemory(InMemory);
    file_.SetExclusive(true);
    file_.SetReadOnly(true);
  }
  ~TOldFile() {
    // The destructor also runs while an error unwinds, and an exception leaving it then would end
    // the program, so an error of the close is swallowed.
    Quietly([this] { file_.Close(); });
  }
  TOldFile(const TOldFile&) = delete;
  TOldFile& operator=(const TOldFile&) = delete;

  bool Exists() { return file_.Exists(); }
  void Open() { file_.Open(); }
  int64_t Size() { return file_.GetSize(); }
  // Count bytes at Offset; a file that ends before them is damaged.
  std::vector<uint8_t> Read(int64_t Offset, size_t Count) {
    // The sum is taken in 64 bits, so a large offset from a damaged header cannot wrap round and
    // pass. The callers rely on getting exactly Count bytes and index the result without a further
    // length check.
    if (Offset < 0 || Offset + static_cast<int64_t>(Count) > Size()) RaiseCorrupt();
    std::vector<uint8_t> bytes(Count);
    if (Count > 0) file_.ReadAt(Offset, bytes.data(), static_cast<int32_t>(Count), false);
    return bytes;
  }
  void Close() { file_.Close(); }
  [[noreturn]] void RaiseCorrupt() {
    // The error carries this file's own name, which is why damage in the index and BLOB files is
    // raised through their own TOldFile and not through the data file.
    DataEngine()->RaiseError(STORE_HEADERCORRUPT, {.Table = file_.FileName()});
  }

 private:
  TEngineFile file_;
};

// One old field and where its value lies in the old record.
struct TOldField {
  // The definition as the new table gets it; its Offset is the place in the new record, not in the
  // old one.
  FieldDescriptor Def;
  // Position of the field's null flag byte in the old record; the value starts one byte later.
  uint16_t OldOffset = 0;
  // Differs from Def.DataSize() where the stored form changed, as for BCD values up to version 4,
  // so the bounds check in ReadFields uses this one.
  uint16_t OldDataSize = 0;
  // Decimals used when an old packed BCD value is converted to the new form.
  uint8_t BcdDecimals = 0;
};

}  // namespace

// ---- Value texts
// ---------------------------------------------------------------------------------

void TDataCursor::NormalizeValueText(const std::string& Text, uint8_t FieldType,
                                     std::string& Result) const {
  // The text is the result from the start, so one that cannot be parsed for its type is kept
  // unchanged instead of being lost or failing the upgrade.
  Result = Text;
  if (Text.empty()) return;
  TFormatSettings formats;
  // The text is parsed by the formats of the cursor's locale. NormalizeText sets that to the old
  // table's locale for the call, since the text was written under it.
  TDataEngine::GetLocaleFormatSettings(localeId_, formats);
  const auto same = [&](const char* Word) { return CompareText(Text, Word) == 0; };
  TDateTime value = 0;
  switch (FieldType) {
    case kFieldTypeDate:
      if (same("DATE")) {
        Result = "CURRENT_DATE";
      } else if (TryStrToDate(Text, value, formats)) {
        Result = DateToCanonicalText(value);
      }
      break;
    case kFieldTypeFloat: {
      double number = 0;
      if (TryStrToFloat(Text, number, formats)) Result = FloatToCanonicalText(number);
      break;
    }
    case kFieldTypeBcd: {
      Currency amount;
      if (TryStrToCurr(Text, amount, formats)) Result = CurrencyToCanonicalText(amount);
      break;
    }
    case kFieldTypeTime:
      if (same("TIME")) {
        Result = "CURRENT_TIME";
      } else if (TryStrToTime(Text, value, formats)) {
        Result = TimeToCanonicalText(value);
      }
      break;
    // The keywords are tested before parsing. Then the fullest reading is tried first, and a date
    // alone or a time alone is accepted only when the reading before it fails.
    case kFieldTypeTimestamp:
      if (same("NOW")) {
        Result = "CURRENT_TIMESTAMP";
      } else if (same("DATE")) {
        Result = "CURRENT_DATE";
      } else if (same("TIME")) {
        Result = "CURRENT_TIME";
      } else if (TryStrToDateTime(Text, value, formats)) {
        Result = DateTimeToCanonicalText(value);
      } else if (TryStrToDate(Text, value, formats)) {
        Result = DateToCanonicalText(value);
      } else if (TryStrToTime(Text, value, formats)) {
        Result = TimeToCanonicalText(value);
      }
      break;
    default:
      break;
  }
}

// ---- Upgrade
// --------------------------------------------------------------------------------------

// One upgrade of the cursor's table: the old files read and checked, the new table built.
class TUpgradeRun {
 public:
  // The cursor, the data file and the header bytes are held by reference and must outlive the run.
  // Header must already reach past the version byte, which is read here.
  TUpgradeRun(TDataCursor& Cursor, TOldFile& Data, const std::vector<uint8_t>& Header)
      : cursor_(Cursor), data_(Data), header_(Header), version_(Header[kOldVersionAt]) {}

  // The order of the reading steps matters: ReadFields needs the counts and version from
  // ReadHeader, and ReadIndexArea needs the fields for its key sizes. They all come before the new
  // table is created, so damage in the headers or definitions fails with nothing to undo. Records
  // and BLOB chains are checked while they are copied.
  void Run() {
    const std::string version = TDataEngine::TableVersionText(kTableFileVersion);
    const std::string& name = cursor_.tableName_;
    ReadHeader();
    ReadFields();
    ReadIndexArea();
    if (blobFields_ > 0) ReadBlobHeader();
    TWorkDatabase work(cursor_.database_);
    TDataDirectory& workDatabase = work.Database();
    const std::string builtName = workDatabase.MakeWorkTableName();
    // A crash before the new files are in place deletes them.
    workDatabase.JournalBuiltTable(name, builtName);
    try {
      TTableDefinition definition = Definition();
      // The table is created and closed at once, then opened again through a cursor of its own
      // with the modes the copying needs.
      workDatabase.CloseTable(workDatabase.CreateTable(builtName, definition, false), {});
      // Null until the cursor exists, so the handler below can delete it even when its constructor
      // throws.
      TDataCursor* built = nullptr;
      try {
        built = new TDataCursor(workDatabase);
        built->SetTableName(builtName);
        built->SetExclusive(true);
        built->SetRepairOpen(true);
        built->OpenCursor();
        // A file whose opening for writing failed opens for reading only, and its buffers
        // would never be written.
        built->RequireWritable();
        cursor_.DoLogMessage("Field definitions of " + name + " upgraded to " +
                             "latest table version " + version);
        // Records go before BLOBs: ConvertRecord collects the list of chains that WriteBlobs
        // copies, and WriteBlobs then patches the records written here.
        WriteRecords(*built);
        cursor_.DoLogMessage(std::to_string(slots_) + " records of " + name + " upgraded to " +
                             "latest table version " + version);
        if (indexExists_) {
          WriteTextParams(*built);
          cursor_.DoLogMessage("Index definitions of " + name + " upgraded to " +
                               "latest table version " + version);
        }
        if (blobFields_ > 0) {
          cursor_.DoLogMessage("BLOB header of " + name + " upgraded to " +
                               "latest table version " + version);
          const int32_t blocks = WriteBlobs(*built);
          cursor_.DoLogMessage(std::to_string(blocks) + " BLOB blocks of " + name +
                               " upgraded to " + "latest table version " + version);
        }
        // The flags force the buffers out although the table is open exclusively. The BLOB file is
        // included only when the table has BLOB fields.
        built->FlushBuffers({.AlsoWhenExclusive = true,
                             .DataChanged = true,
                             .IndexChanged = true,
                             .BlobChanged = blobFields_ > 0});
        built->CloseCursor();
        delete built;
      } catch (...) {
        // The cursor is destroyed here, before the outer handler deletes the table it was opened
        // on.
        delete built;
        throw;
      }
    } catch (...) {
      // The unfinished new table is no one's.
      Quietly([&] { workDatabase.DeleteTable(builtName); });
      // The build is ended after the deletion has been tried. Both run quietly so that the error
      // which stopped the upgrade is the one the caller gets.
      Quietly([&] { workDatabase.EndBuild(name); });
      throw;
    }
    // SwapIn moves the old files aside, so they are closed first. The index file was closed at the
    // end of ReadIndexArea, and blobFile_ is null for a table without BLOB fields.
    data_.Close();
    if (blobFile_) blobFile_->Close();
    SwapIn(workDatabase, builtName);
  }

 private:
  [[noreturn]] void Corrupt() { data_.RaiseCorrupt(); }

  void ReadHeader() {
    DataFileHeader header;
    // The decoding also yields the old table's password, which RequirePassword checks and
    // Definition passes on to the new table.
    if (!ReadOldDataHeader(header_, header, password_)) Corrupt();
    // The block size and the field count are taken from the raw bytes at their old offsets; the
    // other values come through the decoded header.
    blockSize_ = ReadLE<int32_t>(header_.data() + kOldBlobBlockSizeAt);
    freeRecord_ = header.FreeHead();
    nextRecord_ = header.NextUnit();
    lastAutoInc_ = header.LastAutoInc();
    recordSize_ = header.RecordSize();
    fieldCount_ = ReadLE<int16_t>(header_.data() + kOldFieldCountAt);
    blobFields_ = header.BlobFieldCount();
    encrypted_ = header.Encrypted();
    description_ = header.Description();
    localeId_ = header.LocaleId();
    userMajor_ = header.UserMajorVersion();
    userMinor_ = header.UserMinorVersion();
    blobChangeCounter_ = header.BlobChangeCounter();
    // Later loops and offsets rest on these ranges: at least one field, a next record number of at
    // least 1, a free head below it (0 for none), and a record no shorter than its own header.
    if (fieldCount_ < 1 || fieldCount_ > 1024 || nextRecord_ < 1 || freeRecord_ < 0 ||
        freeRecord_ >= nextRecord_ || recordSize_ < static_cast<int32_t>(of::kRecordHeaderSize)) {
      Corrupt();
    }
    // The block size counts only when there are BLOB fields; a table without them may hold any
    // value here, and Definition then uses 512.
    if (blobFields_ > 0 && (blockSize_ < kMinBlockSize || blockSize_ > kMaxBlockSize)) Corrupt();
    // Records are numbered from 1 and nextRecord_ is the first unused number, so 11 means 10
    // slots, deleted ones included.
    slots_ = nextRecord_ - 1;
    // The records follow directly after the field definitions, whose size depends on the version.
    // The arithmetic is in 64 bits because the counts come from the file.
    const int64_t defsEnd =
        static_cast<int64_t>(kOldDataHeaderSize) +
        int64_t{fieldCount_} * static_cast<int64_t>(of::DefinitionSize(version_));
    if (defsEnd + int64_t{slots_} * recordSize_ > data_.Size()) Corrupt();
    recordsStart_ = defsEnd;
    // Asked for before the field definitions are read, since these are the first part that needs
    // unscrambling.
    if (encrypted_) RequirePassword();
  }

  // The session must hold the old table's password; its hook is asked while it does not.
  void RequirePassword() {
    TDataSession& session = cursor_.database_.Session();
    // The hook may add a wrong password, so the session is tested again after each call. Only a
    // hook that returns false ends the loop without the right one, and that raises the rights
    // error.
    while (!session.HasPassword(password_)) {
      if (!session.DoPassword()) cursor_.RaiseError(STORE_NOTSUFFTABLERIGHTS);
    }
  }

  // Works in place and does nothing for a table that is not encrypted. The callers pass one unit
  // at a time: the definitions, the index area, one record, one page, a block's header or its
  // data. A different split needs a check against how the old files were scrambled.
  void Unscramble(std::vector<uint8_t>& Bytes) const {
    if (encrypted_) {
      ScrambleBytes(Bytes.data(), static_cast<uint32_t>(Bytes.size()), kOldDataSeed1,
                    kOldDataSeed2);
    }
  }

  void ReadFields() {
    const size_t size = of::DefinitionSize(version_);
    std::vector<uint8_t> area = data_.Read(static_cast<int64_t>(kOldDataHeaderSize),
                                           size * static_cast<size_t>(fieldCount_));
    Unscramble(area);
    TProgressReporter progress(cursor_, "Upgrading field definitions for " + cursor_.tableName_);
    // The fields are laid out afresh behind the new record header. Each takes its null flag byte
    // and its value, so a 4-byte value at offset 20 puts the next field at 25.
    uint16_t offset = static_cast<uint16_t>(kRecordHeaderSize);
    int32_t blobs = 0;
    for (int32_t i = 0; i < fieldCount_; ++i) {
      const uint8_t* d = area.data() + static_cast<size_t>(i) * size;
      TOldField field;
      FieldDescriptor& def = field.Def;
      def.SetFieldNumber(static_cast<int16_t>(i + 1));
      std::string name = Trim(ShortText(d + of::kFieldName, of::kFieldNameArea));
      // The old formats could hold user fields under these names, which are reserved now.
      // "RecordID" becomes "_RecordID", cut to the longest name allowed, and the change is logged
      // because programs that use the old name are affected.
      if (CompareText(name, "RecordID") == 0 || CompareText(name, "RecordHash") == 0) {
        const std::string renamed = ("_" + name).substr(0, FieldDescriptor::kMaxNameLength);
        cursor_.DoLogMessage("Field name '" + name + "'" +
                             " is a reserved field name and has been changed to " + "'" + renamed +
                             "'");
        name = renamed;
      }
      def.SetName(name);
      def.SetDescription(ShortText(d + of::kFieldDescription, 51));
      const uint8_t type = d[of::kFieldType];
      uint8_t subType = d[of::kFieldSubType];
      // A BLOB subtype other than memo or graphic is reduced to the plain one instead of failing
      // the upgrade.
      if (type == kFieldTypeBlob && subType != 0 && subType != kSubTypeMemo &&
          subType != kSubTypeGraphic) {
        subType = 0;
      }
      // A type without a name is unknown to this engine, and neither its size nor its conversion
      // could be worked out.
      if (FieldTypeName(type).empty()) Corrupt();
      def.SetFieldType(type);
      def.SetSubType(subType);
      def.SetSize(d[of::kFieldSize]);
      def.SetDecimals(d[of::kFieldDecimals]);
      def.SetRequired(d[of::FieldRequired(version_)] != 0);
      // The character case byte is read from version 4 on; older tables get 0.
      def.SetCharCase(version_ >= 4 ? d[of::kFieldCharCase] : 0);
      def.SetCompressionLevel(0);
      // Runs after type, subtype and size are set, and before DataSize() is used below for the
      // bounds check and the new offsets.
      SetFieldDataSize(def);
      SetFieldDataDecimals(def);
      field.BcdDecimals = d[of::FieldBcdDecimals(version_)];
      field.OldOffset = ReadLE<uint16_t>(d + of::FieldOffset(version_));
      field.OldDataSize = def.DataSize();
      // Up to version 4 a BCD value is a packed decimal that ConvertRecord reads as one 64-bit
      // number, not the longer form of today.
      if (type == kFieldTypeBcd && version_ <= 4) field.OldDataSize = of::kOldBcdSize;
      if (type == kFieldTypeBlob) {
        field.OldDataSize = kBlobSlotValue;
        ++blobs;
      }
      // ConvertRecord reads the fields without checks of its own and relies on this one. Flag byte
      // and value must end within the record: with a record size of 100, an 8-byte value fits at
      // offset 91 (91 + 1 + 8 = 100) and fails at 92.
      if (field.OldOffset < of::kRecordHeaderSize ||
          int32_t{field.OldOffset} + 1 + field.OldDataSize > recordSize_) {
        Corrupt();
      }
      std::string texts[3] = {ShortText(d + of::FieldMinimum(version_), of::kValueTextArea),
                              ShortText(d + of::FieldMaximum(version_), of::kValueTextArea),
                              ShortText(d + of::FieldDefault(version_), of::kValueTextArea)};
      // Up to version 4 these texts were written in the table's locale and are brought to the
      // canonical form; those of version 5 are taken as they are.
      if (version_ <= 4) {
        for (std::string& text : texts) {
          std::string normal;
          NormalizeText(text, type, normal);
          text = normal;
        }
      }
      def.SetMinValue(texts[0]);
      def.SetMaxValue(texts[1]);
      def.SetDefaultValue(texts[2]);
      def.SetOffset(offset);
      offset = static_cast<uint16_t>(offset + def.DataSize() + 1);
      fields_.push_back(field);
      progress.Report(i + 1, fieldCount_);
    }
    // The header's count must agree with the definitions: the stamps made for versions up to 3 are
    // computed from it, and it decides whether the BLOB file is opened at all.
    if (blobs != blobFields_) Corrupt();
    progress.Finish();
  }

  // NormalizeValueText takes its formats from the cursor's localeId_, so the old table's locale
  // stands in for it during the call and the cursor's own is put back afterwards.
  void NormalizeText(const std::string& Text, uint8_t Type, std::string& Result) {
    const uint32_t own = cursor_.localeId_;
    cursor_.localeId_ = localeId_;
    cursor_.NormalizeValueText(Text, Type, Result);
    cursor_.localeId_ = own;
  }

  void ReadIndexArea() {
    const std::string indexName = cursor_.database_.GetDirectory() +
                                  ForceFileExt(cursor_.tableName_, Settings().TableDataExtension,
                                               Settings().TableIndexExtension);
    indexFile_ = std::make_unique<TOldFile>(indexName, cursor_.database_.IsMemoryDatabase());
    indexExists_ = indexFile_->Exists();
    // The defaults are set before the file is looked for, so a table without an index file still
    // gets a valid primary and text index in its definition.
    indexes_ = {};
    indexes_[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
    indexes_[kTextIndexSlot] = DefaultTextIndexDescriptor();
    if (!indexExists_) return;
    indexFile_->Open();
    const size_t areaSize = of::IndexAreaSize(version_);
    std::vector<uint8_t> area = indexFile_->Read(0, areaSize);
    Unscramble(area);
    const int32_t count = area[of::kIndexCount];
    const size_t size = of::IndexDescriptorSize(version_);
    // From version 3 on the descriptors must end before the place of the text field count; in
    // older versions they may fill the area.
    const size_t limit = version_ >= 3 ? of::kTextFieldCount : areaSize;
    // The count is of secondary indexes, and the primary one comes on top of it: a count of 3
    // means 4 descriptors. The test keeps the loop within both the area and the indexes_ array.
    if (count > kMaxSecondaryIndexes ||
        of::kIndexDescriptors + static_cast<size_t>(count + 1) * size > limit) {
      indexFile_->RaiseCorrupt();
    }
    TProgressReporter progress(cursor_, "Upgrading index definitions for " + cursor_.tableName_);
    for (int32_t slot = 0; slot <= count; ++slot) {
      const uint8_t* d = area.data() + of::kIndexDescriptors + static_cast<size_t>(slot) * size;
      IndexDescriptor index;
      index.SetName(ShortText(d + of::kIndexName, of::kIndexNameArea));
      const bool descending = d[of::IndexDescending(version_)] != 0;
      // The old format has one direction for the whole index, the new one a direction for each
      // field, so the flag is also copied to every field below.
      index.SetDescending(descending);
      index.SetCaseInsensitive(d[of::IndexNoCase(version_)] != 0);
      // The primary index is made unique whatever its stored flag says.
      index.SetUnique(slot == kPrimaryIndexSlot || d[of::IndexUnique(version_)] != 0);
      index.SetCompression(version_ >= 3 ? d[of::kIndexCompression] : 0);
      const int32_t fieldCount = d[of::IndexFieldCount(version_)];
      if (fieldCount > of::kMaxIndexFields) indexFile_->RaiseCorrupt();
      for (int32_t i = 0; i < fieldCount; ++i) {
        // Field numbers start at 1. The range test must come before the key size is computed,
        // because the lookup there uses the number as an index into fields_.
        const int16_t number = ReadLE<int16_t>(d + of::IndexFieldNumbers(version_) + 2 * i);
        if (number < 1 || number > fieldCount_) indexFile_->RaiseCorrupt();
        index.SetFieldNumber(i, number);
        index.SetFieldDescending(i, descending);
      }
      index.SetFieldCount(static_cast<uint8_t>(fieldCount));
      // The key size is computed from the new field definitions, not taken from the old file,
      // since a field's size can differ between the formats, as with BCD.
      const int32_t keySize = ComputeIndexKeySize(
          index, slot != kPrimaryIndexSlot, [this](int16_t Number) -> const FieldDescriptor* {
            return &fields_[static_cast<size_t>(Number - 1)].Def;
          });
      // An index without fields, or with a key too long for the new page size, could not be built,
      // so it fails here and not after the records have been copied.
      if (fieldCount == 0 ||
          !IndexKeySizeFits(keySize, slot != kPrimaryIndexSlot, kUpgradedPageSize)) {
        indexFile_->RaiseCorrupt();
      }
      index.SetKeySize(static_cast<uint16_t>(keySize));
      indexes_[static_cast<size_t>(slot)] = index;
      progress.Report(slot + 1, count + 1);
    }
    progress.Finish();
    indexCount_ = count;
    // The flag says the table has no primary index of its own, so the default one takes its place.
    // The stored descriptor has passed the same checks as the others by then.
    if (version_ >= 3 && area[of::kNoPrimaryIndex] != 0) {
      indexes_[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
    }
    // Full-text fields and the chain of parameter pages are taken over from version 5 only; for
    // older versions the text index stays at its default.
    if (version_ == 5) {
      const int32_t textFields = area[of::kTextFieldCount];
      if (textFields > of::kMaxIndexFields) indexFile_->RaiseCorrupt();
      IndexDescriptor& text = indexes_[kTextIndexSlot];
      for (int32_t i = 0; i < textFields; ++i) {
        const int16_t number = ReadLE<int16_t>(area.data() + of::kTextFieldNumbers + 2 * i);
        if (number < 1 || number > fieldCount_) indexFile_->RaiseCorrupt();
        text.SetFieldNumber(i, number);
      }
      text.SetFieldCount(static_cast<uint8_t>(textFields));
      // A head of 0 means there are no parameter pages; the loop in ReadTextParamPages then does
      // not run.
      textParamHead_ = ReadLE<int32_t>(area.data() + of::kTextParamHead);
      ReadTextParamPages(areaSize);
    }
    // The old index file moves aside at the end.
    indexFile_->Close();
  }

  // The old chain of full-text parameter pages, each page's data area in chain order.
  void ReadTextParamPages(size_t AreaSize) {
    // The pages already visited. A link back to one of them would make the walk endless, so it is
    // treated as damage.
    std::unordered_set<int32_t> seen;
    // The pages lie behind the index area and are numbered from 1. The division leaves out an
    // incomplete page at the end of the file, so a link to it fails the range test.
    const int64_t pages =
        (indexFile_->Size() - static_cast<int64_t>(AreaSize)) / of::kIndexPageSize;
    for (int32_t page = textParamHead_; page != 0;) {
      if (page < 1 || page > pages || !seen.insert(page).second) indexFile_->RaiseCorrupt();
      std::vector<uint8_t> bytes =
          indexFile_->Read(static_cast<int64_t>(AreaSize) + int64_t{page - 1} * of::kIndexPageSize,
                           of::kIndexPageSize);
      // The page is unscrambled as a whole before its link is read, since the link lies in the
      // scrambled part too.
      Unscramble(bytes);
      textPages_.emplace_back(bytes.begin() + of::kPageHeaderSize, bytes.end());
      page = ReadLE<int32_t>(bytes.data() + of::kPageNext);
    }
  }

  static const TEngineSettings& Settings() { return DataEngine()->Settings; }

  TTableDefinition Definition() const {
    TTableDefinition definition;
    definition.LocaleId = localeId_;
    definition.UserMajorVersion = userMajor_;
    definition.UserMinorVersion = userMinor_;
    definition.Encrypted = encrypted_;
    definition.Password = password_;
    definition.Description = description_;
    definition.IndexPageSize = kUpgradedPageSize;
    // The new block size is the old one rounded up to a multiple of 8: 1020 becomes (1020 + 7) / 8
    // * 8 = 1024, while 512 stays 512.
    definition.BlobBlockSize = blobFields_ > 0 ? (blockSize_ + 7) / 8 * 8 : 512;
    // Rounding up can pass the maximum; the largest multiple of 8 within it is used then.
    if (definition.BlobBlockSize > kMaxBlockSize) definition.BlobBlockSize = kMaxBlockSize / 8 * 8;
    definition.LastAutoInc = lastAutoInc_;
    for (const TOldField& field : fields_) definition.Fields.push_back(field.Def);
    definition.Indexes = indexes_;
    definition.SecondaryIndexCount = indexCount_;
    return definition;
  }

  // Each record is written to the slot it had, deleted ones included. The links of the free chain
  // and the slot numbers kept for WriteBlobs stay valid because of that.
  void WriteRecords(TDataCursor& Built) {
    TDataTable& table = *Built.Table();
    TDataFile& file = *table.GetDataFile();
    const int32_t newSize = table.GetRecordSize();
    TProgressReporter progress(cursor_, "Upgrading records for " + cursor_.tableName_);
    std::vector<uint8_t> image(static_cast<size_t>(newSize), 0);
    for (int32_t slot = 1; slot <= slots_; ++slot) {
      std::vector<uint8_t> old =
          data_.Read(recordsStart_ + int64_t{slot - 1} * recordSize_, recordSize_);
      Unscramble(old);
      // One image serves all the records, so it is cleared each time; otherwise a null value would
      // carry bytes of the record before.
      std::fill(image.begin(), image.end(), 0);
      // The old record header as read here: a deleted flag at byte 0, the link to the next free
      // record at bytes 1 to 4, the record ID at bytes 5 to 8.
      const bool deleted = old[0] != 0;
      const int32_t link = ReadLE<int32_t>(old.data() + 1);
      // The link of a deleted record is written to the new file, so it must be 0 or an existing
      // slot. In a live record it is not used and not checked.
      if (deleted && (link < 0 || link >= nextRecord_)) Corrupt();
      // A deleted record is not converted, so BLOBs it still refers to are not copied.
      if (!deleted) ConvertRecord(Built, slot, old, image);
      TBuffer* buffer = nullptr;
      file.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
      auto* record = static_cast<TRecord*>(buffer);
      record->Clear(0);
      if (deleted) {
        record->SetDeleted(true);
        record->SetNextFree(link);
      } else {
        record->SetData(image.data());
        // The record keeps its ID and hash beside its data; both are taken from the finished image
        // so that they agree with it.
        record->SetRecordID(TDataCursor::GetRecordID(image.data()));
        record->SetRecordHash(TDataCursor::GetRecordHash(image.data()));
      }
      // Marked before the release, as the change has to reach the file when the buffer is given
      // up.
      record->SetModified(true);
      file.ReleaseBuffer(buffer);
      progress.Report(slot, slots_);
    }
    progress.Finish();
    // When the old table has no free record, the head is set to the unit after the last one, so a
    // last unit of 10 gives 11. Here 0 is the old format's sign for an empty chain.
    table.SetFreeRecord(freeRecord_ != 0 ? freeRecord_ : file.LastUnit() + 1);
    // The last auto-increment value of the old header serves for both counters.
    table.SetLastRecordID(lastAutoInc_);
    table.SetLastAutoInc(lastAutoInc_);
    // No index entries or record count are made here; the repair that UpgradeTable runs after the
    // swap finishes the table.
    table.SetRecordCount(0);
    file.SetBlobChangeCounter(blobChangeCounter_);
  }

  // Builds the new image of a live record from its unscrambled old bytes. Both layouts put a null
  // flag byte before the value, so the values are moved from one offset plus 1 to the other. BLOB
  // chains are only noted in blobCopies_ here and copied later.
  void ConvertRecord(TDataCursor& Built, int32_t Slot, const std::vector<uint8_t>& Old,
                     std::vector<uint8_t>& Image) {
    TDataCursor::SetRecordID(Image.data(), ReadLE<int32_t>(Old.data() + 5));
    int32_t blob = 0;
    for (const TOldField& field : fields_) {
      const FieldDescriptor& def = field.Def;
      const uint8_t* from = Old.data() + field.OldOffset;
      uint8_t* to = Image.data() + def.Offset();
      to[0] = from[0];
      const uint8_t type = def.FieldType();
      if (type == kFieldTypeInteger && def.SubType() == kSubTypeAutoInc) {
        // An auto-increment value counts as present even when the old flag byte says null.
        to[0] = 1;
        std::memcpy(to + 1, from + 1, def.DataSize());
      } else if (type == kFieldTypeBcd && version_ <= 4) {
        // A null value is not decoded; its bytes stay zero from the cleared image.
        if (from[0] != 0) {
          Currency amount;
          try {
            amount = PackedDecimalToCurrency(ReadLE<int64_t>(from + 1));
          } catch (const std::exception&) {
            // A number that is no valid packed decimal is reported as damage of the data file, not
            // as a conversion error.
            Corrupt();
          }
          TBcd bcd;
          if (!CurrencyToBcd(amount, bcd, 32, field.BcdDecimals)) Corrupt();
          const auto bytes = BcdToBytes(bcd);
          std::memcpy(to + 1, bytes.data(), bytes.size());
        }
      } else if (type == kFieldTypeBlob) {
        // Counts the BLOB fields of the record from 1, empty ones included, so that a field has
        // the same position in each record.
        ++blob;
        int32_t reference = ReadLE<int32_t>(from + 1);
        int32_t stamp = ReadLE<int32_t>(from + 5);
        // Up to version 4 the reference is a byte offset in the BLOB file and is turned into a
        // block number. An offset inside the file's header cannot be a block.
        if (version_ <= 4 && reference != 0) {
          if (reference < static_cast<int32_t>(of::kBlobHeaderSize)) Corrupt();
          reference = of::OffsetToBlock(reference, blockSize_);
        }
        // Versions up to 3 get a computed stamp that differs for each slot and field: the second
        // of two BLOB fields in slot 3 gets (3 - 1) * 2 + 2 = 6.
        if (version_ <= 3) stamp = (Slot - 1) * blobFields_ + blob;
        // The BLOB stage copies the chain and puts its new first block here.
        if (reference != 0) {
          if (reference < 1 || reference > oldBlocks_) blobFile_->RaiseCorrupt();
          // The address of the definition stays valid because fields_ does not grow after
          // ReadFields.
          blobCopies_.push_back({Slot, &def, reference, stamp});
        }
        // A reference of 0 stands for an empty BLOB and is final; for the others WriteBlobs
        // overwrites it with the new first block. The stamp written next is final in both cases.
        WriteLE<int32_t>(to + 1, 0);
        WriteLE<int32_t>(to + 5, stamp);
      } else {
        // For the remaining types the stored form is the same in both formats, so the value is
        // copied byte for byte.
        std::memcpy(to + 1, from + 1, def.DataSize());
      }
    }
    // Comes last, since the hash is computed from the image with its converted fields.
    TDataCursor::SetRecordHash(Image.data(), Built.ComputeRecordHash(Image.data()));
  }

  void WriteTextParams(TDataCursor& Built) {
    if (textPages_.empty()) return;
    TIndexFile& file = *Built.Table()->GetIndexFile();
    int32_t first = 0;
    TPageRef previous;
    for (const std::vector<uint8_t>& data : textPages_) {
      TPageRef page = Built.AllocPage(kTextIndexSlot, kPageRaw);
      page->ResizeToPageSize();
      // The old and the new page can differ in size, so the copy is limited to the smaller data
      // area.
      const size_t room = std::min(data.size(), static_cast<size_t>(page->DataSize()));
      std::memcpy(page->Data(), data.data(), room);
      page->SetModified(true);
      if (first == 0) first = page.Number();
      // The number of a page is known only once it is allocated, so the page before it is kept at
      // hand and linked now. The last page keeps the link it was allocated with.
      if (previous) {
        previous->SetNextPage(page.Number());
        previous->SetModified(true);
      }
      previous = std::move(page);
    }
    // The head of the chain is stored for the text index, in place of the old head from the index
    // area, whose page numbers no longer hold.
    Built.SetAuxPage(kTextIndexSlot, first);
    file.HeaderChanged();
  }

  // The old BLOB file's header: the number of blocks it holds.
  void ReadBlobHeader() {
    const std::string blobName = cursor_.database_.GetDirectory() +
                                 ForceFileExt(cursor_.tableName_, Settings().TableDataExtension,
                                              Settings().TableBlobExtension);
    blobFile_ = std::make_unique<TOldFile>(blobName, cursor_.database_.IsMemoryDatabase());
    blobFile_->Open();
    std::vector<uint8_t> header = blobFile_->Read(0, of::kBlobHeaderSize);
    int32_t next = ReadLE<int32_t>(header.data() + of::kBlobNextBlock);
    // Up to version 4 the header holds the next block as a byte offset. When it and the free head
    // are both 0, no block was ever written, and next is 1 for an empty file.
    if (version_ <= 4) {
      const int32_t freeHead = ReadLE<int32_t>(header.data() + of::kBlobFreeHead);
      next = freeHead == 0 && next == 0 ? 1 : of::OffsetToBlock(next, blockSize_);
    }
    // Blocks are numbered from 1 and next is the first unused one, so 8 means 7 blocks. The size
    // test makes sure that they all lie within the file.
    oldBlocks_ = next - 1;
    if (oldBlocks_ < 0 ||
        static_cast<int64_t>(of::kBlobHeaderSize) + int64_t{oldBlocks_} * blockSize_ >
            blobFile_->Size()) {
      blobFile_->RaiseCorrupt();
    }
  }

  // The data of the old BLOB whose chain starts at block First. A block is read at the old
  // block size and its header and data unscrambled separately; every block belongs to one chain
  // only (Used), every link and length is checked.
  std::vector<uint8_t> ReadOldChain(int32_t First, std::vector<bool>& Used) {
    const int32_t capacity = blockSize_ - kBlockHeaderSize;
    std::vector<uint8_t> data;
    // Negative until the first block has been read; the size of the BLOB is taken from that block
    // alone.
    int64_t size = -1;
    for (int32_t number = First;;) {
      // Since a used block is refused and their number is limited, the walk ends even when the
      // links form a ring or lead into another BLOB's chain.
      if (number < 1 || number > oldBlocks_ || Used[static_cast<size_t>(number)]) {
        blobFile_->RaiseCorrupt();
      }
      Used[static_cast<size_t>(number)] = true;
      std::vector<uint8_t> bytes = blobFile_->Read(
          static_cast<int64_t>(of::kBlobHeaderSize) + int64_t{number - 1} * blockSize_,
          static_cast<size_t>(blockSize_));
      std::vector<uint8_t> head(bytes.begin(), bytes.begin() + kBlockHeaderSize);
      Unscramble(head);
      const TBlockHeader block = TBlockHeader::Decode(head.data());
      if (size < 0) {
        size = block.BlobSize;
        // No BLOB can be larger than all the blocks together. The test comes before the reserve,
        // so a damaged size cannot ask for a huge amount of memory.
        if (size < 0 || size > int64_t{oldBlocks_} * capacity) blobFile_->RaiseCorrupt();
        data.reserve(static_cast<size_t>(size));
      }
      // A block may not hold more than its capacity or more than the BLOB still lacks, so data
      // never grows past size and the insert below stays within the block.
      if (block.DataLength > capacity ||
          int64_t{block.DataLength} > size - static_cast<int64_t>(data.size())) {
        blobFile_->RaiseCorrupt();
      }
      std::vector<uint8_t> part(bytes.begin() + kBlockHeaderSize, bytes.end());
      Unscramble(part);
      data.insert(data.end(), part.begin(), part.begin() + block.DataLength);
      // The chain ends when the size is reached, not at a zero link; the link of the last block is
      // not looked at. A BLOB of size 0 ends after its first block.
      if (static_cast<int64_t>(data.size()) == size) return data;
      // Links are byte offsets up to version 4 and block numbers from version 5 on, like the
      // references in the records.
      number = version_ <= 4 ? of::OffsetToBlock(block.NextBlock, blockSize_) : block.NextBlock;
      // A chain that ends before its size is damaged as well.
      if (number == 0) blobFile_->RaiseCorrupt();
    }
  }

  // Every BLOB of the records is copied from its old chain into a new chain of the new block
  // size (old block sizes that are not a multiple of 8 change the capacity of a block), with the
  // record's stamp, and the record takes its new first block. Blocks of no record's BLOB stay
  // behind. The number of blocks written.
  int32_t WriteBlobs(TDataCursor& Built) {
    TDataFile& records = *Built.Table()->GetDataFile();
    // Shared by all the chains, so that two records cannot claim the same block. One element more
    // than there are blocks, because the numbers start at 1.
    std::vector<bool> used(static_cast<size_t>(oldBlocks_) + 1, false);
    std::vector<uint8_t> image(static_cast<size_t>(Built.Table()->GetRecordSize()), 0);
    TProgressReporter progress(cursor_, "Upgrading BLOB blocks for " + cursor_.tableName_);
    const auto count = static_cast<int32_t>(blobCopies_.size());
    for (int32_t i = 0; i < count; ++i) {
      const TBlobCopy& copy = blobCopies_[static_cast<size_t>(i)];
      TBlobBuffer blob(&Built);
      blob.SetField(*copy.Field);
      // The field and the stamp are set before SaveBlob, which writes the new chain; FirstBlock()
      // is read only after it.
      blob.SetBlobVersion(copy.Stamp);
      blob.Data() = ReadOldChain(copy.OldFirst, used);
      Built.SaveBlob(blob);
      TBuffer* buffer = nullptr;
      records.GetBuffer(nullptr, 0, copy.Slot, false, kReadAheadNone, buffer);
      try {
        buffer->GetData(image.data());
        // Only the block number behind the flag byte is replaced; the stamp from ConvertRecord
        // stays.
        WriteLE<int32_t>(image.data() + copy.Field->Offset() + 1, blob.FirstBlock());
        buffer->SetData(image.data());
        buffer->SetModified(true);
      } catch (...) {
        // The buffer is given back on this path as well, so that a failure does not leave it held
        // while the new table is closed and deleted.
        records.ReleaseBuffer(buffer);
        throw;
      }
      records.ReleaseBuffer(buffer);
      progress.Report(i + 1, count);
    }
    progress.Finish();
    // The BLOB file was created for this upgrade, so its last unit is also the number of blocks
    // written.
    return Built.Table()->GetBlobFile()->LastUnit();
  }

  // The new files take the old ones' places together, the old files kept under the upgrade-copy
  // names; under the upgrade's journal hold the swap stays open (a crash takes it back) until
  // the closing repair is done.
  void SwapIn(TDataDirectory& WorkDatabase, const std::string& BuiltName) {
    TDataDirectory& database = cursor_.database_;
    std::string placed = BuiltName;
    // When the table was built in another database, it is first moved into the table's own under a
    // temporary name; otherwise the files are already there under the built name.
    if (&WorkDatabase != &database) {
      placed = database.MakeTempTableName();
      WorkDatabase.RenameTable(BuiltName, database, false, placed);
    }
    const TEngineSettings& settings = Settings();
    const bool memory = database.IsMemoryDatabase();
    const auto fileName = [&](const std::string& Table, const std::string& Extension) {
      return database.GetDirectory() +
             ForceFileExt(Trim(Table), settings.TableDataExtension, Extension);
    };
    const std::pair<const std::string*, const char*> kinds[] = {
        {&settings.TableDataExtension, ".dup"},
        {&settings.TableIndexExtension, ".iup"},
        {&settings.TableBlobExtension, ".bup"}};
    std::vector<TFileSwap> swaps;
    std::vector<std::pair<std::string, std::string>> copies;
    for (const auto& [extension, copy] : kinds) {
      std::string source = fileName(placed, *extension);
      // The new table may lack a file of some kind, such as the BLOB file when it has no BLOB
      // fields. The source is left empty then, but the pair stays in the list so that an old file
      // of that kind is dealt with too.
      if (!DataEngine()->FileExists(source, memory)) source.clear();
      const std::string target = fileName(cursor_.tableName_, *extension);
      swaps.push_back({target, source});
      copies.emplace_back(target, fileName(cursor_.tableName_, copy));
    }
    try {
      database.SwapInTableFiles(
          cursor_.tableName_, swaps,
          [&](const std::string& Target) {
            for (const auto& [target, copy] : copies) {
              // An old file that gives way goes to its upgrade-copy name; a file that is not one
              // of the three targets gets a unique temporary name.
              if (target == Target) return copy;
            }
            return DataEngine()->GetUniqueFileName(database.GetDirectory(), ".tmp", memory);
          },
          !memory);
    } catch (...) {
      // Run's own cleanup is no longer active here and knows the files by the built name, so the
      // placed files are deleted at this point. The error of the swap is what the caller gets.
      Quietly([&] { database.DeleteTable(placed); });
      Quietly([&] { database.EndBuild(cursor_.tableName_); });
      throw;
    }
  }

  TDataCursor& cursor_;
  TOldFile& data_;
  const std::vector<uint8_t>& header_;
  uint8_t version_;
  int32_t blockSize_ = 0;
  int32_t freeRecord_ = 0;
  int32_t nextRecord_ = 0;
  // Number of record slots in the old file, deleted ones included.
  int32_t slots_ = 0;
  int32_t lastAutoInc_ = 0;
  int32_t recordSize_ = 0;
  int16_t fieldCount_ = 0;
  uint16_t blobFields_ = 0;
  bool encrypted_ = false;
  std::string password_;
  std::string description_;
  uint32_t localeId_ = 0;
  uint16_t userMajor_ = 0;
  uint16_t userMinor_ = 0;
  int32_t blobChangeCounter_ = 0;
  // File offset of record 1; record n lies (n - 1) * recordSize_ bytes further on.
  int64_t recordsStart_ = 0;
  // Complete after ReadFields and not changed later: blobCopies_ points into it.
  std::vector<TOldField> fields_;
  std::unique_ptr<TOldFile> indexFile_;
  bool indexExists_ = false;
  std::array<IndexDescriptor, 32> indexes_{};
  int32_t indexCount_ = 0;
  int32_t textParamHead_ = 0;
  // The unscrambled data areas of the parameter pages, kept in memory because the old index file
  // is closed before the new one is written.
  std::vector<std::vector<uint8_t>> textPages_;
  std::unique_ptr<TOldFile> blobFile_;
  // The blocks of the old BLOB file.
  int32_t oldBlocks_ = 0;
  // A record's BLOB to copy: its slot, field, first old block and stamp.
  struct TBlobCopy {
    int32_t Slot;
    const FieldDescriptor* Field;
    int32_t OldFirst;
    int32_t Stamp;
  };
  // Filled by ConvertRecord in slot order and worked off by WriteBlobs once the records are
  // written.
  std::vector<TBlobCopy> blobCopies_;
};

// Checks that the table may be changed, then hands a remote table over as a whole. A local one is
// upgraded in two steps: TUpgradeRun builds the new files and swaps them in, and a repair then
// finishes them. A table at the current or a higher version is left alone with a log message and
// no error. The log and progress hooks are cleared on the local paths out, failures included.
void TDataCursor::UpgradeTable(bool HasProgressHandler, bool HasLogHandler) {
  CommitBeforeRestructure();
  RequireClosed();
  RequireExclusive();
  RequireWritable();
  database_.CheckWritable(tableName_);
  if (IsRemote()) {
    RemoteUpgradeTable(HasProgressHandler, HasLogHandler);
    return;
  }
  // The hooks serve the whole upgrade, the closing repair included, and are cleared at its end.
  const TEventHook<TCursorLogProc> log = log_;
  const TEventHook<TCursorSteppedProgressProc> stepped = steppedProgress_;
  const auto clearHooks = [this] {
    log_ = {};
    steppedProgress_ = {};
  };
  const std::string version = TDataEngine::TableVersionText(kTableFileVersion);
  // The swap of the new files and the closing repair's changes count together: a crash before
  // both are done leaves the old files.
  TJournalHold hold(database_.Journal(), tableName_);
  try {
    const std::string dataName = database_.GetDirectory() +
                                 ForceFileExt(tableName_, DataEngine()->Settings.TableDataExtension,
                                              DataEngine()->Settings.TableDataExtension);
    TOldFile data(dataName, database_.IsMemoryDatabase());
    data.Open();
    // A file shorter than the old header fails here with the corruption error, so the version byte
    // can be read without a check.
    std::vector<uint8_t> header = data.Read(0, kOldDataHeaderSize);
    const uint8_t fileVersion = header[kOldVersionAt];
    if (fileVersion == kTableFileVersion) {
      DoLogMessage(tableName_ + " is already at the highest " + "table version of " + version +
                   ", upgrade aborted");
      clearHooks();
      return;
    }
    if (fileVersion > kTableFileVersion) {
      DoLogMessage(tableName_ + " is already at a higher " +
                   "table version then the current engine version" + ", upgrade aborted");
      clearHooks();
      return;
    }
    DoLogMessage("Upgrade of table " + tableName_ + " to version " + version + " started at " +
                 UpgradeTimeText());
    // The run refers to data and header, so all three share this block. The block ends before the
    // repair starts, and the old files are then no longer held by the run.
    TUpgradeRun run(*this, data, header);
    run.Run();
  } catch (...) {
    clearHooks();
    throw;
  }
  try {
    // The repair goes past a record it cannot read or index and leaves it to another repair:
    // the upgraded table is not finished then, and the upgrade fails with that error.
    std::exception_ptr unexpected;
    // A record the repair has to go past does not make it throw; the error comes back in
    // unexpected and is raised here, before the hold is finished and success is logged.
    RunRepair(false, true, true, unexpected);
    if (unexpected) std::rethrow_exception(unexpected);
    hold.Finish();
  } catch (...) {
    clearHooks();
    // A repair that failed leaves the upgraded files in place, as it leaves any table.
    Quietly([&] { hold.Finish(); });
    throw;
  }
  // The hooks are put back from the copies, so that the closing message reaches the caller
  // whatever the repair did with them.
  log_ = log;
  steppedProgress_ = stepped;
  DoLogMessage("Upgrade of table " + tableName_ + " to version " + version + " completed at " +
               UpgradeTimeText());
  clearHooks();
}

}  // namespace tablestore
