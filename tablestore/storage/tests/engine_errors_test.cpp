/*
 * Checks how engine error codes become message text and how a raised error carries its context.
 * The first tests hand a ready context straight to FormatEngineErrorMessage and look up code
 * names. The fixture tests go through TDataEngine::RaiseError, catch the exception with
 * CaughtEngineError and compare its accessors and message. Expected texts are spelled out in full,
 * so a change of wording, quoting or placeholder order fails here. The last test works on the
 * process-wide engine, which must not exist when it starts and is freed again at its end.
 */
#include "tablestore/storage/engine_errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/storage_test_support.h"

namespace tablestore {
namespace {

using testing_support::CaughtEngineError;

// Gives each text a different value, so a message that takes the wrong field for a placeholder
// shows a visibly wrong word.
EngineErrorContext ContextOf(uint16_t Code) {
  EngineErrorContext context;
  context.Code = Code;
  context.Server = "srv:12005";
  context.User = "ann";
  context.Database = "Books";
  context.Table = "Customer";
  context.Field = "Name";
  context.Index = "ByName";
  context.Message = "unexpected token";
  context.Procedure = "Proc1";
  context.Event = "Nightly";
  context.Line = 3;
  context.Column = 14;
  // Appears as the number in the STORE_OSUNKNOWN text, which shows that the formatter takes it
  // from the context it is given and does not ask the system for its last error.
  context.OsError = 1117;
  return context;
}

// Expected is the bare text. The "Store Engine Error # n" prefix belongs to the exception's
// message, not to FormatEngineErrorMessage.
struct MessageCase {
  uint16_t Code;
  const char* Expected;
};

TEST(EngineErrorMessageTest, PlaceholdersAreFilledInTheirOrder) {
  const MessageCase cases[] = {
      {STORE_KEYVIOL, "Duplicate key found in the index 'ByName' of the table 'Customer'"},
      {STORE_SQLPARSE, "SQL parsing error - unexpected token at line 3, column 14"},
      {STORE_INVALIDFILTER,
       "Filter error for the table 'Customer' - unexpected token at line 3, column 14"},
      {STORE_OSUNKNOWN,
       "An unknown operating system error 1117 occurred with the table 'Customer'"},
      {STORE_INVALIDIDXDESC,
       "Invalid field number 'Name' specified in the index 'ByName' for the table 'Customer'"},
      {STORE_REMOTENOTAUTH,
       "The user 'ann' is not authorized to perform this operation with the database 'Books' on "
       "the database server at 'srv:12005'"},
      {11303,
       "The procedure user 'ann' does not exist for the database 'Proc1' on the database server "
       "at 'srv:12005'"},
      {11306, "The event 'Nightly' does not exist on the database server at 'srv:12005'"},
      {STORE_REMOTEUNKNOWN,
       "An unknown error ('unexpected token') occurred with the connection to the database "
       "server at 'srv:12005', please check the server log"},
      {STORE_DATABASEFULL, "The database 'Books' is full and cannot contain any more tables"},
      {STORE_IMPORTERROR,
       "An error occurred during the import into the table 'Customer' - unexpected token"},
      {STORE_OSENOMEM,
       "There is insufficient operating system memory available for the current operation"},
      {STORE_UNCOMPRESS, "Error uncompressing data"},
      {STORE_NONE, "An unknown error occurred"},
      {STORE_REMOTECALLBACK, "An unknown error occurred"},
      {9000, "An unknown error occurred"},
      {65535, "An unknown error occurred"},
  };
  for (const MessageCase& c : cases) {
    // The code is streamed into the failure because one loop covers the whole table and the line
    // number alone would not tell which row failed.
    EXPECT_EQ(FormatEngineErrorMessage(c.Code, ContextOf(c.Code)), c.Expected) << c.Code;
  }
}

// The tail "(damaged record at 32)" travels inside the table name and has no backslash, so it
// comes through unchanged while the path before it is turned.
TEST(EngineErrorMessageTest, FilesAreNamedByThePathAPersonTypes) {
  // The engine holds a table's path with backslashes; the message shows slashes, the context
  // and the exception's names keep what the engine holds.
  const std::string table = "\\home\\me\\books\\Tables\\store-13286-0.jnl (damaged record at 32)";
  const std::string database = "\\home\\me\\books\\Tables";
  const MessageCase cases[] = {
      {STORE_HEADERCORRUPT,
       "Header information corrupt in the table '/home/me/books/Tables/store-13286-0.jnl "
       "(damaged record at 32)'"},
      {STORE_DATABASEFULL,
       "The database '/home/me/books/Tables' is full and cannot contain any more tables"},
  };
  for (const MessageCase& c : cases) {
    EngineErrorContext context;
    context.Table = table;
    context.Database = database;
    EXPECT_EQ(FormatEngineErrorMessage(c.Code, context), c.Expected) << c.Code;
  }
  TDataEngine engine;
  // Repeats the first case through a real raise. The message shows slashes behind its prefix, and
  // the two name accessors below must still equal the strings passed in, backslashes included.
  const EStoreEngineError e = CaughtEngineError(
      [&] { engine.RaiseError(STORE_HEADERCORRUPT, {.Database = database, .Table = table}); });
  EXPECT_EQ(e.Message(),
            "Store Engine Error # 8961 Header information corrupt in the table "
            "'/home/me/books/Tables/store-13286-0.jnl (damaged record at 32)'");
  EXPECT_EQ(e.TableName(), table);
  EXPECT_EQ(e.DatabaseName(), database);
}

// The opening "Beginning of table '" has 20 characters, so with a name of 255 the text would pass
// the limit. The cut at 254 leaves 234 of the name's characters and drops the closing quote with
// the rest.
TEST(EngineErrorMessageTest, LongMessagesAreCutTo254Characters) {
  EngineErrorContext context;
  context.Table = std::string(255, 't');
  const std::string text = FormatEngineErrorMessage(STORE_BOF, context);
  EXPECT_EQ(text.size(), kMaxErrorMessageLength);
  EXPECT_EQ(text, ("Beginning of table '" + std::string(255, 't')).substr(0, 254));
}

TEST(EngineErrorMessageTest, EveryCodeOfTheTableHasItsTextOrName) {
  int messages = 0, names = 0;
  // The counter is wider than the codes on purpose: a uint16_t would wrap from 65535 to 0 and the
  // loop would not end. The same holds for the request code loop further down.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    if (FormatEngineErrorMessage(static_cast<uint16_t>(code), {}) != "An unknown error occurred")
      ++messages;
    if (!EngineErrorCodeName(static_cast<uint16_t>(code)).empty()) ++names;
  }
  // 112 codes: all but 0 and 11284 have a message, all but the nine server administration codes
  // have a name.
  EXPECT_EQ(messages, 110);
  EXPECT_EQ(names, 103);
}

// A code without a name gives an empty string, not an error. Zero is a real entry in both tables,
// STORE_NONE and REQUEST_CONNECTPARAMS, so it can't serve as a mark for "no such code". The
// numbers are written out because they pin the values behind the names.
TEST(EngineErrorNameTest, ErrorAndRequestNames) {
  EXPECT_EQ(TDataEngine::ErrorCodeName(9729), "STORE_KEYVIOL");
  EXPECT_EQ(TDataEngine::ErrorCodeName(11284), "STORE_REMOTECALLBACK");
  EXPECT_EQ(TDataEngine::ErrorCodeName(0), "STORE_NONE");
  EXPECT_EQ(TDataEngine::ErrorCodeName(11300), "");
  EXPECT_EQ(TDataEngine::ErrorCodeName(9000), "");
  EXPECT_EQ(TDataEngine::RequestName(451), "REQUEST_TABLESIZE");
  EXPECT_EQ(TDataEngine::RequestName(0), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(TDataEngine::RequestName(1360), "REQUEST_DELETERECORDBLOCK");
  EXPECT_EQ(TDataEngine::RequestName(1), "");
  EXPECT_EQ(TDataEngine::RequestName(15), "");
  EXPECT_EQ(TDataEngine::RequestName(840), "");
  // Counts the named request codes over the whole 16-bit range. Adding or removing a named request
  // changes this total, so the number has to move with the table.
  int named = 0;
  for (uint32_t code = 0; code <= 0xFFFF; ++code)
    if (!RequestCodeName(static_cast<uint16_t>(code)).empty()) ++named;
  EXPECT_EQ(named, 151);
}

// gtest builds a new fixture object for each test, so a context stored in engine_ by one test is
// not there for the next.
class RaiseErrorTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
};

TEST_F(RaiseErrorTest, TheExceptionCarriesTheCodeTheContextAndTheMessage) {
  {
    // The text for STORE_KEYVIOL uses just Index and Table. The other fields are set to show that
    // the exception carries them even when the message leaves them out.
    const EStoreEngineError e = CaughtEngineError([&] {
      engine_.RaiseError(STORE_KEYVIOL, {.Server = "srv",
                                         .User = "ann",
                                         .Database = "Books",
                                         .Table = "Customer",
                                         .Field = "Name",
                                         .Index = "ByName",
                                         .Message = "msg",
                                         .Procedure = "Proc1",
                                         .Event = "Nightly",
                                         .Line = 7,
                                         .Column = 9});
    });
    EXPECT_EQ(e.Message(),
              "Store Engine Error # 9729 Duplicate key found in the index 'ByName' of the table "
              "'Customer'");
    EXPECT_EQ(e.ErrorCode(), 9729);
    EXPECT_EQ(e.ServerAddress(), "srv");
    EXPECT_EQ(e.UserName(), "ann");
    EXPECT_EQ(e.DatabaseName(), "Books");
    EXPECT_EQ(e.TableName(), "Customer");
    EXPECT_EQ(e.FieldName(), "Name");
    EXPECT_EQ(e.IndexName(), "ByName");
    EXPECT_EQ(e.ContextMessage(), "msg");
    EXPECT_EQ(e.ProcedureName(), "Proc1");
    EXPECT_EQ(e.EventName(), "Nightly");
    EXPECT_EQ(e.Line(), 7);
    EXPECT_EQ(e.Column(), 9);
    // GetErrorCode reads the code back out of a caught exception, the counterpart of the fallback
    // tested further down for exceptions that carry no engine code.
    EXPECT_EQ(TDataEngine::GetErrorCode(e), 9729);
    // The context stays stored for the engine's own message builder.
    EXPECT_EQ(engine_.FormatErrorMessage(STORE_KEYVIOL),
              "Duplicate key found in the index 'ByName' of the table 'Customer'");
  }
}

// The argument for Message is a temporary string that is gone once the raising expression ends,
// yet the accessors are read after the catch, so the exception has to hold its own copy. Fields
// the site leaves out come back as an empty text or 0.
TEST_F(RaiseErrorTest, TheSiteTakesStringsLiteralsAndViews) {
  const std::string database = "Books";
  const std::string index = "ByName";
  const std::string_view indexView = index;
  const EStoreEngineError e = CaughtEngineError([&] {
    engine_.RaiseError(STORE_KEYVIOL, {.Database = database,
                                       .Table = "Customer",
                                       .Index = indexView,
                                       .Message = database + " copy"});
  });
  EXPECT_EQ(e.DatabaseName(), "Books");
  EXPECT_EQ(e.TableName(), "Customer");
  EXPECT_EQ(e.IndexName(), "ByName");
  EXPECT_EQ(e.ContextMessage(), "Books copy");
  EXPECT_EQ(e.FieldName(), "");
  EXPECT_EQ(e.Line(), 0);
}

TEST_F(RaiseErrorTest, UnknownOperatingSystemErrorShowsTheLastError) {
  ::testing_support::TempDir dir;
  // This failing open has to come first: it leaves ENOENT as the last system error. The raise
  // below names just the table, and the number in its message comes from that earlier failure.
  ASSERT_EQ(OsOpenFile(dir.file("missing.dat"), true, false, false, false), kOsInvalidFileHandle);
  {
    const EStoreEngineError e =
        CaughtEngineError([&] { engine_.RaiseError(STORE_OSUNKNOWN, {.Table = "Orders"}); });
    EXPECT_EQ(e.OSErrorCode(), ENOENT);
    EXPECT_EQ(e.Message(), "Store Engine Error # 11047 An unknown operating system error " +
                               std::to_string(ENOENT) + " occurred with the table 'Orders'");
  }
}

// Two limits apply one after the other. The name of 300 characters is kept to 255, and the message
// text built from it is then cut to 254. The prefix "Store Engine Error # 8706 " is not counted in
// that limit, so the whole message has 26 + 254 = 280 characters.
TEST_F(RaiseErrorTest, ContextTextsKeepAtMost255Characters) {
  {
    const EStoreEngineError e =
        CaughtEngineError([&] { engine_.RaiseError(STORE_EOF, {.Table = std::string(300, 'x')}); });
    EXPECT_EQ(e.TableName(), std::string(255, 'x'));
    EXPECT_EQ(e.Message().size(), std::string("Store Engine Error # 8706 ").size() + 254);
  }
}

// Neither exception carries an engine code. Both map to STORE_OSUNKNOWN (11047) rather than 0,
// which would read as STORE_NONE.
TEST_F(RaiseErrorTest, AnyOtherExceptionCountsAsUnknownOperatingSystemError) {
  EXPECT_EQ(TDataEngine::GetErrorCode(EConvertError("bad")), STORE_OSUNKNOWN);
  EXPECT_EQ(TDataEngine::GetErrorCode(std::runtime_error("bad")), STORE_OSUNKNOWN);
}

TEST_F(RaiseErrorTest, ClearingTheContextEmptiesEveryField) {
  engine_.StoreErrorContext(ContextOf(STORE_KEYVIOL));
  // Confirms that the context was really stored; without this check the empty values after the
  // clear would prove little.
  EXPECT_EQ(engine_.ErrorContext().Table.Str(), "Customer");
  engine_.ClearErrorContext();
  const EngineErrorContext cleared = engine_.ErrorContext();
  EXPECT_EQ(cleared.Code, 0);
  EXPECT_EQ(cleared.Table.Str(), "");
  EXPECT_EQ(cleared.Line, 0);
  // With a cleared context the placeholders are filled with empty texts and the quotes around them
  // stay.
  EXPECT_EQ(engine_.FormatErrorMessage(STORE_KEYVIOL),
            "Duplicate key found in the index '' of the table ''");
}

// Both threads raise on one shared engine. If a raise could read the context stored by the other
// thread, the table, line or text of its exception would belong to that thread. Column is the loop
// index, so a context left over from the thread's own previous raise is noticed too.
TEST_F(RaiseErrorTest, ThreadsRaisingAtOnceGetTheirOwnContexts) {
  constexpr int kRaises = 300;
  std::atomic<int> ready{0};
  std::atomic<int> mismatches{0};
  const auto raiser = [&](const std::string& Table, int32_t Line) {
    ++ready;
    // Spins until both threads have arrived, so that their raises overlap. Without it the first
    // thread could finish its 300 rounds before the second starts.
    while (ready < 2) {
    }
    for (int i = 0; i < kRaises; ++i) {
      try {
        engine_.RaiseError(STORE_INVALIDFILTER,
                           {.Table = Table, .Message = Table, .Line = Line, .Column = i});
      } catch (const EStoreEngineError& e) {
        const std::string expected = "Store Engine Error # 10051 Filter error for the table '" +
                                     Table + "' - " + Table + " at line " + std::to_string(Line) +
                                     ", column " + std::to_string(i);
        if (e.TableName() != Table || e.Line() != Line || e.Column() != i ||
            e.Message() != expected)
          ++mismatches;
      }
    }
  };
  std::thread first(raiser, "First", 1);
  std::thread second(raiser, "Second", 2);
  // Both joins must come before mismatches is read and before the locals that the lambda captures
  // by reference go out of scope.
  first.join();
  second.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(RaiseEngineExceptionTest, ReadsTheContextOfTheProcessWideEngine) {
  // An engine left behind by another test would make the next expectation meaningless, so the test
  // stops here if there is one.
  ASSERT_EQ(DataEngine(), nullptr);
  // With no process-wide engine the error is still raised, with an empty context: the table name
  // between the quotes is missing.
  EXPECT_EQ(CaughtEngineError([] { RaiseEngineException(STORE_TABLEOPEN); }).Message(),
            "Store Engine Error # 10031 The table '' is already in use");
  CreateDataEngine();
  // Stores a context without raising. RaiseEngineException takes just a code, so the table and
  // index seen below can only come from this stored context.
  DataEngine()->StoreErrorContext(ContextOf(STORE_TABLEOPEN));
  {
    const EStoreEngineError e = CaughtEngineError([] { RaiseEngineException(STORE_TABLEOPEN); });
    EXPECT_EQ(e.Message(), "Store Engine Error # 10031 The table 'Customer' is already in use");
    EXPECT_EQ(e.IndexName(), "ByName");
  }
  FreeDataEngine();
  EXPECT_EQ(DataEngine(), nullptr);
}

}  // namespace
}  // namespace tablestore
