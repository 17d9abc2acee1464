// SQL statements and server procedures over raw frames: the prepare's reply as each client
// version reads it, the start position only from 4.09 clients, the relays of an execution set or
// cleared every time, a statement's result that the client may not close or free, parameter sets
// and texts that do not hold together, procedures refused alike whether unknown or forbidden,
// the request codes the main port does not serve, and what big compressed statements hold of the
// server's inflate budget while they wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/testing/peak_memory.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lock_waits.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

// The texts and numbers of an error reply.
struct TContext {
  std::vector<std::string> Texts;
  int32_t Line = 0;
  int32_t Column = 0;
};

TContext ReadContext(TReply& Reply, bool WithPosition) {
  TContext context;
  for (int i = 0; i < 8; ++i) context.Texts.push_back(Reply.Params.ReadString());
  if (WithPosition) {
    context.Line = Reply.Params.ReadValue<int32_t>();
    context.Column = Reply.Params.ReadValue<int32_t>();
  }
  return context;
}

// A descriptor of a parameter value: its type, data size and offset in the value record.
FieldDescriptor ValueDescriptor(uint8_t Type, uint16_t DataSize, uint16_t Offset) {
  FieldDescriptor descriptor;
  descriptor.SetFieldNumber(1);
  descriptor.SetName("P");
  descriptor.SetFieldType(Type);
  descriptor.SetDataSize(DataSize);
  descriptor.SetOffset(Offset);
  return descriptor;
}

std::vector<uint8_t> IntegerValue(int32_t Value) {
  std::vector<uint8_t> bytes(5);
  bytes[0] = 1;
  WriteLE<int32_t>(bytes.data() + 1, Value);
  return bytes;
}

std::vector<uint8_t> Bytes(const FieldDescriptor& Descriptor) {
  return std::vector<uint8_t>(Descriptor.Bytes().begin(), Descriptor.Bytes().end());
}

class TStatementRequestsTest : public TCursorRequestsTest {
 protected:
  void TearDown() override {
    DataEngine()->SetServerProcedureHandler({});
    TCursorRequestsTest::TearDown();
  }

  std::unique_ptr<TRawClient> Client(int64_t Version, const std::string& User = "Admin",
                                     const std::string& Password = "Vornith") {
    auto client = std::make_unique<TRawClient>(MainPort());
    EXPECT_EQ(client->Connect(Version), 0);
    EXPECT_EQ(client->Login(User, Password), 0);
    return client;
  }
  // A PREPARESTMT; the start position is sent when Line is not 0.
  static TReply Prepare(TRawClient& Client, int32_t Statement, const std::string& Text,
                        int32_t Line = 0, int32_t Column = 0, bool Live = false) {
    return Client.Call(REQUEST_PREPARESTMT, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Statement);
      W.WriteValue<int32_t>(int32_t(Text.size()));
      W.WriteParam(Text.data(), int32_t(Text.size()));
      W.WriteValue<uint8_t>(Live ? 1 : 0);
      W.WriteValue<int32_t>(-1);
      if (Line != 0) {
        W.WriteValue<int32_t>(Line);
        W.WriteValue<int32_t>(Column);
      }
    });
  }
  // An EXECUTESTMT whose parameter set is given as raw parameters.
  static bool SendExecute(TRawClient& Client, int32_t Statement, const TParams& Set,
                          bool Progress) {
    return Client.Send(REQUEST_EXECUTESTMT, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Statement);
      for (const auto& param : Set) W.WriteParam(param.data(), int32_t(param.size()));
      W.WriteValue<uint8_t>(Progress ? 1 : 0);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    });
  }
  // The frame of a PREPARESTMT of Text that starts at line 1, column 1, as a client of this version
  // sends it on a connection without encryption; its statement handle is set by SetStatement.
  static std::vector<uint8_t> PrepareFrame(const std::string& Text) {
    TFrameWriter writer;
    writer.Begin();
    PrepareStatement(0, Text)(writer);
    writer.Encode(*DataEngine(), REQUEST_PREPARESTMT, 0, nullptr);
    return std::vector<uint8_t>(writer.Frame(), writer.Frame() + writer.Total());
  }
  // The handle is the first parameter: its four bytes follow the header and their length.
  static void SetStatement(std::vector<uint8_t>& Frame, int32_t Statement) {
    WriteLE<int32_t>(Frame.data() + kFrameHeaderSize + 4, Statement);
  }
  static TParams NoValues() { return {{0, 0}}; }
  static TParams OneInteger(int32_t Value) {
    return {{1, 0}, Bytes(ValueDescriptor(kFieldTypeInteger, 4, 0)), IntegerValue(Value)};
  }
};

