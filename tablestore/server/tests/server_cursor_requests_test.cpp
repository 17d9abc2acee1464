// The server's cursor requests on the wire: creating and opening cursors with the table's
// structure for the session's first cursor only, the read-only byte by the user's rights, reading
// several records per request and the client position applied after it, and the refusals of bad
// handles, counts, sizes and table names before the engine runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <random>

#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

// Each user gets a new session, because the structure is sent only with a session's first open and
// would be missing for the second user otherwise. Both run through the same reads, so only the
// read-only byte may differ: 0 for the clerk, who may update records, and 1 for the reader.
TEST_F(TCursorRequestsTest, TheFirstOpenCarriesTheStructureAndTheRightsReadOnlyByte) {
  for (const auto& [user, readOnly] : {std::pair<std::string, int>{"clerk", 0}, {"reader", 1}}) {
    SCOPED_TRACE(user);
    auto client = LoggedInClient(user, "pw");
    const int32_t database = OpenBooks(*client);
    const int32_t first = CreateCursor(*client, database);
    TReply opened = OpenCursor(*client, first);
    ASSERT_EQ(opened.Status, 0);
    EXPECT_EQ(opened.Params.ReadValue<uint8_t>(), readOnly);
    // The second byte is read only to get to the header behind it; its value is not checked.
    opened.Params.ReadValue<uint8_t>();
    std::vector<uint8_t> header = opened.Params.ReadBytes(512);
    // This stops the test on a short header, since the next line reads the field count straight
    // from offset 47 of the vector.
    ASSERT_EQ(header.size(), 512u);
    EXPECT_EQ(ReadLE<uint16_t>(header.data() + 47), 2) << "two fields";
    // One block of 768 bytes follows for each of the two fields. With the index header, the two
    // index slots and the BLOB header, the structure comes to 512 + 2 * 768 + 512 + 2 * 768 + 512
    // = 4608 bytes before the state begins.
    EXPECT_EQ(opened.Params.ReadBytes(768).size(), 768u);
    EXPECT_EQ(opened.Params.ReadBytes(768).size(), 768u);
    EXPECT_EQ(opened.Params.ReadBytes(512).size(), 512u) << "the index header";
    // The primary index, then the full-text slot, then the BLOB header.
    EXPECT_EQ(opened.Params.ReadBytes(768).size(), 768u);
    EXPECT_EQ(opened.Params.ReadBytes(768).size(), 768u);
    EXPECT_EQ(opened.Params.ReadBytes(512).size(), 512u);
    const TState state = ReadState(opened.Params);
    EXPECT_EQ(state.RecordCount, 4);
    EXPECT_EQ(opened.Params.ReadValue<uint8_t>(), 0) << "the primary index is active";
    EXPECT_TRUE(opened.Params.AtEnd());
    // A second cursor on the table while the first is open: the state only.
    const int32_t second = CreateCursor(*client, database);
    TReply again = OpenCursor(*client, second);
    ASSERT_EQ(again.Status, 0);
    EXPECT_EQ(ReadState(again.Params).RecordCount, 4);
    EXPECT_EQ(again.Params.ReadValue<uint8_t>(), 0);
    EXPECT_TRUE(again.Params.AtEnd());
  }
}

