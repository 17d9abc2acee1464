#include "tablestore/expr/expression_prepare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/operator_eval.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// A copy of the node without its operands and arguments.
TExpToken* CopyNode(const TExpToken* Source) {
  TExpToken* copy = AllocPoolToken();
  copy->Assign(*Source);
  copy->Parent = nullptr;
  copy->Left = copy->Right = nullptr;
  copy->Arguments.clear();
  copy->ConstantItems.reset();
  // The arguments are the caller's to give: their order is not known yet.
  copy->SortedList = 0;
  return copy;
}

void Attach(TExpToken* Parent, TExpToken*& Slot, TExpToken* Child) {
  Slot = Child;
  if (Child != nullptr) Child->Parent = Parent;
}

void AppendArgument(TExpToken* Parent, TExpToken* Child) {
  Parent->Arguments.push_back(Child);
  if (Child != nullptr) Child->Parent = Parent;
}

// The fewest items of an IN list that are searched rather than compared one by one.
constexpr int32_t kSortedListItems = 16;

bool IsWholeNumberConstant(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == kKindConstant && Node->Left == nullptr &&
         Node->Right == nullptr && Node->Arguments.empty() && Node->IsNull == 0 &&
         IsIntType(Node->DataType);
}

// x IN (...) or x NOT IN (...) of a whole-number x and many whole-number constants, none NULL:
// the constants in ascending order and the node marked, so that each record's value is found by
// a binary search instead of a comparison with every item. Two whole numbers are equal exactly
// where their values are, whatever their sizes, so the order of the items changes no outcome.
void SortWholeNumberList(TExpToken* Node) {
  std::vector<TExpToken*>& items = Node->Arguments;
  if (ListItemCount(*Node) <= kSortedListItems || items[0] == nullptr ||
      !IsIntType(items[0]->DataType)) {
    return;
  }
  if (const TConstantList* kept = Node->ConstantItems.get()) {
    if (Node->ArgumentCount() != 1 || !kept->HoldsWholeNumbers()) return;
    Node->ConstantItems = kept->SortedWholeNumbers();
    Node->SortedList = 1;
    return;
  }
  if (!std::all_of(items.begin() + 1, items.end(), IsWholeNumberConstant)) return;
  std::stable_sort(items.begin() + 1, items.end(), [](const TExpToken* A, const TExpToken* B) {
    return TokenInteger(*A) < TokenInteger(*B);
  });
  Node->SortedList = 1;
}

// An operand or argument the node cannot do without.
const TExpToken* Required(const TExpToken* Operand) {
  if (Operand == nullptr) RaiseInvalidExpressionTree();
  return Operand;
}

// The text a LIKE pattern asks its values to begin with, when the pattern is that text followed by
// a run of "%" and nothing else: escaped characters (a "%" among them) stand for themselves. False
// for any other pattern, and for one that would leave no text to compare.
bool LikePrefix(const std::string& Pattern, char Escape, std::string& Prefix) {
  Prefix.clear();
  for (size_t i = 0; i < Pattern.size(); ++i) {
    const char c = Pattern[i];
    if (Escape != 0 && c == Escape) {
      if (i + 1 == Pattern.size()) return false;
      Prefix += Pattern[++i];
    } else if (c == '%') {
      return !Prefix.empty() && Pattern.find_first_not_of('%', i) == std::string::npos;
    } else {
      Prefix += c;
    }
  }
  return false;
}

bool IsStringConstant(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == kKindConstant && Node->DataType == kTypeString;
}

// Gives an evaluated value the reference's type, sub-type, size and scale, converted by
// ConvertConstantValue; false, the value unchanged, for NULL, a string, a value already of that
// type or one the conversion refuses.
bool TakeTypeOf(const TExpToken& Reference, TExpToken& Value) {
  if (Value.IsNull || Value.DataType == kTypeString || Value.DataType == Reference.DataType) {
    return false;
  }
  uint8_t converted[kBcdSize] = {};
  if (!ConvertConstantValue(Value, Value.Value(), Reference, converted)) return false;
  Value.DataType = Reference.DataType;
  Value.SubType = Reference.SubType;
  Value.Scale = Reference.Scale;
  Value.SetDataSize(Reference.DataSize());
  std::memset(Value.Value(), 0, Value.ValueCapacity());
  std::memcpy(Value.Value(), converted,
              std::min<size_t>(sizeof(converted), static_cast<size_t>(Value.ValueCapacity())));
  return true;
}

