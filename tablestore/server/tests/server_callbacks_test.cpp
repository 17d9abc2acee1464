// Questions to the client in the middle of a request: their frames, their answers and failure
// values, the requests served while an answer is awaited, sessions ended meanwhile, and the
// engine session's hooks that the connection thread answers.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore::server_testing {
namespace server_callbacks_test {
namespace {

// Each code picks one handler registered in CallbackOptions, so a test makes the server ask a
// given question by sending the matching request. kReport and kDatabaseHooks stand apart: their
// handlers finish without an answer from the client.
constexpr uint16_t kAskPassword = 5002;
constexpr uint16_t kAskAbort = 5003;
constexpr uint16_t kAskDataLost = 5004;
constexpr uint16_t kReport = 5005;
constexpr uint16_t kAskProcedure = 5006;
constexpr uint16_t kAskFilter = 5007;
constexpr uint16_t kDatabaseHooks = 5010;

// Builds a reply of status 0 whose body is the given bytes, one for each result. Handlers call it
// once their question has returned, so the test reads the outcome of the callback out of the
// handler's own reply.
void ReplyBytes(TServerThread& Thread, std::initializer_list<uint8_t> Bytes) {
  Thread.BeginReply(0);
  for (uint8_t byte : Bytes) Thread.Reply().WriteValue<uint8_t>(byte);
  Thread.EncodeFrame();
}

// Registers one handler for each code; the asking ones turn the return value or the out-parameters
// of a callback into reply bytes. Prepare captures Directory by value because the options, and the
// lambda in them, outlive the reference passed in here.
TServerOptions CallbackOptions(const std::string& Directory) {
  TServerOptions options;
  options.Handlers[kAskPassword] = [](TServerThread& Thread) {
    ReplyBytes(Thread, {uint8_t(Thread.SendPasswordCallback() ? 1 : 0)});
  };
  options.Handlers[kAskAbort] = [](TServerThread& Thread) {
    // The flag starts at what the client sends, so both directions can be tried: 0 with an answer
    // of 1 must come back as 1, and 1 with an unreadable answer must stay 1.
    bool abort = Thread.Request().ReadValue<uint8_t>() != 0;
    Thread.SendAbortProgressCallback(40, abort);
    ReplyBytes(Thread, {uint8_t(abort ? 1 : 0)});
  };
  options.Handlers[kAskDataLost] = [](TServerThread& Thread) {
    // Both flags start true so that a change to either shows. The answer {1, 0} clears only
    // stopAsking, while an answer without parameters gives {0, 1}: proceed has been turned off.
    bool proceed = true;
    bool stopAsking = true;
    Thread.SendDataLostCallback(2, "key violation", proceed, stopAsking);
    ReplyBytes(Thread, {uint8_t(proceed ? 1 : 0), uint8_t(stopAsking ? 1 : 0)});
  };
  options.Handlers[kReport] = [](TServerThread& Thread) {
    // The three reports go out in this order with no answer read between them. The closing 7 marks
    // this handler's reply, which lets the time-out test tell it from a filter result of 0 or 1.
    Thread.SendProgressCallback(10);
    Thread.SendSteppedProgressCallback("Copying", 20);
    Thread.SendLogCallback("a line");
    ReplyBytes(Thread, {7});
  };
  options.Handlers[kAskProcedure] = [](TServerThread& Thread) {
    // 5 is neither 0 nor 1, so a value left alone can be told from an answered one: the answer 0
    // gives 0, and an answer without its parameter leaves 5.
    uint8_t abort = 5;
    Thread.SendProcedureProgressCallback("Working", 30, abort);
    ReplyBytes(Thread, {abort});
  };
  options.Handlers[kAskFilter] = [](TServerThread& Thread) {
    const std::vector<uint8_t> record = {1, 2, 3, 4};
    ReplyBytes(Thread, {uint8_t(Thread.SendFilterCallback(record.data(), 4, 99) ? 1 : 0)});
  };
  // Opens the database named by the request through the session's hooks and checks one right.
  options.Handlers[kDatabaseHooks] = [](TServerThread& Thread) {
    // The name must be read before the right, in the order in which the tests write them.
    const std::string name = Thread.Request().ReadString();
    const int32_t right = Thread.Request().ReadValue<int32_t>();
    TDataSession& session = Thread.ServerSession()->DataSession();
    std::string directory;
    int32_t rights = 0;
    session.DoGetDatabasePath(name, directory);
    session.DoGetDatabaseRights(name, rights);
    // The check below is handed the database and not the rights, so the rights just looked up are
    // put on it first.
    TDataDirectory* database = session.OpenDataDirectory(name, directory);
    database->SetUserRights(rights);
    // A missing right is reported by an exception. The database is closed before the exception
    // goes on, so a refusal leaves nothing open and still reaches the client as the status of the
    // reply.
    try {
      session.DoCheckDatabaseRight(*database, right);
    } catch (...) {
      session.CloseDataDirectory(database, true);
      throw;
    }
    session.CloseDataDirectory(database, true);
    Thread.BeginReply(0);
    Thread.Reply().WriteString(directory);
    Thread.Reply().WriteValue<int32_t>(rights);
    Thread.EncodeFrame();
  };
  // The limit of 3 leaves room for the test that logs clerk in twice. Clerk gets the read and
  // update rights only, so that a check for insert on the same database is refused.
  options.Prepare = [Directory](TConfiguration& Configuration) {
    Configuration.AddUser("clerk", "pw", 3, false, "");
    bool invalid = false;
    Configuration.AddDatabase("Books", "", invalid, Directory);
    Configuration.AddDatabaseUser("Books", "clerk", RightBit(RightRead) | RightBit(RightUpdate));
  };
  return options;
}

class TCallbacksTest : public TServerTest {
 protected:
  // Runs before each test, so each has its own server, users and sessions, and the counts of
  // sessions and events start afresh.
  void SetUp() override { StartServer(CallbackOptions(Dir().file("books"))); }

