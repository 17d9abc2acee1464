// The filter-expression parser: a tokenizer and a recursive-descent parser, one function per
// precedence level, typing constants as they meet fields.
#include "platform/data/filter_expression.h"

#include <cctype>
#include <limits>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/wide_text.h"

namespace {

constexpr const char* kUnterminatedString = "Unterminated string in filter expression";
constexpr const char* kUnterminatedName = "Unterminated field name in filter expression";
constexpr const char* kUnexpectedEnd = "Unexpected end of filter expression";
constexpr const char* kUnexpectedToken = "Unexpected '%s' in filter expression";
constexpr const char* kInvalidCharacter = "Invalid character '%s' in filter expression";
// Also raised where NULL stands as an ordinary operand, as in Price + NULL, a lone NULL or a NULL
// list element, because Checked uses it for the Null form.
constexpr const char* kNullComparison = "NULL can only be compared with = or <>";
constexpr const char* kAggregateRefused = "Aggregate function %s is not allowed in a filter";
constexpr const char* kListMisplaced =
    "A list of values is only allowed after IN or as function arguments";
constexpr const char* kListTooLong = "Too many values in a list (at most %d)";
constexpr const char* kInvalidConstant = "'%s' is not a valid value for field '%s'";
constexpr const char* kInvalidNumber = "'%s' is not a valid number in filter expression";

// Keywords have no kind of their own: they arrive as Name and the parser recognises them by their
// text. Field is a bracketed name, which is never tested for keywords.
enum class Tok {
  End,
  Name,
  Field,
  String,
  Number,
  LParen,
  RParen,
  Comma,
  Plus,
  Minus,
  Star,
  Slash,
  Eq,
  Ne,
  Lt,
  Gt,
  Le,
  Ge
};

// Text holds the content without quotes or brackets. For End it is empty, so the parser reports
// the end with a message of its own instead of quoting the token.
struct Token {
  Tok Kind = Tok::End;
  std::string Text;
};

// Takes an unsigned char because isalpha is undefined for negative values. Bytes from 0x80 up
// count as letters, so accented names need no brackets.
bool IsNameStart(unsigned char C) {
  return std::isalpha(C) || C == '_' || C >= 0x80;
}

// The dot is accepted after the first character, so a dotted name such as Address.City stays one
// token.
bool IsFilterNameChar(unsigned char C) {
  return IsNameStart(C) || std::isdigit(C) || C == '.';
}

// Cuts the text into tokens on demand, keeping nothing but a position. A malformed token is
// therefore reported when the parser reaches it, not beforehand.
class Tokenizer {
 public:
  explicit Tokenizer(const std::string& Text) : text_(Text) {}

  Token Next() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    Token t;
    // The position stays at the end, so further calls keep returning End.
    if (pos_ >= text_.size()) return t;
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '\'') return QuotedString();
    if (c == '[') return BracketedName();
    // A dot starts a number only when a digit follows: .5 is a number, while a lone dot goes to
    // Symbol and is refused.
    if (std::isdigit(c) || (c == '.' && pos_ + 1 < text_.size() &&
                            std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      return NumberToken();
    }
    if (IsNameStart(c)) {
      size_t start = pos_;
      while (pos_ < text_.size() && IsFilterNameChar(static_cast<unsigned char>(text_[pos_])))
        ++pos_;
      t.Kind = Tok::Name;
      t.Text = text_.substr(start, pos_ - start);
      return t;
    }
    return Symbol();
  }

 private:
  // Reads from the opening quote to the closing one. A doubled quote stands for one quote, so
  // 'O''Brien' gives O'Brien, and '' gives an empty string.
  Token QuotedString() {
    Token t;
    t.Kind = Tok::String;
    ++pos_;
    for (;;) {
      // The next line reads text_[pos_] without a test of its own, so it depends on this error
      // leaving the function.
      if (pos_ >= text_.size()) DatabaseError(kUnterminatedString);
      char ch = text_[pos_++];
      if (ch == '\'') {
        if (pos_ < text_.size() && text_[pos_] == '\'') {
          t.Text += '\'';
          ++pos_;
          continue;
        }
        return t;
      }
      t.Text += ch;
    }
  }

