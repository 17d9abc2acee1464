// TDataSet: filter settings, find-first/next/prior/last, Locate and Lookup.
#include <cmath>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"

// Only stores the text; the dataset's records and window are not touched here.
void TDataSet::SetFilterText(const std::string& Value) {
  filterText_ = Value;
}

void TDataSet::SetFiltered(bool Value) {
  // An open dataset passes through CheckBrowseMode before the flag changes, so an error raised
  // there leaves the old setting in place. SetFilterOptions keeps the same order.
  if (Active()) CheckBrowseMode();
  filtered_ = Value;
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
  if (Active()) CheckBrowseMode();
  filterOptions_ = Value;
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  onFilterRecord_ = Value;
}

// TDataSet itself has no filtered search: both arguments are ignored and nothing is found, so the
// four Find methods below set found_ to false when they end up here.
bool TDataSet::FindRecord(bool Restart, bool GoForward) {
  (void)Restart;
  (void)GoForward;
  return false;
}

bool TDataSet::FindFirst() {
  found_ = FindRecord(true, true);
  return found_;
}

bool TDataSet::FindNext() {
  found_ = FindRecord(false, true);
  return found_;
}

bool TDataSet::FindPrior() {
  found_ = FindRecord(false, false);
  return found_;
}

bool TDataSet::FindLast() {
  found_ = FindRecord(true, false);
  return found_;
}

// Returns one value per key field. A single field takes a plain value or an array; several fields
// need an array, whatever its lower bound.
std::vector<Variant> TDataSet::KeyValueList(const Variant& KeyValues, size_t Count) {
  std::vector<Variant> values;
  if (Count == 1 && !VarIsArray(KeyValues)) {
    values.push_back(KeyValues);
    return values;
  }
  if (!VarIsArray(KeyValues)) DatabaseError(SLocateValueCount, this);
  const int32_t low = VarArrayLowBound(KeyValues, 1);
  const int32_t high = VarArrayHighBound(KeyValues, 1);
  // With two fields, bounds 0 to 1 give 2 elements and pass, while 0 to 0 give 1 and raise.
  // Elements beyond Count are ignored.
  if (high - low + 1 < static_cast<int32_t>(Count)) DatabaseError(SLocateValueCount, this);
  for (size_t i = 0; i < Count; ++i)
    values.push_back(KeyValues.GetElement(low + static_cast<int32_t>(i)));
  return values;
}

namespace {

bool FieldMatches(TField* Field, const Variant& Key, TLocateOptions Options) {
  const bool keyNull = VarIsNull(Key) || VarIsEmpty(Key);
  // Null equals only null: a null key finds a null field, and an empty string in the field does
  // not match it.
  if (Field->IsNull() || keyNull) return Field->IsNull() && keyNull;
  const TFieldType type = Field->DataType();
  if (IsTextType(type) || IsMemoType(type)) {
    std::string value = Field->AsString();
    std::string key = VarToStr(Key);
    // Cuts the value to the key's length, so key "Sm" matches "Smith". A value shorter than the
    // key stays whole and cannot match through this option.
    if (Options.Contains(loPartialKey) && value.size() > key.size()) value.resize(key.size());
    return Options.Contains(loCaseInsensitive) ? AnsiCompareText(value, key) == 0
                                               : AnsiCompareStr(value, key) == 0;
  }
  if (type == ftBoolean) return Field->AsBoolean() == Key.AsBoolean();
  if (IsIntegerType(type)) return Field->AsLargeInt() == Key.AsInt64();
  if (IsFloatValueType(type)) return Field->AsFloat() == Key.AsDouble();
  return Field->AsString() == VarToStr(Key);
}

}  // namespace

// Values must hold at least as many entries as Fields, which KeyValueList ensures. An empty Fields
// would match the first record read, so Locate and Lookup refuse it beforehand.
bool TDataSet::RecordMatches(const std::vector<TField*>& Fields, const std::vector<Variant>& Values,
                             TLocateOptions Options) {
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (!FieldMatches(Fields[i], Values[i], Options)) return false;
  }
  return true;
}

bool TDataSet::ScanForRecord(const std::vector<TField*>& Fields, const std::vector<Variant>& Values,
                             TLocateOptions Options) {
  // Walk the records through the window from the first; the window is put back as it was
  // when nothing matches.
  UpdateCursorPos();
  const TWindowPlace start = CurrentPlace();
  bool found = false;
  ClearBuffers();
  try {
    InternalFirst();
    while (GetNextRecord()) {
      // The record just fetched is the last in the window; making it active lets the field reads
      // in RecordMatches see it.
      activeRecord_ = recordCount_ - 1;
      if (RecordMatches(Fields, Values, Options)) {
        found = true;
        break;
      }
    }
  } catch (...) {
    ReturnTo(start);
    throw;
  }
  if (!found) {
    ReturnTo(start);
    return false;
  }
  // Rebuilds the window around the record found, since the walk filled it only with what came
  // before.
  Resync({rmExact, rmCenter});
  return true;
}

bool TDataSet::Locate(const std::string& KeyFields, const Variant& KeyValues,
                      TLocateOptions Options) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  if (fields.empty()) DatabaseError(SNoFieldsForLocate, this);
  std::vector<Variant> values = KeyValueList(KeyValues, fields.size());
  // Fires before the outcome is known, so a failed search also raises it; DoAfterScroll follows
  // only a hit.
  DoBeforeScroll();
  const bool found = ScanForRecord(fields, values, Options);
  if (found) DoAfterScroll();
  found_ = found;
  return found;
}

Variant TDataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                         const std::string& ResultFields) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  if (fields.empty()) DatabaseError(SNoFieldsForLocate, this);
  std::vector<Variant> values = KeyValueList(KeyValues, fields.size());
  UpdateCursorPos();
  const TWindowPlace start = CurrentPlace();
  Variant result = Variant::Null();
  // Keeps linked controls still while the scan moves the window; both ways out below enable them
  // again.
  DisableControls();
  try {
    // Empty options make Lookup an exact, case-sensitive search for texts. On a miss ScanForRecord
    // has already put the window back, and result stays Null.
    if (ScanForRecord(fields, values, {})) {
      // The values are taken before ReturnTo, which moves the dataset off the matching record.
      result = BufferFieldValues(ActiveBuffer(), ResultFields);
      ReturnTo(start);
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return result;
}