TEST_F(TStatementRequestsTest, ThePrepareReplyAndTheStartPositionFollowTheClientsVersion) {
  struct Case {
    int64_t version;
    bool sendsPosition;
    bool getsParamCount;
    int32_t line;
  };
  const Case cases[] = {
      {40300, false, false, 1},
      {40800, false, true, 1},
      {40900, true, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("client " + std::to_string(c.version));
    auto client = Client(c.version);
    const int32_t statement = CreateStatement(*client);
    TReply reply = Prepare(*client, statement, "INSERT INTO Accounts (Id, Name) VALUES (?, ?)",
                           c.sendsPosition ? 5 : 0, 3);
    ASSERT_EQ(reply.Status, 0);
    EXPECT_EQ(reply.Params.ReadValue<uint8_t>(), 2);
    reply.Params.ReadValue<uint8_t>();
    reply.Params.ReadValue<uint8_t>();
    EXPECT_EQ(reply.Params.ReadValue<uint8_t>(), 0);
    if (c.getsParamCount) {
      EXPECT_EQ(reply.Params.ReadValue<int32_t>(), 2);
    }
    EXPECT_EQ(reply.Params.ReadString(), "Accounts");
    EXPECT_TRUE(reply.Params.AtEnd());

    // An error names the line the client began the text at, or line 1.
    const int32_t other = CreateStatement(*client);
    TReply failed =
        Prepare(*client, other, "SELECT Nothing FROM Accounts", c.sendsPosition ? 5 : 0, 3);
    ASSERT_EQ(failed.Status, STORE_SQLPARSE);
    const TContext context = ReadContext(failed, c.version >= 40900);
    if (c.version >= 40900) {
      EXPECT_EQ(context.Line, 5);
    }
    // The server's log has the whole message, with the place the statement was parsed at.
    std::string logged;
    EXPECT_TRUE(Host.WaitFor([&] {
      for (const TLogEntry& entry : Host.Log()) {
        if (entry.Message.find("SQL parsing error") != std::string::npos) logged = entry.Message;
      }
      return !logged.empty();
    }));
    EXPECT_NE(logged.find("at line " + std::to_string(c.line) + ","), std::string::npos) << logged;
    Host.Clear();
  }
}

TEST_F(TStatementRequestsTest, AnExecutionRelaysProgressOnlyWhenItsByteIsSet) {
  auto client = Client(40900);
  const int32_t statement = CreateStatement(*client);
  ASSERT_EQ(Prepare(*client, statement, "UPDATE Accounts SET Name = 'x'", 1, 1).Status, 0);
  // Relayed, not relayed even after one that was, relayed again.
  for (const bool progress : {true, false, true}) {
    SCOPED_TRACE(progress ? "relayed" : "not relayed");
    ASSERT_TRUE(SendExecute(*client, statement, NoValues(), progress));
    int questions = 0;
    TReply reply;
    for (;;) {
      reply = client->Receive();
      ASSERT_TRUE(reply.Received);
      if (reply.Status != STORE_REMOTECALLBACK) break;
      EXPECT_EQ(reply.Params.ReadValue<uint16_t>(), 3);
      ++questions;
      ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE,
                               [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); }));
    }
    ASSERT_EQ(reply.Status, 0);
    reply.Params.ReadValue<double>();
    EXPECT_EQ(reply.Params.ReadValue<int32_t>(), 4);
    EXPECT_EQ(questions > 0, progress);
  }
}

TEST_F(TStatementRequestsTest, AStatementsResultIsNeitherClosedNorFreedByTheClient) {
  auto client = Client(40900);
  const int32_t statement = CreateStatement(*client);
  TReply prepared = Prepare(*client, statement, "SELECT Name FROM Accounts ORDER BY Name", 1, 1);
  ASSERT_EQ(prepared.Status, 0);
  EXPECT_EQ(prepared.Params.ReadValue<uint8_t>(), 1);
  EXPECT_EQ(prepared.Params.ReadValue<uint8_t>(), 0);
  prepared.Params.ReadValue<uint8_t>();
  prepared.Params.ReadValue<uint8_t>();
  prepared.Params.ReadValue<int32_t>();
  const int32_t result = prepared.Params.ReadValue<int32_t>();
  const auto onResult = [&](uint16_t Code) {
    return client->Status(Code, [&](TFrameWriter& W) { W.WriteValue<int32_t>(result); });
  };
  ASSERT_TRUE(SendExecute(*client, statement, NoValues(), false));
  TReply executed = client->Receive();
  ASSERT_EQ(executed.Status, 0);
  executed.Params.ReadValue<double>();
  EXPECT_EQ(executed.Params.ReadValue<int32_t>(), 4);
  EXPECT_EQ(ReadState(executed.Params).RecordCount, 4);
  for (const uint16_t code : {REQUEST_CLOSECURSOR, REQUEST_FREECURSOR}) {
    EXPECT_EQ(onResult(code), STORE_REMOTEINVREQUEST) << code;
  }
  // The result is still read through the cursor requests.
  EXPECT_EQ(MoveToBegin(*client, result).RecordCount, 4);
  ASSERT_EQ(
      client->Status(REQUEST_FREESTMT, [&](TFrameWriter& W) { W.WriteValue<int32_t>(statement); }),
      0);
  // Gone with its statement.
  EXPECT_EQ(onResult(REQUEST_SETTOBEGIN), STORE_REMOTEINVREQUEST);
}

