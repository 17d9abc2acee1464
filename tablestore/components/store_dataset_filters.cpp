// TStoreDataSet: the two cursor filters (the Filter expression and OnFilterRecord), searches
// through them (FindFirst, FindNext...), and Locate and Lookup through the cursor.
#include <string>
#include <vector>

#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_dataset.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_filter.h"

namespace tablestore {

// ---- The two filters --------------------------------------------------------------------------

TFilter* TStoreDataSet::CreateExpressionFilter(const std::string& Text, ::TFilterOptions Options) {
  // Null is a valid result: SetFilterHandle then drops the old filter and puts none in its place.
  if (Text.empty()) return nullptr;
  TFilterOptions options;
  options.CaseInsensitive = Options.Contains(foCaseInsensitive);
  options.NoPartialCompare = Options.Contains(foNoPartialCompare);
  return cursor_->AddFilter(this, Text, options);
}

TFilter* TStoreDataSet::CreateCallbackFilter() {
  if (!OnFilterRecord()) return nullptr;
  // The callback captures this dataset, so the filter must not outlive it.
  return cursor_->AddFilter(this, {}, {},
                            [this](TObject*, TDataCursor&, const uint8_t* Record, int32_t) {
                              return FilterRecord(Record);
                            });
}

bool TStoreDataSet::FilterRecord(const uint8_t* Record) {
  // A copy, so that a handler writing a field cannot change the cursor's record.
  std::vector<uint8_t> record(Record, Record + layout_.RecordSize);
  // The swap keeps the previous image in the local vector, so a nested call can restore it. If an
  // outer call is testing record A and a nested one tests B, filterRecord_ holds B for a while and
  // then A again. Swapping vectors does not move their storage, so the saved pointer to A stays
  // valid.
  record.swap(filterRecord_);
  const TRecordBuffer savedBuffer = filterRecordBuffer_;
  filterRecordBuffer_ = filterRecord_.data();
  // Under dsFilter, GetActiveRecordBuffer returns filterRecordBuffer_, so the handler's field
  // reads see the record being tested.
  const TDataSetState previous = SetTempState(dsFilter);
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (...) {
    // A failing handler is reported and does not end the scan: the record passes.
    accept = true;
    try {
      InternalHandleException();
    } catch (...) {
      // The report itself failed; the scan still goes on.
    }
  }
  RestoreState(previous);
  filterRecordBuffer_ = savedBuffer;
  filterRecord_.swap(record);
  return accept;
}

// Replaces the filter in one slot. The new one is activated only while filtering or a search is in
// force; otherwise it is just stored.
void TStoreDataSet::SetFilterHandle(TFilter*& Slot, TFilter* Value) {
  const bool inForce = Filtered() || findFiltersActive_;
  if (inForce) CursorPosChanged();
  // A nil filter would drop every filter of the cursor.
  if (Slot != nullptr) cursor_->DropFilter(Slot);
  Slot = Value;
  if (inForce && Value != nullptr) cursor_->ActivateFilter(Value);
}

void TStoreDataSet::ActivateFilters() {
  // The new filter is built before SetFilterHandle runs, so if building it throws, the old one is
  // still in its slot.
  SetFilterHandle(expressionFilter_, CreateExpressionFilter(Filter(), FilterOptions()));
  SetFilterHandle(callbackFilter_, CreateCallbackFilter());
}

void TStoreDataSet::DropFilters() {
  // Without a cursor there is nothing to drop the filters from, so only the pointers are cleared.
  if (cursor_ == nullptr) {
    expressionFilter_ = nullptr;
    callbackFilter_ = nullptr;
    return;
  }
  SetFilterHandle(expressionFilter_, nullptr);
  SetFilterHandle(callbackFilter_, nullptr);
}

void TStoreDataSet::DeactivateFilters() {
  // The slots keep their filters, which stay with the cursor until ActivateFilters replaces them
  // or DropFilters removes them.
  if (callbackFilter_ != nullptr) cursor_->DeactivateFilter(callbackFilter_);
  if (expressionFilter_ != nullptr) cursor_->DeactivateFilter(expressionFilter_);
}

void TStoreDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TStoreBaseDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Filtered() != Value) {
    // The property is set before ActivateFilters because SetFilterHandle activates a filter only
    // when Filtered() is already true.
    TStoreBaseDataSet::SetFiltered(Value);
    if (Value) {
      try {
        ActivateFilters();
      } catch (...) {
        // A filter that cannot be made leaves the dataset unfiltered and where it was.
        TStoreBaseDataSet::SetFiltered(false);
        DeactivateFilters();
        throw;
      }
    } else {
      DeactivateFilters();
    }
  }
  // The dataset goes to its first record even when the value did not change.
  First();
}

