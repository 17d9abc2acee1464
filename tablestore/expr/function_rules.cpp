// The verifier's rules for function nodes: what each built-in function, aggregate and custom
// function admits as arguments and the type, sub-type, size and scale of its result; the value
// sizes of declared SQL types, the sources a CAST admits, and the common result of IF, IFNULL and
// COALESCE.
#include <algorithm>
#include <cstring>

#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

namespace {

void SetResult(TExpToken* Node, uint8_t Type, int32_t Size, uint8_t SubType = kSubNone,
               uint8_t Scale = 0) {
  Node->DataType = Type;
  Node->SubType = SubType;
  Node->SetDataSize(Size);
  Node->Scale = Scale;
}

void SetResultLike(TExpToken* Node, const TExpToken* Model) {
  SetResult(Node, Model->DataType, Model->DataSize(), Model->SubType, Model->Scale);
}

// The result of a text function: the model's type and sub-type, a BLOB becoming a memo, and its
// size.
void SetTextResultLike(TExpToken* Node, const TExpToken* Model) {
  SetResultLike(Node, Model);
  if (Model->DataType == kTypeBlob) Node->SubType = kSubMemo;
  Node->Scale = 0;
}

bool IsNullConstant(const TExpToken* Node) {
  return Node->Kind == kKindConstant && Node->IsNull != 0;
}

constexpr int32_t kLengthLimit = kMaxStringLength;

}  // namespace