// Whether Value, a value of another type than Reference's, might be the same value in that type:
// not NULL, no text, and not a value that stands for several of that type (TRUE equals every
// non-zero integer, and a float from 2^53 up equals several neighbouring large integers).
bool MayTakeTypeOf(const TExpToken& Reference, const TExpToken& Value) {
  const uint8_t type = Value.DataType;
  const uint8_t target = Reference.DataType;
  if (Value.IsNull || type == kTypeString || type == target) return false;
  if (type == kTypeBoolean && target != kTypeBoolean && TokenBoolean(Value) != 0) return false;
  return !(type == kTypeFloat && target == kTypeLargeInt &&
           !(std::fabs(FloatValueOf(kTypeFloat, Value.Value())) < 9007199254740992.0));
}

// Folded, a copy of Value, given Reference's type (TakeTypeOf) where it stays equal to Value;
// false otherwise.
bool TakeSameValueTypeOf(const TExpToken& Reference, const TExpToken& Value, TExpToken& Folded,
                         uint32_t LocaleId) {
  return TakeTypeOf(Reference, Folded) && ComparisonHolds(kOpEqual, Folded, Value, LocaleId);
}

// The constants an IN list keeps together, as the preparation folds each item (FoldAsTypeOf):
// a list of Reference's type when every item stays the same value in it, else the list itself.
std::shared_ptr<const TConstantList> FoldConstantItems(const TExpToken& Reference,
                                                       std::shared_ptr<const TConstantList> Items,
                                                       uint32_t LocaleId) {
  TExpToken value;
  TExpToken folded;
  std::shared_ptr<TConstantList> converted;
  for (int32_t i = 0; i < Items->Count(); ++i) {
    Items->FillValue(i, value);
    Items->FillValue(i, folded);
    if (!MayTakeTypeOf(Reference, value) ||
        !TakeSameValueTypeOf(Reference, value, folded, LocaleId)) {
      return Items;
    }
    if (converted == nullptr) {
      converted = std::make_shared<TConstantList>(Items, folded.DataType, folded.SubType,
                                                  folded.Scale);
    }
    if (!converted->CanHold(folded)) return Items;
    converted->AppendValue(folded.Value(), folded.DataSize());
  }
  return converted;
}

class TPreparer {
 public:
  TPreparer(void* CallbackData, TColumnCallback Callback, uint32_t LocaleId, bool CaseInsensitive,
            bool NoPartialCompare)
      : data_(CallbackData),
        callback_(Callback),
        locale_(LocaleId),
        caseInsensitive_(CaseInsensitive),
        noPartialCompare_(NoPartialCompare) {}

  TExpToken* Prepare(const TExpToken* Node) {
    if (Node == nullptr) return nullptr;
    switch (Node->Kind) {
      case kKindUnary: {
        if (!ContainsColumnReference(Required(Node->Left))) return Fold(Node, Node);
        TExpressionHolder copy(CopyNode(Node));
        Attach(copy.Get(), copy->Left, Prepare(Node->Left));
        return copy.Release();
      }
      case kKindBinary:
        return IsComparisonCode(Node->Code) ? PrepareComparison(Node) : PrepareOperator(Node);
      case kKindExtended:
        return PrepareExtended(Node);
      case kKindColumn:
      case kKindConstant:
      case kKindSubQuery:
        return CopyNode(Node);
      case kKindFunction: {
        TExpressionHolder copy(CopyNode(Node));
        for (const TExpToken* argument : Node->Arguments) {
          AppendArgument(copy.Get(), PrepareOrFold(argument, argument));
        }
        return copy.Release();
      }
      default:
        return nullptr;
    }
  }

