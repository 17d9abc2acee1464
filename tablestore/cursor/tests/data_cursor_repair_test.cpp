// Verification and repair of a whole table: a sound table's two log lines, faults put into the
// files (RecordIDs, deleted slots, checksums, BLOB chains, unique keys, counters) with the lines
// verification and repair write for each, and a sound table after every repair; stepped
// progress, a forced rebuild and the entry checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/testing/file_bytes.h"
#include "tablestore/cursor/tests/record_test_support.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/file_test_support.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace data_cursor_repair_test {
namespace {

using testing_support::AppendNote;
using testing_support::ErrorCodeOf;
using testing_support::kNoteAmount;
using testing_support::kNoteId;
using testing_support::kNoteName;
using testing_support::kNotePicture;
using testing_support::kNoteText;
using testing_support::Note;
using testing_support::NotesTable;

// Run holds the clock at this moment, so the started and completed lines of a run carry one known
// time text that a test can compare whole.
const TDateTime kMoment = EncodeDate(2024, 5, 6) + EncodeTime(7, 8, 9, 0);

// What one run wrote.
struct TRunLog {
  // What RepairTable returned. It is false whenever the run found a fault, so a repair that mended
  // everything still leaves it false; only a run over a sound table gives true.
  bool Result = false;
  std::vector<std::string> Lines;
  // The step text and percentage of each progress call, in call order, so the last entry of a
  // stage is where that stage ended.
  std::vector<std::pair<std::string, int32_t>> Steps;
};

// Changes the stored image of a slot; with Rehash its RecordHash fits the new body.
void ChangeSlot(TDataCursor& Cursor, int32_t Slot,
                const std::function<void(TDataCursor&, uint8_t*)>& Edit, bool Rehash = false) {
  TDataFile& file = *Cursor.Table()->GetDataFile();
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, Slot, false, kReadAheadNone, buffer);
  // The edit works on a copy of the slot, which is then copied back over the buffer at the same
  // size. An edit may therefore change bytes but must stay within the slot's DataSize bytes.
  std::vector<uint8_t> image(buffer->Data(), buffer->Data() + buffer->DataSize());
  Edit(Cursor, image.data());
  // The hash is taken after the edit, so the slot passes the checksum test and only the fault in
  // its values is left to find. Without Rehash the old hash stays, which is what the checksum case
  // needs.
  if (Rehash) TDataCursor::SetRecordHash(image.data(), Cursor.ComputeRecordHash(image.data()));
  std::memcpy(buffer->Data(), image.data(), image.size());
  // The mark makes the later flush in Change write the buffer to the file; without it the edit
  // would stay in the cache and the next run would see a sound table.
  buffer->SetModified(true);
  file.ReleaseBuffer(buffer);
}

// Reads the number of a BLOB field's first block, a little-endian 32-bit value one byte behind the
// field's offset. The damage cases write their false references and ids at the same distance.
int32_t FieldReference(TDataCursor& Cursor, int32_t Field, const uint8_t* Record) {
  return ReadLE<int32_t>(Record + Cursor.GetFieldDefAt(Field).Offset() + 1);
}

// Works as ChangeSlot does, but on a block of the BLOB file and directly in the buffer, without a
// copy. N is a block number as FieldReference returns it.
void ChangeBlock(TDataCursor& Cursor, int32_t N, const std::function<void(TBlock&)>& Edit) {
  TBlobFile& file = *Cursor.Table()->GetBlobFile();
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, N, false, kReadAheadNone, buffer);
  Edit(*static_cast<TBlock*>(buffer));
  buffer->SetModified(true);
  file.ReleaseBuffer(buffer);
}

// The notes table with four notes, the fourth deleted (its slot keeps nothing of its BLOBs).
class RepairTest : public ::testing::Test {
 public:
  // The pictures have 300, 600, 900 and 1200 bytes of the letters b, c, d and e, and each memo has
  // more than 700 characters, so a memo never fits one 512-byte block. The notes get no id of
  // their own; the tests find the ids 1 to 3 in the three that stay.
  RepairTest() {
    TDataCursor& cursor = table_.Open(true);
    for (int32_t i = 1; i <= 4; ++i) {
      AppendNote(cursor, {std::nullopt, "Name " + std::to_string(i), i * 1.5,
                          "memo words of note " + std::to_string(i) + std::string(700, 'x'),
                          std::string(static_cast<size_t>(300 * i), static_cast<char>('a' + i))});
    }
    // The cursor still stands on the note appended last, so CurrentRecord is the fourth. Its slot
    // stays in the file as physical record 4, which the deleted-slot case damages.
    cursor.DeleteRecord(std::span<const uint8_t>(cursor.CurrentRecord(),
                                                 static_cast<size_t>(cursor.GetRecordSize())),
                        false);
    cursor.CloseCursor();
  }

  // A closed exclusive cursor on the notes table.
  TDataCursor& Closed() {
    auto* cursor = new TDataCursor(table_.Database());
    cursor->SetTableName("Notes");
    // RepairTable refuses a shared cursor with STORE_NEEDEXCLACCESS, so the setting has to be made
    // before the call.
    cursor->SetExclusive(true);
    return *cursor;
  }

