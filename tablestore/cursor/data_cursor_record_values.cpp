// TDataCursor: the field values of record buffers (reading, writing, defaults), the constraint
// checks, AutoInc values, RecordIDs and the RecordHash of a record image.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/rtl/bcd.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/numbers.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

// Moves field values between typed buffers and the slots of a raw record image. The public calls
// check the buffer's size, find the field descriptor and go through ReadFieldValue or
// WriteFieldValue, which defaults use as well. An ordinary slot is a presence byte followed by the
// value, so a zeroed slot is NULL; system fields have negative numbers and no presence byte. For
// an append, the AutoInc and RecordID methods first fill in numbers from the table's last ones and
// in a second call, with RaiseOnly, move those last ones up. The index search for a free RecordID
// and the hash of a record with BLOBs share one scratch record, so neither may count on its
// contents afterwards.
constexpr size_t kBlobReferenceSize = 4;

bool IsAutoInc(const FieldDescriptor& Field) {
  return Field.FieldType() == kFieldTypeInteger && Field.SubType() == kSubTypeAutoInc;
}

bool SameText(const std::string& A, const char* B) {
  return CompareShortText(A, B) == 0;
}

// The value bytes of a field's slot (after the presence byte).
const uint8_t* ValueOf(const FieldDescriptor& Field, const uint8_t* Record) {
  return Record + Field.Offset() + 1;
}

Currency StoredCurrency(const uint8_t* Value) {
  const std::span<const uint8_t> bytes(Value, kBcdSize);
  // A NULL or never written BCD holds zeros: an empty value.
  if (bytes[0] == 0) return Currency();
  return BcdToCurrency(BcdFromBytes(bytes));
}

// -1, 0 or 1.
template <typename T>
int Compare(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

}  // namespace

// ---- Record buffers and slots
// -------------------------------------------------------------------------

uint8_t* TDataCursor::RecordOf(std::span<uint8_t> Record) const {
  // This is the one size check on a caller's buffer: the methods that take a bare pointer know no
  // length and rely on recordSize_ bytes being there. A larger buffer is accepted.
  if (Record.data() == nullptr || Record.size() < static_cast<size_t>(recordSize_)) {
    throw ERangeError("The record buffer is smaller than the table's record");
  }
  return Record.data();
}

const uint8_t* TDataCursor::RecordOf(std::span<const uint8_t> Record) const {
  if (Record.data() == nullptr || Record.size() < static_cast<size_t>(recordSize_)) {
    throw ERangeError("The record buffer is smaller than the table's record");
  }
  return Record.data();
}

bool TDataCursor::SlotFits(const FieldDescriptor& Field) const {
  // A system field may start anywhere from byte 1 on, an ordinary one not before the end of the
  // record header. An ordinary field of 4 bytes at offset 40 ends at 40 + 1 + 4 = 45, so it needs
  // a record of at least 45 bytes.
  const bool system = Field.FieldNumber() < 0;
  const size_t end = size_t{Field.Offset()} + (system ? 0 : 1) + Field.DataSize();
  return Field.Offset() >= (system ? 1 : kRecordHeaderSize) &&
         end <= static_cast<size_t>(recordSize_);
}

void TDataCursor::RequireSlot(const FieldDescriptor& Field) const {
  if (!SlotFits(Field)) RaiseNoField(Field.Name());
}

// ---- Reading
// ------------------------------------------------------------------------------------------

