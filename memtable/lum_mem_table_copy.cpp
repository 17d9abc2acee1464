// TlumCustomMemTable: copying records and structure from and to other datasets, sorting,
// emptying, and the table side of transactions.
#include <functional>
#include <typeinfo>

#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"

namespace memtable {

namespace {

constexpr int32_t kCopyProgressStep = 100;

// MapFields asks this of the destination field, never of the source field, so a calculated source
// field may still fill a plain data field.
bool CopyableKind(const TField* Field) {
  const TFieldKind kind = Field->FieldKind();
  return kind == fkData || kind == fkCalculated || kind == fkInternalCalc;
}

// Copies one field's value as the copy rules say: nulls clear, large integers and the Oracle
// BLOB kinds go as text, fields of the same class as values, any other pair as text.
void CopyFieldValue(TField* From, TField* To) {
  // Nulls are settled before any conversion, so a null stays a null instead of becoming whatever
  // text or value the field would convert to.
  if (From->IsNull()) {
    To->Clear();
    return;
  }
  const TFieldType type = From->DataType();
  if (type == ftLargeint) {
    To->SetAsString(From->AsString());
  } else if (type == ftOraBlob || type == ftOraClob) {
    // Only an engine error is absorbed here, leaving the target null. Any other exception goes on
    // to the caller, where CopyRecords lets IgnoreErrors decide.
    try {
      To->SetAsString(From->AsString());
    } catch (const EDBEngineError&) {
      To->Clear();
    }
  } else if (typeid(*From) == typeid(*To)) {
    // The test above compares exact runtime classes, so a field class derived from the other one
    // counts as different and goes as text.
    To->SetValue(From->Value());
  } else {
    To->SetAsString(From->AsString());
  }
}

// Disables a dataset's controls for a scope, unless they already were.
class ControlsOff {
 public:
  // The decision is kept in active_, so the destructor enables only what this object disabled,
  // even if the dataset's state changes in between.
  ControlsOff(TDataSet* DataSet, bool OnlyIfEnabled)
      : dataset_(DataSet), active_(!OnlyIfEnabled || !DataSet->ControlsDisabled()) {
    if (active_) dataset_->DisableControls();
  }
  ~ControlsOff() {
    if (active_) dataset_->EnableControls();
  }
  // A copy would call EnableControls a second time for a single DisableControls.
  ControlsOff(const ControlsOff&) = delete;
  ControlsOff& operator=(const ControlsOff&) = delete;

