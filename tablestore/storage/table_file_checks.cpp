/*
 * Checks a data or BLOB file's header, and a data file's field descriptors, against each other and
 * against the file's length. The quick checks return an error code at the first mismatch. The
 * verify functions carry on, log faults through a TCheckReport and correct copies, which replace
 * the caller's values only in a repair. Both data checks walk the fields in order with a running
 * offset that starts after the record header; its final value gives the record size, and that in
 * turn the record count.
 */
#include "tablestore/storage/table_file_checks.h"

#include <algorithm>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "tablestore/storage/blob_block_format.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

namespace {

const std::string kHeaderEnding = " in table header";
const std::string kFixed = ", error fixed";
const std::string kCannotFix = ", error cannot be fixed";

bool IsSizedType(uint8_t FieldType) {
  return FieldType == kFieldTypeString || FieldType == kFieldTypeBytes ||
         FieldType == kFieldTypeVarBytes;
}

uint16_t SizeLimit(const FieldDescriptor& Field) {
  const bool wide = Field.FieldType() == kFieldTypeString && Field.SubType() == kSubTypeWideString;
  return wide ? kMaxWideStringSize : kMaxStringSize;
}

bool SameFieldName(const std::string& A, const std::string& B) {
  return CompareShortText(Trim(A), Trim(B)) == 0;
}

// True when a field other than the one at Position has the name (trimmed, ignoring case).
bool NameTakenElsewhere(const std::vector<FieldDescriptor>& Fields, size_t Position) {
  const std::string name = Fields[Position].Name();
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (i != Position && SameFieldName(Fields[i].Name(), name)) return true;
  }
  return false;
}

bool NumberTakenElsewhere(const std::vector<FieldDescriptor>& Fields, size_t Position) {
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (i != Position && Fields[i].FieldNumber() == Fields[Position].FieldNumber()) return true;
  }
  return false;
}

bool ValueTextsValid(const FieldDescriptor& Field) {
  return IsValidFieldValueText(Field.DefaultValue(), Field.FieldType()) &&
         IsValidFieldValueText(Field.MinValue(), Field.FieldType()) &&
         IsValidFieldValueText(Field.MaxValue(), Field.FieldType());
}

// The blank test comes first because name[0] is read next. The length is judged by the
// descriptor's raw byte 2, not by the string that Name returns.
bool NameValid(const FieldDescriptor& Field) {
  const std::string name = Field.Name();
  return !name.empty() && IsIdentStartChar(name[0]) &&
         Field.Bytes()[2] <= FieldDescriptor::kMaxNameLength;
}

bool SizeValid(const FieldDescriptor& Field) {
  if (IsSizedType(Field.FieldType())) return Field.Size() <= SizeLimit(Field);
  return Field.Size() == 0;
}

void Recompute(FieldDescriptor& Field) {
  SetFieldDataSize(Field);
  SetFieldDataDecimals(Field);
}

// The records behind the descriptors, whole or not.
int64_t RecordBytes(int64_t FileLength, int32_t FieldCount) {
  return std::max<int64_t>(0, FileLength - DataFirstRecordOffset(FieldCount));
}

// Integer division drops the rest after adding 7: 30 gives 37 / 8 = 4, so 32, while 32 stays 32.
int64_t RoundUpTo8(int64_t Value) {
  return (Value + 7) / 8 * 8;
}

