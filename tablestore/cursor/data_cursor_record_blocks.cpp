// TDataCursor: record blocks. A block moves many records in one call: runs read forward or
// backward, records reread by their bookmarks, and records added, updated or deleted from a
// block. Locally each block is a loop over the single-record operations inside one
// synchronisation with the table; refresh, add, update and delete report each record's outcome
// in its header instead of raising.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The engine code of a failure (the status-2 code of a record).
int32_t FailureCode(const std::exception_ptr& Failure) {
  try {
    std::rethrow_exception(Failure);
  } catch (const EStoreEngineError& e) {
    return e.ErrorCode();
  } catch (...) {
    // An exception that is not an engine error has no code of its own, so all of them share this
    // one.
    return STORE_INTERNALLIMIT;
  }
}

// Writes the outcome over the first five bytes of the record: the status in byte 0 and the code,
// little-endian, in bytes 1 to 4. In this file status 0 marks a good record, 1 one that is gone or
// was just deleted, and 2 a failure.
void SetOutcome(uint8_t* Record, uint8_t Status, int32_t Code) {
  Record[0] = Status;
  WriteLE<int32_t>(Record + 1, Code);
}

}  // namespace

// ---- Entries
// ------------------------------------------------------------------------------------------

uint8_t* TDataCursor::BlockRecord(std::span<uint8_t> Records, int32_t Entry) const {
  const size_t size = static_cast<size_t>(recordSize_);
  const size_t at = static_cast<size_t>(Entry - 1) * size;
  // Entries count from 1: with 100-byte records, entry 3 starts at byte 200 and needs 300 bytes in
  // the block. For Entry 0 the offset has wrapped round to a huge number, so Entry is tested
  // first.
  if (Entry < 1 || at + size > Records.size()) throw ERangeError("The record block is too small");
  return Records.data() + at;
}

std::span<uint8_t> TDataCursor::BlockBookmark(std::span<uint8_t> Bookmarks, int32_t Entry) const {
  const size_t size = static_cast<size_t>(GetBookmarkSize());
  const size_t at = static_cast<size_t>(Entry - 1) * size;
  if (Entry < 1 || at + size > Bookmarks.size()) {
    throw ERangeError("The bookmark block is too small");
  }
  return Bookmarks.subspan(at, size);
}

int32_t TDataCursor::BlockEntries(std::span<const uint8_t> Records,
                                  std::span<const uint8_t> Bookmarks, int32_t Count) const {
  // Only whole entries that fit in both arrays count. For a Count of 10 with room for 8 records
  // and 9 bookmarks the result is 8, and a negative Count gives 0.
  const size_t records = Records.size() / static_cast<size_t>(recordSize_);
  const size_t bookmarks = Bookmarks.size() / static_cast<size_t>(GetBookmarkSize());
  return static_cast<int32_t>(
      std::clamp<size_t>(static_cast<size_t>(std::max(Count, 0)), 0, std::min(records, bookmarks)));
}

void TDataCursor::ClearBlockEntry(std::span<uint8_t> Records, std::span<uint8_t> Bookmarks,
                                  int32_t Entry) {
  std::memset(BlockRecord(Records, Entry), 0, static_cast<size_t>(recordSize_));
  const std::span<uint8_t> bookmark = BlockBookmark(Bookmarks, Entry);
  std::fill(bookmark.begin(), bookmark.end(), 0);
}

// Takes the data from currentRecord_ and the bookmark from the cursor's position, so the record
// must have been read just before, as StepAndRead does.
void TDataCursor::FillBlockEntry(std::span<uint8_t> Records, std::span<uint8_t> Bookmarks,
                                 int32_t Entry) {
  std::memcpy(BlockRecord(Records, Entry), currentRecord_.data(), static_cast<size_t>(recordSize_));
  GetBookmark(BlockBookmark(Bookmarks, Entry));
}

