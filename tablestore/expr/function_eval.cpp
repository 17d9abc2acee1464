/*
 * Computes the built-in functions of an expression. An evaluator receives a TFunctionCall, fetches
 * the arguments it needs, which evaluates their subtrees at that moment, and writes the value into
 * Call.Result. The branches on a result's type and size here depend on what the result already
 * carries, so typing has to come first. Functions of the same shape share a helper that handles
 * NULL and takes the differing step as a function pointer or a flag. CAST and the choosing
 * functions all end in CastValue, which brings a value of one type into the type of the result.
 */
#include "tablestore/expr/function_eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/checked_int.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/threads.h"
#include "tablestore/expr/custom_function_call.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/operator_eval.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

// For arguments a function cannot do without: a tree that lacks one raises here, so callers may
// use the reference unchecked. The node comes back unevaluated.
const TExpToken& TFunctionCall::ArgumentNode(int32_t Index) const {
  const TExpToken* argument = Node.GetArgument(Index);
  if (argument == nullptr) RaiseInvalidExpressionTree();
  return *argument;
}

// A nullptr means that the argument was not written at all. That differs from an argument that was
// written and evaluated to NULL, which comes back as a token with IsNull set.
TPoolToken TFunctionCall::OptionalArgument(int32_t Index) {
  const TExpToken* argument = Node.GetArgument(Index);
  return argument != nullptr ? Evaluate(*argument) : nullptr;
}

namespace {

// The truth of a condition value: a boolean's word, an integer's value.
bool TruthOf(const TExpToken& Value) {
  // NULL counts as false, so a NULL condition in IF selects the alternative for false.
  if (Value.IsNull) return false;
  return IsIntType(Value.DataType) ? TokenInteger(Value) != 0 : TokenBoolean(Value) != 0;
}

// A text result; an empty one is NULL.
void SetText(TExpToken& Result, std::string_view Text) {
  if (Text.empty()) {
    SetTokenNull(Result);
    return;
  }
  Result.IsNull = 0;
  SetTokenText(Result, Text);
}

// The text of a value; a NULL one is empty.
std::string_view TextOf(const TExpToken& Value) {
  // The result is a view, not a copy, so a caller must keep the token alive while using it. The
  // callers that hold on to a view keep the TPoolToken in a local variable for that reason.
  return Value.IsNull ? std::string_view() : TokenText(Value);
}

int32_t IntegerArgument(const TExpToken& Value) {
  return IntegerValueOf(Value.DataType, Value.Value());
}

void ChangeCase(TFunctionCall& Call, void (*Map)(uint32_t LocaleId, char* Text)) {
  TPoolToken text = Call.Argument(0);
  Call.Result.Assign(*text);
  std::string value(TokenText(*text));
  // Map works in place on a private copy, which leaves the argument's buffer untouched. It has to
  // keep the text's length, because the size of value is not taken again afterwards.
  Map(Call.Context.LocaleId, value.data());
  SetTokenText(Call.Result, value);
}

// The trim character is the first character of the constant as written; it is not evaluated.
void Trim(TFunctionCall& Call, void (*Cut)(char* Text, char Character)) {
  const char character = static_cast<char>(Call.ArgumentNode(0).Value()[0]);
  TPoolToken text = Call.Argument(1);
  std::string value(TextOf(*text));
  Cut(value.data(), character);
  // Cut shortens the text inside the buffer, while the std::string keeps its old size. Going
  // through c_str() takes the length up to the new terminator instead, and a text trimmed down to
  // nothing becomes NULL in SetText.
  SetText(Call.Result, std::string_view(value.c_str()));
}

// Limits the count to the range from 0 to the text's length, so substr never starts outside the
// text. RIGHT of "ABCDE" with 2 takes 2 characters from offset 5 - 2 = 3, "DE", in a result of
// size 3 with the terminator. A count of 0 or less leaves an empty text, which SetText turns into
// NULL.
void LeftOrRight(TFunctionCall& Call, bool Left) {
  TPoolToken text = Call.Argument(0);
  TPoolToken count = Call.Argument(1);
  const std::string_view value = TextOf(*text);
  const int64_t n = std::max<int64_t>(IntegerArgument(*count), 0);
  // Never longer than the text it is taken from, so never too large.
  const auto taken = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(value.size())));
  Call.Result.SetDataSize(static_cast<int32_t>(taken + 1));
  SetText(Call.Result, Left ? value.substr(0, taken) : value.substr(value.size() - taken));
}

