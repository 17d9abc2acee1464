#include "sqlquery/where_subqueries.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "platform/rtl/numbers.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/query_nodes.h"
#include "sqlquery/result_set.h"
#include "sqlquery/substitution.h"

namespace sqlquery {
namespace {

constexpr const char* kNamePrefix = "(subquery ";

bool IsDigits(const std::string& Text, size_t From, size_t To) {
  if (From >= To) return false;
  for (size_t i = From; i < To; ++i) {
    if (Text[i] < '0' || Text[i] > '9') return false;
  }
  return true;
}

// A number as the expression parser reads its text: digits alone are an integer (a float when
// they do not fit), digits with a decimal point a float; an optional minus sign before either.
// Any other writing (an exponent, NAN, INF) is not taken.
TExpressionPtr NumberLiteral(const std::string& Text) {
  const size_t start = !Text.empty() && Text[0] == '-' ? 1 : 0;
  const size_t point = Text.find('.');
  if (point == std::string::npos) {
    if (!IsDigits(Text, start, Text.size())) return nullptr;
    int32_t value = 0;
    if (TryStrToInt(Text, value)) return std::make_unique<TIntegerLiteral>(value);
  } else if (!IsDigits(Text, start, point) || !IsDigits(Text, point + 1, Text.size())) {
    return nullptr;
  }
  const double value = StrToFloat(Text);
  if (value != value || value - value != 0) return nullptr;
  return std::make_unique<TFloatLiteral>(value);
}

template <typename T>
bool Holds(ExprOperator Op, const T& A, const T& B) {
  return ComparisonHolds(Op, A, B);
}

// Texts compare as the comparison node compares them: byte by byte.
bool Holds(ExprOperator Op, const std::string& A, const std::string& B) {
  return Holds(Op, A.compare(B), 0);
}

// `a op b` written as `b op' a`.
ExprOperator Mirrored(ExprOperator Op) {
  switch (Op) {
    case opLT:
      return opGT;
    case opGT:
      return opLT;
    case opLTE:
      return opGTE;
    case opGTE:
      return opLTE;
    default:
      return Op;
  }
}

// Whether some row makes the comparison hold and some row makes it fail, with one such row each.
struct Outcomes {
  int32_t holding = -1;
  int32_t failing = -1;
  void Note(bool Outcome, bool Found, int32_t Row) {
    int32_t& slot = Outcome ? holding : failing;
    if (Found && slot < 0) slot = Row;
  }
};

template <typename K>
using KeyRows = std::vector<std::pair<K, int32_t>>;

// `x op key` over keys sorted ascending: a search finds an equal key, and since `x < key` and
// `x <= key` can only turn true as the key grows (and `x > key`, `x >= key` only false), the
// smallest and the largest key show whether any key makes the comparison hold or fail.
template <typename K>
void Search(const KeyRows<K>& Keys, ExprOperator Op, const K& X, Outcomes& Out) {
  if (Keys.empty()) return;
  const auto& lowest = Keys.front();
  const auto& highest = Keys.back();
  switch (Op) {
    case opEq:
    case opNEQ: {
      const auto at = std::lower_bound(
          Keys.begin(), Keys.end(), X,
          [](const std::pair<K, int32_t>& Item, const K& Value) { return Item.first < Value; });
      const bool found = at != Keys.end() && Holds(opEq, at->first, X);
      const int32_t found_row = found ? at->second : -1;
      int32_t other_row = -1;
      if (!Holds(opEq, lowest.first, X)) {
        other_row = lowest.second;
      } else if (!Holds(opEq, highest.first, X)) {
        other_row = highest.second;
      }
      Out.Note(Op == opEq, found, found_row);
      Out.Note(Op != opEq, other_row >= 0, other_row);
      break;
    }
    case opLT:
    case opLTE:
      Out.Note(true, Holds(Op, X, highest.first), highest.second);
      Out.Note(false, !Holds(Op, X, lowest.first), lowest.second);
      break;
    default:
      Out.Note(true, Holds(Op, X, lowest.first), lowest.second);
      Out.Note(false, !Holds(Op, X, highest.first), highest.second);
      break;
  }
}

template <typename K>
void SortKeys(KeyRows<K>& Keys) {
  std::sort(Keys.begin(), Keys.end(), [](const auto& A, const auto& B) {
    return A.first < B.first || (!(B.first < A.first) && A.second < B.second);
  });
}

// The operand a comparison reads without anything that could depend on the rest of the WHERE or
// change from one reading to the next: a field, a column of the result, a constant, or operators
// and comparisons over these (which may raise, as the comparison would where the walk reaches it).
// A comparison with a subquery's value reads that subquery's row in turn: not plain.
bool IsPlainOperand(const TExpression& Operand) {
  if (const auto* unary = dynamic_cast<const TUnaryOp*>(&Operand)) {
    return IsPlainOperand(unary->Operand());
  }
  if (const auto* binary = dynamic_cast<const TBinaryOp*>(&Operand)) {
    return IsPlainOperand(binary->Left()) && IsPlainOperand(binary->Right());
  }
  if (dynamic_cast<const TSubqueryComparison*>(&Operand) != nullptr) return false;
  if (const auto* comparison = dynamic_cast<const TRelationalOp*>(&Operand)) {
    return IsPlainOperand(comparison->Left()) && IsPlainOperand(comparison->Right());
  }
  return dynamic_cast<const TFieldExpr*>(&Operand) != nullptr ||
         dynamic_cast<const TResultSetFieldExpr*>(&Operand) != nullptr ||
         dynamic_cast<const TStringLiteral*>(&Operand) != nullptr ||
         dynamic_cast<const TIntegerLiteral*>(&Operand) != nullptr ||
         dynamic_cast<const TFloatLiteral*>(&Operand) != nullptr ||
         dynamic_cast<const TBooleanLiteral*>(&Operand) != nullptr;
}

}  // namespace

std::string SubqueryValueName(int32_t Index) {
  return kNamePrefix + std::to_string(Index) + ")";
}

int32_t SubqueryValueIndex(const std::string& Name) {
  const std::string prefix = kNamePrefix;
  if (Name.size() <= prefix.size() + 1 || Name.compare(0, prefix.size(), prefix) != 0 ||
      Name.back() != ')' || Name.size() - prefix.size() - 1 > 9) {
    return -1;
  }
  if (!IsDigits(Name, prefix.size(), Name.size() - 1)) return -1;
  return std::stoi(Name.substr(prefix.size(), Name.size() - prefix.size() - 1));
}

TExpressionPtr SubqueryValueLiteral(TxqField& Column) {
  // A NULL is written as the empty text.
  if (Column.IsNull()) return std::make_unique<TStringLiteral>(std::string());
  switch (Column.DataType()) {
    case evString: {
      // Between single quotes: a single quote inside would be doubled and a control character
      // ends a line of the scanner; neither is taken.
      std::string text = Column.GetAsString();
      for (const char c : text) {
        if (c == '\'' || static_cast<unsigned char>(c) < 0x20) return nullptr;
      }
      return std::make_unique<TStringLiteral>(std::move(text));
    }
    case evFloat:
      return NumberLiteral(FloatToExactStr(Column.GetAsFloat()));
    case evInteger:
      return std::make_unique<TIntegerLiteral>(Column.GetAsInteger());
    default:
      return std::make_unique<TBooleanLiteral>(Column.GetAsBoolean());
  }
}

namespace {

// The value of `column`'s current row as it is, where no literal is certain to read as it (only
// texts and floats can be such): a text as it stands, a float even where it is no finite number.
TExpressionPtr DirectValue(TxqField& Column) {
  if (Column.DataType() == evString) return std::make_unique<TStringLiteral>(Column.GetAsString());
  return std::make_unique<TFloatLiteral>(Column.GetAsFloat());
}

// Marks the polarity of each comparison with a subquery value that `expression` reaches through
// NOT, AND and OR alone; one reached twice with both polarities, or not at all, keeps 0.
void MarkPolarities(const TExpression& Expression, int8_t Polarity) {
  if (const auto* unary = dynamic_cast<const TUnaryOp*>(&Expression)) {
    if (unary->Operator() == opNot && unary->GetExprType() == evBoolean) {
      MarkPolarities(unary->Operand(), static_cast<int8_t>(-Polarity));
    }
    return;
  }
  if (const auto* binary = dynamic_cast<const TBinaryOp*>(&Expression)) {
    if ((binary->Operator() == opAnd || binary->Operator() == opOr) &&
        binary->GetExprType() == evBoolean) {
      MarkPolarities(binary->Left(), Polarity);
      MarkPolarities(binary->Right(), Polarity);
    }
    return;
  }
  if (const auto* comparison = dynamic_cast<const TSubqueryComparison*>(&Expression)) {
    // Only the parser's own nodes are marked; the tree is the plan's.
    auto& node = const_cast<TSubqueryComparison&>(*comparison);
    node.Polarity = node.Polarity == 0 || node.Polarity == Polarity ? Polarity : 0;
  }
}

}  // namespace

// One WHERE subquery: the value of each row, the rows by the type of their value and, made when
// first needed, the rows' values sorted as a comparison in each type reads them. A row's value is
// the literal the walk over rows would write, or, where no literal is certain to read as it, the
// value as it is (`unwritable`).
struct TWhereSubqueryPlan::Subquery {
  std::vector<TExpressionPtr> values;
  // The rows' literals where `values` holds a derivation's value for each row instead.
  std::vector<TExpressionPtr> written;
  bool unwritable = false;
  std::vector<TSubqueryValueExpr*> places;
  int32_t firstNull = -1;
  std::array<std::vector<int32_t>, 4> byType;
  struct Keys {
    bool made = false;
    KeyRows<std::string> texts;
    KeyRows<double> floats;
    KeyRows<int32_t> integers;
  };
  // [literal type][comparison type]
  std::array<std::array<Keys, 4>, 4> keys;