TEST_F(TStatementRequestsTest, TextsAndParameterSetsThatDoNotHoldTogetherAreRefused) {
  auto client = Client(40900);
  const int32_t statement = CreateStatement(*client);
  // A length unlike the text's.
  TReply unlike = client->Call(REQUEST_PREPARESTMT, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(statement);
    W.WriteValue<int32_t>(40);
    W.WriteString("SELECT * FROM Accounts");
    W.WriteValue<uint8_t>(0);
    W.WriteValue<int32_t>(-1);
    W.WriteValue<int32_t>(1);
    W.WriteValue<int32_t>(1);
  });
  EXPECT_EQ(unlike.Status, STORE_UNCOMPRESS);
  ASSERT_EQ(Prepare(*client, statement, "SELECT Name FROM Accounts WHERE Id = ?", 1, 1).Status, 0);

  const FieldDescriptor integer = ValueDescriptor(kFieldTypeInteger, 4, 0);
  const FieldDescriptor blob = ValueDescriptor(kFieldTypeBlob, 8, 0);
  std::vector<uint8_t> blobSlot(9, 0);
  blobSlot[0] = 1;
  WriteLE<int32_t>(blobSlot.data() + 1, 3);
  struct Case {
    std::string what;
    TParams set;
  };
  const std::vector<Case> cases = {
      {"a count above 1024", {{0x01, 0x04}}},
      {"a descriptor cut short", {{1, 0}, std::vector<uint8_t>(700), IntegerValue(1)}},
      {"a value shorter than its size", {{1, 0}, Bytes(integer), {1, 2, 0, 0}}},
      {"values over each other",
       {{2, 0},
        Bytes(integer),
        Bytes(ValueDescriptor(kFieldTypeInteger, 4, 2)),
        IntegerValue(1),
        IntegerValue(2)}},
      {"a BLOB whose data is not its length", {{1, 0}, Bytes(blob), blobSlot, {'a', 'b'}}},
      {"a BLOB without its data", {{1, 0}, Bytes(blob), blobSlot}},
      {"a BLOB slot of another size",
       {{1, 0}, Bytes(ValueDescriptor(kFieldTypeBlob, 4, 0)), {1, 0, 0, 0, 0}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SendExecute(*client, statement, c.set, false));
    EXPECT_EQ(client->Receive().Status, STORE_UNCOMPRESS);
  }
  ASSERT_TRUE(SendExecute(*client, statement, OneInteger(3), false));
  TReply good = client->Receive();
  ASSERT_EQ(good.Status, 0);
  good.Params.ReadValue<double>();
  EXPECT_EQ(good.Params.ReadValue<int32_t>(), 1);
}