void Search(TFunctionCall& Call, int32_t (*Find)(const char* Sought, const char* Text)) {
  TPoolToken sought = Call.Argument(0);
  TPoolToken text = Call.Argument(1);
  // A NULL on either side gives 0, the same integer a search without a match would be expected to
  // give, and not NULL.
  if (text->IsNull || sought->IsNull) {
    SetTokenInteger(Call.Result, 0);
    return;
  }
  const std::string subText(TokenText(*sought));
  const std::string value(TokenText(*text));
  SetTokenInteger(Call.Result, Find(subText.c_str(), value.c_str()));
}

void RoundOrTruncate(TFunctionCall& Call, bool Round) {
  TPoolToken value = Call.Argument(0);
  TExpToken& result = Call.Result;
  if (value->IsNull) {
    SetTokenNull(result);
    return;
  }
  int32_t decimals = 0;
  if (TPoolToken decimalsValue = Call.OptionalArgument(1)) {
    decimals = IntegerArgument(*decimalsValue) & 0xFF;
  }
  switch (value->DataType) {
    case kTypeFloat: {
      const double number = ReadLE<double>(value->Value());
      SetTokenFloat(
          result, Round ? RoundToDecimals(number, decimals) : TruncateToDecimals(number, decimals));
      break;
    }
    case kTypeBcd: {
      const Currency amount = TokenCurrency(*value);
      // Rounding stores the amount with the scale declared for the result, while truncating keeps
      // the scale of the argument.
      SetTokenBcd(result,
                  Round ? RoundCurrency(amount, decimals) : TruncateCurrency(amount, decimals),
                  Round ? result.Scale : value->Scale);
      break;
    }
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeInteger:
    case kTypeLargeInt:
      // A whole number has no decimals to cut, so its bytes are copied as they are and the
      // decimals argument has no effect. The copy takes the width of the argument's type (8, 4 or
      // 2 bytes), so the result must have an integer type of that same width.
      std::memcpy(result.Value(), value->Value(),
                  value->DataType == kTypeLargeInt  ? 8
                  : value->DataType == kTypeInteger ? 4
                                                    : 2);
      break;
    default:
      break;
  }
}

void WholeNumber(TFunctionCall& Call, double (*Round)(double X)) {
  TPoolToken value = Call.Argument(0);
  if (value->IsNull) {
    SetTokenNull(Call.Result);
    return;
  }
  // Any numeric type goes through double, Round moves it to a whole number, and Trunc then only
  // changes the representation. CEILING of -1.5 becomes -1.0 and then -1; FLOOR of it gives -2.
  SetTokenLargeInt(Call.Result, Trunc(Round(FloatValueOf(value->DataType, value->Value()))));
}

// Runs Compute with the two numeric values, unless either argument is NULL.
void TwoNumbers(TFunctionCall& Call, double (*Compute)(double A, double B)) {
  TPoolToken first = Call.Argument(0);
  TPoolToken second = Call.Argument(1);
  if (first->IsNull || second->IsNull) {
    SetTokenNull(Call.Result);
    return;
  }
  SetTokenFloat(Call.Result, Compute(FloatValueOf(first->DataType, first->Value()),
                                     FloatValueOf(second->DataType, second->Value())));
}

void TextSearchOrOccurs(TFunctionCall& Call, bool Search) {
  TPoolToken words = Call.Argument(0);
  TPoolToken column = Call.Argument(1);
  // The evaluated column token must still carry its source link, field number and column name,
  // because the search is done by the cursor of the table the column comes from. Without a cursor
  // the answer is false or 0, not NULL.
  IExprCursor* cursor =
      column->SourceLink != nullptr ? column->SourceLink->LinkedCursor() : nullptr;
  if (cursor == nullptr) {
    if (Search) {
      SetTokenBoolean(Call.Result, false);
    } else {
      SetTokenInteger(Call.Result, 0);
    }
    return;
  }
  const std::string text(TextOf(*column));
  const std::string sought(TextOf(*words));
  // The lengths do not count the terminator. A NULL column or NULL words arrive at the cursor as
  // an empty text of length 0.
  const auto textLength = static_cast<int32_t>(text.size());
  const auto soughtLength = static_cast<int32_t>(sought.size());
  if (Search) {
    SetTokenBoolean(Call.Result, cursor->TextSearch(column->FieldNo, column->ColumnName, textLength,
                                                    text.c_str(), soughtLength, sought.c_str()));
  } else {
    SetTokenInteger(Call.Result, cursor->TextOccurs(column->FieldNo, column->ColumnName, textLength,
                                                    text.c_str(), soughtLength, sought.c_str()));
  }
}

}  // namespace