bool TDataCursor::ReadFieldValue(const FieldDescriptor& Field, const uint8_t* Record,
                                 std::span<uint8_t> Value) const {
  RequireSlot(Field);
  if (Field.FieldNumber() < 0) {
    // A system field is never NULL; without a value buffer only that is asked.
    if (Value.empty()) return true;
    // A short buffer gets the leading bytes and no error; in a longer one the bytes past the field
    // stay as they were.
    const size_t size = std::min<size_t>(Value.size(), Field.DataSize());
    // While hashes are deferred the image may still carry an all-zero hash, so the value comes
    // from RecordHashOf, which computes it when needed, and not straight from the record.
    if (Field.FieldNumber() == kRecordHashFieldNumber && deferHashes_) {
      const TMD5Digest hash = RecordHashOf(Record);
      std::memcpy(Value.data(), hash.data(), std::min(size, hash.size()));
    } else {
      std::memcpy(Value.data(), Record + Field.Offset(), size);
    }
    return true;
  }
  // What a caller gets of a BLOB is the 4-byte reference, whatever DataSize says.
  const size_t size = Field.FieldType() == kFieldTypeBlob ? kBlobReferenceSize : Field.DataSize();
  // The bytes are copied for a NULL as well; the result alone tells the caller whether they count.
  // An empty buffer thus serves as a plain NULL test.
  if (!Value.empty())
    std::memcpy(Value.data(), ValueOf(Field, Record), std::min(Value.size(), size));
  return Record[Field.Offset()] != 0;
}

bool TDataCursor::GetFieldValue(int32_t Position, std::span<const uint8_t> Record,
                                std::span<uint8_t> Value) const {
  return ReadFieldValue(GetFieldDef(Position), RecordOf(Record), Value);
}

bool TDataCursor::GetTableFieldValue(int32_t Number, std::span<const uint8_t> Record,
                                     std::span<uint8_t> Value) const {
  return ReadFieldValue(GetTableFieldDef(Number), RecordOf(Record), Value);
}

// ---- Writing
// ------------------------------------------------------------------------------------------

void TDataCursor::WriteFieldValue(const FieldDescriptor& Field, uint8_t* Record,
                                  std::span<const uint8_t> Value, bool AllowComputed) {
  // Writes to system fields, and to computed fields without AllowComputed, are dropped silently;
  // the caller gets no error and the record stays unchanged.
  if (Field.FieldNumber() < 0) return;
  if (Field.Calculated() && !AllowComputed) return;
  // Checked here before RequireSlot raises: a value written per field and row calls nothing for
  // a slot that fits.
  if (!SlotFits(Field)) RequireSlot(Field);
  uint8_t* slot = Record + Field.Offset();
  uint8_t* value = slot + 1;
  const size_t size = Field.DataSize();
  const uint8_t type = Field.FieldType();
  // NULL is a span without a data pointer, not one of length zero. An empty span that has a
  // pointer goes on to the branches below, where a number is refused as too small and a string
  // ends up as NULL through its empty text.
  if (Value.data() == nullptr) {
    // NULL: the presence byte and the value area are zero (a BLOB's reference).
    std::memset(value, 0, type == kFieldTypeBlob ? kBlobReferenceSize : size);
    slot[0] = 0;
  } else if (type == kFieldTypeString) {
    // Clearing the whole area first removes the rest of a longer earlier text and supplies the
    // terminating zero, as the copy leaves at least one byte free.
    std::memset(value, 0, size);
    // One byte is kept for the terminating zero: a DataSize of 11 holds 10 characters, and a
    // longer text is cut there without an error.
    const size_t room = size > 0 ? size - 1 : 0;
    const auto* text = reinterpret_cast<const char*>(Value.data());
    // The text ends at its first zero or at the end of the span, so the caller's text needs no
    // terminator.
    const size_t length = std::min(strnlen(text, Value.size()), room);
    std::memcpy(value, text, length);
    auto* chars = reinterpret_cast<char*>(value);
    // For "ab" with two blanks, length is 4, kept falls to 2 and the zero goes to index 2. A text
    // of blanks alone falls to 0 and so becomes NULL below; a fixed-length field keeps its blanks
    // and stays present.
    if (Field.SubType() != kSubTypeFixedChar) {
      // The trailing blanks end at the zero the copy left after the text.
      size_t kept = length;
      while (kept > 0 && chars[kept - 1] == ' ') --kept;
      chars[kept] = '\0';
    }
    if (Field.CharCase() == kCharCaseLower) LocaleLowerCase(localeId_, chars);
    if (Field.CharCase() == kCharCaseUpper) LocaleUpperCase(localeId_, chars);
    // An empty string is stored as NULL.
    slot[0] = chars[0] != 0 ? 1 : 0;
  } else if (type == kFieldTypeBlob) {
    if (Value.size() < kBlobReferenceSize) throw ERangeError("A BLOB reference takes 4 bytes");
    std::memcpy(value, Value.data(), kBlobReferenceSize);
    // A reference of 0 stands for no BLOB, so it is stored as NULL even though the caller passed a
    // value.
    slot[0] = ReadLE<int32_t>(value) != 0 ? 1 : 0;
  } else {
    // Fixed-size types must come at full width. A longer buffer is fine, as just the first
    // DataSize bytes are taken; WriteDefault relies on that.
    if (Value.size() < size)
      throw ERangeError("The value is smaller than the field " + Field.Name());
    std::memcpy(value, Value.data(), size);
    if (type == kFieldTypeBoolean)
      WriteLE<uint16_t>(value, NormalizeBoolean(ReadLE<uint16_t>(value)));
    slot[0] = 1;
  }
  // Computed fields are evaluated again after each write to a stored field, NULL included, so they
  // follow the record without a separate call. The write of a computed field does not start
  // another round.
  if (!Field.Calculated()) EvaluateComputedFields(Record);
}

