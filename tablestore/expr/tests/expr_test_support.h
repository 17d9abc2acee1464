// Small builders of expression nodes for the expression engine's tests. Nodes come from the
// engine's pool; a test gives its trees back with FreeExpression (or a TTreeHolder).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/bcd.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore::expr_test {

// Tests of the expression engine run with an engine object, whose node pool, errors and custom
// functions the engine uses; one made here is freed at the end of the test.
class TEngineTest : public ::testing::Test {
 protected:
  // An engine that already exists is used as it is and left alone at the end; created_ records
  // which case applies. A subclass that overrides SetUp must call this one before it takes nodes
  // from the pool.
  void SetUp() override {
    if (DataEngine() == nullptr) {
      CreateDataEngine();
      created_ = true;
    }
  }
  void TearDown() override {
    if (created_) FreeDataEngine();
  }

 private:
  bool created_ = false;
};

// The base of the other builders. The node has no data type, operands or Parent link until someone
// sets them, and the caller owns it until it is put into a tree or a holder.
inline TExpToken* Node(uint8_t Kind, uint8_t Code, const std::string& Text) {
  TExpToken* node = AllocPoolToken();
  node->Kind = Kind;
  node->Code = Code;
  node->Text = Text;
  return node;
}

// Size is the data size in bytes and, for strings, includes the terminator, so 21 holds 20
// characters. FieldNo and SourceLink are left for a column resolver to fill in.
inline TExpToken* Column(const std::string& Name, uint8_t Type, int32_t Size,
                         uint8_t SubType = kSubNone) {
  TExpToken* node = Node(kKindColumn, 0, Name);
  node->ColumnName = Name;
  node->DataType = Type;
  node->SubType = SubType;
  node->SetDataSize(Size);
  return node;
}

inline TExpToken* IntConst(int32_t Value) {
  TExpToken* node = Node(kKindConstant, 0, std::to_string(Value));
  node->DataType = kTypeInteger;
  node->SetDataSize(4);
  WriteLE<int32_t>(node->Value(), Value);
  return node;
}

// The text comes from std::to_string and has six decimals, so 2.5 is shown as "2.500000"; the
// value itself is stored exactly as given.
inline TExpToken* FloatConst(double Value) {
  TExpToken* node = Node(kKindConstant, 0, std::to_string(Value));
  node->DataType = kTypeFloat;
  node->SetDataSize(8);
  WriteLE<double>(node->Value(), Value);
  return node;
}

// The data size includes the terminator: "ab" gets the text 'ab' in quotes and a data size of 3.
// An empty string is marked NULL. Quotes inside the value are not doubled in the text.
inline TExpToken* StrConst(const std::string& Value) {
  TExpToken* node = Node(kKindConstant, 0, "'" + Value + "'");
  node->DataType = kTypeString;
  node->SetDataSize(static_cast<int32_t>(Value.size()) + 1);
  std::memcpy(node->Value(), Value.c_str(), Value.size() + 1);
  node->IsNull = Value.empty() ? 1 : 0;
  return node;
}

// Has neither a data type nor a data size; the flag alone makes it NULL.
inline TExpToken* NullConst() {
  TExpToken* node = Node(kKindConstant, 0, "NULL");
  node->IsNull = 1;
  return node;
}

// Either operand may be null, which the tests use for incomplete nodes. The operands' Parent links
// are not set, so a test that needs them has to add them itself.
inline TExpToken* Binary(uint8_t Code, const std::string& Text, TExpToken* Left, TExpToken* Right) {
  TExpToken* node = Node(kKindBinary, Code, Text);
  node->Left = Left;
  node->Right = Right;
  return node;
}

// The operand goes into Left; Right stays empty.
inline TExpToken* Unary(uint8_t Code, const std::string& Text, TExpToken* Operand) {
  TExpToken* node = Node(kKindUnary, Code, Text);
  node->Left = Operand;
  return node;
}

// Kind tells ordinary functions from extended operators such as LIKE and IN, which also keep their
// operands in the argument list. A null entry stands for an argument left out and keeps its
// position.
inline TExpToken* Call(uint8_t Kind, uint8_t Code, const std::string& Text,
                       std::vector<TExpToken*> Arguments) {
  TExpToken* node = Node(Kind, Code, Text);
  node->Arguments = std::move(Arguments);
  return node;
}

