/*
 * Implements a value that carries its type at run time, with its conversions, arrays and
 * comparisons. Integers, booleans and currency share one 64-bit payload, and floats and dates
 * share a double, so the type tag alone decides how a payload is read. VarAsType vets source and
 * target before AsType builds the result through the checked conversions, which report failure as
 * EVariantError. Array data sits behind a shared pointer and is cloned just before a write, so
 * writers must go through MutableArray. Comparison picks a common domain for the two operands, and
 * the relational operators only interpret its result.
 */
#include "platform/rtl/variant.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/wide_text.h"

namespace {

// Bigger arrays are refused rather than attempted.
constexpr int64_t kMaxArrayCount = int64_t{1} << 28;

// A date counts as a float because its payload is a double, so numeric conversions read it through
// FloatValue.
bool IsFloatType(TVarType Type) {
  return Type == varSingle || Type == varDouble || Type == varDate;
}

bool IsTextType(TVarType Type) {
  return Type == varString || Type == varOleStr;
}

// The kinds AsType can build. Empty, Null, varVariant and array types are left out, and the
// default branch of AsType depends on that.
bool IsScalarType(TVarType Type) {
  return VarTypeIsInteger(Type) || IsFloatType(Type) || IsTextType(Type) || Type == varCurrency ||
         Type == varBoolean;
}

// The range of each integer kind.
void IntegerRange(TVarType Type, int64_t& Low, int64_t& High) {
  switch (Type) {
    case varShortInt:
      Low = INT8_MIN, High = INT8_MAX;
      break;
    case varByte:
      Low = 0, High = UINT8_MAX;
      break;
    case varSmallint:
      Low = INT16_MIN, High = INT16_MAX;
      break;
    case varWord:
      Low = 0, High = UINT16_MAX;
      break;
    case varInteger:
      Low = INT32_MIN, High = INT32_MAX;
      break;
    case varLongWord:
      Low = 0, High = UINT32_MAX;
      break;
    default:
      Low = INT64_MIN, High = INT64_MAX;
      break;
  }
}

[[noreturn]] void RaiseArrayIndex() {
  throw EVariantError("Variant or safe array index out of bounds");
}

[[noreturn]] void RaiseNotArray() {
  throw EVariantError("Variant is not an array");
}

}  // namespace

