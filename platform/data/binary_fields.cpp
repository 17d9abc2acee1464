// Bytes, variable-length bytes, BLOB, memo, graphic and object fields.
#include <cstring>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"

// --- TBytesField and TVarBytesField ---

TBytesField::TBytesField(TComponent* AOwner) : TBytesField(AOwner, ftBytes) {}

TBytesField::TBytesField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataType(Type);
  // Sixteen bytes is the starting size for both byte kinds, since TVarBytesField constructs itself
  // through here.
  SetSizeUnchecked(16);
}

void TBytesField::CheckTypeSize(int32_t Value) const {
  if (Value < 1 || Value > 65535) DatabaseError(SInvalidFieldSize);
}

// Bytes is sized and zeroed before the read because GetData fills a raw buffer of the field's full
// width. A null field therefore gives false with Size() zero bytes in Bytes, whereas
// TVarBytesField empties the vector.
bool TBytesField::GetBytes(std::vector<uint8_t>& Bytes) {
  Bytes.assign(static_cast<size_t>(Size()), 0);
  return GetData(Bytes.data());
}

void TBytesField::SetBytes(const std::vector<uint8_t>& Bytes) {
  if (Bytes.size() > static_cast<size_t>(Size()))
    DatabaseErrorFmt(SFieldValueTooLong, {DisplayName()});
  // A shorter value is padded with zero bytes to the full width: with a size of 16, three bytes
  // are stored as those three and 13 zeros, and GetBytes returns all 16. The original length is
  // not kept.
  std::vector<uint8_t> buffer(static_cast<size_t>(Size()), 0);
  std::memcpy(buffer.data(), Bytes.data(), Bytes.size());
  SetData(buffer.data());
}

std::string TBytesField::GetAsString() {
  std::vector<uint8_t> bytes;
  if (!GetBytes(bytes)) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

void TBytesField::SetAsStringValue(const std::string& Value) {
  SetBytes(std::vector<uint8_t>(Value.begin(), Value.end()));
}

Variant TBytesField::GetAsVariant() {
  std::vector<uint8_t> bytes;
  if (!GetBytes(bytes)) return Variant::Null();
  return Variant::FromBytes(bytes);
}

void TBytesField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    SetBytes(Value.AsBytes());
  }
}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBytesField(AOwner, ftVarBytes) {}

// The record buffer holds a two-byte little-endian length followed by the data, so the bytes 61 62
// 63 are stored as 03 00 61 62 63. DataSize() has to cover the prefix as well as Size() bytes of
// data.
bool TVarBytesField::GetBytes(std::vector<uint8_t>& Bytes) {
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()), 0);
  if (!GetData(buffer.data())) {
    Bytes.clear();
    return false;
  }
  // The length comes from the buffer: never beyond the declared size.
  const size_t length =
      std::min<size_t>(LoadLE<uint16_t>(buffer.data()), static_cast<size_t>(Size()));
  Bytes.assign(buffer.begin() + 2, buffer.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  return true;
}

void TVarBytesField::SetBytes(const std::vector<uint8_t>& Bytes) {
  if (Bytes.size() > static_cast<size_t>(Size()))
    DatabaseErrorFmt(SFieldValueTooLong, {DisplayName()});
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()), 0);
  // The length check above keeps the count within Size(), and CheckTypeSize limits that to 65535,
  // the largest value the two-byte prefix can hold. The zeroed buffer leaves no stray bytes behind
  // the data.
  StoreLE<uint16_t>(buffer.data(), static_cast<uint16_t>(Bytes.size()));
  std::memcpy(buffer.data() + 2, Bytes.data(), Bytes.size());
  SetData(buffer.data());
}

// --- TBlobField and its kinds ---

TBlobField::TBlobField(TComponent* AOwner) : TBlobField(AOwner, ftBlob) {}

TBlobField::TBlobField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataType(Type);
}

void TBlobField::SetBlobType(TFieldType Value) {
  if (!IsBlobType(Value)) DatabaseErrorFmt(SUnsupportedFieldType, {DisplayName()});
  SetDataType(Value);
}

void TBlobField::CheckTypeSize(int32_t Value) const {
  if (Value < 0) DatabaseError(SInvalidFieldSize);
}

