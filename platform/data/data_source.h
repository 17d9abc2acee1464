// The link between a dataset and whatever follows it: TDataSource (one dataset, many links),
// TDataLink (one follower: a control, a detail dataset), TDetailDataLink and TMasterDataLink
// (the detail side of a master-detail relation).
//
// A data source does not own its dataset or its links; a link leaves its data source when
// freed, and a data source leaves its dataset. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"

class TDataSet;
class TDataLink;
class TDataSource;
class TField;

using TDataChangeEvent = std::function<void(TObject*, TField*)>;

// Walks from Source up the chain of master sources (Source, its dataset's master source, and
// so on) until Visit answers true; true then. A chain that does not end within a bound counts
// as a loop (true).
bool AnyMasterSource(TDataSource* Source, const std::function<bool(TDataSource*)>& Visit);

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  // A dataset that is linked back to this data source (it, or a master above it, uses this
  // data source as its master) raises "Circular data links are not allowed".
  void SetDataSet(TDataSet* Value);
  // Disabled, the links see the dataset as inactive.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  // When set, Edit puts a browsing dataset into edit state for a control.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool Value) { autoEdit_ = Value; }
  // The dataset's state, inactive while disabled or without a dataset.
  TDataSetState State() const { return state_; }
  void Edit();
  // True when DataSet (or a master above it) has this data source as its master.
  bool IsLinkedTo(TDataSet* DataSet);

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);
  void DataEvent(TDataEvent Event, intptr_t Info);
  void NotifyLinks(TDataEvent Event, intptr_t Info);
  // The dataset is being freed: forget it.
  void DataSetDestroyed();
  void SetState(TDataSetState Value);
  void UpdateState();

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

// One follower of a data source. Active tells that the data source is enabled and its dataset
// open; the virtual notifications are called as the dataset changes. BufferCount is how many
// records the follower shows at once (the dataset keeps at least as many buffers);
// ActiveRecord is the active record's place within the follower's window.
class TDataLink : public TObject {
 public:
  TDataLink();
  ~TDataLink() override;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);
  int32_t BufferCount() const { return bufferCount_; }
  void SetBufferCount(int32_t Value);
  int32_t ActiveRecord() const;
  void SetActiveRecord(int32_t Value);
  // Records of the follower's window that hold data.
  int32_t RecordCount() const;
  // Puts the dataset into edit state when the data source allows it; true when editing.
  bool Edit();
  // Has the follower write its pending value (deUpdateRecord reaches UpdateData).
  void UpdateRecord();

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t Distance) {
    (void)Distance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void UpdateData() {}
  virtual void FocusControl(TField* Field) { (void)Field; }

 private:
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();
  void SetActive(bool Value);
  void SetEditing(bool Value);

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
  int32_t bufferCount_ = 1;
  int32_t firstRecord_ = 0;
};

// The link of a detail dataset to its master's data source.
class TDetailDataLink : public TDataLink {
 public:
  // The dataset that follows the master (nil here).
  virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

// The link of a detail dataset (the one given at construction) to its master: FieldNames
// names the master's fields (";"-separated); Fields are those fields while the link is active.
// OnMasterChange runs when the master moves or one of those fields changes, OnMasterDisable
// when the master closes or the link loses its fields.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* ADataSet) : dataset_(ADataSet) {}

  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& Value);
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* GetDetailDataSet() override { return dataset_; }

  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;

 private:
  TDataSet* dataset_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};