  // The next frame must be a callback question of Kind.
  TReply ExpectQuestion(TRawClient& Client, uint16_t Kind) {
    TReply question = Client.Receive();
    EXPECT_EQ(question.Status, STORE_REMOTECALLBACK);
    // Reading the kind also consumes it, so the caller goes on with the question's own parameters.
    // A frame that is no question fails the expectation but is still returned, and the test
    // continues with it.
    if (question.Status == STORE_REMOTECALLBACK) {
      EXPECT_EQ(question.Params.ReadValue<uint16_t>(), Kind);
    }
    return question;
  }
  // Writes the answer's fields as single bytes in the order given. A failed ASSERT here leaves
  // only this function, not the test that called it.
  void Answer(TRawClient& Client, std::initializer_list<uint8_t> Bytes) {
    ASSERT_TRUE(Client.Send(REQUEST_CALLBACKRESPONSE, [&](TFrameWriter& W) {
      for (uint8_t byte : Bytes) W.WriteValue<uint8_t>(byte);
    }));
  }
};

// One connection carries all the questions in turn: send the code, take the question, answer it,
// read the handler's reply. In the abort case 0 goes out and 1 comes back, which shows that the
// answer replaced the starting value.
TEST_F(TCallbacksTest, QuestionsCarryTheirParametersAndTheAnswersCount) {
  auto client = LoggedInClient("Admin", "Vornith");
  ASSERT_TRUE(client->Send(kAskPassword));
  ExpectQuestion(*client, SendPasswordCallbackKind);
  Answer(*client, {1});
  EXPECT_EQ(client->Receive().Params.ReadValue<uint8_t>(), 1);

  ASSERT_TRUE(client->Send(kAskAbort, [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); }));
  TReply abort = ExpectQuestion(*client, SendAbortProgressCallbackKind);
  EXPECT_EQ(abort.Params.ReadValue<uint16_t>(), 40);
  EXPECT_EQ(abort.Params.ReadValue<uint8_t>(), 0);
  Answer(*client, {1});
  EXPECT_EQ(client->Receive().Params.ReadValue<uint8_t>(), 1);

