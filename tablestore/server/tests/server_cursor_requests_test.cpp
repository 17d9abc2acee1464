// The server's cursor requests on the wire: creating and opening cursors with the table's
// structure for the session's first cursor only, the read-only byte by the user's rights, reading
// several records per request and the client position applied after it, and the refusals of bad
// handles, counts, sizes and table names before the engine runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <random>

#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

// A cursor's state as a reply carries it.
struct TState {
  int32_t RecordNo = 0;
  int32_t RecordCount = 0;
  std::vector<uint8_t> Bookmark;
  bool Bof = false;
  bool Eof = false;
};

TState ReadState(TFrameReader& Reply) {
  TState state;
  state.RecordNo = Reply.ReadValue<int32_t>();
  Reply.ReadValue<int32_t>();
  state.RecordCount = Reply.ReadValue<int32_t>();
  Reply.ReadValue<int32_t>();
  Reply.ReadValue<int32_t>();
  Reply.ReadValue<double>();
  Reply.ReadValue<int32_t>();
  state.Bookmark = Reply.ReadBytes(4106);
  state.Bof = Reply.ReadValue<uint8_t>() != 0;
  state.Eof = Reply.ReadValue<uint8_t>() != 0;
  return state;
}

class TCursorRequestsTest : public TServerTest {
 protected:
  void SetUp() override {
    booksDir_ = Dir().file("books");
    std::filesystem::create_directories(booksDir_);
    TServerOptions options;
    const std::string books = booksDir_;
    options.Prepare = [books](TConfiguration& Configuration) {
      TConfigSettings settings = Configuration.GetConfig();
      settings.MaxConnections = 100;
      Configuration.SetConfig(settings);
      Configuration.AddUser("clerk", "pw", 20, false, "");
      Configuration.AddUser("reader", "pw", 20, false, "");
      Configuration.AddUser("writer", "pw", 20, false, "");
      bool invalid = false;
      Configuration.AddDatabase("Books", "", invalid, books);
      Configuration.AddDatabaseUser("Books", "clerk", RightBit(RightRead) | RightBit(RightUpdate));
      Configuration.AddDatabaseUser("Books", "reader", RightBit(RightRead));
      Configuration.AddDatabaseUser(
          "Books", "writer",
          RightBit(RightRead) | RightBit(RightInsert) | RightBit(RightUpdate) | RightBit(RightDelete));
    };
    StartServer(options);
    {
      // The table is made and filled by a local session of the server's engine.
      TDataSession local(*DataEngine());
      TDataDirectory* database = local.OpenDataDirectory("Books", booksDir_);
      testing_support::CreateTestTable(*database, "Accounts",
                                       testing_support::AccountsDefinition());
      // Appended through a cursor, so that the primary index lists them.
      auto* cursor = new TDataCursor(*database);
      cursor->SetTableName("Accounts");
      cursor->OpenCursor();
      for (const auto& [id, name] : {std::pair<int32_t, std::string>{1, "one"}, {2, "two"},
                                     {3, "three"}, {4, "four"}}) {
        std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
        record[25] = 1;
        WriteLE<int32_t>(record.data() + 26, id);
        record[30] = 1;
        std::copy(name.begin(), name.end(), record.begin() + 31);
        cursor->AppendRecord(record, {});
      }
      delete cursor;
      local.CloseDataDirectory(database, true);
    }
  }

  int32_t OpenBooks(TRawClient& Client) {
    TReply reply = Client.Call(REQUEST_OPENDATADIR, [](TFrameWriter& W) { W.WriteString("Books"); });
    EXPECT_EQ(reply.Status, 0);
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : 0;
  }
  int32_t CreateCursor(TRawClient& Client, int32_t Database) {
    TReply reply = Client.Call(REQUEST_CREATECURSOR,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(Database); });
    EXPECT_EQ(reply.Status, 0);
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : 0;
  }
  TReply OpenCursor(TRawClient& Client, int32_t Cursor, const std::string& Table = "Accounts") {
    return Client.Call(REQUEST_OPENCURSOR, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Cursor);
      W.WriteString(Table);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    });
  }
  // A request of the cursor with its Position.
  TReply WithPosition(TRawClient& Client, uint16_t Code, int32_t Cursor, const TState& Position,
                      const std::function<void(TFrameWriter&)>& More = {}) {
    return Client.Call(Code, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Cursor);
      W.WriteParam(Position.Bookmark.data(), int32_t(Position.Bookmark.size()));
      W.WriteValue<uint8_t>(Position.Bof ? 1 : 0);
      W.WriteValue<uint8_t>(Position.Eof ? 1 : 0);
      if (More) More(W);
    });
  }
  TState MoveToBegin(TRawClient& Client, int32_t Cursor) {
    TReply reply = Client.Call(REQUEST_SETTOBEGIN,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(Cursor); });
    EXPECT_EQ(reply.Status, 0);
    return ReadState(reply.Params);
  }

  std::string booksDir_;
};