// ---- Reading blocks
// -----------------------------------------------------------------------------------

uint16_t TDataCursor::ReadRecordBlock(int32_t First, int32_t& Count, std::span<uint8_t> Records,
                                      std::span<uint8_t> Bookmarks) {
  // Count goes in as the last entry wanted and comes back as the last one filled, so First - 1
  // means none.
  if (Count < First) {
    Count = First - 1;
    return STORE_NONE;
  }
  // Every entry must fit before anything moves.
  BlockRecord(Records, Count);
  // Checking the last entry is enough, as the earlier ones lie before it in the same arrays.
  BlockBookmark(Bookmarks, Count);
  for (int32_t entry = First; entry <= Count; ++entry) {
    // The cursor moves before it reads, so entry First receives the record after the current one.
    // Callers that want a given record must therefore first place the cursor just before it.
    if (!StepAndRead(true)) {
      // Only the entry where the records ran out is cleared; those behind it keep what the caller
      // had there. With Count 10 and four records left, entry 5 is cleared and Count becomes 4.
      ClearBlockEntry(Records, Bookmarks, entry);
      Count = entry - 1;
      return STORE_EOF;
    }
    FillBlockEntry(Records, Bookmarks, entry);
  }
  return STORE_NONE;
}

uint16_t TDataCursor::ReadRecordBlockBackward(int32_t& Count, std::span<uint8_t> Records,
                                              bool MoveToFront, std::span<uint8_t> Bookmarks) {
  if (Count < 1) {
    Count = 0;
    return STORE_NONE;
  }
  BlockRecord(Records, Count);
  BlockBookmark(Bookmarks, Count);
  uint16_t result = STORE_NONE;
  // Filling runs from the last entry down, so that records met in backward order still end up
  // ascending in the arrays.
  int32_t entry = Count;
  for (; entry >= 1; --entry) {
    if (!StepAndRead(false)) {
      ClearBlockEntry(Records, Bookmarks, entry);
      result = STORE_BOF;
      break;
    }
    FillBlockEntry(Records, Bookmarks, entry);
  }
  // After a full run entry is 0; after an early stop it names the entry that was not filled. With
  // Count 10 and a stop at entry 4, entries 5 to 10 are filled, which makes 6.
  const int32_t filled = Count - std::max(entry, 0);
  // Without MoveToFront a short block stays at the end of the arrays, and the caller finds its
  // start from the Count it asked for less the Count returned.
  if (filled < Count && MoveToFront && filled > 0) {
    // The filled entries sit at the end of the arrays, in ascending order.
    const size_t recordSize = static_cast<size_t>(recordSize_);
    const size_t bookmarkSize = static_cast<size_t>(GetBookmarkSize());
    const auto from = static_cast<size_t>(Count - filled);
    // The two areas can overlap, as when six entries move from place 5 to place 1, so memcpy would
    // not do. Records and bookmarks move by the same number of entries to stay paired.
    std::memmove(Records.data(), Records.data() + from * recordSize,
                 static_cast<size_t>(filled) * recordSize);
    std::memmove(Bookmarks.data(), Bookmarks.data() + from * bookmarkSize,
                 static_cast<size_t>(filled) * bookmarkSize);
  }
  // Count is replaced only now, because the steps above still need the size that was asked for.
  Count = filled;
  return result;
}

uint16_t TDataCursor::ReadFirstRecordBlock(int32_t& Count, std::span<uint8_t> Records,
                                           std::span<uint8_t> Bookmarks) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteReadBlock(REQUEST_READFIRSTRECORDBLOCK, Count, Records, Bookmarks,
                           [&](TFrameWriter& Params) { Params.WriteValue<int32_t>(Count); });
  }
  return Synchronized([&] {
    MoveToFirst();
    // One step back from the first record lets the block's own first step land on it.
    MoveBy(-1);
    return ReadRecordBlock(1, Count, Records, Bookmarks);
  });
}

