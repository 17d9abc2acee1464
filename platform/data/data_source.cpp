/*
 * Carries state changes and data events from a dataset through its data source to the links that
 * follow it. The source caches the dataset's state and, while that is inactive, passes on nothing
 * but state changes. Each link derives its active and editing flags from the source's state and
 * keeps its own window onto the dataset's buffers. Attaching leaves the old partner first, joins
 * the new one and then recomputes the state. A master link turns what arrives into master-change
 * or master-disable calls for its detail dataset.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"

// --- TDataSource ---

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  Destroying();
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
  if (dataset_ != nullptr) dataset_->RemoveDataSource(this);
  dataset_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == dataset_) return;
  // The loop check comes before either pointer changes, so a refused assignment leaves the
  // previous dataset attached.
  if (IsLinkedTo(Value)) DatabaseError(SCircularDataLink, this);
  if (dataset_ != nullptr) dataset_->RemoveDataSource(this);
  dataset_ = Value;
  if (dataset_ != nullptr) dataset_->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
  enabled_ = Value;
  UpdateState();
}

void TDataSource::Edit() {
  // The state is dsBrowse only while a dataset is attached, which is why the pointer is not
  // tested.
  if (autoEdit_ && state_ == dsBrowse) dataset_->Edit();
}

bool AnyMasterSource(TDataSource* Source, const std::function<bool(TDataSource*)>& Visit) {
  constexpr int kMaxChain = 10000;
  for (int depth = 0; Source != nullptr; ++depth) {
    // Running into the bound answers true, so SetDataSet refuses an endless chain instead of
    // walking it forever.
    if (depth == kMaxChain || Visit(Source)) return true;
    TDataSet* dataset = Source->DataSet();
    Source = dataset != nullptr ? dataset->GetDataSource() : nullptr;
  }
  return false;
}

bool TDataSource::IsLinkedTo(TDataSet* DataSet) {
  if (DataSet == nullptr) return false;
  return AnyMasterSource(DataSet->GetDataSource(),
                         [this](TDataSource* Source) { return Source == this; });
}

void TDataSource::DataSetDestroyed() {
  // The pointer is cleared before the state change is announced, so handlers find no dataset to
  // call into.
  dataset_ = nullptr;
  SetState(dsInactive);
}

void TDataSource::AddDataLink(TDataLink* Link) {
  links_.push_back(Link);
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  links_.erase(std::remove(links_.begin(), links_.end(), Link), links_.end());
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

void TDataSource::SetState(TDataSetState Value) {
  if (state_ == Value) return;
  // Stored before anyone is told, because the links read State() back while they handle the event.
  state_ = Value;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::UpdateState() {
  if (enabled_ && dataset_ != nullptr) {
    SetState(dataset_->State());
  } else {
    SetState(dsInactive);
  }
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // Info is read as a field for deFieldChange alone; with a scroll it is a distance, so
      // handlers get a null field for the other events.
      if (OnDataChange)
        OnDataChange(this, Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyLinks(TDataEvent Event, intptr_t Info) {
  // A handler may add or remove links: walk a copy and skip links that left meanwhile.
  std::vector<TDataLink*> snapshot = links_;
  for (TDataLink* link : snapshot) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(Event, Info);
  }
}

// --- TDataLink ---

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  dataSource_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == dataSource_) return;
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  dataSource_ = Value;
  if (dataSource_ != nullptr) dataSource_->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool Value) {
  if (readOnly_ == Value) return;
  readOnly_ = Value;
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t Value) {
  if (Value < 1) Value = 1;
  if (bufferCount_ == Value) return;
  bufferCount_ = Value;
  if (active_) {
    DataSet()->UpdateBufferCount();
    // Keep the active record inside the smaller window.
    int32_t active = DataSet()->ActiveRecord();
    if (active < firstRecord_) firstRecord_ = active;
    // Moves the window so that the active record is its last row: with record 7 active and a count
    // of 5, the first record becomes 3 and the window covers 3 to 7.
    if (active >= firstRecord_ + bufferCount_) firstRecord_ = active - bufferCount_ + 1;
  }
}

int32_t TDataLink::ActiveRecord() const {
  if (!active_) return 0;
  return DataSet()->ActiveRecord() - firstRecord_;
}

void TDataLink::SetActiveRecord(int32_t Value) {
  if (!active_) return;
  TDataSet* ds = DataSet();
  // Value counts from the top of this link's window, while the bounds test is against the
  // dataset's buffers. The dataset's active record is set directly, so no event is sent; a target
  // outside the buffers is ignored.
  int32_t target = firstRecord_ + Value;
  if (target < 0 || target >= ds->BufferedRecordCount()) return;
  ds->activeRecord_ = target;
}

int32_t TDataLink::RecordCount() const {
  if (!active_) return 0;
  int32_t n = DataSet()->BufferedRecordCount() - firstRecord_;
  return std::clamp(n, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  // The answer comes from the flag that UpdateState sets when the dataset's state change travels
  // back through the source, so a refused edit gives false.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While the follower writes its value, the field changes this causes are not reported back to it
  // as RecordChanged. The flag is reset on failure too, or the link would stay deaf to later
  // changes.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // Keep the active record inside this link's window; Count is how far the window had to
      // move beyond the dataset's own scroll (Info).
      int32_t count = 0;
      // Example for a scroll: with the window starting at 2, a count of 3, Info -1 and record 4
      // active, the shifted window would be 1 to 3. The active record lies one beyond it, so count
      // is 1 and the window starts at 2 again. During dsSetKey the window stays put and count is
      // 0.
      if (dataSource_->State() != dsSetKey) {
        const int32_t active = DataSet()->ActiveRecord();
        const int32_t first =
            firstRecord_ + (Event == deDataSetScroll ? static_cast<int32_t>(Info) : 0);
        const int32_t last = first + bufferCount_ - 1;
        if (active > last) {
          count = active - last;
        } else if (active < first) {
          count = active - first;
        }
        firstRecord_ = std::max(0, first + count);
      }
      if (Event == deDataSetScroll) {
        DataSetScrolled(count);
      } else if (Event == deLayoutChange) {
        LayoutChanged();
      } else {
        DataSetChanged();
      }
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

void TDataLink::UpdateState() {
  bool active = dataSource_ != nullptr && dataSource_->State() != dsInactive;
  // Activity is settled before editing, so a follower is already active when EditingChanged
  // reports the start of an edit.
  SetActive(active);
  bool editing = active && !readOnly_ &&
                 (dataSource_->State() == dsEdit || dataSource_->State() == dsInsert ||
                  dataSource_->State() == dsSetKey);
  SetEditing(editing);
}

void TDataLink::SetActive(bool Value) {
  if (active_ == Value) return;
  active_ = Value;
  // The window starts again at the first buffer on opening and closing alike, before the follower
  // hears of it.
  firstRecord_ = 0;
  if (Value && DataSet() != nullptr) DataSet()->UpdateBufferCount();
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (editing_ == Value) return;
  editing_ = Value;
  EditingChanged();
}

// --- TMasterDataLink ---

void TMasterDataLink::SetFieldNames(const std::string& Value) {
  if (fieldNames_ == Value) return;
  fieldNames_ = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(fields_, fieldNames_);
    } catch (...) {
      // A failed lookup, such as an unknown name, must not leave a partly filled list that later
      // events would act on.
      fields_.clear();
      throw;
    }
  }
  // Here dataset_ is the detail and DataSet() the master. A detail that is closed or being
  // destroyed is not notified, though the field list above has been rebuilt.
  if (dataset_ == nullptr || !dataset_->Active() ||
      (dataset_->ComponentState() & csDestroying) != 0) {
    return;
  }
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (dataset_ != nullptr && dataset_->Active()) dataset_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() {
  // A new layout can replace the master's fields, so the stored pointers are looked up again.
  ActiveChanged();
}

// A null Field stands for the whole record. Scrolls and dataset changes also end up here, through
// the default DataSetScrolled and DataSetChanged, so moving the master notifies the detail; a
// change to a field outside the list does not.
void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource()->State() == dsSetKey || dataset_ == nullptr || !dataset_->Active()) return;
  if (fields_.empty()) return;
  if (Field != nullptr && std::find(fields_.begin(), fields_.end(), Field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(this);
}
