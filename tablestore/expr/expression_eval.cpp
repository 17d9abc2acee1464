#include "tablestore/expr/expression_eval.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/rtl/checked_int.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/threads.h"
#include "tablestore/expr/custom_function_call.h"
#include "tablestore/expr/engine_link.h"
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

namespace {

// The truth of a condition value: a boolean's word, an integer's value.
bool TruthOf(const TExpToken& Value) {
  if (Value.IsNull) return false;
  return IsIntType(Value.DataType) ? TokenInteger(Value) != 0 : TokenBoolean(Value) != 0;
}

void SetText(TExpToken& Result, std::string_view Text) {
  if (Text.empty()) {
    SetTokenNull(Result);
    return;
  }
  Result.IsNull = 0;
  SetTokenText(Result, Text);
}

int32_t IntegerArgument(const TExpToken& Value) {
  return IntegerValueOf(Value.DataType, Value.Value());
}

class TEvaluator {
 public:
  TEvaluator(const void* RecordBuffer, void* CallbackData, TColumnCallback Callback,
             uint32_t LocaleId)
      : record_(RecordBuffer), data_(CallbackData), callback_(Callback), locale_(LocaleId) {}

  TPoolToken Evaluate(const TExpToken* Node) {
    if (Node == nullptr) RaiseInvalidExpressionTree();
    switch (Node->Kind) {
      case kKindBinary:
        if (Node->Code == kOpAnd || Node->Code == kOpOr) return EvaluateConnective(Node);
        break;
      case kKindFunction:
        if (IsAggregateCode(Node->Code)) return Evaluate(Argument(Node, 0));
        break;
      default:
        break;
    }
    TPoolToken result(AllocPoolToken());
    result->Assign(*Node);
    switch (Node->Kind) {
      case kKindUnary: {
        TPoolToken operand = Evaluate(Node->Left);
        EvaluateUnaryOperator(Node->Code, *operand, *result);
        break;
      }
      case kKindBinary:
        EvaluateBinary(Node, *result);
        break;
      case kKindCompare:
        EvaluateCompare(Node, *result);
        break;
      case kKindExtended:
        EvaluatePredicate(Node, *result);
        break;
      case kKindColumn:
        if (callback_ == nullptr) {
          RaiseExpressionError(
              kErrorSqlParse, "", "",
              "Internal error: Column \"" + Node->ColumnName + "\" specified illegally", 0, 0);
        }
        callback_(data_, record_, result.get());
        break;
      case kKindFunction:
        EvaluateFunction(Node, *result);
        break;
      default:
        break;
    }
    result->Kind = Node->Kind == kKindSubQuery ? kKindColumn : kKindConstant;
    result->Left = result->Right = nullptr;
    result->Arguments.clear();
    return result;
  }

 private:
  static const TExpToken* Argument(const TExpToken* Node, int32_t Index) {
    const TExpToken* argument = Node->GetArgument(Index);
    if (argument == nullptr) RaiseInvalidExpressionTree();
    return argument;
  }
  TPoolToken EvaluateArgument(const TExpToken* Node, int32_t Index) {
    return Evaluate(Argument(Node, Index));
  }

  // AND and OR: the right operand first; when it decides alone the left one is not evaluated.
  TPoolToken EvaluateConnective(const TExpToken* Node) {
    TPoolToken right = Evaluate(Node->Right);
    const bool rightTrue = TokenBoolean(*right) != 0;
    if ((Node->Code == kOpAnd && !rightTrue) || (Node->Code == kOpOr && rightTrue)) return right;
    TPoolToken left = Evaluate(Node->Left);
    TPoolToken result(AllocPoolToken());
    result->Assign(*Node);
    EvaluateBinaryOperator(Node->Code, *left, *right, locale_, *result);
    result->Kind = kKindConstant;
    result->Left = result->Right = nullptr;
    result->Arguments.clear();
    return result;
  }

  void EvaluateBinary(const TExpToken* Node, TExpToken& Result) {
    TPoolToken left = Evaluate(Node->Left);
    TPoolToken right = Evaluate(Node->Right);
    if (Node->Code == kOpAdd && IsTextType(left->DataType) && IsTextType(right->DataType)) {
      Result.SetDataSize(CheckedResultSize(ConcatenationSize(*left, *right), Node->Text));
      Result.Scale = 0;
    }
    EvaluateBinaryOperator(Node->Code, *left, *right, locale_, Result);
  }