bool VarTypeIsInteger(TVarType Type) {
  switch (Type) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

// ---- construction ----

Variant::Variant(bool Value) : type_(varBoolean), value_(int64_t{Value ? 1 : 0}) {}
// Each integer width is widened to int64_t, so type_ is the only record of the original width.
Variant::Variant(int8_t Value) : type_(varShortInt), value_(int64_t{Value}) {}
Variant::Variant(uint8_t Value) : type_(varByte), value_(int64_t{Value}) {}
Variant::Variant(int16_t Value) : type_(varSmallint), value_(int64_t{Value}) {}
Variant::Variant(uint16_t Value) : type_(varWord), value_(int64_t{Value}) {}
Variant::Variant(int32_t Value) : type_(varInteger), value_(int64_t{Value}) {}
Variant::Variant(uint32_t Value) : type_(varLongWord), value_(int64_t{Value}) {}
Variant::Variant(int64_t Value) : type_(varInt64), value_(Value) {}
Variant::Variant(float Value) : type_(varSingle), value_(double{Value}) {}
Variant::Variant(double Value) : type_(varDouble), value_(Value) {}
// The payload is the scaled raw count, not whole units: with four decimals, 1.5 is held as 15000.
Variant::Variant(Currency Value) : type_(varCurrency), value_(Value.Raw()) {}
// Without this overload a string literal would pick the bool constructor, since pointer to bool is
// a built-in conversion and ranks above one to std::string. Value must not be null.
Variant::Variant(const char* Value) : type_(varString), value_(std::string(Value)) {}
Variant::Variant(std::string Value) : type_(varString), value_(std::move(Value)) {}
Variant::Variant(std::u16string Value) : type_(varOleStr), value_(std::move(Value)) {}

Variant Variant::Null() {
  return Variant(varNull, std::monostate());
}

Variant Variant::FromDateTime(TDateTime Value) {
  return Variant(varDate, Value);
}

// The bytes are copied, so the span need only live for the call. Byte arrays are kept packed in
// bytes instead of as one Variant per element in items, which is why the array methods branch on
// element_type.
Variant Variant::FromBytes(std::span<const uint8_t> Bytes) {
  auto data = std::make_shared<ArrayData>();
  data->element_type = varByte;
  data->bytes.assign(Bytes.begin(), Bytes.end());
  return Variant(varArray | varByte, std::move(data));
}

Variant Unassigned() {
  return Variant();
}
Variant Null() {
  return Variant::Null();
}

// ---- conversions ----

void Variant::CannotConvert(TVarType Target) const {
  throw EVariantError("Could not convert variant of type (" + VarTypeAsText(type_) +
                      ") into type (" + VarTypeAsText(Target) + ")");
}

void Variant::Overflow(TVarType Target) const {
  throw EVariantError("Overflow while converting variant of type (" + VarTypeAsText(type_) +
                      ") into type (" + VarTypeAsText(Target) + ")");
}

// The value as a whole number, checked against the range of Target (an integer kind).
int64_t Variant::ToInt64(TVarType Target) const {
  int64_t low, high;
  IntegerRange(Target, low, high);
  int64_t result = 0;
  // Zero lies in the range of every integer kind, so no check is needed.
  if (type_ == varEmpty) {
    return 0;
  } else if (VarTypeIsInteger(type_)) {
    result = IntValue();
  } else if (type_ == varBoolean) {
    result = IntValue() != 0 ? -1 : 0;
  } else if (type_ == varCurrency) {
    // Division truncates toward zero and the remainder keeps the sign, hence one test for each
    // direction. 2.5 is raw 25000: whole 2, doubled rest 10000, a tie, and 2 is even, so it stays
    // 2. 3.5 ties on an odd 3 and gives 4, and -3.5 gives -4.
    int64_t whole = IntValue() / Currency::kScale;
    int64_t twice_rest = IntValue() % Currency::kScale * 2;
    // Half to even, as floating values round.
    if (twice_rest > Currency::kScale || (twice_rest == Currency::kScale && (whole & 1) != 0))
      ++whole;
    if (twice_rest < -Currency::kScale || (twice_rest == -Currency::kScale && (whole & 1) != 0))
      --whole;
    result = whole;
  } else if (IsFloatType(type_) || IsTextType(type_)) {
    double value = 0;
    if (IsTextType(type_)) {
      std::string text = AsString();
      // Whole-number text is parsed directly because a double holds integers exactly only up to
      // 2^53; "9007199254740993" would lose its last digit on the way. Text such as "2.5" falls
      // through to the float path.
      if (TryStrToInt64(text, result)) {
        if (result < low || result > high) Overflow(Target);
        return result;
      }
      if (!TryStrToFloat(text, value)) CannotConvert(Target);
    } else {
      value = FloatValue();
    }
    if (std::isnan(value)) CannotConvert(Target);
    // Rounds by the current floating-point mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4.
    double rounded = std::nearbyint(value);
    // This must come before the cast, which is undefined for a value outside int64_t. The upper
    // bound is strict because 2^63 is a double but INT64_MAX is not. Infinities are caught here
    // too.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) Overflow(Target);
    result = static_cast<int64_t>(rounded);
  } else {
    CannotConvert(Target);
  }
  // Narrows to the requested kind: 300 passes for varSmallint but overflows varByte.
  if (result < low || result > high) Overflow(Target);
  return result;
}

// Target serves only to name the type in the error; no range is checked here, so AsType tests the
// limit of varSingle itself. Null and arrays reach the final CannotConvert.
double Variant::ToDouble(TVarType Target) const {
  if (type_ == varEmpty) return 0;
  if (VarTypeIsInteger(type_)) return static_cast<double>(IntValue());
  if (type_ == varBoolean) return IntValue() != 0 ? -1 : 0;
  if (type_ == varCurrency) return Currency::FromRaw(IntValue()).ToDouble();
  if (IsFloatType(type_)) return FloatValue();
  if (IsTextType(type_)) {
    double value = 0;
    if (!TryStrToFloat(AsString(), value)) CannotConvert(Target);
    return value;
  }
  CannotConvert(Target);
}

int32_t Variant::AsInteger() const {
  return static_cast<int32_t>(ToInt64(varInteger));
}

int64_t Variant::AsInt64() const {
  return ToInt64(varInt64);
}

double Variant::AsDouble() const {
  return ToDouble(varDouble);
}

Currency Variant::AsCurrency() const {
  if (type_ == varCurrency) return Currency::FromRaw(IntValue());
  if (VarTypeIsInteger(type_) || type_ == varBoolean) {
    int64_t units = ToInt64(varInt64);
    // Checked before scaling, since the multiplication by kScale could exceed int64_t. With a
    // scale of 10000 the largest accepted value is 922337203685477.
    if (units > INT64_MAX / Currency::kScale || units < INT64_MIN / Currency::kScale) {
      Overflow(varCurrency);
    }
    return Currency::FromInt64(units);
  }
  if (IsTextType(type_)) {
    Currency value;
    if (!TryStrToCurr(AsString(), value)) CannotConvert(varCurrency);
    return value;
  }
  double value = ToDouble(varCurrency);
  if (std::isnan(value)) CannotConvert(varCurrency);
  // EOverflow is turned into EVariantError, so callers see the same error as for other failed
  // conversions, naming both types.
  try {
    return Currency::FromDouble(value);
  } catch (const EOverflow&) {
    Overflow(varCurrency);
  }
}

// Text must parse as a date and time; numeric text gets no second try as a number. Other kinds
// supply their numeric value unchanged.
TDateTime Variant::AsDateTime() const {
  if (IsTextType(type_)) {
    TDateTime value = 0;
    if (!TryStrToDateTime(AsString(), value)) CannotConvert(varDate);
    return value;
  }
  return ToDouble(varDate);
}

bool Variant::AsBoolean() const {
  if (type_ == varEmpty) return false;
  // For currency the raw count is tested, so even 0.0001, raw 1, is true; rounding to a whole
  // number first would make it false.
  if (VarTypeIsInteger(type_) || type_ == varBoolean || type_ == varCurrency)
    return IntValue() != 0;
  if (IsFloatType(type_)) return FloatValue() != 0;
  if (IsTextType(type_)) {
    // The two words are tried first, then any number, so "2" is true and "0" is false. Other text
    // raises.
    std::string text = AsString();
    if (SameText(text, "True")) return true;
    if (SameText(text, "False")) return false;
    double value = 0;
    if (!TryStrToFloat(text, value)) CannotConvert(varBoolean);
    return value != 0;
  }
  CannotConvert(varBoolean);
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty:
      return std::string();
    case varString:
      return std::get<std::string>(value_);
    case varOleStr:
      // Characters outside the code page become question marks, so this direction can lose text.
      return WideToAnsi(std::get<std::u16string>(value_));
    case varBoolean:
      return IntValue() != 0 ? "True" : "False";
    case varCurrency:
      return CurrToStr(Currency::FromRaw(IntValue()));
    case varSingle:
      // A single holds about seven digits; more would show binary noise.
      return FloatToStrF(FloatValue(), ffGeneral, 7, 0);
    case varDouble:
      return FloatToStr(FloatValue());
    case varDate:
      // A date that cannot be formatted is reported as a failed variant conversion instead of
      // letting EConvertError escape.
      try {
        return DateTimeToStr(FloatValue());
      } catch (const EConvertError&) {
        CannotConvert(varString);
      }
    default:
      if (VarTypeIsInteger(type_)) return std::to_string(IntValue());
      CannotConvert(varString);
  }
}

