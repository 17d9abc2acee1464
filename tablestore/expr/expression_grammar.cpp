// The grammar half of TExpressionParser: eight levels of recursive descent from OR down to the
// primary, the predicates, the built-in functions with their argument syntax, the literals,
// column references and SQL type names.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "tablestore/expr/builtin_functions.h"
#include "tablestore/expr/constant_list.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/safe_object.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// Trees the parser builds stay this much below the nesting limit, leaving room for the levels
// that verification adds (a condition wrapped as "= TRUE").
constexpr int32_t kMaxParsedHeight = kMaxExpressionDepth - 2;
// Names and qualifiers are short strings.
constexpr size_t kMaxParsedNameLength = 255;

// A longer name is cut, not rejected: 255 bytes pass unchanged, while a name of 256 loses its last
// byte. Two names that differ only past that point therefore read as the same.
std::string CutName(const std::string& Name) {
  return Name.size() > kMaxParsedNameLength ? Name.substr(0, kMaxParsedNameLength) : Name;
}

// Sets the type together with the text, so a node made with an unknown type, as for CURRENT_GUID,
// becomes a complete string constant in one call.
void SetStringValue(TExpToken* Node, const std::string& Text) {
  Node->DataType = kTypeString;
  SetExactText(*Node, Text);
}

}  // namespace

// Argument syntax of a built-in function.
enum class TSyntaxForm : uint8_t {
  kAggregate,  // e, read with "*" allowed; needs aggregates allowed
  kOne,        // e
  kTwo,        // e Separator e (no separator word: a comma)
  kSubstring,  // e (FROM or ,) e [ (FOR or ,) e ]
  kReplace,    // e (WITH or ,) e (IN or ,) e
  kTrim,       // (LEADING or TRAILING or BOTH) p (FROM or ,) e
  kTrimOne,    // e, a blank put in front as the character
  kCast,       // e (AS or ,) SQL type
  kExtract,    // part (FROM or ,) e
  kDecimals,   // e [ (TO or ,) p ]
  kNone,       // nothing; the parentheses are optional
  kRand,       // nothing, e, or RANGE e
  kIf,         // x (THEN or ,) x (ELSE or ,) x, predicates allowed
  kIfNull,     // x (THEN or ,) e (ELSE or ,) e
  kList,       // e { , e }
  kSearch,     // e (IN or ,) p
  kPrimary,    // p
};

// One name of a built-in function: the code it stands for (0 when a word inside the parentheses
// decides: TRIM, EXTRACT) and how its arguments are written. Everything else about the function
// is its code's row in the table of built-in functions.
struct TExpressionParser::TFunctionSyntax {
  // Written in upper case, because FindFunction looks up the upper-cased word.
  const char* Name;
  uint8_t Code;
  TSyntaxForm Form;
  // Read for kTwo only, where null means that nothing but a comma is accepted. The other forms
  // have their separator words in ParseFunctionArguments.
  const char* Separator;
};