  // Takes everything up to the first closing bracket unchanged, spaces included. There is no
  // escape, so a name containing that bracket cannot be written this way; [AND] is a field, not
  // the keyword.
  Token BracketedName() {
    Token t;
    t.Kind = Tok::Field;
    size_t close = text_.find(']', pos_ + 1);
    if (close == std::string::npos) DatabaseError(kUnterminatedName);
    t.Text = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return t;
  }

  // Reads digits, an optional fraction and an optional exponent, but no sign: minus is a separate
  // token that ParseUnaryMinus joins to the number.
  Token NumberToken() {
    Token t;
    t.Kind = Tok::Number;
    size_t start = pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      // Remembers where the letter stands, because it belongs to the number only if digits follow,
      // with or without a sign.
      size_t mark = pos_++;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      } else {
        // Without exponent digits the letter is given back: 12e becomes the number 12 followed by
        // the name e.
        pos_ = mark;
      }
    }
    t.Text = text_.substr(start, pos_ - start);
    return t;
  }

  Token Symbol() {
    Token t;
    const char c = text_[pos_++];
    // Looks one character ahead without consuming it, to tell <, <= and <> apart; the zero
    // character stands for the end of the text.
    const char n = pos_ < text_.size() ? text_[pos_] : '\0';
    t.Text = std::string(1, c);
    switch (c) {
      case '(':
        t.Kind = Tok::LParen;
        break;
      case ')':
        t.Kind = Tok::RParen;
        break;
      case ',':
        t.Kind = Tok::Comma;
        break;
      case '+':
        t.Kind = Tok::Plus;
        break;
      case '-':
        t.Kind = Tok::Minus;
        break;
      case '*':
        t.Kind = Tok::Star;
        break;
      case '/':
        t.Kind = Tok::Slash;
        break;
      case '=':
        t.Kind = Tok::Eq;
        break;
      case '<':
        if (n == '>' || n == '=') {
          t.Kind = n == '>' ? Tok::Ne : Tok::Le;
          t.Text += n;
          ++pos_;
        } else {
          t.Kind = Tok::Lt;
        }
        break;
      case '>':
        if (n == '=') {
          t.Kind = Tok::Ge;
          t.Text += n;
          ++pos_;
        } else {
          t.Kind = Tok::Gt;
        }
        break;
      default:
        DatabaseErrorFmt(kInvalidCharacter, {t.Text});
    }
    return t;
  }

  // A reference, not a copy, so the text must outlive the tokenizer.
  const std::string& text_;
  size_t pos_ = 0;
};

using NodePtr = std::unique_ptr<TFilterNode>;

// What a parsed operand is, beyond its node: a literal keeps its text so that it can be typed
// when it meets a field; NULL and lists are only allowed in a few places.
enum class Form { Expression, Literal, StringLiteral, Null, List };

// The form travels up with the node through the precedence levels. A level that finds no operator
// of its own returns its operand untouched, which lets a literal, NULL or list reach the
// comparison that knows how to treat it.
struct Operand {
  NodePtr Node;
  Form Kind = Form::Expression;
  // For a list: the form of each element.
  std::vector<Form> Elements;
};

// Keywords match in any letter case. A quoted string or bracketed name never matches, since its
// kind is not Name.
bool IsKeyword(const Token& T, const char* Word) {
  return T.Kind == Tok::Name && SameText(T.Text, Word);
}

// Applied to types already mapped by FilterFieldType, so fixed-length text is covered as ftString.
// GUIDs are left out and get neither partial nor case-insensitive comparison.
bool IsStringType(TFieldType Type) {
  return Type == ftString || Type == ftWideString;
}

// Works on a copy, so the settings in force stay unchanged. An unquoted 1.5 then reads the same
// where the user's decimal separator is a comma.
TFormatSettings NumberSettings() {
  TFormatSettings s = *CurrentFormatSettings();
  s.DecimalSeparator = '.';
  return s;
}

