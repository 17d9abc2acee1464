// The server's BLOB, filter and record-block requests on the wire: a BLOB opened with its whole
// data, changed on the server or sent back with the record's append and read by another client;
// expression and callback filters by handle; blocks of records read, refreshed, added, updated and
// deleted; and the refusals of bad handles, field numbers, lengths, counts and table names before
// the engine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_prepare.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace server_blob_filter_requests_test {
namespace {

// Where the Notes table keeps its fields: Id, Name and the BLOB Notes.
const TTableDefinition& NotesLayout() {
  // Built once and kept, as the tests ask for offsets many times. They use this layout to take
  // apart the record images that travel on the wire, so it has to match the table the server has
  // open.
  static const TTableDefinition definition = testing_support::AccountsDefinition(true);
  return definition;
}
// Index counts fields from 0, unlike the field numbers in the requests, which count from 1. The
// offset is that of the field's leading presence byte; its value starts one byte later, hence the
// + 1 wherever a value is read or written.
int32_t FieldOffset(int Index) {
  return NotesLayout().Fields[size_t(Index)].Offset();
}
// The size of the value without its presence byte; a whole field slot is one byte longer.
int32_t FieldDataSize(int Index) {
  return NotesLayout().Fields[size_t(Index)].DataSize();
}
// The number of the Notes field on the wire, counted from 1: the same field is index 2 for
// FieldOffset.
constexpr uint16_t kNotesField = 3;

std::vector<uint8_t> Bytes(const std::string& Text) {
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

// The context texts of an error reply: user, database, table, field, index, message, procedure,
// event.
std::vector<std::string> ErrorContext(TReply& Reply) {
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) texts.push_back(Reply.Params.ReadString());
  return texts;
}

class TBlobFilterRequestsTest : public TCursorRequestsTest {
 protected:
  // A BLOB request: the cursor, the field number and the record, then More.
  static TReply BlobCall(TRawClient& Client, uint16_t Code, int32_t Cursor, uint16_t Field,
                         const std::vector<uint8_t>& Record,
                         const std::function<void(TFrameWriter&)>& More = {}) {
    // These three parameters open each BLOB request. The record goes along whole because the
    // server finds the BLOB through the reference in its field, not through a separate handle
    // parameter.
    return Client.Call(Code, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Cursor);
      W.WriteValue<uint16_t>(Field);
      W.WriteParam(Record.data(), int32_t(Record.size()));
      if (More) More(W);
    });
  }
  // Opens the Notes BLOB of the record (mode 2); the record comes back holding its handle.
  static TReply OpenNotes(TRawClient& Client, int32_t Cursor, std::vector<uint8_t>& Record,
                          uint16_t Field = kNotesField) {
    TReply reply = BlobCall(Client, REQUEST_OPENBLOB, Cursor, Field, Record, [](TFrameWriter& W) {
      W.WriteValue<uint8_t>(2);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    });
    // A successful reply starts with the record image, now with the handle in its BLOB field.
    // Reading it here leaves the reader at the BLOB's size and data, which callers take from the
    // returned reply. After a refusal Record keeps its old contents.
    if (reply.Status == 0) Record = reply.Params.ReadBytes(int32_t(Record.size()));
    return reply;
  }
  // The handle of the open BLOB that the record's Notes field holds.
  static int32_t NotesHandle(const std::vector<uint8_t>& Record) {
    // An open BLOB is marked by a negative number in the field: a field holding -5 means handle 5.
    // The + 1 steps over the presence byte.
    return -ReadLE<int32_t>(Record.data() + FieldOffset(2) + 1);
  }
  static std::vector<uint8_t> NewRecord(int32_t RecordSize, int32_t Id) {
    // Starts from zeros, so Name and Notes are empty, and fills the Id: a presence byte of 1 and
    // then the number, lowest byte first.
    std::vector<uint8_t> record(static_cast<size_t>(RecordSize));
    record[size_t(FieldOffset(0))] = 1;
    WriteLE<int32_t>(record.data() + FieldOffset(0) + 1, Id);
    return record;
  }

  // The serialised filter expression of the text over the Accounts table, prepared as a client
  // prepares it; Change may alter the tree before it is written.
  std::vector<uint8_t> FilterTree(const std::string& Text,
                                  const std::function<void(TExpToken*)>& Change = {}) {
    // Works on the engine directly, in a session of its own, because the tree must be built where
    // its columns can be resolved. The server receives nothing but the bytes returned at the end.
    TDataSession local(*DataEngine());
    TDataDirectory* database = local.OpenDataDirectory("Books", booksDir_);
    auto* cursor = new TDataCursor(*database);
    cursor->SetTableName("Accounts");
    cursor->OpenCursor();
    TExpressionHolder parsed(cursor->ParseFilterExpression(Text));
    cursor->VerifyFilterExpression(parsed.Get());
    TDataCursor::NormalizeComparisons(parsed.Get());
    TExpressionHolder prepared(
        PrepareExpression(parsed.Get(), cursor, &TDataCursor::ResolveFilterValue, 0, false, false));
    // Altered after checking and preparing, so that nothing on this side objects: the server is
    // the first to meet the damaged tree.
    if (Change) Change(prepared.Get());
    std::vector<uint8_t> bytes;
    ExpressionToBuffer(prepared.Get(), bytes);
    // The cursor was made on the database and so goes before the database is closed.
    delete cursor;
    local.CloseDataDirectory(database, true);
    return bytes;
  }
};

TEST_F(TBlobFilterRequestsTest, ABlobOpensWithItsDataAndItsChangesTravelWithTheAppend) {
  auto writer = LoggedInClient("writer", "pw");
  const TOpenCursor notes = Open(*writer, "Notes");
  std::vector<uint8_t> record = NewRecord(notes.RecordSize, 7);
  TReply opened = OpenNotes(*writer, notes.Handle, record);
  ASSERT_EQ(opened.Status, 0);
  EXPECT_EQ(opened.Params.ReadValue<int32_t>(), 0) << "an empty BLOB";
  EXPECT_TRUE(opened.Params.ReadBytes(16).empty());
  EXPECT_GT(NotesHandle(record), 0) << "the field holds the open BLOB's handle, negated";
  // The server's own operations on the open BLOB, as an older client uses them.
  TReply put =
      BlobCall(*writer, REQUEST_PUTBLOB, notes.Handle, kNotesField, record, [](TFrameWriter& W) {
        // Offset, count, data and the table-field flag. The count must equal the length of the
        // data, and "hello world" has 11 characters.
        W.WriteValue<int32_t>(0);
        W.WriteValue<int32_t>(11);
        W.WriteString("hello world");
        W.WriteValue<uint8_t>(0);
      });
  ASSERT_EQ(put.Status, 0);
  TReply got =
      BlobCall(*writer, REQUEST_GETBLOB, notes.Handle, kNotesField, record, [](TFrameWriter& W) {
        // Reading from offset 6 with a count far beyond the end: 11 - 6 leaves 5 bytes, "world".
        W.WriteValue<int32_t>(6);
        W.WriteValue<int32_t>(1 << 30);
        W.WriteValue<uint8_t>(0);
      });
  ASSERT_EQ(got.Status, 0);
  EXPECT_EQ(got.Params.ReadValue<int32_t>(), 5) << "the count is cut to the BLOB";
  EXPECT_EQ(got.Params.ReadBytes(100), Bytes("world"));
  ASSERT_EQ(BlobCall(*writer, REQUEST_TRUNCATEBLOB, notes.Handle, kNotesField, record,
                     [](TFrameWriter& W) {
                       // Cuts the BLOB to its first five bytes, so the size asked for next is 5.
                       W.WriteValue<int32_t>(5);
                       W.WriteValue<uint8_t>(0);
                     })
                .Status,
            0);
  TReply size = BlobCall(*writer, REQUEST_GETBLOBSIZE, notes.Handle, kNotesField, record,
                         [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); });
  ASSERT_EQ(size.Status, 0);
  EXPECT_EQ(size.Params.ReadValue<int32_t>(), 5);
  // The client's own copy goes with the append and replaces what the server held.
  const std::vector<uint8_t> memo = Bytes("a memo of the seventh record");
  TReply appended =
      WithPosition(*writer, REQUEST_APPENDRECORD, notes.Handle, notes.Begin, [&](TFrameWriter& W) {
        // The record is followed by the list of BLOBs that travel with it: after a flag byte comes
        // their number, here 1, and then for this one its handle, another number, its length and
        // its data.
        W.WriteParam(record.data(), int32_t(record.size()));
        W.WriteValue<uint8_t>(1);
        W.WriteValue<int32_t>(1);
        W.WriteValue<int32_t>(NotesHandle(record));
        W.WriteValue<int32_t>(0);
        W.WriteValue<int32_t>(int32_t(memo.size()));
        W.WriteParam(memo.data(), int32_t(memo.size()));
      });
  ASSERT_EQ(appended.Status, 0);
  // The append leaves the BLOB open on the server, so the cursor's open BLOBs are freed
  // explicitly.
  ASSERT_EQ(writer->Status(REQUEST_FREEALLBLOBS,
                           [&](TFrameWriter& W) {
                             W.WriteValue<int32_t>(notes.Handle);
                             W.WriteValue<uint8_t>(1);
                           }),
            0);

  // Another client reads the record and its BLOB whole with the open.
  auto reader = LoggedInClient("reader", "pw");
  const TOpenCursor seen = Open(*reader, "Notes");
  TReply next = WithPosition(*reader, REQUEST_GETNEXTRECORD, seen.Handle, seen.Begin,
                             [](TFrameWriter& W) { W.WriteValue<int32_t>(1); });
  ASSERT_EQ(next.Status, 0);
  // A successful reply still carries its own result, and 0 means that a record was read. The
  // position state and the record image follow in that order, and must be read in it.
  ASSERT_EQ(next.Params.ReadValue<uint16_t>(), 0);
  const TState state = ReadState(next.Params);
  std::vector<uint8_t> stored = next.Params.ReadBytes(seen.RecordSize);
  EXPECT_EQ(ReadLE<int32_t>(stored.data() + FieldOffset(0) + 1), 7);
  // The image read from the table holds a stored reference; opening replaces it with the handle of
  // a BLOB open in this session.
  TReply read = OpenNotes(*reader, seen.Handle, stored);
  ASSERT_EQ(read.Status, 0);
  EXPECT_EQ(read.Params.ReadValue<int32_t>(), int32_t(memo.size()));
  // ReadBytes takes a limit, not an exact length: of the 1000 allowed, the 28 bytes of the memo
  // are all there is.
  EXPECT_EQ(read.Params.ReadBytes(1000), memo);
  // A copy of the current record comes with copies of its BLOBs.
  TReply cloned = WithPosition(*reader, REQUEST_CLONECURRECORD, seen.Handle, state);
  ASSERT_EQ(cloned.Status, 0);
  EXPECT_EQ(cloned.Params.ReadValue<uint16_t>(), 0);
  ReadState(cloned.Params);
  cloned.Params.ReadBytes(seen.RecordSize);
  bool copied = false;
  // After the record come pairs of a size and that many bytes, up to the end of the reply. A size
  // of 0 has no bytes to read.
  while (!cloned.Params.AtEnd()) {
    const int32_t blobSize = cloned.Params.ReadValue<int32_t>();
    if (blobSize > 0 && cloned.Params.ReadBytes(blobSize) == memo) copied = true;
  }
  EXPECT_TRUE(copied);
  // A freed BLOB's handle is refused by the engine.
  ASSERT_EQ(BlobCall(*reader, REQUEST_FREEBLOB, seen.Handle, kNotesField, stored,
                     [](TFrameWriter& W) {
                       W.WriteValue<uint8_t>(0);
                       W.WriteValue<uint8_t>(0);
                     })
                .Status,
            0);
  // The record still holds the old handle in its field, which is what lets the test ask for a BLOB
  // that has been freed.
  EXPECT_EQ(BlobCall(*reader, REQUEST_GETBLOBSIZE, seen.Handle, kNotesField, stored,
                     [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); })
                .Status,
            STORE_INVALIDBLOBHANDLE);
}

