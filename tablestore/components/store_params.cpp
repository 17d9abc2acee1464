/*
 * Turns statement text with named parameters into text with ? markers, keeps the parameters'
 * values as variants, and packs them into the slot record the engine takes or loads them back from
 * one. Items of one name share the first one's type and value: ParamRef finds that holder and
 * caches it, and TStoreParams::Update drops the caches. A type is set before its value, since
 * SetDataType normally clears the value. BuildParamRecord asks each parameter for its engine type,
 * size and bytes; LoadParamRecord goes the other way through SetEngineDataType, SetData and
 * SetBlobData.
 */
#include "tablestore/components/store_params.h"

#include <cstring>

#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/data/params.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_defs.h"
#include "tablestore/expr/custom_function_call.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

// The bytes of one BLOB parameter and the view that gives them a handle. View points into Bytes,
// so it is declared after them and is destroyed first.
struct TParamRecord::TBlobValue {
  std::vector<uint8_t> Bytes;
  std::unique_ptr<TExternalValueView> View;
};

// The special members are defined here because destroying the owned BLOB values needs the complete
// TBlobValue, which only this file has.
TParamRecord::TParamRecord() = default;
TParamRecord::~TParamRecord() = default;
TParamRecord::TParamRecord(TParamRecord&&) noexcept = default;
TParamRecord& TParamRecord::operator=(TParamRecord&&) noexcept = default;

namespace {

// Raises through the running engine when there is one and directly otherwise. The second call also
// keeps the noreturn promise should the engine's RaiseError come back.
[[noreturn]] void RaiseStoreError(uint16_t Code) {
  if (TDataEngine* engine = DataEngine()) engine->RaiseError(Code);
  RaiseEngineException(Code);
}

bool IsStringLike(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftGuid;
}

bool IsBlobFamily(TFieldType Type) {
  // A range test that relies on the order of TFieldType: memo, graphic and the other BLOB kinds
  // lie between these two values.
  return Type >= ftBlob && Type <= ftTypedBinary;
}

template <class T>
T ReadScalar(std::span<const uint8_t> Bytes) {
  // Too few bytes are refused before the copy; surplus bytes are ignored. The copy by memcpy lets
  // the value sit at an unaligned address, as it does behind a slot's presence byte.
  if (Bytes.size() < sizeof(T)) RaiseStoreError(STORE_REMOTEINVREQUEST);
  T value;
  std::memcpy(&value, Bytes.data(), sizeof(T));
  return value;
}

template <class T>
void AppendScalar(std::vector<uint8_t>& Out, T Value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&Value);
  Out.insert(Out.end(), bytes, bytes + sizeof(T));
}

std::string TextUpToZero(std::span<const uint8_t> Bytes) {
  size_t length = 0;
  while (length < Bytes.size() && Bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(Bytes.data()), length);
}

}  // namespace

// ---- TStoreParam ------------------------------------------------------------------------------

TStoreParam::TStoreParam() = default;

TStoreParams* TStoreParam::Params() const {
  return static_cast<TStoreParams*>(Collection());
}

// The search gives the first item of the name, so the second of two parameters named A returns the
// first one, and both then read and write the same type and value. An item without a name or a
// collection is its own holder. The result stays cached until holder_ is reset.
TStoreParam* TStoreParam::ParamRef() const {
  if (holder_ == nullptr) {
    TStoreParam* found = nullptr;
    if (!name_.empty() && Params() != nullptr) found = Params()->FindParam(name_);
    holder_ = found != nullptr ? found : const_cast<TStoreParam*>(this);
  }
  return holder_;
}

TFieldType TStoreParam::DataType() const {
  return ParamRef()->dataType_;
}

const Variant& TStoreParam::Value() const {
  return ParamRef()->value_;
}

// Sets the holder's type. At run time the value is then dropped, so callers store the value
// afterwards. Only in a component being designed is a value that is not null converted to the new
// type: an integer 12 changed to ftFloat stays as the double 12.
void TStoreParam::SetDataType(TFieldType Value) {
  TStoreParam* holder = ParamRef();
  holder->dataType_ = Value;
  auto* owner = Params() != nullptr ? dynamic_cast<TComponent*>(Params()->Owner()) : nullptr;
  const bool designing = owner != nullptr && (owner->ComponentState() & csDesigning) != 0;
  if (designing && !holder->IsNull()) {
    TVarType type = varEmpty;
    switch (Value) {
      case ftString:
      case ftFixedChar:
      case ftWideString:
      case ftGuid:
      case ftBytes:
      case ftVarBytes:
      case ftMemo:
      case ftBlob:
      case ftGraphic:
      case ftFmtMemo:
      case ftParadoxOle:
      case ftDBaseOle:
      case ftTypedBinary:
        type = varOleStr;
        break;
      case ftSmallint:
      case ftWord:
        type = varSmallint;
        break;
      case ftInteger:
      case ftAutoInc:
        type = varInteger;
        break;
      case ftBoolean:
        type = varBoolean;
        break;
      case ftFloat:
        type = varDouble;
        break;
      case ftCurrency:
      case ftBCD:
        type = varCurrency;
        break;
      case ftDate:
      case ftTime:
      case ftDateTime:
        type = varDate;
        break;
      case ftVariant:
        type = varVariant;
        break;
      default:
        break;
    }
    // A type without a variant counterpart, or a value that fails to convert, falls through to
    // Clear below, so no value of the old type is left under the new one.
    if (type != varEmpty) {
      try {
        holder->value_ = VarAsType(holder->value_, type);
        return;
      } catch (const Exception&) {
      }
    }
  }
  holder->Clear();
}

