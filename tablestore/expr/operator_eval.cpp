/*
 * Computes operators on operand values that are already evaluated and writes the outcome into a
 * result token the caller has typed. EvaluateBinaryOperator sends comparisons to Comparison, which
 * settles NULLs before CompareValues looks at the types, and sends arithmetic through text
 * concatenation, the NULL rule, date arithmetic and number arithmetic, in that order. A pair of
 * types that no rule covers leaves the result as it arrived, apart from the final tidying of a
 * boolean. ComparisonHolds and ComparisonOutcome run the same comparison without a result token.
 * The functions share no state beyond the tokens they are handed.
 */
#include "tablestore/expr/operator_eval.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/rtl/checked_int.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

// The number of raw units in one whole unit of a currency amount. The examples below take it as
// 10000, so 1.5 is held as 15000.
constexpr int64_t kScale = Currency::kScale;

// Stores the result's boolean as 0 or 1 when the operator ends, however it ends.
class TBooleanResult {
 public:
  // Keeps a reference, so the result token must outlive this object. Each public evaluator
  // declares it first, which makes it run after everything else.
  explicit TBooleanResult(TExpToken& Result) : result_(Result) {}
  ~TBooleanResult() {
    // The type is read at the end and not at construction, because an operator may retype its
    // result, as the negation of a word does.
    if (result_.DataType == kTypeBoolean) {
      WriteLE<uint16_t>(result_.Value(), NormalizeBoolean(ReadLE<uint16_t>(result_.Value())));
    }
  }
  TBooleanResult(const TBooleanResult&) = delete;
  TBooleanResult& operator=(const TBooleanResult&) = delete;

 private:
  TExpToken& result_;
};

// Dates, times, timestamps and booleans are not numbers here, so they never reach the numeric
// branches by way of this test.
bool IsNumber(uint8_t Type) {
  return IsIntType(Type) || Type == kTypeFloat || Type == kTypeBcd;
}

bool IsByteType(uint8_t Type) {
  return Type == kTypeBytes || Type == kTypeVarBytes;
}

// The value of a number, or the milliseconds of a timestamp, as a double.
double FloatOf(const TExpToken& Token) {
  if (Token.DataType == kTypeTimestamp) return ReadLE<double>(Token.Value());
  return FloatValueOf(Token.DataType, Token.Value());
}

// Reads four bytes whatever the type says, so it suits only dates, times and 4-byte integers.
// Smaller and larger integers go through TokenInteger.
int32_t Int32Of(const TExpToken& Token) {
  return ReadLE<int32_t>(Token.Value());
}