namespace {

// A name listed here wins over a custom function or column of the same name, since ParseIdentifier
// looks here first. Bracketed and quoted names bypass the table, so a column called LEFT can still
// be reached that way. Synonyms such as UPPER and UCASE share a code and are the same function
// from here on. MOD carries the code of the infix operator, though its node is a function node.
const TExpressionParser::TFunctionSyntax kFunctions[] = {
    {"SUM", kFnSum, TSyntaxForm::kAggregate, nullptr},
    {"RUNSUM", kFnRunSum, TSyntaxForm::kAggregate, nullptr},
    {"COUNT", kFnCount, TSyntaxForm::kAggregate, nullptr},
    {"MIN", kFnMin, TSyntaxForm::kAggregate, nullptr},
    {"MAX", kFnMax, TSyntaxForm::kAggregate, nullptr},
    {"AVG", kFnAvg, TSyntaxForm::kAggregate, nullptr},
    {"STDDEV", kFnStdDev, TSyntaxForm::kAggregate, nullptr},
    {"UPPER", kFnUpper, TSyntaxForm::kOne, nullptr},
    {"UCASE", kFnUpper, TSyntaxForm::kOne, nullptr},
    {"LOWER", kFnLower, TSyntaxForm::kOne, nullptr},
    {"LCASE", kFnLower, TSyntaxForm::kOne, nullptr},
    {"SUBSTRING", kFnSubstring, TSyntaxForm::kSubstring, nullptr},
    {"REPLACE", kFnReplace, TSyntaxForm::kReplace, nullptr},
    {"POS", kFnPos, TSyntaxForm::kTwo, "IN"},
    {"POSITION", kFnPos, TSyntaxForm::kTwo, "IN"},
    {"OCCURS", kFnOccurs, TSyntaxForm::kTwo, "IN"},
    {"TRIM", 0, TSyntaxForm::kTrim, nullptr},
    {"LTRIM", kFnTrimLeading, TSyntaxForm::kTrimOne, nullptr},
    {"RTRIM", kFnTrimTrailing, TSyntaxForm::kTrimOne, nullptr},
    {"ALLTRIM", kFnTrimBoth, TSyntaxForm::kTrimOne, nullptr},
    {"LENGTH", kFnLength, TSyntaxForm::kOne, nullptr},
    {"LEFT", kFnLeft, TSyntaxForm::kTwo, "FOR"},
    {"RIGHT", kFnRight, TSyntaxForm::kTwo, "FOR"},
    {"REPEAT", kFnRepeat, TSyntaxForm::kTwo, "FOR"},
    {"CONCAT", kFnConcat, TSyntaxForm::kTwo, "WITH"},
    {"CAST", kFnCast, TSyntaxForm::kCast, nullptr},
    {"EXTRACT", 0, TSyntaxForm::kExtract, nullptr},
    {"YEARSFROMMSECS", kFnYearsFromMSecs, TSyntaxForm::kOne, nullptr},
    {"DAYSFROMMSECS", kFnDaysFromMSecs, TSyntaxForm::kOne, nullptr},
    {"HOURSFROMMSECS", kFnHoursFromMSecs, TSyntaxForm::kOne, nullptr},
    {"MINSFROMMSECS", kFnMinsFromMSecs, TSyntaxForm::kOne, nullptr},
    {"SECSFROMMSECS", kFnSecsFromMSecs, TSyntaxForm::kOne, nullptr},
    {"MSECSFROMMSECS", kFnMSecsFromMSecs, TSyntaxForm::kOne, nullptr},
    {"ABS", kFnAbs, TSyntaxForm::kOne, nullptr},
    {"ROUND", kFnRound, TSyntaxForm::kDecimals, nullptr},
    {"MOD", kOpMod, TSyntaxForm::kTwo, nullptr},
    {"ACOS", kFnAcos, TSyntaxForm::kOne, nullptr},
    {"ASIN", kFnAsin, TSyntaxForm::kOne, nullptr},
    {"ATAN", kFnAtan, TSyntaxForm::kOne, nullptr},
    {"ATAN2", kFnAtan2, TSyntaxForm::kTwo, nullptr},
    {"CEILING", kFnCeiling, TSyntaxForm::kOne, nullptr},
    {"CEIL", kFnCeiling, TSyntaxForm::kOne, nullptr},
    {"COS", kFnCos, TSyntaxForm::kOne, nullptr},
    {"COT", kFnCot, TSyntaxForm::kOne, nullptr},
    {"DEGREES", kFnDegrees, TSyntaxForm::kOne, nullptr},
    {"EXP", kFnExp, TSyntaxForm::kOne, nullptr},
    {"FLOOR", kFnFloor, TSyntaxForm::kOne, nullptr},
    {"LOG", kFnLog, TSyntaxForm::kOne, nullptr},
    {"LOG10", kFnLog10, TSyntaxForm::kOne, nullptr},
    {"PI", kFnPi, TSyntaxForm::kNone, nullptr},
    {"POWER", kFnPower, TSyntaxForm::kTwo, "TO"},
    {"RADIANS", kFnRadians, TSyntaxForm::kOne, nullptr},
    {"RAND", kFnRand, TSyntaxForm::kRand, nullptr},
    {"SIGN", kFnSign, TSyntaxForm::kOne, nullptr},
    {"SIN", kFnSin, TSyntaxForm::kOne, nullptr},
    {"SQRT", kFnSqrt, TSyntaxForm::kOne, nullptr},
    {"TAN", kFnTan, TSyntaxForm::kOne, nullptr},
    {"TRUNCATE", kFnTruncate, TSyntaxForm::kDecimals, nullptr},
    {"TRUNC", kFnTruncate, TSyntaxForm::kDecimals, nullptr},
    {"IF", kFnIf, TSyntaxForm::kIf, nullptr},
    {"IFNULL", kFnIfNull, TSyntaxForm::kIfNull, nullptr},
    {"COALESCE", kFnCoalesce, TSyntaxForm::kList, nullptr},
    {"TEXTSEARCH", kFnTextSearch, TSyntaxForm::kSearch, nullptr},
    {"TEXTOCCURS", kFnTextOccurs, TSyntaxForm::kSearch, nullptr},
    {"LASTAUTOINC", kFnLastAutoInc, TSyntaxForm::kPrimary, nullptr},
    {"IDENT_CURRENT", kFnIdentCurrent, TSyntaxForm::kPrimary, nullptr},
};

// Returns null for a word that names no built-in function. The map is built at the first call and
// deliberately never destroyed; the pointers it gives out refer to the constant table, so they
// stay valid for the whole run.
const TExpressionParser::TFunctionSyntax* FindFunction(const std::string& Word) {
  static const auto* const kByName = [] {
    auto* map = new std::unordered_map<std::string, const TExpressionParser::TFunctionSyntax*>;
    for (const auto& entry : kFunctions) map->emplace(entry.Name, &entry);
    return map;
  }();
  const auto found = kByName->find(UpperCase(Word));
  return found == kByName->end() ? nullptr : found->second;
}

struct TPart {
  const char* Word;
  uint8_t Code;
};

const TPart kExtractParts[] = {
    {"YEAR", kFnExtractYear},           {"MONTH", kFnExtractMonth},
    {"WEEK", kFnExtractWeek},           {"DAY", kFnExtractDay},
    {"DAYOFWEEK", kFnExtractDayOfWeek}, {"DAYOFYEAR", kFnExtractDayOfYear},
    {"HOUR", kFnExtractHour},           {"MINUTE", kFnExtractMinute},
    {"SECOND", kFnExtractSecond},       {"MSECOND", kFnExtractMSecond},
};

const TPart kTrimParts[] = {
    {"LEADING", kFnTrimLeading}, {"TRAILING", kFnTrimTrailing}, {"BOTH", kFnTrimBoth}};

// How a type name takes its length, precision and scale.
enum class TTypeArguments : uint8_t { kNone, kLength, kPrecision, kIdentity };

struct TTypeName {
  const char* Word;
  uint8_t DataType;
  uint8_t SubType;
  TTypeArguments Arguments;
};

// Searched from the top by ParseDataType, the first match deciding. Several words lead to the same
// pair of type and subtype, so the tree does not keep which one was written: NUMERIC and DECIMAL
// become alike, and so do AUTOINC and INTEGER IDENTITY.
const TTypeName kTypeNames[] = {
    {"SMALLINT", kTypeSmallInt, kSubNone, TTypeArguments::kNone},
    {"WORD", kTypeWord, kSubNone, TTypeArguments::kNone},
    {"INTEGER", kTypeInteger, kSubNone, TTypeArguments::kIdentity},
    {"INT", kTypeInteger, kSubNone, TTypeArguments::kIdentity},
    {"LARGEINT", kTypeLargeInt, kSubNone, TTypeArguments::kNone},
    {"AUTOINC", kTypeInteger, kSubAutoInc, TTypeArguments::kNone},
    {"DECIMAL", kTypeBcd, kSubNone, TTypeArguments::kPrecision},
    {"NUMERIC", kTypeBcd, kSubNone, TTypeArguments::kPrecision},
    {"FLOAT", kTypeFloat, kSubNone, TTypeArguments::kPrecision},
    {"MONEY", kTypeFloat, kSubMoney, TTypeArguments::kNone},
    {"CHARACTER", kTypeString, kSubFixedChar, TTypeArguments::kLength},
    {"CHAR", kTypeString, kSubFixedChar, TTypeArguments::kLength},
    {"VARCHAR", kTypeString, kSubNone, TTypeArguments::kLength},
    {"WIDECHAR", kTypeString, kSubWideChar, TTypeArguments::kLength},
    {"GUID", kTypeString, kSubGuid, TTypeArguments::kNone},
    {"BYTES", kTypeBytes, kSubNone, TTypeArguments::kLength},
    {"BINARY", kTypeBytes, kSubNone, TTypeArguments::kLength},
    {"VARBYTES", kTypeVarBytes, kSubNone, TTypeArguments::kLength},
    {"VARBINARY", kTypeVarBytes, kSubNone, TTypeArguments::kLength},
    {"DATE", kTypeDate, kSubNone, TTypeArguments::kNone},
    {"TIME", kTypeTime, kSubNone, TTypeArguments::kNone},
    {"TIMESTAMP", kTypeTimestamp, kSubNone, TTypeArguments::kNone},
    {"BOOLEAN", kTypeBoolean, kSubNone, TTypeArguments::kNone},
    {"BOOL", kTypeBoolean, kSubNone, TTypeArguments::kNone},
    {"BIT", kTypeBoolean, kSubNone, TTypeArguments::kNone},
    {"BLOB", kTypeBlob, kSubNone, TTypeArguments::kNone},
    {"LONGVARBINARY", kTypeBlob, kSubNone, TTypeArguments::kNone},
    {"LONGVARCHAR", kTypeBlob, kSubMemo, TTypeArguments::kNone},
    {"MEMO", kTypeBlob, kSubMemo, TTypeArguments::kNone},
    {"GRAPHIC", kTypeBlob, kSubGraphic, TTypeArguments::kNone},
};

}  // namespace