// ---- Text functions ----

void EvaluateUpper(TFunctionCall& Call) {
  ChangeCase(Call, LocaleUpperCase);
}

void EvaluateLower(TFunctionCall& Call) {
  ChangeCase(Call, LocaleLowerCase);
}

void EvaluateSubstring(TFunctionCall& Call) {
  TPoolToken text = Call.Argument(0);
  TPoolToken start = Call.Argument(1);
  const std::string_view value = TextOf(*text);
  // A start below 1 is moved to 1 without shortening the length: start 0 with length 3 gives the
  // first three characters. Without a length the rest of the text is taken: for "ABCDE" from 3
  // that is 5 - 3 + 1 = 3 characters, "CDE".
  const int64_t first = std::max<int64_t>(IntegerArgument(*start), 1);
  int64_t length = static_cast<int64_t>(value.size()) - first + 1;
  if (TPoolToken lengthValue = Call.OptionalArgument(2)) length = IntegerArgument(*lengthValue);
  // Must come before the cast to size_t below, where a negative length would turn into a huge one
  // and select the whole rest of the text.
  length = std::max<int64_t>(length, 0);
  // substr throws when its offset lies beyond the end, so a start after the last character ends
  // here with NULL. An empty or NULL text also takes this way, since the start is at least 1.
  if (first > static_cast<int64_t>(value.size())) {
    SetText(Call.Result, std::string_view());
    return;
  }
  SetText(Call.Result, value.substr(static_cast<size_t>(first - 1), static_cast<size_t>(length)));
}

void EvaluateReplace(TFunctionCall& Call) {
  // The arguments stand in the order sought text, replacement, subject, and are evaluated from the
  // last to the first.
  TPoolToken text = Call.Argument(2);
  TPoolToken replacement = Call.Argument(1);
  TPoolToken search = Call.Argument(0);
  const std::string subject(TextOf(*text));
  const std::string sought(TextOf(*search));
  const std::string with(TextOf(*replacement));
  // With nothing to seek, or a replacement equal to the sought text, the subject is already the
  // result.
  if (sought.empty() || sought == with) {
    SetText(Call.Result, subject);
    return;
  }
  const int64_t occurrences = PCharOccurs(sought.c_str(), subject.c_str());
  // The exact length is worked out before replacing, because PCharReplace gets no size for its
  // target. Replacing "-" by "--" in "A-B-C" gives 5 + 2 * (2 - 1) = 7 characters and a size of 8
  // with the terminator. The sum is kept in 64 bits until CheckedResultSize has seen it.
  const int64_t length =
      static_cast<int64_t>(subject.size()) +
      occurrences * (static_cast<int64_t>(with.size()) - static_cast<int64_t>(sought.size()));
  const int32_t size = CheckedResultSize(length + 1, "REPLACE");
  Call.Result.SetDataSize(size);
  std::vector<char> target(static_cast<size_t>(size), 0);
  PCharReplace(sought.c_str(), with.c_str(), subject.c_str(), target.data());
  SetText(Call.Result, std::string_view(target.data(), strnlen(target.data(), target.size())));
}

void EvaluatePosition(TFunctionCall& Call) {
  Search(Call, PCharPos);
}

void EvaluateOccurs(TFunctionCall& Call) {
  Search(Call, PCharOccurs);
}

void EvaluateTrimLeading(TFunctionCall& Call) {
  Trim(Call, TrimCharLeft);
}

void EvaluateTrimTrailing(TFunctionCall& Call) {
  Trim(Call, TrimCharRight);
}

void EvaluateTrimBoth(TFunctionCall& Call) {
  Trim(Call, TrimCharBoth);
}