NodePtr MakeNode(TFilterNodeClass Class, TFilterOperator Op) {
  auto node = std::make_unique<TFilterNode>();
  node->NodeClass = Class;
  node->Operator = Op;
  return node;
}

// The argument's static type decides how many bytes are made, so callers cast to the exact width
// of the field type first: int16_t gives 2 bytes, int64_t gives 8.
template <class T>
std::vector<uint8_t> NativeBytes(T Value) {
  std::vector<uint8_t> bytes(sizeof(T));
  StoreLE(bytes.data(), Value);
  return bytes;
}

// Typing of constants: the literal's own type, or the type of the field it meets.
class ConstantTyper {
 public:
  // Types a constant from its own text alone. Name keeps that text because ToFieldType parses it
  // again once the field is known, instead of converting the bytes made here.
  static NodePtr Literal(const std::string& Text, bool IsString) {
    NodePtr node = MakeNode(fnConst, fxConst);
    node->Name = Text;
    if (IsString) {
      node->DataType = ftString;
      node->Value.assign(Text.begin(), Text.end());
      return node;
    }
    int64_t whole = 0;
    // A dot or exponent forces the float branch, so 5.0 is not taken as whole. 5 becomes a 4-byte
    // ftInteger and 3000000000, above 2147483647, an ftLargeint. 12345678901234567890 exceeds 64
    // bits and falls through to ftFloat.
    if (Text.find_first_of(".eE") == std::string::npos && TryStrToInt64(Text, whole)) {
      if (whole >= std::numeric_limits<int32_t>::min() &&
          whole <= std::numeric_limits<int32_t>::max()) {
        node->DataType = ftInteger;
        node->Value = NativeBytes(static_cast<int32_t>(whole));
      } else {
        node->DataType = ftLargeint;
        node->Value = NativeBytes(whole);
      }
      return node;
    }
    double real = 0;
    if (!TryStrToFloat(Text, real, NumberSettings())) DatabaseErrorFmt(kInvalidNumber, {Text});
    node->DataType = ftFloat;
    node->Value = NativeBytes(real);
    return node;
  }

  // Gives a literal the type of Field (already mapped); types without a constant form keep
  // the literal's own.
  static void ToFieldType(TFilterNode& Node, bool IsString, const TFilterNode& Field) {
    // Each case parses the original text afresh, so 5 meeting a float field is stored as the
    // 8-byte double 5.0, not as the integer Literal first made.
    const std::string& text = Node.Name;
    switch (Field.DataType) {
      case ftString:
      case ftGuid:
        Node.DataType = Field.DataType;
        Node.Value.assign(text.begin(), text.end());
        return;
      case ftWideString: {
        const std::u16string wide = AnsiToWide(text);
        const auto chars = static_cast<int32_t>(wide.size());
        Node.DataType = ftWideString;
        // The buffer must have its full size before ConvertToNative writes into it.
        Node.Value.assign(static_cast<size_t>(NativeDataSize(ftWideString, chars)), 0);
        ConvertToNative(ftWideString, chars, &wide, Node.Value.data());
        return;
      }
      case ftSmallint:
        // The range is checked before the cast, so 70000 against a Smallint field raises an error
        // instead of being cut to 16 bits.
        Node.Value = NativeBytes(static_cast<int16_t>(Whole(Node, Field, INT16_MIN, INT16_MAX)));
        break;
      case ftWord:
        Node.Value = NativeBytes(static_cast<uint16_t>(Whole(Node, Field, 0, UINT16_MAX)));
        break;
      case ftInteger:
        Node.Value = NativeBytes(static_cast<int32_t>(Whole(Node, Field, INT32_MIN, INT32_MAX)));
        break;
      case ftLargeint:
        Node.Value = NativeBytes(Whole(Node, Field, INT64_MIN, INT64_MAX));
        break;
      case ftBoolean:
        // True is stored as 0xFFFF, the same word TBooleanField writes.
        Node.Value =
            NativeBytes(static_cast<uint16_t>(Boolean(Node, IsString, Field) ? 0xFFFF : 0));
        break;
      case ftFloat:
        Node.Value = NativeBytes(Real(Node, IsString, Field));
        break;
      case ftBCD: {
        Currency amount;
        // Quoted text is parsed without explicit settings, an unquoted number always with a
        // decimal point. Either way the amount passes through Currency, so at most four decimals
        // reach the packed form.
        bool ok =
            IsString ? TryStrToCurr(text, amount) : TryStrToCurr(text, amount, NumberSettings());
        TBcd bcd;
        if (!ok || !CurrencyToBcd(amount, bcd)) Invalid(Node, Field);
        std::array<uint8_t, kBcdSize> bytes = BcdToBytes(bcd);
        Node.Value.assign(bytes.begin(), bytes.end());
        break;
      }
      case ftDate:
      case ftTime:
      case ftDateTime:
        Node.Value = DateValue(Node, IsString, Field);
        break;
      default:
        // BLOBs, byte fields and other types without a case leave here with both the bytes and the
        // type of the literal unchanged.
        return;
    }
    // Reached only after a successful conversion, so the type and the bytes change together. The
    // text cases set the type themselves and return earlier.
    Node.DataType = Field.DataType;
  }