void TExpressionVerifier::VerifyFunction(TExpToken* Node, bool PredicateContext,
                                         bool AllowUntyped) {
  const uint8_t code = Node->Code;
  if (code == kFnCustom) {
    VerifyCustomFunction(Node, AllowUntyped);
    return;
  }
  // Every argument is verified (resolved and typed) first, then checked. The declared length and
  // scale of a CAST are not values to verify: SetTypeSize reads them.
  const int32_t verified =
      code == kFnCast ? std::min(Node->ArgumentCount(), 1) : Node->ArgumentCount();
  for (int32_t i = 0; i < verified; ++i) {
    if (TExpToken* argument = Node->GetArgument(i)) {
      VerifyNode(argument, Node, PredicateContext, AllowUntyped);
    }
  }
  auto arg = [&](int32_t Index) { return Argument(Node, Index); };
  auto optional = [&](int32_t Index) { return Node->GetArgument(Index); };

  switch (code) {
    case kFnSum:
    case kFnRunSum: {
      const TExpToken* value = arg(0);
      CheckNumeric(value, AllowUntyped);
      if (value->DataType == kTypeSmallInt || value->DataType == kTypeWord) {
        SetResult(Node, kTypeInteger, 4);
      } else if (value->DataType == kTypeInteger) {
        SetResult(Node, kTypeLargeInt, 8);
      } else if (value->DataType == kTypeUnknown) {
        SetResult(Node, kTypeFloat, 8);
      } else {
        SetResultLike(Node, value);
      }
      break;
    }
    case kFnCount:
      arg(0);
      SetResult(Node, kTypeInteger, 4);
      break;
    case kFnMin:
    case kFnMax: {
      const TExpToken* value = arg(0);
      CheckScalar(value, AllowUntyped);
      if (value->DataType == kTypeUnknown) {
        SetResult(Node, kTypeFloat, 8);
      } else {
        SetResultLike(Node, value);
        if (Node->SubType == kSubAutoInc) Node->SubType = kSubNone;
      }
      break;
    }
    case kFnAvg: {
      const TExpToken* value = arg(0);
      CheckNumericOrDateTime(value, AllowUntyped);
      if (value->DataType == kTypeUnknown || IsIntType(value->DataType)) {
        SetResult(Node, kTypeFloat, 8);
      } else {
        SetResultLike(Node, value);
      }
      break;
    }
    case kFnStdDev:
      CheckNumeric(arg(0), AllowUntyped);
      SetResult(Node, kTypeFloat, 8);
      break;
    case kFnUpper:
    case kFnLower:
      CheckText(arg(0), AllowUntyped);
      SetTextResultLike(Node, arg(0));
      break;
    case kFnSubstring:
      CheckText(arg(0), AllowUntyped);
      CheckIntegerType(arg(1), AllowUntyped);
      if (const TExpToken* length = optional(2)) CheckIntegerType(length, AllowUntyped);
      SetTextResultLike(Node, arg(0));
      break;
    case kFnReplace:
      for (int32_t i = 0; i < 3; ++i) CheckText(arg(i), AllowUntyped);
      SetTextResultLike(Node, arg(2));
      break;
    case kFnPos:
    case kFnOccurs:
      CheckText(arg(0), AllowUntyped);
      CheckText(arg(1), AllowUntyped);
      SetResult(Node, kTypeInteger, 4);
      break;
    case kFnTrimLeading:
    case kFnTrimTrailing:
    case kFnTrimBoth:
      CheckText(arg(0), AllowUntyped);
      CheckText(arg(1), AllowUntyped);
      SetTextResultLike(Node, arg(1));
      break;
    case kFnLength:
      CheckText(arg(0), AllowUntyped);
      SetResult(Node, kTypeInteger, 4);
      break;
    case kFnLeft:
    case kFnRight:
      CheckText(arg(0), AllowUntyped);
      CheckIntegerType(arg(1), AllowUntyped);
      SetTextResultLike(Node, arg(0));
      break;
    case kFnRepeat:
      CheckText(arg(0), AllowUntyped);
      CheckIntegerType(arg(1), AllowUntyped);
      SetRepeatSize(Node);
      break;
    case kFnConcat: {
      const TExpToken* first = arg(0);
      const TExpToken* second = arg(1);
      CheckText(first, AllowUntyped);
      CheckText(second, AllowUntyped);
      const bool blob = first->DataType == kTypeBlob || second->DataType == kTypeBlob;
      SetResult(Node, blob ? kTypeBlob : kTypeString,
                CheckedResultSize(ConcatenationSize(*first, *second), "CONCAT", Node),
                blob ? kSubMemo : kSubNone);
      break;
    }
    case kFnCast: {
      const TExpToken* source = arg(0);
      if (!IsNullConstant(source)) CheckCastSource(source, Node, AllowUntyped);
      SetTypeSize(Node);
      WrapCondition(Node, PredicateContext);
      break;
    }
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
      VerifyExtractArgument(arg(0), AllowUntyped);
      SetResult(Node, kTypeInteger, 4);
      break;
    case kFnYearsFromMSecs:
    case kFnDaysFromMSecs:
    case kFnHoursFromMSecs:
    case kFnMinsFromMSecs:
    case kFnSecsFromMSecs:
    case kFnMSecsFromMSecs:
      CheckNumeric(arg(0), AllowUntyped);
      SetResult(Node, kTypeInteger, 4);
      break;
    case kFnIf:
      arg(1);
      arg(2);
      CheckCondition(arg(0), AllowUntyped);
      ResultOfAlternatives("IF", 1, Node, PredicateContext, AllowUntyped);
      break;
    case kFnCoalesce:
      arg(0);
      ResultOfAlternatives("COALESCE", 0, Node, PredicateContext, AllowUntyped);
      break;
    case kFnIfNull:
      arg(0);
      arg(1);
      arg(2);
      ResultOfAlternatives("IFNULL", 1, Node, PredicateContext, AllowUntyped);
      break;
    case kFnAbs:
      CheckNumeric(arg(0), AllowUntyped);
      SetResultLike(Node, arg(0));
      break;
    case kFnRound:
    case kFnTruncate:
      CheckNumeric(arg(0), AllowUntyped);
      if (const TExpToken* decimals = optional(1)) CheckIntegerType(decimals, AllowUntyped);
      SetResultLike(Node, arg(0));
      break;
    case kOpMod: {
      const TExpToken* dividend = arg(0);
      const TExpToken* divisor = arg(1);
      CheckIntegerType(dividend, AllowUntyped);
      CheckIntegerType(divisor, AllowUntyped);
      if (dividend->DataType == kTypeLargeInt || divisor->DataType == kTypeLargeInt) {
        SetResult(Node, kTypeLargeInt, 8);
      } else {
        SetResult(Node, kTypeInteger, 4);
      }
      break;
    }
    case kFnAtan2:
    case kFnPower:
      CheckNumeric(arg(0), AllowUntyped);
      CheckNumeric(arg(1), AllowUntyped);
      SetResult(Node, kTypeFloat, 8);
      break;
    case kFnCeiling:
    case kFnFloor:
      CheckNumeric(arg(0), AllowUntyped);
      SetResult(Node, kTypeLargeInt, 8);
      break;
    case kFnPi:
      SetResult(Node, kTypeFloat, 8);
      break;
    case kFnRand:
      if (const TExpToken* range = optional(0)) CheckIntegerType(range, AllowUntyped);
      SetResult(Node, kTypeFloat, 8);
      break;
    case kFnSign:
      CheckNumeric(arg(0), AllowUntyped);
      SetResult(Node, kTypeInteger, 4);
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
      CheckNumeric(arg(0), AllowUntyped);
      SetResult(Node, kTypeFloat, 8);
      break;
    case kFnTextSearch:
    case kFnTextOccurs:
      CheckText(arg(0), AllowUntyped);
      CheckText(arg(1), AllowUntyped);
      CheckIsColumn(arg(1));
      if (code == kFnTextSearch) {
        SetResult(Node, kTypeBoolean, 2);
        WrapCondition(Node, PredicateContext);
      } else {
        SetResult(Node, kTypeInteger, 4);
      }
      break;
    case kFnLastAutoInc:
    case kFnIdentCurrent:
      CheckText(arg(0), AllowUntyped);
      CheckIsConstant(arg(0));
      SetResult(Node, kTypeInteger, 4);
      JoinSourceTable(Node);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::VerifyExtractArgument(TExpToken* Argument, bool AllowUntyped) const {
  if (Argument->DataType == kTypeString) {
    // A date text first, then a time, then a timestamp. The conversions read at most 255
    // characters, which are put back before each try (a value buffer holds at least 640 bytes).
    const std::string text(TokenText(*Argument).substr(0, 255));
    auto restore = [&] { std::memcpy(Argument->Value(), text.c_str(), text.size() + 1); };
    bool converted = false;
    for (uint8_t type : {kTypeDate, kTypeTime, kTypeTimestamp}) {
      restore();
      if (!Argument->IsNull &&
          TextToDateTimeValue(std::span<uint8_t>(Argument->Value(), Argument->ValueCapacity()),
                              type)) {
        Argument->DataType = type;
        Argument->SetDataSize(type == kTypeTimestamp ? 8 : 4);
        Argument->Scale = 0;
        converted = true;
        break;
      }
    }
    if (!converted) {
      restore();
      RaiseTypeExpected(Argument, kDateTimeTypes, kSubsNone);
    }
  }
  CheckDateTime(Argument, AllowUntyped);
}

void TExpressionVerifier::SetRepeatSize(TExpToken* Node) const {
  const TExpToken* text = Argument(Node, 0);
  const TExpToken* count = Argument(Node, 1);
  SetTextResultLike(Node, text);
  if (count->Kind != kKindConstant) return;
  const int64_t times = std::max<int64_t>(IntegerValueOf(count->DataType, count->Value()), 0);
  Node->SetDataSize(CheckedResultSize((int64_t{text->DataSize()} - 1) * times + 1, "REPEAT", Node));
}

int32_t TExpressionVerifier::CheckedResultSize(int64_t Size, const std::string& Function,
                                               const TExpToken* Node) const {
  if (Size > kMaxValueSize) {
    RaiseExpressionError(kErrorSqlExec, DatabaseName, TableName, TooLargeResultMessage(Function),
                         Node->SourceLine, Node->SourceColumn);
  }
  return static_cast<int32_t>(std::max<int64_t>(Size, 1));
}

void TExpressionVerifier::JoinSourceTable(TExpToken* Node) const {
  if (query_ == nullptr) return;
  const TExpToken* name = Argument(Node, 0);
  const int32_t size = std::max(name->DataSize(), 0);
  const std::string text(reinterpret_cast<const char*>(name->Value()),
                         strnlen(reinterpret_cast<const char*>(name->Value()), size));
  Node->SourceLink = query_->AddSourceTable(text);
}

void TExpressionVerifier::VerifyCustomFunction(TExpToken* Node, bool AllowUntyped) {
  const CustomFunctionRecord* function = FindCustomFunctionEntry(Node->Text);
  if (function == nullptr) return;
  // The definition holds the types of 64 parameters at most.
  if (function->ParamCount > kMaxCustomFunctionParams) {
    RaiseTokenError(Node, "Too many parameters declared for the custom function " + Node->Text);
  }
  TExpToken* scratch = AllocPoolToken();
  try {
    for (int32_t i = 0; i < function->ParamCount; ++i) {
      TExpToken* argument = Argument(Node, i);
      VerifyNode(argument, Node, false, AllowUntyped);
      scratch->DataType = function->ParamTypes[i][0];
      scratch->SubType = function->ParamTypes[i][1];
      scratch->SourceLine = argument->SourceLine;
      scratch->SourceColumn = argument->SourceColumn;
      CheckComparable(scratch, argument, AllowUntyped);
    }
  } catch (...) {
    FreePoolToken(scratch);
    throw;
  }
  FreePoolToken(scratch);
}

void TExpressionVerifier::CheckCastSource(const TExpToken* Source, const TExpToken* Target,
                                          bool AllowUntyped) const {
  CheckType(Target, kAllTypes, AllowUntyped, kAllSubTypes);
  constexpr TSubTypeSet kTextSubs = SubTypeBit(kSubNone) | SubTypeBit(kSubFixedChar);
  switch (Target->DataType) {
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeFloat:
    case kTypeBcd:
    case kTypeWord:
    case kTypeLargeInt:
      CheckType(Source, TypeBit(kTypeString) | TypeBit(kTypeBoolean) | kNumberTypes | kByteTypes,
                AllowUntyped, kSubsNumeric | SubTypeBit(kSubFixedChar));
      break;
    case kTypeDate:
      CheckType(Source,
                TypeBit(kTypeString) | TypeBit(kTypeDate) | TypeBit(kTypeTimestamp) | kByteTypes,
                AllowUntyped, kTextSubs);
      break;
    case kTypeTime:
      CheckType(Source,
                TypeBit(kTypeString) | TypeBit(kTypeTime) | TypeBit(kTypeTimestamp) | kByteTypes,
                AllowUntyped, kTextSubs);
      break;
    case kTypeTimestamp:
      CheckType(Source, TypeBit(kTypeString) | kDateTimeTypes | kByteTypes, AllowUntyped,
                kTextSubs);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::SetTypeSize(TExpToken* Node) const {
  const TExpToken* source = Node->GetArgument(0);
  const TExpToken* length = Node->GetArgument(1);
  const TExpToken* scale = Node->GetArgument(2);
  // The whole value, so that a large length is refused rather than read by its low 32 bits.
  auto valueOf = [&](const TExpToken* Argument) {
    CheckIntegerType(Argument, false);
    return TokenInteger(*Argument);
  };
  auto raiseLength = [&] {
    RaiseTokenError(Node, "Length argument must be greater than 0 and less than or equal to " +
                              std::to_string(kLengthLimit));
  };
  switch (Node->DataType) {
    case kTypeString:
      if (Node->SubType == kSubGuid) {
        Node->SetDataSize(ExpressionTypeSize(kTypeString, kSubGuid));
      } else if (length != nullptr) {
        const int64_t n = valueOf(length);
        const int32_t most = Node->SubType == kSubWideChar ? kLengthLimit / 2 : kLengthLimit;
        if (n < 1 || n > most) raiseLength();
        Node->SetDataSize(static_cast<int32_t>(n) + 1);
      } else {
        Node->SetDataSize(source != nullptr ? source->DataSize() : 10);
      }
      break;
    case kTypeDate:
    case kTypeTime:
    case kTypeInteger:
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeFloat:
    case kTypeTimestamp:
    case kTypeLargeInt:
      Node->SetDataSize(ExpressionTypeSize(Node->DataType, kSubNone));
      break;
    case kTypeBcd:
      Node->SetDataSize(ExpressionTypeSize(kTypeBcd, kSubNone));
      if (length != nullptr && scale != nullptr) {
        const int64_t decimals = valueOf(scale);
        if (decimals < 0 || decimals > 4) {
          RaiseTokenError(scale,
                          "Scale argument must be an integer less than or equal to 4 but "
                          "greater than or equal to 0");
        }
        Node->Scale = static_cast<uint8_t>(decimals);
      }
      break;
    case kTypeBytes:
    case kTypeVarBytes: {
      const int64_t size =
          length != nullptr ? valueOf(length) : (source != nullptr ? source->DataSize() : 10);
      if (size < 1 || size > kLengthLimit) raiseLength();
      Node->SetDataSize(static_cast<int32_t>(size));
      break;
    }
    case kTypeBlob:
      if (source != nullptr) Node->SetDataSize(source->DataSize());
      break;
    default:
      break;
  }
}

void TExpressionVerifier::ResultOfAlternatives(const std::string& Name, int32_t First,
                                               TExpToken* Node, bool PredicateContext,
                                               bool AllowUntyped) const {
  const int32_t count = Node->ArgumentCount();
  const TExpToken* typed = nullptr;
  bool anyBlob = false;
  int32_t largestSize = 0;
  uint8_t largestScale = 0;
  for (int32_t i = First; i < count; ++i) {
    const TExpToken* alternative = Argument(Node, i);
    if (typed == nullptr && !IsNullConstant(alternative)) typed = alternative;
    anyBlob = anyBlob || alternative->DataType == kTypeBlob;
    largestSize = std::max(largestSize, alternative->DataSize());
    largestScale = std::max(largestScale, alternative->Scale);
  }
  if (typed == nullptr) {
    RaiseTokenError(Argument(Node, First), "At least one of the " + Name + " expression " +
                                               "arguments must be a non-NULL value");
  }
  for (int32_t i = First; i + 1 < count; ++i) {
    CheckComparable(Node->Arguments[i], Node->Arguments[i + 1], true);
  }
  // The type comes from the first alternative that is not a NULL constant, so that a leading NULL
  // does not leave the result untyped (and every value of it unconvertible).
  SetResultLike(Node, typed);
  if (typed->DataType == kTypeString && !anyBlob) {
    Node->SetDataSize(largestSize);
    Node->Scale = largestScale;
  }
  (void)AllowUntyped;
  WrapCondition(Node, PredicateContext);
}

}  // namespace tablestore
