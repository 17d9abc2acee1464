// TQueryStatement: one SQL statement of one open database, the way into the table store's SQL
// for the query component and the database server.
//
// The statement takes the text of exactly one statement (splitting a script is its caller's
// business, who passes the line and column at which the statement begins in the script), has it
// parsed into a TDataQuery by the expression engine's tokenizer and parser, prepares it, binds the
// values of its "?" parameters and executes it. While it runs it reports progress, log lines and
// data loss through five callbacks, each a receiver and a procedure so that the receiver can be
// swapped when another thread takes over the session.
//
// Ownership: the statement owns its parser, verifier and query (and through the query the whole
// parse tree); `Params` lists the parameter tokens, which belong to the tree. The database does
// not belong to the statement: the statement registers with it when it is made and unregisters
// when it is freed, and a database freed first frees the statements still registered with it.
// A statement is a safe object, so that its identity can be handed out as a handle.
//
// On a remote session the statement keeps no parser, verifier or query: each operation is a
// request to the database server, which runs its own statement, and the callbacks the server
// relays while a request runs reach this statement's callbacks. The result of a SELECT is a
// client cursor over the server's result cursor, opened from the prepare's reply and brought up
// to date by each execution's reply; the statement owns it and the database it was opened in.
//
// Threads: used by one thread at a time, the thread of its session; callbacks run on that thread.
//
// Failures: parse and check errors are the engine error 11949 with the line and column of the
// offending token counted from the statement's start; execution errors raised through
// RaiseExecutionError are 11950 with the database name. A failed prepare lets go at once of
// what it built (the tree, the cursors it opened) and leaves the statement with no parameters and
// an empty query; such a statement executes nothing until a prepare succeeds. Making a statement on a remote session that is not connected raises
// the session's connection error, and no statement results.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/short_string.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/event_hook.h"
#include "tablestore/expr/expr_links.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/safe_object.h"

namespace tablestore {

class TDataCursor;
class TDataSession;
class TQueryStatement;

// The procedures of the five callbacks; Receiver is the object the procedure works for, Sender
// the statement. Texts hold at most 255 characters.
using TAbortProgressProc = std::function<void(TObject* Receiver, TQueryStatement& Sender,
                                              uint16_t PercentDone, bool& Abort)>;
using TProgressProc =
    std::function<void(TObject* Receiver, TQueryStatement& Sender, uint16_t PercentDone)>;
using TSteppedProgressProc = std::function<void(TObject* Receiver, TQueryStatement& Sender,
                                                const std::string& Step, uint16_t PercentDone)>;
using TDataLostProc =
    std::function<void(TObject* Receiver, TQueryStatement& Sender, uint8_t Cause,
                       const std::string& ContextInfo, bool& Continue, bool& StopAsking)>;
using TLogProc =
    std::function<void(TObject* Receiver, TQueryStatement& Sender, const std::string& LogMessage)>;

// The most parameter values one execution takes.
constexpr int32_t kMaxParamValues = 1024;

class TQueryStatement : public TSafeObject, public IExprStatement, public IDirectoryMember {
 public:
  // Registers with the database, then makes the query, the parameter list, the parser and the
  // verifier.
  explicit TQueryStatement(TDataDirectory& Database);
  // Frees the query, the parameter list, the parser and the verifier, then unregisters. A remote
  // statement tells the server to free its statement and frees its result; nothing it does
  // raises.
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  // ---- Preparing ----

  // Parses and prepares the statement in Text (up to its first zero byte), which begins at
  // StartLine and StartColumn of the caller's script; fills the kind, the result flags, the
  // parameter count and the result table name.
  void Prepare(std::string Text, int32_t StartLine, int32_t StartColumn);
  // The parsing half of Prepare (its steps up to the kind and the live request), without the
  // preparation pass that opens tables. Prepare calls it; tests call it to read the parse tree.
  void ParseText(std::string Text, int32_t StartLine, int32_t StartColumn);
  // True once a prepare has succeeded; a new prepare clears it until it succeeds.
  bool Prepared() const { return prepared_; }
  // Asked now and then while a text is parsed, and every kCancelCheckRows rows while the statement
  // runs: true stops a parse with 11949 ("Parsing cancelled") and ends a run as an abort from the
  // abort-progress callback does. Empty: never asked.
  void SetCancelCheck(std::function<bool()> Check) { cancelCheck_ = std::move(Check); }
  bool Cancelled() const { return cancelCheck_ && cancelCheck_(); }
  static constexpr int32_t kCancelCheckRows = 1024;
  // Counts what the statement's parse holds, and the cursors its preparation opens, for as long
  // as the statement holds them: told the bytes as the parse grows (each time they have grown by
  // TExpressionParser::kMemoryCheckStep), once more when it ends and at each cursor the
  // preparation opens (CountPrepared), and 0 when the statement lets its parse go (a new
  // prepare, a prepare that failed); it refuses a growth by raising, which stops the parse or the
  // preparation, and the prepare fails with what it raised. Set once, before the first prepare;
  // destroyed with the statement. Empty: nothing is counted.
  void SetParseCount(std::function<void(int64_t Held)> Count) { parseCount_ = std::move(Count); }
  // Counts Bytes more that the preparation holds (see SetParseCount).
  void CountPrepared(int64_t Bytes);