// Passes the call on to the holder, so that the value, the null flag and the bound flag change
// together on one item. An empty variant leaves the parameter unbound and null; a Null variant
// makes it bound and null.
void TStoreParam::SetValue(const Variant& Value) {
  TStoreParam* holder = ParamRef();
  if (holder != this) {
    holder->SetValue(Value);
    return;
  }
  bound_ = !Value.IsEmpty();
  null_ = Value.IsEmpty() || Value.IsNull();
  // The type is inferred only while none is set, so a type given earlier wins over the variant's
  // own. A currency value gives ftBCD, and a variant type not listed leaves ftUnknown.
  if (dataType_ == ftUnknown) {
    switch (Value.VarType()) {
      case varSmallint:
      case varByte:
        dataType_ = ftSmallint;
        break;
      case varInteger:
        dataType_ = ftInteger;
        break;
      case varSingle:
      case varDouble:
        dataType_ = ftFloat;
        break;
      case varCurrency:
        dataType_ = ftBCD;
        break;
      case varDate:
        dataType_ = ftDateTime;
        break;
      case varOleStr:
      case varString:
        dataType_ = ftString;
        break;
      case varBoolean:
        dataType_ = ftBoolean;
        break;
      default:
        break;
    }
  }
  value_ = Value;
}

bool TStoreParam::IsNull() const {
  const TStoreParam* holder = ParamRef();
  return holder->null_ || holder->value_.IsNull() || holder->value_.IsEmpty();
}

// Clears this item only, not its holder, which is why callers go through ParamRef() first. The
// data type and the bound flag stay as they were.
void TStoreParam::Clear() {
  value_ = Variant();
  null_ = true;
}

bool TStoreParam::IsEqual(const TStoreParam& Other) const {
  const Variant& a = Value();
  const Variant& b = Other.Value();
  // Variant types are compared before values, so an integer 1 and a double 1.0 are unequal here.
  if (a.VarType() != b.VarType()) return false;
  // Two empty or two Null values count as equal without asking the variant's own comparison.
  if (!(a.IsEmpty() && b.IsEmpty()) && !(a.IsNull() && b.IsNull()) && !(a == b)) return false;
  return name_ == Other.name_ && DataType() == Other.DataType() && IsNull() == Other.IsNull() &&
         bound_ == Other.bound_;
}

// The order matters: SetDataType may clear the value, so storing the value first would lose it.
// With the type already set, SetValue does not infer another one.
void TStoreParam::StoreValue(TFieldType Type, const Variant& Value) {
  SetDataType(Type);
  SetValue(Value);
}

bool TStoreParam::AsBoolean() const {
  return ValueAs(&Variant::AsBoolean);
}
void TStoreParam::SetAsBoolean(bool Value) {
  StoreValue(ftBoolean, Variant(Value));
}
double TStoreParam::AsFloat() const {
  return ValueAs(&Variant::AsDouble);
}
void TStoreParam::SetAsFloat(double Value) {
  StoreValue(ftFloat, Variant(Value));
}
void TStoreParam::SetAsCurrency(Currency Value) {
  StoreValue(ftCurrency, Variant(Value));
}
Currency TStoreParam::AsBCD() const {
  return ValueAs(&Variant::AsCurrency);
}
void TStoreParam::SetAsBCD(Currency Value) {
  StoreValue(ftBCD, Variant(Value));
}
int32_t TStoreParam::AsInteger() const {
  return ValueAs(&Variant::AsInteger);
}
void TStoreParam::SetAsInteger(int32_t Value) {
  StoreValue(ftInteger, Variant(Value));
}
void TStoreParam::SetAsSmallInt(int32_t Value) {
  StoreValue(ftSmallint, Variant(Value));
}
void TStoreParam::SetAsWord(int32_t Value) {
  StoreValue(ftWord, Variant(Value));
}

std::string TStoreParam::AsString() const {
  if (IsNull()) return {};
  // Booleans get fixed words here instead of whatever text the general variant conversion yields.
  if (DataType() == ftBoolean) return Value().AsBoolean() ? "True" : "False";
  return VarToStr(Value());
}

void TStoreParam::SetAsString(const std::string& Value) {
  StoreValue(ftString, Variant(Value));
}
void TStoreParam::SetAsMemo(const std::string& Value) {
  StoreValue(ftMemo, Variant(Value));
}
void TStoreParam::SetAsBlob(const std::string& Value) {
  StoreValue(ftBlob, Variant(Value));
}
TDateTime TStoreParam::AsDateTime() const {
  return ValueAs(&Variant::AsDateTime);
}
void TStoreParam::SetAsDate(TDateTime Value) {
  StoreValue(ftDate, Variant::FromDateTime(Value));
}
void TStoreParam::SetAsTime(TDateTime Value) {
  StoreValue(ftTime, Variant::FromDateTime(Value));
}
void TStoreParam::SetAsDateTime(TDateTime Value) {
  StoreValue(ftDateTime, Variant::FromDateTime(Value));
}

