// TQueryStatement: one SQL statement of one open database, the way into the table store's SQL
// for the query component and the database server.
//
// The statement takes the text of exactly one statement (splitting a script is its caller's
// business, who passes the line and column at which the statement begins in the script), has it
// parsed into a TDataQuery by the expression engine's tokenizer and parser, prepares it, binds the
// values of its "?" parameters and executes it. While it runs it reports progress, log lines and
// data loss through five callbacks, each a receiver and a function so that the receiver can be
// swapped when another thread takes over the session.
//
// Ownership: the statement owns its parser, verifier and query (and through the query the whole
// parse tree); `Params` lists the parameter tokens, which belong to the tree. The database is a
// plain reference that outlives the statement. A statement is a safe object, so that its identity
// can be handed out as a handle.
//
// Threads: used by one thread at a time, the thread of its session; callbacks run on that thread.
//
// Failures: parse and check errors are the engine error 11949 with the line and column of the
// offending token counted from the statement's start; execution errors raised through
// RaiseExecutionError are 11950 with the database name. A failed prepare leaves the statement
// with no parameters and a query that owns everything it built; the statement is then discarded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/short_string.h"
#include "tablestore/expr/expr_links.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/safe_object.h"

namespace tablestore {

class TQueryStatement;

// The functions of the five callbacks; Receiver is the object the function works for, Sender the
// statement. Texts hold at most 255 characters.
using TAbortProgressFunction = void (*)(void* Receiver, TQueryStatement& Sender,
                                        uint16_t PercentDone, bool& Abort);
using TProgressFunction = void (*)(void* Receiver, TQueryStatement& Sender, uint16_t PercentDone);
using TSteppedProgressFunction = void (*)(void* Receiver, TQueryStatement& Sender,
                                          const std::string& Step, uint16_t PercentDone);
using TDataLostFunction = void (*)(void* Receiver, TQueryStatement& Sender, uint8_t Cause,
                                   const std::string& ContextInfo, bool& Continue,
                                   bool& StopAsking);
using TLogFunction = void (*)(void* Receiver, TQueryStatement& Sender,
                              const std::string& LogMessage);

// A callback: set when its function is set.
template <typename TFunction>
struct TStatementCallback {
  void* Receiver = nullptr;
  TFunction Function = nullptr;

  bool Assigned() const { return Function != nullptr; }
};

// The most parameter values one execution takes.
constexpr int32_t kMaxParamValues = 1024;

class TQueryStatement : public TSafeObject, public IExprStatement {
 public:
  explicit TQueryStatement(IDataDirectory* Database);
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  // ---- Preparing ----

  // Parses and prepares the statement in Text (up to its first zero byte), which begins at
  // StartLine and StartColumn of the caller's script; fills the kind, the result flags, the
  // parameter count and the result table name.
  void Prepare(const std::string& Text, int32_t StartLine, int32_t StartColumn);
  // The parsing half of Prepare (its steps up to the kind and the live request), without the
  // preparation pass that opens tables. Prepare calls it; tests call it to read the parse tree.
  void ParseText(const std::string& Text, int32_t StartLine, int32_t StartColumn);

  // ---- Parameters ----

  // Copies the values of the first Count descriptors into the "?" parameters in order; surplus
  // descriptors are ignored and parameters beyond Count keep their values. ParamData is the
  // parameter record: at each descriptor's offset a has-value byte, then the value; a BLOB value
  // is an int32 length and the 32-bit handle of the value's view (TExternalValueView). The record
  // is untrusted: more than 1024 descriptors, a slot outside the record, a size that does not
  // suit its type, a negative BLOB length or an unknown handle raise 11950 and bind nothing.
  void BindParams(int32_t Count, std::span<const FieldDescriptor> ParamDefs,
                  std::span<const uint8_t> ParamData);