void TDataCursor::SetFieldValue(int32_t Position, std::span<uint8_t> Record,
                                std::span<const uint8_t> Value, bool AllowComputed) {
  WriteFieldValue(GetFieldDef(Position), RecordOf(Record), Value, AllowComputed);
}

void TDataCursor::SetTableFieldValue(int32_t Number, std::span<uint8_t> Record,
                                     std::span<const uint8_t> Value, bool AllowComputed) {
  WriteFieldValue(GetTableFieldDef(Number), RecordOf(Record), Value, AllowComputed);
}

void TDataCursor::SetTableFieldValue(const FieldDescriptor& Field, std::span<uint8_t> Record,
                                     std::span<const uint8_t> Value, bool AllowComputed) {
  WriteFieldValue(Field, RecordOf(Record), Value, AllowComputed);
}

// ---- Defaults
// -----------------------------------------------------------------------------------------

void TDataCursor::WriteDefault(const FieldDescriptor& Field, uint8_t* Record) {
  const std::string text = Field.DefaultValue();
  // At least 8 bytes, zeroed, so the widest integer or double below fits even when the field is
  // narrower. WriteFieldValue then takes DataSize bytes of it; string defaults replace the buffer
  // altogether.
  std::vector<uint8_t> value(std::max<size_t>(Field.DataSize(), sizeof(int64_t)), 0);
  switch (Field.FieldType()) {
    case kFieldTypeString: {
      // The keyword is resolved at each call, so every new record gets a GUID of its own. The same
      // holds for the current date and time keywords below.
      const std::string chosen = SameText(text, "CURRENT_GUID") ? NewGuidString() : text;
      value.assign(chosen.begin(), chosen.end());
      value.push_back(0);
      break;
    }
    case kFieldTypeDate: {
      const TDateTime date = SameText(text, "CURRENT_DATE") ? Date() : CanonicalTextToDate(text);
      WriteLE<int32_t>(value.data(), DateTimeToTimeStamp(date).Date);
      break;
    }
    case kFieldTypeBoolean:
      WriteLE<uint16_t>(value.data(), TextToBoolean(text) ? 1 : 0);
      break;
    case kFieldTypeSmallInt:
      WriteLE<int16_t>(value.data(), static_cast<int16_t>(StrToInt(text)));
      break;
    case kFieldTypeWord:
      WriteLE<uint16_t>(value.data(), static_cast<uint16_t>(StrToInt(text)));
      break;
    case kFieldTypeInteger:
      WriteLE<int32_t>(value.data(), StrToInt(text));
      break;
    case kFieldTypeLargeInt:
      WriteLE<int64_t>(value.data(), StrToInt64(text));
      break;
    case kFieldTypeFloat:
      WriteLE<double>(value.data(), CanonicalTextToFloat(text));
      break;
    case kFieldTypeBcd: {
      TBcd bcd;
      // The conversion is held to 32 digits and the field's scale; a default that does not fit
      // stops the new record with an error instead of being stored altered.
      if (!CurrencyToBcd(CanonicalTextToCurrency(text), bcd, 32, Field.Scale())) {
        throw EConvertError("'" + text + "' does not fit the field " + Field.Name());
      }
      const auto bytes = BcdToBytes(bcd);
      std::copy(bytes.begin(), bytes.end(), value.begin());
      break;
    }
    case kFieldTypeTime: {
      const TDateTime time = SameText(text, "CURRENT_TIME") ? Time() : CanonicalTextToTime(text);
      WriteLE<int32_t>(value.data(), DateTimeToTimeStamp(time).Time);
      break;
    }
    case kFieldTypeTimestamp: {
      TDateTime moment = 0;
      // A timestamp accepts all three clock keywords, while a date or time field knows just its
      // own. The moment is stored as milliseconds in a double, the same form CompareWithConstraint
      // builds from a bound.
      if (SameText(text, "CURRENT_TIMESTAMP")) {
        moment = Now();
      } else if (SameText(text, "CURRENT_DATE")) {
        moment = Date();
      } else if (SameText(text, "CURRENT_TIME")) {
        moment = Time();
      } else {
        moment = CanonicalTextToDateTime(text);
      }
      TTimeStamp stamp = DateTimeToTimeStamp(moment);
      WriteLE<double>(value.data(), TimeStampToMSecs(stamp));
      break;
    }
    default:
      // Only the types above carry defaults.
      return;
  }
  WriteFieldValue(Field, Record, value, false);
}