void TStoreDataSet::SetFilterText(const std::string& Value) {
  SetFilterData(Value, FilterOptions());
}

void TStoreDataSet::SetFilterOptions(::TFilterOptions Value) {
  SetFilterData(Filter(), Value);
}

void TStoreDataSet::SetFilterData(const std::string& Text, ::TFilterOptions Options) {
  const bool inForce = Active() && Filtered();
  if (inForce) {
    CheckBrowseMode();
    // An unchanged text and options keep the existing filter. A changed one is built before the
    // properties are stored, so a failure leaves the old text and options in place.
    if (Text != Filter() || !(Options == FilterOptions())) {
      SetFilterHandle(expressionFilter_, CreateExpressionFilter(Text, Options));
    }
  }
  TStoreBaseDataSet::SetFilterText(Text);
  TStoreBaseDataSet::SetFilterOptions(Options);
  if (inForce) First();
}

void TStoreDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (!Active() || !Filtered()) {
    TStoreBaseDataSet::SetOnFilterRecord(Value);
    return;
  }
  CheckBrowseMode();
  // The handler must be stored first, since CreateCallbackFilter reads it back. An empty handler
  // yields a null filter, which just removes the old one.
  TStoreBaseDataSet::SetOnFilterRecord(Value);
  SetFilterHandle(callbackFilter_, CreateCallbackFilter());
  First();
}

void TStoreDataSet::SetFindFiltersActive(bool Value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (Value == findFiltersActive_) return;
  // Set before activation for the same reason as Filtered(): SetFilterHandle looks at this flag to
  // decide whether the filter takes effect.
  findFiltersActive_ = Value;
  if (!Value) {
    DeactivateFilters();
    return;
  }
  try {
    ActivateFilters();
  } catch (...) {
    findFiltersActive_ = false;
    DeactivateFilters();
    throw;
  }
}

// ---- Searching --------------------------------------------------------------------------------

bool TStoreDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  // The cursor goes to the active record, so a search without Restart continues from there. Its
  // position is then given up, because the search moves it.
  UpdateCursorPos();
  CursorPosChanged();
  // An unfiltered dataset searches with its filters for the search alone.
  const bool forSearch = !Filtered();
  if (forSearch) SetFindFiltersActive(true);
  uint16_t code = 0;
  try {
    if (GoForward) {
      // From the beginning, the next record is the first match; from the end, the prior record is
      // the last match. No buffer is passed, as Resync fetches the record afterwards.
      if (Restart) cursor_->SetToBegin();
      code = cursor_->GetNextRecord({});
    } else {
      if (Restart) cursor_->SetToEnd();
      code = cursor_->GetPriorRecord({});
    }
  } catch (...) {
    if (forSearch) SetFindFiltersActive(false);
    throw;
  }
  // The cursor stays on the record found when the filters go again.
  if (forSearch) SetFindFiltersActive(false);
  // A nonzero code means not found and is not raised; the dataset is then not resynchronised.
  const bool found = code == 0;
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

