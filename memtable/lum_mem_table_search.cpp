// TlumCustomMemTable: key searches, key values, ranges, the visibility test, filters and the
// master-detail link.
#include <algorithm>
#include <cstring>
#include <limits>

#include "memtable/lum_filter.h"
#include "memtable/lum_mem_table.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/wide_text.h"

namespace memtable {

namespace {

// Frees a temporary record of the store when it goes out of scope.
class TempRecord {
 public:
  // The record comes from the store's own allocator and goes back through it, so the store must
  // outlive this object.
  explicit TempRecord(TlumCommon& Store) : store_(Store), record_(Store.AllocRecord()) {}
  ~TempRecord() { store_.FreeRecord(record_, true, false); }
  // A copy would hold the same record pointer, and the two destructors would free it twice.
  TempRecord(const TempRecord&) = delete;
  TempRecord& operator=(const TempRecord&) = delete;
  TlumRecord* get() const { return record_; }

 private:
  TlumCommon& store_;
  TlumRecord* record_;
};

// Empties a key record for reuse. The values are freed before the body is zeroed, because a
// variable-length field keeps a pointer to its buffer there; zeroing first would lose the pointer
// and leak the buffer.
void ClearRecord(TlumCommon& Store, TlumRecord* Record) {
  Store.FreeValues(Record);
  ResetHeader(Record);
  std::memset(Record->Body(), 0, static_cast<size_t>(Store.DataSize()));
}

// A largeint key keeps every bit of a whole number; a fraction is cut off.
int64_t LargeintValue(const Variant& V) {
  // Trunc cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (IsNumberValue(V) && !VarTypeIsInteger(V.VarType())) return Trunc(V.AsDouble());
  if (V.VarType() == varString || V.VarType() == varOleStr) {
    int64_t whole = 0;
    // Text is tried as a whole number first, because a double holds only 53 bits:
    // "9007199254740993" would come back as 9007199254740992. Text such as "12.7" fails this test
    // and goes through the double below, giving 12.
    if (TryStrToInt64(Trim(VarToStr(V)), whole)) return whole;
    return Trunc(V.AsDouble());
  }
  return V.AsInt64();
}

}  // namespace

// --- Key searches ---

bool TlumCustomMemTable::FindKey(const std::vector<Variant>& KeyValues) {
  // Fills key buffer 0 through the ordinary field setters and leaves the search itself to GotoKey.
  // An index described by field names is required, since the values are matched to its fields by
  // position.
  CheckBrowseMode();
  if (indexFieldNames_.empty()) throw EMemTableError(kMsgNoFields);
  TlumRecord* key = KeyBuffer(0);
  ClearRecord(*store_, key);
  // GotoKey searches with key buffer 0, so the field writes below have to land in this record; the
  // pointer and the dsSetKey state are both set before the first of them.
  currentKeyBuffer_ = key;
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    // Surplus values are ignored. With three index fields and two values, the third field stays as
    // ClearRecord left it.
    const size_t n =
        std::min<size_t>(KeyValues.size(), static_cast<size_t>(currentFieldList_.Count()));
    for (size_t i = 0; i < n; ++i) {
      TField* field = currentFieldList_[static_cast<int32_t>(i)].Field;
      if (VarIsNull(KeyValues[i]) || VarIsEmpty(KeyValues[i])) {
        field->Clear();
      } else {
        field->SetValue(KeyValues[i]);
      }
    }
  } catch (...) {
    // A value the field refuses must not leave the table in dsSetKey.
    RestoreState(saved);
    throw;
  }
  // The state goes back before GotoKey, whose CheckBrowseMode would otherwise find the table still
  // in dsSetKey.
  RestoreState(saved);
  return GotoKey();
}

// Searches the current index for the key already in buffer 0 and moves the cursor only on a hit.
// If that buffer was never created there is nothing to search for: Found becomes false and the
// cursor stays.
bool TlumCustomMemTable::GotoKey() {
  CheckBrowseMode();
  TlumRecord* key = keyBuffers_[0];
  if (key == nullptr) {
    SetFound(false);
    return false;
  }
  CursorPosChanged();
  currentIndex_->FieldList().AssignTo(currentFieldList_);
  currentKeyBuffer_ = key;
  bool found = false;
  DisableControls();
  try {
    int32_t position = -1;
    currentIndex_->Search(&currentFieldList_, key, found, position, true, false);
    if (found) {
      // The position is set before Resync, which reloads the record buffers around it.
      position_ = position;
      Resync({rmExact, rmCenter});
      DoAfterScroll();
    }
  } catch (...) {
    // DisableControls counts its calls, so each way out needs its own EnableControls or linked
    // controls stay frozen.
    EnableControls();
    throw;
  }
  EnableControls();
  SetFound(found);
  return found;
}