// Counts the nesting of primaries, which is the depth of the parser's own recursion.
class TExpressionParser::TNesting {
 public:
  explicit TNesting(TExpressionParser& Parser) : parser_(Parser) {
    // This limit and the one in SetHeight catch different texts. "(((a)))" recurses through four
    // primaries but yields a tree of height 1, while "a + b + c" yields height 3 without recursing
    // any deeper. Both are needed to bound the parser's stack as well as the tree.
    if (++parser_.nesting_ > kMaxParsedHeight) {
      // Undone by hand because the destructor does not run for an object whose constructor throws;
      // otherwise the count would stay one too high after the error.
      --parser_.nesting_;
      parser_.RaiseError("Expression nested too deeply in " + parser_.Context, parser_.line_,
                         parser_.TokenColumn());
    }
  }
  ~TNesting() { --parser_.nesting_; }
  TNesting(const TNesting&) = delete;
  TNesting& operator=(const TNesting&) = delete;

 private:
  TExpressionParser& parser_;
};

// height_ is how the parse methods report the height of the tree they return, beside the pointer
// itself. The next operand overwrites it, so a method with several operands must copy it after
// each one and pass one more than the largest to this method.
void TExpressionParser::SetHeight(int32_t Height, const TExpToken* Node) {
  if (Height > kMaxParsedHeight) RaiseTooDeep(Node);
  height_ = Height;
}

TExpToken* TExpressionParser::NewOperator(uint8_t Kind, uint8_t Code, uint8_t DataType) {
  TExpToken* node = NewToken();
  node->Kind = Kind;
  node->Code = Code;
  node->DataType = DataType;
  // Boolean values take two bytes, the width in which ParseIdentifier writes TRUE and FALSE.
  if (DataType == kTypeBoolean) node->SetDataSize(2);
  return node;
}

// ---- Levels 1 to 3: OR, AND, NOT ---------------------------------------------------------------

TExpToken* TExpressionParser::ParseExpression(uint8_t Flags) {
  // Builds a chain from the left: "a OR b OR c" becomes (a OR b) OR c, each turn making the tree
  // so far the left operand of a new node. With plain columns the height goes 1, 2, 3, so a long
  // chain can reach the height limit without any parentheses.
  TExpressionHolder left(ParseAnd(Flags));
  int32_t height = height_;
  while (IsKeyword("OR")) {
    MarkNodeStart();
    TExpressionHolder node(NewOperator(kKindBinary, kOpOr, kTypeBoolean));
    NextToken();
    // Ownership moves from one holder to the other here, so if the right operand raises an error,
    // the left one is released along with the new node.
    node->Left = left.Release();
    node->Right = ParseAnd(Flags);
    SetHeight(height = 1 + std::max(height, height_), node.Get());
    left.Reset(node.Release());
  }
  height_ = height;
  return left.Release();
}

// Works as ParseExpression does, one level tighter: "a OR b AND c" becomes a OR (b AND c), because
// the OR loop gets its operands from here with their ANDs already joined.
TExpToken* TExpressionParser::ParseAnd(uint8_t Flags) {
  TExpressionHolder left(ParseNot(Flags));
  int32_t height = height_;
  while (IsKeyword("AND")) {
    MarkNodeStart();
    TExpressionHolder node(NewOperator(kKindBinary, kOpAnd, kTypeBoolean));
    NextToken();
    node->Left = left.Release();
    node->Right = ParseNot(Flags);
    SetHeight(height = 1 + std::max(height, height_), node.Get());
    left.Reset(node.Release());
  }
  height_ = height;
  return left.Release();
}

// The operand is read at the predicate level, so "NOT a = b" negates the whole comparison, while
// "NOT a AND b" means (NOT a) AND b. Without a leading NOT no node is made and the height passes
// through unchanged.
TExpToken* TExpressionParser::ParseNot(uint8_t Flags) {
  if (!IsKeyword("NOT")) return ParsePredicate(Flags);
  MarkNodeStart();
  TExpressionHolder node(NewOperator(kKindUnary, kOpNot, kTypeBoolean));
  NextToken();
  node->Left = ParsePredicate(Flags);
  SetHeight(height_ + 1, node.Get());
  return node.Release();
}

// ---- Level 4: comparisons and predicates -------------------------------------------------------

TExpToken* TExpressionParser::ParsePredicate(uint8_t Flags) {
  // The token after the first operand picks the predicate. Only one is taken: in "a = b = c" the
  // second "=" is left unread for the caller, since the right side of a comparison is read at the
  // additive level.
  TExpressionHolder left(ParseAdditive(Flags));
  if (TokenIs('=') || TokenIs('<') || TokenIs('>')) return ParseComparison(left.Release(), Flags);
  if (IsKeyword("IS")) return ParseIsNull(left.Release(), Flags);
  if (IsKeyword("NOT")) return ParseNotPredicate(left.Release(), Flags);
  uint8_t code = 0;
  if (IsKeyword("BETWEEN")) {
    code = kOpBetween;
  } else if (IsKeyword("LIKE")) {
    code = kOpLike;
  } else if (IsKeyword("IN")) {
    code = kOpIn;
  } else {
    return left.Release();
  }
  // BETWEEN, LIKE and IN need kParsePredicates, as do IS NULL and the NOT forms, which check it in
  // their own methods. Plain comparisons are accepted without it.
  if ((Flags & kParsePredicates) == 0) RaiseInvalidExpression(false);
  MarkNodeStart();
  // Extended nodes keep their operands in Arguments instead of Left and Right. The tested
  // expression is at index 0, and the bounds, pattern or list items follow from index 1;
  // TListReader depends on this layout.
  TExpressionHolder node(NewOperator(kKindExtended, code, kTypeBoolean));
  node->Arguments.push_back(left.Release());
  NextToken();
  if (code == kOpBetween) return ParseBetween(node.Release(), Flags);
  if (code == kOpLike) return ParseLike(node.Release(), Flags);
  return ParseIn(node.Release(), Flags);
}

TExpToken* TExpressionParser::ParseComparison(TExpToken* Left, uint8_t Flags) {
  // height_ still describes the left operand here and must be saved before the right one is read.
  const int32_t leftHeight = height_;
  TExpressionHolder left(Left);
  MarkNodeStart();
  const char first = static_cast<char>(TokenType());
  uint8_t code = first == '=' ? kOpEqual : (first == '<' ? kOpLess : kOpGreater);
  TExpressionHolder node(NewOperator(kKindBinary, code, kTypeBoolean));
  NextToken();
  if (first != '=') {
    uint8_t second = 0;
    // An operator of two characters arrives as two tokens. Both "<>" and "><" mean not equal, and
    // "<=" and ">=" refine the code chosen from the first character. "=" takes no second
    // character, so in "a =< b" the "<" is read as the start of the right operand and raises an
    // error.
    if (TokenIs(first == '<' ? '>' : '<')) {
      second = kOpNotEqual;
    } else if (TokenIs('=')) {
      second = first == '<' ? kOpLessEqual : kOpGreaterEqual;
    }
    if (second != 0) {
      node->Code = second;
      // The text is taken again now that the second character is the current token, which has to
      // happen before NextToken moves past it.
      node->Text = NodeText();
      NextToken();
    }
  }
  node->Left = left.Release();
  node->Right = ParseAdditive(Flags);
  SetHeight(1 + std::max(leftHeight, height_), node.Get());
  return node.Release();
}

