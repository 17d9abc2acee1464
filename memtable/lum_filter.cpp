// TlumFilter: evaluation of the filter-expression tree, node by node.
#include "memtable/lum_filter.h"

#include <cmath>
#include <limits>

#include "memtable/lum_mem_table.h"
#include "memtable/mem_table_errors.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/checked_int.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/mask.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/wide_text.h"

namespace memtable {

namespace {

// Null and Empty both count as a missing value here; code that must tell them apart calls
// VarIsNull or VarIsEmpty itself.
bool IsNullish(const Variant& V) {
  return VarIsNull(V) || VarIsEmpty(V);
}

[[noreturn]] void OperatorNotSupported(TFilterOperator Op) {
  // The operator's number goes into the message. Since this never returns, callers can end a
  // switch with it and need no value to return.
  RaiseFmt<EMemTableFilterError>(kMsgOperatorNotSupported, {int32_t{Op}});
}

// Booleans count as whole numbers in arithmetic.
bool IsWholeNumber(const Variant& V) {
  return VarTypeIsInteger(V.VarType()) || V.VarType() == varBoolean;
}

// Covers both narrow and wide strings.
bool IsText(const Variant& V) {
  return V.VarType() == varString || V.VarType() == varOleStr;
}

// --- Constants ---

template <class T>
T LoadConstant(const TFilterNode& Node) {
  // The size is checked before LoadLE reads sizeof(T) bytes from the start of the value. Extra
  // bytes are ignored.
  if (Node.Value.size() < sizeof(T)) {
    RaiseFmt<EMemTableFilterError>(kMsgUnknownFieldType, {int32_t{Node.DataType}});
  }
  return LoadLE<T>(Node.Value.data());
}

std::string ConstantText(const TFilterNode& Node) {
  // All bytes are taken; a zero byte does not end the text.
  return std::string(Node.Value.begin(), Node.Value.end());
}

// Turns the raw bytes of a constant into a Variant by its data type. Cases that find too few bytes
// break out of the switch and so reach the same error as an unknown type.
Variant ConstantValue(const TFilterNode& Node) {
  switch (Node.DataType) {
    case ftString:
    case ftFixedChar:
      return Variant(ConstantText(Node));
    case ftSmallint:
      return Variant(int32_t{LoadConstant<int16_t>(Node)});
    case ftWord:
      return Variant(int32_t{LoadConstant<uint16_t>(Node)});
    case ftInteger:
    case ftAutoInc:
      return Variant(LoadConstant<int32_t>(Node));
    case ftLargeint:
      return Variant(LoadConstant<int64_t>(Node));
    case ftBoolean:
      // Stored in two bytes; any nonzero value is true.
      return Variant(LoadConstant<uint16_t>(Node) != 0);
    case ftFloat:
    case ftCurrency:
      return Variant(LoadConstant<double>(Node));
    case ftBCD: {
      if (Node.Value.size() < kBcdSize) break;
      return Variant(
          BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Node.Value.data(), kBcdSize))));
    }
    case ftDate:
      return Variant::FromDateTime(NativeDateToDateTime(LoadConstant<int32_t>(Node)));
    case ftTime:
      return Variant::FromDateTime(NativeTimeToDateTime(LoadConstant<int32_t>(Node)));
    case ftDateTime:
      return Variant::FromDateTime(NativeDateTimeToDateTime(LoadConstant<double>(Node)));
    case ftWideString: {
      if (Node.Value.size() < 4) break;  // no byte count
      std::u16string text;
      // The 4-byte count at the front is left out of the character limit: a value of 14 bytes
      // allows 5 characters.
      ConvertFromNative(ftWideString, static_cast<int32_t>((Node.Value.size() - 4) / 2),
                        Node.Value.data(), &text);
      return Variant(text);
    }
    case ftGuid:
      return Variant(AnsiToWide(ConstantText(Node)));
    default:
      break;
  }
  RaiseFmt<EMemTableFilterError>(kMsgUnknownFieldType, {int32_t{Node.DataType}});
}

// --- Operators ---