// Returns the position of the matching record in the current index, or -1, without moving the
// cursor. Locate and Lookup share it and decide for themselves what to do with the position.
int32_t TlumCustomMemTable::LocateRecord(const std::string& KeyFields, const Variant& KeyValues,
                                         TLocateOptions Options) {
  if (VarArrayDimCount(KeyValues) > 1) throw EMemTableError(kMsgInvalidDimensionCount);
  CheckBrowseMode();
  CursorPosChanged();
  TlumFieldList list;
  BuildFieldList(this, list, KeyFields);
  for (int32_t i = 0; i < list.Count(); ++i) {
    // The options are set on this local list, so they affect this search alone and not the field
    // list of the current index.
    if (Options.Contains(loCaseInsensitive)) list[i].Options |= kOptCaseInsensitive;
    if (Options.Contains(loPartialKey)) list[i].Options |= kOptPartialKey;
  }
  TempRecord key(*store_);
  SetKeyValues(key.get(), KeyFields, KeyValues);
  bool found = false;
  int32_t position = -1;
  // The indexes and the records they list change under the lock on any attached table's post.
  TlumStoreLock guard(*store_);
  indexes_->SearchByKey(list, key.get(), found, position, autoAddIndexes_, true, false);
  return found ? position : -1;
}

// The before-scroll event runs ahead of the search and so fires even when nothing is found; the
// after-scroll event fires only when the cursor has moved.
bool TlumCustomMemTable::Locate(const std::string& KeyFields, const Variant& KeyValues,
                                TLocateOptions Options) {
  DoBeforeScroll();
  const int32_t position = LocateRecord(KeyFields, KeyValues, Options);
  const bool found = position >= 0;
  SetFound(found);
  if (found) {
    position_ = position;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

// Reads fields of a matching record while the cursor stays where it is. The result is Null when
// nothing matches, and Found is set either way. LocateRecord takes the store lock again under the
// one held here, so the lock must allow nesting on one thread.
Variant TlumCustomMemTable::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                                   const std::string& ResultFields) {
  Variant result = Null();
  // The record found is read before another table's post can move or free it.
  TlumStoreLock guard(*store_);
  const int32_t position = LocateRecord(KeyFields, KeyValues, {});
  SetFound(position >= 0);
  if (position < 0) return result;
  TlumRecord* record = RecordAtPosition(position);
  TlumRecord* saved = overrideRecord_;
  // While the override is set, field reads are served from the found record. The former value is
  // put back on both ways out, otherwise later reads would keep using this record.
  overrideRecord_ = record;
  try {
    // Calculated fields are worked out first because ResultFields may name one.
    GetCalcFields(AsBuffer(record));
    result = FieldValues(ResultFields);
  } catch (...) {
    overrideRecord_ = saved;
    throw;
  }
  overrideRecord_ = saved;
  return result;
}

// Writes one value per named field into a key record. A plain value fits a single field only;
// several fields need a one-dimensional array, whose surplus elements are ignored.
void TlumCustomMemTable::SetKeyValues(TlumRecord* Record, const std::string& FieldNames,
                                      const Variant& Values) {
  TlumFieldList list;
  BuildFieldList(this, list, FieldNames);
  if (VarArrayDimCount(Values) > 1) throw EMemTableError(kMsgInvalidDimensionCount);
  if (list.Count() == 0) throw EMemTableError(kMsgNoFields);
  if (!VarIsArray(Values)) {
    if (list.Count() > 1) throw EMemTableError(kMsgMoreFieldsThanValues);
    SetRecordFieldValue(Record, list[0].Field, Values);
    return;
  }
  // The array need not start at 0. With bounds 1 to 3 and two fields, the length is 3 - 1 + 1 = 3,
  // which is enough, and elements 1 and 2 are used.
  const int32_t low = Values.LowBound();
  // Fewer values than fields would read past the array.
  if (Values.HighBound() - low + 1 < list.Count()) throw EMemTableError(kMsgMoreFieldsThanValues);
  for (int32_t i = 0; i < list.Count(); ++i) {
    SetRecordFieldValue(Record, list[i].Field, Values.GetElement(low + i));
  }
}

// Converts a value to the field's native bytes and writes them straight into the given record, so
// unlike FindKey it needs no change of dataset state. Range bounds, search keys and the master key
// are filled this way.
void TlumCustomMemTable::SetRecordFieldValue(TlumRecord* Record, TField* Field,
                                             const Variant& Value) {
  TlumStoreLock guard(*store_);
  if (VarIsNull(Value) || VarIsEmpty(Value)) {
    WriteFieldValue(Record, Field, nullptr);
    return;
  }
  // The buffer starts zeroed, so text shorter than the field is followed by zeros. The minimum of
  // one byte keeps the pointer valid for a field that reports no size.
  std::vector<uint8_t> native(static_cast<size_t>(std::max(Field->DataSize(), 1)), 0);
  uint8_t* out = native.data();
  switch (Field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      std::string text = VarToStr(Value);
      // Longer text is cut to the field's size: with size 5, "Hamburg" becomes "Hambu".
      if (static_cast<int32_t>(text.size()) > Field->Size())
        text.resize(static_cast<size_t>(Field->Size()));
      std::memcpy(out, text.data(), text.size());
      if (Field->Transliterate()) {
        std::vector<char> translated(text.size() + 1, '\0');
        Translate(reinterpret_cast<const char*>(out), translated.data(), false);
        std::memcpy(out, translated.data(), text.size());
      }
      break;
    }
    case ftSmallint:
      StoreLE(out, static_cast<int16_t>(Value.AsInteger()));
      break;
    case ftWord:
      StoreLE(out, static_cast<uint16_t>(Value.AsInteger()));
      break;
    case ftInteger:
    case ftAutoInc:
      StoreLE(out, Value.AsInteger());
      break;
    case ftBoolean:
      StoreLE(out, static_cast<uint16_t>(Value.AsBoolean() ? 1 : 0));
      break;
    case ftFloat:
    case ftCurrency:
      StoreLE(out, Value.AsDouble());
      break;
    case ftBCD: {
      TBcd bcd;
      auto* bcd_field = dynamic_cast<TBCDField*>(Field);
      const int32_t precision =
          bcd_field != nullptr && bcd_field->Precision() > 0 ? bcd_field->Precision() : 32;
      // A number that does not fit the field's precision and scale raises an error here and
      // nothing is written to the record.
      if (!CurrencyToBcd(Value.AsCurrency(), bcd, precision, Field->Size())) {
        throw EConvertError("Value out of range for field " + Field->DisplayName());
      }
      const auto bytes = BcdToBytes(bcd);
      std::memcpy(out, bytes.data(), bytes.size());
      break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      // A number is taken as a TDateTime as it stands, whole days with the time as fraction, so .5
      // means noon; anything else is parsed as text.
      const TDateTime value =
          IsNumberValue(Value) ? Value.AsDouble() : StrToDateTime(VarToStr(Value));
      ConvertToNative(Field->DataType(), Field->Size(), &value, out);
      break;
    }
    case ftWideString: {
      const std::u16string text = Value.AsWideString();
      ConvertToNative(ftWideString, Field->Size(), &text, out);
      break;
    }
    case ftLargeint:
      StoreLE(out, LargeintValue(Value));
      break;
    default:
      // A type without a case above leaves the record's field untouched.
      return;
  }
  WriteFieldValue(Record, Field, out);
}

