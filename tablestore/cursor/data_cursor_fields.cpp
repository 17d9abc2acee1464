// TDataCursor: the cursor's copies of the table's field definitions, their lookups, and the
// computed fields of SQL results.
#include <algorithm>
#include <cstring>

#include "platform/rtl/numbers.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/reentry_guard.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

bool SameName(const std::string& A, const std::string& B) {
  return CompareShortText(A, B) == 0;
}

}  // namespace

// Builds the cursor's own list afresh. The field count is checked before anything is cleared, so a
// table with too many fields raises while the old list is still whole. Definitions set through
// SetFieldDefinitions are dropped here and have to be set again.
void TDataCursor::LoadFieldDefs() {
  const TDataTable& table = OpenTable();
  const int32_t count = table.GetFieldCount();
  if (count > kMaxCursorFields) RaiseError(STORE_FLDLIMIT);
  if (lookup_) lookup_->Loaded = false;
  ForgetSlotIndexes();
  fields_.clear();
  fields_.resize(static_cast<size_t>(count));
  shownFields_.clear();
  hasConstraints_ = false;
  hasDefaults_ = false;
  hasAutoIncFields_ = false;
  autoIncFields_.clear();
  autoIncSlotsFor_ = -1;
  hasComputedFields_ = false;
  // A server's client sees the database by name; a local user by its directory.
  const std::string originDatabase = database_.Session().IsServerClientSession()
                                         ? database_.DatabaseName()
                                         : database_.GetDirectory();
  for (int32_t position = 1; position <= count; ++position) {
    FieldDescriptor& def = fields_[static_cast<size_t>(position - 1)].Def;
    def = table.GetFieldDef(position);
    if (def.FieldType() == kFieldTypeInteger && def.SubType() == kSubTypeAutoInc) {
      hasAutoIncFields_ = true;
      // These are zero-based indexes into fields_, not field numbers: an auto-increment field at
      // position 3 is kept as 2.
      autoIncFields_.push_back(static_cast<size_t>(position - 1));
    }
    if (def.Required() || !def.MinValue().empty() || !def.MaxValue().empty()) {
      hasConstraints_ = true;
    }
    if (!def.DefaultValue().empty()) hasDefaults_ = true;
    // A live result outside SQL is its own origin and needs just the number. A result that is not
    // live also records the table, the name and the database. A live SQL result keeps the origin
    // its table definition came with.
    if (liveResult_ && !sqlSource_) {
      def.SetOriginFieldNumber(def.FieldNumber());
    } else if (!liveResult_) {
      def.SetOriginText(tableName_ + "." + def.Name());
      def.SetOriginFieldNumber(def.FieldNumber());
      def.SetOriginDatabase(originDatabase);
    }
  }
  // The two system fields are kept outside fields_, so they count in no position and no field
  // total; the lookups test for them separately.
  recordIdField_ = table.GetFieldDef(kRecordIdFieldNumber);
  recordHashField_ = table.GetFieldDef(kRecordHashFieldNumber);
}

// The copies of the two system fields are left as they are. The open_ test in TableFieldDefByName
// keeps these leftovers out of name lookups.
void TDataCursor::FreeFieldDefs() {
  if (lookup_) lookup_->Loaded = false;
  ForgetSlotIndexes();
  fields_.clear();
  shownFields_.clear();
  hasConstraints_ = false;
  hasDefaults_ = false;
  hasComputedFields_ = false;
  hasAutoIncFields_ = false;
  autoIncFields_.clear();
  autoIncSlotsFor_ = -1;
}

// Callers use their pointer or index straight after this call, so they rely on it not returning.
void TDataCursor::RaiseNoField(const std::string& What) const {
  RaiseError(STORE_OUTOFRANGE, What);
}