// 64-bit integers are refused in both directions, and GetDataSize and SetData raise the same error
// for ftLargeint.
int64_t TStoreParam::AsLargeInt() const {
  DatabaseError(SLargeIntParam);
}
void TStoreParam::SetAsLargeInt(int64_t) {
  DatabaseError(SLargeIntParam);
}

// The byte count that GetData produces for the current type and value. Character types include a
// terminating zero, so "abc" takes 4 bytes, while the BLOB kinds take the bare length. A type
// without a byte form raises, and GetData relies on that.
int32_t TStoreParam::GetDataSize() const {
  const TFieldType type = DataType();
  switch (type) {
    case ftUnknown:
      DatabaseErrorFmt(SUnknownFieldType, {name_});
    case ftString:
    case ftMemo:
    case ftFixedChar:
    case ftWideString:
      return static_cast<int32_t>(AsString().size()) + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftLargeint:
      DatabaseError(SLargeIntParam);
    case ftBCD:
      return static_cast<int32_t>(kBcdSize);
    case ftBytes:
    case ftVarBytes:
      // The upper bound of a zero-based array is one less than its length: bound 9 means 10 bytes.
      // A value that is not an array counts as 0 bytes.
      return Value().IsArray() ? Value().HighBound() + 1 : 0;
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return static_cast<int32_t>(AsString().size());
    default:
      DatabaseErrorFmt(SUnsupportedFieldType, {name_});
  }
}

std::vector<uint8_t> TStoreParam::GetData() const {
  const TFieldType type = DataType();
  std::vector<uint8_t> out;
  // Calling GetDataSize first is more than a reservation: it raises for unknown and unsupported
  // types, so the default case below meets only BLOB kinds.
  out.reserve(static_cast<size_t>(GetDataSize()));
  switch (type) {
    case ftString:
    case ftMemo:
    case ftFixedChar:
    case ftWideString: {
      const std::string text = AsString();
      out.assign(text.begin(), text.end());
      out.push_back(0);
      break;
    }
    case ftSmallint:
      AppendScalar<int16_t>(out, static_cast<int16_t>(AsInteger()));
      break;
    case ftWord:
      AppendScalar<uint16_t>(out, static_cast<uint16_t>(AsInteger()));
      break;
    case ftBoolean:
      // True is written with all 16 bits set; SetData takes any nonzero word as true.
      AppendScalar<uint16_t>(out, AsBoolean() ? 0xFFFF : 0);
      break;
    case ftInteger:
    case ftAutoInc:
      AppendScalar<int32_t>(out, AsInteger());
      break;
    case ftDate:
      // A date travels as the day number of its time stamp and a time as its milliseconds since
      // midnight, so noon is 43200000. A date with time, further down, is one double holding
      // milliseconds.
      AppendScalar<int32_t>(out, DateTimeToTimeStamp(AsDateTime()).Date);
      break;
    case ftTime:
      AppendScalar<int32_t>(out, DateTimeToTimeStamp(AsDateTime()).Time);
      break;
    case ftFloat:
    case ftCurrency:
      AppendScalar<double>(out, AsFloat());
      break;
    case ftDateTime:
      AppendScalar<double>(out, TimeStampToMSecs(DateTimeToTimeStamp(AsDateTime())));
      break;
    case ftBCD: {
      TBcd bcd;
      // Four decimals are all a Currency has, and they match the scale of 4 that BuildParamRecord
      // puts in the descriptor.
      CurrencyToBcd(AsBCD(), bcd, 32, 4);
      const auto bytes = BcdToBytes(bcd);
      out.assign(bytes.begin(), bytes.end());
      break;
    }
    case ftBytes:
    case ftVarBytes:
      if (Value().IsArray()) out = Value().AsBytes();
      break;
    default: {
      // The BLOB family; the other types were refused by GetDataSize.
      const std::string text = AsString();
      out.assign(text.begin(), text.end());
    }
  }
  return out;
}