  // ---- Executing ----

  // Binds the first ParamCount values of the parameter record (BindParams) when there are any,
  // runs the prepared statement and takes its execution time and rows affected. ResultCursor
  // receives the result of a SELECT and nil for every other kind. The three wired flags tell
  // which callbacks the caller has wired; a local statement calls every callback that is set.
  // Executing a statement that is not prepared raises 11950.
  void Execute(TDataCursor*& ResultCursor, uint16_t ParamCount,
               std::span<const FieldDescriptor> ParamDefs, std::span<const uint8_t> ParamData,
               bool ProgressWired, bool DataLostWired, bool LogWired);

  // Copies the result of the last execution of a SELECT into TableName of the database named
  // (empty: the statement's), the copy's progress going to the progress callback. A table of the
  // name is replaced; one in use (11013) or a failed copy leaves it as it was.
  void SaveResult(const std::string& DatabaseName, const std::string& TableName,
                  bool ProgressWired);

  // The query's result cursor: a SELECT's result after an execution; nil when there is none.
  // Remote: the client cursor over the server's result, from the prepare of a SELECT on.
  TDataCursor* GetResultCursor() const;

  // ---- Parameters ----

  // Copies the values of the first Count descriptors into the "?" parameters in order; surplus
  // descriptors are ignored and parameters beyond Count keep their values. ParamData is the
  // parameter record: at each descriptor's offset a has-value byte, then the value; a BLOB value
  // is an int32 length and the 32-bit handle of the value's view (TExternalValueView). The record
  // is untrusted: more than 1024 descriptors, a slot outside the record, a size that does not
  // suit its type, a negative BLOB length or an unknown handle raise 11950 and bind nothing.
  void BindParams(int32_t Count, std::span<const FieldDescriptor> ParamDefs,
                  std::span<const uint8_t> ParamData);
  // How many bindings have changed the type, sub-type, scale, size or NULL flag of a parameter
  // from what its token held before: what verifying a statement's values reads and sets.
  uint64_t ParamShapeChanges() const { return paramShapeChanges_; }

  // ---- Callbacks ----
  // Store the pair; an empty procedure clears the callback and its receiver.
  void SetAbortProgressCallback(TObject* Receiver, TAbortProgressProc Procedure);
  void SetProgressCallback(TObject* Receiver, TProgressProc Procedure);
  void SetSteppedProgressCallback(TObject* Receiver, TSteppedProgressProc Procedure);
  void SetDataLostCallback(TObject* Receiver, TDataLostProc Procedure);
  void SetLogCallback(TObject* Receiver, TLogProc Procedure);
  // Points every set callback at Receiver; unset ones stay unset.
  void RebindCallbacks(TObject* Receiver);
  // The database passes a new connection thread on to its statements.
  void RebindEventHandlers(TObject* ServerThread) override { RebindCallbacks(ServerThread); }
  // Call the callback with this statement as sender when it is set.
  void DoAbortProgress(uint16_t PercentDone, bool& Abort);
  void DoProgress(uint16_t PercentDone);
  void DoSteppedProgress(std::string_view Step, uint16_t PercentDone);
  void DoDataLost(uint8_t Cause, std::string_view ContextInfo, bool& Continue, bool& StopAsking);
  void DoLog(std::string_view LogMessage);
  const TEventHook<TAbortProgressProc>& AbortProgressCallback() const { return abortProgress_; }
  const TEventHook<TProgressProc>& ProgressCallback() const { return progress_; }
  const TEventHook<TSteppedProgressProc>& SteppedProgressCallback() const {
    return steppedProgress_;
  }
  const TEventHook<TDataLostProc>& DataLostCallback() const { return dataLost_; }
  const TEventHook<TLogProc>& LogCallback() const { return log_; }