// Gives nullptr for an unknown number and leaves it to the caller whether that is an error. The
// pointer leads into fields_, so it does not outlive the next LoadFieldDefs or FreeFieldDefs.
const TCursorField* TDataCursor::FindField(int32_t Number) const {
  // In table order a field's number is its position. The bound is the table's own field count:
  // a list of shown fields with computed ones can be longer than the table's list.
  if (Number >= 1 && Number <= static_cast<int32_t>(fields_.size())) {
    // The guess by position counts only when the number agrees; otherwise the search below
    // decides.
    const TCursorField& field = fields_[static_cast<size_t>(Number - 1)];
    if (field.Def.FieldNumber() == Number) return &field;
  }
  for (const TCursorField& field : fields_) {
    if (field.Def.FieldNumber() == Number) return &field;
  }
  return nullptr;
}

// The argument has two meanings: with numberedFields_ set it is a field number in the table's own
// list, otherwise a position from 1 in the list of shown fields.
const FieldDescriptor& TDataCursor::GetFieldDef(int32_t Position) const {
  if (!numberedFields_) return GetFieldDefAt(Position);
  const TCursorField* field = FindField(Position);
  if (field == nullptr) RaiseNoField(IntToStr(Position));
  return field->Def;
}

const FieldDescriptor& TDataCursor::GetFieldDefAt(int32_t Position) const {
  if (Position < 1 || Position > GetFieldCount()) RaiseNoField(IntToStr(Position));
  return ShownFields()[static_cast<size_t>(Position - 1)].Def;
}

const FieldDescriptor& TDataCursor::GetTableFieldDef(int32_t Number) const {
  if (Number == kRecordIdFieldNumber) return recordIdField_;
  if (Number == kRecordHashFieldNumber) return recordHashField_;
  const TCursorField* field = FindField(Number);
  if (field == nullptr) RaiseNoField(IntToStr(Number));
  return field->Def;
}

// Unlike GetTableFieldDef, an ordinary argument here is a place in fields_, whatever number the
// field at that place carries.
const FieldDescriptor& TDataCursor::GetTableFieldDefAt(int32_t Position) const {
  if (Position == kRecordIdFieldNumber) return recordIdField_;
  if (Position == kRecordHashFieldNumber) return recordHashField_;
  if (Position < 1 || Position > static_cast<int32_t>(fields_.size())) {
    RaiseNoField(IntToStr(Position));
  }
  return fields_[static_cast<size_t>(Position - 1)].Def;
}

// The system names are compared first, so they win over a table field of the same name.
const FieldDescriptor* TDataCursor::TableFieldDefByName(const std::string& Name) const {
  if (open_) {
    if (SameName(Name, recordIdField_.Name())) return &recordIdField_;
    if (SameName(Name, recordHashField_.Name())) return &recordHashField_;
  }
  for (const TCursorField& field : fields_) {
    if (SameName(Name, field.Def.Name())) return &field.Def;
  }
  return nullptr;
}

bool TDataCursor::FieldExists(const std::string& Name) const {
  return TableFieldDefByName(Name) != nullptr;
}

const FieldDescriptor& TDataCursor::FieldDefByName(const std::string& Name) const {
  const FieldDescriptor* def = TableFieldDefByName(Name);
  if (def == nullptr) RaiseNoField(Name);
  return *def;
}

int32_t TDataCursor::GetTableFieldNumber(const std::string& Name) const {
  return FieldDefByName(Name).FieldNumber();
}

const FieldDescriptor* TDataCursor::GetOriginFieldDef(int32_t Position) const {
  // The origin number is looked up among this cursor's own table fields. Zero stands for no
  // origin, and a number not found also gives nullptr.
  const int16_t origin = GetFieldDef(Position).OriginFieldNumber();
  if (origin == 0) return nullptr;
  const TCursorField* field = FindField(origin);
  return field != nullptr ? &field->Def : nullptr;
}

const IndexDescriptor& TDataCursor::GetIndexDef(int32_t Slot) const {
  const TDataTable& table = OpenTable();
  if (Slot < 0 || Slot > kTextIndexSlot) RaiseNoField(IntToStr(Slot));
  return table.GetIndexDef(Slot);
}