uint16_t TDataCursor::ReadNextRecordBlock(int32_t& Count, std::span<uint8_t> Records,
                                          std::span<uint8_t> Bookmarks) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteReadBlock(REQUEST_READNEXTRECORDBLOCK, Count, Records, Bookmarks,
                           [&](TFrameWriter& Params) { Params.WriteValue<int32_t>(Count); });
  }
  // Reading starts after the current record and leaves the cursor on the last one read, so
  // repeated calls go through the table block by block.
  return Synchronized([&] { return ReadRecordBlock(1, Count, Records, Bookmarks); });
}

uint16_t TDataCursor::ReadPriorRecordBlock(int32_t& Count, std::span<uint8_t> Records,
                                           std::span<uint8_t> Bookmarks) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteReadBlock(REQUEST_READPRIORRECORDBLOCK, Count, Records, Bookmarks,
                           [&](TFrameWriter& Params) { Params.WriteValue<int32_t>(Count); });
  }
  // A short block is not moved to the front here, so its entries sit at the end of the arrays.
  return Synchronized([&] { return ReadRecordBlockBackward(Count, Records, false, Bookmarks); });
}

uint16_t TDataCursor::ReadLastRecordBlock(int32_t& Count, std::span<uint8_t> Records,
                                          std::span<uint8_t> Bookmarks) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteReadBlock(REQUEST_READLASTRECORDBLOCK, Count, Records, Bookmarks,
                           [&](TFrameWriter& Params) { Params.WriteValue<int32_t>(Count); });
  }
  return Synchronized([&] {
    MoveToLast();
    // One step past the last record lets the first backward step land on it; a short block is then
    // moved to the front.
    MoveBy(1);
    return ReadRecordBlockBackward(Count, Records, true, Bookmarks);
  });
}

uint16_t TDataCursor::ReadAbsoluteRecordBlock(int32_t RecordNo, int32_t& Count,
                                              std::span<uint8_t> Records,
                                              std::span<uint8_t> Bookmarks) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteReadBlock(REQUEST_READABSOLUTERECORDBLOCK, Count, Records, Bookmarks,
                           [&](TFrameWriter& Params) {
                             Params.WriteValue<int32_t>(RecordNo);
                             Params.WriteValue<int32_t>(Count);
                           });
  }
  return Synchronized([&] {
    const int32_t records = GetRecordCount();
    // Both branches head for record RecordNo, counting from the nearer end. Of 100 records, number
    // 80 is reached by going 20 back from the last and number 30 by going 29 on from the first.
    // The block's own first step goes on from there.
    if (RecordNo > records / 2) {
      MoveToLast();
      MoveBy(RecordNo - records);
    } else {
      MoveToFirst();
      MoveBy(RecordNo - 1);
    }
    return ReadRecordBlock(1, Count, Records, Bookmarks);
  });
}

uint16_t TDataCursor::ReadBookmarkRecordBlock(int32_t Offset, std::span<const uint8_t> Bookmark,
                                              int32_t& Count, std::span<uint8_t> Records,
                                              std::span<uint8_t> Bookmarks, bool ReturnToBookmark) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteReadBlock(REQUEST_READBOOKMARKRECORDBLOCK, Count, Records, Bookmarks,
                           [&](TFrameWriter& Params) {
                             Params.WriteValue<int32_t>(Offset);
                             Params.WriteParam(Bookmark.data(),
                                               static_cast<int32_t>(Bookmark.size()));
                             Params.WriteValue<uint8_t>(ReturnToBookmark ? 1 : 0);
                             Params.WriteValue<int32_t>(Count);
                           });
  }
  return Synchronized([&]() -> uint16_t {
    // If the bookmark's record cannot be found, the block is reported as empty at the end of the
    // table and the arrays are not touched.
    if (!SetToBookmark(Bookmark, false, true)) {
      Count = 0;
      return STORE_EOF;
    }
    uint16_t result = STORE_NONE;
    try {
      // Offset counts from the bookmarked record. The block's first step adds one, so Offset 0
      // starts with that record itself, 1 with the next and -3 with the one three before it.
      MoveBy(Offset - 1);
      result = ReadRecordBlock(1, Count, Records, Bookmarks);
    } catch (...) {
      // A failed return to the bookmark must not replace the exception that is already on its way
      // out.
      if (ReturnToBookmark) Quietly([&] { SetToBookmark(Bookmark, true, true); });
      throw;
    }
    if (ReturnToBookmark) SetToBookmark(Bookmark, true, true);
    return result;
  });
}

