// The verifier's rules for function nodes: what each built-in function, aggregate and custom
// function admits as arguments and the type, sub-type, size and scale of its result; the value
// sizes of declared SQL types, the sources a CAST admits, and the common result of IF, IFNULL and
// COALESCE.
#include <algorithm>
#include <cstring>

#include "tablestore/expr/builtin_functions.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

namespace {

// Callers that give only a type and a size also clear the sub-type and scale the node had before,
// so nothing from its earlier typing leaks into the result.
void SetResult(TExpToken* Node, uint8_t Type, int32_t Size, uint8_t SubType = kSubNone,
               uint8_t Scale = 0) {
  Node->DataType = Type;
  Node->SubType = SubType;
  Node->SetDataSize(Size);
  Node->Scale = Scale;
}

// Copies the four typing fields only; the model's value and NULL flag stay where they are.
void SetResultLike(TExpToken* Node, const TExpToken* Model) {
  SetResult(Node, Model->DataType, Model->DataSize(), Model->SubType, Model->Scale);
}

// The result of a text function: the model's type and sub-type, a BLOB becoming a memo, and its
// size.
void SetTextResultLike(TExpToken* Node, const TExpToken* Model) {
  SetResultLike(Node, Model);
  if (Model->DataType == kTypeBlob) Node->SubType = kSubMemo;
  // Cleared after the copy, because SetResultLike has just brought over the model's scale.
  Node->Scale = 0;
}

// True only for a NULL written as a constant. A column that may hold NULL has a type of its own
// and is checked like any other argument.
bool IsNullConstant(const TExpToken* Node) {
  return Node->Kind == kKindConstant && Node->IsNull != 0;
}

constexpr int32_t kLengthLimit = kMaxStringLength;

}  // namespace

void TExpressionVerifier::VerifyFunction(TExpToken* Node, bool PredicateContext,
                                         bool AllowUntyped) {
  const TBuiltinFunction* function = FindBuiltinFunction(Node->Code);
  // Custom functions leave early because their parameter types come from their own definition, not
  // from the rows of the built-in table.
  if (function != nullptr && function->Result.Rule == TResultRule::kCustom) {
    VerifyCustomFunction(Node, AllowUntyped);
    return;
  }
  // Every argument is verified (resolved and typed) first, then checked. The declared length and
  // scale of a CAST are not values to verify: SetTypeSize reads them.
  const bool cast = function != nullptr && function->Result.Rule == TResultRule::kCast;
  // For a CAST only argument 0, the source, is verified. The minimum with the real count keeps a
  // CAST without arguments at 0, so the loop does not run.
  const int32_t verified = cast ? std::min(Node->ArgumentCount(), 1) : Node->ArgumentCount();
  for (int32_t i = 0; i < verified; ++i) {
    if (TExpToken* argument = Node->GetArgument(i)) {
      VerifyNode(argument, Node, PredicateContext, AllowUntyped);
    }
  }
  // A code without a table row has no checks or result rule: its arguments are typed by now, and
  // the node keeps the type it came with.
  if (function == nullptr) return;
  for (const TArgumentRule& rule : function->Checks.Rules()) {
    // An optional argument is checked when the call has it; a missing required one raises.
    TExpToken* argument = rule.Argument < function->MinArguments ? Argument(Node, rule.Argument)
                                                                 : Node->GetArgument(rule.Argument);
    // A check may change the argument itself: kDateTime turns a date text into a date value.
    if (argument != nullptr) CheckArgument(rule.Check, argument, Node, AllowUntyped);
  }
  // Must come last, since many result rules copy type and size from the arguments, which are final
  // only after verification and the checks.
  SetFunctionResult(*function, Node, PredicateContext, AllowUntyped);
}