// --- Ranges ---

void TlumCustomMemTable::SetRange(const std::vector<Variant>& StartValues,
                                  const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  if (currentFieldList_.Count() == 0) throw EMemTableError(kMsgNoFields);
  // Buffers 1 and 2 hold the lower and upper bound; InRange reads the same two.
  TlumRecord* bounds[2] = {KeyBuffer(1), KeyBuffer(2)};
  const std::vector<Variant>* values[2] = {&StartValues, &EndValues};
  for (int b = 0; b < 2; ++b) {
    ClearRecord(*store_, bounds[b]);
    const size_t n =
        std::min<size_t>(values[b]->size(), static_cast<size_t>(currentFieldList_.Count()));
    for (size_t i = 0; i < n; ++i) {
      SetRecordFieldValue(bounds[b], currentFieldList_[static_cast<int32_t>(i)].Field,
                          (*values[b])[i]);
    }
  }
  // Switched on only after both bounds are filled, so a value that fails to convert does not start
  // a range that was off.
  rangeActive_ = true;
  UpdateRecordCheckFlag();
  // The current record may lie outside the new range, so the cursor goes to the first visible one.
  First();
}

void TlumCustomMemTable::CancelRange() {
  // Without an active range the cursor must not jump to the first record.
  if (!rangeActive_) return;
  CheckBrowseMode();
  rangeActive_ = false;
  UpdateRecordCheckFlag();
  First();
}