TEST_F(TBlobFilterRequestsTest, AFreeReadsTheTableFieldFlagAndLeavesTheReleaseFlagUnread) {
  auto writer = LoggedInClient("writer", "pw");
  const TOpenCursor notes = Open(*writer, "Notes");
  // Each case sends the free with a different tail of flags. One flag is enough and none is
  // malformed, which shows that the first is read and that the release flag after it makes no
  // difference.
  struct TCase {
    const char* Name;
    uint16_t Field;
    // The bytes after the record, one parameter each: the table-field flag, the release flag.
    std::vector<uint8_t> Flags;
    uint16_t Status;
  };
  const TCase cases[] = {
      {"both flags, the release flag clear", kNotesField, {0, 0}, 0},
      {"both flags, the release flag set", kNotesField, {0, 1}, 0},
      {"the table's field numbering, the release flag set", kNotesField, {1, 1}, 0},
      {"the table-field flag alone", kNotesField, {0}, 0},
      {"no flag", kNotesField, {}, STORE_UNCOMPRESS},
      {"a field past the table's, counted as the table's", 4, {1, 0}, STORE_UNCOMPRESS},
  };
  for (const TCase& c : cases) {
    // A new record and a new BLOB for each case, so that no case depends on what an earlier one
    // left open.
    std::vector<uint8_t> record = NewRecord(notes.RecordSize, 1);
    ASSERT_EQ(OpenNotes(*writer, notes.Handle, record).Status, 0) << c.Name;
    EXPECT_EQ(BlobCall(*writer, REQUEST_FREEBLOB, notes.Handle, c.Field, record,
                       [&](TFrameWriter& W) {
                         for (const uint8_t flag : c.Flags) W.WriteValue<uint8_t>(flag);
                       })
                  .Status,
              c.Status)
        << c.Name;
    // A freed BLOB's handle is refused; a refused free leaves the BLOB open.
    EXPECT_EQ(BlobCall(*writer, REQUEST_GETBLOBSIZE, notes.Handle, kNotesField, record,
                       [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); })
                  .Status,
              c.Status == 0 ? STORE_INVALIDBLOBHANDLE : 0)
        << c.Name;
    // Frees the BLOB that a refused case left open. After a successful free there is nothing to
    // release, and the request still answers 0.
    ASSERT_EQ(writer->Status(REQUEST_FREEALLBLOBS,
                             [&](TFrameWriter& W) {
                               W.WriteValue<int32_t>(notes.Handle);
                               W.WriteValue<uint8_t>(1);
                             }),
              0);
  }
}

TEST_F(TBlobFilterRequestsTest, BlobRequestsRefuseBadFieldsLengthsSizesAndHandles) {
  auto writer = LoggedInClient("writer", "pw");
  const TOpenCursor notes = Open(*writer, "Notes");
  std::vector<uint8_t> record = NewRecord(notes.RecordSize, 1);
  ASSERT_EQ(OpenNotes(*writer, notes.Handle, record).Status, 0);
  // The second client logs in as the same user, so the refusal of its cursor below shows that
  // handles belong to a session and not to a user.
  auto other = LoggedInClient("writer", "pw");
  const TOpenCursor foreign = Open(*other, "Notes");
  // Count is passed apart from Data so that the two can disagree. The writer's own record goes
  // with each call, so in the cursor cases the cursor is what is wrong.
  auto put = [&](int32_t Cursor, uint16_t Field, int32_t Offset, int32_t Count,
                 const std::string& Data) {
    return BlobCall(*writer, REQUEST_PUTBLOB, Cursor, Field, record,
                    [&](TFrameWriter& W) {
                      W.WriteValue<int32_t>(Offset);
                      W.WriteValue<int32_t>(Count);
                      W.WriteString(Data);
                      W.WriteValue<uint8_t>(0);
                    })
        .Status;
  };
  // Size is likewise independent of Data, and BlobHandle may name a BLOB that the record does not
  // hold.
  auto appendWithBlob = [&](int32_t BlobHandle, int32_t Size, const std::string& Data) {
    return WithPosition(*writer, REQUEST_APPENDRECORD, notes.Handle, notes.Begin,
                        [&](TFrameWriter& W) {
                          W.WriteParam(record.data(), int32_t(record.size()));
                          W.WriteValue<uint8_t>(1);
                          W.WriteValue<int32_t>(1);
                          W.WriteValue<int32_t>(BlobHandle);
                          W.WriteValue<int32_t>(0);
                          W.WriteValue<int32_t>(Size);
                          W.WriteString(Data);
                        })
        .Status;
  };
  struct TCase {
    const char* Name;
    std::function<uint16_t()> Call;
    uint16_t Status;
  };
  // Two kinds of refusal are told apart: values that contradict each other or the table give
  // STORE_UNCOMPRESS, while well-formed requests for a BLOB too large for a reply give
  // STORE_REMOTEUNKNOWN. A write of one byte at INT32_MAX - 1 is such a case, as the BLOB would
  // end at INT32_MAX bytes.
  const TCase cases[] = {
      {"field number 0", [&] { return put(notes.Handle, 0, 0, 1, "x"); }, STORE_UNCOMPRESS},
      {"a field number past the last", [&] { return put(notes.Handle, 4, 0, 1, "x"); },
       STORE_UNCOMPRESS},
      {"a count unlike the data", [&] { return put(notes.Handle, kNotesField, 0, 2, "x"); },
       STORE_UNCOMPRESS},
      {"a negative count", [&] { return put(notes.Handle, kNotesField, 0, -1, ""); },
       STORE_UNCOMPRESS},
      {"a BLOB no reply could carry",
       [&] { return put(notes.Handle, kNotesField, INT32_MAX - 1, 1, "x"); }, STORE_REMOTEUNKNOWN},
      {"a truncation no reply could carry",
       [&] {
         return BlobCall(*writer, REQUEST_TRUNCATEBLOB, notes.Handle, kNotesField, record,
                         [](TFrameWriter& W) {
                           W.WriteValue<int32_t>(1 << 30);
                           W.WriteValue<uint8_t>(0);
                         })
             .Status;
       },
       STORE_REMOTEUNKNOWN},
      {"a record of a wrong size",
       [&] {
         // One byte less than the cursor's record size is enough to be refused.
         std::vector<uint8_t> shorter(record.begin(), record.end() - 1);
         return BlobCall(*writer, REQUEST_GETBLOBSIZE, notes.Handle, kNotesField, shorter,
                         [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); })
             .Status;
       },
       STORE_UNCOMPRESS},
      {"a BLOB not open on the cursor",
       [&] {
         // A new record has zeros in its Notes field, so no open BLOB stands behind it.
         return BlobCall(*writer, REQUEST_GETBLOBSIZE, notes.Handle, kNotesField,
                         NewRecord(notes.RecordSize, 3),
                         [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); })
             .Status;
       },
       STORE_INVALIDBLOBHANDLE},
      {"another session's cursor", [&] { return put(foreign.Handle, kNotesField, 0, 1, "x"); },
       STORE_REMOTEINVREQUEST},
      {"a database handle as a cursor", [&] { return put(notes.Database, kNotesField, 0, 1, "x"); },
       STORE_REMOTEINVREQUEST},
      {"a made-up cursor", [&] { return put(987654, kNotesField, 0, 1, "x"); },
       STORE_REMOTEINVREQUEST},
      {"an append naming a BLOB not open on the cursor",
       [&] { return appendWithBlob(NotesHandle(record) + 99, 1, "x"); }, STORE_REMOTEINVREQUEST},
      {"an append whose BLOB length is unlike its data",
       [&] { return appendWithBlob(NotesHandle(record), 3, "x"); }, STORE_UNCOMPRESS},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), c.Status) << c.Name;
  // Nothing refused changed the table or the open BLOB.
  EXPECT_EQ(MoveToBegin(*writer, notes.Handle).RecordCount, 0);
  TReply size = BlobCall(*writer, REQUEST_GETBLOBSIZE, notes.Handle, kNotesField, record,
                         [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); });
  // The one good BLOB was opened before the cases and must still be open and still empty.
  ASSERT_EQ(size.Status, 0);
  EXPECT_EQ(size.Params.ReadValue<int32_t>(), 0);
}

// The BLOBs sent with a record are those its BLOB fields hold: data for another open BLOB would
// stay in it after the request, held by no record and counted by no budget.
TEST_F(TBlobFilterRequestsTest, ARecordCarriesOnlyTheBlobsItHolds) {
  auto writer = LoggedInClient("writer", "pw");
  const TOpenCursor notes = Open(*writer, "Notes");
  std::vector<uint8_t> holding = NewRecord(notes.RecordSize, 41);
  ASSERT_EQ(OpenNotes(*writer, notes.Handle, holding).Status, 0);
  // The handle is taken out once, because the append below names it in its BLOB list whichever
  // record is sent.
  const int32_t handle = NotesHandle(holding);
  const std::string memo = "the memo";
  // The two calls differ in the record alone. Record 42 has nothing in its Notes field, so sending
  // data for the handle with it is refused; record 41 holds that handle and is stored.
  const auto append = [&](const std::vector<uint8_t>& Record) {
    return WithPosition(*writer, REQUEST_APPENDRECORD, notes.Handle, notes.Begin,
                        [&](TFrameWriter& W) {
                          W.WriteParam(Record.data(), int32_t(Record.size()));
                          W.WriteValue<uint8_t>(1);
                          W.WriteValue<int32_t>(1);
                          W.WriteValue<int32_t>(handle);
                          W.WriteValue<int32_t>(1);
                          W.WriteValue<int32_t>(int32_t(memo.size()));
                          W.WriteParam(memo.data(), int32_t(memo.size()));
                        })
        .Status;
  };
  EXPECT_EQ(append(NewRecord(notes.RecordSize, 42)), STORE_REMOTEINVREQUEST);
  EXPECT_EQ(append(holding), 0);
  // The record that held it was stored with its memo.
  auto reader = LoggedInClient("writer", "pw");
  const TOpenCursor seen = Open(*reader, "Notes");
  // Two appends were tried and one record was added, so the refused one left nothing in the table.
  EXPECT_EQ(seen.Begin.RecordCount, notes.Begin.RecordCount + 1);
}