TEST_F(TCursorRequestsTest, SeveralRecordsPerReadStopAtTheFirstEndAndThePositionCountsAfterThem) {
  auto client = LoggedInClient("clerk", "pw");
  const TOpenCursor accounts = Open(*client);
  ASSERT_NE(accounts.RecordSize, 0);
  const int32_t cursor = accounts.Handle;
  const TState begin = accounts.Begin;
  // A reply to GETNEXTRECORD is a row of groups, each made of a result code, the state after that
  // step and the record, with no count in front. The helper therefore reads until the reply is
  // used up and returns the codes and states.
  auto readNext = [&](const TState& Position, int32_t Count) {
    TReply reply = WithPosition(*client, REQUEST_GETNEXTRECORD, cursor, Position,
                                [&](TFrameWriter& W) { W.WriteValue<int32_t>(Count); });
    EXPECT_EQ(reply.Status, 0);
    std::vector<std::pair<uint16_t, TState>> groups;
    // The status is tested first, so that a refused reply is not read as groups.
    while (reply.Status == 0 && !reply.Params.AtEnd()) {
      const uint16_t result = reply.Params.ReadValue<uint16_t>();
      const TState state = ReadState(reply.Params);
      // The record itself is not compared; it is read to reach the next group.
      reply.Params.ReadBytes(4096);
      groups.emplace_back(result, state);
    }
    return groups;
  };
  // Two records: the server stands on the second, the client on the first (it walks on from its
  // cache); its next Position puts the server back there.
  auto groups = readNext(begin, 2);
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups[0].first, 0);
  EXPECT_EQ(groups[0].second.RecordNo, 1);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].second.RecordNo, 2);
  // The server stands on record 2 after the last reply, but the Position sent is that of record 1.
  // Because several records were read, the server goes back to it first, so the next record is 2;
  // without that step it would be 3.
  groups = readNext(groups[0].second, 1);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].second.RecordNo, 2);
  // Five asked two before the end: two records and the end.
  groups = readNext(groups[0].second, 5);
  // From record 2 of 4, five steps give record 3, record 4 and the end. Reading stops there, so
  // the last two of the five asked for get no group.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].first, 0);
  EXPECT_EQ(groups[1].first, 0);
  EXPECT_EQ(groups[2].first, STORE_EOF);
  // A single record marks nothing: a Position sent afterwards is not applied.
  const TState far = groups[2].second;
  // The read of five came before this one, so begin is applied and the server lands on record 1.
  // This read asks for one record and leaves no mark, so the end position sent next is ignored:
  // the answer is record 2, where an applied position would have given the end.
  readNext(begin, 1);
  groups = readNext(far, 1);
  EXPECT_EQ(groups[0].second.RecordNo, 2);
}

TEST_F(TCursorRequestsTest, BadValuesAreRefusedBeforeTheEngineRuns) {
  auto client = LoggedInClient("clerk", "pw");
  const TOpenCursor accounts = Open(*client);
  ASSERT_NE(accounts.RecordSize, 0);
  const int32_t database = accounts.Database;
  const int32_t cursor = accounts.Handle;
  const TState begin = accounts.Begin;
  auto next = [&](const TState& Position, int32_t Count) {
    return WithPosition(*client, REQUEST_GETNEXTRECORD, cursor, Position,
                        [&](TFrameWriter& W) { W.WriteValue<int32_t>(Count); })
        .Status;
  };
  // The copy is one byte shorter than the bookmarks of this cursor and is otherwise a valid
  // position.
  TState shortBookmark = begin;
  shortBookmark.Bookmark.pop_back();
  struct TCase {
    const char* Name;
    std::function<uint16_t()> Call;
    uint16_t Status;
  };
  // The calls are stored and run only in the loop below, one after another on the same connection.
  // A refusal that broke the connection or freed the cursor would fail the cases behind it.
  const TCase cases[] = {
      {"negative count", [&] { return next(begin, -1); }, STORE_UNCOMPRESS},
      {"a count no reply can hold", [&] { return next(begin, 1 << 30); }, STORE_REMOTEUNKNOWN},
      {"a bookmark of a wrong size", [&] { return next(shortBookmark, 1); }, STORE_UNCOMPRESS},
      {"a database handle as a cursor",
       [&] {
         return client->Status(REQUEST_SETTOBEGIN,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); });
       },
       STORE_REMOTEINVREQUEST},
      {"a made-up handle",
       [&] {
         return client->Status(REQUEST_SETTOEND,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(cursor + 7777); });
       },
       STORE_REMOTEINVREQUEST},
      {"a path in the table name",
       [&] { return OpenCursor(*client, CreateCursor(*client, database), "../Accounts").Status; },
       STORE_REMOTENOTAUTH},
      {"a drive in the header's table name",
       [&] {
         return client->Status(REQUEST_GETDATAHEADER, [&](TFrameWriter& W) {
           // CreateCursor is a round trip of its own, made while this request is still being
           // written, so its answer has arrived before the header request is sent.
           W.WriteValue<int32_t>(CreateCursor(*client, database));
           W.WriteString("C:Accounts");
         });
       },
       STORE_REMOTENOTAUTH},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), c.Status) << c.Name;
  // The connection and the cursor carry on; a freed cursor's handle is gone.
  EXPECT_EQ(next(begin, 1), 0);
  EXPECT_EQ(
      client->Status(REQUEST_FREECURSOR, [&](TFrameWriter& W) { W.WriteValue<int32_t>(cursor); }),
      0);
  EXPECT_EQ(next(begin, 1), STORE_REMOTEINVREQUEST);
}

