// The administration port: who may use it, and its requests on users, databases, procedures,
// events, settings, the log, the main listener and the main port's sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "platform/rtl/clock.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore::server_testing {
namespace {

using TAdminTest = TServerTest;

// Returns a parameter writer that owns a copy of the texts, since it is called after the argument
// list is gone. It can be handed to a request as it is, or called at once with W to put the texts
// in front of further values, as in Texts({"a", "b"})(W).
std::function<void(TFrameWriter&)> Texts(std::vector<std::string> Items) {
  return [Items](TFrameWriter& W) {
    for (const std::string& item : Items) W.WriteString(item);
  };
}

// A list travels as a 32-bit count followed by that many texts. The count sizes the vector first,
// so the loop reads exactly as many texts as the reply announced.
std::vector<std::string> ReadList(TFrameReader& Reader) {
  std::vector<std::string> list(static_cast<size_t>(Reader.ReadValue<int32_t>()));
  for (std::string& item : list) item = Reader.ReadString();
  return list;
}

// The context texts of an error reply.
std::vector<std::string> ErrorContext(TReply& Reply) {
  // The tests below find the user at index 0, the database at 1, the message at 5, the procedure
  // at 6 and the event at 7. Reading moves the reply's reader on, so the texts can be taken from a
  // reply once.
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) texts.push_back(Reply.Params.ReadString());
  return texts;
}

TEST_F(TAdminTest, OnlyAnEncipheredConnectionIsAccepted) {
  TRawClient plain(AdminPort());
  // The second argument chooses the enciphered connection. A plain one gets its error code first
  // and is closed by the server afterwards, with a line in the log.
  EXPECT_EQ(plain.Connect(40900, false), STORE_REMOTEENCRYPTREQ);
  EXPECT_TRUE(plain.WaitClosed());
  EXPECT_EQ(Host.CountLog("Admin connection rejected, encrypted connection required"), 1u);
  TRawClient old(AdminPort());
  // Enciphered, so the refusal of version 50000 comes from the version check alone.
  EXPECT_EQ(old.Connect(50000, true), STORE_REMOTEVERSION);
}

TEST_F(TAdminTest, OnlyAdministratorsLogIn) {
  Configuration().AddUser("clerk", "pw", 5, false, "");
  TRawClient client(AdminPort());
  ASSERT_EQ(client.Connect(40900, true), 0);
  EXPECT_EQ(client.Status(REQUEST_GETUSERNAMES), STORE_REMOTEINVREQUEST) << "before login";
  EXPECT_EQ(client.Login("clerk", "wrong"), STORE_REMOTEINVLOGIN);
  // Login gives back a status and no more, so the login is sent here by hand, as a length and the
  // enciphered block, to keep the reply and read its context. The password is right this time:
  // what is refused is the user, not the credentials.
  const std::vector<uint8_t> block = client.LoginBlock("clerk", "pw");
  TReply refused = client.Call(REQUEST_LOGIN, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(int32_t(block.size()));
    W.WriteParam(block.data(), int32_t(block.size()));
  });
  EXPECT_EQ(refused.Status, STORE_REMOTENOTADMIN);
  EXPECT_EQ(ErrorContext(refused)[0], "clerk") << "the user context";
  // The client is told the two refusals apart, STORE_REMOTEINVLOGIN against STORE_REMOTENOTADMIN,
  // while the log has the same line for each.
  EXPECT_EQ(Host.CountLog("Invalid admin login"), 2u) << "both with the same text";
  EXPECT_EQ(Configuration().UserConnections("clerk"), 0);
  // The same connection can still log in after two refusals. Login without arguments uses the
  // Admin user, as the connection count on the next line shows.
  EXPECT_EQ(client.Login(), 0);
  EXPECT_EQ(Configuration().UserConnections("Admin"), 1);
}