// ---- Refreshing, adding, updating and deleting
// ---------------------------------------------------------

void TDataCursor::RefreshRecordBlock(int32_t N, std::span<uint8_t> Records,
                                     std::span<uint8_t> Bookmarks) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteRecordsAndBookmarks(REQUEST_REFRESHRECORDBLOCK, N, nullptr, Records, Bookmarks);
  }
  const int32_t entries = BlockEntries(Records, Bookmarks, N);
  Synchronized([&] {
    // Without strict change detection one refresh is made for the whole block, ahead of the first
    // bookmark lookup, rather than one per record.
    if (!database_.Session().GetStrictChangeDetection()) Refresh();
    for (int32_t entry = 1; entry <= entries; ++entry) {
      uint8_t* record = BlockRecord(Records, entry);
      const std::span<uint8_t> bookmark = BlockBookmark(Bookmarks, entry);
      std::exception_ptr failure;
      try {
        // The search works on a copy, since the same bytes of the block are rewritten further down
        // by the clearing or the new bookmark.
        const std::vector<uint8_t> wanted(bookmark.begin(), bookmark.end());
        if (!SetToBookmark(wanted, false, true)) {
          // Clearing zeroes the header too, so the outcome has to be written after it.
          ClearBlockEntry(Records, Bookmarks, entry);
          SetOutcome(record, 1, STORE_KEYORRECDELETED);
          continue;
        }
        const uint16_t found =
            GetCurrentRecord(std::span(record, static_cast<size_t>(recordSize_)), false);
        // A result code is turned into an exception here, so that both kinds of failure reach the
        // handler below and end as status 2.
        if (found != STORE_NONE) RaiseError(found);
        record[0] = 0;
        GetBookmark(bookmark);
      } catch (...) {
        // The failure is kept for this entry's header only, and the loop goes on with the next
        // entry.
        failure = std::current_exception();
      }
      if (failure) SetOutcome(record, 2, FailureCode(failure));
    }
  });
}