// The reverse of GetData: reads the bytes as the type already set, so the type has to be assigned
// first. Fixed-size types raise when fewer bytes are given than they need, and text ends at the
// first zero byte or at the end of the data.
void TStoreParam::SetData(std::span<const uint8_t> Bytes) {
  const TFieldType type = DataType();
  switch (type) {
    case ftUnknown:
      DatabaseErrorFmt(SUnknownFieldType, {name_});
    case ftString:
    case ftFixedChar:
    case ftWideString:
      SetValue(Variant(TextUpToZero(Bytes)));
      return;
    case ftMemo:
      SetValue(Variant(TextUpToZero(Bytes)));
      return;
    case ftSmallint:
      SetValue(Variant(static_cast<int32_t>(ReadScalar<int16_t>(Bytes))));
      return;
    case ftWord:
      SetValue(Variant(static_cast<int32_t>(ReadScalar<uint16_t>(Bytes))));
      return;
    case ftBoolean:
      SetValue(Variant(ReadScalar<uint16_t>(Bytes) != 0));
      return;
    case ftInteger:
    case ftAutoInc:
      SetValue(Variant(ReadScalar<int32_t>(Bytes)));
      return;
    case ftDate: {
      TTimeStamp stamp;
      stamp.Date = ReadScalar<int32_t>(Bytes);
      stamp.Time = 0;
      SetValue(Variant::FromDateTime(TimeStampToDateTime(stamp)));
      return;
    }
    case ftTime: {
      TTimeStamp stamp;
      // DateDelta is the day number of date zero, so the resulting TDateTime holds only the
      // fraction of a day and no date part.
      stamp.Date = DateDelta;
      stamp.Time = ReadScalar<int32_t>(Bytes);
      SetValue(Variant::FromDateTime(TimeStampToDateTime(stamp)));
      return;
    }
    case ftFloat:
      SetValue(Variant(ReadScalar<double>(Bytes)));
      return;
    case ftCurrency:
      SetValue(Variant(Currency::FromDouble(ReadScalar<double>(Bytes))));
      return;
    case ftDateTime:
      SetValue(
          Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(ReadScalar<double>(Bytes)))));
      return;
    case ftLargeint:
      DatabaseError(SLargeIntParam);
    case ftBCD: {
      if (Bytes.size() < kBcdSize) RaiseStoreError(STORE_REMOTEINVREQUEST);
      Currency amount;
      try {
        amount = BcdToCurrency(BcdFromBytes(Bytes.first(kBcdSize)));
      } catch (const Exception&) {
        // A BCD image that does not convert to Currency gives zero instead of an error; only one
        // that is too short raises.
        amount = Currency();
      }
      SetValue(Variant(amount));
      return;
    }
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      SetBlobData(Bytes);
      return;
    default:
      DatabaseErrorFmt(SUnsupportedFieldType, {name_});
  }
}