template <typename T>
int32_t Sign(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// A quotient rounded to the nearest integer, halves to the even one, as a currency amount; beyond
// the range of an amount raises EOverflow.
int64_t RoundedQuotient(__int128 Numerator, __int128 Denominator) {
  // C++ division cuts toward zero, and the remainder decides whether to move one step away from
  // it. 7/2 gives 3 with twice the remainder equal to the divisor, and 3 is odd, so the result is
  // 4; 5/2 stays at the even 2. The denominator must not be 0, which callers rule out beforehand.
  __int128 quotient = Numerator / Denominator;
  const __int128 remainder = Numerator % Denominator;
  const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
  const __int128 divisor = Denominator < 0 ? -Denominator : Denominator;
  // The direction comes from the operands' signs, since a quotient of 0 has none: -3/4 cuts to 0
  // and must still round to -1.
  const int step = (Numerator < 0) != (Denominator < 0) ? -1 : 1;
  if (twice > divisor || (twice == divisor && (quotient % 2) != 0)) quotient += step;
  if (quotient > std::numeric_limits<int64_t>::max() ||
      quotient < std::numeric_limits<int64_t>::min()) {
    throw EOverflow("Floating point overflow");
  }
  return static_cast<int64_t>(quotient);
}

// Brings a 128-bit sum or product back to the 64 bits of an amount, raising instead of wrapping.
int64_t CheckedAmount(__int128 Value) {
  if (Value > std::numeric_limits<int64_t>::max() || Value < std::numeric_limits<int64_t>::min()) {
    throw EOverflow("Floating point overflow");
  }
  return static_cast<int64_t>(Value);
}

// Compares two values of a comparable pair; false when the pair is not one.
bool CompareValues(const TExpToken& Left, const TExpToken& Right, uint32_t LocaleId, bool Ordering,
                   int32_t& Result) {
  const uint8_t l = Left.DataType;
  const uint8_t r = Right.DataType;
  // The order of the tests matters little, as the pairs do not overlap. Texts are compared under
  // the locale, with case significant and no prefix limit; the scratch strings must live until the
  // comparison is done.
  if (IsTextType(l) && IsTextType(r)) {
    std::string leftScratch, rightScratch;
    Result = LocaleCompare(LocaleId, TerminatedText(Left, leftScratch),
                           TerminatedText(Right, rightScratch), false, 0);
    return true;
  }
  if ((l == kTypeDate || l == kTypeTimestamp) && (r == kTypeDate || r == kTypeTimestamp)) {
    if (l == kTypeDate && r == kTypeDate) {
      Result = Sign(Int32Of(Left), Int32Of(Right));
    } else {
      // A date counts days and a timestamp milliseconds, so the date is scaled up: day 2 becomes
      // 172800000 and sorts below a timestamp one millisecond later.
      const double a = l == kTypeDate ? Int32Of(Left) * double{MSecsPerDay} : FloatOf(Left);
      const double b = r == kTypeDate ? Int32Of(Right) * double{MSecsPerDay} : FloatOf(Right);
      Result = Sign(a, b);
    }
    return true;
  }
  if (l == kTypeTime && r == kTypeTime) {
    Result = Sign(Int32Of(Left), Int32Of(Right));
    return true;
  }
  if (IsNumber(l) && IsNumber(r)) {
    if (l == kTypeBcd || r == kTypeBcd) {
      if (l == kTypeFloat || r == kTypeFloat) {
        // Both sides are brought to raw units: an amount of 1.5 is 15000, and the float 1.5 times
        // the scale is 15000 too.
        const double a = l == kTypeBcd ? TokenCurrency(Left).Raw() : FloatOf(Left) * kScale;
        const double b = r == kTypeBcd ? TokenCurrency(Right).Raw() : FloatOf(Right) * kScale;
        Result = Sign(a, b);
      } else {
        // Done in 128 bits because a large integer times the scale can exceed 64 bits. No floating
        // point is involved, so the comparison is exact.
        const __int128 a = l == kTypeBcd ? __int128{TokenCurrency(Left).Raw()}
                                         : __int128{TokenInteger(Left)} * kScale;
        const __int128 b = r == kTypeBcd ? __int128{TokenCurrency(Right).Raw()}
                                         : __int128{TokenInteger(Right)} * kScale;
        Result = Sign(a, b);
      }
    } else if (l == kTypeFloat || r == kTypeFloat) {
      Result = Sign(FloatOf(Left), FloatOf(Right));
    } else {
      // Integers are compared as 64-bit values; a double could not tell neighbours apart beyond
      // 2^53.
      Result = Sign(TokenInteger(Left), TokenInteger(Right));
    }
    return true;
  }
  // Booleans can be equal or different but have no order, so <, >, <= and >= on them find no
  // comparable pair.
  if (!Ordering && ((l == kTypeBoolean && (r == kTypeBoolean || IsIntType(r))) ||
                    (IsIntType(l) && r == kTypeBoolean))) {
    const bool a = l == kTypeBoolean ? TokenBoolean(Left) != 0 : TokenInteger(Left) != 0;
    const bool b = r == kTypeBoolean ? TokenBoolean(Right) != 0 : TokenInteger(Right) != 0;
    // Here 1 means only "different", not "greater". An integer counts as true when it is not 0, so
    // 5 equals TRUE.
    Result = a == b ? 0 : 1;
    return true;
  }
  if (IsByteType(l) && IsByteType(r)) {
    // Over the left operand's size, never past either value buffer.
    const int32_t size =
        std::min({std::max(Left.DataSize(), 0), Left.ValueCapacity(), Right.ValueCapacity()});
    Result = CompareBytes(Left.Value(), Right.Value(), static_cast<size_t>(size), false);
    return true;
  }
  return false;
}

// Turns a three-way comparison, negative, zero or positive, into the truth of the operator.
bool OrderSatisfies(uint8_t Code, int32_t Comparison) {
  switch (Code) {
    case kOpEqual:
      return Comparison == 0;
    case kOpNotEqual:
      return Comparison != 0;
    case kOpGreater:
      return Comparison > 0;
    case kOpLess:
      return Comparison < 0;
    case kOpGreaterEqual:
      return Comparison >= 0;
    case kOpLessEqual:
      return Comparison <= 0;
    default:
      return false;
  }
}

// The truth of a comparison; nothing for a pair that cannot be compared.
std::optional<bool> Comparison(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                               uint32_t LocaleId) {
  if (Code == kOpEqual || Code == kOpNotEqual) {
    if (Left.IsNull || Right.IsNull) {
      // For = and <> NULL acts as a value: two NULLs are equal, and a NULL differs from everything
      // else. The outcome is always true or false.
      const bool equal = Left.IsNull && Right.IsNull;
      return Code == kOpEqual ? equal : !equal;
    }
    if (Left.DataType == kTypeUnknown || Right.DataType == kTypeUnknown) {
      // A value without a type equals nothing, so = is false and <> is true.
      return Code == kOpNotEqual;
    }
  } else if (IsTextType(Left.DataType) && IsTextType(Right.DataType)) {
    // Two texts order by their texts alone, a NULL one as the empty text: '' is stored as NULL,
    // so a NULL text sorts where the empty text would.
    std::string leftScratch, rightScratch;
    const char* left = Left.IsNull ? "" : TerminatedText(Left, leftScratch);
    const char* right = Right.IsNull ? "" : TerminatedText(Right, rightScratch);
    return OrderSatisfies(Code, LocaleCompare(LocaleId, left, right, false, 0));
  } else if ((Left.IsNull != 0) != (Right.IsNull != 0)) {
    // Any other ordering with exactly one NULL is false.
    return false;
  }
  int32_t comparison = 0;
  // The flag says whether an order is asked for, which CompareValues needs in order to refuse
  // booleans.
  if (!CompareValues(Left, Right, LocaleId, Code != kOpEqual && Code != kOpNotEqual, comparison)) {
    return std::nullopt;
  }
  return OrderSatisfies(Code, comparison);
}

void Concatenate(const TExpToken& Left, const TExpToken& Right, TExpToken& Result) {
  // A NULL operand adds nothing, so 'ab' + NULL is 'ab' and not NULL. The text is built apart from
  // the tokens and stored in one step.
  std::string text(Left.IsNull ? std::string_view() : TokenText(Left));
  text.append(Right.IsNull ? std::string_view() : TokenText(Right));
  Result.IsNull = 0;
  SetTokenText(Result, text);
}

// Date, time and timestamp arithmetic of + and -; false when the pair is not one.
bool EvaluateDateTimeArithmetic(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                                TExpToken& Result) {
  // A false return means nothing was written, and the caller goes on to number arithmetic.
  const uint8_t l = Left.DataType;
  const uint8_t r = Right.DataType;
  const bool add = Code == kOpAdd;
  // Date or time with a count, the count on either side for +.
  for (uint8_t type : {kTypeDate, kTypeTime}) {
    if (l == type && IsIntType(r)) {
      const int64_t value = Int32Of(Left);
      const int64_t count = TokenInteger(Right);
      // The sum is made in 64 bits and then narrowed with a check. The count is in the value's own
      // unit: days for a date, milliseconds for a time.
      SetTokenInteger(Result,
                      Int32Result(add ? CheckedAdd(value, count) : CheckedSub(value, count)));
      return true;
    }
    // Only + admits the count on the left; a count minus a date has no meaning and is not handled.
    if (add && r == type && IsIntType(l)) {
      SetTokenInteger(Result, Int32Result(CheckedAdd(TokenInteger(Left), int64_t{Int32Of(Right)})));
      return true;
    }
  }
  if (l == kTypeTimestamp && IsIntType(r)) {
    const double count = static_cast<double>(TokenInteger(Right));
    // Timestamps count milliseconds, so adding 1000 moves one second ahead.
    SetTokenFloat(Result, CheckedFloat(add ? FloatOf(Left) + count : FloatOf(Left) - count));
    return true;
  }
  if (add && r == kTypeTimestamp && IsIntType(l)) {
    SetTokenFloat(Result, CheckedFloat(static_cast<double>(TokenInteger(Left)) + FloatOf(Right)));
    return true;
  }
  // Everything below is a difference. Two dates, times or timestamps cannot be added.
  if (add) return false;
  if (l == kTypeDate && r == kTypeDate) {
    // Two dates differ by a number of days; two times, below, by a number of milliseconds.
    SetTokenInteger(Result, CheckedSub(Int32Of(Left), Int32Of(Right)));
    return true;
  }
  if (l == kTypeTime && r == kTypeTime) {
    SetTokenInteger(Result, CheckedSub(Int32Of(Left), Int32Of(Right)));
    return true;
  }
  if (l == kTypeTimestamp && (r == kTypeDate || r == kTypeTime || r == kTypeTimestamp)) {
    // The subtrahend is brought to milliseconds first. Noon of day 10 minus the date 10 gives
    // 43200000, as a float.
    const double subtrahend = r == kTypeDate   ? Int32Of(Right) * double{MSecsPerDay}
                              : r == kTypeTime ? static_cast<double>(Int32Of(Right))
                                               : FloatOf(Right);
    SetTokenFloat(Result, CheckedFloat(FloatOf(Left) - subtrahend));
    return true;
  }
  return false;
}

// The scale of a BCD result: the larger of the operands' scales, the one the verifier gives the
// node, so that neither operand's decimals are rounded away and both orders give the same digits.
uint8_t BcdScale(const TExpToken& Left, const TExpToken& Right) {
  return std::max(Left.Scale, Right.Scale);
}

// The amount of a BCD operand, or an integer operand as an amount.
__int128 AmountOf(const TExpToken& Token) {
  // An integer is scaled up to raw units, so 3 becomes 30000. The 128-bit type leaves room for a
  // large integer times the scale.
  return Token.DataType == kTypeBcd ? __int128{TokenCurrency(Token).Raw()}
                                    : __int128{TokenInteger(Token)} * kScale;
}

bool IsZeroDivisor(const TExpToken& Divisor) {
  switch (Divisor.DataType) {
    case kTypeFloat:
      return FloatOf(Divisor) == 0.0;
    case kTypeBcd:
      return TokenCurrency(Divisor).Raw() == 0;
    default:
      return TokenInteger(Divisor) == 0;
  }
}

void EvaluateNumberArithmetic(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                              TExpToken& Result) {
  const uint8_t l = Left.DataType;
  const uint8_t r = Right.DataType;
  // Operands that are not both numbers end here without touching the result.
  if (!IsNumber(l) || !IsNumber(r)) return;
  // Tested before every branch, so that no division or remainder below meets a divisor of 0.
  if ((Code == kOpDivide || Code == kOpMod) && IsZeroDivisor(Right)) {
    // A zero divisor gives NULL and keeps the value bytes the result arrived with.
    Result.IsNull = 1;
    return;
  }
  const bool bcd = l == kTypeBcd || r == kTypeBcd;
  const bool floating = l == kTypeFloat || r == kTypeFloat;
  if (Code == kOpMod) {
    // The remainder is defined for integers only; with a float or a BCD operand the result is left
    // as it arrived.
    if (!IsIntType(l) || !IsIntType(r)) return;
    if (l == kTypeLargeInt || r == kTypeLargeInt) {
      const int64_t dividend = TokenInteger(Left);
      const int64_t divisor = TokenInteger(Right);
      // The smallest integer divided by -1 has no representable quotient, and C++ leaves the
      // remainder undefined too, so it raises instead.
      if (dividend == std::numeric_limits<int64_t>::min() && divisor == -1) {
        throw EIntOverflow("Integer overflow");
      }
      SetTokenLargeInt(Result, dividend % divisor);
    } else {
      const auto dividend = static_cast<int32_t>(TokenInteger(Left));
      const auto divisor = static_cast<int32_t>(TokenInteger(Right));
      if (dividend == std::numeric_limits<int32_t>::min() && divisor == -1) {
        throw EIntOverflow("Integer overflow");
      }
      SetTokenInteger(Result, dividend % divisor);
    }
    return;
  }
  if (floating && bcd) {
    // A float against a BCD amount: computed in floating point.
    const double amountScale = static_cast<double>(kScale);
    // f is the float and amount the BCD operand, whichever side each came from. Sums and products
    // do not care, but subtraction must look at the sides again.
    const double f = l == kTypeFloat ? FloatOf(Left) : FloatOf(Right);
    const double amount = static_cast<double>(TokenCurrency(l == kTypeBcd ? Left : Right).Raw());
    double value = 0;
    switch (Code) {
      case kOpAdd:
        value = (f * amountScale + amount) / amountScale;
        break;
      case kOpSubtract:
        value = l == kTypeFloat ? (f * amountScale - amount) / amountScale
                                : (amount - f * amountScale) / amountScale;
        break;
      case kOpMultiply:
        // The amount carries the scale once, so one division removes it: 15000 * 2 / 10000 is 3.
        value = amount * f / amountScale;
        break;
      case kOpDivide:
        value = FloatOf(Left) / FloatOf(Right);
        break;
      default:
        return;
    }
    SetTokenFloat(Result, CheckedFloat(value));
    return;
  }
  // Division always comes here, even for two integers, which therefore give a float: 7 / 2 is 3.5.
  if (floating || Code == kOpDivide) {
    if (bcd) {
      // Division with a BCD and an integer or two BCDs: a BCD quotient.
      const __int128 left =
          l == kTypeBcd ? __int128{TokenCurrency(Left).Raw()} : __int128{TokenInteger(Left)};
      const __int128 right =
          r == kTypeBcd ? __int128{TokenCurrency(Right).Raw()} : __int128{TokenInteger(Right)};
      int64_t amount = 0;
      if (l == kTypeBcd && r == kTypeBcd) {
        // The two scales cancel in the quotient, so the dividend is scaled once more: 1.5 / 0.5 is
        // 15000 * 10000 / 5000 = 30000, which is 3.
        amount = RoundedQuotient(left * kScale, right);
      } else if (l == kTypeBcd) {
        // The scale of the dividend is already that of the result: 1.5 / 2 is 15000 / 2 = 7500,
        // which is 0.75.
        amount = RoundedQuotient(left, right);
      } else {
        // The divisor carries a scale that the integer lacks, so one factor offsets it and the
        // other scales the result: 3 / 1.5 is 3 * 10000 * 10000 / 15000 = 20000, which is 2.
        amount = RoundedQuotient(left * kScale * kScale, right);
      }
      SetTokenBcd(Result, Currency::FromRaw(amount), BcdScale(Left, Right));
      return;
    }
    const double a = FloatOf(Left);
    const double b = FloatOf(Right);
    double value = 0;
    switch (Code) {
      case kOpAdd:
        value = a + b;
        break;
      case kOpSubtract:
        value = a - b;
        break;
      case kOpMultiply:
        value = a * b;
        break;
      case kOpDivide:
        value = a / b;
        break;
      default:
        return;
    }
    SetTokenFloat(Result, CheckedFloat(value));
    return;
  }
  // Only +, - and * of a BCD with a BCD or an integer are left here, and they are computed exactly
  // in raw units.
  if (bcd) {
    __int128 amount = 0;
    switch (Code) {
      case kOpAdd:
        amount = AmountOf(Left) + AmountOf(Right);
        break;
      case kOpSubtract:
        amount = AmountOf(Left) - AmountOf(Right);
        break;
      case kOpMultiply:
        if (l == kTypeBcd && r == kTypeBcd) {
          // The product of two raw amounts holds the scale twice, so one is divided out with
          // rounding: 1.5 * 2.5 is 15000 * 25000 / 10000 = 37500, which is 3.75.
          amount = RoundedQuotient(AmountOf(Left) * AmountOf(Right), kScale);
        } else {
          // The integer stays unscaled, so the product is already in raw units: 15000 * 3 = 45000
          // is 4.5.
          amount = l == kTypeBcd ? AmountOf(Left) * TokenInteger(Right)
                                 : AmountOf(Right) * TokenInteger(Left);
        }
        break;
      default:
        return;
    }
    // The range is checked before the amount is narrowed and stored.
    SetTokenBcd(Result, Currency::FromRaw(CheckedAmount(amount)), BcdScale(Left, Right));
    return;
  }
  // One large operand is enough for 64-bit arithmetic, and the result is then stored as a large
  // integer.
  if (l == kTypeLargeInt || r == kTypeLargeInt) {
    const int64_t a = TokenInteger(Left);
    const int64_t b = TokenInteger(Right);
    switch (Code) {
      case kOpAdd:
        SetTokenLargeInt(Result, CheckedAdd(a, b));
        break;
      case kOpSubtract:
        SetTokenLargeInt(Result, CheckedSub(a, b));
        break;
      case kOpMultiply:
        SetTokenLargeInt(Result, CheckedMul(a, b));
        break;
      default:
        break;
    }
    return;
  }
  // Smaller integers are computed and checked in 32 bits; a result beyond that range is not
  // widened to 64 bits.
  if (IsShortIntType(l) && IsShortIntType(r)) {
    const auto a = static_cast<int32_t>(TokenInteger(Left));
    const auto b = static_cast<int32_t>(TokenInteger(Right));
    switch (Code) {
      case kOpAdd:
        SetTokenInteger(Result, CheckedAdd(a, b));
        break;
      case kOpSubtract:
        SetTokenInteger(Result, CheckedSub(a, b));
        break;
      case kOpMultiply:
        SetTokenInteger(Result, CheckedMul(a, b));
        break;
      default:
        break;
    }
  }
}

void EvaluateArithmetic(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                        TExpToken& Result) {
  const bool texts = IsTextType(Left.DataType) && IsTextType(Right.DataType);
  // Comes before the NULL test, because joining texts treats a NULL as empty while other
  // arithmetic turns it into NULL.
  if (Code == kOpAdd && texts) {
    Concatenate(Left, Right, Result);
    return;
  }
  if (!texts && (Left.IsNull || Right.IsNull)) {
    SetTokenNull(Result);
    return;
  }
  // Date arithmetic is tried first because its operands are not numbers, and
  // EvaluateNumberArithmetic would drop them without a result.
  if ((Code == kOpAdd || Code == kOpSubtract) &&
      EvaluateDateTimeArithmetic(Code, Left, Right, Result)) {
    return;
  }
  EvaluateNumberArithmetic(Code, Left, Right, Result);
}

}  // namespace