// One field's checks of the verify-and-repair run; corrections go to Fields[Position].
void VerifyField(std::vector<FieldDescriptor>& Fields, size_t Position, int64_t Running,
                 TCheckReport& Report) {
  FieldDescriptor& field = Fields[Position];
  Recompute(field);
  const auto fault = [&Report](const std::string& Text) {
    Report.Fault(Text + kHeaderEnding, Text + kHeaderEnding + kFixed);
  };
  const std::string number = IntToStr(static_cast<int32_t>(field.FieldNumber()));
  // Must come before the first-character test, which reads Name()[0].
  if (field.Name().empty()) {
    fault("Invalid field name (blank) for field # " + number);
    field.SetName("Repaired_Fld" + number);
  }
  if (!IsIdentStartChar(field.Name()[0])) {
    fault("Invalid field name (first character) for field " + field.Name());
    field.SetName("_" + field.Name());
  }
  if (field.Bytes()[2] > FieldDescriptor::kMaxNameLength) {
    fault("Invalid field name (too long) for field " + field.Name());
    field.SetName(field.Name());
  }
  // Earlier corrections are already in Fields, so of two equal names only the first is renamed:
  // with City as fields 1 and 2, the first becomes _1City and the second then passes.
  if (NameTakenElsewhere(Fields, Position)) {
    fault("Invalid field name (duplicate) for field " + field.Name());
    // The number makes the name unique; the leading "_" keeps it a name that may start a field.
    field.SetName("_" + number + field.Name());
  }
  const std::string name = field.Name();
  // Type 0 is reported but left alone, so a repair can finish with this fault still in the
  // definitions.
  if (field.FieldType() == 0) {
    Report.Fault(
        "Invalid field data type (Unknown) for field " + name + kHeaderEnding,
        "Invalid field data type (Unknown) for field " + name + kHeaderEnding + kCannotFix);
  }
  if (IsSizedType(field.FieldType())) {
    const std::string text = "Invalid field length for field " + name + kHeaderEnding + " (" +
                             IntToStr(static_cast<int32_t>(field.Size())) + ")";
    if (field.Size() > SizeLimit(field)) {
      Report.Fault(text, text + kFixed);
      field.SetSize(SizeLimit(field));
      // The data size follows from the length, and the caller adds it to the running offset right
      // after this function returns; a stale one would shift the offsets of all later fields.
      SetFieldDataSize(field);
    } else if (field.Size() == 0) {
      Report.Fault(text, text + kCannotFix);
    }
  } else if (field.Size() != 0) {
    fault("Invalid field length for field " + name);
    field.SetSize(0);
    SetFieldDataSize(field);
  }
  if (!IsValidFieldValueText(field.DefaultValue(), field.FieldType())) {
    fault("Invalid default value for field " + name);
    field.SetDefaultValue(std::string());
  }
  if (!IsValidFieldValueText(field.MinValue(), field.FieldType())) {
    fault("Invalid minimum value for field " + name);
    field.SetMinValue(std::string());
  }
  if (!IsValidFieldValueText(field.MaxValue(), field.FieldType())) {
    fault("Invalid maximum value for field " + name);
    field.SetMaxValue(std::string());
  }
  if (field.FieldType() != kFieldTypeBcd && field.Decimals() != 0) {
    fault("Invalid field decimals for field " + name);
    field.SetDecimals(0);
    SetFieldDataDecimals(field);
  }
  // The expected offset comes from the corrected sizes of the fields before this one: 25 for the
  // first field, and 30 after a field with a data size of 4.
  if (field.Offset() != Running) {
    fault("Invalid field offset for field " + name);
    field.SetOffset(static_cast<uint16_t>(Running));
  }
  if (field.FieldNumber() != static_cast<int64_t>(Position) + 1) {
    fault("Invalid field number for field " + name);
    field.SetFieldNumber(static_cast<int16_t>(Position + 1));
  }
}

}  // namespace

// The run turns unsound even without a cursor to log to, and also when the fault is corrected, so
// a repair that fixed something still ends as not sound.
void TCheckReport::Fault(const std::string& Verified, const std::string& Repaired) {
  sound_ = false;
  if (cursor_ != nullptr) cursor_->DoLogMessage(verifyOnly_ ? Verified : Repaired);
}

// With NextUnit 5 the numbers 0 to 4 pass; with 1, an empty file, only 0 does. A NextUnit of 0
// lets nothing pass, not even 0.
bool IsValidUnitNumber(int32_t Number, int32_t NextUnit) {
  if (NextUnit == 1) return Number == 0;
  return Number >= 0 && Number <= NextUnit - 1;
}