  ASSERT_TRUE(client->Send(kAskDataLost));
  TReply lost = ExpectQuestion(*client, SendDataLostCallbackKind);
  // The 2 and the text are the handler's arguments, and the two ones are the starting values of
  // proceed and stopAsking, which travel with the question. The answer then changes the second and
  // leaves the first.
  EXPECT_EQ(lost.Params.ReadValue<uint8_t>(), 2);
  EXPECT_EQ(lost.Params.ReadString(), "key violation");
  EXPECT_EQ(lost.Params.ReadValue<uint8_t>(), 1);
  EXPECT_EQ(lost.Params.ReadValue<uint8_t>(), 1);
  Answer(*client, {1, 0});
  TReply decided = client->Receive();
  EXPECT_EQ(decided.Params.ReadValue<uint8_t>(), 1);
  EXPECT_EQ(decided.Params.ReadValue<uint8_t>(), 0);

  ASSERT_TRUE(client->Send(kAskProcedure));
  TReply procedure = ExpectQuestion(*client, SendProcedureProgressCallbackKind);
  EXPECT_EQ(procedure.Params.ReadString(), "Working");
  EXPECT_EQ(procedure.Params.ReadValue<uint16_t>(), 30);
  EXPECT_EQ(procedure.Params.ReadValue<uint8_t>(), 5);
  Answer(*client, {0});
  EXPECT_EQ(client->Receive().Params.ReadValue<uint8_t>(), 0);

  ASSERT_TRUE(client->Send(kAskFilter));
  TReply filter = ExpectQuestion(*client, SendFilterCallbackKind);
  EXPECT_EQ(filter.Params.ReadBytes(4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(filter.Params.ReadValue<int32_t>(), 99);
  Answer(*client, {1});
  EXPECT_EQ(client->Receive().Params.ReadValue<uint8_t>(), 1);
}

// The client sends no answer at all, yet the three reports and the reply arrive, in the order of
// the handler's calls. Had one of the reports waited, the next frame would not come.
TEST_F(TCallbacksTest, ReportsAreSentWithoutWaitingForAnAnswer) {
  auto client = LoggedInClient();
  ASSERT_TRUE(client->Send(kReport));
  EXPECT_EQ(ExpectQuestion(*client, SendProgressCallbackKind).Params.ReadValue<uint16_t>(), 10);
  TReply step = ExpectQuestion(*client, SendSteppedProgressCallbackKind);
  EXPECT_EQ(step.Params.ReadString(), "Copying");
  EXPECT_EQ(step.Params.ReadValue<uint16_t>(), 20);
  EXPECT_EQ(ExpectQuestion(*client, SendLogCallbackKind).Params.ReadString(), "a line");
  TReply reply = client->Receive();
  EXPECT_EQ(reply.Status, 0);
  EXPECT_EQ(reply.Params.ReadValue<uint8_t>(), 7);
}

// Expected lists the bytes each handler replies when its answer cannot be read: no password and no
// match for the record give 0, lost data gives {0, 1}, which is not to proceed and to stop asking,
// and the procedure's flag keeps its 5.
TEST_F(TCallbacksTest, MalformedAnswersGiveTheFailureValues) {
  auto client = LoggedInClient();
  const struct {
    uint16_t Request;
    uint16_t Kind;
    std::vector<uint8_t> Expected;
  } cases[] = {
      {kAskPassword, SendPasswordCallbackKind, {0}},
      {kAskFilter, SendFilterCallbackKind, {0}},
      {kAskDataLost, SendDataLostCallbackKind, {0, 1}},
      {kAskProcedure, SendProcedureProgressCallbackKind, {5}},
  };
  // The cases share one connection, so a malformed answer must neither end it nor fail the
  // request: the handler still replies with status 0 and the next question can be asked.
  for (const auto& c : cases) {
    ASSERT_TRUE(client->Send(c.Request));
    ExpectQuestion(*client, c.Kind);
    // An answer without its parameters.
    ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE));
    TReply reply = client->Receive();
    ASSERT_EQ(reply.Status, 0) << c.Request;
    for (uint8_t expected : c.Expected) {
      EXPECT_EQ(reply.Params.ReadValue<uint8_t>(), expected) << c.Request;
    }
  }
  // An abort flag that was set stays set.
  ASSERT_TRUE(client->Send(kAskAbort, [](TFrameWriter& W) { W.WriteValue<uint8_t>(1); }));
  ExpectQuestion(*client, SendAbortProgressCallbackKind);
  ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE));
  EXPECT_EQ(client->Receive().Params.ReadValue<uint8_t>(), 1);
}