std::u16string Variant::AsWideString() const {
  // Returned directly, because a detour through AsString would lose characters the code page
  // lacks.
  if (type_ == varOleStr) return std::get<std::u16string>(value_);
  try {
    return AnsiToWide(AsString());
  } catch (const EVariantError&) {
    // AsString names String as the target in its error; raising again names OleStr, the type the
    // caller asked for.
    CannotConvert(varOleStr);
  }
}

std::vector<uint8_t> Variant::AsBytes() const {
  // Only an exact byte array qualifies; text and arrays of other element types are not converted.
  if (type_ != (varArray | varByte)) CannotConvert(varArray | varByte);
  return Array().bytes;
}

// ---- arrays ----

int32_t Variant::ArrayData::Count() const {
  return static_cast<int32_t>(element_type == varByte ? bytes.size() : items.size());
}

const Variant::ArrayData& Variant::Array() const {
  if (!IsArray()) RaiseNotArray();
  return *std::get<std::shared_ptr<ArrayData>>(value_);
}

// Call this for every write, never Array. It may replace the shared pointer, so a reference
// obtained earlier from Array can still point at the old data. The clone copies the elements, but
// nested arrays stay shared until they are written themselves.
Variant::ArrayData& Variant::MutableArray() {
  if (!IsArray()) RaiseNotArray();
  auto& data = std::get<std::shared_ptr<ArrayData>>(value_);
  if (data.use_count() > 1) data = std::make_shared<ArrayData>(*data);  // copy on write
  return *data;
}