 private:
  TExpToken* Fold(const TExpToken* Reference, const TExpToken* Subtree) {
    return FoldAsTypeOf(Reference, Subtree, data_, callback_, locale_);
  }

  // Prepared when it holds a column reference, else folded to the reference's type.
  TExpToken* PrepareOrFold(const TExpToken* Reference, const TExpToken* Operand) {
    if (Operand == nullptr) return nullptr;
    return ContainsColumnReference(Operand) ? Prepare(Operand) : Fold(Reference, Operand);
  }

  TExpToken* PrepareOperator(const TExpToken* Node) {
    Required(Node->Left);
    Required(Node->Right);
    TExpressionHolder copy(CopyNode(Node));
    Attach(copy.Get(), copy->Left, PrepareOrFold(Node->Left, Node->Left));
    Attach(copy.Get(), copy->Right, PrepareOrFold(Node->Right, Node->Right));
    return copy.Release();
  }

  // UPPER or LOWER of one column against an UPPER call of the same function.
  static bool IsCaseInsensitivePair(const TExpToken* Left, const TExpToken* Right) {
    return IsCaseFunctionOfColumn(Left) && IsUpperCall(Right) && Left->Code == Right->Code;
  }

  TExpToken* PrepareComparison(const TExpToken* Node) {
    Required(Node->Left);
    Required(Node->Right);
    TExpressionHolder copy(CopyNode(Node));
    if (IsCaseInsensitivePair(Node->Left, Node->Right)) copy->CaseInsensitive = 1;
    Attach(copy.Get(), copy->Left, Prepare(Node->Left));
    Attach(copy.Get(), copy->Right, PrepareOrFold(Node->Left, Node->Right));
    TExpToken* right = copy->Right;
    if (!IsStringConstant(right) || (Node->Code != kOpEqual && Node->Code != kOpNotEqual)) {
      return copy.Release();
    }
    const std::string text(TokenText(*right));
    if (!caseInsensitive_ && !HasTrailingWildcard(text, '*', 0)) return copy.Release();
    copy->Kind = kKindCompare;
    copy->CaseInsensitive = caseInsensitive_ ? 1 : 0;
    copy->PrefixLength = 0;
    if (!noPartialCompare_ && !text.empty() && text.back() == '*') {
      std::string prefix = text;
      while (!prefix.empty() && prefix.back() == '*') prefix.pop_back();
      SetExactText(*right, prefix);
      copy->PrefixLength = static_cast<int32_t>(prefix.size());
    }
    return copy.Release();
  }

  TExpToken* PrepareExtended(const TExpToken* Node) {
    switch (Node->Code) {
      case kOpLike:
      case kOpNotLike:
        return PrepareLike(Node);
      case kOpIn:
      case kOpNotIn:
      case kOpBetween:
      case kOpNotBetween: {
        TExpressionHolder copy(CopyNode(Node));
        const TExpToken* value = Required(Node->GetArgument(0));
        bool caseInsensitive = IsCaseFunctionOfColumn(value) && Node->ArgumentCount() > 1;
        for (int32_t i = 1; i < Node->ArgumentCount() && caseInsensitive; ++i) {
          caseInsensitive = IsCaseInsensitivePair(value, Node->Arguments[i]);
        }
        if (caseInsensitive) copy->CaseInsensitive = 1;
        AppendArgument(copy.Get(), Prepare(value));
        for (int32_t i = 1; i < Node->ArgumentCount(); ++i) {
          AppendArgument(copy.Get(), PrepareOrFold(value, Node->Arguments[i]));
        }
        if (Node->ConstantItems != nullptr) {
          copy->ConstantItems = FoldConstantItems(*value, Node->ConstantItems, locale_);
        }
        if (Node->Code == kOpIn || Node->Code == kOpNotIn) SortWholeNumberList(copy.Get());
        return copy.Release();
      }
      default: {
        TExpressionHolder copy(CopyNode(Node));
        for (const TExpToken* argument : Node->Arguments) {
          AppendArgument(copy.Get(), Prepare(argument));
        }
        return copy.Release();
      }
    }
  }