 private:
  [[noreturn]] static void Invalid(const TFilterNode& Node, const TFilterNode& Field) {
    DatabaseErrorFmt(kInvalidConstant, {Node.Name, Field.Name});
  }

  // Accepts quoted numbers too, since only the text counts: '12' and 12 give the same value. Both
  // bounds are inclusive.
  static int64_t Whole(const TFilterNode& Node, const TFilterNode& Field, int64_t Low,
                       int64_t High) {
    int64_t value = 0;
    if (!TryStrToInt64(Trim(Node.Name), value) || value < Low || value > High) {
      Invalid(Node, Field);
    }
    return value;
  }

  // Accepts the quoted words True and False in any letter case, or an unquoted number, where
  // nonzero is true. A quoted '1' is refused. The words need their quotes, because a bare True is
  // looked up as a field.
  static bool Boolean(const TFilterNode& Node, bool IsString, const TFilterNode& Field) {
    const std::string text = Trim(Node.Name);
    if (SameText(text, "True")) return true;
    if (SameText(text, "False")) return false;
    double value = 0;
    if (!IsString && TryStrToFloat(text, value, NumberSettings())) return value != 0;
    Invalid(Node, Field);
  }

  static double Real(const TFilterNode& Node, bool IsString, const TFilterNode& Field) {
    double value = 0;
    bool ok = IsString ? TryStrToFloat(Trim(Node.Name), value)
                       : TryStrToFloat(Node.Name, value, NumberSettings());
    if (!ok) Invalid(Node, Field);
    return value;
  }

  // An unquoted number is taken as a TDateTime, a count of days since 1899-12-30, so 1.5 is noon
  // on 1899-12-31. Quoted text is parsed as a date, a time or both, depending on the field.
  static std::vector<uint8_t> DateValue(const TFilterNode& Node, bool IsString,
                                        const TFilterNode& Field) {
    TDateTime value = 0;
    bool ok;
    if (!IsString) {
      ok = TryStrToFloat(Node.Name, value, NumberSettings());
    } else if (Field.DataType == ftDate) {
      ok = TryStrToDate(Trim(Node.Name), value);
    } else if (Field.DataType == ftTime) {
      ok = TryStrToTime(Trim(Node.Name), value);
    } else {
      ok = TryStrToDateTime(Trim(Node.Name), value);
    }
    if (!ok) Invalid(Node, Field);
    // A value that parses may still have no native form; that conversion error is turned into the
    // message naming the constant and the field.
    try {
      if (Field.DataType == ftDate) return NativeBytes(DateTimeToNativeDate(value));
      if (Field.DataType == ftTime) return NativeBytes(DateTimeToNativeTime(value));
      return NativeBytes(DateTimeToNativeDateTime(value));
    } catch (const EConvertError&) {
      Invalid(Node, Field);
    }
  }
};