size_t Variant::Slot(int32_t Index) const {
  const ArrayData& data = Array();
  // Subtracting in 64 bits avoids overflow for extreme bounds. With low 1 and three elements,
  // index 3 gives slot 2, while index 4 gives slot 3 and raises.
  int64_t slot = int64_t{Index} - data.low;
  if (slot < 0 || slot >= data.Count()) RaiseArrayIndex();
  return static_cast<size_t>(slot);
}

int32_t Variant::LowBound() const {
  return Array().low;
}

int32_t Variant::HighBound() const {
  const ArrayData& data = Array();
  // An empty array reports low - 1, so a loop from low to high runs zero times. The sum is taken
  // in 64 bits because low plus the count can pass INT32_MAX before the 1 is subtracted.
  return static_cast<int32_t>(int64_t{data.low} + data.Count() - 1);
}

Variant Variant::GetElement(int32_t Index) const {
  size_t slot = Slot(Index);
  const ArrayData& data = Array();
  if (data.element_type == varByte) return Variant(data.bytes[slot]);
  return data.items[slot];
}

void Variant::PutElement(int32_t Index, const Variant& Value) {
  // The index check and the conversion both come before MutableArray, so a failure leaves the
  // array unchanged and uncloned.
  size_t slot = Slot(Index);
  TVarType element_type = Array().element_type;
  // This is a separate copy, so Value may be an element of this array or the array itself. In the
  // latter case the copy raises the use count, MutableArray clones, and the new element refers to
  // the old data instead of forming a cycle.
  Variant converted = element_type == varVariant ? Value : VarAsType(Value, element_type);
  ArrayData& data = MutableArray();
  if (element_type == varByte) {
    data.bytes[slot] = static_cast<uint8_t>(converted.IntValue());
  } else {
    data.items[slot] = std::move(converted);
  }
}

Variant VarArrayCreate(int32_t LowBound, int32_t HighBound, TVarType ElementType) {
  // Bounds 0 and -1 give a count of 0, a valid empty array; bounds 5 and 3 give -1 and are
  // refused. The full int32_t range needs 64-bit arithmetic.
  int64_t count = int64_t{HighBound} - LowBound + 1;
  if (count < 0 || count > kMaxArrayCount ||
      (ElementType != varVariant && !IsScalarType(ElementType))) {
    throw EVariantError("Error creating variant or safe array");
  }
  auto data = std::make_shared<Variant::ArrayData>();
  data->low = LowBound;
  data->element_type = ElementType;
  if (ElementType == varByte) {
    data->bytes.assign(static_cast<size_t>(count), 0);
  } else {
    // Typed elements start as Empty converted to their type, such as 0 or False, while varVariant
    // elements stay Empty.
    Variant initial = ElementType == varVariant ? Variant() : VarAsType(Variant(), ElementType);
    data->items.assign(static_cast<size_t>(count), initial);
  }
  return Variant(static_cast<TVarType>(varArray | ElementType), std::move(data));
}

Variant VarArrayOf(std::initializer_list<Variant> Values) {
  return VarArrayOf(std::span<const Variant>(Values.begin(), Values.size()));
}

// Bounds and element type are left at the ArrayData defaults, unlike in VarArrayCreate.
Variant VarArrayOf(std::span<const Variant> Values) {
  auto data = std::make_shared<Variant::ArrayData>();
  data->items.assign(Values.begin(), Values.end());
  return Variant(varArray | varVariant, std::move(data));
}

