// A seeded, bounded mutation of frame headers sent to a running server: whatever arrives, the
// server answers or closes that connection, and serves a good client afterwards. The same for
// table definitions of CREATETABLE and ALTERTABLE: every mutation is answered, and the tables
// left behind verify.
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

namespace tablestore::server_testing {
namespace {

constexpr int kMutations = 200;
// The status of a frame that asks the client a question in the middle of a request.
constexpr uint16_t kCallbackStatus = 11284;

class TFrameMutationTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerOptions options;
    options.Prepare = [](TConfiguration& Configuration) {
      TConfigSettings settings = Configuration.GetConfig();
      settings.ConnectionTimeout = 2;
      Configuration.SetConfig(settings);
    };
    StartServer(options);
  }
};

TEST_F(TFrameMutationTest, TheServerStaysUpForAGoodClient) {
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

}  // namespace
}  // namespace tablestore::server_testing