void TDataCursor::InitRecord(std::span<uint8_t> Record) {
  RequireOpen();
  uint8_t* record = RecordOf(Record);
  // Zeroing everything makes each field NULL and also clears the header, so nothing of the
  // buffer's former record, such as its RecordID or hash, is carried along.
  std::memset(record, 0, static_cast<size_t>(recordSize_));
  if (!hasDefaults_) return;
  for (const TCursorField& field : fields_) {
    // AutoInc fields must stay NULL here: AssignAutoIncValues numbers just the slots whose
    // presence byte is 0, and a default would keep it from doing so.
    if (field.Def.DefaultValue().empty() || IsAutoInc(field.Def)) continue;
    WriteDefault(field.Def, record);
  }
}

// ---- Constraints
// --------------------------------------------------------------------------------------

bool TDataCursor::CompareWithConstraint(const FieldDescriptor& Field, const uint8_t* Record,
                                        const std::string& Text, bool Minimum) const {
  // The result is true when the value breaks the bound. The presence byte is not looked at, so a
  // NULL is judged by its zero bytes: for an integer, 0 against a minimum of 5 gives order -1 and
  // true.
  RequireSlot(Field);
  const uint8_t* value = ValueOf(Field, Record);
  // The value's order against the constraint: -1 below, 1 above.
  int order = 0;
  switch (Field.FieldType()) {
    case kFieldTypeString: {
      std::string bound = Text;
      order =
          LocaleCompare(localeId_, reinterpret_cast<const char*>(value), bound.c_str(), false, 0);
      break;
    }
    case kFieldTypeDate:
      order = Compare(ReadLE<int32_t>(value), DateTimeToTimeStamp(CanonicalTextToDate(Text)).Date);
      break;
    case kFieldTypeTime:
      order = Compare(ReadLE<int32_t>(value), DateTimeToTimeStamp(CanonicalTextToTime(Text)).Time);
      break;
    case kFieldTypeTimestamp:
      order = Compare(ReadLE<double>(value),
                      TimeStampToMSecs(DateTimeToTimeStamp(CanonicalTextToDateTime(Text))));
      break;
    case kFieldTypeBoolean: {
      // A minimum of false keeps true out, a maximum of true keeps false out.
      const bool set = ReadLE<uint16_t>(value) != 0;
      const bool bound = TextToBoolean(Text);
      return Minimum ? (!bound && set) : (bound && !set);
    }
    case kFieldTypeSmallInt:
      // Both sides are widened to 64 bits, so a bound outside the field's own range still compares
      // correctly: no SmallInt breaks a maximum of 40000.
      order = Compare<int64_t>(ReadLE<int16_t>(value), StrToInt64(Text));
      break;
    case kFieldTypeWord:
      order = Compare<int64_t>(ReadLE<uint16_t>(value), StrToInt64(Text));
      break;
    case kFieldTypeInteger:
      order = Compare<int64_t>(ReadLE<int32_t>(value), StrToInt64(Text));
      break;
    case kFieldTypeLargeInt:
      order = Compare<int64_t>(ReadLE<int64_t>(value), StrToInt64(Text));
      break;
    case kFieldTypeFloat:
      order = Compare(ReadLE<double>(value), CanonicalTextToFloat(Text));
      break;
    case kFieldTypeBcd:
      order = Compare(StoredCurrency(value).Raw(), CanonicalTextToCurrency(Text).Raw());
      break;
    default:
      // Types without a comparison here, such as BLOBs, break no bound.
      return false;
  }
  return Minimum ? order < 0 : order > 0;
}

