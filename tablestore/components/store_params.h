// Query parameters of the table store: TStoreParam (one named, typed value), TStoreParams (the
// collection of a query, of a session's server procedure, of a custom function call), the
// splitting of an SQL script into statements with ":name" parameters, the parameter record in
// which values travel to and from the engine, and the "Data" property of form files.
//
// Same-named items share one value: the first item of a name is the holder, and the value, the
// type and the engine form of every item of that name are the holder's. Items() gives holders.
//
// The collection owns its items. Not thread-safe. Misuse raises EDatabaseError with the texts
// of db_consts.h and store_consts.h. A parameter record from the engine or the network and the
// bytes of "Data" are untrusted: every count, length, offset and size is checked against the
// bytes present (a malformed record raises engine error 11308, an unknown BLOB handle 10030), and
// nothing is read outside them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/variant.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/safe_object.h"

class TField;
class TParam;
class TStrings;

namespace tablestore {

class TStoreParams;

// Strings longer than this travel as BLOB memos.
constexpr size_t kMaxParamStringLength = 512;
// The most parameters one record carries.
constexpr int32_t kMaxParamCount = 1023;

class TStoreParam : public TCollectionItem {
 public:
  TStoreParam();

  const std::string& Name() const { return name_; }
  void SetName(const std::string& Value) { name_ = Value; }
  // The holder's type and value.
  TFieldType DataType() const;
  // Sets the holder's type and clears its value (converts it when the owner is being designed).
  void SetDataType(TFieldType Value);
  const Variant& Value() const;
  void SetValue(const Variant& Value);
  bool Bound() const { return bound_; }
  void SetBound(bool Value) { bound_ = Value; }
  bool IsNull() const;
  void Clear();
  bool IsEqual(const TStoreParam& Other) const;
  // The first item of the collection with this name (the item itself without a name or a
  // collection); cached until the collection changes.
  TStoreParam* ParamRef() const;

  // Typed access: each setter gives the item its type, then the value; each getter reads the
  // item's own value and gives the empty value while null.
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  void SetAsCurrency(Currency Value);
  Currency AsBCD() const;
  void SetAsBCD(Currency Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  void SetAsSmallInt(int32_t Value);
  void SetAsWord(int32_t Value);
  std::string AsString() const;
  void SetAsString(const std::string& Value);
  void SetAsMemo(const std::string& Value);
  void SetAsBlob(const std::string& Value);
  TDateTime AsDateTime() const;
  void SetAsDate(TDateTime Value);
  void SetAsTime(TDateTime Value);
  void SetAsDateTime(TDateTime Value);
  // Refused: large-integer values can be neither assigned nor retrieved.
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value);

  // The storage form of the value in an engine record: its size, and the bytes.
  int32_t GetDataSize() const;
  std::vector<uint8_t> GetData() const;
  // Reads the storage form of the item's type from Bytes.
  void SetData(std::span<const uint8_t> Bytes);
  void SetBlobData(std::span<const uint8_t> Bytes);

  // The engine's type and sub-type of the parameter; the reverse sets DataType.
  uint8_t GetEngineDataType() const;
  uint8_t GetEngineSubType() const;
  void SetEngineDataType(uint8_t Type, uint8_t SubType);
  // True when the value travels as a BLOB view: the BLOB family, and strings over 512 chars.
  bool TravelsAsBlob() const;
  // Bytes of the value in the record: 8 for a BLOB view (int32 length, 32-bit handle), else the
  // storage form's size.
  int32_t GetEngineDataSize() const;

  void LoadFromStream(TStream& Stream, TFieldType BlobType);
  void SaveToStream(TStream& Stream) const;

  // The field's type (fixed strings FixedChar, memos declared above 512 characters String) and
  // Value (Null clears); the item is bound.
  void AssignFieldValue(TField* Field, const Variant& Value);
  void AssignField(TField* Field);
  // From a TStoreParam, a platform TParam, a field or a string list.
  void Assign(TPersistent* Source) override;

 protected:
  // Into a platform TParam or a field.
  void AssignTo(TPersistent* Dest) override;
  std::string GetDisplayName() const override;

 private:
  friend class TStoreParams;
  TStoreParams* Params() const;
  void StoreValue(TFieldType Type, const Variant& Value);
  // The value read through Get; the type's zero for NULL.
  template <class T>
  T ValueAs(T (Variant::*Get)() const) const {
    return IsNull() ? T{} : (Value().*Get)();
  }

  mutable TStoreParam* holder_ = nullptr;
  Variant value_;
  bool null_ = true;
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  bool bound_ = false;
};

// What BuildParamRecord makes: one descriptor per parameter, the record, and the BLOB values the
// record refers to by handle (alive as long as this object).
struct TParamRecord {
  std::vector<FieldDescriptor> Descriptors;
  std::vector<uint8_t> Record;
  struct TBlobValue;
  std::vector<std::unique_ptr<TBlobValue>> Blobs;

  TParamRecord();
  ~TParamRecord();
  TParamRecord(TParamRecord&&) noexcept;
  TParamRecord& operator=(TParamRecord&&) noexcept;
};

// One statement taken from a script by ParseSQL.
struct TSqlScriptPosition {
  // 1-based index of the next statement's first character.
  int32_t Position = 1;
  int32_t Line = 1;
  int32_t Column = 1;
};

class TStoreParams : public TOwnedCollection {
 public:
  explicit TStoreParams(TPersistent* AOwner = nullptr);

  // The holder of item Index.
  TStoreParam* Items(int32_t Index) const;
  TStoreParam* GetItem(int32_t Index) const { return Items(Index); }
  TStoreParam* AddParam(const std::string& Name = {});
  // The first item of that name (ignoring case), nil when none.
  TStoreParam* FindParam(const std::string& Name) const;
  // As FindParam, raising "Parameter '%s' not found".
  TStoreParam* ParamByName(const std::string& Name) const;
  void AssignValues(const TStoreParams& Source);
  bool IsEqual(const TStoreParams& Other) const;
  void Assign(TPersistent* Source) override;

  // The next statement of Script from Where: copied text with each ":name" replaced by "?",
  // comments and white space kept, the ";" that ends it left out. Where moves past the
  // statement; StatementLine and StatementColumn tell where it began. With CreateParams the
  // collection is cleared first and gets one item per reference met. An unclosed quote,
  // bracket, comment or quoted name ends at the end of the script.
  std::string ParseSQL(const std::string& Script, TSqlScriptPosition& Where, int32_t& StatementLine,
                       int32_t& StatementColumn, bool CreateParams);

  // The parameters' descriptors and record, and the BLOB values it refers to; the count.
  // Raises "No parameter type for parameter '%s'" for an item without type, and engine error
  // 9482 for more than 1023 parameters or a record past 65535 bytes.
  int32_t BuildParamRecord(TParamRecord& Out) const;
  // Rebuilds the collection from Count descriptors and a record (see the class comment).
  void LoadParamRecord(int32_t Count, std::span<const FieldDescriptor> Descriptors,
                       std::span<const uint8_t> Record);

  // The binary "Data" property of form files (read only; nothing writes it).
  void ReadBinaryData(TStream& Stream);

  // The item caches forget their holders.
  void Update(TCollectionItem* Item) override;
};

}  // namespace tablestore