void EvaluateBinaryOperator(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                            uint32_t LocaleId, TExpToken& Result) {
  TBooleanResult normalized(Result);
  switch (Code) {
    case kOpEqual:
    case kOpNotEqual:
    case kOpGreater:
    case kOpLess:
    case kOpGreaterEqual:
    case kOpLessEqual:
      // With no outcome, the types cannot be compared and the result keeps the value it arrived
      // with.
      if (const std::optional<bool> holds = Comparison(Code, Left, Right, LocaleId)) {
        SetTokenBoolean(Result, *holds);
      }
      break;
    case kOpAnd:
      // Both operands were evaluated before the call, so stopping after the left one saves only a
      // read.
      SetTokenBoolean(Result, TokenBoolean(Left) != 0 && TokenBoolean(Right) != 0);
      break;
    case kOpOr:
      SetTokenBoolean(Result, TokenBoolean(Left) != 0 || TokenBoolean(Right) != 0);
      break;
    case kOpAdd:
    case kOpSubtract:
    case kOpMultiply:
    case kOpDivide:
    case kOpMod:
      EvaluateArithmetic(Code, Left, Right, Result);
      break;
    default:
      break;
  }
}

void EvaluateUnaryOperator(uint8_t Code, const TExpToken& Operand, TExpToken& Result) {
  TBooleanResult normalized(Result);
  // Handled ahead of the NULL test, which belongs to the signs only: NOT always writes true or
  // false.
  if (Code == kOpNot) {
    SetTokenBoolean(Result, TokenBoolean(Operand) == 0);
    return;
  }
  if (Code != kOpNegate && Code != kOpPlus) return;
  if (Operand.IsNull) {
    SetTokenNull(Result);
    return;
  }
  const bool negate = Code == kOpNegate;
  switch (Operand.DataType) {
    case kTypeDate:
    case kTypeTime:
    case kTypeInteger:
      // The most negative 32-bit value has no positive counterpart, so its negation goes through
      // the checked form.
      SetTokenInteger(Result, negate ? CheckedNeg(Int32Of(Operand)) : Int32Of(Operand));
      break;
    case kTypeSmallInt: {
      const auto value = ReadLE<int16_t>(Operand.Value());
      // Written as two bytes to match the small integer type; the negation is checked in that
      // width.
      WriteLE<int16_t>(Result.Value(), negate ? CheckedNeg(value) : value);
      break;
    }
    case kTypeWord:
      if (negate) {
        // The negation of a word is an integer.
        Result.DataType = kTypeInteger;
        Result.SetDataSize(4);
        SetTokenInteger(Result, -static_cast<int32_t>(ReadLE<uint16_t>(Operand.Value())));
      } else {
        WriteLE<uint16_t>(Result.Value(), ReadLE<uint16_t>(Operand.Value()));
      }
      break;
    case kTypeLargeInt: {
      const int64_t value = TokenInteger(Operand);
      SetTokenLargeInt(Result, negate ? CheckedNeg(value) : value);
      break;
    }
    case kTypeFloat:
    case kTypeTimestamp: {
      const double value = FloatOf(Operand);
      SetTokenFloat(Result, negate ? -value : value);
      break;
    }
    case kTypeBcd: {
      const Currency amount = TokenCurrency(Operand);
      // The operand's scale goes along, so the sign change keeps its number of decimals.
      SetTokenBcd(Result, negate ? -amount : amount, Operand.Scale);
      break;
    }
    default:
      break;
  }
}

