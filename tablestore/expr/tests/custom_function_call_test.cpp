/*
 * Checks how a call of a custom function reaches the handler the application sets, and what comes
 * back. The fixture registers two functions, and its handler copies the parameters it receives
 * into members, which the tests read after the call. Expressions are parsed, verified and
 * evaluated in turn; some tests step in between to remove the function or to skip the verifier.
 * The layout of the parameter record, NULL arguments, long texts and failures are covered.
 */
#include "tablestore/expr/custom_function_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/expr/tests/expr_test_support.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using namespace expr_test;

// What the handler was given for one parameter.
struct TParameter {
  // Counts from 1, unlike the index into parameters_.
  int16_t number;
  uint8_t type, subType;
  // The offset is that of the flag byte; the value of size bytes starts one byte later.
  uint16_t size, offset;
  // 1 when there is a value, 0 for NULL.
  uint8_t flag;
  std::vector<uint8_t> value;
  std::string viewText;  // the bytes behind a BLOB view, read while the handler runs
  // Stays 0 for a parameter that is not a BLOB.
  uint32_t viewHandle = 0;
};

class CustomFunctionTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    DataEngine()->SetCustomFunctionsLoader(
        [](std::vector<std::unique_ptr<CustomFunctionRecord>>& Table, int32_t) {
          auto echo = std::make_unique<CustomFunctionRecord>();
          echo->Name = "Echo";
          echo->ResultType = kTypeInteger;
          echo->ParamCount = 3;
          echo->ParamTypes[0] = {kTypeString, kSubNone};
          echo->ParamTypes[1] = {kTypeString, kSubFixedChar};
          echo->ParamTypes[2] = {kTypeInteger, kSubNone};
          Table.push_back(std::move(echo));
          // One parameter more than a call may have. Its parameter types are not filled in, as the
          // call is refused before the handler runs.
          auto wide = std::make_unique<CustomFunctionRecord>();
          wide->Name = "Wide";
          wide->ResultType = kTypeInteger;
          wide->ParamCount = 65;
          Table.push_back(std::move(wide));
        });
    DataEngine()->LoadCustomFunctions();
  }
  void TearDown() override {
    // The recording handler holds a pointer to this fixture, so it must be gone from the engine
    // before the fixture is destroyed.
    DataEngine()->SetCustomFunctionHandler(nullptr);
    DataEngine()->ClearCustomFunctions();
    TEngineTest::TearDown();
  }

  // A handler that notes its parameters and answers 42.
  void RecordCalls() {
    DataEngine()->SetCustomFunctionHandler(
        [this](const std::string& Name, uint8_t ResultType, std::span<const FieldDescriptor> Params,
               std::span<const uint8_t> Record, std::vector<uint8_t>& Result) {
          name_ = Name;
          resultType_ = ResultType;
          // Only the parameters of the latest call are kept.
          parameters_.clear();
          for (const FieldDescriptor& field : Params) {
            TParameter parameter{field.FieldNumber(),
                                 field.FieldType(),
                                 field.SubType(),
                                 field.DataSize(),
                                 field.Offset(),
                                 Record[field.Offset()],
                                 {},
                                 {},
                                 0};
            const uint8_t* value = &Record[field.Offset() + 1];
            // Copied, because the record is only lent to the handler for the call.
            parameter.value.assign(value, value + field.DataSize());
            if (field.FieldType() == kTypeBlob) {
              // The 8 bytes of a BLOB parameter are the length in the first four and the handle of
              // the view in the last four.
              parameter.viewHandle = ReadLE<uint32_t>(value + 4);
              const TExternalValueView* view = FindExternalValueView(parameter.viewHandle);
              if (view != nullptr) {
                parameter.viewText.assign(reinterpret_cast<const char*>(view->Data), view->Length);
              }
            }
            parameters_.push_back(parameter);
          }
          Result.resize(4);
          WriteLE<int32_t>(Result.data(), 42);
        });
  }

  TExpToken* Parse(const std::string& Text) {
    parser_.ErrorCode = kErrorSqlParse;
    parser_.Context = "SELECT SQL statement";
    parser_.SetExpression(Text, 1, 1);
    parser_.NextToken();
    TTreeHolder tree(parser_.ParseExpression(kParsePredicates));
    TExpressionVerifier verifier(nullptr);
    verifier.ErrorCode = kErrorSqlParse;
    verifier.Context = "SELECT SQL statement";
    verifier.Verify(tree.Get(), false, true);
    TExpToken* result = tree.Get();
    // Takes the tree out of the holder, which would otherwise free it on return. Until then the
    // holder covers an exception from the verifier.
    tree.Ref() = nullptr;
    return result;
  }

  // The parsed tree is freed on return, so the result must be a tree of its own. This name hides
  // expr_test::Call inside the fixture's tests.
  std::unique_ptr<TTreeHolder> Call(const std::string& Text) {
    TTreeHolder tree(Parse(Text));
    return std::make_unique<TTreeHolder>(
        EvaluateExpression(tree.Get(), nullptr, nullptr, nullptr, 0));
  }

  std::string name_;
  uint8_t resultType_ = 0;
  std::vector<TParameter> parameters_;
  TExpressionParser parser_{nullptr};
};