int32_t TDataCursor::GetTableFieldCount() const {
  return OpenTable().GetFieldCount();
}

int32_t TDataCursor::GetBlobFieldCount() const {
  return OpenTable().GetBlobFieldCount();
}

int32_t TDataCursor::GetPhysicalRecordSize() const {
  return OpenTable().GetRecordSize();
}

// ---- Computed fields
// ---------------------------------------------------------------------------------

void TDataCursor::SetFieldDefinitions(std::vector<TCursorField> Fields) {
  RequireOpen();
  if (Fields.empty() || static_cast<int32_t>(Fields.size()) > kMaxCursorFields) {
    RaiseError(STORE_FLDLIMIT);
  }
  // Checking and layout work on copies. The members change after the last check, so a raise leaves
  // the cursor with its former list and record size.
  std::vector<FieldDescriptor> defs;
  defs.reserve(Fields.size());
  for (const TCursorField& field : Fields) defs.push_back(field.Def);
  ValidateFieldDefinitions(false, defs, true);
  const int32_t stored = GetPhysicalRecordSize();
  int32_t size = stored;
  for (size_t i = 0; i < Fields.size(); ++i) {
    FieldDescriptor& def = defs[i];
    const bool computed = Fields[i].Expression.Get() != nullptr;
    def.SetCalculated(computed);
    if (computed) {
      // Computed values are packed behind the stored record, each with a flag byte before its
      // data. With 100 stored bytes, a first value of 4 bytes starts at 100 and the next at 105.
      // The size check below keeps the offsets within 16 bits.
      def.SetOffset(static_cast<uint16_t>(size));
      size += static_cast<int32_t>(def.DataSize()) + 1;
      if (size > UINT16_MAX) RaiseError(STORE_FLDLIMIT, def.Name());
    } else {
      // A stored field reads the table's record where the table keeps it.
      const bool system = def.FieldNumber() < 0;
      // An ordinary field has a flag byte before its data, a system field has none. An ordinary
      // field at offset 40 with 4 bytes of data therefore ends at 45, which must not pass the
      // stored size.
      const int32_t end = def.Offset() + (system ? 0 : 1) + def.DataSize();
      if (def.Offset() < (system ? 1 : kRecordHeaderSize) || end > stored) {
        RaiseNoField(def.Name());
      }
    }
    Fields[i].Def = def;
  }
  shownFields_ = std::move(Fields);
  hasComputedFields_ = size > stored;
  recordSize_ = size;
  // The record buffers take the computed values after the table's record.
  for (std::vector<uint8_t>* buffer :
       {&currentRecord_, &oldRecord_, &workRecord_, &scratchRecord_}) {
    // Growing keeps the bytes already there and adds zeros, so a new computed value reads as null
    // until it is evaluated.
    buffer->resize(static_cast<size_t>(recordSize_), 0);
  }
}

void TDataCursor::SetFieldExpression(int32_t Position, TExpressionHolder Expression) {
  // Called for its range check alone: it raises before the list is indexed with a bad position.
  GetFieldDefAt(Position);
  std::vector<TCursorField>& fields = ShownFields();
  TCursorField& field = fields[static_cast<size_t>(Position - 1)];
  field.Expression = std::move(Expression);
  field.Def.SetCalculated(field.Expression.Get() != nullptr);
  // Counted again over the whole list, because taking away the last expression must also clear the
  // flag.
  hasComputedFields_ = std::any_of(fields.begin(), fields.end(), [](const TCursorField& Field) {
    return Field.Expression.Get() != nullptr;
  });
}

