// TDataCursor: the check of a whole table, and with the repair switch its mending: the file
// headers and definitions, the full-text parameters, every record slot (RecordID, checksum,
// deleted-record chain, BLOB references and chains, AutoInc values), every index and the
// counters of the data header. Faults are never raised: each is one log line and makes the result
// false, and the check goes on with the next slot or stage. The table is held exclusively for the
// whole run, opened for maintenance (no structure check, no index, no position) and closed again
// on every path.
#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// A BLOB field's bytes begin with a flag byte that is 0 for null, then the 4-byte reference, then
// the 4-byte stamp. For a field at offset 10 the reference is read at 11 and the stamp at 11 + 4 =
// 15.
constexpr size_t kBlobStampOffset = 4;
constexpr const char* kFixed = ", error fixed";

std::string RepairTimeText() {
  return DateTimeToStr(Now());
}

bool IsAutoIncField(const FieldDescriptor& Field) {
  return Field.FieldType() == kFieldTypeInteger && Field.SubType() == kSubTypeAutoInc;
}

// A block of the BLOB file held for the length of a scope.
class TPinnedBlock {
 public:
  // The block may be null: VerifyBlobChain starts with an empty hold and fills it through Reset,
  // so that a failing fetch leaves nothing to release.
  TPinnedBlock(TDataCursor& Cursor, TBlock* Block) : cursor_(Cursor), block_(Block) {}
  ~TPinnedBlock() { Release(); }
  TPinnedBlock(const TPinnedBlock&) = delete;
  TPinnedBlock& operator=(const TPinnedBlock&) = delete;