TEST_F(TAdminTest, RequestsWithoutAnAdministrationHandlerAreInvalid) {
  auto admin = AdminClient();
  for (uint16_t code : {REQUEST_GETMAINTHREADCACHESIZE, REQUEST_GETADMINTHREADCACHESIZE,
                        REQUEST_OPENDATADIR, REQUEST_PROCEDURE, kChangePasswordRequest}) {
    EXPECT_EQ(admin->Status(code), STORE_REMOTEINVREQUEST) << code;
  }
  // A request the port does serve, sent last, shows that the session is logged in and survived the
  // refusals; without it a broken session would pass the loop too.
  EXPECT_EQ(admin->Status(REQUEST_SESSIONPARAMS), 0);
}

TEST_F(TAdminTest, UsersAreManagedWithTheLimitOnlyFromVersion409) {
  auto admin = AdminClient();
  EXPECT_EQ(admin->Status(REQUEST_ADDUSER,
                          [](TFrameWriter& W) {
                            // The user block in wire order: name, password, description, a byte
                            // for the administrator flag and a 16-bit connection limit, here 3.
                            Texts({"ann", "pw", "Clerk"})(W);
                            W.WriteValue<uint8_t>(0);
                            W.WriteValue<uint16_t>(3);
                          }),
            0);
  // Asked for in capitals although added as "ann": user names are matched without regard to case.
  TReply user = admin->Call(REQUEST_GETUSER, Texts({"ANN"}));
  ASSERT_EQ(user.Status, 0);
  EXPECT_EQ(user.Params.ReadString(), "pw");
  EXPECT_EQ(user.Params.ReadString(), "Clerk");
  EXPECT_EQ(user.Params.ReadValue<uint8_t>(), 0);
  EXPECT_EQ(user.Params.ReadValue<uint16_t>(), 3);

  TRawClient older(AdminPort());
  ASSERT_EQ(older.Connect(40800, true), 0);
  ASSERT_EQ(older.Login(), 0);
  // The block as version 4.08 sends it: it ends with the administrator flag and has no limit after
  // it. Adding and modifying share the layout, so one function builds both.
  const auto userOf4_08 = [&](uint16_t Code, const std::string& Name) {
    return older.Status(Code, [&](TFrameWriter& W) {
      Texts({Name, "pw2", "Older"})(W);
      W.WriteValue<uint8_t>(1);
    });
  };
  EXPECT_EQ(userOf4_08(REQUEST_ADDUSER, "bob"), 0);
  EXPECT_EQ(userOf4_08(REQUEST_MODIFYUSER, "ann"), 0);
  TReply bob = admin->Call(REQUEST_GETUSER, Texts({"bob"}));
  // Values are read in order, so the password and the description are passed over to reach the
  // flag and the limit.
  bob.Params.ReadString();
  bob.Params.ReadString();
  EXPECT_EQ(bob.Params.ReadValue<uint8_t>(), 1);
  EXPECT_EQ(bob.Params.ReadValue<uint16_t>(), 100) << "an older client's new user";
  TReply ann = admin->Call(REQUEST_GETUSER, Texts({"ann"}));
  EXPECT_EQ(ann.Params.ReadString(), "pw2");
  ann.Params.ReadString();
  ann.Params.ReadValue<uint8_t>();
  // The limit of 3 set by the newer client survives although the password of the same user became
  // "pw2": a field that the older block lacks is left alone, not reset to the 100 a new user gets.
  EXPECT_EQ(ann.Params.ReadValue<uint16_t>(), 3) << "an older MODIFYUSER keeps the limit";
  TReply toOlder = older.Call(REQUEST_GETUSER, Texts({"ann"}));
  toOlder.Params.ReadString();
  toOlder.Params.ReadString();
  toOlder.Params.ReadValue<uint8_t>();
  EXPECT_TRUE(toOlder.Params.AtEnd()) << "no limit for an older client";

  TReply names = admin->Call(REQUEST_GETUSERNAMES);
  EXPECT_EQ(ReadList(names.Params), (std::vector<std::string>{"Admin", "ann", "bob"}));
  TReply duplicate = admin->Call(REQUEST_ADDUSER, [](TFrameWriter& W) {
    Texts({"Ann", "x", ""})(W);
    W.WriteValue<uint8_t>(0);
    W.WriteValue<uint16_t>(1);
  });
  EXPECT_EQ(duplicate.Status, STORE_REMOTEDUPUSER);
  // The context repeats the name as the request wrote it, "Ann", and not the stored "ann".
  EXPECT_EQ(ErrorContext(duplicate)[0], "Ann");
  EXPECT_EQ(admin->Status(REQUEST_ADDUSER,
                          [](TFrameWriter& W) {
                            Texts({"", "x", ""})(W);
                            W.WriteValue<uint8_t>(0);
                            W.WriteValue<uint16_t>(1);
                          }),
            STORE_REMOTEINVUSER);
  EXPECT_EQ(admin->Status(REQUEST_DELETEUSER, Texts({"bob"})), 0);
  // The second deletion of the same user finds nothing, and so does a look-up after it.
  EXPECT_EQ(admin->Status(REQUEST_DELETEUSER, Texts({"bob"})), STORE_REMOTENOUSER);
  EXPECT_EQ(admin->Status(REQUEST_GETUSER, Texts({"bob"})), STORE_REMOTENOUSER);
}