TEST_F(TBlobFilterRequestsTest, WhatOpenBlobsGrowToCountsInTheUsersShareUntilTheyClose) {
  // Asked of the server, not written as a number, so the cases below keep their meaning when the
  // budget of the test server changes.
  const int64_t share = Server().BudgetShares().Share();
  auto writer = LoggedInClient("writer", "pw");
  // A second session of the same user: the share belongs to the user, so what one session holds
  // leaves less for the other.
  auto second = LoggedInClient("writer", "pw");
  const TOpenCursor notes = Open(*writer, "Notes");
  const TOpenCursor more = Open(*second, "Notes");
  std::vector<uint8_t> first = NewRecord(notes.RecordSize, 1);
  ASSERT_EQ(OpenNotes(*writer, notes.Handle, first).Status, 0);
  std::vector<uint8_t> other = NewRecord(more.RecordSize, 2);
  ASSERT_EQ(OpenNotes(*second, more.Handle, other).Status, 0);
  // Offsets come in as 64-bit numbers because they are computed from the share, and are narrowed
  // to the 32 bits that the request has for them.
  auto put = [&](TRawClient& Client, int32_t Cursor, const std::vector<uint8_t>& Record,
                 int64_t Offset, const std::string& Data) {
    return BlobCall(Client, REQUEST_PUTBLOB, Cursor, kNotesField, Record,
                    [&](TFrameWriter& W) {
                      W.WriteValue<int32_t>(int32_t(Offset));
                      W.WriteValue<int32_t>(int32_t(Data.size()));
                      W.WriteString(Data);
                      W.WriteValue<uint8_t>(0);
                    })
        .Status;
  };
  auto truncate = [&](TRawClient& Client, int32_t Cursor, const std::vector<uint8_t>& Record,
                      int64_t Size) {
    return BlobCall(Client, REQUEST_TRUNCATEBLOB, Cursor, kNotesField, Record,
                    [&](TFrameWriter& W) {
                      W.WriteValue<int32_t>(int32_t(Size));
                      W.WriteValue<uint8_t>(0);
                    })
        .Status;
  };
  // Gives -1 for a refused request, which no real size can be, so that a refusal is not taken for
  // an empty BLOB.
  auto size = [&](TRawClient& Client, int32_t Cursor, const std::vector<uint8_t>& Record) {
    TReply reply = BlobCall(Client, REQUEST_GETBLOBSIZE, Cursor, kNotesField, Record,
                            [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); });
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : -1;
  };
  // One byte more than half, so that two such BLOBs do not fit: with a share of 1000 this is 501,
  // and 501 + 501 passes the share.
  const int64_t half = share / 2 + 1;
  struct TCase {
    const char* Name;
    std::function<uint16_t()> Call;
    uint16_t Status;
  };
  // The cases run in order and build on each other. A byte written at the offset share needs share
  // + 1 bytes, so it fails even alone. From the third case on, the first BLOB holds half, and the
  // later refusals are measured against that.
  const TCase cases[] = {
      {"a write past the share", [&] { return put(*writer, notes.Handle, first, share, "x"); },
       STORE_UNCOMPRESS},
      {"a growth past the share", [&] { return truncate(*writer, notes.Handle, first, share + 1); },
       STORE_UNCOMPRESS},
      {"half the share", [&] { return truncate(*writer, notes.Handle, first, half); }, 0},
      {"the other half, in another session of the user",
       [&] { return put(*second, more.Handle, other, half, "x"); }, STORE_UNCOMPRESS},
      {"a growth of the first BLOB past the share",
       [&] { return put(*writer, notes.Handle, first, 2 * half, "x"); }, STORE_UNCOMPRESS},
      {"a cut and a growth back within what it held",
       [&] {
         // If the cut fails its status is returned, so the case cannot pass on the second call
         // alone.
         const uint16_t cut = truncate(*writer, notes.Handle, first, 10);
         return cut != 0 ? cut : truncate(*writer, notes.Handle, first, half);
       },
       0},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), c.Status) << c.Name;
  EXPECT_EQ(size(*writer, notes.Handle, first), half);
  EXPECT_EQ(size(*second, more.Handle, other), 0) << "a refused write leaves the BLOB as it was";
  // What the engine refuses counts nothing: a write at a negative offset, and a reference that no
  // handle can be (the most negative number, whose negation overflows).
  const int64_t held = Server().BudgetShares().HeldBy("WRITER");
  // The amount held is compared before and after these calls, because the statuses alone would not
  // show bytes that were counted for a refused request and kept.
  EXPECT_NE(put(*second, more.Handle, other, -1, std::string(1000, 'x')), 0);
  std::vector<uint8_t> bogus = other;
  // Overwrites the handle in a copy of the record, so the good record still works for the calls
  // after this.
  WriteLE<int32_t>(bogus.data() + FieldOffset(2) + 1, std::numeric_limits<int32_t>::min());
  EXPECT_NE(put(*second, more.Handle, bogus, 0, "x"), 0);
  EXPECT_NE(truncate(*second, more.Handle, bogus, 10), 0);
  EXPECT_EQ(Server().BudgetShares().HeldBy("WRITER"), held);

  // A closed BLOB gives its bytes back.
  ASSERT_EQ(BlobCall(*writer, REQUEST_FREEBLOB, notes.Handle, kNotesField, first,
                     [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); })
                .Status,
            0);
  // The write that was refused while the first BLOB held its half now fits: it needs half + 1
  // bytes of an otherwise free share.
  EXPECT_EQ(put(*second, more.Handle, other, half, "x"), 0);
  EXPECT_EQ(size(*second, more.Handle, other), half + 1);
  // So does the end of the session that held it.
  ASSERT_TRUE(second->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(second->WaitClosed());
  // The session's end is handled on the server's side after the connection closes, so the fall to
  // 0 is waited for. The name is in capitals although the client logged in as "writer".
  EXPECT_TRUE(Host.WaitFor([&] { return Server().BudgetShares().HeldBy("WRITER") == 0; }));

  // A BLOB written in pieces, one past its end, reads back whole.
  std::vector<uint8_t> pieces = NewRecord(notes.RecordSize, 3);
  ASSERT_EQ(OpenNotes(*writer, notes.Handle, pieces).Status, 0);
  std::string whole;
  // Four pieces of 1000 bytes, filled with a, b, c and d, each written at the current end.
  // Distinct letters would show a piece written in the wrong place.
  for (int piece = 0; piece < 4; ++piece) {
    const std::string data(1000, char('a' + piece));
    ASSERT_EQ(put(*writer, notes.Handle, pieces, int64_t(whole.size()), data), 0) << piece;
    whole += data;
  }
  // Starts 24 bytes past the end, at 4024. The gap has to read back as zero bytes, so the whole is
  // 4000 + 24 + 3 = 4027 bytes long.
  ASSERT_EQ(put(*writer, notes.Handle, pieces, int64_t(whole.size()) + 24, "end"), 0);
  whole += std::string(24, '\0') + "end";
  TReply got =
      BlobCall(*writer, REQUEST_GETBLOB, notes.Handle, kNotesField, pieces, [](TFrameWriter& W) {
        W.WriteValue<int32_t>(0);
        W.WriteValue<int32_t>(1 << 20);
        W.WriteValue<uint8_t>(0);
      });
  ASSERT_EQ(got.Status, 0);
  EXPECT_EQ(got.Params.ReadValue<int32_t>(), int32_t(whole.size()));
  EXPECT_EQ(got.Params.ReadBytes(1 << 20), Bytes(whole));
}

TEST_F(TBlobFilterRequestsTest, FiltersGoByHandleAndACallbackFilterAsksTheClient) {
  auto client = LoggedInClient("clerk", "pw");
  const TOpenCursor accounts = Open(*client, "Accounts");
  // Cursor is a parameter of its own so that a filter can be named on a cursor it was not added
  // to. The position sent is the beginning of the first cursor in each case.
  auto change = [&](uint16_t Code, int32_t Filter, TRawClient& Client, int32_t Cursor) {
    return WithPosition(Client, Code, Cursor, accounts.Begin,
                        [&](TFrameWriter& W) { W.WriteValue<int32_t>(Filter); });
  };
  // Length is passed apart from the tree, so that a case can announce a length that the bytes do
  // not have.
  auto addExpression = [&](const std::vector<uint8_t>& Tree, int32_t Length) {
    return client->Call(REQUEST_ADDEXPRFILTER, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(accounts.Handle);
      W.WriteValue<int32_t>(Length);
      W.WriteParam(Tree.data(), int32_t(Tree.size()));
      for (int i = 0; i < 4; ++i) W.WriteValue<uint8_t>(i == 0 ? 0 : 1);
    });
  };
  const std::vector<uint8_t> tree = FilterTree("Id > 2");
  TReply added = addExpression(tree, int32_t(tree.size()));
  ASSERT_EQ(added.Status, 0);
  const int32_t filter = added.Params.ReadValue<int32_t>();
  EXPECT_LE(added.Params.ReadValue<uint8_t>(), 2) << "the level of the new filter";
  TReply activated = change(REQUEST_ACTIVATEFILTER, filter, *client, accounts.Handle);
  ASSERT_EQ(activated.Status, 0);
  // The activation's time comes before the state and has to be read first; a deactivation's reply
  // begins with the state at once.
  EXPECT_GE(activated.Params.ReadValue<double>(), 0.0) << "the activation's time";
  // The table holds the Ids 1 to 4, so "Id > 2" leaves two records, and deactivating the filter
  // brings back four.
  EXPECT_EQ(ReadState(activated.Params).RecordCount, 2);
  TReply deactivated = change(REQUEST_DEACTIVATEFILTER, filter, *client, accounts.Handle);
  ASSERT_EQ(deactivated.Status, 0);
  EXPECT_EQ(ReadState(deactivated.Params).RecordCount, 4);

  // A callback filter: the server asks about each record (its image and its number) and serves
  // the client's answers.
  TReply callback = client->Call(REQUEST_ADDCALLBACKFILTER, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(accounts.Handle);
    for (int i = 0; i < 3; ++i) W.WriteValue<uint8_t>(0);
  });
  ASSERT_EQ(callback.Status, 0);
  const int32_t asking = callback.Params.ReadValue<int32_t>();
  // Sent by hand because the first reply is not the answer: the server asks its questions on the
  // same connection before the request completes.
  ASSERT_TRUE(client->Send(REQUEST_ACTIVATEFILTER, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(accounts.Handle);
    W.WriteParam(accounts.Begin.Bookmark.data(), int32_t(accounts.Begin.Bookmark.size()));
    W.WriteValue<uint8_t>(0);
    W.WriteValue<uint8_t>(0);
    W.WriteValue<int32_t>(asking);
  }));
  int questions = 0;
  TReply reply = client->Receive();
  // The limit of 100 ends the loop if the questions do not stop, so that the test fails instead of
  // hanging.
  while (reply.Received && reply.Status == STORE_REMOTECALLBACK && questions < 100) {
    ++questions;
    EXPECT_EQ(reply.Params.ReadValue<uint16_t>(), 1);
    const std::vector<uint8_t> record = reply.Params.ReadBytes(accounts.RecordSize);
    EXPECT_GT(reply.Params.ReadValue<int32_t>(), 0) << "the record's number";
    const int32_t id = ReadLE<int32_t>(record.data() + FieldOffset(0) + 1);
    // Each question must be answered before the server goes on. Even Ids are accepted with 1 and
    // odd ones refused with 0, so the filtered count below is 2.
    ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE,
                             [&](TFrameWriter& W) { W.WriteValue<uint8_t>(id % 2 == 0 ? 1 : 0); }));
    reply = client->Receive();
  }
  ASSERT_EQ(reply.Status, 0);
  // One question for each of the four records.
  EXPECT_EQ(questions, 4);
  // The activation's time again, read to reach the state behind it.
  reply.Params.ReadValue<double>();
  EXPECT_EQ(ReadState(reply.Params).RecordCount, 2) << "the records 2 and 4";

  // Handles: another cursor's filter, a made-up one, a dropped one.
  const int32_t otherCursor = Open(*client, "Accounts").Handle;
  // Both trees come from a valid expression that is changed after its preparation: one refers to
  // field 9, the other calls the integer column Id a float. Their bytes are well formed, so it
  // takes a check against the table to refuse them.
  const std::vector<uint8_t> badColumn =
      FilterTree("Id > 2", [](TExpToken* Tree) { FirstColumnReference(Tree)->FieldNo = 9; });
  const std::vector<uint8_t> wrongType = FilterTree(
      "Id > 2", [](TExpToken* Tree) { FirstColumnReference(Tree)->DataType = kTypeFloat; });
  struct TCase {
    const char* Name;
    std::function<uint16_t()> Call;
    uint16_t Status;
  };
  const TCase cases[] = {
      {"another cursor's filter",
       [&] { return change(REQUEST_ACTIVATEFILTER, filter, *client, otherCursor).Status; },
       STORE_REMOTEINVREQUEST},
      {"a made-up filter",
       [&] { return change(REQUEST_DEACTIVATEFILTER, 4711, *client, accounts.Handle).Status; },
       STORE_REMOTEINVREQUEST},
      {"a cursor as a filter",
       [&] { return change(REQUEST_DROPFILTER, accounts.Handle, *client, accounts.Handle).Status; },
       STORE_REMOTEINVREQUEST},
      {"a length unlike the tree",
       [&] { return addExpression(tree, int32_t(tree.size()) + 1).Status; }, STORE_UNCOMPRESS},
      {"a tree cut short",
       [&] {
         // The announced length is shortened together with the bytes, so the length check passes
         // and the refusal has to come from decoding the tree.
         return addExpression(std::vector<uint8_t>(tree.begin(), tree.end() - 3),
                              int32_t(tree.size()) - 3)
             .Status;
       },
       STORE_UNCOMPRESS},
      {"bytes that are no tree",
       [&] { return addExpression(std::vector<uint8_t>(40, 0xEE), 40).Status; }, STORE_UNCOMPRESS},
      {"a column out of the table",
       [&] { return addExpression(badColumn, int32_t(badColumn.size())).Status; },
       STORE_UNCOMPRESS},
      {"a column of another type",
       [&] { return addExpression(wrongType, int32_t(wrongType.size())).Status; },
       STORE_UNCOMPRESS},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), c.Status) << c.Name;
  // Dropped after the cases, since several of them need the filter to exist. Its handle is then as
  // unknown as a made-up one.
  ASSERT_EQ(change(REQUEST_DROPFILTER, filter, *client, accounts.Handle).Status, 0);
  EXPECT_EQ(change(REQUEST_ACTIVATEFILTER, filter, *client, accounts.Handle).Status,
            STORE_REMOTEINVREQUEST)
      << "a dropped filter";
  // Dropping all (handle 0) drops the callback filter too: its handle is gone.
  TReply all = change(REQUEST_DROPFILTER, 0, *client, accounts.Handle);
  ASSERT_EQ(all.Status, 0);
  EXPECT_EQ(ReadState(all.Params).RecordCount, 4);
  EXPECT_EQ(change(REQUEST_DEACTIVATEFILTER, asking, *client, accounts.Handle).Status,
            STORE_REMOTEINVREQUEST);
}