// Expects the keyword already skipped and the tested expression at index 0, with its height still
// in height_. The bounds are read at the additive level, which leaves AND alone: in "a BETWEEN 1
// AND 2 AND b" the first AND separates the bounds and the second is picked up by ParseAnd.
TExpToken* TExpressionParser::ParseBetween(TExpToken* Node, uint8_t Flags) {
  int32_t height = height_;
  TExpressionHolder node(Node);
  node->Arguments.push_back(ParseAdditive(Flags));
  height = std::max(height, height_);
  ExpectKeyword("AND");
  NextToken();
  node->Arguments.push_back(ParseAdditive(Flags));
  SetHeight(1 + std::max(height, height_), node.Get());
  return node.Release();
}

// Leaves two arguments, or three when ESCAPE is given, so the argument count tells whether there
// is an escape character. That character is read as a primary, so anything longer than a single
// operand needs parentheses.
TExpToken* TExpressionParser::ParseLike(TExpToken* Node, uint8_t Flags) {
  int32_t height = height_;
  TExpressionHolder node(Node);
  node->Arguments.push_back(ParseAdditive(Flags));
  height = std::max(height, height_);
  if (IsKeyword("ESCAPE")) {
    NextToken();
    node->Arguments.push_back(ParsePrimary(Flags));
    height = std::max(height, height_);
  }
  SetHeight(1 + height, node.Get());
  return node.Release();
}

// Reads the items of an IN list into its node: as arguments while the list is short, then, as
// long as every item is a constant of the first one's type (a number with its sign among them),
// into a list of constants kept together, each item's node going back to the pool once its
// value is in the list. An item that does not fit turns the list back into arguments. What the
// list holds is counted in what the parse holds instead of its items' nodes.
class TExpressionParser::TListReader {
 public:
  // To be constructed once the opening parenthesis is skipped, so that start_ is the position of
  // the first item; Pack measures the text read so far from there.
  TListReader(TExpressionParser& Parser, TExpToken& Node)
      : parser_(Parser), node_(Node), start_(Parser.tokenStart_) {}
  TListReader(const TListReader&) = delete;
  TListReader& operator=(const TListReader&) = delete;
  // If an error ends the parse while the reader still holds the list, the list dies with the
  // reader and its bytes are taken off the count again. After Finish or Unpack charged_ is 0 and
  // this changes nothing.
  ~TListReader() { parser_.Charge(-charged_); }

  // Takes Item over.
  void Add(TExpToken* Item) {
    // A null list_ means either that the list is still short or that it was refused; refused_
    // tells the two apart and keeps Pack from being tried again for each further item.
    if (list_ == nullptr) {
      node_.Arguments.push_back(Item);
      // One is subtracted for the tested expression at index 0. Packing is thus tried with the
      // first item beyond kPackedListItems, not when that number is just reached.
      if (!refused_ && node_.ArgumentCount() - 1 > TConstantList::kPackedListItems) Pack();
      return;
    }
    TExpressionHolder item(Item);
    if (list_->Append(KeptValue(*item))) {
      Free(item.Release());
      Recount();
      return;
    }
    // The kept items go back to the arguments before the new one is added, which preserves the
    // written order.
    Unpack();
    node_.Arguments.push_back(item.Release());
  }

  // Gives the node the list it read, if any.
  void Finish() {
    if (list_ == nullptr) return;
    // Pack reserved room for an estimated number of items. Whatever was not used is dropped first,
    // so that Recount charges the size the list ends up with.
    list_->ShrinkToFit();
    Recount();
    node_.ConstantItems = std::move(list_);
    // The node holds the list now; its bytes stay counted in what the parse holds.
    charged_ = 0;
  }

 private:
  // The constant that stands for Item: Item itself, or for a sign before a number the signed
  // number (its text the sign and the number's text, its position the sign's).
  const TExpToken& KeptValue(const TExpToken& Item) {
    // Only a sign directly on a numeric constant is folded, as in "-5"; other items are returned
    // as they are, for Append to accept or refuse. The signed result lives in signed_, which the
    // next call overwrites, so the reference must be used before calling again.
    const TExpToken* number = Item.Left;
    if (Item.Kind != kKindUnary || (Item.Code != kOpNegate && Item.Code != kOpPlus) ||
        number == nullptr || !TConstantList::CanKeep(*number) ||
        (number->DataType != kTypeInteger && number->DataType != kTypeLargeInt &&
         number->DataType != kTypeFloat)) {
      return Item;
    }
    TExpToken& value = signed_;
    value.Kind = kKindConstant;
    value.IsNull = 0;
    value.DataType = number->DataType;
    value.SubType = number->SubType;
    value.Scale = number->Scale;
    value.SetDataSize(number->DataSize());
    const bool negate = Item.Code == kOpNegate;
    // A number written without its sign is at most the largest of its type, so its negation
    // fits the type.
    if (number->DataType == kTypeInteger) {
      // For example, 2147483648 does not fit an integer and was read as a large integer, so
      // "-2147483648" takes the next branch and stays a large integer. The largest value negated
      // here is 2147483647.
      const int32_t written = ReadLE<int32_t>(number->Value());
      SetTokenInteger(value, negate ? -written : written);
    } else if (number->DataType == kTypeLargeInt) {
      SetTokenLargeInt(value, negate ? -TokenInteger(*number) : TokenInteger(*number));
    } else {
      const double written = ReadLE<double>(number->Value());
      SetTokenFloat(value, negate ? -written : written);
    }
    value.Text = Item.Text + number->Text;
    value.SourceLine = Item.SourceLine;
    value.SourceColumn = Item.SourceColumn;
    return value;
  }

  // Gives back the nodes of an item whose value the list keeps (a constant, or a sign and its
  // number), and what the parse counted for them.
  void Free(TExpToken* Item) {
    // The bytes of each node are worked out before it is freed, since its contents cannot be
    // relied on afterwards.
    if (Item->Left != nullptr) {
      parser_.Charge(-NodeBytes(*Item->Left));
      FreeExpression(Item->Left);
    }
    parser_.Charge(-NodeBytes(*Item));
    FreeExpression(Item);
  }

  // Moves the items read so far into a list, when every one fits it; otherwise the list stays
  // one of arguments for good.
  void Pack() {
    std::vector<TExpToken*>& items = node_.Arguments;
    // The first item sets the type the whole list must have. It is appended again by the loop
    // below, which starts with the same item.
    auto list = std::make_shared<TConstantList>(KeptValue(*items[1]));
    for (size_t i = 1; i < items.size(); ++i) {
      // Nothing has been taken from the node yet, so a refusal merely drops the partial list and
      // leaves all arguments in place. The nodes are freed only after every item has been
      // accepted.
      if (!list->Append(KeptValue(*items[i]))) {
        refused_ = true;
        return;
      }
    }
    for (size_t i = 1; i < items.size(); ++i) Free(items[i]);
    const auto read = static_cast<int64_t>(items.size() - 1);
    // Only the tested expression remains; the pointers cut off here belong to nodes that have just
    // been freed.
    items.resize(1);
    // The list is taken to run on as it began, up to the end of the text at most: its room is
    // made for that at once rather than by growing it step by step.
    const int64_t written = std::max<int64_t>(parser_.tokenStart_ - start_, 1);
    const auto left = static_cast<int64_t>(parser_.text_.size()) - parser_.tokenStart_;
    // If 100 items took 400 characters and 4000 are left, 100 + 4000 * 100 / 400 = 1100 items are
    // expected. The bytes of the values are scaled alike: 800 bytes so far become 800 * 1100 / 100
    // = 8800. The count is capped because Reserve takes it as 32 bits, and the minimum of 1 above
    // rules out a division by zero.
    const int64_t expected = std::min<int64_t>(read + left * read / written, INT32_MAX);
    list->Reserve(static_cast<int32_t>(expected), list->ValueBytes() * expected / read);
    list_ = std::move(list);
    Recount();
  }

