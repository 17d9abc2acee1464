// The binding of a dataset to a database component and a session component by name: the
// dataset's DatabaseName and SessionName, and the database it holds from the first purpose
// taken to the last one released. A database reached this way is opened on the first hold and,
// on the last release, kept (KeepConnection), freed (a temporary one) or closed.
//
// Hold purposes are bits 0 to 15: 0 an open dataset or a running statement, 1 a prepared query,
// 3 maintenance and header getters, 4 field definitions of a closed table, 5 index definitions.
//
// Owned by its dataset, which closes itself when the database disconnects it. Not thread-safe.
// Failures of the session and database components pass on; a failed first hold holds nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tablestore/components/store_database.h"

namespace tablestore {

// Hold purposes of a table: maintenance and header getters, field definitions of a closed table,
// index definitions.
constexpr int32_t kHoldMaintenance = 3;
constexpr int32_t kHoldFieldDefs = 4;
constexpr int32_t kHoldIndexDefs = 5;

// Refuses (database error "'%s' is longer than 255 characters", naming Text) a name, path or
// format text the engine keeps in at most 255 characters: cutting it would name another file
// or directory.
void CheckEngineText(const std::string& Text, const TComponent* Component = nullptr);

// A database name or directory as the components keep it: path delimiters normalised, refused
// by CheckEngineText when too long.
std::string EngineDatabasePath(const std::string& Value, const TComponent* Component = nullptr);

class TStoreDatabaseBinding : public IStoreDatabaseHolder {
 public:
  // Disconnected: what the dataset does when its database closes (it closes, releasing its
  // holds).
  explicit TStoreDatabaseBinding(std::function<void()> Disconnected);
  ~TStoreDatabaseBinding() override;
  TStoreDatabaseBinding(const TStoreDatabaseBinding&) = delete;
  TStoreDatabaseBinding& operator=(const TStoreDatabaseBinding&) = delete;

  const std::string& DatabaseName() const { return databaseName_; }
  // Stores the name with its path delimiters normalised; true when it changed. A change while
  // a database is held raises "Cannot perform this operation on an open database". Loading
  // stores the value as given.
  bool SetDatabaseName(const std::string& Value, bool Loading = false);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& Value) { sessionName_ = Value; }

  TStoreDatabase* Database() const { return database_; }
  uint16_t Holds() const { return holds_; }
  void HoldDatabase(int32_t Purpose, bool Hold);
  // The session of SessionName (the default one for an empty name), then its database of
  // DatabaseName, found or made and opened.
  TStoreDatabase* GetDatabase();

  void Disconnect() override;

 private:
  // A database component made before its session, left on the default session, moves to the
  // session its own SessionName names.
  void BindDefaultSessionDatabase();

  std::function<void()> disconnected_;
  uint16_t holds_ = 0;
  TStoreDatabase* database_ = nullptr;
  std::string databaseName_;
  std::string sessionName_;
};

}  // namespace tablestore