TEST_F(TBlobFilterRequestsTest, AnOlderClientGetsNoActivationTimeAndTheTextParametersTravel) {
  TRawClient client(MainPort());
  // Connects with an older version number, which is what changes the form of the activation's
  // reply.
  ASSERT_EQ(client.Connect(40500), 0);
  ASSERT_EQ(client.Login("clerk", "pw"), 0);
  const TOpenCursor accounts = Open(client, "Accounts");
  // Filter 0 stands for all filters of the cursor. With none added, the four records remain.
  TReply all = WithPosition(client, REQUEST_ACTIVATEFILTER, accounts.Handle, accounts.Begin,
                            [](TFrameWriter& W) { W.WriteValue<int32_t>(0); });
  ASSERT_EQ(all.Status, 0);
  EXPECT_EQ(ReadState(all.Params).RecordCount, 4) << "the state comes first";
  EXPECT_TRUE(all.Params.AtEnd());
  TReply params = client.Call(REQUEST_TEXTINDEXPARAMS,
                              [&](TFrameWriter& W) { W.WriteValue<int32_t>(accounts.Handle); });
  ASSERT_EQ(params.Status, 0);
  // The reply has a count and that many words, then the space characters and one more text. That
  // last text may be empty, so it is read without a check, and the end of the reply shows that
  // nothing follows.
  const int32_t words = params.Params.ReadValue<int32_t>();
  ASSERT_GE(words, 0);
  for (int32_t i = 0; i < words; ++i) EXPECT_FALSE(params.Params.ReadString().empty());
  EXPECT_FALSE(params.Params.ReadString().empty()) << "the space characters";
  params.Params.ReadString();
  EXPECT_TRUE(params.Params.AtEnd());
}

TEST_F(TBlobFilterRequestsTest, RecordBlocksReadRefreshAddUpdateAndDelete) {
  auto client = LoggedInClient("writer", "pw");
  const TOpenCursor accounts = Open(*client, "Accounts");
  const int32_t recordSize = accounts.RecordSize;
  const int32_t bookmarkSize = int32_t(accounts.Begin.Bookmark.size());
  // A decoded block reply. Status starts as kNoReply, so a result that was not filled in cannot
  // pass for success.
  struct TBlock {
    uint16_t Status = kNoReply;
    uint16_t Result = 0;
    int32_t Count = 0;
    std::vector<int32_t> Ids;
    std::vector<uint8_t> Bookmarks;
  };
  // Sends a read request and takes its reply apart: the result, the position state, the record
  // count, all record images as one value and all bookmarks as another. Params adds what the
  // particular request needs after the cursor.
  auto readBlock = [&](uint16_t Code, const std::function<void(TFrameWriter&)>& Params) {
    TReply reply = client->Call(Code, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(accounts.Handle);
      Params(W);
    });
    TBlock block;
    block.Status = reply.Status;
    // An error reply has a different layout, so decoding stops here and the lists stay empty.
    if (reply.Status != 0) return block;
    block.Result = reply.Params.ReadValue<uint16_t>();
    ReadState(reply.Params);
    block.Count = reply.Params.ReadValue<int32_t>();
    const std::vector<uint8_t> records = reply.Params.ReadBytes(1 << 20);
    block.Bookmarks = reply.Params.ReadBytes(1 << 20);
    // The images and the bookmarks must both match the count, since the loop below and the later
    // cuts by bookmarkSize depend on it.
    EXPECT_EQ(records.size(), size_t(block.Count) * size_t(recordSize));
    EXPECT_EQ(block.Bookmarks.size(), size_t(block.Count) * size_t(bookmarkSize));
    // Steps one record at a time; the bound keeps the loop from reading past the end when the
    // bytes are short, which the expectation above reports without stopping the test.
    for (size_t at = 0; at + size_t(recordSize) <= records.size(); at += size_t(recordSize)) {
      block.Ids.push_back(ReadLE<int32_t>(records.data() + at + FieldOffset(0) + 1));
    }
    return block;
  };
  auto count = [](int32_t N) { return [N](TFrameWriter& W) { W.WriteValue<int32_t>(N); }; };
  TBlock first = readBlock(REQUEST_READFIRSTRECORDBLOCK, count(10));
  // Ten records were asked for and the table has four. Meeting the end is a result, not an error:
  // the status is 0 and the records read so far are sent.
  EXPECT_EQ(first.Result, STORE_EOF);
  EXPECT_EQ(first.Ids, (std::vector<int32_t>{1, 2, 3, 4}));
  // A prior block that meets the beginning sends the records it read, in ascending order.
  client->Call(REQUEST_SETTOEND, [&](TFrameWriter& W) { W.WriteValue<int32_t>(accounts.Handle); });
  TBlock prior = readBlock(REQUEST_READPRIORRECORDBLOCK, count(10));
  EXPECT_EQ(prior.Result, STORE_BOF);
  EXPECT_EQ(prior.Ids, (std::vector<int32_t>{1, 2, 3, 4}));
  // The last two records come in ascending order too, 3 before 4.
  EXPECT_EQ(readBlock(REQUEST_READLASTRECORDBLOCK, count(2)).Ids, (std::vector<int32_t>{3, 4}));
  TBlock absolute = readBlock(REQUEST_READABSOLUTERECORDBLOCK, [](TFrameWriter& W) {
    W.WriteValue<int32_t>(2);
    W.WriteValue<int32_t>(10);
  });
  // From absolute position 2 the block starts with the record after it, so 3 and 4 come back.
  EXPECT_EQ(absolute.Ids, (std::vector<int32_t>{3, 4}));
  // Bookmarks lie one behind the other in a single run of bytes, so the second one is the stretch
  // from bookmarkSize to twice that.
  const std::vector<uint8_t> secondBookmark(first.Bookmarks.begin() + bookmarkSize,
                                            first.Bookmarks.begin() + 2 * bookmarkSize);
  TBlock fromBookmark = readBlock(REQUEST_READBOOKMARKRECORDBLOCK, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(1);
    W.WriteParam(secondBookmark.data(), bookmarkSize);
    W.WriteValue<uint8_t>(1);
    W.WriteValue<int32_t>(1);
  });
  // Reading continues behind the bookmarked record: from the bookmark of record 2, a block of one
  // is record 3.
  EXPECT_EQ(fromBookmark.Ids, (std::vector<int32_t>{3}));

  // The field values of an add: Id, then Name.
  auto values = [&](int32_t Id, int32_t NameSlot) {
    return [Id, NameSlot](TFrameWriter& W) {
      // The Id's slot is five bytes long: a presence byte of 1 and the 32-bit number.
      std::vector<uint8_t> id(5);
      id[0] = 1;
      WriteLE<int32_t>(id.data() + 1, Id);
      W.WriteParam(id.data(), 5);
      // The name's slot is as long as the caller asks, which allows one case to send it a byte
      // short. The value is the single letter n.
      std::vector<uint8_t> name(size_t(NameSlot), 0);
      name[0] = 1;
      name[1] = 'n';
      W.WriteParam(name.data(), NameSlot);
    };
  };
  // The name's data plus its presence byte, the size that the server expects for the slot.
  const int32_t nameSlot = FieldDataSize(1) + 1;
  // Adding and updating send the same things: a record image, a bookmark and the new field values.
  // The count of changed records is read when a pointer is given; the refusal cases pass null and
  // look at the status alone.
  auto changeBlock = [&](TRawClient& Client, uint16_t Code, const std::vector<uint8_t>& Record,
                         const std::vector<uint8_t>& Bookmark,
                         const std::function<void(TFrameWriter&)>& Values, int32_t* Count) {
    TReply reply = Client.Call(Code, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(accounts.Handle);
      W.WriteParam(Record.data(), int32_t(Record.size()));
      W.WriteParam(Bookmark.data(), int32_t(Bookmark.size()));
      Values(W);
    });
    if (reply.Status == 0 && Count != nullptr) {
      ReadState(reply.Params);
      *Count = reply.Params.ReadValue<int32_t>();
    }
    return reply.Status;
  };
  const std::vector<uint8_t> blank(static_cast<size_t>(recordSize));
  // An add has no record to point at, so it sends a bookmark of zeros in the full size.
  const std::vector<uint8_t> noBookmark(static_cast<size_t>(bookmarkSize));
  int32_t done = 0;
  ASSERT_EQ(
      changeBlock(*client, REQUEST_ADDRECORDBLOCK, blank, noBookmark, values(5, nameSlot), &done),
      0);
  EXPECT_EQ(done, 1);
  TBlock all = readBlock(REQUEST_READFIRSTRECORDBLOCK, count(10));
  ASSERT_EQ(all.Ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // Refresh and delete by bookmarks: records 1 and 5.
  std::vector<uint8_t> pair(all.Bookmarks.begin(), all.Bookmarks.begin() + bookmarkSize);
  // The bookmarks of the first and the last record, 1 and 5, next to each other as the block
  // requests expect them.
  pair.insert(pair.end(), all.Bookmarks.end() - bookmarkSize, all.Bookmarks.end());
  // The sizes in bytes are given apart from the number of records, so that a case can announce two
  // records and send the bytes of one. Resizing cuts the pair of bookmarks to the size asked for.
  auto byBookmarks = [&](uint16_t Code, int32_t N, int32_t RecordBytes, int32_t BookmarkBytes) {
    return client->Call(Code, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(accounts.Handle);
      W.WriteValue<int32_t>(N);
      // Zeros are enough for a refresh, which finds the records by their bookmarks and answers
      // with their current images.
      std::vector<uint8_t> records(static_cast<size_t>(RecordBytes));
      W.WriteParam(records.data(), RecordBytes);
      std::vector<uint8_t> bookmarks = pair;
      bookmarks.resize(static_cast<size_t>(BookmarkBytes));
      W.WriteParam(bookmarks.data(), BookmarkBytes);
    });
  };
  TReply refreshed = byBookmarks(REQUEST_REFRESHRECORDBLOCK, 2, 2 * recordSize, 2 * bookmarkSize);
  ASSERT_EQ(refreshed.Status, 0);
  ReadState(refreshed.Params);
  const std::vector<uint8_t> images = refreshed.Params.ReadBytes(2 * recordSize);
  ASSERT_EQ(images.size(), size_t(2 * recordSize));
  // The images come back in the order of the bookmarks, so 1 is first and 5 starts one record size
  // later.
  EXPECT_EQ(ReadLE<int32_t>(images.data() + FieldOffset(0) + 1), 1);
  EXPECT_EQ(ReadLE<int32_t>(images.data() + recordSize + FieldOffset(0) + 1), 5);

  // An update of record 5 as it was read, then refusals, then the deletion of 1 and 5.
  const std::vector<uint8_t> fifth(images.begin() + recordSize, images.end());
  const std::vector<uint8_t> fifthBookmark(pair.begin() + bookmarkSize, pair.end());
  // The update sends the image of record 5 as the refresh returned it, with its bookmark, and
  // gives it the Id 6.
  ASSERT_EQ(changeBlock(*client, REQUEST_UPDATERECORDBLOCK, fifth, fifthBookmark,
                        values(6, nameSlot), &done),
            0);
  EXPECT_EQ(done, 1);
  auto reader = LoggedInClient("reader", "pw");
  const TOpenCursor readerCursor = Open(*reader, "Accounts");
  struct TCase {
    const char* Name;
    std::function<uint16_t()> Call;
    uint16_t Status;
  };
  // The requests are refused for three reasons: parts that do not agree in size or number, a block
  // too large for any reply, and a user who lacks the right. 1 << 28 is a valid positive count, so
  // it gets another code than -1.
  const TCase cases[] = {
      {"a negative count", [&] { return readBlock(REQUEST_READNEXTRECORDBLOCK, count(-1)).Status; },
       STORE_UNCOMPRESS},
      {"a count no reply can hold",
       [&] { return readBlock(REQUEST_READNEXTRECORDBLOCK, count(1 << 28)).Status; },
       STORE_REMOTEUNKNOWN},
      {"records unlike their count",
       [&] {
         return byBookmarks(REQUEST_REFRESHRECORDBLOCK, 2, recordSize, 2 * bookmarkSize).Status;
       },
       STORE_UNCOMPRESS},
      {"bookmarks unlike their count",
       [&] {
         return byBookmarks(REQUEST_DELETERECORDBLOCK, 2, 2 * recordSize, bookmarkSize).Status;
       },
       STORE_UNCOMPRESS},
      {"a field value of a wrong size",
       [&] {
         return changeBlock(*client, REQUEST_ADDRECORDBLOCK, blank, noBookmark,
                            values(8, nameSlot - 1), nullptr);
       },
       STORE_UNCOMPRESS},
      {"a field value missing",
       [&] {
         // One complete value, a presence byte and the Id 1, and then nothing where the name
         // should be.
         return changeBlock(
             *client, REQUEST_ADDRECORDBLOCK, blank, noBookmark,
             [](TFrameWriter& W) { W.WriteParam("\1\1\0\0\0", 5); }, nullptr);
       },
       STORE_UNCOMPRESS},
      {"an add without the insert right",
       [&] {
         // Written out in full because the helpers above send the writer's cursor, and the
         // reader's session has to use its own. The parameters are well formed, so the missing
         // right is what refuses them.
         return reader->Status(REQUEST_ADDRECORDBLOCK, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(readerCursor.Handle);
           W.WriteParam(blank.data(), recordSize);
           W.WriteParam(noBookmark.data(), bookmarkSize);
           values(9, nameSlot)(W);
         });
       },
       STORE_REMOTENOTAUTH},
      {"a deletion without the delete right",
       [&] {
         return reader->Status(REQUEST_DELETERECORDBLOCK, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(readerCursor.Handle);
           W.WriteValue<int32_t>(1);
           W.WriteParam(images.data(), recordSize);
           W.WriteParam(pair.data(), bookmarkSize);
         });
       },
       STORE_REMOTENOTAUTH},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), c.Status) << c.Name;
  TBlock afterUpdate = readBlock(REQUEST_READFIRSTRECORDBLOCK, count(10));
  // The successful update turned 5 into 6, and none of the refused requests added, changed or
  // deleted a record.
  EXPECT_EQ(afterUpdate.Ids, (std::vector<int32_t>{1, 2, 3, 4, 6}));
  // The deletion takes the records as last read.
  TReply refreshedAgain =
      byBookmarks(REQUEST_REFRESHRECORDBLOCK, 2, 2 * recordSize, 2 * bookmarkSize);
  ASSERT_EQ(refreshedAgain.Status, 0);
  ReadState(refreshedAgain.Params);
  // Read again because record 5 was changed to 6 after the first images were taken. The old
  // bookmark still leads to it.
  const std::vector<uint8_t> current = refreshedAgain.Params.ReadBytes(2 * recordSize);
  TReply deleted = client->Call(REQUEST_DELETERECORDBLOCK, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(accounts.Handle);
    W.WriteValue<int32_t>(2);
    W.WriteParam(current.data(), int32_t(current.size()));
    W.WriteParam(pair.data(), int32_t(pair.size()));
  });
  ASSERT_EQ(deleted.Status, 0);
  // Five records less the two deleted.
  EXPECT_EQ(ReadState(deleted.Params).RecordCount, 3);
  EXPECT_EQ(deleted.Params.ReadValue<int32_t>(), 2);
  EXPECT_EQ(readBlock(REQUEST_READFIRSTRECORDBLOCK, count(10)).Ids,
            (std::vector<int32_t>{2, 3, 4}));
}

