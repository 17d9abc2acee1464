/*
 * Ties a dataset to a named database through a 16-bit set of hold purposes. The first purpose
 * taken finds and opens the database through its session and registers the binding as a holder;
 * the last one released takes it off that list and calls the session's CloseDatabase. When the
 * database disconnects its holders, the dataset's callback runs and is expected to release its
 * holds through HoldDatabase.
 */
#include "tablestore/components/store_database_binding.h"

#include "platform/data/db_errors.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_session.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

void CheckEngineText(const std::string& Text, const TComponent* Component) {
  constexpr size_t kMaxEngineText = 255;
  if (Text.size() > kMaxEngineText) DatabaseErrorFmt(STextTooLong, {Text}, Component);
}

std::string EngineDatabasePath(const std::string& Value, const TComponent* Component) {
  std::string path = NormalizePathDelimiters(Value);
  CheckEngineText(path, Component);
  return path;
}

TStoreDatabaseBinding::TStoreDatabaseBinding(std::function<void()> Disconnected)
    : disconnected_(std::move(Disconnected)) {}

TStoreDatabaseBinding::~TStoreDatabaseBinding() {
  if (database_ == nullptr) return;
  // Leaves the holder list before the close, so the database cannot call Disconnect on a binding
  // that is half destroyed.
  database_->RemoveHolder(this);
  try {
    if (TStoreSession* session = database_->Session()) session->CloseDatabase(database_);
  } catch (...) {
    // The dataset goes whatever closing its database raised.
  }
}

bool TStoreDatabaseBinding::SetDatabaseName(const std::string& Value, bool Loading) {
  if (Loading) {
    databaseName_ = Value;
    return true;
  }
  // Normalised before the comparison, so another spelling of the stored path is no change and does
  // not raise while held.
  const std::string name = EngineDatabasePath(Value);
  if (name == databaseName_) return false;
  if (holds_ != 0) DatabaseError(SDatabaseOpen);
  databaseName_ = name;
  return true;
}

void TStoreDatabaseBinding::HoldDatabase(int32_t Purpose, bool Hold) {
  // Purpose 3 gives the value 8; only the low four bits count, so 19 would share it.
  const uint16_t bit = static_cast<uint16_t>(1u << (Purpose & 15));
  if (Hold) {
    if ((holds_ & bit) != 0) return;
    if (holds_ == 0) {
      BindDefaultSessionDatabase();
      database_ = GetDatabase();
      database_->AddHolder(this);
    }
    // Set last: when the lookup raises, the bit is still clear and the next call tries again.
    holds_ |= bit;
    return;
  }
  if ((holds_ & bit) == 0) return;
  holds_ &= static_cast<uint16_t>(~bit);
  if (holds_ != 0) return;
  // Both members are cleared before the calls out, so a nested release returns at once.
  TStoreDatabase* database = database_;
  database_ = nullptr;
  database->RemoveHolder(this);
  if (TStoreSession* session = database->Session()) session->CloseDatabase(database);
}

TStoreDatabase* TStoreDatabaseBinding::GetDatabase() {
  TStoreEngine* engine = TStoreEngine::Instance();
  if (engine == nullptr) DatabaseErrorFmt(SSessionNameInvalid, {sessionName_});
  return engine->OpenSession(sessionName_)->OpenDatabase(databaseName_);
}

// Runs before GetDatabase, so that the session finds the moved component under this name. A
// session that already has such a database is left alone.
void TStoreDatabaseBinding::BindDefaultSessionDatabase() {
  if (sessionName_.empty() || databaseName_.empty()) return;
  TStoreEngine* engine = TStoreEngine::Instance();
  if (engine == nullptr) return;
  TStoreSession* session = engine->FindSession(sessionName_);
  if (session == nullptr || session->FindDatabase(databaseName_) != nullptr) return;
  TStoreSession* defaultSession = GetDefaultSession();
  if (defaultSession == nullptr) return;
  if (TStoreDatabase* database = defaultSession->FindDatabase(databaseName_)) {
    database->BindSession(false);
  }
}

void TStoreDatabaseBinding::Disconnect() {
  if (disconnected_) disconnected_();
}

}  // namespace tablestore
