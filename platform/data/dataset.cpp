// TDataSet: construction, opening and closing, state, events and data sources.
#include "platform/data/dataset.h"

#include <algorithm>

#include "platform/data/data_source.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"

// Runs a dataset's life from opening to closing and passes its changes on to the attached data
// sources. SetActive brackets OpenCursor and CloseCursor with the Before and After events, and the
// state change goes out through DataEvent. DataEvent is also where field changes arrive; it holds
// events back while controls are disabled, a temporary state is in force or a block read is on.
// EnableControls later sends one summary of what was held back by disabling. CheckOperation wraps
// database operations in a retry loop steered by an error handler.
TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      fields_(this),
      fieldDefs_(std::make_unique<TFieldDefs>(this)),
      indexDefs_(std::make_unique<TIndexDefs>(this)) {}

TDataSet::~TDataSet() {
  // A descendant closes the dataset in its own destructor (the record-buffer protocol is gone
  // by now); here only the links and the fields are let go.
  Destroying();
  // Iterates over a copy, since a source that detaches itself during the call changes dataSources_
  // through RemoveDataSource.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataSetDestroyed();
  dataSources_.clear();
  DestroyFields();
  // Fields still listed after DestroyFields outlive the dataset, so their back pointer is cleared
  // to keep them from reaching a dead object.
  for (TField* field : std::vector<TField*>(fields_.list_)) field->dataset_ = nullptr;
  fields_.Clear();
}

void TDataSet::CallEvent(const TDataSetNotifyEvent& Event, TDataSet* Self) {
  // Calling an empty std::function would throw, so an unassigned event is skipped.
  if (Event) Event(Self);
}

// --- Opening and closing ---

void TDataSet::SetActive(bool Value) {
  // While the component is loading, the value is only remembered; Loaded opens the dataset
  // afterwards.
  if ((ComponentState() & csLoading) != 0) {
    streamedActive_ = Value;
    return;
  }
  if (Active() == Value) return;
  if (Value) {
    DoBeforeOpen();
    internalOpenComplete_ = false;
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
    // The state leaves dsInactive only once the cursor is open, so Active() is still false during
    // OpenCursor. From here on an exception, for example from AfterOpen, no longer closes the
    // dataset.
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    const bool destroying = (ComponentState() & csDestroying) != 0;
    if (!destroying) DoBeforeClose();
    // The data sources hear of the closing before CloseCursor frees the record buffers.
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (!streamedActive_) return;
  try {
    SetActive(true);
  } catch (...) {
    // At design time a failed open is reported and loading goes on; at run time it reaches the
    // caller.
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
  // Decided before InternalOpen, because a descendant may create fields there and the count would
  // no longer tell whether persistent ones existed.
  defaultFields_ = FieldCount() == 0;
  InternalOpen();
  internalOpenComplete_ = true;
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  if (blockReadSize_ != 0) blockReadSize_ = 0;
  internalOpenComplete_ = false;
  // Field buffers and record buffers are released before InternalClose, while the descendant's
  // cursor is still there to serve the calls that free them.
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  InternalClose();
  bufferCount_ = 0;
  defaultFields_ = false;
}

void TDataSet::InitFieldDefs() {
  // An open cursor is used as it is and stays open; otherwise one is opened just for the
  // definitions and closed again on success and failure alike.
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
  // Saved flags form a stack, so temporary states may nest but must be restored in reverse order.
  // With modified_ true in dsEdit, entering pushes true and clears the flag; RestoreState pops
  // true again.
  tempModified_.push_back(modified_);
  state_ = Value;
  modified_ = false;
  ++tempStateDepth_;
  return previous;
}

void TDataSet::RestoreState(TDataSetState Value) {
  state_ = Value;
  if (tempStateDepth_ > 0) --tempStateDepth_;
  if (!tempModified_.empty()) {
    modified_ = tempModified_.back();
    tempModified_.pop_back();
  }
}

void TDataSet::SetBlockReadSize(int32_t Value) {
  if (Value > 0) {
    CheckActive();
    // Only browse mode switches to dsBlockRead; in another open state just the size is stored.
    if (state_ == dsBrowse) SetState(dsBlockRead);
  } else if (state_ == dsBlockRead) {
    SetState(dsBrowse);
  }
  blockReadSize_ = Value;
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
  dataSources_.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), Source),
                     dataSources_.end());
  UpdateBufferCount();
}

void TDataSet::NotifyDataSources(TDataEvent Event, intptr_t Info) {
  // Most events of a dataset without controls (every field written, every post) end here.
  if (dataSources_.empty()) return;
  // A source may detach others while being notified, so the loop walks a snapshot and skips any
  // source no longer in the live list.
  std::vector<TDataSource*> snapshot = dataSources_;
  for (TDataSource* source : snapshot) {
    if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end()) {
      source->DataEvent(Event, Info);
    }
  }
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deFieldChange) {
    // For deFieldChange, Info carries the field's pointer.
    auto* field = reinterpret_cast<TField*>(Info);
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    // A value written into a search key changes no record.
    if (state_ != dsSetKey) {
      // Calculated fields are refreshed first, so that code run by the field's Change already
      // reads the new results.
      UpdateCalcFieldsAfterChange(field);
      field->Change();
    }
  }
  if (disableCount_ != 0) {
    // Only the need for a layout change is noted here; EnableControls makes up for the other
    // dropped events with a general notification.
    if (Event == deLayoutChange || (Event == deUpdateState && state_ == dsInactive)) {
      layoutChangePending_ = true;
    }
    return;
  }
  if (tempStateDepth_ != 0) return;
  // State updates still pass, otherwise the sources would not learn that block reading began.
  if (state_ == dsBlockRead && Event != deUpdateState) return;
  if (!dataSources_.empty()) NotifyDataSources(Event, Info);
}

void TDataSet::UpdateCalcFieldsAfterChange(TField* Field) {
  if (!autoCalcFields_ || Field->FieldKind() != fkData) return;
  if (state_ != dsEdit && state_ != dsInsert) return;
  if (calcFieldsSize_ == 0 && !internalCalcFields_) return;
  GetCalcFields(ActiveBuffer());
}

void TDataSet::DisableControls() {
  if (disableCount_ == 0) {
    // Only the outermost call records the state, which EnableControls compares with the state at
    // the end.
    disableState_ = state_;
    layoutChangePending_ = false;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  const TDataEvent owed = layoutChangePending_ ? deLayoutChange : deDataSetChange;
  layoutChangePending_ = false;
  // Closed and reopened while disabled, the dataset is in dsBrowse both times: no deUpdateState
  // goes out, but the pending flag yields one deLayoutChange. Closed and left closed, it sends
  // deUpdateState alone.
  if (disableState_ != state_) NotifyDataSources(deUpdateState, 0);
  if (disableState_ != dsInactive && state_ != dsInactive) NotifyDataSources(owed, 0);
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
  // The terminating zero is copied but not counted: "abc" moves four bytes and returns 3.
  // Translating in place needs no copy.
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
  if (!requiredFields_) return;
  requiredFields_ = false;
  for (TField* field : fields_) {
    if (!field->Required()) continue;
    // Set before the checks below, so a post that fails here, or skips an exempt field, leaves the
    // next post looking again.
    requiredFields_ = true;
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
      // Inside the try and the loop, so the cursor is positioned anew for each retry and a
      // database failure in doing so also goes to ErrorEvent.
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& e) {
      // Without a handler, or when it leaves the action alone, the original exception is rethrown.
      // An action other than daFail or daAbort falls through to another round.
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}