TEST_F(TAdminTest, DatabasesAndTheirUsers) {
  auto admin = AdminClient();
  const std::string directory = Dir().file("books");
  // Reserved names are refused in either case, and an empty name with them. The directory is a
  // usable one, so the name is the reason for each refusal.
  for (const std::string reserved : {"memory", "MEMORY", "remote_query", ""}) {
    TReply reply = admin->Call(REQUEST_ADDDB, Texts({reserved, "", directory}));
    EXPECT_EQ(reply.Status, STORE_REMOTEINVDB) << reserved;
    EXPECT_EQ(ErrorContext(reply)[1], reserved) << "the database context";
  }
  EXPECT_EQ(admin->Status(REQUEST_ADDDB, Texts({"Books", "The books", directory})), 0);
  EXPECT_EQ(admin->Status(REQUEST_ADDDB, Texts({"books", "", directory})), STORE_REMOTEDUPDB);
  // A directory that cannot be created under /proc makes the database invalid, with the same code
  // as a bad name.
  EXPECT_EQ(admin->Status(REQUEST_ADDDB, Texts({"Bad", "", "/proc/no/such/place"})),
            STORE_REMOTEINVDB);
  EXPECT_EQ(admin->Status(REQUEST_MODIFYDB, Texts({"Memory", "", directory})), STORE_REMOTENODB)
      << "MODIFYDB does not check the name, only that it exists";
  TReply database = admin->Call(REQUEST_GETDB, Texts({"BOOKS"}));
  ASSERT_EQ(database.Status, 0);
  EXPECT_EQ(database.Params.ReadString(), "The books");
  // The server stores the directory with its path delimiters normalised, so the expected text has
  // to pass through the same function.
  EXPECT_EQ(database.Params.ReadString(), NormalizePathDelimiters(directory));

  // Adding and modifying a database user carry the rights after the two names; a deletion ends
  // after the names, so Rights is ignored for it.
  const auto user = [&](uint16_t Code, const std::string& Db, const std::string& Name,
                        int32_t Rights) {
    return admin->Status(Code, [&](TFrameWriter& W) {
      Texts({Db, Name})(W);
      if (Code != REQUEST_DELETEDBUSER) W.WriteValue<int32_t>(Rights);
    });
  };
  // A name with a wildcard is stored and looked up as plain text here: "a*" is added once, "A*"
  // collides with it and "b*" is unknown.
  EXPECT_EQ(user(REQUEST_ADDDBUSER, "Books", "a*", 3), 0);
  EXPECT_EQ(user(REQUEST_ADDDBUSER, "Books", "A*", 3), STORE_REMOTEDUPDBUSER);
  EXPECT_EQ(user(REQUEST_ADDDBUSER, "Books", "", 3), STORE_REMOTEINVDBUSER);
  EXPECT_EQ(user(REQUEST_ADDDBUSER, "Missing", "x", 3), STORE_REMOTENODB);
  EXPECT_EQ(user(REQUEST_MODIFYDBUSER, "Books", "a*", 7), 0);
  EXPECT_EQ(user(REQUEST_MODIFYDBUSER, "Books", "b*", 7), STORE_REMOTENODBUSER);
  TReply rights = admin->Call(REQUEST_GETDBUSER, Texts({"Books", "a*"}));
  // The rights began as 3 and were modified to 7, so 7 shows that MODIFYDBUSER replaced them.
  EXPECT_EQ(rights.Params.ReadValue<int32_t>(), 7);
  TReply users = admin->Call(REQUEST_GETDBUSERNAMES, Texts({"Books"}));
  EXPECT_EQ(ReadList(users.Params), std::vector<std::string>{"a*"});
  EXPECT_EQ(user(REQUEST_DELETEDBUSER, "Books", "a*", 0), 0);
  EXPECT_EQ(admin->Status(REQUEST_GETDBUSER, Texts({"Books", "a*"})), STORE_REMOTENODBUSER);
  TReply names = admin->Call(REQUEST_GETDBNAMES);
  EXPECT_EQ(ReadList(names.Params), std::vector<std::string>{"Books"});
  EXPECT_EQ(admin->Status(REQUEST_DELETEDB, Texts({"Books"})), 0);
  EXPECT_EQ(admin->Status(REQUEST_DELETEDB, Texts({"Books"})), STORE_REMOTENODB);
}