// The abort question stays open through the whole middle of this test, so everything sent before
// the final Answer is handled while the first handler is still waiting.
TEST_F(TCallbacksTest, RequestsAreServedWhileAnAnswerIsAwaited) {
  auto client = LoggedInClient();
  ASSERT_TRUE(client->Send(kAskAbort, [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); }));
  ExpectQuestion(*client, SendAbortProgressCallbackKind);
  // A ping gets no reply, an ordinary request its own.
  ASSERT_TRUE(client->Send(kPingRequest));
  // The ping before this call has no reply. If it had one, the reply would be taken for the answer
  // to this request and those after it would be one out of step.
  TReply changed = client->Call(kChangePasswordRequest, [](TFrameWriter& W) {
    W.WriteString("Admin");
    W.WriteString("Vornith");
  });
  EXPECT_EQ(changed.Status, 0);
  // A request that could free what the waiting handler uses is refused.
  for (uint16_t code :
       {REQUEST_LOGOUT, REQUEST_CLOSEDATADIR, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR,
        REQUEST_FREEBLOB, REQUEST_FREEALLBLOBS, REQUEST_DROPFILTER, REQUEST_FREESTMT}) {
    EXPECT_EQ(client->Status(code), STORE_REMOTEINVREQUEST) << code;
  }
  // A question asked meanwhile is not sent: it gets its failure value at once.
  TReply nested = client->Call(kAskPassword);
  // The nested handler runs to its end with status 0, and its 0 is the failure value. The abort
  // question is then still the only one open, so the next answer belongs to it.
  EXPECT_EQ(nested.Status, 0);
  EXPECT_EQ(nested.Params.ReadValue<uint8_t>(), 0);
  Answer(*client, {1});
  TReply reply = client->Receive();
  EXPECT_EQ(reply.Status, 0);
  EXPECT_EQ(reply.Params.ReadValue<uint8_t>(), 1) << "the first handler's own reply";
  EXPECT_EQ(Server().GetSessionCount(), 1);
}

