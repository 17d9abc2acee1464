// TDataSet: construction, opening and closing, state, events and data sources.
#include "platform/data/dataset.h"

#include <algorithm>

#include "platform/data/data_source.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      fields_(this),
      field_defs_(std::make_unique<TFieldDefs>(this)),
      index_defs_(std::make_unique<TIndexDefs>(this)) {}

TDataSet::~TDataSet() {
  // A descendant closes the dataset in its own destructor (the record-buffer protocol is gone
  // by now); here only the links and the fields are let go.
  Destroying();
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) source->DataSetDestroyed();
  data_sources_.clear();
  DestroyFields();
  for (TField* field : std::vector<TField*>(fields_.list_)) field->dataset_ = nullptr;
  fields_.Clear();
}

void TDataSet::CallEvent(const TDataSetNotifyEvent& Event, TDataSet* Self) {
  if (Event) Event(Self);
}

// --- Opening and closing ---

void TDataSet::SetActive(bool Value) {
  if ((ComponentState() & csLoading) != 0) {
    streamed_active_ = Value;
    return;
  }
  if (Active() == Value) return;
  if (Value) {
    DoBeforeOpen();
    internal_open_complete_ = false;
    try {
      OpenCursor(false);
    } catch (...) {
      try {
        CloseCursor();
      } catch (...) {
        // The open's own failure is the one worth reporting.
      }
      throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    const bool destroying = (ComponentState() & csDestroying) != 0;
    if (!destroying) DoBeforeClose();
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (!streamed_active_) return;
  try {
    SetActive(true);
  } catch (...) {
    if ((ComponentState() & csDesigning) == 0) throw;
    HandleCurrentApplicationException();
  }
}

void TDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

void TDataSet::CheckActive() {
  if (state_ == dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() {
  if (state_ != dsInactive) DatabaseError(SDataSetOpen, this);
}

void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
  } else {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  default_fields_ = FieldCount() == 0;
  InternalOpen();
  internal_open_complete_ = true;
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  if (block_read_size_ != 0) block_read_size_ = 0;
  internal_open_complete_ = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  InternalClose();
  buffer_count_ = 0;
  default_fields_ = false;
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

// --- State ---

void TDataSet::SetState(TDataSetState Value) {
  if (state_ == Value) return;
  state_ = Value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  TDataSetState previous = state_;
  temp_modified_.push_back(modified_);
  state_ = Value;
  modified_ = false;
  ++temp_state_depth_;
  return previous;
}

void TDataSet::RestoreState(TDataSetState Value) {
  state_ = Value;
  if (temp_state_depth_ > 0) --temp_state_depth_;
  if (!temp_modified_.empty()) {
    modified_ = temp_modified_.back();
    temp_modified_.pop_back();
  }
}

void TDataSet::SetBlockReadSize(int32_t Value) {
  if (Value > 0) {
    CheckActive();
    if (state_ == dsBrowse) SetState(dsBlockRead);
  } else if (state_ == dsBlockRead) {
    SetState(dsBrowse);
  }
  block_read_size_ = Value;
}

// --- Events ---

void TDataSet::DoBeforeOpen() {
  CallEvent(BeforeOpen, this);
}
void TDataSet::DoAfterOpen() {
  CallEvent(AfterOpen, this);
}
void TDataSet::DoBeforeClose() {
  CallEvent(BeforeClose, this);
}
void TDataSet::DoAfterClose() {
  CallEvent(AfterClose, this);
}
void TDataSet::DoBeforeInsert() {
  CallEvent(BeforeInsert, this);
}
void TDataSet::DoAfterInsert() {
  CallEvent(AfterInsert, this);
}
void TDataSet::DoBeforeEdit() {
  CallEvent(BeforeEdit, this);
}
void TDataSet::DoAfterEdit() {
  CallEvent(AfterEdit, this);
}
void TDataSet::DoBeforePost() {
  CallEvent(BeforePost, this);
}
void TDataSet::DoAfterPost() {
  CallEvent(AfterPost, this);
}
void TDataSet::DoBeforeCancel() {
  CallEvent(BeforeCancel, this);
}
void TDataSet::DoAfterCancel() {
  CallEvent(AfterCancel, this);
}
void TDataSet::DoBeforeDelete() {
  CallEvent(BeforeDelete, this);
}
void TDataSet::DoAfterDelete() {
  CallEvent(AfterDelete, this);
}
void TDataSet::DoBeforeScroll() {
  CallEvent(BeforeScroll, this);
}
void TDataSet::DoAfterScroll() {
  CallEvent(AfterScroll, this);
}
void TDataSet::DoOnNewRecord() {
  CallEvent(OnNewRecord, this);
}
void TDataSet::DoOnCalcFields() {
  CallEvent(OnCalcFields, this);
}

// --- Data sources and notifications ---

void TDataSet::AddDataSource(TDataSource* Source) {
  data_sources_.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), Source),
                      data_sources_.end());
  UpdateBufferCount();
}

void TDataSet::NotifyDataSources(TDataEvent Event, intptr_t Info) {
  // Most events of a dataset without controls (every field written, every post) end here.
  if (data_sources_.empty()) return;
  std::vector<TDataSource*> snapshot = data_sources_;
  for (TDataSource* source : snapshot) {
    if (std::find(data_sources_.begin(), data_sources_.end(), source) != data_sources_.end()) {
      source->DataEvent(Event, Info);
    }
  }
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(Info);
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    // A value written into a search key changes no record.
    if (state_ != dsSetKey) {
      UpdateCalcFieldsAfterChange(field);
      field->Change();
    }
  }
  if (disable_count_ != 0) {
    if (Event == deLayoutChange || (Event == deUpdateState && state_ == dsInactive)) {
      layout_change_pending_ = true;
    }
    return;
  }
  if (temp_state_depth_ != 0) return;
  if (state_ == dsBlockRead && Event != deUpdateState) return;
  if (!data_sources_.empty()) NotifyDataSources(Event, Info);
}