  // Runs one verification or repair at the fixed time and collects what it reports. An error
  // raised by RepairTable passes through to the caller, which is how the refusal tests read its
  // code with ErrorCodeOf; no log is returned then.
  TRunLog Run(bool VerifyOnly, bool Force = false, bool Restamp = false) {
    TScopedClock clock(kMoment);
    TDataCursor& cursor = Closed();
    TRunLog log;
    // Both handlers write into the local log by reference, so they serve only for the RepairTable
    // call below and must not be called once Run has returned.
    cursor.SetLogHandler(nullptr, [&](TObject*, TDataCursor&, const std::string& Text) {
      log.Lines.push_back(Text);
    });
    cursor.SetSteppedProgressHandler(
        nullptr, [&](TObject*, TDataCursor&, const std::string& Step, int32_t Percent) {
          log.Steps.emplace_back(Step, Percent);
        });
    // The order differs from Run's own: RepairTable takes the restamp flag second and the force
    // flag last, while Run takes Force before Restamp. A swap would compile without a word, as all
    // are bool.
    log.Result = cursor.RepairTable(VerifyOnly, Restamp, false, false, Force);
    // RepairTable opens and closes the table itself. A cursor left open would hold the table
    // exclusively and block the next helper.
    EXPECT_FALSE(cursor.IsOpen());
    return log;
  }

  // The fault lines of a run: every line but the first and the last.
  static std::vector<std::string> Faults(const TRunLog& Log) {
    // With fewer than two lines the range below would run backwards. The two lines of a sound run
    // give an empty range, hence no faults.
    if (Log.Lines.size() < 2) return {};
    return {Log.Lines.begin() + 1, Log.Lines.end() - 1};
  }

  // Changes the table through an exclusive cursor's cache and writes it.
  void Change(const std::function<void(TDataCursor&)>& Action) {
    // The action gets an open exclusive cursor and changes only cached buffers or header values.
    // The cursor is closed again before the function returns, so a Run can follow at once.
    TDataCursor& cursor = table_.Open(true);
    Action(cursor);
    // The flush names data, index and BLOB changes alike, because the actions passed in differ in
    // which file they touch.
    cursor.FlushBuffers({.AlsoWhenExclusive = true,
                         .DataChanged = true,
                         .IndexChanged = true,
                         .BlobChanged = true});
    cursor.CloseCursor();
  }

  // The first block of a BLOB field of a slot.
  int32_t FirstBlock(int32_t Slot, int32_t Field) {
    // Reads through ChangeSlot with an edit that changes nothing, so the slot is written back with
    // the bytes it had. It opens a cursor of its own, so a case has to call it before Change and
    // not inside the action.
    int32_t first = 0;
    TDataCursor& cursor = table_.Open(true);
    ChangeSlot(cursor, Slot,
               [&](TDataCursor& C, uint8_t* Image) { first = FieldReference(C, Field, Image); });
    cursor.CloseCursor();
    return first;
  }

  // The keys of each index: the primary, the secondary ones, the full-text one.
  std::vector<int32_t> IndexKeys() {
    TDataCursor& cursor = table_.Open(false);
    std::vector<int32_t> keys;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    std::vector<int32_t> slots;
    // The upper bound is included because slot 0 is the primary index and GetIndexCount counts the
    // secondary ones. With two secondary indexes the slots are 0, 1, 2 and then the full-text
    // slot, which gives four counts.
    for (int32_t slot = 0; slot <= cursor.GetIndexCount(); ++slot) slots.push_back(slot);
    slots.push_back(kTextIndexSlot);
    for (const int32_t slot : slots) {
      cursor.SetIndexNumber(static_cast<uint8_t>(slot));
      // Each index is walked from its own beginning; a walk that started where the last one ended
      // would count too few keys.
      cursor.SetToBegin();
      int32_t count = 0;
      while (cursor.GetNextRecord(record) == 0) ++count;
      keys.push_back(count);
    }
    cursor.CloseCursor();
    return keys;
  }

  // The notes the table holds, in physical order, and the record count it states.
  std::vector<Note> Notes(int32_t* Count = nullptr) {
    TDataCursor& cursor = table_.Open(false);
    // Without an active index the walk follows the slots, so the notes come in the order they were
    // appended, and position i in the result is the note of physical record i + 1.
    cursor.SetIndexNumber(kNoActiveIndex);
    std::vector<Note> notes;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0)
      notes.push_back(testing_support::NoteOf(cursor, record.data()));
    // The stated count is read from the table and not from the walk, so a caller can hold one
    // against the other; a repair that leaves the count wrong shows up here.
    if (Count != nullptr) *Count = cursor.GetTableRecordCount();
    cursor.CloseCursor();
    return notes;
  }

  // The helpers share this table and nothing else. Each opens its own cursor and closes it before
  // it returns, as an exclusive open needs the table to itself.
  NotesTable table_;
};