// An INSERT that carries a long text for a memo in its SQL text (a binary BLOB takes no literal:
// its bytes come as a parameter): a text of the longest length a client may prepare passes and
// the memo is stored whole; one byte more is refused with 15002 on a connection that serves on.
TEST_F(TStatementRequestsTest, AnInsertOfAMemoUpToTheCapIsStoredWhole) {
  {
    TDataSession local(*DataEngine());
    TDataDirectory* database = local.OpenDataDirectory("Books", booksDir_);
    TTableDefinition definition = testing_support::AccountsDefinition();
    FieldDescriptor body = testing_support::TestField("Body", kFieldTypeBlob);
    body.SetSubType(kSubTypeMemo);
    definition.Fields.push_back(body);
    testing_support::LayOutTestFields(definition.Fields);
    testing_support::CreateTestTable(*database, "Memos", definition);
    local.CloseDataDirectory(database, true);
  }
  const auto insertOf = [](const std::string& Text) {
    return "INSERT INTO Memos (Id, Name, Body) VALUES (1, 'big', '" + Text + "')";
  };
  // Hexadecimal digits, as a client that keeps bytes in a memo would send them.
  const size_t frame = insertOf("").size();
  std::string digits;
  digits.reserve(static_cast<size_t>(kMaxStatementText));
  for (size_t i = 0; digits.size() + frame < static_cast<size_t>(kMaxStatementText); ++i) {
    digits += "0123456789ABCDEF"[(i * 7 + i / 16) % 16];
  }
  const std::string over = insertOf(digits + "0");
  ASSERT_EQ(over.size(), static_cast<size_t>(kMaxStatementText) + 1);
  const std::string text = insertOf(digits);
  ASSERT_EQ(text.size(), static_cast<size_t>(kMaxStatementText));
  // The texts' frames are made before the connection opens: making 16 MiB takes seconds on a busy
  // machine under a sanitizer, and the server closes a connection that sends nothing for its
  // connection time-out. The statement's handle is written into them once it is known.
  std::vector<uint8_t> overFrame = PrepareFrame(over);
  std::vector<uint8_t> textFrame = PrepareFrame(text);

  auto client = Client(40900);
  client->SetReplyWaitMs(300000);
  const int32_t statement = CreateStatement(*client);

  SetStatement(overFrame, statement);
  ASSERT_TRUE(client->SendRaw(overFrame));
  EXPECT_EQ(client->Receive().Status, STORE_UNCOMPRESS);

  SetStatement(textFrame, statement);
  ASSERT_TRUE(client->SendRaw(textFrame));
  ASSERT_EQ(client->Receive().Status, 0);
  ASSERT_TRUE(SendExecute(*client, statement, NoValues(), false));
  TReply executed = client->Receive();
  ASSERT_EQ(executed.Status, 0);
  executed.Params.ReadValue<double>();
  EXPECT_EQ(executed.Params.ReadValue<int32_t>(), 1);

  TDataSession local(*DataEngine());
  TDataDirectory* database = local.OpenDataDirectory("Books", booksDir_);
  {
    TDataCursor cursor(*database);
    cursor.SetTableName("Memos");
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    const int32_t size = cursor.OpenBlob(3, record, kBlobOpenRead);
    ASSERT_EQ(size, static_cast<int32_t>(digits.size()));
    std::string stored(digits.size(), '\0');
    EXPECT_EQ(cursor.GetBlob(3, record, 0, size, stored.data()), size);
    EXPECT_TRUE(stored == digits) << "the memo differs from the text inserted";
    cursor.FreeAllBlobs(false);
  }
  local.CloseDataDirectory(database, true);
}

TEST_F(TStatementRequestsTest, AResultIsSavedOnlyUnderABareNameByAUserWhoMayCreate) {
  const auto save = [](TRawClient& Client, int32_t Statement, const std::string& Table,
                       const std::string& Database = "") {
    return Client.Status(REQUEST_SAVERESULT, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Statement);
      W.WriteString(Database);
      W.WriteString(Table);
      W.WriteValue<uint8_t>(0);
    });
  };
  const auto executed = [](TRawClient& Client, int32_t Statement) {
    EXPECT_EQ(Prepare(Client, Statement, "SELECT Name FROM Accounts WHERE Id > 1", 1, 1).Status, 0);
    EXPECT_TRUE(SendExecute(Client, Statement, NoValues(), false));
    EXPECT_EQ(Client.Receive().Status, 0);
  };
  // Without the right to create tables: refused before the rest of the request is read.
  auto clerk = Client(40900, "clerk", "pw");
  const int32_t clerkStatement = CreateStatement(*clerk);
  executed(*clerk, clerkStatement);
  EXPECT_EQ(save(*clerk, clerkStatement, "Saved"), STORE_REMOTENOTAUTH);
  EXPECT_EQ(clerk->Status(REQUEST_SAVERESULT,
                          [&](TFrameWriter& W) { W.WriteValue<int32_t>(clerkStatement); }),
            STORE_REMOTENOTAUTH);

  auto client = Client(40900);
  const int32_t statement = CreateStatement(*client);
  executed(*client, statement);
  for (const std::string name : {"..\\Saved", "sub/Saved", "sub\\Saved", "C:Saved", ".."}) {
    EXPECT_EQ(save(*client, statement, name), STORE_REMOTENOTAUTH) << name;
  }
  // Nor into a directory of the server's disk: the destination is a database the server lists.
  const std::string outside = Dir().file("outside");
  std::filesystem::create_directories(outside);
  EXPECT_EQ(save(*client, statement, "Saved", outside), STORE_REMOTENODB);
  EXPECT_FALSE(std::filesystem::exists(outside + "/Saved.dat"));
  // The name is checked in the destination's folder: a link there under it is refused, one in
  // the statement's own folder is no matter.
  const std::string spareDir = Dir().file("spare");
  std::filesystem::create_directories(spareDir);
  bool invalid = false;
  Configuration().AddDatabase("Spare", "", invalid, spareDir);
  Configuration().AddDatabaseUser("Spare", "Admin", TConfiguration::AllRights());
  std::filesystem::create_symlink(outside + "/Linked.dat", spareDir + "/Linked.dat");
  std::filesystem::create_symlink(outside + "/Fine.dat", booksDir_ + "/Fine.dat");
  EXPECT_EQ(save(*client, statement, "Linked", "Spare"), STORE_REMOTENOTAUTH);
  EXPECT_EQ(save(*client, statement, "Fine", "Spare"), 0);
  EXPECT_TRUE(std::filesystem::exists(spareDir + "/Fine.dat"));
  EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing made outside";
  ASSERT_EQ(save(*client, statement, "Saved"), 0);
  const int32_t database = OpenBooks(*client);
  const int32_t cursor = CreateCursor(*client, database);
  ASSERT_EQ(OpenCursor(*client, cursor, "Saved").Status, 0);
  EXPECT_EQ(MoveToBegin(*client, cursor).RecordCount, 3);
}