TEST_F(TBlobFilterRequestsTest, TableNamesWithAPathAreRefusedNamingTheUserAndTheDatabase) {
  auto client = LoggedInClient("clerk", "pw");
  const int32_t database = OpenBooks(*client);
  // Four requests that carry a table name, each as a function of that name, so that the same names
  // can be tried in every one of them.
  const std::function<TReply(const std::string&)> requests[] = {
      [&](const std::string& Name) {
        return OpenCursor(*client, CreateCursor(*client, database), Name);
      },
      [&](const std::string& Name) {
        return client->Call(REQUEST_GETDATAHEADER, [&](TFrameWriter& W) {
          W.WriteValue<int32_t>(CreateCursor(*client, database));
          W.WriteString(Name);
        });
      },
      [&](const std::string& Name) {
        return client->Call(REQUEST_TABLEEXISTS, [&](TFrameWriter& W) {
          W.WriteValue<int32_t>(database);
          W.WriteString(Name);
        });
      },
      [&](const std::string& Name) {
        return client->Call(REQUEST_STARTTRANS, [&](TFrameWriter& W) {
          W.WriteValue<int32_t>(database);
          // Two tables are named and the first is a good one, so a check that stopped at the first
          // name would let the second through.
          W.WriteValue<int32_t>(2);
          W.WriteString("Accounts");
          W.WriteString(Name);
        });
      },
  };
  // A drive, a parent directory, a subdirectory, two dots without any delimiter and a leading
  // backslash: either kind of slash, the colon and a double dot are each enough for a refusal.
  for (const std::string name : {"C:Accounts", "..\\Accounts", "sub/Accounts", "a..b", "\\x"}) {
    for (size_t i = 0; i < std::size(requests); ++i) {
      SCOPED_TRACE(name + " in request " + std::to_string(i));
      TReply reply = requests[i](name);
      ASSERT_EQ(reply.Status, STORE_REMOTENOTAUTH);
      const std::vector<std::string> context = ErrorContext(reply);
      EXPECT_EQ(context[0], "clerk");
      EXPECT_EQ(context[1], "Books");
    }
  }
  // A plain name passes and no transaction was left open by the refusals.
  EXPECT_EQ(OpenCursor(*client, CreateCursor(*client, database), "Accounts").Status, 0);
  // A start with no table names must succeed, which it would not if a refused start above had left
  // its transaction open. The rollback then ends it.
  EXPECT_EQ(client->Status(REQUEST_STARTTRANS,
                           [&](TFrameWriter& W) {
                             W.WriteValue<int32_t>(database);
                             W.WriteValue<int32_t>(0);
                           }),
            0);
  EXPECT_EQ(client->Status(REQUEST_ROLLBACKTRANS,
                           [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); }),
            0);
}