void TDataCursor::CheckConstraints(const uint8_t* Record) {
  for (const TCursorField& field : fields_) {
    const FieldDescriptor& def = field.Def;
    const std::string minimum = def.MinValue();
    const std::string maximum = def.MaxValue();
    // Fields without any constraint are passed over before their slot is checked. For the others
    // the order is required, minimum, maximum, and the first breach in field order is the one
    // reported.
    if (!def.Required() && minimum.empty() && maximum.empty()) continue;
    RequireSlot(def);
    const bool present = Record[def.Offset()] != 0;
    if (def.Required() && !present) RaiseError(STORE_REQDERR, def.Name());
    if (!minimum.empty() && CompareWithConstraint(def, Record, minimum, true)) {
      RaiseError(STORE_MINVALERR, def.Name());
    }
    if (!maximum.empty() && CompareWithConstraint(def, Record, maximum, false)) {
      RaiseError(STORE_MAXVALERR, def.Name());
    }
  }
}

// ---- AutoInc values and RecordIDs
// ----------------------------------------------------------------------

bool TDataCursor::PlaceAutoIncSlots() {
  // The offsets are kept for the record size they were placed for; a different recordSize_ makes
  // them be placed anew.
  if (autoIncSlotsFor_ == recordSize_) return true;
  autoIncSlots_.clear();
  for (const size_t position : autoIncFields_) {
    if (position >= fields_.size()) continue;
    const FieldDescriptor& def = fields_[position].Def;
    if (!IsAutoInc(def)) continue;
    // A value takes the 4 bytes after the presence byte.
    if (!SlotFits(def) || def.DataSize() < sizeof(int32_t)) return false;
    autoIncSlots_.push_back(def.Offset());
  }
  autoIncSlotsFor_ = recordSize_;
  return true;
}

