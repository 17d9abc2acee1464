// What the SQL layer's tests share: an engine object, a database the statements belong to, and
// readers of a statement's parse tree and of the errors its text raises.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/storage_fakes.h"

namespace tablestore::sql_test {

// The message, line and column of a parse error; an empty message when the text parsed.
struct TParseError {
  int32_t Code = 0;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

inline std::ostream& operator<<(std::ostream& Out, const TParseError& Error) {
  return Out << Error.Code << " \"" << Error.Message << "\" at " << Error.Line << ","
             << Error.Column;
}

// Each test runs with an engine object (made here when none exists) and a statement on a
// database of the directory "/data/main/".
class TSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (DataEngine() == nullptr) {
      CreateDataEngine();
      createdEngine_ = true;
    }
  }
  void TearDown() override {
    statement_.reset();
    if (createdEngine_) FreeDataEngine();
  }

  // A fresh statement that has parsed Text (the statement kind and the live request set, nothing
  // opened). Failures are reported by the test framework.
  TQueryStatement& Parse(const std::string& Text, int32_t Line = 1, int32_t Column = 1) {
    statement_ = std::make_unique<TQueryStatement>(&database_);
    try {
      statement_->ParseText(Text, Line, Column);
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << Text << ": " << e.Message();
    }
    return *statement_;
  }

  const TDataQuery& Query(const std::string& Text) { return *Parse(Text).Query(); }

  // The error that parsing Text raises.
  TParseError ParseError(const std::string& Text, int32_t Line = 1, int32_t Column = 1) {
    statement_ = std::make_unique<TQueryStatement>(&database_);
    try {
      statement_->ParseText(Text, Line, Column);
    } catch (const EStoreEngineError& e) {
      return {e.ErrorCode(), e.ContextMessage(), e.Line(), e.Column()};
    }
    return {};
  }

  testing_support::TestDirectory database_{"/data/main/"};
  std::unique_ptr<TQueryStatement> statement_;

 private:
  bool createdEngine_ = false;
};

}  // namespace tablestore::sql_test