TEST_F(TCursorRequestsTest, ChangesCheckTheirRecordTheirBlobListAndTheUsersRight) {
  // Every call logs in anew, opens the table and sends one append, so no case inherits a position
  // or a handle from the one before. The record is all zeros, SizeChange bytes longer or shorter
  // than the table's, and Blobs writes whatever follows it. Count is touched only when the append
  // succeeds.
  auto appendAs = [&](const std::string& User, int32_t SizeChange,
                      const std::function<void(TFrameWriter&)>& Blobs, int32_t* Count = nullptr) {
    auto client = LoggedInClient(User, "pw");
    const TOpenCursor accounts = Open(*client);
    std::vector<uint8_t> record(static_cast<size_t>(accounts.RecordSize + SizeChange));
    TReply reply = WithPosition(*client, REQUEST_APPENDRECORD, accounts.Handle, accounts.Begin,
                                [&](TFrameWriter& W) {
                                  W.WriteParam(record.data(), int32_t(record.size()));
                                  W.WriteValue<uint8_t>(1);
                                  Blobs(W);
                                });
    if (reply.Status == 0 && Count != nullptr) *Count = ReadState(reply.Params).RecordCount;
    return reply.Status;
  };
  // The values are captured by copy, since the returned function runs after this one has ended.
  // The first value is the BLOB count and the others belong to the entries.
  auto blobs = [](std::vector<int32_t> Values) {
    return [Values](TFrameWriter& W) {
      for (int32_t value : Values) W.WriteValue<int32_t>(value);
    };
  };
  int32_t count = 0;
  EXPECT_EQ(appendAs("writer", 0, blobs({0}), &count), 0);
  // The table starts with four records.
  EXPECT_EQ(count, 5);
  struct TCase {
    const char* Name;
    std::string User;
    int32_t SizeChange;
    std::vector<int32_t> Blobs;
    uint16_t Status;
  };
  // Apart from the first case the user has the right to insert, so the value named in the case is
  // what is refused. {2} announces two BLOBs and sends none. {1, 4242, 0, 0} is a complete list of
  // one entry, so it gets as far as the handle and is answered with a different status.
  const TCase cases[] = {
      {"without the insert right", "clerk", 0, {0}, STORE_REMOTENOTAUTH},
      {"a record too short", "writer", -1, {0}, STORE_UNCOMPRESS},
      {"a record too long", "writer", 1, {0}, STORE_UNCOMPRESS},
      {"more BLOBs than a request holds", "writer", 0, {1025}, STORE_UNCOMPRESS},
      {"a negative BLOB count", "writer", 0, {-1}, STORE_UNCOMPRESS},
      {"a BLOB list cut short", "writer", 0, {2}, STORE_UNCOMPRESS},
      {"a BLOB that was never opened", "writer", 0, {1, 4242, 0, 0}, STORE_REMOTEINVREQUEST},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(appendAs(c.User, c.SizeChange, blobs(c.Blobs)), c.Status) << c.Name;
  // Nothing refused reached the table.
  EXPECT_EQ(appendAs("writer", 0, blobs({0}), &count), 0);
  // Only the two good appends count: 4 + 2 = 6. A refused append that had still written its record
  // would make the number higher.
  EXPECT_EQ(count, 6);
}

// What keeps every other user from writing (a transaction, a table lock, a semaphore, an
// exclusive open, a record lock) needs a right to write: a user who may only read holds none of
// it, also not for the hours a dead session of theirs would keep it.
TEST_F(TCursorRequestsTest, WhatKeepsOtherWritersOutNeedsARightToWrite) {
  // A request function that runs the SQL text as a statement of the cursor's database (Alone:
  // the cursor is closed first, so that the statement's open is the table's only one).
  const auto statement = [](const std::string& Text, bool Alone) {
    return [Text, Alone](TRawClient& Client, const TOpenCursor& Open) {
      if (Alone) {
        EXPECT_EQ(Client.Status(REQUEST_CLOSECURSOR,
                                [&](TFrameWriter& W) { W.WriteValue<int32_t>(Open.Handle); }),
                  0);
      }
      TReply made = Client.Call(REQUEST_CREATESTMT,
                                [&](TFrameWriter& W) { W.WriteValue<int32_t>(Open.Database); });
      if (made.Status != 0) return made;
      const int32_t statement = made.Params.ReadValue<int32_t>();
      TReply prepared =
          Client.Call(REQUEST_PREPARESTMT, PrepareStatement(statement, Text, /*Live=*/true));
      if (prepared.Status != 0) return prepared;
      return Client.Call(REQUEST_EXECUTESTMT, [&](TFrameWriter& W) {
        const uint8_t noValues[] = {0, 0};
        W.WriteValue<int32_t>(statement);
        W.WriteParam(noValues, 2);
        W.WriteValue<uint8_t>(0);
        W.WriteValue<uint8_t>(0);
        W.WriteValue<uint8_t>(0);
      });
    };
  };
  // Each entry sends its request on a cursor that is already open and returns the deciding reply.
  // The same function serves both users, so the right to write is what separates their answers.
  const struct {
    const char* Name;
    std::function<TReply(TRawClient&, const TOpenCursor&)> Send;
  } requests[] = {
      {"a transaction of every table",
       [](TRawClient& Client, const TOpenCursor& Open) {
         return Client.Call(REQUEST_STARTTRANS, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(Open.Database);
           // A count of 0 with no names behind it stands for every table; the next entry sends 1
           // and one name.
           W.WriteValue<int32_t>(0);
         });
       }},
      {"a transaction of a table",
       [](TRawClient& Client, const TOpenCursor& Open) {
         return Client.Call(REQUEST_STARTTRANS, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(Open.Database);
           W.WriteValue<int32_t>(1);
           W.WriteString("Accounts");
         });
       }},
      {"a transaction started by a statement", statement("START TRANSACTION", false)},
      {"an exclusive source of a statement", statement("SELECT * FROM Accounts EXCLUSIVE", true)},
      {"an exclusive export", statement("EXPORT TABLE Accounts EXCLUSIVE TO \"out.csv\"", true)},
      {"a table lock",
       [](TRawClient& Client, const TOpenCursor& Open) {
         return Client.Call(REQUEST_LOCKTABLE,
                            [&](TFrameWriter& W) { W.WriteValue<int32_t>(Open.Handle); });
       }},
      {"a semaphore",
       [](TRawClient& Client, const TOpenCursor& Open) {
         return Client.Call(REQUEST_LOCKSEMAPHORE, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(Open.Handle);
           W.WriteValue<int32_t>(7);
         });
       }},
      {"an exclusive open",
       [this](TRawClient& Client, const TOpenCursor& Open) {
         // The table's only open then.
         EXPECT_EQ(Client.Status(REQUEST_CLOSECURSOR,
                                 [&](TFrameWriter& W) { W.WriteValue<int32_t>(Open.Handle); }),
                   0);
         // The open uses a new cursor, since the one passed in has just been closed. CreateCursor
         // gets its answer while this request is still being written, so the handle is valid when
         // the open goes out.
         return Client.Call(REQUEST_OPENCURSOR, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(CreateCursor(Client, Open.Database));
           W.WriteString("Accounts");
           W.WriteValue<uint8_t>(1);
           W.WriteValue<uint8_t>(0);
         });
       }},
      {"a record lock",
       [this](TRawClient& Client, const TOpenCursor& Open) {
         // The cursor is moved to record 1 first, and the state from that reply is sent as the
         // position: a lock needs a record to stand on, and the state kept from the open is the
         // one before any move.
         TReply moved = Client.Call(REQUEST_SETTORECNO, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(Open.Handle);
           W.WriteValue<int32_t>(1);
         });
         const TState first = ReadState(moved.Params);
         std::vector<uint8_t> record(static_cast<size_t>(Open.RecordSize));
         return WithPosition(Client, REQUEST_GETCURRECORD, Open.Handle, first,
                             [&](TFrameWriter& W) {
                               W.WriteParam(record.data(), int32_t(record.size()));
                               W.WriteValue<uint8_t>(1);
                             });
       }},
  };
  // Each session ends at once, with what it holds (a dropped one would keep it).
  const auto logOut = [](TRawClient& Client) {
    // Send is used because no answer to the logout is read. Waiting for the close makes sure that
    // the session has ended before the next user asks for the same table.
    EXPECT_TRUE(Client.Send(REQUEST_LOGOUT));
    EXPECT_TRUE(Client.WaitClosed());
  };
  // The users follow one another and are never logged in together. The clerk's lock or exclusive
  // open would otherwise stand in the way of the next entry, and its refusal would have nothing to
  // do with rights.
  for (const auto& request : requests) {
    SCOPED_TRACE(request.Name);
    auto reader = LoggedInClient("reader", "pw");
    EXPECT_EQ(request.Send(*reader, Open(*reader)).Status, STORE_REMOTENOTAUTH);
    logOut(*reader);
    // A user who may change records (here update them only) takes it.
    auto clerk = LoggedInClient("clerk", "pw");
    EXPECT_EQ(request.Send(*clerk, Open(*clerk)).Status, 0);
    logOut(*clerk);
  }
}