TEST_F(TCursorRequestsTest, TheFirstOpenCarriesTheStructureAndTheRightsReadOnlyByte) {
  for (const auto& [user, readOnly] : {std::pair<std::string, int>{"clerk", 0}, {"reader", 1}}) {
    SCOPED_TRACE(user);
    auto client = LoggedInClient(user, "pw");
    const int32_t database = OpenBooks(*client);
    const int32_t first = CreateCursor(*client, database);
    TReply opened = OpenCursor(*client, first);
    ASSERT_EQ(opened.Status, 0);
    EXPECT_EQ(opened.Params.ReadValue<uint8_t>(), readOnly);
    opened.Params.ReadValue<uint8_t>();
    std::vector<uint8_t> header = opened.Params.ReadBytes(512);
    ASSERT_EQ(header.size(), 512u);
    EXPECT_EQ(ReadLE<uint16_t>(header.data() + 47), 2) << "two fields";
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
  const int32_t cursor = CreateCursor(*client, OpenBooks(*client));
  ASSERT_EQ(OpenCursor(*client, cursor).Status, 0);
  const TState begin = MoveToBegin(*client, cursor);
  auto readNext = [&](const TState& Position, int32_t Count) {
    TReply reply = WithPosition(*client, REQUEST_GETNEXTRECORD, cursor, Position,
                                [&](TFrameWriter& W) { W.WriteValue<int32_t>(Count); });
    EXPECT_EQ(reply.Status, 0);
    std::vector<std::pair<uint16_t, TState>> groups;
    while (reply.Status == 0 && !reply.Params.AtEnd()) {
      const uint16_t result = reply.Params.ReadValue<uint16_t>();
      const TState state = ReadState(reply.Params);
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
  groups = readNext(groups[0].second, 1);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].second.RecordNo, 2);
  // Five asked two before the end: two records and the end.
  groups = readNext(groups[0].second, 5);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].first, 0);
  EXPECT_EQ(groups[1].first, 0);
  EXPECT_EQ(groups[2].first, STORE_EOF);
  // A single record marks nothing: a Position sent afterwards is not applied.
  const TState far = groups[2].second;
  readNext(begin, 1);
  groups = readNext(far, 1);
  EXPECT_EQ(groups[0].second.RecordNo, 2);
}

TEST_F(TCursorRequestsTest, BadValuesAreRefusedBeforeTheEngineRuns) {
  auto client = LoggedInClient("clerk", "pw");
  const int32_t database = OpenBooks(*client);
  const int32_t cursor = CreateCursor(*client, database);
  ASSERT_EQ(OpenCursor(*client, cursor).Status, 0);
  const TState begin = MoveToBegin(*client, cursor);
  auto next = [&](const TState& Position, int32_t Count) {
    return WithPosition(*client, REQUEST_GETNEXTRECORD, cursor, Position,
                        [&](TFrameWriter& W) { W.WriteValue<int32_t>(Count); })
        .Status;
  };
  TState shortBookmark = begin;
  shortBookmark.Bookmark.pop_back();
  struct TCase {
    const char* Name;
    std::function<uint16_t()> Call;
    uint16_t Status;
  };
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
           W.WriteValue<int32_t>(CreateCursor(*client, database));
           W.WriteString("C:Accounts");
         });
       },
       STORE_REMOTENOTAUTH},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), c.Status) << c.Name;
  // The connection and the cursor carry on; a freed cursor's handle is gone.
  EXPECT_EQ(next(begin, 1), 0);
  EXPECT_EQ(client->Status(REQUEST_FREECURSOR,
                           [&](TFrameWriter& W) { W.WriteValue<int32_t>(cursor); }),
            0);
  EXPECT_EQ(next(begin, 1), STORE_REMOTEINVREQUEST);
}

