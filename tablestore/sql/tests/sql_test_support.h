// What the SQL layer's tests share: an engine with a session, a database of a fresh directory
// that the statements belong to, and readers of a statement's parse tree and of the errors its
// text raises.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/store_engine_error.h"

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

// Makes the engine a server engine while it lives: the local sessions then act for remote
// clients (unless marked as local code), naming databases and asking for database rights.
class TServerEngineScope {
 public:
  TServerEngineScope() { DataEngine()->SetEngineType(etServer); }
  ~TServerEngineScope() { DataEngine()->SetEngineType(etLocal); }
  TServerEngineScope(const TServerEngineScope&) = delete;
  TServerEngineScope& operator=(const TServerEngineScope&) = delete;
};

// Each test runs with an engine object, a local session and a statement on the database "Main"
// of a fresh directory.
class TSqlTest : public ::testing::Test {
 protected:
  // Result tables without INTO go to the test's directory.
  TSqlTest() { session_.SetPrivateDir(dir_.dir()); }

  // A fresh statement that has parsed Text (the statement kind and the live request set, nothing
  // opened). Failures are reported by the test framework.
  TQueryStatement& Parse(const std::string& Text, int32_t Line = 1, int32_t Column = 1) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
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
    statement_ = std::make_unique<TQueryStatement>(*database_);
    try {
      statement_->ParseText(Text, Line, Column);
    } catch (const EStoreEngineError& e) {
      return {e.ErrorCode(), e.ContextMessage(), e.Line(), e.Column()};
    }
    return {};
  }

  // The directory outlives the engine, which closes the databases of its sessions.
  ::testing_support::TempDir dir_;
  testing_support::SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  TDataDirectory* database_ = session_.OpenDataDirectory("Main", dir_.dir());
  std::unique_ptr<TQueryStatement> statement_;
};

}  // namespace tablestore::sql_test
