// TStoreDataSet: the active index (switching it, its key fields) and the key buffers behind key
// searches and ranges.
#include <string>
#include <vector>

#include "platform/data/db_consts.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_dataset.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/key_active_index.h"

namespace tablestore {

// Drops the range in force before the index changes, because its key buffers were filled through
// the old index's key fields. The old key field list goes at once and is read again last, so no
// step in between can pair it with the new index.
void TStoreDataSet::SwitchToIndex(const std::string& IndexName) {
  ResetRange();
  UpdateCursorPos();
  cursor_->SetIndexName(IndexName);
  indexInfo_ = TStoreIndexInfo();
  // The bookmark follows the index: every record buffer is laid out again.
  SetBufListSize(0);
  ReadLayout();
  try {
    SetBufListSize(BufferCount() + 1);
  } catch (...) {
    // The buffer list is empty at this point and cannot serve the new layout, so the dataset
    // closes rather than staying active without buffers. The caller still gets the original
    // exception.
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  GetIndexInfo();
}

// Index counts key fields from 0, so an index of two fields takes 0 and 1. The result is never
// null: a key field without a TField in the dataset raises, and the code after the lookup only
// finds a name for that message.
TField* TStoreDataSet::GetIndexField(int32_t Index) {
  if (Index < 0 || Index >= indexInfo_.KeyFieldCount) DatabaseError(SFieldIndexError, this);
  const int32_t number = indexInfo_.FieldNumbers[static_cast<size_t>(Index)];
  if (TField* field = FieldByNumber(number)) return field;
  std::string name;
  if (number == -1) {
    name = "RecordID";
  } else if (number == -2) {
    name = "RecordHash";
  } else if (number > 0 && number <= cursor_->GetFieldCount()) {
    name = cursor_->GetFieldDef(number).Name();
  } else {
    name = std::to_string(number);
  }
  DatabaseErrorFmt(SAccessIndexField, {name}, this);
}

void TStoreDataSet::SetIndexFieldFrom(int32_t Index, TField* Source) {
  GetIndexField(Index)->Assign(Source);
}

// The cursor clears the record image after the buffer itself is cleared, so a key field that is
// not assigned later holds the cursor's cleared value and nothing from an earlier key.
uint8_t* TStoreDataSet::InitKeyBuffer(TStoreKeyIndex Kind) {
  keyBuffers_.Clear(Kind);
  cursor_->ClearRecord({keyBuffers_.RecordImage(Kind), static_cast<size_t>(layout_.RecordSize)});
  return keyBuffers_.Buffer(Kind);
}

// Values fill the key fields from the first on. Two values on an index of three fields make a
// partial key with a field count of 2; a value too many raises in GetIndexField, and the previous
// state is restored.
void TStoreDataSet::SetKeyFields(TStoreKeyIndex KeyIndex, const std::vector<Variant>& Values) {
  if (indexInfo_.KeyFieldCount == 0) DatabaseError(SNoIndexFields, this);
  const TDataSetState previous = SetTempState(dsSetKey);
  try {
    currentKey_ = KeyIndex;
    InitKeyBuffer(KeyIndex);
    for (size_t i = 0; i < Values.size(); ++i) {
      TField* field = GetIndexField(static_cast<int32_t>(i));
      if (Values[i].VarType() == varInt64 && field->DataType() == ftLargeint) {
        field->SetAsLargeInt(Values[i].AsInt64());
      } else {
        field->SetValue(Values[i]);
      }
    }
    keyBuffers_.SetFieldCount(KeyIndex, static_cast<int32_t>(Values.size()));
    keyBuffers_.SetModified(KeyIndex, Modified());
  } catch (...) {
    RestoreState(previous);
    throw;
  }
  RestoreState(previous);
}

void TStoreDataSet::SetLinkRanges(const std::vector<TField*>& MasterFields) {
  const TDataSetState previous = SetTempState(dsSetKey);
  try {
    currentKey_ = kiRangeStart;
    InitKeyBuffer(kiRangeStart);
    // Set outright, since ApplyRange takes an unmodified end as open and would then show every
    // detail record.
    keyBuffers_.SetModified(kiRangeStart, true);
    for (size_t i = 0; i < MasterFields.size(); ++i) {
      SetIndexFieldFrom(static_cast<int32_t>(i), MasterFields[i]);
    }
    keyBuffers_.SetFieldCount(kiRangeStart, static_cast<int32_t>(MasterFields.size()));
  } catch (...) {
    RestoreState(previous);
    throw;
  }
  RestoreState(previous);
  keyBuffers_.Copy(kiRangeStart, kiRangeEnd);
}

bool TStoreDataSet::ApplyRange() {
  if (cursor_ == nullptr || (keyBuffers_.Equal(kiRangeStart, kiCurRangeStart) &&
                             keyBuffers_.Equal(kiRangeEnd, kiCurRangeEnd))) {
    return false;
  }
  // An end that was never set leaves that side of the range open.
  std::vector<uint8_t> start;
  std::vector<uint8_t> end;
  if (keyBuffers_.Modified(kiRangeStart)) {
    start.assign(kKeyBufferSize, 0);
    cursor_->BuildKey(keyBuffers_.RecordImage(kiRangeStart), start.data());
  }
  if (keyBuffers_.Modified(kiRangeEnd)) {
    end.assign(kKeyBufferSize, 0);
    cursor_->BuildKey(keyBuffers_.RecordImage(kiRangeEnd), end.data());
  }
  // The kiCur buffers are updated only after the cursor has taken the range. If SetRange raises,
  // they still describe the old range and the next call tries again.
  cursor_->SetRange(true, start, keyBuffers_.FieldCount(kiRangeStart), end,
                    keyBuffers_.FieldCount(kiRangeEnd));
  keyBuffers_.Copy(kiRangeStart, kiCurRangeStart);
  keyBuffers_.Copy(kiRangeEnd, kiCurRangeEnd);
  return true;
}

// Leaves kiRangeStart and kiRangeEnd alone, so a later ApplyRange can put the same range back.
bool TStoreDataSet::ResetRange() {
  if (cursor_ == nullptr || !keyBuffers_.Allocated() ||
      (!keyBuffers_.Modified(kiCurRangeStart) && !keyBuffers_.Modified(kiCurRangeEnd))) {
    return false;
  }
  cursor_->ResetRange();
  InitKeyBuffer(kiCurRangeStart);
  InitKeyBuffer(kiCurRangeEnd);
  return true;
}

}  // namespace tablestore