TEST_F(TCursorRequestsTest, ChangesCheckTheirRecordTheirBlobListAndTheUsersRight) {
  auto appendAs = [&](const std::string& User, int32_t SizeChange,
                      const std::function<void(TFrameWriter&)>& Blobs, int32_t* Count = nullptr) {
    auto client = LoggedInClient(User, "pw");
    const int32_t cursor = CreateCursor(*client, OpenBooks(*client));
    TReply opened = OpenCursor(*client, cursor);
    EXPECT_EQ(opened.Status, 0);
    opened.Params.ReadValue<uint8_t>();
    opened.Params.ReadValue<uint8_t>();
    const std::vector<uint8_t> header = opened.Params.ReadBytes(512);
    const int32_t recordSize = ReadLE<uint16_t>(header.data() + 45);
    const TState begin = MoveToBegin(*client, cursor);
    std::vector<uint8_t> record(static_cast<size_t>(recordSize + SizeChange));
    TReply reply = WithPosition(*client, REQUEST_APPENDRECORD, cursor, begin, [&](TFrameWriter& W) {
      W.WriteParam(record.data(), int32_t(record.size()));
      W.WriteValue<uint8_t>(1);
      Blobs(W);
    });
    if (reply.Status == 0 && Count != nullptr) *Count = ReadState(reply.Params).RecordCount;
    return reply.Status;
  };
  auto blobs = [](std::vector<int32_t> Values) {
    return [Values](TFrameWriter& W) {
      for (int32_t value : Values) W.WriteValue<int32_t>(value);
    };
  };
  int32_t count = 0;
  EXPECT_EQ(appendAs("writer", 0, blobs({0}), &count), 0);
  EXPECT_EQ(count, 5);
  struct TCase {
    const char* Name;
    std::string User;
    int32_t SizeChange;
    std::vector<int32_t> Blobs;
    uint16_t Status;
  };
  const TCase cases[] = {
      {"without the insert right", "clerk", 0, {0}, STORE_REMOTENOTAUTH},
      {"a record too short", "writer", -1, {0}, STORE_UNCOMPRESS},
      {"a record too long", "writer", 1, {0}, STORE_UNCOMPRESS},
      {"more BLOBs than a request holds", "writer", 0, {1025}, STORE_UNCOMPRESS},
      {"a negative BLOB count", "writer", 0, {-1}, STORE_UNCOMPRESS},
      {"a BLOB list cut short", "writer", 0, {2}, STORE_UNCOMPRESS},
      {"a BLOB that was never opened", "writer", 0, {1, 4242, 0, 0}, STORE_REMOTEINVREQUEST},
  };
  for (const TCase& c : cases) EXPECT_EQ(appendAs(c.User, c.SizeChange, blobs(c.Blobs)), c.Status)
      << c.Name;
  // Nothing refused reached the table.
  EXPECT_EQ(appendAs("writer", 0, blobs({0}), &count), 0);
  EXPECT_EQ(count, 6);
}