void TExpressionVerifier::CheckArgument(TArgumentCheck Check, TExpToken* Argument,
                                        const TExpToken* Node, bool AllowUntyped) const {
  switch (Check) {
    // Nothing to test here: a missing required argument has already raised in VerifyFunction when
    // it was fetched.
    case TArgumentCheck::kPresent:
      break;
    case TArgumentCheck::kText:
      CheckText(Argument, AllowUntyped);
      break;
    case TArgumentCheck::kScalar:
      CheckScalar(Argument, AllowUntyped);
      break;
    case TArgumentCheck::kCondition:
      CheckCondition(Argument, AllowUntyped);
      break;
    case TArgumentCheck::kNumeric:
      CheckNumeric(Argument, AllowUntyped);
      break;
    case TArgumentCheck::kNumericOrDateTime:
      CheckNumericOrDateTime(Argument, AllowUntyped);
      break;
    case TArgumentCheck::kIntegerType:
      CheckIntegerType(Argument, AllowUntyped);
      break;
    case TArgumentCheck::kDateTime:
      VerifyExtractArgument(Argument, AllowUntyped);
      break;
    case TArgumentCheck::kCastSource:
      // A NULL constant may be cast to every target, so it skips both the source check and the
      // target check inside CheckCastSource.
      if (!IsNullConstant(Argument)) CheckCastSource(Argument, Node, AllowUntyped);
      break;
    case TArgumentCheck::kColumn:
      CheckIsColumn(Argument);
      break;
    case TArgumentCheck::kConstant:
      CheckIsConstant(Argument);
      break;
  }
}