// Both bounds belong to the range, and the bound is always the first operand. For 10 to 20, record
// 10 compares equal to the start and passes, record 20 compares equal to the end and passes, and
// for 21 the end compares lower, so it is rejected.
bool TlumCustomMemTable::InRange(TlumRecord* Record) {
  TlumRecord* start = KeyBuffer(1);
  TlumRecord* end = KeyBuffer(2);
  if (store_->CompareRecords(currentFieldList_, 0, start, Record, rangeIgnoreNull_, false,
                             cmAbove) > 0) {
    return false;
  }
  return store_->CompareRecords(currentFieldList_, 0, end, Record, rangeIgnoreNull_, false,
                                cmBelow) >= 0;
}

// --- Visibility ---

void TlumCustomMemTable::UpdateRecordCheckFlag() {
  // Caches whether records need testing at all, so that IsVisible can return at once for a plain
  // table. Whatever changes a filter, range, master link or the count of deleted marks has to call
  // this, or IsVisible goes on using the old answer.
  TlumStoreLock guard(*store_);
  const bool filter = Filtered() && (filter_ != nullptr || static_cast<bool>(OnFilterRecord()));
  const bool master = linkEnabled_ && MasterSource() != nullptr && !MasterFields().empty() &&
                      (detailFieldList_.Count() > 0 || currentFieldList_.Count() > 0);
  recordCheck_ = store_->DeletedMarks() > 0 || filter || master || rangeActive_;
}

// Compares the record with the master key that LoadMasterKey put in buffer 3. The field list is
// chosen exactly as it is there; a different choice would compare fields that were never filled.
// With no master fields every record matches.
bool TlumCustomMemTable::MatchesMaster(TlumRecord* Record) {
  const TlumFieldList& list = detailFieldList_.Count() > 0 ? detailFieldList_ : currentFieldList_;
  const int32_t fields = static_cast<int32_t>(masterLink_.Fields().size());
  if (fields == 0) return true;
  return store_->CompareRecords(list, fields, KeyBuffer(3), Record, false, false, cmLexical) == 0;
}

// Tests range, then master, then filter, each only if the record passed the one before. Force
// skips the cached shortcut and applies the filter even when Filtered is off.
bool TlumCustomMemTable::IsVisible(TlumRecord* Record, bool Force) {
  if (!Force && !recordCheck_) return true;
  // The dsFilter state and filterRecord_ make the record under test the current one for the event
  // handler and the filter. Both are saved and restored, also on an exception, so a test can run
  // inside other work.
  const TDataSetState saved_state = SetTempState(dsFilter);
  TlumRecord* saved_record = filterRecord_;
  filterRecord_ = Record;
  bool visible = true;
  try {
    // Recalculated before the tests, which may depend on calculated values.
    if (recalcOnIndex_) RecalcRecord(Record);
    if (rangeActive_) visible = InRange(Record);
    const bool master = linkEnabled_ && MasterSource() != nullptr && !MasterFields().empty() &&
                        (detailFieldList_.Count() > 0 || currentFieldList_.Count() > 0);
    if (visible && master) visible = MatchesMaster(Record);
    // DoFilterRecord starts by setting its flag to true, so it may only be called while visible is
    // still true; otherwise it would undo a rejection by the range or the master.
    if (visible && (Force || Filtered())) DoFilterRecord(this, visible);
  } catch (...) {
    filterRecord_ = saved_record;
    RestoreState(saved_state);
    throw;
  }
  filterRecord_ = saved_record;
  RestoreState(saved_state);
  return visible;
}

void TlumCustomMemTable::DoFilterRecord(TDataSet* DataSet, bool& Accept) {
  Accept = true;
  if (OnFilterRecord()) OnFilterRecord()(DataSet, Accept);
  // The expression can only narrow what the event handler accepted. It is evaluated against
  // filterRecord_, which must be set beforehand, as IsVisible does.
  if (Accept && filter_ != nullptr) Accept = EvaluateFilter(filterRecord_);
}

bool TlumCustomMemTable::EvaluateFilter(TlumRecord* Record) {
  if (filter_ == nullptr) return true;
  return filter_->Evaluate(*this, Record);
}

// --- Filter settings ---