// An answer must come within the connection time-out of its question, whatever the client sends
// meanwhile: a client that pings and never answers gets the question's failure value, and its
// connection serves it afterwards. Before, each ping began a new wait, and the handler (with
// whatever its work held, a table's read lock under a callback filter) waited for ever.
TEST_F(TCallbacksTest, AnAnswerComesWithinTheTimeOutOfItsQuestionWhateverTheClientSends) {
  TConfigSettings settings = Configuration().GetConfig();
  settings.ConnectionTimeout = 60;
  Configuration().SetConfig(settings);
  // The time-out is set in seconds, while the test server counts a second as SecondMs
  // milliseconds. With a SecondMs of 10, for example, 60 would come to 600 ms. The cast widens the
  // value before it is multiplied.
  const auto timeOut = std::chrono::milliseconds(uint32_t(Configuration().ConnectionTimeout()) *
                                                 Server().Timings().SecondMs);
  const struct {
    const char* Name;
    bool Pings;
    bool Requests;
  } cases[] = {
      {"pings", true, false},
      {"requests", false, true},
      {"pings and requests", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new login for each case, so that no frame left over from the case before can be taken for
    // a reply in this one.
    auto client = LoggedInClient();
    ASSERT_TRUE(client->Send(kAskFilter));
    ExpectQuestion(*client, SendFilterCallbackKind);
    // The client keeps busy for five time-outs at most, never answering; the requests it sends
    // meanwhile (a report, whose own questions are not sent while one is awaited) reply 7.
    int final = -1;
    const auto start = std::chrono::steady_clock::now();
    // The limit of five time-outs makes a server that waits on and on fail the check on final
    // instead of hanging the test.
    while (final < 0 && std::chrono::steady_clock::now() - start < 5 * timeOut) {
      if (c.Pings) ASSERT_TRUE(client->Send(kPingRequest));
      if (c.Requests) ASSERT_TRUE(client->Send(kReport));
      // Replies are drained until the client falls silent, and only then does the outer loop send
      // more.
      while (final < 0 && !client->Silent(50)) {
        TReply reply = client->Receive();
        ASSERT_TRUE(reply.Received);
        // The reports of a request served once the handler has replied.
        if (reply.Status == STORE_REMOTECALLBACK) continue;
        ASSERT_EQ(reply.Status, 0);
        const uint8_t value = reply.Params.ReadValue<uint8_t>();
        if (value != 7) final = value;
      }
    }
    EXPECT_EQ(final, 0) << "the filter's failure value, in time";
    // The connection goes on: once the requests sent meanwhile are served, the next question
    // is asked and its answer counts.
    while (!client->Silent(200)) ASSERT_TRUE(client->Receive().Received);
    // Leftover replies must have been read by now, because ExpectQuestion takes whatever frame
    // comes next.
    ASSERT_TRUE(client->Send(kAskFilter));
    ExpectQuestion(*client, SendFilterCallbackKind);
    Answer(*client, {1});
    EXPECT_EQ(client->Receive().Params.ReadValue<uint8_t>(), 1);
  }
}

// The administrator disconnects a session whose handler is waiting for a password answer. The
// connection closes and the user's connection is given back, but the session stays and can be
// taken up again by its handle.
TEST_F(TCallbacksTest, ADisconnectionDuringAQuestionLetsTheSessionsThreadEndIt) {
  auto admin = AdminClient();
  auto client = LoggedInClient("clerk", "pw");
  ASSERT_TRUE(client->Send(kAskPassword));
  ExpectQuestion(*client, SendPasswordCallbackKind);
  ASSERT_EQ(Configuration().UserConnections("clerk"), 1);
  TReply found = admin->Call(REQUEST_DISCONNECTSESSION,
                             [&](TFrameWriter& W) { W.WriteValue<int32_t>(client->Handle()); });
  EXPECT_EQ(found.Params.ReadValue<uint8_t>(), 1);
  EXPECT_TRUE(client->WaitClosed());
  // The counts are polled because the administrator's reply may arrive before the waiting thread
  // has finished ending the session.
  ASSERT_TRUE(Host.WaitFor([&] { return Configuration().UserConnections("clerk") == 0; }));
  // The administrator is still connected here, so this count and the session count below leave
  // that connection out.
  EXPECT_TRUE(Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 0; }));
  EXPECT_EQ(Server().GetSessionCount(), 1) << "a logged-in session stays, dead";
  EXPECT_EQ(Host.CountEvents("disconnect 127.0.0.1"), 1u);
  EXPECT_EQ(Host.CountEvents("logout"), 0u);
  TRawClient again(MainPort());
  EXPECT_EQ(again.Reconnect(client->Handle()), 0);
  // The user's connections have gone from 1 to 0 and back to 1: reconnecting takes one again.
  EXPECT_EQ(Configuration().UserConnections("clerk"), 1);
}

TEST_F(TCallbacksTest, ARemovalDuringAQuestionEndsTheSessionOnce) {
  auto admin = AdminClient();
  auto client = LoggedInClient("clerk", "pw");
  // The second login makes a double release visible: removing one session must take the count from
  // 2 to 1, and giving it back twice would make it 0.
  auto other = LoggedInClient("clerk", "pw", "otherhost");
  ASSERT_TRUE(client->Send(kAskAbort, [](TFrameWriter& W) { W.WriteValue<uint8_t>(0); }));
  ExpectQuestion(*client, SendAbortProgressCallbackKind);
  ASSERT_EQ(Configuration().UserConnections("clerk"), 2);
  TReply found = admin->Call(REQUEST_REMOVESESSION,
                             [&](TFrameWriter& W) { W.WriteValue<int32_t>(client->Handle()); });
  EXPECT_EQ(found.Params.ReadValue<uint8_t>(), 1);
  EXPECT_TRUE(client->WaitClosed());
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 1; }));
  EXPECT_EQ(Configuration().UserConnections("clerk"), 1) << "exactly the removed one given back";
  EXPECT_EQ(Host.CountEvents("logout"), 1u);
  // The handle is gone after the removal, so the same request now finds nothing and answers 0.
  TReply missing = admin->Call(REQUEST_REMOVESESSION,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(client->Handle()); });
  EXPECT_EQ(missing.Params.ReadValue<uint8_t>(), 0);
}