// Writes the results into Record itself. The evaluator gets this cursor as its context and may
// lead back here; the guard makes such an inner call return without doing anything.
void TDataCursor::EvaluateComputedFields(uint8_t* Record) {
  if (!hasComputedFields_ || evaluatingComputed_) return;
  TReentryGuard guard(evaluatingComputed_);
  for (TCursorField& field : ShownFields()) {
    if (field.Expression.Get() == nullptr) continue;
    const FieldDescriptor& def = field.Def;
    const size_t offset = def.Offset();
    const size_t size = def.DataSize();
    if (offset + 1 + size > static_cast<size_t>(recordSize_)) RaiseNoField(def.Name());
    const TPoolToken value = EvaluateExpression(field.Expression.Get(), Record, this,
                                                &ResolveColumn, localeId_, evaluationTokens_);
    uint8_t* slot = Record + offset;
    // Clearing first makes a null result complete: flag 0 and no trace of the previous value. It
    // also pads short values with zeros.
    std::memset(slot, 0, size + 1);
    if (value->IsNull != 0) continue;
    slot[0] = 1;
    // A string gives up its last byte for the terminating zero left by the clearing: a DataSize of
    // 11 takes at most 10 characters.
    const size_t taken = def.FieldType() == kFieldTypeString && size > 0 ? size - 1 : size;
    std::memcpy(slot + 1, value->Value(),
                std::min(taken, static_cast<size_t>(std::max(value->DataSize(), 0))));
  }
}

// The evaluator's callback for a column: Data is the cursor, Record the buffer to read, and Result
// receives the null flag, size and value.
void TDataCursor::ResolveColumn(void* Data, const void* Record, TExpToken* Result) {
  auto& cursor = *static_cast<TDataCursor*>(Data);
  // Resolving a column while another is being resolved on the same cursor raises instead of
  // recursing.
  if (cursor.resolvingColumn_) cursor.RaiseNoField(Result->ColumnName);
  TReentryGuard guard(cursor.resolvingColumn_);
  const FieldDescriptor& def = cursor.GetTableFieldDef(Result->FieldNo);
  const auto* record = static_cast<const uint8_t*>(Record);
  if (def.FieldType() == kFieldTypeBlob) {
    // The whole BLOB, read through a BLOB of its own (a memo with its terminating zero).
    cursor.RequireSlot(def);
    Result->IsNull = record[def.Offset()] != 0 ? 0 : 1;
    const std::string contents = cursor.BlobContents(def, record);
    const bool memo = def.SubType() == kSubTypeMemo;
    // A memo of 5 characters reports a size of 6, its zero included; other BLOBs report their
    // exact length.
    Result->SetDataSize(static_cast<int32_t>(contents.size() + (memo ? 1 : 0)));
    if (!contents.empty()) std::memcpy(Result->Value(), contents.data(), contents.size());
    if (memo) Result->Value()[contents.size()] = 0;
    return;
  }
  const bool system = def.FieldNumber() < 0;
  const size_t value = def.Offset() + (system ? 0 : 1);
  const size_t size = def.DataSize();
  if (value + size > static_cast<size_t>(cursor.recordSize_)) cursor.RaiseNoField(def.Name());
  // While hashes are deferred, the hash is worked out from the record instead of being read from
  // its bytes in the buffer.
  if (def.FieldNumber() == kRecordHashFieldNumber && cursor.deferHashes_) {
    const TMD5Digest hash = cursor.RecordHashOf(record);
    Result->IsNull = 0;
    Result->SetDataSize(static_cast<int32_t>(size));
    std::memcpy(Result->Value(), hash.data(), std::min(size, hash.size()));
    return;
  }
  Result->IsNull = system || record[def.Offset()] != 0 ? 0 : 1;
  if (def.FieldType() == kFieldTypeString) {
    const auto* text = reinterpret_cast<const char*>(record + value);
    // The field's size bounds the search for the zero. The text "abc" in a field of 11 bytes gives
    // a DataSize of 4.
    const size_t length = strnlen(text, size);
    Result->SetDataSize(static_cast<int32_t>(length + 1));
    std::memcpy(Result->Value(), text, length);
    Result->Value()[length] = 0;
    return;
  }
  Result->SetDataSize(static_cast<int32_t>(size));
  std::memcpy(Result->Value(), record + value, size);
}

}  // namespace tablestore