// A result written INTO a table of the database asks for the right to create tables there, as
// saving one does, and leaves the user's rights on that database as they were: the result's
// database is the object the client's other handles work on.
TEST_F(TStatementRequestsTest, ASelectIntoATableAsksForTheCreateRightAndGrantsNoOther) {
  Configuration().AddUser("maker", "pw", 20, false, "");
  Configuration().AddDatabaseUser("Books", "maker", RightBit(RightRead) | RightBit(RightCreate));
  const std::string saved = booksDir_ + "/Saved.dat";
  const struct {
    const char* User;
    const char* Text;
    int32_t Status;
  } cases[] = {
      {"reader", "SELECT Name INTO Saved FROM Accounts", STORE_REMOTENOTAUTH},
      {"reader", "SELECT Name INTO \"Books\\Saved\" FROM Accounts", STORE_REMOTENOTAUTH},
      {"clerk", "SELECT Name INTO Saved FROM Accounts WHERE Id > 1", STORE_REMOTENOTAUTH},
      {"maker", "SELECT Name INTO Saved FROM Accounts", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.User) + ": " + c.Text);
    auto client = Client(40900, c.User, "pw");
    // A cursor made before the statement, on the database object the statement writes into.
    const int32_t cursor = CreateCursor(*client, OpenBooks(*client));
    const int32_t statement = CreateStatement(*client);
    TReply prepared = Prepare(*client, statement, c.Text, 1, 1);
    if (prepared.Status == 0) {
      EXPECT_TRUE(SendExecute(*client, statement, NoValues(), false));
      prepared = client->Receive();
    }
    EXPECT_EQ(prepared.Status, c.Status);
    EXPECT_EQ(std::filesystem::exists(saved), c.Status == 0);
    // Whatever the statement did, the user's handles on the database keep the user's rights:
    // emptying a table still needs the right to delete.
    EXPECT_EQ(client->Status(REQUEST_EMPTYTABLE,
                             [&](TFrameWriter& W) { W.WriteValue<int32_t>(cursor); }),
              STORE_REMOTENOTAUTH);
  }
  auto client = Client(40900);
  const int32_t cursor = CreateCursor(*client, OpenBooks(*client));
  ASSERT_EQ(OpenCursor(*client, cursor, "Accounts").Status, 0);
  EXPECT_EQ(MoveToBegin(*client, cursor).RecordCount, 4);
}