void TDataSet::UpdateCalcFieldsAfterChange(TField* Field) {
  if (!auto_calc_fields_ || Field->FieldKind() != fkData) return;
  if (state_ != dsEdit && state_ != dsInsert) return;
  if (calc_fields_size_ == 0 && !internal_calc_fields_) return;
  GetCalcFields(ActiveBuffer());
}

void TDataSet::DisableControls() {
  if (disable_count_ == 0) {
    disable_state_ = state_;
    layout_change_pending_ = false;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ != 0) return;
  const TDataEvent owed = layout_change_pending_ ? deLayoutChange : deDataSetChange;
  layout_change_pending_ = false;
  if (disable_state_ != state_) NotifyDataSources(deUpdateState, 0);
  if (disable_state_ != dsInactive && state_ != dsInactive) NotifyDataSources(owed, 0);
}

TDataSource* TDataSet::GetDataSource() {
  return nullptr;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                   std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
  return AnyMasterSource(DataSource,
                         [this](TDataSource* Source) { return Source->DataSet() == this; });
}

int32_t TDataSet::Translate(const char* Src, char* Dest, bool ToOem) {
  (void)ToOem;
  const size_t n = std::char_traits<char>::length(Src);
  if (Dest != Src) std::copy(Src, Src + n + 1, Dest);
  return static_cast<int32_t>(n);
}

// --- Checks and the error-event loop ---

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::CheckRequiredFields() {
  // Until a field joins or is made required, later posts need not look again when this one
  // finds none.
  if (!required_fields_) return;
  required_fields_ = false;
  for (TField* field : fields_) {
    if (!field->Required()) continue;
    required_fields_ = true;
    // A new record's auto-increment value is the dataset's to give when it stores the record.
    if (state_ == dsInsert && field->DataType() == ftAutoInc) continue;
    if (!field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
      DatabaseErrorFmt(SFieldRequired, {field->DisplayName()});
    }
  }
}

void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}