void TDataCursor::WriteBlockFields(std::span<uint8_t> Record, const TRecordBlockValues& Values) {
  // Values.Fields is one packed run of slots without offsets; at is the running position, so a
  // slot of the wrong size would shift all the fields after it.
  uint8_t* record = Record.data();
  size_t at = 0;
  // The values come in the order of the fields the cursor shows.
  for (const TCursorField& field : ShownFields()) {
    const FieldDescriptor& def = field.Def;
    const bool blob = def.FieldType() == kFieldTypeBlob;
    // An ordinary slot is a presence byte followed by the data, so a 20-byte field takes 21 bytes.
    // A BLOB slot has a fixed size and holds a length and a handle instead of the data.
    const size_t slot = blob ? size_t{kBlobValueSlot} : size_t{def.DataSize()} + 1;
    // The whole slot must lie inside the buffer before a pointer into it is read.
    if (at + slot > Values.Fields.size()) RaiseError(STORE_OUTOFRANGE, def.Name());
    const uint8_t* value = Values.Fields.data() + at;
    at += slot;
    if (!blob) {
      // A presence byte of 0 means no value, which is passed on as an empty span.
      if (value[0] == 0) {
        WriteFieldValue(def, record, {}, false);
      } else {
        WriteFieldValue(def, record, std::span(value + 1, def.DataSize()), false);
      }
      continue;
    }
    // Whatever its presence byte, the BLOB becomes the caller's data.
    const int32_t length = ReadLE<int32_t>(value + 1);
    // The handle is the 1-based place of the data in Values.Blobs, so handle 1 is Blobs[0]. It is
    // ignored when the length is 0, and the BLOB is then simply emptied.
    const int32_t handle = ReadLE<int32_t>(value + 5);
    const uint8_t* data = nullptr;
    if (length != 0) {
      // The handle is checked before it is used as an index. The length may be smaller than the
      // supplied data, in which case only its first bytes are written.
      if (length < 0 || handle < 1 || static_cast<size_t>(handle) > Values.Blobs.size() ||
          static_cast<size_t>(length) > Values.Blobs[static_cast<size_t>(handle - 1)].size()) {
        RaiseError(STORE_INVALIDBLOBLEN, def.Name());
      }
      data = Values.Blobs[static_cast<size_t>(handle - 1)].data();
    }
    OpenFieldBlob(def, record, kBlobOpenReadWrite, true);
    // The old data is cut to nothing first, since otherwise a shorter new value would keep the
    // tail of the old one.
    TruncateFieldBlob(def, record, 0);
    WriteFieldBlob(def, record, 0, length, data);
  }
}

void TDataCursor::FreeBlockBlobs(uint8_t* Record) {
  for (const TCursorField& field : ShownFields()) {
    const FieldDescriptor& def = field.Def;
    if (def.FieldType() != kFieldTypeBlob) continue;
    const int32_t value = BlobReference(def, Record);
    // A negative reference in the record stands for an open BLOB, with the handle as its absolute
    // value; the others are passed over. The lowest int32 has no positive counterpart, so it is
    // skipped before the negation could overflow.
    if (value >= 0 || value == std::numeric_limits<int32_t>::min()) continue;
    const TOpenBlob* open = FindOpenBlob(-value);
    if (open != nullptr) ReleaseBlobAt(static_cast<size_t>(open - openBlobs_.data()), Record);
  }
}

void TDataCursor::FinishBlockRecord(uint8_t* Record, const std::exception_ptr& Failure,
                                    bool CancelOnFailure, std::span<uint8_t> Bookmark,
                                    int32_t& Count) {
  // This runs while Record still holds its references to open BLOBs, as the copy further down
  // overwrites them. Errors in this cleanup are dropped so that they cannot hide the outcome of
  // the post.
  Quietly([&] { FreeBlockBlobs(Record); });
  // A BLOB the post wrote is freed already; its reference went into the stored record.
  Quietly([&] { FreeAllBlobs(false); });
  if (Failure) {
    // Adding passes true. Updating passes false, because it cancels by itself, and only when
    // writing the fields has failed.
    if (CancelOnFailure) Quietly([&] { CancelRecord(); });
    SetOutcome(Record, 2, FailureCode(Failure));
    return;
  }
  // The caller gets back the record as the cursor now holds it, not the bytes it sent. This relies
  // on the post having repositioned the cursor on that record.
  std::memcpy(Record, currentRecord_.data(), static_cast<size_t>(recordSize_));
  Record[0] = 0;
  GetBookmark(Bookmark);
  Count = 1;
}

void TDataCursor::AddRecordBlock(int32_t& Count, const TRecordBlockValues& Values,
                                 std::span<uint8_t> Bookmark, std::span<uint8_t> Record) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteChangeBlock(REQUEST_ADDRECORDBLOCK, Count, Values, Bookmark, Record);
  }
  uint8_t* record = RecordOf(Record);
  // Count becomes 1 only in FinishBlockRecord after a successful post, so 0 tells the caller to
  // look at the outcome in the header.
  Count = 0;
  Synchronized([&] {
    std::exception_ptr failure;
    try {
      WriteBlockFields(Record, Values);
      AppendRecord(Record, {.Reposition = true, .ComputeHash = true});
    } catch (...) {
      failure = std::current_exception();
    }
    FinishBlockRecord(record, failure, true, Bookmark, Count);
  });
}

