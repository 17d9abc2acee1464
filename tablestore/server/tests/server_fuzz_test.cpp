// A seeded, bounded mutation of frame headers sent to a running server: whatever arrives, the
// server answers or closes that connection, and serves a good client afterwards. The same for
// table definitions of CREATETABLE and ALTERTABLE: every mutation is answered, and the tables
// left behind verify. And a mutation of the parameters of SQL statement requests (texts and
// parameter sets): every request is answered, and the table reads whole afterwards with at least
// the rows the answers reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/field_descriptor.h"

namespace tablestore::server_testing {
namespace {

constexpr int kMutations = 200;
// The status of a frame that asks the client a question in the middle of a request.
constexpr uint16_t kCallbackStatus = 11284;

// The server keeps its own connection time-out, which is longer than a client's wait for the
// close: every broken connection must be closed because the server saw its frame broken or its
// client stop sending, not by waiting the time-out out. The time-out is also how long a connection
// has to log in, and the good client has to do that on a busy machine too.
class TFrameMutationTest : public TServerTest {};

TEST_F(TFrameMutationTest, TheServerStaysUpForAGoodClient) {
  ASSERT_GT(int64_t(Configuration().ConnectionTimeout()) * TServerOptions().Timings.SecondMs,
            kWaitMs);
  const uint32_t seed = std::random_device{}();
  std::printf("frame mutation seed %u\n", seed);
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto pick = [&](uint32_t Below) {
    return std::uniform_int_distribution<uint32_t>(0, Below - 1)(random);
  };
  for (int i = 0; i < kMutations; ++i) {
    TRawClient client(MainPort());
    ASSERT_TRUE(client.Connected());
    std::vector<uint8_t> frame = client.Frame(
        pick(2) == 0 ? REQUEST_CONNECTPARAMS : REQUEST_LOGIN,
        [](TFrameWriter& W) {
          W.WriteValue<int64_t>(40900);
          W.WriteValue<uint8_t>(0);
          W.WriteString("fuzzhost");
          W.WriteValue<int32_t>(1);
        },
        uint8_t(pick(3) == 0 ? 6 : 0));
    switch (pick(4)) {
      case 0:  // Random bytes of the header.
        for (uint32_t n = 1 + pick(3); n > 0; --n) frame[pick(27)] = uint8_t(pick(256));
        break;
      case 1:  // A random total length.
        WriteLE<int32_t>(frame.data() + 16, int32_t(random()));
        break;
      case 2:  // A random payload length.
        WriteLE<int32_t>(frame.data() + 23, int32_t(random()));
        break;
      default:  // A random first parameter length.
        WriteLE<int32_t>(frame.data() + 27, int32_t(random()));
        break;
    }
    client.SendRaw(frame);
    client.CloseSending();
    EXPECT_TRUE(client.WaitClosed()) << "mutation " << i;
  }
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  auto good = LoggedInClient();
  EXPECT_EQ(good->Status(kChangePasswordRequest,
                         [](TFrameWriter& W) {
                           W.WriteString("Admin");
                           W.WriteString("Vornith");
                         }),
            0);
}

// The parameters of a CREATETABLE (or, with Alter, an ALTERTABLE) of the test table's
// structure, each its own byte string.
TParams TableDefinitionParams(int32_t Cursor, const std::string& Name, bool Alter) {
  const TTableDefinition table = testing_support::AccountsDefinition(true);
  const auto text = [](const std::string& Text) {
    return std::vector<uint8_t>(Text.begin(), Text.end());
  };
  const auto word = [](uint16_t Value) {
    return std::vector<uint8_t>{uint8_t(Value), uint8_t(Value >> 8)};
  };
  TParams params = {IntParam(Cursor), text(Name)};
  if (!Alter) params.push_back({0});
  for (auto& param : TParams{IntParam(0), word(1), word(0), {0}, text(""), text("fuzzed"),
                             IntParam(1024), IntParam(512), IntParam(0), IntParam(1),
                             text("and"), text(" "), text(""), {0}}) {
    params.push_back(param);
  }
  if (Alter) {
    params.push_back({0});
    params.push_back({0});
  }
  params.push_back(word(uint16_t(table.Fields.size())));
  for (const FieldDescriptor& field : table.Fields) {
    params.emplace_back(field.Bytes().begin(), field.Bytes().end());
  }
  params.push_back({0});
  params.emplace_back(table.Indexes[kPrimaryIndexSlot].Bytes().begin(),
                      table.Indexes[kPrimaryIndexSlot].Bytes().end());
  params.emplace_back(table.Indexes[kTextIndexSlot].Bytes().begin(),
                      table.Indexes[kTextIndexSlot].Bytes().end());
  return params;
}

TEST_F(TCursorRequestsTest, MutatedTableDefinitionsAreAnsweredAndLeaveTablesThatVerify) {
  // A fixed seed: the same mutations every run.
  const uint32_t seed = 175663785;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  Configuration().AddUser("keeper", "pw", 20, false, "");
  Configuration().AddDatabaseUser("Books", "keeper", (1 << 11) - 1);
  auto client = LoggedInClient("keeper", "pw");
  const int32_t database = OpenBooks(*client);
  // The table the alterations work on.
  const int32_t first = CreateCursor(*client, database);
  ASSERT_EQ(CallWithParams(*client, REQUEST_CREATETABLE,
                           TableDefinitionParams(first, "Fuzzed0", false))
                .Status,
            0);
  int32_t created = 0;
  for (int i = 0; i < 120; ++i) {
    const bool alter = random() % 3 == 0;
    const int32_t cursor = CreateCursor(*client, database);
    TParams params = TableDefinitionParams(
        cursor, alter ? "Fuzzed0" : "Fuzzed" + std::to_string(1 + i % 5), alter);
    for (uint32_t n = 1 + random() % 2; n > 0; --n) MutateOneParam(random, params);
    TReply reply =
        CallWithParams(*client, alter ? REQUEST_ALTERTABLE : REQUEST_CREATETABLE, params);
    // A relay byte that a mutation set brings the operation's questions first; none is answered.
    while (reply.Received && reply.Status == kCallbackStatus) reply = client->Receive();
    ASSERT_TRUE(reply.Received) << "mutation " << i;
    if (!alter && reply.Status == 0) ++created;
    client->Status(REQUEST_FREECURSOR, [&](TFrameWriter& W) { W.WriteValue<int32_t>(cursor); });
  }
  EXPECT_GT(created, 0) << "some definitions survive their mutation";
  // Every table the mutations made or altered verifies sound, read by a session of the server's
  // own engine.
  TDataSession local(*DataEngine());
  TDataDirectory* books = local.OpenDataDirectory("Books", booksDir_);
  TStringList names;
  books->GetTableNames(names);
  for (int32_t i = 0; i < names.Count(); ++i) {
    if (names.Strings(i).rfind("Fuzzed", 0) != 0) continue;
    SCOPED_TRACE(names.Strings(i));
    auto* verifier = new TDataCursor(*books);
    verifier->SetTableName(names.Strings(i));
    verifier->SetExclusive(true);
    std::string lines;
    verifier->SetLogHandler(nullptr, [&](TObject*, TDataCursor&, const std::string& Line) {
      lines += Line + "\n";
    });
    EXPECT_TRUE(verifier->RepairTable(true, false, false, false, false)) << lines;
    delete verifier;
  }
  local.CloseDataDirectory(books, true);
  // The server still serves its first client.
  EXPECT_EQ(client->Status(REQUEST_TABLEEXISTS,
                           [&](TFrameWriter& W) {
                             W.WriteValue<int32_t>(database);
                             W.WriteString("Accounts");
                           }),
            0);
}

TEST_F(TCursorRequestsTest, MutatedStatementRequestsLeaveTheServerUpAndTheTableSound) {
  // A fixed seed: the same mutations every run.
  const uint32_t seed = 2026121316;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto client = LoggedInClient();
  const int32_t database = OpenBooks(*client);
  TReply created = client->Call(REQUEST_CREATESTMT,
                                [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); });
  ASSERT_EQ(created.Status, 0);
  const int32_t statement = created.Params.ReadValue<int32_t>();
  const auto run = [&](const std::string& Text) {
    TReply prepared = client->Call(REQUEST_PREPARESTMT, PrepareStatement(statement, Text));
    if (prepared.Status != 0) return prepared.Status;
    return client->Status(REQUEST_EXECUTESTMT, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(statement);
      W.WriteValue<uint16_t>(0);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    });
  };
  // A table of the test's own, made by the server, with a row to update.
  ASSERT_EQ(run("CREATE TABLE Fuzzed (Id INTEGER, Name VARCHAR(20))"), 0);
  ASSERT_EQ(run("INSERT INTO Fuzzed (Id, Name) VALUES (2, 'two')"), 0);
  const std::string texts[] = {
      "INSERT INTO Fuzzed (Id, Name) VALUES (?, ?)",
      "SELECT Name FROM Fuzzed WHERE Id = ?",
      "UPDATE Fuzzed SET Name = ? WHERE Id = 2",
  };
  // A set of an integer and a string value, one after the other in the value record.
  const auto valueSet = [&]() {
    FieldDescriptor integer;
    integer.SetFieldType(kFieldTypeInteger);
    integer.SetDataSize(4);
    integer.SetOffset(0);
    FieldDescriptor text;
    text.SetFieldType(kFieldTypeString);
    text.SetDataSize(9);
    text.SetOffset(5);
    TParams set = {std::vector<uint8_t>{2, 0},
                   std::vector<uint8_t>(integer.Bytes().begin(), integer.Bytes().end()),
                   std::vector<uint8_t>(text.Bytes().begin(), text.Bytes().end())};
    std::vector<uint8_t> number = {1, 0, 0, 0, 0};
    WriteLE<int32_t>(number.data() + 1, int32_t(100 + random() % 1000));
    set.push_back(number);
    std::vector<uint8_t> name(10, 0);
    name[0] = 1;
    name[1] = 'f';
    set.push_back(name);
    return set;
  };
  int32_t inserted = 0;
  bool insertPrepared = false;
  for (int i = 0; i < 300; ++i) {
    TParams params;
    uint16_t code = REQUEST_PREPARESTMT;
    if (random() % 3 == 0) {
      const size_t which = random() % std::size(texts);
      const std::string& text = texts[which];
      params = {IntParam(statement), IntParam(int32_t(text.size())),
                std::vector<uint8_t>(text.begin(), text.end()), {0}, IntParam(-1), IntParam(1),
                IntParam(1)};
    } else {
      code = REQUEST_EXECUTESTMT;
      params = {IntParam(statement)};
      for (auto& param : valueSet()) params.push_back(param);
      params.push_back({0});
      params.push_back({0});
      params.push_back({0});
    }
    const bool mutated = random() % 2 == 0;
    if (mutated) MutateOneParam(random, params);
    ASSERT_TRUE(client->Send(code, [&](TFrameWriter& W) {
      for (const auto& param : params) W.WriteParam(param.data(), int32_t(param.size()));
    }));
    TReply reply = client->Receive();
    // A relay byte made nonzero asks the client along the way.
    while (reply.Received && reply.Status == STORE_REMOTECALLBACK) {
      ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE,
                               [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); }));
      reply = client->Receive();
    }
    ASSERT_TRUE(reply.Received) << "request " << i << " code " << code;
    if (code == REQUEST_PREPARESTMT) {
      // Only the rows of an INSERT count. A prepare refused before it ran leaves the statement
      // as it was; one that failed leaves nothing to execute, so its executions fail.
      if (reply.Status == 0) insertPrepared = reply.Params.ReadValue<uint8_t>() == 2;
      if (!mutated) {
        EXPECT_EQ(reply.Status, 0) << "request " << i;
      }
      continue;
    }
    if (reply.Status == 0 && insertPrepared) {
      reply.Params.ReadValue<double>();
      inserted += reply.Params.ReadValue<int32_t>();
    }
  }
  EXPECT_EQ(client->Status(REQUEST_FREESTMT,
                           [&](TFrameWriter& W) { W.WriteValue<int32_t>(statement); }),
            0);
  // The session goes with its tables, so that a local session may check them.
  ASSERT_TRUE(client->Send(REQUEST_LOGOUT));
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  // The table reads whole, its count is the records read, and it holds at least the rows the
  // successful answers reported (a failed statement may keep the rows it changed).
  TDataSession local(*DataEngine());
  TDataDirectory* books = local.OpenDataDirectory("Books", booksDir_);
  {
    TDataCursor cursor(*books);
    cursor.SetTableName("Fuzzed");
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    int32_t read = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) ++read;
    EXPECT_EQ(read, cursor.GetRecordCount());
    EXPECT_GE(read, 1 + inserted);
  }
  local.CloseDataDirectory(books, true);
}

}  // namespace
}  // namespace tablestore::server_testing