  void EvaluateCompare(const TExpToken* Node, TExpToken& Result) {
    TPoolToken left = Evaluate(Node->Left);
    TPoolToken right = Evaluate(Node->Right);
    if (IsTextType(left->DataType)) {
      EvaluatePrefixCompare(Node->Code, Node->PrefixLength, Node->CaseInsensitive != 0, locale_,
                            Result, *right, *left);
    } else {
      EvaluateBinaryOperator(Node->Code, *left, *right, locale_, Result);
    }
  }

  // ---- Predicates ----

  void EvaluatePredicate(const TExpToken* Node, TExpToken& Result) {
    switch (Node->Code) {
      case kOpLike:
      case kOpNotLike:
        SetPredicate(Result, Node->Code, kOpNotLike, Like(Node));
        break;
      case kOpIn:
      case kOpNotIn:
        if (Node->ArgumentCount() < 2) return;
        SetPredicate(Result, Node->Code, kOpNotIn, InList(Node));
        break;
      case kOpInSelect:
      case kOpNotInSelect:
        SetPredicate(Result, Node->Code, kOpNotInSelect, InSelect(Node));
        break;
      case kOpBetween:
      case kOpNotBetween:
        SetPredicate(Result, Node->Code, kOpNotBetween, Between(Node));
        break;
      default:
        break;
    }
  }

  static void SetPredicate(TExpToken& Result, uint8_t Code, uint8_t Negated, bool Value) {
    SetTokenBoolean(Result, Code == Negated ? !Value : Value);
  }

  bool Like(const TExpToken* Node) {
    TPoolToken value = EvaluateArgument(Node, 0);
    TPoolToken pattern = EvaluateArgument(Node, 1);
    char escape = 0;
    if (const TExpToken* escapeNode = Node->GetArgument(2)) {
      escape = static_cast<char>(escapeNode->Value()[0]);
    }
    if (value->IsNull || pattern->IsNull) return false;
    std::string valueScratch, patternScratch;
    return MatchLikePattern(locale_, TerminatedText(*value, valueScratch),
                            TerminatedText(*pattern, patternScratch), escape);
  }

  bool InList(const TExpToken* Node) {
    TPoolToken value = EvaluateArgument(Node, 0);
    for (int32_t i = 1; i < Node->ArgumentCount(); ++i) {
      TPoolToken item = EvaluateArgument(Node, i);
      if (ComparisonHolds(kOpEqual, *value, *item, locale_)) return true;
    }
    return false;
  }

  bool InSelect(const TExpToken* Node) {
    TPoolToken value = EvaluateArgument(Node, 0);
    TPoolToken subQuery = EvaluateArgument(Node, 1);
    IExprQuery* query = Argument(Node, 1)->SubQuery;
    if (query == nullptr) return false;
    // The condition "value = sub-query" lives only for this call: the sub-query applies it as
    // its result cursor's filter and keeps its own copy of whatever it needs.
    TPoolToken condition(AllocPoolToken());
    condition->Kind = kKindBinary;
    condition->Code = kOpEqual;
    condition->Text = "=";
    condition->DataType = kTypeBoolean;
    condition->SetDataSize(2);
    condition->Left = value.get();
    condition->Right = subQuery.get();
    struct TDetach {
      TExpToken* node;
      ~TDetach() { node->Left = node->Right = nullptr; }
    } detach{condition.get()};
    query->SetSubQueryFilter(condition.get());
    IExprCursor* cursor = query->ResultCursor();
    return cursor != nullptr && cursor->GetRecordCount() > 0;
  }

  bool Between(const TExpToken* Node) {
    TPoolToken value = EvaluateArgument(Node, 0);
    TPoolToken low = EvaluateArgument(Node, 1);
    if (!ComparisonHolds(kOpGreaterEqual, *value, *low, locale_)) return false;
    TPoolToken high = EvaluateArgument(Node, 2);
    return ComparisonHolds(kOpLessEqual, *value, *high, locale_);
  }