  // ---- Errors ----
  // Raises 11950 "SQL execution error - Message" with the database name.
  [[noreturn]] void RaiseExecutionError(const std::string& Message) const;

  // ---- IExprStatement ----
  IExprQuery* CreateSubQuery() override;
  void AddParameter(TExpToken* Node) override;

  // ---- Properties ----
  TDataDirectory& Database() const { return database_; }
  TDataSession& GetSession() const;
  std::string GetDatabaseName() const;
  // The session's progress step in percent.
  int32_t GetProgressPercentStep() const;
  // The remote server's version (4.09 is 40900 scaled); 0 for a local session.
  Currency GetServerVersion() const;
  bool IsRemote() const;
  // A remote client's session on a server: names databases instead of paths and is subject to
  // database rights.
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
  // Remote only: the server's handle of the statement, and the name of the database the result
  // was opened in ("Remote_Query" for a canned result).
  int32_t RemoteHandle() const { return remoteHandle_; }
  const ShortString<>& RemoteResultName() const { return remoteResultName_; }

 private:
  void SetUpParser();

  // ---- The remote branch (query_statement_remote.cpp) ----
  void RemoteCreate();
  void RemotePrepare(const std::string& Text, int32_t StartLine, int32_t StartColumn);
  void RemoteExecute(TDataCursor*& ResultCursor, uint16_t ParamCount,
                     std::span<const FieldDescriptor> ParamDefs, std::span<const uint8_t> ParamData,
                     bool ProgressWired, bool DataLostWired, bool LogWired);
  void RemoteSaveResult(const std::string& DatabaseName, const std::string& TableName,
                        bool ProgressWired);
  // Tells the server to free its statement; raises nothing.
  void RemoteFree() noexcept;
  // Answers the server's callbacks during a request (kinds 2 to 6) through this statement's
  // callbacks; any other kind ends the request with 11284.
  std::function<void(uint16_t Kind)> ServerCallbacks();
  // From the prepare's reply: the result's database and the client cursor over the result.
  void OpenRemoteResult();
  // From an execution's reply: the result's state; its BLOBs and filters are dropped.
  void RefreshRemoteResult();
  // Frees the result cursor and closes its database, without requests.
  void FreeRemoteResult() noexcept;
  // The local database follows a transaction statement that the server ran (kinds 18 to 20).
  void FollowRemoteTransaction();
  int64_t ServerVersion() const { return GetServerVersion().Raw(); }
  // Fresh parser state and query for a prepare (a statement may be prepared again after a
  // failure); the parameter list refers to the old tree and is cleared first, and the old parse
  // is counted no more.
  void ResetQuery();

  TDataDirectory& database_;
  std::unique_ptr<TExpressionParser> parser_;
  std::function<bool()> cancelCheck_;
  std::function<void(int64_t)> parseCount_;
  // What the parse, and then the preparation, hold as counted.
  int64_t parseHeld_ = 0;
  int64_t preparationHeld_ = 0;
  std::unique_ptr<TExpressionVerifier> verifier_;
  std::unique_ptr<TDataQuery> query_;
  uint32_t paramCount_ = 0;
  std::vector<TExpToken*> params_;
  uint64_t paramShapeChanges_ = 0;
  TEventHook<TAbortProgressProc> abortProgress_;
  TEventHook<TProgressProc> progress_;
  TEventHook<TSteppedProgressProc> steppedProgress_;
  TEventHook<TDataLostProc> dataLost_;
  TEventHook<TLogProc> log_;
  uint8_t statementKind_ = 0;
  double executionTime_ = 0;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  bool resultIsLive_ = false;
  bool resultIsSourceCursor_ = false;
  bool selectAll_ = false;
  ShortString<> resultTableName_;
  int32_t rowsAffected_ = 0;
  bool prepared_ = false;
  int32_t remoteHandle_ = 0;
  ShortString<> remoteResultName_;
  // Owned: the result's database holds one reference, and the cursor is freed before it.
  TDataDirectory* remoteResultDatabase_ = nullptr;
  TDataCursor* remoteResultCursor_ = nullptr;
};

}  // namespace tablestore
