/*
 * Builds the exception in one step: the message goes to the base class, and the codes, names and
 * position are copied out of the context.
 */
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

std::string MessageOf(uint16_t Code, const EngineErrorContext& Context) {
  return "Store Engine Error # " + std::to_string(Code) + " " +
         FormatEngineErrorMessage(Code, Context);
}

}  // namespace

// The base class is initialised before the members, so the message comes from a free function that
// reads only the arguments. The text copies let the exception outlive the context.
EStoreEngineError::EStoreEngineError(uint16_t Code, const EngineErrorContext& Context)
    : EDatabaseError(MessageOf(Code, Context)),
      errorCode_(Code),
      osErrorCode_(Context.OsError),
      socketErrorCode_(Context.SocketError),
      serverAddress_(Context.Server.Str()),
      userName_(Context.User.Str()),
      databaseName_(Context.Database.Str()),
      tableName_(Context.Table.Str()),
      fieldName_(Context.Field.Str()),
      indexName_(Context.Index.Str()),
      contextMessage_(Context.Message.Str()),
      procedureName_(Context.Procedure.Str()),
      eventName_(Context.Event.Str()),
      line_(Context.Line),
      column_(Context.Column) {}

}  // namespace tablestore
