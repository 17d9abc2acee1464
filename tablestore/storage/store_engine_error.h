// EStoreEngineError: the one exception through which every failure inside the table store
// reaches its caller.
//
// It carries the 16-bit engine error code and a copy of the error context in which it was
// raised, and its message is "Store Engine Error # " followed by the code, a blank and the
// code's text. The engine object builds it while it holds its error lock, so the copy is always
// the context of this very error. It derives from the platform's database exception, so code
// that handles any database failure handles it too. The data-access components use this class;
// they do not declare their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/db_errors.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore {

class EStoreEngineError : public EDatabaseError {
 public:
  // Copies the context and builds the message from it.
  EStoreEngineError(uint16_t Code, const EngineErrorContext& Context);

  int32_t ErrorCode() const { return errorCode_; }
  int32_t OSErrorCode() const { return osErrorCode_; }
  int32_t SocketErrorCode() const { return socketErrorCode_; }
  const std::string& ServerAddress() const { return serverAddress_; }
  const std::string& UserName() const { return userName_; }
  const std::string& DatabaseName() const { return databaseName_; }
  const std::string& TableName() const { return tableName_; }
  const std::string& FieldName() const { return fieldName_; }
  const std::string& IndexName() const { return indexName_; }
  // The inner message of SQL, filter, import, export, stream and trigger errors.
  const std::string& ContextMessage() const { return contextMessage_; }
  const std::string& ProcedureName() const { return procedureName_; }
  const std::string& EventName() const { return eventName_; }
  int32_t Line() const { return line_; }
  int32_t Column() const { return column_; }

 private:
  int32_t errorCode_;
  int32_t osErrorCode_;
  int32_t socketErrorCode_;
  std::string serverAddress_;
  std::string userName_;
  std::string databaseName_;
  std::string tableName_;
  std::string fieldName_;
  std::string indexName_;
  std::string contextMessage_;
  std::string procedureName_;
  std::string eventName_;
  int32_t line_;
  int32_t column_;
};

// Raises EStoreEngineError for Code from the process-wide engine object's error context, read
// under its error lock (an empty context when there is no engine object). Never returns.
[[noreturn]] void RaiseEngineException(uint16_t Code);

}  // namespace tablestore