  // Whether `x op value` compares booleans by another operator than = and <>, which raises at
  // the first such comparison: left to a walk over the values, which raises where it would.
  bool OrdersBooleans(ExprOperator Op, ExprValueType X) const {
    if (Op == opEq || Op == opNEQ) return false;
    for (int literal = evString; literal <= evBoolean; ++literal) {
      if (!byType[static_cast<size_t>(literal)].empty() && std::min<int>(X, literal) == evBoolean) {
        return true;
      }
    }
    return false;
  }

  // Notes a non-NULL row for which `x op value` holds and one for which it fails, both sides read
  // in the lower of their types, by searching the values sorted once.
  void NoteOutcomes(ExprOperator Op, const TExpression& X, Outcomes& Out) {
    const ExprValueType type = X.GetExprType();
    for (int literal = evString; literal <= evBoolean; ++literal) {
      if (byType[static_cast<size_t>(literal)].empty()) continue;
      const auto compared = static_cast<ExprValueType>(std::min<int>(type, literal));
      Keys& made = KeysOf(static_cast<ExprValueType>(literal), compared);
      switch (compared) {
        case evString:
          Search(made.texts, Op, X.GetAsString(), Out);
          break;
        case evFloat:
          Search(made.floats, Op, X.GetAsFloat(), Out);
          break;
        case evInteger:
          Search(made.integers, Op, X.GetAsInteger(), Out);
          break;
        default:
          Search(made.integers, Op, X.GetAsBoolean() ? 1 : 0, Out);
          break;
      }
    }
  }