// The tree as text: each node by its text, its operands and arguments in parentheses
// ("+(1,*(2,3))"); an empty argument entry is "-".
inline std::string Render(const TExpToken* Node) {
  if (Node == nullptr) return "-";
  std::vector<const TExpToken*> children;
  // A missing operand is skipped, but a missing argument is kept and shown as "-", because its
  // position matters: a CAST with an empty second argument gives "CAST(Qty,-)".
  if (Node->Left != nullptr) children.push_back(Node->Left);
  if (Node->Right != nullptr) children.push_back(Node->Right);
  for (const TExpToken* argument : Node->Arguments) children.push_back(argument);
  std::string text = Node->Text;
  if (children.empty()) return text;
  text += "(";
  for (size_t i = 0; i < children.size(); ++i) {
    if (i > 0) text += ",";
    text += Render(children[i]);
  }
  return text + ")";
}

// Frees a tree when the test ends, whatever way it ends.
using TTreeHolder = TExpressionHolder;

// One column of the record the expressions are evaluated for.
struct TField {
  uint8_t type;
  // The data size given to a resolved node. A value that is not empty must fit in it, because
  // ReadColumn copies the value's full length.
  int32_t size;
  std::vector<uint8_t> value;  // empty: NULL
};

// Stands in for the link that a resolved column carries and for the cursor behind it, so
// LinkedCursor returns the object itself. The answers are fixed, except for the record count,
// which a test can set; a known number in a result shows that the call got here.
class TFakeCursor : public IExprCursor, public IExprSourceLink {
 public:
  bool TextSearch(int16_t FieldNo, const std::string& FieldName, int32_t TextLength,
                  const char* Text, int32_t SearchLength, const char* SearchText) override {
    // Both texts are taken by their lengths, not up to a terminator, so a wrong length shows in
    // the log. A search for "mit" in Name would be logged as "7 Name Smith mit".
    calls.push_back(std::to_string(FieldNo) + " " + FieldName + " " +
                    std::string(Text, TextLength) + " " + std::string(SearchText, SearchLength));
    return true;
  }
  int32_t TextOccurs(int16_t, const std::string&, int32_t, const char*, int32_t,
                     const char*) override {
    return 3;
  }
  int32_t GetLastRecordID() override { return 41; }
  int32_t GetRecordCount() override { return recordCount; }
  IExprCursor* LinkedCursor() override { return this; }

  std::vector<std::string> calls;
  int32_t recordCount = 0;
};