// Takes all the bytes, embedded zeros included, unlike the text cases of SetData. The type is read
// first because SetAsBlob overwrites it.
void TStoreParam::SetBlobData(std::span<const uint8_t> Bytes) {
  const TFieldType type = DataType();
  const std::string text(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  // AsBlob gives the item the BLOB type; a BLOB kind it already has (memo, graphic...) stays.
  SetAsBlob(text);
  // Written straight to the field, since SetDataType would clear the value just stored.
  if (IsBlobFamily(type)) ParamRef()->dataType_ = type;
}

// BLOB kinds travel by handle whatever they hold. A string does so only when its present value
// exceeds kMaxParamStringLength, so the engine type of one ftString parameter can differ from one
// execution to the next. A null string stays a string.
bool TStoreParam::TravelsAsBlob() const {
  const TFieldType type = DataType();
  if (IsBlobFamily(type)) return true;
  return IsStringLike(type) && !IsNull() && AsString().size() > kMaxParamStringLength;
}

uint8_t TStoreParam::GetEngineDataType() const {
  if (TravelsAsBlob()) return kFieldTypeBlob;
  return EngineFieldType(DataType()).Type;
}

uint8_t TStoreParam::GetEngineSubType() const {
  const TFieldType type = DataType();
  // A long string is described as a memo, so that the receiver takes it for text and not for plain
  // binary data.
  if (IsStringLike(type) && TravelsAsBlob()) return kSubTypeMemo;
  return EngineFieldType(type).SubType;
}

void TStoreParam::SetEngineDataType(uint8_t Type, uint8_t SubType) {
  SetDataType(FieldTypeOfEngine(Type, SubType));
}

int32_t TStoreParam::GetEngineDataSize() const {
  // A BLOB slot has a fixed 8 bytes, a 4-byte length and a 4-byte handle, however long the value
  // is.
  return TravelsAsBlob() ? 8 : GetDataSize();
}

void TStoreParam::LoadFromStream(TStream& Stream, TFieldType BlobType) {
  dataType_ = BlobType;
  SetDataType(BlobType);
  // Rewinds, so the whole stream is taken whatever its position was. An empty stream gives an
  // empty text, which is bound and not null.
  Stream.SetPosition(0);
  std::string text(static_cast<size_t>(Stream.Size()), '\0');
  if (!text.empty()) Stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  SetValue(Variant(text));
}

void TStoreParam::SaveToStream(TStream& Stream) const {
  const std::string text = AsString();
  // Writes over the stream from its start. A null or empty value writes nothing.
  Stream.SetPosition(0);
  if (!text.empty()) Stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStoreParam::AssignFieldValue(TField* Field, const Variant& Value) {
  TFieldType type = Field->DataType();
  if (auto* text = dynamic_cast<TStringField*>(Field); text != nullptr && text->FixedChar()) {
    type = ftFixedChar;
  } else if (type == ftMemo && Field->Size() > static_cast<int32_t>(kMaxParamStringLength)) {
    type = ftString;
  }
  // The type is written directly, without the clearing or converting that SetDataType does,
  // because the value is replaced just below anyway.
  ParamRef()->dataType_ = type;
  if (Value.IsNull()) {
    ParamRef()->Clear();
  } else {
    SetValue(Value);
  }
  // Clear leaves the bound flag alone, so it is set here for a null field value to count as given
  // too.
  bound_ = true;
}

void TStoreParam::AssignField(TField* Field) {
  AssignFieldValue(Field, Field->Value());
  name_ = Field->FieldName();
}

// Takes another parameter of either kind, a field, or a string list whose text becomes a memo. The
// type goes in before the value so that SetValue infers nothing, and the source's type and value
// are read through its holder.
void TStoreParam::Assign(TPersistent* Source) {
  if (auto* store = dynamic_cast<TStoreParam*>(Source)) {
    ParamRef()->dataType_ = store->DataType();
    if (store->IsNull()) {
      ParamRef()->Clear();
    } else {
      SetValue(store->Value());
    }
    // Comes after the value, because SetValue sets the bound flag by itself and the source's own
    // flag has to win.
    bound_ = store->bound_;
    name_ = store->name_;
    return;
  }
  if (auto* platform = dynamic_cast<TParam*>(Source)) {
    ParamRef()->dataType_ = platform->DataType();
    if (platform->IsNull()) {
      ParamRef()->Clear();
    } else {
      SetValue(platform->Value());
    }
    bound_ = platform->Bound();
    name_ = platform->Name();
    return;
  }
  if (auto* field = dynamic_cast<TField*>(Source)) {
    AssignField(field);
    return;
  }
  if (auto* strings = dynamic_cast<TStrings*>(Source)) {
    SetAsMemo(strings->Text());
    return;
  }
  // A source of another class is left to the base, which asks the source to assign itself or
  // raises.
  TCollectionItem::Assign(Source);
}

void TStoreParam::AssignTo(TPersistent* Dest) {
  if (auto* field = dynamic_cast<TField*>(Dest)) {
    field->SetValue(Value());
    return;
  }
  if (auto* platform = dynamic_cast<TParam*>(Dest)) {
    auto copy = [&] {
      platform->SetDataType(DataType());
      if (IsNull()) {
        platform->Clear();
      } else {
        platform->SetValue(Value());
      }
      // Set after the value, so that whatever setting or clearing the value did to the flag is
      // overwritten.
      platform->SetBound(bound_);
      platform->SetName(name_);
    };
    if (TCollection* collection = platform->Collection()) {
      // Groups the separate changes into one notification to the target's collection. EndUpdate
      // runs on the error path too, or the collection would stay locked in its update state.
      collection->BeginUpdate();
      try {
        copy();
      } catch (...) {
        collection->EndUpdate();
        throw;
      }
      collection->EndUpdate();
    } else {
      copy();
    }
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

std::string TStoreParam::GetDisplayName() const {
  return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

// ---- TStoreParams -----------------------------------------------------------------------------

TStoreParams::TStoreParams(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TStoreParam>()) {}

TStoreParam* TStoreParams::Items(int32_t Index) const {
  // Gives the holder, not necessarily the item at Index. Code that needs the item itself calls
  // TCollection::Items.
  return static_cast<TStoreParam*>(TCollection::Items(Index))->ParamRef();
}

TStoreParam* TStoreParams::AddParam(const std::string& Name) {
  auto* param = static_cast<TStoreParam*>(Add());
  param->SetName(Name);
  // A holder looked up while the item had no name would be the item itself; forgetting it makes
  // the next access search by the new name.
  param->holder_ = nullptr;
  return param;
}

// Takes the lowest index when names repeat, ignoring case. This rule decides which item is the
// holder, so changing the search order would move shared values to another item.
TStoreParam* TStoreParams::FindParam(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    auto* param = static_cast<TStoreParam*>(TCollection::Items(i));
    if (AnsiCompareText(param->Name(), Name) == 0) return param;
  }
  return nullptr;
}

TStoreParam* TStoreParams::ParamByName(const std::string& Name) const {
  TStoreParam* param = FindParam(Name);
  if (param == nullptr) {
    DatabaseErrorFmt(SParameterNotFound, {Name}, dynamic_cast<TComponent*>(Owner()));
  }
  return param;
}

// Matches by name and not by position. Source parameters without a counterpart are skipped, and
// targets the source does not name keep their values.
void TStoreParams::AssignValues(const TStoreParams& Source) {
  for (int32_t i = 0; i < Source.Count(); ++i) {
    TStoreParam* source = Source.Items(i);
    if (TStoreParam* target = FindParam(source->Name())) target->Assign(source);
  }
}

// Compares position by position, so the same parameters in another order are unequal.
bool TStoreParams::IsEqual(const TStoreParams& Other) const {
  if (Count() != Other.Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    if (!Items(i)->IsEqual(*Other.Items(i))) return false;
  }
  return true;
}

void TStoreParams::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TStoreParams*>(Source);
  if (source == nullptr) {
    TOwnedCollection::Assign(Source);
    return;
  }
  BeginUpdate();
  try {
    Clear();
    for (int32_t i = 0; i < source->Count(); ++i) {
      // Walks the items themselves and not their holders, so that repeated names keep their number
      // and order, which must match the ? markers of the statement.
      auto* from = static_cast<TStoreParam*>(source->TCollection::Items(i));
      TStoreParam* to = AddParam(from->Name());
      to->Assign(from);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStoreParams::Update(TCollectionItem* Item) {
  // Every item forgets its holder, not only the holders: an item whose holder was deleted must
  // never reach it again.
  for (int32_t i = 0; i < Count(); ++i) {
    // Only the pointers are dropped here; each item searches again at its next access.
    static_cast<TStoreParam*>(TCollection::Items(i))->holder_ = nullptr;
  }
  TOwnedCollection::Update(Item);
}

// Lays the parameters out one after another, each as a presence byte followed by its data. An
// integer and a smallint take 4 and 2 bytes, so their slots start at 0 and 5 and the record is 8
// bytes long. BLOB slots refer to values owned by Out, which must live as long as the record is
// used. Returns the number of parameters.
int32_t TStoreParams::BuildParamRecord(TParamRecord& Out) const {
  Out = TParamRecord();
  const int32_t count = Count();
  if (count > kMaxParamCount) RaiseStoreError(STORE_INTERNALLIMIT);
  // Sizes and offsets first, so that a record the 16-bit offsets cannot describe is refused
  // before anything is built.
  std::vector<int32_t> sizes;
  int64_t length = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (Items(i)->GetEngineDataType() == 0) {
      DatabaseErrorFmt(SNoParameterType,
                       {static_cast<TStoreParam*>(TCollection::Items(i))->Name()});
    }
    const int32_t size = Items(i)->GetEngineDataSize();
    // At this point length is the start of the present slot. Both it and the size go into 16-bit
    // descriptor fields, so anything above 65535 is refused rather than cut.
    if (size > 0xFFFF || length > 0xFFFF) RaiseStoreError(STORE_INTERNALLIMIT);
    sizes.push_back(size);
    length += size + 1;
  }
  // Zero filling makes a slot absent until its presence byte is set, and pads data shorter than
  // its slot.
  Out.Record.assign(static_cast<size_t>(length), 0);
  int32_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    TStoreParam* param = Items(i);
    const std::string& name = static_cast<TStoreParam*>(TCollection::Items(i))->Name();
    FieldDescriptor descriptor;
    // Field numbers count from 1, so the first parameter is field 1.
    descriptor.SetFieldNumber(static_cast<int16_t>(i + 1));
    descriptor.SetName(name);
    const uint8_t type = param->GetEngineDataType();
    if (type == 0) DatabaseErrorFmt(SNoParameterType, {name});
    const uint8_t subType = param->GetEngineSubType();
    descriptor.SetFieldType(type);
    descriptor.SetSubType(subType);
    const int32_t size = sizes[static_cast<size_t>(i)];
    descriptor.SetDataSize(static_cast<uint16_t>(size));
    descriptor.SetScale(param->DataType() == ftBCD ? 4 : 0);
    descriptor.SetOffset(static_cast<uint16_t>(offset));
    uint8_t* slot = Out.Record.data() + offset;
    if (!param->IsNull()) {
      bool present = true;
      if (type == kFieldTypeBlob) {
        const std::string text = param->AsString();
        // Allocated on its own, so that the view's pointer to the bytes stays good while the list
        // of BLOBs grows or the whole record is moved.
        auto blob = std::make_unique<TParamRecord::TBlobValue>();
        blob->Bytes.assign(text.begin(), text.end());
        blob->View = std::make_unique<TExternalValueView>(blob->Bytes.data(),
                                                          static_cast<int32_t>(blob->Bytes.size()));
        const int32_t blobLength = static_cast<int32_t>(blob->Bytes.size());
        const uint32_t handle = blob->View->Handle();
        std::memcpy(slot + 1, &blobLength, 4);
        std::memcpy(slot + 5, &handle, 4);
        Out.Blobs.push_back(std::move(blob));
      } else {
        std::vector<uint8_t> data = param->GetData();
        // Variable strings lose their trailing blanks, and one with nothing left is passed as not
        // present, that is, null. The slot keeps its size: "ab" followed by two blanks has a
        // 5-byte slot holding "ab" and zeros. Fixed-length strings keep their blanks.
        if (type == kFieldTypeString && subType != kSubTypeFixedChar) {
          const std::string trimmed = TrimRight(TextUpToZero(data));
          data.assign(trimmed.begin(), trimmed.end());
          data.push_back(0);
          present = !trimmed.empty();
        }
        std::memcpy(slot + 1, data.data(),
                    std::min<size_t>(data.size(), static_cast<size_t>(size)));
      }
      slot[0] = present ? 1 : 0;
    }
    Out.Descriptors.push_back(descriptor);
    offset += size + 1;
  }
  return count;
}

// Replaces the collection with the parameters a record describes. The counts, slot bounds and BLOB
// slot sizes are checked beforehand; a bad handle or value found later still raises, with the
// parameters loaded up to then left in place.
void TStoreParams::LoadParamRecord(int32_t Count, std::span<const FieldDescriptor> Descriptors,
                                   std::span<const uint8_t> Record) {
  if (Count < 0 || Count > kMaxParamCount || static_cast<size_t>(Count) > Descriptors.size()) {
    RaiseStoreError(STORE_REMOTEINVREQUEST);
  }
  // Every slot is checked before the collection changes.
  for (int32_t i = 0; i < Count; ++i) {
    const FieldDescriptor& d = Descriptors[static_cast<size_t>(i)];
    // Computed in size_t, so a large 16-bit offset plus size cannot wrap. Offset 5 with 2 data
    // bytes ends at 8, counting the presence byte. The next test reads the presence byte and so
    // needs this bound checked first.
    const size_t end = static_cast<size_t>(d.Offset()) + 1 + d.DataSize();
    if (end > Record.size()) RaiseStoreError(STORE_REMOTEINVREQUEST);
    // Length and handle take exactly 8 bytes. An absent BLOB is let through with any size, since
    // its data is not read.
    if (d.FieldType() == kFieldTypeBlob && Record[d.Offset()] != 0 && d.DataSize() != 8) {
      RaiseStoreError(STORE_REMOTEINVREQUEST);
    }
  }
  BeginUpdate();
  try {
    Clear();
    for (int32_t i = 0; i < Count; ++i) {
      const FieldDescriptor& d = Descriptors[static_cast<size_t>(i)];
      TStoreParam* param = AddParam(d.Name());
      // Comes before the value, because SetData and SetBlobData interpret the bytes by this type.
      param->SetEngineDataType(d.FieldType(), d.SubType());
      if (Record[d.Offset()] == 0) {
        // Goes to the holder, as Clear acts on one item alone and the value is kept there.
        param->ParamRef()->Clear();
        continue;
      }
      const auto slot = Record.subspan(static_cast<size_t>(d.Offset()) + 1, d.DataSize());
      if (d.FieldType() == kFieldTypeBlob) {
        const int32_t length = ReadScalar<int32_t>(slot);
        const uint32_t handle = ReadScalar<uint32_t>(slot.subspan(4));
        // The record carries a handle and not the bytes, so the view must still exist when the
        // record is loaded.
        const TExternalValueView* view = FindExternalValueView(handle);
        if (view == nullptr) RaiseStoreError(STORE_INVALIDBLOBHANDLE);
        // The length comes from the slot and may be shorter than the view, but never longer, or
        // the copy would read past the value's end.
        if (length < 0 || length > view->Length) RaiseStoreError(STORE_REMOTEINVREQUEST);
        // The bytes are copied into the parameter, which does not need the view afterwards.
        param->SetBlobData(std::span<const uint8_t>(view->Data, static_cast<size_t>(length)));
      } else {
        param->SetData(slot);
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Reads a saved collection: an int32 count, then for each parameter a length-prefixed name, a type
// byte, a length-prefixed value, a null byte and a bound byte. The order of the reads is the
// format, so no step can be moved or skipped.
void TStoreParams::ReadBinaryData(TStream& Stream) {
  auto readInt = [&] {
    int32_t value = 0;
    Stream.ReadBuffer(&value, 4);
    return value;
  };
  auto readByte = [&] {
    uint8_t value = 0;
    Stream.ReadBuffer(&value, 1);
    return value;
  };
  auto remaining = [&] { return Stream.Size() - Stream.Position(); };
  auto readBytes = [&](int32_t Length) {
    // Checked before the buffer is allocated, so a negative length or one beyond the rest of the
    // stream raises instead of asking for that much memory.
    if (Length < 0 || Length > remaining()) throw EReadError("Stream read error");
    std::vector<uint8_t> bytes(static_cast<size_t>(Length));
    if (Length > 0) Stream.ReadBuffer(bytes.data(), Length);
    return bytes;
  };
  BeginUpdate();
  try {
    Clear();
    const int32_t count = readInt();
    for (int32_t i = 0; i < count; ++i) {
      const std::vector<uint8_t> name = readBytes(readInt());
      TStoreParam* param = AddParam(std::string(name.begin(), name.end()));
      const uint8_t type = readByte();
      if (type >= kFieldTypeCount) throw EReadError("Stream read error");
      param->dataType_ = static_cast<TFieldType>(type);
      // An ftUnknown parameter has no value part in the stream; its two flag bytes follow the type
      // at once.
      if (param->dataType_ != ftUnknown) {
        const std::vector<uint8_t> value = readBytes(readInt());
        if (IsBlobFamily(param->dataType_)) {
          param->SetBlobData(value);
        } else {
          param->SetData(value);
        }
      }
      // The flags come after the value and override it. The bound flag is read last because each
      // SetValue, even with Null, changes it.
      if (readByte() != 0) param->SetValue(Variant::Null());
      param->bound_ = readByte() != 0;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- Statement splitting ----------------------------------------------------------------------

namespace {

// Bytes from 128 to 254 count as letters, so accented or multi-byte names pass. A digit may also
// come first, which makes :1 a valid name.
bool IsParamNameChar(unsigned char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || (C >= 128 && C <= 254) ||
         (C >= '0' && C <= '9') || C == '!' || C == '$' || C == '@';
}

// Walks a script, copying what it passes into the statement and counting lines.
class TScriptWalker {
 public:
  // Position and Column count from 1, pos_ from 0, and lineStart_ is the 1-based position of the
  // line's first character. Position 12 at column 5 gives a line start of 8, from which Finish
  // gets back 12 - 8 + 1 = 5. The result can be negative when the column exceeds the position,
  // hence the signed type.
  TScriptWalker(const std::string& Script, TSqlScriptPosition& Where)
      : script_(Script),
        where_(Where),
        pos_(static_cast<size_t>(Where.Position - 1)),
        lineStart_(static_cast<int64_t>(Where.Position) - (Where.Column - 1)) {}

  bool AtEnd() const { return pos_ >= script_.size(); }
  char Peek(size_t Ahead = 0) const {
    // Gives a zero past the end, so that callers can look ahead without testing the length.
    return pos_ + Ahead < script_.size() ? script_[pos_ + Ahead] : '\0';
  }
  // Copies one character, counting a line break (CR LF once).
  void Copy() {
    const char c = script_[pos_];
    statement_ += c;
    ++pos_;
    // By now pos_ is past the CR, so Peek sees the character after it; a LF there joins the same
    // line break.
    if (c == '\r' && Peek() == '\n') {
      statement_ += '\n';
      ++pos_;
    }
    if (c == '\r' || c == '\n') {
      ++where_.Line;
      lineStart_ = static_cast<int64_t>(pos_) + 1;
    }
  }
  void Skip() { ++pos_; }
  void Append(const std::string& Text) { statement_ += Text; }

  // White space and comments.
  void CopyBlanks() {
    while (!AtEnd()) {
      const unsigned char c = static_cast<unsigned char>(Peek());
      // Control characters count as white space along with the blank.
      if (c <= ' ') {
        Copy();
      } else if (c == '-' && Peek(1) == '-') {
        while (!AtEnd() && Peek() != '\r' && Peek() != '\n') Copy();
      } else if (c == '/' && Peek(1) == '*') {
        Copy();
        Copy();
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Copy();
        if (!AtEnd()) {
          Copy();
          Copy();
        }
      } else {
        return;
      }
    }
  }
  // A quoted text or name up to its closing quote; a doubled quote stands for one.
  void CopyQuoted(char Quote) {
    // The opening quote is passed first, or the loop would take it for the closing one. In 'it''s'
    // the second quote is followed by another, so both are copied and the text goes on.
    Copy();
    while (!AtEnd()) {
      const char c = Peek();
      Copy();
      if (c != Quote) continue;
      if (Peek() != Quote) return;
      Copy();
    }
  }
  // Ends at the first closing bracket; unlike quotes, a bracket cannot be doubled to stand for
  // itself.
  void CopyBracketed() {
    while (!AtEnd()) {
      const char c = Peek();
      Copy();
      if (c == ']') return;
    }
  }
  // A parameter name after the colon (which is already passed).
  std::string ReadParamName() {
    std::string name;
    if (Peek() == '"') {
      Skip();
      while (!AtEnd()) {
        const char c = Peek();
        Skip();
        if (c == '"') {
          if (Peek() != '"') return name;
          Skip();
        }
        // Reached with a quote only when it was doubled, so :"a""b" gives the name a"b. A name
        // without a closing quote takes the rest of the script.
        name += c;
      }
      return name;
    }
    if (Peek() == '[') {
      Skip();
      while (!AtEnd() && Peek() != ']') {
        name += Peek();
        Skip();
      }
      if (!AtEnd()) Skip();
      return name;
    }
    while (!AtEnd() && IsParamNameChar(static_cast<unsigned char>(Peek()))) {
      name += Peek();
      Skip();
    }
    return name;
  }

  std::string Finish() {
    // Hands back the 1-based position of the first character not consumed, where the next call
    // goes on.
    where_.Position = static_cast<int32_t>(pos_) + 1;
    where_.Column = static_cast<int32_t>(static_cast<int64_t>(where_.Position) - lineStart_ + 1);
    return statement_;
  }

 private:
  const std::string& script_;
  TSqlScriptPosition& where_;
  size_t pos_;
  int64_t lineStart_;
  std::string statement_;
};

}  // namespace

// Takes one statement from the script at Where and moves Where behind it, so repeated calls walk
// through the script. For "select :A; select 2" the first call returns "select ? " and leaves
// Position at 12, the start of the second statement. Each parameter becomes a ?, and with
// CreateParams the collection is rebuilt to match.
std::string TStoreParams::ParseSQL(const std::string& Script, TSqlScriptPosition& Where,
                                   int32_t& StatementLine, int32_t& StatementColumn,
                                   bool CreateParams) {
  if (CreateParams) Clear();
  if (Where.Position < 1) Where.Position = 1;
  if (Where.Column < 1) Where.Column = 1;
  // Recorded before the walker moves Where, so these give the start of this statement and not its
  // end.
  StatementLine = Where.Line;
  StatementColumn = Where.Column;
  TScriptWalker walker(Script, Where);
  while (!walker.AtEnd()) {
    walker.CopyBlanks();
    if (walker.AtEnd()) break;
    const char c = walker.Peek();
    // Quoted and bracketed parts are copied whole, so that a semicolon or colon inside them
    // neither ends the statement nor starts a parameter.
    if (c == '\'' || c == '"') {
      walker.CopyQuoted(c);
    } else if (c == '[') {
      walker.CopyBracketed();
    } else if (c == ';') {
      walker.Skip();
      // Blanks and comments after the semicolon go with this statement, so the next call starts
      // right at the next statement and reports its exact line and column.
      walker.CopyBlanks();
      break;
    } else if (c == ':') {
      walker.Skip();
      const std::string name = walker.ReadParamName();
      // A name used twice adds two items, keeping one item for each named marker in order; the two
      // share one value through their holder. A colon without a name gives a marker but no item.
      if (CreateParams && !name.empty()) AddParam(name);
      walker.Append("?");
    } else {
      walker.Copy();
    }
  }
  return walker.Finish();
}

}  // namespace tablestore