bool Compare(TFilterOperator Op, const Variant& Left, const Variant& Right) {
  // Operands that VarCompareValue finds neither equal, less nor greater satisfy only fxNotEqual.
  const TVariantRelationship relation = VarCompareValue(Left, Right);
  switch (Op) {
    case fxEqual:
      return relation == vrEqual;
    case fxNotEqual:
      return relation != vrEqual;
    case fxGreater:
      return relation == vrGreaterThan;
    case fxLess:
      return relation == vrLessThan;
    case fxGreaterOrEqual:
      return relation == vrGreaterThan || relation == vrEqual;
    case fxLessOrEqual:
      return relation == vrLessThan || relation == vrEqual;
    default:
      OperatorNotSupported(Op);
  }
}

Variant Arithmetic(TFilterOperator Op, const Variant& Left, const Variant& Right) {
  // Addition joins only when both sides are text; a text paired with a number goes on to the
  // numeric branches and must convert.
  if (Op == fxAdd && IsText(Left) && IsText(Right)) {
    return Variant(VarToStr(Left) + VarToStr(Right));
  }
  const bool whole = IsWholeNumber(Left) && IsWholeNumber(Right);
  // Modulus and remainder work on 64-bit integers even if an operand is fractional. The other
  // operators do so only when both sides are whole, with overflow left to the checked functions.
  if (whole || Op == fxModulus || Op == fxRemainder) {
    const int64_t a = Left.AsInt64();
    const int64_t b = Right.AsInt64();
    switch (Op) {
      case fxAdd:
        return Variant(CheckedAdd(a, b));
      case fxSubtract:
        return Variant(CheckedSub(a, b));
      case fxMultiply:
        return Variant(CheckedMul(a, b));
      case fxModulus: {
        // The result takes the divisor's sign.
        const int64_t r = CheckedMod(a, b);
        // The remainder has the dividend's sign, so the divisor is added when the two signs
        // differ: -7 and 3 give r = -1 and then 2, 7 and -3 give 1 and then -2. fxRemainder
        // returns -1 and 1 for the same pairs.
        return Variant((r != 0 && ((r < 0) != (b < 0))) ? r + b : r);
      }
      case fxRemainder:
        return Variant(CheckedMod(a, b));
      default:
        // Division of whole numbers leaves the integer branch and is done in floating point, so 7
        // / 2 gives 3.5.
        break;
    }
  }
  const double a = Left.AsDouble();
  const double b = Right.AsDouble();
  switch (Op) {
    case fxAdd:
      return Variant(a + b);
    case fxSubtract:
      return Variant(a - b);
    case fxMultiply:
      return Variant(a * b);
    case fxDivide:
      // Tested explicitly, because a floating-point division by zero would otherwise give an
      // infinity or NaN instead of an error.
      if (b == 0) throw EZeroDivide("Floating point division by zero");
      return Variant(a / b);
    default:
      OperatorNotSupported(Op);
  }
}

bool InList(const Variant& Left, const Variant& Right) {
  // EvaluateList returns a list of one element as plain text, not as an array, so IN then becomes
  // a single equality test.
  if (!VarIsArray(Right)) return VarCompareValue(Left, Right) == vrEqual;
  for (int32_t i = Right.LowBound(); i <= Right.HighBound(); ++i) {
    Variant element = Right.GetElement(i);
    // An Empty element ends the list, while a Null one is skipped and matches nothing.
    if (VarIsEmpty(element)) break;
    if (VarIsNull(element)) continue;
    if (VarCompareValue(Left, element) == vrEqual) return true;
  }
  return false;
}

Variant EvaluateUnary(const TFilterNode& Node, const Variant& Operand) {
  switch (Node.Operator) {
    case fxIsNull:
      return Variant(IsNullish(Operand));
    case fxIsNotNull:
      return Variant(!IsNullish(Operand));
    case fxNot:
      // Null stays Null here, but the binary comparisons have already turned a null operand into
      // False. So NOT (A = 1) is True for a record where A is null.
      return VarIsNull(Operand) ? Null() : Variant(!Operand.AsBoolean());
    case fxMinus:
      if (VarIsNull(Operand)) return Null();
      if (IsWholeNumber(Operand)) return Variant(CheckedNeg(Operand.AsInt64()));
      return Variant(-Operand.AsDouble());
    case fxUpper:
      return VarIsNull(Operand) ? Null() : Variant(UpperCase(Operand.AsString()));
    case fxLower:
      return VarIsNull(Operand) ? Null() : Variant(LowerCase(Operand.AsString()));
    default:
      OperatorNotSupported(Node.Operator);
  }
}