  // ---- Functions ----

  void EvaluateFunction(const TExpToken* Node, TExpToken& Result) {
    const uint8_t code = Node->Code;
    switch (code) {
      case kFnUpper:
      case kFnLower:
        ChangeCase(Node, Result);
        break;
      case kFnSubstring:
        Substring(Node, Result);
        break;
      case kFnReplace:
        Replace(Node, Result);
        break;
      case kFnPos:
      case kFnOccurs:
        Search(Node, Result);
        break;
      case kFnTrimLeading:
      case kFnTrimTrailing:
      case kFnTrimBoth:
        Trim(Node, Result);
        break;
      case kFnLength: {
        TPoolToken text = EvaluateArgument(Node, 0);
        SetTokenInteger(Result, text->IsNull ? 0 : static_cast<int32_t>(TokenText(*text).size()));
        break;
      }
      case kFnLeft:
      case kFnRight:
        LeftRight(Node, Result);
        break;
      case kFnRepeat:
        Repeat(Node, Result);
        break;
      case kFnConcat: {
        TPoolToken first = EvaluateArgument(Node, 0);
        TPoolToken second = EvaluateArgument(Node, 1);
        Result.SetDataSize(CheckedResultSize(ConcatenationSize(*first, *second), "CONCAT"));
        Result.Scale = 0;
        EvaluateBinaryOperator(kOpAdd, *first, *second, locale_, Result);
        break;
      }
      case kFnCast:
        CastValue(Result, *EvaluateArgument(Node, 0));
        break;
      case kFnExtractYear:
      case kFnExtractMonth:
      case kFnExtractWeek:
      case kFnExtractDay:
      case kFnExtractDayOfWeek:
      case kFnExtractDayOfYear:
      case kFnExtractHour:
      case kFnExtractMinute:
      case kFnExtractSecond:
      case kFnExtractMSecond:
        ExtractDatePart(*Node, *EvaluateArgument(Node, 0), Result);
        break;
      case kFnYearsFromMSecs:
      case kFnDaysFromMSecs:
      case kFnHoursFromMSecs:
      case kFnMinsFromMSecs:
      case kFnSecsFromMSecs:
      case kFnMSecsFromMSecs:
        SplitMSecs(Node, Result);
        break;
      case kFnIf: {
        const bool condition = TruthOf(*EvaluateArgument(Node, 0));
        CastValue(Result, *EvaluateArgument(Node, condition ? 1 : 2));
        break;
      }
      case kFnCoalesce:
        Coalesce(Node, Result);
        break;
      case kFnIfNull: {
        const bool null = EvaluateArgument(Node, 0)->IsNull != 0;
        CastValue(Result, *EvaluateArgument(Node, null ? 1 : 2));
        break;
      }
      case kFnAbs:
        Abs(Node, Result);
        break;
      case kFnRound:
      case kFnTruncate:
        RoundOrTruncate(Node, Result);
        break;
      case kOpMod: {
        TPoolToken dividend = EvaluateArgument(Node, 0);
        TPoolToken divisor = EvaluateArgument(Node, 1);
        EvaluateBinaryOperator(kOpMod, *dividend, *divisor, locale_, Result);
        break;
      }
      case kFnCeiling:
      case kFnFloor: {
        TPoolToken value = EvaluateArgument(Node, 0);
        if (value->IsNull) {
          SetTokenNull(Result);
          break;
        }
        const double number = FloatValueOf(value->DataType, value->Value());
        SetTokenLargeInt(Result,
                         Trunc(code == kFnCeiling ? std::ceil(number) : std::floor(number)));
        break;
      }
      case kFnPi:
        SetTokenFloat(Result, std::numbers::pi);
        break;
      case kFnRand: {
        const TExpToken* rangeNode = Node->GetArgument(0);
        TPoolToken range = rangeNode != nullptr ? Evaluate(rangeNode) : nullptr;
        if (range == nullptr || range->IsNull) {
          SetTokenFloat(Result, Random());
        } else {
          SetTokenFloat(Result, static_cast<double>(Random(IntegerArgument(*range))));
        }
        break;
      }
      case kFnSign:
        Sign(Node, Result);
        break;
      case kFnAtan2:
      case kFnPower:
        TwoNumberFunction(Node, Result);
        break;
      case kFnAcos:
      case kFnAsin:
      case kFnAtan:
      case kFnCos:
      case kFnCot:
      case kFnDegrees:
      case kFnExp:
      case kFnLog:
      case kFnLog10:
      case kFnRadians:
      case kFnSin:
      case kFnSqrt:
      case kFnTan:
        NumberFunction(Node, Result);
        break;
      case kFnTextSearch:
      case kFnTextOccurs:
        TextSearch(Node, Result);
        break;
      case kFnLastAutoInc:
      case kFnIdentCurrent: {
        IExprCursor* cursor =
            Node->SourceLink != nullptr ? Node->SourceLink->LinkedCursor() : nullptr;
        SetTokenInteger(Result, cursor != nullptr ? cursor->GetLastRecordID() : 0);
        break;
      }
      case kFnCustom:
        CallCustomFunction(*Node, Result, record_, locale_, callback_, data_);
        break;
      default:
        break;
    }
  }