// The BLOB, filter and block requests built right and then, one in two, with one parameter
// mutated: every request gets its answer, the server stays up, and the Notes table holds the
// records and BLOBs that the unmutated writes sent (mutated writes that succeeded only count).
TEST_F(TBlobFilterRequestsTest, MutatedBlobFilterAndBlockParametersNeverBringTheServerDown) {
  // A fixed seed makes a failure repeatable, and the trace below prints it. The numbers are taken
  // with a plain remainder because std::mt19937 gives the same sequence everywhere, while the
  // standard distributions may differ between libraries.
  const uint32_t seed = 3737;
  std::mt19937 random(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  auto client = LoggedInClient("writer", "pw");
  const TOpenCursor accounts = Open(*client, "Accounts");
  const TOpenCursor notes = Open(*client, "Notes");
  TReply firstRead = WithPosition(*client, REQUEST_GETNEXTRECORD, accounts.Handle, accounts.Begin,
                                  [](TFrameWriter& W) { W.WriteValue<int32_t>(1); });
  ASSERT_EQ(firstRead.Status, 0);
  firstRead.Params.ReadValue<uint16_t>();
  // The bookmark of a real record, so that the unmutated bookmark reads and refreshes have
  // something to find.
  const std::vector<uint8_t> firstBookmark = ReadState(firstRead.Params).Bookmark;
  const std::vector<uint8_t> tree = FilterTree("Id > 1");
  const int32_t nameSlot = FieldDataSize(1) + 1;
  // The parameters that a positioned request starts with, one byte vector for each: the cursor,
  // the bookmark and two zero bytes. Keeping them apart is what lets one of them be mutated alone.
  auto position = [&](const TOpenCursor& Cursor) {
    return TParams{IntParam(Cursor.Handle), Cursor.Begin.Bookmark, {0}, {0}};
  };
  auto idSlot = [](int32_t Id) {
    std::vector<uint8_t> slot(5);
    slot[0] = 1;
    WriteLE<int32_t>(slot.data() + 1, Id);
    return slot;
  };
  // The contents can be worked out from the Id, so the final check knows what each record must
  // hold.
  auto blobData = [&](int32_t Id) { return Bytes("notes of " + std::to_string(Id)); };
  // A record of Notes with its BLOB open on the server (freeing every BLOB when the cursor holds
  // too many).
  auto openNotesRecord = [&](int32_t Id, std::vector<uint8_t>& Record) {
    Record = NewRecord(notes.RecordSize, Id);
    // Opens are not paired with frees in the loop below, so an open may be refused once enough
    // BLOBs have gathered. Freeing them all and trying once more settles that.
    if (OpenNotes(*client, notes.Handle, Record).Status == 0) return true;
    client->Call(REQUEST_FREEALLBLOBS, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(notes.Handle);
      W.WriteValue<uint8_t>(1);
    });
    // Starts again from a new record, so that the second attempt carries no reference to a BLOB
    // that was just freed.
    Record = NewRecord(notes.RecordSize, Id);
    return OpenNotes(*client, notes.Handle, Record).Status == 0;
  };
  // Shared by the BLOB reads, writes and appends below: each append replaces it with its own
  // record. After all BLOBs were freed it may hold an old handle, and requests with it are then
  // answered with an error, which counts as an answer.
  std::vector<uint8_t> blobRecord;
  ASSERT_TRUE(openNotesRecord(0, blobRecord));
  struct TRequest {
    uint16_t Code;
    TParams Params;
    // Stays 0 for requests that store nothing; the loop uses that to pass over their replies.
    int32_t Id = 0;
  };
  // Each write takes the next number, even when it fails later, so an Id stands for one attempt.
  int32_t nextId = 1000;
  // Builds a correct request of the given kind; whether it gets mutated is decided afterwards in
  // the loop.
  auto build = [&](int Kind) {
    TRequest request{};
    switch (Kind) {
      case 0:
        request.Code = REQUEST_READNEXTRECORDBLOCK;
        // Asks for 0 to 5 records, so an empty block and one longer than the table's four both
        // occur.
        request.Params = {IntParam(accounts.Handle), IntParam(int32_t(random() % 6))};
        break;
      case 1:
        request.Code = REQUEST_READBOOKMARKRECORDBLOCK;
        request.Params = {IntParam(accounts.Handle), IntParam(1), firstBookmark, {1}, IntParam(3)};
        break;
      case 2:
        request.Code = REQUEST_REFRESHRECORDBLOCK;
        request.Params = {IntParam(accounts.Handle), IntParam(1),
                          std::vector<uint8_t>(size_t(accounts.RecordSize)), firstBookmark};
        break;
      case 3: {
        request.Code = REQUEST_ADDRECORDBLOCK;
        request.Id = nextId++;
        const std::vector<uint8_t> data = blobData(request.Id);
        // In an added block the BLOB's slot holds a presence byte and the length of the data. The
        // data itself follows the field values as a parameter of its own, so the two lengths have
        // to agree.
        std::vector<uint8_t> blobSlot(9);
        blobSlot[0] = 1;
        WriteLE<int32_t>(blobSlot.data() + 1, int32_t(data.size()));
        std::vector<uint8_t> name(static_cast<size_t>(nameSlot));
        request.Params.push_back(IntParam(notes.Handle));
        request.Params.push_back(std::vector<uint8_t>(size_t(notes.RecordSize)));
        request.Params.push_back(std::vector<uint8_t>(notes.Begin.Bookmark.size()));
        request.Params.push_back(idSlot(request.Id));
        request.Params.push_back(name);
        request.Params.push_back(blobSlot);
        request.Params.push_back(data);
        break;
      }
      case 4:
        request.Code = REQUEST_ADDEXPRFILTER;
        request.Params = {
            IntParam(accounts.Handle), IntParam(int32_t(tree.size())), tree, {0}, {0}, {0}, {0}};
        break;
      case 5:
        request.Code = random() % 2 == 0 ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER;
        request.Params = position(accounts);
        // Filter 0 means all of them: the expression filters added by the other kind are switched
        // on and off together, and their handles need not be remembered.
        request.Params.push_back(IntParam(0));
        break;
      case 6:
        request.Code = REQUEST_OPENBLOB;
        // The braces with kNotesField and 0 below are the 16-bit field number as two bytes, lowest
        // first.
        request.Params = {IntParam(notes.Handle),
                          {kNotesField, 0},
                          NewRecord(notes.RecordSize, 1),
                          {1},
                          {0},
                          {0}};
        break;
      case 7:
        request.Code = REQUEST_PUTBLOB;
        // Writes three bytes at offset 2 of whichever BLOB was opened last, so it also extends an
        // empty one with a gap.
        request.Params = {IntParam(notes.Handle),
                          {kNotesField, 0},
                          blobRecord,
                          IntParam(2),
                          IntParam(3),
                          Bytes("abc"),
                          {0}};
        break;
      case 8:
        request.Code = REQUEST_GETBLOB;
        request.Params = {IntParam(notes.Handle),
                          {kNotesField, 0},
                          blobRecord,
                          IntParam(0),
                          IntParam(int32_t(random() % 64)),
                          {0}};
        break;
      case 9: {
        request.Code = REQUEST_APPENDRECORD;
        request.Id = nextId++;
        // If the BLOB cannot be opened, the parameters stay empty and the loop skips the request.
        // The number already taken is simply not used.
        if (!openNotesRecord(request.Id, blobRecord)) break;
        const std::vector<uint8_t> data = blobData(request.Id);
        request.Params = position(notes);
        request.Params.push_back(blobRecord);
        request.Params.push_back({1});
        request.Params.push_back(IntParam(1));
        request.Params.push_back(IntParam(NotesHandle(blobRecord)));
        request.Params.push_back(IntParam(1));
        request.Params.push_back(IntParam(int32_t(data.size())));
        request.Params.push_back(data);
        break;
      }
      case 10:
        request.Code = REQUEST_CLONECURRECORD;
        request.Params = position(accounts);
        break;
      default:
        request.Code = REQUEST_TEXTINDEXPARAMS;
        request.Params = {IntParam(accounts.Handle)};
        break;
    }
    return request;
  };
  // The contents expected for each record whose write was sent unmutated and succeeded.
  std::map<int32_t, std::vector<uint8_t>> written;
  int32_t added = 0;
  for (int i = 0; i < 400; ++i) {
    // Twelve kinds: 0 to 10 have their own case, and 11 falls to the default.
    TRequest request = build(int(random() % 12));
    if (request.Params.empty()) continue;
    const bool mutated = random() % 2 == 0;
    if (mutated) MutateOneParam(random, request.Params);
    TReply reply = CallWithParams(*client, request.Code, request.Params);
    // Any status will do for a mutated request, but a reply has to arrive: its absence would mean
    // that the connection or the server was lost.
    ASSERT_TRUE(reply.Received) << "request " << i << " code " << request.Code;
    if (reply.Status != 0 || request.Id == 0) continue;
    bool stored = request.Code == REQUEST_APPENDRECORD;
    // A successful block add may still have stored nothing, so its count decides, read after the
    // state. For an append, success means that the record was stored.
    if (request.Code == REQUEST_ADDRECORDBLOCK) {
      ReadState(reply.Params);
      stored = reply.Params.ReadValue<int32_t>() == 1;
    }
    if (!stored) continue;
    // Mutated writes that succeeded are counted as well, because the table's record count must
    // match in the end. Their contents are not remembered, since the mutation may have changed the
    // Id or the data.
    ++added;
    if (!mutated) written[request.Id] = blobData(request.Id);
  }
  // Without a single remembered write the loops at the end would check nothing and pass.
  EXPECT_GT(written.size(), 0u);
  // The first client's filters go; its cursors carry on.
  TReply dropped = WithPosition(*client, REQUEST_DROPFILTER, accounts.Handle, accounts.Begin,
                                [](TFrameWriter& W) { W.WriteValue<int32_t>(0); });
  ASSERT_EQ(dropped.Status, 0);
  EXPECT_EQ(ReadState(dropped.Params).RecordCount, 4);
  // Another client finds the records and, for those written unmutated, their BLOBs.
  auto reader = LoggedInClient("reader", "pw");
  const TOpenCursor seen = Open(*reader, "Notes");
  EXPECT_EQ(seen.Begin.RecordCount, added);
  TReply all = reader->Call(REQUEST_READFIRSTRECORDBLOCK, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(seen.Handle);
    // One more than there are records, so the block runs into the end and a surplus record would
    // show.
    W.WriteValue<int32_t>(added + 1);
  });
  ASSERT_EQ(all.Status, 0);
  all.Params.ReadValue<uint16_t>();
  ReadState(all.Params);
  ASSERT_EQ(all.Params.ReadValue<int32_t>(), added);
  const std::vector<uint8_t> records = all.Params.ReadBytes(1 << 24);
  std::map<int32_t, bool> found;
  for (int32_t at = 0; at + seen.RecordSize <= int32_t(records.size()); at += seen.RecordSize) {
    std::vector<uint8_t> record(records.begin() + at, records.begin() + at + seen.RecordSize);
    const int32_t id = ReadLE<int32_t>(record.data() + FieldOffset(0) + 1);
    // Records of mutated writes are passed over; their BLOBs may hold anything.
    if (written.count(id) == 0) continue;
    TReply opened = OpenNotes(*reader, seen.Handle, record);
    ASSERT_EQ(opened.Status, 0) << "record " << id;
    opened.Params.ReadValue<int32_t>();
    // A wrong BLOB leaves no entry, so it is reported below in the same way as a record that was
    // not found.
    if (opened.Params.ReadBytes(1000) == written[id]) found[id] = true;
  }
  // Looking up an Id that is not in the map adds it with false, so a record that did not turn up
  // fails here.
  for (const auto& [id, data] : written) EXPECT_TRUE(found[id]) << "record " << id;
}