  TExpToken* PrepareLike(const TExpToken* Node) {
    TExpressionHolder copy(CopyNode(Node));
    const TExpToken* value = Required(Node->GetArgument(0));
    const TExpToken* pattern = Required(Node->GetArgument(1));
    if (IsCaseInsensitivePair(value, pattern)) copy->CaseInsensitive = 1;
    AppendArgument(copy.Get(), Prepare(value));
    AppendArgument(copy.Get(), PrepareOrFold(value, pattern));
    char escape = 0;
    if (const TExpToken* escapeNode = Node->GetArgument(2)) {
      TExpToken* prepared = Prepare(escapeNode);
      AppendArgument(copy.Get(), prepared);
      if (prepared != nullptr) escape = static_cast<char>(prepared->Value()[0]);
    }
    TExpToken* preparedPattern = copy->GetArgument(1);
    if (!IsStringConstant(preparedPattern)) return copy.Release();
    const std::string text(TokenText(*preparedPattern));
    std::string prefix;
    if (!HasTrailingWildcard(text, '%', escape) || text.find('_') != std::string::npos ||
        !LikePrefix(text, escape, prefix)) {
      return copy.Release();
    }
    SetExactText(*preparedPattern, prefix);
    TExpToken* left = copy->Arguments[0];
    TExpToken* escapeNode = copy->GetArgument(2);
    copy->Arguments.clear();
    FreeExpression(escapeNode);
    copy->Kind = kKindCompare;
    copy->Code = Node->Code == kOpLike ? kOpEqual : kOpNotEqual;
    Attach(copy.Get(), copy->Left, left);
    Attach(copy.Get(), copy->Right, preparedPattern);
    copy->PrefixLength = static_cast<int32_t>(prefix.size());
    return copy.Release();
  }

  void* data_;
  TColumnCallback callback_;
  uint32_t locale_;
  bool caseInsensitive_;
  bool noPartialCompare_;
};

}  // namespace

TExpToken* PrepareExpression(const TExpToken* Tree, void* CallbackData, TColumnCallback Callback,
                             uint32_t LocaleId, bool CaseInsensitive, bool NoPartialCompare) {
  TPreparer preparer(CallbackData, Callback, LocaleId, CaseInsensitive, NoPartialCompare);
  return preparer.Prepare(Tree);
}

TExpToken* EvaluateAsTypeOf(const TExpToken* Reference, const TExpToken* Subtree,
                            void* CallbackData, TColumnCallback Callback, uint32_t LocaleId) {
  TExpressionHolder held(EvaluateExpression(Subtree, nullptr, CallbackData, Callback, LocaleId));
  TakeTypeOf(*Reference, *held.Get());
  return held.Release();
}

TExpToken* FoldAsTypeOf(const TExpToken* Reference, const TExpToken* Subtree, void* CallbackData,
                        TColumnCallback Callback, uint32_t LocaleId) {
  TExpressionHolder value(EvaluateExpression(Subtree, nullptr, CallbackData, Callback, LocaleId));
  // The common case, a value of the column's own type, costs no copy.
  if (!MayTakeTypeOf(*Reference, *value.Get())) return value.Release();
  TExpressionHolder folded(CopyExpression(value.Get()));
  if (TakeSameValueTypeOf(*Reference, *value.Get(), *folded.Get(), LocaleId)) {
    return folded.Release();
  }
  return value.Release();
}

bool NoValueOfTypeEquals(uint8_t Type, const TExpToken& Value) {
  const uint8_t type = Value.DataType;
  if (Value.IsNull || type == Type) return false;
  if (IsIntType(Type)) {
    return IsIntType(type) || type == kTypeBcd || (type == kTypeFloat && Type != kTypeLargeInt);
  }
  if (Type == kTypeBcd) return type == kTypeFloat;
  return Type == kTypeDate && type == kTypeTimestamp;
}