  void ChangeCase(const TExpToken* Node, TExpToken& Result) {
    TPoolToken text = EvaluateArgument(Node, 0);
    Result.Assign(*text);
    std::string value(TokenText(*text));
    if (Node->Code == kFnUpper) {
      LocaleUpperCase(locale_, value.data());
    } else {
      LocaleLowerCase(locale_, value.data());
    }
    SetTokenText(Result, value);
  }

  void Substring(const TExpToken* Node, TExpToken& Result) {
    TPoolToken text = EvaluateArgument(Node, 0);
    TPoolToken start = EvaluateArgument(Node, 1);
    const std::string_view value = text->IsNull ? std::string_view() : TokenText(*text);
    const int64_t first = std::max<int64_t>(IntegerArgument(*start), 1);
    int64_t length = static_cast<int64_t>(value.size()) - first + 1;
    if (const TExpToken* lengthNode = Node->GetArgument(2)) {
      length = IntegerArgument(*Evaluate(lengthNode));
    }
    length = std::max<int64_t>(length, 0);
    if (first > static_cast<int64_t>(value.size())) {
      SetText(Result, std::string_view());
      return;
    }
    SetText(Result, value.substr(static_cast<size_t>(first - 1), static_cast<size_t>(length)));
  }

  void Replace(const TExpToken* Node, TExpToken& Result) {
    TPoolToken text = EvaluateArgument(Node, 2);
    TPoolToken replacement = EvaluateArgument(Node, 1);
    TPoolToken search = EvaluateArgument(Node, 0);
    const std::string subject(text->IsNull ? std::string_view() : TokenText(*text));
    const std::string sought(search->IsNull ? std::string_view() : TokenText(*search));
    const std::string with(replacement->IsNull ? std::string_view() : TokenText(*replacement));
    if (sought.empty() || sought == with) {
      SetText(Result, subject);
      return;
    }
    const int64_t occurrences = PCharOccurs(sought.c_str(), subject.c_str());
    const int64_t length =
        static_cast<int64_t>(subject.size()) +
        occurrences * (static_cast<int64_t>(with.size()) - static_cast<int64_t>(sought.size()));
    const int32_t size = CheckedResultSize(length + 1, "REPLACE");
    Result.SetDataSize(size);
    std::vector<char> target(static_cast<size_t>(size), 0);
    PCharReplace(sought.c_str(), with.c_str(), subject.c_str(), target.data());
    SetText(Result, std::string_view(target.data(), strnlen(target.data(), target.size())));
  }

  void Search(const TExpToken* Node, TExpToken& Result) {
    TPoolToken sought = EvaluateArgument(Node, 0);
    TPoolToken text = EvaluateArgument(Node, 1);
    if (text->IsNull || sought->IsNull) {
      SetTokenInteger(Result, 0);
      return;
    }
    const std::string subText(TokenText(*sought));
    const std::string value(TokenText(*text));
    SetTokenInteger(Result, Node->Code == kFnPos ? PCharPos(subText.c_str(), value.c_str())
                                                 : PCharOccurs(subText.c_str(), value.c_str()));
  }