TEST_F(TCursorRequestsTest, SearchesFindTheirRecordAndRefuseFieldsAndKeysOutOfRange) {
  auto client = LoggedInClient("clerk", "pw");
  const int32_t cursor = CreateCursor(*client, OpenBooks(*client));
  TReply opened = OpenCursor(*client, cursor);
  ASSERT_EQ(opened.Status, 0);
  opened.Params.ReadValue<uint8_t>();
  opened.Params.ReadValue<uint8_t>();
  const std::vector<uint8_t> header = opened.Params.ReadBytes(512);
  const int32_t recordSize = ReadLE<uint16_t>(header.data() + 45);
  const TState begin = MoveToBegin(*client, cursor);
  const int32_t keySize = int32_t(begin.Bookmark.size());
  // Id is the first field, its NULL flag at offset 25 and its value after it.
  auto locate = [&](uint16_t Count, std::vector<int16_t> Fields, int32_t Id, TState* State) {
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
  auto find = [&](int32_t KeySize, int32_t FieldCount) {
    std::vector<uint8_t> key(static_cast<size_t>(KeySize));
    return WithPosition(*client, REQUEST_FIND, cursor, begin, [&](TFrameWriter& W) {
             W.WriteParam(key.data(), int32_t(key.size()));
             W.WriteValue<int32_t>(FieldCount);
             W.WriteValue<uint8_t>(1);
             W.WriteValue<uint16_t>(0);
             W.WriteValue<uint8_t>(0);
           })
        .Status;
  };
  auto range = [&](int32_t KeySize, int32_t StartFields, int32_t EndFields) {
    std::vector<uint8_t> key(static_cast<size_t>(KeySize));
    return WithPosition(*client, REQUEST_SETRANGE, cursor, begin, [&](TFrameWriter& W) {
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
  const TCase cases[] = {
      {"locate over 128 fields", [&] { return locate(129, {1}, 3, nullptr); }},
      {"locate over the cursor's fields", [&] { return locate(3, {1, 2, 1}, 3, nullptr); }},
      {"locate of field 0", [&] { return locate(1, {0}, 3, nullptr); }},
      {"locate of a field past the last", [&] { return locate(1, {9}, 3, nullptr); }},
      {"find with a short key", [&] { return find(keySize - 1, 0); }},
      {"find over more fields than the key has", [&] { return find(keySize, 2); }},
      {"find with a negative field count", [&] { return find(keySize, -1); }},
      {"range with a long key", [&] { return range(keySize + 1, 0, 0); }},
      {"range over more fields than the key has", [&] { return range(keySize, 0, 5); }},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Call(), STORE_UNCOMPRESS) << c.Name;
  EXPECT_EQ(find(keySize, 0), 0);
  EXPECT_EQ(range(keySize, 0, 0), 0);
}

// Requests of every kind above, built right and then, one in two, with one parameter mutated (cut,
// lengthened, overwritten with a boundary number or flipped): every request gets its answer, the
// server stays up, and the table holds exactly the records whose appends succeeded.
TEST_F(TCursorRequestsTest, MutatedParametersNeverBringTheServerDown) {
  const uint32_t seed = 3707;
  std::mt19937 random(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  auto client = LoggedInClient("writer", "pw");
  const int32_t database = OpenBooks(*client);
  const int32_t cursor = CreateCursor(*client, database);
  TReply opened = OpenCursor(*client, cursor);
  ASSERT_EQ(opened.Status, 0);
  opened.Params.ReadValue<uint8_t>();
  opened.Params.ReadValue<uint8_t>();
  const std::vector<uint8_t> header = opened.Params.ReadBytes(512);
  const int32_t recordSize = ReadLE<uint16_t>(header.data() + 45);
  const TState begin = MoveToBegin(*client, cursor);
  const int32_t keySize = int32_t(begin.Bookmark.size());
  using TParams = std::vector<std::vector<uint8_t>>;
  auto value = [](int32_t V) {
    std::vector<uint8_t> bytes(4);
    WriteLE<int32_t>(bytes.data(), V);
    return bytes;
  };
  auto position = [&](int32_t Handle) {
    return TParams{value(Handle), begin.Bookmark, {0}, {0}};
  };
  struct TRequest {
    uint16_t Code;
    TParams Params;
  };
  auto build = [&](int Kind) {
    TRequest request{};
    switch (Kind) {
      case 0: {
        request.Code = REQUEST_APPENDRECORD;
        request.Params = position(cursor);
        std::vector<uint8_t> record(static_cast<size_t>(recordSize));
        record[25] = 1;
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
  const int32_t boundaries[] = {-1, 0, 1, 2, 129, 1025, 65536, 1 << 30, INT32_MAX, INT32_MIN};
  int32_t appended = 0;
  for (int i = 0; i < 300; ++i) {
    TRequest request = build(int(random() % 6));
    if (random() % 2 == 0) {
      std::vector<uint8_t>& param = request.Params[random() % request.Params.size()];
      switch (random() % 4) {
        case 0:
          param.resize(param.empty() ? 0 : random() % param.size());
          break;
        case 1:
          param.resize(param.size() + 1 + random() % 16, uint8_t(random()));
          break;
        case 2:
          param = value(boundaries[random() % std::size(boundaries)]);
          break;
        default:
          if (!param.empty()) param[random() % param.size()] ^= uint8_t(1 + random() % 255);
          break;
      }
    }
    TReply reply = client->Call(request.Code, [&](TFrameWriter& W) {
      for (const auto& param : request.Params) W.WriteParam(param.data(), int32_t(param.size()));
    });
    ASSERT_TRUE(reply.Received) << "request " << i << " code " << request.Code;
    if (request.Code == REQUEST_APPENDRECORD && reply.Status == 0) ++appended;
    // A transaction started by a request is ended, so that the appends reach the table.
    if (request.Code == REQUEST_STARTTRANS && reply.Status == 0) {
      ASSERT_EQ(client->Status(REQUEST_COMMITTRANS, [&](TFrameWriter& W) {
        W.WriteValue<int32_t>(database);
        W.WriteValue<uint8_t>(1);
        W.WriteValue<uint8_t>(0);
      }), 0);
    }
  }
  EXPECT_GT(appended, 0);
  // A new client sees the table as the successful appends left it.
  auto other = LoggedInClient("clerk", "pw");
  const int32_t second = CreateCursor(*other, OpenBooks(*other));
  ASSERT_EQ(OpenCursor(*other, second).Status, 0);
  EXPECT_EQ(MoveToBegin(*other, second).RecordCount, 4 + appended);
  // The first client carries on over the whole table again.
  ASSERT_EQ(WithPosition(*client, REQUEST_RESETRANGE, cursor, begin).Status, 0);
  EXPECT_EQ(MoveToBegin(*client, cursor).RecordCount, 4 + appended);
}

}  // namespace
}  // namespace tablestore::server_testing