TEST_F(CustomFunctionTest, ArgumentsArriveAsAParameterRecord) {
  RecordCalls();
  // The name is written in lower case and registered as Echo, yet the handler receives ECHO.
  auto result = Call("echo('ab  ', CAST('cd  ' AS CHAR(5)), 7)");
  EXPECT_EQ(name_, "ECHO");
  EXPECT_EQ(resultType_, kTypeInteger);
  EXPECT_EQ((*result)->IsNull, 0);
  EXPECT_EQ(ReadLE<int32_t>((*result)->Value()), 42);
  ASSERT_EQ(parameters_.size(), 3u);

  const TParameter& text = parameters_[0];
  EXPECT_EQ(text.number, 1);
  EXPECT_EQ(text.type, kTypeString);
  // Sized by the literal before trimming: 4 characters and the terminator.
  EXPECT_EQ(text.size, 5);
  EXPECT_EQ(text.offset, 0);
  EXPECT_EQ(text.flag, 1);
  EXPECT_EQ(std::string(text.value.begin(), text.value.end()), std::string("ab\0\0\0", 5))
      << "trailing blanks are removed";

  const TParameter& fixed = parameters_[1];
  EXPECT_EQ(fixed.subType, kSubFixedChar);
  // One flag byte and the 5 bytes of the first value come before it.
  EXPECT_EQ(fixed.offset, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixed.value.data())), "cd  ")
      << "a fixed-length character value keeps its blanks";

  const TParameter& number = parameters_[2];
  EXPECT_EQ(number.number, 3);
  EXPECT_EQ(number.type, kTypeInteger);
  // The second parameter takes 7 bytes: its flag, the 5 characters of CHAR(5) and a terminator.
  // This one therefore starts at 13.
  EXPECT_EQ(number.offset, 6 + 7);
  EXPECT_EQ(ReadLE<int32_t>(number.value.data()), 7);
}

TEST_F(CustomFunctionTest, BlankAndNullArgumentsArriveAsNull) {
  RecordCalls();
  // The second parameter is declared as fixed-length, but the literal is an ordinary string.
  // Trimming goes by the type of the argument, so its blanks are removed and nothing is left.
  Call("ECHO('', '   ', NULL)");
  ASSERT_EQ(parameters_.size(), 3u);
  EXPECT_EQ(parameters_[0].flag, 0);
  EXPECT_EQ(parameters_[1].flag, 0) << "blanks of an ordinary string are removed";
  EXPECT_EQ(parameters_[2].flag, 0);
}

TEST_F(CustomFunctionTest, ALongStringArrivesAsABlobView) {
  RecordCalls();
  // Long enough to be passed by view instead of inside the record.
  const std::string text(600, 'z');
  Call("ECHO('" + text + "', 'x', 1)");
  ASSERT_EQ(parameters_.size(), 3u);
  const TParameter& view = parameters_[0];
  EXPECT_EQ(view.type, kTypeBlob);
  EXPECT_EQ(view.subType, kSubMemo);
  EXPECT_EQ(view.size, 8);
  EXPECT_EQ(view.flag, 1);
  EXPECT_EQ(ReadLE<int32_t>(view.value.data()), 600);
  EXPECT_EQ(view.viewText, text);
  // The view takes 1 + 8 bytes however long the text is.
  EXPECT_EQ(parameters_[1].offset, 9);
  EXPECT_EQ(FindExternalValueView(view.viewHandle), nullptr) << "the view ends with the call";
}

TEST_F(CustomFunctionTest, NoHandlerOrAFailingHandlerGivesNull) {
  // No handler has been set in this test yet, and the call still evaluates without raising.
  auto noHandler = Call("ECHO('a', 'b', 1)");
  EXPECT_EQ((*noHandler)->IsNull, 1);
  // The exception must not leave the evaluator; the result becomes NULL instead.
  DataEngine()->SetCustomFunctionHandler(
      [](const std::string&, uint8_t, std::span<const FieldDescriptor>, std::span<const uint8_t>,
         std::vector<uint8_t>&) { throw EConvertError("handler failed"); });
  auto failed = Call("ECHO('a', 'b', 1)");
  EXPECT_EQ((*failed)->IsNull, 1);
}

TEST_F(CustomFunctionTest, AFunctionRemovedAfterParsingLeavesTheNodesValue) {
  RecordCalls();
  TTreeHolder tree(Parse("ECHO('a', 'b', 1)"));
  // Puts a recognisable value into the node, to show below that evaluation passes it on untouched.
  WriteLE<int32_t>(tree->Value(), 9);
  DataEngine()->ClearCustomFunctions();
  TTreeHolder result(EvaluateExpression(tree.Get(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(ReadLE<int32_t>(result->Value()), 9);
  EXPECT_TRUE(parameters_.empty());
}

TEST_F(CustomFunctionTest, MoreThan64ParametersAreRefused) {
  RecordCalls();
  std::vector<TExpToken*> arguments;
  for (int32_t i = 0; i < 65; ++i) arguments.push_back(IntConst(i));
  // Built by hand and not verified, so that the limit in the evaluator itself is reached. The type
  // and size set next are what the verifier would have supplied.
  TTreeHolder call(expr_test::Call(kKindFunction, kFnCustom, "WIDE", arguments));
  call->DataType = kTypeInteger;
  call->SetDataSize(4);
  try {
    TTreeHolder result(EvaluateExpression(call.Get(), nullptr, nullptr, nullptr, 0));
    ADD_FAILURE();
  } catch (const EStoreEngineError& e) {
    // The refusal during evaluation carries the execution error code, not the parse code used with
    // the verifier.
    EXPECT_EQ(e.ErrorCode(), kErrorSqlExec);
  }
  EXPECT_TRUE(parameters_.empty());

  TExpressionVerifier verifier(nullptr);
  verifier.ErrorCode = kErrorSqlParse;
  // The same tree, still owned by its holder after the failed evaluation, is refused by the
  // verifier as well.
  EXPECT_THROW(verifier.Verify(call.Get(), false, true), EStoreEngineError);
}

}  // namespace
}  // namespace tablestore
