// TStoreDBDataSet: a dataset over a cursor that is bound to a database component and a session
// component by name (DatabaseName, SessionName) and keeps its database open while it needs it,
// counted by purpose (store_database_binding.h). The table and query components derive from it
// and open their cursor in the database held (Database()).
//
// Not thread-safe. Renaming the database while it is held raises "Cannot perform this operation
// on an open database"; an unknown session "Session name '%s' is not valid". A dataset whose open
// fails lets go of its database again (a temporary one is freed).
#pragma once

#include <cstdint>
#include <string>

#include "tablestore/components/store_database_binding.h"
#include "tablestore/components/store_dataset.h"

namespace tablestore {

class TStoreDBDataSet : public TStoreDataSet {
 public:
  explicit TStoreDBDataSet(TComponent* AOwner);
  ~TStoreDBDataSet() override;

  const std::string& DatabaseName() const { return binding_.DatabaseName(); }
  // Path delimiters normalised; stored as given while the component is being loaded.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return binding_.SessionName(); }
  void SetSessionName(const std::string& Value);
  // The database held; nil while no purpose holds it.
  TStoreDatabase* Database() const { return binding_.Database(); }
  uint16_t Holds() const { return binding_.Holds(); }

  // Closes the dataset (its database is closing).
  virtual void Disconnect();
  // Takes or releases purpose 0 to 15 of the database hold.
  virtual void HoldDatabase(int32_t Purpose, bool Hold);

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;

 private:
  TStoreDatabaseBinding binding_;
};

// Takes a purpose of a dataset's database hold for a scope; letting go cannot fail the scope's
// work (a failure to let go is not reported).
class TDatabaseHold {
 public:
  TDatabaseHold(TStoreDBDataSet& DataSet, int32_t Purpose);
  ~TDatabaseHold();
  TDatabaseHold(const TDatabaseHold&) = delete;
  TDatabaseHold& operator=(const TDatabaseHold&) = delete;

 private:
  TStoreDBDataSet& dataSet_;
  int32_t purpose_;
};

}  // namespace tablestore