  // ---- Callbacks ----
  // Store the pair; a nil function clears it.
  void SetAbortProgressCallback(void* Receiver, TAbortProgressFunction Function);
  void SetProgressCallback(void* Receiver, TProgressFunction Function);
  void SetSteppedProgressCallback(void* Receiver, TSteppedProgressFunction Function);
  void SetDataLostCallback(void* Receiver, TDataLostFunction Function);
  void SetLogCallback(void* Receiver, TLogFunction Function);
  // Points every set callback at Receiver; unset ones stay unset.
  void RebindCallbacks(void* Receiver);
  // Call the callback with this statement as sender when it is set.
  void DoAbortProgress(uint16_t PercentDone, bool& Abort);
  void DoProgress(uint16_t PercentDone);
  void DoSteppedProgress(std::string_view Step, uint16_t PercentDone);
  void DoDataLost(uint8_t Cause, std::string_view ContextInfo, bool& Continue, bool& StopAsking);
  void DoLog(std::string_view LogMessage);
  const TStatementCallback<TAbortProgressFunction>& AbortProgressCallback() const {
    return abortProgress_;
  }
  const TStatementCallback<TProgressFunction>& ProgressCallback() const { return progress_; }
  const TStatementCallback<TSteppedProgressFunction>& SteppedProgressCallback() const {
    return steppedProgress_;
  }
  const TStatementCallback<TDataLostFunction>& DataLostCallback() const { return dataLost_; }
  const TStatementCallback<TLogFunction>& LogCallback() const { return log_; }

  // ---- Errors ----
  // Raises 11950 "SQL execution error - Message" with the database name.
  [[noreturn]] void RaiseExecutionError(const std::string& Message) const;

  // ---- IExprStatement ----
  IExprQuery* CreateSubQuery() override;
  void AddParameter(TExpToken* Node) override;

  // ---- Properties ----
  IDataDirectory* Database() const { return database_; }
  std::string GetDatabaseName() const;
  // A remote client's session on a server: names databases instead of paths.
  bool IsServerClientSession() const;
  TExpressionParser& Parser() { return *parser_; }
  TExpressionVerifier& Verifier() { return *verifier_; }
  TDataQuery* Query() const { return query_.get(); }
  const std::vector<TExpToken*>& Params() const { return params_; }
  uint32_t ParamCount() const { return paramCount_; }
  uint8_t StatementKind() const { return statementKind_; }
  double ExecutionTime() const { return executionTime_; }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool Value) { requestLive_ = Value; }
  int32_t MaxRowCount() const { return maxRowCount_; }
  // Stores a changed value and hands it to the query; the same value touches nothing.
  void SetMaxRowCount(int32_t Value);
  bool ResultIsLive() const { return resultIsLive_; }
  bool ResultIsSourceCursor() const { return resultIsSourceCursor_; }
  bool SelectAll() const { return selectAll_; }
  const ShortString<>& ResultTableName() const { return resultTableName_; }
  int32_t RowsAffected() const { return rowsAffected_; }

 private:
  void SetUpParser();
  // Fresh parser state and query for a prepare (a statement may be prepared again after a
  // failure); the parameter list refers to the old tree and is cleared first.
  void ResetQuery();

  IDataDirectory* database_;
  std::unique_ptr<TExpressionParser> parser_;
  std::unique_ptr<TExpressionVerifier> verifier_;
  std::unique_ptr<TDataQuery> query_;
  uint32_t paramCount_ = 0;
  std::vector<TExpToken*> params_;
  TStatementCallback<TAbortProgressFunction> abortProgress_;
  TStatementCallback<TProgressFunction> progress_;
  TStatementCallback<TSteppedProgressFunction> steppedProgress_;
  TStatementCallback<TDataLostFunction> dataLost_;
  TStatementCallback<TLogFunction> log_;
  uint8_t statementKind_ = 0;
  double executionTime_ = 0;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  bool resultIsLive_ = false;
  bool resultIsSourceCursor_ = false;
  bool selectAll_ = false;
  ShortString<> resultTableName_;
  int32_t rowsAffected_ = 0;
};

}  // namespace tablestore
