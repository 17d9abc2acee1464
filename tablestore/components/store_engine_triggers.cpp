// TStoreEngine: the trigger hooks. The engine object calls them from a cursor's inserts,
// updates and deletes; they turn the engine's session, database and record into components
// (made once per cursor and kept in its trigger context) and call the trigger and error events.
#include <string>

#include "tablestore/components/store_database.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_record_dataset.h"
#include "tablestore/components/store_session.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The most characters of a handler's message that go into the trigger error.
constexpr size_t kTriggerMessageLength = 255;

// The components a trigger event receives, made in the cursor's context when first needed.
struct TTriggerWrappers {
  TStoreSession* Session = nullptr;
  TStoreDatabase* Database = nullptr;
  TStoreRecord* Record = nullptr;
};

TTriggerWrappers Wrappers(IDataSession* Session, IDataDirectory* Database,
                          TTriggerContext& Context) {
  if (!Context.TriggerSession) {
    auto session = std::make_unique<TStoreSession>(nullptr);
    session->AttachSession(dynamic_cast<TDataSession*>(Session));
    Context.TriggerSession = std::move(session);
  }
  auto* session = static_cast<TStoreSession*>(Context.TriggerSession.get());
  if (!Context.TriggerDatabase) {
    auto database = std::make_unique<TStoreDatabase>(nullptr);
    database->AttachDatabase(session, dynamic_cast<TDataDirectory*>(Database));
    Context.TriggerDatabase = std::move(database);
  }
  if (!Context.CurrentRecord) Context.CurrentRecord = std::make_unique<TStoreRecord>();
  return {session, static_cast<TStoreDatabase*>(Context.TriggerDatabase.get()),
          static_cast<TStoreRecord*>(Context.CurrentRecord.get())};
}

// Ends the record's edit after a handler failed; the handler's failure is the one reported.
void FinishAfterFailure(TStoreRecord& Record) {
  try {
    Record.FinishEdit();
  } catch (...) {
    // The handler's own failure is the one the operation reports.
  }
}

}  // namespace

bool TStoreEngine::AnyTriggerEvent() const {
  return BeforeInsertTrigger || AfterInsertTrigger || BeforeUpdateTrigger || AfterUpdateTrigger ||
         BeforeDeleteTrigger || AfterDeleteTrigger;
}

void TStoreEngine::RegisterTriggerHooks() {
  TDataEngine& engine = *DataEngine();
  engine.SetTriggerHandler([this](uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                                  IDataCursor* Cursor, IDataTable*, const uint8_t* NewRecord,
                                  const uint8_t* OldRecord, TTriggerContext& Context) {
    DoTrigger(Kind, Session, Database, Cursor, NewRecord, OldRecord, Context);
  });
  engine.SetTriggerErrorHandler([this](uint8_t Kind, IDataSession* Session,
                                       IDataDirectory* Database, IDataCursor* Cursor, IDataTable*,
                                       const uint8_t* Record, TTriggerContext& Context,
                                       const std::exception& Error, uint8_t& Action) {
    Action = DoTriggerError(Kind, Session, Database, Cursor, Record, Context, Error);
  });
}

void TStoreEngine::DoTrigger(uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                             IDataCursor* Cursor, const uint8_t* NewRecord,
                             const uint8_t* OldRecord, TTriggerContext& Context) {
  if (!AnyTriggerEvent()) return;
  auto* cursor = dynamic_cast<TDataCursor*>(Cursor);
  if (cursor == nullptr) return;
  const TTriggerWrappers wrappers = Wrappers(Session, Database, Context);
  TStoreRecord& record = *wrappers.Record;
  record.FinishEdit();
  // The engine hands its record images for the handlers to change in place.
  record.SetRecord(cursor, const_cast<uint8_t*>(NewRecord), const_cast<uint8_t*>(OldRecord));
  const std::string table = cursor->TableName();
  auto call = [&](const TTriggerEvent& Event) {
    if (Event) Event(this, wrappers.Session, wrappers.Database, table, &record);
  };
  try {
    switch (Kind) {
      case kTriggerBeforeInsert:
        record.Edit();
        call(BeforeInsertTrigger);
        break;
      case kTriggerAfterInsert:
        call(AfterInsertTrigger);
        break;
      case kTriggerBeforeUpdate:
        record.Edit();
        call(BeforeUpdateTrigger);
        // The after trigger reads the old record's BLOBs only when the cursor opens them now.
        if (AfterUpdateTrigger) cursor->SetRecordBlobsOpened(true);
        break;
      case kTriggerAfterUpdate:
        call(AfterUpdateTrigger);
        break;
      case kTriggerBeforeDelete:
        call(BeforeDeleteTrigger);
        if (AfterDeleteTrigger) cursor->SetRecordBlobsOpened(true);
        break;
      case kTriggerAfterDelete:
        call(AfterDeleteTrigger);
        break;
      default:
        break;
    }
  } catch (const EStoreEngineError&) {
    FinishAfterFailure(record);
    throw;
  } catch (const std::exception& Error) {
    FinishAfterFailure(record);
    const std::string message = std::string(Error.what()).substr(0, kTriggerMessageLength);
    DataEngine()->RaiseError(STORE_TRIGGERERROR, {.Table = table, .Message = message});
  }
}

uint8_t TStoreEngine::DoTriggerError(uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                                     IDataCursor* Cursor, const uint8_t* Record,
                                     TTriggerContext& Context, const std::exception& Error) {
  const TErrorEvent* event = nullptr;
  switch (Kind) {
    case kTriggerErrorInsert:
      event = &OnInsertError;
      break;
    case kTriggerErrorUpdate:
      event = &OnUpdateError;
      break;
    case kTriggerErrorDelete:
      event = &OnDeleteError;
      break;
    default:
      break;
  }
  if (!OnInsertError && !OnUpdateError && !OnDeleteError) return kTriggerActionFail;
  auto* cursor = dynamic_cast<TDataCursor*>(Cursor);
  if (cursor == nullptr) return kTriggerActionFail;
  const TTriggerWrappers wrappers = Wrappers(Session, Database, Context);
  TStoreRecord& record = *wrappers.Record;
  record.FinishEdit();
  auto* image = const_cast<uint8_t*>(Record);
  record.SetRecord(cursor, image, image);
  TDataAction action = daFail;
  if (event != nullptr && *event) {
    (*event)(this, wrappers.Session, wrappers.Database, cursor->TableName(), &record, Error,
             action);
  }
  return static_cast<uint8_t>(action);
}

}  // namespace tablestore