  // Back to arguments: the items kept so far become nodes again.
  void Unpack() {
    // The callback charges each node as it is recreated, and the list's own bytes are taken off
    // only afterwards. Having been moved out of list_, the list itself is released when this
    // method returns, and Add sees a null list_ from then on.
    std::shared_ptr<TConstantList> list = std::move(list_);
    refused_ = true;
    list->AppendNodes(node_, [this](const TExpToken& Item) { parser_.Charge(NodeBytes(Item)); });
    parser_.Charge(-charged_);
    charged_ = 0;
  }

  // Counts what the list holds now.
  void Recount() {
    // Charges only the change since the last count: growing from 3072 to 4096 bytes adds 1024, and
    // a list that shrank gives the difference back.
    const int64_t held = list_->HeldBytes();
    parser_.Charge(held - charged_);
    charged_ = held;
  }

  TExpressionParser& parser_;
  TExpToken& node_;
  // Where the first item begins in the text.
  const int32_t start_;
  std::shared_ptr<TConstantList> list_;
  // The signed number KeptValue makes.
  TExpToken signed_;
  // The list's bytes counted so far while the reader holds it.
  int64_t charged_ = 0;
  // The items read cannot all be kept together.
  bool refused_ = false;
};

// Serves IN and NOT IN, told apart by the code already in the node, and chooses between a subquery
// and a list by the first word inside the parentheses. A subquery adds nothing to the height,
// which then counts the tested expression alone.
TExpToken* TExpressionParser::ParseIn(TExpToken* Node, uint8_t Flags) {
  int32_t height = height_;
  TExpressionHolder node(Node);
  ExpectAndNext('(');
  if (IsKeyword("SELECT")) {
    if ((Flags & kParseSubSelects) == 0) RaiseInvalidExpression(false);
    node->Code = node->Code == kOpIn ? kOpInSelect : kOpNotInSelect;
    ParseSubSelect(node.Get());
  } else {
    TListReader reader(*this, *node);
    // At least one item is required: for "IN ()" the closing parenthesis reaches ParsePrimary,
    // which raises an error.
    do {
      reader.Add(ParseAdditive(Flags));
      // Items count towards the height even if their nodes are later folded into the constant
      // list, so the height reported may exceed that of the finished tree but is never below it.
      height = std::max(height, height_);
    } while (SkipIf(','));
    reader.Finish();
  }
  ExpectAndNext(')');
  SetHeight(1 + height, node.Get());
  return node.Release();
}

// Needs an owner that is a statement and a query being parsed; otherwise a subquery is an error.
// The SELECT is read by the new query through this same parser, which has to stop at the closing
// parenthesis that ParseIn expects next.
void TExpressionParser::ParseSubSelect(TExpToken* Node) {
  auto* statement = dynamic_cast<IExprStatement*>(owner_);
  if (statement == nullptr || CurrentQuery == nullptr) RaiseInvalidExpression(false);
  MarkNodeStart();
  TExpToken* subQuery = NewToken();
  subQuery->Kind = kKindSubQuery;
  // Attached before the query is created, so the node already belongs to the tree if one of the
  // following steps throws.
  Node->Arguments.push_back(subQuery);
  IExprQuery* query = statement->CreateSubQuery();
  subQuery->SubQuery = query;
  IExprQuery* const enclosing = CurrentQuery;
  enclosing->AddSubQuery(query);
  // While the subquery is read, CurrentQuery names it, so a subquery nested inside attaches to
  // this one and not to the outer query. The old value has to be restored on both the normal and
  // the error path, or the rest of the outer text would be parsed against the inner query.
  CurrentQuery = query;
  try {
    query->ParseStatement(enclosing, *this);
  } catch (...) {
    CurrentQuery = enclosing;
    throw;
  }
  CurrentQuery = enclosing;
}

// Makes no operator of its own: "x IS NULL" becomes x = NULL with a null constant on the right,
// and "x IS NOT NULL" becomes x <> NULL. Code that handles equality therefore has to recognise the
// null constant to tell these forms apart.
TExpToken* TExpressionParser::ParseIsNull(TExpToken* Left, uint8_t Flags) {
  const int32_t leftHeight = height_;
  TExpressionHolder left(Left);
  MarkNodeStart();
  NextToken();
  uint8_t code = kOpEqual;
  if (IsKeyword("NOT")) {
    NextToken();
    if (!IsKeyword("NULL")) RaiseExpected("NULL", false);
    code = kOpNotEqual;
  } else if (!IsKeyword("NULL")) {
    RaiseExpected("NULL or NOT", false);
  }
  if ((Flags & kParsePredicates) == 0) RaiseInvalidExpression(true);
  TExpressionHolder node(NewOperator(kKindBinary, code, kTypeBoolean));
  node->Left = left.Release();
  // Marked anew so that the constant gets the position of the word NULL and not that of IS.
  MarkNodeStart();
  TExpToken* null = NewToken();
  null->Kind = kKindConstant;
  null->IsNull = 1;
  node->Right = null;
  NextToken();
  // The null constant has height 1 and was built without ParsePrimary, so height_ says nothing
  // about it. For a plain column the result is 1 + max(1, 1) = 2.
  SetHeight(1 + std::max(leftHeight, 1), node.Get());
  return node.Release();
}

// Handles a NOT that follows the operand, as in "a NOT IN (1, 2)". The negation goes into the
// operator code rather than a separate NOT node, so the tree is no higher than for the positive
// form.
TExpToken* TExpressionParser::ParseNotPredicate(TExpToken* Left, uint8_t Flags) {
  TExpressionHolder left(Left);
  MarkNodeStart();
  NextToken();
  uint8_t code = 0;
  if (IsKeyword("BETWEEN")) {
    code = kOpNotBetween;
  } else if (IsKeyword("LIKE")) {
    code = kOpNotLike;
  } else if (IsKeyword("IN")) {
    code = kOpNotIn;
  } else {
    RaiseExpected("expression", false);
  }
  // Skips the keyword here because ParseBetween, ParseLike and ParseIn start with the token after
  // it.
  NextToken();
  if ((Flags & kParsePredicates) == 0) RaiseInvalidExpression(true);
  TExpressionHolder node(NewOperator(kKindExtended, code, kTypeBoolean));
  node->Arguments.push_back(left.Release());
  if (code == kOpNotBetween) return ParseBetween(node.Release(), Flags);
  if (code == kOpNotLike) return ParseLike(node.Release(), Flags);
  return ParseIn(node.Release(), Flags);
}

// ---- Levels 5 to 7: arithmetic and signs -------------------------------------------------------