TEST_F(RepairTest, ASoundTableLogsTheStartedAndCompletedLinesOnly) {
  const std::string at = DateTimeToStr(kMoment);
  for (const bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly);
    const TRunLog log = Run(verifyOnly);
    EXPECT_TRUE(log.Result);
    const std::string verb = verifyOnly ? "Verification" : "Repair";
    EXPECT_EQ(log.Lines, (std::vector<std::string>{verb + " of table Notes started at " + at,
                                                   verb + " of table Notes completed at " + at}));
    // Each stage ends at 100.
    const std::string doing = verifyOnly ? "Verifying " : "Repairing ";
    for (const std::string stage : {"headers", "record, index, and BLOB data", "index data"}) {
      SCOPED_TRACE(stage);
      // The start value of -1 makes a stage that never reported fail the check below, just as one
      // that stopped short of 100 does.
      int32_t last = -1;
      for (const auto& [step, percent] : log.Steps) {
        if (step == doing + stage) last = percent;
      }
      EXPECT_EQ(last, 100);
    }
  }
  // The deleted fourth note is not among them, before the runs or after.
  EXPECT_EQ(Notes().size(), 3U);
}

TEST_F(RepairTest, AForcedRebuildOfASoundTableRebuildsEveryIndexAndFindsNoFault) {
  // The table is sound, so without Force the repair would have no reason to rebuild. The log still
  // has its two lines only: a forced rebuild counts as no fault.
  const TRunLog log = Run(false, true);
  EXPECT_TRUE(log.Result);
  EXPECT_EQ(log.Lines.size(), 2U);
  // The rebuild of the indexes comes as the last step of the run.
  EXPECT_EQ(log.Steps.back(), (std::pair<std::string, int32_t>("Rebuilding indexes", 100)));
  EXPECT_TRUE(Run(true).Result);
  TDataCursor& cursor = table_.Open(false);
  // Walking ByName shows that the rebuilt secondary index holds all three keys in name order,
  // which the verification's result alone does not spell out.
  cursor.SetIndexName("ByName");
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<std::string> names;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    names.push_back(testing_support::NoteOf(cursor, record.data()).Name.value_or(""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Name 1", "Name 2", "Name 3"}));
}

// A fault put into the table, the fault lines verification writes and those repair writes; after
// the repair the table verifies sound and holds the notes expected.
struct RepairCase {
  // Shown through SCOPED_TRACE when a check fails, since the test itself is named by its number
  // only.
  const char* Name;
  // Damages the table through the fixture's helpers and must leave it closed, because verification
  // follows directly.
  std::function<void(RepairTest&)> Damage;
  // The fault lines in the order they are logged; the comparison is exact, so a line more, a line
  // less or another order fails.
  std::vector<std::string> Verified;
  std::vector<std::string> Repaired;
  // Notes left after the repair, which the test compares with both the walked records and the
  // stated count. Three is the full number; a case that ends in a deletion has two.
  size_t NotesAfter;
};

// The parameter is a position in Cases() and not a case, so adding a case in the middle renumbers
// the tests behind it.
class RepairCases : public RepairTest, public ::testing::WithParamInterface<int> {};

// Declared ahead because the test body uses the list that is defined below it.
const std::vector<RepairCase>& Cases();

TEST_P(RepairCases, VerificationReportsRepairMendsAndTheTableIsSoundAfterwards) {
  const RepairCase& c = Cases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.Name);
  c.Damage(*this);
  const TRunLog verified = Run(true);
  // The four runs depend on their order: verification twice over the same damage, then the repair,
  // then a verification that must find nothing. The damage is not put in again between them.
  EXPECT_FALSE(verified.Result);
  EXPECT_EQ(Faults(verified), c.Verified);
  // Verification writes nothing: it finds the same again.
  EXPECT_EQ(Faults(Run(true)), c.Verified);
  const TRunLog repaired = Run(false);
  // False although each fault was mended: the result tells that faults were met. Soundness is
  // shown by the next verification.
  EXPECT_FALSE(repaired.Result);
  EXPECT_EQ(Faults(repaired), c.Repaired);
  const TRunLog after = Run(true);
  EXPECT_TRUE(after.Result);
  // When the log is longer than its two lines, the message gives the first fault line that is
  // left.
  EXPECT_EQ(after.Lines.size(), 2U) << (after.Lines.size() > 2 ? after.Lines[1] : "");
  int32_t count = 0;
  EXPECT_EQ(Notes(&count).size(), c.NotesAfter);
  EXPECT_EQ(count, static_cast<int32_t>(c.NotesAfter));
}

// The list is built at the first call and then kept, so the references the tests take stay valid.
// The instantiation below needs its size while the tests are being registered.
const std::vector<RepairCase>& Cases() {
  static const std::vector<RepairCase> cases = {
      {"a RecordID met twice",
       [](RepairTest& T) {
         // Slot 2 takes the RecordID 1 that slot 1 already has. No rehash is needed, as the lines
         // expected name no checksum fault; the index keys no longer fit the record, which gives
         // the second line.
         T.Change([](TDataCursor& C) {
           ChangeSlot(C, 2,
                      [](TDataCursor&, uint8_t* Image) { TDataCursor::SetRecordID(Image, 1); });
         });
       },
       {"Logical record ID 1 for physical record # 2 is invalid",
        "Indexes do not match record data and are invalid"},
       {"Logical record ID 1 for physical record # 2 is invalid, error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes",
        "Invalid indexes fixed"},
       3},
      {"a deleted slot that keeps a BLOB reference",
       [](RepairTest& T) {
         // Slot 4 is the deleted note, so it has no index keys and no index line is expected, only
         // the one about its reference.
         T.Change([](TDataCursor& C) {
           ChangeSlot(C, 4, [](TDataCursor& Cursor, uint8_t* Image) {
             const FieldDescriptor& field = Cursor.GetFieldDefAt(kNotePicture);
             WriteLE<int32_t>(Image + field.Offset() + 1, 1);
           });
         });
       },
       {"Invalid BLOB offset into BLOB file for physical record # 4"},
       {"Invalid BLOB offset into BLOB file for physical record # 4, error fixed"},
       3},
      {"a record count that is not the records'",
       [](RepairTest& T) { T.Change([](TDataCursor& C) { C.Table()->SetRecordCount(7); }); },
       {"Invalid total record count of 7"},
       {"Invalid total record count of 7, error fixed"},
       3},
      {"a last RecordID below the highest",
       [](RepairTest& T) { T.Change([](TDataCursor& C) { C.SetLastRecordID(2); }); },
       {"Invalid next available record ID of 2"},
       {"Invalid next available record ID of 2, error fixed"},
       3},
      {"a last AutoInc value below the highest",
       [](RepairTest& T) { T.Change([](TDataCursor& C) { C.SetLastAutoIncValue(1); }); },
       {"Invalid next available auto-increment value of 1"},
       {"Invalid next available auto-increment value of 1, error fixed"},
       3},
      {"a body that is not its checksum's",
       [](RepairTest& T) {
         T.Change([](TDataCursor& C) {
           ChangeSlot(C, 3, [](TDataCursor& Cursor, uint8_t* Image) {
             // Flips one bit inside the stored amount and leaves the hash alone. The test asks
             // afterwards for a sound table and three notes, not for the old amount.
             Image[Cursor.GetFieldDefAt(kNoteAmount).Offset() + 2] ^= 0x40;
           });
         });
       },
       {"Checksum for logical record # 3 (logical record ID of 3) is invalid and the data is most "
        "likely corrupted"},
       {"Checksum for logical record # 3 (logical record ID of 3) is invalid and the data is most "
        "likely corrupted, error fixed"},
       3},
      {"two records of one key in a unique index",
       [](RepairTest& T) {
         // Slot 2 gets the id 1 of slot 1, and the rehash keeps the checksum line out of the log.
         // The rebuild meets slot 1 first, so slot 2 is the one whose key is refused and whose
         // record is deleted, leaving two notes.
         T.Change([](TDataCursor& C) {
           ChangeSlot(
               C, 2,
               [](TDataCursor& Cursor, uint8_t* Image) {
                 WriteLE<int32_t>(Image + Cursor.GetFieldDefAt(kNoteId).Offset() + 1, 1);
               },
               true);
         });
       },
       {"Indexes do not match record data and are invalid"},
       {"Indexes do not match record data and are invalid, starting to fix indexes",
        "Error rebuilding index keys for physical record # 2, error fixed but physical record "
        "deleted",
        "Invalid indexes fixed"},
       2},
      {"a BLOB whose total is not its blocks'",
       [](RepairTest& T) {
         // The block number is fetched first and captured by value, since FirstBlock needs the
         // table closed.
         const int32_t first = T.FirstBlock(1, kNotePicture);
         T.Change([first](TDataCursor& C) {
           // Only the stated total changes, by 5; the blocks and their links stay as they were, so
           // the size line is the only one.
           ChangeBlock(C, first, [](TBlock& B) { B.SetBlobSize(B.GetBlobSize() - 5); });
         });
       },
       {"BLOB size mismatch in BLOB file for physical record # 1"},
       {"BLOB size mismatch in BLOB file for physical record # 1, error fixed"},
       3},
      {"a BLOB chain that runs into itself",
       [](RepairTest& T) {
         // The third note's picture has 900 bytes, more than a 512-byte block can hold. With the
         // first block pointing at itself the others are out of reach, so the chain also falls
         // short of its total and a second line follows the recursion line.
         const int32_t first = T.FirstBlock(3, kNotePicture);
         T.Change([first](TDataCursor& C) {
           ChangeBlock(C, first, [first](TBlock& B) { B.SetNextBlock(first); });
         });
       },
       {"Recursive intra-block pointer in BLOB file for physical record # 3",
        "BLOB size mismatch in BLOB file for physical record # 3"},
       {"Recursive intra-block pointer in BLOB file for physical record # 3, error fixed",
        "BLOB size mismatch in BLOB file for physical record # 3, error fixed"},
       3},
      {"a BLOB block of another stamp",
       [](RepairTest& T) {
         // The block's version no longer fits the one its record expects. The same damage is used
         // by the restamping test, where it is mended without a fault.
         const int32_t first = T.FirstBlock(2, kNotePicture);
         T.Change([first](TDataCursor& C) {
           ChangeBlock(C, first, [](TBlock& B) { B.SetBlobVersion(B.GetBlobVersion() + 1000); });
         });
       },
       {"Invalid BLOB offset in BLOB file for physical record # 2"},
       {"Invalid BLOB offset in BLOB file for physical record # 2, error fixed"},
       3},
  };
  return cases;
}

// Range leaves out its end, so the parameters run from 0 to the size less one, each a valid
// position in Cases().
INSTANTIATE_TEST_SUITE_P(Faults, RepairCases,
                         ::testing::Range(0, static_cast<int>(Cases().size())));

// A header that opening refuses, put into one of the closed table's files: opening and verifying
// raise the error; a repair makes the header anew, writes the lines expected, and afterwards the
// table verifies sound and holds its notes, with the BLOBs whose blocks remain and the secondary
// indexes whose definitions remain.
struct HeaderRepairCase {
  const char* Name;
  // Joined to the table name, so ".idx" damages Notes.idx and ".blb" damages Notes.blb.
  const char* Extension;
  // Changes the file's bytes; the fixture gives the first block of the third note's memo.
  std::function<void(std::string& Bytes, int32_t ThirdMemoBlock)> Damage;
  // The code expected from opening and from verification alike, as verification has to open the
  // table too.
  uint16_t OpenError;
  // The fault lines of the repair, from the whole blocks the damaged BLOB file holds.
  std::function<std::vector<std::string>(int32_t Blocks)> Repaired;
  // Decides whether two secondary indexes or none are expected after the repair.
  bool SecondaryIndexesKept;
  // The notes (physical order) whose BLOBs are kept.
  std::vector<bool> BlobsKept;
};

class HeaderRepairCases : public RepairTest, public ::testing::WithParamInterface<int> {};

const std::vector<HeaderRepairCase>& HeaderCases();

TEST_P(HeaderRepairCases, OpenAndVerifyRefuseTheHeaderAndRepairMakesItAnew) {
  const HeaderRepairCase& c = HeaderCases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(c.Name);
  // The notes and the memo's block number are read while the table is sound, because it cannot be
  // opened once the header is damaged.
  const std::vector<Note> before = Notes();
  const int32_t thirdMemo = FirstBlock(3, kNoteText);
  const std::string path = table_.Path(std::string("Notes") + c.Extension);
  std::string bytes = ::testing_support::ReadFileBytes(path);
  c.Damage(bytes, thirdMemo);
  ::testing_support::WriteFileBytes(path, bytes);
  // Read after the damage, so a case on the BLOB file counts the blocks that are left, and a case
  // on the index file counts them all.
  const std::string blobBytes = ::testing_support::ReadFileBytes(table_.Path("Notes.blb"));
  // The header takes 512 bytes and each block another 512; a part of a block is dropped by the
  // division. A file of 0 bytes would give -512 / 512 = -1, which max raises to 0.
  const auto blocks = static_cast<int32_t>(
      std::max<int64_t>((static_cast<int64_t>(blobBytes.size()) - 512) / 512, 0));

  EXPECT_EQ(ErrorCodeOf([&] { table_.Open(false); }), c.OpenError);
  EXPECT_EQ(ErrorCodeOf([&] { Run(true); }), c.OpenError);
  EXPECT_EQ(::testing_support::ReadFileBytes(path), bytes) << "verification writes nothing";

  const TRunLog repaired = Run(false);
  EXPECT_FALSE(repaired.Result);
  EXPECT_EQ(Faults(repaired), c.Repaired(blocks));
  const TRunLog after = Run(true);
  EXPECT_TRUE(after.Result);
  EXPECT_EQ(after.Lines.size(), 2U) << (after.Lines.size() > 2 ? after.Lines[1] : "");

  std::vector<Note> expected = before;
  // A note whose BLOBs are lost keeps its record and its other fields; only the memo and the
  // picture are expected empty.
  for (size_t i = 0; i < expected.size(); ++i) {
    if (c.BlobsKept.at(i)) continue;
    expected[i].Text.clear();
    expected[i].Picture.clear();
  }
  EXPECT_EQ(Notes(), expected);
  // The counts are taken before a forced rebuild and compared after it, so an index that the
  // repair left with missing or surplus keys is found even if verification had passed it.
  const std::vector<int32_t> keys = IndexKeys();
  EXPECT_TRUE(Run(false, true).Result);
  EXPECT_EQ(IndexKeys(), keys) << "the repaired indexes are those a rebuild makes";
  TDataCursor& cursor = table_.Open(false);
  EXPECT_EQ(cursor.GetIndexCount(), c.SecondaryIndexesKept ? 2 : 0);
  if (c.SecondaryIndexesKept) {
    cursor.SetIndexName("ById");
    // From behind the last entry the prior record is the highest id, which is 3. This shows that
    // the kept definition of ById still orders its keys by id.
    cursor.SetToEnd();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    ASSERT_EQ(cursor.GetPriorRecord(record), 0);
    EXPECT_EQ(testing_support::NoteOf(cursor, record.data()).Id, 3);
  }
  cursor.CloseCursor();
}

// Every BLOB of the three notes lost: the two fields of each, then the full-text index that
// held their words.
std::vector<std::string> AllBlobsLost() {
  // Three notes with two fields and two lines each make 12 lines, slot by slot and field by field
  // as the repair logs them. The memo field is named Notes like the table. The lines about the
  // indexes are added by the caller.
  std::vector<std::string> lines;
  for (const char* slot : {"1", "2", "3"}) {
    for (const char* field : {"Notes", "Picture"}) {
      lines.push_back(std::string("Invalid BLOB offset into BLOB file for physical record # ") +
                      slot + ", error fixed");
      lines.push_back(std::string("BLOB of field ") + field + " lost for physical record # " +
                      slot);
    }
  }
  return lines;
}

std::vector<std::string> JoinLines(std::initializer_list<std::vector<std::string>> Parts) {
  std::vector<std::string> lines;
  for (const std::vector<std::string>& part : Parts)
    lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

const std::vector<HeaderRepairCase>& HeaderCases() {
  // Shortens the file to Length bytes. The length has to be below the file's size, since resize
  // would otherwise fill it up with zeros.
  const auto cut = [](size_t Length) {
    return [Length](std::string& Bytes, int32_t) { Bytes.resize(Length); };
  };
  // Overwrites bytes in place, so the length of the file and all behind the value stay. Value is a
  // std::string because its size counts, also when it consists of zero bytes.
  const auto set = [](size_t Offset, std::string Value) {
    return [Offset, Value](std::string& Bytes, int32_t) {
      Bytes.replace(Offset, Value.size(), Value);
    };
  };
  const std::vector<std::string> rebuilt = {
      "Indexes do not match record data and are invalid, starting to fix indexes",
      "Invalid indexes fixed"};
  const std::vector<std::string> kept = {
      "Invalid or unreadable index file header, error fixed and index file rebuilt from its "
      "index definitions"};
  const std::vector<std::string> lost = {
      "Invalid or unreadable index file header and index definitions, error fixed and index file "
      "re-created with the default indexes, secondary indexes lost"};
  const auto blobHeader = [](int32_t Blocks) {
    return std::vector<std::string>{
        "Invalid or unreadable BLOB file header, error fixed and header rebuilt from the " +
        std::to_string(Blocks) + " remaining BLOB blocks"};
  };
  // One flag picks both the log line and the number of indexes expected, so the two cannot
  // disagree. The BLOB file is untouched in these cases, so all BLOBs are kept.
  const auto indexCase = [&](const char* Name, std::function<void(std::string&, int32_t)> Damage,
                             uint16_t Error, bool Kept) {
    // The inner lambda captures by value because the case lives in a static list, long after the
    // line lists it uses have left their scope.
    return HeaderRepairCase{Name,
                            ".idx",
                            std::move(Damage),
                            Error,
                            [=](int32_t) {
                              return JoinLines({Kept ? kept : lost, rebuilt});
                            },
                            Kept,
                            {true, true, true}};
  };
  // The BLOB file damaged: the secondary indexes stay.
  const auto blobCase =
      [](const char* Name, std::function<void(std::string&, int32_t)> Damage, uint16_t Error,
         std::function<std::vector<std::string>(int32_t)> Repaired, std::vector<bool> Kept) {
        return HeaderRepairCase{Name, ".blb",         std::move(Damage), Error, std::move(Repaired),
                                true, std::move(Kept)};
      };
  // Serves the BLOB files cut at 0, 100 and 511 bytes: all are shorter than the header, so no
  // block remains. The lost words change the full-text index, hence the rebuild lines at the end.
  const auto allLost = [=](int32_t) { return JoinLines({blobHeader(0), AllBlobsLost(), rebuilt}); };
  // In the index cases the definitions behind the header decide: a cut anywhere up to their end
  // loses the secondary indexes, while a header overwritten in place leaves them to be read, so
  // the indexes are kept. Damage to one definition loses them as well.
  static const std::vector<HeaderRepairCase> cases = {
      indexCase("an index file cut at 0 bytes", cut(0), STORE_HEADERCORRUPT, false),
      indexCase("an index file cut inside its change counter", cut(3), STORE_HEADERCORRUPT, false),
      indexCase("an index file cut behind its version", cut(9), STORE_HEADERCORRUPT, false),
      indexCase("an index file cut inside its root pages", cut(100), STORE_HEADERCORRUPT, false),
      indexCase("an index file cut before its last header byte", cut(511), STORE_HEADERCORRUPT,
                false),
      indexCase("an index file cut inside its definitions", cut(1000), STORE_HEADERCORRUPT, false),
      indexCase("an index file cut before the end of its definitions", cut(25087),
                STORE_HEADERCORRUPT, false),
      indexCase("an index header of zeros", set(0, std::string(512, '\0')), STORE_OLDVERSION, true),
      indexCase("an index header of an older version", set(8, "\x05"), STORE_OLDVERSION, true),
      indexCase("an index header of a foreign signature", set(9, std::string(16, 'Z')),
                STORE_BADSIGNATURE, true),
      indexCase("an index header counting 200 secondary indexes", set(33, "\xC8"),
                STORE_HEADERCORRUPT, true),
      indexCase(
          "an index header of zeros over a damaged definition",
          [](std::string& Bytes, int32_t) {
            Bytes.replace(0, 512, std::string(512, '\0'));
            // The first secondary index's name starts with a digit.
            Bytes[512 + 768 + 1] = '9';
          },
          STORE_OLDVERSION, false),
      blobCase("a BLOB file cut at 0 bytes", cut(0), STORE_HEADERCORRUPT, allLost,
               {false, false, false}),
      blobCase("a BLOB file cut inside its header", cut(100), STORE_HEADERCORRUPT, allLost,
               {false, false, false}),
      blobCase("a BLOB file cut before its last header byte", cut(511), STORE_HEADERCORRUPT,
               allLost, {false, false, false}),
      blobCase("a BLOB header of zeros", set(0, std::string(512, '\0')), STORE_OLDVERSION,
               blobHeader, {true, true, true}),
      blobCase(
          "a BLOB header of zeros over blocks cut inside the third note's memo",
          [](std::string& Bytes, int32_t ThirdMemo) {
            Bytes.replace(0, 512, std::string(512, '\0'));
            // Blocks are numbered from 1, so block N starts at 512 + (N - 1) * 512. Were the
            // memo's first block 7, the file would end at 512 + 3072 + 100 = 3684 bytes, which
            // leaves 6 whole blocks and the 100 odd bytes that the alignment line reports.
            Bytes.resize(512 + static_cast<size_t>(ThirdMemo - 1) * 512 + 100);
          },
          STORE_OLDVERSION,
          [=](int32_t Blocks) {
            // The first two notes were written before the cut and keep their BLOBs; the third
            // loses both, as its picture lies behind its memo.
            return JoinLines(
                {blobHeader(Blocks),
                 {"BLOB blocks not aligned on even block size boundaries, error fixed",
                  "Invalid BLOB offset into BLOB file for physical record # 3, error fixed",
                  "BLOB of field Notes lost for physical record # 3",
                  "Invalid BLOB offset into BLOB file for physical record # 3, error fixed",
                  "BLOB of field Picture lost for physical record # 3"},
                 rebuilt});
          },
          {true, true, false}),
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderRepairCases,
                         ::testing::Range(0, static_cast<int>(HeaderCases().size())));

// Unlike the index and BLOB files, the data file gets no new header from a repair: all three ways
// in raise the same error and no file is changed.
TEST_F(RepairTest, ADataFileHeaderCutShortIsRefusedByOpenVerifyAndRepairAlike) {
  const std::string path = table_.Path("Notes.dat");
  const std::string sound = ::testing_support::ReadFileBytes(path);
  const std::string index = ::testing_support::ReadFileBytes(table_.Path("Notes.idx"));
  const std::string blob = ::testing_support::ReadFileBytes(table_.Path("Notes.blb"));
  // Each round cuts the sound bytes anew. The length of 1000 goes beyond the first 512 bytes and
  // is still refused as a corrupt header.
  for (const size_t length : {size_t{0}, size_t{8}, size_t{100}, size_t{511}, size_t{1000}}) {
    SCOPED_TRACE(length);
    ::testing_support::WriteFileBytes(path, sound.substr(0, length));
    EXPECT_EQ(ErrorCodeOf([&] { table_.Open(false); }), STORE_HEADERCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { Run(true); }), STORE_HEADERCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { Run(false); }), STORE_HEADERCORRUPT);
    EXPECT_EQ(::testing_support::ReadFileBytes(path), sound.substr(0, length));
    EXPECT_EQ(::testing_support::ReadFileBytes(table_.Path("Notes.idx")), index);
    EXPECT_EQ(::testing_support::ReadFileBytes(table_.Path("Notes.blb")), blob);
  }
}

TEST_F(RepairTest, RestampingGivesBlocksTheRecordsStampInsteadOfAFault) {
  const int32_t first = FirstBlock(2, kNotePicture);
  Change([first](TDataCursor& C) {
    ChangeBlock(C, first, [](TBlock& B) { B.SetBlobVersion(B.GetBlobVersion() + 1000); });
  });
  // The third argument is Restamp; Force stays false.
  const TRunLog restamped = Run(false, false, true);
  // True with two lines: giving the block the record's stamp is not counted as a fault, where a
  // plain repair would report the BLOB offset.
  EXPECT_TRUE(restamped.Result);
  EXPECT_EQ(restamped.Lines.size(), 2U);
  EXPECT_TRUE(Run(true).Result);
  // The second note's picture, 300 * 2 bytes of 'a' + 2, came through whole.
  EXPECT_EQ(Notes().at(1).Picture, std::string(600, 'c'));
}

TEST_F(RepairTest, EntryChecksRefuseAnOpenOrSharedCursor) {
  TDataCursor& open = table_.Open(true);
  EXPECT_EQ(ErrorCodeOf([&] { open.RepairTable(true, false, false, false, false); }),
            STORE_TABLEOPEN);
  // The first cursor has to release its exclusive hold, so that the second check is about the
  // shared setting alone.
  open.CloseCursor();
  TDataCursor& shared = Closed();
  shared.SetExclusive(false);
  EXPECT_EQ(ErrorCodeOf([&] { shared.RepairTable(true, false, false, false, false); }),
            STORE_NEEDEXCLACCESS);
}

TEST_F(RepairTest, ARepairWhileAnotherProcessHasTheTableOpenIsRefusedAndChangesNothing) {
  // The wrong count gives the repair something to write; on a sound table the unchanged bytes at
  // the end would prove little.
  Change([](TDataCursor& C) { C.Table()->SetRecordCount(7); });
  const std::string before = ::testing_support::ReadFileBytes(table_.Path("Notes.dat"));
  testing_support::THelperProcess other({"table-hold", table_.Directory(), "Notes"});
  // Waits until the other process reports that it holds the table. Without it the repair could
  // come first and succeed.
  ASSERT_EQ(other.ReadLine(), "ready");
  TDataCursor& cursor = Closed();
  EXPECT_EQ(ErrorCodeOf([&] { cursor.RepairTable(false, false, false, false, false); }),
            STORE_OSEACCES);
  EXPECT_FALSE(cursor.IsOpen());
  other.Release();
  // The bytes are compared only after the other process has ended and let go of the files.
  EXPECT_EQ(other.Wait(), testing_support::kHelperGranted);
  EXPECT_EQ(::testing_support::ReadFileBytes(table_.Path("Notes.dat")), before);
}

// A table whose data, index or BLOB file could only be opened for reading (its opening for
// writing was refused) is refused, instead of repaired with mends that are never written.
TEST_F(RepairTest, ATableThatOpensForReadingOnlyIsRefused) {
  Change([](TDataCursor& C) { C.Table()->SetRecordCount(7); });
  const std::string before = ::testing_support::ReadFileBytes(table_.Path("Notes.dat"));
  // FailAfter lets that many opens pass and fails the next, so the three rounds refuse the data,
  // the index and the BLOB file in turn.
  for (int64_t calls = 0; calls < 3; ++calls) {
    SCOPED_TRACE("failing open " + std::to_string(calls));
    testing_support::TScopedFaultPlan plan(
        TOsFaultPlan{.FailAfter = calls, .Error = EACCES, .Operations = osfoOpen});
    EXPECT_EQ(ErrorCodeOf([&] { Run(false); }), STORE_OSEACCES);
    // Shows that the plan really struck, so the error comes from the refused opening and from
    // nothing else.
    EXPECT_EQ(OsFaultFailureCount(), 1);
  }
  EXPECT_EQ(::testing_support::ReadFileBytes(table_.Path("Notes.dat")), before);
  // The wrong record count is still found, so none of the refused repairs mended it.
  EXPECT_FALSE(Run(true).Result);
}

// A repair that meets a failing file operation, at every point in turn, leaves a table that a
// repair without faults makes sound again.
TEST_F(RepairTest, ARepairCutShortByAFileFaultIsFinishedByTheNextRepair) {
  // The loop has no upper bound: it ends with the first round in which the repair finishes before
  // the fault is due, so it covers each file operation however many a repair makes.
  for (int64_t calls = 0;; ++calls) {
    SCOPED_TRACE("failing after " + std::to_string(calls) + " calls");
    // The faults are put in anew each round, as the round before ended with a sound table.
    Change([](TDataCursor& C) {
      C.Table()->SetRecordCount(7);
      ChangeSlot(C, 2, [](TDataCursor&, uint8_t* Image) { TDataCursor::SetRecordID(Image, 1); });
    });
    bool failed = false;
    {
      testing_support::TScopedFaultPlan plan(TOsFaultPlan{.FailAfter = calls});
      try {
        Run(false);
      } catch (const std::exception&) {
        // What the fault cut short is left for the next repair.
      }
      // Read while the plan is still in force. It is the count and not the exception that tells,
      // since a repair may meet a fault without raising it.
      failed = OsFaultFailureCount() > 0;
    }
    // The result is not checked: depending on how far the cut repair came, this one may find
    // faults or none.
    Run(false);
    const TRunLog after = Run(true);
    // ASSERT leaves the test at the first bad round, which also ends the otherwise open loop.
    ASSERT_TRUE(after.Result) << (after.Lines.size() > 2 ? after.Lines[1] : "");
    ASSERT_EQ(Notes().size(), 3U);
    if (!failed) break;
  }
}

}  // namespace
}  // namespace data_cursor_repair_test
}  // namespace tablestore