TEST_F(TCursorRequestsTest, SearchesFindTheirRecordAndRefuseFieldsAndKeysOutOfRange) {
  auto client = LoggedInClient("clerk", "pw");
  const TOpenCursor accounts = Open(*client);
  ASSERT_NE(accounts.RecordSize, 0);
  const int32_t cursor = accounts.Handle;
  const int32_t recordSize = accounts.RecordSize;
  const TState begin = accounts.Begin;
  // A bookmark of the active primary index is as long as its key, which gives the right key size
  // without reading the structure.
  const int32_t keySize = int32_t(begin.Bookmark.size());
  // Id is the first field, its NULL flag at offset 25 and its value after it.
  auto locate = [&](uint16_t Count, std::vector<int16_t> Fields, int32_t Id, TState* State) {
    // The list of field numbers always has 256 bytes, room for 128 numbers of two bytes each. That
    // is why a count of 129 is the first that cannot fit.
    std::vector<uint8_t> numbers(256);
    for (size_t i = 0; i < Fields.size(); ++i) WriteLE<int16_t>(numbers.data() + 2 * i, Fields[i]);
    std::vector<uint8_t> values(static_cast<size_t>(recordSize));
    values[25] = 1;
    WriteLE<int32_t>(values.data() + 26, Id);
    TReply reply = WithPosition(*client, REQUEST_LOCATE, cursor, begin, [&](TFrameWriter& W) {
      W.WriteValue<uint16_t>(Count);
      W.WriteParam(numbers.data(), 256);
      W.WriteParam(values.data(), int32_t(values.size()));
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint16_t>(0);
      W.WriteValue<uint8_t>(1);
    });
    if (reply.Status == 0 && State != nullptr) {
      // The byte in front of the state tells whether a record was found; the state and the record
      // follow it.
      EXPECT_EQ(reply.Params.ReadValue<uint8_t>(), 1);
      *State = ReadState(reply.Params);
      const std::vector<uint8_t> record = reply.Params.ReadBytes(recordSize);
      EXPECT_EQ(ReadLE<int32_t>(record.data() + 26), Id);
    }
    return reply.Status;
  };
  TState found;
  EXPECT_EQ(locate(1, {1}, 3, &found), 0);
  EXPECT_EQ(found.RecordNo, 3);
  // The key is all zeros in every call. Only its size and the field count matter, as the status
  // tells whether the request was accepted and not whether a record matched.
  auto find = [&](int32_t KeySize, int32_t FieldCount) {
    std::vector<uint8_t> key(static_cast<size_t>(KeySize));
    return WithPosition(*client, REQUEST_FIND, cursor, begin,
                        [&](TFrameWriter& W) {
                          W.WriteParam(key.data(), int32_t(key.size()));
                          W.WriteValue<int32_t>(FieldCount);
                          W.WriteValue<uint8_t>(1);
                          W.WriteValue<uint16_t>(0);
                          W.WriteValue<uint8_t>(0);
                        })
        .Status;
  };
  // The same key is sent for both ends of the range, each followed by its own field count, so
  // either end can be made wrong alone.
  auto range = [&](int32_t KeySize, int32_t StartFields, int32_t EndFields) {
    std::vector<uint8_t> key(static_cast<size_t>(KeySize));
    return WithPosition(*client, REQUEST_SETRANGE, cursor, begin,
                        [&](TFrameWriter& W) {
                          W.WriteParam(key.data(), int32_t(key.size()));
                          W.WriteValue<int32_t>(StartFields);
                          W.WriteParam(key.data(), int32_t(key.size()));
                          W.WriteValue<int32_t>(EndFields);
                        })
        .Status;
  };
  struct TCase {
    const char* Name;
    std::function<uint16_t()> Call;
  };
  // Each case changes one value of a request that is otherwise well formed.
  const TCase cases[] = {
      {"locate over 128 fields", [&] { return locate(129, {1}, 3, nullptr); }},
      {"locate over the cursor's fields",
       [&] {
         // All three numbers are fields of the table, and field 1 may appear twice in the list;
         // what is wrong is the count of 3 on a table with two fields.
         return locate(3, {1, 2, 1}, 3, nullptr);
       }},
      {"locate of field 0", [&] { return locate(1, {0}, 3, nullptr); }},
      {"locate of a field past the last", [&] { return locate(1, {9}, 3, nullptr); }},
      {"find with a short key", [&] { return find(keySize - 1, 0); }},
      {"find over more fields than the key has", [&] { return find(keySize, 2); }},
      {"find with a negative field count", [&] { return find(keySize, -1); }},
      {"range with a long key", [&] { return range(keySize + 1, 0, 0); }},
      {"range over more fields than the key has", [&] { return range(keySize, 0, 5); }},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), STORE_UNCOMPRESS) << c.Name;
  // The same helpers with the right size and no bad count succeed, so the refusals above came from
  // the changed values and not from the way the requests are built.
  EXPECT_EQ(find(keySize, 0), 0);
  EXPECT_EQ(range(keySize, 0, 0), 0);
}