TExpToken* TExpressionParser::ParseAdditive(uint8_t Flags) {
  // Groups from the left, so "a - b - c" is (a - b) - c. Comparison and predicate words end the
  // loop unread, which is why callers that expect such a word next, like IN or AND, read their
  // operands at this level.
  TExpressionHolder left(ParseMultiplicative(Flags));
  int32_t height = height_;
  for (;;) {
    uint8_t code = 0;
    // Concatenation written "||" gets the same code as "+", so which of the two is meant has to
    // come from the operand types.
    if (TokenIs('+') || TokenIs('|')) {
      code = kOpAdd;
    } else if (TokenIs('-')) {
      code = kOpSubtract;
    } else {
      break;
    }
    MarkNodeStart();
    if (TokenIs('|')) {
      NextToken();
      ExpectChar('|');
    }
    // The type is copied from the left operand as a first guess, and must be read before the
    // operand is released into the node.
    TExpressionHolder node(NewOperator(kKindBinary, code, left->DataType));
    NextToken();
    node->Left = left.Release();
    node->Right = ParseMultiplicative(Flags);
    SetHeight(height = 1 + std::max(height, height_), node.Get());
    left.Reset(node.Release());
  }
  height_ = height;
  return left.Release();
}

TExpToken* TExpressionParser::ParseMultiplicative(uint8_t Flags) {
  TExpressionHolder left(ParseUnary(Flags));
  int32_t height = height_;
  for (;;) {
    uint8_t code = 0;
    // A "*" is a multiplication only here, after an operand. Where an operand is expected,
    // ParsePrimary reads it as the star column.
    if (TokenIs('*')) {
      code = kOpMultiply;
    } else if (TokenIs('/')) {
      code = kOpDivide;
    } else if (IsKeyword("MOD")) {
      code = kOpMod;
    } else {
      break;
    }
    MarkNodeStart();
    TExpressionHolder node(NewOperator(kKindBinary, code, left->DataType));
    NextToken();
    node->Left = left.Release();
    node->Right = ParseUnary(Flags);
    SetHeight(height = 1 + std::max(height, height_), node.Get());
    left.Reset(node.Release());
  }
  height_ = height;
  return left.Release();
}

TExpToken* TExpressionParser::ParseUnary(uint8_t Flags) {
  // The sign applies to the primary alone, so "-a * b" is (-a) * b. Only one sign is taken: in "-
  // -5" the second one reaches ParsePrimary and raises an error, whereas "-(-5)" is accepted.
  if (!TokenIs('+') && !TokenIs('-')) return ParsePrimary(Flags);
  MarkNodeStart();
  TExpressionHolder node(NewOperator(kKindUnary, TokenIs('-') ? kOpNegate : kOpPlus, kTypeUnknown));
  NextToken();
  node->Left = ParsePrimary(Flags);
  node->DataType = node->Left->DataType;
  SetHeight(height_ + 1, node.Get());
  return node.Release();
}

// ---- Level 8: the primary ----------------------------------------------------------------------

TExpToken* TExpressionParser::ParsePrimary(uint8_t Flags) {
  // Each deeper level of an expression, whether from parentheses, a function argument or an IN
  // item, comes back through this method, so counting here bounds the whole recursion.
  TNesting nesting(*this);
  // The height of a leaf. The methods for constants, columns and parameters rely on this and set
  // nothing; functions and parenthesised expressions replace it with their own.
  height_ = 1;
  switch (TokenType()) {
    case kTokenIdentifier:
      return ParseIdentifier(Flags);
    case kTokenBracketName:
    case kTokenQuotedName:
      return ParseColumn(Flags);
    case kTokenString:
      return ParseConstant();
    case kTokenCharCode:
      return ParseCharCode();
    case kTokenInteger:
    case kTokenFloat:
      return ParseNumber();
    // Parentheses leave no node behind. The inner tree is returned as it is, its height still in
    // height_, and the grouping survives only in the shape of the tree.
    case '(': {
      NextToken();
      TExpressionHolder inner(ParseExpression(Flags));
      ExpectAndNext(')');
      return inner.Release();
    }
    case '*':
      if ((Flags & kParseStar) == 0) RaiseInvalidExpression(false);
      return ParseColumn(Flags);
    case '?':
      return ParseParameter(Flags);
    default:
      RaiseExpected("expression", false);
  }
}

TExpToken* TExpressionParser::ParseIdentifier(uint8_t Flags) {
  // The order of the tests sets the precedence: built-in functions, then the literal words, then
  // custom functions, and a column for whatever remains. The word is copied because NextToken
  // replaces the token.
  const std::string word = TokenText();
  if (const TFunctionSyntax* syntax = FindFunction(word)) return ParseFunction(*syntax, Flags);
  MarkNodeStart();
  if (SameText(word, "TRUE") || SameText(word, "FALSE")) {
    TExpressionHolder node(NewOperator(kKindConstant, 0, kTypeBoolean));
    WriteLE<uint16_t>(node->Value(), SameText(word, "TRUE") ? 1 : 0);
    NextToken();
    return node.Release();
  }
  if (SameText(word, "NULL")) {
    TExpressionHolder node(NewOperator(kKindConstant, 0, kTypeUnknown));
    node->IsNull = 1;
    NextToken();
    return node.Release();
  }
  if (SameText(word, "CURRENT_DATE") || SameText(word, "CURRENT_TIME") ||
      SameText(word, "CURRENT_TIMESTAMP") || SameText(word, "CURRENT_GUID")) {
    TExpressionHolder node(NewOperator(kKindConstant, 0, kTypeUnknown));
    // The clock is read while parsing and the result stored as a constant, so every evaluation of
    // the same tree sees the time of the parse. Each occurrence reads the clock separately, and
    // two in one expression may differ slightly.
    const TTimeStamp now = DateTimeToTimeStamp(Now());
    if (SameText(word, "CURRENT_DATE")) {
      node->DataType = kTypeDate;
      node->SetDataSize(4);
      WriteLE<int32_t>(node->Value(), now.Date);
    } else if (SameText(word, "CURRENT_TIME")) {
      node->DataType = kTypeTime;
      node->SetDataSize(4);
      WriteLE<int32_t>(node->Value(), now.Time);
    } else if (SameText(word, "CURRENT_TIMESTAMP")) {
      node->DataType = kTypeTimestamp;
      node->SetDataSize(8);
      WriteLE<double>(node->Value(), TimeStampToMSecs(now));
    } else {
      SetStringValue(node.Get(), NewGuidString());
    }
    NextToken();
    SkipEmptyParentheses();
    return node.Release();
  }
  // The declared result type and parameter count come from the function's entry, so the call is
  // checked for its number of arguments as it is read.
  if (const CustomFunctionRecord* function = FindCustomFunctionEntry(word)) {
    return ParseCustomFunction(Flags, function->ResultType, function->ResultSubType,
                               function->ParamCount);
  }
  return ParseColumn(Flags);
}