// Holds one token of lookahead in token_. Each parse method starts with token_ on its first token
// and leaves it on the first token it did not use.
class Parser {
 public:
  Parser(TDataSet& DataSet, const std::string& Text, TFilterOptions Options)
      : dataset_(DataSet), tokens_(Text), options_(Options) {
    // Loads the first token, which the parse methods expect to find. A malformed first token
    // therefore raises from the constructor.
    Advance();
  }

  NodePtr ParseWhole() {
    Operand root = ParseOr();
    // The grammar stops at the first token it cannot continue with, so leftovers must be refused
    // here: A = 1 B = 2 fails on B. Empty text has already failed in ParsePrimary.
    if (token_.Kind != Tok::End) DatabaseErrorFmt(kUnexpectedToken, {token_.Text});
    return Checked(std::move(root));
  }

 private:
  void Advance() { token_ = tokens_.Next(); }

  void Expect(Tok Kind) {
    // End is tested first, because its empty text would make the other message meaningless.
    if (token_.Kind == Tok::End) DatabaseError(kUnexpectedEnd);
    if (token_.Kind != Kind) DatabaseErrorFmt(kUnexpectedToken, {token_.Text});
    Advance();
  }

  // An operand used where only an ordinary expression may stand.
  static NodePtr Checked(Operand Op) {
    if (Op.Kind == Form::Null) DatabaseError(kNullComparison);
    if (Op.Kind == Form::List) DatabaseError(kListMisplaced);
    return std::move(Op.Node);
  }

  static Operand Expression(NodePtr Node) { return Operand{std::move(Node), Form::Expression, {}}; }

  static NodePtr Binary(TFilterNodeClass Class, TFilterOperator Op, NodePtr Left, NodePtr Right) {
    NodePtr node = MakeNode(Class, Op);
    node->Operands.push_back(std::move(Left));
    node->Operands.push_back(std::move(Right));
    return node;
  }

  static NodePtr Unary(TFilterOperator Op, NodePtr Operand) {
    NodePtr node = MakeNode(fnUnary, Op);
    node->Operands.push_back(std::move(Operand));
    return node;
  }

  // Lowest precedence, so A OR B AND C groups as A OR (B AND C). The loop makes chains group from
  // the left.
  Operand ParseOr() {
    Operand left = ParseAnd();
    while (IsKeyword(token_, "OR")) {
      Advance();
      Operand right = ParseAnd();
      left =
          Expression(Binary(fnBinary, fxOr, Checked(std::move(left)), Checked(std::move(right))));
    }
    return left;
  }

  Operand ParseAnd() {
    Operand left = ParseNot();
    while (IsKeyword(token_, "AND")) {
      Advance();
      Operand right = ParseNot();
      left =
          Expression(Binary(fnBinary, fxAnd, Checked(std::move(left)), Checked(std::move(right))));
    }
    return left;
  }

  Operand ParseNot() {
    if (!IsKeyword(token_, "NOT")) return ParseComparison();
    Advance();
    // Calls itself, so NOT NOT A works. The operand is a whole comparison: NOT A = 1 negates the
    // comparison, and NOT A AND B means (NOT A) AND B.
    return Expression(Unary(fxNot, Checked(ParseNot())));
  }

  // Only looks at the token; the caller advances past it. Op is left unset when the result is
  // false.
  bool ComparisonOperator(TFilterOperator& Op) const {
    switch (token_.Kind) {
      case Tok::Eq:
        Op = fxEqual;
        return true;
      case Tok::Ne:
        Op = fxNotEqual;
        return true;
      case Tok::Lt:
        Op = fxLess;
        return true;
      case Tok::Gt:
        Op = fxGreater;
        return true;
      case Tok::Le:
        Op = fxLessOrEqual;
        return true;
      case Tok::Ge:
        Op = fxGreaterOrEqual;
        return true;
      default:
        break;
    }
    if (IsKeyword(token_, "LIKE")) {
      Op = fxLike;
      return true;
    }
    return false;
  }

