// TlumCustomDeltaHandler: walks the records of a versioned in-memory table and hands each
// change (insert, delete, modify, or none) to an overridable operation, so that a descendant
// can apply the changes elsewhere.
//
// A handler serves at most one table (the table's DeltaHandler property links the two; freeing
// either unlinks them). ResolveChanges holds the store's lock from start to end, so tables on
// other threads see no change meanwhile. Failures: EMemTableError when no table is linked;
// exceptions of the change operations pass on after the table is restored.
#pragma once

#include <functional>

#include "memtable/lum_types.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/variant.h"

class TField;

namespace memtable {

class TlumCustomDeltaHandler;

using TlumDeltaGetValueEvent =
    std::function<void(TlumCustomDeltaHandler* ADeltaHandler, TField* AField, Variant& AValue)>;

class TlumCustomDeltaHandler : public TComponent {
 public:
  explicit TlumCustomDeltaHandler(TComponent* AOwner = nullptr);
  ~TlumCustomDeltaHandler() override;

  TlumCustomMemTable* DataSet() const { return table_; }
  // Links the handler to a table (the table's SetDeltaHandler).
  void SetDataSet(TlumCustomMemTable* Value);

  // The four change operations; each may set Retry to be called again, after changing State
  // (the change kind) if it wants.
  virtual void ApplyInsert(bool& Retry, TUpdateStatus& State);
  virtual void ApplyDelete(bool& Retry, TUpdateStatus& State);
  virtual void ApplyModify(bool& Retry, TUpdateStatus& State);
  virtual void ApplyUnmodified(bool& Retry, TUpdateStatus& State);
  virtual void ResolveChanges();

  // Published for descendants; nothing in the handler calls it.
  TlumDeltaGetValueEvent OnGetValue;

 protected:
  // The newest state of the record being resolved and its oldest version.
  TlumRecord* CurrentRecord() const { return current_; }
  TlumRecord* OldestRecord() const { return oldest_; }
  // The value of Field in one of those records.
  Variant RecordValue(TlumRecord* Record, TField* Field);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TlumCustomMemTable;
  TlumCustomMemTable* table_ = nullptr;
  TlumRecord* current_ = nullptr;
  TlumRecord* oldest_ = nullptr;
};

}  // namespace memtable