// Reads "column", "table.column", "*" or "table.*". A name after a dot requires
// kParseQualifiedNames, and "table.*" requires kParseStar as well.
TExpToken* TExpressionParser::ParseColumn(uint8_t Flags) {
  MarkNodeStart();
  TExpressionHolder node(NewToken());
  node->Kind = kKindColumn;
  const std::string first = TokenIs('*') ? std::string("*") : Trim(TokenText());
  NextToken();
  if (!TokenIs('.')) {
    node->ColumnName = CutName(first);
    return node.Release();
  }
  if ((Flags & kParseQualifiedNames) == 0) RaiseInvalidExpression(false);
  NextToken();
  std::string second;
  if (TokenIs('*')) {
    if ((Flags & kParseStar) == 0) RaiseInvalidExpression(false);
    second = "*";
  } else if (IsNameToken()) {
    second = Trim(TokenText());
  } else {
    RaiseExpected("identifier", false);
  }
  // Widens the text from the first name to the whole qualified one, while the last part is still
  // the current token.
  node->Text = NodeText();
  // A table may be written as a file name with the data extension; the qualifier keeps just the
  // base name, so both spellings lead to the same qualifier.
  node->Qualifier = CutName(ExtractFileBaseName(first, TableDataExtension()));
  node->ColumnName = CutName(second);
  NextToken();
  return node.Release();
}

TExpToken* TExpressionParser::ParseConstant() {
  MarkNodeStart();
  TExpressionHolder node(NewOperator(kKindConstant, 0, kTypeString));
  const std::string text = TokenText();
  // Noted before the text is stored, since a long literal can enlarge the node's value buffer.
  // Only the growth is charged below.
  const int32_t capacity = node->ValueCapacity();
  SetStringValue(node.Get(), text);
  Charge(node->ValueCapacity() - capacity);
  // An empty literal is marked null, so '' and NULL are both null constants, though '' keeps its
  // string type.
  node->IsNull = text.empty() ? 1 : 0;
  NextToken();
  return node.Release();
}

TExpToken* TExpressionParser::ParseCharCode() {
  // Any run of digits that reads as a number up to 255, leading zeros included.
  const std::string digits = RawTokenText().substr(1);
  int32_t code = 0;
  // The order of the tests matters: std::stoi throws on text that is empty or out of range, so it
  // runs only after the other two have passed. Code 65 gives "A", and 256 is refused.
  if (digits.empty() || !IsIntegerText(digits) || (code = std::stoi(digits)) > 255) {
    RaiseExpected("character constant", false);
  }
  MarkNodeStart();
  TExpressionHolder node(NewOperator(kKindConstant, 0, kTypeString));
  // One byte for the character and one for the zero that ends the string.
  node->SetDataSize(2);
  node->Value()[0] = static_cast<uint8_t>(code);
  node->Value()[1] = 0;
  NextToken();
  return node.Release();
}

TExpToken* TExpressionParser::ParseNumber() {
  const std::string text = RawTokenText();
  MarkNodeStart();
  TExpressionHolder node(NewOperator(kKindConstant, 0, kTypeUnknown));
  // Takes the narrowest type that holds the number: 5 is an integer, 3000000000 a large integer,
  // and a whole number too big for that falls through to float. Text scanned as a float token
  // stays a float even when its value is whole, as in 5.0.
  if (TokenIs(kTokenInteger) && IsIntegerText(text)) {
    node->DataType = kTypeInteger;
    node->SetDataSize(4);
    WriteLE<int32_t>(node->Value(), static_cast<int32_t>(std::stol(text)));
  } else if (TokenIs(kTokenInteger) && IsLargeIntText(text)) {
    node->DataType = kTypeLargeInt;
    node->SetDataSize(8);
    WriteLE<int64_t>(node->Value(), std::stoll(text));
  } else if (IsFloatText(text)) {
    node->DataType = kTypeFloat;
    node->SetDataSize(8);
    WriteLE<double>(node->Value(), CanonicalTextToFloat(text));
  } else {
    RaiseExpected("numeric expression", false);
  }
  NextToken();
  return node.Release();
}

// A parameter is a constant whose type and value are still open. The statement is handed the node
// itself, in the order in which the markers are read, while the tree keeps ownership. With an
// owner that is not a statement the node is made but registered nowhere.
TExpToken* TExpressionParser::ParseParameter(uint8_t Flags) {
  if ((Flags & kParseParameters) == 0) RaiseInvalidExpression(false);
  MarkNodeStart();
  TExpressionHolder node(NewOperator(kKindConstant, 0, kTypeUnknown));
  if (auto* statement = dynamic_cast<IExprStatement*>(owner_)) statement->AddParameter(node.Get());
  NextToken();
  return node.Release();
}

// ---- Functions ---------------------------------------------------------------------------------

void TExpressionParser::SkipEmptyParentheses() {
  // For names that work with or without parentheses, such as PI and CURRENT_DATE. Once "(" is
  // there, ")" has to follow directly.
  if (SkipIf('(')) ExpectAndNext(')');
}

// Accepts the SQL word or a comma, so "POS(a IN b)" and "POS(a, b)" read alike. A null Word leaves
// the comma as the only choice, and the error message names whatever was possible.
void TExpressionParser::ExpectSeparator(const char* Word) {
  if (Word != nullptr && IsKeyword(Word)) {
    NextToken();
  } else if (!SkipIf(',')) {
    RaiseExpected(Word != nullptr ? std::string(Word) + " or ," : std::string(","), false);
  }
}

TExpToken* TExpressionParser::ParseFunction(const TFunctionSyntax& Syntax, uint8_t Flags) {
  if (Syntax.Form == TSyntaxForm::kAggregate && (Flags & kParseAggregates) == 0) {
    RaiseInvalidExpression(false);
  }
  MarkNodeStart();
  // For TRIM and EXTRACT the code is still 0 here and is filled in by ParseFunctionArguments, so
  // it must not be relied on before the arguments are read.
  TExpressionHolder node(NewOperator(kKindFunction, Syntax.Code, kTypeUnknown));
  NextToken();
  if (Syntax.Form == TSyntaxForm::kNone) {
    SkipEmptyParentheses();
    height_ = 1;
  } else {
    ExpectAndNext('(');
    ParseFunctionArguments(Syntax, node.Get(), Flags);
    ExpectAndNext(')');
  }
  // The preliminary type of the function, once its code is known; the verifier overwrites it.
  const TBuiltinFunction* function = FindBuiltinFunction(node->Code);
  // A row without a parsed type leaves the node as the argument parsing left it, which keeps a
  // type stored there by ParseDataType.
  if (function != nullptr && function->ParsedType != kTypeUnknown) {
    node->DataType = function->ParsedType;
    if (function->ParsedSize != 0) node->SetDataSize(function->ParsedSize);
  }
  return node.Release();
}

// Reads exactly ParameterCount arguments, so one too few or too many raises an error at the comma
// or closing parenthesis. A function without parameters still needs "()" and gets height 1.
TExpToken* TExpressionParser::ParseCustomFunction(uint8_t Flags, uint8_t ResultType,
                                                  uint8_t ResultSubType, int32_t ParameterCount) {
  MarkNodeStart();
  TExpressionHolder node(NewOperator(kKindFunction, kFnCustom, ResultType));
  node->SubType = ResultSubType;
  node->SetDataSize(ExpressionTypeSize(ResultType, ResultSubType));
  NextToken();
  ExpectAndNext('(');
  int32_t height = 0;
  for (int32_t i = 0; i < ParameterCount; ++i) {
    if (i > 0) ExpectAndNext(',');
    node->Arguments.push_back(ParseAdditive(Flags));
    height = std::max(height, height_);
  }
  ExpectAndNext(')');
  SetHeight(1 + height, node.Get());
  return node.Release();
}

