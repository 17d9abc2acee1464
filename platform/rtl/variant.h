// Variant: a value of any of the platform's scalar kinds, Null, Unassigned, or a one-dimensional
// array of them.
//
// The kind is told by VarType() with the platform's numbers (varInteger is 3, varString 0x100, an
// array adds varArray to its element type), which callers store and compare. A Variant is a plain
// value: copying it copies its array too (lazily: arrays are shared until one copy is changed),
// so it can be passed between threads like any value; one object is not to be changed by two
// threads at once.
//
// Conversions read the value as another kind by the platform's rules: Unassigned reads as 0, an
// empty text or false; Null reads as nothing and raises; booleans read as -1 (true) and 0 as
// numbers; floating values round to integers half to even; texts are parsed with the calling
// thread's format settings. A conversion that cannot be made raises EVariantError "Could not
// convert variant of type (<from>) into type (<to>)"; a value outside the target's range raises
// EVariantError "Overflow while converting variant of type (<from>) into type (<to>)". Array
// indexes are checked against the bounds.
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varString = 0x0100;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

// The outcome of VarCompareValue.
enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
 public:
  // Unassigned (varEmpty).
  Variant() = default;

  Variant(bool Value);
  Variant(int8_t Value);    // varShortInt
  Variant(uint8_t Value);   // varByte
  Variant(int16_t Value);   // varSmallint
  Variant(uint16_t Value);  // varWord
  Variant(int32_t Value);   // varInteger
  Variant(uint32_t Value);  // varLongWord
  Variant(int64_t Value);   // varInt64
  Variant(long long Value) : Variant(static_cast<int64_t>(Value)) {}
  Variant(float Value);        // varSingle
  Variant(double Value);       // varDouble
  Variant(Currency Value);     // varCurrency
  Variant(const char* Value);  // varString
  Variant(std::string Value);  // varString
  Variant(std::string_view Value) : Variant(std::string(Value)) {}
  Variant(std::u16string Value);  // varOleStr
  Variant(const char16_t* Value) : Variant(std::u16string(Value)) {}
  // Any other pointer would silently become a Boolean.
  Variant(const void*) = delete;

  static Variant Null();
  static Variant FromDateTime(TDateTime Value);  // varDate
  // A byte array (varArray | varByte) with low bound 0.
  static Variant FromBytes(std::span<const uint8_t> Bytes);

  TVarType VarType() const { return type_; }
  bool IsNull() const { return type_ == varNull; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsArray() const { return (type_ & varArray) != 0; }

  // Reads the value as the named kind (see the header comment for the rules).
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  // Integers in decimal, floats in general form, Currency as CurrToStr, dates as DateTimeToStr,
  // booleans "True" / "False". Null raises (VarToStr gives "" instead).
  std::string AsString() const;
  std::u16string AsWideString() const;
  // The bytes of a byte array; any other kind raises.
  std::vector<uint8_t> AsBytes() const;

  // Arrays (EVariantError for a Variant that is not an array or an index outside the bounds).
  int32_t LowBound() const;
  int32_t HighBound() const;
  Variant GetElement(int32_t Index) const;
  // Stores Value converted to the array's element type (kept as it is in a varVariant array).
  void PutElement(int32_t Index, const Variant& Value);

 private:
  friend Variant VarArrayCreate(int32_t LowBound, int32_t HighBound, TVarType ElementType);
  friend Variant VarArrayOf(std::initializer_list<Variant> Values);
  friend Variant VarArrayOf(std::span<const Variant> Values);
  friend Variant VarAsType(const Variant& Value, TVarType Type);

  struct ArrayData {
    int32_t low = 0;
    TVarType element_type = varVariant;
    std::vector<Variant> items;  // every element type but varByte
    std::vector<uint8_t> bytes;  // varByte elements
    int32_t Count() const;
  };
  using Storage = std::variant<std::monostate, int64_t, double, std::string, std::u16string,
                               std::shared_ptr<ArrayData>>;

  Variant(TVarType Type, Storage Value) : type_(Type), value_(std::move(Value)) {}

  int64_t IntValue() const { return std::get<int64_t>(value_); }
  double FloatValue() const { return std::get<double>(value_); }
  const ArrayData& Array() const;
  ArrayData& MutableArray();
  size_t Slot(int32_t Index) const;
  [[noreturn]] void CannotConvert(TVarType Target) const;
  [[noreturn]] void Overflow(TVarType Target) const;
  int64_t ToInt64(TVarType Target) const;
  double ToDouble(TVarType Target) const;
  Variant AsType(TVarType Type) const;

  TVarType type_ = varEmpty;
  Storage value_;
};

// Unassigned and Null, as values to assign.
Variant Unassigned();
Variant Null();

TVarType VarType(const Variant& Value);
// True for the integer kinds, signed and unsigned, from ShortInt to Int64 (not Boolean).
bool VarTypeIsInteger(TVarType Type);
bool VarIsNull(const Variant& Value);
bool VarIsEmpty(const Variant& Value);
bool VarIsArray(const Variant& Value);
// The platform's name of a type: "Integer", "String", "Array Variant" and so on.
std::string VarTypeAsText(TVarType Type);

// AsString, except that Null gives an empty text.
std::string VarToStr(const Variant& Value);
std::u16string VarToWideStr(const Variant& Value);
// The value converted to the type (one of the scalar kinds, varEmpty or varNull). Null converts
// only to Null and Empty; an array only to its own type.
Variant VarAsType(const Variant& Value, TVarType Type);

// An array of LowBound..HighBound (HighBound = LowBound - 1 is empty) whose elements are the
// empty value of ElementType (Unassigned for varVariant). ElementType is varVariant or a scalar
// kind; EVariantError otherwise or when the bounds are reversed or too far apart.
Variant VarArrayCreate(int32_t LowBound, int32_t HighBound, TVarType ElementType);
// A varVariant array of the values, low bound 0.
Variant VarArrayOf(std::initializer_list<Variant> Values);
Variant VarArrayOf(std::span<const Variant> Values);
// The number of dimensions: 1 for an array, 0 otherwise.
int32_t VarArrayDimCount(const Variant& Value);
// Bounds of dimension Dim (only 1 exists).
int32_t VarArrayLowBound(const Variant& Value, int32_t Dim);
int32_t VarArrayHighBound(const Variant& Value, int32_t Dim);

// Compares by value. Two Nulls are equal and Null is neither below, above nor equal to anything
// else (vrNotEqual); Unassigned compares as the empty value of the other side's kind. Texts
// compare byte by byte (code unit by code unit when either is a wide text), case-sensitive; a
// text against a number is read as a number, against a date as a date; integers and Currency
// compare exactly, other numbers as doubles; false is below true. A NaN is vrNotEqual to
// everything. Arrays, and texts that do not read as the other side's kind, raise EVariantError.
TVariantRelationship VarCompareValue(const Variant& A, const Variant& B);

// The operators follow VarCompareValue: == only for vrEqual, < only for vrLessThan, <= for either,
// and so on, so every ordering against Null is false while Null == Null is true.
bool operator==(const Variant& A, const Variant& B);
bool operator<(const Variant& A, const Variant& B);
bool operator<=(const Variant& A, const Variant& B);
bool operator>(const Variant& A, const Variant& B);
bool operator>=(const Variant& A, const Variant& B);