void TExpressionVerifier::SetFunctionResult(const TBuiltinFunction& Function, TExpToken* Node,
                                            bool PredicateContext, bool AllowUntyped) const {
  // The rule chooses how the type is made: from the table row itself, from argument number From,
  // or from a computation over several arguments. WrapCondition, where a rule calls it, runs after
  // the node has its type.
  const TResultOf& result = Function.Result;
  switch (result.Rule) {
    case TResultRule::kFixed:
      SetResult(Node, result.Type, result.Size);
      break;
    case TResultRule::kFixedCondition:
      SetResult(Node, result.Type, result.Size);
      WrapCondition(Node, PredicateContext);
      break;
    case TResultRule::kSourceTable:
      SetResult(Node, result.Type, result.Size);
      JoinSourceTable(Node);
      break;
    case TResultRule::kLikeArgument:
      SetResultLike(Node, Argument(Node, result.From));
      break;
    case TResultRule::kTextLike:
      SetTextResultLike(Node, Argument(Node, result.From));
      break;
    case TResultRule::kRepeat:
      SetRepeatSize(Node);
      break;
    case TResultRule::kConcatenation: {
      const TExpToken* first = Argument(Node, 0);
      const TExpToken* second = Argument(Node, 1);
      // One BLOB operand is enough to make the whole result a memo; two strings give a plain
      // string.
      const bool blob = first->DataType == kTypeBlob || second->DataType == kTypeBlob;
      SetResult(Node, blob ? kTypeBlob : kTypeString,
                CheckedResultSize(ConcatenationSize(*first, *second), Function.Name, Node),
                blob ? kSubMemo : kSubNone);
      break;
    }
    // The sum gets a wider type than its integer input so that adding many rows has room: 2-byte
    // integers sum into 4 bytes, 4-byte ones into 8. Other types keep their own typing, and an
    // untyped argument is summed as a float.
    case TResultRule::kSum: {
      const TExpToken* value = Argument(Node, 0);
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
    case TResultRule::kMinMax: {
      const TExpToken* value = Argument(Node, 0);
      if (value->DataType == kTypeUnknown) {
        SetResult(Node, kTypeFloat, 8);
      } else {
        SetResultLike(Node, value);
        // The smallest or largest value of an auto-increment column is an ordinary number, so the
        // result must not carry the auto-increment mark.
        if (Node->SubType == kSubAutoInc) Node->SubType = kSubNone;
      }
      break;
    }
    case TResultRule::kAverage: {
      const TExpToken* value = Argument(Node, 0);
      // The mean of integers can have a fraction (1 and 2 give 1.5), hence a float. Other known
      // types keep their type and scale.
      if (value->DataType == kTypeUnknown || IsIntType(value->DataType)) {
        SetResult(Node, kTypeFloat, 8);
      } else {
        SetResultLike(Node, value);
      }
      break;
    }
    case TResultRule::kWiderInteger:
      // One 8-byte operand makes the result 8 bytes wide; every other pair gives a 4-byte integer,
      // two small ones included.
      if (Argument(Node, 0)->DataType == kTypeLargeInt ||
          Argument(Node, 1)->DataType == kTypeLargeInt) {
        SetResult(Node, kTypeLargeInt, 8);
      } else {
        SetResult(Node, kTypeInteger, 4);
      }
      break;
    case TResultRule::kCast:
      // The node's DataType is already the CAST's target here; SetTypeSize only works out the size
      // and scale that go with it.
      SetTypeSize(Node);
      WrapCondition(Node, PredicateContext);
      break;
    case TResultRule::kAlternatives:
      ResultOfAlternatives(Function.Name, result.From, Node, PredicateContext, AllowUntyped);
      break;
    // VerifyFunction hands custom functions to VerifyCustomFunction before this point, so the case
    // only completes the switch.
    case TResultRule::kCustom:
      break;
  }
}

// Turns a text argument into a date, time or timestamp value in place, so that later steps see a
// typed node. A text that fits none of the three, or a NULL one, raises.
void TExpressionVerifier::VerifyExtractArgument(TExpToken* Argument, bool AllowUntyped) const {
  if (Argument->DataType == kTypeString) {
    // A date text first, then a time, then a timestamp. The conversions read at most 255
    // characters, which are put back before each try (a value buffer holds at least 640 bytes).
    const std::string text(TokenText(*Argument).substr(0, 255));
    // The copy includes the terminating zero. It is needed because the conversion works in the
    // argument's own buffer and may leave it changed after a failed try.
    auto restore = [&] { std::memcpy(Argument->Value(), text.c_str(), text.size() + 1); };
    bool converted = false;
    for (uint8_t type : {kTypeDate, kTypeTime, kTypeTimestamp}) {
      restore();
      if (!Argument->IsNull &&
          TextToDateTimeValue(std::span<uint8_t>(Argument->Value(), Argument->ValueCapacity()),
                              type)) {
        Argument->DataType = type;
        // A timestamp is an 8-byte value, while a date or a time takes 4 bytes.
        Argument->SetDataSize(type == kTypeTimestamp ? 8 : 4);
        Argument->Scale = 0;
        converted = true;
        break;
      }
    }
    if (!converted) {
      // Puts the text back first, so that the node holds what was written when the error is
      // raised.
      restore();
      RaiseTypeExpected(Argument, kDateTimeTypes, kSubsNone);
    }
  }
  // Reached by arguments that came in with a date type, by converted texts, and by other types,
  // which are judged here.
  CheckDateTime(Argument, AllowUntyped);
}

void TExpressionVerifier::SetRepeatSize(TExpToken* Node) const {
  const TExpToken* text = Argument(Node, 0);
  const TExpToken* count = Argument(Node, 1);
  SetTextResultLike(Node, text);
  // A count known only at run time gives no size to compute, so the node keeps the size of the
  // text.
  if (count->Kind != kKindConstant) return;
  // A negative count repeats nothing and is taken as 0, which leaves a size of 1 for the
  // terminator alone.
  const int64_t times = std::max<int64_t>(IntegerValueOf(count->DataType, count->Value()), 0);
  // DataSize counts the terminating zero, which must appear once and not once per copy: a text of
  // size 11 repeated 3 times needs 10 * 3 + 1 = 31.
  Node->SetDataSize(CheckedResultSize((int64_t{text->DataSize()} - 1) * times + 1, "REPEAT", Node));
}

int32_t TExpressionVerifier::CheckedResultSize(int64_t Size, const std::string& Function,
                                               const TExpToken* Node) const {
  // The limit is tested on the 64-bit size, before the narrowing below could cut it down to a
  // harmless-looking number.
  if (Size > kMaxValueSize) {
    RaiseExpressionError(kErrorSqlExec, DatabaseName, TableName, TooLargeResultMessage(Function),
                         Node->SourceLine, Node->SourceColumn);
  }
  // The result is at least 1, so even an empty text has room for its terminator.
  return static_cast<int32_t>(std::max<int64_t>(Size, 1));
}

void TExpressionVerifier::JoinSourceTable(TExpToken* Node) const {
  // Without a query there is nothing to add the table to, and the node's SourceLink stays as it
  // is.
  if (query_ == nullptr) return;
  const TExpToken* name = Argument(Node, 0);
  const int32_t size = std::max(name->DataSize(), 0);
  // The name ends at its first zero byte or at the declared size, whichever comes first, so a
  // value without a terminator is not read past its end. A negative size counts as 0.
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
  // The scratch token plays the declared parameter, because CheckComparable compares two tokens.
  // One is reused for all parameters, with its type rewritten on each pass.
  TExpToken* scratch = AllocPoolToken();
  try {
    for (int32_t i = 0; i < function->ParamCount; ++i) {
      TExpToken* argument = Argument(Node, i);
      VerifyNode(argument, Node, false, AllowUntyped);
      scratch->DataType = function->ParamTypes[i][0];
      scratch->SubType = function->ParamTypes[i][1];
      // The argument's position is copied so that an error raised through the scratch token points
      // at the argument in the statement.
      scratch->SourceLine = argument->SourceLine;
      scratch->SourceColumn = argument->SourceColumn;
      CheckComparable(scratch, argument, AllowUntyped);
    }
  } catch (...) {
    // The pool token is a raw pointer, so it is given back by hand on both ways out; the checks
    // above raise on a bad argument.
    FreePoolToken(scratch);
    throw;
  }
  FreePoolToken(scratch);
}

void TExpressionVerifier::CheckCastSource(const TExpToken* Source, const TExpToken* Target,
                                          bool AllowUntyped) const {
  // The target's own type and sub-type are checked before the source is judged against it.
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
      // Numbers and booleans accept texts, booleans, numbers and byte values, but no date, time or
      // timestamp.
      CheckType(Source, TypeBit(kTypeString) | TypeBit(kTypeBoolean) | kNumberTypes | kByteTypes,
                AllowUntyped, kSubsNumeric | SubTypeBit(kSubFixedChar));
      break;
    case kTypeDate:
      // A date can be taken from a timestamp but not from a time; the time case below mirrors
      // this.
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
    // The remaining targets, such as strings, bytes and BLOBs, put no limit on the source's type.
    default:
      break;
  }
}