void TDataCursor::UpdateRecordBlock(int32_t& Count, const TRecordBlockValues& Values,
                                    std::span<uint8_t> Bookmark, std::span<uint8_t> Record) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteChangeBlock(REQUEST_UPDATERECORDBLOCK, Count, Values, Bookmark, Record);
  }
  uint8_t* record = RecordOf(Record);
  Count = 0;
  Synchronized([&] {
    std::exception_ptr failure;
    try {
      // Bookmark is also where the new bookmark is written at the end, so the search uses a copy.
      const std::vector<uint8_t> wanted(Bookmark.begin(), Bookmark.end());
      if (!SetToBookmark(wanted, false, true)) {
        std::memset(record, 0, static_cast<size_t>(recordSize_));
        SetOutcome(record, 1, STORE_KEYORRECDELETED);
        // Nothing has been opened or changed yet, so this leaves without FinishBlockRecord and
        // Count stays 0.
        return;
      }
      // The stored record is read over the caller's buffer before the new values go in, so fields
      // the cursor does not show keep their stored contents.
      const uint16_t found = GetCurrentRecord(Record, true);
      if (found != STORE_NONE) RaiseError(found);
      try {
        WriteBlockFields(Record, Values);
      } catch (...) {
        // The open BLOBs are let go while the record still refers to them, then the edit is
        // cancelled. The rethrow hands the failure to the outer handler, which reports it without
        // cancelling again.
        Quietly([&] { FreeBlockBlobs(record); });
        Quietly([&] { CancelRecord(); });
        throw;
      }
      ModifyRecord(Record, {.Unlock = true, .Reposition = true});
    } catch (...) {
      failure = std::current_exception();
    }
    FinishBlockRecord(record, failure, false, Bookmark, Count);
  });
}

void TDataCursor::DeleteRecordBlock(int32_t N, int32_t& Count, std::span<uint8_t> Bookmarks,
                                    std::span<uint8_t> Records) {
  RequireOpen();
  if (IsRemote()) {
    return RemoteRecordsAndBookmarks(REQUEST_DELETERECORDBLOCK, N, &Count, Records, Bookmarks);
  }
  // N is the number of entries given and Count the number really deleted, so the two differ when a
  // record is gone or fails.
  Count = 0;
  const int32_t entries = BlockEntries(Records, Bookmarks, N);
  Synchronized([&] {
    for (int32_t entry = 1; entry <= entries; ++entry) {
      uint8_t* record = BlockRecord(Records, entry);
      std::exception_ptr failure;
      try {
        const std::span<uint8_t> bookmark = BlockBookmark(Bookmarks, entry);
        const std::vector<uint8_t> wanted(bookmark.begin(), bookmark.end());
        if (!SetToBookmark(wanted, false, true)) {
          ClearBlockEntry(Records, Bookmarks, entry);
          SetOutcome(record, 1, STORE_KEYORRECDELETED);
          continue;
        }
        DeleteRecord(std::span<const uint8_t>(record, static_cast<size_t>(recordSize_)), true);
        MoveBy(-1);
        // Status 1 with STORE_NONE marks a deletion made here, while status 1 with
        // STORE_KEYORRECDELETED marks a record that was already gone. If the first of three is
        // deleted, the second is gone and the third fails, the statuses are 1, 1 and 2 and Count
        // is 1.
        SetOutcome(record, 1, STORE_NONE);
        ++Count;
      } catch (...) {
        failure = std::current_exception();
      }
      // A failed deletion is noted in its own entry and does not undo or stop the others.
      if (failure) SetOutcome(record, 2, FailureCode(failure));
    }
  });
}

}  // namespace tablestore