  TBlock* operator->() const { return block_; }
  // Clearing the pointer makes a second call harmless, which matters because the destructor calls
  // this again after an explicit release.
  void Release() {
    if (block_ != nullptr) cursor_.ReleaseBlobBlock(block_);
    block_ = nullptr;
  }
  void Reset(TBlock* Block) {
    Release();
    block_ = Block;
  }
  // The block leaves the scope's hold.
  TBlock* Take() {
    // The caller now has the duty to release the block; the destructor of this object will find
    // null and do nothing.
    TBlock* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  TDataCursor& cursor_;
  TBlock* block_;
};

// The message of any failure met while a slot is handled.
std::string FailureText(const std::exception_ptr& Failure) {
  // Rethrowing is how the stored exception gets its type back. Anything not derived from
  // std::exception has no text to give and gets the fixed one.
  try {
    std::rethrow_exception(Failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// One verification or repair of the cursor's table: the running values of the stages.
class TRepairRun {
 public:
  TRepairRun(TDataCursor& Cursor, bool VerifyOnly, bool Restamp, bool Force)
      : cursor_(Cursor), verifyOnly_(VerifyOnly), restamp_(Restamp), force_(Force) {}

  // The order of the stages matters. The headers settle the record layout and the file ends that
  // the record stage relies on; the record stage gathers the active count and highest values that
  // the index and counter stages compare with. The rebuild may still drop records, so the counters
  // are checked after it, and the flush comes last to take in all the mends.
  bool Run() {
    const std::string verb = verifyOnly_ ? "Verification" : "Repair";
    cursor_.DoLogMessage(verb + " of table " + cursor_.TableName() + " started at " +
                         RepairTimeText());
    HeaderStage();
    RecordStage();
    IndexStage();
    RebuildStage();
    CounterStage();
    Write();
    cursor_.DoLogMessage(verb + " of table " + cursor_.TableName() + " completed at " +
                         RepairTimeText());
    return result_;
  }

  // The first unexpected error that the run logged and went past.
  std::exception_ptr Unexpected() const { return unexpected_; }

 private:
  TDataTable& Table() const { return *cursor_.table_; }
  std::string Fixed() const { return verifyOnly_ ? std::string() : std::string(kFixed); }
  // Only lowers the result, so one fault anywhere decides the outcome of the run, in a repair as
  // well: false then means that something was found, even if it was mended.
  void Fault(const std::string& Text) {
    cursor_.DoLogMessage(Text);
    result_ = false;
  }
  // Each stage's text: "Verifying ..." or "Repairing ...".
  std::string Stage(const std::string& What) const {
    return (verifyOnly_ ? "Verifying " : "Repairing ") + What;
  }

  void HeaderStage() {
    const std::string stage = Stage("headers");
    cursor_.DoSteppedProgress(stage, 0);
    RebuiltHeaderFaults();
    // Taken before the files are checked, since that check may change the header; the comparison
    // below would otherwise see the new size on both sides.
    const int32_t recordSize = Table().GetRecordSize();
    const TDataCursor::TFileSoundness files = cursor_.VerifyAndRepairFiles(verifyOnly_);
    result_ = result_ && files.Data && files.Index && files.Blob;
    // Combined with the old value because RebuiltHeaderFaults may already have called for a
    // rebuild, which a sound index file must not cancel.
    indexSound_ = indexSound_ && files.Index;
    if (Table().GetRecordSize() != recordSize) {
      // The repaired header gives the records another layout.
      cursor_.recordSize_ = Table().GetRecordSize();
      cursor_.LoadFieldDefs();
      cursor_.AllocateBuffers();
    }
    try {
      cursor_.ReadStoredTextIndexParams();
      cursor_.textParamsLoaded_ = true;
    } catch (const std::exception&) {
      const std::string text = "Invalid or corrupt text indexing parameters in index";
      if (verifyOnly_) {
        cursor_.DoLogMessage(text);
      } else {
        cursor_.DoLogMessage(text + kFixed);
        // The stop words, locale and character sets fall back to the defaults. The loaded flag
        // keeps the rebuild stage from reading the corrupt parameters again, and the changed flag
        // marks the defaults as still to be saved.
        cursor_.stopWords_.Clear();
        cursor_.stopWords_.SetLocaleId(cursor_.localeId_);
        TDataEngine::GetTextIndexDefaults(cursor_.stopWords_, cursor_.spaceChars_,
                                          cursor_.includeChars_);
        cursor_.textParamsLoaded_ = true;
        cursor_.textParamsChanged_ = true;
      }
      // Words indexed under parameters that can't be read can't be compared with the records, so
      // the index file as a whole counts as unsound.
      indexSound_ = false;
    }
    cursor_.DoSteppedProgress(stage, 100);
  }

  // The index and BLOB file headers the open had to make anew. The indexes of a new index
  // header have no pages yet: the rebuild stage builds them all.
  void RebuiltHeaderFaults() {
    // Reports what opening the table already did, so the texts speak of finished fixes. Both
    // rebuilt index cases call for a rebuild of the indexes; a rebuilt BLOB header alone does not,
    // as lost BLOBs are found later, field by field.
    const TRebuiltHeaders& rebuilt = Table().RebuiltHeaders();
    switch (rebuilt.Index) {
      case TRebuiltHeaders::TIndex::Read:
        break;
      case TRebuiltHeaders::TIndex::DefinitionsKept:
        Fault(
            "Invalid or unreadable index file header, error fixed and index file rebuilt from "
            "its index definitions");
        indexSound_ = false;
        break;
      case TRebuiltHeaders::TIndex::DefaultIndexes:
        Fault(
            "Invalid or unreadable index file header and index definitions, error fixed and "
            "index file re-created with the default indexes, secondary indexes lost");
        indexSound_ = false;
        break;
    }
    if (rebuilt.Blob) {
      Fault("Invalid or unreadable BLOB file header, error fixed and header rebuilt from the " +
            std::to_string(rebuilt.BlobBlocks) + " remaining BLOB blocks");
    }
  }

  // Walks the slots by physical number from 1 to the file's last unit, with no index active, so
  // that damaged indexes can't hide a record. A failure costs just the slot it happened in.
  void RecordStage() {
    TDataFile& file = *Table().GetDataFile();
    cursor_.SetActiveIndex(kNoActiveIndex);
    const int32_t last = file.LastUnit();
    // A verification counts on from the header's last RecordID in this copy, to work out which IDs
    // a repair would hand out without touching the table.
    runningNextId_ = Table().GetLastRecordID();
    ids_.reserve(static_cast<size_t>(std::max(last, 0)));
    TProgressReporter progress(cursor_, Stage("record, index, and BLOB data"));
    std::vector<uint8_t> image(static_cast<size_t>(cursor_.recordSize_), 0);
    for (int32_t slot = 1; slot <= last; ++slot) {
      try {
        CheckSlot(slot, image);
      } catch (...) {
        const std::string during = verifyOnly_ ? " during verification for physical record # "
                                               : " during repair for physical record # ";
        Fault("Unexpected error '" + FailureText(std::current_exception()) + "'" + during +
              std::to_string(slot) +
              (verifyOnly_ ? ", continuing with verification" : ", continuing with repair"));
        // From here on the run's knowledge of the table has a gap. CounterStage then leaves the
        // record count alone, and RebuildStage no longer deletes a record for a key violation.
        unreadSlots_ = true;
        if (!unexpected_) unexpected_ = std::current_exception();
        // The failed slot may have left BLOBs loaded and an index active; both are reset so that
        // the next slot starts from the same state as the first.
        Quietly([this] { cursor_.FreeAllBlobs(false); });
        cursor_.SetActiveIndex(kNoActiveIndex);
      }
      progress.Report(slot, last);
    }
    progress.Finish();
  }

  // Checks one slot on a private copy of its record. The mends gather in the copy and are written
  // once, after the BLOB fields. The words are compared after that write, since they depend on
  // BLOB chains that may just have been mended.
  void CheckSlot(int32_t Slot, std::vector<uint8_t>& Image) {
    TDataFile& file = *Table().GetDataFile();
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, Slot, false, kReadAheadNone, buffer);
    const bool deleted = static_cast<TRecord*>(buffer)->GetDeleted();
    // The same image serves all slots, so the part the buffer doesn't fill is zeroed. With 80
    // bytes in the buffer and a record size of 100, 80 are copied and the last 20 cleared;
    // otherwise they would still hold the previous slot's data.
    const auto size = static_cast<size_t>(std::min(buffer->DataSize(), cursor_.recordSize_));
    std::copy_n(buffer->Data(), size, Image.begin());
    std::fill(Image.begin() + static_cast<std::ptrdiff_t>(size), Image.end(), 0);
    file.ReleaseBuffer(buffer);
    if (deleted) {
      CheckDeletedSlot(Slot, Image.data());
      return;
    }
    bool changed = false;
    CheckRecordID(Slot, Image.data(), changed);
    // Deleted slots have returned above, so this counts live records, damaged ones included. The
    // index and counter stages measure against it.
    ++active_;
    const TMD5Digest hash = cursor_.ComputeRecordHash(Image.data());
    if (hash != cursor_.RecordHashOf(Image.data())) {
      Fault("Checksum for logical record # " + std::to_string(Slot) + " (logical record ID of " +
            std::to_string(TDataCursor::GetRecordID(Image.data())) + ") is invalid and " +
            "the data is most likely corrupted" + Fixed());
      if (!verifyOnly_) {
        TDataCursor::SetRecordHash(Image.data(), hash);
        changed = true;
      }
    }
    // Looking up keys is pointless once a rebuild is certain, whether forced or because an earlier
    // slot or stage found the indexes unsound.
    if (!force_ && indexSound_) CheckKeys(Slot, Image.data());
    if (cursor_.HasAutoIncFields()) KeepAutoInc(Image.data());
    if (Table().HasBlobFields()) CheckBlobFields(Slot, Image.data(), changed);
    if (changed) cursor_.WriteSlot(Slot, Image.data());
    if (!force_ && indexSound_) {
      bool words = false;
      // Words that can't be checked count as words that don't match. Catching the error here leads
      // to an index rebuild instead of marking the slot as unread.
      try {
        words = cursor_.VerifyRecordWords(Image.data());
      } catch (const std::exception&) {
        words = false;
      }
      cursor_.FreeAllBlobs(false);
      if (!words) indexSound_ = false;
      cursor_.SetActiveIndex(kNoActiveIndex);
    }
  }

  // A RecordID must be nonzero and unique in the table. The first slot to carry an ID keeps it; a
  // later slot with the same ID gets a new one.
  void CheckRecordID(int32_t Slot, uint8_t* Record, bool& Changed) {
    int32_t id = TDataCursor::GetRecordID(Record);
    if (id == 0 || ids_.contains(id)) {
      Fault("Logical record ID " + std::to_string(id) + " for physical record # " +
            std::to_string(Slot) + " is invalid" + Fixed());
      if (verifyOnly_) {
        // Imitates the numbering of a repair, wrapping from INT32_MAX to 1. If the header's last
        // ID is 500, the first two bad records get 501 and 502. The ID goes into the image only:
        // Changed stays false, so the slot is not written.
        runningNextId_ = runningNextId_ == INT32_MAX ? 1 : runningNextId_ + 1;
        id = runningNextId_;
      } else {
        id = cursor_.NextRecordID();
        Changed = true;
      }
      TDataCursor::SetRecordID(Record, id);
    }
    // The ID is entered after any replacement, so that a later slot holding the newly given number
    // is caught as a duplicate too.
    ids_.insert(id);
    highestId_ = std::max(highestId_, id);
  }

  void CheckDeletedSlot(int32_t Slot, uint8_t* Record) {
    // A deleted record must hold no BLOB references. Several fields with leftovers still make a
    // single log line for the slot.
    bool references = false;
    if (Table().HasBlobFields()) {
      for (int32_t position = 1; position <= Table().GetFieldCount(); ++position) {
        const FieldDescriptor& field = Table().GetFieldDef(position);
        if (field.FieldType() != kFieldTypeBlob) continue;
        if (TDataCursor::BlobReference(field, Record) != 0) references = true;
      }
    }
    if (references) {
      Fault("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(Slot) +
            (verifyOnly_ ? "" : ", error fixed"));
    }
    // The repaired header starts the deleted-record chain afresh; the slot joins it again, its
    // BLOB references cleared on the way.
    if (!verifyOnly_) cursor_.FreeRecordSlot(Slot);
  }

  // Proves that this record can be found in the indexes: its key is built for each index in turn
  // and must lead to its slot. One flag stands for the whole index file, so the first miss ends
  // the loop and spares later records the check. Index 0 is included even when GetIndexCount is 0.
  void CheckKeys(int32_t Slot, const uint8_t* Record) {
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    try {
      for (int32_t index = 0; index <= Table().GetIndexCount() && indexSound_; ++index) {
        cursor_.SetActiveIndex(static_cast<uint8_t>(index));
        cursor_.BuildKey(Record, key.data());
        if (!cursor_.VerifyKeyPath(key.data(), Slot)) indexSound_ = false;
      }
    } catch (const std::exception&) {
      indexSound_ = false;
    }
    cursor_.SetActiveIndex(kNoActiveIndex);
  }

  void KeepAutoInc(const uint8_t* Record) {
    for (int32_t position = 1; position <= Table().GetFieldCount(); ++position) {
      const FieldDescriptor& field = Table().GetFieldDef(position);
      // A null field is skipped, as the bytes behind its flag are no value.
      if (!IsAutoIncField(field) || Record[field.Offset()] == 0) continue;
      const int32_t value = ReadLE<int32_t>(Record + field.Offset() + 1);
      if (value != 0) highestAutoInc_ = std::max(highestAutoInc_, value);
    }
  }

  // Checks each BLOB reference of a live record, first against the null flag and the end of the
  // BLOB file, then along its chain of blocks. A reference that leads nowhere usable becomes 0,
  // and in a repair the field is then made null.
  void CheckBlobFields(int32_t Slot, uint8_t* Record, bool& Changed) {
    TBlobFile& blobs = *Table().GetBlobFile();
    for (int32_t position = 1; position <= Table().GetFieldCount(); ++position) {
      const FieldDescriptor& field = Table().GetFieldDef(position);
      if (field.FieldType() != kFieldTypeBlob) continue;
      const bool present = Record[field.Offset()] != 0;
      const int32_t stored = TDataCursor::BlobReference(field, Record);
      int32_t reference = stored;
      // No reference means no chain to follow, whatever the null flag says.
      if (stored == 0) continue;
      const std::string offsetFault = "Invalid BLOB offset into BLOB file for physical record # " +
                                      std::to_string(Slot) + (verifyOnly_ ? "" : ", error fixed");
      if (!present) {
        Fault(offsetFault);
        reference = 0;
      } else if (stored < 0 || stored > blobs.LastUnit()) {
        Fault(offsetFault);
        reference = 0;
      } else {
        // The stamp kept in the record has to equal the version in each block of the chain; this
        // is how a block taken over by another BLOB is recognised.
        const int32_t stamp = ReadLE<int32_t>(Record + field.Offset() + 1 + kBlobStampOffset);
        if (!cursor_.VerifyBlobChain(verifyOnly_, reference, restamp_, Slot, stamp)) {
          // Set directly and not through Fault, because VerifyBlobChain has already logged the
          // details.
          result_ = false;
          // A mended chain may hold less text than the full-text index has words of.
          if (!verifyOnly_ && cursor_.TextIndexHasField(field.FieldNumber())) indexSound_ = false;
        }
      }
      if (!verifyOnly_ && reference != stored) {
        // The words of a lost memo leave the full-text index with the rebuild.
        if (cursor_.TextIndexHasField(field.FieldNumber())) indexSound_ = false;
        WriteLE<int32_t>(Record + field.Offset() + 1, reference);
        // The blocks a rebuilt BLOB file header no longer counts, or that another BLOB took
        // over, are lost with the header.
        if (reference == 0 && present && Table().RebuiltHeaders().Blob) {
          Fault("BLOB of field " + field.Name() + " lost for physical record # " +
                std::to_string(Slot));
        }
        if (reference == 0) {
          // Flag, reference and stamp are cleared together. A flag left set with reference 0 would
          // claim a value that has no blocks, and a null flag with a reference would be a fault at
          // the next check.
          Record[field.Offset()] = 0;
          WriteLE<int32_t>(Record + field.Offset() + 1 + kBlobStampOffset, 0);
        }
        Changed = true;
      }
    }
  }

  // Completes what CheckKeys began. That showed each live record to have its key; here the page
  // structure is verified and the number of entries compared with the live records, which exposes
  // entries left over from records that are gone.
  void IndexStage() {
    if (!indexSound_ || force_) return;
    const std::string stage = Stage("index data");
    const int32_t count = Table().GetIndexCount();
    for (int32_t index = 0; index <= count && indexSound_; ++index) {
      // With no live records the pages are not examined, since an empty index need not have a root
      // page to verify.
      if (active_ > 0) {
        try {
          cursor_.SetActiveIndex(static_cast<uint8_t>(index));
          const int32_t root = cursor_.GetRootPage(index);
          // The order of the conditions matters: page 0 is never read, and the entries are counted
          // only in a tree whose pages passed the check.
          indexSound_ = root != 0 && cursor_.VerifyIndexPage(root, nullptr) &&
                        KeyCount(index, root) == active_;
        } catch (const std::exception&) {
          indexSound_ = false;
        }
        cursor_.SetActiveIndex(kNoActiveIndex);
      }
      // With 4 indexes, finishing index 3 reports 3 * 100 / 4 = 75. Index 0 reports nothing, so
      // the line after the loop supplies the 100 for a table that has no others, or when the loop
      // stopped early.
      if (count > 0 && index > 0) cursor_.DoSteppedProgress(stage, index * 100 / count);
    }
    if (count == 0 || !indexSound_) cursor_.DoSteppedProgress(stage, 100);
  }

  // The entries of a counted index, from its root page; the number looked for when the index
  // keeps no counts.
  int64_t KeyCount(int32_t Slot, int32_t Root) {
    TIndexPages pages = cursor_.Pages(static_cast<uint8_t>(Slot));
    // Returning the number looked for makes the comparison in IndexStage pass, leaving the page
    // check to decide alone.
    if (pages.Format().NoCounts) return active_;
    TPageRef page = pages.ReadPage(Root, TPageKind::Root);
    if (IsLeafPageType(page->GetPageType())) return page->GetCount();
    // A root above other pages keeps the number of keys under each entry, so reading the root is
    // enough. Entries of 120, 95 and 40 give 255 keys.
    int64_t total = 0;
    for (int32_t entry = 1; entry <= page->GetCount(); ++entry) total += page->GetEntryCount(entry);
    return total;
  }

  // Brings all indexes and the full-text words back from the records when any of them is in doubt
  // or the caller forces it. A verification stops after reporting. The old index content is thrown
  // away first and each live record is then entered again, in physical order.
  void RebuildStage() {
    if (indexSound_ && !force_) return;
    if (verifyOnly_) {
      cursor_.DoLogMessage("Indexes do not match record data and are invalid");
      if (!force_) result_ = false;
      return;
    }
    if (!force_) {
      cursor_.DoLogMessage(
          "Indexes do not match record data and are invalid, starting to fix indexes");
    }
    // The parameters go into the emptied file again when the cursor closes.
    if (!cursor_.textParamsLoaded_) cursor_.LoadTextIndexParams();
    cursor_.textParamsChanged_ = true;
    // The parameters had to be in memory before this point, because emptying the file removes the
    // stored copy. Emptying it also means that a key violation below is always between two records
    // of this table, not with a stale entry.
    cursor_.EmptyIndexFile();
    TDataFile& file = *Table().GetDataFile();
    const int32_t last = file.LastUnit();
    TProgressReporter progress(cursor_, force_ ? "Rebuilding indexes" : "Repairing indexes");
    std::vector<uint8_t> image(static_cast<size_t>(cursor_.recordSize_), 0);
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    for (int32_t slot = 1; slot <= last; ++slot) {
      try {
        TBuffer* buffer = nullptr;
        file.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
        const bool deleted = static_cast<TRecord*>(buffer)->GetDeleted();
        const auto size = static_cast<size_t>(std::min(buffer->DataSize(), cursor_.recordSize_));
        std::copy_n(buffer->Data(), size, image.begin());
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(size), image.end(), 0);
        file.ReleaseBuffer(buffer);
        if (!deleted) IndexRecord(slot, image.data(), key);
      } catch (const EStoreEngineError& e) {
        // A record whose RecordID or key could not be compared with every other record's is
        // left out of the indexes rather than deleted: the next repair decides.
        if (e.ErrorCode() == STORE_KEYVIOL && !unreadSlots_) {
          // The failure came from the middle of IndexRecord, which leaves its index active; it is
          // switched off before the slot is freed.
          cursor_.SetActiveIndex(kNoActiveIndex);
          Fault("Error rebuilding index keys for physical record # " + std::to_string(slot) + ", " +
                "error fixed but physical record deleted");
          DropRecord(slot, image.data());
        } else {
          RebuildFailure(slot);
        }
      } catch (...) {
        RebuildFailure(slot);
      }
      cursor_.SetActiveIndex(kNoActiveIndex);
      progress.Report(slot, last);
    }
    progress.Finish();
    if (!force_) {
      // A rebuild that was needed makes the result false although it succeeded. A forced one
      // leaves the result as the other stages set it.
      result_ = false;
      cursor_.DoLogMessage("Invalid indexes fixed");
    }
  }

  void IndexRecord(int32_t Slot, const uint8_t* Record, std::vector<uint8_t>& Key) {
    const int32_t count = Table().GetIndexCount();
    for (int32_t index = 0; index <= count; ++index) {
      // Two passes keep the entry of a record whole. With unique indexes 0 and 2 and a duplicate
      // in 2, the violation is raised before the key for 0 is added, so DropRecord has no keys to
      // take back.
      if (!cursor_.IsIndexUnique(index)) continue;
      cursor_.SetActiveIndex(static_cast<uint8_t>(index));
      cursor_.BuildKey(Record, Key.data());
      if (cursor_.KeyExists(Key.data())) cursor_.RaiseKeyViolation();
    }
    for (int32_t index = 0; index <= count; ++index) {
      cursor_.SetActiveIndex(static_cast<uint8_t>(index));
      cursor_.BuildKey(Record, Key.data());
      cursor_.AddKey(Key.data(), Slot);
    }
    cursor_.SetActiveIndex(kNoActiveIndex);
    try {
      cursor_.RebuildRecordWords(Record);
    } catch (...) {
      Quietly([this] { cursor_.FreeAllBlobs(false); });
      throw;
    }
    cursor_.FreeAllBlobs(false);
  }

  // A record whose key a unique index holds already leaves the table. Its keys and words were
  // not added yet; its BLOBs and its slot are given back.
  void DropRecord(int32_t Slot, uint8_t* Record) {
    try {
      if (Table().HasBlobFields()) {
        // The BLOBs go first, while the record still refers to them: cleared, stamped, written and
        // then dropped from memory. Only after that is the slot given up.
        cursor_.ClearRecordBlobs(Record);
        cursor_.StampModifiedBlobs(Record);
        cursor_.WriteModifiedBlobs();
        cursor_.FreeAllBlobs(false);
      }
      cursor_.FreeRecordSlot(Slot);
      // The run's own count and the table's fall together, say both from 1000 to 999, so
      // CounterStage doesn't take the drop for a wrong total.
      --active_;
      Table().DecRecordCount();
    } catch (...) {
      Quietly([this] { cursor_.FreeAllBlobs(false); });
      RebuildFailure(Slot);
    }
  }

  void RebuildFailure(int32_t Slot) {
    // Reads the exception being handled, so this must be called from inside a catch block. The
    // first failure of the run is kept; later ones are only logged.
    if (!unexpected_) unexpected_ = std::current_exception();
    Fault("Unexpected error '" + FailureText(std::current_exception()) + "'" +
          " during rebuild of index keys for physical record # " + std::to_string(Slot) +
          ", continuing with repair");
  }

  void CounterStage() {
    const int32_t nextId = verifyOnly_ ? runningNextId_ : Table().GetLastRecordID();
    // Only a value that is too low is a fault, as it would hand out an ID already in use; one that
    // is too high just leaves a gap. With 40 in the header and 57 the highest found, 57 is stored.
    if (nextId < highestId_) {
      Fault("Invalid next available record ID of " + std::to_string(nextId) + Fixed());
      if (!verifyOnly_) Table().SetLastRecordID(highestId_);
    }
    const int32_t lastAutoInc = Table().GetLastAutoInc();
    // Compared the same way as the RecordID. The highest value starts at 0, so a table with no
    // auto-increment values, or only negative ones, can't fail here.
    if (lastAutoInc < highestAutoInc_) {
      Fault("Invalid next available auto-increment value of " + std::to_string(lastAutoInc) +
            Fixed());
      if (!verifyOnly_) Table().SetLastAutoInc(highestAutoInc_);
    }
    // The records that could not be read leave the number of records unknown.
    const int32_t count = Table().GetRecordCount();
    if (count != active_ && !unreadSlots_) {
      Fault("Invalid total record count of " + std::to_string(count) + Fixed());
      if (!verifyOnly_) Table().SetRecordCount(active_);
    }
  }

  void Write() {
    if (verifyOnly_) return;
    cursor_.SaveTextIndexParams();
    cursor_.FlushBuffers({.AlsoWhenExclusive = true,
                          .DataChanged = true,
                          .IndexChanged = true,
                          .BlobChanged = Table().HasBlobFields()});
  }

  TDataCursor& cursor_;
  bool verifyOnly_;
  bool restamp_;
  bool force_;
  bool result_ = true;
  // Covers all indexes and the full-text words with one flag. It goes from true to false and not
  // back during a run, and a false value leads RebuildStage to rebuild the whole index file.
  bool indexSound_ = true;
  // A slot of the record stage could not be handled.
  bool unreadSlots_ = false;
  // The first unexpected error met and gone past.
  std::exception_ptr unexpected_;
  std::unordered_set<int32_t> ids_;
  int32_t runningNextId_ = 0;
  int32_t highestId_ = 0;
  int32_t highestAutoInc_ = 0;
  // Live records counted by the record stage, less those dropped during the rebuild.
  int32_t active_ = 0;
};

// For a remote table the work is handed over after the local preconditions are checked. Locally
// RunRepair makes the same check itself, and the two handler flags have no part. The error it
// passes out is not raised here: it has been logged and has made the result false.
bool TDataCursor::RepairTable(bool VerifyOnly, bool Restamp, bool HasProgressHandler,
                              bool HasLogHandler, bool ForceIndexRebuild) {
  if (IsRemote()) {
    CheckRepairable(VerifyOnly);
    return RemoteRepairTable(VerifyOnly, Restamp, HasProgressHandler, HasLogHandler,
                             ForceIndexRebuild);
  }
  std::exception_ptr unexpected;
  return RunRepair(VerifyOnly, Restamp, ForceIndexRebuild, unexpected);
}

// The table must be closed, because the run opens it in its own way, and held exclusively. The
// rights to write are asked for only when something will be written, so a read-only table can
// still be verified.
void TDataCursor::CheckRepairable(bool VerifyOnly) {
  CommitBeforeRestructure();
  RequireClosed();
  RequireExclusive();
  if (!VerifyOnly) {
    RequireWritable();
    database_.CheckWritable(tableName_);
  }
}

// Surrounds the stages with the special open and the close. The repair flags affect how the table
// is opened, so each path out of here has to put them back, or the next ordinary open would be
// treated as a repair.
bool TDataCursor::RunRepair(bool VerifyOnly, bool Restamp, bool ForceIndexRebuild,
                            std::exception_ptr& Unexpected) {
  CheckRepairable(VerifyOnly);
  // A repair writes its mends in several flushes (the headers as the files open, the records and
  // indexes, the closing): a crash before its end undoes all of them.
  TJournalHold hold(VerifyOnly ? nullptr : database_.Journal(), tableName_);
  SetRepairOpen(true);
  rebuildHeaders_ = !VerifyOnly;
  bool result = false;
  try {
    // A journal that no recovery can read (damaged, foreign) blocks the tables it names until
    // each is repaired: not this one's repair.
    database_.SetRepairingTable(tableName_);
    // The exemption from blocking journals is meant for this open alone. It is withdrawn whether
    // the open succeeds or throws.
    try {
      OpenCursor();
    } catch (...) {
      database_.SetRepairingTable({});
      throw;
    }
    database_.SetRepairingTable({});
    rebuildHeaders_ = false;
    // A file whose opening for writing failed opens for reading only: nothing mended would be
    // written.
    if (!VerifyOnly) RequireWritable();
    TRepairRun run(*this, VerifyOnly, Restamp, ForceIndexRebuild);
    result = run.Run();
    Unexpected = run.Unexpected();
  } catch (...) {
    // Repeated here because an open that throws never reaches the line that clears it above.
    rebuildHeaders_ = false;
    // A verification leaves nothing of its own to write.
    if (VerifyOnly) textParamsChanged_ = false;
    // The exception that ended the run is the one the caller must see, so the close goes through
    // Quietly before it is thrown on.
    Quietly([this] { CloseCursor(); });
    SetRepairOpen(false);
    throw;
  }
  if (VerifyOnly) textParamsChanged_ = false;
  try {
    CloseCursor();
  } catch (...) {
    SetRepairOpen(false);
    throw;
  }
  SetRepairOpen(false);
  // Reached only when the run and the closing both went through. The paths that throw leave
  // without finishing the hold.
  hold.Finish();
  // Repaired, or found sound: such a journal no longer blocks the table (and goes once it blocks
  // none).
  if (!VerifyOnly || result) database_.ClearRefusedJournals(tableName_);
  return result;
}

// Each file checks its own header and definitions. An index file that was just re-created is
// passed over, as is a BLOB file that the table doesn't have or that isn't open; their entries
// keep their initial values.
TDataCursor::TFileSoundness TDataCursor::VerifyAndRepairFiles(bool VerifyOnly) {
  RequireOpen();
  TFileSoundness sound;
  sound.Data = table_->GetDataFile()->VerifyAndRepair(this, VerifyOnly);
  if (!table_->IndexRecreated()) {
    sound.Index = table_->GetIndexFile()->VerifyAndRepair(this, VerifyOnly);
  }
  if (table_->HasBlobFields() && table_->GetBlobFile()->Opened()) {
    sound.Blob = table_->GetBlobFile()->VerifyAndRepair(this, VerifyOnly);
  }
  return sound;
}

void TDataCursor::EmptyIndexFile() {
  RequireOpen();
  table_->EmptyIndexFile();
}

// Follows one BLOB from its first block to its last and returns whether it was sound as found. In
// a repair a chain with a bad start has Reference set to 0, while one that breaks later is cut at
// the last good block and keeps the data before it. A verification logs the same faults and
// changes neither blocks nor Reference.
bool TDataCursor::VerifyBlobChain(bool VerifyOnly, int32_t& Reference, bool Restamp,
                                  int32_t RecordNo, int32_t RecordStamp) {
  if (Reference == 0) return true;
  RequireOpen();
  TBlobFile& file = *table_->GetBlobFile();
  const int32_t last = file.LastUnit();
  const std::string suffix = std::to_string(RecordNo) + (VerifyOnly ? "" : kFixed);
  const auto fault = [&](const char* Text) { DoLogMessage(Text + suffix); };
  if (Reference < 1 || Reference > last) {
    fault("Invalid BLOB offset in BLOB file for physical record # ");
    if (!VerifyOnly) Reference = 0;
    return false;
  }
  TPinnedBlock current(*this, nullptr);
  try {
    current.Reset(FetchBlobBlock(Reference, 1, false));
  } catch (const EStoreEngineError& e) {
    if (e.ErrorCode() != STORE_MEMOCORRUPT) throw;
    // A block whose used length cannot be starts no chain.
    fault("Invalid BLOB offset in BLOB file for physical record # ");
    if (!VerifyOnly) Reference = 0;
    return false;
  }
  // The record's stamp is the authority. Without Restamp a differing first block belongs to
  // something else and the chain is refused; with it the block is accepted, and in a repair takes
  // the record's stamp.
  if (current->BlockHeader().BlobVersion != RecordStamp) {
    if (!Restamp) {
      fault("Invalid BLOB offset in BLOB file for physical record # ");
      if (!VerifyOnly) Reference = 0;
      return false;
    }
    if (!VerifyOnly) current->SetBlobVersion(RecordStamp);
  }
  if (!VerifyOnly) current->SetPriorBlock(0);
  const int32_t total = current->BlockHeader().BlobSize;
  if (total <= 0) {
    fault("BLOB size mismatch in BLOB file for physical record # ");
    if (!VerifyOnly) Reference = 0;
    return false;
  }
  const int32_t capacity = current->Capacity();
  // Indexed by block number, which starts at 1, hence one element more than there are blocks. It
  // lets the walk end on a chain that loops back.
  std::vector<bool> walked(static_cast<size_t>(last) + 1, false);
  walked[static_cast<size_t>(Reference)] = true;
  bool sound = true;
  int64_t bytes = 0;
  // Ends the chain at the block now held, which stays part of it. The size check after the loop
  // then adjusts the total to what is left.
  const auto cut = [&](const char* Text) {
    fault(Text);
    if (!VerifyOnly) current->SetNextBlock(0);
    sound = false;
  };
  while (current->BlockHeader().NextBlock != 0) {
    // A block with a successor must be full, up to what remains of the total. With capacity 500
    // and total 1200 the first two blocks must hold 500 each. The last block isn't checked here;
    // its 200 are covered by the sum after the loop.
    const int64_t expected = std::min<int64_t>(capacity, int64_t{total} - bytes);
    if (current->BlockHeader().DataLength != expected) {
      cut("Invalid block size in BLOB file for physical record # ");
      break;
    }
    const int32_t next = current->BlockHeader().NextBlock;
    if (next < 1 || next > last) {
      cut("Invalid intra-block pointer in BLOB file for physical record # ");
      break;
    }
    if (walked[static_cast<size_t>(next)]) {
      cut("Recursive intra-block pointer in BLOB file for physical record # ");
      break;
    }
    TPinnedBlock following(*this, nullptr);
    try {
      following.Reset(FetchBlobBlock(next, 1, false));
    } catch (const EStoreEngineError& e) {
      if (e.ErrorCode() != STORE_MEMOCORRUPT) throw;
      cut("Invalid block size in BLOB file for physical record # ");
      break;
    }
    if (following->BlockHeader().BlobVersion != RecordStamp) {
      if (!Restamp) {
        following.Release();
        cut("Invalid intra-block pointer in BLOB file for physical record # ");
        break;
      }
      if (!VerifyOnly) following->SetBlobVersion(RecordStamp);
    }
    // The backward links are not compared but simply written anew from the walk, so they agree
    // with the forward links afterwards.
    if (!VerifyOnly) following->SetPriorBlock(current->UnitNumber());
    walked[static_cast<size_t>(next)] = true;
    bytes += current->BlockHeader().DataLength;
    // The hold passes from one block to the next: Take empties the inner holder so that its
    // destructor doesn't release the block, and Reset lets go of the previous one.
    current.Reset(following.Take());
  }
  const int64_t sum = bytes + current->BlockHeader().DataLength;
  // Given back before the first block is fetched again below, which in a chain of one block is
  // this very block.
  current.Release();
  if (sum != total) {
    fault("BLOB size mismatch in BLOB file for physical record # ");
    if (!VerifyOnly) {
      TPinnedBlock first(*this, FetchBlobBlock(Reference, 1, false));
      // The stored size becomes the number of bytes still chained. If a total of 1200 was cut
      // after two blocks of 500, it is set to 1000. The sum is kept in 64 bits and limited to what
      // the header field can hold.
      first->SetBlobSize(static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)));
    }
    sound = false;
  }
  return sound;
}

}  // namespace tablestore