TEST_F(TStatementRequestsTest, AProcedureRunsOnlyForItsUsersAndAnswersWithItsValues) {
  Configuration().AddProcedure("Twice", "doubles");
  Configuration().AddProcedure("Hidden", "nobody's");
  Configuration().AddProcedureUser("Twice", "clerk", RightBit(RightExecute));
  Configuration().AddProcedureUser("Hidden", "clerk", 0);
  int32_t answerCount = 1;
  DataEngine()->SetServerProcedureHandler(
      [&](IDataSession& Session, const std::string& Name, std::unique_ptr<TObject>&,
          const TServerProcedureData& Params, TServerProcedureData& Results) {
        auto& session = static_cast<TDataSession&>(Session);
        uint8_t abort = 0;
        const auto& progress = session.ProcedureProgressHook();
        if (progress.Assigned()) progress.Procedure(progress.Owner, Name + " half", 50, abort);
        const int32_t value = ReadLE<int32_t>(Params.Record.data() + 1);
        for (int32_t i = 0; i < answerCount; ++i) {
          Results.Descriptors.push_back(
              ValueDescriptor(kFieldTypeInteger, 4, static_cast<uint16_t>(5 * i)));
          const std::vector<uint8_t> twice = IntegerValue(2 * value);
          Results.Record.insert(Results.Record.end(), twice.begin(), twice.end());
        }
      });
  const auto call = [](TRawClient& Client, const std::string& Name, int32_t Value) {
    return Client.Send(REQUEST_PROCEDURE, [&](TFrameWriter& W) {
      W.WriteString(Name);
      for (const auto& param : OneInteger(Value)) W.WriteParam(param.data(), int32_t(param.size()));
    });
  };

  auto clerk = Client(40900, "clerk", "pw");
  // Unknown and forbidden: the same refusal.
  for (const std::string name : {"Hidden", "Nowhere"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(call(*clerk, name, 1));
    TReply refused = clerk->Receive();
    ASSERT_EQ(refused.Status, 11300);
    EXPECT_EQ(ReadContext(refused, true).Texts[6], name);
  }

  ASSERT_TRUE(call(*clerk, "Twice", 21));
  TReply reply = clerk->Receive();
  ASSERT_EQ(reply.Status, STORE_REMOTECALLBACK);
  EXPECT_EQ(reply.Params.ReadValue<uint16_t>(), 7);
  EXPECT_EQ(reply.Params.ReadString(), "Twice half");
  EXPECT_EQ(reply.Params.ReadValue<uint16_t>(), 50);
  ASSERT_TRUE(
      clerk->Send(REQUEST_CALLBACKRESPONSE, [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); }));
  reply = clerk->Receive();
  ASSERT_EQ(reply.Status, 0);
  EXPECT_EQ(reply.Params.ReadValue<uint16_t>(), 1);
  reply.Params.ReadBytes(FieldDescriptor::kSize);
  EXPECT_EQ(reply.Params.ReadBytes(5), IntegerValue(42));
  EXPECT_TRUE(reply.Params.AtEnd());

  // A host that answers more values than a set holds.
  answerCount = 1025;
  ASSERT_TRUE(call(*clerk, "Twice", 1));
  reply = clerk->Receive();
  while (reply.Status == STORE_REMOTECALLBACK) {
    ASSERT_TRUE(
        clerk->Send(REQUEST_CALLBACKRESPONSE, [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); }));
    reply = clerk->Receive();
  }
  EXPECT_EQ(reply.Status, STORE_UNCOMPRESS);
}