TEST_F(TAdminTest, ProceduresAndTheirUsersCarryTheProcedureContext) {
  auto admin = AdminClient();
  // For procedures an empty name is answered 11299, an unknown one 11300 and a duplicate 11301;
  // for their users the same three cases give 11302, 11303 and 11304.
  EXPECT_EQ(admin->Status(REQUEST_ADDPROC, Texts({"", ""})), 11299);
  EXPECT_EQ(admin->Status(REQUEST_ADDPROC, Texts({"Tidy", "Tidies"})), 0);
  TReply duplicate = admin->Call(REQUEST_ADDPROC, Texts({"tidy", ""}));
  EXPECT_EQ(duplicate.Status, 11301);
  EXPECT_EQ(ErrorContext(duplicate)[6], "tidy");
  const auto user = [&](uint16_t Code, const std::string& Name) {
    return admin->Status(Code, [&](TFrameWriter& W) {
      Texts({"Tidy", Name})(W);
      // As with database users, a deletion carries no rights after the names.
      if (Code != REQUEST_DELETEPROCUSER) W.WriteValue<int32_t>(1);
    });
  };
  EXPECT_EQ(user(REQUEST_ADDPROCUSER, ""), 11302);
  EXPECT_EQ(user(REQUEST_ADDPROCUSER, "clerk"), 0);
  EXPECT_EQ(user(REQUEST_ADDPROCUSER, "clerk"), 11304);
  EXPECT_EQ(user(REQUEST_MODIFYPROCUSER, "nobody"), 11303);
  EXPECT_EQ(user(REQUEST_DELETEPROCUSER, "clerk"), 0);
  EXPECT_EQ(admin->Status(REQUEST_GETPROC, Texts({"Missing"})), 11300);
  TReply names = admin->Call(REQUEST_GETPROCNAMES);
  EXPECT_EQ(ReadList(names.Params), std::vector<std::string>{"Tidy"})
      << "an administrator runs all";
}

