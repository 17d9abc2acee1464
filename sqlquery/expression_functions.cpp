/*
 * Evaluates the built-in functions and predicates of a query expression. Each node reads its
 * arguments through Param at the moment it is asked for a value, so one request runs down the
 * argument tree and the answer comes back up without being stored; LIKE is the exception,
 * compiling its pattern when the node is built. Nodes whose arguments need checking do it either
 * in the constructor or at the start of an evaluation, before an argument's value is used. The
 * GetMaxString methods serve column sizing and may read arguments that a normal evaluation would
 * skip.
 */
#include "sqlquery/expression_functions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/checked_int.h"
#include "platform/rtl/format.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/query_arithmetic.h"

namespace sqlquery {
namespace {

// Indexed by TMathOperation, so the order must follow that enum exactly. The constructor's check
// against moPower is what keeps the index in range.
constexpr const char* kMathNames[] = {"TRUNC", "ROUND", "ABS", "ARCTAN", "COS", "EXP",  "FRAC",
                                      "INT",   "LN",    "PI",  "SIN",    "SQR", "SQRT", "POWER"};
// Indexed by TStringOperation in the same way; a new operation needs its name at the matching
// position and a new upper bound in the constructor.
constexpr const char* kStringNames[] = {"UPPER",  "LOWER", "COPY",  "POS",
                                        "LENGTH", "LTRIM", "RTRIM", "TRIM"};

// FORMAT passes at most this many values; later ones are ignored.
constexpr int32_t kMaxFormatValues = 20;
// A text value of FORMAT is cut to this many characters.
constexpr size_t kMaxFormatText = 255;

[[noreturn]] void InvalidParameter(const char* Name) {
  ExpressionError(std::string("Invalid parameter to ") + Name);
}

// Booleans count as numeric here, because only String is excluded.
bool IsNumeric(ExprValueType Type) {
  return Type != evString;
}

// Whether two nodes hold equal values when read in `type` (booleans by value).
bool EqualAs(ExprValueType Type, const TExpression& A, const TExpression& B) {
  // Both nodes are read in the one type the caller passes, which IN and DECODE take from the
  // tested value, not from the lower type of the two. Floats must be exactly equal, with no
  // tolerance.
  switch (Type) {
    case evString:
      return A.GetAsString() == B.GetAsString();
    case evFloat:
      return A.GetAsFloat() == B.GetAsFloat();
    case evInteger:
      return A.GetAsInteger() == B.GetAsInteger();
    default:
      return A.GetAsBoolean() == B.GetAsBoolean();
  }
}

// -1, 0 or 1 as a is below, equal to or above b when read in `type`; texts by bytes, booleans
// as 0 and 1.
int CompareAs(ExprValueType Type, const TExpression& A, const TExpression& B) {
  // Uses only "<", so one lambda serves doubles, integers and the 0 or 1 of booleans.
  auto sign = [](auto X, auto Y) { return X < Y ? -1 : (Y < X ? 1 : 0); };
  switch (Type) {
    case evString: {
      // compare may return any negative or positive number, so the result is folded to -1, 0 or 1.
      // Byte order puts "Z" (90) before "a" (97).
      const int c = A.GetAsString().compare(B.GetAsString());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case evFloat:
      return sign(A.GetAsFloat(), B.GetAsFloat());
    case evInteger:
      return sign(A.GetAsInteger(), B.GetAsInteger());
    default:
      return sign(A.GetAsBoolean() ? 1 : 0, B.GetAsBoolean() ? 1 : 0);
  }
}

// Returns a reference to one of its arguments, the second on a tie. Callers pass temporaries, so
// the result must be copied within the same statement, as "widest = Longer(widest, ...)" does;
// keeping the reference would leave it dangling.
const std::string& Longer(const std::string& A, const std::string& B) {
  return A.size() > B.size() ? A : B;
}

}  // namespace

TExpression* TFunction::Param(int32_t Index) const {
  // ListIndexError has to leave by an exception, since the next line dereferences the list. The
  // returned pointer is borrowed; the list keeps ownership.
  if (!params_) ListIndexError(Index);
  return params_->Items(Index);
}

// ---- TTypeCast

std::string TTypeCast::GetMaxString() const {
  return Param(0)->GetMaxString();
}

// The cast does not touch the text: a Float argument 2.7 cast to Integer reads as 2 through
// GetAsInteger, while its text is still that of 2.7.
std::string TTypeCast::GetAsString() const {
  return Param(0)->GetAsString();
}

double TTypeCast::GetAsFloat() const {
  const TExpression* argument = Param(0);
  // Text is parsed as a number here instead of through the argument's own GetAsFloat, which for a
  // string literal may read a date.
  if (argument->GetExprType() == evString) return StrToFloat(argument->GetAsString());
  return argument->GetAsFloat();
}

int32_t TTypeCast::GetAsInteger() const {
  const TExpression* argument = Param(0);
  // The conversion follows the argument's type, not the target. A Float is cut toward zero, so 2.7
  // gives 2 and -2.7 gives -2; Integer and Boolean arguments answer for themselves.
  switch (argument->GetExprType()) {
    case evString:
      return StrToInt(argument->GetAsString());
    case evFloat:
      return TruncToInt32(argument->GetAsFloat());
    default:
      return argument->GetAsInteger();
  }
}

bool TTypeCast::GetAsBoolean() const {
  return Param(0)->GetAsBoolean();
}

// ---- TMathExpression

TMathExpression::TMathExpression(TParameterListPtr Params, TMathOperation Operation)
    : TFunction(std::move(Params)), operation_(Operation) {
  // Rejecting unknown codes here lets CheckParameters index kMathNames freely and lets the
  // switches treat their default as a known case.
  if (Operation > moPower) ExpressionError("Unknown numeric function " + std::to_string(Operation));
}

ExprValueType TMathExpression::GetExprType() const {
  return operation_ == moTrunc || operation_ == moRound ? evInteger : evFloat;
}

void TMathExpression::CheckParameters() const {
  // PI is accepted with any argument list, even none, and GetAsFloat returns it before touching
  // Param(0).
  if (operation_ == moPi) return;
  const int32_t wanted = operation_ == moPower ? 2 : 1;
  bool valid = ParameterCount() == wanted;
  // The loop does not start when the count is wrong, so a missing argument gives "Invalid
  // parameter" with the function's name instead of a list index error.
  for (int32_t i = 0; valid && i < wanted; ++i) valid = IsNumeric(Param(i)->GetExprType());
  if (!valid) InvalidParameter(kMathNames[operation_]);
}

double TMathExpression::GetAsFloat() const {
  CheckParameters();
  if (operation_ == moPi) return 3.141592653589793;
  // TRUNC and ROUND pass through a 32-bit integer even when read as a float, so both reads give
  // the same number.
  if (operation_ == moTrunc || operation_ == moRound) return GetAsInteger();
  const double x = Param(0)->GetAsFloat();
  switch (operation_) {
    case moAbs:
      return std::fabs(x);
    case moArcTan:
      return std::atan(x);
    case moCos:
      return CheckedFloat(std::cos(x));
    case moExp:
      return CheckedFloat(std::exp(x));
    case moFrac:
      // The fraction keeps the sign of x: -2.75 - (-2) gives -0.75.
      return CheckedFloat(x - std::trunc(x));
    case moInt:
      return std::trunc(x);
    case moLn:
      return CheckedLn(x);
    case moSin:
      return CheckedFloat(std::sin(x));
    case moSqr:
      return CheckedFloat(x * x);
    case moSqrt:
      return CheckedSqrt(x);
    default:
      // Only POWER reaches this line, and CheckParameters has already made sure that its second
      // argument exists.
      return CheckedPower(x, Param(1)->GetAsFloat());
  }
}

int32_t TMathExpression::GetAsInteger() const {
  CheckParameters();
  switch (operation_) {
    case moTrunc:
      return TruncToInt32(Param(0)->GetAsFloat());
    case moRound:
      return RoundToInt32(Param(0)->GetAsFloat());
    case moAbs: {
      const int32_t value = Param(0)->GetAsInteger();
      // The lowest 32-bit integer, -2147483648, has no positive counterpart; a wrapping negation
      // leaves it as it is, where a plain minus would be undefined behaviour.
      return value < 0 ? WrappingNeg(value) : value;
    }
    default:
      return TExpression::GetAsInteger();
  }
}

// ---- TStringExpression

TStringExpression::TStringExpression(TParameterListPtr Params, TStringOperation Operation)
    : TFunction(std::move(Params)), operation_(Operation) {
  if (Operation > soTrim) ExpressionError("Unknown text function " + std::to_string(Operation));
}

ExprValueType TStringExpression::GetExprType() const {
  return operation_ == soPos || operation_ == soLength ? evInteger : evString;
}

void TStringExpression::CheckParameters() const {
  bool valid = false;
  switch (operation_) {
    case soCopy:
      // The count is tested first so that Param(1) and Param(2) are read only when they exist.
      // Position and count must be Integer or Boolean; the text itself may be of any type, because
      // it is read with GetAsString.
      valid = ParameterCount() == 3 && Param(1)->GetExprType() >= evInteger &&
              Param(2)->GetExprType() >= evInteger;
      break;
    case soPos:
      valid = ParameterCount() == 2;
      break;
    default:
      valid = ParameterCount() == 1;
      break;
  }
  if (!valid) InvalidParameter(kStringNames[operation_]);
}

std::string TStringExpression::Apply(const std::string& Text) const {
  switch (operation_) {
    case soUpper:
      return AnsiUpperCase(Text);
    case soLower:
      return AnsiLowerCase(Text);
    case soCopy:
      return Copy(Text, Param(1)->GetAsInteger(), Param(2)->GetAsInteger());
    case soLTrim:
      return TrimLeft(Text);
    case soRTrim:
      return TrimRight(Text);
    default:
      return Trim(Text);
  }
}

std::string TStringExpression::GetAsString() const {
  CheckParameters();
  // POS and LENGTH are Integer nodes, so their text is made from the number; Apply has no case for
  // them and would trim the argument instead.
  if (GetExprType() != evString) return IntToStr(GetAsInteger());
  return Apply(Param(0)->GetAsString());
}

std::string TStringExpression::GetMaxString() const {
  CheckParameters();
  switch (operation_) {
    case soCopy:
      // COPY is applied to the widest text of its argument, with the position and count as they
      // read now. The other text functions below report the argument's full width, taking it that
      // trimming or changing case adds no length.
      return Apply(Param(0)->GetMaxString());
    case soPos:
    case soLength:
      return GetAsString();
    default:
      return Param(0)->GetMaxString();
  }
}

int32_t TStringExpression::GetAsInteger() const {
  CheckParameters();
  switch (operation_) {
    case soPos:
      return Pos(Param(0)->GetAsString(), Param(1)->GetAsString());
    case soLength:
      // Counts bytes, so a character stored in several bytes counts several times.
      return static_cast<int32_t>(Param(0)->GetAsString().size());
    default:
      return TExpression::GetAsInteger();
  }
}

// ---- TConditional

void TConditional::CheckParameters() const {
  // The condition must be exactly Boolean; a number is not taken as true or false.
  if (ParameterCount() != 3 || Param(0)->GetExprType() != evBoolean) {
    ExpressionError("IF: Invalid parameters");
  }
}

TExpression* TConditional::SelectBranch() const {
  CheckParameters();
  // The condition is evaluated anew for each read, GetExprType included, and only the chosen
  // branch is returned. The node's type can therefore change with the data, while a parent such as
  // TBinaryOp keeps the type it saw when it was built.
  return Param(0)->GetAsBoolean() ? Param(1) : Param(2);
}

std::string TConditional::GetMaxString() const {
  CheckParameters();
  // Unlike the other reads, this one evaluates both branches, so an error in the branch that the
  // condition would skip can surface here.
  const std::string first = Param(1)->GetAsString();
  const std::string second = Param(2)->GetAsString();
  return first.size() > second.size() ? first : second;
}

// ---- TASCIIExpr

TASCIIExpr::TASCIIExpr(TParameterListPtr Params) : TFunction(std::move(Params)) {
  if (ParameterCount() != 1 || Param(0)->GetExprType() != evString) {
    ExpressionError("ASCII: Incorrect argument");
  }
}

int32_t TASCIIExpr::GetAsInteger() const {
  const std::string text = Param(0)->GetAsString();
  // The cast to unsigned char keeps bytes above 127 positive: 0xE9 gives 233, where a signed char
  // would give -23.
  return text.empty() ? 0 : static_cast<unsigned char>(text[0]);
}

// ---- TLeftExpr, TRightExpr

std::string TLeftExpr::Cut(const std::string& Text) const {
  return Copy(Text, 1, Param(1)->GetAsInteger());
}
std::string TLeftExpr::GetAsString() const {
  return Cut(Param(0)->GetAsString());
}
std::string TLeftExpr::GetMaxString() const {
  return Cut(Param(0)->GetMaxString());
}

std::string TRightExpr::Cut(const std::string& Text) const {
  const int64_t count = Param(1)->GetAsInteger();
  // Start of the last count characters, from 1: for "abcde" and 2 it is 5 - 2 + 1 = 4, giving
  // "de". For a count of 9 the sum is -3 and is raised to 1, giving the whole text. The 64-bit
  // arithmetic keeps an extreme negative count from overflowing.
  const int64_t start = std::max<int64_t>(1, static_cast<int64_t>(Text.size()) - count + 1);
  return Copy(Text, start, count);
}
std::string TRightExpr::GetAsString() const {
  return Cut(Param(0)->GetAsString());
}
std::string TRightExpr::GetMaxString() const {
  return Cut(Param(0)->GetMaxString());
}

// ---- LIKE

TLikeList::TLikeList(const std::string& Pattern, bool HasEscape, char Escape)
    : plain_(Pattern.find_first_of("%_") == std::string::npos), pattern_(Pattern) {
  for (size_t i = 0; i < Pattern.size(); ++i) {
    const char c = Pattern[i];
    // The escape is tested before the wildcards, so the character after it is stored as a literal:
    // with "!" as escape, "5!%%" becomes "5", a literal "%" and one run. An escape that ends the
    // pattern has nothing to protect and falls through to the tests below.
    if (HasEscape && c == Escape && i + 1 < Pattern.size()) {
      items_.push_back({TLikeItem::Kind::Literal, Pattern[++i]});
    } else if (c == '%') {
      // Neighbouring "%" signs mean the same as one, so they are stored as a single run.
      if (items_.empty() || items_.back().kind != TLikeItem::Kind::AnyRun) {
        items_.push_back({TLikeItem::Kind::AnyRun, c});
      }
    } else if (c == '_') {
      items_.push_back({TLikeItem::Kind::AnyChar, c});
    } else {
      items_.push_back({TLikeItem::Kind::Literal, c});
    }
  }
}

// Walks text and pattern together; on a mismatch it goes back to the last "%" and lets it take
// one more character, which finds a match whenever one exists.
bool TLikeList::Matches(const std::string& Text) const {
  if (plain_) return Text == pattern_;
  size_t t = 0;
  size_t p = 0;
  size_t star = std::string::npos;
  size_t star_text = 0;
  while (t < Text.size()) {
    // The run must be tested before characters are compared: its item carries "%" as its character
    // and would otherwise match a "%" in the text as a literal. The run first takes nothing. For
    // "%ab" on "aab", "a" matches, then "b" fails against the second "a"; the run takes one
    // character and "ab" matches from position 1.
    if (p < items_.size() && items_[p].kind == TLikeItem::Kind::AnyRun) {
      star = p++;
      star_text = t;
    } else if (p < items_.size() &&
               (items_[p].kind == TLikeItem::Kind::AnyChar || items_[p].c == Text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < items_.size() && items_[p].kind == TLikeItem::Kind::AnyRun) ++p;
  // The text is used up here, and trailing runs, which can match nothing, have been skipped. Any
  // other item left over means no match: "ab" fails against "ab_".
  return p == items_.size();
}

TSQLLikeExpr::TSQLLikeExpr(TParameterListPtr Params, bool Negated)
    : TFunction(std::move(Params)), negated_(Negated) {
  // Because the pattern is read here and not per evaluation, a pattern argument whose value
  // changes later has no effect on this node. Only the first character of the escape text is used.
  const std::string pattern = Param(1)->GetAsString();
  std::string escape;
  if (ParameterCount() > 2) escape = Param(2)->GetAsString();
  pattern_ =
      std::make_unique<TLikeList>(pattern, !escape.empty(), escape.empty() ? '\0' : escape[0]);
}

bool TSQLLikeExpr::GetAsBoolean() const {
  // Comparing with negated_ flips the result for NOT LIKE and leaves it alone for LIKE; IN and
  // BETWEEN do the same.
  return pattern_->Matches(Param(0)->GetAsString()) != negated_;
}

// ---- IN, BETWEEN

bool TSQLInPredicateExpr::GetAsBoolean() const {
  const TExpression* tested = Param(0);
  const ExprValueType type = tested->GetExprType();
  bool found = false;
  for (int32_t i = 1; i < ParameterCount() && !found; ++i)
    found = EqualAs(type, *Param(i), *tested);
  // With no values in the list nothing is found, so IN gives false and NOT IN gives true.
  return found != negated_;
}

bool TBetweenExpr::GetAsBoolean() const {
  // Both bounds are inclusive: 5 BETWEEN 5 AND 9 compares as 0 and -1, so it holds. Bounds in the
  // wrong order, 9 AND 5, contain nothing. The tested node is read again for the second
  // comparison.
  const TExpression* tested = Param(0);
  const ExprValueType type = tested->GetExprType();
  const bool inside =
      CompareAs(type, *Param(1), *tested) <= 0 && CompareAs(type, *tested, *Param(2)) <= 0;
  return inside != negated_;
}

// ---- CASE

TCaseWhenElseExpr::TCaseWhenElseExpr(TParameterListPtr Conditions, TExpressionPtr ElseExpr,
                                     TParameterListPtr ThenList)
    : TFunction(std::move(Conditions)),
      thenList_(std::move(ThenList)),
      elseExpr_(std::move(ElseExpr)) {}

ExprValueType TCaseWhenElseExpr::GetExprType() const {
  // The first THEN result sets the type of the whole CASE, whichever branch is chosen later.
  if (!thenList_) ListIndexError(0);
  return thenList_->Items(0)->GetExprType();
}

void TCaseWhenElseExpr::CheckParameters() const {
  // Every condition's type is checked, including those after the one that will be true, so a badly
  // typed CASE fails whatever the data.
  for (int32_t i = 0; i < ParameterCount(); ++i) {
    if (Param(i)->GetExprType() != evBoolean) ExpressionError("Expression in Case must be boolean");
  }
  const ExprValueType type = GetExprType();
  bool same = !elseExpr_ || elseExpr_->CanReadAs(type);
  // Starts at 1 because result 0 defines the type. Order matters: a first result of 2.5 accepts a
  // later 1, since Integer can be read as Float, but a first result of 1 refuses a later 2.5.
  for (int32_t i = 1; same && i < thenList_->Count(); ++i) {
    same = thenList_->Items(i)->CanReadAs(type);
  }
  if (!same) ExpressionError("Expressions in THEN section must be all of same type");
}

TExpression* TCaseWhenElseExpr::Choose() const {
  CheckParameters();
  // The first true condition wins and later ones are not evaluated. Conditions and results are
  // paired by index, so thenList_ needs a result for each condition.
  for (int32_t i = 0; i < ParameterCount(); ++i) {
    if (Param(i)->GetAsBoolean()) return thenList_->Items(i);
  }
  return elseExpr_.get();
}

std::string TCaseWhenElseExpr::GetAsString() const {
  const TExpression* chosen = Choose();
  // The empty text for a missing choice also makes the node null, since GetIsNull by default tests
  // for an empty text.
  return chosen ? chosen->GetAsString() : std::string();
}

double TCaseWhenElseExpr::GetAsFloat() const {
  const TExpression* chosen = Choose();
  return chosen ? chosen->GetAsFloat() : 0;
}

int32_t TCaseWhenElseExpr::GetAsInteger() const {
  const TExpression* chosen = Choose();
  return chosen ? chosen->GetAsInteger() : 0;
}

bool TCaseWhenElseExpr::GetAsBoolean() const {
  const TExpression* chosen = Choose();
  return chosen ? chosen->GetAsBoolean() : false;
}

std::string TCaseWhenElseExpr::GetMaxString() const {
  // Only text results need a width. For a text CASE all results are read without consulting the
  // conditions.
  if (GetExprType() != evString) return std::string();
  std::string widest;
  for (int32_t i = 0; i < thenList_->Count(); ++i) {
    widest = Longer(widest, thenList_->Items(i)->GetAsString());
  }
  if (elseExpr_) widest = Longer(widest, elseExpr_->GetAsString());
  return widest;
}

// ---- DECODE

TDecodeExpr::TDecodeExpr(TParameterListPtr Arguments) : TFunction(std::move(Arguments)) {
  // A missing list counts as 0 arguments, which is even, so it needs its own test. The even count
  // comes from the tested value, the default and the pairs between them.
  if (!Params() || ParameterCount() % 2 != 0) {
    ExpressionError("DECODE: Incorrect number of arguments");
  }
}

TExpression* TDecodeExpr::Choose() const {
  const TExpression* tested = Param(0);
  const ExprValueType type = tested->GetExprType();
  const int32_t last = ParameterCount() - 1;
  // Searches and results alternate from position 1, with the default last. With six arguments last
  // is 5, so the searches are at 1 and 3, their results at 2 and 4. The first equal search wins.
  for (int32_t i = 1; i + 1 < last; i += 2) {
    if (EqualAs(type, *Param(i), *tested)) return Param(i + 1);
  }
  return Param(last);
}

std::string TDecodeExpr::GetMaxString() const {
  std::string widest;
  for (int32_t i = 2; i < ParameterCount() - 1; i += 2) {
    widest = Longer(widest, Param(i)->GetAsString());
  }
  return widest;
}

// ---- FORMATDATETIME, FORMATFLOAT, FORMAT

std::string TFormatDateTimeExpr::GetAsString() const {
  return QueryFormatDateTime(Param(0)->GetAsString(), Param(1)->GetAsFloat());
}
std::string TFormatDateTimeExpr::GetMaxString() const {
  // Only the pattern is taken at its widest; the value is formatted as it reads now. FORMATFLOAT
  // and FORMAT work the same way.
  return QueryFormatDateTime(Param(0)->GetMaxString(), Param(1)->GetAsFloat());
}

std::string TFormatFloatExpr::GetAsString() const {
  return FormatFloat(Param(0)->GetAsString(), Param(1)->GetAsFloat());
}
std::string TFormatFloatExpr::GetMaxString() const {
  return FormatFloat(Param(0)->GetMaxString(), Param(1)->GetAsFloat());
}

std::string TFormatExpr::FormatWith(const std::string& Pattern) const {
  std::vector<FormatArg> values;
  // Argument 0 is the pattern, so the values start at 1: 23 arguments hold 22 values, of which the
  // first 20 are passed.
  const int32_t last = std::min(ParameterCount() - 1, kMaxFormatValues);
  for (int32_t i = 1; i <= last; ++i) {
    const TExpression* value = Param(i);
    // Each value is passed in its own type, so the pattern's placeholders have to suit the types
    // of the arguments.
    switch (value->GetExprType()) {
      case evString:
        values.emplace_back(value->GetAsString().substr(0, kMaxFormatText));
        break;
      case evFloat:
        values.emplace_back(value->GetAsFloat());
        break;
      case evInteger:
        values.emplace_back(value->GetAsInteger());
        break;
      default:
        values.emplace_back(value->GetAsBoolean());
        break;
    }
  }
  return Format(Pattern, std::span<const FormatArg>(values));
}

std::string TFormatExpr::GetAsString() const {
  return FormatWith(Param(0)->GetAsString());
}
std::string TFormatExpr::GetMaxString() const {
  return FormatWith(Param(0)->GetMaxString());
}

// ---- YEAR .. MSEC, MINOF, MAXOF

int32_t TDecodeDateTimeExpr::GetAsInteger() const {
  // The date-time is read as a float, the form in which QueryDecodeDateTime takes it.
  return QueryDecodeDateTime(Param(0)->GetAsFloat(), part_);
}

TMinMaxOfExpr::TMinMaxOfExpr(TParameterListPtr Params, bool IsMinimum)
    : TFunction(std::move(Params)), isMinimum_(IsMinimum) {
  // Guarantees the first argument that GetAsFloat starts from.
  if (ParameterCount() < 1) ExpressionError("MINOF, MAXOF: Incorrect number of arguments");
}

double TMinMaxOfExpr::GetAsFloat() const {
  // Starting from the first argument avoids an artificial initial limit: MINOF(3, 1, 2) goes from
  // 3 to 1 and stays at 1, and a single argument is its own result.
  double result = Param(0)->GetAsFloat();
  for (int32_t i = 1; i < ParameterCount(); ++i) {
    const double value = Param(i)->GetAsFloat();
    result = isMinimum_ ? FMin(result, value) : FMax(result, value);
  }
  return result;
}

}  // namespace sqlquery