void TDataCursor::AssignAutoIncValues(uint8_t* Record, bool RaiseOnly) {
  if (!hasAutoIncFields_) return;
  TDataTable& table = *table_;
  // With the table's last value at 7, a NULL slot gets 8 while the table stays at 7; the RaiseOnly
  // call then moves it to 8. A value of 20 set by the user is left alone and raises the last to
  // 20, whereas a 5 changes nothing.
  const auto assign = [&](uint8_t* Slot) {
    if (RaiseOnly) {
      const int32_t value = ReadLE<int32_t>(Slot + 1);
      if (Slot[0] != 0 && value > table.GetLastAutoInc()) table.SetLastAutoInc(value);
    } else if (Slot[0] == 0) {
      Slot[0] = 1;
      WriteLE<int32_t>(Slot + 1, NextAutoInc(table.GetLastAutoInc()));
    }
  };
  // Every append comes here twice: the slots are placed once for the record size, not each
  // field looked up and checked again at every record.
  if (PlaceAutoIncSlots()) {
    for (const uint16_t offset : autoIncSlots_) assign(Record + offset);
    return;
  }
  // Reached when the slots could not be placed together: RequireSlot then raises for the field
  // that lies outside the record.
  for (const size_t position : autoIncFields_) {
    if (position >= fields_.size()) continue;
    const FieldDescriptor& def = fields_[position].Def;
    if (!IsAutoInc(def)) continue;
    RequireSlot(def);
    assign(Record + def.Offset());
  }
}

int32_t TDataCursor::NextFreeRecordID() {
  // A place found for an earlier append may no longer be right in the tree, so it is dropped
  // before any path that returns without a new one.
  idPlace_.reset();
  TDataTable& table = *table_;
  int32_t candidate = NextAutoInc(table.GetLastRecordID());
  if (table.GetRecordCount() == 0) return candidate;
  const IndexDescriptor& primary = table.GetIndexDef(kPrimaryIndexSlot);
  // The index must consist of RecordID alone and be unique; with further fields a key built from a
  // record that holds just the ID could not prove that the ID is free.
  if (primary.FieldCount() == 1 && primary.FieldNumber(0) == kRecordIdFieldNumber &&
      primary.Unique()) {
    // The default index on RecordID answers whether a live record holds an ID.
    const uint8_t own = activeIndex_;
    // WalkTree and BuildKey are called without naming an index, so the primary one is made active
    // for the search. The caller's index has to come back on the normal path and on an exception
    // alike.
    SetActiveIndex(kPrimaryIndexSlot);
    try {
      // The probe holds only the RecordID the key is made of; the scratch record is reused, as
      // this runs at every append.
      std::vector<uint8_t>& record = scratchRecord_;
      record.assign(static_cast<size_t>(recordSize_), 0);
      // The tree is built inside idPlace_, not as a local, so that the insert place outlives this
      // call and the append can use it after asking IdPlaceHolds.
      TIndexTree& place = idPlace_.emplace(WalkTree());
      bool placed = false;
      // As many tries as there are records are enough. With live IDs 1 and 2 and the numbering
      // wrapped to 1, the two tries find 1 and 2 taken and leave 3, which must be free. It is
      // returned untested and therefore without a kept place.
      for (int32_t tried = 0; tried < table.GetRecordCount() && !placed; ++tried) {
        SetRecordID(record.data(), candidate);
        BuildKey(record.data(), editKey_.data());
        placed = place.FindInsertPlace(editKey_.data());
        if (!placed) candidate = NextAutoInc(candidate);
      }
      if (placed) {
        idPlaceFor_ = candidate;
      } else {
        idPlace_.reset();
      }
    } catch (...) {
      idPlace_.reset();
      SetActiveIndex(own);
      throw;
    }
    SetActiveIndex(own);
    return candidate;
  }
  // Without that index a live record can hold an ID above the last one only after the IDs
  // wrapped: the IDs above a bound are looked up once and kept until the last ID falls below the
  // bound (another user wrapped) or this cursor wraps. An ID deleted meanwhile is only skipped.
  const int32_t last = table.GetLastRecordID();
  // After a scan with last at 100 that found 101 and 102, the loop below gives 103. Appends that
  // move the last ID up use the same list; if it drops to 40, the list says nothing about 41 to
  // 100 and is read anew. A candidate of 1 scans from 0, which takes in all live IDs.
  if (!idsScanned_ || last < idsScanBound_ || candidate == 1) {
    ScanRecordIDs(candidate == 1 ? 0 : last);
  }
  while (std::binary_search(idsAboveBound_.begin(), idsAboveBound_.end(), candidate)) {
    candidate = NextAutoInc(candidate);
  }
  return candidate;
}