void TlumCustomMemTable::SetFilterText(const std::string& Value) {
  TDataSet::SetFilterText(Value);
  // The old parsed filter goes before the new text is parsed, so it cannot outlive its text if
  // parsing throws.
  filter_.reset();
  // Parsing needs the fields of an open table. On a closed one only the text is kept, and
  // SetFiltered can parse it later.
  if (Active()) {
    const std::string text = Trim(Value);
    if (!text.empty()) {
      filter_ = std::make_unique<TlumFilter>(ParseFilterExpression(*this, text, FilterOptions()));
    }
  }
  UpdateRecordCheckFlag();
  if (Filtered() && Active()) First();
}

void TlumCustomMemTable::SetFiltered(bool Value) {
  if (Value == Filtered()) return;
  TDataSet::SetFiltered(Value);
  if (!Active()) return;
  // Text assigned while the table was closed has not been parsed yet. SetFilterText parses it,
  // updates the check flag and moves to the first record, so nothing is left to do here.
  if (Value && !Trim(Filter()).empty() && filter_ == nullptr) {
    SetFilterText(Filter());
    return;
  }
  UpdateRecordCheckFlag();
  First();
}

void TlumCustomMemTable::SetFilterOptions(TFilterOptions Value) {
  // Compared before the base class stores the new options, after which the old ones are gone.
  const bool changed = !(Value == FilterOptions());
  TDataSet::SetFilterOptions(Value);
  // A parsed filter carries the options it was parsed with.
  if (changed && Active() && filter_ != nullptr) SetFilterText(Filter());
}

// A handler counts as a filter of its own, so the check flag may change; the cursor is not moved.
void TlumCustomMemTable::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  TDataSet::SetOnFilterRecord(Value);
  UpdateRecordCheckFlag();
}

// --- Master-detail ---

void TlumCustomMemTable::SetMasterSource(TDataSource* Value) {
  if (Value == masterLink_.DataSource()) return;
  // Refuses a source that leads back to this table, which would make it its own master. The check
  // comes before any change, so the existing link survives a refusal.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(SSelfRef, this);
  if (masterLink_.DataSource() != nullptr) RemoveFreeNotification(masterLink_.DataSource());
  masterLink_.SetDataSource(Value);
  // The table asks to be told when the source is destroyed, so the link need not be left pointing
  // at a dead object.
  if (Value != nullptr) FreeNotification(Value);
  UpdateRecordCheckFlag();
}

void TlumCustomMemTable::SetMasterFields(const std::string& Value) {
  masterLink_.SetFieldNames(Value);
  UpdateRecordCheckFlag();
}

void TlumCustomMemTable::SetDetailFields(const std::string& Value) {
  detailFields_ = Value;
  // Before the cursor is open only the names are kept, without resolving them to fields.
  if (!cursorOpen_) return;
  // An empty value leaves the list empty, and the current index's fields then take its place in
  // the link.
  detailFieldList_.Reset();
  if (!Value.empty()) BuildFieldList(this, detailFieldList_, Value);
  // The master key sits in the fields it was written to: it follows the new list.
  LoadMasterKey();
  UpdateRecordCheckFlag();
}

// Copies the master's current values into key buffer 3, paired by position and not by name: the
// first master field goes to the first field of the list, and surplus fields on either side are
// left out. DoOnNewRecord pairs them the same way, so a new detail record starts with the values
// this key holds.
void TlumCustomMemTable::LoadMasterKey() {
  const std::vector<TField*>& masters = masterLink_.Fields();
  if (!cursorOpen_ || masters.empty()) return;
  const TlumFieldList& list = detailFieldList_.Count() > 0 ? detailFieldList_ : currentFieldList_;
  TlumRecord* key = KeyBuffer(3);
  ClearRecord(*store_, key);
  const size_t n = std::min<size_t>(masters.size(), static_cast<size_t>(list.Count()));
  for (size_t i = 0; i < n; ++i) {
    SetRecordFieldValue(key, list[static_cast<int32_t>(i)].Field, masters[i]->AsVariant());
  }
}

void TlumCustomMemTable::MasterChanged() {
  UpdateRecordCheckFlag();
  if (!cursorOpen_) return;
  // The key is renewed before First, which would otherwise pick records by the previous master's
  // values.
  LoadMasterKey();
  CheckBrowseMode();
  First();
}

// The set of visible records may differ without the link, so the flag is recomputed before First
// looks for a record.
void TlumCustomMemTable::MasterDisabled() {
  UpdateRecordCheckFlag();
  if (Active()) First();
}

}  // namespace memtable
