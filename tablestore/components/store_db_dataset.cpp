#include "tablestore/components/store_db_dataset.h"

#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

TStoreDBDataSet::TStoreDBDataSet(TComponent* AOwner)
    : TStoreDataSet(AOwner), binding_([this] { Disconnect(); }) {}

TStoreDBDataSet::~TStoreDBDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // A dataset that goes cannot report a failing close; the binding lets go of the database.
  }
}

void TStoreDBDataSet::SetDatabaseName(const std::string& Value) {
  if ((ComponentState() & csLoading) != 0) {
    binding_.SetDatabaseName(Value, true);
    return;
  }
  if (EngineDatabasePath(Value, this) == binding_.DatabaseName()) return;
  CheckInactive();
  if (binding_.SetDatabaseName(Value)) DataEvent(dePropertyChange, 0);
}

void TStoreDBDataSet::SetSessionName(const std::string& Value) {
  CheckInactive();
  binding_.SetSessionName(Value);
  DataEvent(dePropertyChange, 0);
}

void TStoreDBDataSet::Disconnect() {
  Close();
}

void TStoreDBDataSet::HoldDatabase(int32_t Purpose, bool Hold) {
  binding_.HoldDatabase(Purpose, Hold);
}

void TStoreDBDataSet::OpenCursor(bool InfoQuery) {
  HoldDatabase(0, true);
  TStoreDataSet::OpenCursor(InfoQuery);
}

void TStoreDBDataSet::CloseCursor() {
  TStoreDataSet::CloseCursor();
  HoldDatabase(0, false);
}

TDatabaseHold::TDatabaseHold(TStoreDBDataSet& DataSet, int32_t Purpose)
    : dataSet_(DataSet), purpose_(Purpose) {
  dataSet_.HoldDatabase(purpose_, true);
}

TDatabaseHold::~TDatabaseHold() {
  try {
    dataSet_.HoldDatabase(purpose_, false);
  } catch (...) {
    // Letting go of a database cannot be reported from here; the failure of the work is.
  }
}

}  // namespace tablestore
