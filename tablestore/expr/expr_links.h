// The services of the layers above that the expression engine calls: the cursors' full-text
// search, last RecordID and record count, and the SQL layer's statements, queries, sub-selects
// and source tables.
//
// The cursor and SQL layers implement these interfaces; the expression engine reaches their
// objects only through them (a node's source link and sub-query, the parser's owner and current
// query, the verifier's query). Nothing here owns anything: the objects belong to the layer that
// made them.
#pragma once

#include <cstdint>
#include <string>

namespace tablestore {

class TExpToken;
class TExpressionParser;

// A cursor as the evaluator uses it (TDataCursor). Called on the thread that evaluates; failures
// are the cursor's engine errors and pass through the evaluation.
class IExprCursor {
 public:
  virtual ~IExprCursor() = default;
  // The full-text tests of TEXTSEARCH and TEXTOCCURS: the column's field number and name, its text
  // and length, and the search words and their length.
  virtual bool TextSearch(int16_t FieldNo, const std::string& FieldName, int32_t TextLength,
                          const char* Text, int32_t SearchLength, const char* SearchText) = 0;
  virtual int32_t TextOccurs(int16_t FieldNo, const std::string& FieldName, int32_t TextLength,
                             const char* Text, int32_t SearchLength, const char* SearchText) = 0;
  virtual int32_t GetLastRecordID() = 0;
  virtual int32_t GetRecordCount() = 0;
};

// What a node's source link refers to: a cursor (filters), or an SQL source table whose open
// cursor is used.
class IExprSourceLink {
 public:
  virtual ~IExprSourceLink() = default;
  // The cursor to search or count; nil while the source has none open.
  virtual IExprCursor* LinkedCursor() = 0;
};

// An SQL query object (TDataQuery) as the grammar, verifier and evaluator use it.
class IExprQuery {
 public:
  virtual ~IExprQuery() = default;
  // Registers a sub-query with this query, which owns and frees it from then on.
  virtual void AddSubQuery(IExprQuery* SubQuery) = 0;
  // Parses one SELECT (optionally in parentheses) from the parser's current token, leaving the
  // first token after it current; raises the SQL layer's parse errors.
  virtual void ParseStatement(IExprQuery* Enclosing, TExpressionParser& Parser) = 0;
  // Binds a sub-query node to this query's first result column; false when it cannot.
  virtual bool ResolveColumn(TExpToken* Node) = 0;
  // IN (SELECT ...): whether the sub-query's result holds a row whose column = Value holds for
  // (the outer value, evaluated). Raises when the sub-query has not been executed.
  virtual bool SubQueryContains(const TExpToken& Value) = 0;
  // Creates a source table for the named table (a path names its database), adds it to this
  // query's source tables (the query owns it) and returns it for a node's source link.
  virtual IExprSourceLink* AddSourceTable(const std::string& TableName) = 0;
};

// An SQL statement object (TQueryStatement) as the owner of a parser.
class IExprStatement {
 public:
  virtual ~IExprStatement() = default;
  // A new query object of this statement, already marked as a sub-select.
  virtual IExprQuery* CreateSubQuery() = 0;
  // Appends a "?" parameter node to the statement's parameter list; parameters are numbered in
  // the order they are appended. The node belongs to its tree.
  virtual void AddParameter(TExpToken* Node) = 0;
};

}  // namespace tablestore