// Requests of every kind above, built right and then, one in two, with one parameter mutated (cut,
// lengthened, overwritten with a boundary number or flipped): every request gets its answer, the
// server stays up, and the table holds exactly the records whose appends succeeded.
TEST_F(TCursorRequestsTest, MutatedParametersNeverBringTheServerDown) {
  // With a fixed seed each run sends the same requests, and the trace names it on a failure. The
  // numbers are taken from the generator by remainder, because the library's distributions may
  // differ between implementations while mt19937 itself does not.
  const uint32_t seed = 3707;
  std::mt19937 random(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  auto client = LoggedInClient("writer", "pw");
  const TOpenCursor accounts = Open(*client);
  ASSERT_NE(accounts.RecordSize, 0);
  const int32_t database = accounts.Database;
  const int32_t cursor = accounts.Handle;
  const int32_t recordSize = accounts.RecordSize;
  const TState begin = accounts.Begin;
  const int32_t keySize = int32_t(begin.Bookmark.size());
  auto value = IntParam;
  // These four parameters open every request that works at a cursor's position: the handle, the
  // bookmark and two single bytes. The builders append their own parameters behind them.
  auto position = [&](int32_t Handle) { return TParams{value(Handle), begin.Bookmark, {0}, {0}}; };
  struct TRequest {
    uint16_t Code;
    TParams Params;
  };
  // Requests are kept as lists of raw parameters instead of being written straight into a frame,
  // so that one parameter can be changed before sending.
  auto build = [&](int Kind) {
    TRequest request{};
    switch (Kind) {
      case 0: {
        request.Code = REQUEST_APPENDRECORD;
        request.Params = position(cursor);
        std::vector<uint8_t> record(static_cast<size_t>(recordSize));
        record[25] = 1;
        // Ids from 0 to 999 can repeat within the run. That does no harm, since the final check
        // counts the appends the server reported as done and not those that were sent.
        WriteLE<int32_t>(record.data() + 26, int32_t(random() % 1000));
        request.Params.push_back(record);
        request.Params.push_back({1});
        request.Params.push_back(value(0));
        break;
      }
      case 1:
        request.Code = REQUEST_GETNEXTRECORD;
        request.Params = position(cursor);
        request.Params.push_back(value(int32_t(random() % 8)));
        break;
      case 2:
        request.Code = REQUEST_FIND;
        request.Params = position(cursor);
        request.Params.push_back(std::vector<uint8_t>(size_t(keySize)));
        request.Params.push_back(value(0));
        request.Params.push_back({1});
        request.Params.push_back({0, 0});
        request.Params.push_back({1});
        break;
      case 3:
        request.Code = REQUEST_SETRANGE;
        request.Params = position(cursor);
        request.Params.push_back(std::vector<uint8_t>(size_t(keySize)));
        request.Params.push_back(value(0));
        // Taken as plain bytes, the keys run from all zeros to all 0xFF, and both field counts are
        // 0.
        request.Params.push_back(std::vector<uint8_t>(size_t(keySize), 0xFF));
        request.Params.push_back(value(0));
        break;
      case 4:
        request.Code = REQUEST_TABLEEXISTS;
        request.Params = {value(database), {'A', 'c', 'c', 'o', 'u', 'n', 't', 's'}};
        break;
      default:
        request.Code = REQUEST_STARTTRANS;
        request.Params = {value(database), value(1), {'A', 'c', 'c', 'o', 'u', 'n', 't', 's'}};
        break;
    }
    return request;
  };
  int32_t appended = 0;
  for (int i = 0; i < 300; ++i) {
    // The remainder is 0 to 5, and 5 reaches the default branch, which starts a transaction on the
    // one table.
    TRequest request = build(int(random() % 6));
    if (random() % 2 == 0) MutateOneParam(random, request.Params);
    TReply reply = CallWithParams(*client, request.Code, request.Params);
    // The loop ends at the first request without an answer; the connection could not be relied on
    // for the ones after it.
    ASSERT_TRUE(reply.Received) << "request " << i << " code " << request.Code;
    // A mutated append counts too if the server accepted it: the reply decides, not whether the
    // request was changed.
    if (request.Code == REQUEST_APPENDRECORD && reply.Status == 0) ++appended;
    // A transaction started by a request is ended, so that the appends reach the table.
    if (request.Code == REQUEST_STARTTRANS && reply.Status == 0) {
      ASSERT_EQ(client->Status(REQUEST_COMMITTRANS,
                               [&](TFrameWriter& W) {
                                 W.WriteValue<int32_t>(database);
                                 W.WriteValue<uint8_t>(1);
                                 W.WriteValue<uint8_t>(0);
                               }),
                0);
    }
  }
  // Without a single successful append the comparisons below would hold for a table nobody had
  // written to, and the test would prove nothing about the records.
  EXPECT_GT(appended, 0);
  // A new client sees the table as the successful appends left it.
  auto other = LoggedInClient("clerk", "pw");
  EXPECT_EQ(Open(*other).Begin.RecordCount, 4 + appended);
  // The first client carries on over the whole table again.
  ASSERT_EQ(WithPosition(*client, REQUEST_RESETRANGE, cursor, begin).Status, 0);
  EXPECT_EQ(MoveToBegin(*client, cursor).RecordCount, 4 + appended);
}

}  // namespace
}  // namespace tablestore::server_testing