int32_t VarArrayDimCount(const Variant& Value) {
  return Value.IsArray() ? 1 : 0;
}

int32_t VarArrayLowBound(const Variant& Value, int32_t Dim) {
  // Dim is checked only for arrays, so that a non-array gets the "not an array" error from
  // LowBound rather than an index error.
  if (Value.IsArray() && Dim != 1) RaiseArrayIndex();
  return Value.LowBound();
}

int32_t VarArrayHighBound(const Variant& Value, int32_t Dim) {
  if (Value.IsArray() && Dim != 1) RaiseArrayIndex();
  return Value.HighBound();
}

// ---- free functions ----

TVarType VarType(const Variant& Value) {
  return Value.VarType();
}
bool VarIsNull(const Variant& Value) {
  return Value.IsNull();
}
bool VarIsEmpty(const Variant& Value) {
  return Value.IsEmpty();
}
bool VarIsArray(const Variant& Value) {
  return Value.IsArray();
}

std::string VarTypeAsText(TVarType Type) {
  std::string name;
  // The mask strips the array flag, which is put back as a prefix: varArray | varByte reads "Array
  // Byte". Unlisted types give "Unknown" instead of raising, as this text is used to build error
  // messages.
  switch (Type & varTypeMask) {
    case varEmpty:
      name = "Empty";
      break;
    case varNull:
      name = "Null";
      break;
    case varSmallint:
      name = "Smallint";
      break;
    case varInteger:
      name = "Integer";
      break;
    case varSingle:
      name = "Single";
      break;
    case varDouble:
      name = "Double";
      break;
    case varCurrency:
      name = "Currency";
      break;
    case varDate:
      name = "Date";
      break;
    case varOleStr:
      name = "OleStr";
      break;
    case varBoolean:
      name = "Boolean";
      break;
    case varVariant:
      name = "Variant";
      break;
    case varShortInt:
      name = "ShortInt";
      break;
    case varByte:
      name = "Byte";
      break;
    case varWord:
      name = "Word";
      break;
    case varLongWord:
      name = "LongWord";
      break;
    case varInt64:
      name = "Int64";
      break;
    case varString:
      name = "String";
      break;
    default:
      name = "Unknown";
      break;
  }
  return (Type & varArray) != 0 ? "Array " + name : name;
}

std::string VarToStr(const Variant& Value) {
  // Null gives empty text here, whereas AsString raises for it. Arrays still raise.
  return Value.IsNull() ? std::string() : Value.AsString();
}

std::u16string VarToWideStr(const Variant& Value) {
  return Value.IsNull() ? std::u16string() : Value.AsWideString();
}

Variant VarAsType(const Variant& Value, TVarType Type) {
  // An equal type returns first, so arrays and Null pass through unchanged when asked for their
  // own type.
  if (Type == Value.VarType()) return Value;
  if (Type == varEmpty) return Variant();
  if (Type == varNull) return Variant::Null();
  // CannotConvert throws, so AsType only sees a scalar target and a source that is neither Null
  // nor an array.
  if (Value.IsNull() || Value.IsArray() || !IsScalarType(Type)) Value.CannotConvert(Type);
  return Value.AsType(Type);
}

Variant Variant::AsType(TVarType Type) const {
  switch (Type) {
    case varShortInt:
      return Variant(static_cast<int8_t>(ToInt64(Type)));
    case varByte:
      return Variant(static_cast<uint8_t>(ToInt64(Type)));
    case varSmallint:
      return Variant(static_cast<int16_t>(ToInt64(Type)));
    case varWord:
      return Variant(static_cast<uint16_t>(ToInt64(Type)));
    case varInteger:
      return Variant(static_cast<int32_t>(ToInt64(Type)));
    case varLongWord:
      return Variant(static_cast<uint32_t>(ToInt64(Type)));
    case varInt64:
      return Variant(ToInt64(Type));
    case varSingle: {
      double value = ToDouble(Type);
      // A finite double beyond FLT_MAX must be refused before the cast, which would be undefined.
      // Infinities and NaN exist in float and pass.
      if (std::isfinite(value) && std::fabs(value) > FLT_MAX) Overflow(Type);
      return Variant(static_cast<float>(value));
    }
    case varDouble:
      return Variant(ToDouble(Type));
    case varDate:
      return FromDateTime(AsDateTime());
    case varCurrency:
      return Variant(AsCurrency());
    case varBoolean:
      return Variant(AsBoolean());
    case varString:
      return Variant(AsString());
    // Only varOleStr is left here, given the scalar check in VarAsType.
    default:
      return Variant(AsWideString());
  }
}