void TExpressionParser::ParseFunctionArguments(const TFunctionSyntax& Syntax, TExpToken* Node,
                                               uint8_t Flags) {
  int32_t height = 0;
  // Each reader appends what it read to the node and notes its height.
  auto additive = [&](uint8_t ReadFlags) {
    Node->Arguments.push_back(ParseAdditive(ReadFlags));
    height = std::max(height, height_);
  };
  // Unlike the reader above, this one takes a full expression with comparisons, AND and OR.
  auto expression = [&](uint8_t ReadFlags) {
    Node->Arguments.push_back(ParseExpression(ReadFlags));
    height = std::max(height, height_);
  };
  auto primary = [&]() {
    Node->Arguments.push_back(ParsePrimary(Flags));
    height = std::max(height, height_);
  };
  auto part = [&](const TPart* Parts, size_t Count, const char* Expected) {
    for (size_t i = 0; i < Count; ++i) {
      if (IsKeyword(Parts[i].Word)) {
        // Replaces the code 0 that the function's table entry gave the node.
        Node->Code = Parts[i].Code;
        NextToken();
        return;
      }
    }
    RaiseExpected(Expected, false);
  };

  switch (Syntax.Form) {
    case TSyntaxForm::kAggregate:
      // The star permission is added for the argument of an aggregate, which is what lets
      // "COUNT(*)" through ParsePrimary.
      additive(Flags | kParseStar);
      break;
    case TSyntaxForm::kOne:
      additive(Flags);
      break;
    case TSyntaxForm::kTwo:
      // Reading at the additive level is essential here: a full expression would take the IN of
      // "POS(a IN b)" for an IN predicate and then demand a parenthesised list.
      additive(Flags);
      if (Syntax.Separator != nullptr) {
        ExpectSeparator(Syntax.Separator);
      } else {
        ExpectAndNext(',');
      }
      additive(Flags);
      break;
    case TSyntaxForm::kSubstring:
      additive(Flags);
      ExpectSeparator("FROM");
      additive(Flags);
      // The length is optional and without a default, so the node has two or three arguments and
      // the count shows whether it was given.
      if (IsKeyword("FOR") || TokenIs(',')) {
        NextToken();
        additive(Flags);
      }
      break;
    case TSyntaxForm::kReplace:
      additive(Flags);
      ExpectSeparator("WITH");
      additive(Flags);
      ExpectSeparator("IN");
      additive(Flags);
      break;
    case TSyntaxForm::kTrim:
      part(kTrimParts, std::size(kTrimParts), "LEADING, TRAILING, or BOTH");
      primary();
      ExpectSeparator("FROM");
      additive(Flags);
      break;
    case TSyntaxForm::kTrimOne: {
      // Puts the character first, the layout that TRIM has: "LTRIM(x)" yields the same code and
      // arguments as "TRIM(LEADING ' ' FROM x)". The blank's height of 1 need not be noted, as the
      // argument after it is at least as high.
      TExpToken* blank = NewOperator(kKindConstant, 0, kTypeString);
      blank->Text = "' '";
      SetStringValue(blank, " ");
      Node->Arguments.push_back(blank);
      additive(Flags);
      break;
    }
    case TSyntaxForm::kCast:
      additive(Flags);
      ExpectSeparator("AS");
      // The value to convert is argument 0, which is why the type's length, or its precision and
      // scale, go to arguments 1 and 2.
      ParseDataType(Node, Flags, false);
      height = std::max(height, height_);
      break;
    case TSyntaxForm::kExtract:
      part(kExtractParts, std::size(kExtractParts),
           "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
      ExpectSeparator("FROM");
      additive(Flags);
      break;
    case TSyntaxForm::kDecimals:
      additive(Flags);
      if (IsKeyword("TO") || TokenIs(',')) {
        NextToken();
        primary();
      }
      break;
    case TSyntaxForm::kNone:
      break;
    case TSyntaxForm::kRand:
      // "RAND()", "RAND(n)" and "RAND(RANGE n)" are all accepted. The word RANGE leaves no trace
      // in the node, so the last two give the same tree.
      if (TokenIs(')')) break;
      if (IsKeyword("RANGE")) NextToken();
      additive(Flags);
      break;
    case TSyntaxForm::kIf:
      // Predicates are switched on for all three parts even if the caller did not allow them, so
      // "IF(a IS NULL THEN 0 ELSE a)" works where a bare IS NULL would be refused.
      expression(Flags | kParsePredicates);
      ExpectSeparator("THEN");
      expression(Flags | kParsePredicates);
      ExpectSeparator("ELSE");
      expression(Flags | kParsePredicates);
      break;
    case TSyntaxForm::kIfNull:
      expression(Flags);
      ExpectSeparator("THEN");
      additive(Flags);
      ExpectSeparator("ELSE");
      additive(Flags);
      break;
    case TSyntaxForm::kList:
      do {
        additive(Flags);
      } while (SkipIf(','));
      break;
    case TSyntaxForm::kSearch:
      additive(Flags);
      ExpectSeparator("IN");
      primary();
      break;
    case TSyntaxForm::kPrimary:
      primary();
      break;
  }
  SetHeight(1 + height, Node);
}

// Stores the type in Node, and its length, precision and scale as arguments. With Optional set, an
// unknown word returns false without consuming a token or touching the node, so the caller can go
// on with the same token; otherwise it raises an error.
bool TExpressionParser::ParseDataType(TExpToken* Node, uint8_t Flags, bool Optional) {
  const TTypeName* found = nullptr;
  for (const TTypeName& name : kTypeNames) {
    if (IsKeyword(name.Word)) {
      found = &name;
      break;
    }
  }
  if (found == nullptr) {
    if (Optional) return false;
    RaiseExpected("SQL data type", false);
  }
  Node->DataType = found->DataType;
  Node->SubType = found->SubType;
  NextToken();
  int32_t height = 0;
  auto slot = [&](int32_t Index) {
    // Stored by fixed index, 1 for length or precision and 2 for scale, so the meaning of an
    // argument does not depend on how many there are.
    Node->SetArgument(Index, ParsePrimary(Flags));
    height = std::max(height, height_);
  };
  switch (found->Arguments) {
    case TTypeArguments::kNone:
      break;
    case TTypeArguments::kIdentity:
      if (IsKeyword("IDENTITY")) {
        Node->SubType = kSubAutoInc;
        NextToken();
      }
      break;
    case TTypeArguments::kLength:
      // The length is mandatory for these types: "CHAR" without parentheses is an error.
      ExpectAndNext('(');
      slot(1);
      ExpectAndNext(')');
      break;
    case TTypeArguments::kPrecision:
      // "DECIMAL", "DECIMAL(10)" and "DECIMAL(10, 2)" are all valid; parts left out simply have no
      // argument, and no default is filled in here.
      if (SkipIf('(')) {
        slot(1);
        if (SkipIf(',')) slot(2);
        ExpectAndNext(')');
      }
      break;
  }
  // Set directly, since the type adds no level of its own: 0 without arguments, otherwise the
  // height of the highest one. The CAST branch merges it into the height of the function.
  height_ = height;
  return true;
}

}  // namespace tablestore