// Clients that go away in the middle of a request frame, of a large reply and while the server
// waits for a callback answer: the server stays up, another client goes on, and the sessions they
// leave are swept.
TEST_F(TBlobFilterRequestsTest, ClientsDroppedMidFrameMidReplyAndInACallbackLeaveTheServerUp) {
  // Writing, reading and sending the 16 MB BLOB takes the server seconds on a loaded machine:
  // the waits for it are longer than the others, and still bounded.
  constexpr int kBigBlobWaitMs = 6 * kWaitMs;
  // The other client sits idle while the three connections come and go; the server must not
  // drop it as timed out meanwhile (the test servers count a configured second as 20 ms).
  TConfigSettings idle = Configuration().GetConfig();
  // Turns four of the long waits into configured seconds by dividing through the length of a test
  // second, and stops at the largest number that the 16-bit setting can hold.
  idle.ConnectionTimeout =
      uint16_t(std::min<uint32_t>(4 * kBigBlobWaitMs / Server().Timings().SecondMs, UINT16_MAX));
  Configuration().SetConfig(idle);
  auto other = LoggedInClient("writer", "pw", "otherhost");
  other->SetReplyWaitMs(kBigBlobWaitMs);
  const TOpenCursor notes = Open(*other, "Notes");
  // A record whose BLOB is far larger than the sockets hold.
  std::vector<uint8_t> record = NewRecord(notes.RecordSize, 1);
  ASSERT_EQ(OpenNotes(*other, notes.Handle, record).Status, 0);
  // 16 MB of one byte value, enough that the reply cannot be handed over to the sockets at once
  // and is still being sent when its client goes.
  const std::vector<uint8_t> big(16 << 20, 0x5A);
  ASSERT_EQ(WithPosition(*other, REQUEST_APPENDRECORD, notes.Handle, notes.Begin,
                         [&](TFrameWriter& W) {
                           W.WriteParam(record.data(), int32_t(record.size()));
                           W.WriteValue<uint8_t>(1);
                           W.WriteValue<int32_t>(1);
                           W.WriteValue<int32_t>(NotesHandle(record));
                           W.WriteValue<int32_t>(1);
                           W.WriteValue<int32_t>(int32_t(big.size()));
                           W.WriteParam(big.data(), int32_t(big.size()));
                         })
                .Status,
            0);

  // Mid-frame: half a request, then the connection goes.
  {
    auto client = LoggedInClient("writer", "pw", "host1");
    const TOpenCursor cursor = Open(*client, "Accounts");
    const std::vector<uint8_t> frame =
        client->Frame(REQUEST_READFIRSTRECORDBLOCK, [&](TFrameWriter& W) {
          W.WriteValue<int32_t>(cursor.Handle);
          W.WriteValue<int32_t>(4);
        });
    // The block ends here, and destroying the client closes its connection with the second half of
    // the frame still owed.
    ASSERT_TRUE(client->SendRaw(frame.data(), frame.size() / 2));
  }
  // Mid-reply: the big BLOB's open is asked for and the connection goes while it arrives.
  {
    auto client = LoggedInClient("reader", "pw", "host2");
    const TOpenCursor cursor = Open(*client, "Notes");
    TReply next = WithPosition(*client, REQUEST_GETNEXTRECORD, cursor.Handle, cursor.Begin,
                               [](TFrameWriter& W) { W.WriteValue<int32_t>(1); });
    ASSERT_EQ(next.Status, 0);
    next.Params.ReadValue<uint16_t>();
    ReadState(next.Params);
    const std::vector<uint8_t> stored = next.Params.ReadBytes(cursor.RecordSize);
    // Sent without receiving, so that the reply is left to arrive.
    ASSERT_TRUE(client->Send(REQUEST_OPENBLOB, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(cursor.Handle);
      W.WriteValue<uint16_t>(kNotesField);
      W.WriteParam(stored.data(), int32_t(stored.size()));
      W.WriteValue<uint8_t>(1);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    }));
    // Waits until the first bytes are there and reads none of the rest; the client is then
    // destroyed in the middle of the reply.
    ASSERT_FALSE(client->Silent(kBigBlobWaitMs)) << "the reply starts";
  }
  // In a callback wait: the first question about a record is left unanswered.
  {
    auto client = LoggedInClient("clerk", "pw", "host3");
    const TOpenCursor cursor = Open(*client, "Accounts");
    TReply added = client->Call(REQUEST_ADDCALLBACKFILTER, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(cursor.Handle);
      for (int i = 0; i < 3; ++i) W.WriteValue<uint8_t>(0);
    });
    ASSERT_EQ(added.Status, 0);
    const int32_t filter = added.Params.ReadValue<int32_t>();
    // The activation's first reply is a question, so STORE_REMOTECALLBACK shows that the server
    // now waits for an answer. The client goes without giving one.
    ASSERT_EQ(WithPosition(*client, REQUEST_ACTIVATEFILTER, cursor.Handle, cursor.Begin,
                           [&](TFrameWriter& W) { W.WriteValue<int32_t>(filter); })
                  .Status,
              STORE_REMOTECALLBACK);
  }
  // The three connections end (the server notices the second one's drop only when a send of its
  // big reply fails); their sessions stay dead until the sweep takes them.
  ASSERT_TRUE(
      Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 1; }, kBigBlobWaitMs));
  // The three dropped sessions and the other client's: a lost connection does not end its session
  // at once.
  EXPECT_EQ(Server().GetSessionCount(), 4);
  TConfigSettings settings = Configuration().GetConfig();
  // With no dead session allowed, the sweep takes all three without waiting for them to expire;
  // the other client's session is connected and stays.
  settings.MaxDeadSessions = 0;
  Configuration().SetConfig(settings);
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetSessionCount(), 1);
  // The other client goes on and reads the big BLOB whole.
  const TState begin = MoveToBegin(*other, notes.Handle);
  TReply next = WithPosition(*other, REQUEST_GETNEXTRECORD, notes.Handle, begin,
                             [](TFrameWriter& W) { W.WriteValue<int32_t>(1); });
  ASSERT_EQ(next.Status, 0);
  ASSERT_EQ(next.Params.ReadValue<uint16_t>(), 0);
  ReadState(next.Params);
  std::vector<uint8_t> stored = next.Params.ReadBytes(notes.RecordSize);
  TReply opened = OpenNotes(*other, notes.Handle, stored);
  ASSERT_EQ(opened.Status, 0);
  EXPECT_EQ(opened.Params.ReadValue<int32_t>(), int32_t(big.size()));
  // Compared as a bool, so that a failure does not try to print two vectors of 16 MB.
  EXPECT_EQ(opened.Params.ReadBytes(int32_t(big.size())) == big, true);
}

// What a client's BLOB requests make the server hold counts in its user's share of a small
// budget: each open of a stored BLOB (in any cursor or session of the user), the copies that a
// cloned record's BLOBs are, the room a BLOB written in pieces was given and the contents a
// record's post sent. A request past the share is answered 15002 with nothing left held, and all
// of it is given back when the BLOB, the cursor or the session goes.
class TBlobShareTest : public TBlobFilterRequestsTest {
 protected:
  // 4 MB, small enough for a few BLOBs to reach the user's share quickly.
  static constexpr int64_t kBudget = 4 << 20;

  void Customize(TServerOptions& Options) override { Options.Timings.InflateBudget = kBudget; }

  int64_t Share() { return Server().BudgetShares().Share(); }
  // The shares know the user by the name in capitals, while the clients log in as "writer".
  int64_t Held() { return Server().BudgetShares().HeldBy("WRITER"); }

  // A Notes record of the Id with a stored BLOB of Data, appended by the client and its BLOB
  // freed again.
  void StoreNotes(TRawClient& Client, const TOpenCursor& Notes, int32_t Id,
                  const std::vector<uint8_t>& Data) {
    std::vector<uint8_t> record = NewRecord(Notes.RecordSize, Id);
    // In a helper ASSERT leaves the helper and not the test, which goes on; the calling test
    // therefore checks what is held before it relies on the result.
    ASSERT_EQ(OpenNotes(Client, Notes.Handle, record).Status, 0);
    TReply appended =
        WithPosition(Client, REQUEST_APPENDRECORD, Notes.Handle, Notes.Begin, [&](TFrameWriter& W) {
          W.WriteParam(record.data(), int32_t(record.size()));
          W.WriteValue<uint8_t>(1);
          W.WriteValue<int32_t>(1);
          W.WriteValue<int32_t>(NotesHandle(record));
          W.WriteValue<int32_t>(1);
          W.WriteValue<int32_t>(int32_t(Data.size()));
          W.WriteParam(Data.data(), int32_t(Data.size()));
        });
    ASSERT_EQ(appended.Status, 0);
    // The append alone leaves the BLOB open with its contents counted, so it is freed to let a
    // test start from 0.
    ASSERT_EQ(FreeAll(Client, Notes.Handle), 0);
  }
  static uint16_t FreeAll(TRawClient& Client, int32_t Cursor) {
    return Client.Status(REQUEST_FREEALLBLOBS, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Cursor);
      W.WriteValue<uint8_t>(1);
    });
  }
  static uint16_t Free(TRawClient& Client, int32_t Cursor, const std::vector<uint8_t>& Record) {
    // The table-field flag alone is enough for a free.
    return BlobCall(Client, REQUEST_FREEBLOB, Cursor, kNotesField, Record,
                    [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); })
        .Status;
  }
  // A cursor of the client on Notes standing on its first record, with that record (its BLOB
  // field holding the stored reference).
  struct TOnRecord {
    TOpenCursor Cursor;
    TState State;
    std::vector<uint8_t> Record;
  };
  TOnRecord FirstNotes(TRawClient& Client) {
    TOnRecord on;
    on.Cursor = Open(Client, "Notes");
    TReply next = WithPosition(Client, REQUEST_GETNEXTRECORD, on.Cursor.Handle, on.Cursor.Begin,
                               [](TFrameWriter& W) { W.WriteValue<int32_t>(1); });
    EXPECT_EQ(next.Status, 0);
    // On a failed or empty read the record stays empty and the test continues with a recorded
    // failure. The result has to be read here in any case, since the state lies behind it.
    if (next.Status != 0 || next.Params.ReadValue<uint16_t>() != 0) return on;
    on.State = ReadState(next.Params);
    on.Record = next.Params.ReadBytes(on.Cursor.RecordSize);
    return on;
  }
  // A write of Data at Offset into the Notes BLOB that the record holds, compressed when asked.
  static uint16_t Put(TRawClient& Client, int32_t Cursor, const std::vector<uint8_t>& Record,
                      int64_t Offset, const std::string& Data, uint8_t Compression = 0) {
    // Goes through Call directly, because the compression of the request is a parameter there and
    // BlobCall does not pass one.
    return Client
        .Call(
            REQUEST_PUTBLOB,
            [&](TFrameWriter& W) {
              W.WriteValue<int32_t>(Cursor);
              W.WriteValue<uint16_t>(kNotesField);
              W.WriteParam(Record.data(), int32_t(Record.size()));
              W.WriteValue<int32_t>(int32_t(Offset));
              W.WriteValue<int32_t>(int32_t(Data.size()));
              W.WriteString(Data);
              W.WriteValue<uint8_t>(0);
            },
            Compression)
        .Status;
  }
  static std::string ReadWhole(TRawClient& Client, int32_t Cursor,
                               const std::vector<uint8_t>& Record) {
    TReply got =
        BlobCall(Client, REQUEST_GETBLOB, Cursor, kNotesField, Record, [](TFrameWriter& W) {
          W.WriteValue<int32_t>(0);
          // A count larger than any BLOB here; the server cuts it to what there is.
          W.WriteValue<int32_t>(1 << 30);
          W.WriteValue<uint8_t>(0);
        });
    if (got.Status != 0) return "";
    const int32_t size = got.Params.ReadValue<int32_t>();
    const std::vector<uint8_t> bytes = got.Params.ReadBytes(size);
    return std::string(bytes.begin(), bytes.end());
  }

  // One step of a sequence. Call and Holds are functions so that they are evaluated when the step
  // runs, after the steps before it have changed what is held.
  struct TStep {
    const char* Name;
    std::function<uint16_t()> Call;
    uint16_t Status;
    // What the user holds afterwards.
    std::function<int64_t()> Holds;
  };
  // Checks the status and then the bytes held after each step, refused ones included, so a refusal
  // that kept some bytes shows at the step that caused it.
  void Run(const std::vector<TStep>& Steps) {
    for (const TStep& step : Steps) {
      EXPECT_EQ(step.Call(), step.Status) << step.Name;
      EXPECT_EQ(Held(), step.Holds()) << step.Name;
    }
  }
};