  void Trim(const TExpToken* Node, TExpToken& Result) {
    // The trim character is the first character of the constant as written; it is not evaluated.
    const char character = static_cast<char>(Argument(Node, 0)->Value()[0]);
    TPoolToken text = EvaluateArgument(Node, 1);
    std::string value(text->IsNull ? std::string_view() : TokenText(*text));
    switch (Node->Code) {
      case kFnTrimLeading:
        TrimCharLeft(value.data(), character);
        break;
      case kFnTrimTrailing:
        TrimCharRight(value.data(), character);
        break;
      default:
        TrimCharBoth(value.data(), character);
        break;
    }
    SetText(Result, std::string_view(value.c_str()));
  }

  void LeftRight(const TExpToken* Node, TExpToken& Result) {
    TPoolToken text = EvaluateArgument(Node, 0);
    TPoolToken count = EvaluateArgument(Node, 1);
    const std::string_view value = text->IsNull ? std::string_view() : TokenText(*text);
    const int64_t n = std::max<int64_t>(IntegerArgument(*count), 0);
    // Never longer than the text it is taken from, so never too large.
    const int64_t taken = std::min<int64_t>(n, static_cast<int64_t>(value.size()));
    Result.SetDataSize(static_cast<int32_t>(taken + 1));
    SetText(Result, Node->Code == kFnLeft
                        ? value.substr(0, static_cast<size_t>(taken))
                        : value.substr(value.size() - static_cast<size_t>(taken)));
  }

  void Repeat(const TExpToken* Node, TExpToken& Result) {
    TPoolToken text = EvaluateArgument(Node, 0);
    TPoolToken count = EvaluateArgument(Node, 1);
    const int64_t n = std::max<int64_t>(IntegerArgument(*count), 0);
    const int64_t unit = std::max<int64_t>(int64_t{text->DataSize()} - 1, 0);
    const std::string_view value =
        text->IsNull ? std::string_view() : TokenText(*text).substr(0, static_cast<size_t>(unit));
    // Sized to the text it really holds, not to the text's declared size times the count.
    Result.SetDataSize(CheckedResultSize(n * static_cast<int64_t>(value.size()) + 1, "REPEAT"));
    std::string repeated;
    repeated.reserve(static_cast<size_t>(n) * value.size());
    for (int64_t i = 0; i < n && !value.empty(); ++i) repeated.append(value);
    SetText(Result, repeated);
  }

  void SplitMSecs(const TExpToken* Node, TExpToken& Result) {
    TPoolToken value = EvaluateArgument(Node, 0);
    if (value->IsNull) {
      SetTokenNull(Result);
      return;
    }
    const int64_t milliseconds = Trunc(FloatValueOf(value->DataType, value->Value()));
    int64_t part = 0;
    switch (Node->Code) {
      case kFnYearsFromMSecs:
        part = YearsFromMSecs(milliseconds);
        break;
      case kFnDaysFromMSecs:
        part = DaysFromMSecs(milliseconds);
        break;
      case kFnHoursFromMSecs:
        part = HoursFromMSecs(milliseconds);
        break;
      case kFnMinsFromMSecs:
        part = MinsFromMSecs(milliseconds);
        break;
      case kFnSecsFromMSecs:
        part = SecsFromMSecs(milliseconds);
        break;
      default:
        part = MSecsFromMSecs(milliseconds);
        break;
    }
    SetTokenInteger(Result, Int32Result(part));
  }

  void Coalesce(const TExpToken* Node, TExpToken& Result) {
    for (int32_t i = 0; i < Node->ArgumentCount(); ++i) {
      TPoolToken value = EvaluateArgument(Node, i);
      if (!value->IsNull) {
        CastValue(Result, *value);
        return;
      }
    }
    SetTokenNull(Result);
  }