  // Handles at most one IS, IN or comparison operator and does not loop, so in A = B = C the
  // second = is left over and refused as unexpected.
  Operand ParseComparison() {
    Operand left = ParseAdditive();
    if (IsKeyword(token_, "IS")) {
      Advance();
      TFilterOperator op = fxIsNull;
      if (IsKeyword(token_, "NOT")) {
        op = fxIsNotNull;
        Advance();
      }
      if (!IsKeyword(token_, "NULL")) {
        if (token_.Kind == Tok::End) DatabaseError(kUnexpectedEnd);
        DatabaseErrorFmt(kUnexpectedToken, {token_.Text});
      }
      Advance();
      return Expression(Unary(op, Checked(std::move(left))));
    }
    if (IsKeyword(token_, "IN")) {
      Advance();
      if (token_.Kind != Tok::LParen) Expect(Tok::LParen);
      Operand list = ParseList();
      NodePtr fieldSide = Checked(std::move(left));
      // Each constant in the list takes the field's type on its own: for a Smallint field, both
      // values of IN (1, '2') become 2-byte integers. With anything but a plain field on the left
      // they keep their own types.
      if (fieldSide->NodeClass == fnField) {
        for (size_t i = 0; i < list.Elements.size(); ++i) {
          // Computed elements and fields have no literal text to parse again.
          if (list.Elements[i] == Form::Expression) continue;
          ConstantTyper::ToFieldType(*list.Node->Operands[i],
                                     list.Elements[i] == Form::StringLiteral, *fieldSide);
        }
      }
      return Expression(Binary(fnBinary, fxIn, std::move(fieldSide), std::move(list.Node)));
    }
    TFilterOperator op;
    if (!ComparisonOperator(op)) return left;
    Advance();
    Operand right = ParseAdditive();
    return Expression(Compare(op, std::move(left), std::move(right)));
  }

  // A comparison of two operands: NULL turns = and <> into IS [NOT] NULL, constants take the
  // type of the field they meet, and string comparisons may become string-comparison nodes.
  NodePtr Compare(TFilterOperator Op, Operand Left, Operand Right) {
    if (Left.Kind == Form::Null || Right.Kind == Form::Null) {
      // Two NULLs leave no operand to test, so NULL = NULL is an error rather than a constant
      // result.
      if (Left.Kind == Form::Null && Right.Kind == Form::Null) DatabaseError(kNullComparison);
      if (Op != fxEqual && Op != fxNotEqual) DatabaseError(kNullComparison);
      // NULL may stand on either side: NULL <> Price becomes Price IS NOT NULL.
      Operand& other = Left.Kind == Form::Null ? Right : Left;
      return Unary(Op == fxEqual ? fxIsNull : fxIsNotNull, Checked(std::move(other)));
    }
    // The forms are noted now because Checked reduces both operands to bare nodes, which no longer
    // tell a literal from an expression.
    const bool leftString = Left.Kind == Form::StringLiteral;
    const bool rightString = Right.Kind == Form::StringLiteral;
    const bool leftLiteral = leftString || Left.Kind == Form::Literal;
    const bool rightLiteral = rightString || Right.Kind == Form::Literal;
    NodePtr left = Checked(std::move(Left));
    NodePtr right = Checked(std::move(Right));
    TFilterNode* field = nullptr;
    TFilterNode* constant = nullptr;
    bool constantIsString = false;
    // Typing works in both directions, but the operands keep their written order, so 5 < Price is
    // not turned round. Two fields, two literals or a computed side leave field null and get a
    // plain node.
    if (left->NodeClass == fnField && rightLiteral) {
      field = left.get();
      constant = right.get();
      constantIsString = rightString;
    } else if (right->NodeClass == fnField && leftLiteral) {
      field = right.get();
      constant = left.get();
      constantIsString = leftString;
    }
    if (field == nullptr) return Binary(fnBinary, Op, std::move(left), std::move(right));

    int32_t partial = 0;
    const bool stringPair = IsStringType(field->DataType) && constantIsString;
    if (stringPair && (Op == fxEqual || Op == fxNotEqual) &&
        !options_.Contains(foNoPartialCompare) && constant->Name.size() >= 2 &&
        constant->Name.back() == '*') {
      // The star must go before the constant is typed, so that it does not enter the stored bytes.
      // Name = 'Sm*' becomes Sm with a partial length of 2, while a lone '*' is too short for this
      // and is compared as written.
      constant->Name.pop_back();
      partial = static_cast<int32_t>(constant->Name.size());
    }
    ConstantTyper::ToFieldType(*constant, constantIsString, *field);
    const bool caseInsensitive = options_.Contains(foCaseInsensitive);
    // A comparison node is needed only to carry a partial length or the case flag. Ordering
    // operators such as < stay plain nodes even when case is to be ignored.
    if (stringPair && (partial != 0 ||
                       (caseInsensitive && (Op == fxEqual || Op == fxNotEqual || Op == fxLike)))) {
      NodePtr node = Binary(fnCompare, Op, std::move(left), std::move(right));
      node->CaseInsensitive = caseInsensitive ? 1 : 0;
      node->PartialLength = partial;
      return node;
    }
    return Binary(fnBinary, Op, std::move(left), std::move(right));
  }