Variant EvaluateBinary(const TFilterNode& Node, const Variant& Left, const Variant& Right) {
  // One missing side makes comparisons, AND, OR, LIKE and IN False, even True OR Null. Arithmetic
  // gives Null instead, which then passes up the tree.
  const bool null = IsNullish(Left) || IsNullish(Right);
  switch (Node.Operator) {
    case fxEqual:
    case fxNotEqual:
    case fxGreater:
    case fxLess:
    case fxGreaterOrEqual:
    case fxLessOrEqual:
      return Variant(!null && Compare(Node.Operator, Left, Right));
    case fxAnd:
      return Variant(!null && Left.AsBoolean() && Right.AsBoolean());
    case fxOr:
      return Variant(!null && (Left.AsBoolean() || Right.AsBoolean()));
    case fxAdd:
    case fxSubtract:
    case fxMultiply:
    case fxDivide:
    case fxModulus:
    case fxRemainder:
      return null ? Null() : Arithmetic(Node.Operator, Left, Right);
    case fxLike:
      return Variant(!null && MatchesMask(VarToStr(Left), VarToStr(Right)));
    case fxIn:
      return Variant(!null && InList(Left, Right));
    default:
      OperatorNotSupported(Node.Operator);
  }
}

// The operator is checked before the operands, so an unsupported one raises even when a side is
// null. A null on either side gives False, for fxNotEqual too.
Variant EvaluateStringCompare(const TFilterNode& Node, const Variant& Left, const Variant& Right) {
  if (Node.Operator != fxEqual && Node.Operator != fxNotEqual && Node.Operator != fxLike) {
    OperatorNotSupported(Node.Operator);
  }
  if (IsNullish(Left) || IsNullish(Right)) return Variant(false);
  std::string a = VarToStr(Left);
  std::string b = VarToStr(Right);
  // Both sides are converted, so for fxLike the mask is put in upper case as well.
  if (Node.CaseInsensitive == 1) {
    a = AnsiUpperCase(a);
    b = AnsiUpperCase(b);
  }
  // Zero means the whole texts. Otherwise both are cut to that many bytes: with 3, "Smithson" and
  // "Smiley" both become "Smi" and are equal. A mask is cut too, and a negative length counts as
  // 0.
  if (Node.PartialLength != 0) {
    const size_t n = static_cast<size_t>(std::max<int32_t>(Node.PartialLength, 0));
    if (a.size() > n) a.resize(n);
    if (b.size() > n) b.resize(n);
  }
  switch (Node.Operator) {
    case fxEqual:
      return Variant(a == b);
    case fxNotEqual:
      return Variant(a != b);
    default:
      return Variant(MatchesMask(a, b));
  }
}

// A list node: an array of at most the list maximum; one element stands for itself as text.
Variant EvaluateList(TlumCustomMemTable& Table, const TFilterNode& Node) {
  if (Node.Operands.empty()) return Variant();
  // This form also lets CallFunction tell a single argument from several, which it does by testing
  // for an array.
  if (Node.Operands.size() == 1) {
    Variant only = TlumFilter::EvaluateNode(Table, *Node.Operands[0]);
    if (VarIsNull(only)) return Null();
    return Variant(only.AsString());
  }
  std::vector<Variant> values;
  for (const auto& operand : Node.Operands) {
    Variant value = TlumFilter::EvaluateNode(Table, *operand);
    // An array from a nested list is flattened into this one, up to its first Empty element.
    if (VarIsArray(value)) {
      for (int32_t i = value.LowBound(); i <= value.HighBound(); ++i) {
        Variant element = value.GetElement(i);
        if (VarIsEmpty(element)) break;
        values.push_back(element);
      }
    } else {
      values.push_back(value);
    }
    if (static_cast<int32_t>(values.size()) >= kFilterListMax) break;
  }
  // The loop checks the limit only after adding a whole operand, so a nested array can overshoot
  // it; the surplus is dropped here.
  if (static_cast<int32_t>(values.size()) > kFilterListMax) values.resize(kFilterListMax);
  return VarArrayOf(std::span<const Variant>(values));
}