  void Abs(const TExpToken* Node, TExpToken& Result) {
    TPoolToken value = EvaluateArgument(Node, 0);
    if (value->IsNull) {
      SetTokenNull(Result);
      return;
    }
    switch (value->DataType) {
      case kTypeSmallInt: {
        const auto number = ReadLE<int16_t>(value->Value());
        WriteLE<int16_t>(Result.Value(), number < 0 ? CheckedNeg(number) : number);
        break;
      }
      case kTypeInteger: {
        const auto number = ReadLE<int32_t>(value->Value());
        SetTokenInteger(Result, number < 0 ? CheckedNeg(number) : number);
        break;
      }
      case kTypeLargeInt: {
        const int64_t number = TokenInteger(*value);
        SetTokenLargeInt(Result, number < 0 ? CheckedNeg(number) : number);
        break;
      }
      case kTypeFloat:
        SetTokenFloat(Result, std::fabs(ReadLE<double>(value->Value())));
        break;
      case kTypeBcd: {
        const Currency amount = TokenCurrency(*value);
        SetTokenBcd(Result, amount.Raw() < 0 ? -amount : amount, value->Scale);
        break;
      }
      case kTypeWord:
        WriteLE<uint16_t>(Result.Value(), ReadLE<uint16_t>(value->Value()));
        break;
      default:
        break;
    }
  }

  void RoundOrTruncate(const TExpToken* Node, TExpToken& Result) {
    TPoolToken value = EvaluateArgument(Node, 0);
    if (value->IsNull) {
      SetTokenNull(Result);
      return;
    }
    int32_t decimals = 0;
    if (const TExpToken* decimalsNode = Node->GetArgument(1)) {
      decimals = IntegerArgument(*Evaluate(decimalsNode)) & 0xFF;
    }
    const bool round = Node->Code == kFnRound;
    switch (value->DataType) {
      case kTypeFloat: {
        const double number = ReadLE<double>(value->Value());
        SetTokenFloat(Result, round ? RoundToDecimals(number, decimals)
                                    : TruncateToDecimals(number, decimals));
        break;
      }
      case kTypeBcd: {
        const Currency amount = TokenCurrency(*value);
        SetTokenBcd(Result,
                    round ? RoundCurrency(amount, decimals) : TruncateCurrency(amount, decimals),
                    round ? Result.Scale : value->Scale);
        break;
      }
      case kTypeSmallInt:
      case kTypeWord:
      case kTypeInteger:
      case kTypeLargeInt:
        std::memcpy(Result.Value(), value->Value(),
                    value->DataType == kTypeLargeInt  ? 8
                    : value->DataType == kTypeInteger ? 4
                                                      : 2);
        break;
      default:
        break;
    }
  }

  void Sign(const TExpToken* Node, TExpToken& Result) {
    TPoolToken value = EvaluateArgument(Node, 0);
    if (value->IsNull) {
      SetTokenNull(Result);
      return;
    }
    int32_t sign = 0;
    if (value->DataType == kTypeBcd) {
      const int64_t raw = TokenCurrency(*value).Raw();
      sign = raw < 0 ? -1 : (raw > 0 ? 1 : 0);
    } else if (value->DataType == kTypeFloat) {
      const double number = ReadLE<double>(value->Value());
      sign = number < 0 ? -1 : (number > 0 ? 1 : 0);
    } else {
      const int64_t number = TokenInteger(*value);
      sign = number < 0 ? -1 : (number > 0 ? 1 : 0);
    }
    SetTokenInteger(Result, sign);
  }

  void TwoNumberFunction(const TExpToken* Node, TExpToken& Result) {
    TPoolToken first = EvaluateArgument(Node, 0);
    TPoolToken second = EvaluateArgument(Node, 1);
    if (first->IsNull || second->IsNull) {
      SetTokenNull(Result);
      return;
    }
    const double a = FloatValueOf(first->DataType, first->Value());
    const double b = FloatValueOf(second->DataType, second->Value());
    if (Node->Code == kFnAtan2) {
      SetTokenFloat(Result, CheckedFloat(std::atan2(a, b)));
      return;
    }
    if (b == 0) {
      SetTokenFloat(Result, 1.0);
      return;
    }
    if (a == 0 && b < 0) throw EZeroDivide("Floating point division by zero");
    SetTokenFloat(Result, CheckedFloat(std::pow(a, b)));
  }