// ---- comparison ----

namespace {

template <typename T>
TVariantRelationship Relate(const T& A, const T& B) {
  if (A < B) return vrLessThan;
  if (B < A) return vrGreaterThan;
  return vrEqual;
}

// NaN is unordered, even against itself, so the operators built on VarCompareValue all return
// false for it.
TVariantRelationship RelateDoubles(double A, double B) {
  if (std::isnan(A) || std::isnan(B)) return vrNotEqual;
  return Relate(A, B);
}

bool IsExactNumber(TVarType Type) {
  return VarTypeIsInteger(Type) || Type == varCurrency || Type == varBoolean;
}

// Integers and booleans scaled to Currency's four decimals, so all three compare exactly.
__int128 ScaledValue(const Variant& Value) {
  if (Value.VarType() == varCurrency) return Value.AsCurrency().Raw();
  // The product can exceed 64 bits, hence __int128. Integer 2 becomes 20000 and compares below
  // currency 2.5, raw 25000, with no rounding.
  return static_cast<__int128>(Value.AsInt64()) * Currency::kScale;
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& A, const Variant& B) {
  TVarType a = A.VarType();
  TVarType b = B.VarType();
  // Null equals only Null and has no order against anything else. Testing it first means that Null
  // against an array is unequal rather than an error.
  if (a == varNull || b == varNull) return a == b ? vrEqual : vrNotEqual;
  if (A.IsArray() || B.IsArray()) throw EVariantError("Invalid variant operation");
  if (a == varEmpty && b == varEmpty) return vrEqual;
  // Empty takes on the other side's type, so it equals 0 and False. The recursion goes one level
  // deep, as both sides then have the same type.
  if (a == varEmpty) return VarCompareValue(VarAsType(A, b), B);
  if (b == varEmpty) return VarCompareValue(A, VarAsType(B, a));
  if (IsTextType(a) && IsTextType(b)) {
    // One wide operand makes both wide; narrowing instead could turn different characters into the
    // same question mark.
    if (a == varOleStr || b == varOleStr) return Relate(A.AsWideString(), B.AsWideString());
    return Relate(A.AsString(), B.AsString());
  }
  if (a == varBoolean || b == varBoolean) {
    // A boolean meets text as a boolean, so True equals "True". Against a number it falls through
    // to the numeric rules, where it counts as -1.
    if ((a == varBoolean || IsTextType(a)) && (b == varBoolean || IsTextType(b))) {
      return Relate(A.AsBoolean(), B.AsBoolean());
    }
  }
  if (a == varDate || b == varDate) return RelateDoubles(A.AsDateTime(), B.AsDateTime());
  if (IsExactNumber(a) && IsExactNumber(b)) return Relate(ScaledValue(A), ScaledValue(B));
  // Reached when a float is involved or text meets a number: "10" against 9 compares as 10 to 9.
  // Text that is not a number raises.
  return RelateDoubles(A.AsDouble(), B.AsDouble());
}

bool operator==(const Variant& A, const Variant& B) {
  return VarCompareValue(A, B) == vrEqual;
}

bool operator<(const Variant& A, const Variant& B) {
  return VarCompareValue(A, B) == vrLessThan;
}

// Not written as the negation of >, because vrNotEqual must make both false, as for Null against
// 5.
bool operator<=(const Variant& A, const Variant& B) {
  TVariantRelationship relation = VarCompareValue(A, B);
  return relation == vrLessThan || relation == vrEqual;
}

bool operator>(const Variant& A, const Variant& B) {
  return VarCompareValue(A, B) == vrGreaterThan;
}

bool operator>=(const Variant& A, const Variant& B) {
  TVariantRelationship relation = VarCompareValue(A, B);
  return relation == vrGreaterThan || relation == vrEqual;
}