TEST_F(TBlobShareTest, OpensAndClonesOfAStoredBlobCountInTheShareUntilTheyGo) {
  auto writer = LoggedInClient("writer", "pw");
  auto second = LoggedInClient("writer", "pw");
  // A stored BLOB of two fifths of the share: two opens fit in it, a third does not.
  const int64_t blob = Share() * 2 / 5;
  // With a share of 1000 the BLOB has 400 bytes: two copies make 800 and fit, a third would make
  // 1200.
  const std::vector<uint8_t> data(static_cast<size_t>(blob), 0x5A);
  StoreNotes(*writer, Open(*writer, "Notes"), 1, data);
  ASSERT_EQ(Held(), 0) << "the BLOB the append stored was freed with what it held";

  // Three cursors on the same stored record, two in one session and one in another, each able to
  // open the BLOB for itself.
  TOnRecord first = FirstNotes(*writer);
  TOnRecord other = FirstNotes(*writer);
  TOnRecord elsewhere = FirstNotes(*second);
  // Copies, because an open writes its handle into the record. The originals keep the stored
  // reference, which the reopening at the end needs.
  std::vector<uint8_t> opened = first.Record;
  std::vector<uint8_t> again = other.Record;
  std::vector<uint8_t> third = elsewhere.Record;
  auto open = [&](TRawClient& Client, const TOnRecord& On, std::vector<uint8_t>& Record) {
    return OpenNotes(Client, On.Cursor.Handle, Record).Status;
  };
  // Uses the state from after the read, as a copy is taken of the record the cursor stands on.
  auto clone = [&](TRawClient& Client, const TOnRecord& On) {
    return WithPosition(Client, REQUEST_CLONECURRECORD, On.Cursor.Handle, On.State).Status;
  };
  auto close = [&](TRawClient& Client, const TOnRecord& On) {
    return Client.Status(REQUEST_CLOSECURSOR,
                         [&](TFrameWriter& W) { W.WriteValue<int32_t>(On.Cursor.Handle); });
  };
  // A copy needs room twice, once for the source BLOB it reads and once for the copy. With 400 of
  // 1000 for each, beside two opens even the source fails (1200), beside one the source fits and
  // the copy does not, and alone both fit (800) and 400 stay. Each step relies on the ones before
  // it.
  Run({
      {"a stored BLOB opened holds its data", [&] { return open(*writer, first, opened); }, 0,
       [&] { return blob; }},
      {"the same BLOB shared by its handle holds nothing more",
       [&] {
         // This record already holds the handle, so opening it uses the same BLOB once more and
         // adds no bytes. That second use is why two frees are needed further down.
         std::vector<uint8_t> shared = opened;
         return open(*writer, first, shared);
       },
       0, [&] { return blob; }},
      {"opened again in another cursor", [&] { return open(*writer, other, again); }, 0,
       [&] { return 2 * blob; }},
      {"a third open, in another session of the user",
       [&] { return open(*second, elsewhere, third); }, STORE_UNCOMPRESS, [&] { return 2 * blob; }},
      {"a copy of the record, whose source does not fit beside both opens",
       [&] { return clone(*writer, first); }, STORE_UNCOMPRESS, [&] { return 2 * blob; }},
      {"the first open freed (twice, as it was opened)",
       [&] {
         // The first free's status is returned if it fails, so the step cannot succeed on the
         // second alone.
         const uint16_t once = Free(*writer, first.Cursor.Handle, opened);
         return once != 0 ? once : Free(*writer, first.Cursor.Handle, opened);
       },
       0, [&] { return blob; }},
      {"a copy whose source fits beside the open left, and the copy not",
       [&] { return clone(*writer, first); }, STORE_UNCOMPRESS, [&] { return blob; }},
      {"the second open's cursor closed", [&] { return close(*writer, other); }, 0,
       [] { return int64_t{0}; }},
      {"a copy alone fits: its source is read beside it, then freed",
       [&] { return clone(*writer, first); }, 0, [&] { return blob; }},
      {"the third open fits beside the copy", [&] { return open(*second, elsewhere, third); }, 0,
       [&] { return 2 * blob; }},
      {"a second copy does not", [&] { return clone(*writer, first); }, STORE_UNCOMPRESS,
       [&] { return 2 * blob; }},
      {"the copy goes with its cursor's BLOBs",
       [&] { return FreeAll(*writer, first.Cursor.Handle); }, 0, [&] { return blob; }},
  });
  // The rest goes with the session that held it; then the BLOB opens and reads whole again.
  ASSERT_TRUE(second->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(second->WaitClosed());
  // Nothing but the second session's BLOB was left, so the count reaches 0 once the server has
  // ended that session.
  EXPECT_TRUE(Host.WaitFor([&] { return Held() == 0; }));
  std::vector<uint8_t> record = first.Record;
  TReply read = OpenNotes(*writer, first.Cursor.Handle, record);
  ASSERT_EQ(read.Status, 0);
  EXPECT_EQ(read.Params.ReadValue<int32_t>(), int32_t(blob));
  // Compared as a bool to keep a failure from printing the whole BLOB.
  EXPECT_TRUE(read.Params.ReadBytes(int32_t(blob)) == data);
}

TEST_F(TBlobShareTest, ABlobWrittenInPiecesCountsTheRoomItWasGiven) {
  auto writer = LoggedInClient("writer", "pw");
  auto second = LoggedInClient("writer", "pw");
  const TOpenCursor notes = Open(*writer, "Notes");
  const TOpenCursor more = Open(*second, "Notes");
  std::vector<uint8_t> pieces = NewRecord(notes.RecordSize, 1);
  ASSERT_EQ(OpenNotes(*writer, notes.Handle, pieces).Status, 0);
  std::vector<uint8_t> other = NewRecord(more.RecordSize, 2);
  ASSERT_EQ(OpenNotes(*second, more.Handle, other).Status, 0);
  // The cases are laid out in eighths because the server doubles a BLOB's room as it grows: with a
  // share of 800 an eighth is 100 and the room goes 100, 200, 400.
  const int64_t eighth = Share() / 8;
  std::string whole;
  // Appends one piece at the end of what was accepted so far. The local copy grows when the server
  // accepts a piece and not otherwise, so the next offset stays right after a refusal. A Size of 0
  // means an eighth.
  auto piece = [&](char Fill, uint8_t Compression = 0, int64_t Size = 0) {
    const std::string data(static_cast<size_t>(Size > 0 ? Size : eighth), Fill);
    const uint16_t status =
        Put(*writer, notes.Handle, pieces, int64_t(whole.size()), data, Compression);
    if (status == 0) whole += data;
    return status;
  };
  auto elsewhere = [&](int64_t Size) {
    return Put(*second, more.Handle, other, 0, std::string(static_cast<size_t>(Size), 'x'));
  };
  // With a share of 800, the third piece leaves room for 400 with 300 used, and the fourth fills
  // it. The fifth cannot double to 800 beside its payload and grows to 500, the sixth to 600. Then
  // 200 more would need 800 plus the 200 arriving, while 50 more need 650 plus 50 and fit.
  Run({
      {"a first piece gets its own room", [&] { return piece('a'); }, 0, [&] { return eighth; }},
      {"a second, twice the room", [&] { return piece('b'); }, 0, [&] { return 2 * eighth; }},
      {"a third, twice again", [&] { return piece('c'); }, 0, [&] { return 4 * eighth; }},
      {"another BLOB of the user finds only what that room leaves",
       [&] { return elsewhere(4 * eighth + 1); }, STORE_UNCOMPRESS, [&] { return 4 * eighth; }},
      {"a fourth, compressed, within the room: its payload is given back after it",
       [&] { return piece('d', 9); }, 0, [&] { return 4 * eighth; }},
      {"a fifth, compressed: its payload and the room doubled do not fit together, so the room "
       "grows only to the piece",
       [&] { return piece('e', 9); }, 0, [&] { return 5 * eighth; }},
      {"a sixth: the room doubled does not fit, the piece does", [&] { return piece('f'); }, 0,
       [&] { return 6 * eighth; }},
      {"another BLOB of the user past what is left", [&] { return elsewhere(2 * eighth + 1); },
       STORE_UNCOMPRESS, [&] { return 6 * eighth; }},
      {"a last piece, compressed: its payload beside its growth passes the share",
       [&] { return piece('g', 9, 2 * eighth); }, STORE_UNCOMPRESS, [&] { return 6 * eighth; }},
      {"the same piece uncompressed: its bytes count as they arrive, and pass the share too",
       [&] { return piece('g', 0, 2 * eighth); }, STORE_UNCOMPRESS, [&] { return 6 * eighth; }},
      {"half as much uncompressed fits beside its growth",
       [&] { return piece('g', 0, eighth / 2); }, 0, [&] { return 6 * eighth + eighth / 2; }},
  });
  // Covers the six full pieces and the half one; the refused pieces must have left no trace in the
  // BLOB.
  EXPECT_EQ(ReadWhole(*writer, notes.Handle, pieces), whole);
  // After the free, the single byte of the other BLOB is all that is held, which also shows that
  // its refused writes had left nothing counted.
  Run({
      {"the BLOB freed gives its room back", [&] { return Free(*writer, notes.Handle, pieces); }, 0,
       [] { return int64_t{0}; }},
      {"the other BLOB now grows", [&] { return Put(*second, more.Handle, other, 0, "x"); }, 0,
       [] { return int64_t{1}; }},
  });
  ASSERT_TRUE(second->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(second->WaitClosed());
  EXPECT_TRUE(Host.WaitFor([&] { return Held() == 0; }));
}

// The contents a record's post sends for its BLOBs stay in the BLOBs until the record is stored
// and they are freed: while they do (a post that fails leaves them), they count in the share, and
// contents past it are refused.
TEST_F(TBlobShareTest, ContentsSentWithARecordCountWhileItsBlobsHoldThem) {
  auto writer = LoggedInClient("writer", "pw");
  const TOpenCursor notes = Open(*writer, "Notes");
  const int64_t blob = Share() * 2 / 5;
  // One repeated byte value compresses to very little, so a compressed post brings hardly any
  // payload of its own beside the contents.
  const std::vector<uint8_t> data(static_cast<size_t>(blob), 0x3C);
  // A modification with no current record fails after its BLOB took the contents.
  auto post = [&](int32_t Id, uint8_t Compression) {
    // Each post opens a BLOB of its own, so the contents of failed posts pile up on the cursor
    // instead of replacing each other.
    std::vector<uint8_t> record = NewRecord(notes.RecordSize, Id);
    EXPECT_EQ(OpenNotes(*writer, notes.Handle, record).Status, 0);
    return writer
        ->Call(
            REQUEST_MODIFYRECORD,
            [&](TFrameWriter& W) {
              W.WriteValue<int32_t>(notes.Handle);
              // The position is the table's beginning, where no record is current: the request is
              // well formed, and the engine refuses it after the BLOB has been filled.
              W.WriteParam(notes.Begin.Bookmark.data(), int32_t(notes.Begin.Bookmark.size()));
              W.WriteValue<uint8_t>(1);
              W.WriteValue<uint8_t>(0);
              W.WriteParam(record.data(), int32_t(record.size()));
              W.WriteValue<uint8_t>(0);
              W.WriteValue<uint8_t>(1);
              W.WriteValue<int32_t>(1);
              W.WriteValue<int32_t>(NotesHandle(record));
              W.WriteValue<int32_t>(0);
              W.WriteValue<int32_t>(int32_t(data.size()));
              W.WriteParam(data.data(), int32_t(data.size()));
            },
            Compression)
        .Status;
  };
  // Two fifths of the share for each post: two fit and the third does not. The third gets
  // STORE_UNCOMPRESS instead of STORE_NOCURRREC, so it is stopped at its contents, before the
  // modification is tried.
  Run({
      {"the first contents are held, counted", [&] { return post(1, 0); }, STORE_NOCURRREC,
       [&] { return blob; }},
      {"the second, sent compressed, once", [&] { return post(2, 9); }, STORE_NOCURRREC,
       [&] { return 2 * blob; }},
      {"the third do not fit beside them", [&] { return post(3, 0); }, STORE_UNCOMPRESS,
       [&] { return 2 * blob; }},
      {"freeing the BLOBs gives it all back", [&] { return FreeAll(*writer, notes.Handle); }, 0,
       [] { return int64_t{0}; }},
  });
}

}  // namespace
}  // namespace server_blob_filter_requests_test
}  // namespace tablestore::server_testing