int64_t DataFirstRecordOffset(int32_t FieldCount) {
  return kFieldDescriptorsOffset + static_cast<int64_t>(FieldDescriptor::kSize) * FieldCount;
}

uint16_t CheckDataStructure(DataFileHeader& Header, std::vector<FieldDescriptor>& Fields,
                            int64_t FileLength) {
  if (!TDataEngine::IsValidLocaleId(Header.LocaleId())) return STORE_CANNOTLOADLDDRV;
  int64_t running = kRecordHeaderSize;
  for (size_t i = 0; i < Fields.size(); ++i) {
    FieldDescriptor& field = Fields[i];
    // This writes to the caller's descriptors, also when the check then fails.
    Recompute(field);
    const bool sound =
        NameValid(field) && !NameTakenElsewhere(Fields, i) && !NumberTakenElsewhere(Fields, i) &&
        field.FieldType() != 0 && SizeValid(field) && ValueTextsValid(field) &&
        (field.FieldType() == kFieldTypeBcd || field.Decimals() == 0) &&
        field.Offset() == running && field.FieldNumber() == static_cast<int64_t>(i) + 1;
    if (!sound) return STORE_HEADERCORRUPT;
    // Each field takes one byte besides its data. VerifyDataDefinitions must count the same way,
    // or a repaired table would fail this check.
    running += field.DataSize() + 1;
  }
  // The equality also keeps the size from being 0 in the division below, since running starts at
  // 25 and rounds up to at least 32.
  if (RoundUpTo8(running) != Header.RecordSize() || Header.RecordSize() > kMaxRecordSize) {
    return STORE_HEADERCORRUPT;
  }
  const int64_t bytes = RecordBytes(FileLength, static_cast<int32_t>(Fields.size()));
  const int64_t size = Header.RecordSize();
  if (bytes % size != 0) return STORE_HEADERCORRUPT;
  const int64_t records = bytes / size;
  // The next unit is one past the last record: 3 records need NextUnit 4 and a free head from 0,
  // the empty chain, to 3.
  if (records + 1 != Header.NextUnit()) return STORE_HEADERCORRUPT;
  if (Header.FreeHead() < 0 || Header.FreeHead() > records) return STORE_HEADERCORRUPT;
  return STORE_NONE;
}

bool VerifyDataDefinitions(DataFileHeader& Header, std::vector<FieldDescriptor>& Fields,
                           int64_t FileLength, TCheckReport& Report, int64_t& CutTo) {
  // Corrections go to copies in both modes, so that both report the same faults; only a repair
  // keeps them.
  DataFileHeader header = Header;
  std::vector<FieldDescriptor> fields = Fields;
  CutTo = -1;
  int64_t running = kRecordHeaderSize;
  for (size_t i = 0; i < fields.size(); ++i) {
    VerifyField(fields, i, running, Report);
    running += fields[i].DataSize() + 1;
  }

  const int64_t computed = RoundUpTo8(running);
  // A record size beyond the format's limit cannot be stored, and the records of the file cannot
  // be measured by it.
  const bool measurable = computed <= kMaxRecordSize;
  if (header.RecordSize() != computed) {
    const std::string text = "Invalid physical record length" + kHeaderEnding;
    Report.Fault(text, text + (measurable ? kFixed : kCannotFix));
    if (measurable) header.SetRecordSize(static_cast<uint16_t>(computed));
  }
  if (measurable) {
    const int32_t fieldCount = static_cast<int32_t>(fields.size());
    const int64_t bytes = RecordBytes(FileLength, fieldCount);
    const int64_t records = bytes / computed;
    // Whole records are kept and the rest is cut: 100 bytes of 32-byte records give 3 records and
    // 4 bytes over, so the cut falls 96 bytes after the first record's offset.
    if (bytes % computed != 0) {
      const std::string text = "Physical records not aligned on even record size boundaries";
      Report.Fault(text, text + kFixed);
      CutTo = DataFirstRecordOffset(fieldCount) + records * computed;
    }
    if (records + 1 != header.NextUnit()) {
      Report.Fault("Physical record count not correct",
                   "Physical record count not correct" + kFixed);
      header.SetNextUnit(static_cast<int32_t>(records + 1));
    }
    if (header.FreeHead() < 0 || header.FreeHead() > records) {
      Report.Fault("Invalid next free record pointer", "Invalid next free record pointer" + kFixed);
      header.SetFreeHead(0);
    }
  }
  const auto blobFields = std::count_if(fields.begin(), fields.end(), [](const auto& Field) {
    return Field.FieldType() == kFieldTypeBlob;
  });
  if (header.BlobFieldCount() != blobFields) {
    Report.Fault("Invalid BLOB field count" + kHeaderEnding,
                 "Invalid BLOB field count" + kHeaderEnding + kFixed);
    header.SetBlobFieldCount(static_cast<uint16_t>(blobFields));
  }

  if (!Report.VerifyOnly()) {
    // Only the head's range was tested, not the links of the chain, so a repair drops the chain
    // even when the head passed. With head 0, FreeOrNextUnit returns the next unit number.
    header.SetFreeHead(0);
    header.SetVersion(kTableFileVersion);
    header.SetHeaderChangedMark(true);
    Header = header;
    Fields = std::move(fields);
  } else {
    // The walk may have set a cut above; it is withdrawn, so that a caller does not shorten a file
    // that was only to be verified.
    CutTo = -1;
  }
  // Faults already in the report before this call count too.
  return Report.Sound();
}

