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
  if (auto_edit_ && state_ == dsBrowse) dataset_->Edit();
}

bool AnyMasterSource(TDataSource* Source, const std::function<bool(TDataSource*)>& Visit) {
  constexpr int kMaxChain = 10000;
  for (int depth = 0; Source != nullptr; ++depth) {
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
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
  data_source_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == data_source_) return;
  if (data_source_ != nullptr) data_source_->RemoveDataLink(this);
  data_source_ = Value;
  if (data_source_ != nullptr) data_source_->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return data_source_ != nullptr ? data_source_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool Value) {
  if (read_only_ == Value) return;
  read_only_ = Value;
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t Value) {
  if (Value < 1) Value = 1;
  if (buffer_count_ == Value) return;
  buffer_count_ = Value;
  if (active_) {
    DataSet()->UpdateBufferCount();
    // Keep the active record inside the smaller window.
    int32_t active = DataSet()->ActiveRecord();
    if (active < first_record_) first_record_ = active;
    if (active >= first_record_ + buffer_count_) first_record_ = active - buffer_count_ + 1;
  }
}

int32_t TDataLink::ActiveRecord() const {
  if (!active_) return 0;
  return DataSet()->ActiveRecord() - first_record_;
}

void TDataLink::SetActiveRecord(int32_t Value) {
  if (!active_) return;
  TDataSet* ds = DataSet();
  int32_t target = first_record_ + Value;
  if (target < 0 || target >= ds->BufferedRecordCount()) return;
  ds->active_record_ = target;
}

int32_t TDataLink::RecordCount() const {
  if (!active_) return 0;
  int32_t n = DataSet()->BufferedRecordCount() - first_record_;
  return std::clamp(n, 0, buffer_count_);
}

bool TDataLink::Edit() {
  if (!read_only_ && data_source_ != nullptr) data_source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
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
      if (data_source_->State() != dsSetKey) {
        const int32_t active = DataSet()->ActiveRecord();
        const int32_t first =
            first_record_ + (Event == deDataSetScroll ? static_cast<int32_t>(Info) : 0);
        const int32_t last = first + buffer_count_ - 1;
        if (active > last) {
          count = active - last;
        } else if (active < first) {
          count = active - first;
        }
        first_record_ = std::max(0, first + count);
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
  bool active = data_source_ != nullptr && data_source_->State() != dsInactive;
  SetActive(active);
  bool editing = active && !read_only_ &&
                 (data_source_->State() == dsEdit || data_source_->State() == dsInsert ||
                  data_source_->State() == dsSetKey);
  SetEditing(editing);
}

void TDataLink::SetActive(bool Value) {
  if (active_ == Value) return;
  active_ = Value;
  first_record_ = 0;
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
  if (field_names_ == Value) return;
  field_names_ = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(fields_, field_names_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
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
  ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource()->State() == dsSetKey || dataset_ == nullptr || !dataset_->Active()) return;
  if (fields_.empty()) return;
  if (Field != nullptr && std::find(fields_.begin(), fields_.end(), Field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(this);
}
