/*
 * Answers questions about field types without keeping any changing state: a printable name,
 * membership of groups such as BLOB, text or integer, whether a type can be stored, and which
 * factory builds its field object. The group tests say false for a type they do not list, so a new
 * type belongs to no group until it is added there, while IsStorableType accepts types it does not
 * list. DefaultFieldClass returns a factory rather than an object, to be called later with the
 * owner.
 */
#include "platform/data/db_types.h"
#include "platform/data/fields.h"

const char* FieldTypeName(TFieldType Type) {
  // Indexed by the enumeration's numeric value, so the names must stand in exactly its order. A
  // name missing at the end would still compile and leave a null pointer in the table.
  static const char* const kNames[kFieldTypeCount] = {
      "Unknown",    "String",     "SmallInt", "Integer",     "Word",      "Boolean",
      "Float",      "Currency",   "BCD",      "Date",        "Time",      "DateTime",
      "Bytes",      "VarBytes",   "AutoInc",  "Blob",        "Memo",      "Graphic",
      "FmtMemo",    "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor",    "FixedChar",
      "WideString", "LargeInt",   "ADT",      "Array",       "Reference", "DataSet",
      "OraBlob",    "OraClob",    "Variant",  "Interface",   "IDispatch", "Guid"};
  const int i = static_cast<int>(Type);
  // A number outside the table, such as -1 cast to the type, gives "Unknown" instead of reading
  // past the array.
  return i >= 0 && i < kFieldTypeCount ? kNames[i] : "Unknown";
}

bool IsBlobType(TFieldType Type) {
  switch (Type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}

bool IsTextType(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      return true;
    default:
      return false;
  }
}

bool IsMemoType(TFieldType Type) {
  return Type == ftMemo || Type == ftFmtMemo;
}

bool IsIntegerType(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

// Dates and times belong here because their field-side value is a TDateTime, a count of days held
// as a double.
bool IsFloatValueType(TFieldType Type) {
  switch (Type) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return true;
    default:
      return false;
  }
}

bool IsStorableType(TFieldType Type) {
  switch (Type) {
    case ftUnknown:
    case ftCursor:
    case ftReference:
    case ftDataSet:
    case ftVariant:
    case ftInterface:
    case ftIDispatch:
      return false;
    default:
      return static_cast<int>(Type) < kFieldTypeCount;
  }
}

namespace {

// BLOB kinds without a class of their own: a TBlobField (or memo) of that BLOB type.
template <TFieldType Kind, class Base>
TField* MakeBlobKind(TComponent* AOwner) {
  // Kind is a template argument, so each instantiation is a plain function that needs no captured
  // state. The kind is set after construction because the constructor used here takes only the
  // owner.
  auto* field = new Base(AOwner);
  field->SetBlobType(Kind);
  return field;
}

}  // namespace

TFieldClass DefaultFieldClass(TFieldType Type) {
  switch (Type) {
    case ftString:
      return MakeField<TStringField>;
    case ftFixedChar:
      return [](TComponent* AOwner) -> TField* {
        auto* field = new TStringField(AOwner);
        // Fixed and variable strings share TStringField; this flag is what tells the two apart
        // afterwards.
        field->SetFixedChar(true);
        return field;
      };
    case ftGuid:
      return MakeField<TGuidField>;
    case ftWideString:
      return MakeField<TWideStringField>;
    case ftSmallint:
      return MakeField<TSmallintField>;
    case ftInteger:
      return MakeField<TIntegerField>;
    case ftWord:
      return MakeField<TWordField>;
    case ftAutoInc:
      return MakeField<TAutoIncField>;
    case ftLargeint:
      return MakeField<TLargeintField>;
    case ftBoolean:
      return MakeField<TBooleanField>;
    case ftFloat:
      return MakeField<TFloatField>;
    case ftCurrency:
      return MakeField<TCurrencyField>;
    case ftBCD:
      return MakeField<TBCDField>;
    case ftDate:
      return MakeField<TDateField>;
    case ftTime:
      return MakeField<TTimeField>;
    case ftDateTime:
      return MakeField<TDateTimeField>;
    case ftBytes:
      return MakeField<TBytesField>;
    case ftVarBytes:
      return MakeField<TVarBytesField>;
    case ftBlob:
      return MakeField<TBlobField>;
    case ftMemo:
      return MakeField<TMemoField>;
    case ftGraphic:
      return MakeField<TGraphicField>;
    case ftFmtMemo:
      return MakeBlobKind<ftFmtMemo, TBlobField>;
    case ftParadoxOle:
      return MakeBlobKind<ftParadoxOle, TBlobField>;
    case ftDBaseOle:
      return MakeBlobKind<ftDBaseOle, TBlobField>;
    case ftTypedBinary:
      return MakeBlobKind<ftTypedBinary, TBlobField>;
    case ftOraBlob:
      return MakeBlobKind<ftOraBlob, TBlobField>;
    case ftOraClob:
      // Unlike the other kinds made through MakeBlobKind, this one is built on the memo class.
      return MakeBlobKind<ftOraClob, TMemoField>;
    case ftADT:
      return MakeField<TADTField>;
    case ftArray:
      return MakeField<TArrayField>;
    default:
      // Callers must test for null before calling the result as a factory.
      return nullptr;
  }
}