 private:
  TDataSet* dataset_;
  bool active_;
};

}  // namespace

// Returns one entry for each destination field, in the destination's field order, with null where
// the field is to be left alone or has no namesake in the source. The pointers belong to Source,
// so build the map only after the field lists are final; CopyStructure destroys and recreates
// fields.
std::vector<TField*> TlumCustomMemTable::MapFields(TDataSet* Source, TDataSet* Destination,
                                                   bool AutoIncRule) {
  std::vector<TField*> map;
  // With AutoIncRule, auto-increment values are taken over only into an empty destination. If it
  // already holds numbers 1 to 3, a source record numbered 2 does not bring its number along. A
  // closed destination counts as empty without being asked. The answer is fixed here, before the
  // first append makes it untrue.
  const bool destination_empty = !Destination->Active() || Destination->IsEmpty();
  for (TField* field : Destination->Fields()) {
    TField* source = nullptr;
    if (!field->Lookup() && CopyableKind(field) && IsStorableType(field->DataType()) &&
        (!AutoIncRule || field->DataType() != ftAutoInc || destination_empty)) {
      source = Source->FindField(field->FieldName());
    }
    map.push_back(source);
  }
  return map;
}

// Reads from the source's current position, so callers move it to the first record beforehand.
// Returns the number of records posted; a Limit of zero or less means no limit. This table may be
// either side, and its save events fire only as the source, its load events only as the
// destination.
int32_t TlumCustomMemTable::CopyRecords(TDataSet* Source, TDataSet* Destination, bool IgnoreErrors,
                                        int32_t Limit) {
  if (Source == nullptr || Destination == nullptr || Source == Destination) return 0;
  Progress(0, mtpcCopy);
  const std::vector<TField*> map = MapFields(Source, Destination, true);
  int32_t total = 0;
  // The count is asked for only when someone listens, since counting can be costly for some
  // datasets. Without a usable total a single report of 50 stands in for the steps.
  if (OnProgress) total = Source->RecordCount();
  if (total <= 0) Progress(50, mtpcCopy);
  loadedCompletely_ = true;
  int32_t count = 0;
  int32_t seen = 0;
  while (!Source->Eof()) {
    if (total > 0 && seen > 0 && seen % kCopyProgressStep == 0) {
      // With a total of 250, reports come after 100 and 200 records as 40 and 80 percent. The
      // product is taken in 64 bits because 100 times a count above 21,474,836 no longer fits in
      // 32.
      Progress(static_cast<int32_t>(static_cast<int64_t>(seen) * 100 / total), mtpcCopy);
    }
    ++seen;
    if (Source == this && OnSaveRecord) {
      bool accept = true;
      OnSaveRecord(this, accept);
      if (!accept) {
        // The refusal comes before Append, so there is nothing to cancel, but the source must
        // still move on or the loop would see the same record forever.
        Source->Next();
        continue;
      }
    }
    Destination->Append();
    try {
      for (int32_t i = 0; i < Destination->FieldCount(); ++i) {
        TField* to = Destination->Fields()[i];
        TField* from = map[static_cast<size_t>(i)];
        if (from == nullptr) continue;
        // Each field has its own guard: with IgnoreErrors a failing field is passed over and the
        // rest of the record is still copied. Exceptions from the field events fall under the same
        // rule.
        try {
          if (Source == this && OnSaveField) OnSaveField(this, from->FieldNo(), from);
          CopyFieldValue(from, to);
          if (Destination == this && OnLoadField) OnLoadField(this, to->FieldNo(), to);
        } catch (const Exception&) {
          if (!IgnoreErrors) throw;
        }
      }
      bool accept = true;
      if (Destination == this && OnLoadRecord) OnLoadRecord(this, accept);
      if (!accept) {
        Destination->Cancel();
      } else {
        // A record is counted only after Post succeeds. With IgnoreErrors a rejected one is
        // cancelled and the copy goes on.
        try {
          Destination->Post();
          ++count;
        } catch (const Exception&) {
          if (!IgnoreErrors) throw;
          Destination->Cancel();
        }
      }
    } catch (...) {
      // A failed record is not left half-written in the destination.
      Destination->Cancel();
      throw;
    }
    // The limit applies to posted records, not to those read: with a limit of 10 and 3 refusals
    // along the way, 13 source records are visited.
    if (Limit > 0 && count >= Limit) {
      loadedCompletely_ = Source->Eof();
      break;
    }
    Source->Next();
  }
  Progress(100, mtpcCopy);
  return count;
}

void TlumCustomMemTable::CopyFieldProperties(TDataSet* Source) {
  for (TField* field : Fields()) {
    if (TField* from = Source->FindField(field->FieldName())) CopyFieldProperties(from, field);
  }
}

// Rebuilds the definitions first and the field objects second. Tables attached to the same store
// are closed beforehand, because the structure they work with is about to be replaced.
void TlumCustomMemTable::CopyStructure(TDataSet* Source, uint32_t Flags) {
  if (store_->AnyAttachedActive()) store_->CloseAttached(nullptr);
  if (!Source->Active()) Source->FieldDefs().Update();
  if (Source->FieldDefs().Count() > kMaxFields) throw EMemTableError(kMsgTooManyFieldDefs);
  TFieldDefs& defs = FieldDefs();
  defs.Assign(&Source->FieldDefs());
  // Runs backwards so that a deletion does not shift the definitions still to be visited.
  for (int32_t i = defs.Count() - 1; i >= 0; --i) {
    TFieldDef* def = defs.Items(i);
    if (!IsStorableType(def->DataType()) ||
        ((Flags & mtcpoOnlyActiveFields) != 0 && Source->FindField(def->Name()) == nullptr)) {
      defs.Delete(i);
    }
  }
  DestroyFields();
  if (!Source->DefaultFields() && Source->FieldCount() > 0) CreateFields();
  // Lookup and calculated fields have no stored column behind them, so they are made from the
  // source's field objects, and only when their flag asks for it.
  for (TField* from : Source->Fields()) {
    const bool wanted = (from->Lookup() && (Flags & mtcpoLookup) != 0) ||
                        (from->Calculated() && (Flags & mtcpoCalculated) != 0);
    if (!wanted) continue;
    TField* field = MakeFieldLike(from);
    if (field == nullptr) continue;
    if ((Flags & mtcpoFieldIndex) != 0) field->SetIndex(from->Index());
  }
  if ((Flags & mtcpoProperties) != 0) CopyFieldProperties(Source);
  // The fields were recreated above, so the auto-increment field has to be found again. With a
  // minimum of 1 the last number becomes 0, and numbering starts afresh.
  FindAutoIncField();
  store_->SetAutoIncLast(store_->AutoIncMinValue() - 1);
}

void TlumCustomMemTable::LoadFromDataSet(TDataSet* Source, uint32_t Flags) {
  if (Source == nullptr || Source == this) return;
  // Appending keeps the present rows, while copying the structure replaces what describes them.
  // The clash is refused before any event fires or any row is touched.
  if ((Flags & mtcpoAppend) != 0 && (Flags & (mtcpoStructure | mtcpoProperties)) != 0) {
    throw EMemTableError(kMsgAppendAndCopyStructure);
  }
  if (OnLoad) OnLoad(this, kStorageDataSet, nullptr);
  // A load replaces the rows, also those of a closed table attached to an open store.
  if ((Flags & mtcpoStructure) != 0) {
    Close();
  } else if ((Flags & mtcpoAppend) == 0) {
    EmptyTable();
  }
  const bool source_open = Source->Active();
  const bool filtered = Filtered();
  TDataSource* master = MasterSource();
  const bool enable_indexes = enableIndexes_;
  // Read under the lock by the upkeep of the indexes that another table's post runs.
  auto set_upkeep = [this](bool Value) {
    TlumStoreLock guard(*store_);
    enableIndexes_ = Value;
  };
  // With upkeep off, the indexes are rebuilt once after the load instead of being maintained on
  // each post.
  if ((Flags & mtcpoDontDisableIndexes) == 0) set_upkeep(false);
  internalWrite_ = true;
  TBookmark bookmark;
  // Runs after success and failure alike, while the source is still open, because the bookmark
  // needs it. After a successful load the index setting is already back, so the rebuild is
  // skipped.
  auto restore = [&] {
    if (enableIndexes_ != enable_indexes) {
      // The load stopped while upkeep was off: bring the indexes in step with what it stored.
      set_upkeep(enable_indexes);
      try {
        store_->MarkAttachedIndexesDirty();
        store_->SyncAttachedIndexes();
      } catch (const Exception&) {
        // The load's own failure is the one reported; the next change rebuilds the indexes.
      }
    }
    if (!bookmark.Empty()) {
      try {
        Source->GotoBookmark(bookmark);
      } catch (const Exception&) {
        // The source's old position is a courtesy; it may be gone.
      }
    }
    internalWrite_ = false;
  };
  // Called once the ControlsOff scopes have ended. It comes after restore, since closing the
  // source earlier would make returning to the bookmark impossible.
  auto reopen = [&] {
    if (!source_open) Source->Close();
    SetFiltered(filtered);
    SetMasterSource(master);
    if (Active()) UpdateCursorPos();
  };
  try {
    ControlsOff own(this, false);
    ControlsOff other(Source, true);
    try {
      if (!Source->Active()) Source->Open();
      // A source that cannot give a bookmark is still loaded; the empty bookmark tells restore to
      // leave the position alone.
      try {
        bookmark = Source->GetBookmark();
      } catch (const Exception&) {
        bookmark = TBookmark();
      }
      SetFiltered(false);
      SetMasterSource(nullptr);
      try {
        Source->CheckBrowseMode();
        Source->UpdateCursorPos();
      } catch (const Exception&) {
        // A source that cannot settle its cursor still reads from its first record.
      }
      // The structure must be in place before this table opens and before CopyRecords maps fields
      // by name.
      if ((Flags & mtcpoStructure) != 0) CopyStructure(Source, Flags);
      if (!Active()) Open();
      if ((Flags & mtcpoAppend) == 0 && (Flags & mtcpoProperties) != 0) CopyFieldProperties(Source);
      CheckBrowseMode();
      Source->First();
      loadCount_ = CopyRecords(Source, this, (Flags & mtcpoIgnoreErrors) != 0, loadLimit_);
      First();
      set_upkeep(enable_indexes);
      // The rows may have gone in without index upkeep, and they are shared, so the indexes of all
      // attached tables are brought up to date.
      store_->MarkAttachedIndexesDirty();
      store_->SyncAttachedIndexes();
    } catch (...) {
      restore();
      throw;
    }
    restore();
  } catch (...) {
    reopen();
    throw;
  }
  reopen();
}

// Runs Work with both datasets open, settled in browse mode and this table on its first record.
// Afterwards the destination stands on its first record, or is closed again if it was opened here.
// The inner block ends before that closing, so on success the controls are enabled first.
void TlumCustomMemTable::WithDestination(TDataSet* Destination, const std::function<void()>& Work) {
  const bool destination_open = Destination->Active();
  {
    ControlsOff own(this, false);
    ControlsOff other(Destination, false);
    try {
      if (!destination_open) Destination->Open();
      Destination->CheckBrowseMode();
      Destination->UpdateCursorPos();
      if (!Active()) Open();
      CheckBrowseMode();
      First();
      Work();
    } catch (...) {
      if (Destination->Active()) Destination->First();
      if (!destination_open) Destination->Close();
      throw;
    }
    Destination->First();
  }
  if (!destination_open) Destination->Close();
}

void TlumCustomMemTable::SaveToDataSet(TDataSet* Destination, uint32_t Flags) {
  if (Destination == nullptr || Destination == this) return;
  if (OnSave) OnSave(this, kStorageDataSet, nullptr);
  WithDestination(Destination, [&] {
    saveCount_ = CopyRecords(this, Destination, (Flags & mtcpoIgnoreErrors) != 0, saveLimit_);
  });
}

int32_t TlumCustomMemTable::UpdateToDataSet(TDataSet* Destination, const std::string& KeyFields) {
  return UpdateToDataSetEx(Destination, KeyFields, mtufEdit | mtufAppend);
}

int32_t TlumCustomMemTable::UpdateToDataSetEx(TDataSet* Destination, const std::string& KeyFields,
                                              uint32_t Flags) {
  CheckBrowseMode();
  if (Destination == nullptr || Destination == this) return 0;
  if (OnSave) OnSave(this, kStorageDataSet, nullptr);
  int32_t count = 0;
  WithDestination(Destination, [&] { count = UpdateRecords(Destination, KeyFields, Flags); });
  return count;
}

// Unlike CopyRecords, this writes each value as text and also takes over auto-increment values,
// whatever the destination holds. There is no option to ignore errors: the first failure ends the
// run.
int32_t TlumCustomMemTable::UpdateRecords(TDataSet* Destination, const std::string& KeyFields,
                                          uint32_t Flags) {
  Progress(0, mtpcUpdate);
  TlumFieldList keys;
  BuildFieldList(this, keys, KeyFields);
  const std::vector<TField*> map = MapFields(this, Destination, false);
  const int32_t total = RecordCount();
  if (total < 1) Progress(50, mtpcCopy);
  int32_t count = 0;
  int32_t seen = 0;
  First();
  while (!Eof()) {
    ++seen;
    if (total >= 1 && seen % kCopyProgressStep == 0) {
      Progress(static_cast<int32_t>(static_cast<int64_t>(seen) * 100 / total), mtpcCopy);
    }
    bool accept = true;
    if (OnSaveRecord) OnSaveRecord(this, accept);
    if (!accept) {
      Next();
      continue;
    }
    // The key takes the shape Locate expects: two key fields holding 7 and 2 give an array of 7
    // and 2, while a single field gives its plain value.
    Variant key;
    if (keys.Count() > 1) {
      std::vector<Variant> values;
      for (int32_t i = 0; i < keys.Count(); ++i) values.push_back(keys[i].Field->Value());
      key = VarArrayOf(std::span<const Variant>(values));
    } else if (keys.Count() == 1) {
      key = keys[0].Field->Value();
    }
    const bool found = Destination->Locate(KeyFields, key, {});
    // With mtufEdit alone, records without a match are skipped; with mtufAppend alone, records
    // already present stay untouched.
    if (found && (Flags & mtufEdit) != 0) {
      Destination->Edit();
    } else if (!found && (Flags & mtufAppend) != 0) {
      Destination->Append();
    } else {
      Next();
      continue;
    }
    try {
      for (int32_t i = 0; i < Destination->FieldCount(); ++i) {
        if (OnSaveField && i < FieldCount()) OnSaveField(this, Fields()[i]->FieldNo(), Fields()[i]);
        TField* from = map[static_cast<size_t>(i)];
        if (from == nullptr) continue;
        TField* to = Destination->Fields()[i];
        if (from->IsNull()) {
          to->Clear();
        } else {
          to->SetAsString(from->AsString());
        }
      }
      // The handler has the last word once the fields are filled: a refusal cancels the edit or
      // append, and the record is not counted.
      accept = true;
      if (OnLoadRecord) OnLoadRecord(this, accept);
      if (accept) {
        Destination->Post();
        ++count;
      } else {
        Destination->Cancel();
      }
    } catch (...) {
      // Drops only the record in progress; nothing here undoes the records already posted.
      Destination->Cancel();
      throw;
    }
    Next();
  }
  Progress(100, mtpcUpdate);
  return count;
}

// --- Sorting and emptying ---

void TlumCustomMemTable::SortOn(const std::string& FieldNames, TlumMemTableCompareOptions Options) {
  if (!Active()) return;
  CheckBrowseMode();
  const bool range = rangeActive_;
  rangeActive_ = false;
  try {
    if (sortIndex_ != nullptr) {
      // Leave the old sort index the proper way, so that the cursor keeps its record.
      if (currentIndex_ == sortIndex_) SwitchToIndex(indexes_->RowOrderIndex());
      indexes_->RemoveIndex(sortIndex_);
      sortIndex_ = nullptr;
    }
    if (!Trim(FieldNames).empty()) {
      auto index =
          std::make_unique<TlumIndex>(this, kSortIndexName, FieldNames, Options, true, true);
      index->SetOrdered(false);
      // The index list takes ownership and sortIndex_ only refers to it, which is why it is
      // cleared right after RemoveIndex. If the rebuild throws, the pointer stays set and the next
      // sort removes that index.
      sortIndex_ = indexes_->AppendIndex(std::move(index));
      sortIndex_->RebuildIndex();
    }
    SwitchToIndex(sortIndex_);
  } catch (...) {
    // The cursor needs some index to move by, so row order steps in if the switch left none.
    if (currentIndex_ == nullptr) currentIndex_ = indexes_->RowOrderIndex();
    rangeActive_ = range;
    if (Active()) UpdateRecordCheckFlag();
    throw;
  }
  rangeActive_ = range;
  UpdateRecordCheckFlag();
}

void TlumCustomMemTable::EmptyTable() {
  Progress(0, mtpcEmpty);
  DisableControls();
  try {
    // The rows are gone for every table on this store, so each active one then refreshes its own
    // record check flag, not just this table.
    store_->EmptyForAll();
    for (TlumAttachedView* view : store_->Attached()) {
      TlumCustomMemTable* table = TableOf(view);
      if (table != nullptr && table->Active()) table->UpdateRecordCheckFlag();
    }
  } catch (...) {
    EnableControls();
    Progress(100, mtpcEmpty);
    throw;
  }
  EnableControls();
  Progress(100, mtpcEmpty);
}

// --- Transactions ---

void TlumCustomMemTable::StartTransaction() {
  // On a closed table this quietly does nothing, whereas an unsuitable versioning mode raises an
  // error.
  if (!Active()) return;
  if (!store_->EnableVersioning() || store_->VersioningMode() != mtvmAllSinceCheckPoint) {
    throw EMemTableError(kMsgTransactionsNeedVersioning);
  }
  store_->IncLevel();
}

void TlumCustomMemTable::Commit() {
  TlumStoreLock guard(*store_);
  if (!Active() || store_->TransactionLevel() <= 0) return;
  // The level is committed while it is still the current one and only then lowered: at level 2,
  // level 2 is committed and level 1 stays open. The lock spans all the steps.
  store_->CommitLevel();
  store_->DecLevel();
  store_->RebuildAttachedIndexes(this);
  Refresh();
}

void TlumCustomMemTable::Rollback() {
  TlumStoreLock guard(*store_);
  if (!Active() || store_->TransactionLevel() <= 0) return;
  // A change not yet posted belongs to the level rolled back: it is dropped, not posted by the
  // refresh afterwards (where it would outlive the rollback, or name a record rolled away).
  if (State() == dsEdit || State() == dsInsert) Cancel();
  // The store is told the cursor's position before the rollback, and the table takes it back
  // afterwards, since the current record may be among those rolled away.
  UpdateCursorPos();
  store_->RollbackLevel();
  store_->DecLevel();
  store_->RebuildAttachedIndexes(this);
  CursorPosChanged();
  Refresh();
}

}  // namespace memtable