bool ConvertConstantValue(const TExpToken& ValueToken, const uint8_t* Value,
                          const TExpToken& Reference, uint8_t* Target) {
  const uint8_t source = ValueToken.DataType;
  const uint8_t target = Reference.DataType;
  try {
    // The value as an integer (booleans as 0 or 1, floats and BCD cut toward zero).
    auto integer = [&]() -> int64_t {
      switch (source) {
        case kTypeBoolean:
          return ReadLE<uint16_t>(Value) != 0 ? 1 : 0;
        case kTypeSmallInt:
          return ReadLE<int16_t>(Value);
        case kTypeWord:
          return ReadLE<uint16_t>(Value);
        case kTypeInteger:
          return ReadLE<int32_t>(Value);
        case kTypeLargeInt:
          return ReadLE<int64_t>(Value);
        case kTypeFloat:
          return Trunc(ReadLE<double>(Value));
        case kTypeBcd:
          return BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Value, kBcdSize))).Raw() /
                 Currency::kScale;
        default:
          throw EConvertError("Unconvertible constant");
      }
    };
    auto fits = [](int64_t Number, int64_t Low, int64_t High) {
      return Number >= Low && Number <= High;
    };
    switch (target) {
      case kTypeDate:
        if (source != kTypeTimestamp) return false;
        WriteLE<int32_t>(Target, MSecsToTimeStamp(ReadLE<double>(Value)).Date);
        return true;
      case kTypeTimestamp:
        if (source != kTypeDate) return false;
        WriteLE<double>(Target, static_cast<double>(ReadLE<int32_t>(Value)) * MSecsPerDay);
        return true;
      case kTypeBoolean:
        if (!IsIntType(source)) return false;
        WriteLE<uint16_t>(Target, integer() != 0 ? 1 : 0);
        return true;
      case kTypeSmallInt:
      case kTypeWord:
      case kTypeInteger:
      case kTypeLargeInt: {
        if (!IsIntType(source) && source != kTypeBoolean && source != kTypeFloat &&
            source != kTypeBcd) {
          return false;
        }
        const int64_t number = integer();
        if (target == kTypeSmallInt) {
          if (!fits(number, INT16_MIN, INT16_MAX)) return false;
          WriteLE<int16_t>(Target, static_cast<int16_t>(number));
        } else if (target == kTypeWord) {
          if (!fits(number, 0, UINT16_MAX)) return false;
          WriteLE<uint16_t>(Target, static_cast<uint16_t>(number));
        } else if (target == kTypeInteger) {
          if (!fits(number, INT32_MIN, INT32_MAX)) return false;
          WriteLE<int32_t>(Target, static_cast<int32_t>(number));
        } else {
          WriteLE<int64_t>(Target, number);
        }
        return true;
      }
      case kTypeFloat:
        if (IsIntType(source)) {
          WriteLE<double>(Target, static_cast<double>(integer()));
        } else if (source == kTypeBcd) {
          WriteLE<double>(Target, FloatValueOf(kTypeBcd, Value));
        } else {
          return false;
        }
        return true;
      case kTypeBcd: {
        Currency amount;
        if (IsIntType(source)) {
          amount = Currency::FromInt64(integer());
        } else if (source == kTypeFloat) {
          amount = Currency::FromDouble(ReadLE<double>(Value));
        } else {
          return false;
        }
        TBcd bcd;
        if (!CurrencyToBcd(amount, bcd, 32, std::min<int32_t>(Reference.Scale, 4))) return false;
        const auto bytes = BcdToBytes(bcd);
        std::memcpy(Target, bytes.data(), bytes.size());
        return true;
      }
      default:
        return false;
    }
  } catch (const Exception&) {
    return false;
  }
}

bool HasTrailingWildcard(const std::string& Text, char Wildcard, char Escape) {
  if (Text.empty() || Text.back() != Wildcard) return false;
  if (Text.front() == Wildcard && Escape != Wildcard) return false;
  const size_t first = Text.find(Wildcard);
  if (Text.find_first_not_of(Wildcard, first) != std::string::npos) return false;
  // An escape character before the run makes its first wildcard a literal one.
  return Text.size() < 2 || Text[Text.size() - 2] != Escape || Escape == 0;
}

}  // namespace tablestore