// --- Functions ---

[[noreturn]] void InvalidParameter(const std::string& Name) {
  RaiseFmt<EMemTableFilterError>(kMsgInvalidFunctionParameter, {Name});
}

// Index counts from 0 whatever the array's lower bound. Past the end the result is Empty rather
// than an error, which is how Substring notices a missing third argument.
Variant Element(const Variant& Array, int32_t Index) {
  const int32_t i = Array.LowBound() + Index;
  return i <= Array.HighBound() ? Array.GetElement(i) : Variant();
}

// Accepts start and count either as separate arguments or together in the second one as "2,3".
// With "abcdef" both forms give "bcd", as positions count from 1. Texts that don't convert are
// reported as an invalid parameter of the named function.
Variant Substring(const std::string& Name, const Variant& Args) {
  if (!VarIsArray(Args)) InvalidParameter(Name);
  try {
    const Variant text = Element(Args, 0);
    const std::string s = VarIsNull(text) ? std::string() : VarToStr(text);
    std::string from_text = VarToStr(Element(Args, 1));
    int64_t count = 0;
    const size_t comma = from_text.find(',');
    if (comma != std::string::npos) {
      // The count is read before from_text is shortened, since the cut removes it.
      count = StrToInt(Trim(from_text.substr(comma + 1)));
      from_text = from_text.substr(0, comma);
    } else {
      const Variant third = Element(Args, 2);
      if (!IsNullish(third)) count = third.AsInteger();
    }
    const int64_t from = StrToInt(Trim(from_text));
    // A count of 0 or none at all means the rest of the text.
    if (count == 0) count = std::numeric_limits<int32_t>::max();
    return Variant(Copy(s, from, count));
  } catch (const EVariantError&) {
    InvalidParameter(Name);
  } catch (const EConvertError&) {
    InvalidParameter(Name);
  }
}

// DATE and TIME with a text and a format: the text read with that format as the short date or
// time format, for this call only.
Variant DateTimeFromText(const std::string& Name, const Variant& Args, bool IsDate) {
  try {
    const std::string text = VarToStr(Element(Args, 0));
    // A copy is changed, so the formats current elsewhere stay as they are.
    TFormatSettings settings = *CurrentFormatSettings();
    if (IsDate) {
      settings.ShortDateFormat = VarToStr(Element(Args, 1));
      return Variant::FromDateTime(StrToDate(text, settings));
    }
    settings.ShortTimeFormat = VarToStr(Element(Args, 1));
    return Variant::FromDateTime(StrToTime(text, settings));
  } catch (const EVariantError&) {
    InvalidParameter(Name);
  } catch (const EConvertError&) {
    InvalidParameter(Name);
  }
}

// Upper must be one of the six names that CallFunction has matched, in upper case: whatever is not
// recognized is answered with the second.
Variant DatePart(const std::string& Upper, const Variant& Args) {
  const TDateTime value = Args.AsDateTime();
  uint16_t year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  if (Upper == "YEAR") return Variant(int32_t{year});
  if (Upper == "MONTH") return Variant(int32_t{month});
  if (Upper == "DAY") return Variant(int32_t{day});
  if (Upper == "HOUR") return Variant(int32_t{hour});
  if (Upper == "MINUTE") return Variant(int32_t{minute});
  return Variant(int32_t{second});
}