  // Groups from the left: 10 - 4 - 3 is (10 - 4) - 3, which is 3. The result counts as an
  // expression, so constants inside a sum do not take the type of a field it is compared with.
  Operand ParseAdditive() {
    Operand left = ParseMultiplicative();
    while (token_.Kind == Tok::Plus || token_.Kind == Tok::Minus) {
      TFilterOperator op = token_.Kind == Tok::Plus ? fxAdd : fxSubtract;
      Advance();
      Operand right = ParseMultiplicative();
      left = Expression(Binary(fnBinary, op, Checked(std::move(left)), Checked(std::move(right))));
    }
    return left;
  }

  Operand ParseMultiplicative() {
    Operand left = ParseUnaryMinus();
    while (token_.Kind == Tok::Star || token_.Kind == Tok::Slash) {
      TFilterOperator op = token_.Kind == Tok::Star ? fxMultiply : fxDivide;
      Advance();
      Operand right = ParseUnaryMinus();
      left = Expression(Binary(fnBinary, op, Checked(std::move(left)), Checked(std::move(right))));
    }
    return left;
  }

  Operand ParseUnaryMinus() {
    if (token_.Kind != Tok::Minus) return ParsePrimary();
    Advance();
    // Joining the sign before typing also lets -2147483648 fit ftInteger, although 2147483648
    // alone would not.
    if (token_.Kind == Tok::Number) {
      // A negative number is one literal, so that it can still take a field's type.
      std::string text = "-" + token_.Text;
      Advance();
      return LiteralOperand(text, false);
    }
    // Binds tighter than * and /, so -A * B is (-A) * B. Calling itself allows repeated signs.
    return Expression(Unary(fxMinus, Checked(ParseUnaryMinus())));
  }

  static Operand LiteralOperand(const std::string& Text, bool IsString) {
    return Operand{
        ConstantTyper::Literal(Text, IsString), IsString ? Form::StringLiteral : Form::Literal, {}};
  }

  Operand ParsePrimary() {
    // A copy, because Advance overwrites token_ while the text is still needed.
    Token t = token_;
    switch (t.Kind) {
      case Tok::End:
        DatabaseError(kUnexpectedEnd);
      case Tok::String:
        Advance();
        return LiteralOperand(t.Text, true);
      case Tok::Number:
        Advance();
        return LiteralOperand(t.Text, false);
      case Tok::Field:
        Advance();
        return Expression(FieldNode(t.Text));
      case Tok::LParen:
        return ParseParenthesised();
      case Tok::Name:
        break;
      default:
        DatabaseErrorFmt(kUnexpectedToken, {t.Text});
    }
    // NULL gets a constant node without type or value; the form alone marks it, and Compare drops
    // the node when it builds an IS NULL test.
    if (IsKeyword(t, "NULL")) {
      Advance();
      return Operand{MakeNode(fnConst, fxConst), Form::Null, {}};
    }
    // Stops an operator word from being taken for a field where an operand is due, as in A = AND.
    // A field with such a name can still be reached in brackets.
    static const char* const kReserved[] = {"AND", "OR", "NOT", "LIKE", "IN", "IS"};
    for (const char* word : kReserved) {
      if (IsKeyword(t, word)) DatabaseErrorFmt(kUnexpectedToken, {t.Text});
    }
    Advance();
    // The token after the name decides: an opening parenthesis, even after spaces, makes it a
    // function call.
    if (token_.Kind == Tok::LParen) return Expression(FunctionNode(t.Text));
    return Expression(FieldNode(t.Text));
  }