TEST_F(TStatementRequestsTest, CodesTheMainPortDoesNotServeAreInvalid) {
  auto client = Client(40900);
  struct Case {
    uint16_t code;
    uint16_t status;
  };
  const Case cases[] = {
      {REQUEST_GETFILTEROPTIMIZELEVEL, STORE_REMOTEINVREQUEST},
      {REQUEST_CALLBACKRESPONSE, STORE_REMOTEINVREQUEST},
      {REQUEST_GETUSERNAMES, STORE_REMOTEINVREQUEST},
      {REQUEST_ADDPROC, STORE_REMOTEINVREQUEST},
      {REQUEST_GETCONFIG, STORE_REMOTEINVREQUEST},
      {REQUEST_STOPSERVER, STORE_REMOTEINVREQUEST},
      {REQUEST_GETSESSIONS, STORE_REMOTEINVREQUEST},
      {4711, STORE_REMOTEINVREQUEST},
      {REQUEST_GETDBNAMES, 0},
      {REQUEST_GETPROCNAMES, 0},
      {REQUEST_GETSERVERNAME, 0},
      {REQUEST_GETUTCDATETIME, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(client->Status(c.code), c.status) << c.code;
}

// What one user's compressed requests hold of the server's inflate budget while they wait for a
// lock that another session keeps: nothing once their parameters are read. A payload with bytes no
// parameter reads, and one past the user's quarter of the budget, are answered with 15002 at once
// on a connection that stays; another user's compressed client connects and works meanwhile.
class TInflateBudgetTest : public TStatementRequestsTest {
 protected:
  static constexpr int64_t kBudget = 8 << 20;

  void Customize(TServerOptions& Options) override { Options.Timings.InflateBudget = kBudget; }
  void SetUp() override {
    TStatementRequestsTest::SetUp();
    saved_ = DataEngine()->Settings;
  }
  void TearDown() override {
    TStatementRequestsTest::TearDown();
    if (DataEngine() != nullptr)
      SetLockWaits(saved_.TableWriteLockRetryCount, saved_.TableWriteLockWaitTime,
                   saved_.TableTransLockRetryCount, saved_.TableTransLockWaitTime);
  }
  static void SetLockWaits(uint16_t WriteRetries, uint16_t WriteWaitMs, uint16_t TransRetries,
                           uint16_t TransWaitMs) {
    TEngineSettings& settings = DataEngine()->Settings;
    settings.TableWriteLockRetryCount = WriteRetries;
    settings.TableWriteLockWaitTime = WriteWaitMs;
    settings.TableTransLockRetryCount = TransRetries;
    settings.TableTransLockWaitTime = TransWaitMs;
  }
  // A compressed PREPARESTMT of Text followed by Padding blanks.
  static uint16_t PrepareCompressed(TRawClient& Client, int32_t Statement, const std::string& Text,
                                    size_t Padding) {
    const std::string text = Text + std::string(Padding, ' ');
    return Client
        .Call(
            REQUEST_PREPARESTMT,
            [&](TFrameWriter& W) {
              W.WriteValue<int32_t>(Statement);
              W.WriteValue<int32_t>(int32_t(text.size()));
              W.WriteParam(text.data(), int32_t(text.size()));
              W.WriteValue<uint8_t>(0);
              W.WriteValue<int32_t>(-1);
              W.WriteValue<int32_t>(1);
              W.WriteValue<int32_t>(1);
            },
            9)
        .Status;
  }
  // A compressed EXECUTESTMT without values, with Trailing as one more parameter when not empty.
  static bool SendCompressedExecute(TRawClient& Client, int32_t Statement,
                                    const std::string& Trailing) {
    return Client.Send(
        REQUEST_EXECUTESTMT,
        [&](TFrameWriter& W) {
          W.WriteValue<int32_t>(Statement);
          for (const auto& param : NoValues()) W.WriteParam(param.data(), int32_t(param.size()));
          W.WriteValue<uint8_t>(0);
          W.WriteValue<uint8_t>(0);
          W.WriteValue<uint8_t>(0);
          if (!Trailing.empty()) W.WriteString(Trailing);
        },
        9);
  }

 private:
  TEngineSettings saved_;
};

TEST_F(TInflateBudgetTest, BigRequestsWaitingForALockLeaveRoomForOtherCompressedClients) {
  auto holder = Client(40900, "writer", "pw");
  const int32_t heldBooks = OpenBooks(*holder);
  ASSERT_EQ(holder->Status(REQUEST_STARTTRANS,
                           [&](TFrameWriter& W) {
                             W.WriteValue<int32_t>(heldBooks);
                             W.WriteValue<int32_t>(1);
                             W.WriteString("Accounts");
                           }),
            0);
  // Minutes of waiting for the lock, until the holder lets go.
  SetLockWaits(60000, 5, 60000, 5);

  struct Waiter {
    std::unique_ptr<TRawClient> Client;
    int32_t Statement = 0;
  };
  std::vector<Waiter> waiters;
  for (int i = 0; i < 2; ++i) {
    Waiter waiter{Client(40900, "clerk", "pw")};
    waiter.Statement = CreateStatement(*waiter.Client);
    ASSERT_EQ(Prepare(*waiter.Client, waiter.Statement,
                      "UPDATE Accounts SET Name = 'changed' WHERE Id = 1", 1, 1)
                  .Status,
              0);
    waiters.push_back(std::move(waiter));
  }

  struct Case {
    std::string what;
    std::string trailing;
  };
  const std::vector<Case> refused = {
      {"three quarters of the budget, more than one user may hold",
       std::string(kBudget * 3 / 4, '\0')},
      {"a few bytes that no parameter reads", "ten bytes!"},
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i].what);
    ASSERT_TRUE(
        SendCompressedExecute(*waiters[i].Client, waiters[i].Statement, refused[i].trailing));
    EXPECT_EQ(waiters[i].Client->Receive().Status, STORE_UNCOMPRESS);
  }

  // The same requests without their extra bytes wait for the lock, holding no inflated bytes.
  for (Waiter& waiter : waiters) {
    ASSERT_TRUE(SendCompressedExecute(*waiter.Client, waiter.Statement, ""));
  }
  ASSERT_TRUE(Host.WaitFor([] { return TLockWaits::Waiting() == 2; }));
  EXPECT_EQ(Server().InflateBudget().Held(), 0);

  // Another user's compressed client connects and prepares a text of 1.5 MiB.
  auto other = Client(40900);
  const int32_t statement = CreateStatement(*other);
  EXPECT_EQ(PrepareCompressed(*other, statement, "SELECT Name FROM Accounts", 3 << 19), 0);
  // Past its quarter of the budget it is refused, and its connection serves on.
  EXPECT_EQ(PrepareCompressed(*other, statement, "SELECT Name FROM Accounts", 3 << 20),
            STORE_UNCOMPRESS);
  EXPECT_EQ(PrepareCompressed(*other, statement, "SELECT Id FROM Accounts", 0), 0);

  // The lock goes; the waiting updates are done.
  EXPECT_EQ(holder->Status(REQUEST_ROLLBACKTRANS,
                           [&](TFrameWriter& W) { W.WriteValue<int32_t>(heldBooks); }),
            0);
  for (Waiter& waiter : waiters) EXPECT_EQ(waiter.Client->Receive().Status, 0);
  EXPECT_EQ(Server().InflateBudget().Held(), 0);
}