  void NumberFunction(const TExpToken* Node, TExpToken& Result) {
    TPoolToken value = EvaluateArgument(Node, 0);
    if (value->IsNull) {
      SetTokenNull(Result);
      return;
    }
    const double x = FloatValueOf(value->DataType, value->Value());
    double y = 0;
    switch (Node->Code) {
      case kFnAcos:
        y = std::acos(x);
        break;
      case kFnAsin:
        y = std::asin(x);
        break;
      case kFnAtan:
        y = std::atan(x);
        break;
      case kFnCos:
        y = std::cos(x);
        break;
      case kFnCot: {
        const double tangent = std::tan(x);
        if (tangent == 0) throw EZeroDivide("Floating point division by zero");
        y = 1.0 / tangent;
        break;
      }
      case kFnDegrees:
        y = x * 180.0 / std::numbers::pi;
        break;
      case kFnExp:
        y = std::exp(x);
        break;
      case kFnLog:
      case kFnLog10:
        if (!(x > 0)) throw EInvalidOp("Invalid floating point operation");
        y = Node->Code == kFnLog ? std::log(x) : std::log10(x);
        break;
      case kFnRadians:
        y = x * std::numbers::pi / 180.0;
        break;
      case kFnSin:
        y = std::sin(x);
        break;
      case kFnSqrt:
        y = std::sqrt(x);
        break;
      default:
        y = std::tan(x);
        break;
    }
    SetTokenFloat(Result, CheckedFloat(y));
  }

  void TextSearch(const TExpToken* Node, TExpToken& Result) {
    TPoolToken words = EvaluateArgument(Node, 0);
    TPoolToken column = EvaluateArgument(Node, 1);
    IExprCursor* cursor =
        column->SourceLink != nullptr ? column->SourceLink->LinkedCursor() : nullptr;
    const bool search = Node->Code == kFnTextSearch;
    if (cursor == nullptr) {
      if (search) {
        SetTokenBoolean(Result, false);
      } else {
        SetTokenInteger(Result, 0);
      }
      return;
    }
    const std::string text(column->IsNull ? std::string_view() : TokenText(*column));
    const std::string sought(words->IsNull ? std::string_view() : TokenText(*words));
    const auto textLength = static_cast<int32_t>(text.size());
    const auto soughtLength = static_cast<int32_t>(sought.size());
    if (search) {
      SetTokenBoolean(Result, cursor->TextSearch(column->FieldNo, column->ColumnName, textLength,
                                                 text.c_str(), soughtLength, sought.c_str()));
    } else {
      SetTokenInteger(Result, cursor->TextOccurs(column->FieldNo, column->ColumnName, textLength,
                                                 text.c_str(), soughtLength, sought.c_str()));
    }
  }

  const void* record_;
  void* data_;
  TColumnCallback callback_;
  uint32_t locale_;
};

}  // namespace

TExpToken* EvaluateExpression(const TExpToken* Tree, const void* RecordBuffer, void* CallbackData,
                              TColumnCallback Callback, uint32_t LocaleId) {
  TEvaluator evaluator(RecordBuffer, CallbackData, Callback, LocaleId);
  return evaluator.Evaluate(Tree).release();
}

void CastValue(TExpToken& Result, const TExpToken& Value) {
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
  const int32_t valueSize = std::clamp(Value.DataSize(), 0, Value.ValueCapacity());
  if (Value.DataType == kTypeBlob || Result.DataType == kTypeBlob) {
    if (Result.DataType == kTypeString) {
      const int32_t size = Result.DataSize();
      if (size <= 0) return;
      std::memset(Result.Value(), 0, size);
      std::memcpy(Result.Value(), Value.Value(), std::min(valueSize, size));
      Result.Value()[size - 1] = 0;
    } else {
      Result.SetDataSize(valueSize);
      if (valueSize > 0) std::memcpy(Result.Value(), Value.Value(), valueSize);
    }
    return;
  }
  const int32_t resultSize = std::max(Result.DataSize(), 0);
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
  int32_t part = 0;
  const uint8_t code = Function.Code;
  const bool datePart = code == kFnExtractYear || code == kFnExtractMonth ||
                        code == kFnExtractDay || code == kFnExtractWeek ||
                        code == kFnExtractDayOfWeek || code == kFnExtractDayOfYear;
  if (datePart && hasDate) {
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