void EvaluateLength(TFunctionCall& Call) {
  TPoolToken text = Call.Argument(0);
  // A NULL text has length 0 here, not NULL, because TextOf makes it empty.
  SetTokenInteger(Call.Result, static_cast<int32_t>(TextOf(*text).size()));
}

void EvaluateLeft(TFunctionCall& Call) {
  LeftOrRight(Call, true);
}

void EvaluateRight(TFunctionCall& Call) {
  LeftOrRight(Call, false);
}

void EvaluateRepeat(TFunctionCall& Call) {
  TPoolToken text = Call.Argument(0);
  TPoolToken count = Call.Argument(1);
  const int64_t n = std::max<int64_t>(IntegerArgument(*count), 0);
  const int64_t unit = std::max<int64_t>(int64_t{text->DataSize()} - 1, 0);
  // Takes no more of the text than its data size allows without the terminator. REPEAT of "AB" by
  // 3 then needs 3 * 2 + 1 = 7 bytes.
  const std::string_view value = TextOf(*text).substr(0, static_cast<size_t>(unit));
  // Sized to the text it really holds, not to the text's declared size times the count.
  Call.Result.SetDataSize(CheckedResultSize(n * static_cast<int64_t>(value.size()) + 1, "REPEAT"));
  std::string repeated;
  repeated.reserve(static_cast<size_t>(n) * value.size());
  // The test for an empty value ends the loop at once; otherwise a large count would run through
  // all its rounds without adding anything.
  for (int64_t i = 0; i < n && !value.empty(); ++i) repeated.append(value);
  SetText(Call.Result, repeated);
}

void EvaluateConcat(TFunctionCall& Call) {
  TPoolToken first = Call.Argument(0);
  TPoolToken second = Call.Argument(1);
  // The size has to be set before the operator writes the joined text into the result. The joining
  // itself is left to the + operator, so CONCAT and + follow the same rules.
  Call.Result.SetDataSize(CheckedResultSize(ConcatenationSize(*first, *second), "CONCAT"));
  Call.Result.Scale = 0;
  EvaluateBinaryOperator(kOpAdd, *first, *second, Call.Context.LocaleId, Call.Result);
}

// ---- Conversions and choices ----

void EvaluateCast(TFunctionCall& Call) {
  // The temporary token lives until the end of this statement, so the reference stays valid for
  // the whole of CastValue.
  CastValue(Call.Result, *Call.Argument(0));
}

void EvaluateIf(TFunctionCall& Call) {
  const bool condition = TruthOf(*Call.Argument(0));
  // Only the chosen alternative is evaluated, so an error that the other one would raise does not
  // occur.
  CastValue(Call.Result, *Call.Argument(condition ? 1 : 2));
}

void EvaluateCoalesce(TFunctionCall& Call) {
  // Stops at the first value that is not NULL; the arguments after it are never evaluated.
  for (int32_t i = 0; i < Call.Node.ArgumentCount(); ++i) {
    TPoolToken value = Call.Argument(i);
    if (!value->IsNull) {
      CastValue(Call.Result, *value);
      return;
    }
  }
  SetTokenNull(Call.Result);
}

void EvaluateIfNull(TFunctionCall& Call) {
  // The first argument is only tested and never becomes the result. The second is taken when it is
  // NULL and the third when it is not, and only the one taken is evaluated.
  const bool null = Call.Argument(0)->IsNull != 0;
  CastValue(Call.Result, *Call.Argument(null ? 1 : 2));
}

// ---- Dates and millisecond counts ----

void EvaluateExtract(TFunctionCall& Call) {
  // The function node goes along because its code tells which part is wanted.
  ExtractDatePart(Call.Node, *Call.Argument(0), Call.Result);
}

void EvaluateMSecsPartWith(TFunctionCall& Call, int64_t (*Part)(int64_t MSecs)) {
  TPoolToken value = Call.Argument(0);
  if (value->IsNull) {
    SetTokenNull(Call.Result);
    return;
  }
  // The count is cut to whole milliseconds before Part splits it, so a fraction of a millisecond
  // has no influence. Part works in 64 bits, and Int32Result brings its answer down to the integer
  // result.
  SetTokenInteger(Call.Result,
                  Int32Result(Part(Trunc(FloatValueOf(value->DataType, value->Value())))));
}

// ---- Numbers ----