// What a statement's parse and the cursors of its preparation hold count in its user's share of
// the server's budget, from the parse on, for as long as the statement holds them. A read-only
// user's long IN list of numbers is prepared holding little more than its text; a statement that
// would pass the user's quarter is refused (15002) as it grows, on a connection that stays, also
// when the user's other statements fill the rest of the quarter, until they are freed.
class TParseShareTest : public TStatementRequestsTest {
 protected:
  // Its quarter: 4 MiB.
  static constexpr int64_t kBudget = 16 << 20;

  void Customize(TServerOptions& Options) override { Options.Timings.InflateBudget = kBudget; }
  int64_t Held() { return Server().BudgetShares().HeldBy("READER"); }
  // "SELECT Id FROM Accounts WHERE Id IN (" and Count column references: a node each.
  static std::string ColumnList(int32_t Count) {
    std::string text = "SELECT Id FROM Accounts WHERE Id IN (Id";
    for (int32_t i = 1; i < Count; ++i) text += ",Id";
    return text + ")";
  }
};

TEST_F(TParseShareTest, AParseCountsInItsUsersShareWhileItsStatementHoldsIt) {
  auto client = Client(40900, "reader", "pw");
  std::string numbers = "SELECT Id FROM Accounts WHERE Id IN (1000000";
  for (int32_t n = 1000001; numbers.size() < (size_t{1} << 20); ++n) {
    numbers += "," + std::to_string(n);
  }
  numbers += ",4)";
  const int32_t listed = CreateStatement(*client);
  // What the first statement sets up (the table's buffers, the result table) is not measured.
  ASSERT_EQ(Prepare(*client, listed, "SELECT Id FROM Accounts WHERE Id IN (1)", 1, 1).Status, 0);
  ASSERT_TRUE(SendExecute(*client, listed, NoValues(), false));
  ASSERT_EQ(client->Receive().Status, 0);
  const ::testing_support::PeakMemory peak;
  ASSERT_EQ(Prepare(*client, listed, numbers, 1, 1).Status, 0);
  // The client's frame as it is built and sent, the server's frame, its copy of the text and the
  // list: a few times the text each, where a node for each number would take a hundred times it.
  if (peak.MiB() >= 0) {
    EXPECT_LT(peak.MiB(), 16.0);
  }
  EXPECT_GT(Held(), 1 << 18);
  EXPECT_LT(Held(), 1 << 20);
  // It finds the one record it lists.
  ASSERT_TRUE(SendExecute(*client, listed, NoValues(), false));
  TReply executed = client->Receive();
  ASSERT_EQ(executed.Status, 0);
  executed.Params.ReadValue<double>();
  EXPECT_EQ(executed.Params.ReadValue<int32_t>(), 1);

  // About 30 MiB of nodes from 64 KiB of text.
  const int32_t refused = CreateStatement(*client);
  EXPECT_EQ(Prepare(*client, refused, ColumnList(1 << 15), 1, 1).Status, STORE_UNCOMPRESS);
  EXPECT_EQ(Prepare(*client, refused, "SELECT Name FROM Accounts", 1, 1).Status, 0);

  // Two trees of about 2.5 MiB: the second fits only once the first is let go.
  const int32_t first = CreateStatement(*client);
  ASSERT_EQ(Prepare(*client, first, ColumnList(2700), 1, 1).Status, 0);
  const int32_t second = CreateStatement(*client);
  EXPECT_EQ(Prepare(*client, second, ColumnList(2700), 1, 1).Status, STORE_UNCOMPRESS);
  const auto free = [&](int32_t Statement) {
    return client->Status(REQUEST_FREESTMT,
                          [&](TFrameWriter& W) { W.WriteValue<int32_t>(Statement); });
  };
  ASSERT_EQ(free(first), 0);
  EXPECT_EQ(Prepare(*client, second, ColumnList(2700), 1, 1).Status, 0);
  for (const int32_t statement : {listed, refused, second}) ASSERT_EQ(free(statement), 0);
  EXPECT_EQ(Held(), 0);

  // The cursors a preparation opens count too: a join of 20 tables is prepared, one of 200 (a
  // short text) is refused as its cursors pass the quarter, and lets go of them.
  const auto join = [](int32_t Tables) {
    std::string text = "SELECT a0.Id FROM Accounts a0";
    for (int32_t i = 1; i < Tables; ++i) text += ", Accounts a" + std::to_string(i);
    return text;
  };
  const int32_t joined = CreateStatement(*client);
  EXPECT_EQ(Prepare(*client, joined, join(20), 1, 1).Status, 0);
  EXPECT_EQ(Prepare(*client, joined, join(200), 1, 1).Status, STORE_UNCOMPRESS);
  EXPECT_EQ(Held(), 0);
  ASSERT_EQ(free(joined), 0);
}

}  // namespace
}  // namespace tablestore::server_testing