TEST_F(TCallbacksTest, ADeadSessionIsRemovedAtOnce) {
  auto admin = AdminClient();
  auto client = LoggedInClient("clerk", "pw");
  client->Close();
  // The server must have noticed the closed connection first, or the session would still be a
  // connected one and not dead.
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 0; }));
  TReply disconnected = admin->Call(
      REQUEST_DISCONNECTSESSION, [&](TFrameWriter& W) { W.WriteValue<int32_t>(client->Handle()); });
  EXPECT_EQ(disconnected.Params.ReadValue<uint8_t>(), 1);
  EXPECT_EQ(Server().GetSessionCount(), 1) << "a dead session stays on disconnection";
  TReply removed = admin->Call(REQUEST_REMOVESESSION,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(client->Handle()); });
  EXPECT_EQ(removed.Params.ReadValue<uint8_t>(), 1);
  // Checked straight after the reply, without polling: no handler is waiting in a dead session, so
  // the removal is complete when the administrator hears of it.
  EXPECT_EQ(Server().GetSessionCount(), 0);
  EXPECT_EQ(Host.CountEvents("logout"), 1u);
  EXPECT_EQ(Configuration().UserConnections("clerk"), 0);
}

TEST_F(TCallbacksTest, TheSessionsHooksResolveDatabasesAndRights) {
  auto client = LoggedInClient("clerk", "pw", "clientbox99");
  const auto open = [&](const std::string& Name, int32_t Right) {
    return client->Call(kDatabaseHooks, [&](TFrameWriter& W) {
      W.WriteString(Name);
      W.WriteValue<int32_t>(Right);
    });
  };
  // The name is matched without regard to case, and clerk gets all rights although Prepare gave
  // none for this database. The folder is made from the user and the client's host name.
  TReply memory = open("MEMORY", RightRestore);
  ASSERT_EQ(memory.Status, 0);
  EXPECT_EQ(memory.Params.ReadString(), TDataServer::MemoryFolder("clerk", "clientbox99"))
      << "the in-memory database of the client's own login";
  EXPECT_EQ(memory.Params.ReadValue<int32_t>(), TConfiguration::AllRights());
  TReply books = open("books", RightUpdate);
  ASSERT_EQ(books.Status, 0);
  EXPECT_EQ(books.Params.ReadString(), NormalizePathDelimiters(Dir().file("books")));
  EXPECT_EQ(books.Params.ReadValue<int32_t>(), RightBit(RightRead) | RightBit(RightUpdate));
  // Insert is not among clerk's two rights, so the check throws and the handler's catch closes the
  // database. The error names the user first and the database second.
  TReply refused = open("Books", RightInsert);
  EXPECT_EQ(refused.Status, STORE_REMOTENOTAUTH);
  EXPECT_EQ(refused.Params.ReadString(), "clerk");
  EXPECT_EQ(refused.Params.ReadString(), "Books");
  TReply unknown = open("Payroll", RightRead);
  EXPECT_EQ(unknown.Status, STORE_REMOTENODB);
  EXPECT_EQ(unknown.Params.ReadString(), "");
  EXPECT_EQ(unknown.Params.ReadString(), "Payroll");
  EXPECT_EQ(open("Books", 11).Status, 0) << "a right outside 0 to 10 checks nothing";
}

TEST_F(TCallbacksTest, AReconnectedSessionsHooksAnswerOnItsNewConnection) {
  auto first = LoggedInClient("clerk", "pw", "clientbox99");
  TRawClient second(MainPort());
  // The second connection takes over the handle, after which the first one is closed. The host
  // name is passed again, and the memory folder below is still the one for clerk on that host.
  ASSERT_EQ(second.Reconnect(first->Handle(), false, "clientbox99"), 0);
  ASSERT_TRUE(first->WaitClosed());
  TReply memory = second.Call(kDatabaseHooks, [](TFrameWriter& W) {
    W.WriteString("Memory");
    W.WriteValue<int32_t>(RightRead);
  });
  ASSERT_EQ(memory.Status, 0);
  EXPECT_EQ(memory.Params.ReadString(), TDataServer::MemoryFolder("clerk", "clientbox99"));
  ASSERT_TRUE(second.Send(kAskPassword));
  ExpectQuestion(second, SendPasswordCallbackKind);
  Answer(second, {1});
  EXPECT_EQ(second.Receive().Params.ReadValue<uint8_t>(), 1) << "asked on the new connection";
}

}  // namespace
}  // namespace server_callbacks_test
}  // namespace tablestore::server_testing
