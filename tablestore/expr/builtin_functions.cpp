/*
 * Holds the constant table that describes the built-in functions of expressions, and the lookup
 * from a function code to its row. Small compile-time helpers assemble each row from a parser
 * type, a list of argument checks, a result rule and an evaluator, so that rows of one family
 * differ only where the functions do. The first lookup builds an index of 256 pointers into the
 * table, and later lookups just read it. Nothing is evaluated or verified here: callers take a row
 * and apply its rules or call its evaluator themselves.
 */
#include "tablestore/expr/builtin_functions.h"

#include <algorithm>
#include <array>

#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/function_eval.h"
#include "tablestore/storage/engine_hooks.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

namespace {

using enum TArgumentCheck;

// The type and size a node gets from the parser, before any argument has been verified. Kept apart
// from TResultOf because the verified result may differ: UPPER is parsed as a string of size 0 and
// takes its size from argument 0 only through its kTextLike rule.
struct TParsed {
  uint8_t Type = kTypeUnknown;
  int32_t Size = 0;
};

// For functions whose type depends on their arguments or on a declaration, such as ABS, IF or
// CAST, so nothing useful can be said at parse time.
constexpr TParsed kUntyped{};
// Size 0 because the length of a text result is not known until the result rule has looked at the
// arguments.
constexpr TParsed kParsedText{kTypeString, 0};
constexpr TParsed kParsedInteger{kTypeInteger, 4};
constexpr TParsed kParsedFloat{kTypeFloat, 8};
constexpr TParsed kParsedLargeInt{kTypeLargeInt, 8};

// A result that ignores the arguments; From is 0 only to fill the field.
constexpr TResultOf Fixed(uint8_t Type, int32_t Size) {
  return {TResultRule::kFixed, Type, Size, 0};
}
// For rules that work the type out from arguments or a definition, so Type and Size stay unset. A
// rule that does read them, such as kFixedCondition or kSourceTable, must be written out in braces
// in its row, since this helper would drop its type.
constexpr TResultOf Rule(TResultRule Rule, int32_t From = 0) {
  return {Rule, kTypeUnknown, 0, From};
}
constexpr TResultOf kInteger = Fixed(kTypeInteger, 4);
constexpr TResultOf kFloat = Fixed(kTypeFloat, 8);
constexpr TResultOf kLargeInt = Fixed(kTypeLargeInt, 8);

// Parsed comes as one value, so a type cannot be given without its size, and is split into the
// row's two fields here.
constexpr TBuiltinFunction Row(uint8_t Code, const char* Name, int32_t MinArguments,
                               int32_t MaxArguments, TParsed Parsed, TArgumentChecks Checks,
                               TResultOf Result, TFunctionEvaluator Evaluate) {
  // Initialised by position: the order must match the fields of TBuiltinFunction. The two argument
  // counts share a type, so swapping them would compile without complaint.
  return {Code,        Name,   MinArguments, MaxArguments, Parsed.Type,
          Parsed.Size, Checks, Result,       Evaluate};
}

// A function of one number with a float result.
constexpr TBuiltinFunction FloatOfNumber(uint8_t Code, const char* Name,
                                         TFunctionEvaluator Evaluate) {
  // The node is an 8-byte float both before and after verification, whichever numeric type the
  // argument has.
  return Row(Code, Name, 1, 1, kParsedFloat, {{0, kNumeric}}, kFloat, Evaluate);
}

// EXTRACT with one date part, and the parts of a millisecond count.
constexpr TBuiltinFunction Extract(uint8_t Code, const char* Name) {
  // All the date parts share one evaluator, so within the row only the code and the name tell YEAR
  // from MONTH.
  return Row(Code, Name, 1, 1, kParsedInteger, {{0, kDateTime}}, kInteger, EvaluateExtract);
}
// Unlike Extract, the part is fixed by the evaluator passed in, one template instance for each
// part.
constexpr TBuiltinFunction MSecsPart(uint8_t Code, const char* Name, TFunctionEvaluator Evaluate) {
  return Row(Code, Name, 1, 1, kParsedInteger, {{0, kNumeric}}, kInteger, Evaluate);
}

// The aggregates' rows: their evaluation passes the argument's value on.
constexpr TBuiltinFunction Aggregate(uint8_t Code, const char* Name, TArgumentCheck Check,
                                     TResultOf Result) {
  // The null evaluator means a caller has to test Evaluate before calling through a row, even when
  // the lookup found one.
  return Row(Code, Name, 1, 1, kUntyped, {{0, Check}}, Result, nullptr);
}

constexpr TArgumentChecks kOneText{{0, kText}};
// For the TRIM functions the text that gives the result its type is argument 1, hence their From
// of 1, while CONCAT joins both.
constexpr TArgumentChecks kTwoTexts{{0, kText}, {1, kText}};
constexpr TArgumentChecks kTextAndCount{{0, kText}, {1, kIntegerType}};
// Argument 1 is checked twice, first as text and then as a column, so a column of another type
// fails on its type. These three checks fill TArgumentChecks to its capacity; a fourth would write
// past the array, which a constant expression rejects at compile time.
constexpr TArgumentChecks kTextAndColumn{{0, kText}, {1, kText}, {1, kColumn}};
constexpr TArgumentChecks kTwoNumbers{{0, kNumeric}, {1, kNumeric}};
// Shared by ROUND and TRUNCATE, which need one argument and accept two: with MinArguments 1,
// ROUND(x) gets only the numeric check, and ROUND(x, 2) also has its 2 checked as an integer type.
constexpr TArgumentChecks kNumberAndDecimals{{0, kNumeric}, {1, kIntegerType}};

// The place to add a function: lookup goes by each row's Code, not its position. Codes must be
// unique, because a second row with the same code would replace the first in the index while the
// span still listed both. COALESCE has INT32_MAX as its maximum, so MaxArguments is a limit to
// compare with, not a size to allocate.
constexpr TBuiltinFunction kBuiltinFunctions[] = {
    Aggregate(kFnSum, "SUM", kNumeric, Rule(TResultRule::kSum)),
    Aggregate(kFnRunSum, "RUNSUM", kNumeric, Rule(TResultRule::kSum)),
    Aggregate(kFnCount, "COUNT", kPresent, kInteger),
    Aggregate(kFnMin, "MIN", kScalar, Rule(TResultRule::kMinMax)),
    Aggregate(kFnMax, "MAX", kScalar, Rule(TResultRule::kMinMax)),
    Aggregate(kFnAvg, "AVG", kNumericOrDateTime, Rule(TResultRule::kAverage)),
    Aggregate(kFnStdDev, "STDDEV", kNumeric, kFloat),
    Row(kFnUpper, "UPPER", 1, 1, kParsedText, kOneText, Rule(TResultRule::kTextLike, 0),
        EvaluateUpper),
    Row(kFnLower, "LOWER", 1, 1, kParsedText, kOneText, Rule(TResultRule::kTextLike, 0),
        EvaluateLower),
    Row(kFnSubstring, "SUBSTRING", 2, 3, kParsedText,
        {{0, kText}, {1, kIntegerType}, {2, kIntegerType}}, Rule(TResultRule::kTextLike, 0),
        EvaluateSubstring),
    Row(kFnReplace, "REPLACE", 3, 3, kParsedText, {{0, kText}, {1, kText}, {2, kText}},
        Rule(TResultRule::kTextLike, 2), EvaluateReplace),
    Row(kFnPos, "POS", 2, 2, kParsedInteger, kTwoTexts, kInteger, EvaluatePosition),
    Row(kFnOccurs, "OCCURS", 2, 2, kParsedInteger, kTwoTexts, kInteger, EvaluateOccurs),
    Row(kFnTrimLeading, "TRIM LEADING", 2, 2, kParsedText, kTwoTexts,
        Rule(TResultRule::kTextLike, 1), EvaluateTrimLeading),
    Row(kFnTrimTrailing, "TRIM TRAILING", 2, 2, kParsedText, kTwoTexts,
        Rule(TResultRule::kTextLike, 1), EvaluateTrimTrailing),
    Row(kFnTrimBoth, "TRIM BOTH", 2, 2, kParsedText, kTwoTexts, Rule(TResultRule::kTextLike, 1),
        EvaluateTrimBoth),
    Row(kFnLength, "LENGTH", 1, 1, kParsedInteger, kOneText, kInteger, EvaluateLength),
    Row(kFnLeft, "LEFT", 2, 2, kParsedText, kTextAndCount, Rule(TResultRule::kTextLike, 0),
        EvaluateLeft),
    Row(kFnRight, "RIGHT", 2, 2, kParsedText, kTextAndCount, Rule(TResultRule::kTextLike, 0),
        EvaluateRight),
    Row(kFnRepeat, "REPEAT", 2, 2, kParsedText, kTextAndCount, Rule(TResultRule::kRepeat),
        EvaluateRepeat),
    Row(kFnConcat, "CONCAT", 2, 2, kParsedText, kTwoTexts, Rule(TResultRule::kConcatenation),
        EvaluateConcat),
    // Argument slots 1 and 2 hold the declared length (or precision) and scale, read by the
    // verifier's SetTypeSize; they are no values.
    Row(kFnCast, "CAST", 1, 3, kUntyped, {{0, kCastSource}}, Rule(TResultRule::kCast),
        EvaluateCast),
    Extract(kFnExtractYear, "EXTRACT YEAR"),
    Extract(kFnExtractMonth, "EXTRACT MONTH"),
    Extract(kFnExtractWeek, "EXTRACT WEEK"),
    Extract(kFnExtractDay, "EXTRACT DAY"),
    Extract(kFnExtractDayOfWeek, "EXTRACT DAYOFWEEK"),
    Extract(kFnExtractDayOfYear, "EXTRACT DAYOFYEAR"),
    Extract(kFnExtractHour, "EXTRACT HOUR"),
    Extract(kFnExtractMinute, "EXTRACT MINUTE"),
    Extract(kFnExtractSecond, "EXTRACT SECOND"),
    Extract(kFnExtractMSecond, "EXTRACT MSECOND"),
    MSecsPart(kFnYearsFromMSecs, "YEARSFROMMSECS", EvaluateMSecsPart<YearsFromMSecs>),
    MSecsPart(kFnDaysFromMSecs, "DAYSFROMMSECS", EvaluateMSecsPart<DaysFromMSecs>),
    MSecsPart(kFnHoursFromMSecs, "HOURSFROMMSECS", EvaluateMSecsPart<HoursFromMSecs>),
    MSecsPart(kFnMinsFromMSecs, "MINSFROMMSECS", EvaluateMSecsPart<MinsFromMSecs>),
    MSecsPart(kFnSecsFromMSecs, "SECSFROMMSECS", EvaluateMSecsPart<SecsFromMSecs>),
    MSecsPart(kFnMSecsFromMSecs, "MSECSFROMMSECS", EvaluateMSecsPart<MSecsFromMSecs>),
    // The alternatives are checked before the condition, as the verifier has always done.
    Row(kFnIf, "IF", 3, 3, kUntyped, {{1, kPresent}, {2, kPresent}, {0, kCondition}},
        Rule(TResultRule::kAlternatives, 1), EvaluateIf),
    Row(kFnCoalesce, "COALESCE", 1, kAnyArgumentCount, kUntyped, {{0, kPresent}},
        Rule(TResultRule::kAlternatives, 0), EvaluateCoalesce),
    Row(kFnIfNull, "IFNULL", 3, 3, kUntyped, {{0, kPresent}, {1, kPresent}, {2, kPresent}},
        Rule(TResultRule::kAlternatives, 1), EvaluateIfNull),
    Row(kFnAbs, "ABS", 1, 1, kUntyped, {{0, kNumeric}}, Rule(TResultRule::kLikeArgument, 0),
        EvaluateAbs),
    Row(kFnRound, "ROUND", 1, 2, kUntyped, kNumberAndDecimals, Rule(TResultRule::kLikeArgument, 0),
        EvaluateRound),
    Row(kOpMod, "MOD", 2, 2, kUntyped, {{0, kIntegerType}, {1, kIntegerType}},
        Rule(TResultRule::kWiderInteger), EvaluateMod),
    FloatOfNumber(kFnAcos, "ACOS", EvaluateNumber<ArcCosine>),
    FloatOfNumber(kFnAsin, "ASIN", EvaluateNumber<ArcSine>),
    FloatOfNumber(kFnAtan, "ATAN", EvaluateNumber<ArcTangent>),
    Row(kFnAtan2, "ATAN2", 2, 2, kParsedFloat, kTwoNumbers, kFloat, EvaluateAtan2),
    Row(kFnCeiling, "CEILING", 1, 1, kParsedLargeInt, {{0, kNumeric}}, kLargeInt, EvaluateCeiling),
    FloatOfNumber(kFnCos, "COS", EvaluateNumber<Cosine>),
    FloatOfNumber(kFnCot, "COT", EvaluateNumber<Cotangent>),
    FloatOfNumber(kFnDegrees, "DEGREES", EvaluateNumber<Degrees>),
    FloatOfNumber(kFnExp, "EXP", EvaluateNumber<Exponential>),
    Row(kFnFloor, "FLOOR", 1, 1, kParsedLargeInt, {{0, kNumeric}}, kLargeInt, EvaluateFloor),
    FloatOfNumber(kFnLog, "LOG", EvaluateNumber<NaturalLogarithm>),
    FloatOfNumber(kFnLog10, "LOG10", EvaluateNumber<Logarithm10>),
    Row(kFnPi, "PI", 0, 0, kParsedFloat, {}, kFloat, EvaluatePi),
    Row(kFnPower, "POWER", 2, 2, kParsedFloat, kTwoNumbers, kFloat, EvaluatePower),
    FloatOfNumber(kFnRadians, "RADIANS", EvaluateNumber<Radians>),
    Row(kFnRand, "RAND", 0, 1, kParsedFloat, {{0, kIntegerType}}, kFloat, EvaluateRand),
    Row(kFnSign, "SIGN", 1, 1, kParsedInteger, {{0, kNumeric}}, kInteger, EvaluateSign),
    FloatOfNumber(kFnSin, "SIN", EvaluateNumber<Sine>),
    FloatOfNumber(kFnSqrt, "SQRT", EvaluateNumber<SquareRoot>),
    FloatOfNumber(kFnTan, "TAN", EvaluateNumber<Tangent>),
    Row(kFnTruncate, "TRUNCATE", 1, 2, kUntyped, kNumberAndDecimals,
        Rule(TResultRule::kLikeArgument, 0), EvaluateTruncate),
    Row(kFnTextSearch, "TEXTSEARCH", 2, 2, {kTypeBoolean, 2}, kTextAndColumn,
        {TResultRule::kFixedCondition, kTypeBoolean, 2, 0}, EvaluateTextSearch),
    Row(kFnTextOccurs, "TEXTOCCURS", 2, 2, {kTypeWord, 0}, kTextAndColumn, kInteger,
        EvaluateTextOccurs),
    Row(kFnLastAutoInc, "LASTAUTOINC", 1, 1, kParsedInteger, {{0, kText}, {0, kConstant}},
        {TResultRule::kSourceTable, kTypeInteger, 4, 0}, EvaluateLastAutoInc),
    Row(kFnIdentCurrent, "IDENT_CURRENT", 1, 1, kParsedInteger, {{0, kText}, {0, kConstant}},
        {TResultRule::kSourceTable, kTypeInteger, 4, 0}, EvaluateLastAutoInc),
    // The parser types the node from the engine's definition and reads as many arguments as it
    // declares parameters.
    Row(kFnCustom, "", 0, kMaxCustomFunctionParams, kUntyped, {}, Rule(TResultRule::kCustom),
        EvaluateCustom),
};

// The rows by code, built once.
const std::array<const TBuiltinFunction*, 256>& RowsByCode() {
  // Initialisation of a local static runs once even when several threads arrive together, and the
  // array is const afterwards, so readers need no lock.
  static const std::array<const TBuiltinFunction*, 256> rows = [] {
    // The braces set every entry to null, which is what a code without a row answers.
    std::array<const TBuiltinFunction*, 256> byCode{};
    // The loop variable must stay a reference: the index keeps its address, and a copy would be
    // gone after each pass. The table itself lives as long as the program, so the pointers stay
    // valid.
    for (const TBuiltinFunction& row : kBuiltinFunctions) byCode[row.Code] = &row;
    return byCode;
  }();
  return rows;
}

}  // namespace

const TBuiltinFunction* FindBuiltinFunction(uint8_t Code) {
  // A uint8_t is at most 255 and the array has 256 entries, so no code can index outside it and no
  // range check is needed.
  return RowsByCode()[Code];
}

// The span views the table itself, so it stays valid for the whole run. Code that walks it also
// meets the aggregates, whose Evaluate is null, and the custom function row, whose name is empty.
std::span<const TBuiltinFunction> BuiltinFunctions() {
  return kBuiltinFunctions;
}

}  // namespace tablestore