std::unique_ptr<TStream> TBlobField::OpenStream(TBlobStreamMode Mode) {
  std::unique_ptr<TStream> stream = RequireDataSet().CreateBlobStream(this, Mode);
  // A dataset that returns no stream is turned into an error here, so the callers use the result
  // without testing it.
  if (!stream) DatabaseErrorFmt(SInvalidBlobStream, {DisplayName()});
  return stream;
}

std::string TBlobField::ReadAll() {
  std::unique_ptr<TStream> stream = OpenStream(bmRead);
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  // The length is taken from the whole stream, so reading must start at its beginning whatever
  // position the dataset handed it over in.
  stream->SetPosition(0);
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void TBlobField::WriteAll(const std::string& Bytes) {
  std::unique_ptr<TStream> stream = OpenStream(bmWrite);
  if (!Bytes.empty()) stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  // The write stream is released before the field is marked as modified, so any work it does on
  // closing is finished by then. An empty value still opens and closes a write stream, which is
  // how Clear works.
  stream.reset();
  SetModified(true);
}

int32_t TBlobField::BlobSize() {
  return static_cast<int32_t>(OpenStream(bmRead)->Size());
}

// Clearing goes through the same path as assigning an empty string, so the field itself makes no
// distinction between the two.
void TBlobField::Clear() {
  WriteAll(std::string());
}

// Takes the source from its start, whatever its current position, and reads it completely into
// memory before the field's own stream is opened; a failed read thus leaves the field's value
// untouched. SaveToStream, by contrast, writes at the target's current position.
void TBlobField::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  std::string bytes(static_cast<size_t>(Stream.Size()), '\0');
  if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  WriteAll(bytes);
}

void TBlobField::SaveToStream(TStream& Stream) {
  std::string bytes = ReadAll();
  if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string TBlobField::GetAsString() {
  return ReadAll();
}

void TBlobField::SetAsStringValue(const std::string& Value) {
  WriteAll(Value);
}

Variant TBlobField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(ReadAll());
}

void TBlobField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    Clear();
  } else {
    WriteAll(VarToStr(Value));
  }
}

// Shows the kind of content instead of the content itself, and tells by letter case whether there
// is any: a type name of Memo gives "(Memo)" for a null field and "(MEMO)" for one with data.
std::string TBlobField::GetText(bool DisplayText) {
  (void)DisplayText;
  std::string name = FieldTypeName(DataType());
  if (!IsNull()) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return "(" + name + ")";
}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner, ftMemo) {}

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner, ftGraphic) {}

// --- Object fields ---

TObjectField::TObjectField(TComponent* AOwner, TFieldType Type) : TField(AOwner), fields_(nullptr) {
  SetDataType(Type);
}

TObjectField::~TObjectField() {
  // The object leaves its dataset first, so that a dataset closing meanwhile never sees it
  // half gone; its children belong to it and go with it.
  Destroying();
  LeaveDataSet();
  while (fields_.Count() > 0) delete fields_.list_.back();
}

std::string TObjectField::GetAsString() {
  return std::string("(") + FieldTypeName(DataType()) + ")";
}

// Collects the children's values in field order, the order in which SetAsVariant hands them out
// again. Children that are object fields themselves yield nested arrays.
Variant TObjectField::GetAsVariant() {
  std::vector<Variant> values;
  for (TField* field : fields_) values.push_back(field->AsVariant());
  return VarArrayOf(values);
}

void TObjectField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    // The value of an object field lives in its children, so null is passed to each of them.
    for (TField* field : fields_) field->Clear();
    return;
  }
  if (!VarIsArray(Value)) AccessError("Variant");
  const int32_t low = VarArrayLowBound(Value, 1);
  const int32_t high = VarArrayHighBound(Value, 1);
  // Elements are matched by position from the array's own lower bound, and the shorter side ends
  // the loop. With bounds 1 to 2 and three children, elements 1 and 2 go to children 0 and 1, and
  // the third child keeps its value; surplus elements are ignored.
  for (int32_t i = 0; i < fields_.Count() && low + i <= high; ++i) {
    fields_.Fields(i)->SetValue(Value.GetElement(low + i));
  }
}

TADTField::TADTField(TComponent* AOwner) : TObjectField(AOwner, ftADT) {}

TArrayField::TArrayField(TComponent* AOwner) : TObjectField(AOwner, ftArray) {
  SetSizeUnchecked(10);
}

void TArrayField::CheckTypeSize(int32_t Value) const {
  if (Value < 0) DatabaseError(SInvalidFieldSize);
}