void EvaluateAbs(TFunctionCall& Call) {
  TPoolToken value = Call.Argument(0);
  TExpToken& result = Call.Result;
  if (value->IsNull) {
    SetTokenNull(result);
    return;
  }
  switch (value->DataType) {
    case kTypeSmallInt: {
      const auto number = ReadLE<int16_t>(value->Value());
      // The lowest value of a signed type has no positive counterpart (-32768 would need 32768),
      // so the integer cases negate through CheckedNeg and not with a plain minus. Each case
      // writes the width of the argument's type, which the result must share.
      WriteLE<int16_t>(result.Value(), number < 0 ? CheckedNeg(number) : number);
      break;
    }
    case kTypeInteger: {
      const auto number = ReadLE<int32_t>(value->Value());
      SetTokenInteger(result, number < 0 ? CheckedNeg(number) : number);
      break;
    }
    case kTypeLargeInt: {
      const int64_t number = TokenInteger(*value);
      SetTokenLargeInt(result, number < 0 ? CheckedNeg(number) : number);
      break;
    }
    case kTypeFloat:
      SetTokenFloat(result, std::fabs(ReadLE<double>(value->Value())));
      break;
    case kTypeBcd: {
      const Currency amount = TokenCurrency(*value);
      SetTokenBcd(result, amount.Raw() < 0 ? -amount : amount, value->Scale);
      break;
    }
    case kTypeWord:
      WriteLE<uint16_t>(result.Value(), ReadLE<uint16_t>(value->Value()));
      break;
    default:
      break;
  }
}

void EvaluateRound(TFunctionCall& Call) {
  RoundOrTruncate(Call, true);
}

void EvaluateTruncate(TFunctionCall& Call) {
  RoundOrTruncate(Call, false);
}

void EvaluateMod(TFunctionCall& Call) {
  TPoolToken dividend = Call.Argument(0);
  TPoolToken divisor = Call.Argument(1);
  EvaluateBinaryOperator(kOpMod, *dividend, *divisor, Call.Context.LocaleId, Call.Result);
}

void EvaluateCeiling(TFunctionCall& Call) {
  WholeNumber(Call, [](double X) { return std::ceil(X); });
}

void EvaluateFloor(TFunctionCall& Call) {
  WholeNumber(Call, [](double X) { return std::floor(X); });
}

void EvaluatePi(TFunctionCall& Call) {
  SetTokenFloat(Call.Result, std::numbers::pi);
}

void EvaluateRand(TFunctionCall& Call) {
  TPoolToken range = Call.OptionalArgument(0);
  // A missing range and a NULL range are treated alike. With a range, the whole number drawn is
  // stored as a float too, so the result has one type either way.
  if (range == nullptr || range->IsNull) {
    SetTokenFloat(Call.Result, Random());
  } else {
    SetTokenFloat(Call.Result, static_cast<double>(Random(IntegerArgument(*range))));
  }
}

void EvaluateSign(TFunctionCall& Call) {
  TPoolToken value = Call.Argument(0);
  if (value->IsNull) {
    SetTokenNull(Call.Result);
    return;
  }
  int32_t sign = 0;
  if (value->DataType == kTypeBcd) {
    // The sign of the raw scaled integer is the sign of the amount, so the scale does not matter.
    const int64_t raw = TokenCurrency(*value).Raw();
    sign = raw < 0 ? -1 : (raw > 0 ? 1 : 0);
  } else if (value->DataType == kTypeFloat) {
    const double number = ReadLE<double>(value->Value());
    // Negative zero and NaN fail both comparisons and give 0.
    sign = number < 0 ? -1 : (number > 0 ? 1 : 0);
  } else {
    const int64_t number = TokenInteger(*value);
    sign = number < 0 ? -1 : (number > 0 ? 1 : 0);
  }
  SetTokenInteger(Call.Result, sign);
}

void EvaluateAtan2(TFunctionCall& Call) {
  // The first argument is Y and the second X: ATAN2(1, 0) is half of pi, while ATAN2(0, 1) is 0.
  TwoNumbers(Call, [](double Y, double X) { return CheckedFloat(std::atan2(Y, X)); });
}