  // "(expr)" is the expression; "(a, b, ...)" a list, allowed only where lists are.
  Operand ParseParenthesised() {
    Operand list = ParseList();
    // The element's own form is restored, so (5) is still a literal that can take a field's type.
    // An empty pair or several values stay a list.
    if (list.Node->Operands.size() == 1) {
      return Operand{std::move(list.Node->Operands[0]), list.Elements[0], {}};
    }
    return list;
  }

  // Elements runs parallel to the node's operands, one form for each. An empty list is accepted,
  // while NULL and nested lists are refused by Checked, so the forms left are literals and
  // expressions.
  Operand ParseList() {
    Expect(Tok::LParen);
    Operand list{MakeNode(fnList, fxList), Form::List, {}};
    if (token_.Kind != Tok::RParen) {
      for (;;) {
        Operand element = ParseOr();
        Form kind = element.Kind;
        list.Node->Operands.push_back(Checked(std::move(element)));
        list.Elements.push_back(kind);
        // Tested after adding, so exactly kFilterListMax values pass and one more raises. Function
        // arguments are counted the same way.
        if (static_cast<int32_t>(list.Elements.size()) > kFilterListMax) {
          DatabaseError(Format(kListTooLong, {kFilterListMax}));
        }
        if (token_.Kind != Tok::Comma) break;
        Advance();
      }
    }
    Expect(Tok::RParen);
    return list;
  }

  // Refuses the aggregate names in any letter case; other names are passed on unchecked. The
  // arguments hang under a single list node and constants among them keep their own types.
  NodePtr FunctionNode(const std::string& Name) {
    static const char* const kAggregates[] = {"SUM", "MIN", "MAX", "AVG", "COUNT"};
    for (const char* word : kAggregates) {
      if (SameText(Name, word)) DatabaseErrorFmt(kAggregateRefused, {Name});
    }
    NodePtr node = MakeNode(fnFunc, fxFunc);
    node->Name = Name;
    node->Operands.push_back(std::move(ParseList().Node));
    return node;
  }

  NodePtr FieldNode(const std::string& Name) {
    TField* field = dataset_.FieldByName(Name);
    NodePtr node = MakeNode(fnField, fxField);
    // Takes the name from the field found, not the spelling in the filter.
    node->Name = field->FieldName();
    node->DataType = FilterFieldType(field->DataType());
    return node;
  }

  TDataSet& dataset_;
  Tokenizer tokens_;
  TFilterOptions options_;
  Token token_;
};

}  // namespace

// Folds types that share a native form into one, so the typing of constants has fewer cases:
// currency counts as float and memos as ftBlob. Types that cannot be stored become ftUnknown, and
// a constant meeting them keeps its own type.
TFieldType FilterFieldType(TFieldType Type) {
  switch (Type) {
    case ftCurrency:
      return ftFloat;
    case ftAutoInc:
      return ftInteger;
    case ftFixedChar:
      return ftString;
    default:
      if (!IsStorableType(Type)) return ftUnknown;
      return IsBlobType(Type) ? ftBlob : Type;
  }
}

TFilterExpression ParseFilterExpression(TDataSet& DataSet, const std::string& Text,
                                        TFilterOptions Options) {
  // The parser refers to both the dataset and the text, so it lives only for this call; the
  // finished tree is moved out of it.
  Parser parser(DataSet, Text, Options);
  return TFilterExpression(parser.ParseWhole());
}