// A record of a few columns that expressions are parsed, verified and evaluated against; the
// resolver links every column to a fake cursor.
class TRecordTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    SetText("Name", "Smith", 21);
    SetInt("Qty", 5);
    SetBool("Paid", true);
    // 700 characters and a terminator. This is more than the 640 bytes a new node holds, so
    // expressions on this column also test nodes whose buffer has grown.
    fields_["Long"] = {kTypeString, 701, std::vector<uint8_t>(701, 'x')};
    fields_["Long"].value.back() = 0;
  }

  // Value must be shorter than Size: the zero-filled rest supplies the terminator, and the copy
  // does not check the length.
  void SetText(const std::string& Name, const std::string& Value, int32_t Size) {
    std::vector<uint8_t> bytes(Size, 0);
    std::memcpy(bytes.data(), Value.data(), Value.size());
    fields_[Name] = {kTypeString, Size, bytes};
  }
  void SetInt(const std::string& Name, int32_t Value) {
    std::vector<uint8_t> bytes(4);
    WriteLE<int32_t>(bytes.data(), Value);
    fields_[Name] = {kTypeInteger, 4, bytes};
  }
  void SetBool(const std::string& Name, bool Value) {
    std::vector<uint8_t> bytes(2);
    WriteLE<uint16_t>(bytes.data(), Value ? 1 : 0);
    fields_[Name] = {kTypeBoolean, 2, bytes};
  }
  void SetSmallInt(const std::string& Name, int16_t Value) {
    std::vector<uint8_t> bytes(2);
    WriteLE<int16_t>(bytes.data(), Value);
    fields_[Name] = {kTypeSmallInt, 2, bytes};
  }
  // Only the value is emptied; type and size stay, so the column still resolves. Call it for a
  // column that has been set before, since an unknown name would create an entry with type 0 and
  // size 0.
  void SetNull(const std::string& Name) { fields_[Name].value.clear(); }

  // Data must be the TRecordTest pointer that was registered with the resolver. Names are looked
  // up with their exact case, and false reports an unknown column. The node then points to the
  // fixture's cursor, so a resolved tree must not outlive the test.
  static bool Resolve(void* Data, TExpToken* Node) {
    auto* test = static_cast<TRecordTest*>(Data);
    const auto found = test->fields_.find(Node->ColumnName);
    if (found == test->fields_.end()) return false;
    Node->DataType = found->second.type;
    Node->SetDataSize(found->second.size);
    Node->FieldNo = 7;
    Node->SourceLink = &test->cursor_;
    return true;
  }

  static void ReadColumn(void* Data, const void*, TExpToken* Result) {
    auto* test = static_cast<TRecordTest*>(Data);
    // Logs each read in order, which lets a test see which columns an expression really touched.
    test->read_.push_back(Result->ColumnName);
    const TField& field = test->fields_.at(Result->ColumnName);
    // The whole buffer is zeroed first, so that neither a NULL nor a shorter value leaves old
    // bytes behind it.
    std::memset(Result->Value(), 0, Result->ValueCapacity());
    Result->IsNull = field.value.empty() ? 1 : 0;
    if (!field.value.empty()) std::memcpy(Result->Value(), field.value.data(), field.value.size());
  }

  // The tree of a text, verified (as a condition when Predicate is set).
  TExpToken* Tree(const std::string& Text, bool Predicate = false) {
    parser_.ErrorCode = kErrorSqlParse;
    parser_.Context = "SELECT SQL statement";
    parser_.SetExpression(Text, 1, 1);
    // Loads the first token; ParseExpression starts from the current token and not from the
    // beginning of the text.
    parser_.NextToken();
    // The holder frees the tree if Verify throws.
    TTreeHolder tree(parser_.ParseExpression(kParsePredicates | kParseAggregates));
    TExpressionVerifier verifier(nullptr);
    verifier.ErrorCode = kErrorSqlParse;
    verifier.Context = "SELECT SQL statement";
    verifier.SetColumnResolver(this, Resolve);
    verifier.SetQuery(query_);
    verifier.Verify(tree.Get(), Predicate, true);
    TExpToken* result = tree.Get();
    // Emptying the holder hands the tree over to the caller; without this it would be freed on
    // return.
    tree.Ref() = nullptr;
    return result;
  }

  // The value of a text for the record.
  std::unique_ptr<TTreeHolder> Eval(const std::string& Text, bool Predicate = false) {
    TTreeHolder tree(Tree(Text, Predicate));
    // Drops the names logged by an earlier evaluation, so read_ describes this one only.
    read_.clear();
    // The result gets a holder of its own, because the parsed tree is freed when this function
    // returns.
    return std::make_unique<TTreeHolder>(
        EvaluateExpression(tree.Get(), nullptr, this, ReadColumn, 0));
  }

  std::string TextOf(const std::string& Text) {
    auto result = Eval(Text);
    if ((*result)->IsNull) return "NULL";
    // Reads up to the first zero byte without looking at the data type, so it is meant for text
    // results.
    return reinterpret_cast<const char*>((*result)->Value());
  }

  // A numeric result as a double ("NULL" results as NaN).
  double NumberOf(const std::string& Text, bool Predicate = false) {
    // A NULL comes back as NaN, which does not even equal itself; tests must check for it with
    // std::isnan.
    auto result = Eval(Text, Predicate);
    const TExpToken& value = **result;
    if (value.IsNull) return std::nan("");
    switch (value.DataType) {
      case kTypeBoolean:
        return ReadLE<uint16_t>(value.Value());
      case kTypeSmallInt:
        return ReadLE<int16_t>(value.Value());
      case kTypeInteger:
      case kTypeDate:
      case kTypeTime:
        return ReadLE<int32_t>(value.Value());
      case kTypeLargeInt:
        return static_cast<double>(ReadLE<int64_t>(value.Value()));
      case kTypeBcd:
        return BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(value.Value(), kBcdSize)))
            .ToDouble();
      // A type without a case of its own is read as an eight-byte double.
      default:
        return ReadLE<double>(value.Value());
    }
  }

  std::map<std::string, TField> fields_;
  std::vector<std::string> read_;
  TFakeCursor cursor_;
  // Null unless a test sets it. Tree passes it to a new verifier each time, so it has to be set
  // before the expression is parsed.
  IExprQuery* query_ = nullptr;
  // GoogleTest builds the fixture before SetUp and destroys it after TearDown, so the parser is
  // created before SetUp makes the engine and outlives one that TearDown frees.
  TExpressionParser parser_{nullptr};
};

}  // namespace tablestore::expr_test