void EvaluatePower(TFunctionCall& Call) {
  TwoNumbers(Call, [](double Base, double Exponent) {
    // Tested first, so that 0 to the power of 0 is 1. A base of 0 with a negative exponent would
    // divide by zero and raises before pow could return infinity.
    if (Exponent == 0) return 1.0;
    if (Base == 0 && Exponent < 0) throw EZeroDivide("Floating point division by zero");
    return CheckedFloat(std::pow(Base, Exponent));
  });
}

// Runs a function of one number. Math is not called for NULL, so the functions below need no
// notion of it. Several of them do not check their range: ArcCosine(2) or SquareRoot(-1) returns
// NaN and Exponential(1000) infinity, and CheckedFloat is the step that receives such results.
void EvaluateNumberWith(TFunctionCall& Call, double (*Math)(double X)) {
  TPoolToken value = Call.Argument(0);
  if (value->IsNull) {
    SetTokenNull(Call.Result);
    return;
  }
  SetTokenFloat(Call.Result, CheckedFloat(Math(FloatValueOf(value->DataType, value->Value()))));
}

double ArcCosine(double X) {
  return std::acos(X);
}

double ArcSine(double X) {
  return std::asin(X);
}

double ArcTangent(double X) {
  return std::atan(X);
}

double Cosine(double X) {
  return std::cos(X);
}

double Cotangent(double X) {
  const double tangent = std::tan(X);
  if (tangent == 0) throw EZeroDivide("Floating point division by zero");
  return 1.0 / tangent;
}

double Degrees(double X) {
  return X * 180.0 / std::numbers::pi;
}

double Exponential(double X) {
  return std::exp(X);
}

double NaturalLogarithm(double X) {
  // Written as a negation so that NaN is refused together with zero and negative numbers; X <= 0
  // would let NaN through.
  if (!(X > 0)) throw EInvalidOp("Invalid floating point operation");
  return std::log(X);
}

double Logarithm10(double X) {
  if (!(X > 0)) throw EInvalidOp("Invalid floating point operation");
  return std::log10(X);
}

double Radians(double X) {
  return X * std::numbers::pi / 180.0;
}

double Sine(double X) {
  return std::sin(X);
}

double SquareRoot(double X) {
  return std::sqrt(X);
}

double Tangent(double X) {
  return std::tan(X);
}

// ---- The table ----

void EvaluateTextSearch(TFunctionCall& Call) {
  TextSearchOrOccurs(Call, true);
}

void EvaluateTextOccurs(TFunctionCall& Call) {
  TextSearchOrOccurs(Call, false);
}

void EvaluateLastAutoInc(TFunctionCall& Call) {
  // The link is on the function node itself, not on an argument. Without a link or a cursor the
  // result is 0.
  IExprSourceLink* link = Call.Node.SourceLink;
  IExprCursor* cursor = link != nullptr ? link->LinkedCursor() : nullptr;
  SetTokenInteger(Call.Result, cursor != nullptr ? cursor->GetLastRecordID() : 0);
}

void EvaluateCustom(TFunctionCall& Call) {
  const TEvaluationContext& context = Call.Context;
  // The arguments are not evaluated here: the whole node is handed over, together with the record
  // buffer, locale and callback needed to do so.
  CallCustomFunction(Call.Node, Call.Result, context.RecordBuffer, context.LocaleId,
                     context.Callback, context.CallbackData);
}

// ---- Values through a fixed type, and date parts ----