// The lower bound also keeps 0 and negative sizes out of the divisions in VerifyBlobHeader.
bool IsPossibleBlockSize(int32_t BlockSize) {
  return BlockSize > kBlockHeaderSize && BlockSize <= kMaxBlockSize;
}

uint16_t CheckBlobStructure(const BlobFileHeader& Header) {
  return IsValidUnitNumber(Header.FreeHead(), Header.NextUnit()) ? STORE_NONE : STORE_HEADERCORRUPT;
}

bool VerifyBlobHeader(BlobFileHeader& Header, int32_t BlockSize, int64_t FileLength,
                      TCheckReport& Report, int64_t& CutTo) {
  BlobFileHeader header = Header;
  CutTo = -1;
  // Without a usable block size the blocks cannot be counted; the stored next unit is then kept,
  // and the free head below is judged against it.
  if (IsPossibleBlockSize(BlockSize)) {
    const int64_t bytes = std::max<int64_t>(0, FileLength - kBlobFirstBlockOffset);
    const int64_t blocks = bytes / BlockSize;
    // With 512-byte blocks and a file of 2100 bytes, 1588 bytes follow the header: 3 blocks and 52
    // bytes over, so the cut is at 2048 and the next unit is 4.
    if (bytes % BlockSize != 0) {
      const std::string text = "BLOB blocks not aligned on even block size boundaries";
      Report.Fault(text, text + kFixed);
      CutTo = kBlobFirstBlockOffset + blocks * BlockSize;
    }
    if (blocks + 1 != header.NextUnit()) {
      Report.Fault("Physical BLOB block count not correct",
                   "Physical BLOB block count not correct" + kFixed);
      header.SetNextUnit(static_cast<int32_t>(blocks + 1));
    }
  }
  // Comes after the count, so that the head is tested against the corrected next unit. A valid
  // head is kept, whereas the data file's repair resets its own regardless.
  if (!IsValidUnitNumber(header.FreeHead(), header.NextUnit())) {
    Report.Fault("Invalid free BLOB block pointer in header",
                 "Invalid free BLOB block pointer in header" + kFixed);
    header.SetFreeHead(0);
  }
  if (!Report.VerifyOnly()) {
    header.SetVersion(kTableFileVersion);
    header.SetHeaderChangedMark(true);
    Header = header;
  } else {
    CutTo = -1;
  }
  return Report.Sound();
}

}  // namespace tablestore
