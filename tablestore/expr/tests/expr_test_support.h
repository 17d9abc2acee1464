// Small builders of expression nodes for the expression engine's tests. Nodes come from the
// engine's pool; a test gives its trees back with FreeExpression (or a TTreeHolder).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore::expr_test {

// Tests of the expression engine run with an engine object, whose node pool, errors and custom
// functions the engine uses; one made here is freed at the end of the test.
class TEngineTest : public ::testing::Test {
 protected:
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

inline TExpToken* Node(uint8_t Kind, uint8_t Code, const std::string& Text) {
  TExpToken* node = AllocPoolToken();
  node->Kind = Kind;
  node->Code = Code;
  node->Text = Text;
  return node;
}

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

inline TExpToken* FloatConst(double Value) {
  TExpToken* node = Node(kKindConstant, 0, std::to_string(Value));
  node->DataType = kTypeFloat;
  node->SetDataSize(8);
  WriteLE<double>(node->Value(), Value);
  return node;
}

inline TExpToken* StrConst(const std::string& Value) {
  TExpToken* node = Node(kKindConstant, 0, "'" + Value + "'");
  node->DataType = kTypeString;
  node->SetDataSize(static_cast<int32_t>(Value.size()) + 1);
  std::memcpy(node->Value(), Value.c_str(), Value.size() + 1);
  node->IsNull = Value.empty() ? 1 : 0;
  return node;
}

inline TExpToken* NullConst() {
  TExpToken* node = Node(kKindConstant, 0, "NULL");
  node->IsNull = 1;
  return node;
}

inline TExpToken* Binary(uint8_t Code, const std::string& Text, TExpToken* Left, TExpToken* Right) {
  TExpToken* node = Node(kKindBinary, Code, Text);
  node->Left = Left;
  node->Right = Right;
  return node;
}

inline TExpToken* Unary(uint8_t Code, const std::string& Text, TExpToken* Operand) {
  TExpToken* node = Node(kKindUnary, Code, Text);
  node->Left = Operand;
  return node;
}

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
class TTreeHolder {
 public:
  explicit TTreeHolder(TExpToken* Tree = nullptr) : tree_(Tree) {}
  ~TTreeHolder() { FreeExpression(tree_); }
  TTreeHolder(const TTreeHolder&) = delete;
  TTreeHolder& operator=(const TTreeHolder&) = delete;
  void Reset(TExpToken* Tree) {
    FreeExpression(tree_);
    tree_ = Tree;
  }
  TExpToken* Get() const { return tree_; }
  TExpToken*& Ref() { return tree_; }
  TExpToken* operator->() const { return tree_; }
  TExpToken& operator*() const { return *tree_; }

 private:
  TExpToken* tree_;
};

}  // namespace tablestore::expr_test
