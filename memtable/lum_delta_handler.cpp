/*
 * Walks a table's stored records under the store's lock and hands each one's net change since its
 * oldest version to one of four overridable Apply methods, which do nothing here. ResolveChanges
 * sets the current and oldest record before each call, and RecordValue reads a field from either
 * version. The handler and its table must be linked before ResolveChanges runs; otherwise it
 * raises.
 */
#include "memtable/lum_delta_handler.h"

#include "memtable/lum_mem_table.h"

namespace memtable {

TlumCustomDeltaHandler::TlumCustomDeltaHandler(TComponent* AOwner) : TComponent(AOwner) {}

TlumCustomDeltaHandler::~TlumCustomDeltaHandler() {
  Destroying();
  if (table_ != nullptr) table_->SetDeltaHandler(nullptr);
}

void TlumCustomDeltaHandler::SetDataSet(TlumCustomMemTable* Value) {
  if (Value == table_) return;
  if (table_ != nullptr) table_->SetDeltaHandler(nullptr);
  if (Value != nullptr) Value->SetDeltaHandler(this);
}

void TlumCustomDeltaHandler::ApplyInsert(bool& Retry, TUpdateStatus& State) {
  (void)Retry;
  (void)State;
}

void TlumCustomDeltaHandler::ApplyDelete(bool& Retry, TUpdateStatus& State) {
  (void)Retry;
  (void)State;
}

void TlumCustomDeltaHandler::ApplyModify(bool& Retry, TUpdateStatus& State) {
  (void)Retry;
  (void)State;
}

void TlumCustomDeltaHandler::ApplyUnmodified(bool& Retry, TUpdateStatus& State) {
  (void)Retry;
  (void)State;
}

void TlumCustomDeltaHandler::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The table is going away, so the pointer is only dropped, with no call back into it.
  if (Operation == opRemove && AComponent == table_) table_ = nullptr;
}

// Points the table at Record while the field is read, then restores the previous override even on
// an exception, so calls can nest. Needs a linked table.
Variant TlumCustomDeltaHandler::RecordValue(TlumRecord* Record, TField* Field) {
  TlumRecord* saved = table_->overrideRecord_;
  table_->overrideRecord_ = Record;
  try {
    Variant value = Field->AsVariant();
    table_->overrideRecord_ = saved;
    return value;
  } catch (...) {
    table_->overrideRecord_ = saved;
    throw;
  }
}

void TlumCustomDeltaHandler::ResolveChanges() {
  if (table_ == nullptr) throw EMemTableError(kMsgDeltaHandlerUnassigned);
  TlumCustomMemTable* table = table_;
  const bool auto_refresh = table->AttachedAutoRefresh();
  table->SetAttachedAutoRefresh(false);
  TlumCommon& store = table->Store();
  // Runs after the guard's scope has ended, on success or failure, so the refresh starts without
  // this method's hold on the lock.
  auto finish = [&] {
    current_ = nullptr;
    oldest_ = nullptr;
    table->SetAttachedAutoRefresh(auto_refresh);
    if (auto_refresh) store.RefreshAttached(nullptr);
  };
  try {
    TlumStoreLock guard(store);
    for (int32_t slot = 0; slot < store.SlotCount(); ++slot) {
      TlumRecord* record = store.RecordAt(slot);
      if (record == nullptr) continue;
      TlumRecord* oldest = record;
      while (store.Older(oldest) != nullptr) oldest = store.Older(oldest);
      // An insert later modified still counts as an insert; an insert later deleted nets to
      // unmodified.
      const bool inserted = oldest->Status == kStatusInserted;
      uint8_t change;
      if (record->Status == kStatusDeleted) {
        change = inserted ? kStatusUnmodified : kStatusDeleted;
      } else {
        change = inserted ? kStatusInserted : record->Status;
      }
      current_ = record;
      oldest_ = oldest;
      // The cast relies on the kStatus codes and TUpdateStatus having equal values.
      auto state = static_cast<TUpdateStatus>(change);
      bool retry;
      do {
        // Cleared before each pass; a handler that sets it may also change state, which picks the
        // next method called.
        retry = false;
        switch (state) {
          case usUnmodified:
            ApplyUnmodified(retry, state);
            break;
          case usModified:
            ApplyModify(retry, state);
            break;
          case usInserted:
            ApplyInsert(retry, state);
            break;
          case usDeleted:
            ApplyDelete(retry, state);
            break;
        }
      } while (retry);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace memtable
