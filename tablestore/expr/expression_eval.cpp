#include "tablestore/expr/expression_eval.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "tablestore/expr/builtin_functions.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/function_eval.h"
#include "tablestore/expr/operator_eval.h"
#include "tablestore/expr/token_cache.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// An operand the evaluation only reads: a constant leaf in place, any other node evaluated into a
// node of its own.
class TOperand {
 public:
  explicit TOperand(const TExpToken& Constant) : value_(&Constant) {}
  explicit TOperand(TPoolToken Evaluated) : owned_(std::move(Evaluated)), value_(owned_.get()) {}

  const TExpToken& operator*() const { return *value_; }
  const TExpToken* operator->() const { return value_; }

 private:
  TPoolToken owned_;
  const TExpToken* value_;
};

class TEvaluator {
 public:
  TEvaluator(const void* RecordBuffer, void* CallbackData, TColumnCallback Callback,
             uint32_t LocaleId, TTokenCache* Cache)
      : context_{RecordBuffer, CallbackData, Callback, LocaleId}, cache_(Cache) {}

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
    TPoolToken result = CopyOf(*Node);
    switch (Node->Kind) {
      case kKindUnary: {
        const TOperand operand = Operand(Node->Left);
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
        if (context_.Callback == nullptr) {
          RaiseExpressionError(
              kErrorSqlParse, "", "",
              "Internal error: Column \"" + Node->ColumnName + "\" specified illegally", 0, 0);
        }
        context_.Callback(context_.CallbackData, context_.RecordBuffer, result.get());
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

  // Whether the node's value is true (ExpressionHolds).
  bool Holds(const TExpToken* Node) {
    if (const std::optional<bool> value = PlainBoolean(Node)) return *value;
    return IsTrue(*Evaluate(Node));
  }

 private:
  static bool IsTrue(const TExpToken& Value) {
    return Value.IsNull == 0 && Value.DataType == kTypeBoolean && Value.Value()[0] != 0;
  }
  // The boolean of the node's value (TokenBoolean), as AND reads its operands.
  bool BooleanOf(const TExpToken* Node) {
    if (const std::optional<bool> value = PlainBoolean(Node)) return *value;
    return TokenBoolean(*Operand(Node)) != 0;
  }
  // The boolean of the value of an AND or a comparison whose node is a boolean that is not NULL,
  // worked out without a copy of the node where the operands decide it; nothing for any other
  // node. Such a node's value is either a copy of it holding the boolean its operator stores, 0
  // or 1, or (a false right operand of an AND) a value whose boolean is 0: it is true just when
  // that boolean is.
  std::optional<bool> PlainBoolean(const TExpToken* Node) {
    if (Node == nullptr || Node->IsNull != 0 || Node->DataType != kTypeBoolean) {
      return std::nullopt;
    }
    if (Node->Kind == kKindBinary && Node->Code == kOpAnd) {
      // As EvaluateConnective: the right operand first, the left one only when that is true.
      return BooleanOf(Node->Right) && BooleanOf(Node->Left);
    }
    const bool compare = Node->Kind == kKindCompare;
    if (!compare && !(Node->Kind == kKindBinary && IsComparisonCode(Node->Code))) {
      return std::nullopt;
    }
    const TOperand left = Operand(Node->Left);
    const TOperand right = Operand(Node->Right);
    // A comparison node of a text compares by its prefix rules (CompareOperands).
    if (!compare || !IsTextType(left->DataType)) {
      if (const std::optional<bool> decided =
              ComparisonOutcome(Node->Code, *left, *right, context_.LocaleId)) {
        return *decided;
      }
    }
    // The rest (a text's prefix comparison, values that cannot be compared, which leave the
    // node's own value) is stored in a copy of the node, as Evaluate does.
    TPoolToken result = CopyOf(*Node);
    if (compare) {
      CompareOperands(Node, *left, *right, *result);
    } else {
      EvaluateBinaryOperator(Node->Code, *left, *right, context_.LocaleId, *result);
    }
    return TokenBoolean(*result) != 0;
  }

  // A cleared node, from the cache when the evaluation has one, else from the engine's pool.
  TPoolToken NewToken() {
    if (cache_ == nullptr) return TPoolToken(AllocPoolToken());
    return TPoolToken(cache_->Take(), TPoolTokenDeleter{cache_});
  }
  // A cleared node assigned Source without its operands: the value of a node is a leaf.
  TPoolToken CopyOf(const TExpToken& Source) {
    if (cache_ == nullptr) {
      TPoolToken token(AllocPoolToken());
      token->AssignLeaf(Source);
      return token;
    }
    return TPoolToken(cache_->TakeLeafCopy(Source), TPoolTokenDeleter{cache_});
  }

  static const TExpToken* Argument(const TExpToken* Node, int32_t Index) {
    const TExpToken* argument = Node->GetArgument(Index);
    if (argument == nullptr) RaiseInvalidExpressionTree();
    return argument;
  }
  // A constant leaf evaluates to a copy of itself, so an operand that is only read reads the node.
  TOperand Operand(const TExpToken* Node) {
    if (IsConstantLeaf(Node)) return TOperand(*Node);
    return TOperand(Evaluate(Node));
  }
  TOperand ArgumentOperand(const TExpToken* Node, int32_t Index) {
    return Operand(Argument(Node, Index));
  }

  // AND and OR: the right operand first; when it decides alone the left one is not evaluated.
  TPoolToken EvaluateConnective(const TExpToken* Node) {
    TPoolToken right = Evaluate(Node->Right);
    const bool rightTrue = TokenBoolean(*right) != 0;
    if ((Node->Code == kOpAnd && !rightTrue) || (Node->Code == kOpOr && rightTrue)) return right;
    const TOperand left = Operand(Node->Left);
    TPoolToken result = CopyOf(*Node);
    EvaluateBinaryOperator(Node->Code, *left, *right, context_.LocaleId, *result);
    result->Kind = kKindConstant;
    result->Left = result->Right = nullptr;
    result->Arguments.clear();
    return result;
  }

  void EvaluateBinary(const TExpToken* Node, TExpToken& Result) {
    const TOperand left = Operand(Node->Left);
    const TOperand right = Operand(Node->Right);
    if (Node->Code == kOpAdd && IsTextType(left->DataType) && IsTextType(right->DataType)) {
      Result.SetDataSize(CheckedResultSize(ConcatenationSize(*left, *right), Node->Text));
      Result.Scale = 0;
    }
    EvaluateBinaryOperator(Node->Code, *left, *right, context_.LocaleId, Result);
  }

  void EvaluateCompare(const TExpToken* Node, TExpToken& Result) {
    const TOperand left = Operand(Node->Left);
    const TOperand right = Operand(Node->Right);
    CompareOperands(Node, *left, *right, Result);
  }

  void CompareOperands(const TExpToken* Node, const TExpToken& Left, const TExpToken& Right,
                       TExpToken& Result) {
    if (IsTextType(Left.DataType)) {
      EvaluatePrefixCompare(Node->Code, Node->PrefixLength, Node->CaseInsensitive != 0,
                            context_.LocaleId, Result, Right, Left);
    } else {
      EvaluateBinaryOperator(Node->Code, Left, Right, context_.LocaleId, Result);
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
        if (Node->ArgumentCount() < 1 || ListItemCount(*Node) < 1) return;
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
    const TOperand value = ArgumentOperand(Node, 0);
    const TOperand pattern = ArgumentOperand(Node, 1);
    char escape = 0;
    if (const TExpToken* escapeNode = Node->GetArgument(2)) {
      escape = static_cast<char>(escapeNode->Value()[0]);
    }
    if (value->IsNull || pattern->IsNull) return false;
    std::string valueScratch, patternScratch;
    return MatchLikePattern(context_.LocaleId, TerminatedText(*value, valueScratch),
                            TerminatedText(*pattern, patternScratch), escape);
  }

  bool InList(const TExpToken* Node) {
    const TOperand value = ArgumentOperand(Node, 0);
    const TConstantList* kept = Node->ConstantItems.get();
    if (Node->SortedList != 0 && (value->IsNull != 0 || IsIntType(value->DataType))) {
      // No item is NULL: a NULL value equals none of them.
      if (value->IsNull != 0) return false;
      const int64_t key = TokenInteger(*value);
      if (kept != nullptr) return SortedListHolds(*kept, key);
      const auto found = std::lower_bound(
          Node->Arguments.begin() + 1, Node->Arguments.end(), key,
          [](const TExpToken* Item, int64_t Key) { return TokenInteger(*Item) < Key; });
      return found != Node->Arguments.end() && TokenInteger(**found) == key;
    }
    for (int32_t i = 1; i < Node->ArgumentCount(); ++i) {
      const TOperand item = ArgumentOperand(Node, i);
      if (ComparisonHolds(kOpEqual, *value, *item, context_.LocaleId)) return true;
    }
    if (kept == nullptr) return false;
    const TPoolToken item = NewToken();
    for (int32_t i = 0; i < kept->Count(); ++i) {
      kept->FillValue(i, *item);
      if (ComparisonHolds(kOpEqual, *value, *item, context_.LocaleId)) return true;
    }
    return false;
  }

  // Whether Key is among the whole numbers of a list in ascending order.
  static bool SortedListHolds(const TConstantList& Items, int64_t Key) {
    int32_t low = 0;
    int32_t high = Items.Count();
    while (low < high) {
      const int32_t middle = low + (high - low) / 2;
      if (Items.WholeNumber(middle) < Key) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low < Items.Count() && Items.WholeNumber(low) == Key;
  }

  bool InSelect(const TExpToken* Node) {
    IExprQuery* query = Argument(Node, 1)->SubQuery;
    if (query == nullptr) return false;
    const TPoolToken value = Evaluate(Argument(Node, 0));
    return query->SubQueryContains(*value);
  }

  bool Between(const TExpToken* Node) {
    const TOperand value = ArgumentOperand(Node, 0);
    const TOperand low = ArgumentOperand(Node, 1);
    if (!ComparisonHolds(kOpGreaterEqual, *value, *low, context_.LocaleId)) return false;
    const TOperand high = ArgumentOperand(Node, 2);
    return ComparisonHolds(kOpLessEqual, *value, *high, context_.LocaleId);
  }

  // ---- Functions ----

  // The evaluator of the function's row; a code without one leaves the node's own value.
  void EvaluateFunction(const TExpToken* Node, TExpToken& Result) {
    const TBuiltinFunction* function = FindBuiltinFunction(Node->Code);
    if (function == nullptr || function->Evaluate == nullptr) return;
    TCall call(*this, *Node, Result);
    function->Evaluate(call);
  }

  // A function call whose arguments this evaluation computes.
  class TCall final : public TFunctionCall {
   public:
    TCall(TEvaluator& Evaluator, const TExpToken& Node, TExpToken& Result)
        : TFunctionCall(Node, Result, Evaluator.context_), evaluator_(Evaluator) {}

   private:
    TPoolToken Evaluate(const TExpToken& Tree) override { return evaluator_.Evaluate(&Tree); }
    TEvaluator& evaluator_;
  };

  const TEvaluationContext context_;
  TTokenCache* const cache_;
};

}  // namespace

TExpToken* EvaluateExpression(const TExpToken* Tree, const void* RecordBuffer, void* CallbackData,
                              TColumnCallback Callback, uint32_t LocaleId) {
  TEvaluator evaluator(RecordBuffer, CallbackData, Callback, LocaleId, nullptr);
  return evaluator.Evaluate(Tree).release();
}

TPoolToken EvaluateExpression(const TExpToken* Tree, const void* RecordBuffer, void* CallbackData,
                              TColumnCallback Callback, uint32_t LocaleId, TTokenCache& Cache) {
  TEvaluator evaluator(RecordBuffer, CallbackData, Callback, LocaleId, &Cache);
  return evaluator.Evaluate(Tree);
}

bool ExpressionHolds(const TExpToken* Tree, const void* RecordBuffer, void* CallbackData,
                     TColumnCallback Callback, uint32_t LocaleId, TTokenCache& Cache) {
  TEvaluator evaluator(RecordBuffer, CallbackData, Callback, LocaleId, &Cache);
  return evaluator.Holds(Tree);
}

}  // namespace tablestore