void EvaluatePrefixCompare(uint8_t Code, int32_t PrefixLength, bool CaseInsensitive,
                           uint32_t LocaleId, TExpToken& Result, const TExpToken& Right,
                           const TExpToken& Left) {
  // Right comes before Left in the parameter list, so check the order when adding a call. For
  // codes other than = and <> only the boolean tidying takes place.
  TBooleanResult normalized(Result);
  if (Code != kOpEqual && Code != kOpNotEqual) return;
  bool equal = false;
  // The same NULL and untyped rules as in Comparison, so that both ways of testing equality agree.
  if (Left.IsNull || Right.IsNull) {
    equal = Left.IsNull && Right.IsNull;
  } else if (Left.DataType == kTypeUnknown || Right.DataType == kTypeUnknown) {
    equal = false;
  } else if (IsTextType(Left.DataType) && IsTextType(Right.DataType)) {
    std::string leftScratch, rightScratch;
    // A length of 0 or less becomes 0, the value that the plain text comparison passes for no
    // limit.
    const size_t length = PrefixLength > 0 ? static_cast<size_t>(PrefixLength) : 0;
    equal = LocaleCompare(LocaleId, TerminatedText(Left, leftScratch),
                          TerminatedText(Right, rightScratch), CaseInsensitive, length) == 0;
  } else {
    // Only texts have a prefix; other pairs leave the result's value alone.
    return;
  }
  SetTokenBoolean(Result, Code == kOpEqual ? equal : !equal);
}

bool ComparisonHolds(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                     uint32_t LocaleId) {
  // A pair that cannot be compared counts as not holding, even for <>. Callers that must tell this
  // apart from false use ComparisonOutcome.
  return IsComparisonCode(Code) && Comparison(Code, Left, Right, LocaleId).value_or(false);
}

std::optional<bool> ComparisonOutcome(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                                      uint32_t LocaleId) {
  // Nothing is returned both for a code that is not a comparison and for operands that cannot be
  // compared.
  if (!IsComparisonCode(Code)) return std::nullopt;
  return Comparison(Code, Left, Right, LocaleId);
}

}  // namespace tablestore
