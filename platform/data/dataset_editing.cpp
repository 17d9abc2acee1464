// TDataSet: inserting, appending, editing, posting, cancelling and deleting records.
#include <algorithm>
#include <functional>

#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) {
    DatabaseError(SNotEditing, this);
  }
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

TUpdateStatus TDataSet::UpdateStatus() {
  return state_ == dsInsert ? usInserted : usUnmodified;
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend(const TWindowPlace& Previous) {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    ReleaseNewRecord();
    FreeFieldBuffers();
    SetState(dsBrowse);
    RestoreWindow(Previous);
    throw;
  }
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::ReleaseNewRecord() {
  try {
    InternalCancel();
  } catch (...) {
    // The failure that ends the new record is the one the caller hears of.
    InternalHandleException();
  }
}

void TDataSet::RestoreWindow(const TWindowPlace& Previous) {
  try {
    ReturnTo(Previous);
  } catch (...) {
    // No window can be fetched: show none rather than a half-made record.
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
  }
}

void TDataSet::StartNewRecord(const std::function<void(const TWindowPlace&)>& Prepare) {
  BeginInsertAppend();
  TWindowPlace previous = CurrentPlace(std::move(spareBookmark_));
  try {
    Prepare(previous);
    InternalInsert();
  } catch (...) {
    RestoreWindow(previous);
    throw;
  }
  EndInsertAppend(previous);
  spareBookmark_ = std::move(previous.Bookmark.Bytes);
}

void TDataSet::Insert() {
  StartNewRecord([this](const TWindowPlace& Previous) {
    MoveBuffer(recordCount_, activeRecord_);
    // The records after the new one moved down a row: the row the cursor stood on is no longer
    // known (the new record itself carries the place of the record it goes before).
    if (currentRecord_ > activeRecord_) CursorPosChanged();
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (recordCount_ == 0) {
      // Nothing to insert before: the new record goes where the (empty) data begins.
      SetBookmarkFlag(buffer, bfBOF);
    } else if (!Previous.Bookmark.Empty()) {
      SetBookmarkData(buffer, Previous.Bookmark.Bytes.data());
    }
    if (recordCount_ < bufferCount_) ++recordCount_;
  });
}

void TDataSet::Append() {
  StartNewRecord([this](const TWindowPlace&) {
    ClearBuffers();
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    activeRecord_ = GetPriorRecords();
  });
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::Post() {
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckRequiredFields();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Dropping a new record makes another record current: that is a scroll.
  const bool scrolls = state_ == dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterCancel();
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::AppendRecord(const std::vector<Variant>& Values) {
  InternalInsertRecord(Values, true);
}

void TDataSet::InsertRecord(const std::vector<Variant>& Values) {
  InternalInsertRecord(Values, false);
}

void TDataSet::InternalInsertRecord(const std::vector<Variant>& Values, bool Append) {
  BeginInsertAppend();
  if (!Append) UpdateCursorPos();
  DisableControls();
  try {
    MoveBuffer(recordCount_, activeRecord_);
    try {
      TRecordBuffer buffer = ActiveBuffer();
      InitRecord(buffer);
      if (Append) SetBookmarkFlag(buffer, bfEOF);
      state_ = dsInsert;
      try {
        DoOnNewRecord();
        DoAfterInsert();
        SetCurrentRecord(activeRecord_);
        SetFields(Values);
        DoBeforePost();
        CheckRequiredFields();
        InternalAddRecord(buffer, Append);
      } catch (...) {
        ReleaseNewRecord();
        FreeFieldBuffers();
        state_ = dsBrowse;
        modified_ = false;
        throw;
      }
      FreeFieldBuffers();
      state_ = dsBrowse;
      modified_ = false;
    } catch (...) {
      MoveBuffer(activeRecord_, recordCount_);
      // The cursor went to the new record's place: the current record must be found again.
      CursorPosChanged();
      throw;
    }
    Resync({});
    DoAfterPost();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TDataSet::SetFields(const std::vector<Variant>& Values) {
  // A value without a field would be lost without a word.
  if (Values.size() > static_cast<size_t>(fields_.Count())) DatabaseError(SFieldIndexError, this);
  for (size_t i = 0; i < Values.size(); ++i) {
    const Variant& v = Values[i];
    if (VarIsEmpty(v)) continue;
    TField* field = fields_.Fields(static_cast<int32_t>(i));
    if (VarIsNull(v)) {
      field->Clear();
    } else {
      field->SetValue(v);
    }
  }
}