Variant CallFunction(const std::string& Name, const Variant& Args) {
  const std::string upper = UpperCase(Name);
  static const char* const kNullPassing[] = {"UPPER",    "LOWER",     "SUBSTRING", "TRIM",
                                             "TRIMLEFT", "TRIMRIGHT", "YEAR",      "MONTH",
                                             "DAY",      "HOUR",      "MINUTE",    "SECOND"};
  for (const char* known : kNullPassing) {
    // A missing argument arrives as Empty, so these functions return Null for it as they do for a
    // null value, before a conversion is tried. GETDATE, DATE and TIME are not in the list.
    if (upper == known && IsNullish(Args)) return Null();
  }
  if (upper == "UPPER") return Variant(UpperCase(Args.AsString()));
  if (upper == "LOWER") return Variant(LowerCase(Args.AsString()));
  if (upper == "SUBSTRING") return Substring(Name, Args);
  if (upper == "TRIM") return Variant(Trim(Args.AsString()));
  if (upper == "TRIMLEFT") return Variant(TrimLeft(Args.AsString()));
  if (upper == "TRIMRIGHT") return Variant(TrimRight(Args.AsString()));
  if (upper == "GETDATE") return Variant::FromDateTime(Now());
  if (upper == "YEAR" || upper == "MONTH" || upper == "DAY" || upper == "HOUR" ||
      upper == "MINUTE" || upper == "SECOND") {
    return DatePart(upper, Args);
  }
  if (upper == "DATE") {
    if (VarIsArray(Args)) return DateTimeFromText(Name, Args, true);
    // DATE of a single value gives the day number as an integer, while TIME gives the fraction as
    // a date-time: 45000.75 yields 45000 and 0.75, which is 18:00.
    return Variant(static_cast<int32_t>(Trunc(Args.AsDateTime())));
  }
  if (upper == "TIME") {
    if (VarIsArray(Args)) return DateTimeFromText(Name, Args, false);
    return Variant::FromDateTime(Frac(Args.AsDateTime()));
  }
  RaiseFmt<EMemTableFilterError>(kMsgInvalidFunctionName, {Name});
}

}  // namespace

Variant TlumFilter::EvaluateNode(TlumCustomMemTable& Table, const TFilterNode& Node) {
  // Checks that the operand exists before descending, so a node with too few operands raises a
  // filter error instead of reading past the end.
  auto operand = [&](size_t I) {
    if (I >= Node.Operands.size() || !Node.Operands[I]) OperatorNotSupported(Node.Operator);
    return EvaluateNode(Table, *Node.Operands[I]);
  };
  switch (Node.NodeClass) {
    case fnUnary:
      return EvaluateUnary(Node, operand(0));
    case fnBinary: {
      // Both sides are evaluated, left first, before the operator is looked at. AND and OR
      // therefore do not short-circuit: an error on the right surfaces even if the left is False.
      // The named locals fix the order, which C++ leaves open for function arguments.
      Variant left = operand(0);
      Variant right = operand(1);
      return EvaluateBinary(Node, left, right);
    }
    case fnCompare: {
      Variant left = operand(0);
      Variant right = operand(1);
      return EvaluateStringCompare(Node, left, right);
    }
    case fnField:
      if (Node.Operator != fxField) {
        RaiseFmt<EMemTableFilterError>(kMsgUnknownOperator, {int32_t{Node.Operator}});
      }
      // Looked up by name at each evaluation, while Evaluate keeps overrideRecord_ set to the
      // record being tested.
      return Table.FieldByName(Node.Name)->AsVariant();
    case fnConst:
      return ConstantValue(Node);
    case fnFunc:
      // Only the first operand is passed; several arguments come as one list node, which evaluates
      // to an array.
      return CallFunction(Node.Name, Node.Operands.empty() ? Variant() : operand(0));
    case fnList:
      return EvaluateList(Table, Node);
  }
  // Reached only by a node class outside the cases above, as each of them returns or raises.
  RaiseFmt<EMemTableFilterError>(kMsgClassOutOfRange, {int32_t{Node.NodeClass}});
}

bool TlumFilter::Evaluate(TlumCustomMemTable& Table, TlumRecord* Record) const {
  const TFilterNode* root = expression_.Root();
  // An empty expression accepts every record and leaves the table untouched.
  if (root == nullptr) return true;
  // The previous value is kept rather than assumed null, so an evaluation started during another
  // on the same table gives the outer one its record back.
  TlumRecord* saved = Table.overrideRecord_;
  Table.overrideRecord_ = Record;
  try {
    // The conversion to Boolean belongs inside the try: it can raise too, and the override must be
    // restored then as well.
    const bool accepted = EvaluateNode(Table, *root).AsBoolean();
    Table.overrideRecord_ = saved;
    return accepted;
  } catch (...) {
    Table.overrideRecord_ = saved;
    throw;
  }
}

}  // namespace memtable