void TDataCursor::ScanRecordIDs(int32_t Bound) {
  idsAboveBound_.clear();
  TDataFile& file = *table_->GetDataFile();
  // This reads each unit of the data file, one buffer held at a time, so its cost grows with the
  // file; NextFreeRecordID avoids repeating it.
  for (int32_t slot = 1; slot <= file.LastUnit(); ++slot) {
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
    auto* record = static_cast<TRecord*>(buffer);
    if (!record->GetDeleted() && record->GetRecordID() > Bound) {
      idsAboveBound_.push_back(record->GetRecordID());
    }
    file.ReleaseBuffer(buffer);
  }
  // The binary search in NextFreeRecordID needs ascending order, while the units come in slot
  // order.
  std::sort(idsAboveBound_.begin(), idsAboveBound_.end());
  idsScanBound_ = Bound;
  idsScanned_ = true;
}

bool TDataCursor::IdPlaceHolds(const uint8_t* Record) const {
  // The kept place belongs to one ID. A record that carries another one, for instance an ID it was
  // told to keep, must not be inserted there.
  return idPlace_.has_value() && idPlaceFor_ == GetRecordID(Record);
}

void TDataCursor::AssignRecordID(uint8_t* Record, bool RaiseOnly) {
  TDataTable& table = *table_;
  if (RaiseOnly) {
    // This runs ahead of the keepRecordID_ test, so a kept ID counts too: with the last at 10, a
    // record that keeps 50 moves it to 50. A lower ID never moves it back.
    if (GetRecordID(Record) > table.GetLastRecordID()) table.SetLastRecordID(GetRecordID(Record));
    return;
  }
  if (keepRecordID_) return;
  SetRecordID(Record, NextFreeRecordID());
}

// ---- RecordHash
// ---------------------------------------------------------------------------------------

TMD5Digest TDataCursor::RecordHashOf(const uint8_t* Record) const {
  const TMD5Digest carried = GetRecordHash(Record);
  // An all-zero hash means not computed yet, but just while hashes are deferred; otherwise the
  // carried one is returned as it is. The computed hash is not written back, so asking again
  // computes it again.
  if (!deferHashes_ || carried != TMD5Digest{}) return carried;
  return ComputeRecordHash(Record);
}

TMD5Digest TDataCursor::ComputeRecordHash(const uint8_t* Record) const {
  // The table's record: the computed values an SQL result keeps after it are no part of it.
  const size_t size =
      static_cast<size_t>(table_ != nullptr ? GetPhysicalRecordSize() : recordSize_);
  TMD5Digest digest{};
  // With nothing after the header the hash is that of empty input, which also keeps the
  // subtraction below from wrapping around.
  if (size <= static_cast<size_t>(kRecordHeaderSize)) {
    MD5OfBuffer(nullptr, 0, digest);
    return digest;
  }
  const uint8_t* body = Record;
  if (table_ != nullptr && table_->HasBlobFields()) {
    // A BLOB's slot changes with every open and save; the hash leaves it out.
    std::memcpy(scratchRecord_.data(), Record, size);
    for (const TCursorField& field : fields_) {
      const FieldDescriptor& def = field.Def;
      if (def.FieldType() != kFieldTypeBlob) continue;
      RequireSlot(def);
      // The extra byte is the presence byte, so the hash does not even show whether a BLOB is
      // NULL. A DataSize of 8 at offset 60 clears bytes 60 to 68.
      std::memset(scratchRecord_.data() + def.Offset(), 0, size_t{def.DataSize()} + 1);
    }
    body = scratchRecord_.data();
  }
  // Hashing starts after the header, so a change to the header alone leaves the hash the same.
  MD5OfBuffer(body + kRecordHeaderSize, size - static_cast<size_t>(kRecordHeaderSize), digest);
  return digest;
}

}  // namespace tablestore