void CastValue(TExpToken& Result, const TExpToken& Value) {
  // Its destructor runs on every way out of CastValue, the NULL ones included, so a boolean result
  // always leaves with a normalized word whichever branch wrote it.
  struct TNormalize {
    TExpToken& result;
    ~TNormalize() {
      if (result.DataType == kTypeBoolean) {
        WriteLE<uint16_t>(result.Value(), NormalizeBoolean(ReadLE<uint16_t>(result.Value())));
      }
    }
  } normalize{Result};
  if (Value.IsNull) {
    SetTokenNull(Result);
    return;
  }
  Result.IsNull = 0;
  // Keeps a declared size from reading beyond the buffer the value really has.
  const int32_t valueSize = std::clamp(Value.DataSize(), 0, Value.ValueCapacity());
  if (Value.DataType == kTypeBlob || Result.DataType == kTypeBlob) {
    if (Result.DataType == kTypeString) {
      const int32_t size = Result.DataSize();
      if (size <= 0) return;
      std::memset(Result.Value(), 0, size);
      std::memcpy(Result.Value(), Value.Value(), std::min(valueSize, size));
      // The last byte is reserved for the terminator. With a result size of 11, a blob of 20 bytes
      // is copied up to 11 bytes and the eleventh is then overwritten, leaving 10 characters. A
      // shorter blob is followed by the zeros set before.
      Result.Value()[size - 1] = 0;
    } else {
      // When a blob is involved and the result is no string, the result takes the size of the
      // value and its bytes unconverted.
      Result.SetDataSize(valueSize);
      if (valueSize > 0) std::memcpy(Result.Value(), Value.Value(), valueSize);
    }
    return;
  }
  const int32_t resultSize = std::max(Result.DataSize(), 0);
  // ConvertFieldValue gets one buffer for both its input and its output, so the buffer must hold
  // the larger of the two, and at least kStringValueSize.
  std::vector<uint8_t> work(
      static_cast<size_t>(std::max({kStringValueSize, valueSize, resultSize})), 0);
  if (valueSize > 0) std::memcpy(work.data(), Value.Value(), valueSize);
  const bool converted =
      resultSize <= UINT16_MAX && valueSize <= UINT16_MAX &&
      ConvertFieldValue(Value.DataType, static_cast<uint16_t>(valueSize), Value.Scale, work,
                        Result.Scale, static_cast<uint16_t>(resultSize), Result.DataType);
  if (!converted) {
    SetTokenNull(Result);
    return;
  }
  if (resultSize > 0) {
    std::memcpy(Result.Value(), work.data(), resultSize);
    if (Result.DataType == kTypeString) Result.Value()[resultSize - 1] = 0;
  }
}

void ExtractDatePart(const TExpToken& Function, const TExpToken& Value, TExpToken& Result) {
  if (Value.IsNull) {
    SetTokenNull(Result);
    return;
  }
  bool hasDate = false;
  bool hasTime = false;
  TTimeStamp stamp;
  switch (Value.DataType) {
    case kTypeDate:
      stamp.Date = ReadLE<int32_t>(Value.Value());
      hasDate = true;
      break;
    case kTypeTime:
      stamp.Time = ReadLE<int32_t>(Value.Value());
      hasTime = true;
      break;
    case kTypeTimestamp:
      stamp = MSecsToTimeStamp(ReadLE<double>(Value.Value()));
      hasDate = hasTime = true;
      break;
    default:
      break;
  }
  // Stays 0 when the value lacks the wanted kind of part: the year of a time or the hour of a date
  // is 0, not NULL.
  int32_t part = 0;
  const uint8_t code = Function.Code;
  // A code not listed here is treated as a part of the time, and the default branches below stand
  // for the day of the year and the milliseconds. A new date part must be added both here and to
  // the switch, or it gets the result of another part.
  const bool datePart = code == kFnExtractYear || code == kFnExtractMonth ||
                        code == kFnExtractDay || code == kFnExtractWeek ||
                        code == kFnExtractDayOfWeek || code == kFnExtractDayOfYear;
  if (datePart && hasDate) {
    // The time is set to zero, so the date functions below work on a whole day.
    const TDateTime date = TimeStampToDateTime(TTimeStamp{0, stamp.Date});
    uint16_t year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);
    switch (code) {
      case kFnExtractYear:
        part = year;
        break;
      case kFnExtractMonth:
        part = month;
        break;
      case kFnExtractDay:
        part = day;
        break;
      case kFnExtractWeek:
        part = IsoWeekOfYear(date);
        break;
      case kFnExtractDayOfWeek:
        part = DayOfWeekMondayFirst(date);
        break;
      default:
        part = DayOfYear(date);
        break;
    }
  } else if (!datePart && hasTime) {
    const int64_t milliseconds = stamp.Time;
    switch (code) {
      case kFnExtractHour:
        part = static_cast<int32_t>(HoursFromMSecs(milliseconds));
        break;
      case kFnExtractMinute:
        part = static_cast<int32_t>(MinsFromMSecs(milliseconds));
        break;
      case kFnExtractSecond:
        part = static_cast<int32_t>(SecsFromMSecs(milliseconds));
        break;
      default:
        part = static_cast<int32_t>(MSecsFromMSecs(milliseconds));
        break;
    }
  }
  SetTokenInteger(Result, part);
}

}  // namespace tablestore