// Shared by Locate and Lookup. On success the cursor is on the record and TempBuffer holds it;
// scroll events and resynchronising are left to the caller.
bool TStoreDataSet::LocateRecord(const std::string& KeyFields, const Variant& KeyValues,
                                 TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  if (fields.empty()) DatabaseError(SNoFieldsForLocate, this);
  if (fields.size() > static_cast<size_t>(kMaxLocateFields))
    DatabaseError(STooManyLocateFields, this);
  std::vector<Variant> values;
  if (fields.size() == 1) {
    values.push_back(KeyValues);
  } else {
    if (!VarIsArray(KeyValues)) DatabaseError(SLocateValueCount, this);
    const int32_t low = VarArrayLowBound(KeyValues, 1);
    const int32_t high = VarArrayHighBound(KeyValues, 1);
    const auto count = static_cast<int32_t>(fields.size());
    // Too few values are an error, while extra ones are ignored. An array with bounds 1 to 3 holds
    // 3 values: two fields take elements 1 and 2, and four fields raise the error.
    if (high - low + 1 < count) DatabaseError(SLocateValueCount, this);
    for (int32_t i = 0; i < count; ++i) values.push_back(KeyValues.GetElement(low + i));
  }

  const TRecordBuffer buffer = TempBuffer();
  const TRecordBuffer savedBuffer = filterRecordBuffer_;
  // With this buffer and dsFilter in place, SetValue writes the search values into TempBuffer
  // instead of the active record, and no field change is announced.
  filterRecordBuffer_ = buffer;
  const TDataSetState previous = SetTempState(dsFilter);
  bool found = false;
  try {
    // TempBuffer is shared, so values left from earlier use must go before the search values are
    // set.
    cursor_->ClearRecord(RecordSpan(buffer));
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i]->IsBlob())
        DatabaseErrorFmt(SBlobFieldNotAllowed, {fields[i]->FieldName()}, this);
      fields[i]->SetValue(values[i]);
    }
    int32_t partialLength = 0;
    TField* last = fields.back();
    // Only the last field can match in part, and only if it is text. A last value of "Smi" gives a
    // length of 3; otherwise the length stays 0.
    if (Options.Contains(loPartialKey) &&
        (last->DataType() == ftString || last->DataType() == ftFixedChar)) {
      partialLength = static_cast<int32_t>(last->AsString().size());
    }
    std::vector<int16_t> numbers;
    for (TField* field : fields) {
      const FieldDescriptor* origin = cursor_->GetOriginFieldDef(field->FieldNo());
      if (origin == nullptr) DatabaseErrorFmt(SFieldNotFound, {field->FieldName()}, this);
      numbers.push_back(origin->FieldNumber());
    }
    // The buffer also receives the record found, so the search values are passed as a separate
    // copy.
    const std::vector<uint8_t> keyRecord(buffer, buffer + layout_.RecordSize);
    found = cursor_->Locate(static_cast<int32_t>(numbers.size()), numbers, RecordSpan(buffer),
                            partialLength, Options.Contains(loCaseInsensitive), keyRecord);
  } catch (...) {
    // Both exits restore the state and the buffer; otherwise the dataset would stay in dsFilter,
    // with its fields reading TempBuffer.
    RestoreState(previous);
    filterRecordBuffer_ = savedBuffer;
    throw;
  }
  RestoreState(previous);
  filterRecordBuffer_ = savedBuffer;
  return found;
}

bool TStoreDataSet::Locate(const std::string& KeyFields, const Variant& KeyValues,
                           TLocateOptions Options) {
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options);
  if (found) {
    // Only a match resynchronises the dataset and fires the after-scroll event; SetFound records
    // either outcome.
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  SetFound(found);
  return found;
}

Variant TStoreDataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                              const std::string& ResultFields) {
  // No match gives Null. The result is read from TempBuffer without a resync, so the active record
  // shown stays as it was.
  Variant result = Variant::Null();
  if (LocateRecord(KeyFields, KeyValues, {}))
    result = BufferFieldValues(TempBuffer(), ResultFields);
  return result;
}

}  // namespace tablestore