  Keys& KeysOf(ExprValueType Literal, ExprValueType Compared) {
    Keys& made = keys[Literal][Compared];
    if (made.made) return made;
    made.made = true;
    for (const int32_t row : byType[Literal]) {
      const TExpression& value = *values[static_cast<size_t>(row)];
      switch (Compared) {
        case evString:
          made.texts.emplace_back(value.GetAsString(), row);
          break;
        case evFloat:
          made.floats.emplace_back(value.GetAsFloat(), row);
          break;
        case evInteger:
          made.integers.emplace_back(value.GetAsInteger(), row);
          break;
        default:
          // Booleans are found by (in)equality only: false as 0, true as 1.
          made.integers.emplace_back(value.GetAsBoolean() ? 1 : 0, row);
          break;
      }
    }
    SortKeys(made.texts);
    SortKeys(made.floats);
    SortKeys(made.integers);
    return made;
  }
};

TWhereSubqueryPlan::TWhereSubqueryPlan(const std::vector<TResultSet*>& Rows, bool All) : all_(All) {
  for (TResultSet* rows : Rows) {
    auto item = std::make_unique<Subquery>();
    if (rows == nullptr || rows->Fields().Count() == 0 || rows->GetRecordCount() == 0) {
      empty_ = true;
    } else {
      TxqField& first = *rows->Fields().Items(0);
      const int32_t count = rows->GetRecordCount();
      item->values.reserve(static_cast<size_t>(count));
      for (int32_t r = 1; r <= count; ++r) {
        rows->SetRecNo(r);
        TExpressionPtr value = SubqueryValueLiteral(first);
        if (!value) {
          item->unwritable = true;
          value = DirectValue(first);
        }
        item->values.push_back(std::move(value));
      }
    }
    subqueries_.push_back(std::move(item));
  }
}

TWhereSubqueryPlan::~TWhereSubqueryPlan() = default;

bool TWhereSubqueryPlan::Prepare(TExprParser& Parser, const std::string& WhereText) {
  // Without rows nothing is parsed, as the walk over rows parses nothing.
  if (empty_) return true;
  if (WhereText.empty()) return false;
  for (auto& item : subqueries_) {
    for (size_t r = 0; r < item->values.size(); ++r) {
      const TExpressionPtr& value = item->values[r];
      if (value->GetIsNull()) {
        if (item->firstNull < 0) item->firstNull = static_cast<int32_t>(r);
      } else {
        item->byType[value->GetExprType()].push_back(static_cast<int32_t>(r));
      }
    }
  }
  const auto count = static_cast<int32_t>(subqueries_.size());
  const std::string text = ReplacePlaceholders(WhereText, kNamePrefix, ")",
                                               [&](int32_t N) -> std::optional<std::string> {
                                                 if (N < 0 || N >= count) return std::nullopt;
                                                 return "[" + SubqueryValueName(N) + "]";
                                               });
  std::vector<TSubqueryValueExpr*> places;
  Parser.SetSubqueryValues([&](int32_t Index) -> TExpressionPtr {
    if (Index < 0 || Index >= count) return nullptr;
    auto node = std::make_unique<TSubqueryValueExpr>(
        Index, subqueries_[static_cast<size_t>(Index)]->values.front().get());
    places.push_back(node.get());
    return node;
  });
  try {
    Parser.ParseExpression(text);
  } catch (...) {
    // The walk that writes each row into the text meets the same failure where it would.
    Parser.SetSubqueryValues(nullptr);
    return false;
  }
  Parser.SetSubqueryValues(nullptr);
  where_ = Parser.Expression();
  if (where_ == nullptr || where_->GetExprType() != evBoolean) return false;
  // A value read by anything but a comparison could change the type of what reads it from one
  // row to the next: only a comparison reads its operands' types when it compares. A derivation
  // of a subquery's values (an operator over its placeholder and constants) stands for them where
  // it can be worked out for each row once.
  std::vector<int32_t> uses(subqueries_.size(), 0);
  for (const TSubqueryValueExpr* base : places) ++uses[static_cast<size_t>(base->Index())];
  std::vector<const TSubqueryValueExpr*> derived;
  for (TSubqueryValueExpr*& place : places) {
    TSubqueryValueExpr* outer = place->Outer() != nullptr ? place->Outer() : place;
    if (outer->Comparison() == nullptr) return false;
    Subquery& item = *subqueries_[static_cast<size_t>(place->Index())];
    if (outer != place) {
      if (uses[static_cast<size_t>(place->Index())] != 1 || !Derive(item, *place, *outer)) {
        return false;
      }
      derived.push_back(outer);
    }
    place = outer;
    item.places.push_back(place);
  }
  MarkPolarities(*where_, 1);
  // A derivation under a NOT or inside a comparison of truths is answered by the walk, row by
  // row, as it always was: only where its comparison counts as it stands is the search the
  // walk's answer.
  for (const TSubqueryValueExpr* place : derived) {
    if (place->Comparison()->Polarity != 1) return false;
  }
  for (const TSubqueryValueExpr* place : places) {
    if (place->Comparison()->Polarity != 1) byComparison_ = true;
  }
  if (byComparison_) {
    // The values are compared as they are; a float that is no finite number has no value a
    // comparison could take, and raises as the arithmetic that made it would.
    for (const auto& item : subqueries_) {
      for (const TExpressionPtr& value : item->values) {
        if (value->GetExprType() == evFloat) CheckedFloat(value->GetAsFloat());
      }
    }
    return true;
  }
  for (const auto& item : subqueries_) {
    if (item->unwritable) return false;
  }
  searchable_ = true;
  for (auto& item : subqueries_) {
    if (item->places.size() > 1) searchable_ = false;
    for (TSubqueryValueExpr* place : item->places) {
      const TRelationalOp& comparison = *place->Comparison();
      const TExpression& other = place->OnLeft() ? comparison.Right() : comparison.Left();
      if (!IsPlainOperand(other)) searchable_ = false;
    }
  }
  lists_.resize(subqueries_.size());
  return true;
}

bool TWhereSubqueryPlan::Derive(Subquery& Item, TSubqueryValueExpr& Base,
                                TSubqueryValueExpr& Place) {
  // The walk writes each row's literal into the text and parses the operator anew; it reads as
  // the operator over the first row's literal does where every row's literal has one type (no
  // NULL, which is written as a text) and is a single token (a negative number is a sign before
  // a number, which "^" binds more tightly).
  if (Item.unwritable || Item.firstNull >= 0) return false;
  int32_t types = 0;
  for (const auto& rows : Item.byType) types += rows.empty() ? 0 : 1;
  if (types != 1) return false;
  for (const TExpressionPtr& value : Item.values) {
    const ExprValueType type = value->GetExprType();
    if ((type == evInteger || type == evFloat) && std::signbit(value->GetAsFloat())) return false;
  }
  const TExpression& derivation = *Place.Derivation();
  std::vector<TExpressionPtr> derived;
  derived.reserve(Item.values.size());
  try {
    for (const TExpressionPtr& value : Item.values) {
      Base.SetValue(value.get());
      if (derivation.GetIsNull()) return false;
      switch (derivation.GetExprType()) {
        case evString: {
          // The empty text would read as a NULL.
          std::string text = derivation.GetAsString();
          if (text.empty()) return false;
          derived.push_back(std::make_unique<TStringLiteral>(std::move(text)));
          break;
        }
        case evFloat: {
          const double number = derivation.GetAsFloat();
          if (number - number != 0) return false;
          derived.push_back(std::make_unique<TFloatLiteral>(number));
          break;
        }
        case evInteger:
          derived.push_back(std::make_unique<TIntegerLiteral>(derivation.GetAsInteger()));
          break;
        default:
          derived.push_back(std::make_unique<TBooleanLiteral>(derivation.GetAsBoolean()));
          break;
      }
    }
  } catch (...) {
    // A row the walk may never reach raises here: the walk raises where it reaches it.
    Base.SetValue(Item.values.front().get());
    return false;
  }
  // The placeholder inside the derivation keeps reading the rows' literals, which stay.
  Base.SetValue(Item.values.front().get());
  Item.written = std::move(Item.values);
  Item.values = std::move(derived);
  for (auto& rows : Item.byType) rows.clear();
  for (size_t r = 0; r < Item.values.size(); ++r) {
    Item.byType[Item.values[r]->GetExprType()].push_back(static_cast<int32_t>(r));
  }
  Place.SetValue(Item.values.front().get());
  return true;
}

bool TWhereSubqueryPlan::RowsToTry(Subquery& Item, std::vector<int32_t>& Rows) {
  Rows.clear();
  Rows.push_back(0);
  if (Item.places.empty()) return true;
  TSubqueryValueExpr& place = *Item.places.front();
  const TRelationalOp& comparison = *place.Comparison();
  const TExpression& x = place.OnLeft() ? comparison.Right() : comparison.Left();
  // x op value, whichever side the value stands on.
  const ExprOperator op = place.OnLeft() ? Mirrored(comparison.Operator()) : comparison.Operator();
  // Booleans compare only for (in)equality, and a failing comparison must fail where the walk
  // would: left to the walk.
  if (Item.OrdersBooleans(op, x.GetExprType())) return false;
  place.SetValue(Item.values.front().get());
  const bool first = comparison.GetAsBoolean();
  // A NULL on either side fails every comparison.
  if (x.GetIsNull()) return true;
  Outcomes outcomes;
  outcomes.Note(false, Item.firstNull >= 0, Item.firstNull);
  Item.NoteOutcomes(op, x, outcomes);
  const int32_t other = first ? outcomes.failing : outcomes.holding;
  if (other >= 0) Rows.push_back(other);
  return true;
}

bool TWhereSubqueryPlan::Combine(const std::vector<std::vector<int32_t>>* Lists) {
  const size_t count = subqueries_.size();
  bool decided = false;
  bool outcome = all_;
  std::function<void(size_t)> combine = [&](size_t Index) {
    if (Index == count) {
      const bool value = where_->GetAsBoolean();
      if (all_ != value) {
        decided = true;
        outcome = value;
      }
      return;
    }
    Subquery& item = *subqueries_[Index];
    const auto rows = static_cast<int32_t>(item.values.size());
    const int32_t tries = Lists != nullptr ? static_cast<int32_t>((*Lists)[Index].size()) : rows;
    for (int32_t t = 0; t < tries && !decided; ++t) {
      const int32_t row = Lists != nullptr ? (*Lists)[Index][static_cast<size_t>(t)] : t;
      ++valuesTried_;
      for (TSubqueryValueExpr* place : item.places) {
        place->SetValue(item.values[static_cast<size_t>(row)].get());
      }
      combine(Index + 1);
    }
  };
  combine(0);
  return outcome;
}

void TWhereSubqueryPlan::UnpinAll() {
  for (auto& item : subqueries_) {
    for (TSubqueryValueExpr* place : item->places) place->Comparison()->Unpin();
  }
}

bool TWhereSubqueryPlan::AcceptByComparison() {
  enum class Truth { False, Unknown, True };
  UnpinAll();
  try {
    for (auto& item : subqueries_) {
      for (TSubqueryValueExpr* place : item->places) {
        TSubqueryComparison& comparison = *place->Comparison();
        const TExpression& other = place->OnLeft() ? comparison.Right() : comparison.Left();
        const bool other_null = other.GetIsNull();
        Truth truth = all_ ? Truth::True : Truth::False;
        if (other_null) {
          // Every row leaves the comparison unknown (the plan has rows).
          truth = Truth::Unknown;
        } else if (const ExprOperator op =
                       place->OnLeft() ? Mirrored(comparison.Operator()) : comparison.Operator();
                   !item->OrdersBooleans(op, other.GetExprType())) {
          // ALL is false at a row that fails, ANY true at one that holds; else a NULL row leaves
          // either unknown. Such rows are found by searching the values sorted once.
          Outcomes outcomes;
          item->NoteOutcomes(op, other, outcomes);
          const int32_t deciding = all_ ? outcomes.failing : outcomes.holding;
          truth = deciding >= 0          ? (all_ ? Truth::False : Truth::True)
                  : item->firstNull >= 0 ? Truth::Unknown
                                         : truth;
        } else {
          for (const TExpressionPtr& value : item->values) {
            place->SetValue(value.get());
            ++valuesTried_;
            const Truth outcome = value->GetIsNull()     ? Truth::Unknown
                                  : comparison.Compare() ? Truth::True
                                                         : Truth::False;
            if (outcome == (all_ ? Truth::False : Truth::True)) {
              truth = outcome;
              break;
            }
            if (outcome == Truth::Unknown) truth = Truth::Unknown;
          }
        }
        comparison.Pin(truth == Truth::True ||
                       (truth == Truth::Unknown && comparison.Polarity < 0));
      }
    }
    const bool accepted = where_->GetAsBoolean();
    UnpinAll();
    return accepted;
  } catch (...) {
    UnpinAll();
    throw;
  }
}

bool TWhereSubqueryPlan::Accept() {
  if (empty_) return all_;
  if (byComparison_) return AcceptByComparison();
  if (searchable_) {
    // Finding the rows to try evaluates each comparison ahead of the WHERE, which the walk may
    // never reach (a term before it in an AND or OR decides first): a comparison that fails here
    // is left to the walk, which raises its error only where it meets it.
    bool found = true;
    try {
      for (size_t i = 0; i < subqueries_.size() && found; ++i) {
        found = RowsToTry(*subqueries_[i], lists_[i]);
      }
    } catch (...) {
      found = false;
    }
    if (found) return Combine(&lists_);
  }
  return Combine(nullptr);
}

}  // namespace sqlquery