TEST_F(TAdminTest, EventsKeepEveryFieldOfTheirBlock) {
  auto admin = AdminClient();
  // Builds the whole event block around a variable list of week days, so that one block can be
  // sent with a wrong length. The inner function copies the list, because it runs after the outer
  // call has returned.
  const auto block = [](std::vector<uint8_t> WeekDays) {
    return [WeekDays](TFrameWriter& W) {
      W.WriteString("Nightly");
      W.WriteString("Runs at night");
      W.WriteValue<uint8_t>(kRunWeekly);
      // The two dates are day numbers and the two times are fractions of a day: 0.25 is 06:00 and
      // 0.75 is 18:00.
      W.WriteValue<double>(45000);
      W.WriteValue<double>(46000);
      W.WriteValue<double>(0.25);
      W.WriteValue<double>(0.75);
      W.WriteValue<uint16_t>(2);
      W.WriteParam(WeekDays.data(), int32_t(WeekDays.size()));
      W.WriteValue<uint8_t>(33);
      W.WriteValue<uint8_t>(3);
      const std::vector<uint8_t> months = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
      W.WriteParam(months.data(), 12);
    };
  };
  // The week days must be exactly seven bytes. The eight-byte list is refused without storing
  // anything, since the add of the same name on the next statement succeeds.
  EXPECT_EQ(admin->Status(REQUEST_ADDEVENT, block({0, 1, 0, 0, 0, 0, 1, 0})), STORE_UNCOMPRESS)
      << "eight week days";
  EXPECT_EQ(admin->Status(REQUEST_ADDEVENT, block({0, 1, 0, 0, 0, 0, 1})), 0);
  TReply duplicate = admin->Call(REQUEST_ADDEVENT, block({0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(duplicate.Status, 11307);
  EXPECT_EQ(ErrorContext(duplicate)[7], "Nightly") << "the event context";
  // The reply repeats the block in the order it was sent, without the name that was asked for, and
  // adds the last run at the end.
  TReply event = admin->Call(REQUEST_GETEVENT, Texts({"nightly"}));
  ASSERT_EQ(event.Status, 0);
  EXPECT_EQ(event.Params.ReadString(), "Runs at night");
  EXPECT_EQ(event.Params.ReadValue<uint8_t>(), kRunWeekly);
  EXPECT_EQ(event.Params.ReadValue<double>(), 45000);
  EXPECT_EQ(event.Params.ReadValue<double>(), 46000);
  EXPECT_EQ(event.Params.ReadValue<double>(), 0.25);
  EXPECT_EQ(event.Params.ReadValue<double>(), 0.75);
  EXPECT_EQ(event.Params.ReadValue<uint16_t>(), 2);
  EXPECT_EQ(event.Params.ReadBytes(7), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(event.Params.ReadValue<uint8_t>(), 33);
  EXPECT_EQ(event.Params.ReadValue<uint8_t>(), 3);
  EXPECT_EQ(event.Params.ReadBytes(12).size(), 12u);
  EXPECT_EQ(event.Params.ReadValue<double>(), 0) << "LastRun";
  EXPECT_TRUE(event.Params.AtEnd());
  TReply missing = admin->Call(REQUEST_DELETEEVENT, Texts({"Weekly"}));
  EXPECT_EQ(missing.Status, 11306);
  EXPECT_EQ(ErrorContext(missing)[7], "Weekly");
  EXPECT_EQ(admin->Status(REQUEST_DELETEEVENT, Texts({"Nightly"})), 0);
}

// The settings block raises a short time-out to 60 and leaves what it does not carry (the share of
// one address among the connections waiting to log in) as it was.
TEST_F(TAdminTest, TheSettingsBlockRaisesAShortTimeoutTo60) {
  TConfigSettings stored = Configuration().GetConfig();
  // A value that the settings block has no place for; if the server built its settings afresh from
  // the request, the 9 would be lost.
  stored.MaxWaitingPerAddress = 9;
  Configuration().SetConfig(stored);
  auto admin = AdminClient();
  EXPECT_EQ(admin->Status(REQUEST_MODIFYCONFIG,
                          [](TFrameWriter& W) {
                            // The fields follow in the order of the expected bytes below: the
                            // time-out is the 10 in third place, and each of the two address lists
                            // is a 32-bit count followed by its texts.
                            W.WriteValue<uint8_t>(1);
                            W.WriteValue<uint16_t>(7);
                            W.WriteValue<uint16_t>(10);
                            W.WriteValue<uint16_t>(0);
                            W.WriteValue<uint16_t>(600);
                            W.WriteValue<uint16_t>(3);
                            W.WriteString("T");
                            W.WriteValue<int32_t>(2);
                            W.WriteString("127.*");
                            W.WriteString("10.*");
                            W.WriteValue<int32_t>(1);
                            W.WriteString("10.1.*");
                          }),
            0);
  TReply settings = admin->Call(REQUEST_GETCONFIG);
  ASSERT_EQ(settings.Status, 0);
  const std::vector<uint8_t> payload = settings.Payload();
  // In the payload each value has its own length before it, as four bytes with the lowest first: a
  // 16-bit value is 2, 0, 0, 0 and then two bytes. The expiry of 600 is 0x0258 and so appears as
  // 0x58, 0x02.
  const std::vector<uint8_t> expected = {
      1,   0,   0,   0,   1,                   // DenyLogins
      2,   0,   0,   0,   7,    0,             // MaxConnections
      2,   0,   0,   0,   60,   0,             // ConnectionTimeout, raised
      2,   0,   0,   0,   0,    0,             // DeadSessionInterval
      2,   0,   0,   0,   0x58, 0x02,          // DeadSessionExpiry
      2,   0,   0,   0,   3,    0,             // MaxDeadSessions
      1,   0,   0,   0,   'T',                 // TempDirectory
      4,   0,   0,   0,   2,    0,    0,   0,  // two allowed
      5,   0,   0,   0,   '1',  '2',  '7', '.', '*', 4,  0, 0, 0,
      '1', '0', '.', '*', 4,    0,    0,   0,   1,   0,  0, 0,  // one blocked
      6,   0,   0,   0,   '1',  '0',  '.', '1', '.', '*'};
  EXPECT_EQ(payload, expected);
  EXPECT_EQ(Configuration().ConnectionTimeout(), 60);
  EXPECT_TRUE(Configuration().DenyLogins());
  EXPECT_EQ(Configuration().MaxWaitingPerAddress(), 9);
}

TEST_F(TAdminTest, SessionInformationIsCountedFromOne) {
  auto admin = AdminClient();
  auto client = LoggedInClient();
  TReply count = admin->Call(REQUEST_GETSESSIONS);
  EXPECT_EQ(count.Params.ReadValue<int32_t>(), 1) << "main sessions only";
  // One main session exists, so the numbers on either side of 1 and a negative one find nothing;
  // the answer is then a single 0 byte with no fields after it.
  for (int32_t n : {0, 2, -1}) {
    TReply none = admin->Call(REQUEST_GETSESSIONINFO, [n](TFrameWriter& W) { W.WriteValue(n); });
    EXPECT_EQ(none.Params.ReadValue<uint8_t>(), 0) << n;
    EXPECT_TRUE(none.Params.AtEnd()) << n;
  }
  TReply info =
      admin->Call(REQUEST_GETSESSIONINFO, [](TFrameWriter& W) { W.WriteValue<int32_t>(1); });
  EXPECT_EQ(info.Params.ReadValue<uint8_t>(), 1);
  EXPECT_EQ(info.Params.ReadValue<int32_t>(), client->Handle());
  EXPECT_GT(info.Params.ReadValue<double>(), 0) << "created";
  EXPECT_GT(info.Params.ReadValue<double>(), 0) << "last activity";
  EXPECT_EQ(info.Params.ReadString(), "Admin");
  EXPECT_EQ(info.Params.ReadString(), "127.0.0.1");
  EXPECT_EQ(info.Params.ReadValue<uint8_t>(), 0);
  EXPECT_EQ(info.Params.ReadString(), "127.0.0.1");
  TReply connected = admin->Call(REQUEST_GETCONNECTEDSESSIONS);
  EXPECT_EQ(connected.Params.ReadValue<int32_t>(), 1);
}

TEST_F(TAdminTest, TheMainListenerStopsAndStartsWhileTheAdministrationPortServes) {
  // A fixed clock makes the uptime exact: the restart happens at 9:00:00 and the clock is moved
  // five seconds, so the answer is 5.
  SetNow(EncodeDate(2024, 5, 6) + EncodeTime(9, 0, 0, 0));
  auto admin = AdminClient();
  // Taken before the stop, because the log line checked below names the port that was really
  // bound.
  const int32_t bound = MainPort();
  EXPECT_EQ(admin->Status(REQUEST_STOPSERVER), 0);
  TReply stopped = admin->Call(REQUEST_GETUPTIME);
  EXPECT_EQ(stopped.Params.ReadValue<int64_t>(), -1);
  // The port the system picked for port 0.
  EXPECT_EQ(Host.CountLog("Stopping server on address 127.0.0.1 and port " + std::to_string(bound)),
            1u);
  TRawClient refused(Server().Settings().ServerMainPort == 0 ? 1 : MainPort());
  EXPECT_FALSE(refused.Connected());
  // The length of the log serves as the measure: a stop that did anything would add its line.
  const size_t logged = Host.Log().size();
  EXPECT_EQ(admin->Status(REQUEST_STOPSERVER), 0);
  EXPECT_EQ(Host.Log().size(), logged) << "stopping a stopped server does nothing";
  EXPECT_EQ(admin->Status(REQUEST_STARTSERVER), 0);
  AdvanceSeconds(5);
  TReply uptime = admin->Call(REQUEST_GETUPTIME);
  EXPECT_EQ(uptime.Params.ReadValue<int64_t>(), 5);
  const size_t started = Host.Log().size();
  EXPECT_EQ(admin->Status(REQUEST_STARTSERVER), 0);
  EXPECT_EQ(Host.Log().size(), started) << "starting a running server does nothing";
  // The port is asked for again after the restart, as the system may have picked another one for
  // port 0.
  TRawClient client(MainPort());
  EXPECT_EQ(client.Connect(), 0);
  TReply port = admin->Call(REQUEST_GETMAINPORT);
  EXPECT_EQ(port.Params.ReadValue<int32_t>(), MainPort());
}

TEST_F(TAdminTest, ServerFactsAndTheLog) {
  auto admin = AdminClient();
  EXPECT_EQ(admin->Call(REQUEST_GETSERVERNAME).Params.ReadString(), "Test server");
  EXPECT_EQ(admin->Call(REQUEST_GETSERVERDESC).Params.ReadString(), "The server of the tests");
  EXPECT_EQ(admin->Call(REQUEST_GETMAINADDRESS).Params.ReadString(), "127.0.0.1");
  EXPECT_EQ(admin->Call(REQUEST_GETADMINPORT).Params.ReadValue<int32_t>(), AdminPort());
  EXPECT_GT(admin->Call(REQUEST_GETMEMORYUSAGE).Params.ReadValue<double>(), 0);
  const double now = Now();
  // The clock runs on between the two readings, so an hour of difference, 1.0 / 24 of a day, is
  // allowed.
  EXPECT_NEAR(admin->Call(REQUEST_GETDATETIME).Params.ReadValue<double>(), now, 1.0 / 24);
  EXPECT_GT(admin->Call(REQUEST_GETUTCDATETIME).Params.ReadValue<double>(), 0);
  const int32_t count = admin->Call(REQUEST_GETLOGCOUNT).Params.ReadValue<int32_t>();
  ASSERT_GT(count, 2);
  TReply record =
      admin->Call(REQUEST_GETLOGRECORD, [](TFrameWriter& W) { W.WriteValue<int32_t>(0); });
  // Log records have a fixed size of 416 bytes and are numbered from 0, so record 0 must match the
  // first one the host keeps, byte for byte.
  const std::vector<uint8_t> bytes = record.Params.ReadBytes(416);
  ASSERT_EQ(bytes.size(), 416u);
  const TServerLogRecord first = Host.Records()[0];
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), first.begin())) << "sent unchanged";
}

TEST_F(TAdminTest, WithoutAHostLogARecordIsZeros) {
  TServerOptions options;
  // With no host log the count is 0, and asking for any record, here number 3, is answered with
  // zeros in place of an error.
  options.HostLog = false;
  RestartServer(options);
  auto admin = AdminClient();
  EXPECT_EQ(admin->Call(REQUEST_GETLOGCOUNT).Params.ReadValue<int32_t>(), 0);
  TReply record =
      admin->Call(REQUEST_GETLOGRECORD, [](TFrameWriter& W) { W.WriteValue<int32_t>(3); });
  EXPECT_EQ(record.Params.ReadBytes(416), std::vector<uint8_t>(416, 0));
}

TEST_F(TAdminTest, AChangeThatCannotBeSavedIsAnsweredWithTheLoggedText) {
  auto admin = AdminClient();
  // From the first one on, each rename fails with EIO until the plan is cleared. The client logs
  // in before this, and the plan is cleared right after the one request, so nothing else meets the
  // fault.
  OsSetFaultPlan({.FailAfter = 0, .Once = false, .Error = EIO, .Operations = osfoRename});
  TReply reply = admin->Call(REQUEST_ADDUSER, [](TFrameWriter& W) {
    Texts({"ann", "pw", ""})(W);
    W.WriteValue<uint8_t>(0);
    W.WriteValue<uint16_t>(1);
  });
  OsClearFaultPlan();
  EXPECT_EQ(reply.Status, STORE_REMOTEUNKNOWN);
  const std::string message = ErrorContext(reply)[5];
  // Finding the prefix at position 0 means that the message starts with it; the rest is the
  // system's own error text, which the test leaves open.
  EXPECT_EQ(message.rfind("Server could not save configuration file to disk - ", 0), 0u) << message;
  EXPECT_EQ(Host.CountLog(message), 1u) << "the text that was logged";
  EXPECT_EQ(admin->Status(REQUEST_GETUSER, Texts({"ann"})), 0) << "the change stays in memory";
}

TEST_F(TAdminTest, LogoutRemovesTheAdministrationSession) {
  auto admin = AdminClient();
  // Sent without waiting for a reply: the server's answer to a logout is to close the connection.
  ASSERT_TRUE(admin->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(admin->WaitClosed());
  // The connection count falls on the server's side some time after the close is seen here, so it
  // is waited for.
  EXPECT_TRUE(Host.WaitFor([&] { return Configuration().UserConnections("Admin") == 0; }));
  TRawClient again(AdminPort());
  EXPECT_EQ(again.Reconnect(admin->Handle(), true), STORE_REMOTECONNECT);
}

TEST_F(TAdminTest, ADroppedAdministratorReconnectsToItsSession) {
  auto admin = AdminClient();
  // Dropping the connection with no logout is what leaves the session in place for a reconnect.
  admin->Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Host.CountLog("Admin connection closed") == 1; }));
  // The server has to notice the drop before the reconnect. The count goes back to 0 although the
  // session remains, and rises to 1 when the administrator returns.
  ASSERT_TRUE(Host.WaitFor([&] { return Configuration().UserConnections("Admin") == 0; }));
  TRawClient again(AdminPort());
  EXPECT_EQ(again.Reconnect(admin->Handle(), true), 0);
  // Answered without a new login, whereas a request on a fresh connection before login is refused
  // as invalid.
  EXPECT_EQ(again.Status(REQUEST_GETSESSIONS), 0) << "logged in as before";
  EXPECT_EQ(Configuration().UserConnections("Admin"), 1);
}

}  // namespace
}  // namespace tablestore::server_testing