void TExpressionVerifier::SetTypeSize(TExpToken* Node) const {
  // GetArgument gives null for an argument the CAST does not have, so each of the three is tested
  // before use.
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
        // A GUID has a fixed size, so a declared length is not read.
        Node->SetDataSize(ExpressionTypeSize(kTypeString, kSubGuid));
      } else if (length != nullptr) {
        const int64_t n = valueOf(length);
        // A wide character takes two bytes, so only half as many characters are admitted.
        const int32_t most = Node->SubType == kSubWideChar ? kLengthLimit / 2 : kLengthLimit;
        if (n < 1 || n > most) raiseLength();
        // One more byte for the terminator: a declared length of 20 gives a size of 21.
        Node->SetDataSize(static_cast<int32_t>(n) + 1);
      } else {
        // Without a length the result is as large as the source; 10 is used when there is no
        // source either.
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
      // The scale is read only when a length was declared too, as in DECIMAL(10,2), which sets it
      // to 2. Otherwise the node keeps its scale.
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
      // The range applies to a size taken from the source as well as to a declared one. Unlike a
      // string, a byte value gets no extra byte for a terminator.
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
  // Starts at First because a function may have leading arguments that are not alternatives, such
  // as a condition. One pass finds the typing model and the largest size and scale.
  for (int32_t i = First; i < count; ++i) {
    const TExpToken* alternative = Argument(Node, i);
    if (typed == nullptr && !IsNullConstant(alternative)) typed = alternative;
    anyBlob = anyBlob || alternative->DataType == kTypeBlob;
    largestSize = std::max(largestSize, alternative->DataSize());
    largestScale = std::max(largestScale, alternative->Scale);
  }
  if (typed == nullptr) {
    // With nothing but NULL constants there is no type to give the result, so COALESCE(NULL, NULL)
    // is refused.
    RaiseTokenError(Argument(Node, First), "At least one of the " + Name + " expression " +
                                               "arguments must be a non-NULL value");
  }
  for (int32_t i = First; i + 1 < count; ++i) {
    // Each alternative is compared with its neighbour. Untyped ones are always admitted here,
    // since a NULL constant may stand among them.
    CheckComparable(Node->Arguments[i], Node->Arguments[i + 1], true);
  }
  // The type comes from the first alternative that is not a NULL constant, so that a leading NULL
  // does not leave the result untyped (and every value of it unconvertible).
  SetResultLike(Node, typed);
  if (typed->DataType == kTypeString && !anyBlob) {
    // The result must hold whichever alternative is chosen: strings of sizes 3 and 5 give 5, even
    // when the shorter comes first.
    Node->SetDataSize(largestSize);
    Node->Scale = largestScale;
  }
  (void)AllowUntyped;
  WrapCondition(Node, PredicateContext);
}

}  // namespace tablestore
